// The log stays within its size limit by rotating into one older generation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/eventlog/event_log.h"
#include "tests/platform/eventlog/log_test_support.h"
#include "tests/support/temp_root.h"

namespace Platform::EventLog {
namespace {

// Small enough that a few hundred short entries force rotations, yet large enough for many entries
// in each file.
constexpr std::uint64_t kLimit = 4096;

class RotationTest : public ::testing::Test {
  protected:
    TestSupport::TempMachineRoot root_;
    // Stays in force for the whole test, so the reports and the size checks work with the same
    // limit.
    TestSupport::ScopedEnvironment limit_{"NORVAK_EVENTLOG_MAX_BYTES", std::to_string(kLimit)};
};

TEST_F(RotationTest, KeepsBothGenerationsUnderTheLimitAndTheNewestEntries) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    // More than two files can hold: the time text alone takes 29 bytes with its quotes, and 300
    // times 29 is 8700, above the 8192 bytes of both files together.
    constexpr std::uint32_t kCount = 300;
    for (std::uint32_t id = 0; id < kCount; ++id) {
        ASSERT_TRUE(
            source->Report(EntryType::Information, 0, id, {L"entry " + std::to_wstring(id)}));
        // Checked after each report, since an overrun in between could be hidden by a later
        // rotation.
        ASSERT_LE(std::filesystem::file_size(LogFilePath()), kLimit);
    }
    ASSERT_TRUE(std::filesystem::exists(RotatedLogFilePath()));
    EXPECT_LE(std::filesystem::file_size(RotatedLogFilePath()), kLimit);

    // What is kept is an unbroken run of the newest entries, ending with the last one written.
    const auto entries = ReadEntries();
    // Stops the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_LT(entries.size(), kCount);
    EXPECT_EQ(entries.back().eventId, kCount - 1);
    // The step of one must also hold where the older file ends and the current one begins, so an
    // entry lost in a rotation would show as a gap.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].eventId, entries[i - 1].eventId + 1);
    }
}

TEST_F(RotationTest, EntryLargerThanTheLimitIsWrittenAlone) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 1, {L"small"}));
    // 8192 letters, so the entry cannot fit within 4096 bytes even in an empty file.
    const std::wstring huge(2 * kLimit, L'h');
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 2, {huge}));
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 3, {L"after"}));

    const auto entries = ReadEntries();
    // The huge entry moves "small" into the older file, and "after" then moves the huge one there
    // in its place. So "small" is gone, the older file exceeds the limit and the current one is
    // back under it.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strings.at(0), huge);
    EXPECT_EQ(entries[1].eventId, 3u);
    EXPECT_LE(std::filesystem::file_size(LogFilePath()), kLimit);
}

TEST(MaxFileBytesTest, ComesFromTheEnvironmentWhenItIsAPositiveNumber) {
    // The whole text has to be a number above zero: 12kB is refused despite its leading digits,
    // and 1 is the smallest value accepted. Zero and an empty text give the default, as does an
    // unset variable.
    const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
        {std::nullopt, kDefaultMaxFileBytes},
        {"4096", 4096},
        {"1", 1},
        {"0", kDefaultMaxFileBytes},
        {"", kDefaultMaxFileBytes},
        {"-5", kDefaultMaxFileBytes},
        {"12kB", kDefaultMaxFileBytes},
        {"lots", kDefaultMaxFileBytes},
    };
    for (const auto& [text, expected] : cases) {
        TestSupport::ScopedEnvironment limit("NORVAK_EVENTLOG_MAX_BYTES", text);
        EXPECT_EQ(MaxFileBytes(), expected) << text.value_or("(unset)");
    }
}

}  // namespace
}  // namespace Platform::EventLog
