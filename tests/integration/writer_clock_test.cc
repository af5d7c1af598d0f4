// The collections resume by record sequence, never by a timestamp: an event stamped far in the
// future, or a writer whose clock runs an hour behind, hides none of the events written after
// it, across passes and restarts; and an event carries the time its writer read.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fake_time.h"
#include "tests/support/numbered_events.h"
#include "tests/support/process_mode_service.h"
#include "tests/support/system_time.h"

namespace {

using TestSupport::BinaryPath;
using TestSupport::Compare;
using TestSupport::EmitterReport;
using TestSupport::NumberedEmitter;
using TestSupport::ProcessModeService;
using TestSupport::RunProcess;
using TestSupport::StoredNumbers;
using TestSupport::Tally;

const auto& kCollection = TestSupport::kIntelligence;
using Environment = std::map<std::string, std::optional<std::string>>;

// An emitter whose clock runs an hour behind; its monotonic clock stays true for its pacing.
Environment HourBehind(const std::filesystem::path& library) {
    return {{"LD_PRELOAD", library.string()}, {"FAKETIME", "-1h"}, {"DONT_FAKE_MONOTONIC", "1"}};
}

// The time text the rows hold for a moment: its UTC calendar time.
std::string UtcText(std::int64_t unixSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

class WriterClock : public testing::Test {
  protected:
    void StartCollecting() {
        service_.Start();
        ASSERT_TRUE(service_.WaitForSessions(TestSupport::kAllSessions));
    }

    // Numbered events first..first+count-1, then a restart of the service.
    EmitterReport WriteThenRestart(long long first, long long count, const Environment& env = {}) {
        EmitterReport report = NumberedEmitter(kCollection, first, count, 0, env).Wait();
        EXPECT_TRUE(report.unsure.empty()) << "written while no session ran";
        service_.Stop();
        StartCollecting();
        return report;
    }

    void ExpectEveryEventOnce(const std::vector<EmitterReport>& reports, long long events) {
        service_.Stop();
        const Tally tally = Compare(reports, StoredNumbers(service_.Database(), kCollection));
        EXPECT_EQ(tally.written, events);
        EXPECT_EQ(tally.stored, events);
        EXPECT_EQ(tally.duplicated, 0) << "first duplicated number " << tally.firstDuplicated;
    }

    ProcessModeService service_;
};

TEST_F(WriterClock, EventStampedIn2100HidesNoLaterEvent) {
    StartCollecting();
    const auto emitted =
        RunProcess(BinaryPath("norvakctl"),
                   {"trace", "emit", "--provider", "{92587F55-35B8-44A6-8A38-EFB7A49321F4}",
                    "--time", "2100-01-01 00:00:00", "EventType:int32=1", "Sequence:int32=1"});
    ASSERT_EQ(emitted.exitCode, 0) << emitted.err;
    const EmitterReport stamped{1, 1, {}};
    const EmitterReport before = WriteThenRestart(2, 200);
    const EmitterReport after = WriteThenRestart(202, 200);
    ExpectEveryEventOnce({stamped, before, after}, 401);
}

TEST_F(WriterClock, WriterWithItsClockAnHourBackHasEveryEventStored) {
    const auto library = TestSupport::FakeTimeLibrary();
    if (!library)
        GTEST_SKIP() << "needs libfaketime and a build without sanitizers";
    StartCollecting();
    const EmitterReport onTime = WriteThenRestart(1, 200);
    const EmitterReport behind = WriteThenRestart(201, 200, HourBehind(*library));
    const EmitterReport onTimeAgain = WriteThenRestart(401, 200);
    ExpectEveryEventOnce({onTime, behind, onTimeAgain}, 600);
}

// A writer whose clock was set back (an hour behind the events before it) stamps its events with
// its own clock: their rows carry that time, not the time of the last event before it, and every
// one is stored.
TEST_F(WriterClock, EventsOfAWriterSetBackCarryItsTime) {
    const auto library = TestSupport::FakeTimeLibrary();
    if (!library)
        GTEST_SKIP() << "needs libfaketime and a build without sanitizers";
    StartCollecting();
    const std::int64_t start = TestSupport::UnixSecondsNow();
    const EmitterReport onTime = NumberedEmitter(kCollection, 1, 200, 0).Wait();
    const EmitterReport behind =
        NumberedEmitter(kCollection, 201, 2000, 0, HourBehind(*library)).Wait();
    const std::int64_t end = TestSupport::UnixSecondsNow();
    ExpectEveryEventOnce({onTime, behind}, 2200);

    // The earliest and latest Time of the rows of the numbers.
    const auto times = [&](long long first, long long last) {
        return service_.Sql("select min(Time) || '/' || max(Time) from " + kCollection.table +
                            " where " + kCollection.rowsOfEvents + " and " +
                            kCollection.numberColumn + " between " + std::to_string(first) +
                            " and " + std::to_string(last));
    };
    const auto between = [](std::int64_t from, std::int64_t to) {
        return UtcText(from) + "/" + UtcText(to);
    };
    const std::string onTimeTimes = times(1, 200);
    const std::string behindTimes = times(201, 2200);
    EXPECT_GE(onTimeTimes, between(start, start)) << onTimeTimes;
    EXPECT_LE(onTimeTimes, between(end, end) + "\n") << onTimeTimes;
    EXPECT_GE(behindTimes, between(start - 3600, start - 3600)) << behindTimes;
    EXPECT_LE(behindTimes, between(end - 3600, end - 3600) + "\n") << behindTimes;
}

}  // namespace
