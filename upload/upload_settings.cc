#include "upload/upload_settings.h"

#include "platform/types/text.h"
#include "settings/setting_reader.h"
#include "settings/upload_transfer_settings.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {

UploadSettings ReadUploadSettings() {
    UploadSettings settings;
    settings.userInteractionsUrl = Settings::Read(Settings::kUserInteractionsUrl);
    settings.appDomainStatisticsUrl = Settings::Read(Settings::kAppDomainStatisticsUrl);
    settings.intelligenceEventsUrl = Settings::Read(Settings::kIntelligenceEventsUrl);
    settings.installedSoftwareUrl = Settings::Read(Settings::kInstalledSoftwareUrl);
    settings.powerEventsUrl = Settings::Read(Settings::kPowerEventsUrl);
    settings.reportUrl = Settings::Read(Settings::kReportUrl);

    const std::wstring caFile = Settings::Read(Settings::kUploadCAFile);
    if (!caFile.empty())
        settings.transfer.caFile = Platform::WideToUtf8Lossy(Utils::ExpandPath(caFile));
    settings.transfer.connectTo =
        Platform::WideToUtf8Lossy(Settings::Read(Settings::kUploadConnectTo));
    settings.transfer.connectTimeout =
        std::chrono::seconds(Settings::Read(Settings::kUploadConnectTimeoutSec));
    settings.transfer.stallTimeout =
        std::chrono::seconds(Settings::Read(Settings::kUploadStallTimeoutSec));
    return settings;
}

}  // namespace NorvakNetworkTrackingService
