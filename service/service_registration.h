#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line of the service executable: the registration switches, with which it
// registers and removes its application registration and its service and then ends, help and
// version, or a start.
namespace NorvakNetworkTrackingService {

enum class RegistrationSwitch {
    UnregServer,
    RegServer,
    UnregServerPerUser,
    RegServerPerUser,
    Service,
};

// The switch one argument names: "-", "--" or "/" followed by a switch name in any letter case.
std::optional<RegistrationSwitch> RegistrationSwitchOf(std::string_view arg);

// The first argument that names a switch; nothing when the command line holds none (the
// executable then starts).
std::optional<RegistrationSwitch> FindRegistrationSwitch(const std::vector<std::string>& args);

// What the command line asks for. An argument that starts with '-' and names nothing known is
// refused, whatever else the line holds, so that a mistyped switch never starts the service;
// other arguments (a service manager may pass some, and a leading '/' may begin a path) are
// ignored as they always were. Help before version before a registration switch.
struct CommandLine {
    enum class Action { Start, Help, Version, Register, Refuse };
    Action action = Action::Start;
    RegistrationSwitch registrationSwitch = RegistrationSwitch::RegServer;  // for Register
    std::string refusedArgument;                                            // for Refuse
};
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Carries out a command line that asks for anything but a start: prints the help or the version
// on standard output, refuses a bad switch with a message on standard error (exit status 2), or
// runs the registration switch. Returns the process exit status; nothing when the command line
// asks for a start.
std::optional<int> AnswerCommandLine(const std::vector<std::string>& args);

// How an operator starts the installed service: "systemctl start <unit>".
std::string ServiceStartCommand();

// The --help text, ending in a newline.
std::string UsageText();

// Carries out the switch. Returns 0 on success, otherwise the first failure's error number
// (never 0, and at most 255 so it survives as a process exit status). Every failure is also
// written to standard error, one line with the service name as caption.
int RunRegistration(RegistrationSwitch registrationSwitch);

}  // namespace NorvakNetworkTrackingService
