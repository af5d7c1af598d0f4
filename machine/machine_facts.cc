#include "machine/machine_facts.h"

#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/sysinfo/dmi.h"
#include "platform/sysinfo/locale_country.h"
#include "platform/sysinfo/network_adapters.h"
#include "platform/types/local_time.h"
#include "platform/types/text.h"
#include "platform/types/time.h"
#include "settings/setting_definitions.h"
#include "settings/setting_reader.h"
#include "utils/guid_text.h"
#include "utils/registry.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr std::wstring_view kMakerName = L"Norvak";

// The model and manufacturer, filled by the first query that finds them. One lock guards both,
// so a query on one thread never races a read on another.
class ComputerSystemCache {
  public:
    std::wstring Model() {
        std::lock_guard lock(mutex_);
        QueryWhileIncomplete();
        return model_;
    }

    std::wstring Manufacturer() {
        std::lock_guard lock(mutex_);
        QueryWhileIncomplete();
        return manufacturer_;
    }

  private:
    // A fact that cannot be read leaves its cache as it was.
    void QueryWhileIncomplete() {
        if (!model_.empty() && !manufacturer_.empty())
            return;
        if (const auto model = Platform::SysInfo::ReadSystemModel())
            model_ = Platform::Utf8ToWideLossy(*model);
        if (const auto manufacturer = Platform::SysInfo::ReadSystemManufacturer())
            manufacturer_ = Platform::Utf8ToWideLossy(*manufacturer);
    }

    std::mutex mutex_;
    std::wstring model_;
    std::wstring manufacturer_;
};

ComputerSystemCache& Cache() {
    static ComputerSystemCache cache;
    return cache;
}

}  // namespace

Platform::Guid GetMachineGUID() {
    std::wstring text = Settings::Read(Settings::kMachineGUID);
    if (text.empty()) {
        Platform::Guid created;
        try {
            created = Platform::Guid::NewRandom();
        } catch (const std::system_error&) {
            // Without the kernel's random source there is no GUID to keep; the next call tries
            // again rather than storing the all-zero GUID for good.
            return Platform::kZeroGuid;
        }
        text = Utils::GuidToString(created);
        Utils::WriteRegistryString(Utils::RegistryRoot::LocalMachine, Settings::kMachineGUID.key,
                                   Settings::kMachineGUID.name, text);
    }
    return Utils::StringToGuid(text);
}

std::wstring GetCountry() {
    return Platform::Utf8ToWideLossy(Platform::SysInfo::LocaleCountry());
}

std::wstring GetModel() {
    return Cache().Model();
}

std::wstring GetManufacturer() {
    return Cache().Manufacturer();
}

void CountMakerAdapters(std::int32_t& wiredCount, std::int32_t& wirelessCount) {
    wiredCount = 0;
    wirelessCount = 0;
    for (const auto& adapter : Platform::SysInfo::ListNetworkAdapters()) {
        if (Platform::Utf8ToWideLossy(adapter.description).find(kMakerName) == std::wstring::npos)
            continue;
        if (adapter.type == Platform::SysInfo::kAdapterTypeEthernet)
            ++wiredCount;
        else if (adapter.type == Platform::SysInfo::kAdapterTypeIeee80211)
            ++wirelessCount;
    }
}

std::int64_t GetUTCTimeFirstUpload() {
    return Settings::Read(Settings::kUTCTimeFirstUpload);
}

void SetUTCTimeFirstUpload(std::int64_t value) {
    Utils::WriteRegistryQWORD(Utils::RegistryRoot::LocalMachine, Settings::kUTCTimeFirstUpload.key,
                              Settings::kUTCTimeFirstUpload.name, value);
}

std::int64_t GetCurrentTimeValue() {
    const auto utc = Platform::ToSystemTime(Platform::CurrentFileTime());
    if (!utc)
        return -1;
    std::tm fields{};
    fields.tm_year = utc->year - 1900;
    fields.tm_mon = utc->month - 1;
    fields.tm_mday = utc->day;
    fields.tm_hour = utc->hour;
    fields.tm_min = utc->minute;
    fields.tm_sec = utc->second;
    fields.tm_isdst = -1;
    // Read as mktime reads it, without mktime: it reloads the C library's zone data at every
    // call, outside the lock under which the time conversions of the other threads reload them.
    return Platform::LocalFieldsToUnixSeconds(fields).value_or(-1);
}

}  // namespace NorvakNetworkTrackingService
