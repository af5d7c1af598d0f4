/*
 * Damages the bytes of a log file, or kills a process writing to one, and checks that a reader
 * still delivers the events that were left whole. In the damage tests SetUp writes numbered events
 * and keeps the file's bytes and the place of each record. A test alters a copy of those bytes,
 * writes it over the file and reads it back, in the main test against a set worked out from the
 * damaged ranges alone. The writer tests fork children that append through the same file and the
 * same lock, wait for their death, then append from the parent and read everything back.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include "platform/trace/log_format.h"
#include "platform/types/crc32c.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
using Platform::Trace::detail::kBlockHeaderSize;
using Platform::Trace::detail::kHeaderSize;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint32_t kEvents = 400;

// Byte range [begin, end) of the file.
struct Range {
    std::size_t begin;
    std::size_t end;
    // Both ranges are half open, so neighbours that only touch do not overlap: [10, 20) and [20,
    // 30) share no byte. Damage to the last byte of one record therefore does not count against
    // the next.
    bool Overlaps(const Range& other) const { return begin < other.end && other.begin < end; }
};

// A file of kEvents numbered events in 4 KiB blocks, and where each record lies in it.
class LogFileDamageTest : public TraceTest::LogFileTest {
  protected:
    void SetUp() override {
        auto writer = Create(kBlock, 1024 * 1024, false);
        for (std::uint32_t i = 0; i < kEvents; ++i)
            ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
        original_ = TraceTest::ReadBytes(FilePath());
        // One length serves for every record, so the ranges hold only while all numbered events
        // encode to the same size, whatever their index.
        const std::size_t length = *Platform::Trace::detail::RecordLength(
            TraceTest::kProviderName, TraceTest::NumberedDescriptor(),
            TraceTest::NumberedFields(0, 0));
        const std::string_view image(reinterpret_cast<const char*>(original_.data()),
                                     original_.size());
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            // The payload is the last field: its terminator ends the record.
            const std::string payload = TraceTest::PayloadText(0, i);
            // The search gives the first match in the whole file, so the payload text of one event
            // must not occur inside anything written before it.
            const std::size_t at = image.find(payload);
            ASSERT_NE(at, std::string_view::npos);
            const std::size_t end = at + payload.size() + 1;
            records_.push_back({end - length, end});
        }
    }

    // The block header bytes in front of a record.
    static Range BlockHeaderOf(const Range& record) {
        // Slots are counted from the end of the file header. A record beginning at kHeaderSize +
        // 5000 lies in slot 1, whose block header starts at kHeaderSize + 4096.
        const std::size_t slot = (record.begin - kHeaderSize) / kBlock;
        const std::size_t begin = kHeaderSize + slot * kBlock;
        return {begin, begin + kBlockHeaderSize};
    }

    // Indices of the events that the damage leaves alone.
    std::set<std::uint32_t> Untouched(const std::vector<Range>& damage,
                                      std::size_t fileSize) const {
        // An event is expected only if its record and the header of its block are both clear of
        // the damage, as a broken block header costs every record in that block. The file size
        // settles truncation by itself: a record must end within it, and then its block header,
        // which lies in front, does too.
        std::set<std::uint32_t> untouched;
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            const auto hits = [&](const Range& d) {
                return records_[i].Overlaps(d) || BlockHeaderOf(records_[i]).Overlaps(d);
            };
            if (records_[i].end <= fileSize && std::none_of(damage.begin(), damage.end(), hits))
                untouched.insert(i);
        }
        return untouched;
    }

    std::set<std::uint32_t> Delivered() {
        auto reader = Platform::Trace::LogFileReader::Open(FilePath().wstring());
        EXPECT_NE(reader, nullptr);
        std::set<std::uint32_t> delivered;
        // The function returns a value, so a fatal assertion cannot be used here; the failure is
        // recorded above and an empty set goes back.
        if (!reader)
            return delivered;
        for (const auto& e : TraceTest::ReadNumbered(*reader)) {
            EXPECT_TRUE(e.whole) << "event " << e.index;
            // The insertion fails for an index already seen, which turns an event delivered twice
            // into a test failure that the set alone would hide.
            EXPECT_TRUE(delivered.insert(e.index).second);
        }
        return delivered;
    }

    // The undamaged image. Tests change copies of it, so the ranges in records_ stay valid for
    // each case.
    Bytes original_;
    // Entry i is the range of event i.
    std::vector<Range> records_;
};

// The ranges that apply returns must cover each byte it changed, since the expected events are
// worked out from them and not from the image.
struct DamageCase {
    const char* name;
    // Damages the image and says which bytes it touched.
    std::function<std::vector<Range>(Bytes&, const std::vector<Range>&)> apply;
};

TEST_F(LogFileDamageTest, EveryIntactEventSurvivesTheDamage) {
    const std::vector<DamageCase> cases = {
        {"one flipped byte in a record",
         [](Bytes& b, const std::vector<Range>& r) {
             b[r[57].begin + 40] ^= 0x10;
             return std::vector<Range>{{r[57].begin + 40, r[57].begin + 41}};
         }},
        {"flipped bytes in three records of different blocks",
         [](Bytes& b, const std::vector<Range>& r) {
             std::vector<Range> damage;
             for (const std::uint32_t i : {3u, 150u, 399u}) {
                 // The last byte is the terminator, so this hits the final character of the
                 // payload.
                 b[r[i].end - 2] ^= 0xff;
                 damage.push_back({r[i].end - 2, r[i].end - 1});
             }
             return damage;
         }},
        {"a flipped record length",
         [](Bytes& b, const std::vector<Range>& r) {
             // Only record 200 is reported as damaged, so the records behind it in the block must
             // still be found although its length no longer leads to them.
             b[r[200].begin + 8] ^= 0x01;
             return std::vector<Range>{{r[200].begin + 8, r[200].begin + 9}};
         }},
        {"a flipped block header",
         [](Bytes& b, const std::vector<Range>&) {
             // This lies inside the header of the third block, so all events of that block drop
             // out of the expected set.
             const std::size_t at = kHeaderSize + 2 * kBlock + 17;
             b[at] ^= 0x40;
             return std::vector<Range>{{at, at + 1}};
         }},
        {"a zeroed block",
         [](Bytes& b, const std::vector<Range>&) {
             const std::size_t begin = kHeaderSize + kBlock;
             std::fill(b.begin() + begin, b.begin() + begin + kBlock, 0);
             return std::vector<Range>{{begin, begin + kBlock}};
         }},
        {"random garbage over half a block",
         [](Bytes& b, const std::vector<Range>&) {
             std::mt19937 random(7);
             // The garbage starts in the middle of the fourth block. Records wholly in its first
             // half are still expected; one that straddles the middle is not.
             const std::size_t begin = kHeaderSize + 3 * kBlock + kBlock / 2;
             for (std::size_t i = begin; i < begin + kBlock / 2; ++i)
                 b[i] = static_cast<std::uint8_t>(random());
             return std::vector<Range>{{begin, begin + kBlock / 2}};
         }},
        {"a truncated tail",
         [](Bytes& b, const std::vector<Range>& r) {
             // The cut falls 13 bytes into record 380, so events 0 to 379 remain and the last 20
             // are lost. SIZE_MAX as the end marks everything from the cut on as gone.
             const std::size_t cut = r[kEvents - 20].begin + 13;
             b.resize(cut);
             return std::vector<Range>{{cut, SIZE_MAX}};
         }},
        {"a file cut inside a block header",
         [](Bytes& b, const std::vector<Range>&) {
             const std::size_t cut = kHeaderSize + 2 * kBlock + 10;
             b.resize(cut);
             return std::vector<Range>{{cut, SIZE_MAX}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = original_;
        const auto damage = c.apply(damaged, records_);
        TraceTest::WriteBytes(FilePath(), damaged);
        const auto expected = Untouched(damage, damaged.size());
        // Guards the case itself: damage that hit no event would make the comparison below pass
        // without testing anything.
        EXPECT_LT(expected.size(), kEvents);
        EXPECT_EQ(Delivered(), expected);
    }
}

TEST_F(LogFileDamageTest, ARecordWhoseChecksumHoldsButWhoseFieldsDoNotIsSkipped) {
    // Retype the Index field from UInt32 to Int16 and seal the record again: a hostile writer.
    Bytes bytes = original_;
    const Range record = records_[10];
    // The sum steps over what precedes the type of the second field: record header, provider name,
    // event name, and the first field's header and name. The assertion below stops the test if the
    // layout no longer matches.
    const std::size_t typeAt =
        record.begin + Platform::Trace::detail::kRecordHeaderSize +
        TraceTest::kProviderName.size() + std::string_view("Numbered").size() +
        Platform::Trace::detail::kFieldHeaderSize + std::string_view("Writer").size();
    ASSERT_EQ(Platform::Trace::detail::Load<std::uint16_t>(&bytes[typeAt]),
              static_cast<std::uint16_t>(Platform::Trace::InType::UInt32));
    Platform::Trace::detail::Store(&bytes[typeAt],
                                   static_cast<std::uint16_t>(Platform::Trace::InType::Int16));
    // The checksum sits in the first four bytes and covers the rest of the record. It has to be
    // computed after the type is changed, or the record would be rejected for its checksum and the
    // field check would go untested.
    Platform::Trace::detail::Store(
        &bytes[record.begin],
        Platform::Crc32c(&bytes[record.begin + 4], record.end - record.begin - 4));
    TraceTest::WriteBytes(FilePath(), bytes);
    const auto delivered = Delivered();
    EXPECT_EQ(delivered.size(), kEvents - 1);
    EXPECT_FALSE(delivered.count(10));
}

TEST_F(LogFileDamageTest, GarbageAfterAValidHeaderYieldsOnlyTheHeaderEvent) {
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        Bytes bytes(original_.begin(), original_.begin() + kHeaderSize);
        // Sizes run from the bare header up to seven blocks and 4095 bytes more, so partial blocks
        // occur too.
        bytes.resize(kHeaderSize + (random() % 8) * kBlock + random() % kBlock);
        // About three bytes in four are zero, which mixes empty stretches with noise.
        for (std::size_t i = kHeaderSize; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
        TraceTest::WriteBytes(FilePath(), bytes);
        EXPECT_TRUE(Delivered().empty());
    }
}

TEST_F(LogFileDamageTest, ADamagedFileHeaderIsNotALogFile) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{44}, std::size_t{100}}) {
        Bytes bytes = original_;
        bytes[at] ^= 0x01;
        TraceTest::WriteBytes(FilePath(), bytes);
        EXPECT_EQ(Platform::Trace::LogFileReader::Open(FilePath().wstring()), nullptr) << at;
    }
}

TEST_F(LogFileDamageTest, AFileThatShrinksOrVanishesBetweenPassesEndsThePassCleanly) {
    auto reader = OpenReader();
    // The cut leaves the first block and 100 bytes of the second. The reader was opened before it
    // and must go by the present size, not the one it first saw.
    std::filesystem::resize_file(FilePath(), kHeaderSize + kBlock + 100);
    EXPECT_EQ(TraceTest::ReadNumbered(*reader).size(),
              Untouched({}, kHeaderSize + kBlock + 100).size());
    std::filesystem::resize_file(FilePath(), 100);
    EXPECT_EQ(reader->Process({}, [](const Platform::Trace::EventRecord&) {}), Error::InvalidData);
    std::filesystem::remove(FilePath());
    // An open descriptor would still reach a removed file, so this result requires the pass to
    // look at the path again.
    EXPECT_EQ(reader->Process({}, [](const Platform::Trace::EventRecord&) {}), Error::FileNotFound);
}

// A writer process that dies at an arbitrary point, inside the lock or out of it.
class KilledWriterTest : public TraceTest::LogFileTest {
  protected:
    // Starts a child appending events of `writerId` until it is killed.
    pid_t StartAppender(std::uint32_t writerId) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto writer =
                Platform::Trace::LogFileWriter::Open(FilePath().wstring(), TraceTest::kInstance);
            // The loop ends by itself only if the writer could not be opened; _exit then keeps the
            // child from running on into the parent's test.
            for (std::uint32_t i = 0; writer; ++i)
                TraceTest::AppendNumbered(*writer, writerId, i);
            ::_exit(1);
        }
        return pid;
    }

    static void Kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        // Waiting makes sure the child is gone, and has stopped changing the file, before the
        // caller goes on.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST_F(KilledWriterTest, EveryEventBeforeTheKillArrivesAndTheLockIsFree) {
    constexpr std::uint32_t kRounds = 12;
    auto writer = Create(4096, 256ull * 1024 * 1024, false);
    std::mt19937 random(5);
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        const pid_t pid = StartAppender(round);
        ASSERT_GT(pid, 0);
        // A pause of 2000 to 9999 microseconds lets the kills land at different points of an
        // append.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 8000));
        Kill(pid);
        // The lock is free again at once: this append does not wait out its time-out.
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 1000, round), Error::Success);
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> byWriter;
    for (const auto& e : TraceTest::ReadNumbered(*OpenReader())) {
        EXPECT_TRUE(e.whole);
        byWriter[e.writer].push_back(e.index);
    }
    // Each killed writer's events arrive from the first on without a gap; only the one it was
    // writing when it died may be missing.
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        // A child killed before its first append has no entry; the lookup then makes an empty
        // list, which passes.
        const auto& indices = byWriter[round];
        for (std::size_t i = 0; i < indices.size(); ++i)
            ASSERT_EQ(indices[i], i) << "writer " << round;
    }
    std::vector<std::uint32_t> survivor(kRounds);
    std::iota(survivor.begin(), survivor.end(), 0u);
    EXPECT_EQ(byWriter[1000], survivor);
}

TEST_F(KilledWriterTest, AWriterDyingInsideTheLockCostsOnlyItsHalfWrittenRecord) {
    auto writer = Create(4096, 1024 * 1024, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 0), Error::Success);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Take the lock, reserve room for a record, write half of it and die.
        const int fd = ::open(FilePath().c_str(), O_RDWR);
        // The mapping must be shared for the lock and the bytes written here to reach the parent.
        void* map =
            ::mmap(nullptr, kHeaderSize + kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        auto* base = static_cast<std::uint8_t*>(map);
        auto& state = *reinterpret_cast<Platform::Trace::detail::SharedState*>(
            base + Platform::Trace::detail::kSharedStateOffset);
        pthread_mutex_lock(&state.mutex);
        // The fill level is added straight to the start of the first block, which is right only
        // because a single event has been written and that block is still the current one.
        std::uint8_t* out = base + kHeaderSize + state.blockUsed;
        // The space is claimed before the record is complete. The child then exits with the mutex
        // held and no checksum stored, so the parent's next append has to take over both the lock
        // and the gap.
        state.blockUsed += 128;
        Platform::Trace::detail::Store(out + 4, Platform::Trace::detail::kRecordMagic);
        Platform::Trace::detail::Store(out + 8, std::uint32_t{128});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 1), Error::Success);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 2), Error::Success);
    std::vector<std::uint32_t> indices;
    for (const auto& e : TraceTest::ReadNumbered(*OpenReader())) {
        EXPECT_TRUE(e.whole);
        indices.push_back(e.index);
    }
    // The half-written record is not delivered, and it hides neither the event before it nor the
    // two appended after it.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
