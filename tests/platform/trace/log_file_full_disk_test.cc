// A full disk or a shrunk file under a writer: an error and a counted loss, never a signal; the
// writer goes on once there is room again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"
#include "tests/support/file_faults.h"
#include "tests/support/small_file_system.h"

namespace {

using Platform::Error;
using TestSupport::FileFaults;

constexpr std::uint32_t kBlock = 4096;

std::uint64_t EventsLost(Platform::Trace::LogFileReader& reader) {
    // If the count cannot be read, the largest value stands in for it, so a comparison with a
    // small expected number fails and does not pass by chance.
    return reader.EventsLost().value_or(UINT64_MAX);
}

class LogFileFullDiskTest : public TraceTest::LogFileTest {
  protected:
    // Appends until a new block is needed; the index of the next event.
    std::uint32_t FillFirstBlock(Platform::Trace::LogFileWriter& writer) {
        const std::size_t space =
            Platform::Trace::detail::AlignRecord(*Platform::Trace::detail::RecordLength(
                TraceTest::kProviderName, TraceTest::NumberedDescriptor(),
                TraceTest::NumberedFields(0, 0)));
        // Rounding down leaves less than one record's space free. If the block header took 64
        // bytes and a record 160, 25 records would fit, and the 32 bytes left could not hold
        // another.
        const auto perBlock = static_cast<std::uint32_t>(
            (kBlock - Platform::Trace::detail::kBlockHeaderSize) / space);
        for (std::uint32_t i = 0; i < perBlock; ++i)
            EXPECT_EQ(TraceTest::AppendNumbered(writer, 0, i), Error::Success);
        // Indices start at 0, so the number written is also the next index.
        return perBlock;
    }
};

TEST_F(LogFileFullDiskTest, NoRoomForANewBlockLosesTheEventAndCountsIt) {
    // The maximum of 1 MiB is far from reached after one block, so the refusals below come from
    // the simulated disk and not from the log's own limit.
    auto writer = Create(kBlock, 1 << 20, true);
    std::uint32_t next = FillFirstBlock(*writer);
    {
        // The fault lasts as long as this object; the enclosing braces end it before the file is
        // read and written again.
        const auto faults = FileFaults::SpaceFor(0);
        EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, next), Error::DiskFull);
        EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, next + 1), Error::DiskFull);
    }
    EXPECT_EQ(EventsLost(*OpenReader()), 2u);
    // Room again: the writer goes on where it was.
    next += 2;
    // Skipping the two refused indices lets the last delivered event be told apart from the lost
    // ones.
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, next), Error::Success);
    const auto events = TraceTest::ReadNumbered(*OpenReader());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().index, next);
    EXPECT_TRUE(events.back().whole);
}

TEST_F(LogFileFullDiskTest, ARealFullFileSystemIsAnErrorNotASignal) {
    const auto small = root_.Path() / "small";
    // The file system is much smaller than the 1 MiB maximum, so the disk fills before the log
    // would have to reuse its oldest block.
    TestSupport::SmallFileSystem fileSystem(small, "64k");
    if (!fileSystem.Mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::wstring path = (small / "Full.etl").wstring();
    ASSERT_EQ(Platform::Trace::CreateLogFile(path, Settings(kBlock, 1 << 20, true)),
              Error::Success);
    auto writer = Platform::Trace::LogFileWriter::Open(path, TraceTest::kInstance);
    ASSERT_NE(writer, nullptr);
    int stored = 0;
    int refused = 0;
    // The two names and the payload alone take 50 bytes a record, so 5000 events need at least
    // 250,000 bytes and cannot fit in 64k.
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const Error written = TraceTest::AppendNumbered(*writer, 0, i);
        if (written == Error::Success) {
            ++stored;
        } else {
            ++refused;
            EXPECT_EQ(written, Error::DiskFull);
        }
    }
    EXPECT_GT(stored, 0);
    EXPECT_GT(refused, 0);
    auto reader = Platform::Trace::LogFileReader::Open(path);
    ASSERT_NE(reader, nullptr);
    // Each append is either stored or refused, and both counts must match the file exactly. An
    // absent loss count would compare unequal as well.
    EXPECT_EQ(reader->EventsLost(), static_cast<std::uint64_t>(refused));
    EXPECT_EQ(TraceTest::ReadNumbered(*reader).size(), static_cast<std::size_t>(stored));
}

TEST_F(LogFileFullDiskTest, AFileShrunkUnderTheWriterIsAnError) {
    struct Case {
        const char* what;
        std::uint64_t newLength;
        Error expected;
    };
    const Case cases[] = {
        {"emptied", 0, Error::InvalidData},
        {"cut inside the header", 100, Error::InvalidData},
        // Blocks cut off: the writer starts a new block, with its storage.
        {"cut to the header", Platform::Trace::detail::kHeaderSize, Error::Success},
        {"cut inside the current block", Platform::Trace::detail::kHeaderSize + kBlock / 2,
         Error::Success},
    };
    for (const Case& c : cases) {
        // Creating the file anew gives each case a full first block, whatever the previous case
        // cut off.
        auto writer = Create(kBlock, 1 << 20, true);
        const std::uint32_t next = FillFirstBlock(*writer) - 1;  // room for one more in block 0
        // The writer stays open while the file shrinks. Touching mapped pages past the new end
        // would normally raise SIGBUS, so reaching the checks below is part of the result.
        ASSERT_EQ(::truncate(FilePath().c_str(), static_cast<off_t>(c.newLength)), 0);
        EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, next), c.expected) << c.what;
        // The second append shows that the first one's outcome lasts: an error stays an error, and
        // a recovered writer keeps storing.
        EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, next + 1), c.expected) << c.what;
        if (c.expected == Error::Success) {
            const auto events = TraceTest::ReadNumbered(*OpenReader());
            ASSERT_FALSE(events.empty()) << c.what;
            EXPECT_EQ(events.back().index, next + 1) << c.what;
        }
    }
}

}  // namespace

namespace {

// Creating a log file anew over an existing one: each system call failing in turn leaves the old
// file whole and nothing beside it, and the next attempt succeeds.
TEST_F(LogFileFullDiskTest, AFailedCreationLeavesTheOldFile) {
    struct Case {
        FileFaults::Call call;
        int error;
    };
    // The first failure strikes while storage is being reserved, the second at the step that would
    // put the new file in the old one's place.
    const Case cases[] = {
        {FileFaults::Call::Fallocate, ENOSPC},
        {FileFaults::Call::Rename, EIO},
    };
    auto writer = Create(kBlock, 1 << 20, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 7), Error::Success);
    writer.reset();
    for (const Case& c : cases) {
        auto settings = Settings(kBlock, 1 << 20, true);
        // A different instance number makes the attempted file a different session from the one
        // already there.
        settings.sessionInstance = TraceTest::kInstance + 1;
        {
            // The first matching call fails, and the fault ends with this scope, so the checks
            // that follow run on a working system.
            const auto faults = FileFaults::FailNth(c.call, 1, c.error);
            EXPECT_NE(Platform::Trace::CreateLogFile(FilePath().wstring(), settings),
                      Error::Success);
        }
        const auto events = TraceTest::ReadNumbered(*OpenReader());
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].index, 7u);
        // Counting the directory's entries reveals a half-made file left beside the log; only the
        // log itself may be there.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FilePath().parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    EXPECT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(), Settings(kBlock, 1 << 20, true)),
              Error::Success);
}

}  // namespace
