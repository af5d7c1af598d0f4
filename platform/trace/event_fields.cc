#include <algorithm>
#include <cstring>

#include "platform/trace/log_format.h"
#include "platform/trace/provider.h"
#include "platform/types/text.h"

// The builder lays each field out as the log file holds it, little-endian throughout, all in one
// buffer: per field its description (in-type, name byte count, data byte count, name), then its
// data. The writer copies the descriptions, then the data.
namespace Platform::Trace {
namespace {

using detail::kFieldHeaderSize;
using detail::Load;
using detail::Store;

// Enough for a typical event's fields, so that building one allocates once.
constexpr std::size_t kInitialCapacity = 256;

}  // namespace

std::uint8_t* EventFields::Begin(std::string_view name, InType type, std::size_t size) {
    if (name.size() > 0xFFFF || size > 0xFFFFFFFFu) {
        writable_ = false;
        return nullptr;
    }
    if (buffer_.capacity() == 0)
        buffer_.reserve(kInitialCapacity);
    lastField_ = buffer_.size();
    buffer_.resize(lastField_ + kFieldHeaderSize + name.size() + size);
    std::uint8_t* description = buffer_.data() + lastField_;
    Store(description, static_cast<std::uint16_t>(type));
    Store(description + 2, static_cast<std::uint16_t>(name.size()));
    if (!name.empty())
        std::memcpy(description + kFieldHeaderSize, name.data(), name.size());
    return description + kFieldHeaderSize + name.size();
}

EventFields& EventFields::Finish(std::size_t kept) {
    std::uint8_t* description = buffer_.data() + lastField_;
    const std::size_t nameSize = Load<std::uint16_t>(description + 2);
    const std::size_t dataOffset = lastField_ + kFieldHeaderSize + nameSize;
    buffer_.resize(dataOffset + kept);
    description = buffer_.data() + lastField_;
    Store(description + 4, static_cast<std::uint32_t>(kept));
    const auto type = static_cast<InType>(Load<std::uint16_t>(description));
    if (!detail::ValidFieldData(type, buffer_.data() + dataOffset, kept) || count_ == 0xFFFF) {
        // Refused: the event cannot be written, and the field is not kept.
        buffer_.resize(lastField_);
        writable_ = false;
        return *this;
    }
    ++count_;
    descriptionBytes_ += kFieldHeaderSize + nameSize;
    return *this;
}

template <typename T>
EventFields& EventFields::Fixed(std::string_view name, InType type, T value) {
    std::uint8_t* data = Begin(name, type, sizeof value);
    if (data == nullptr)
        return *this;
    std::memcpy(data, &value, sizeof value);
    return Finish(sizeof value);
}

void EventFields::Encode(std::uint8_t* out) const {
    const std::uint8_t* field = buffer_.data();
    std::uint8_t* data = out + descriptionBytes_;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t description = kFieldHeaderSize + Load<std::uint16_t>(field + 2);
        const std::size_t size = Load<std::uint32_t>(field + 4);
        std::memcpy(out, field, description);
        out += description;
        if (size != 0)
            std::memcpy(data, field + description, size);
        data += size;
        field += description + size;
    }
}

std::vector<EventFields::Field> EventFields::Fields() const {
    std::vector<Field> fields;
    fields.reserve(count_);
    const std::uint8_t* field = buffer_.data();
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t nameSize = Load<std::uint16_t>(field + 2);
        const std::size_t size = Load<std::uint32_t>(field + 4);
        const std::uint8_t* name = field + kFieldHeaderSize;
        const std::uint8_t* data = name + nameSize;
        fields.push_back(Field{std::string(reinterpret_cast<const char*>(name), nameSize),
                               static_cast<InType>(Load<std::uint16_t>(field)),
                               std::vector<std::uint8_t>(data, data + size)});
        field = data + size;
    }
    return fields;
}

EventFields& EventFields::Raw(std::string_view name, InType type, std::vector<std::uint8_t> bytes) {
    std::uint8_t* data = Begin(name, type, bytes.size());
    if (data == nullptr)
        return *this;
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return Finish(bytes.size());
}

EventFields& EventFields::UnicodeString(std::string_view name, std::wstring_view value) {
    const std::size_t size = Platform::Utf16LeUnits(value) * 2 + 2;
    std::uint8_t* data = Begin(name, InType::UnicodeString, size);
    if (data == nullptr)
        return *this;
    Store(Platform::WriteUtf16Le(value, data), std::uint16_t{0});
    return Finish(size);
}

EventFields& EventFields::AnsiString(std::string_view name, std::string_view value) {
    std::uint8_t* data = Begin(name, InType::AnsiString, value.size() + 1);
    if (data == nullptr)
        return *this;
    if (!value.empty())
        std::memcpy(data, value.data(), value.size());
    data[value.size()] = 0;
    return Finish(value.size() + 1);
}

EventFields& EventFields::Int8(std::string_view name, std::int8_t value) {
    return Fixed(name, InType::Int8, value);
}
EventFields& EventFields::UInt8(std::string_view name, std::uint8_t value) {
    return Fixed(name, InType::UInt8, value);
}
EventFields& EventFields::Int16(std::string_view name, std::int16_t value) {
    return Fixed(name, InType::Int16, value);
}
EventFields& EventFields::UInt16(std::string_view name, std::uint16_t value) {
    return Fixed(name, InType::UInt16, value);
}
EventFields& EventFields::Int32(std::string_view name, std::int32_t value) {
    return Fixed(name, InType::Int32, value);
}
EventFields& EventFields::UInt32(std::string_view name, std::uint32_t value) {
    return Fixed(name, InType::UInt32, value);
}
EventFields& EventFields::Int64(std::string_view name, std::int64_t value) {
    return Fixed(name, InType::Int64, value);
}
EventFields& EventFields::UInt64(std::string_view name, std::uint64_t value) {
    return Fixed(name, InType::UInt64, value);
}
EventFields& EventFields::Float(std::string_view name, float value) {
    return Fixed(name, InType::Float, value);
}
EventFields& EventFields::Double(std::string_view name, double value) {
    return Fixed(name, InType::Double, value);
}
EventFields& EventFields::Boolean(std::string_view name, bool value) {
    return Fixed(name, InType::Boolean, std::uint32_t{value ? 1u : 0u});
}
EventFields& EventFields::HexInt32(std::string_view name, std::uint32_t value) {
    return Fixed(name, InType::HexInt32, value);
}
EventFields& EventFields::HexInt64(std::string_view name, std::uint64_t value) {
    return Fixed(name, InType::HexInt64, value);
}
EventFields& EventFields::FileTimeField(std::string_view name, FileTime value) {
    return Fixed(name, InType::FileTime, value.ticks);
}

// A 16-bit count, then at most 65535 bytes of the value.
EventFields& EventFields::Binary(std::string_view name, const std::vector<std::uint8_t>& value) {
    const std::size_t kept = std::min<std::size_t>(value.size(), 0xFFFF);
    std::uint8_t* data = Begin(name, InType::Binary, 2 + kept);
    if (data == nullptr)
        return *this;
    Store(data, static_cast<std::uint16_t>(kept));
    if (kept != 0)
        std::memcpy(data + 2, value.data(), kept);
    return Finish(2 + kept);
}

EventFields& EventFields::GuidField(std::string_view name, const Guid& value) {
    std::uint8_t* data = Begin(name, InType::Guid, 16);
    if (data == nullptr)
        return *this;
    std::memcpy(data, &value.data1, 4);
    std::memcpy(data + 4, &value.data2, 2);
    std::memcpy(data + 6, &value.data3, 2);
    std::memcpy(data + 8, value.data4.data(), 8);
    return Finish(16);
}

EventFields& EventFields::SystemTimeField(std::string_view name, const SystemTime& value) {
    std::uint8_t* data = Begin(name, InType::SystemTime, 16);
    if (data == nullptr)
        return *this;
    for (std::uint16_t part : {value.year, value.month, value.dayOfWeek, value.day, value.hour,
                               value.minute, value.second, value.milliseconds}) {
        Store(data, part);
        data += 2;
    }
    return Finish(16);
}

// A 16-bit byte count, then the UTF-16LE text without a terminator; a text beyond 65534 bytes
// is cut at a whole character.
EventFields& EventFields::CountedString(std::string_view name, std::wstring_view value) {
    const std::size_t textSize = Platform::Utf16LeUnits(value) * 2;
    std::uint8_t* data = Begin(name, InType::CountedString, 2 + textSize);
    if (data == nullptr)
        return *this;
    Platform::WriteUtf16Le(value, data + 2);
    std::size_t kept = std::min<std::size_t>(textSize, 0xFFFE);
    if (kept < textSize && kept >= 2) {
        const auto last = Load<std::uint16_t>(data + 2 + kept - 2);
        if (last >= 0xD800 && last <= 0xDBFF)
            kept -= 2;  // never leave half of a surrogate pair
    }
    Store(data, static_cast<std::uint16_t>(kept));
    return Finish(2 + kept);
}

}  // namespace Platform::Trace
