/*
 * Checks how the locale variables of the environment become a numeric language identifier. Each
 * case sets LC_ALL, LC_MESSAGES and LANG together and compares the one result. The rows cover the
 * precedence of the variables, the parsing of a locale name and the fallback to 0x0409.
 */
#include "platform/version/user_language.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/printable_text.h"
#include "tests/support/temp_root.h"

namespace Platform::Version {
namespace {

// A variable without a value here counts as not set, which differs from the empty text in one of
// the rows.
struct LanguageCase {
    std::optional<std::string> all;
    std::optional<std::string> messages;
    std::optional<std::string> lang;
    std::uint16_t expected;
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << TestSupport::EnvironmentText()
                .Add("LC_ALL", c.all)
                .Add("LC_MESSAGES", c.messages)
                .Add("LANG", c.lang)
                .Text();
}

class UserLanguage : public testing::TestWithParam<LanguageCase> {};

TEST_P(UserLanguage, FollowsTheLocaleOfMessages) {
    const LanguageCase& c = GetParam();
    // All three are controlled in every case, so the locale of whoever runs the tests cannot leak
    // in.
    TestSupport::ScopedEnvironment all("LC_ALL", c.all);
    TestSupport::ScopedEnvironment messages("LC_MESSAGES", c.messages);
    TestSupport::ScopedEnvironment lang("LANG", c.lang);
    EXPECT_EQ(UserDefaultLanguage(), c.expected);
}

// An empty LC_ALL is passed over, but "C" is a real answer and hides the German LC_MESSAGES. The
// low ten bits are the language and the rest the regional variant: 0x0C07 is 3 << 10 | 7. A region
// without its own entry, as in de_LU, gets 0x0407.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserLanguage,
    testing::Values(LanguageCase{"de_AT.UTF-8", "fr_FR", "ja_JP", 0x0C07},
                    LanguageCase{"de_LU.UTF-8", std::nullopt, std::nullopt, 0x0407},
                    LanguageCase{"", "fr_CA.UTF-8", "ja_JP", 0x0C0C},
                    LanguageCase{std::nullopt, std::nullopt, "ja_JP.UTF-8", 0x0411},
                    LanguageCase{std::nullopt, std::nullopt, "en_GB.UTF-8@euro", 0x0809},
                    LanguageCase{std::nullopt, std::nullopt, "pt", 0x0816},
                    LanguageCase{"C", "de_DE", std::nullopt, 0x0409},
                    LanguageCase{"POSIX", std::nullopt, std::nullopt, 0x0409},
                    LanguageCase{"xx_YY.UTF-8", std::nullopt, std::nullopt, 0x0409},
                    LanguageCase{std::nullopt, std::nullopt, std::nullopt, 0x0409}));

}  // namespace
}  // namespace Platform::Version
