#pragma once

#include <cstdint>
#include <string>

#include "platform/types/guid.h"
#include "settings/product_settings.h"

// Facts about this machine that tie every export to it, and the two time values of the
// uploader. None of them reports a failure: a missing fact is empty text, a zero count, the
// all-zero GUID or 0. All are safe from any thread; the model and manufacturer cache is guarded.
namespace NorvakNetworkTrackingService {

// MachineGUID (REG_SZ, braced upper-case text) under HKEY_LOCAL_MACHINE "SOFTWARE\TesraNetworks".
// A missing or empty value is created once from a new random GUID; a value that is not a GUID
// gives the all-zero GUID and is left as it is.
Platform::Guid GetMachineGUID();

// The two-letter country code of the user's locale, such as "AT"; empty when it names none.
std::wstring GetCountry();

// The system's model and manufacturer as the firmware reports them. Both are cached for the
// life of the process; while either is still empty, every call of either reads them again.
std::wstring GetModel();
std::wstring GetManufacturer();

// The numbers of the maker's wired (Ethernet) and wireless (IEEE 802.11) adapters: those whose
// description contains "Norvak" in exactly that letter case. A description that is not valid
// UTF-8 is compared with its invalid bytes replaced.
void CountMakerAdapters(std::int32_t& wiredCount, std::int32_t& wirelessCount);

// UTCTimeFirstUpload (REG_QWORD) under "SOFTWARE\TesraNetworks": 0 when missing or of another
// type, -1 after the server refused the upload-complete report, else the time value of the first
// upload. Setting creates the key when missing; a failed write is ignored.
std::int64_t GetUTCTimeFirstUpload();
using Settings::kUploadRefusedByServer;
void SetUTCTimeFirstUpload(std::int64_t value);

// The current UTC calendar time read as local time (as mktime reads it): true seconds since 1970
// shifted by the local zone's offset. Every stored time value is made this way, so their texts show
// UTC calendar time.
std::int64_t GetCurrentTimeValue();

}  // namespace NorvakNetworkTrackingService
