#include "platform/types/crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Platform {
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
// Words per stream in one round of Crc32cByInstruction, and the fewest for which three streams
// pay for joining them.
constexpr std::size_t kMaximumStreamWords = 128;
constexpr std::size_t kMinimumStreamWords = 4;

// shifts[w] is x^(64w - 33) modulo the polynomial, in the reflected bit order: a carry-less
// product with it, reduced by one crc32 step over the 64-bit product (which multiplies by x^33),
// moves a CRC past w zero words.
using Shifts = std::array<std::uint32_t, 2 * kMaximumStreamWords + 1>;

constexpr Shifts MakeShifts() {
    Shifts shifts{};
    std::uint32_t power = 0x80000000u;  // x^0
    std::size_t exponent = 0;
    for (std::size_t words = 1; words < shifts.size(); ++words) {
        for (; exponent < 64 * words - 33; ++exponent)
            power = (power & 1) ? (power >> 1) ^ kPolynomial : power >> 1;
        shifts[words] = power;
    }
    return shifts;
}

constexpr Shifts kShifts = MakeShifts();

__attribute__((target("sse4.2,pclmul"))) std::uint64_t ShiftProduct(std::uint64_t crc,
                                                                    std::size_t words) {
    const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(crc)),
                                                 _mm_cvtsi32_si128(kShifts[words]), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}

std::uint64_t LoadWord(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
}

// SSE4.2's crc32 instruction computes exactly this polynomial, eight bytes at a time. One
// stream waits for each step's result; three streams over consecutive thirds of the bytes keep
// the instruction busy, and are joined by the shift above: the CRC of A, B, C is
// crc(A) x^(|B|+|C|) + crc(B) x^|C| + crc(C), each of B and C started from zero.
__attribute__((target("sse4.2,pclmul"))) std::uint32_t Crc32cByInstruction(const void* data,
                                                                           std::size_t size,
                                                                           std::uint32_t previous) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t narrow = ~previous;
    // Up to an 8-byte boundary first: bytes just stored 8 at a time at such boundaries are read
    // back as they were stored, which lets each load take its bytes from its store.
    if (const std::size_t lead = -reinterpret_cast<std::uintptr_t>(bytes) % 8; size >= 8 + lead) {
        if (lead & 1) {
            narrow = _mm_crc32_u8(narrow, *bytes);
            bytes += 1;
        }
        if (lead & 2) {
            std::uint16_t half;
            std::memcpy(&half, bytes, 2);
            narrow = _mm_crc32_u16(narrow, half);
            bytes += 2;
        }
        if (lead & 4) {
            std::uint32_t word;
            std::memcpy(&word, bytes, 4);
            narrow = _mm_crc32_u32(narrow, word);
            bytes += 4;
        }
        size -= lead;
    }
    std::uint64_t crc = narrow;
    std::size_t words = size / 8;
    while (words >= 3 * kMinimumStreamWords) {
        const std::size_t streamWords = std::min(words / 3, kMaximumStreamWords);
        const std::uint8_t* second = bytes + 8 * streamWords;
        const std::uint8_t* third = second + 8 * streamWords;
        std::uint64_t secondCrc = 0;
        std::uint64_t thirdCrc = 0;
        for (std::size_t i = 0; i < streamWords; ++i) {
            crc = _mm_crc32_u64(crc, LoadWord(bytes + 8 * i));
            secondCrc = _mm_crc32_u64(secondCrc, LoadWord(second + 8 * i));
            thirdCrc = _mm_crc32_u64(thirdCrc, LoadWord(third + 8 * i));
        }
        crc = _mm_crc32_u64(
                  0, ShiftProduct(crc, 2 * streamWords) ^ ShiftProduct(secondCrc, streamWords)) ^
              thirdCrc;
        bytes += 24 * streamWords;
        words -= 3 * streamWords;
    }
    for (; words > 0; --words, bytes += 8)
        crc = _mm_crc32_u64(crc, LoadWord(bytes));
    narrow = static_cast<std::uint32_t>(crc);
    for (std::size_t rest = size % 8; rest > 0; --rest)
        narrow = _mm_crc32_u8(narrow, *bytes++);
    return ~narrow;
}

Implementation Choose() {
    return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul")
               ? Crc32cByInstruction
               : Crc32cByTable;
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

}  // namespace Platform
