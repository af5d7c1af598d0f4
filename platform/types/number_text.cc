/*
 * Splits number text into exact parts without rounding and writes floating-point values as text.
 * ParseNumberText trims blanks, then hands "&H" and "&O" texts to ParseRadixDigits, which yields a
 * 64-bit pattern; other text becomes a sign, decimal digits and a power of ten, tidied by
 * Normalise. Both routes set out on success alone.
 */
#include "platform/types/number_text.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace Platform::detail {
namespace {

// Exponents beyond this already make any value overflow or vanish; the cap keeps the sum of
// the written exponent and the fraction length far from the range of 64 bits.
constexpr std::int64_t kExponentCap = 1'000'000;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDecimalDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

int RadixDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

std::wstring_view TrimBlanks(std::wstring_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The text after "&H" or "&O".
HResult ParseRadixDigits(std::wstring_view digits, int radix, NumberText& out) {
    if (digits.empty())
        return HResult::TypeMismatch;
    const int shift = radix == 16 ? 4 : 3;
    std::uint64_t bits = 0;
    for (wchar_t c : digits) {
        const int value = RadixDigitValue(c);
        if (value < 0 || value >= radix)
            return HResult::TypeMismatch;
        // The bits about to be shifted out must be zero. Sixteen hexadecimal F digits still fit
        // and a seventeenth gives Overflow, while leading zeros may be of any number.
        if (bits >> (64 - shift) != 0)
            return HResult::Overflow;
        bits = (bits << shift) | static_cast<std::uint64_t>(value);
    }
    out = RadixText{bits};
    return HResult::Ok;
}

// Strips zeros at both ends without changing the value: "1200" becomes digits 12 with exponent 2,
// and "0.050" arrives as 0050 with exponent -3 and leaves as 5 with exponent -2. Zero is left with
// no digits, its sign flag untouched.
void Normalise(DecimalText& number) {
    const auto firstNonZero = number.digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        number.digits.clear();
        number.exponent = 0;
        return;
    }
    number.digits.erase(0, firstNonZero);
    const auto lastNonZero = number.digits.find_last_not_of('0');
    number.exponent += static_cast<std::int64_t>(number.digits.size() - lastNonZero - 1);
    number.digits.erase(lastNonZero + 1);
}

}  // namespace

HResult ParseNumberText(std::wstring_view text, const NumberPunctuation& punctuation,
                        NumberText& out) {
    text = TrimBlanks(text);
    if (text.size() >= 2 && text[0] == L'&') {
        if (text[1] == L'H' || text[1] == L'h')
            return ParseRadixDigits(text.substr(2), 16, out);
        if (text[1] == L'O' || text[1] == L'o')
            return ParseRadixDigits(text.substr(2), 8, out);
        return HResult::TypeMismatch;
    }

    DecimalText number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        number.negative = text[i] == L'-';
        ++i;
    }
    bool anyDigit = false;
    // Separators are skipped anywhere after the first digit and group lengths are not checked, so
    // with a comma separator "1,23" reads as 123.
    for (; i < text.size(); ++i) {
        if (IsDecimalDigit(text[i])) {
            number.digits.push_back(static_cast<char>(text[i]));
            anyDigit = true;
        } else if (!(anyDigit && text[i] == punctuation.thousandsSeparator)) {
            break;
        }
    }
    // Each fraction digit joins the same digit string and lowers the exponent, so "1.25" is 125
    // with exponent -2. Both ".5" and "5." pass; a lone point has no digit and fails below.
    if (i < text.size() && text[i] == punctuation.decimalPoint) {
        for (++i; i < text.size() && IsDecimalDigit(text[i]); ++i) {
            number.digits.push_back(static_cast<char>(text[i]));
            --number.exponent;
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return HResult::TypeMismatch;

    if (i < text.size() && (text[i] == L'E' || text[i] == L'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
            negativeExponent = text[i] == L'-';
            ++i;
        }
        if (i == text.size() || !IsDecimalDigit(text[i]))
            return HResult::TypeMismatch;
        std::int64_t exponent = 0;
        for (; i < text.size() && IsDecimalDigit(text[i]); ++i) {
            exponent = std::min(kExponentCap, exponent * 10 + (text[i] - L'0'));
        }
        number.exponent += negativeExponent ? -exponent : exponent;
    }
    // Whatever the steps above did not consume makes the text invalid, such as a blank inside it.
    if (i != text.size())
        return HResult::TypeMismatch;

    Normalise(number);
    out = std::move(number);
    return HResult::Ok;
}

std::wstring FormatReal(double value, int significantDigits, const NumberPunctuation& punctuation) {
    // Negative zero compares equal too and so loses its sign.
    if (value == 0)
        return L"0";
    wchar_t buffer[64];
    const int length = std::swprintf(buffer, std::size(buffer), L"%.*G", significantDigits, value);
    std::wstring text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    // swprintf writes the point of the process's current LC_NUMERIC locale; this replacement
    // counts on that being the C locale's.
    for (wchar_t& c : text) {
        if (c == L'.')
            c = punctuation.decimalPoint;
    }
    return text;
}

}  // namespace Platform::detail
