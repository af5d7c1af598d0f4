// ActivityLogDirectory under the real service: a relative value puts the database and the log
// files under the machine root, never the working directory; one that climbs out of the root
// (as written, or once a variable in it is expanded) is refused for the default directory, told
// once in the event log however many paths the run builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BinaryPath;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;

const char kSiblingKey[] =
    "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";

// The lines of norvakctl eventlog that tell of a refused ActivityLogDirectory.
std::vector<std::string> RefusalLines() {
    const auto shown = RunProcess(BinaryPath("norvakctl"), {"eventlog"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    std::vector<std::string> lines;
    std::istringstream text(shown.out);
    for (std::string line; std::getline(text, line);) {
        if (line.find("ActivityLogDirectory \"") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Runs the service with every collection on long enough to build all its paths, then stops it.
void RunOnce(ProcessModeService& service) {
    service.Start();
    ASSERT_TRUE(service.WaitForSessions(TestSupport::kAllSessions));
    service.Stop();
}

TEST(ActivityLogDirectory, ARelativeOneLiesUnderTheMachineRoot) {
    ProcessModeService service;
    ProcessModeService::SetRegistry(kSiblingKey, "ActivityLogDirectory", "REG_SZ", "relative\\dir");
    RunOnce(service);
    const fs::path directory = service.Root() / "relative/dir";
    EXPECT_TRUE(fs::is_regular_file(directory / "ActivityLog.db"));
    EXPECT_TRUE(fs::is_regular_file(directory / "AppDomainStatistics_ActivityLog.etl"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative"));
    EXPECT_TRUE(RefusalLines().empty());
}

struct Climbing {
    const char* name;
    const char* stored;
    const char* variable;  // NORVAK_CLIMB for the service, or nothing
};

void PrintTo(const Climbing& climbing, std::ostream* out) {
    *out << climbing.name;
}

class ClimbingActivityLogDirectory : public testing::TestWithParam<Climbing> {};

TEST_P(ClimbingActivityLogDirectory, IsRefusedForTheDefaultAndToldOnce) {
    const TestSupport::ScopedEnvironment variable{
        "NORVAK_CLIMB",
        GetParam().variable ? std::optional<std::string>(GetParam().variable) : std::nullopt};
    ProcessModeService service;
    ProcessModeService::SetRegistry(kSiblingKey, "ActivityLogDirectory", "REG_EXPAND_SZ",
                                    GetParam().stored);
    RunOnce(service);
    RunOnce(service);
    EXPECT_TRUE(fs::is_regular_file(service.Database()));
    EXPECT_TRUE(fs::is_regular_file(service.ActivityLog() / "UserInteraction_ActivityLog.etl"));
    const std::string expected = std::string("ActivityLogDirectory \"") + GetParam().stored +
                                 "\" climbs out of the machine root " + service.Root().string() +
                                 "; the default directory " + service.ActivityLog().string() +
                                 " is used";
    const auto lines = RefusalLines();
    ASSERT_EQ(lines.size(), 2u) << "once in each of the two runs";
    for (const auto& line : lines)
        EXPECT_TRUE(line.ends_with(expected)) << line;
    const auto check = RunProcess(BinaryPath("norvakctl"), {"config", "check"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("which climbs out of the machine root"), std::string::npos)
        << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClimbingActivityLogDirectory,
    testing::Values(Climbing{"AsWritten", "..\\..\\etc", nullptr},
                    Climbing{"OnceExpanded", "%NORVAK_CLIMB%\\etc", "..\\..\\.."}),
    [](const testing::TestParamInfo<Climbing>& info) { return std::string(info.param.name); });

}  // namespace
