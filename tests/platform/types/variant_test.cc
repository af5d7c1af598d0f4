/*
 * Checks a value type that holds one of several alternatives and reports which one by a type
 * number. Each factory fixes the alternative, and equality and the typed getters respect it even
 * where two alternatives hold the same number. Copies and the empty and null states are covered as
 * well.
 */
#include "platform/types/variant.h"

#include <gtest/gtest.h>

#include <variant>

namespace Platform {
namespace {

TEST(Variant, EachFactoryGivesItsTypeNumber) {
    const struct {
        Variant value;
        std::uint16_t typeNumber;
    } cases[] = {
        {Variant(), 0},
        {Variant::Null(), 1},
        {Variant::FromI2(-2), 2},
        {Variant::FromI4(-4), 3},
        {Variant::FromR4(4.0f), 4},
        {Variant::FromR8(8.0), 5},
        {Variant::FromBStr(L"text"), 8},
        {Variant::FromBool(true), 11},
        {Variant::FromI1(-1), 16},
        {Variant::FromUI1(1), 17},
        {Variant::FromUI2(2), 18},
        {Variant::FromUI4(4), 19},
        {Variant::FromI8(-8), 20},
        {Variant::FromUI8(8), 21},
        {Variant::FromInt(22), 22},
        {Variant::FromUInt(23), 23},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToNumber(c.value.Type()), c.typeNumber);
    }
}

TEST(Variant, IntAndI4HoldingTheSameNumberStayDistinct) {
    const Variant asInt = Variant::FromInt(58);
    const Variant asI4 = Variant::FromI4(58);
    EXPECT_NE(asInt, asI4);
    EXPECT_EQ(asInt.Int(), 58);
    // A getter does not convert: asking for a neighbouring type of the same width throws. The cast
    // to void discards the result on purpose.
    EXPECT_THROW((void)asInt.I4(), std::bad_variant_access);
    EXPECT_THROW((void)Variant::FromUInt(1).UI4(), std::bad_variant_access);
}

TEST(Variant, TextKeepsEmbeddedNulsAndCopiesAreIndependent) {
    // The explicit length is needed, since a string built from the literal alone would stop at the
    // NUL after "ab".
    const std::wstring withNul(L"ab\0cd", 5);
    Variant original = Variant::FromBStr(withNul);
    const Variant copy = original;
    // Overwriting the source with another alternative shows that the copy owns its text.
    original = Variant::FromI4(1);
    EXPECT_EQ(copy.BStr(), withNul);
    EXPECT_EQ(copy.BStr().size(), 5u);
}

TEST(Variant, DefaultIsEmptyAndNullIsNotEmpty) {
    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_FALSE(Variant().IsNull());
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_FALSE(Variant::Null().IsEmpty());
    EXPECT_NE(Variant(), Variant::Null());
}

}  // namespace
}  // namespace Platform
