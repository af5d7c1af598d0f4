#pragma once

#include <string>
#include <vector>

// Subcommands of norvakctl. Each takes the arguments after its own name and returns the process
// exit code: 0 success, 1 a failed operation (message on standard error), 2 bad usage (usage
// text on standard error).
namespace NorvakCtl {

int RunRegCommand(const std::vector<std::string>& args);
int RunEventLogCommand(const std::vector<std::string>& args);
int RunTraceCommand(const std::vector<std::string>& args);
int RunStatusCommand(const std::vector<std::string>& args);
int RunConfigCommand(const std::vector<std::string>& args);

}  // namespace NorvakCtl
