// A power cut leaves two files that must agree at different moments: the database syncs its read
// position with every commit, the log file its writers map is not synced while they write. Played
// here by putting back an older copy of one of them after a run, with the sessions left running
// by a kill (taken over at the restart) or gone as after a reboot.
//  - Log file older than the position: the writers go on above every sequence the position has
//    taken, so the events written after the restart are all stored, and one warning says what
//    was found.
//  - Database older than the log file: what the file holds behind the older position is stored
//    again, once, at the restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const auto& kCollection = TestSupport::kAppDomain;
constexpr long long kEventsPerStep = 200;
constexpr int kRuns = 10;

class PowerCut : public testing::Test {
  protected:
    std::filesystem::path LogFile() const {
        return service_.ActivityLog() / "AppDomainStatistics_ActivityLog.etl";
    }

    // kEventsPerStep numbered events into the running session.
    EmitterReport Write() {
        EmitterReport report = NumberedEmitter(kCollection, next_, kEventsPerStep, 0).Wait();
        EXPECT_TRUE(report.unsure.empty()) << "written while no session ran";
        next_ += kEventsPerStep;
        reports_.push_back(report);
        return report;
    }

    void StartCollecting() {
        service_.Start();
        ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    }

    // Stops the service, whose last pass stores what the file holds, and starts it again, to be
    // killed: its sessions stay as the kill left them.
    void StoreThenKill() {
        service_.Stop();
        StartCollecting();
        service_.Kill();
    }

    // As after a reboot: no session runs.
    static void StopTheSessions() {
        for (const std::string& session : TestSupport::kAllSessions)
            TestSupport::RunProcess(TestSupport::BinaryPath("norvakctl"),
                                    {"trace", "stop", session});
    }

    // The warnings about the log file being behind.
    std::size_t BehindWarnings() const {
        return ProcessModeService::Entries(L"Trace log file " + LogFile().wstring() +
                                           L" was behind what was written to it")
            .size();
    }

    // Every number written once in the database, none twice.
    void ExpectEveryEventOnce() {
        const Tally tally = Compare(reports_, StoredNumbers(service_.Database(), kCollection));
        EXPECT_EQ(tally.written, static_cast<long long>(reports_.size()) * kEventsPerStep);
        EXPECT_EQ(tally.missing, 0) << "first missing number " << tally.firstMissing;
        EXPECT_EQ(tally.stored, tally.written);
        EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;
        std::printf("%lld written, %lld stored, %lld missing, %lld duplicated\n", tally.written,
                    tally.stored, tally.missing, tally.duplicated);
    }

    ProcessModeService service_;
    std::vector<EmitterReport> reports_;
    long long next_ = 1;
};

TEST_F(PowerCut, ALogFileOlderThanThePositionHasEveryLaterEventStored) {
    StartCollecting();
    const std::filesystem::path copy = LogFile().string() + ".copy";
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::filesystem::copy_file(LogFile(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        Write();
        StoreThenKill();
        const bool rebooted = run % 2 == 1;
        if (rebooted)
            StopTheSessions();
        // In place, as the pages on the disk would be: a writer's mapping sees the old bytes.
        std::filesystem::copy_file(copy, LogFile(),
                                   std::filesystem::copy_options::overwrite_existing);

        StartCollecting();
        // Once the warning is written the writers go on above the position: only then is it
        // safe to write in a taken-over session.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return BehindWarnings() == run + 1u; }, 30s, 50ms))
            << (rebooted ? "after a reboot" : "taken over") << ": no warning";
        Write();
    }
    service_.Stop();
    ExpectEveryEventOnce();
    EXPECT_EQ(BehindWarnings(), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(ProcessModeService::EventsReportedOverwritten(), 0u);
}

TEST_F(PowerCut, ADatabaseOlderThanTheLogFileStoresWhatItLacksOnce) {
    StartCollecting();
    Write();
    service_.Stop();
    const std::filesystem::path copy = service_.Database().string() + ".copy";
    std::filesystem::copy_file(service_.Database(), copy);

    StartCollecting();
    Write();
    StoreThenKill();
    std::filesystem::remove(service_.Database().string() + "-journal");
    std::filesystem::copy_file(copy, service_.Database(),
                               std::filesystem::copy_options::overwrite_existing);

    // What the file holds behind the older position is stored at the start, before the first
    // periodic pass (10 s after the start).
    StartCollecting();
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&] {
            return Compare(reports_, StoredNumbers(service_.Database(), kCollection)).missing == 0;
        },
        8s, 100ms))
        << "the events the database lacks waited for the periodic pass";
    Write();
    service_.Stop();
    ExpectEveryEventOnce();
    EXPECT_EQ(BehindWarnings(), 0u);
}

}  // namespace
