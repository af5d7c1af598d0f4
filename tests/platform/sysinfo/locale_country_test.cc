/*
 * Sets the locale variables for one case at a time and checks the country code taken from them.
 * LC_ALL comes before LC_ADDRESS, and that before LANG; the first one with a value decides.
 */
#include "platform/sysinfo/locale_country.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/printable_text.h"
#include "tests/support/temp_root.h"

namespace Platform::SysInfo {
namespace {

struct CountryCase {
    // nullopt stands for an unset variable, while "" is one that is set but empty.
    std::optional<std::string> all;
    std::optional<std::string> address;
    std::optional<std::string> lang;
    std::string expected;
};

void PrintTo(const CountryCase& c, std::ostream* out) {
    *out << TestSupport::EnvironmentText()
                .Add("LC_ALL", c.all)
                .Add("LC_ADDRESS", c.address)
                .Add("LANG", c.lang)
                .Text();
}

class LocaleCountryTest : public testing::TestWithParam<CountryCase> {};

TEST_P(LocaleCountryTest, IsTheTerritoryOfTheAddressLocale) {
    const CountryCase& c = GetParam();
    // The guards live until the end of the test, so all three variables hold during the call.
    TestSupport::ScopedEnvironment all("LC_ALL", c.all);
    TestSupport::ScopedEnvironment address("LC_ADDRESS", c.address);
    TestSupport::ScopedEnvironment lang("LANG", c.lang);
    EXPECT_EQ(LocaleCountry(), c.expected);
}

// An empty LC_ALL is passed over, giving "CA" from LC_ADDRESS, but "C" counts as a value: it ends
// the search with no country although LANG names "US". "de_at" is put in upper case, and the
// numeric area in "es_419" is not a country code.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleCountryTest,
    testing::Values(CountryCase{"de_AT.UTF-8", "fr_CA.UTF-8", "en_US.UTF-8", "AT"},
                    CountryCase{"", "fr_CA.UTF-8", "en_US.UTF-8", "CA"},
                    CountryCase{std::nullopt, std::nullopt, "en_GB.ISO-8859-1@euro", "GB"},
                    CountryCase{"sr_RS@latin", std::nullopt, std::nullopt, "RS"},
                    CountryCase{"de_at", std::nullopt, std::nullopt, "AT"},
                    CountryCase{"C", std::nullopt, "en_US.UTF-8", ""},
                    CountryCase{"POSIX", std::nullopt, std::nullopt, ""},
                    CountryCase{"C.UTF-8", std::nullopt, std::nullopt, ""},
                    CountryCase{"en", std::nullopt, std::nullopt, ""},
                    CountryCase{"es_419.UTF-8", std::nullopt, std::nullopt, ""},
                    CountryCase{std::nullopt, std::nullopt, std::nullopt, ""}));

}  // namespace
}  // namespace Platform::SysInfo
