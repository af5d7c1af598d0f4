#pragma once

#include <filesystem>

#include "platform/service/service_manager.h"

// The unit of the installed service: how systemd runs and confines it. Stateless; any thread.
namespace NorvakNetworkTrackingService {

// Settings operators may add (NORVAK_TRACE_GROUP and the like), read at each start when present.
inline constexpr const char* kEnvironmentFile = "etc/default/norvak-analytics-service";

// The configuration -Service installs for the executable at that absolute path: started on
// demand until enabled, started again after a failure, once the network is up, with its
// documentation beside the executable's prefix (<prefix>/share/doc/norvak-analytics-service/).
// The file system is read-only to it except its directories under the machine root: the
// registry (var/lib/norvak), the event log (var/log/norvak), the lock and trace sessions
// (run/norvak) and the activity-log directory as the setting names it now. Trace session log
// files that should receive the service's own trace lines must lie in one of them.
Platform::Service::ServiceConfig InstalledServiceConfig(const std::filesystem::path& executable);

// Makes the configuration's writable directories that are missing, since the confined service
// cannot make them itself. A directory that cannot be made is left to the service to report
// when it cannot write there.
void CreateWritableDirectories(const Platform::Service::ServiceConfig& config);

}  // namespace NorvakNetworkTrackingService
