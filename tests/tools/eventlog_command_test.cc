// norvakctl eventlog, run as operators run it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

using Platform::EventLog::EntryType;
using Platform::EventLog::Source;
using TestSupport::BinaryPath;
using TestSupport::ChildProcess;
using TestSupport::RunProcess;

// Writes entries to the event log from this process through Source, then runs norvakctl eventlog
// as a child on the same temporary root and examines what it prints. Most tests write first and
// run the command once to its end. The follow test instead keeps a viewer running while it writes,
// and uses output it has already seen to know how far the viewer has come. This limit bounds those
// waits; it is long so that a slow machine does not fail them.
constexpr auto kGenerous = std::chrono::seconds(60);

// Returns only lines that end in a newline: "a\nb" gives just "a". Output whose last line is not
// terminated therefore fails the line counts below.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class EventLogCommandTest : public ::testing::Test {
  protected:
    // Registers the source anew for each entry, so a test can switch between names freely. The
    // assertions return from this helper only, not from the calling test.
    void Write(const std::wstring& sourceName, EntryType type, std::uint16_t category,
               std::uint32_t eventId, const std::wstring& text) {
        const auto source = Source::Register(sourceName);
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->Report(type, category, eventId, {text}));
    }

    TestSupport::TempMachineRoot root_;  // inherited by norvakctl through NORVAK_ROOT
};

TEST_F(EventLogCommandTest, ListsEveryEntryOnItsOwnLine) {
    Write(L"Norvak Analytics Service", EntryType::Success, 1, 16, L"Service Starting");
    // The text contains a real newline. The command must print it as a backslash and an n, or this
    // entry would take two lines and the count of 2 would fail.
    Write(L"Other", EntryType::Error, 2, 20, L"database\nfailure");

    const auto result = RunProcess(BinaryPath("norvakctl"), {"eventlog"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // Looks for the parts one by one, which leaves their order and the rest of the line, such as a
    // time, open.
    for (const std::string part :
         {"Success", "Norvak Analytics Service", "category 1", "event 16", "Service Starting"}) {
        EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    }
    for (const std::string part :
         {"Error", "Other", "category 2", "event 20", "database\\nfailure"}) {
        EXPECT_NE(lines[1].find(part), std::string::npos) << lines[1];
    }
}

TEST_F(EventLogCommandTest, SourceFilterIgnoresLetterCase) {
    Write(L"Norvak Analytics Service", EntryType::Success, 1, 16, L"Service Starting");
    Write(L"Other", EntryType::Error, 2, 20, L"not this one");
    Write(L"Norvak Analytics Service", EntryType::Success, 1, 16, L"Service Stopping");

    // Covers both ways to pass the filter, as a separate argument in other letter case and joined
    // with an equals sign. Both must keep the two matching entries in the order they were written.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"eventlog", "--source", "norvak ANALYTICS service"},
          std::vector<std::string>{"eventlog", "--source=Norvak Analytics Service"}}) {
        const auto result = RunProcess(BinaryPath("norvakctl"), args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const auto lines = Lines(result.out);
        ASSERT_EQ(lines.size(), 2u) << result.out;
        EXPECT_NE(lines[0].find("Service Starting"), std::string::npos);
        EXPECT_NE(lines[1].find("Service Stopping"), std::string::npos);
    }
}

TEST_F(EventLogCommandTest, JsonPrintsTheLinesOfTheLog) {
    Write(L"Norvak Analytics Service", EntryType::Error, 3, 20, L"file failure \U0001F600");
    const auto result = RunProcess(BinaryPath("norvakctl"), {"eventlog", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const auto entry = Platform::EventLog::ParseEntry(lines[0]);
    ASSERT_TRUE(entry) << lines[0];
    EXPECT_EQ(entry->strings, std::vector<std::wstring>{L"file failure \U0001F600"});
    EXPECT_EQ(entry->category, 3);
}

// A log that was never written is not an error: the exit code is 0, as for a log with entries.
TEST_F(EventLogCommandTest, NoLogPrintsNothing) {
    const auto result = RunProcess(BinaryPath("norvakctl"), {"eventlog"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST_F(EventLogCommandTest, BadUsageShowsUsageAndExitsWithTwo) {
    // An unknown option, an option without its value and a stray argument. Standard output has to
    // stay empty so that a script reading entries never takes the usage text for one.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"eventlog", "--bogus"},
                                                 std::vector<std::string>{"eventlog", "--source"},
                                                 std::vector<std::string>{"eventlog", "extra"}}) {
        const auto result = RunProcess(BinaryPath("norvakctl"), args);
        EXPECT_EQ(result.exitCode, 2) << args.back();
        EXPECT_NE(result.err.find("usage: norvakctl eventlog"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(EventLogCommandTest, FollowPrintsEntriesWrittenAfterItStarted) {
    // Small files, so that the entries below rotate the log while it is followed.
    TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES", "1024");
    Write(L"Tester", EntryType::Information, 0, 1, L"before the start");
    // Started after the size limit is set, so that the child inherits it, and after the first
    // entry, so that there is something to print at once.
    ChildProcess viewer(BinaryPath("norvakctl"), {"eventlog", "--follow", "--source", "tester"});
    // Seeing the old entry proves that the viewer is running and has read the log. Without this
    // wait the next entry might be written before the viewer started, and would say nothing about
    // following.
    ASSERT_TRUE(viewer.WaitForOutput("before the start", kGenerous)) << viewer.Err();

    Write(L"Tester", EntryType::Information, 0, 2, L"first after the start");
    ASSERT_TRUE(viewer.WaitForOutput("first after the start", kGenerous)) << viewer.Err();
    // Ids 3 to 19 give 17 entries, meant to outgrow the 1024 bytes; the check for the rotated file
    // below confirms that they did.
    for (std::uint32_t id = 3; id < 20; ++id) {
        Write(L"Tester", EntryType::Information, 0, id, L"filler " + std::to_wstring(id));
    }
    // Written before the last matching entry on purpose: once that one has been printed, the
    // viewer has already passed this one, so its absence from the output means that it was
    // filtered.
    Write(L"Other", EntryType::Information, 0, 20, L"filtered out");
    Write(L"Tester", EntryType::Information, 0, 21, L"last after rotations");
    ASSERT_TRUE(std::filesystem::exists(Platform::EventLog::RotatedLogFilePath()));
    EXPECT_TRUE(viewer.WaitForOutput("last after rotations", kGenerous)) << viewer.Err();
    EXPECT_EQ(viewer.Out().find("filtered out"), std::string::npos);
}

}  // namespace
