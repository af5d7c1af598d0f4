// A reader kept from pass to pass delivers exactly what a reader opened for that pass delivers:
// the same events in the same order with the same outline, whatever happened to the file between
// the passes (appends, wraps, damage to records, block headers or the writers' counters, a
// truncation, a file started anew).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
using Platform::FileTime;
using Platform::Trace::EventRecord;
using Platform::Trace::LogFileReader;
using Platform::Trace::ReadPosition;
namespace detail = Platform::Trace::detail;

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint64_t kMaximumSize = detail::kHeaderSize + 12 * kBlock;  // wraps soon

// One delivered event, all that tells it apart from another.
struct Seen {
    std::uint64_t sequence;
    std::uint64_t timestamp;
    std::uint32_t writer;
    std::uint32_t index;
    bool whole;
    bool operator==(const Seen&) const = default;
};

// What one pass delivered.
struct PassResult {
    Error status = Error::Success;
    int outlines = 0;
    std::uint64_t instance = 0;
    std::optional<std::uint64_t> lowest;
    std::uint64_t headerEventsLost = 0;  // of a pass from a time: what its header event shows
    std::vector<Seen> events;
    bool operator==(const PassResult&) const = default;
};

void PrintTo(const PassResult& pass, std::ostream* out) {
    *out << "status " << static_cast<int>(pass.status) << ", lowest "
         << (pass.lowest ? std::to_string(*pass.lowest) : "none") << ", sequences";
    for (const Seen& seen : pass.events)
        *out << ' ' << seen.sequence << (seen.whole ? "" : "!");
}

Seen SeenOf(const EventRecord& record) {
    const TraceTest::Delivered decoded = TraceTest::Decode(record);
    return {record.sequence, record.timestamp.ticks, decoded.writer, decoded.index, decoded.whole};
}

PassResult PassByPosition(LogFileReader& reader, const ReadPosition& position) {
    PassResult pass;
    pass.status = reader.Process(
        position,
        [&](const LogFileReader::PassOutline& outline) {
            ++pass.outlines;
            pass.instance = outline.sessionInstance;
            pass.lowest = outline.lowestSequence;
        },
        [&](const EventRecord& record) {
            pass.events.push_back(SeenOf(record));
            return true;
        });
    return pass;
}

PassResult PassFromTime(LogFileReader& reader, FileTime start) {
    PassResult pass;
    bool first = true;
    pass.status = reader.Process(start, [&](const EventRecord& record) {
        if (!std::exchange(first, false)) {
            pass.events.push_back(SeenOf(record));
            return;
        }
        EXPECT_EQ(record.providerId, Platform::Trace::kEventTraceGuid) << "the header event first";
        TraceTest::ReadProperty(record, L"EventsLost", pass.headerEventsLost);
    });
    return pass;
}

// What can happen to the file between two passes.
enum class Step {
    Append,              // `count` numbered events
    AppendStampedEarly,  // `count` events stamped before those already in the file
    DamageRecord,        // a byte of a record in slot `count` (of the block written last: -1)
    DamageLastRecord,    // the magic of the last record in slot `count`
    DamageBlockHeader,   // a byte of the block header in slot `count`
    RepairLastDamage,    // the byte damaged last as it was
    DamageCounters,      // a byte of the writers' counters in the header
    Truncate,            // to `count` blocks and a half
    StartAnew,           // a new instance at the path, replacing the file
};

struct Action {
    Step step;
    int count = 0;
};

// A log file that a scripted or random history happens to, read after every step by one reader
// kept throughout and by one opened for that pass; the position is taken as a consumer takes it.
class LogFileRepeatedPassTest : public TraceTest::LogFileTest {
  protected:
    void SetUp() override {
        writer_ = Create(kBlock, kMaximumSize, true);
        kept_ = OpenReader();
    }

    void Apply(const Action& action) {
        switch (action.step) {
            case Step::Append:
            case Step::AppendStampedEarly:
                for (int i = 0; i < action.count; ++i) {
                    Platform::Trace::EventDescriptor descriptor = TraceTest::NumberedDescriptor();
                    if (action.step == Step::AppendStampedEarly)
                        descriptor.timestamp = FileTime{1000 + next_};
                    // A writer refuses events while the counters are damaged; that is fine here.
                    writer_->Append(TraceTest::kProvider, TraceTest::kProviderName, descriptor,
                                    TraceTest::NumberedFields(0, next_++));
                }
                return;
            case Step::DamageRecord: {
                const std::int64_t slot = action.count >= 0 ? action.count : LastSlot();
                Flip(detail::kHeaderSize + static_cast<std::uint64_t>(slot) * kBlock +
                     detail::kBlockHeaderSize + 40);
                return;
            }
            case Step::DamageLastRecord:
                if (const auto at = LastRecordIn(static_cast<std::uint64_t>(action.count)))
                    Flip(*at + 4);
                return;
            case Step::DamageBlockHeader:
                Flip(detail::kHeaderSize + static_cast<std::uint64_t>(action.count) * kBlock + 17);
                return;
            case Step::RepairLastDamage:
                if (lastFlip_)
                    Flip(*lastFlip_);
                return;
            case Step::DamageCounters:
                Flip(detail::kSharedStateOffset + 3);
                return;
            case Step::Truncate:
                ASSERT_EQ(
                    ::truncate(FilePath().c_str(), static_cast<off_t>(detail::kHeaderSize) +
                                                       action.count * off_t{kBlock} + kBlock / 2),
                    0);
                return;
            case Step::StartAnew: {
                auto settings = Settings(kBlock, kMaximumSize, true);
                settings.sessionInstance = ++instance_;
                ASSERT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(), settings),
                          Error::Success);
                writer_ = Platform::Trace::LogFileWriter::Open(FilePath().wstring(), instance_);
                ASSERT_NE(writer_, nullptr);
                return;
            }
        }
    }

    // Both readers' passes, of both kinds, must agree; the kept one's is then taken from.
    void CompareAfter(const std::string& what, std::mt19937* random = nullptr) {
        SCOPED_TRACE(what);
        auto fresh = LogFileReader::Open(FilePath().wstring());
        const PassResult kept = PassByPosition(*kept_, position_);
        if (fresh) {
            EXPECT_EQ(kept, PassByPosition(*fresh, position_));
            EXPECT_EQ(PassFromTime(*kept_, FileTime{}), PassFromTime(*fresh, FileTime{}));
            const FileTime middle{
                kept.events.empty() ? 0 : kept.events[kept.events.size() / 2].timestamp};
            EXPECT_EQ(PassFromTime(*kept_, middle), PassFromTime(*fresh, middle));
        } else {
            EXPECT_NE(kept.status, Error::Success) << "no fresh reader opens the file";
        }
        if (kept.status != Error::Success)
            return;
        if (position_.Instance() != kept.instance)
            position_.Reset(kept.instance);
        if (kept.lowest)
            position_.TakeAllBelow(*kept.lowest);
        // A consumer may stop early and take only the front of what a pass delivered.
        const std::size_t taken =
            random == nullptr ? kept.events.size() : (*random)() % (kept.events.size() + 1);
        for (std::size_t i = 0; i < taken; ++i)
            position_.Take(kept.events[i].sequence);
    }

    // Random appends, wraps, damage, repairs, truncations and new instances, compared after each.
    void RunRandomHistory(unsigned seed);

  private:
    std::int64_t LastSlot() const {
        const auto size = std::filesystem::file_size(FilePath());
        if (size < detail::kHeaderSize + kBlock)
            return 0;
        // The slot written last is the one whose block header holds the highest sequence.
        const std::vector<std::uint8_t> bytes = TraceTest::ReadBytes(FilePath());
        std::int64_t last = 0;
        std::uint64_t highest = 0;
        for (std::uint64_t slot = 0; detail::kHeaderSize + (slot + 1) * kBlock <= bytes.size();
             ++slot) {
            const std::uint8_t* header = bytes.data() + detail::kHeaderSize + slot * kBlock;
            const auto sequence = detail::Load<std::uint64_t>(header + 16);
            if (detail::Load<std::uint32_t>(header) == detail::kBlockMagic && sequence >= highest) {
                highest = sequence;
                last = static_cast<std::int64_t>(slot);
            }
        }
        return last;
    }

    // Where the last record of the slot begins: the highest aligned offset that holds the record
    // magic; nothing when the slot holds none.
    std::optional<std::uint64_t> LastRecordIn(std::uint64_t slot) const {
        const std::vector<std::uint8_t> bytes = TraceTest::ReadBytes(FilePath());
        const std::uint64_t begin = detail::kHeaderSize + slot * kBlock;
        std::optional<std::uint64_t> last;
        for (std::uint64_t at = begin + detail::kBlockHeaderSize;
             at + detail::kRecordHeaderSize <=
             std::min<std::uint64_t>(bytes.size(), begin + kBlock);
             at += detail::kRecordAlignment)
            if (detail::Load<std::uint32_t>(bytes.data() + at + 4) == detail::kRecordMagic)
                last = at;
        return last;
    }

    // Inverts one byte in place, the file's identity kept, when the file reaches it.
    void Flip(std::uint64_t offset) {
        const int fd = ::open(FilePath().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::uint8_t byte = 0;
        if (::pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1) {
            byte ^= 0xFF;
            EXPECT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
            lastFlip_ = offset;
        }
        ::close(fd);
    }

    std::unique_ptr<Platform::Trace::LogFileWriter> writer_;
    std::unique_ptr<LogFileReader> kept_;
    ReadPosition position_;
    std::uint32_t next_ = 0;
    std::uint64_t instance_ = TraceTest::kInstance;
    std::optional<std::uint64_t> lastFlip_;
};

struct History {
    const char* name;
    std::vector<Action> actions;
};

const History kHistories[] = {
    {"AppendsWithinABlockAndAcrossBlocks",
     {{Step::Append, 3},
      {Step::Append, 1},
      {Step::Append, 0},
      {Step::Append, 60},
      {Step::Append, 5}}},
    {"WrapsOnceAndAgain",
     {{Step::Append, 100}, {Step::Append, 400}, {Step::Append, 7}, {Step::Append, 600}}},
    {"StampsEarlierThanTheFileHolds",
     {{Step::Append, 20}, {Step::AppendStampedEarly, 5}, {Step::Append, 3}}},
    {"ADeliveredRecordDamagedAfterItsPass",
     {{Step::Append, 30}, {Step::DamageRecord, 0}, {Step::Append, 2}}},
    {"TheLowestRecordDamaged", {{Step::Append, 30}, {Step::DamageRecord, 0}}},
    {"ARecordDamagedAndRepaired",
     {{Step::Append, 80}, {Step::DamageRecord, 1}, {Step::RepairLastDamage}, {Step::Append, 1}}},
    {"TheGrowingBlockDamagedThenWrittenOn",
     {{Step::Append, 10}, {Step::DamageRecord, -1}, {Step::Append, 10}}},
    {"TheLastRecordOfAFullBlockDamagedAndRepaired",
     {{Step::Append, 80},
      {Step::DamageLastRecord, 0},
      {Step::Append, 1},
      {Step::RepairLastDamage}}},
    {"ABlockHeaderDamagedAndRepaired",
     {{Step::Append, 120},
      {Step::DamageBlockHeader, 0},
      {Step::Append, 1},
      {Step::RepairLastDamage},
      {Step::DamageBlockHeader, 2}}},
    {"TheWritersCountersDamaged", {{Step::Append, 50}, {Step::DamageCounters}, {Step::Append, 5}}},
    {"TruncatedThenWrittenOn",
     {{Step::Append, 200}, {Step::Truncate, 1}, {Step::Append, 3}, {Step::Append, 100}}},
    {"TruncatedIntoTheHeader", {{Step::Append, 20}, {Step::Truncate, -1}}},
    {"StartedAnew", {{Step::Append, 40}, {Step::StartAnew}, {Step::Append, 2}, {Step::StartAnew}}},
};

void PrintTo(const History& history, std::ostream* out) {
    *out << history.name;
}

class LogFileHistoryTest : public LogFileRepeatedPassTest,
                           public ::testing::WithParamInterface<History> {};

TEST_P(LogFileHistoryTest, AKeptReaderDeliversWhatAFreshOneDelivers) {
    CompareAfter("the empty file");
    int step = 0;
    for (const Action& action : GetParam().actions) {
        Apply(action);
        CompareAfter("after step " + std::to_string(step++));
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, LogFileHistoryTest, ::testing::ValuesIn(kHistories),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFileRepeatedPassTest, RandomHistoriesGiveTheSamePassesAsFreshReaders) {
    for (const unsigned seed : {20261224u, 7u, 1601u})
        RunRandomHistory(seed);
}

void LogFileRepeatedPassTest::RunRandomHistory(unsigned seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int step = 0; step < 400; ++step) {
        const unsigned roll = random() % 100;
        Action action{Step::Append, static_cast<int>(random() % 40)};
        if (roll < 8)
            action = {Step::AppendStampedEarly, static_cast<int>(random() % 5)};
        else if (roll < 16)
            action = {Step::DamageRecord, static_cast<int>(random() % 13) - 1};
        else if (roll < 18)
            action = {Step::DamageLastRecord, static_cast<int>(random() % 12)};
        else if (roll < 20)
            action = {Step::DamageBlockHeader, static_cast<int>(random() % 12)};
        else if (roll < 24)
            action = {Step::RepairLastDamage};
        else if (roll < 26)
            action = {Step::DamageCounters};
        else if (roll < 29)
            action = {Step::Truncate, static_cast<int>(random() % 12)};
        else if (roll < 32)
            action = {Step::StartAnew};
        Apply(action);
        CompareAfter("step " + std::to_string(step) + ", action " +
                         std::to_string(static_cast<int>(action.step)) + " " +
                         std::to_string(action.count),
                     &random);
        if (HasFailure())
            return;
    }
}

}  // namespace
