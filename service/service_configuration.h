#pragma once

#include <cstdint>

#include "settings/service_settings.h"

// The service's settings from its configuration key, read once at start-up with their defaults
// and corrections. Plain data; no locking.
namespace NorvakNetworkTrackingService {

// Each member defaults to its setting's default (settings/setting_definitions.h).
struct ServiceConfiguration {
    // Seconds between upload cycles.
    std::int32_t saveAndUploadIntervalSec = Settings::kSaveAndUploadIntervalSec.defaultValue;
    // Bound of the uploader's random first delay.
    std::int32_t initialMaxDelayToStartSec = Settings::kInitialMaxDelayToStartSec.defaultValue;
    // Export file names per table and retry level.
    std::int32_t maxFilesToSave = Settings::kMaxFilesToSave.defaultValue;
    // Number of retry levels; 0 means none.
    std::int32_t maxUploadRetries = Settings::kMaxUploadRetries.defaultValue;
};

// Reads the four values in their fixed order, each falling back to its default when missing or
// not a REG_DWORD, then applies the corrections.
ServiceConfiguration ReadServiceConfiguration();

// 0 or negative interval, delay and file count take their defaults; a negative retry count
// takes its default, 0 retries stays 0.
ServiceConfiguration CorrectServiceConfiguration(ServiceConfiguration configuration);

// The intelligence UX table's row cap and the rows one pruning removes; no corrections, the
// database takes them as they are.
std::int32_t ReadMaxRowsIntelligenceUXTable();
std::int32_t ReadNumRowsToPruneIntelligenceUXTable();

// Milliseconds the service entry sleeps before it registers its control handler; no
// correction. Lets a developer attach a debugger to a starting service.
std::int32_t ReadDebugSleepServiceStart();

// Has an ActivityLogDirectory that climbs out of the machine root, refused for the default
// directory, told in the event log once per run, where the service first builds a path from it.
// Called once, before the collections are made.
void ReportRefusedActivityLogDirectory();

}  // namespace NorvakNetworkTrackingService
