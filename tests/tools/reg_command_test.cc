// norvakctl reg, run as operators run it: every type set and read back, exit codes, listing,
// and export and import.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Registry::Root;
using Registry::ValueType;

// Runs norvakctl reg as a child process on a temporary root and checks it from two sides: by its
// output and exit codes, and by reading the same registry directly through the Registry API. One
// suite takes each value type from command-line text to stored bytes and back to printed text. The
// others cover failing and wrong calls, listing, deletion, and export with import. The last ones
// damage the hive file by hand and check what the command says about it. Exit code 1 stands for a
// request that failed and 2 for wrong usage.
const std::string kKey = "HKLM\\SOFTWARE\\TesraNetworks";
// The same key as kKey in the form the API takes: without the root, which is passed separately,
// and as wide text. The two must stay in step, or the direct checks would look at another key.
const std::wstring kKeyPath = L"SOFTWARE\\TesraNetworks";

class RegCommandTest : public testing::Test {
  protected:
    // Puts "reg" in front of a copy of the arguments, so an empty list runs "norvakctl reg" with
    // no verb.
    TestSupport::ProcessResult Reg(std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        return TestSupport::RunProcess(TestSupport::BinaryPath("norvakctl"), args);
    }

    TestSupport::TempMachineRoot root_;
};

// Keeps what is typed apart from what is printed, because get writes numbers and bytes in one
// fixed form: 0xFFFFFFFF as REG_DWORD comes back as -1, and "00 01 FF" as 0001ff.
struct TypeCase {
    const char* label;
    std::string type;
    std::string data;
    std::string printed;
    // The exact type and bytes expected in the registry, read back without going through
    // norvakctl.
    Registry::Value stored;
};

// Lets GoogleTest print the label in failure messages instead of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const TypeCase& c) {
    return out << c.label;
}

class RegTypes : public RegCommandTest, public testing::WithParamInterface<TypeCase> {};

TEST_P(RegTypes, SetStoresTheBytesAndGetPrintsTheData) {
    const TypeCase& c = GetParam();
    const auto set = Reg({"set", kKey, "Setting", c.type, c.data});
    ASSERT_EQ(set.exitCode, 0) << set.err;

    Registry::Value stored;
    // Reading through the API in between keeps an error in set from being hidden by a matching
    // error in get.
    ASSERT_EQ(Registry::QueryValue(Root::LocalMachine, kKeyPath, L"Setting", stored),
              Error::Success);
    EXPECT_EQ(stored, c.stored);

    // Asks for "setting" although "Setting" was stored, so each case also proves that value names
    // are matched without regard to case.
    const auto get = Reg({"get", kKey, "setting"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, c.printed + "\n");

    // The same value by the long root name and a lower-case path, which must lead to the same key
    // as HKLM and the original spelling.
    const auto typed =
        Reg({"get", "--type", "HKEY_LOCAL_MACHINE\\software\\tesranetworks", "Setting"});
    EXPECT_EQ(typed.exitCode, 0) << typed.err;
    std::string typeName = c.type;
    // The type is printed in capitals even when it was typed as reg_dword. The cast to unsigned
    // char is needed because toupper is undefined for a negative char.
    for (char& letter : typeName)
        letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    EXPECT_EQ(typed.out, typeName + " " + c.printed + "\n");
}

// Numbers may be typed signed, unsigned or in hex but are printed signed: -5 is stored as
// 0xFFFFFFFB, and 4294967295 as 0xFFFFFFFF, which prints as -1. In REG_MULTI_SZ data a backslash
// and a 0 separate the strings; each string ends in a 16-bit zero and one more closes the list, so
// the empty list is four zero bytes. The literal with \x9F is split because the following e would
// be read as another hex digit. Labels become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, RegTypes,
    testing::Values(
        TypeCase{"text", "REG_SZ", "Norvak", "Norvak", Text(L"Norvak")},
        TypeCase{"empty_text", "REG_SZ", "", "", Text(L"")},
        TypeCase{"text_beyond_ascii", "REG_SZ",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e",
                 Text(L"Gr\u00fc\u00dfe")},
        TypeCase{"expand_text", "REG_EXPAND_SZ", "%ProgramData%\\X", "%ProgramData%\\X",
                 Text(L"%ProgramData%\\X", ValueType::ExpandString)},
        TypeCase{"multi_text", "REG_MULTI_SZ", "a\\0b c", "a\\0b c",
                 Raw(ValueType::MultiString, {'a', 0, 0, 0, 'b', 0, ' ', 0, 'c', 0, 0, 0, 0, 0})},
        TypeCase{"empty_multi_text", "REG_MULTI_SZ", "", "",
                 Raw(ValueType::MultiString, {0, 0, 0, 0})},
        TypeCase{"dword", "REG_DWORD", "14", "14", DWord(14)},
        TypeCase{"dword_lower_case_type", "reg_dword", "14", "14", DWord(14)},
        TypeCase{"dword_negative", "REG_DWORD", "-5", "-5", DWord(0xFFFFFFFB)},
        TypeCase{"dword_hex", "REG_DWORD", "0xFFFFFFFF", "-1", DWord(0xFFFFFFFF)},
        TypeCase{"dword_unsigned_max", "REG_DWORD", "4294967295", "-1", DWord(0xFFFFFFFF)},
        TypeCase{"dword_signed_min", "REG_DWORD", "-2147483648", "-2147483648", DWord(0x80000000)},
        TypeCase{"qword", "REG_QWORD", "1700000000", "1700000000", QWord(1700000000)},
        TypeCase{"qword_negative", "REG_QWORD", "-1", "-1", QWord(~std::uint64_t{0})},
        TypeCase{"qword_hex_high_bit", "REG_QWORD", "0x8000000000000000", "-9223372036854775808",
                 QWord(std::uint64_t{1} << 63)},
        TypeCase{"binary", "REG_BINARY", "00 01 FF", "0001ff", Raw(ValueType::Binary, {0, 1, 255})},
        TypeCase{"binary_with_commas", "REG_BINARY", "0a,0b", "0a0b",
                 Raw(ValueType::Binary, {10, 11})},
        TypeCase{"empty_binary", "REG_BINARY", "", "", Raw(ValueType::Binary, {})}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RegCommandTest, MissingKeysAndValuesExitOne) {
    // Creates the key with one value, so that asking for "Missing" under it fails because of the
    // value and not because of the key.
    ASSERT_EQ(Reg({"set", kKey, "Present", "REG_DWORD", "1"}).exitCode, 0);
    // Each call is well formed but cannot be carried out, which is why the code is 1 and not 2.
    // Deleting the bare root HKLM belongs here too: it is understood and refused. The messages
    // below read args[1], so each row needs at least two arguments.
    const std::vector<std::vector<std::string>> failing{
        {"get", kKey, "Missing"},
        {"get", "HKLM\\SOFTWARE\\Missing", "Present"},
        {"delete", kKey, "Missing"},
        {"delete", "HKLM\\SOFTWARE\\Missing"},
        {"delete", "HKLM"},
        {"list", "HKLM\\SOFTWARE\\Missing"},
        {"export", "HKLM\\SOFTWARE\\Missing", (root_.Path() / "out.reg").string()},
        {"import", (root_.Path() / "missing.reg").string()},
    };
    for (const auto& args : failing) {
        const auto result = Reg(args);
        EXPECT_EQ(result.exitCode, 1) << args[0] << " " << args[1];
        EXPECT_NE(result.err, "") << args[0] << " " << args[1];
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(RegCommandTest, BadUsageExitsTwoAndChangesNothing) {
    // The number rows sit just outside the limits: 4294967296 is one more than 32 bits hold,
    // -2147483649 is one below the signed minimum, and 0x10000000000000000 needs 65 bits. A minus
    // sign does not go with hex. "012" leaves half a byte, and C3 28 is not valid UTF-8 because 28
    // cannot continue the sequence that C3 begins.
    const std::vector<std::vector<std::string>> badUsage{
        {},
        {"frobnicate"},
        {"set", kKey, "v", "REG_DWORD"},
        {"set", kKey, "v", "REG_DWORD", "1", "extra"},
        {"set", kKey, "v", "REG_FOO", "1"},
        {"set", kKey, "v", "REG_DWORD", "abc"},
        {"set", kKey, "v", "REG_DWORD", ""},
        {"set", kKey, "v", "REG_DWORD", "4294967296"},
        {"set", kKey, "v", "REG_DWORD", "-2147483649"},
        {"set", kKey, "v", "REG_DWORD", "-0x1"},
        {"set", kKey, "v", "REG_QWORD", "0x10000000000000000"},
        {"set", kKey, "v", "REG_BINARY", "0g"},
        {"set", kKey, "v", "REG_BINARY", "012"},
        {"set", kKey, "v", "REG_SZ", "\xC3\x28"},
        {"set", "HKXX\\SOFTWARE", "v", "REG_SZ", "x"},
        {"get", kKey},
        {"get", kKey, "v", "extra"},
        {"delete"},
        {"list"},
        {"export", kKey},
        {"import"},
    };
    for (const auto& args : badUsage) {
        const auto result = Reg(args);
        // The first row has no arguments, so args[0] must not be read for it.
        const std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_NE(result.err.find("usage: norvakctl reg"), std::string::npos) << shown;
    }
    // Works because nothing else in this test creates the key: had one of the refused set calls
    // got as far as the registry, the key would now exist.
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKeyPath), Error::FileNotFound);
}

// Help that was asked for counts as success and goes to standard output, whereas the same usage
// text after a mistake goes to standard error with code 2.
TEST_F(RegCommandTest, HelpGoesToStandardOutput) {
    const auto result = Reg({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("usage: norvakctl reg"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

TEST_F(RegCommandTest, DeleteRemovesAValueOrTheWholeKey) {
    ASSERT_EQ(Reg({"set", kKey, "A", "REG_DWORD", "1"}).exitCode, 0);
    ASSERT_EQ(Reg({"set", kKey, "B", "REG_DWORD", "2"}).exitCode, 0);
    ASSERT_EQ(Reg({"set", kKey + "\\Sub", "C", "REG_DWORD", "3"}).exitCode, 0);

    // Deletes "A" by the name "a", and the two reads after it show that exactly this value went
    // and its neighbour B stayed.
    EXPECT_EQ(Reg({"delete", kKey, "a"}).exitCode, 0);
    EXPECT_EQ(Reg({"get", kKey, "A"}).exitCode, 1);
    EXPECT_EQ(Reg({"get", kKey, "B"}).out, "2\n");

    // Without a value name, delete removes the key together with its subkeys. Sub is checked
    // separately from its parent, and SOFTWARE above them must remain.
    EXPECT_EQ(Reg({"delete", kKey}).exitCode, 0);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKeyPath + L"\\Sub"), Error::FileNotFound);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, kKeyPath), Error::FileNotFound);
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"SOFTWARE"), Error::Success);
}

TEST_F(RegCommandTest, ListShowsSubkeysThenValues) {
    ASSERT_EQ(Reg({"set", kKey, "DataCollection", "REG_DWORD", "14"}).exitCode, 0);
    // An empty name addresses the default value of the key, which list prints as (Default).
    ASSERT_EQ(Reg({"set", kKey, "", "REG_SZ", "default text"}).exitCode, 0);
    ASSERT_EQ(Reg({"set", kKey + "\\Zeta", "v", "REG_DWORD", "1"}).exitCode, 0);
    ASSERT_EQ(Reg({"set", kKey + "\\Alpha", "v", "REG_DWORD", "1"}).exitCode, 0);

    const auto result = Reg({"list", kKey});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Subkeys and values each appear in the order they were created and not sorted: Zeta comes
    // before Alpha, and DataCollection before the default value. The heading has the long root
    // name although HKLM was typed.
    EXPECT_EQ(result.out,
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\TesraNetworks\n"
              "  Zeta\\\n"
              "  Alpha\\\n"
              "  DataCollection  REG_DWORD  14\n"
              "  (Default)  REG_SZ  default text\n");
}

TEST_F(RegCommandTest, ExportThenImportRestoresEveryValue) {
    // Includes data that a plain text format loses easily: quotes and backslashes, 100 bytes of
    // binary data, a REG_SZ of three bytes that is no whole number of 16-bit units, a type number
    // without a name, and the value with the empty name.
    const std::vector<Registry::NamedValue> values{
        {L"Text", Text(L"a \"quoted\" \\ text")},
        {L"Expand", Text(L"%TEMP%", ValueType::ExpandString)},
        {L"Multi", Raw(ValueType::MultiString, {'a', 0, 0, 0, 0, 0})},
        {L"DWord", DWord(0x80000000)},
        {L"QWord", QWord(42)},
        {L"Binary", Raw(ValueType::Binary, std::vector<std::uint8_t>(100, 0xAB))},
        {L"OddText", Raw(ValueType::String, {'x', 0, 'y'})},
        {L"Unknown", Raw(static_cast<ValueType>(0x4242), {1})},
        {L"", Text(L"default")},
    };
    for (const auto& value : values) {
        // Stored through the API because it accepts any bytes and type numbers, while the command
        // line refuses a type name it does not know.
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKeyPath, value.name, value.value),
                  Error::Success);
    }
    ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKeyPath + L"\\Sub\\Deeper", L"v", DWord(1)),
              Error::Success);

    const std::string file = (root_.Path() / "settings.reg").string();
    const auto exported = Reg({"export", kKey, file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_TRUE(ReadText(file).starts_with("Norvak Registry Export 1\n"));
    // The key has to be gone before the import; otherwise the comparison could pass on the values
    // that were already there.
    ASSERT_EQ(Reg({"delete", kKey}).exitCode, 0);

    const auto imported = Reg({"import", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    std::vector<Registry::NamedValue> restored;
    ASSERT_EQ(Registry::ListValues(Root::LocalMachine, kKeyPath, restored), Error::Success);
    // Fatal, because the loop below uses the same index for both vectors.
    ASSERT_EQ(restored.size(), values.size());
    // Compared by position, so export and import must also keep the order of the values.
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(restored[i].name, values[i].name);
        EXPECT_EQ(restored[i].value, values[i].value) << i;
    }
    Registry::Value deep;
    // Shows that the export went down two levels of subkeys. Only the presence of this value is
    // checked, not its data.
    EXPECT_EQ(Registry::QueryValue(Root::LocalMachine, kKeyPath + L"\\Sub\\Deeper", L"v", deep),
              Error::Success);
}

TEST_F(RegCommandTest, AMalformedImportNamesTheLineAndExitsOne) {
    const std::string file = (root_.Path() / "bad.reg").string();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the child reads it. The bad number is on the third line.
    std::ofstream(file) << "Norvak Registry Export 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n"
                           "\"v\"=dword:xyz\n";
    const auto result = Reg({"import", file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("line 3"), std::string::npos) << result.err;
    EXPECT_EQ(Registry::OpenKey(Root::LocalMachine, L"SOFTWARE\\X"), Error::FileNotFound);
}

struct HiveFailureCase {
    const char* label;
    // Called after the real hive has been removed, with the path where it was, and has to put
    // something unusable there.
    std::function<void(const std::filesystem::path& hive)> make;
    // Comes right after the hive path in the error message, so it has to begin with the words that
    // follow the path.
    std::string reason;
};

// The other hook that GoogleTest offers for printing a parameter, used here with the same purpose
// as operator<< for TypeCase.
void PrintTo(const HiveFailureCase& c, std::ostream* out) {
    *out << c.label;
}

class RegHiveFailures : public RegCommandTest,
                        public testing::WithParamInterface<HiveFailureCase> {};

// Every verb that meets a hive it cannot use names the hive file and what is wrong with it.
TEST_P(RegHiveFailures, EveryVerbSaysWhatIsWrong) {
    // A successful set first makes sure that the registry directory and the hive exist, so the
    // replacement has a place to go and the failures below come from the hive alone.
    ASSERT_EQ(Reg({"set", kKey, "DataCollection", "REG_DWORD", "14"}).exitCode, 0);
    const auto hive = RegistryDirectory(root_.Path()) / "HKEY_LOCAL_MACHINE.reg";
    std::filesystem::remove(hive);
    GetParam().make(hive);
    const std::string file = (root_.Path() / "settings.reg").string();
    // A well-formed import file, so that the import verb can fail only because of the hive.
    std::ofstream(file) << "Norvak Registry Export 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n";

    const std::string expected =
        "norvakctl reg: HKEY_LOCAL_MACHINE hive " + hive.string() + " " + GetParam().reason;
    // All verbs run against the same unusable hive, one after another. A verb that quietly
    // replaced it, set or import for instance, would make the later ones fail this test.
    const std::vector<std::vector<std::string>> verbs{
        {"set", kKey, "DataCollection", "REG_DWORD", "14"},
        {"get", kKey, "DataCollection"},
        {"delete", kKey, "DataCollection"},
        {"delete", kKey},
        {"list", kKey},
        {"export", kKey, "-"},
        {"import", file},
    };
    for (const auto& args : verbs) {
        const auto result = Reg(args);
        EXPECT_EQ(result.exitCode, 1) << args[0];
        // Only the beginning is compared, which leaves the command free to add details after the
        // reason.
        EXPECT_TRUE(result.err.starts_with(expected)) << args[0] << ": " << result.err;
        EXPECT_EQ(result.out, "") << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegHiveFailures,
    testing::Values(
        HiveFailureCase{"directory",
                        [](const auto& hive) { std::filesystem::create_directory(hive); },
                        "is a directory"},
        HiveFailureCase{"pipe",
                        [](const auto& hive) { ASSERT_EQ(::mkfifo(hive.c_str(), 0644), 0); },
                        "is not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

// A damaged hive with its good copy reads as before; without one, the command says so and the
// value is missing.
TEST_F(RegCommandTest, ADamagedHiveIsRestoredOrSaidToHaveNoGoodCopy) {
    ASSERT_EQ(Reg({"set", kKey, "DataCollection", "REG_DWORD", "14"}).exitCode, 0);
    const auto hive = RegistryDirectory(root_.Path()) / "HKEY_LOCAL_MACHINE.reg";
    // Replaces the hive but leaves the copy beside it alone, so the next read has something to
    // fall back on.
    std::ofstream(hive, std::ios::trunc) << "garbage";
    const auto restored = Reg({"get", kKey, "DataCollection"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out, "14\n");
    // The value is delivered with code 0 and the repair is mentioned on standard error only, so a
    // script that reads the output still gets just "14".
    EXPECT_NE(restored.err.find("restored the last good copy"), std::string::npos) << restored.err;

    // Takes the copy away as well and then damages the hive a second time, because the read above
    // restored it.
    std::filesystem::remove(hive.string() + ".good");
    std::ofstream(hive, std::ios::trunc) << "garbage";
    const auto lost = Reg({"get", kKey, "DataCollection"});
    EXPECT_EQ(lost.exitCode, 1);
    EXPECT_NE(lost.err.find("HKEY_LOCAL_MACHINE hive " + hive.string() +
                            " is damaged (line 1: expected the header line"),
              std::string::npos)
        << lost.err;
    EXPECT_NE(lost.err.find("no good copy exists"), std::string::npos) << lost.err;
}

}  // namespace
