// norvakctl eventlog: prints the entries of the machine's event log, optionally only those of
// one source, and with --follow keeps printing new entries as they are written.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "platform/eventlog/log_follower.h"
#include "platform/types/text.h"
#include "tools/norvakctl/commands.h"

namespace NorvakCtl {
namespace {

constexpr std::string_view kUsage =
    "usage: norvakctl eventlog [--follow] [--source SOURCE] [--json]\n"
    "  Prints the event-log entries, oldest first, one per line.\n"
    "  --follow, -f     keep printing new entries until interrupted\n"
    "  --source SOURCE  only the entries of this source (letter case ignored)\n"
    "  --json           print the entries as the log file holds them\n";

// How often --follow looks for new entries.
constexpr auto kFollowInterval = std::chrono::milliseconds(250);

// Without a source, entries of every source are printed. An empty one, as from "--source=", is
// still a filter and not the same as none.
struct Options {
    bool follow = false;
    bool json = false;
    std::optional<std::wstring> source;
};

// Nothing on bad usage.
std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--follow" || arg == "-f") {
            options.follow = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--source") {
            // Takes the next argument whatever it looks like: "--source --json" filters for a
            // source named "--json". As the last argument, --source has no value and is bad usage.
            // When the option is repeated, the last one wins.
            if (++i == args.size())
                return std::nullopt;
            options.source = Platform::Utf8ToWideLossy(args[i]);
        } else if (arg.starts_with("--source=")) {
            options.source =
                Platform::Utf8ToWideLossy(arg.substr(std::string_view("--source=").size()));
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void Print(const std::vector<std::string>& lines, const Options& options) {
    for (const auto& line : lines) {
        // Lines that do not parse are skipped with --json as well, so both forms print the same
        // entries.
        const auto entry = Platform::EventLog::ParseEntry(line);
        if (!entry)
            continue;
        if (options.source && !Platform::EqualsIgnoreCase(entry->source, *options.source)) {
            continue;
        }
        std::cout << (options.json ? line : Platform::EventLog::FormatEntry(*entry)) << '\n';
    }
    // With --follow the process sleeps next; when output goes to a pipe, entries would otherwise
    // sit in the buffer until it fills.
    std::cout.flush();
}

}  // namespace

int RunEventLogCommand(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    const auto options = ParseOptions(args);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // Lives outside the loop so that one follower serves every round and each Poll can carry on
    // from the one before.
    Platform::EventLog::LogFollower follower;
    for (;;) {
        std::vector<std::string> lines;
        const Platform::Error error = follower.Poll(lines);
        // A read error ends --follow too; there is no retry.
        if (error != Platform::Error::Success) {
            std::cerr << "norvakctl eventlog: cannot read " << Platform::EventLog::LogFilePath()
                      << " (error " << Platform::ToNumber(error) << ")\n";
            return 1;
        }
        Print(lines, *options);
        // Without --follow one round is all. With it, the loop is left only through a read error
        // or by interrupting the process.
        if (!options->follow)
            return 0;
        std::this_thread::sleep_for(kFollowInterval);
    }
}

}  // namespace NorvakCtl
