#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) of the bytes, continuing from a
// previous result (0 to start). Uses the CPU's crc32 and carry-less multiply instructions where
// it has them, tables otherwise; both give the same values. Pure function; any thread.
std::uint32_t Crc32c(const void* data, std::size_t size, std::uint32_t previous = 0);

// The table computation alone, whatever the CPU offers; for comparing the two.
std::uint32_t Crc32cByTable(const void* data, std::size_t size, std::uint32_t previous = 0);

// Whether Crc32c uses the CPU's instruction on this machine.
bool Crc32cInHardware();

}  // namespace Platform
