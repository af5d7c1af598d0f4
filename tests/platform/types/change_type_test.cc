/*
 * Checks how ChangeType turns a Variant into another type: which inputs convert, what they become,
 * and whether a refusal is an overflow or a type mismatch. Most tests are tables of cases handed
 * to one shared helper, which runs each case under a given punctuation and also checks that a
 * failed conversion leaves its output alone. Range limits and texts that must be refused are
 * looped over directly, because their cases follow one pattern. Punctuation is passed in
 * explicitly so that results do not depend on the machine's locale; the last test alone reads the
 * user's settings.
 */
#include "platform/types/change_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "platform/types/text.h"

namespace Platform {

// Readable failure messages: the type number and the value.
void PrintTo(const Variant& value, std::ostream* os) {
    *os << "VT " << ToNumber(value.Type()) << ' ';
    // Empty and Null carry no value, so the type number already says everything. They also could
    // not be told apart usefully by text: Empty converts to an empty string and Null does not
    // convert at all.
    switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            break;
        // Text is printed directly, not through ChangeType. The quotes make leading and trailing
        // blanks visible, which matters for inputs such as " 42 ".
        case VarType::BStr:
            *os << '"' << WideToUtf8Lossy(value.BStr()) << '"';
            break;
        // Numbers are printed with the conversion under test, in C punctuation. If that conversion
        // fails, the message still holds the type number written above.
        default: {
            Variant text;
            if (Succeeded(ChangeType(value, VarType::BStr, text, NumberPunctuation{})))
                *os << WideToUtf8Lossy(text.BStr());
        }
    }
}

namespace {

// The default-constructed value stands for a point as decimal separator and no thousands
// separator, so "1,000" is no number under it.
const NumberPunctuation kC{};                  // the C locale: no thousands separator
const NumberPunctuation kEnglish{L'.', L','};  // 1,234.5
const NumberPunctuation kGerman{L',', L'.'};   // 1.234,5

// One row of a conversion table. Rows are written as braced lists, so the order of the fields
// matters.
struct Case {
    Variant in;
    VarType target;
    // Decides how the helper reads the row: a success code makes it compare with the expected
    // value, a failure code makes it look for an unchanged output.
    HResult result;
    // Rows that fail write {} here, which is an Empty Variant and is not looked at.
    Variant expected;  // compared only on success
};

// Runs each row on its own and uses EXPECT throughout, so one wrong row does not hide the results
// of the rows after it.
void ExpectConversions(const std::vector<Case>& cases, const NumberPunctuation& punctuation) {
    for (const auto& c : cases) {
        // Names the row in a failure message, since the line number alone would point into this
        // loop. PrintToString reaches PrintTo by argument-dependent lookup, which does not see the
        // unnamed namespace; PrintTo therefore has to stay outside it.
        SCOPED_TRACE(::testing::PrintToString(c.in) + " to VT " +
                     std::to_string(ToNumber(c.target)));
        // A recognisable value put into the output before the call. If ChangeType cleared or
        // half-filled its output before failing, the comparison below would show it; starting from
        // an Empty Variant would hide a clearing.
        const Variant untouched = Variant::FromBStr(L"untouched");
        Variant out = untouched;
        // Both codes are compared as numbers, so a mismatch prints the result codes themselves.
        EXPECT_EQ(ToNumber(ChangeType(c.in, c.target, out, punctuation)), ToNumber(c.result));
        // On success the output must hold the expected value, on failure it must still be the
        // marker text.
        EXPECT_EQ(out, Succeeded(c.result) ? c.expected : untouched);
    }
}

constexpr HResult kOk = HResult::Ok;
constexpr HResult kOverflow = HResult::Overflow;
constexpr HResult kMismatch = HResult::TypeMismatch;

TEST(ChangeType, FloatingPointToIntegerRoundsHalfToEven) {
    ExpectConversions(
        {
            {Variant::FromR8(2.5), VarType::I4, kOk, Variant::FromI4(2)},
            {Variant::FromR8(3.5), VarType::I4, kOk, Variant::FromI4(4)},
            {Variant::FromR8(-2.5), VarType::I4, kOk, Variant::FromI4(-2)},
            {Variant::FromR8(-3.5), VarType::I4, kOk, Variant::FromI4(-4)},
            {Variant::FromR8(0.5), VarType::I4, kOk, Variant::FromI4(0)},
            {Variant::FromR8(2.4999999), VarType::I4, kOk, Variant::FromI4(2)},
            {Variant::FromR8(2.5000001), VarType::I4, kOk, Variant::FromI4(3)},
            {Variant::FromR8(-0.4), VarType::UI4, kOk, Variant::FromUI4(0)},
            {Variant::FromR4(1.5f), VarType::Int, kOk, Variant::FromInt(2)},
            {Variant::FromR8(1e19), VarType::UI8, kOk,
             Variant::FromUI8(10'000'000'000'000'000'000u)},
            // Rounding comes first, then the range check.
            {Variant::FromR8(127.5), VarType::I1, kOverflow, {}},
            {Variant::FromR8(-128.5), VarType::I1, kOk, Variant::FromI1(-128)},
            {Variant::FromR8(1e19), VarType::I8, kOverflow, {}},
            {Variant::FromR8(std::nan("")), VarType::I4, kOverflow, {}},
            {Variant::FromR8(std::numeric_limits<double>::infinity()), VarType::I8, kOverflow, {}},
        },
        kC);
}

// Both ends of each range must convert and the next integer beyond either end must fail. The eight
// types up to 32 bits share a loop; the 64-bit types need the table below it.
TEST(ChangeType, IntegersOutsideTheTargetRangeOverflow) {
    // The limits are held in 64 bits so that min - 1 and max + 1 can be computed without
    // overflowing. That would not work for I8 itself, and the maximum of UI8 would not fit.
    struct Range {
        VarType type;
        std::int64_t min;
        std::int64_t max;
    };
    const Range ranges[] = {
        {VarType::I1, -128, 127},
        {VarType::UI1, 0, 255},
        {VarType::I2, -32768, 32767},
        {VarType::UI2, 0, 65535},
        {VarType::I4, -2147483648LL, 2147483647},
        {VarType::Int, -2147483648LL, 2147483647},
        {VarType::UI4, 0, 4294967295LL},
        {VarType::UInt, 0, 4294967295LL},
    };
    // Each limit goes to the narrow type and back to I8, so a single accessor can check the value
    // whatever the target type is. For I1 the calls try -128 and 127, then -129 and 128.
    for (const auto& range : ranges) {
        SCOPED_TRACE("VT " + std::to_string(ToNumber(range.type)));
        Variant out;
        EXPECT_EQ(ChangeType(Variant::FromI8(range.min), range.type, out, kC), kOk);
        Variant back;
        // ASSERT stops the test here, because reading back as an I8 makes sense only once this
        // conversion has succeeded.
        ASSERT_EQ(ChangeType(out, VarType::I8, back, kC), kOk);
        EXPECT_EQ(back.I8(), range.min);
        EXPECT_EQ(ChangeType(Variant::FromI8(range.max), range.type, out, kC), kOk);
        ASSERT_EQ(ChangeType(out, VarType::I8, back, kC), kOk);
        EXPECT_EQ(back.I8(), range.max);
        EXPECT_EQ(ChangeType(Variant::FromI8(range.min - 1), range.type, out, kC), kOverflow);
        EXPECT_EQ(ChangeType(Variant::FromI8(range.max + 1), range.type, out, kC), kOverflow);
    }
    constexpr auto kI8Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto kI8Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto kUI8Max = std::numeric_limits<std::uint64_t>::max();
    // The 64-bit limits are tried one step to either side. 1 << 63 is one more than the largest
    // I8. The text 18446744073709551615 must fit UI8 and the text ending in 616 must not; a double
    // cannot tell these two apart, as the first rounds to the second, so the digits have to be
    // read exactly. The last row covers a floating-point target: 1e39 is above the largest float,
    // about 3.4e38.
    ExpectConversions(
        {
            {Variant::FromUI8(kI8Max), VarType::I8, kOk, Variant::FromI8(kI8Max)},
            {Variant::FromUI8(std::uint64_t{1} << 63), VarType::I8, kOverflow, {}},
            {Variant::FromI8(kI8Min), VarType::I8, kOk, Variant::FromI8(kI8Min)},
            {Variant::FromI8(-1), VarType::UI8, kOverflow, {}},
            {Variant::FromI8(0), VarType::UI8, kOk, Variant::FromUI8(0)},
            {Variant::FromBStr(L"18446744073709551615"), VarType::UI8, kOk,
             Variant::FromUI8(kUI8Max)},
            {Variant::FromBStr(L"18446744073709551616"), VarType::UI8, kOverflow, {}},
            {Variant::FromBStr(L"-9223372036854775808"), VarType::I8, kOk, Variant::FromI8(kI8Min)},
            {Variant::FromBStr(L"-9223372036854775809"), VarType::I8, kOverflow, {}},
            {Variant::FromBStr(L"9223372036854775807"), VarType::I8, kOk, Variant::FromI8(kI8Max)},
            {Variant::FromBStr(L"1e30"), VarType::UI8, kOverflow, {}},
            {Variant::FromUI2(65535), VarType::I4, kOk, Variant::FromI4(65535)},
            {Variant::FromUI4(3'000'000'000u), VarType::I4, kOverflow, {}},
            {Variant::FromR8(1e39), VarType::R4, kOverflow, {}},
        },
        kC);
}

// Text may have white space around it, a sign, leading zeros, a bare point on either side and an
// exponent. The exponent applies before rounding: 25e-1 is 2.5 and gives 2, and 0.0001e4 is
// exactly 1. Hexadecimal digits fill the target's bits, so &HFFFF is -1 as I2 but 65535 as I4, and
// &H10000 needs a 17th bit and overflows I2. A number too small for a double becomes 0, while one
// too large, even with an exponent of twenty digits, is an overflow.
TEST(ChangeType, TextToNumberAcceptsTheNumberForms) {
    ExpectConversions(
        {
            {Variant::FromBStr(L" 42 "), VarType::I4, kOk, Variant::FromI4(42)},
            {Variant::FromBStr(L"\t42\r\n"), VarType::I4, kOk, Variant::FromI4(42)},
            {Variant::FromBStr(L"-7"), VarType::I4, kOk, Variant::FromI4(-7)},
            {Variant::FromBStr(L"+7"), VarType::I2, kOk, Variant::FromI2(7)},
            {Variant::FromBStr(L"-0"), VarType::UI1, kOk, Variant::FromUI1(0)},
            {Variant::FromBStr(L"007"), VarType::I4, kOk, Variant::FromI4(7)},
            {Variant::FromBStr(L"1e3"), VarType::I4, kOk, Variant::FromI4(1000)},
            {Variant::FromBStr(L"1.5E+1"), VarType::I4, kOk, Variant::FromI4(15)},
            {Variant::FromBStr(L"25e-1"), VarType::I4, kOk, Variant::FromI4(2)},
            {Variant::FromBStr(L"2.5"), VarType::I4, kOk, Variant::FromI4(2)},
            {Variant::FromBStr(L"3.5"), VarType::I4, kOk, Variant::FromI4(4)},
            {Variant::FromBStr(L"-2.5"), VarType::I4, kOk, Variant::FromI4(-2)},
            {Variant::FromBStr(L"2.50001"), VarType::I4, kOk, Variant::FromI4(3)},
            {Variant::FromBStr(L".5"), VarType::I4, kOk, Variant::FromI4(0)},
            {Variant::FromBStr(L"0.0001e4"), VarType::I4, kOk, Variant::FromI4(1)},
            {Variant::FromBStr(L"5."), VarType::I4, kOk, Variant::FromI4(5)},
            {Variant::FromBStr(L"&H1F"), VarType::I4, kOk, Variant::FromI4(31)},
            {Variant::FromBStr(L"&h1f"), VarType::I4, kOk, Variant::FromI4(31)},
            {Variant::FromBStr(L"&O17"), VarType::I4, kOk, Variant::FromI4(15)},
            // A bit pattern of the target's width reads as two's complement.
            {Variant::FromBStr(L"&HFFFF"), VarType::I2, kOk, Variant::FromI2(-1)},
            {Variant::FromBStr(L"&HFFFF"), VarType::I4, kOk, Variant::FromI4(65535)},
            {Variant::FromBStr(L"&HFFFFFFFF"), VarType::Int, kOk, Variant::FromInt(-1)},
            {Variant::FromBStr(L"&H10000"), VarType::I2, kOverflow, {}},
            {Variant::FromBStr(L"&H10000000000000000"), VarType::UI8, kOverflow, {}},
            // The conversion reads text up to its first NUL.
            {Variant::FromBStr(std::wstring(L"42\0junk", 7)), VarType::I4, kOk,
             Variant::FromI4(42)},
            {Variant::FromBStr(L"1.5"), VarType::R8, kOk, Variant::FromR8(1.5)},
            {Variant::FromBStr(L"-0.25"), VarType::R4, kOk, Variant::FromR4(-0.25f)},
            {Variant::FromBStr(L"1e-400"), VarType::R8, kOk, Variant::FromR8(0.0)},
            {Variant::FromBStr(L"1e400"), VarType::R8, kOverflow, {}},
            {Variant::FromBStr(L"1e99999999999999999999"), VarType::I4, kOverflow, {}},
        },
        kC);
}

// Text that does not form a number must give a mismatch, not an overflow or a partly read value:
// "12abc" is not 12. Blanks are accepted around a number but not inside it, and a sign may not
// stand before &H. Thousands separators fail here only because the C punctuation has none; the
// next test accepts "1,000".
TEST(ChangeType, TextThatIsNotANumberIsATypeMismatch) {
    for (const wchar_t* text :
         {L"",    L"   ",  L"x",     L"0x10", L"12abc", L"1 2", L"-",    L"+-1",
          L"- 1", L".",    L"1e",    L"1e+",  L"e5",    L"&H",  L"&HG",  L"&O8",
          L"&X1", L"-&H1", L"1,000", L"$5",   L"(5)",   L"5-",  L"1.2.3"}) {
        // The text is the only thing that differs between rounds, so it identifies the failing
        // one. An empty trace means the empty string.
        SCOPED_TRACE(WideToUtf8Lossy(text));
        Variant out;
        // An integer and a floating-point target are both tried, so neither may accept a form that
        // the other refuses.
        EXPECT_EQ(ChangeType(Variant::FromBStr(text), VarType::I4, out, kC), kMismatch);
        EXPECT_EQ(ChangeType(Variant::FromBStr(text), VarType::R8, out, kC), kMismatch);
    }
}

// The same characters mean different numbers under different punctuation, so the two tables mirror
// each other.
TEST(ChangeType, TextUsesTheLocaleSeparators) {
    // A thousands separator needs a digit before it and may not follow the decimal separator,
    // hence ",5" and "1.5,0" are refused.
    ExpectConversions(
        {
            {Variant::FromBStr(L"1,000"), VarType::I4, kOk, Variant::FromI4(1000)},
            {Variant::FromBStr(L"1,234,567.5"), VarType::R8, kOk, Variant::FromR8(1234567.5)},
            {Variant::FromBStr(L",5"), VarType::I4, kMismatch, {}},
            {Variant::FromBStr(L"1.5,0"), VarType::I4, kMismatch, {}},
        },
        kEnglish);
    // With point and comma swapped, "1.000" is one thousand, not one. The last row goes the other
    // way: writing 2.5 as text uses the decimal comma too.
    ExpectConversions(
        {
            {Variant::FromBStr(L"1.234,5"), VarType::R8, kOk, Variant::FromR8(1234.5)},
            {Variant::FromBStr(L"2,5"), VarType::I4, kOk, Variant::FromI4(2)},
            {Variant::FromBStr(L"1.000"), VarType::I4, kOk, Variant::FromI4(1000)},
            {Variant::FromR8(2.5), VarType::BStr, kOk, Variant::FromBStr(L"2,5")},
        },
        kGerman);
}

// True is a value with all bits set: -1 in signed types and in text, 255 as UI1 and the largest
// value as UI8, where the integer -1 would overflow. Going to Bool, any nonzero number such as 5
// or "-1" is true. The words True and False are read in any letter case with blanks around them,
// but only for a Bool target; as I4 the text "True" is a mismatch.
TEST(ChangeType, BooleansAndBoolText) {
    ExpectConversions(
        {
            {Variant::FromBool(true), VarType::BStr, kOk, Variant::FromBStr(L"-1")},
            {Variant::FromBool(false), VarType::BStr, kOk, Variant::FromBStr(L"0")},
            {Variant::FromBool(true), VarType::I4, kOk, Variant::FromI4(-1)},
            {Variant::FromBool(true), VarType::UI1, kOk, Variant::FromUI1(255)},
            {Variant::FromBool(true), VarType::UI8, kOk,
             Variant::FromUI8(std::numeric_limits<std::uint64_t>::max())},
            {Variant::FromBool(false), VarType::UI2, kOk, Variant::FromUI2(0)},
            {Variant::FromBool(true), VarType::R8, kOk, Variant::FromR8(-1.0)},
            {Variant::FromI4(5), VarType::Bool, kOk, Variant::FromBool(true)},
            {Variant::FromR8(0.0), VarType::Bool, kOk, Variant::FromBool(false)},
            {Variant::FromBStr(L"True"), VarType::Bool, kOk, Variant::FromBool(true)},
            {Variant::FromBStr(L" FALSE "), VarType::Bool, kOk, Variant::FromBool(false)},
            {Variant::FromBStr(L"0"), VarType::Bool, kOk, Variant::FromBool(false)},
            {Variant::FromBStr(L"-1"), VarType::Bool, kOk, Variant::FromBool(true)},
            {Variant::FromBStr(L"yes"), VarType::Bool, kMismatch, {}},
            {Variant::FromBStr(L"True"), VarType::I4, kMismatch, {}},
        },
        kC);
}

// A double is written with at most 15 significant digits and a float with at most 7, without
// trailing zeros. So 1/3 shows fifteen threes, and 0.1f shows as 0.1 and not with the noise of its
// binary form. 123456789012345 has 15 digits and stays plain, while 123456789012345678 has 18, so
// it is rounded to 1.23456789012346 and gets an exponent. Exponents have a sign and at least two
// digits, as in 1.5E-07. Negative zero loses its sign.
TEST(ChangeType, NumbersToText) {
    ExpectConversions(
        {
            {Variant::FromR8(0.1), VarType::BStr, kOk, Variant::FromBStr(L"0.1")},
            {Variant::FromR8(1e20), VarType::BStr, kOk, Variant::FromBStr(L"1E+20")},
            {Variant::FromR8(3.14159265358979), VarType::BStr, kOk,
             Variant::FromBStr(L"3.14159265358979")},
            {Variant::FromR8(1.0 / 3.0), VarType::BStr, kOk,
             Variant::FromBStr(L"0.333333333333333")},
            {Variant::FromR8(123456789012345678.0), VarType::BStr, kOk,
             Variant::FromBStr(L"1.23456789012346E+17")},
            {Variant::FromR8(123456789012345.0), VarType::BStr, kOk,
             Variant::FromBStr(L"123456789012345")},
            {Variant::FromR8(1.5e-7), VarType::BStr, kOk, Variant::FromBStr(L"1.5E-07")},
            {Variant::FromR8(0.0001), VarType::BStr, kOk, Variant::FromBStr(L"0.0001")},
            {Variant::FromR8(-2.5), VarType::BStr, kOk, Variant::FromBStr(L"-2.5")},
            {Variant::FromR8(100.0), VarType::BStr, kOk, Variant::FromBStr(L"100")},
            {Variant::FromR8(-0.0), VarType::BStr, kOk, Variant::FromBStr(L"0")},
            {Variant::FromR4(0.1f), VarType::BStr, kOk, Variant::FromBStr(L"0.1")},
            {Variant::FromR4(3.14159265f), VarType::BStr, kOk, Variant::FromBStr(L"3.141593")},
            {Variant::FromI1(-5), VarType::BStr, kOk, Variant::FromBStr(L"-5")},
            {Variant::FromUI1(200), VarType::BStr, kOk, Variant::FromBStr(L"200")},
            {Variant::FromInt(58), VarType::BStr, kOk, Variant::FromBStr(L"58")},
            {Variant::FromI8(std::numeric_limits<std::int64_t>::min()), VarType::BStr, kOk,
             Variant::FromBStr(L"-9223372036854775808")},
            {Variant::FromUI8(std::numeric_limits<std::uint64_t>::max()), VarType::BStr, kOk,
             Variant::FromBStr(L"18446744073709551615")},
        },
        kC);
}

// Empty converts to the zero value of the target, or to empty text. Null converts only to Null,
// not even to Empty, whereas a number may become either of them and loses its value.
TEST(ChangeType, EmptyNullAndSameType) {
    // The length is given because a plain literal would end at the NUL. Text converted to text
    // must keep all three characters, unlike text read as a number, which stops at the first NUL.
    const std::wstring withNul(L"a\0b", 3);
    ExpectConversions(
        {
            {Variant(), VarType::I4, kOk, Variant::FromI4(0)},
            {Variant(), VarType::R8, kOk, Variant::FromR8(0.0)},
            {Variant(), VarType::Bool, kOk, Variant::FromBool(false)},
            {Variant(), VarType::BStr, kOk, Variant::FromBStr(L"")},
            {Variant::Null(), VarType::I4, kMismatch, {}},
            {Variant::Null(), VarType::BStr, kMismatch, {}},
            {Variant::Null(), VarType::Empty, kMismatch, {}},
            {Variant::Null(), VarType::Null, kOk, Variant::Null()},
            {Variant::FromI4(7), VarType::Null, kOk, Variant::Null()},
            {Variant::FromI4(7), VarType::Empty, kOk, Variant()},
            {Variant::FromBStr(withNul), VarType::BStr, kOk, Variant::FromBStr(withNul)},
            {Variant::FromInt(58), VarType::I4, kOk, Variant::FromI4(58)},
            {Variant::FromI4(58), VarType::Int, kOk, Variant::FromInt(58)},
        },
        kC);
}

// The call without punctuation must behave as if the user's punctuation had been passed. The test
// compares the two results and names no expected text, so it holds under any user locale. 2.5 is
// used because its text contains the decimal separator.
TEST(ChangeType, ShortFormUsesTheUserLocale) {
    const Variant in = Variant::FromR8(2.5);
    Variant viaUser;
    Variant viaExplicit;
    // Both outputs start Empty and would compare equal if both calls failed, so success is
    // asserted first.
    ASSERT_EQ(ChangeType(in, VarType::BStr, viaUser), kOk);
    ASSERT_EQ(ChangeType(in, VarType::BStr, viaExplicit, NumberPunctuation::User()), kOk);
    EXPECT_EQ(viaUser, viaExplicit);
}

}  // namespace
}  // namespace Platform
