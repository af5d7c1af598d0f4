// Damaged log files under the real service: each collection's file damaged in its own way while
// the service was stopped or killed, or while it runs. Every damaged file is named once in the
// event log, as norvakctl eventlog shows it, and the events written after it are all stored.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/log_file_damage.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BinaryPath;
using TestSupport::LogFileDamage;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;
namespace Damages = TestSupport::LogFileDamages;

// The log files of the collections in the order of kNumberedCollections.
const std::array<const char*, 3> kLogFiles{"IntelligenceEvents_ActivityLog.etl",
                                           "AppDomainStatistics_ActivityLog.etl",
                                           "UserInteraction_ActivityLog.etl"};

enum class Ending { Stopped, Killed };

struct Case {
    const char* name;
    Ending ending;                         // how the run before the damage ended
    std::array<LogFileDamage, 3> damages;  // one per log file
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class DamagedLogFiles : public testing::TestWithParam<Case> {
  protected:
    fs::path LogFile(std::size_t i) const { return service_.ActivityLog() / kLogFiles[i]; }

    void Damage(const std::array<LogFileDamage, 3>& damages) {
        for (std::size_t i = 0; i < damages.size(); ++i)
            damages[i].apply(LogFile(i));
    }

    // The lines of norvakctl eventlog that call a log file unusable.
    static std::vector<std::string> UnusableLines() {
        const auto shown = RunProcess(BinaryPath("norvakctl"), {"eventlog"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        std::vector<std::string> lines;
        std::istringstream text(shown.out);
        for (std::string line; std::getline(text, line);) {
            if (line.find(" is unusable (") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Exactly one line names each damaged file, with its problem, as started anew.
    void ExpectOneEntryEach(const std::array<LogFileDamage, 3>& damages) const {
        const auto lines = UnusableLines();
        EXPECT_EQ(lines.size(), damages.size());
        for (std::size_t i = 0; i < damages.size(); ++i) {
            const std::string expected =
                "Trace log file " + LogFile(i).string() + " is unusable (" +
                Platform::WideToUtf8Lossy(damages[i].problem) + "); it was started anew";
            int found = 0;
            for (const auto& line : lines)
                found += line.ends_with(expected) ? 1 : 0;
            EXPECT_EQ(found, 1) << expected;
        }
    }

    // Writes a few numbered events into each collection, stops the service (its last pass
    // stores them) and checks that every one is a row, once.
    void ExpectLaterEventsStored(long long first) {
        std::vector<TestSupport::EmitterReport> reports;
        for (const auto* collection : TestSupport::kNumberedCollections)
            reports.push_back(TestSupport::NumberedEmitter(*collection, first, 5, 0).Wait());
        service_.Stop();
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto tally = TestSupport::Compare(
                {reports[i]}, TestSupport::StoredNumbers(service_.Database(),
                                                         *TestSupport::kNumberedCollections[i]));
            EXPECT_EQ(tally.missing, 0) << kLogFiles[i];
            EXPECT_EQ(tally.duplicated, 0) << kLogFiles[i];
        }
    }

    ProcessModeService service_;
};

TEST_P(DamagedLogFiles, FoundAtTheStartAreToldOnce) {
    const Case& damage = GetParam();
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    if (damage.ending == Ending::Killed)
        service_.Kill();
    else
        service_.Stop();
    Damage(damage.damages);

    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    ExpectLaterEventsStored(1);
    ExpectOneEntryEach(damage.damages);
    for (std::size_t i = 0; i < kLogFiles.size(); ++i)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LogFile(i)))) << kLogFiles[i];
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedLogFiles,
    testing::Values(
        Case{"HeaderDirectoryCounters",
             Ending::Stopped,
             {Damages::kHeaderBytes, Damages::kReplacedByDirectory, Damages::kWritersCounters}},
        Case{"TruncatedSymlinkFifo",
             Ending::Stopped,
             {Damages::kTruncatedToZero, Damages::kReplacedBySymlink, Damages::kReplacedByFifo}},
        Case{"CutGarbageLock",
             Ending::Stopped,
             {Damages::kCutInsideHeader, Damages::kReplacedByGarbage, Damages::kWritersLock}},
        // The killed run's sessions are still there: the start takes them over or replaces them.
        Case{"KilledTruncatedDirectoryLock",
             Ending::Killed,
             {Damages::kTruncatedToZero, Damages::kReplacedByDirectory, Damages::kWritersLock}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(DamagedLogFiles, DamagedWhileRunningAreToldOnce) {
    const std::array<LogFileDamage, 3> damages{Damages::kTruncatedToZero,
                                               Damages::kReplacedBySymlink, Damages::kWritersLock};
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    Damage(damages);
    // Found by the next pass of each collection, at most one interval later.
    ASSERT_TRUE(TestSupport::WaitUntil([] { return UnusableLines().size() == 3; },
                                       std::chrono::seconds(30), std::chrono::milliseconds(200)));
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    ExpectLaterEventsStored(1);
    ExpectOneEntryEach(damages);
}

}  // namespace
