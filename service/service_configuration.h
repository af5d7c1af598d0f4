#pragma once

#include <cstdint>

// The service's settings from its configuration key, read once at start-up with their defaults
// and corrections. Plain data; no locking.
namespace NorvakNetworkTrackingService {

struct ServiceConfiguration {
    std::int32_t saveAndUploadIntervalSec = 604800;  // seconds between upload cycles
    std::int32_t initialMaxDelayToStartSec = 300;    // bound of the uploader's random first delay
    std::int32_t maxFilesToSave = 100;               // export file names per table and retry level
    std::int32_t maxUploadRetries = 4;               // number of retry levels; 0 means none
};

// Reads the four values in their fixed order, each falling back to its default when missing or
// not a REG_DWORD, then applies the corrections.
ServiceConfiguration ReadServiceConfiguration();

// 0 or negative interval, delay and file count take their defaults; a negative retry count
// takes its default, 0 retries stays 0.
ServiceConfiguration CorrectServiceConfiguration(ServiceConfiguration configuration);

// The intelligence UX table's row cap (default 5000) and the rows one pruning removes (default
// 500); no corrections, the database takes them as they are.
std::int32_t ReadMaxRowsIntelligenceUXTable();
std::int32_t ReadNumRowsToPruneIntelligenceUXTable();

// Milliseconds the service entry sleeps before it registers its control handler; default 0,
// no correction. Lets a developer attach a debugger to a starting service.
std::int32_t ReadDebugSleepServiceStart();

// Has an ActivityLogDirectory that climbs out of the machine root, refused for the default
// directory, told in the event log once per run, where the service first builds a path from it.
// Called once, before the collections are made.
void ReportRefusedActivityLogDirectory();

}  // namespace NorvakNetworkTrackingService
