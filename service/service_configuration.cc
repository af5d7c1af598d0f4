#include "service/service_configuration.h"

#include "service/service_names.h"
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

}  // namespace NorvakNetworkTrackingService
