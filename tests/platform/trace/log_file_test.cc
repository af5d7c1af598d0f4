/*
 * Writes events to a log file on disk, reads them back and compares what arrives with what went
 * in. A round trip goes through the fixture: Create makes the file and hands out a writer, Append
 * stores an event, and a reader's Process passes records to a callback, starting with a header
 * event, so appended events begin at index 1 of a full pass. Writer and reader meet through the
 * file at the fixture's path, which is why a case can append more, replace the file or reopen it
 * between passes. The cases on the field builder alone work in memory and need no file.
 */
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "platform/trace/log_format.h"
#include "platform/types/text.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;
using Platform::FileTime;
using Platform::Trace::EventDescriptor;
using Platform::Trace::EventFields;
using Platform::Trace::EventRecord;
using Platform::Trace::InType;
using TraceTest::kProvider;
using TraceTest::kProviderName;
using Bytes = std::vector<std::uint8_t>;

class LogFileRoundTripTest : public TraceTest::LogFileTest {
  protected:
    // Every record of one pass, header event included, as copies.
    std::vector<EventRecord> ReadAll(FileTime start = {}) {
        std::vector<EventRecord> records;
        // A new reader for each call, so a pass does not depend on how far an earlier one got.
        auto reader = OpenReader();
        // EXPECT rather than ASSERT, because a fatal assertion returns void and would not compile
        // in a function that returns the records.
        EXPECT_EQ(reader->Process(start, [&](const EventRecord& r) { records.push_back(r); }),
                  Error::Success);
        return records;
    }
};

// One field to write and what must come back. The name has to equal the one passed inside add,
// since the field is later looked up by it, and it has to be unique among the cases because they
// share one event.
struct InTypeCase {
    const char* name;
    std::function<void(EventFields&)> add;
    InType type;
    Bytes bytes;
};

TEST_F(LogFileRoundTripTest, EveryInTypeArrivesWithItsNameTypeAndBytes) {
    // The first three parts are stored little-endian and the last eight bytes in order, so
    // 0x01020304 is expected as 4, 3, 2, 1 while 9 to 16 stay as they are.
    const Platform::Guid guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    // Expected bytes are little-endian. Plain strings end in a zero unit, counted ones start with
    // a 16-bit length in bytes instead. U+1F600 lies beyond 16 bits and becomes the pair 0xd83d
    // 0xde00, so the counted "a" plus that character is three units and its length is 6. Booleans
    // take four bytes.
    const std::vector<InTypeCase> cases = {
        {"Unicode",
         [](EventFields& f) { f.UnicodeString("Unicode", L"a\u00e9\U0001F600"); },
         InType::UnicodeString,
         {'a', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde, 0, 0}},
        {"BasicPlaneUnicode",
         [](EventFields& f) { f.UnicodeString("BasicPlaneUnicode", L"a\u00e9\u20ac\uffff"); },
         InType::UnicodeString,
         {'a', 0, 0xe9, 0, 0xac, 0x20, 0xff, 0xff, 0, 0}},
        {"EmptyUnicode",
         [](EventFields& f) { f.UnicodeString("EmptyUnicode", L""); },
         InType::UnicodeString,
         {0, 0}},
        {"Ansi",
         [](EventFields& f) { f.AnsiString("Ansi", "ab"); },
         InType::AnsiString,
         {'a', 'b', 0}},
        {"Int8", [](EventFields& f) { f.Int8("Int8", -2); }, InType::Int8, {0xfe}},
        {"UInt8", [](EventFields& f) { f.UInt8("UInt8", 200); }, InType::UInt8, {200}},
        {"Int16", [](EventFields& f) { f.Int16("Int16", -2); }, InType::Int16, {0xfe, 0xff}},
        {"UInt16",
         [](EventFields& f) { f.UInt16("UInt16", 0x1234); },
         InType::UInt16,
         {0x34, 0x12}},
        {"Int32", [](EventFields& f) { f.Int32("Int32", 58); }, InType::Int32, {58, 0, 0, 0}},
        {"UInt32",
         [](EventFields& f) { f.UInt32("UInt32", 0xdeadbeef); },
         InType::UInt32,
         {0xef, 0xbe, 0xad, 0xde}},
        {"Int64", [](EventFields& f) { f.Int64("Int64", -1); }, InType::Int64, Bytes(8, 0xff)},
        {"UInt64",
         [](EventFields& f) { f.UInt64("UInt64", 0x0102030405060708ull); },
         InType::UInt64,
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"Float",
         [](EventFields& f) { f.Float("Float", 1.5f); },
         InType::Float,
         {0, 0, 0xc0, 0x3f}},
        {"Double",
         [](EventFields& f) { f.Double("Double", -2.0); },
         InType::Double,
         {0, 0, 0, 0, 0, 0, 0, 0xc0}},
        {"True", [](EventFields& f) { f.Boolean("True", true); }, InType::Boolean, {1, 0, 0, 0}},
        {"False", [](EventFields& f) { f.Boolean("False", false); }, InType::Boolean, {0, 0, 0, 0}},
        {"Binary",
         [](EventFields& f) {
             // Three bytes are given and five expected: the 16-bit count 3, 0 is part of the
             // property's data.
             f.Binary("Binary", {0xaa, 0xbb, 0xcc});
         },
         InType::Binary,
         {3, 0, 0xaa, 0xbb, 0xcc}},
        {"Guid",
         [&guid](EventFields& f) { f.GuidField("Guid", guid); },
         InType::Guid,
         {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"FileTime",
         [](EventFields& f) { f.FileTimeField("FileTime", FileTime{0x1122334455ull}); },
         InType::FileTime,
         {0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0}},
        {"SystemTime",
         [](EventFields& f) {
             // Eight 16-bit words in the order year, month, day of week, day, hour, minute,
             // second, milliseconds. 2024 is 0x07e8, hence 0xe8, 0x07, and 999 is 0x03e7, hence
             // 0xe7, 0x03.
             f.SystemTimeField("SystemTime", Platform::SystemTime{2024, 2, 4, 29, 23, 59, 58, 999});
         },
         InType::SystemTime,
         {0xe8, 0x07, 2, 0, 4, 0, 29, 0, 23, 0, 59, 0, 58, 0, 0xe7, 0x03}},
        {"HexInt32",
         [](EventFields& f) { f.HexInt32("HexInt32", 0x10); },
         InType::HexInt32,
         {0x10, 0, 0, 0}},
        {"HexInt64",
         [](EventFields& f) { f.HexInt64("HexInt64", 0x20); },
         InType::HexInt64,
         {0x20, 0, 0, 0, 0, 0, 0, 0}},
        {"Counted",
         [](EventFields& f) { f.CountedString("Counted", L"abc"); },
         InType::CountedString,
         {6, 0, 'a', 0, 'b', 0, 'c', 0}},
        {"CountedBeyondTheBasicPlane",
         [](EventFields& f) { f.CountedString("CountedBeyondTheBasicPlane", L"a\U0001F600"); },
         InType::CountedString,
         {6, 0, 'a', 0, 0x3d, 0xd8, 0x00, 0xde}},
        {"Pointer", [](EventFields& f) { f.Raw("Pointer", InType::Pointer, Bytes(8, 7)); },
         InType::Pointer, Bytes(8, 7)},
    };
    // All cases go into a single event, so fields of varying and odd sizes follow one another and
    // each must still be found at its own place.
    EventFields fields;
    for (const auto& c : cases)
        c.add(fields);
    // The arguments are block size, maximum file size and whether the file is circular. An event
    // has to fit in one block, and 64 KiB leaves ample room for this one.
    auto writer = Create(64 * 1024, 1024 * 1024, true);
    EventDescriptor descriptor;
    descriptor.name = "AllTypes";
    descriptor.level = 5;
    descriptor.opcode = 7;
    // The highest and the lowest bit are both set, so a keyword cut to 32 bits or sign-extended on
    // the way would not compare equal.
    descriptor.keyword = 0x8000000000000001ull;
    ASSERT_EQ(writer->Append(kProvider, kProviderName, descriptor, fields), Error::Success);

    const auto records = ReadAll();
    // One header event and the one appended. The assertion is fatal because records[1] is used
    // next.
    ASSERT_EQ(records.size(), 2u);
    const EventRecord& record = records[1];
    EXPECT_EQ(record.providerId, kProvider);
    EXPECT_EQ(record.providerName, kProviderName);
    EXPECT_EQ(record.eventName, "AllTypes");
    EXPECT_EQ(record.level, 5);
    EXPECT_EQ(record.opcode, 7);
    EXPECT_EQ(record.keyword, 0x8000000000000001ull);

    Platform::Trace::TraceEventInfo info;
    ASSERT_EQ(Platform::Trace::GetEventInformation(record, info), Error::Success);
    EXPECT_EQ(info.providerId, kProvider);
    EXPECT_EQ(info.decodingSource, Platform::Trace::DecodingSource::TraceLogging);
    // Fatal, because the loop below indexes the properties by case number and relies on their
    // keeping the order in which they were added.
    ASSERT_EQ(info.topLevelProperties.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::wstring name = Platform::Utf8ToWideLossy(cases[i].name);
        EXPECT_EQ(info.topLevelProperties[i].name, name);
        EXPECT_EQ(info.topLevelProperties[i].inType, cases[i].type);
        std::uint32_t size = 0;
        // The size is asked for first and the buffer made exactly that long, so the comparison
        // below also catches a property reported too long or too short.
        ASSERT_EQ(Platform::Trace::GetPropertySize(record, name, size), Error::Success);
        Bytes bytes(size);
        ASSERT_EQ(Platform::Trace::GetProperty(record, name, bytes.data(), size), Error::Success);
        EXPECT_EQ(bytes, cases[i].bytes);
    }
}

TEST_F(LogFileRoundTripTest, PropertyLookupAnswersAsTheTraceDataHelpersDo) {
    auto writer = Create(64 * 1024, 1024 * 1024, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 1, 2), Error::Success);
    const auto records = ReadAll();
    ASSERT_EQ(records.size(), 2u);
    std::uint32_t size = 0;
    EXPECT_EQ(Platform::Trace::GetPropertySize(records[1], L"Missing", size), Error::NotFound);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(Platform::Trace::GetProperty(records[1], L"Missing", buffer, 4), Error::NotFound);
    // Index is a 32-bit value, so three bytes are one too few and the call must report it rather
    // than hand over part of the value. The next call, with four bytes, succeeds.
    EXPECT_EQ(Platform::Trace::GetProperty(records[1], L"Index", buffer, 3),
              Error::InsufficientBuffer);
    EXPECT_EQ(Platform::Trace::GetProperty(records[1], L"Index", buffer, 4), Error::Success);
    // The event was appended with index 2, whose low byte comes first.
    EXPECT_EQ(buffer[0], 2);
}

TEST_F(LogFileRoundTripTest, HeaderEventComesFirstAndDescribesTheSession) {
    // The returned writer is dropped at once and nothing is appended: the header event comes from
    // the file itself and needs neither a live writer nor a written event.
    Create(4096, 64 * 1024, false);
    const auto records = ReadAll(FileTime{~0ull});  // a start after everything: header only
    ASSERT_EQ(records.size(), 1u);
    const EventRecord& header = records[0];
    EXPECT_EQ(header.providerId, Platform::Trace::kEventTraceGuid);
    EXPECT_EQ(header.opcode, 0);
    Platform::Trace::TraceEventInfo info;
    ASSERT_EQ(Platform::Trace::GetEventInformation(header, info), Error::Success);
    // The header event reports a different decoding source from the TraceLogging of the appended
    // event in the first test.
    EXPECT_EQ(info.decodingSource, Platform::Trace::DecodingSource::Wbem);
    std::uint32_t blockSize = 0;
    EXPECT_TRUE(TraceTest::ReadProperty(header, L"BlockSize", blockSize));
    EXPECT_EQ(blockSize, 4096u);
    std::uint32_t size = 0;
    ASSERT_EQ(Platform::Trace::GetPropertySize(header, L"SessionName", size), Error::Success);
    Bytes name(size);
    ASSERT_EQ(Platform::Trace::GetProperty(header, L"SessionName", name.data(), size),
              Error::Success);
    // The size counts the two-byte terminator, which is taken off before the conversion so that it
    // does not end up in the text.
    EXPECT_EQ(Platform::Utf16LeToWide(name.data(), name.size() - 2), L"Test_Session");
}

TEST_F(LogFileRoundTripTest, DecodingSourceTravelsWithTheRecord) {
    auto writer = Create(64 * 1024, 1024 * 1024, true);
    // The second value is what GetEventInformation must return for an event of that source. Wpp is
    // the one it cannot describe, though the event is still written and read like the others.
    const std::vector<std::pair<Platform::Trace::DecodingSource, Error>> cases = {
        {Platform::Trace::DecodingSource::XmlFile, Error::Success},
        {Platform::Trace::DecodingSource::TraceLogging, Error::Success},
        {Platform::Trace::DecodingSource::Wpp, Error::NotFound},
    };
    for (const auto& [source, expected] : cases) {
        EventDescriptor descriptor;
        descriptor.decodingSource = source;
        ASSERT_EQ(writer->Append(kProvider, kProviderName, descriptor,
                                 EventFields().Int32("EventType", 58)),
                  Error::Success);
    }
    const auto records = ReadAll();
    ASSERT_EQ(records.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Platform::Trace::TraceEventInfo info;
        // The result varies with the source, but the record itself must carry its source in all
        // three cases, so that check stands outside the condition. The info is compared just where
        // the call succeeded.
        EXPECT_EQ(Platform::Trace::GetEventInformation(records[i + 1], info), cases[i].second);
        EXPECT_EQ(records[i + 1].decodingSource, cases[i].first);
        if (cases[i].second == Error::Success) {
            EXPECT_EQ(info.decodingSource, cases[i].first);
        }
    }
}

// Each stamp is the clock as the writer read it: within the clock reads around the writes, and
// (the clock not being set meanwhile) never before the stamp of the event written before it.
// Events of equal stamps keep their writing order.
TEST_F(LogFileRoundTripTest, ClockStampsAreTheClockReadAtEachWrite) {
    // With four bytes for the index alone, 2000 events need at least 8000 bytes, so they span more
    // than one 4096-byte block and the order is checked across block boundaries too.
    auto writer = Create(4096, 1024 * 1024, true);
    const FileTime before = Platform::CurrentFileTime();
    for (std::uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    const FileTime after = Platform::CurrentFileTime();
    // ReadNumbered leaves out the header event, so the count equals the number of appends, unlike
    // with ReadAll.
    const auto events = TraceTest::ReadNumbered(*OpenReader());
    ASSERT_EQ(events.size(), 2000u);
    for (std::uint32_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].index, i);
        EXPECT_GE(events[i].timestamp, before.ticks);
        EXPECT_LE(events[i].timestamp, after.ticks);
        if (i > 0) {
            // Less or equal, because two writes can fall within the same clock tick.
            EXPECT_LE(events[i - 1].timestamp, events[i].timestamp);
        }
    }
}

TEST_F(LogFileRoundTripTest, ExplicitTimestampsAreKeptAndOrderThePass) {
    auto writer = Create(4096, 1024 * 1024, true);
    const std::uint64_t now = Platform::CurrentFileTime().ticks;
    // Pairs of index and stamp, written in an order that differs from their time order. At 100 ns
    // a tick, 3'000'000'000 ticks are five minutes, far more than the test needs to run.
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> stamped = {
        {0, now + 3'000'000'000ull},  // far in the future: must not drag the clock along
        {1, now - 2'000},
        {2, now - 2'000},  // equal stamps stay in writing order
        {3, now - 5'000},
    };
    for (const auto& [index, ticks] : stamped) {
        EventDescriptor descriptor = TraceTest::NumberedDescriptor();
        // A timestamp set in the descriptor is stored in place of the clock's.
        descriptor.timestamp = FileTime{ticks};
        ASSERT_EQ(writer->Append(kProvider, kProviderName, descriptor,
                                 TraceTest::NumberedFields(0, index)),
                  Error::Success);
    }
    ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, 4), Error::Success);  // clock-stamped

    const auto events = TraceTest::ReadNumbered(*OpenReader());
    std::vector<std::uint32_t> order;
    for (const auto& e : events)
        order.push_back(e.index);
    // By stamp: 3 at now - 5000, then 1 and 2 sharing now - 2000, then 4 with the clock's time,
    // then 0 five minutes ahead, although 0 was written first.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 1, 2, 4, 0}));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].timestamp, now - 5'000);
    EXPECT_EQ(events[4].timestamp, now + 3'000'000'000ull);
    // Event 4 was written after the one from the future. A writer that raised its clock to the
    // largest stamp so far would give it at least that value and fail here.
    EXPECT_LT(events[3].timestamp, now + 3'000'000'000ull);
}

TEST_F(LogFileRoundTripTest, ResumingAfterTheLastEventDeliversEachEventOnce) {
    auto writer = Create(4096, 1024 * 1024, true);
    // One reader serves all ten passes, so it must also see events appended after it was opened.
    auto reader = OpenReader();
    std::map<std::uint32_t, int> seen;
    std::uint64_t last = 0;
    std::uint32_t next = 0;
    for (int pass = 0; pass < 10; ++pass) {
        for (int i = 0; i < 7; ++i)
            ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, next++), Error::Success);
        // Starting one tick past the last delivered stamp keeps that event out of the next pass.
        // In the first pass last is 0, so the start is 1 and lies before everything.
        const auto events = TraceTest::ReadNumbered(*reader, FileTime{last + 1});
        EXPECT_EQ(events.size(), 7u) << "pass " << pass;
        for (const auto& e : events) {
            EXPECT_TRUE(e.whole);
            ++seen[e.index];
            last = e.timestamp;
        }
    }
    // A lost event leaves seen smaller than the 70 appended, and a repeated one shows as a count
    // above 1 below.
    EXPECT_EQ(seen.size(), next);
    for (const auto& [index, count] : seen)
        EXPECT_EQ(count, 1) << "event " << index;
}

TEST_F(LogFileRoundTripTest, AnEventLargerThanABlockIsRejectedOneThatJustFitsIsKept) {
    constexpr std::uint32_t kBlock = 4096;
    auto writer = Create(kBlock, 64 * 1024, true);
    EventDescriptor descriptor;
    descriptor.name = "Big";
    // Length of the whole record for a payload of the given size, computed by the same function
    // for every size so that the limit need not be written down as a number.
    const auto lengthWith = [&](std::size_t payload) {
        return *Platform::Trace::detail::RecordLength(
            kProviderName, descriptor, EventFields().Binary("Data", Bytes(payload, 1)));
    };
    const std::size_t room = kBlock - Platform::Trace::detail::kBlockHeaderSize;
    // lengthWith(0) is all that surrounds the payload, including the two-byte count of the binary
    // field, so what remains of the block is the largest payload that fits.
    const std::size_t fitting = room - lengthWith(0);
    // Confirms that the length grows byte for byte with the payload. Otherwise fitting would not
    // be the exact limit and the two appends below would prove nothing about it.
    ASSERT_EQ(lengthWith(fitting), room);

    EXPECT_EQ(writer->Append(kProvider, kProviderName, descriptor,
                             EventFields().Binary("Data", Bytes(fitting + 1, 1))),
              Error::InsufficientBuffer);
    EXPECT_EQ(writer->Append(kProvider, kProviderName, descriptor,
                             EventFields().Binary("Data", Bytes(fitting, 2))),
              Error::Success);
    const auto records = ReadAll();
    // The header event and the fitting one; the rejected event has left no record.
    ASSERT_EQ(records.size(), 2u);
    // The extra two bytes are the 16-bit count in front of the binary data.
    EXPECT_EQ(records[1].propertyData[0].size(), fitting + 2);
}

TEST_F(LogFileRoundTripTest, AFullNonCircularFileDropsEventsAndCountsThem) {
    // Room for the file header and exactly three blocks.
    constexpr std::uint64_t kMaximum = Platform::Trace::detail::kHeaderSize + 3 * 4096;
    auto writer = Create(4096, kMaximum, false);
    std::uint32_t written = 0;
    Error status = Error::Success;
    // The loop stops at the first refusal, so written counts the stored events and the refused
    // attempt is already one lost event.
    while ((status = TraceTest::AppendNumbered(*writer, 0, written)) == Error::Success)
        ++written;
    EXPECT_EQ(status, Error::DiskFull);
    // A second refusal, to show that a full file stays full and that each dropped event is
    // counted.
    EXPECT_EQ(TraceTest::AppendNumbered(*writer, 0, written + 1), Error::DiskFull);
    EXPECT_LE(std::filesystem::file_size(FilePath()), kMaximum);

    const auto records = ReadAll();
    ASSERT_EQ(records.size(), written + 1u);
    std::uint64_t lost = 0;
    EXPECT_TRUE(TraceTest::ReadProperty(records[0], L"EventsLost", lost));
    // One from the attempt that ended the loop and one from the append after it.
    EXPECT_EQ(lost, 2u);
    for (std::uint32_t i = 0; i < written; ++i)
        EXPECT_EQ(TraceTest::Decode(records[i + 1]).index, i);
}

TEST_F(LogFileRoundTripTest, MalformedFieldsAreRefusedBeforeTheyReachTheFile) {
    auto writer = Create(4096, 64 * 1024, true);
    // An Int32 of three bytes, text without its zero unit, a count of 4 with two bytes behind it,
    // and a name too long for a 16-bit length. Building such fields raises no error; it is Append
    // that reports it.
    const std::vector<std::pair<const char*, EventFields>> cases = {
        {"short int32", EventFields().Raw("F", InType::Int32, {1, 2, 3})},
        {"unterminated text", EventFields().Raw("F", InType::UnicodeString, {'a', 0})},
        {"count beyond data", EventFields().Raw("F", InType::CountedString, {4, 0, 'a', 0})},
        {"name too long", EventFields().Int8(std::string(70000, 'n'), 1)},
    };
    for (const auto& [name, fields] : cases)
        EXPECT_EQ(writer->Append(kProvider, kProviderName, EventDescriptor{}, fields),
                  Error::InvalidParameter)
            << name;
    // Just the header event: none of the refused events left a record.
    EXPECT_EQ(ReadAll().size(), 1u);
}

TEST(EventFieldsTest, LongValuesAreCutToTheirSixteenBitCounts) {
    // Binary data is cut to 65535 bytes, the largest 16-bit count. The string would take 80000
    // bytes and is cut to 65534, which is 32767 whole units, because 65535 would split a unit in
    // half. Each gets two bytes more for the count.
    const EventFields fields = EventFields()
                                   .Binary("Binary", Bytes(70000, 1))
                                   .CountedString("Counted", std::wstring(40000, L'x'));
    EXPECT_EQ(fields.Fields()[0].bytes.size(), 2u + 0xFFFF);
    EXPECT_EQ(fields.Fields()[1].bytes.size(), 2u + 0xFFFE);
}

// Fields small enough to stay inside the object and fields that outgrow it onto the heap keep
// their bytes through copies and moves, and lay out the same descriptions and data.
TEST(EventFieldsTest, CopiesAndMovesKeepTheFieldsWhereverTheyAreHeld) {
    // Adds two fields for each index. The text has as many characters as the index, so the first
    // one is empty and the data sizes differ from field to field.
    const auto build = [](std::size_t fieldCount) {
        EventFields fields;
        for (std::size_t i = 0; i < fieldCount; ++i)
            fields.UInt32("Field" + std::to_string(i), static_cast<std::uint32_t>(i))
                .AnsiString("Text" + std::to_string(i), std::string(i, 't'));
        return fields;
    };
    const auto encoded = [](const EventFields& fields) {
        // Encode writes descriptions and data into one buffer, which the caller has to make large
        // enough for both.
        Bytes bytes(fields.DescriptionBytes() + fields.DataBytes());
        fields.Encode(bytes.data());
        return bytes;
    };
    // From an empty object up to 80 fields, to cover both ways of holding them.
    for (const std::size_t count : {0u, 1u, 3u, 40u}) {
        const EventFields original = build(count);
        const Bytes expected = encoded(original);
        ASSERT_EQ(original.Count(), 2 * count);

        EventFields copy = original;
        EXPECT_EQ(encoded(copy), expected) << count;
        EventFields moved = std::move(copy);
        EXPECT_EQ(encoded(moved), expected) << count;
        // The target already holds 80 fields, so assignment must replace larger contents, even
        // with nothing at all when count is 0. The move assignment below does the same.
        EventFields assigned = build(40);
        assigned = original;
        EXPECT_EQ(encoded(assigned), expected) << count;
        EventFields moveAssigned = build(40);
        moveAssigned = std::move(moved);
        EXPECT_EQ(encoded(moveAssigned), expected) << count;
        EXPECT_EQ(moveAssigned.Count(), original.Count());

        const std::vector<EventFields::Field> read = moveAssigned.Fields();
        ASSERT_EQ(read.size(), 2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(read[2 * i].name, "Field" + std::to_string(i));
            EXPECT_EQ(read[2 * i].type, InType::UInt32);
            // The text's characters plus its terminating zero.
            EXPECT_EQ(read[2 * i + 1].bytes.size(), i + 1);
        }
    }
}

// A refused field leaves the fields before it, and the event is unwritable.
TEST(EventFieldsTest, ARefusedFieldKeepsTheOthersAndMakesTheEventUnwritable) {
    // Two fields are refused for different reasons, a wrong size and a name too long, and the
    // chain goes on after them.
    const EventFields fields = EventFields()
                                   .Int32("Before", 1)
                                   .Raw("Bad", InType::Int64, {1, 2})
                                   .Int8(std::string(70000, 'n'), 1)
                                   .UInt8("After", 2);
    EXPECT_FALSE(fields.Writable());
    const std::vector<EventFields::Field> read = fields.Fields();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "Before");
    EXPECT_EQ(read[1].name, "After");
    // Two field headers plus the names, 6 characters for "Before" and 5 for "After". Refused
    // fields add nothing.
    EXPECT_EQ(fields.DescriptionBytes(), 2 * Platform::Trace::detail::kFieldHeaderSize + 6 + 5);
    // Four bytes for the Int32 and one for the UInt8.
    EXPECT_EQ(fields.DataBytes(), 5u);
}

TEST_F(LogFileRoundTripTest, CreateRefusesGeometriesItCannotHold) {
    // Each case breaks one rule. 4100 is 4 more than a multiple of 8, and the last maximum, 8191
    // bytes, is one short of two blocks of 4096, too little once the file header has taken its
    // share.
    const struct {
        const char* name;
        std::uint32_t blockSize;
        std::uint64_t maximum;
    } cases[] = {
        {"block below 1 KiB", 512, 1024 * 1024},
        {"block not a multiple of 8", 4100, 1024 * 1024},
        {"no room for one block", 4096, 4096 + 4095},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(),
                                                 Settings(c.blockSize, c.maximum, true)),
                  Error::InvalidParameter)
            << c.name;
    auto settings = Settings(4096, 1024 * 1024, true);
    settings.sessionName = std::wstring(1025, L's');
    EXPECT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(), settings),
              Error::InvalidParameter);
    // Checked before anything valid is created: the refusals above must come before the file is
    // made.
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    // The parent directory does not exist, and creating a log does not make it.
    EXPECT_EQ(Platform::Trace::CreateLogFile((root_.Path() / "missing" / "x.etl").wstring(),
                                             Settings(4096, 1024 * 1024, true)),
              Error::FileNotFound);
}

TEST_F(LogFileRoundTripTest, OpenRefusesWhatIsNotALogFileOfTheInstance) {
    // Three stages at the same path: no file, an empty file, and a file of two blocks' length with
    // the wrong contents.
    EXPECT_EQ(Platform::Trace::LogFileReader::Open(FilePath().wstring()), nullptr);
    TraceTest::WriteBytes(FilePath(), {});
    EXPECT_EQ(Platform::Trace::LogFileReader::Open(FilePath().wstring()), nullptr);
    TraceTest::WriteBytes(FilePath(), Bytes(8192, 'x'));
    EXPECT_EQ(Platform::Trace::LogFileReader::Open(FilePath().wstring()), nullptr);
    EXPECT_EQ(Platform::Trace::LogFileWriter::Open(FilePath().wstring(), TraceTest::kInstance),
              nullptr);

    // Creating replaces the garbage left at the path, so the two opens below deal with a valid
    // file.
    Create(4096, 64 * 1024, true);
    // A writer has to name the instance it belongs to and is refused when the file holds another.
    // A reader names none, so it opens the same file.
    EXPECT_EQ(Platform::Trace::LogFileWriter::Open(FilePath().wstring(), TraceTest::kInstance + 1),
              nullptr);
    EXPECT_NE(Platform::Trace::LogFileReader::Open(FilePath().wstring()), nullptr);
}

TEST_F(LogFileRoundTripTest, CreatingTheFileAnewStartsAFreshInstance) {
    auto old = Create(4096, 64 * 1024, true);
    ASSERT_EQ(TraceTest::AppendNumbered(*old, 0, 1), Error::Success);
    // Opened before the replacement, while the file still holds event 1.
    auto reader = OpenReader();
    auto settings = Settings(4096, 64 * 1024, true);
    settings.sessionInstance = TraceTest::kInstance + 1;
    ASSERT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(), settings), Error::Success);
    // The old writer goes on writing into the replaced file, which nobody reads any more.
    EXPECT_EQ(TraceTest::AppendNumbered(*old, 0, 2), Error::Success);
    // Neither event 1 nor event 2 is delivered: once the path holds a new instance, the earlier
    // reader gets nothing from the old one.
    EXPECT_TRUE(TraceTest::ReadNumbered(*reader).empty());
}

TEST_F(LogFileRoundTripTest, CloseFromAnotherThreadEndsARunningPass) {
    auto writer = Create(4096, 1024 * 1024, true);
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);
    auto reader = OpenReader();
    std::promise<void> inPass;
    std::promise<void> closed;
    // A plain int is enough: the pass thread changes it and this thread reads it after join.
    int delivered = 0;
    std::thread pass([&] {
        reader->Process(FileTime{}, [&](const EventRecord&) {
            // The header event is the first delivery and event 0 the second. The callback then
            // holds the pass open until this test has called Close.
            if (++delivered == 2) {
                inPass.set_value();
                closed.get_future().wait();
            }
        });
    });
    inPass.get_future().wait();
    // Must return while the callback is still waiting. If Close waited for the pass to end, both
    // threads would block forever, since closed is set after it.
    reader->Close();
    closed.set_value();
    pass.join();
    // Without the close, 101 records would be delivered. The pass must stop after the callback
    // that was running.
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(reader->Process(FileTime{}, [](const EventRecord&) {}), Error::InvalidHandle);
}

}  // namespace
