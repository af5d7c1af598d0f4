#pragma once

#include "settings/service_names.h"
#include "settings/setting_types.h"

// The settings of the service's own ServiceCFG key, read once at start-up (DataUploading: at
// start-up and whenever it changes).
namespace Settings {

using NorvakNetworkTrackingService::kServiceConfigKey;

// The service's ServiceCFG key, read once at start-up.
inline constexpr DwordSetting kSaveAndUploadIntervalSec{kServiceConfigKey,
                                                        L"SaveAndUploadIntervalSec", 604800, 1};
inline constexpr DwordSetting kInitialMaxDelayToStartSec{kServiceConfigKey,
                                                         L"InitialMaxDelayToStartSec", 300, 1};
inline constexpr DwordSetting kMaxFilesToSave{kServiceConfigKey, L"MaxFilesToSave", 100, 1};
// 0 means no retry levels, so only a negative count is corrected.
inline constexpr DwordSetting kMaxUploadRetries{kServiceConfigKey, L"MaxUploadRetries", 4, 0};
// The database takes the UX table's cap and prune count as they are, 0 and below included.
inline constexpr DwordSetting kMaxRowsIntelligenceUXTable{kServiceConfigKey,
                                                          L"MaxRowsIntelligenceUXTable", 5000};
inline constexpr DwordSetting kNumRowsToPruneIntelligenceUXTable{
    kServiceConfigKey, L"NumRowsToPruneIntelligenceUXTable", 500};
// Milliseconds the service entry waits before it registers with the service manager.
inline constexpr DwordSetting kDebugSleepServiceStart{kServiceConfigKey, L"Debug_SleepServiceStart",
                                                      0};
// The live upload switch: 0 off, anything else on.
inline constexpr DwordSetting kDataUploading{kServiceConfigKey, L"DataUploading", 1};

}  // namespace Settings
