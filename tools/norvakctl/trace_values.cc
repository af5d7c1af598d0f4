/*
 * Converts between the text an operator reads or types and the typed bytes of event fields, in
 * both directions. On the way in, AddField splits NAME:TYPE=VALUE, looks the type up in
 * kTypeNames, and AddTypedField parses the value strictly and appends it. On the way out, Decode
 * turns property bytes into one variant, which FormatValue renders as text and JsonValue as JSON,
 * so both outputs share one reading of the bytes. Text that does not parse adds no field, and
 * bytes too short for their type are shown as hexadecimal after a question mark.
 */
#include "tools/norvakctl/trace_values.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <variant>

#include "platform/types/text.h"

namespace NorvakCtl {
namespace {

using Platform::Trace::InType;

struct NamedType {
    std::string_view name;
    InType type;
};

// Read in both directions, by InTypeNamed for typed text and by InTypeName for output, so names
// and types must each be unique. A type absent from it, such as Pointer, can be decoded but not
// typed in. A new entry also needs a case in AddTypedField, or its values are all refused.
constexpr std::array kTypeNames{
    NamedType{"unicode", InType::UnicodeString},
    NamedType{"ansi", InType::AnsiString},
    NamedType{"int8", InType::Int8},
    NamedType{"uint8", InType::UInt8},
    NamedType{"int16", InType::Int16},
    NamedType{"uint16", InType::UInt16},
    NamedType{"int32", InType::Int32},
    NamedType{"uint32", InType::UInt32},
    NamedType{"int64", InType::Int64},
    NamedType{"uint64", InType::UInt64},
    NamedType{"float", InType::Float},
    NamedType{"double", InType::Double},
    NamedType{"bool", InType::Boolean},
    NamedType{"binary", InType::Binary},
    NamedType{"guid", InType::Guid},
    NamedType{"filetime", InType::FileTime},
    NamedType{"systemtime", InType::SystemTime},
    NamedType{"countedstring", InType::CountedString},
    NamedType{"hexint32", InType::HexInt32},
    NamedType{"hexint64", InType::HexInt64},
};

std::optional<InType> InTypeNamed(std::string_view name) {
    for (const auto& entry : kTypeNames) {
        if (entry.name == name)
            return entry.type;
    }
    return std::nullopt;
}

// Decimal, or hexadecimal after "0x" (always hexadecimal with hex).
template <typename T>
std::optional<T> ParseNumber(std::string_view text, bool hex = false) {
    // With hex set, "10" is 16 and a "0x" in front is allowed but not needed. Without it "10" is
    // ten and "0x10" is 16.
    int base = hex ? 16 : 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    T value{};
    // from_chars checks the range of T itself, so "300" as a uint8 is refused and not wrapped. It
    // takes a minus sign only for signed types and a plus sign for none. It also stops quietly at
    // the first foreign character, which is why end must have reached the end of the text: "12x"
    // is no number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// from_chars ignores the locale, so the decimal separator is a point on every machine. Exponents
// such as "1e3" are accepted, and trailing characters are refused as in ParseNumber.
template <typename T>
std::optional<T> ParseFloating(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Takes two digits per byte, so "00ff" gives the bytes 0 and 255, and an odd count is refused. A
// "0x" in front is refused as well: the first pair would be "0x", from which ParseNumber strips
// the prefix and finds nothing left. Empty text is valid and gives no bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto byte = ParseNumber<std::uint8_t>(text.substr(i, 2), true);
        if (!byte)
            return std::nullopt;
        bytes.push_back(*byte);
    }
    return bytes;
}

std::string HexDigits(const std::uint8_t* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte goes first, so 0x1f becomes "1f", the order ParseHexBytes
        // reads.
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

// Fixed digits of the text at pos; nothing unless all are decimal digits.
std::optional<unsigned> DigitsAt(std::string_view text, std::size_t pos, std::size_t count) {
    // Checked before any character is read, so that a count reaching past the end gives nothing. A
    // count of 0 gives the value 0, and callers that need at least one digit have to test for it.
    if (pos + count > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// Adds the parsed value with add; false when there is none.
template <typename T, typename Add>
bool AddParsed(const std::optional<T>& value, Add add) {
    if (!value)
        return false;
    add(*value);
    return true;
}

// Adds the value text as a field of the type; false when the text is not a value of it.
bool AddTypedField(Platform::Trace::EventFields& fields, std::string_view name, InType type,
                   std::string_view value) {
    switch (type) {
        case InType::UnicodeString:
        case InType::CountedString: {
            // Unlike the output side this uses the conversion that can fail, so malformed UTF-8 is
            // reported to the operator and not written in altered form.
            const auto text = Platform::TryUtf8ToWide(value);
            if (!text)
                return false;
            type == InType::UnicodeString ? fields.UnicodeString(name, *text)
                                          : fields.CountedString(name, *text);
            return true;
        }
        case InType::AnsiString:
            fields.AnsiString(name, value);
            return true;
        case InType::Int8:
            return AddParsed(ParseNumber<std::int8_t>(value),
                             [&](auto v) { fields.Int8(name, v); });
        case InType::UInt8:
            return AddParsed(ParseNumber<std::uint8_t>(value),
                             [&](auto v) { fields.UInt8(name, v); });
        case InType::Int16:
            return AddParsed(ParseNumber<std::int16_t>(value),
                             [&](auto v) { fields.Int16(name, v); });
        case InType::UInt16:
            return AddParsed(ParseNumber<std::uint16_t>(value),
                             [&](auto v) { fields.UInt16(name, v); });
        case InType::Int32:
            return AddParsed(ParseNumber<std::int32_t>(value),
                             [&](auto v) { fields.Int32(name, v); });
        case InType::UInt32:
            return AddParsed(ParseNumber<std::uint32_t>(value),
                             [&](auto v) { fields.UInt32(name, v); });
        case InType::Int64:
            return AddParsed(ParseNumber<std::int64_t>(value),
                             [&](auto v) { fields.Int64(name, v); });
        case InType::UInt64:
            return AddParsed(ParseNumber<std::uint64_t>(value),
                             [&](auto v) { fields.UInt64(name, v); });
        case InType::Float:
            return AddParsed(ParseFloating<float>(value), [&](auto v) { fields.Float(name, v); });
        case InType::Double:
            return AddParsed(ParseFloating<double>(value), [&](auto v) { fields.Double(name, v); });
        case InType::HexInt32:
            return AddParsed(ParseNumber<std::uint32_t>(value, true),
                             [&](auto v) { fields.HexInt32(name, v); });
        case InType::HexInt64:
            return AddParsed(ParseNumber<std::uint64_t>(value, true),
                             [&](auto v) { fields.HexInt64(name, v); });
        case InType::Boolean:
            if (value != "true" && value != "false" && value != "1" && value != "0")
                return false;
            // The accepted spellings were narrowed to four above, so whatever is not "true" or "1"
            // here is a false value.
            fields.Boolean(name, value == "true" || value == "1");
            return true;
        case InType::Binary: {
            const auto bytes = ParseHexBytes(value);
            if (!bytes)
                return false;
            fields.Binary(name, *bytes);
            return true;
        }
        case InType::Guid: {
            const auto guid = ParseGuidText(value);
            if (!guid)
                return false;
            fields.GuidField(name, *guid);
            return true;
        }
        case InType::FileTime:
        case InType::SystemTime: {
            const auto time = ParseUtcTime(value);
            // Both time types pass through ToSystemTime, so a time that it cannot express is
            // refused for filetime as well, although only systemtime stores the broken-down
            // fields.
            const auto fieldsOfTime = time ? Platform::ToSystemTime(*time) : std::nullopt;
            if (!fieldsOfTime)
                return false;
            type == InType::FileTime ? fields.FileTimeField(name, *time)
                                     : fields.SystemTimeField(name, *fieldsOfTime);
            return true;
        }
        default:
            return false;
    }
}

// A decoded property value: a number, a boolean, text to quote, or text that stands as it is.
struct Literal {
    std::string text;
};
using Decoded = std::variant<std::int64_t, std::uint64_t, double, bool, std::string, Literal>;

// Copies with memcpy because the payload need not be aligned for T, which must be trivially
// copyable. The bytes are taken in the machine's own order. Bytes beyond the value are ignored,
// and too few give nothing.
template <typename T>
std::optional<T> Read(const std::vector<std::uint8_t>& bytes, std::size_t offset = 0) {
    if (bytes.size() < offset + sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Looks for the terminator in steps of two bytes, so a zero byte inside a character does not end
// the text. For 41 00 00 00 the first pair is a character and the second ends it, giving a length
// of 2. A missing terminator is no error, a single odd byte at the end is dropped, and with size 0
// the data is not touched.
std::wstring Utf16UpToNul(const std::uint8_t* data, std::size_t size) {
    std::size_t length = 0;
    while (length + 1 < size && (data[length] != 0 || data[length + 1] != 0))
        length += 2;
    return Platform::Utf16LeToWide(data, length);
}

// The fields come straight from the payload and are printed as they are, even a month of 13. The
// buffer has room for seven 16-bit numbers of five digits each and their separators.
std::string FormatSystemTime(const Platform::SystemTime& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.milliseconds);
    return text;
}

// Writes capital digits without padding, so 255 becomes "0xFF". The longest result is "0x" and 16
// digits, 19 characters with the terminator.
std::string FormatHexNumber(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Returns nothing when the bytes are too few for the type, or when a stored count claims more than
// is there. Integers of every width are widened to 64 bits, so the variant needs only a signed and
// an unsigned alternative and an int8 cannot end up printed as a character.
std::optional<Decoded> Decode(InType type, const std::vector<std::uint8_t>& bytes) {
    const auto asSigned = [](auto v) -> std::optional<Decoded> {
        if (!v)
            return std::nullopt;
        return Decoded(static_cast<std::int64_t>(*v));
    };
    const auto asUnsigned = [](auto v) -> std::optional<Decoded> {
        if (!v)
            return std::nullopt;
        return Decoded(static_cast<std::uint64_t>(*v));
    };
    switch (type) {
        case InType::UnicodeString:
            return Platform::WideToUtf8Lossy(Utf16UpToNul(bytes.data(), bytes.size()));
        case InType::AnsiString: {
            std::string text(bytes.begin(), bytes.end());
            // Cuts the text at its first NUL. c_str() is terminated even when the payload is not,
            // so strlen stays inside the string.
            text.resize(std::strlen(text.c_str()));
            return Platform::WideToUtf8Lossy(Platform::Utf8ToWideLossy(text));
        }
        case InType::CountedString: {
            const auto count = Read<std::uint16_t>(bytes);
            // The count is in bytes and does not include itself. The subtraction cannot wrap,
            // because a count that could be read means at least two bytes are present. With 04 00
            // 41 00 42 00 on a little-endian machine the count is 4, exactly what remains, and the
            // text is "AB".
            if (!count || *count > bytes.size() - 2)
                return std::nullopt;
            return Platform::WideToUtf8Lossy(Utf16UpToNul(bytes.data() + 2, *count));
        }
        case InType::Int8:
            return asSigned(Read<std::int8_t>(bytes));
        case InType::UInt8:
            return asUnsigned(Read<std::uint8_t>(bytes));
        case InType::Int16:
            return asSigned(Read<std::int16_t>(bytes));
        case InType::UInt16:
            return asUnsigned(Read<std::uint16_t>(bytes));
        case InType::Int32:
            return asSigned(Read<std::int32_t>(bytes));
        case InType::UInt32:
            return asUnsigned(Read<std::uint32_t>(bytes));
        case InType::Int64:
            return asSigned(Read<std::int64_t>(bytes));
        case InType::UInt64:
            return asUnsigned(Read<std::uint64_t>(bytes));
        case InType::Float:
            if (const auto v = Read<float>(bytes))
                return Decoded(static_cast<double>(*v));
            return std::nullopt;
        case InType::Double:
            if (const auto v = Read<double>(bytes))
                return Decoded(*v);
            return std::nullopt;
        case InType::Boolean:
            // A boolean occupies four bytes, and any value other than zero is true.
            if (const auto v = Read<std::int32_t>(bytes))
                return Decoded(*v != 0);
            return std::nullopt;
        case InType::Binary: {
            const auto count = Read<std::uint16_t>(bytes);
            // Laid out like the counted string, a 16-bit byte count and then the data, and checked
            // the same way.
            if (!count || *count > bytes.size() - 2)
                return std::nullopt;
            return Literal{HexDigits(bytes.data() + 2, *count)};
        }
        case InType::Guid: {
            const auto data1 = Read<std::uint32_t>(bytes);
            const auto data2 = Read<std::uint16_t>(bytes, 4);
            const auto data3 = Read<std::uint16_t>(bytes, 6);
            const auto data4 = Read<std::array<std::uint8_t, 8>>(bytes, 8);
            if (!data1 || !data2 || !data3 || !data4)
                return std::nullopt;
            // Built from its four parts, read at offsets 0, 4, 6 and 8, so fewer than 16 bytes
            // give no GUID.
            const Platform::Guid guid{*data1, *data2, *data3, *data4};
            return Literal{Platform::WideToUtf8Lossy(guid.ToString())};
        }
        case InType::FileTime:
            if (const auto ticks = Read<std::uint64_t>(bytes))
                return Literal{FormatUtcTime(Platform::FileTime{*ticks})};
            return std::nullopt;
        case InType::SystemTime:
            if (const auto time = Read<Platform::SystemTime>(bytes))
                return Literal{FormatSystemTime(*time)};
            return std::nullopt;
        case InType::HexInt32:
            if (const auto v = Read<std::uint32_t>(bytes))
                return Literal{FormatHexNumber(*v)};
            return std::nullopt;
        case InType::HexInt64:
        case InType::Pointer:
            if (const auto v = Read<std::uint64_t>(bytes))
                return Literal{FormatHexNumber(*v)};
            return std::nullopt;
        // A type without a case here is shown as all its bytes in hexadecimal. It has no question
        // mark in front, which marks a known type whose bytes do not fit it.
        default:
            return Literal{HexDigits(bytes.data(), bytes.size())};
    }
}

// Escapes quotes, backslashes and control characters, so that a value cannot end its own quotation
// or break the line. A value made of a, a quote and a newline appears as "a\"\n".
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                // The cast is needed where char is signed: the bytes of non-ASCII UTF-8 text would
                // be negative, count as less than 0x20 and be escaped. As it is they pass through
                // unchanged.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
                    quoted += escape;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

// to_chars gives the shortest text that reads back as the same double, at most 24 characters, and
// writes no terminator, hence the string built from two pointers. A float was widened before it
// got here, so 0.1 stored as a float prints as 0.10000000149011612.
std::string FormatDouble(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Keeps the raw bytes visible when they do not fit their type: 01 02 for a uint32 gives "?0102".
std::string Undecodable(const std::vector<std::uint8_t>& bytes) {
    return "?" + HexDigits(bytes.data(), bytes.size());
}

}  // namespace

std::optional<Platform::FileTime> ParseUtcTime(std::string_view text) {
    constexpr std::size_t kSecondsLength = 19;  // "YYYY-MM-DD HH:MM:SS"
    // The length is tested first, which makes the fixed positions after it valid to index.
    if (text.size() < kSecondsLength || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2),
               day = DigitsAt(text, 8, 2), hour = DigitsAt(text, 11, 2),
               minute = DigitsAt(text, 14, 2), second = DigitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    std::uint64_t fractionTicks = 0;
    if (text.size() > kSecondsLength) {
        // The text is longer than 19 characters here, so the subtraction cannot go below zero. A
        // lone trailing point gives 0 digits and is refused below.
        const std::size_t digits = text.size() - kSecondsLength - 1;
        const auto fraction = DigitsAt(text, kSecondsLength + 1, digits);
        if (text[kSecondsLength] != '.' || digits < 1 || digits > 7 || !fraction)
            return std::nullopt;
        fractionTicks = *fraction;
        // Scales the fraction to seven digits, that is to ticks of 100 nanoseconds. For ".5" the
        // value 5 is multiplied by ten six times and gives 5000000 ticks, half a second.
        for (std::size_t i = digits; i < 7; ++i)
            fractionTicks *= 10;
    }
    Platform::SystemTime fields;
    fields.year = static_cast<std::uint16_t>(*year);
    fields.month = static_cast<std::uint16_t>(*month);
    fields.day = static_cast<std::uint16_t>(*day);
    fields.hour = static_cast<std::uint16_t>(*hour);
    fields.minute = static_cast<std::uint16_t>(*minute);
    fields.second = static_cast<std::uint16_t>(*second);
    // Up to here only the shape of the text was checked. Whether month, day and the rest form a
    // time is left to this conversion, whose refusal makes the whole text invalid.
    const auto time = Platform::ToFileTime(fields);
    if (!time)
        return std::nullopt;
    // The fraction is added after the conversion because SystemTime goes down to milliseconds only
    // and would lose the last four digits.
    return Platform::FileTime{time->ticks + fractionTicks};
}

// Prints all seven fraction digits, so ParseUtcTime can read the result back without losing a
// tick. A time that ToSystemTime cannot express is shown as its raw tick count and not dropped.
std::string FormatUtcTime(Platform::FileTime time) {
    const auto fields = Platform::ToSystemTime(time);
    if (!fields)
        return "ticks:" + std::to_string(time.ticks);
    char text[64];
    std::snprintf(
        text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%07llu", fields->year, fields->month,
        fields->day, fields->hour, fields->minute, fields->second,
        static_cast<unsigned long long>(time.ticks % Platform::FileTime::kTicksPerSecond));
    return text;
}

std::optional<Platform::Guid> ParseGuidText(std::string_view text) {
    std::string braced(text);
    // Only the opening brace is looked at. Text that has it is passed on as it stands, so a
    // missing closing brace is left for Parse to judge.
    if (!braced.starts_with('{'))
        braced = "{" + braced + "}";
    const auto wide = Platform::TryUtf8ToWide(braced);
    return wide ? Platform::Guid::Parse(*wide) : std::nullopt;
}

std::optional<std::string> AddField(Platform::Trace::EventFields& fields, std::string_view text) {
    const auto colon = text.find(':');
    // The first colon ends the name and the first equals sign after it ends the type, so the value
    // may contain both characters. In "url:unicode=a=b:c" the colon is at 3 and the sign at 11,
    // which gives the name "url", the type "unicode" and the value "a=b:c". Searching from the
    // colon also makes the length computed for the type below impossible to go negative.
    const auto equals = text.find('=', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || colon == 0 || equals == std::string_view::npos) {
        return "a field is NAME:TYPE=VALUE, not '" + std::string(text) + "'";
    }
    const auto name = text.substr(0, colon);
    const auto typeName = text.substr(colon + 1, equals - colon - 1);
    const auto value = text.substr(equals + 1);
    const auto type = InTypeNamed(typeName);
    if (!type)
        return "unknown field type '" + std::string(typeName) + "'";
    // Returns an error text for the operator, or nothing when the field was added. An empty value
    // gets this far and is up to the type: it is fine for a string or binary field and refused for
    // a number.
    if (!AddTypedField(fields, name, *type, value))
        return "'" + std::string(value) + "' is not a value of type " + std::string(typeName);
    return std::nullopt;
}

// Gives the name that AddField accepts, so a type seen in the JSON output can be typed into emit.
// A type not in the table appears as its number.
std::string InTypeName(InType type) {
    for (const auto& entry : kTypeNames) {
        if (entry.type == type)
            return std::string(entry.name);
    }
    return std::to_string(static_cast<unsigned>(type));
}

std::string FormatValue(InType type, const std::vector<std::uint8_t>& bytes) {
    const auto decoded = Decode(type, bytes);
    if (!decoded)
        return Undecodable(bytes);
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return Quoted(value);
            } else if constexpr (std::is_same_v<T, Literal>) {
                return value.text;
            } else if constexpr (std::is_same_v<T, bool>) {
                return value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, double>) {
                return FormatDouble(value);
            } else {
                // Only the two 64-bit integers reach this branch. A new alternative in Decoded
                // would land here as well and needs a branch of its own unless to_string suits it.
                return std::to_string(value);
            }
        },
        *decoded);
}

// Numbers and booleans keep their JSON types, while times, GUIDs and hexadecimal values become
// strings. Text is passed on without Quoted, because the JSON library does its own escaping and a
// second round would show up in the data. A double that is infinite or not a number is written by
// the library as null.
nlohmann::json JsonValue(InType type, const std::vector<std::uint8_t>& bytes) {
    const auto decoded = Decode(type, bytes);
    if (!decoded)
        return Undecodable(bytes);
    return std::visit(
        [](const auto& value) -> nlohmann::json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Literal>) {
                return value.text;
            } else {
                return value;
            }
        },
        *decoded);
}

}  // namespace NorvakCtl
