#pragma once

#include "platform/http/http_client.h"
#include "settings/service_names.h"
#include "settings/setting_types.h"

// Where the uploader sends its files and report, and how its requests reach the server: values
// of the service's ServiceCFG key, read when the uploader is made.
namespace Settings {

using NorvakNetworkTrackingService::kServiceConfigKey;

// Host of the six default upload URLs; only the path differs between them.
inline constexpr wchar_t kDefaultUploadServer[] = L"analytics.tesranetworks.com";
inline constexpr UrlSetting kUserInteractionsUrl{L"ServerUploadURL_UserInteractions",
                                                 L"/useabilitystats.php"};
inline constexpr UrlSetting kAppDomainStatisticsUrl{L"ServerUploadURL_AppDomainStatistics",
                                                    L"/releasedailyactivity.php"};
inline constexpr UrlSetting kIntelligenceEventsUrl{L"ServerUploadURL_IntelligenceEvents",
                                                   L"/aievents.php"};
inline constexpr UrlSetting kInstalledSoftwareUrl{L"ServerUploadURL_InstalledSoftware",
                                                  L"/installedsoftware.php"};
inline constexpr UrlSetting kPowerEventsUrl{L"ServerUploadURL_PowerEvents", L"/powerevents.php"};
inline constexpr UrlSetting kReportUrl{L"ServerUploadURL_CompleteWithInfo", L"/uploadcomplete.php"};

// How the uploader's requests reach the server: a CA file (environment references expanded) and
// a "host:443:address:port" redirection, none by default; the time-outs default to the HTTP
// client's own and take their default below 1 second.
inline constexpr TextSetting kUploadCAFile{kServiceConfigKey, L"UploadCAFile", L""};
inline constexpr TextSetting kUploadConnectTo{kServiceConfigKey, L"UploadConnectTo", L""};
inline const DwordSetting kUploadConnectTimeoutSec{
    kServiceConfigKey, L"UploadConnectTimeoutSec",
    static_cast<std::int32_t>(Platform::Http::ClientSettings{}.connectTimeout.count()), 1};
inline const DwordSetting kUploadStallTimeoutSec{
    kServiceConfigKey, L"UploadStallTimeoutSec",
    static_cast<std::int32_t>(Platform::Http::ClientSettings{}.stallTimeout.count()), 1};

}  // namespace Settings
