/*
 * Checks how a Variant is read as a 32-bit number, a 64-bit number or text. Each reader returns
 * whether the conversion worked and must leave its out parameter alone on failure, so the failing
 * cases start from a known value and look for it afterwards.
 */
#include "utils/variant_conversion.h"

#include <gtest/gtest.h>

#include <limits>

namespace Utils {
namespace {

using Platform::Variant;

TEST(VariantToInt, ReadsNumbersAndNumericText) {
    // Text may have blanks around the number, 2.5 loses its fraction, and a true boolean is -1,
    // all bits set, as COM defines VARIANT_TRUE.
    const struct {
        Variant value;
        std::int32_t expected;
    } cases[] = {
        {Variant::FromBStr(L"42"), 42},
        {Variant::FromBStr(L" -7 "), -7},
        {Variant::FromI4(-5), -5},
        {Variant::FromInt(58), 58},
        {Variant::FromI2(200), 200},
        {Variant::FromUI2(65535), 65535},
        {Variant::FromUI4(2147483647), 2147483647},
        {Variant::FromR8(2.5), 2},
        {Variant::FromBool(true), -1},
    };
    for (const auto& c : cases) {
        std::int32_t out = 0;
        EXPECT_TRUE(VariantToInt(c.value, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(VariantToInt, ValuesThatDoNotConvertLeaveTheOutValue) {
    // The two numbers lie one past each end of the 32-bit range, 2147483647 and -2147483648; they
    // must fail, not wrap.
    for (const Variant& value :
         {Variant::FromBStr(L"x"), Variant::FromBStr(L"high"), Variant(), Variant::Null(),
          Variant::FromBStr(L""), Variant::FromUI4(2147483648u), Variant::FromI8(-2147483649LL)}) {
        std::int32_t out = 123;
        EXPECT_FALSE(VariantToInt(value, out));
        EXPECT_EQ(out, 123);
    }
}

TEST(VariantToInt64, ReadsTheWholeSixtyFourBitRange) {
    std::int64_t out = 0;
    EXPECT_TRUE(VariantToInt64(Variant::FromUI8(5000), out));
    EXPECT_EQ(out, 5000);
    EXPECT_TRUE(VariantToInt64(Variant::FromBStr(L"9223372036854775807"), out));
    EXPECT_EQ(out, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(VariantToInt64(Variant::FromI8(std::numeric_limits<std::int64_t>::min()), out));
    EXPECT_EQ(out, std::numeric_limits<std::int64_t>::min());

    // One check after the three failing calls is enough, since a write by one of them would
    // replace the 9. The first value, 2 to the power 63, is one above the largest signed number.
    out = 9;
    EXPECT_FALSE(VariantToInt64(Variant::FromUI8(std::uint64_t{1} << 63), out));
    EXPECT_FALSE(VariantToInt64(Variant(), out));
    EXPECT_FALSE(VariantToInt64(Variant::FromBStr(L"1.5.2"), out));
    EXPECT_EQ(out, 9);
}

TEST(VariantToString, GivesTextUpToTheFirstNulAndConvertsOtherTypes) {
    const struct {
        Variant value;
        std::wstring expected;
    } cases[] = {
        {Variant::FromBStr(L"Browser"), L"Browser"},
        {Variant::FromBStr(std::wstring(L"ab\0cd", 5)), L"ab"},
        {Variant::FromBStr(L""), L""},
        {Variant::FromInt(-60), L"-60"},
        {Variant::FromUI8(18446744073709551615u), L"18446744073709551615"},
        {Variant::FromBool(true), L"-1"},
        {Variant::FromBool(false), L"0"},
    };
    // The start text must give way even to an empty result: an empty string converts, whereas an
    // empty Variant does not.
    for (const auto& c : cases) {
        std::wstring out = L"before";
        EXPECT_TRUE(VariantToString(c.value, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(VariantToString, EmptyAndNullLeaveTheOutValue) {
    for (const Variant& value : {Variant(), Variant::Null()}) {
        std::wstring out = L"before";
        EXPECT_FALSE(VariantToString(value, out));
        EXPECT_EQ(out, L"before");
    }
}

}  // namespace
}  // namespace Utils
