/*
 * Checks that the event log writer stores one entry per call, with the message as its only string,
 * and returns false when the source cannot be registered or the write fails. Entries are read back
 * through the platform's log reader.
 */
#include "utils/event_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_root.h"

namespace Utils {
namespace {

using Platform::EventLog::EntryType;

class WriteEventLogTest : public ::testing::Test {
  protected:
    // Gives each test its own machine root; the last test blocks the log by placing a file below
    // it.
    TestSupport::TempMachineRoot root_;
};

TEST_F(WriteEventLogTest, WritesOneEntryWithTheMessageAsItsOnlyString) {
    ASSERT_TRUE(WriteEventLog(L"Service Starting", EntryType::Success, kCategoryService,
                              kEventIdServiceLifecycle, kEventSourceName));
    ASSERT_TRUE(WriteEventLog(L"upload failed: \"ActivityLog.csv\"", EntryType::Error,
                              kCategoryUpload, kEventIdFailure, L"Another Source"));

    const auto entries = Platform::EventLog::ReadEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The expected values are written out instead of using the constants, so a changed category or
    // event number fails here.
    EXPECT_EQ(entries[0].source, L"Norvak Analytics Service");
    EXPECT_EQ(entries[0].type, EntryType::Success);
    EXPECT_EQ(entries[0].category, 1);
    EXPECT_EQ(entries[0].eventId, 16u);
    EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"Service Starting"});
    EXPECT_EQ(entries[1].source, L"Another Source");
    EXPECT_EQ(entries[1].type, EntryType::Error);
    EXPECT_EQ(entries[1].category, 4);
    EXPECT_EQ(entries[1].eventId, 20u);
    EXPECT_EQ(entries[1].strings, std::vector<std::wstring>{L"upload failed: \"ActivityLog.csv\""});
}

// Covers an empty name, one with a line break and one of 300 characters. No log file may appear
// for them.
TEST_F(WriteEventLogTest, SourceThatCannotBeRegisteredWritesNothing) {
    for (const std::wstring& source :
         {std::wstring(), std::wstring(L"bad\nsource"), std::wstring(300, L's')}) {
        EXPECT_FALSE(WriteEventLog(L"message", EntryType::Error, kCategoryDatabase, kEventIdFailure,
                                   source));
    }
    EXPECT_FALSE(std::filesystem::exists(Platform::EventLog::LogFilePath()));
}

TEST_F(WriteEventLogTest, FailedWriteReturnsFalse) {
    // A file where the log directory belongs makes the report fail after registration.
    std::filesystem::create_directories(root_.Path() / "var/log");
    { std::ofstream(root_.Path() / "var/log/norvak") << "in the way"; }
    // The first test registers this same source, so the failure here comes from the write.
    EXPECT_FALSE(WriteEventLog(L"message", EntryType::Error, kCategoryFile, kEventIdFailure,
                               kEventSourceName));
}

}  // namespace
}  // namespace Utils
