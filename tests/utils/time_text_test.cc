#include "utils/time_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/temp_root.h"

namespace Utils {
namespace {

// 2024-03-05 07:08:09 UTC.
constexpr std::int64_t kMorning = 1709622489;

TEST(TimeToText, WritesLocalTimeZeroPadded) {
    const struct {
        const char* zone;
        std::int64_t seconds;
        const wchar_t* text;
    } cases[] = {
        {"UTC0", kMorning, L"2024-03-05 07:08:09"},
        {"UTC0", 0, L"1970-01-01 00:00:00"},
        {"XST-2", kMorning, L"2024-03-05 09:08:09"},
        // Local midnight of a machine at UTC+2.
        {"XST-2", 1709589600, L"2024-03-05 00:00:00"},
        {"XST+5", kMorning, L"2024-03-05 02:08:09"},
        // Summer time of a zone with daylight-saving rules.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, L"2024-07-01 14:00:00"},
        {"UTC0", 4102444799, L"2099-12-31 23:59:59"},
        // A year below 1000 still has four digits.
        {"UTC0", -30610224001, L"0999-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.seconds));
        const TestSupport::ScopedEnvironment tz("TZ", c.zone);
        EXPECT_EQ(TimeToText(c.seconds), c.text);
    }
}

TEST(TimeToText, TimeTheCLibraryCannotConvertGivesEmptyText) {
    const TestSupport::ScopedEnvironment tz("TZ", "UTC0");
    EXPECT_EQ(TimeToText(std::numeric_limits<std::int64_t>::max()), L"");
}

TEST(TmToText, WritesTheFieldsAsTheyAre) {
    std::tm startOfDay{};
    startOfDay.tm_year = 124;
    startOfDay.tm_mon = 2;
    startOfDay.tm_mday = 5;
    EXPECT_EQ(TmToText(startOfDay), L"2024-03-05 00:00:00");

    std::tm full{};
    full.tm_year = 99;
    full.tm_mon = 11;
    full.tm_mday = 31;
    full.tm_hour = 23;
    full.tm_min = 59;
    full.tm_sec = 58;
    EXPECT_EQ(TmToText(full), L"1999-12-31 23:59:58");

    // Unlike TimeToText, the year has no leading zeros.
    std::tm early{};
    early.tm_year = 999 - 1900;
    early.tm_mon = 0;
    early.tm_mday = 1;
    EXPECT_EQ(TmToText(early), L"999-01-01 00:00:00");
}

}  // namespace
}  // namespace Utils
