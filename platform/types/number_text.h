#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/types/hresult.h"
#include "platform/types/number_punctuation.h"

// Reading and writing numbers as text, the way the value conversions (ChangeType) do. Not an
// interface of its own: ChangeType is.
namespace Platform::detail {

// A decimal number read from text: ±digits × 10^exponent. The digits carry neither leading nor
// trailing zeros, so zero has no digits; the value is exact, whatever its size.
struct DecimalText {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// A number written as &H (hexadecimal) or &O (octal) digits: a bit pattern, which a signed
// target of its width reads as two's complement (&HFFFF is -1 as a 16-bit integer).
struct RadixText {
    std::uint64_t bits = 0;
};

using NumberText = std::variant<DecimalText, RadixText>;

// Reads the whole text as one number. Accepted: blanks around it; an optional leading sign;
// ASCII digits, with the thousands separator anywhere after the first digit of the integer part;
// the decimal point and fraction digits; an exponent (E or e, optional sign, digits); or &H / &O
// followed by digits, letters in either case. TypeMismatch for any other text (also "0x10" and
// trailing text), Overflow for &H / &O digits beyond 64 bits.
HResult ParseNumberText(std::wstring_view text, const NumberPunctuation& punctuation,
                        NumberText& out);

// The value with the given number of significant digits, without trailing zeros, in exponent
// form (1E+20, 1.5E-07) when the exponent is below -4 or not below the digit count; the decimal
// point is the punctuation's. Zero is "0" whatever its sign.
std::wstring FormatReal(double value, int significantDigits, const NumberPunctuation& punctuation);

}  // namespace Platform::detail
