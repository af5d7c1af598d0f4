/*
 * Collects an event's fields, one call per field, into a description buffer and a data buffer that
 * run in step. Each builder reserves space through Begin, fills in the data and closes through
 * Finish, which trims the data and only then records its size. A refused field clears writable_
 * and adds nothing to either buffer, so a chain of calls can go on past it. Encode copies the two
 * buffers out back to back, and Fields walks them in parallel to rebuild the list.
 */
#include <algorithm>
#include <cstring>

#include "platform/trace/log_format.h"
#include "platform/trace/provider.h"
#include "platform/types/text.h"

// The builder lays each field out as the log file holds it, little-endian throughout: its
// description (in-type, name byte count, data byte count, name) in one buffer, its data in
// another, so that the writer copies each buffer whole.
namespace Platform::Trace {
namespace {

using detail::kFieldHeaderSize;
using detail::Load;
using detail::Store;

// Text as WriteUtf16Le writes it, with a shortcut for the common text whose characters all lie
// below U+10000: one unit each, of the character's value.
class Utf16Text {
  public:
    // Keeps only a view, so the text must outlive this object. ORing the characters finds a large
    // one without a branch per character: U+0041 with U+1F600 gives 0x1F641, which rules the
    // shortcut out.
    explicit Utf16Text(std::wstring_view text) : text_(text) {
        char32_t all = 0;
        for (const wchar_t c : text)
            all |= static_cast<char32_t>(c);
        oneUnitEach_ = all < 0x10000;
    }
    std::size_t Bytes() const {
        return 2 * (oneUnitEach_ ? text_.size() : Platform::Utf16LeUnits(text_));
    }
    // Writes Bytes() bytes; returns their end.
    std::uint8_t* Write(std::uint8_t* out) const {
        if (!oneUnitEach_)
            return Platform::WriteUtf16Le(text_, out);
        for (const wchar_t c : text_) {
            Store(out, static_cast<std::uint16_t>(c));
            out += 2;
        }
        return out;
    }

  private:
    std::wstring_view text_;
    bool oneUnitEach_;
};

}  // namespace

// Begin and Finish are inline: each builder becomes one function, with no call of its own.
inline EventFields::Pending EventFields::Begin(std::string_view name, InType type,
                                               std::size_t size) {
    // The description holds the name size in 16 bits and the data size in 32, so anything larger
    // would be cut by the casts. The null data pointer is how callers learn of the refusal, and
    // they must test it before writing.
    if (name.size() > 0xFFFF || size > 0xFFFFFFFFu) {
        writable_ = false;
        return {nullptr, 0, 0};
    }
    // Both starts are taken before either buffer grows, so that Finish can cut back to exactly
    // this point.
    const Pending field{nullptr, descriptions_.Size(), data_.Size()};
    std::uint8_t* description = descriptions_.Extend(kFieldHeaderSize + name.size());
    Store(description, static_cast<std::uint16_t>(type));
    // The data size at offset 4 stays unwritten until Finish, because a builder may keep less than
    // it reserved.
    Store(description + 2, static_cast<std::uint16_t>(name.size()));
    if (!name.empty())
        std::memcpy(description + kFieldHeaderSize, name.data(), name.size());
    return {data_.Extend(size), field.description, field.dataStart};
}

// Closes the field that Begin opened; kept is at most the size reserved there. The 16-bit limit
// lets 65535 fields in and refuses the next, cutting both buffers back together so that they still
// describe the same fields.
inline EventFields& EventFields::Finish(const Pending& field, std::size_t kept) {
    if (count_ == 0xFFFF) {
        // Refused: the event cannot be written, and the field is not kept.
        descriptions_.Truncate(field.description);
        data_.Truncate(field.dataStart);
        writable_ = false;
        return *this;
    }
    // Dropping the unused tail makes the next field's data start right after this one's, which
    // Fields relies on.
    data_.Truncate(field.dataStart + kept);
    Store(descriptions_.Data() + field.description + 4, static_cast<std::uint32_t>(kept));
    ++count_;
    return *this;
}

template <typename T>
EventFields& EventFields::Fixed(std::string_view name, InType type, T value) {
    // The width comes from T, so callers must pass a value of the size the in-type calls for. The
    // value's bytes are copied as the host holds them, which matches the format on a little-endian
    // machine.
    const Pending field = Begin(name, type, sizeof value);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    std::memcpy(data, &value, sizeof value);
    return Finish(field, sizeof value);
}

// The caller provides room for both buffers' sizes together. Empty buffers are skipped, as they
// may have no storage to copy from.
void EventFields::Encode(std::uint8_t* out) const {
    if (descriptions_.Size() != 0)
        std::memcpy(out, descriptions_.Data(), descriptions_.Size());
    if (data_.Size() != 0)
        std::memcpy(out + descriptions_.Size(), data_.Data(), data_.Size());
}

std::vector<EventFields::Field> EventFields::Fields() const {
    std::vector<Field> fields;
    fields.reserve(count_);
    const std::uint8_t* description = descriptions_.Data();
    const std::uint8_t* data = data_.Data();
    // Neither buffer has separators, so each step depends on the sizes just read: a UInt32 named
    // "Id" moves the description on by its header plus 2 bytes and the data by 4.
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t nameSize = Load<std::uint16_t>(description + 2);
        const std::size_t size = Load<std::uint32_t>(description + 4);
        const std::uint8_t* name = description + kFieldHeaderSize;
        fields.push_back(Field{std::string(reinterpret_cast<const char*>(name), nameSize),
                               static_cast<InType>(Load<std::uint16_t>(description)),
                               std::vector<std::uint8_t>(data, data + size)});
        description = name + nameSize;
        data += size;
    }
    return fields;
}

EventFields& EventFields::Raw(std::string_view name, InType type, std::vector<std::uint8_t> bytes) {
    // These bytes arrive already laid out by the caller, so they are checked against the in-type
    // before any space is reserved.
    if (!detail::ValidFieldData(type, bytes.data(), bytes.size())) {
        writable_ = false;  // refused: the event cannot be written, and the field is not kept
        return *this;
    }
    const Pending field = Begin(name, type, bytes.size());
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    return Finish(field, bytes.size());
}

EventFields& EventFields::UnicodeString(std::string_view name, std::wstring_view value) {
    const Utf16Text text(value);
    // Two bytes more for the terminating zero unit: "AB" takes 6 bytes.
    const std::size_t size = text.Bytes() + 2;
    const Pending field = Begin(name, InType::UnicodeString, size);
    if (field.data == nullptr)
        return *this;
    // Write returns the end of the text, which is where the terminator belongs.
    Store(text.Write(field.data), std::uint16_t{0});
    return Finish(field, size);
}

EventFields& EventFields::AnsiString(std::string_view name, std::string_view value) {
    // One byte more for the terminator, so "abc" takes 4 bytes and an empty value still takes 1.
    const Pending field = Begin(name, InType::AnsiString, value.size() + 1);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    if (!value.empty())
        std::memcpy(data, value.data(), value.size());
    data[value.size()] = 0;
    return Finish(field, value.size() + 1);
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
    // Widened to 32 bits first, so a Boolean takes four bytes holding 1 or 0.
    return Fixed(name, InType::Boolean, std::uint32_t{value ? 1u : 0u});
}
// The bytes are those UInt32 would record; only the in-type differs.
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
    // A longer value is cut without refusing the field: 70000 bytes keep the first 65535, and the
    // field then takes 65537 with its count.
    const std::size_t kept = std::min<std::size_t>(value.size(), 0xFFFF);
    const Pending field = Begin(name, InType::Binary, 2 + kept);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    Store(data, static_cast<std::uint16_t>(kept));
    if (kept != 0)
        std::memcpy(data + 2, value.data(), kept);
    return Finish(field, 2 + kept);
}

EventFields& EventFields::GuidField(std::string_view name, const Guid& value) {
    const Pending field = Begin(name, InType::Guid, 16);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    // Copied member by member, so the recorded 4 + 2 + 2 + 8 bytes do not depend on how the struct
    // is laid out in memory.
    std::memcpy(data, &value.data1, 4);
    std::memcpy(data + 4, &value.data2, 2);
    std::memcpy(data + 6, &value.data3, 2);
    std::memcpy(data + 8, value.data4.data(), 8);
    return Finish(field, 16);
}

EventFields& EventFields::SystemTimeField(std::string_view name, const SystemTime& value) {
    const Pending field = Begin(name, InType::SystemTime, 16);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    // The order is part of the format: the day of the week comes before the day of the month.
    // Eight 16-bit parts fill the 16 bytes.
    for (std::uint16_t part : {value.year, value.month, value.dayOfWeek, value.day, value.hour,
                               value.minute, value.second, value.milliseconds}) {
        Store(data, part);
        data += 2;
    }
    return Finish(field, 16);
}

// A 16-bit byte count, then the UTF-16LE text without a terminator; a text beyond 65534 bytes
// is cut at a whole character.
EventFields& EventFields::CountedString(std::string_view name, std::wstring_view value) {
    const Utf16Text text(value);
    const std::size_t textSize = text.Bytes();
    // Space is reserved for the whole text, even one that will be cut, because the cut is chosen
    // by looking at the units already written.
    const Pending field = Begin(name, InType::CountedString, 2 + textSize);
    if (field.data == nullptr)
        return *this;
    std::uint8_t* data = field.data;
    text.Write(data + 2);
    // The limit is even, so the cut falls between 16-bit units.
    std::size_t kept = std::min<std::size_t>(textSize, 0xFFFE);
    if (kept < textSize && kept >= 2) {
        // The last unit kept decides: 32766 one-unit characters and then U+1F600 make 65536 bytes,
        // the cut at 65534 would end on the high surrogate 0xD83D, and so 65532 are kept.
        const auto last = Load<std::uint16_t>(data + 2 + kept - 2);
        if (last >= 0xD800 && last <= 0xDBFF)
            kept -= 2;  // never leave half of a surrogate pair
    }
    Store(data, static_cast<std::uint16_t>(kept));
    return Finish(field, 2 + kept);
}

}  // namespace Platform::Trace
