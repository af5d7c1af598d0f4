#pragma once

#include <cstdint>

#include "settings/service_names.h"
#include "settings/setting_types.h"
#include "utils/paths.h"

// The settings the service shares with the product's other programs: the activity-log directory
// of the sibling service's key, and the values of the product key.
namespace Settings {

using NorvakNetworkTrackingService::kProductKey;

// The sibling service's key: the directory of every file the product keeps (utils/paths.h
// resolves it, since everything down to the database builds its paths from it).
inline constexpr TextSetting kActivityLogDirectory{Utils::kActivityLogDirectoryKey,
                                                   Utils::kActivityLogDirectoryValue,
                                                   Utils::kDefaultActivityLogDirectory};

// The product key. DataCollection is the live collection switch (bits in
// settings/collection_bits.h); the other two are written by the service itself.
inline constexpr DwordSetting kDataCollection{kProductKey, L"DataCollection", 0};
// 0: no upload yet; else the time value of the first upload, or kUploadRefusedByServer.
inline constexpr QwordSetting kUTCTimeFirstUpload{kProductKey, L"UTCTimeFirstUpload", 0};
// UTCTimeFirstUpload after the server answered an upload report with 401: uploading is off for
// good and DataCollection is no longer read.
inline constexpr std::int64_t kUploadRefusedByServer = -1;
// Braced upper-case GUID text; empty until the service makes one.
inline constexpr TextSetting kMachineGUID{kProductKey, L"MachineGUID", L""};

}  // namespace Settings
