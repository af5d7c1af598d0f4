#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

// printf-style formatting into wide text, with the conversions of the platform's wide printf:
// %d %i %u %o %x %X %c %s %f %F %e %E %g %G %a %A %p and %%, with flags, width, precision and
// '*'. Each argument keeps its own C++ type, so a length modifier (hh h l ll j z t L q) never
// makes a conversion read more or other bytes than were passed: "%ld" takes any integer, "%ls"
// and "%hs" (or "%s") any wide or narrow string (narrow text is read as UTF-8), "%lld" a 64-bit
// value. Integers print at their own width ("%u" of -1 as a 32-bit int is 4294967295), narrowed
// further by h and hh. The text grows as long as the result needs. Stateless; any thread.
namespace Utils {

namespace detail {

// One argument of FormatWString. It refers to the caller's strings, so it lives only for the
// call.
class FormatArgument {
  public:
    struct Signed {
        std::int64_t value;
        int bits;
    };
    struct Unsigned {
        std::uint64_t value;
        int bits;
    };
    using Value =
        std::variant<Signed, Unsigned, double, std::wstring_view, std::string_view, const void*>;

    template <typename T>
    requires std::is_integral_v<T> || std::is_enum_v<T> FormatArgument(T value)
        : value_(FromInteger(value)) {}
    FormatArgument(double value) : value_(value) {}
    FormatArgument(const wchar_t* text) : value_(text ? std::wstring_view(text) : L"(null)") {}
    FormatArgument(std::wstring_view text) : value_(text) {}
    FormatArgument(const std::wstring& text) : value_(std::wstring_view(text)) {}
    FormatArgument(const char* text) : value_(text ? std::string_view(text) : "(null)") {}
    FormatArgument(std::string_view text) : value_(text) {}
    FormatArgument(const std::string& text) : value_(std::string_view(text)) {}
    FormatArgument(const void* pointer) : value_(pointer) {}

    const Value& value() const { return value_; }

  private:
    template <typename T>
    static Value FromInteger(T value) {
        if constexpr (std::is_enum_v<T>) {
            return FromInteger(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_signed_v<T>) {
            return Signed{value, static_cast<int>(sizeof(T) * 8)};
        } else {
            return Unsigned{value, static_cast<int>(sizeof(T) * 8)};
        }
    }

    Value value_;
};

// Throws std::invalid_argument for a malformed conversion, %n, a missing argument or one of a
// kind the conversion cannot take (text for %d, a number for %s).
std::wstring Format(std::wstring_view format, std::span<const FormatArgument> arguments);

}  // namespace detail

template <typename... Arguments>
std::wstring FormatWString(std::wstring_view format, const Arguments&... arguments) {
    const std::array<detail::FormatArgument, sizeof...(Arguments)> list{
        detail::FormatArgument(arguments)...};
    return detail::Format(format, list);
}

}  // namespace Utils
