/*
 * Checks FormatWString, which fills a printf-style wide format from its arguments and returns a
 * std::wstring. The first two tests compare whole results, the third asks for more than 15000
 * characters, and the last expects std::invalid_argument where format and arguments disagree.
 * Narrow and wide literals, std::string, std::wstring and integers of several widths are passed
 * directly, so a result depends on the argument's type as well as on the conversion letter.
 */
#include "utils/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace Utils {
namespace {

TEST(FormatWString, TheServiceFormatTexts) {
    // The quotes, parentheses and semicolon arrive through an argument, so they must come out
    // unchanged.
    const std::wstring sql = L"INSERT INTO MachineData Values ('x');";
    EXPECT_EQ(FormatWString(L"%hs(%d) : %ls - ", "activitylogdb.cc", 42, L"TableInsert"),
              L"activitylogdb.cc(42) : TableInsert - ");
    EXPECT_EQ(FormatWString(L"TableInsertIntoMachineData Failed.  SQL is -->%ls<--", sql),
              L"TableInsertIntoMachineData Failed.  SQL is -->" + sql + L"<--");
    EXPECT_EQ(FormatWString(L"DELETE FROM IntelligenceEvents_UX WHERE id IN(SELECT id FROM "
                            L"IntelligenceEvents_UX ORDER BY id ASC LIMIT %ld)",
                            std::int32_t{500}),
              L"DELETE FROM IntelligenceEvents_UX WHERE id IN(SELECT id FROM "
              L"IntelligenceEvents_UX ORDER BY id ASC LIMIT 500)");
    EXPECT_EQ(FormatWString(L"timeT=%lld, lProviderID=%ld, Nanoseconds=%lld",
                            std::int64_t{1709622489}, 205L, std::uint64_t{250000000}),
              L"timeT=1709622489, lProviderID=205, Nanoseconds=250000000");
    EXPECT_EQ(FormatWString(L"TdhGetEventInformation failed with 0x%x.\n", 0x80070057u),
              L"TdhGetEventInformation failed with 0x80070057.\n");
    EXPECT_EQ(FormatWString(L"Failed to allocate memory for event info (size=%lu).\n",
                            std::uint32_t{4096}),
              L"Failed to allocate memory for event info (size=4096).\n");
}

TEST(FormatWString, ConversionsFlagsWidthAndPrecision) {
    // Every result is computed while this array is built, so a throw from one row ends the test
    // before any row is compared. The h and hh modifiers do narrow: 70000 as %hd is 70000 - 65536
    // = 4464, and 511 as %hhu keeps its low eight bits, 255.
    const struct {
        std::wstring result;
        // Comparing a std::wstring with this pointer uses the string's full length, so a result
        // that kept the characters after an embedded NUL would not match.
        const wchar_t* expected;
    } cases[] = {
        {FormatWString(L"100%%"), L"100%"},
        {FormatWString(L"[%5d|%-5d|%05d|%+d]", 42, 42, 42, 42), L"[   42|42   |00042|+42]"},
        {FormatWString(L"[%*d|%-*d]", 4, 7, 3, 7), L"[   7|7  ]"},
        {FormatWString(L"%.3ls|%6ls|%-6ls|", L"abcdef", L"ab", L"ab"), L"abc|    ab|ab    |"},
        {FormatWString(L"%s/%hs/%ls", "narrow", std::string("n2"), std::wstring(L"wide")),
         L"narrow/n2/wide"},
        {FormatWString(L"%s", "\xC3\xA9t\xC3\xA9"), L"\u00E9t\u00E9"},
        {FormatWString(L"%c%lc", L'x', L'\u20AC'), L"x\u20AC"},
        {FormatWString(L"%.2f|%g|%e", 3.14159, 0.0001, 1500.0), L"3.14|0.0001|1.500000e+03"},
        {FormatWString(L"%x|%X|%#o", 255, 255u, 8), L"ff|FF|010"},
        // Integers print at their own width, whatever the length modifier says.
        {FormatWString(L"%u|%lu", -1, std::int64_t{-1}), L"4294967295|18446744073709551615"},
        {FormatWString(L"%d", 4294967295u), L"-1"},
        {FormatWString(L"%ld", std::numeric_limits<std::int64_t>::min()), L"-9223372036854775808"},
        {FormatWString(L"%hd|%hhu", 70000, 511), L"4464|255"},
        // C strings end at their first NUL; a null pointer prints as (null).
        {FormatWString(L"%ls", std::wstring(L"ab\0cd", 5)), L"ab"},
        {FormatWString(L"%ls", static_cast<const wchar_t*>(nullptr)), L"(null)"},
        {FormatWString(L"no conversions"), L"no conversions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST(FormatWString, GrowsBeyondAnyFixedBuffer) {
    const std::wstring longText(5000, L'q');
    // The text and its two brackets take 5002 characters; %10000d then pads the 1 with 9999 spaces
    // in front.
    const std::wstring result = FormatWString(L"<%ls>%10000d", longText, 1);
    // Fatal on mismatch, because back() below is undefined on an empty string.
    ASSERT_EQ(result.size(), 5002u + 10000u);
    EXPECT_EQ(result.substr(0, 5002), L"<" + longText + L">");
    EXPECT_EQ(result.back(), L'1');
}

TEST(FormatWString, MismatchedArgumentsAreRejected) {
    EXPECT_THROW(FormatWString(L"%d", L"text"), std::invalid_argument);
    EXPECT_THROW(FormatWString(L"%ls", 42), std::invalid_argument);
    // The second conversion has no argument left.
    EXPECT_THROW(FormatWString(L"%d %d", 1), std::invalid_argument);
    EXPECT_THROW(FormatWString(L"%n", 1), std::invalid_argument);
    // The percent sign ends the format without a conversion letter.
    EXPECT_THROW(FormatWString(L"50%"), std::invalid_argument);
    EXPECT_THROW(FormatWString(L"%y", 1), std::invalid_argument);
}

}  // namespace
}  // namespace Utils
