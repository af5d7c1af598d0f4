#include "upload/upload_settings.h"

#include "platform/types/text.h"
#include "service/service_names.h"
#include "utils/paths.h"
#include "utils/registry.h"

namespace NorvakNetworkTrackingService {
namespace {

std::wstring ReadUrl(const wchar_t* valueName, const wchar_t* defaultPath) {
    const std::wstring defaultUrl = std::wstring(L"https://") + kDefaultUploadServer + defaultPath;
    return Utils::ReadRegistryString(Utils::RegistryRoot::LocalMachine, kServiceConfigKey,
                                     valueName, defaultUrl);
}

std::wstring ReadText(const wchar_t* valueName) {
    return Utils::ReadRegistryString(Utils::RegistryRoot::LocalMachine, kServiceConfigKey,
                                     valueName, L"");
}

std::chrono::seconds ReadSeconds(const wchar_t* valueName, std::chrono::seconds defaultValue) {
    const std::int32_t value =
        Utils::ReadRegistryDWORD(Utils::RegistryRoot::LocalMachine, kServiceConfigKey, valueName,
                                 static_cast<std::int32_t>(defaultValue.count()));
    return value < 1 ? defaultValue : std::chrono::seconds(value);
}

}  // namespace

UploadSettings ReadUploadSettings() {
    UploadSettings settings;
    settings.userInteractionsUrl =
        ReadUrl(L"ServerUploadURL_UserInteractions", L"/useabilitystats.php");
    settings.appDomainStatisticsUrl =
        ReadUrl(L"ServerUploadURL_AppDomainStatistics", L"/releasedailyactivity.php");
    settings.intelligenceEventsUrl =
        ReadUrl(L"ServerUploadURL_IntelligenceEvents", L"/aievents.php");
    settings.installedSoftwareUrl =
        ReadUrl(L"ServerUploadURL_InstalledSoftware", L"/installedsoftware.php");
    settings.powerEventsUrl = ReadUrl(L"ServerUploadURL_PowerEvents", L"/powerevents.php");
    settings.reportUrl = ReadUrl(L"ServerUploadURL_CompleteWithInfo", L"/uploadcomplete.php");

    const Platform::Http::ClientSettings defaults;
    const std::wstring caFile = ReadText(L"UploadCAFile");
    if (!caFile.empty())
        settings.transfer.caFile = Platform::WideToUtf8Lossy(Utils::ExpandPath(caFile));
    settings.transfer.connectTo = Platform::WideToUtf8Lossy(ReadText(L"UploadConnectTo"));
    settings.transfer.connectTimeout =
        ReadSeconds(L"UploadConnectTimeoutSec", defaults.connectTimeout);
    settings.transfer.stallTimeout = ReadSeconds(L"UploadStallTimeoutSec", defaults.stallTimeout);
    return settings;
}

}  // namespace NorvakNetworkTrackingService
