#include "service/service_configuration.h"

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "service/service_names.h"
#include "utils/event_log.h"
#include "utils/paths.h"
#include "utils/registry.h"

namespace NorvakNetworkTrackingService {
namespace {

constexpr ServiceConfiguration kDefaults{};

std::int32_t ReadSetting(const wchar_t* name, std::int32_t defaultValue) {
    return Utils::ReadRegistryDWORD(Utils::RegistryRoot::LocalMachine, kServiceConfigKey, name,
                                    defaultValue);
}

}  // namespace

ServiceConfiguration ReadServiceConfiguration() {
    ServiceConfiguration configuration;
    configuration.saveAndUploadIntervalSec =
        ReadSetting(L"SaveAndUploadIntervalSec", kDefaults.saveAndUploadIntervalSec);
    configuration.initialMaxDelayToStartSec =
        ReadSetting(L"InitialMaxDelayToStartSec", kDefaults.initialMaxDelayToStartSec);
    configuration.maxFilesToSave = ReadSetting(L"MaxFilesToSave", kDefaults.maxFilesToSave);
    configuration.maxUploadRetries = ReadSetting(L"MaxUploadRetries", kDefaults.maxUploadRetries);
    return CorrectServiceConfiguration(configuration);
}

ServiceConfiguration CorrectServiceConfiguration(ServiceConfiguration configuration) {
    if (configuration.saveAndUploadIntervalSec <= 0)
        configuration.saveAndUploadIntervalSec = kDefaults.saveAndUploadIntervalSec;
    if (configuration.initialMaxDelayToStartSec <= 0)
        configuration.initialMaxDelayToStartSec = kDefaults.initialMaxDelayToStartSec;
    if (configuration.maxFilesToSave <= 0)
        configuration.maxFilesToSave = kDefaults.maxFilesToSave;
    if (configuration.maxUploadRetries < 0)
        configuration.maxUploadRetries = kDefaults.maxUploadRetries;
    return configuration;
}

std::int32_t ReadMaxRowsIntelligenceUXTable() {
    return ReadSetting(L"MaxRowsIntelligenceUXTable", 5000);
}

std::int32_t ReadNumRowsToPruneIntelligenceUXTable() {
    return ReadSetting(L"NumRowsToPruneIntelligenceUXTable", 500);
}

std::int32_t ReadDebugSleepServiceStart() {
    return ReadSetting(L"Debug_SleepServiceStart", 0);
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
