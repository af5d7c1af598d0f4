#include "platform/types/number_punctuation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace Platform {
namespace {

TEST(NumberPunctuation, CLocaleHasAPointAndNoThousandsSeparator) {
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NumberPunctuation::OfLocale(name), (NumberPunctuation{L'.', std::nullopt}));
    }
}

TEST(NumberPunctuation, UnknownLocaleFallsBackToTheCLocale) {
    EXPECT_EQ(NumberPunctuation::OfLocale("xx_NOWHERE.UTF-8"), NumberPunctuation{});
}

// glibc's newlocale keeps its copy of LOCPATH on every call; that leak is not ours to report.
NumberPunctuation OfLocaleUnderLocPath(const char* name) {
#if defined(__SANITIZE_ADDRESS__)
    const __lsan::ScopedDisabler glibcLeak;
#endif
    return NumberPunctuation::OfLocale(name);
}

// A locale with grouping, compiled into a private directory, as the test machine may have
// only the C locales installed.
TEST(NumberPunctuation, ReadsTheSeparatorsOfAnInstalledLocale) {
    if (::access("/usr/bin/localedef", X_OK) != 0 ||
        !std::filesystem::exists("/usr/share/i18n/locales/de_DE"))
        GTEST_SKIP() << "localedef or the locale sources are not installed";
    const TestSupport::TempMachineRoot directory;  // a temporary directory, removed afterwards
    const auto result = TestSupport::RunProcess(
        "/usr/bin/localedef",
        {"-i", "de_DE", "-f", "UTF-8", (directory.Path() / "de_DE.UTF-8").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const TestSupport::ScopedEnvironment localePath("LOCPATH", directory.Path().string());
    EXPECT_EQ(OfLocaleUnderLocPath("de_DE.UTF-8"), (NumberPunctuation{L',', L'.'}));
}

}  // namespace
}  // namespace Platform
