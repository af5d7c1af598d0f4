#pragma once

#include <string>

#include "platform/http/http_client.h"

// Where the uploader sends its files and report, and how its requests reach the server. Read
// once when the uploader is constructed; plain data afterwards.
namespace NorvakNetworkTrackingService {

// Host of the six default URLs; only the path differs between them.
inline constexpr wchar_t kDefaultUploadServer[] = L"analytics.tesranetworks.com";

struct UploadSettings {
    // REG_SZ values of the service's ServiceCFG key; a missing or unreadable value takes the
    // default URL on kDefaultUploadServer, an existing empty one makes every transfer fail.
    std::wstring userInteractionsUrl;     // ServerUploadURL_UserInteractions
    std::wstring appDomainStatisticsUrl;  // ServerUploadURL_AppDomainStatistics
    std::wstring intelligenceEventsUrl;   // ServerUploadURL_IntelligenceEvents
    std::wstring installedSoftwareUrl;    // ServerUploadURL_InstalledSoftware
    std::wstring powerEventsUrl;          // ServerUploadURL_PowerEvents
    std::wstring reportUrl;               // ServerUploadURL_CompleteWithInfo

    // UploadCAFile (REG_SZ, environment references expanded; default none), UploadConnectTo
    // (REG_SZ, "host:443:address:port"; default none), UploadConnectTimeoutSec (REG_DWORD,
    // default 60) and UploadStallTimeoutSec (REG_DWORD, default 30); a time-out below 1 takes
    // its default.
    Platform::Http::ClientSettings transfer;
};

// Reads the six URLs in their fixed order, then the transfer settings.
UploadSettings ReadUploadSettings();

}  // namespace NorvakNetworkTrackingService
