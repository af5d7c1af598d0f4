#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// A 128-bit globally unique identifier in the platform's field layout: a 32-bit, two 16-bit
// fields and eight bytes. A default Guid is all zeros. A plain value; any thread.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // Braced upper-case text, 38 characters: {F6BE081F-1A24-4515-95A5-8FBE1AB58003}.
    std::wstring ToString() const;

    // Reads exactly the braced form, hexadecimal digits in either case; nothing for any other
    // text (no blanks, no missing braces or hyphens).
    static std::optional<Guid> Parse(std::wstring_view text);

    // A random (version 4) GUID from the kernel's random source. Throws std::system_error when
    // that source cannot be read.
    static Guid NewRandom();

    bool IsZero() const { return *this == Guid{}; }

    auto operator<=>(const Guid&) const = default;
};

inline constexpr Guid kZeroGuid{};

}  // namespace Platform
