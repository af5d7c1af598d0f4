/*
 * Checks path lookup and text expansion by setting environment variables, calling the functions
 * and comparing their results with literal strings. The expansion cases share one fixed
 * environment, so each input has a single right answer whatever the machine running the tests has
 * set. The ScopedEnvironment objects have to stay alive through the calls they affect, which is
 * why each scope declares them first.
 */
#include "platform/root/machine_root.h"

#include <gtest/gtest.h>

#include "tests/support/printable_text.h"
#include "tests/support/temp_root.h"

namespace Platform {
namespace {

using TestSupport::ScopedEnvironment;

TEST(MachineRoot, DefaultsAndOverrides) {
    {
        ScopedEnvironment root("NORVAK_ROOT", std::nullopt);
        ScopedEnvironment sysfs("NORVAK_SYSFS", "");
        EXPECT_EQ(MachineRoot(), "/");
        EXPECT_EQ(SysfsRoot(), "/sys");
    }
    ScopedEnvironment root("NORVAK_ROOT", "/tmp/x");
    ScopedEnvironment sysfs("NORVAK_SYSFS", "/tmp/fake-sys");
    EXPECT_EQ(UnderRoot("var/lib/norvak/registry"), "/tmp/x/var/lib/norvak/registry");
    EXPECT_EQ(SysfsRoot(), "/tmp/fake-sys");
}

struct ExpandCase {
    const wchar_t* input;
    const wchar_t* expected;
};

// GoogleTest finds this overload by argument lookup. Without it a failing case would be shown as
// the raw bytes of two pointers.
void PrintTo(const ExpandCase& c, std::ostream* out) {
    *out << '"' << TestSupport::PrintableText(c.input) << '"';
}

class ExpandReferences : public testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandReferences, ExpandsKnownNamesOnly) {
    ScopedEnvironment root("NORVAK_ROOT", "/r");
    ScopedEnvironment programData("ProgramData", std::nullopt);
    // With TEMP and TMP both unset, %TEMP% and %tmp% have to fall back to TMPDIR, which gives
    // /scratch.
    ScopedEnvironment temp("TEMP", std::nullopt);
    ScopedEnvironment tmp("TMP", std::nullopt);
    ScopedEnvironment tmpdir("TMPDIR", "/scratch");
    ScopedEnvironment home("NORVAK_TEST_HOME", "/home/op");
    EXPECT_EQ(ExpandEnvironmentReferences(GetParam().input), GetParam().expected);
}

// An unknown reference keeps both its percent signs, and scanning goes on after the closing one:
// %UNDEFINED_NAME%%TEMP% becomes %UNDEFINED_NAME%/scratch. Backslashes pass through expansion
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandReferences,
    testing::Values(ExpandCase{L"%programdata%\\TesraNetworks\\Norvak\\ActivityLog",
                               L"/r/var/lib\\TesraNetworks\\Norvak\\ActivityLog"},
                    ExpandCase{L"%PROGRAMDATA%", L"/r/var/lib"},
                    ExpandCase{L"%TEMP%\\x", L"/scratch\\x"}, ExpandCase{L"%tmp%", L"/scratch"},
                    ExpandCase{L"%norvak_test_home%/a", L"/home/op/a"},
                    ExpandCase{L"no references", L"no references"},
                    ExpandCase{L"%UNDEFINED_NAME%\\a", L"%UNDEFINED_NAME%\\a"},
                    ExpandCase{L"100% sure", L"100% sure"}, ExpandCase{L"%%", L"%%"},
                    ExpandCase{L"%UNDEFINED_NAME%%TEMP%", L"%UNDEFINED_NAME%/scratch"},
                    ExpandCase{L"%TEMP%%TEMP%", L"/scratch/scratch"}, ExpandCase{L"", L""}));

TEST(ExpandReferences, EnvironmentWinsOverDefault) {
    // Set in upper case but referenced in mixed case, so the match has to ignore case here too.
    ScopedEnvironment programData("PROGRAMDATA", "/srv/data");
    EXPECT_EQ(ExpandEnvironmentReferences(L"%ProgramData%"), L"/srv/data");
}

TEST(NativeSeparators, BackslashesBecomeSlashes) {
    EXPECT_EQ(ToNativeSeparators(L"C:\\a\\b/c"), L"C:/a/b/c");
    EXPECT_EQ(ToNativeSeparators(L"/plain/path"), L"/plain/path");
}

}  // namespace
}  // namespace Platform
