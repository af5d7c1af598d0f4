#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform::Trace::detail {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of the bytes, continuing from a
// previous result (0 to start). Pure function; any thread.
std::uint32_t Crc32c(const void* data, std::size_t size, std::uint32_t previous = 0);

}  // namespace Platform::Trace::detail
