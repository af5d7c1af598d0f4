#include "service/service_configuration.h"

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "settings/setting_definitions.h"
#include "settings/setting_reader.h"
#include "utils/event_log.h"
#include "utils/paths.h"
#include "utils/registry.h"

namespace NorvakNetworkTrackingService {
namespace {

using Settings::kInitialMaxDelayToStartSec;
using Settings::kMaxFilesToSave;
using Settings::kMaxUploadRetries;
using Settings::kSaveAndUploadIntervalSec;

}  // namespace

ServiceConfiguration ReadServiceConfiguration() {
    ServiceConfiguration configuration;
    configuration.saveAndUploadIntervalSec = Settings::ReadStored(kSaveAndUploadIntervalSec);
    configuration.initialMaxDelayToStartSec = Settings::ReadStored(kInitialMaxDelayToStartSec);
    configuration.maxFilesToSave = Settings::ReadStored(kMaxFilesToSave);
    configuration.maxUploadRetries = Settings::ReadStored(kMaxUploadRetries);
    return CorrectServiceConfiguration(configuration);
}

ServiceConfiguration CorrectServiceConfiguration(ServiceConfiguration configuration) {
    configuration.saveAndUploadIntervalSec =
        kSaveAndUploadIntervalSec.Corrected(configuration.saveAndUploadIntervalSec);
    configuration.initialMaxDelayToStartSec =
        kInitialMaxDelayToStartSec.Corrected(configuration.initialMaxDelayToStartSec);
    configuration.maxFilesToSave = kMaxFilesToSave.Corrected(configuration.maxFilesToSave);
    configuration.maxUploadRetries = kMaxUploadRetries.Corrected(configuration.maxUploadRetries);
    return configuration;
}

std::int32_t ReadMaxRowsIntelligenceUXTable() {
    return Settings::Read(Settings::kMaxRowsIntelligenceUXTable);
}

std::int32_t ReadNumRowsToPruneIntelligenceUXTable() {
    return Settings::Read(Settings::kNumRowsToPruneIntelligenceUXTable);
}

std::int32_t ReadDebugSleepServiceStart() {
    return Settings::Read(Settings::kDebugSleepServiceStart);
}

void ReportRefusedActivityLogDirectory() {
    Utils::OnActivityLogDirectoryRefused([](const std::wstring& text, const std::wstring& used) {
        Utils::WriteEventLog(L"ActivityLogDirectory \"" + text +
                                 L"\" climbs out of the machine root " +
                                 Platform::Utf8ToWideLossy(Platform::MachineRoot().string()) +
                                 L"; the default directory " + used + L" is used",
                             Platform::EventLog::EntryType::Warning, Utils::kCategoryService,
                             Utils::kEventIdFailure, Utils::kEventSourceName);
    });
}

}  // namespace NorvakNetworkTrackingService
