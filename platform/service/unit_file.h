#pragma once

#include <optional>
#include <string>

#include "platform/service/service_manager.h"

namespace Platform::Service::detail {

// The systemd unit that runs the configured service, confined as ServiceConfig describes;
// nothing when a unit cannot express the configuration (another service type, a start type other
// than Demand or Automatic, an image path, environment file or writable directory that is not an
// absolute path of printable text).
std::optional<std::string> UnitFileText(const ServiceConfig& config);

// The target that starts an enabled unit at boot; the unit is enabled by a link in the
// target's "<target>.wants" directory (made at once for an Automatic one).
inline constexpr const char* kAutomaticStartTarget = "multi-user.target";

}  // namespace Platform::Service::detail
