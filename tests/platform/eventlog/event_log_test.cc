/*
 * Checks the event log on its way from a registered source to the file and back, then its text
 * forms on their own. The log tests write with Report, read with ReadEntries and look at the raw
 * bytes through the shared helpers, all under a temporary root. Damaged content is put between or
 * after real reports to show that reading goes on past it. The JSON tests need no file: they pass
 * single lines through SerializeEntry and ParseEntry. The text tests pin the time zone first,
 * because FormatEntry prints local time.
 */
#include "platform/eventlog/event_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>

#include "tests/platform/eventlog/log_test_support.h"
#include "tests/support/temp_root.h"

namespace Platform::EventLog {
namespace {

using EventLogTest::AppendRaw;
using EventLogTest::Lines;
using EventLogTest::ReadFile;

// Uses the unit of Entry::timeMicroseconds, so a result can be compared with a stored time
// directly.
std::int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class EventLogTest : public ::testing::Test {
  protected:
    // googletest builds a new fixture object for each test, so no test finds the log of another
    // one.
    TestSupport::TempMachineRoot root_;
};

TEST_F(EventLogTest, ReportedEntryReadsBackWithEveryField) {
    // The strings cover what JSON has to escape (quote, backslash, control characters), characters
    // of two, three and four UTF-8 bytes, and an empty string that must keep its place in the
    // list.
    const std::vector<std::wstring> strings = {
        L"quote \" backslash \\ line\nbreak\ttab\r\x01",
        L"\u00FC \u20AC \U0001D11E \U0001F600",
        L"",
    };
    const auto source = Source::Register(L"Norvak Analytics Service");
    ASSERT_TRUE(source);
    // Taken on both sides of the report, the two readings bound the stored time however slow the
    // machine is.
    const std::int64_t before = NowMicroseconds();
    ASSERT_TRUE(source->Report(EntryType::Error, 2, 20, strings));
    const std::int64_t after = NowMicroseconds();

    const auto entries = ReadEntries();
    ASSERT_EQ(entries.size(), 1u);
    const Entry& entry = entries[0];
    EXPECT_EQ(entry.source, L"Norvak Analytics Service");
    EXPECT_EQ(entry.type, EntryType::Error);
    EXPECT_EQ(entry.category, 2);
    EXPECT_EQ(entry.eventId, 20u);
    EXPECT_EQ(entry.strings, strings);
    EXPECT_EQ(entry.processId, ::getpid());
    EXPECT_GE(entry.timeMicroseconds, before);
    EXPECT_LE(entry.timeMicroseconds, after);

    // One line of UTF-8 in the file under the root, the non-BMP character as four bytes.
    EXPECT_EQ(LogFilePath(), root_.Path() / "var/log/norvak/Application.jsonl");
    const std::string content = ReadFile(LogFilePath());
    // The first string holds a line break, so a count of one shows that it was escaped. Lines also
    // counts an unterminated last line, which is why the final byte is checked separately.
    ASSERT_EQ(Lines(content).size(), 1u);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_NE(content.find("\xF0\x9F\x98\x80"), std::string::npos);
}

TEST_F(EventLogTest, TextThatIsNotUnicodeIsWrittenWithReplacementCharacters) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    // The string is joined from parts because a hex escape takes in all hex digits that follow:
    // L"\xD800b" would be a single escape with the value 0xD800B.
    ASSERT_TRUE(source->Report(EntryType::Warning, 0, 1, {std::wstring(L"a") + L'\xD800' + L"b"}));
    const auto entries = ReadEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"a\uFFFDb"});
}

TEST_F(EventLogTest, EntriesAreReadOldestFirst) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    for (std::uint32_t id = 1; id <= 5; ++id) {
        ASSERT_TRUE(source->Report(EntryType::Information, 0, id, {}));
    }
    const auto entries = ReadEntries();
    ASSERT_EQ(entries.size(), 5u);
    for (std::uint32_t id = 1; id <= 5; ++id)
        EXPECT_EQ(entries[id - 1].eventId, id);
    // Counting the raw lines as well shows that five reports gave five lines and that the reader
    // did not silently skip a sixth.
    EXPECT_EQ(Lines(ReadFile(LogFilePath())).size(), 5u);
}

TEST_F(EventLogTest, NoLogReadsAsNoEntries) {
    // Nothing was reported under the new root, so a log that does not exist has to read as an
    // empty one.
    EXPECT_TRUE(ReadEntries().empty());
}

struct SourceNameCase {
    // Becomes part of the test's name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* label;
    std::wstring name;
    bool accepted;
};

// googletest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const SourceNameCase& c, std::ostream* out) {
    *out << c.label;
}

class SourceRegistrationTest : public ::testing::TestWithParam<SourceNameCase> {};

TEST_P(SourceRegistrationTest, FollowsTheNameRules) {
    // This fixture has no root of its own, so the body sets one up before it asks for the log's
    // path.
    TestSupport::TempMachineRoot root;
    const auto source = Source::Register(GetParam().name);
    ASSERT_EQ(source.has_value(), GetParam().accepted);
    if (source) {
        EXPECT_EQ(source->Name(), GetParam().name);
    }
    // Registering writes nothing either way.
    EXPECT_FALSE(std::filesystem::exists(LogFilePath()));
}

// The length limit is pinned from both sides: 256 characters pass and 257 fail. The refused
// characters come from each control range (below 0x20, 0x7F, 0x80 to 0x9F) and from the
// surrogates. The Nul case passes its length of 3, since a string built from the bare literal
// would end after the first letter.
INSTANTIATE_TEST_SUITE_P(
    Names, SourceRegistrationTest,
    ::testing::Values(SourceNameCase{"Service", L"Norvak Analytics Service", true},
                      SourceNameCase{"OneCharacter", L"a", true},
                      SourceNameCase{"NonAscii", L"\u00FCber \U0001F600", true},
                      SourceNameCase{"LongestAllowed", std::wstring(256, L'x'), true},
                      SourceNameCase{"Empty", L"", false},
                      SourceNameCase{"TooLong", std::wstring(257, L'x'), false},
                      SourceNameCase{"LineBreak", L"a\nb", false},
                      SourceNameCase{"Tab", L"a\tb", false},
                      SourceNameCase{"Nul", std::wstring(L"a\0b", 3), false},
                      SourceNameCase{"Delete", L"a\x7F", false},
                      SourceNameCase{"C1Control", L"a\x85", false},
                      SourceNameCase{"LoneSurrogate", std::wstring(L"a") + L'\xDC00', false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EventLogTest, DamagedLinesAreSkipped) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 1, {L"first"}));
    // Copied before the damage is added, so that the half line below breaks off inside a genuine
    // entry.
    const std::string valid = Lines(ReadFile(LogFilePath())).at(0);
    AppendRaw(LogFilePath(), "not json at all\n");
    AppendRaw(LogFilePath(), "\n");
    // Well-formed JSON that lacks the other fields: a reader that checked the syntax alone would
    // let it through.
    AppendRaw(LogFilePath(), "{\"source\":\"Tester\"}\n");
    AppendRaw(LogFilePath(), valid.substr(0, valid.size() / 2) + "\n");
    AppendRaw(LogFilePath(), "\xFF\xFE garbage bytes\n");
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 2, {L"second"}));

    const auto entries = ReadEntries();
    // The file now has seven lines, five of them damaged. The entry behind the damage must be
    // found as well as the one before it.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strings, std::vector<std::wstring>{L"first"});
    EXPECT_EQ(entries[1].strings, std::vector<std::wstring>{L"second"});
}

TEST_F(EventLogTest, TornLastLineDoesNotSwallowTheNextEntry) {
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 1, {L"first"}));
    const std::string valid = Lines(ReadFile(LogFilePath())).at(0);
    // A writer that died in the middle of its line left no line break.
    AppendRaw(LogFilePath(), valid.substr(0, valid.size() - 5));
    // The file ends inside a line here. Were the new entry put directly behind the torn one, the
    // two would form one unparsable line and ReadEntries would return one entry instead of two.
    ASSERT_TRUE(source->Report(EntryType::Information, 0, 2, {L"after the tear"}));

    const auto entries = ReadEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].strings, std::vector<std::wstring>{L"after the tear"});
}

TEST_F(EventLogTest, ReportFailsWhenTheLogCannotBeWritten) {
    // A file where the log directory belongs makes every write fail.
    std::filesystem::create_directories(root_.Path() / "var/log");
    AppendRaw(root_.Path() / "var/log/norvak", "in the way");
    // Registering still succeeds because it writes nothing; the obstacle shows in the result of
    // the report.
    const auto source = Source::Register(L"Tester");
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->Report(EntryType::Error, 1, 20, {L"lost"}));
}

// ParseEntry and SerializeEntry are each other's inverse.
TEST(EntryJsonTest, SerializedEntriesParseBackUnchanged) {
    // The entries sit at the edges of the fields: 65535 and 0xFFFFFFFF are the largest category
    // and event ID that fit. Time -1 is 1969-12-31 23:59:59.999999, so splitting it into seconds
    // and a fraction must round down, not towards zero. 253402300799999999 is the last microsecond
    // with a four-digit year. The type made from 7 shows that the number itself is kept.
    const std::vector<Entry> entries = {
        Entry{},
        Entry{1714567296123456,
              L"Source",
              EntryType::AuditFailure,
              65535,
              0xFFFFFFFF,
              {L"a", L"b\"c", L"\U0001F600"},
              4194304},
        Entry{-1, L"Before 1970", EntryType::Success, 1, 16, {L"Service Starting"}, 1},
        Entry{253402300799999999, L"Last second of 9999", static_cast<EntryType>(7), 0, 0, {}, 0},
    };
    for (const auto& entry : entries) {
        const std::string line = SerializeEntry(entry);
        // The file holds one entry per line, so a raw line break in here would cut the entry in
        // two.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto parsed = ParseEntry(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(*parsed, entry) << line;
    }
}

TEST(EntryJsonTest, TimeIsIsoUtcWithMicroseconds) {
    Entry entry;
    entry.timeMicroseconds = 1714567296000042;
    // The last six digits, 000042, are the fraction and must keep their leading zeros. The
    // 1714567296 seconds before them give the date and time of day.
    EXPECT_NE(SerializeEntry(entry).find("\"time\":\"2024-05-01T12:41:36.000042Z\""),
              std::string::npos)
        << SerializeEntry(entry);
}

struct BadLineCase {
    const char* label;
    std::string line;
};

void PrintTo(const BadLineCase& c, std::ostream* out) {
    *out << c.label;
}

class BadLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLineTest, IsRejected) {
    EXPECT_FALSE(ParseEntry(GetParam().line));
}

// A valid line with one field replaced by the given JSON text.
std::string WithField(const std::string& name, const std::string& json) {
    // The values are JSON text that goes in as it stands: 1 makes a number, while "1" with its
    // quotes makes a string. The wrong-type cases rely on this.
    std::map<std::string, std::string> fields = {
        {"time", "\"2024-05-01T12:41:36.123456Z\""},
        {"source", "\"S\""},
        {"type", "1"},
        {"category", "2"},
        {"eventId", "20"},
        {"strings", "[\"x\"]"},
        {"processId", "7"},
    };
    // An empty text removes the field, which is how the cases with a missing field are made.
    if (json.empty()) {
        fields.erase(name);
    } else {
        // A name that is not in the map adds a field, as the test for unknown fields does with
        // host.
        fields[name] = json;
    }
    std::string line = "{";
    for (const auto& [key, value] : fields) {
        // At length 1 the line is still just the opening brace, so the first field gets no comma.
        // The map yields its keys in sorted order, which keeps the line the same from run to run.
        if (line.size() > 1)
            line += ",";
        line += "\"" + key + "\":" + value;
    }
    return line + "}";
}

// Each case breaks one rule. Torn keeps 40 characters, which end right after "processId":7, so the
// closing brace and four fields are missing. 65536 and 4294967296 are one above what 16 and 32
// bits hold. 2023 was no leap year, so February 29 is a well-formed but impossible date. In
// TimeSigned, -6 is as wide as the two digits it replaces, so a check of the length and separators
// would not catch it; the digits themselves must be checked.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLineTest,
    ::testing::Values(
        BadLineCase{"Empty", ""}, BadLineCase{"NotJson", "hello"}, BadLineCase{"Array", "[1,2]"},
        BadLineCase{"EmptyObject", "{}"},
        BadLineCase{"Torn", WithField("source", "\"S\"").substr(0, 40)},
        BadLineCase{"NoTime", WithField("time", "")},
        BadLineCase{"NoSource", WithField("source", "")},
        BadLineCase{"NoType", WithField("type", "")},
        BadLineCase{"NoCategory", WithField("category", "")},
        BadLineCase{"NoEventId", WithField("eventId", "")},
        BadLineCase{"NoStrings", WithField("strings", "")},
        BadLineCase{"NoProcessId", WithField("processId", "")},
        BadLineCase{"TypeAsText", WithField("type", "\"1\"")},
        BadLineCase{"TypeTooLarge", WithField("type", "65536")},
        BadLineCase{"CategoryNegative", WithField("category", "-1")},
        BadLineCase{"CategoryFraction", WithField("category", "1.5")},
        BadLineCase{"EventIdTooLarge", WithField("eventId", "4294967296")},
        BadLineCase{"SourceNumber", WithField("source", "5")},
        BadLineCase{"StringsNotArray", WithField("strings", "\"x\"")},
        BadLineCase{"StringsHoldNumber", WithField("strings", "[\"x\",5]")},
        BadLineCase{"TimeWithoutZone", WithField("time", "\"2024-05-01T12:41:36.123456\"")},
        BadLineCase{"TimeWithoutFraction", WithField("time", "\"2024-05-01T12:41:36Z\"")},
        BadLineCase{"TimeImpossibleDate", WithField("time", "\"2023-02-29T12:41:36.123456Z\"")},
        BadLineCase{"TimeImpossibleHour", WithField("time", "\"2024-05-01T24:00:00.000000Z\"")},
        BadLineCase{"TimeSigned", WithField("time", "\"2024-05-01T12:41:-6.123456Z\"")}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EntryJsonTest, UnknownFieldsAreIgnored) {
    // In the sorted line host comes between eventId and processId, so the parser has to pass over
    // it and still read the fields behind it.
    const auto entry = ParseEntry(WithField("host", "\"elsewhere\""));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->source, L"S");
    EXPECT_EQ(entry->eventId, 20u);
}

// Local time shown in UTC, whatever the machine's zone.
class EntryTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The C library keeps the zone it has read, so tzset has to follow each change of TZ.
        zone_.emplace("TZ", "UTC");
        ::tzset();
    }
    void TearDown() override {
        // The guard must go before tzset runs, or the library would read the test's zone again and
        // later tests would inherit it.
        zone_.reset();
        ::tzset();
    }
    // Optional so that TearDown can end it early; a plain member would live until after TearDown.
    std::optional<TestSupport::ScopedEnvironment> zone_;
};

TEST_F(EntryTextTest, ShowsEveryFieldOnOneLine) {
    const Entry entry{1714567296123456,
                      L"Norvak Analytics Service",
                      EntryType::Error,
                      2,
                      20,
                      {L"first", L"second"},
                      99};
    // Two spaces separate the parts and a bar joins the strings. The process ID 99 does not appear
    // in the expected text.
    EXPECT_EQ(FormatEntry(entry),
              "2024-05-01 12:41:36.123456  Error  Norvak Analytics Service  category 2  event 20"
              "  first | second");
}

TEST_F(EntryTextTest, EscapesControlCharacters) {
    // On a terminal, ESC followed by [31m changes the text colour, and 0x9B is the one-character
    // form of ESC [. Both must come out as visible text.
    const Entry entry{0, L"S", EntryType::Information, 0, 0, {L"a\nb\tc\x1B[31m\x9B"}, 1};
    const std::string text = FormatEntry(entry);
    EXPECT_NE(text.find("a\\nb\\tc\\x1B[31m\\x9B"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\x1B'), std::string::npos);
}

TEST(EntryTypeNameTest, NamesEveryTypeAndNumbersOthers) {
    // A value without a name, such as 3, is shown by its number instead of being refused.
    const std::vector<std::pair<EntryType, std::string>> cases = {
        {EntryType::Success, "Success"},
        {EntryType::Error, "Error"},
        {EntryType::Warning, "Warning"},
        {EntryType::Information, "Information"},
        {EntryType::AuditSuccess, "Audit Success"},
        {EntryType::AuditFailure, "Audit Failure"},
        {static_cast<EntryType>(3), "Type 3"},
    };
    for (const auto& [type, name] : cases)
        EXPECT_EQ(TypeName(type), name);
}

}  // namespace
}  // namespace Platform::EventLog
