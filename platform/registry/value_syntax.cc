/*
 * Converts a named value to its text line and back without losing its type or a byte of its data.
 * Writing takes the quoted or dword: form only where reading it restores the same bytes, and falls
 * back to a typed hex list otherwise. Reading takes the name first and then lets the prefix of the
 * data choose the form. Long lists are written across continuation lines, but the parser expects
 * these already joined into one line.
 */
#include "platform/registry/value_syntax.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/types/text.h"

namespace Platform::Registry::detail {
namespace {

// Where a byte list breaks onto a continuation line.
constexpr std::size_t kWrapColumn = 76;
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kHexPrefix = "hex";

// Quotes and backslashes are excluded although they are ASCII, because they need an escape.
// Control characters pass; keeping them out is left to the callers.
bool IsPlainAscii(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (c >= 0x80 || c == L'"' || c == L'\\')
            return false;
    }
    return true;
}

void AppendQuoted(std::string& out, std::wstring_view text) {
    out += '"';
    if (IsPlainAscii(text)) {
        // The common case, without a conversion.
        const std::size_t start = out.size();
        out.resize(start + text.size());
        char* to = out.data() + start;
        for (const wchar_t c : text)
            *to++ = static_cast<char>(c);
    } else {
        // Escaping byte by byte is sound in UTF-8, where every byte of a multi-byte character has
        // its high bit set and so cannot equal a quote or backslash. The text a"b comes out as
        // "a\"b".
        for (const char c : WideToUtf8Lossy(text)) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    out += '"';
}

// The data as text when they are exactly a text and its terminating zero, with nothing the
// quoted form could not give back byte for byte (inner zeros, control characters, unpaired
// surrogates).
std::optional<std::wstring> CleanText(const std::vector<std::uint8_t>& data) {
    // The bytes 41 00 00 00 pass and give "A", and 00 00 gives the empty text. Data of odd length
    // or without the final zero pair have no quoted form.
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 2] != 0 || data.back() != 0) {
        return std::nullopt;
    }
    const std::size_t textBytes = data.size() - 2;
    std::wstring text = Utf16LeToWide(data.data(), textBytes);
    for (const wchar_t c : text) {
        if (c < L' ')
            return std::nullopt;
    }
    // Decoding alone does not show whether something was lost, so the text is encoded again and
    // compared with the data less its terminator.
    const auto reencoded = WideToUtf16Le(text);
    if (!std::equal(reencoded.begin(), reencoded.end(), data.begin(), data.begin() + textBytes) ||
        reencoded.size() != textBytes) {
        return std::nullopt;
    }
    return text;
}

// The mask lets callers pass a shifted number without cutting off its higher digits.
char HexDigit(unsigned value) {
    return "0123456789abcdef"[value & 0xF];
}

// Lower-case hexadecimal digits of the number, at least minDigits of them.
void AppendHexNumber(std::string& out, std::uint32_t number, int minDigits) {
    // Starts from all eight digits and drops leading zeros down to minDigits: 7 becomes "7" with a
    // minimum of 1 and "00000007" with 8. Zero still gives one digit when the minimum is 1.
    int digits = 8;
    while (digits > minDigits && ((number >> ((digits - 1) * 4)) & 0xF) == 0)
        --digits;
    for (int i = digits - 1; i >= 0; --i)
        out += HexDigit(number >> (i * 4));
}

void AppendHexData(std::string& out, std::size_t lineStart, const std::vector<std::uint8_t>& data) {
    // Room for three characters per byte and four per line break, taking about 24 bytes to a line.
    // It is an estimate that saves regrowth; the output does not depend on it.
    out.reserve(out.size() + data.size() * 3 + data.size() / 24 * 4);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const char digits[3] = {HexDigit(data[i] >> 4), HexDigit(data[i]), ','};
        out.append(digits, i + 1 == data.size() ? 2 : 3);
        // A break comes only after a comma with more bytes to follow, so a list never ends in a
        // continuation. After "@=hex:", which takes 6 columns, 24 bytes reach column 78 and the
        // line breaks.
        if (i + 1 < data.size() && out.size() - lineStart >= kWrapColumn) {
            out += "\\\n  ";
            // The two blanks of indent count toward the new line's width, so a full continuation
            // line holds 25 bytes: 2 + 75 = 77.
            lineStart = out.size() - 2;
        }
    }
}

// The digit's value, or -1 for a character that is no hexadecimal digit.
int HexValue(char c) {
    static constexpr auto kValues = [] {
        std::array<std::int8_t, 256> values{};
        values.fill(-1);
        for (int i = 0; i < 10; ++i)
            values['0' + i] = static_cast<std::int8_t>(i);
        for (int i = 0; i < 6; ++i)
            values['a' + i] = values['A' + i] = static_cast<std::int8_t>(10 + i);
        return values;
    }();
    // Without the cast a char above 0x7f could be negative and index outside the table.
    return kValues[static_cast<unsigned char>(c)];
}

// A hexadecimal number of 1 to maxDigits digits, the whole text.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text, std::size_t maxDigits) {
    // The length limit also guards the shift below: both callers pass 8, which just fills 32 bits.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    std::uint32_t number = 0;
    for (const char c : text) {
        const int digit = HexValue(c);
        if (digit < 0)
            return std::nullopt;
        number = (number << 4) | static_cast<std::uint32_t>(digit);
    }
    return number;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// "01,ff,..": comma-separated bytes of one or two hex digits, blanks allowed around them;
// empty text is no bytes.
std::optional<std::vector<std::uint8_t>> ParseByteList(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    text = TrimBlanks(text);
    if (text.empty())
        return bytes;
    // Fits two-digit bytes: "01,ff" has 5 characters, and 5 / 3 + 1 is 2. Lists with single digits
    // may hold more, and the vector then grows.
    bytes.reserve(text.size() / 3 + 1);
    const char* at = text.data();
    const char* const end = at + text.size();
    for (;;) {
        while (at != end && (*at == ' ' || *at == '\t'))
            ++at;
        unsigned byte = 0;
        int digits = 0;
        // Up to three digits are taken so that the check below sees an overlong byte such as
        // "123". A single digit is a whole byte: "f" is 0x0f.
        for (; at != end && digits < 3; ++at, ++digits) {
            const int digit = HexValue(*at);
            if (digit < 0)
                break;
            byte = (byte << 4) | static_cast<unsigned>(digit);
        }
        // No digits means an empty place in the list, so "01,,02" and a trailing comma as in "01,"
        // are both refused.
        if (digits == 0 || digits > 2)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(byte));
        while (at != end && (*at == ' ' || *at == '\t'))
            ++at;
        if (at == end)
            return bytes;
        if (*at++ != ',')
            return std::nullopt;
    }
}

// Reads a quoted text at the start of line, advancing past its closing quote.
std::optional<std::wstring> ParseQuoted(std::string_view& line) {
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    // Most texts hold no escape, and most of those are ASCII: decode them in place.
    const std::size_t close = line.find('"', 1);
    // The first quote ends the text only if no backslash comes before it; otherwise it may be an
    // escaped one, and the loop below decides. With no closing quote inner is empty and the loop
    // runs to its failing end.
    const std::string_view inner = line.substr(1, close == std::string_view::npos ? 0 : close - 1);
    if (close != std::string_view::npos && inner.find('\\') == std::string_view::npos) {
        const bool ascii =
            std::none_of(inner.begin(), inner.end(), [](char c) { return (c & 0x80) != 0; });
        auto text = ascii ? std::optional<std::wstring>(std::in_place, inner.begin(), inner.end())
                          : TryUtf8ToWide(inner);
        // The line advances even when the UTF-8 is invalid, so after a failure callers must not go
        // on reading from it.
        line.remove_prefix(close + 1);
        return text;
    }
    std::string utf8;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            line.remove_prefix(i + 1);
            return TryUtf8ToWide(utf8);
        }
        if (c == '\\') {
            // A backslash may stand only before a backslash or a quote. "\n" is an error here, not
            // a line break.
            if (i + 1 == line.size() || (line[i + 1] != '\\' && line[i + 1] != '"'))
                return std::nullopt;
            ++i;
        }
        utf8 += line[i];
    }
    return std::nullopt;
}

// Returns false so that a parser can store its reason and give up in one return statement.
bool Fail(std::string& reason, std::string text) {
    reason = std::move(text);
    return false;
}

// Each form is checked in full before out is assigned, so a failure leaves the type and data as
// they were.
bool ParseData(std::string_view data, Value& out, std::string& reason) {
    if (!data.empty() && data.front() == '"') {
        const auto text = ParseQuoted(data);
        // Anything after the closing quote is an error, even a blank.
        if (!text || !data.empty())
            return Fail(reason, "malformed quoted text (use \\\\ and \\\" inside quotes)");
        out.type = ValueType::String;
        out.data = WideToUtf16Le(*text);
        // Puts back the terminating zero that CleanText took off: "A" is stored as 41 00 00 00.
        out.data.insert(out.data.end(), {0, 0});
        return true;
    }
    if (data.starts_with(kDwordPrefix)) {
        const auto number = ParseHexNumber(data.substr(kDwordPrefix.size()), 8);
        if (!number)
            return Fail(reason, "dword: needs 1 to 8 hexadecimal digits");
        out.type = ValueType::DWord;
        // Lowest byte first, whatever the machine's own byte order: dword:1f gives 1f 00 00 00.
        out.data = {static_cast<std::uint8_t>(*number), static_cast<std::uint8_t>(*number >> 8),
                    static_cast<std::uint8_t>(*number >> 16),
                    static_cast<std::uint8_t>(*number >> 24)};
        return true;
    }
    if (data.starts_with(kHexPrefix)) {
        data.remove_prefix(kHexPrefix.size());
        // The type when no number in parentheses follows. An empty list after the colon is valid
        // and gives a value without data.
        std::uint32_t type = static_cast<std::uint32_t>(ValueType::Binary);
        if (data.starts_with('(')) {
            const std::size_t close = data.find(')');
            const auto number = close == std::string_view::npos
                                    ? std::nullopt
                                    : ParseHexNumber(data.substr(1, close - 1), 8);
            if (!number)
                return Fail(reason, "hex(N): needs a hexadecimal type number");
            type = *number;
            data.remove_prefix(close + 1);
        }
        if (!data.starts_with(':'))
            return Fail(reason, "expected ':' after hex");
        auto bytes = ParseByteList(data.substr(1));
        if (!bytes)
            return Fail(reason,
                        "malformed byte list (two hexadecimal digits per byte, commas "
                        "between)");
        // The number is not checked against the enumerators, so a type without a name here is kept
        // and written back unchanged.
        out.type = static_cast<ValueType>(type);
        out.data = std::move(*bytes);
        return true;
    }
    return Fail(reason, "unknown data form (expected \"text\", dword: or hex)");
}

}  // namespace

void AppendValueLine(std::string& out, const NamedValue& value) {
    const std::size_t lineStart = out.size();
    if (value.name.empty()) {
        out += '@';
    } else {
        AppendQuoted(out, value.name);
    }
    out += '=';
    const auto& data = value.value.data;
    const auto type = static_cast<std::uint32_t>(value.value.type);
    // A String that CleanText refuses goes on to the hex form below and is written as hex(1):,
    // which keeps its bytes exactly.
    if (value.value.type == ValueType::String) {
        if (const auto text = CleanText(data)) {
            AppendQuoted(out, *text);
            out += '\n';
            return;
        }
    }
    // A DWord of any other length is written as hex(4):, since dword: always reads back as four
    // bytes.
    if (value.value.type == ValueType::DWord && data.size() == 4) {
        // The top byte is made unsigned before the shift, because 0xff shifted by 24 does not fit
        // an int.
        const std::uint32_t number = data[0] | (data[1] << 8) | (data[2] << 16) |
                                     (static_cast<std::uint32_t>(data[3]) << 24);
        out += kDwordPrefix;
        AppendHexNumber(out, number, 8);
        out += '\n';
        return;
    }
    out += kHexPrefix;
    if (value.value.type != ValueType::Binary) {
        out += '(';
        // The type is hexadecimal as well: QWord, 11, is written as hex(b):.
        AppendHexNumber(out, type, 1);
        out += ')';
    }
    out += ':';
    AppendHexData(out, lineStart, data);
    out += '\n';
}

// The name is stored before the data are parsed, so after a failure out may hold the new name
// beside its old value.
bool ParseValueLine(std::string_view line, NamedValue& out, std::string& reason) {
    if (line.starts_with("@=")) {
        out.name.clear();
        // Only the @ is removed, leaving the equals sign for the check that both branches share. A
        // value really named "@" is written in quotes and so takes the other branch.
        line.remove_prefix(1);
    } else {
        auto name = ParseQuoted(line);
        if (!name)
            return Fail(reason, "malformed value name");
        if (!IsStorableName(*name))
            return Fail(reason, "value name holds a control character");
        out.name = std::move(*name);
    }
    if (!line.starts_with('='))
        return Fail(reason, "expected '=' after the value name");
    line.remove_prefix(1);
    return ParseData(line, out.value, reason);
}

}  // namespace Platform::Registry::detail
