// What FindLogFileFault tells of a log file: nothing for an intact one or the block damage its
// writers go past, and for every other damage the fault that names it.
#include "platform/trace/log_file_check.h"

#include <gtest/gtest.h>

#include "tests/platform/trace/log_file_fixture.h"
#include "tests/support/log_file_damage.h"

namespace TraceTest {
namespace {

using Platform::Trace::FindLogFileFault;
using Platform::Trace::LogFileFault;
using TestSupport::LogFileDamage;
namespace Damages = TestSupport::LogFileDamages;

class LogFileCheck : public LogFileTest {
  protected:
    // A file with a few events, as a running session leaves it.
    void SetUp() override {
        auto writer = Create(4096, 64 * 1024, true);
        ASSERT_TRUE(writer);
        for (std::uint32_t i = 0; i < 20; ++i)
            ASSERT_EQ(AppendNumbered(*writer, 1, i), Platform::Error::Success);
    }
};

TEST_F(LogFileCheck, AnIntactFileHasNoFault) {
    EXPECT_EQ(FindLogFileFault(FilePath().wstring()), std::nullopt);
}

TEST_F(LogFileCheck, NothingAtThePathIsMissing) {
    std::filesystem::remove(FilePath());
    EXPECT_EQ(FindLogFileFault(FilePath().wstring()), LogFileFault::Missing);
    EXPECT_EQ(FindLogFileFault(L""), LogFileFault::Missing);
}

class LogFileCheckDamage : public LogFileCheck,
                           public testing::WithParamInterface<LogFileDamage> {};

TEST_P(LogFileCheckDamage, NamesTheFault) {
    GetParam().apply(FilePath());
    EXPECT_EQ(FindLogFileFault(FilePath().wstring()), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(AtStart, LogFileCheckDamage, testing::ValuesIn(Damages::kFoundAtStart),
                         TestSupport::DamageName);
INSTANTIATE_TEST_SUITE_P(Others, LogFileCheckDamage,
                         testing::Values(Damages::kDeleted, Damages::kBlockHeader),
                         TestSupport::DamageName);

}  // namespace
}  // namespace TraceTest
