#pragma once

#include <cstdint>

namespace Platform {

// Results of the value conversions (ChangeType), numbered as the platform's COM status codes so
// that callers and logs show the numbers operators know. Kept apart from Platform::Error, which
// carries the system error numbers of the other facilities.
enum class HResult : std::uint32_t {
    Ok = 0,
    TypeMismatch = 0x80020005,  // the value cannot be read as the target type
    Overflow = 0x8002000A,      // the value lies outside the target type's range
};

constexpr std::uint32_t ToNumber(HResult result) {
    return static_cast<std::uint32_t>(result);
}
constexpr bool Succeeded(HResult result) {
    return result == HResult::Ok;
}

}  // namespace Platform
