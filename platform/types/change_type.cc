/*
 * Converts a Variant to another type by way of a common form, Number, so a target needs one
 * routine and not one per source type. ChangeType settles equal types, Null, Empty and text
 * targets first, because the later steps rely on those being gone. TextToTarget parses text into a
 * Number, NumberOf maps the other sources, and both roads meet in NumberToTarget, which checks the
 * range before it builds the result. A failed conversion leaves the output argument unchanged.
 */
#include "platform/types/change_type.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/types/number_text.h"
#include "platform/types/text.h"

namespace Platform {
namespace {

using detail::DecimalText;
using detail::RadixText;

// Every 64-bit signed and unsigned value as sign and magnitude.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Integer FromSigned(std::int64_t value) {
    if (value >= 0)
        return {false, static_cast<std::uint64_t>(value)};
    // Negating in unsigned arithmetic keeps the lowest value defined: INT64_MIN becomes magnitude
    // 2^63, which a signed negation could not hold.
    return {true, 0 - static_cast<std::uint64_t>(value)};
}

Integer FromUnsigned(std::uint64_t value) {
    return {false, value};
}

// Kept apart from Integer because true has no single number: it becomes -1 for signed and real
// targets, but all ones for unsigned ones.
struct BoolValue {
    bool value = false;
};

// A source value on its way to a target type.
using Number = std::variant<Integer, BoolValue, double, DecimalText, RadixText>;

// The width and sign of an integer type, from which its limits follow as magnitudes. For 8 bits,
// signed gives at most 127 above zero and 128 below; unsigned gives 255 and 0, so a negative value
// other than zero never fits.
struct IntegerTarget {
    VarType type;
    int bits;
    bool isSigned;
    std::uint64_t maxMagnitude() const {
        return isSigned ? (std::uint64_t{1} << (bits - 1)) - 1 : ~std::uint64_t{0} >> (64 - bits);
    }
    std::uint64_t minMagnitude() const { return isSigned ? std::uint64_t{1} << (bits - 1) : 0; }
};

// Nothing for a type that is not an integer, which is how NumberToTarget knows to try Bool and the
// reals. Int and UInt share the limits of I4 and UI4 but keep their own type.
std::optional<IntegerTarget> IntegerTargetOf(VarType type) {
    switch (type) {
        case VarType::I1:
            return IntegerTarget{type, 8, true};
        case VarType::UI1:
            return IntegerTarget{type, 8, false};
        case VarType::I2:
            return IntegerTarget{type, 16, true};
        case VarType::UI2:
            return IntegerTarget{type, 16, false};
        case VarType::I4:
        case VarType::Int:
            return IntegerTarget{type, 32, true};
        case VarType::UI4:
        case VarType::UInt:
            return IntegerTarget{type, 32, false};
        case VarType::I8:
            return IntegerTarget{type, 64, true};
        case VarType::UI8:
            return IntegerTarget{type, 64, false};
        default:
            return std::nullopt;
    }
}

// The source as a number; nothing for Null and text, which take other roads.
std::optional<Number> NumberOf(const Variant& in) {
    switch (in.Type()) {
        case VarType::Empty:
            // Empty counts as zero, so it converts to 0, 0.0 or false.
            return Integer{};
        case VarType::I1:
            return FromSigned(in.I1());
        case VarType::UI1:
            return FromUnsigned(in.UI1());
        case VarType::I2:
            return FromSigned(in.I2());
        case VarType::UI2:
            return FromUnsigned(in.UI2());
        case VarType::I4:
            return FromSigned(in.I4());
        case VarType::UI4:
            return FromUnsigned(in.UI4());
        case VarType::Int:
            return FromSigned(in.Int());
        case VarType::UInt:
            return FromUnsigned(in.UInt());
        case VarType::I8:
            return FromSigned(in.I8());
        case VarType::UI8:
            return FromUnsigned(in.UI8());
        case VarType::R4:
            return static_cast<double>(in.R4());
        case VarType::R8:
            return in.R8();
        case VarType::Bool:
            return BoolValue{in.Bool()};
        case VarType::Null:
        case VarType::BStr:
            return std::nullopt;
    }
    return std::nullopt;
}

// Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Because floor rounds
// down, the fraction is measured upwards for negative values too. An infinity comes back as
// itself, since its fraction is NaN and fails both comparisons.
double RoundHalfToEven(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        return lower + 1.0;
    return lower;
}

// The decimal rounded half to even to a whole magnitude; nothing when it exceeds 64 bits.
std::optional<std::uint64_t> RoundedMagnitude(const DecimalText& number) {
    const auto digitCount = static_cast<std::int64_t>(number.digits.size());
    // The value is digits times ten to the exponent, so this is the number of digits before the
    // decimal point: "251" with exponent -2 is 2.51 and has one. A negative count means a value
    // below 0.1, which rounds to 0.
    const std::int64_t integerDigits = digitCount + number.exponent;
    if (number.digits.empty() || integerDigits < 0)
        return 0;
    // The largest 64-bit value has twenty digits. Stopping here also keeps a huge exponent from
    // driving the loop below.
    if (integerDigits > 20)
        return std::nullopt;
    std::uint64_t magnitude = 0;
    for (std::int64_t k = 0; k < integerDigits; ++k) {
        // Past the stored digits a positive exponent supplies zeros: "12" with exponent 2 reads as
        // 1200.
        const unsigned digit = k < digitCount ? number.digits[k] - '0' : 0;
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, digit, &magnitude))
            return std::nullopt;
    }
    if (integerDigits < digitCount) {
        // Trailing zeros are stripped, so any digit after the first dropped one is non-zero.
        const int firstDropped = number.digits[integerDigits] - '0';
        const bool restNonZero = integerDigits + 1 < digitCount;
        // An exact half goes to the even side: 2.5 stays 2 and 3.5 becomes 4, while 2.51 has a
        // further digit and becomes 3. With no integer digits the same test turns 0.6 into 1 and
        // 0.5 into 0.
        const bool roundUp =
            firstDropped > 5 || (firstDropped == 5 && (restNonZero || magnitude % 2 == 1));
        if (roundUp && __builtin_add_overflow(magnitude, 1u, &magnitude))
            return std::nullopt;
    }
    return magnitude;
}

// Brings each form to sign and magnitude, then applies one range check for the target. Fractions
// are rounded before that check, so 255.4 fits UI1 as 255 while 255.5 rounds to 256 and overflows.
HResult ToInteger(const Number& number, const IntegerTarget& target, Integer& out) {
    Integer value;
    if (const auto* integer = std::get_if<Integer>(&number)) {
        value = *integer;
    } else if (const auto* boolean = std::get_if<BoolValue>(&number)) {
        if (boolean->value) {
            // True sets every bit of the target: -1 when signed, 255 for UI1.
            value = target.isSigned ? Integer{true, 1} : Integer{false, target.maxMagnitude()};
        }
    } else if (const auto* real = std::get_if<double>(&number)) {
        if (std::isnan(*real))
            return HResult::Overflow;
        const double rounded = RoundHalfToEven(*real);
        constexpr double kTwoTo64 = 18446744073709551616.0;
        // Converting a double outside the 64-bit range to an integer is undefined, so the bound is
        // tested before the casts. Both ends are excluded because 2^64 itself does not fit;
        // infinities fail here too.
        if (!(rounded > -kTwoTo64 && rounded < kTwoTo64))
            return HResult::Overflow;
        value = rounded < 0 ? Integer{true, static_cast<std::uint64_t>(-rounded)}
                            : Integer{false, static_cast<std::uint64_t>(rounded)};
    } else if (const auto* decimal = std::get_if<DecimalText>(&number)) {
        const auto magnitude = RoundedMagnitude(*decimal);
        if (!magnitude)
            return HResult::Overflow;
        value = {decimal->negative, *magnitude};
    } else {
        const std::uint64_t bits = std::get<RadixText>(number).bits;
        // Shifting a 64-bit value by 64 is undefined, hence the width test first.
        if (target.bits < 64 && bits >> target.bits != 0)
            return HResult::Overflow;
        // Radix text gives a bit pattern and not a magnitude, so the target's top bit decides the
        // sign. The bits FFFF become -1 for I2, as inverting, adding one and masking leaves
        // magnitude 1, but 65535 for I4.
        const bool signBit = target.isSigned && ((bits >> (target.bits - 1)) & 1) != 0;
        const std::uint64_t mask = ~std::uint64_t{0} >> (64 - target.bits);
        value = signBit ? Integer{true, (~bits + 1) & mask} : Integer{false, bits};
    }
    // Zero has one form: text such as -0.3 rounds to magnitude 0 and drops its sign.
    if (value.magnitude == 0)
        value.negative = false;
    const std::uint64_t limit = value.negative ? target.minMagnitude() : target.maxMagnitude();
    if (value.magnitude > limit)
        return HResult::Overflow;
    out = value;
    return HResult::Ok;
}

// Expects a value that ToInteger has already checked against this type, because the casts simply
// cut off the high bits. A negative value is rebuilt as two's complement: magnitude 1 becomes all
// ones, which is -1 at each signed width.
Variant MakeInteger(VarType type, Integer value) {
    const std::uint64_t bits = value.negative ? 0 - value.magnitude : value.magnitude;
    switch (type) {
        case VarType::I1:
            return Variant::FromI1(static_cast<std::int8_t>(bits));
        case VarType::UI1:
            return Variant::FromUI1(static_cast<std::uint8_t>(bits));
        case VarType::I2:
            return Variant::FromI2(static_cast<std::int16_t>(bits));
        case VarType::UI2:
            return Variant::FromUI2(static_cast<std::uint16_t>(bits));
        case VarType::I4:
            return Variant::FromI4(static_cast<std::int32_t>(bits));
        case VarType::Int:
            return Variant::FromInt(static_cast<std::int32_t>(bits));
        case VarType::UI4:
            return Variant::FromUI4(static_cast<std::uint32_t>(bits));
        case VarType::UInt:
            return Variant::FromUInt(static_cast<std::uint32_t>(bits));
        case VarType::I8:
            return Variant::FromI8(static_cast<std::int64_t>(bits));
        default:  // UI8, the one integer type left
            return Variant::FromUI8(bits);
    }
}

// Integers above 2^53 may lose low digits here without an error; only decimal text too large for a
// double gives Overflow.
HResult ToReal(const Number& number, double& out) {
    if (const auto* integer = std::get_if<Integer>(&number)) {
        const auto magnitude = static_cast<double>(integer->magnitude);
        out = integer->negative ? -magnitude : magnitude;
    } else if (const auto* boolean = std::get_if<BoolValue>(&number)) {
        out = boolean->value ? -1.0 : 0.0;
    } else if (const auto* real = std::get_if<double>(&number)) {
        out = *real;
    } else if (const auto* decimal = std::get_if<DecimalText>(&number)) {
        if (decimal->digits.empty()) {
            out = 0.0;
            return HResult::Ok;
        }
        // No decimal point in this form, so the C library's reading is locale-independent.
        const std::string text = (decimal->negative ? "-" : "") + decimal->digits + "e" +
                                 std::to_string(decimal->exponent);
        const double value = std::strtod(text.c_str(), nullptr);
        if (std::isinf(value))
            return HResult::Overflow;
        out = value;
    } else {
        // There is no target width to take a sign from, so the bits count as unsigned: FFFF is
        // 65535.0 here, though it is -1 as an I2.
        out = static_cast<double>(std::get<RadixText>(number).bits);
    }
    return HResult::Ok;
}

// Tests the value before any rounding, so 0.3 is true although it would become 0 as an integer.
// NaN is also true, since it compares unequal to zero.
bool IsNonZero(const Number& number) {
    if (const auto* integer = std::get_if<Integer>(&number))
        return integer->magnitude != 0;
    if (const auto* boolean = std::get_if<BoolValue>(&number))
        return boolean->value;
    if (const auto* real = std::get_if<double>(&number))
        return *real != 0.0;
    // Zero is the decimal with no digits left.
    if (const auto* decimal = std::get_if<DecimalText>(&number))
        return !decimal->digits.empty();
    return std::get<RadixText>(number).bits != 0;
}

// Handles integer, Bool and real targets. ChangeType has dealt with Null, Empty and BStr before
// this point, so whatever is neither R4 nor an integer nor Bool is built as R8.
HResult NumberToTarget(const Number& number, VarType target, Variant& out) {
    if (const auto integerTarget = IntegerTargetOf(target)) {
        Integer value;
        const HResult result = ToInteger(number, *integerTarget, value);
        if (Succeeded(result))
            out = MakeInteger(target, value);
        return result;
    }
    if (target == VarType::Bool) {
        out = Variant::FromBool(IsNonZero(number));
        return HResult::Ok;
    }
    double real = 0.0;
    const HResult result = ToReal(number, real);
    if (!Succeeded(result))
        return result;
    if (target == VarType::R4) {
        // A finite value beyond the float range is an error, but an infinity or NaN that was
        // already in the source passes through.
        if (std::isfinite(real) && std::fabs(real) > FLT_MAX)
            return HResult::Overflow;
        out = Variant::FromR4(static_cast<float>(real));
    } else {
        out = Variant::FromR8(real);
    }
    return HResult::Ok;
}

std::wstring IntegerText(Integer value) {
    return (value.negative ? L"-" : L"") + std::to_wstring(value.magnitude);
}

// Not for Null or BStr: the default branch dereferences NumberOf, which has nothing for them.
// ChangeType returns earlier for both.
std::wstring TextOf(const Variant& in, const NumberPunctuation& punctuation) {
    switch (in.Type()) {
        case VarType::R4:
            return detail::FormatReal(in.R4(), 7, punctuation);
        case VarType::R8:
            return detail::FormatReal(in.R8(), 15, punctuation);
        case VarType::Bool:
            return in.Bool() ? L"-1" : L"0";
        case VarType::Empty:
            return L"";
        default:
            return IntegerText(std::get<Integer>(*NumberOf(in)));
    }
}

// "True" or "False" in any letter case, around blanks.
std::optional<bool> BoolWord(std::wstring_view text) {
    const auto first = text.find_first_not_of(L" \t\n\v\f\r");
    if (first == std::wstring_view::npos)
        return std::nullopt;
    // The first search found a non-blank, so the last one exists as well and the length is at
    // least one.
    text = text.substr(first, text.find_last_not_of(L" \t\n\v\f\r") - first + 1);
    if (EqualsIgnoreCase(text, L"true"))
        return true;
    if (EqualsIgnoreCase(text, L"false"))
        return false;
    return std::nullopt;
}

HResult TextToTarget(std::wstring_view text, VarType target, Variant& out,
                     const NumberPunctuation& punctuation) {
    // Text ends at the first NUL; without one, find gives npos and substr keeps the whole view.
    text = text.substr(0, text.find(L'\0'));
    // The words are tried first because they are not numbers; other text for Bool is parsed and is
    // true when non-zero.
    if (target == VarType::Bool) {
        if (const auto word = BoolWord(text)) {
            out = Variant::FromBool(*word);
            return HResult::Ok;
        }
    }
    detail::NumberText parsed;
    const HResult result = detail::ParseNumberText(text, punctuation, parsed);
    if (!Succeeded(result))
        return result;
    // The parser's variant has fewer alternatives than Number, so the one it holds is lifted into
    // the wider type.
    const Number number = std::visit([](auto&& value) -> Number { return value; }, parsed);
    return NumberToTarget(number, target, out);
}

}  // namespace

HResult ChangeType(const Variant& in, VarType target, Variant& out,
                   const NumberPunctuation& punctuation) {
    // Comes first so that Null to Null and text to text are plain copies and not a mismatch or a
    // reparse.
    if (in.Type() == target) {
        out = in;
        return HResult::Ok;
    }
    if (target == VarType::Null) {
        out = Variant::Null();
        return HResult::Ok;
    }
    // Null converts only to itself. Refusing it here also keeps it from the NumberOf dereference
    // at the end.
    if (in.IsNull())
        return HResult::TypeMismatch;
    if (target == VarType::Empty) {
        out = Variant();
        return HResult::Ok;
    }
    if (target == VarType::BStr) {
        out = Variant::FromBStr(TextOf(in, punctuation));
        return HResult::Ok;
    }
    if (in.Type() == VarType::BStr)
        return TextToTarget(in.BStr(), target, out, punctuation);
    return NumberToTarget(*NumberOf(in), target, out);
}

// Uses the user's punctuation, so converting to or from text can differ between users; pass the
// punctuation explicitly where the result must be fixed.
HResult ChangeType(const Variant& in, VarType target, Variant& out) {
    return ChangeType(in, target, out, NumberPunctuation::User());
}

}  // namespace Platform
