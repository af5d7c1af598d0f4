// Events at a steady rate and in a burst beyond what a log file holds, on the disk the machine
// root lies on (ext4 under /tmp here): at a steady rate every event is a row; in a burst the
// events the circular file overwrote before they were read are counted, and they are exactly
// the events without a row.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/temp_root.h"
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
constexpr int kEmitters = 4;
// Each emitter numbers from its own million on.
constexpr long long kNumbersPerEmitter = 1'000'000;

class EventRate : public testing::Test {
  protected:
    // Four emitters writing their share of the events at their share of the rate.
    std::vector<EmitterReport> Write(long long events, long long eventsPerSecond) {
        std::vector<std::unique_ptr<NumberedEmitter>> emitters;
        for (int i = 0; i < kEmitters; ++i) {
            emitters.push_back(
                std::make_unique<NumberedEmitter>(kCollection, i * kNumbersPerEmitter + 1,
                                                  events / kEmitters, eventsPerSecond / kEmitters));
        }
        std::vector<EmitterReport> reports;
        for (auto& emitter : emitters) {
            reports.push_back(emitter->Wait(5min));
            EXPECT_TRUE(reports.back().unsure.empty()) << "written while no session ran";
        }
        return reports;
    }

    TestSupport::ScopedEnvironment onTheDisk_{"TMPDIR", "/tmp"};
    ProcessModeService service_;
};

TEST_F(EventRate, SteadyRateOfFourEmittersForAMinuteBecomesOneRowPerEvent) {
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    const auto reports = Write(90'000, 1'500);
    Tally tally;
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] {
            tally = Compare(reports, StoredNumbers(service_.Database(), kCollection));
            return tally.missing == 0;
        },
        60s, 1s))
        << tally.missing << " events have no row";
    service_.Stop();

    tally = Compare(reports, StoredNumbers(service_.Database(), kCollection));
    EXPECT_EQ(tally.written, 90'000);
    EXPECT_EQ(tally.stored, 90'000);
    EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;
    EXPECT_EQ(ProcessModeService::EventsReportedOverwritten(), 0u);
}

TEST_F(EventRate, BurstBeyondTheFileCountsEveryOverwrittenEventAsLost) {
    service_.Start();
    ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    const auto reports = Write(400'000, 0);
    // The passes go on until each event is either a row or counted lost.
    Tally tally;
    std::uint64_t lost = 0;
    TestSupport::WaitUntil(
        [&] {
            tally = Compare(reports, StoredNumbers(service_.Database(), kCollection));
            lost = ProcessModeService::EventsReportedOverwritten();
            return tally.stored + static_cast<long long>(lost) >= tally.written;
        },
        90s, 1s);
    EXPECT_EQ(ProcessModeService::SessionLost(kCollection.session), lost);
    service_.Stop();

    tally = Compare(reports, StoredNumbers(service_.Database(), kCollection));
    EXPECT_EQ(tally.written, 400'000);
    EXPECT_GT(lost, 0u) << "the burst did not outrun the file";
    EXPECT_EQ(static_cast<long long>(lost), tally.written - tally.stored);
    EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;
}

}  // namespace
