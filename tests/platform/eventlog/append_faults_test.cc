// Appends and rotations when the disk fails a write or rename, or fills: the report fails, the
// entries already in the log stay readable, and the next report is stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventlog/event_log.h"
#include "tests/platform/eventlog/log_test_support.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_root.h"

namespace Platform::EventLog {
namespace {

using TestSupport::FileFaults;

// Each entry holds this many characters, so that with the small limit the second one rotates.
constexpr std::size_t kEntryText = 200;
constexpr const char* kRotatingLimit = "300";
constexpr const char* kRoomyLimit = "1000000";

std::vector<std::uint32_t> StoredIds() {
    std::vector<std::uint32_t> ids;
    for (const Entry& entry : ReadEntries())
        ids.push_back(entry.eventId);
    return ids;
}

TEST(AppendFaults, AFailedAppendKeepsTheLogAndTheNextIsStored) {
    struct Case {
        const char* name;
        bool rotates;
        std::function<std::unique_ptr<FileFaults>()> inject;
        FileFaults::Call counted;
        int calls;  // of the counted kind, up to the failure
    };
    const Case cases[] = {
        {"write fails", false, [] { return FileFaults::FailNth(FileFaults::Call::Write, 1, EIO); },
         FileFaults::Call::Write, 1},
        {"write finds no space", false,
         [] { return FileFaults::FailNth(FileFaults::Call::Write, 1, ENOSPC); },
         FileFaults::Call::Write, 1},
        {"disk fills within the line", false, [] { return FileFaults::SpaceFor(20); },
         FileFaults::Call::Write, 2},
        {"rotation's rename fails", true,
         [] { return FileFaults::FailNth(FileFaults::Call::Rename, 1, EIO); },
         FileFaults::Call::Rename, 1},
        {"write after the rotation fails", true,
         [] { return FileFaults::FailNth(FileFaults::Call::Write, 1, EIO); },
         FileFaults::Call::Write, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TempMachineRoot root;
        const TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES",
                                                   c.rotates ? kRotatingLimit : kRoomyLimit);
        const auto source = Source::Register(L"Tester");
        ASSERT_TRUE(source);
        const std::wstring text(kEntryText, L'x');
        ASSERT_TRUE(source->Report(EntryType::Information, 0, 1, {text}));
        const std::string before = EventLogTest::ReadFile(LogFilePath());
        {
            const auto faults = c.inject();
            EXPECT_FALSE(source->Report(EntryType::Information, 0, 2, {text}));
            EXPECT_EQ(faults->Count(c.counted), c.calls);
        }
        EXPECT_EQ(StoredIds(), std::vector<std::uint32_t>{1});
        if (!c.rotates) {
            // A torn line may stay at the end; what was there before is unchanged.
            EXPECT_EQ(EventLogTest::ReadFile(LogFilePath()).substr(0, before.size()), before);
        }

        ASSERT_TRUE(source->Report(EntryType::Information, 0, 3, {text}));
        EXPECT_EQ(StoredIds(), (std::vector<std::uint32_t>{1, 3}));
    }
}

}  // namespace
}  // namespace Platform::EventLog
