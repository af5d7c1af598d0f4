#include "tools/norvakctl/reg_data.h"

#include <array>
#include <charconv>
#include <limits>

#include "platform/types/text.h"

namespace NorvakCtl {
namespace {

using Platform::Registry::Value;
using Platform::Registry::ValueType;

// Two characters, a backslash and the digit 0, not a zero character. There is no escape for it, so
// an item cannot contain this pair itself.
constexpr std::string_view kItemSeparator = "\\0";

// Appends instead of assigning, so that REG_MULTI_SZ items can be chained in one buffer. "ab" adds
// 61 00 62 00 00 00.
void AppendTerminatedText(std::vector<std::uint8_t>& out, const std::wstring& text) {
    const auto bytes = Platform::WideToUtf16Le(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), {0, 0});
}

// The bit pattern of a number of the given width: decimal (negative down to the signed
// minimum) or 0x-hex, at most the unsigned maximum.
std::optional<std::uint64_t> ParseNumber(std::string_view text, unsigned bits) {
    // Shifting a 64-bit number by 64 is undefined, hence the separate case. 32 bits give
    // 0xFFFFFFFF.
    const std::uint64_t unsignedMax =
        bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    int base = 10;
    // Hex is only recognised without a minus: "-0x10" stays decimal, stops at the x and is refused
    // below.
    if (!negative && (text.starts_with("0x") || text.starts_with("0X"))) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t magnitude = 0;
    // For an unsigned target from_chars takes no sign or leading space, so "+5" and "--5" fail
    // here. Comparing end with the end of the text refuses leftovers such as "12a".
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (!negative)
        return magnitude <= unsignedMax ? std::optional(magnitude) : std::nullopt;
    const std::uint64_t signedMinMagnitude = std::uint64_t{1} << (bits - 1);
    if (magnitude > signedMinMagnitude)
        return std::nullopt;
    // Two's complement cut to the width: "-1" as 32 bits becomes 0xFFFFFFFF, and "-0" wraps round
    // to 0.
    return (~magnitude + 1) & unsignedMax;
}

// Spaces and commas are dropped wherever they stand, so "0 1f f" reads as 01 ff. Empty text is a
// valid value of no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ',')
            continue;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto [end, error] =
            std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
        // Checking end catches a pair whose second character is no digit: "0x01" fails because its
        // first pair, "0x", stops after the 0.
        if (error != std::errc() || end != digits.data() + i + 2)
            return std::nullopt;
        bytes.push_back(byte);
    }
    return bytes;
}

std::string HexBytes(const std::vector<std::uint8_t>& data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : data) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data) {
    std::uint64_t bits = 0;
    // Starts at the last, most significant byte: 2a 00 00 00 gives 42. Callers check the size
    // first, since beyond eight bytes the high ones would be shifted out.
    for (std::size_t i = data.size(); i-- > 0;)
        bits = (bits << 8) | data[i];
    return bits;
}

std::wstring Units(const std::vector<std::uint8_t>& data) {
    return Platform::Utf16LeToWide(data.data(), data.size());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseData(ValueType type, std::string_view text) {
    std::vector<std::uint8_t> data;
    switch (type) {
        case ValueType::String:
        case ValueType::ExpandString: {
            const auto wide = Platform::TryUtf8ToWide(text);
            if (!wide)
                return std::nullopt;
            AppendTerminatedText(data, *wide);
            return data;
        }
        case ValueType::MultiString: {
            // Runs at least once, so empty text makes one empty item, and a trailing separator
            // adds an empty item at the end. Without a separator, substr up to npos takes all that
            // remains.
            for (;;) {
                const std::size_t separator = text.find(kItemSeparator);
                const auto item = Platform::TryUtf8ToWide(text.substr(0, separator));
                if (!item)
                    return std::nullopt;
                AppendTerminatedText(data, *item);
                if (separator == std::string_view::npos)
                    break;
                text.remove_prefix(separator + kItemSeparator.size());
            }
            data.insert(data.end(), {0, 0});
            return data;
        }
        case ValueType::DWord:
        case ValueType::QWord: {
            const unsigned bytes = type == ValueType::DWord ? 4 : 8;
            const auto bits = ParseNumber(text, bytes * 8);
            if (!bits)
                return std::nullopt;
            // Lowest byte first whatever the host's byte order: 258 as REG_DWORD is stored as 02
            // 01 00 00.
            for (unsigned i = 0; i < bytes; ++i)
                data.push_back(static_cast<std::uint8_t>(*bits >> (8 * i)));
            return data;
        }
        case ValueType::Binary:
            return ParseHexBytes(text);
        default:
            return std::nullopt;
    }
}

std::string FormatData(const Value& value) {
    const auto& data = value.data;
    switch (value.type) {
        case ValueType::String:
        case ValueType::ExpandString: {
            const std::wstring units = Units(data);
            // Data without a zero is printed whole, because find then gives npos.
            return Platform::WideToUtf8Lossy(units.substr(0, units.find(L'\0')));
        }
        case ValueType::MultiString: {
            std::wstring units = Units(data);
            // Drop the list's terminating zero, then the last item's.
            for (int i = 0; i < 2 && !units.empty() && units.back() == L'\0'; ++i)
                units.pop_back();
            std::string text;
            std::size_t start = 0;
            // The units a, 0, b, 0, 0 are down to a, 0, b here and print as a\0b. On the last item
            // end is npos and substr clamps the count; after a trailing zero start equals the
            // size, which substr still allows.
            for (;;) {
                const std::size_t end = units.find(L'\0', start);
                text += Platform::WideToUtf8Lossy(units.substr(start, end - start));
                if (end == std::wstring::npos)
                    return text;
                text += kItemSeparator;
                start = end + 1;
            }
        }
        case ValueType::DWord:
            // The signed cast prints ff ff ff ff as -1, a form ParseData reads back to the same
            // bytes. Another size leaves the switch for the hex output.
            if (data.size() == 4)
                return std::to_string(static_cast<std::int32_t>(LittleEndian(data)));
            break;
        case ValueType::QWord:
            if (data.size() == 8)
                return std::to_string(static_cast<std::int64_t>(LittleEndian(data)));
            break;
        default:
            break;
    }
    return HexBytes(data);
}

}  // namespace NorvakCtl
