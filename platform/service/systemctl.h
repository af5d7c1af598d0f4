#pragma once

#include <string>
#include <vector>

namespace Platform::Service::detail {

// True when systemd runs this machine and the machine root is the real root, so that the units
// systemd reads are the ones the manager writes.
bool SystemdManagesRoot();

// Runs systemctl with the arguments (no shell), its input from /dev/null and its messages on
// our standard streams, and waits for it; true when it exits with 0.
bool RunSystemctl(const std::vector<std::string>& args);

}  // namespace Platform::Service::detail
