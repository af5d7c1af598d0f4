// Passes by read position, and a log file that a new session goes on writing.
#include <filesystem>
#include <vector>

#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
using Platform::Trace::LogFileReader;
using Platform::Trace::ReadPosition;

// Tests passes that deliver the events a ReadPosition has not yet taken, and the taking over of an
// existing log file by a new session. The tests append numbered events, run a pass through
// ReadByPosition and compare the gathered indexes, sequences and outline with what was written.
// Sequence numbers belong to one session instance, so a position must be Reset to the file's
// instance before what it has taken counts. Passes by position bring no header event, which is why
// the test of counted losses reads by time instead.
struct PositionPass {
    LogFileReader::PassOutline outline;
    std::vector<std::uint32_t> indexes;
    std::vector<std::uint64_t> sequences;
};

// One pass by position; stops after `limit` events when given.
PositionPass ReadByPosition(LogFileReader& reader, const ReadPosition& position,
                            std::size_t limit = SIZE_MAX) {
    PositionPass pass;
    // Counts the calls so that the check after the pass can tell one outline from none or several.
    int outlines = 0;
    const Error status = reader.Process(
        position,
        [&](const LogFileReader::PassOutline& outline) {
            pass.outline = outline;
            ++outlines;
        },
        [&](const Platform::Trace::EventRecord& record) {
            EXPECT_NE(record.providerId, Platform::Trace::kEventTraceGuid) << "no header event";
            // The index is the number the test wrote and the sequence is the one the file gave.
            // Both are pushed for the same record, so equal places in the two vectors belong to
            // one event.
            pass.indexes.push_back(TraceTest::Decode(record).index);
            pass.sequences.push_back(record.sequence);
            // The event is stored before the comparison, so with a limit of 2 the second event is
            // still kept and its callback returns false.
            return pass.indexes.size() < limit;
        });
    // A pass ended by its callback must also report Success, since calls with a limit come through
    // here too.
    EXPECT_EQ(status, Error::Success);
    EXPECT_EQ(outlines, 1);
    return pass;
}

class LogFilePositionTest : public TraceTest::LogFileTest {};

TEST_F(LogFilePositionTest, APassDeliversWhatThePositionHasNotTaken) {
    auto writer = Create(4096, 1 << 20, true);
    for (std::uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    auto reader = OpenReader();

    // A position that was never Reset names no instance of this file, so the pass delivers all six
    // events.
    ReadPosition position;
    const PositionPass all = ReadByPosition(*reader, position);
    EXPECT_EQ(all.outline.sessionInstance, TraceTest::kInstance);
    EXPECT_EQ(all.outline.lowestSequence, 0u);
    EXPECT_EQ(all.indexes, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(all.sequences, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));

    position.Reset(TraceTest::kInstance);
    // Leaves a gap on purpose: with 0, 1 and 3 taken, event 2 must still arrive. A position that
    // kept just the highest number taken would lose it.
    for (const std::uint64_t taken : {0u, 1u, 3u})
        position.Take(taken);
    EXPECT_EQ(ReadByPosition(*reader, position).indexes, (std::vector<std::uint32_t>{2, 4, 5}));

    // A position of another instance takes nothing of this file.
    position.Reset(TraceTest::kInstance + 1);
    // Sequence 0 exists in this file too, but it is taken under the other instance, so all six
    // events arrive.
    position.Take(0);
    EXPECT_EQ(ReadByPosition(*reader, position).indexes.size(), 6u);
}

TEST_F(LogFilePositionTest, AFutureStampDoesNotHideLaterEvents) {
    auto writer = Create(4096, 1 << 20, true);
    Platform::Trace::EventDescriptor future = TraceTest::NumberedDescriptor();
    // An explicit stamp far ahead of the clock. A reader resuming by time after this event would
    // miss the ones stamped by the clock later; sequences do not depend on stamps.
    future.timestamp = Platform::FileTime{Platform::FileTime::kTicksPerSecond * 15778368000ull};
    ASSERT_EQ(writer->Append(TraceTest::kProvider, TraceTest::kProviderName, future,
                             TraceTest::NumberedFields(0, 0)),
              Error::Success);
    auto reader = OpenReader();
    ReadPosition position;
    position.Reset(TraceTest::kInstance);
    // The loop binds to a member of the temporary result, which keeps the whole result alive until
    // the loop ends. The pass is over before the first Take changes the position.
    for (const std::uint64_t sequence : ReadByPosition(*reader, position).sequences)
        position.Take(sequence);

    for (std::uint32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    EXPECT_EQ(ReadByPosition(*reader, position).indexes, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(LogFilePositionTest, TheCallbackEndsThePass) {
    auto writer = Create(4096, 1 << 20, true);
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    EXPECT_EQ(ReadByPosition(*OpenReader(), ReadPosition(), 2).indexes,
              (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(LogFilePositionTest, AfterAWrapTheLowestSequenceTellsWhatIsGone) {
    constexpr std::uint32_t kBlock = 4096;
    // Room for the header and four blocks, too little for 1000 events, so the newest ones
    // overwrite the oldest.
    auto writer = Create(kBlock, Platform::Trace::detail::kHeaderSize + 4 * kBlock, true);
    for (std::uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    const PositionPass pass = ReadByPosition(*OpenReader(), ReadPosition());
    // Asserted, not just expected, because front, back and the dereference below are undefined on
    // empty values.
    ASSERT_FALSE(pass.sequences.empty());
    ASSERT_TRUE(pass.outline.lowestSequence.has_value());
    EXPECT_GT(*pass.outline.lowestSequence, 0u);
    // The outline's lowest sequence must be that of the first event delivered. Numbering starts at
    // 0, so the last of 1000 events is 999 whatever was overwritten.
    EXPECT_EQ(pass.sequences.front(), *pass.outline.lowestSequence);
    EXPECT_EQ(pass.sequences.back(), 999u);
}

TEST_F(LogFilePositionTest, AnEmptyFileHasNoLowestSequence) {
    Create(4096, 1 << 20, true);
    const PositionPass pass = ReadByPosition(*OpenReader(), ReadPosition());
    // Absent rather than 0, because 0 is the sequence of a real first event.
    EXPECT_FALSE(pass.outline.lowestSequence.has_value());
    EXPECT_TRUE(pass.indexes.empty());
}

TEST_F(LogFilePositionTest, ACountedLossShowsInTheHeaderEvent) {
    auto writer = Create(4096, 1 << 20, true);
    ASSERT_EQ(writer->CountLost(40), Error::Success);
    // Losses add up over calls: 40 and then 2 must show as 42.
    ASSERT_EQ(writer->CountLost(2), Error::Success);
    std::uint64_t lost = 0;
    OpenReader()->Process(Platform::FileTime{}, [&](const Platform::Trace::EventRecord& record) {
        if (record.providerId == Platform::Trace::kEventTraceGuid)
            TraceTest::ReadProperty(record, L"EventsLost", lost);
    });
    EXPECT_EQ(lost, 42u);
}

TEST_F(LogFilePositionTest, ASessionGoesOnWithAnIntactFileOfTheSameGeometry) {
    auto writer = Create(4096, 1 << 20, true);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    // Ends the first session's writer, so that the second session has just the file to go on from.
    writer.reset();

    auto settings = Settings(4096, 1 << 20, true);
    settings.sessionInstance = 99;  // ignored: the file keeps its own
    std::uint64_t instance = 0;
    ASSERT_EQ(Platform::Trace::ContinueLogFile(FilePath().wstring(), settings, instance),
              Error::Success);
    EXPECT_EQ(instance, TraceTest::kInstance);
    // The writer must be opened with the instance handed back, not with the 99 in the settings.
    writer = Platform::Trace::LogFileWriter::Open(FilePath().wstring(), instance);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 3), Error::Success);
    const PositionPass pass = ReadByPosition(*OpenReader(), ReadPosition());
    EXPECT_EQ(pass.indexes, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // Numbering goes on where the first session stopped: events 0 to 2 were there, so the new one
    // is 3.
    EXPECT_EQ(pass.sequences.back(), 3u);
}

TEST_F(LogFilePositionTest, AFileThatDoesNotQualifyIsNotContinued) {
    struct Case {
        const char* what;
        std::uint32_t blockSize;
        std::uint64_t maximumSize;
        bool circular;
        bool garbage;
    };
    // The first three cases differ from the created file in one setting. The last asks for
    // matching settings, so just the content can be the reason for the refusal.
    const Case cases[] = {
        {"another block size", 8192, 1 << 20, true, false},
        {"another maximum size", 4096, 2 << 20, true, false},
        {"not circular", 4096, 1 << 20, false, false},
        {"not a log file", 4096, 1 << 20, true, true},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that the garbage or a refused call of one case cannot affect
        // the next.
        Create(4096, 1 << 20, true);
        if (c.garbage)
            TraceTest::WriteBytes(FilePath(), std::vector<std::uint8_t>(8192, 0x5a));
        std::uint64_t instance = 0;
        EXPECT_EQ(
            Platform::Trace::ContinueLogFile(
                FilePath().wstring(), Settings(c.blockSize, c.maximumSize, c.circular), instance),
            Error::InvalidData)
            << c.what;
    }
    // A missing file gives a different error from an unsuitable one, so a caller can tell the two
    // apart.
    std::filesystem::remove(FilePath());
    std::uint64_t instance = 0;
    EXPECT_EQ(Platform::Trace::ContinueLogFile(FilePath().wstring(), Settings(4096, 1 << 20, true),
                                               instance),
              Error::FileNotFound);
}

}  // namespace
