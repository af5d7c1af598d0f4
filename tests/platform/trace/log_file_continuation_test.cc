// A kept log file whose header is behind what it holds or what its consumer took (pages lost in
// a power cut): its writers go on above both, so no new event gets a sequence already used, and
// what the file still holds is delivered once.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
using Platform::Trace::LogFileReader;
using Platform::Trace::ReadPosition;
using Platform::Trace::SequenceCheck;
namespace detail = Platform::Trace::detail;

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint64_t kMaximumSize = detail::kHeaderSize + 16 * kBlock;

// The file as it was after `events` events, and after more.
struct Snapshot {
    std::uint32_t events = 0;
    std::vector<std::uint8_t> bytes;
};

struct Delivery {
    std::vector<std::uint32_t> indexes;
    std::vector<std::uint64_t> sequences;
};

// A pass by position that takes what it delivers.
Delivery ReadTaking(LogFileReader& reader, ReadPosition& position) {
    Delivery delivery;
    const Error status = reader.Process(
        position,
        [&](const LogFileReader::PassOutline& outline) {
            if (position.Instance() != outline.sessionInstance)
                position.Reset(outline.sessionInstance);
        },
        [&](const Platform::Trace::EventRecord& record) {
            delivery.indexes.push_back(TraceTest::Decode(record).index);
            delivery.sequences.push_back(record.sequence);
            position.Take(record.sequence);
            return true;
        });
    EXPECT_EQ(status, Error::Success);
    return delivery;
}

ReadPosition TakenBelow(std::uint64_t end, std::uint64_t instance = TraceTest::kInstance) {
    ReadPosition position;
    position.Reset(instance);
    position.TakeAllBelow(end);
    return position;
}

class LogFileContinuationTest : public TraceTest::LogFileTest {
  protected:
    // Writes numbered events up to `events` in all, counting on from what was written.
    void WriteUpTo(std::uint32_t events) {
        for (; written_ < events; ++written_)
            ASSERT_EQ(TraceTest::AppendNumbered(*writer_, 0, written_), Error::Success);
    }
    Snapshot Take() const { return {written_, TraceTest::ReadBytes(FilePath())}; }

    // Puts the file back as the disk may hold it after a power cut: the header of one moment,
    // the blocks of another (the writers are gone meanwhile, as in a machine that went down).
    void LoseThePagesAfter(const Snapshot& header, const Snapshot& blocks) {
        writer_.reset();
        std::vector<std::uint8_t> bytes = blocks.bytes;
        bytes.resize(std::max(bytes.size(), header.bytes.size()));
        std::memcpy(bytes.data(), header.bytes.data(), detail::kHeaderSize);
        TraceTest::WriteBytes(FilePath(), bytes);
    }

    void Reopen() {
        writer_ = Platform::Trace::LogFileWriter::Open(FilePath().wstring(), TraceTest::kInstance);
        ASSERT_NE(writer_, nullptr);
    }

    std::unique_ptr<Platform::Trace::LogFileWriter> writer_ = Create(kBlock, kMaximumSize, true);
    std::uint32_t written_ = 0;
};

// Each case: what the header and the blocks on the disk show (after how many events), what the
// consumer had taken (stored), and what must come of it.
TEST_F(LogFileContinuationTest, WritersGoOnAboveEverySequenceTheFileOrItsConsumerUsed) {
    struct Case {
        const char* what;
        std::uint32_t headerAt;  // events the header had counted
        std::uint32_t blocksAt;  // events the blocks hold
        std::uint32_t taken;     // events the consumer had stored
        bool otherInstance;      // the position belongs to another instance of the file
        bool raised;
        std::uint64_t next;
    };
    const Case cases[] = {
        {"header in step with its blocks and the position", 120, 120, 100, false, false, 120},
        {"header behind the position", 40, 40, 120, false, true, 120},
        {"intact records (three blocks) ahead of the header", 10, 120, 10, false, true, 120},
        {"header and records both behind the position", 10, 60, 120, false, true, 120},
        {"records ahead, position of another instance", 10, 60, 120, true, true, 60},
        {"position of another instance, header in step", 60, 60, 500, true, false, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(FilePath());
        writer_ = Create(kBlock, kMaximumSize, true);
        written_ = 0;
        std::vector<Snapshot> snapshots;
        for (const std::uint32_t at : std::set<std::uint32_t>{c.headerAt, c.blocksAt, c.taken}) {
            WriteUpTo(at);
            snapshots.push_back(Take());
        }
        const auto at = [&](std::uint32_t events) {
            return *std::find_if(snapshots.begin(), snapshots.end(),
                                 [&](const Snapshot& s) { return s.events == events; });
        };
        LoseThePagesAfter(at(c.headerAt), at(c.blocksAt));
        ReadPosition position =
            TakenBelow(c.taken, c.otherInstance ? TraceTest::kInstance + 1 : TraceTest::kInstance);

        SequenceCheck check;
        ASSERT_EQ(Platform::Trace::GoOnAboveTaken(FilePath().wstring(), TraceTest::kInstance,
                                                  position, check),
                  Error::Success);
        EXPECT_EQ(check.raised, c.raised);
        EXPECT_EQ(check.headerNext, c.headerAt);
        EXPECT_EQ(check.highestRecord, c.blocksAt - 1);
        EXPECT_EQ(check.highestTaken,
                  c.otherInstance ? std::nullopt : std::optional<std::uint64_t>(c.taken - 1));
        EXPECT_EQ(check.next, c.next);

        // Forty new events, numbered from 1000: every one is delivered, above every sequence
        // used before, and what the file held that the consumer had not taken comes once.
        Reopen();
        written_ = 1000;
        WriteUpTo(1040);
        const Delivery delivery = ReadTaking(*OpenReader(), position);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = c.otherInstance ? 0 : c.taken; i < c.blocksAt; ++i)
            expected.push_back(i);
        for (std::uint32_t i = 1000; i < 1040; ++i)
            expected.push_back(i);
        EXPECT_EQ(delivery.indexes, expected);
        const std::set<std::uint64_t> distinct(delivery.sequences.begin(),
                                               delivery.sequences.end());
        EXPECT_EQ(distinct.size(), delivery.sequences.size()) << "a sequence used twice";
        const auto firstNew = std::find(delivery.indexes.begin(), delivery.indexes.end(), 1000u);
        ASSERT_NE(firstNew, delivery.indexes.end());
        EXPECT_EQ(delivery.sequences[firstNew - delivery.indexes.begin()], c.next);

        // Checked again, nothing is behind any more.
        ASSERT_EQ(Platform::Trace::GoOnAboveTaken(FilePath().wstring(), TraceTest::kInstance,
                                                  position, check),
                  Error::Success);
        EXPECT_FALSE(check.raised);
        writer_.reset();
    }
}

TEST_F(LogFileContinuationTest, AFileOfAnotherInstanceOrDamagedCountersIsRefused) {
    WriteUpTo(5);
    SequenceCheck check;
    EXPECT_EQ(Platform::Trace::GoOnAboveTaken(FilePath().wstring(), TraceTest::kInstance + 1,
                                              ReadPosition(), check),
              Error::InvalidData);
    writer_.reset();
    std::vector<std::uint8_t> bytes = TraceTest::ReadBytes(FilePath());
    bytes[detail::kSharedStateOffset + offsetof(detail::SharedState, nextRecordSequence)] ^= 0xff;
    TraceTest::WriteBytes(FilePath(), bytes);
    EXPECT_EQ(Platform::Trace::GoOnAboveTaken(FilePath().wstring(), TraceTest::kInstance,
                                              ReadPosition(), check),
              Error::InvalidData);
    std::filesystem::remove(FilePath());
    EXPECT_EQ(Platform::Trace::GoOnAboveTaken(FilePath().wstring(), TraceTest::kInstance,
                                              ReadPosition(), check),
              Error::FileNotFound);
}

}  // namespace
