#pragma once

#include <string>

#include "platform/http/http_client.h"

// Where the uploader sends its files and report, and how its requests reach the server. Read
// once when the uploader is constructed; plain data afterwards.
namespace NorvakNetworkTrackingService {

struct UploadSettings {
    // REG_SZ values of the service's ServiceCFG key; a missing or unreadable value takes the
    // default URL on Settings::kDefaultUploadServer, an existing empty one makes every transfer
    // fail.
    std::wstring userInteractionsUrl;     // ServerUploadURL_UserInteractions
    std::wstring appDomainStatisticsUrl;  // ServerUploadURL_AppDomainStatistics
    std::wstring intelligenceEventsUrl;   // ServerUploadURL_IntelligenceEvents
    std::wstring installedSoftwareUrl;    // ServerUploadURL_InstalledSoftware
    std::wstring powerEventsUrl;          // ServerUploadURL_PowerEvents
    std::wstring reportUrl;               // ServerUploadURL_CompleteWithInfo

    // UploadCAFile (REG_SZ, environment references expanded), UploadConnectTo (REG_SZ,
    // "host:443:address:port"), UploadConnectTimeoutSec and UploadStallTimeoutSec (REG_DWORD),
    // with the defaults and corrections of settings/setting_definitions.h.
    Platform::Http::ClientSettings transfer;
};

// Reads the six URLs in their fixed order, then the transfer settings.
UploadSettings ReadUploadSettings();

}  // namespace NorvakNetworkTrackingService
