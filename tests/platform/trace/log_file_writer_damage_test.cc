// Bytes written over the writers' own state: a damaged shared state fails the write and is told
// to the consumer; a damaged current block is left for a new one.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/trace/log_format.h"
#include "platform/types/unique_fd.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
namespace detail = Platform::Trace::detail;

constexpr std::uint32_t kBlock = 4096;

class LogFileWriterDamageTest : public TraceTest::LogFileTest {
  protected:
    // Overwrites bytes in place, as another process with write access could.
    void Overwrite(std::uint64_t offset, std::size_t count, std::uint8_t value = 0x41) const {
        const Platform::UniqueFd fd(::open(FilePath().c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.Valid());
        const std::vector<std::uint8_t> bytes(count, value);
        ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), count, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(count));
    }
};

TEST_F(LogFileWriterDamageTest, OverwrittenCountersFailTheWriteAndTheCheckSaysSo) {
    auto writer = Create(kBlock, 1 << 20, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 0), Error::Success);
    EXPECT_EQ(writer->CheckSharedState(), Error::Success);

    // The counters, not the lock.
    Overwrite(detail::kSharedStateOffset, 24);
    EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, 1), Error::InvalidData);
    EXPECT_EQ(writer->CheckSharedState(), Error::InvalidData);
    // Nothing was written by the damaged state: the first event is still the only one.
    const auto events = TraceTest::ReadNumbered(*OpenReader());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].index, 0u);
}

// Any one counter or the check alone, overwritten after this writer last stored them, is seen:
// the writer does not go by what it stored itself.
TEST_F(LogFileWriterDamageTest, AnyOneOverwrittenCounterFailsTheNextWrite) {
    const struct {
        const char* name;
        std::size_t offset;
        std::size_t size;
    } cases[] = {
        {"record sequence", offsetof(detail::SharedState, nextRecordSequence), 8},
        {"reserved word", offsetof(detail::SharedState, reserved), 8},
        {"block used", offsetof(detail::SharedState, blockUsed), 4},
        {"check", offsetof(detail::SharedState, check), 4},
    };
    for (const auto& damage : cases) {
        auto writer = Create(kBlock, 1 << 20, true);
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 0), Error::Success) << damage.name;
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 1), Error::Success) << damage.name;
        Overwrite(detail::kSharedStateOffset + damage.offset, damage.size, 0x5a);
        EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, 2), Error::InvalidData) << damage.name;
        EXPECT_EQ(writer->CountLost(1), Error::InvalidData) << damage.name;
    }
}

TEST_F(LogFileWriterDamageTest, AnOverwrittenLockFailsTheWriteAndTheCheckSaysSo) {
    auto writer = Create(kBlock, 1 << 20, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 0), Error::Success);
    Overwrite(detail::kSharedStateOffset + offsetof(detail::SharedState, mutex),
              sizeof(pthread_mutex_t), 0xff);
    EXPECT_NE(TraceTest::AppendNumbered(*writer, 0, 1), Error::Success);
    EXPECT_EQ(writer->CheckSharedState(), Error::InvalidData);
}

TEST_F(LogFileWriterDamageTest, ADamagedCurrentBlockCostsOnlyItsOwnRecords) {
    auto writer = Create(kBlock, 1 << 20, true);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    // The header of the block being appended to.
    Overwrite(detail::kHeaderSize, detail::kBlockHeaderSize);
    for (std::uint32_t i = 3; i < 6; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    // The three records in the damaged block are gone; every later one is in a new block.
    std::vector<std::uint32_t> indexes;
    for (const auto& event : TraceTest::ReadNumbered(*OpenReader()))
        indexes.push_back(event.index);
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{3, 4, 5}));
}

TEST_F(LogFileWriterDamageTest, AFileWithDamagedCountersIsNotContinued) {
    auto writer = Create(kBlock, 1 << 20, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 0), Error::Success);
    writer.reset();
    Overwrite(detail::kSharedStateOffset + 8, 8);
    std::uint64_t instance = 0;
    EXPECT_EQ(Platform::Trace::ContinueLogFile(FilePath().wstring(),
                                               Settings(kBlock, 1 << 20, true), instance),
              Error::InvalidData);
}

}  // namespace
