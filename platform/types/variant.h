#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace Platform {

// The value types a Variant can hold, numbered as the platform's VARTYPE codes. Only the types
// that the event decoder produces and the conversions read are present.
enum class VarType : std::uint16_t {
    Empty = 0,
    Null = 1,
    I2 = 2,
    I4 = 3,
    R4 = 4,
    R8 = 5,
    BStr = 8,
    Bool = 11,
    I1 = 16,
    UI1 = 17,
    UI2 = 18,
    UI4 = 19,
    I8 = 20,
    UI8 = 21,
    Int = 22,
    UInt = 23,
};

constexpr std::uint16_t ToNumber(VarType type) {
    return static_cast<std::uint16_t>(type);
}

// A typed value: empty, null, one of the integer and floating-point types, a boolean or a
// string. VT_INT and VT_I4 (and VT_UINT and VT_UI4) hold the same C++ type but stay distinct
// types, as the decoder and the SQL renderer tell them apart. A string (BStr) may contain NUL
// characters; there is no null string, an absent text is an empty one.
// A plain value type: copying copies the string; distinct objects may be used from any threads.
class Variant {
  public:
    Variant() = default;  // Empty

    static Variant Null() { return Variant(Storage(std::in_place_index<kNull>)); }
    static Variant FromI1(std::int8_t v) { return Make<kI1>(v); }
    static Variant FromUI1(std::uint8_t v) { return Make<kUI1>(v); }
    static Variant FromI2(std::int16_t v) { return Make<kI2>(v); }
    static Variant FromUI2(std::uint16_t v) { return Make<kUI2>(v); }
    static Variant FromI4(std::int32_t v) { return Make<kI4>(v); }
    static Variant FromUI4(std::uint32_t v) { return Make<kUI4>(v); }
    static Variant FromInt(std::int32_t v) { return Make<kInt>(v); }
    static Variant FromUInt(std::uint32_t v) { return Make<kUInt>(v); }
    static Variant FromI8(std::int64_t v) { return Make<kI8>(v); }
    static Variant FromUI8(std::uint64_t v) { return Make<kUI8>(v); }
    static Variant FromR4(float v) { return Make<kR4>(v); }
    static Variant FromR8(double v) { return Make<kR8>(v); }
    static Variant FromBool(bool v) { return Make<kBool>(v); }
    static Variant FromBStr(std::wstring v) { return Make<kBStr>(std::move(v)); }

    VarType Type() const;
    bool IsEmpty() const { return storage_.index() == kEmpty; }
    bool IsNull() const { return storage_.index() == kNull; }

    // Typed reads. Each requires Type() to be that type and throws std::bad_variant_access
    // otherwise.
    std::int8_t I1() const { return std::get<kI1>(storage_); }
    std::uint8_t UI1() const { return std::get<kUI1>(storage_); }
    std::int16_t I2() const { return std::get<kI2>(storage_); }
    std::uint16_t UI2() const { return std::get<kUI2>(storage_); }
    std::int32_t I4() const { return std::get<kI4>(storage_); }
    std::uint32_t UI4() const { return std::get<kUI4>(storage_); }
    std::int32_t Int() const { return std::get<kInt>(storage_); }
    std::uint32_t UInt() const { return std::get<kUInt>(storage_); }
    std::int64_t I8() const { return std::get<kI8>(storage_); }
    std::uint64_t UI8() const { return std::get<kUI8>(storage_); }
    float R4() const { return std::get<kR4>(storage_); }
    double R8() const { return std::get<kR8>(storage_); }
    bool Bool() const { return std::get<kBool>(storage_); }
    const std::wstring& BStr() const { return std::get<kBStr>(storage_); }
    // Makes the value an empty BStr and returns its text to be filled. A value that already was
    // a BStr keeps its string's storage, so refilling one value allocates nothing.
    std::wstring& ClearedBStr();

    // Same type and same value (floating-point values compare as numbers).
    bool operator==(const Variant&) const = default;

  private:
    // Alternative indices; the order of the std::variant below.
    enum : std::size_t {
        kEmpty,
        kNull,
        kI1,
        kUI1,
        kI2,
        kUI2,
        kI4,
        kUI4,
        kInt,
        kUInt,
        kI8,
        kUI8,
        kR4,
        kR8,
        kBool,
        kBStr,
    };
    using Storage =
        std::variant<std::monostate, std::monostate, std::int8_t, std::uint8_t, std::int16_t,
                     std::uint16_t, std::int32_t, std::uint32_t, std::int32_t, std::uint32_t,
                     std::int64_t, std::uint64_t, float, double, bool, std::wstring>;

    explicit Variant(Storage storage) : storage_(std::move(storage)) {}

    template <std::size_t Index, typename Value>
    static Variant Make(Value&& value) {
        return Variant(Storage(std::in_place_index<Index>, std::forward<Value>(value)));
    }

    Storage storage_;
};

}  // namespace Platform
