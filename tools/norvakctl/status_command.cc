// norvakctl status: what the service on this machine root is doing, read without disturbing
// it; with --watch the report is drawn again every few seconds until interrupted.
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/norvakctl/commands.h"
#include "tools/norvakctl/status_format.h"
#include "tools/norvakctl/status_report.h"

namespace NorvakCtl {
namespace {

constexpr std::string_view kUsage =
    "usage: norvakctl status [--json] [--watch [SECONDS]]\n"
    "  Shows whether the service runs, its collections' sessions, the database's rows, the\n"
    "  export files waiting, the upload state, the settings and the last upload cycle.\n"
    "  --json             print the report as one JSON object\n"
    "  --watch [SECONDS]  draw the report again every SECONDS (default 2) until interrupted\n";

constexpr int kDefaultWatchSeconds = 2;
// Clears a terminal and puts the cursor home, so that each report replaces the last.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

struct Options {
    bool json = false;
    std::optional<int> watchSeconds;
};

std::optional<int> PositiveNumber(std::string_view text) {
    int value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

// Nothing on bad usage.
std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--json") {
            options.json = true;
        } else if (args[i] == "--watch") {
            options.watchSeconds = kDefaultWatchSeconds;
            if (i + 1 < args.size() && !args[i + 1].starts_with("-")) {
                options.watchSeconds = PositiveNumber(args[++i]);
                if (!options.watchSeconds)
                    return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Prints one report; false with a message when it could not be gathered.
bool PrintReport(const Options& options) {
    std::string failure;
    const auto report = GatherStatus(failure);
    if (!report) {
        std::cerr << "norvakctl status: " << failure << '\n';
        return false;
    }
    if (options.watchSeconds && !options.json)
        std::cout << kClearScreen;
    if (options.json)
        std::cout << StatusJson(*report).dump(options.watchSeconds ? -1 : 2) << '\n';
    else
        std::cout << FormatStatusText(*report);
    std::cout.flush();
    return true;
}

}  // namespace

int RunStatusCommand(const std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    const auto options = ParseOptions(args);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    for (;;) {
        if (!PrintReport(*options))
            return 1;
        if (!options->watchSeconds)
            return 0;
        std::this_thread::sleep_for(std::chrono::seconds(*options->watchSeconds));
    }
}

}  // namespace NorvakCtl
