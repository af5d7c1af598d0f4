// norvakctl config, run as operators run it: show on a freshly registered root, what check says
// of each kind of wrong value, type or key, and a clean registry with special values.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_root.h"

namespace {

using namespace RegistryValues;
using Registry::Root;
using Registry::ValueType;

// Stores values in a temporary machine root through the Registry API, then runs the built
// norvakctl as a child process and compares the text and exit code it gives back. Config starts
// the command, Set prepares the registry and ShowLine picks one setting out of the show output, so
// each test goes from stored value to printed line. Expected lines are compared word for word in
// nearly all tests, which makes the wording and the order of settings part of what is tested. The
// parameterized suite stores one odd value per case and ties together what check reports and what
// show says the service uses.
const std::wstring kServiceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics Service\\ServiceCFG";
const std::wstring kSiblingKey =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";
const std::wstring kProductKey = L"SOFTWARE\\TesraNetworks";
// The narrow prefixes are the printed form of the wide key paths above: the root shortened to
// HKLM, the path in brackets and one trailing space, so that a setting name can be appended
// directly. A key path and its prefix have to change together.
const std::string kService =
    "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Analytics "
    "Service\\ServiceCFG] ";
const std::string kSibling =
    "[HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG] ";
const std::string kProduct = "[HKLM\\SOFTWARE\\TesraNetworks] ";

// Splits with getline, so the last line counts even without a newline: "a\nb" and "a\nb\n" both
// give two lines, and empty text gives none. An exact check of the final newline therefore has to
// compare the raw output, as the "no findings\n" checks do.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// GoogleTest builds a new fixture object for each test and each parameter, so values stored by one
// case are gone before the next one starts.
class ConfigCommandTest : public testing::Test {
  protected:
    // Takes the arguments by value because it puts "config" in front of them. Config({"show"})
    // runs "norvakctl config show", and an empty list runs "norvakctl config" with no verb.
    TestSupport::ProcessResult Config(std::vector<std::string> args) {
        args.insert(args.begin(), "config");
        return TestSupport::RunProcess(TestSupport::BinaryPath("norvakctl"), args);
    }

    // Must return void, because ASSERT_EQ expands to a plain return. A failed store ends only this
    // helper: the test is marked as failed but goes on with its next statement.
    void Set(const std::wstring& key, const std::wstring& name, const Registry::Value& value) {
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, key, name, value),
                  Platform::Error::Success);
    }

    // The show line of one setting; empty when there is none.
    std::string ShowLine(const std::string& keyPrefix, const std::string& name) {
        // Every call starts a new process that prints all settings, so the line reflects the
        // registry at the moment of the call.
        const auto show = Config({"show"});
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(show.exitCode, 0) << show.err;
        for (const auto& line : Lines(show.out)) {
            // The " = " makes the match cover the whole name, so a setting whose name merely
            // begins with the wanted one is not taken for it. The comparison minds letter case, so
            // the name has to be spelt as show prints it.
            if (line.starts_with(keyPrefix + name + " = "))
                return line;
        }
        return {};
    }

    // Built before the test body runs and destroyed after it, so both the API calls in this
    // process and the child processes work on the temporary root for the whole test.
    TestSupport::TempMachineRoot root_;
};

TEST_F(ConfigCommandTest, ShowOnAFreshRegisteredRootListsEverySettingAtItsDefault) {
    // Registration has to succeed before anything else is worth comparing, hence the fatal
    // assertion on the exit code of -RegServer.
    ASSERT_EQ(TestSupport::RunProcess(TestSupport::BinaryPath("norvaknetworktrackingservice"),
                                      {"-RegServer"})
                  .exitCode,
              0);
    // The trailing slash stays through lexically_normal, so a root of /tmp/r gives
    // /tmp/r/var/lib/TesraNetworks/Norvak/ActivityLog/. The expected line below cuts off that last
    // character, because show prints the directory without it.
    const std::string activityLog =
        (root_.Path() / "var/lib/TesraNetworks/Norvak/ActivityLog/").lexically_normal().string();
    // The whole vector is compared, so a setting that is added, dropped, moved or reworded in show
    // fails the test. A new setting needs its line here at the position where show prints it.
    const std::vector<std::string> expected{
        kService + "SaveAndUploadIntervalSec = 604800 (default)",
        kService + "InitialMaxDelayToStartSec = 300 (default)",
        kService + "MaxFilesToSave = 100 (default)",
        kService + "MaxUploadRetries = 4 (default)",
        kService + "MaxRowsIntelligenceUXTable = 5000 (default)",
        kService + "NumRowsToPruneIntelligenceUXTable = 500 (default)",
        kService + "Debug_SleepServiceStart = 0 (default; no wait)",
        kService + "DataUploading = 1 (default; on)",
        kService +
            "ServerUploadURL_UserInteractions = "
            "\"https://analytics.tesranetworks.com/useabilitystats.php\" (default)",
        kService +
            "ServerUploadURL_AppDomainStatistics = "
            "\"https://analytics.tesranetworks.com/releasedailyactivity.php\" (default)",
        kService +
            "ServerUploadURL_IntelligenceEvents = "
            "\"https://analytics.tesranetworks.com/aievents.php\" (default)",
        kService +
            "ServerUploadURL_InstalledSoftware = "
            "\"https://analytics.tesranetworks.com/installedsoftware.php\" (default)",
        kService +
            "ServerUploadURL_PowerEvents = "
            "\"https://analytics.tesranetworks.com/powerevents.php\" (default)",
        kService +
            "ServerUploadURL_CompleteWithInfo = "
            "\"https://analytics.tesranetworks.com/uploadcomplete.php\" (default)",
        kService + "UploadCAFile = \"\" (default; none: the system's certificates alone)",
        kService + "UploadConnectTo = \"\" (default; none: direct connections)",
        kService + "UploadConnectTimeoutSec = 60 (default)",
        kService + "UploadStallTimeoutSec = 30 (default)",
        kSibling + "ActivityLogDirectory = \"%programdata%\\TesraNetworks\\Norvak\\ActivityLog\" " +
            "(default; expands to " + activityLog.substr(0, activityLog.size() - 1) + ")",
        kProduct + "DataCollection = 0 (default; nothing collected)",
        kProduct +
            "UTCTimeFirstUpload = 0 (default; no upload yet: the first cycle stores its time)",
        kProduct + "MachineGUID = \"\" (default; made from a new random GUID at the next start)",
    };
    const auto show = Config({"show"});
    EXPECT_EQ(show.exitCode, 0) << show.err;
    EXPECT_EQ(Lines(show.out), expected);

    // Registration must leave nothing behind that check would complain about. The exit code tells
    // the two outcomes apart for scripts: 0 with no findings, 1 with at least one.
    const auto check = Config({"check"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(check.out, "no findings\n");
}

// One row stores a single value and holds the complete lines that the two verbs must print for it.
// Both lines are written without their newline.
struct FindingCase {
    // The suite is instantiated without a name generator, so the tests are numbered and this label
    // is what identifies a case in the failure output.
    const char* label;
    std::wstring key;
    std::wstring name;
    // Holds the type together with the raw bytes, which lets a row describe data that does not fit
    // its type, such as a REG_DWORD of 3 bytes.
    Registry::Value stored;
    std::string finding;  // check's line
    // In a show line, a colon after "default" introduces the reason why the stored value was
    // refused, while a semicolon introduces a note on what the value in use means. "(default:
    // stored as REG_SZ, read only as REG_DWORD; on)" has both.
    std::string shown;    // show's line of the setting; empty for a name show does not list
};

// GoogleTest prints parameters through this operator. Without it a failing case would show up as a
// dump of the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FindingCase& c) {
    return out << c.label;
}

// Adds only the parameter interface, because ConfigCommandTest already derives from testing::Test
// and TestWithParam would bring in that base a second time.
class ConfigFindings : public ConfigCommandTest, public testing::WithParamInterface<FindingCase> {};

TEST_P(ConfigFindings, CheckReportsItAndShowSaysWhatTheServiceUses) {
    const FindingCase& c = GetParam();
    // The value goes into a root where nothing has been registered or set, so whatever check finds
    // comes from this one value.
    Set(c.key, c.name, c.stored);

    const auto check = Config({"check"});
    EXPECT_EQ(check.exitCode, 1) << check.err;
    // Equality rather than a search: the case fails if check adds a second finding for the same
    // value, or reports any setting that is merely absent.
    EXPECT_EQ(check.out, c.finding + "\n");

    if (!c.shown.empty()) {
        // Any key other than the service and sibling keys counts as the product key. A case under
        // a fourth key would need its own branch here, or it would look for the wrong prefix.
        const std::string prefix = c.key == kServiceKey   ? kService
                                   : c.key == kSiblingKey ? kSibling
                                                          : kProduct;
        // Rows with a shown line must spell the name as show does, because ShowLine matches letter
        // case. The misspelt and oddly cased names leave the field empty and never get here.
        EXPECT_EQ(ShowLine(prefix, Platform::WideToUtf8Lossy(c.name)), c.shown);
    }
}

// Shared by both verbs: check follows it with "; the service uses ...", while show puts it inside
// the parentheses after "default: ".
const std::string kDword = "read only as REG_DWORD";

// Two shapes of finding appear. "Name: problem; the service uses X" means the stored value is
// refused and the default applies: 0xFFFFFFFD reads as signed -3, is below 1, and gives 100 files.
// "Name = value: remark" means the value is used in spite of its effect: a prune count of
// 0xFFFFFFFF stays -1 and empties the table. DataCollection 15 is in binary 1111; three bits name
// kinds of data and the remaining 0x1 is reported. Names are matched without regard to case but
// printed as stored, as dataUPLOADING shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFindings,
    testing::Values(
        FindingCase{"interval_as_text", kServiceKey, L"SaveAndUploadIntervalSec", Text(L"60"),
                    kService + "SaveAndUploadIntervalSec: stored as REG_SZ, " + kDword +
                        "; the service uses 604800",
                    kService + "SaveAndUploadIntervalSec = 604800 (default: stored as REG_SZ, " +
                        kDword + ")"},
        FindingCase{"negative_file_count", kServiceKey, L"MaxFilesToSave", DWord(0xFFFFFFFD),
                    kService + "MaxFilesToSave: -3 is below 1; the service uses 100",
                    kService + "MaxFilesToSave = 100 (default: -3 is below 1)"},
        FindingCase{"negative_retries", kServiceKey, L"MaxUploadRetries", DWord(0xFFFFFFFF),
                    kService + "MaxUploadRetries: -1 is below 0; the service uses 4",
                    kService + "MaxUploadRetries = 4 (default: -1 is below 0)"},
        FindingCase{"zero_stall_timeout", kServiceKey, L"UploadStallTimeoutSec", DWord(0),
                    kService + "UploadStallTimeoutSec: 0 is below 1; the service uses 30", ""},
        FindingCase{"timeout_as_qword", kServiceKey, L"UploadConnectTimeoutSec", QWord(5),
                    kService + "UploadConnectTimeoutSec: stored as REG_QWORD, " + kDword +
                        "; the service uses 60",
                    ""},
        FindingCase{"short_dword", kServiceKey, L"MaxRowsIntelligenceUXTable",
                    Raw(ValueType::DWord, {1, 2, 3}),
                    kService + "MaxRowsIntelligenceUXTable: REG_DWORD of 3 bytes instead of 4; "
                               "the service uses 5000",
                    ""},
        FindingCase{
            "switch_as_text", kServiceKey, L"DataUploading", Text(L"0"),
            kService + "DataUploading: stored as REG_SZ, " + kDword + "; the service uses 1 (on)",
            kService + "DataUploading = 1 (default: stored as REG_SZ, " + kDword + "; on)"},
        FindingCase{"url_as_number", kServiceKey, L"ServerUploadURL_PowerEvents", DWord(1),
                    kService +
                        "ServerUploadURL_PowerEvents: stored as REG_DWORD, read only as REG_SZ; "
                        "the service uses \"https://analytics.tesranetworks.com/powerevents.php\"",
                    ""},
        FindingCase{"url_without_terminator", kServiceKey, L"ServerUploadURL_CompleteWithInfo",
                    Raw(ValueType::String, Utf16(L"https://upload.test/done.php")),
                    kService + "ServerUploadURL_CompleteWithInfo: no terminating zero; the "
                               "service uses "
                               "\"https://analytics.tesranetworks.com/uploadcomplete.php\"",
                    ""},
        FindingCase{"empty_url", kServiceKey, L"ServerUploadURL_UserInteractions", Text(L""),
                    kService + "ServerUploadURL_UserInteractions = \"\": empty: every transfer "
                               "to it fails",
                    kService + "ServerUploadURL_UserInteractions = \"\" (set; empty: every "
                               "transfer to it fails)"},
        FindingCase{"prune_count_zero", kServiceKey, L"NumRowsToPruneIntelligenceUXTable", DWord(0),
                    kService + "NumRowsToPruneIntelligenceUXTable = 0: 0: the table is never "
                               "pruned and grows without bound",
                    ""},
        FindingCase{"prune_count_negative", kServiceKey, L"NumRowsToPruneIntelligenceUXTable",
                    DWord(0xFFFFFFFF),
                    kService + "NumRowsToPruneIntelligenceUXTable = -1: below 0: every row of "
                               "the table goes each time it passes its cap",
                    ""},
        FindingCase{"connect_to_without_address", kServiceKey, L"UploadConnectTo",
                    Text(L"upload.test:8443"),
                    kService + "UploadConnectTo = \"upload.test:8443\": not of the form "
                               "host:443:address:port",
                    ""},
        FindingCase{"ca_file_missing", kServiceKey, L"UploadCAFile", Text(L"/no/such/ca.pem"),
                    kService + "UploadCAFile = \"/no/such/ca.pem\": expands to /no/such/ca.pem, "
                               "which is no file: every transfer fails",
                    ""},
        FindingCase{"unknown_collection_bits", kProductKey, L"DataCollection", DWord(15),
                    kProduct + "DataCollection = 15: user interactions, app/domain statistics, "
                               "intelligence events kept for upload; bits 0x1 mean nothing",
                    ""},
        FindingCase{"first_upload_as_dword", kProductKey, L"UTCTimeFirstUpload", DWord(5),
                    kProduct + "UTCTimeFirstUpload: stored as REG_DWORD, read only as "
                               "REG_QWORD; the service uses 0 (no upload yet: the first cycle "
                               "stores its time)",
                    ""},
        FindingCase{"machine_guid_not_a_guid", kProductKey, L"MachineGUID", Text(L"machine-7"),
                    kProduct + "MachineGUID: not a braced GUID; the service uses "
                               "\"{00000000-0000-0000-0000-000000000000}\" (the stored text is "
                               "left as it is)",
                    kProduct + "MachineGUID = \"{00000000-0000-0000-0000-000000000000}\" "
                               "(default: not a braced GUID; the stored text is left as it is)"},
        FindingCase{"activity_log_directory_under_the_services_key", kServiceKey,
                    L"ActivityLogDirectory", Text(L"/srv/activity"),
                    kService + "ActivityLogDirectory: not read from this key; the service reads "
                               "it from [HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak "
                               "Network Service\\ServiceCFG]",
                    ""},
        FindingCase{"switch_under_the_product_key", kProductKey, L"dataUPLOADING", DWord(0),
                    kProduct + "dataUPLOADING: not read from this key; the service reads it "
                               "from [HKLM\\SYSTEM\\CurrentControlSet\\Services\\Norvak "
                               "Analytics Service\\ServiceCFG]",
                    ""},
        FindingCase{"misspelt_name", kServiceKey, L"SaveAndUploadIntervalSecs", DWord(60),
                    kService + "SaveAndUploadIntervalSecs: unknown value name, the service "
                               "ignores it; did you mean SaveAndUploadIntervalSec?",
                    ""},
        FindingCase{"unknown_name", kServiceKey, L"Colour", Text(L"blue"),
                    kService + "Colour: unknown value name, the service ignores it", ""}));

// These values are unusual but valid, so check must stay silent while show explains each meaning.
// It is the counterpart of the findings suite: a rule in check that becomes too strict fails here.
TEST_F(ConfigCommandTest, CleanRegistryWithSpecialValuesChecksCleanAndShowsTheirMeaning) {
    Set(kServiceKey, L"SaveAndUploadIntervalSec", DWord(3600));
    Set(kServiceKey, L"maxuploadretries", DWord(0));  // names match without regard to case
    Set(kServiceKey, L"DataUploading", DWord(0));
    // Has all four parts of host:443:address:port, unlike the "upload.test:8443" that the findings
    // suite expects to be reported.
    Set(kServiceKey, L"UploadConnectTo", Text(L"upload.test:443:127.0.0.1:8443"));
    // REG_EXPAND_SZ is accepted for a text setting as well, although the finding for a wrong type
    // names only REG_SZ.
    Set(kServiceKey, L"ServerUploadURL_PowerEvents",
        Text(L"https://upload.test/p.php", ValueType::ExpandString));
    Set(kProductKey, L"DataCollection", DWord(14));
    // All 64 bits set read as signed -1, the mark for a refused upload report. It changes how
    // DataCollection is shown further down, so the two values have to be stored together.
    Set(kProductKey, L"UTCTimeFirstUpload", QWord(~std::uint64_t{0}));
    Set(kProductKey, L"MachineGUID", Text(L"{0123abcd-4567-89ab-cdef-0123456789ab}"));
    // Other programs of the family keep their own values under these keys.
    Set(kProductKey, L"InstallPath", Text(L"/opt/norvak"));
    Set(kSiblingKey, L"ActivityLogDirectory", Text(L"%programdata%\\Elsewhere"));
    // Unknown names are tolerated under the sibling and product keys, whereas an unknown name
    // under the service key, such as Colour in the findings suite, is reported.
    Set(kSiblingKey, L"NetworkPollSec", DWord(5));

    const auto check = Config({"check"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_EQ(check.out, "no findings\n");

    EXPECT_EQ(ShowLine(kService, "SaveAndUploadIntervalSec"),
              kService + "SaveAndUploadIntervalSec = 3600 (set)");
    // The value was stored as maxuploadretries, yet show prints its own spelling, which is why the
    // lookup uses that one. 0 is the lowest count allowed, one above the refused -1.
    EXPECT_EQ(
        ShowLine(kService, "MaxUploadRetries"),
        kService + "MaxUploadRetries = 0 (set; no retries: a failed file is not tried again)");
    EXPECT_EQ(ShowLine(kService, "DataUploading"), kService + "DataUploading = 0 (set; off)");
    EXPECT_EQ(ShowLine(kService, "ServerUploadURL_PowerEvents"),
              kService + "ServerUploadURL_PowerEvents = \"https://upload.test/p.php\" (set)");
    EXPECT_EQ(ShowLine(kProduct, "UTCTimeFirstUpload"),
              kProduct +
                  "UTCTimeFirstUpload = -1 (set; the server refused the upload report: no "
                  "uploads or reports, DataCollection is not read; 0 or deleting the value "
                  "resumes uploading)");
    // Show prints the value in effect, not the stored one: while the first upload time is -1 the
    // stored 14 is not read, so the line says 0 and keeps the 14 in parentheses.
    EXPECT_EQ(ShowLine(kProduct, "DataCollection"),
              kProduct +
                  "DataCollection = 0 (set; not read while UTCTimeFirstUpload is -1 "
                  "(stored: 14))");
    // %programdata% stands for var/lib below the temporary root and the backslash becomes a slash,
    // so the stored text expands to <root>/var/lib/Elsewhere.
    EXPECT_EQ(ShowLine(kSibling, "ActivityLogDirectory"),
              kSibling + "ActivityLogDirectory = \"%programdata%\\Elsewhere\" (set; expands to " +
                  (root_.Path() / "var/lib/Elsewhere").lexically_normal().string() + ")");
}

// A relative activity-log directory is noted as taken under the machine root; one that climbs out
// of it is refused for the default, as written or once expanded.
TEST_F(ConfigCommandTest, ActivityLogDirectoryOutsideTheRootIsFlagged) {
    const std::string root = root_.Path().string();
    const std::string byDefault = root + "/var/lib/TesraNetworks/Norvak/ActivityLog";
    const TestSupport::ScopedEnvironment climbing{"NORVAK_CLIMB", "..\\.."};
    const struct {
        const wchar_t* stored;
        std::string check;
        std::string show;
    } cases[] = {
        {L"relative\\dir",
         kSibling +
             "ActivityLogDirectory = \"relative\\dir\": relative: taken under the machine "
             "root, as " +
             root + "/relative/dir",
         kSibling +
             "ActivityLogDirectory = \"relative\\dir\" (set; relative: taken under the "
             "machine root, as " +
             root + "/relative/dir)"},
        {L"..\\..\\etc",
         kSibling +
             "ActivityLogDirectory: \"..\\..\\etc\" expands to ../../etc, which climbs out "
             "of the machine root " +
             root +
             "; the service uses \"%programdata%\\"
             "TesraNetworks\\Norvak\\ActivityLog\" (expands to " +
             byDefault + ")",
         kSibling +
             "ActivityLogDirectory = \"%programdata%\\TesraNetworks\\Norvak\\ActivityLog\" "
             "(default: \"..\\..\\etc\" expands to ../../etc, which climbs out of the "
             "machine root " +
             root + "; expands to " + byDefault + ")"},
        {L"%NORVAK_CLIMB%\\etc",
         kSibling +
             "ActivityLogDirectory: \"%NORVAK_CLIMB%\\etc\" expands to ../../etc, which "
             "climbs out of the machine root " +
             root +
             "; the service uses \"%programdata%"
             "\\TesraNetworks\\Norvak\\ActivityLog\" (expands to " +
             byDefault + ")",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::WideToUtf8Lossy(c.stored));
        Set(kSiblingKey, L"ActivityLogDirectory", Text(c.stored, ValueType::ExpandString));
        const auto check = Config({"check"});
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_EQ(check.out, c.check + "\n");
        if (!c.show.empty()) {
            EXPECT_EQ(ShowLine(kSibling, "ActivityLogDirectory"), c.show);
        }
    }
}

TEST_F(ConfigCommandTest, FirstUploadTimeShowsAsUtcCalendarTime) {
    // Time values are UTC calendar time read as local time.
    Set(kProductKey, L"UTCTimeFirstUpload", QWord(1700000000));
    // Calls RunProcess directly because Config has no way to pass environment variables. With TZ
    // set to UTC, local time and UTC agree, so 1700000000 gives 2023-11-14 22:13:20 whatever the
    // zone of the machine.
    const auto result = TestSupport::RunProcess(TestSupport::BinaryPath("norvakctl"),
                                                {"config", "show"}, {{"TZ", std::string("UTC")}});
    EXPECT_NE(result.out.find(kProduct + "UTCTimeFirstUpload = 1700000000 (set; first upload at "
                                         "2023-11-14 22:13:20 UTC)"),
              std::string::npos)
        << result.out;
}

TEST_F(ConfigCommandTest, UnreadableHiveIsAFindingAndEverySettingReadsAsItsDefault) {
    // A directory where the machine hive belongs cannot be read as a hive.
    std::filesystem::create_directories(RegistryDirectory(root_.Path()) / "HKEY_LOCAL_MACHINE.reg");
    // The hive cannot be read at all, but check still runs to its end and reports this through its
    // normal findings and exit code 1.
    const auto check = Config({"check"});
    EXPECT_EQ(check.exitCode, 1);
    const auto lines = Lines(check.out);
    // Calling front() on an empty vector is undefined, so the test has to stop here if check
    // printed nothing.
    ASSERT_FALSE(lines.empty());
    // SaveAndUploadIntervalSec is the first setting in show's order, so its finding comes first.
    // The search covers the start and the end of the line and leaves out the text between them.
    EXPECT_NE(lines.front().find("SaveAndUploadIntervalSec: cannot be read: "), std::string::npos)
        << check.out;
    EXPECT_NE(lines.front().find("is a directory; the service uses 604800"), std::string::npos)
        << check.out;
}

TEST_F(ConfigCommandTest, BadUsageExitsTwo) {
    // The first element spells out its type because the type of a braced range is deduced from it;
    // the others may then be plain braces. The cases are no verb, an unknown verb and one argument
    // too many.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"verify"}, {"show", "extra"}}) {
        const auto result = Config(args);
        // Exit code 2 is kept for wrong usage, so that a script can tell it from 1, which means
        // findings.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("usage: norvakctl config"), std::string::npos);
    }
}

}  // namespace
