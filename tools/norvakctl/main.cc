// norvakctl: registry editor, event-log viewer and, later, trace tools for operators and for the
// developers of the programs that feed the service.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/norvakctl/commands.h"

namespace {

constexpr std::string_view kUsage =
    "usage: norvakctl <command> [arguments] | --help | --version\n"
    "commands:\n"
    "  reg       read and change the registry (norvakctl reg --help)\n"
    "  eventlog  show event-log entries (norvakctl eventlog --help)\n"
    "  trace     trace sessions, event emitter, log-file dump (norvakctl trace --help)\n"
    "  config    the service's settings as it reads them, and a check (norvakctl config --help)\n"
    "  status    what the service is doing, read without disturbing it (norvakctl status --help)\n";

}  // namespace

int main(int argc, char** argv) {
    // Must come before argv[1] is used. A missing command is bad usage, so the text goes to
    // standard error with 2, while help that was asked for goes to standard output with 0.
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string_view command = argv[1];
    // Drops the program and command names: "norvakctl reg list HKLM" passes on "list" and "HKLM".
    // With argc 2 the range is empty and the subcommand decides what that means.
    const std::vector<std::string> args(argv + 2, argv + argc);
    // The subcommand's result becomes the exit code unchanged. Its own --help arrives in args, so
    // the test for --help further down sees only one given in place of a command.
    if (command == "reg")
        return NorvakCtl::RunRegCommand(args);
    if (command == "eventlog")
        return NorvakCtl::RunEventLogCommand(args);
    if (command == "trace")
        return NorvakCtl::RunTraceCommand(args);
    if (command == "status")
        return NorvakCtl::RunStatusCommand(args);
    if (command == "config")
        return NorvakCtl::RunConfigCommand(args);
    if (command == "--version") {
        std::cout << "norvakctl (Norvak Analytics Service) " << NORVAK_PRODUCT_VERSION << '\n';
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << "norvakctl: unknown command '" << command << "'\n" << kUsage;
    return 2;
}
