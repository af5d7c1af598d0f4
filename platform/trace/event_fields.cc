#include <algorithm>
#include <cstring>

#include "platform/trace/provider.h"
#include "platform/types/text.h"

// The builder lays each field out as the log file holds it, little-endian throughout.
namespace Platform::Trace {
namespace {

template <typename T>
std::vector<std::uint8_t> Bytes(T value) {
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

void AppendUInt16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A 16-bit count, then at most 65535 bytes of the value.
std::vector<std::uint8_t> Counted(const std::uint8_t* data, std::size_t size) {
    const std::size_t kept = std::min<std::size_t>(size, 0xFFFF);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 + kept);
    AppendUInt16(bytes, static_cast<std::uint16_t>(kept));
    bytes.insert(bytes.end(), data, data + kept);
    return bytes;
}

}  // namespace

EventFields& EventFields::Raw(std::string_view name, InType type, std::vector<std::uint8_t> bytes) {
    fields_.push_back(Field{std::string(name), type, std::move(bytes)});
    return *this;
}

EventFields& EventFields::UnicodeString(std::string_view name, std::wstring_view value) {
    std::vector<std::uint8_t> bytes = WideToUtf16Le(value);
    AppendUInt16(bytes, 0);
    return Raw(name, InType::UnicodeString, std::move(bytes));
}

EventFields& EventFields::AnsiString(std::string_view name, std::string_view value) {
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    return Raw(name, InType::AnsiString, std::move(bytes));
}

EventFields& EventFields::Int8(std::string_view name, std::int8_t value) {
    return Raw(name, InType::Int8, Bytes(value));
}
EventFields& EventFields::UInt8(std::string_view name, std::uint8_t value) {
    return Raw(name, InType::UInt8, Bytes(value));
}
EventFields& EventFields::Int16(std::string_view name, std::int16_t value) {
    return Raw(name, InType::Int16, Bytes(value));
}
EventFields& EventFields::UInt16(std::string_view name, std::uint16_t value) {
    return Raw(name, InType::UInt16, Bytes(value));
}
EventFields& EventFields::Int32(std::string_view name, std::int32_t value) {
    return Raw(name, InType::Int32, Bytes(value));
}
EventFields& EventFields::UInt32(std::string_view name, std::uint32_t value) {
    return Raw(name, InType::UInt32, Bytes(value));
}
EventFields& EventFields::Int64(std::string_view name, std::int64_t value) {
    return Raw(name, InType::Int64, Bytes(value));
}
EventFields& EventFields::UInt64(std::string_view name, std::uint64_t value) {
    return Raw(name, InType::UInt64, Bytes(value));
}
EventFields& EventFields::Float(std::string_view name, float value) {
    return Raw(name, InType::Float, Bytes(value));
}
EventFields& EventFields::Double(std::string_view name, double value) {
    return Raw(name, InType::Double, Bytes(value));
}
EventFields& EventFields::Boolean(std::string_view name, bool value) {
    return Raw(name, InType::Boolean, Bytes(std::uint32_t{value ? 1u : 0u}));
}
EventFields& EventFields::HexInt32(std::string_view name, std::uint32_t value) {
    return Raw(name, InType::HexInt32, Bytes(value));
}
EventFields& EventFields::HexInt64(std::string_view name, std::uint64_t value) {
    return Raw(name, InType::HexInt64, Bytes(value));
}
EventFields& EventFields::FileTimeField(std::string_view name, FileTime value) {
    return Raw(name, InType::FileTime, Bytes(value.ticks));
}

EventFields& EventFields::Binary(std::string_view name, const std::vector<std::uint8_t>& value) {
    return Raw(name, InType::Binary, Counted(value.data(), value.size()));
}

EventFields& EventFields::GuidField(std::string_view name, const Guid& value) {
    std::vector<std::uint8_t> bytes(16);
    std::memcpy(bytes.data(), &value.data1, 4);
    std::memcpy(bytes.data() + 4, &value.data2, 2);
    std::memcpy(bytes.data() + 6, &value.data3, 2);
    std::memcpy(bytes.data() + 8, value.data4.data(), 8);
    return Raw(name, InType::Guid, std::move(bytes));
}

EventFields& EventFields::SystemTimeField(std::string_view name, const SystemTime& value) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(16);
    for (std::uint16_t part : {value.year, value.month, value.dayOfWeek, value.day, value.hour,
                               value.minute, value.second, value.milliseconds})
        AppendUInt16(bytes, part);
    return Raw(name, InType::SystemTime, std::move(bytes));
}

// A 16-bit byte count, then the UTF-16LE text without a terminator; a text beyond 65534 bytes
// is cut at a whole character.
EventFields& EventFields::CountedString(std::string_view name, std::wstring_view value) {
    std::vector<std::uint8_t> text = WideToUtf16Le(value);
    std::size_t kept = std::min<std::size_t>(text.size(), 0xFFFE);
    if (kept < text.size() && kept >= 2) {
        const std::uint16_t last = static_cast<std::uint16_t>(text[kept - 2] | text[kept - 1] << 8);
        if (last >= 0xD800 && last <= 0xDBFF)
            kept -= 2;  // never leave half of a surrogate pair
    }
    return Raw(name, InType::CountedString, Counted(text.data(), kept));
}

}  // namespace Platform::Trace
