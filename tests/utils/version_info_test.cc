/*
 * Checks what text GetFileVersionString and GetProductVersion give for the version resource of an
 * ELF file. One test reads the built service executable; others write small ELF images into a
 * temporary root, where a .norvak_version section holds a header line followed by \path=value
 * lines. The choice among language tables runs through one parameterised test: a LookupCase
 * supplies the resource lines, the key and the locale, and the locale must be in force before the
 * lookup starts. An absent file, section, table or key is expected to give empty text, not an
 * error.
 */
#include "utils/version_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/types/text.h"
#include "tests/support/child_process.h"
#include "tests/support/elf_file.h"
#include "tests/support/temp_root.h"

namespace Utils {
namespace {

TEST(VersionInfo, ServiceExecutableCarriesTheProjectVersion) {
    const std::wstring service =
        Platform::Utf8ToWideLossy(TestSupport::BinaryPath("norvaknetworktrackingservice").string());
    EXPECT_EQ(GetFileVersionString(service, L"ProductVersion"),
              Platform::Utf8ToWideLossy(NORVAK_PROJECT_VERSION));
    EXPECT_EQ(GetFileVersionString(service, L"FileVersion"),
              Platform::Utf8ToWideLossy(NORVAK_PROJECT_VERSION));
    EXPECT_EQ(GetFileVersionString(service, L"productname"), L"Norvak Analytics Service");
    EXPECT_EQ(GetFileVersionString(service, L"CompanyLogo"), L"");
}

TEST(VersionInfo, ProgramWithoutResourceHasNoProductVersion) {
    EXPECT_EQ(GetProductVersion(), L"");
}

struct LookupCase {
    // The name generator of the suite uses this as the last part of the test name, so it may hold
    // letters, digits and underscores and must be unique in the suite; GoogleTest rejects other
    // names.
    const char* name;
    std::string resourceLines;  // after the first line
    std::wstring key;
    std::string userLocale;  // LC_ALL
    std::wstring expected;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter.
// Without it, a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionInfoLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(VersionInfoLookup, ChoosesTheTableAsTheTranslationsSay) {
    const LookupCase& c = GetParam();
    TestSupport::TempMachineRoot root;
    // Set before the lookup because the expected table can depend on the user's language, and
    // restricted to this scope so that one case's locale does not leak into the next.
    TestSupport::ScopedEnvironment locale("LC_ALL", c.userLocale);
    const auto path = root.Path() / "fixture.elf";
    TestSupport::WriteBinaryFile(
        path, TestSupport::MakeElfImage(
                  {{".norvak_version", "NorvakVersionResource 1\n" + c.resourceLines + '\0'}})
                  .bytes);
    EXPECT_EQ(GetFileVersionString(Platform::Utf8ToWideLossy(path.string()), c.key), c.expected);
}

const std::wstring kLongKey(1100, L'K');

// A Translation line lists language and code page pairs, and each pair names a table: 0407 04E4
// stands for 040704E4, with letter case ignored. Pairs are tried in order until one gives
// non-empty text. If none does, the user's language with 04B0 is tried, unless the first pair
// already has that language. So under en_US, 0409 04E4 alone gives nothing although 040904B0 holds
// the key, while 0407 04E4 leads to 040904B0 and its text.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionInfoLookup,
    testing::Values(LookupCase{"OnePair",
                               "\\VarFileInfo\\Translation=0409 04B0\n"
                               "\\StringFileInfo\\040904b0\\ProductVersion=1.2.3.4\n",
                               L"ProductVersion", "en_US.UTF-8", L"1.2.3.4"},
                    LookupCase{"OnlySecondPairHoldsTheKey",
                               "\\VarFileInfo\\Translation=0407 04E4 0409 04B0\n"
                               "\\StringFileInfo\\040704E4\\FileVersion=7\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=2.0\n",
                               L"ProductVersion", "en_US.UTF-8", L"2.0"},
                    LookupCase{"FirstPairThatHoldsTheKeyDecides",
                               "\\VarFileInfo\\Translation=0407 04E4 0409 04B0\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=english\n"
                               "\\StringFileInfo\\040704E4\\ProductVersion=deutsch\n",
                               L"ProductVersion", "en_US.UTF-8", L"deutsch"},
                    LookupCase{"EmptyValueCountsAsMissing",
                               "\\VarFileInfo\\Translation=0407 04E4 0409 04B0\n"
                               "\\StringFileInfo\\040704E4\\ProductVersion=\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=3.1\n",
                               L"ProductVersion", "en_US.UTF-8", L"3.1"},
                    LookupCase{"NoTableLooksUnderUserLanguageAndUnicode",
                               "\\StringFileInfo\\040904B0\\ProductVersion=english\n"
                               "\\StringFileInfo\\040704B0\\ProductVersion=deutsch\n",
                               L"ProductVersion", "de_DE.UTF-8", L"deutsch"},
                    LookupCase{"NoTableAndNoTableOfTheUserLanguage",
                               "\\StringFileInfo\\040904B0\\ProductVersion=english\n",
                               L"ProductVersion", "de_DE.UTF-8", L""},
                    LookupCase{"FirstPairOfUserLanguageMeansNoExtraLookup",
                               "\\VarFileInfo\\Translation=0409 04E4\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=unicode table\n",
                               L"ProductVersion", "en_US.UTF-8", L""},
                    LookupCase{"FirstPairOfOtherLanguageFallsBackToUserLanguage",
                               "\\VarFileInfo\\Translation=0407 04E4\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=unicode table\n",
                               L"ProductVersion", "en_US.UTF-8", L"unicode table"},
                    LookupCase{"MissingKey",
                               "\\VarFileInfo\\Translation=0409 04B0\n"
                               "\\StringFileInfo\\040904B0\\ProductVersion=1.0\n",
                               L"FileVersion", "en_US.UTF-8", L""},
                    LookupCase{"PathBeyondTheBufferIsNotLookedUp",
                               "\\VarFileInfo\\Translation=0409 04B0\n"
                               "\\StringFileInfo\\040904B0\\" +
                                   std::string(kLongKey.begin(), kLongKey.end()) + "=found\n",
                               kLongKey, "en_US.UTF-8", L""}),
    [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(VersionInfo, FilesWithoutResourceGiveEmptyText) {
    TestSupport::TempMachineRoot root;
    const auto path = root.Path() / "plain.elf";
    // A well-formed ELF image without the version section, so the empty result is due to the
    // missing section and not to a file that cannot be parsed.
    TestSupport::WriteBinaryFile(path, TestSupport::MakeElfImage({{".text", "code"}}).bytes);
    EXPECT_EQ(GetFileVersionString(Platform::Utf8ToWideLossy(path.string()), L"ProductVersion"),
              L"");
    EXPECT_EQ(GetFileVersionString(L"/nonexistent/file", L"ProductVersion"), L"");
    EXPECT_EQ(GetFileVersionString(L"", L"ProductVersion"), L"");
}

}  // namespace
}  // namespace Utils
