// The registry store: values kept byte for byte, names matched without regard to case, keys and
// subtrees, order, export and import. Damaged and unreadable hives: hive_recovery_test.cc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_export.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Registry::Root;
using Registry::ValueType;

// Exercises the store through its public calls, each test inside a TempMachineRoot of its own that
// must stay alive for as long as the test uses the registry. The calls take no machine root as a
// parameter, so creating or destroying one of these objects changes which hives they reach. Tests
// write with SetValue, CreateKey or ImportKeys and then check what the lookups, the listings, the
// export text or the hive file show. Two parameterized suites run tables of cases, one for the
// stored syntax of values and one for import texts that must fail.
const std::wstring kKey = L"SOFTWARE\\TesraNetworks";

std::filesystem::path HiveFile(const TestSupport::TempMachineRoot& root,
                               const std::string& name = "HKEY_LOCAL_MACHINE.reg") {
    return RegistryDirectory(root.Path()) / name;
}

// EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
// stand in a function that returns one. After a failed lookup the test therefore goes on with
// whatever the call left in value.
Registry::Value Query(Root root, const std::wstring& path, const std::wstring& name) {
    Registry::Value value;
    EXPECT_EQ(Registry::QueryValue(root, path, name, value), Error::Success);
    return value;
}

// Keeps the order of the listing, so comparing the result with a vector checks the order as well
// as the names.
std::vector<std::wstring> ValueNames(Root root, const std::wstring& path) {
    std::vector<Registry::NamedValue> values;
    EXPECT_EQ(Registry::ListValues(root, path, values), Error::Success);
    std::vector<std::wstring> names;
    for (const auto& value : values)
        names.push_back(value.name);
    return names;
}

// The names are single path pieces, not full paths: listing SOFTWARE gives TesraNetworks.
std::vector<std::wstring> Subkeys(Root root, const std::wstring& path) {
    std::vector<std::wstring> names;
    EXPECT_EQ(Registry::ListSubkeys(root, path, names), Error::Success);
    return names;
}

struct StoredCase {
    // Also becomes the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* label;
    Registry::Value value;
    // Searched for as a substring. A closing \n pins the end of the line as well; without it only
    // the beginning is checked, which is how binary_long gets by with the first three of its 300
    // bytes.
    std::string hiveSyntax;  // what the value's line holds after "v"=
};

// Lets gtest print the label of a failing case instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const StoredCase& c) {
    return out << c.label;
}

// The cast wraps at 256: a count of 300 gives 0 to 255 and then 0 to 43, so each byte value occurs
// at least once.
std::vector<std::uint8_t> Counting(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

class StoredValue : public testing::TestWithParam<StoredCase> {};

// Each value reads back byte for byte from the hive file and through an export and import into
// a fresh machine root, and the hive shows it in the expected syntax.
TEST_P(StoredValue, RoundTripsAsRawBytes) {
    const StoredCase& c = GetParam();
    // Declared outside the block because the text has to outlive the first machine root.
    std::string exported;
    {
        // The block ends this root before the fresh one is made, so the last lookup can only find
        // what the import wrote.
        TestSupport::TempMachineRoot root;
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", c.value), Error::Success);
        EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), c.value);
        EXPECT_NE(ReadText(HiveFile(root)).find("\"v\"=" + c.hiveSyntax), std::string::npos)
            << ReadText(HiveFile(root));
        ASSERT_EQ(Registry::ExportKey(Root::LocalMachine, kKey, exported), Error::Success);
    }
    TestSupport::TempMachineRoot fresh;
    std::string problem;
    ASSERT_EQ(Registry::ImportKeys(exported, problem), Error::Success) << problem;
    EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), c.value);
}

// Text is shown in quotes when its bytes are valid UTF-16 with one terminator, at the end, and no
// control character; the other String cases fall back to hex(1) so that no byte is lost. Hence a
// lone terminator gives "" but zero bytes give hex(1): with nothing after it. A DWord of four
// bytes is shown as a number, 14 as 0000000e, while one of three bytes becomes hex(4). Hex lists
// follow memory order, so the QWord starts with its low byte 08. The literal with \x9F is split
// because the e after it would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Types, StoredValue,
    testing::Values(
        StoredCase{"text", Text(L"Norvak Analytics Service"), "\"Norvak Analytics Service\""},
        StoredCase{"text_with_escapes", Text(L"C:\\dir \"x\""), R"("C:\\dir \"x\"")"},
        StoredCase{"text_beyond_ascii", Text(L"Gr\u00fc\u00dfe \U0001F600"),
                   "\"Gr\xC3\xBC\xC3\x9F"
                   "e \xF0\x9F\x98\x80\""},
        StoredCase{"text_only_terminator", Text(L""), "\"\""},
        StoredCase{"text_zero_bytes", Raw(ValueType::String, {}), "hex(1):\n"},
        StoredCase{"text_odd_byte_count", Raw(ValueType::String, {'a', 0, 0}), "hex(1):61,00,00\n"},
        StoredCase{"text_no_terminator", Raw(ValueType::String, Utf16(L"ab")),
                   "hex(1):61,00,62,00\n"},
        StoredCase{"text_inner_zero", Raw(ValueType::String, {'a', 0, 0, 0, 'b', 0, 0, 0}),
                   "hex(1):61,00,00,00,62,00,00,00\n"},
        StoredCase{"text_control_character", Text(L"a\nb"), "hex(1):61,00,0a,00,62,00,00,00\n"},
        StoredCase{"text_lone_surrogate", Raw(ValueType::String, {0x00, 0xD8, 0, 0}),
                   "hex(1):00,d8,00,00\n"},
        StoredCase{"expand_text", Text(L"%TEMP%", ValueType::ExpandString),
                   "hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"},
        StoredCase{"multi_text", Raw(ValueType::MultiString, {'a', 0, 0, 0, 0, 0}),
                   "hex(7):61,00,00,00,00,00\n"},
        StoredCase{"dword", DWord(14), "dword:0000000e\n"},
        StoredCase{"dword_negative", DWord(0xFFFFFFFB), "dword:fffffffb\n"},
        StoredCase{"dword_short", Raw(ValueType::DWord, {1, 2, 3}), "hex(4):01,02,03\n"},
        StoredCase{"qword", QWord(0x0102030405060708), "hex(b):08,07,06,05,04,03,02,01\n"},
        StoredCase{"binary_empty", Raw(ValueType::Binary, {}), "hex:\n"},
        StoredCase{"binary_long", Raw(ValueType::Binary, Counting(300)), "hex:00,01,02,"},
        StoredCase{"none", Raw(ValueType::None, {0xff}), "hex(0):ff\n"},
        StoredCase{"unknown_type", Raw(static_cast<ValueType>(0x12345678), {0xff}),
                   "hex(12345678):ff\n"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegistryNames, MatchWithoutCaseAndKeepTheirCase) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"DataCollection", DWord(2)),
              Error::Success);
    // Differs in case in both the path and the value name, yet must hit the same value: the data
    // becomes 14, while the listings below still show one value and one subkey in their first
    // spelling.
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"software\\TESRANETWORKS", L"DATACOLLECTION",
                                 DWord(14)),
              Error::Success);

    EXPECT_EQ(Query(Root::LocalMachine, L"Software\\tesranetworks", L"datacollection"), DWord(14));
    EXPECT_EQ(ValueNames(Root::LocalMachine, kKey), std::vector<std::wstring>{L"DataCollection"});
    EXPECT_EQ(Subkeys(Root::LocalMachine, L"SOFTWARE"),
              std::vector<std::wstring>{L"TesraNetworks"});
}

TEST(RegistryNames, UnusualCharactersRoundTrip) {
    TestSupport::TempMachineRoot root;
    const std::wstring key = L"SOFTWARE\\[odd] \"key\" = \u00e9";
    // The empty name is the unnamed value, written as @ in the text form. The others hold
    // characters that mean something in that syntax, such as the quote, the backslash, ] and =,
    // and the last one ends in a space that must not be trimmed.
    const std::vector<std::wstring> names{L"", L"quote\"back\\slash", L"]=@;", L"\u00e9t\u00e9 "};
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, key, names[i], DWord(i)), Error::Success);
    }
    EXPECT_EQ(ValueNames(Root::LocalMachine, key), names);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Query(Root::LocalMachine, key, names[i]), DWord(i));
}

// Control characters are refused only in names. In a value's data they are accepted and stored as
// hex, as the text_control_character case shows.
TEST(RegistryNames, ControlCharactersAreRefused) {
    TestSupport::TempMachineRoot root;
    EXPECT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"a\nb", DWord(1)), Error::InvalidName);
    EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, L"SOFTWARE\\a\tb"), Error::InvalidName);
}

TEST(RegistryKeys, EmptyPiecesOfAPathAreIgnored) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(
        Registry::SetValue(Root::LocalMachine, L"\\SOFTWARE\\\\TesraNetworks\\", L"v", DWord(1)),
        Error::Success);
    EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), DWord(1));
    // The empty path is the root itself. Had an empty piece been taken as a key, a subkey with an
    // empty name would be listed here or the lookup above would fail.
    EXPECT_EQ(Subkeys(Root::LocalMachine, L""), std::vector<std::wstring>{L"SOFTWARE"});
}

TEST(RegistryKeys, MissingKeysAndValues) {
    TestSupport::TempMachineRoot root;
    Registry::Value value;
    std::vector<Registry::NamedValue> values;
    std::vector<std::wstring> subkeys;
    // The root can be opened even in a machine root where nothing has been written yet.
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L""), Error::Success);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKey), Error::FileNotFound);
    EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"v", value), Error::FileNotFound);
    EXPECT_EQ(Registry::ListValues(Root::LocalMachine, kKey, values), Error::FileNotFound);
    EXPECT_EQ(Registry::ListSubkeys(Root::LocalMachine, kKey, subkeys), Error::FileNotFound);
    EXPECT_EQ(Registry::DeleteValue(Root::LocalMachine, kKey, L"v"), Error::FileNotFound);
    EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, kKey), Error::FileNotFound);

    ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, kKey), Error::Success);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKey), Error::Success);
    // A missing value gives the same error as a missing key, so a caller who must tell them apart
    // has to ask OpenKey.
    EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKey, L"v", value), Error::FileNotFound);
    EXPECT_EQ(Registry::DeleteValue(Root::LocalMachine, kKey, L"v"), Error::FileNotFound);
    // Creating a key that is already there counts as success.
    EXPECT_EQ(Registry::CreateKey(Root::LocalMachine, kKey), Error::Success);
}

TEST(RegistryKeys, DeletingAKeyTakesItsSubtree) {
    TestSupport::TempMachineRoot root;
    // SetValue creates the missing keys on the way, so A and B exist from here on although B has
    // no value yet.
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"A\\B\\C", L"deep", DWord(1)),
              Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"A\\B", L"middle", DWord(2)), Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"A\\Other", L"kept", DWord(3)),
              Error::Success);

    // Spelled in lower case, since deletion has to match names as the lookups do.
    ASSERT_EQ(Registry::DeleteKey(Root::LocalMachine, L"a\\b"), Error::Success);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"A\\B\\C"), Error::FileNotFound);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"A\\B"), Error::FileNotFound);
    EXPECT_EQ(Subkeys(Root::LocalMachine, L"A"), std::vector<std::wstring>{L"Other"});
    EXPECT_EQ(Query(Root::LocalMachine, L"A\\Other", L"kept"), DWord(3));

    // A key created again starts empty.
    ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, L"A\\B"), Error::Success);
    // If the deletion had only hidden B, its value middle and its subkey C would come back here.
    EXPECT_TRUE(ValueNames(Root::LocalMachine, L"A\\B").empty());
    EXPECT_TRUE(Subkeys(Root::LocalMachine, L"A\\B").empty());
}

TEST(RegistryKeys, TheRootCannotBeDeleted) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::Success);
    EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, L""), Error::AccessDenied);
    // A lone backslash holds only empty pieces, so it names the root just as the empty path does
    // and must be refused in the same way.
    EXPECT_EQ(Registry::DeleteKey(Root::LocalMachine, L"\\"), Error::AccessDenied);
    EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), DWord(1));
}

TEST(RegistryKeys, ListsKeepCreationOrder) {
    TestSupport::TempMachineRoot root;
    for (const wchar_t* name : {L"zeta", L"Alpha", L"mu"}) {
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, name, DWord(1)), Error::Success);
        ASSERT_EQ(Registry::CreateKey(Root::LocalMachine, kKey + L"\\" + name), Error::Success);
    }
    // Overwriting keeps the value in its place; a deleted one leaves a gap that closes.
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"ZETA", DWord(2)), Error::Success);
    // The values go from zeta, Alpha, mu to zeta, mu here, and setting Alpha again appends it at
    // the end.
    ASSERT_EQ(Registry::DeleteValue(Root::LocalMachine, kKey, L"alpha"), Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"Alpha", DWord(3)), Error::Success);

    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    EXPECT_EQ(ValueNames(Root::LocalMachine, kKey),
              (std::vector<std::wstring>{L"zeta", L"mu", L"Alpha"}));
    // The subkeys bear the same names as the values but are kept apart from them: deleting the
    // value Alpha leaves the key Alpha in its place.
    EXPECT_EQ(Subkeys(Root::LocalMachine, kKey),
              (std::vector<std::wstring>{L"zeta", L"Alpha", L"mu"}));
}

// The same path and value name go into all three roots with different data, so a hive shared
// between roots would show up as a wrong number.
TEST(RegistryRoots, EachRootHasItsOwnHive) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::ClassesRoot, kKey, L"v", DWord(2)), Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::CurrentUser, kKey, L"v", DWord(3)), Error::Success);

    EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), DWord(1));
    EXPECT_EQ(Query(Root::ClassesRoot, kKey, L"v"), DWord(2));
    EXPECT_EQ(Query(Root::CurrentUser, kKey, L"v"), DWord(3));
    EXPECT_TRUE(std::filesystem::exists(HiveFile(root, "HKEY_CLASSES_ROOT.reg")));
    // The file name carries the user id, which gives users of one machine root separate hives.
    EXPECT_TRUE(std::filesystem::exists(
        HiveFile(root, "HKEY_CURRENT_USER." + std::to_string(::getuid()) + ".reg")));
}

TEST(RegistryRoots, FollowsTheMachineRootOfEachCall) {
    TestSupport::TempMachineRoot first;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"v", DWord(1)), Error::Success);
    {
        // Takes over as the current machine root until the block ends, when the first one applies
        // again. A store that kept the first hive in memory without regard to its root would
        // wrongly find the key below.
        TestSupport::TempMachineRoot second;
        EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKey), Error::FileNotFound);
    }
    EXPECT_EQ(Query(Root::LocalMachine, kKey, L"v"), DWord(1));
}

TEST(RegistryExport, WritesTheSubtreeInExportSyntax) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"DataCollection", DWord(14)),
              Error::Success);
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey + L"\\Sub", L"", Text(L"x")),
              Error::Success);
    // A sibling of the exported key; it must not appear in the text.
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"SOFTWARE\\Elsewhere", L"v", DWord(1)),
              Error::Success);

    std::string text;
    // Asked for in lower case, but the text below carries the spelling the keys were created with.
    ASSERT_EQ(Registry::ExportKey(Root::LocalMachine, L"software\\tesranetworks", text),
              Error::Success);
    // Compares the whole text, so the blank line before each key, the parent before its subkey and
    // @ for the unnamed value are all fixed by this test.
    EXPECT_EQ(text,
              "Norvak Registry Export 1\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TesraNetworks]\n"
              "\"DataCollection\"=dword:0000000e\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TesraNetworks\\Sub]\n"
              "@=\"x\"\n");
    EXPECT_EQ(Registry::ExportKey(Root::LocalMachine, L"SOFTWARE\\Missing", text),
              Error::FileNotFound);
}

TEST(RegistryImport, AcceptsSeveralRootsLineEndingsAndAByteOrderMark) {
    TestSupport::TempMachineRoot root;
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, L"A", L"untouched", DWord(7)), Error::Success);
    // Each line tests one liberty the parser allows: the byte order mark before the header, CRLF
    // endings, a comment line, a hex list continued after a backslash on an indented line, and the
    // short root name HKCR.
    const std::string text =
        "\xEF\xBB\xBFNorvak Registry Export 1\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\A]\r\n"
        "\"v\"=hex:01,\\\r\n"
        "    02\r\n"
        "[HKCR\\B\\C]\r\n";
    std::string problem;
    ASSERT_EQ(Registry::ImportKeys(text, problem), Error::Success) << problem;
    // The two halves of the continued list, 01 and 02, join into one value of two bytes.
    EXPECT_EQ(Query(Root::LocalMachine, L"A", L"v"), Raw(ValueType::Binary, {1, 2}));
    // An import merges into an existing key: values the text does not mention stay.
    EXPECT_EQ(Query(Root::LocalMachine, L"A", L"untouched"), DWord(7));
    // A key line with no values under it still creates the key.
    EXPECT_EQ(Registry::OpenKey(Root::ClassesRoot, L"B\\C"), Error::Success);
}

struct ImportErrorCase {
    const char* label;
    std::string text;
    // Only the beginning of the expected message, so the wording after the line number may change
    // freely.
    std::string problem;
};

void PrintTo(const ImportErrorCase& c, std::ostream* out) {
    *out << c.label;
}

class ImportError : public testing::TestWithParam<ImportErrorCase> {};

TEST_P(ImportError, NamesTheLineAndChangesNothing) {
    TestSupport::TempMachineRoot root;
    const std::string text =
        "Norvak Registry Export 1\n[HKEY_LOCAL_MACHINE\\Good]\n\"v\"=dword:1\n" + GetParam().text;
    std::string problem;
    EXPECT_EQ(Registry::ImportKeys(text, problem), Error::InvalidData);
    EXPECT_EQ(problem.substr(0, GetParam().problem.size()), GetParam().problem) << problem;
    // The key Good stands before the faulty line and is valid by itself, so its absence shows that
    // an import applies nothing unless the whole text parses.
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"Good"), Error::FileNotFound);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ImportError,
    testing::Values(ImportErrorCase{"unknown_root", "[HKEY_NOWHERE\\A]\n", "line 4:"},
                    ImportErrorCase{"stray_line", "DataCollection=14\n", "line 4:"},
                    ImportErrorCase{"bad_dword", "\"w\"=dword:123456789\n", "line 4:"},
                    ImportErrorCase{"bad_byte", "\"w\"=hex:01,2g\n", "line 4:"},
                    ImportErrorCase{"bad_type", "\"w\"=hex(zz):01\n", "line 4:"},
                    ImportErrorCase{"unclosed_name", "\"w=\"x\"\n", "line 4:"},
                    ImportErrorCase{"bad_escape", "\"w\"=\"a\\tb\"\n", "line 4:"},
                    ImportErrorCase{"invalid_utf8", "\"w\"=\"\xC3\x28\"\n", "line 4:"},
                    ImportErrorCase{"missing_continuation", "\"w\"=hex:01,\\\n", "line 4:"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RegistryImport, RefusesATextWithoutTheHeader) {
    TestSupport::TempMachineRoot root;
    std::string problem;
    EXPECT_EQ(Registry::ImportKeys("[HKEY_LOCAL_MACHINE\\A]\n", problem), Error::InvalidData);
    EXPECT_EQ(problem.substr(0, 7), "line 1:");
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"A"), Error::FileNotFound);
}

}  // namespace
