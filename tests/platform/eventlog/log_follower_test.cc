/*
 * Follows a growing log by polling and checks that each line arrives once and in order. The tests
 * change the log through real reports, or through raw appends, removal and truncation, and compare
 * the event IDs of the next poll with what was written. The follower keeps its position between
 * polls, so the order of reports and polls within a test matters.
 */
#include "platform/eventlog/log_follower.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "tests/platform/eventlog/log_test_support.h"
#include "tests/support/temp_root.h"

namespace Platform::EventLog {
namespace {

using EventLogTest::AppendRaw;
using EventLogTest::Lines;
using EventLogTest::ReadFile;

// The root is declared first, so it exists before the source and the follower are built and
// outlives them both.
class LogFollowerTest : public ::testing::Test {
  protected:
    void Report(std::uint32_t id) {
        // ASSERT needs a function that returns void, and a failure leaves just this helper: the
        // calling test goes on.
        ASSERT_TRUE(
            source_.Report(EntryType::Information, 0, id, {L"entry " + std::to_wstring(id)}));
    }

    // Event IDs of the lines the next poll returns.
    std::vector<std::uint32_t> PollIds() {
        std::vector<std::string> lines;
        // EXPECT is used because this function returns a value. The vector is new for each poll,
        // so the IDs are those of this poll alone.
        EXPECT_EQ(follower_.Poll(lines), Error::Success);
        std::vector<std::uint32_t> ids;
        for (const auto& line : lines) {
            const auto entry = ParseEntry(line);
            EXPECT_TRUE(entry) << line;
            if (entry)
                ids.push_back(entry->eventId);
        }
        return ids;
    }

    TestSupport::TempMachineRoot root_;
    Source source_ = *Source::Register(L"Tester");
    LogFollower follower_;
};

TEST_F(LogFollowerTest, FirstPollReturnsBothGenerationsThenOnlyNewLines) {
    TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES", "300");
    for (std::uint32_t id = 1; id <= 4; ++id)
        Report(id);
    ASSERT_TRUE(std::filesystem::exists(RotatedLogFilePath()));
    // The small limit may already have pushed out the oldest entries, so the poll is compared with
    // what the files still hold, not with 1 to 4.
    const auto kept = ReadEntries();
    std::vector<std::uint32_t> keptIds;
    for (const auto& entry : kept)
        keptIds.push_back(entry.eventId);

    EXPECT_EQ(PollIds(), keptIds);
    EXPECT_EQ(keptIds.back(), 4u);
    EXPECT_TRUE(PollIds().empty());
}

TEST_F(LogFollowerTest, PicksUpALogCreatedLater) {
    // A log that does not exist yet is a successful poll without lines; PollIds itself checks for
    // Success.
    EXPECT_TRUE(PollIds().empty());
    Report(1);
    Report(2);
    EXPECT_EQ(PollIds(), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(LogFollowerTest, FollowsAcrossRotationsWithoutLossOrRepeat) {
    TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES", "2048");
    std::vector<std::uint32_t> seen = PollIds();
    std::vector<std::uint32_t> written;
    // Polling every few entries sees at most one rotation between polls.
    for (std::uint32_t id = 0; id < 100; ++id) {
        Report(id);
        written.push_back(id);
        // Polls after IDs 3, 7 and so on up to 99. Just one older generation is kept, so two
        // rotations between polls could drop lines before they were read.
        if (id % 4 == 3) {
            const auto ids = PollIds();
            seen.insert(seen.end(), ids.begin(), ids.end());
        }
    }
    // The loop has already polled after ID 99, so this poll should add nothing; a repeated line
    // would show in the comparison below.
    const auto ids = PollIds();
    seen.insert(seen.end(), ids.begin(), ids.end());
    // Without a rotation the test would pass and prove nothing about following across one.
    ASSERT_TRUE(std::filesystem::exists(RotatedLogFilePath()));
    EXPECT_EQ(seen, written);
}

TEST_F(LogFollowerTest, HoldsAnUnfinishedLineUntilItsLineBreakArrives) {
    Report(1);
    const std::string line = Lines(ReadFile(LogFilePath())).at(0);
    // The report served to get a genuine line. With the file gone, the test can write that line
    // again in two pieces.
    std::filesystem::remove(LogFilePath());
    EXPECT_TRUE(PollIds().empty());

    AppendRaw(LogFilePath(), line.substr(0, 20));
    EXPECT_TRUE(PollIds().empty());
    AppendRaw(LogFilePath(), line.substr(20) + "\n");
    EXPECT_EQ(PollIds(), std::vector<std::uint32_t>{1});
}

TEST_F(LogFollowerTest, StartsOverWhenTheFileIsCutShort) {
    Report(1);
    Report(2);
    EXPECT_EQ(PollIds(), (std::vector<std::uint32_t>{1, 2}));
    // Two lines have been read, and after the next report the file holds one. A follower that kept
    // its old position would look behind the end and miss entry 3.
    std::filesystem::resize_file(LogFilePath(), 0);
    Report(3);
    EXPECT_EQ(PollIds(), std::vector<std::uint32_t>{3});
}

TEST_F(LogFollowerTest, UnreadableLogFailsThePoll) {
    // A directory where the log file belongs cannot be read as a file.
    std::filesystem::create_directories(LogFilePath());
    std::vector<std::string> lines;
    EXPECT_NE(follower_.Poll(lines), Error::Success);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace Platform::EventLog
