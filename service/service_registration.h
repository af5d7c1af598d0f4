#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command-line registration switches: the executable registers and removes its application
// registration and its service, then ends.
namespace NorvakNetworkTrackingService {

enum class RegistrationSwitch {
    UnregServer,
    RegServer,
    UnregServerPerUser,
    RegServerPerUser,
    Service,
};

// The first argument that is "-" or "/" followed by a switch name in any letter case; nothing
// when the command line holds none (the executable then starts).
std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args);

// Carries out the switch. Returns 0 on success, otherwise the first failure's error number
// (never 0, and at most 255 so it survives as a process exit status). Failures an operator must
// act on are also written to standard error with the service name as caption.
int RunRegistration(RegistrationSwitch registrationSwitch);

}  // namespace NorvakNetworkTrackingService
