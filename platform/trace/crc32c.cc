#include "platform/trace/crc32c.h"

#include <array>
#include <cstring>

namespace Platform::Trace::detail {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFF];
    return tables;
}

constexpr Tables kTables = MakeTables();

using Implementation = std::uint32_t (*)(const void*, std::size_t, std::uint32_t);

#if defined(__x86_64__)
// SSE4.2's crc32 instruction computes exactly this polynomial, eight bytes at a time.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cByInstruction(const void* data,
                                                                    std::size_t size,
                                                                    std::uint32_t previous) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t crc = ~previous;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        crc = __builtin_ia32_crc32di(crc, word);
        bytes += 8;
        size -= 8;
    }
    auto narrow = static_cast<std::uint32_t>(crc);
    while (size-- > 0)
        narrow = __builtin_ia32_crc32qi(narrow, *bytes++);
    return ~narrow;
}

Implementation Choose() {
    return __builtin_cpu_supports("sse4.2") ? Crc32cByInstruction : Crc32cByTable;
}
#else
Implementation Choose() {
    return Crc32cByTable;
}
#endif

// Chosen once, at the first call from any thread.
Implementation Chosen() {
    static const Implementation chosen = Choose();
    return chosen;
}

}  // namespace

std::uint32_t Crc32cByTable(const void* data, std::size_t size, std::uint32_t previous) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = ~previous;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);  // little-endian load; the format is little-endian
        word ^= crc;
        crc = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
              kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
              kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
              kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
        bytes += 8;
        size -= 8;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *bytes++) & 0xFF];
    return ~crc;
}

std::uint32_t Crc32c(const void* data, std::size_t size, std::uint32_t previous) {
    return Chosen()(data, size, previous);
}

bool Crc32cInHardware() {
    return Chosen() != Crc32cByTable;
}

}  // namespace Platform::Trace::detail
