// The checksum of trace records, blocks and hive files: known values, and the CPU's instruction
// agreeing with the tables wherever a buffer starts and however long it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "platform/types/crc32c.h"

namespace {

using Platform::Crc32c;
using Platform::Crc32cByTable;

struct KnownValue {
    const char* name;
    std::string_view bytes;
    std::uint32_t crc;
};

// Published CRC-32C check values.
const KnownValue kKnownValues[] = {
    {"Empty", "", 0x00000000u},
    {"OneByte", "a", 0xC1D04330u},
    {"CheckString", "123456789", 0xE3069283u},
    {"ThirtyTwoZeros",
     std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32),
     0x8A9136AAu},
};

class Crc32cKnownValueTest : public ::testing::TestWithParam<KnownValue> {};

TEST_P(Crc32cKnownValueTest, BothComputationsGiveThePublishedValue) {
    const KnownValue& value = GetParam();
    EXPECT_EQ(Crc32c(value.bytes.data(), value.bytes.size()), value.crc);
    EXPECT_EQ(Crc32cByTable(value.bytes.data(), value.bytes.size()), value.crc);
}

INSTANTIATE_TEST_SUITE_P(Values, Crc32cKnownValueTest, ::testing::ValuesIn(kKnownValues),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Crc32cTest, TheInstructionAgreesWithTheTablesAtEveryStartAndLength) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(8192 + 64);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    // Around the lengths where the instruction's computation splits the bytes into three streams
    // (from 96 bytes; one round takes at most 3072) and joins them, with and without leftovers.
    for (std::size_t start = 0; start < 16; ++start)
        for (const std::size_t length :
             {0u,    1u,    3u,    7u,    8u,    9u,    15u,   16u,   17u,   63u,   64u,
              65u,   95u,   96u,   97u,   104u,  112u,  232u,  236u,  1000u, 3071u, 3072u,
              3073u, 3080u, 3095u, 4095u, 4096u, 6144u, 6168u, 8191u, 8192u})
            ASSERT_EQ(Crc32c(bytes.data() + start, length),
                      Crc32cByTable(bytes.data() + start, length))
                << "start " << start << ", length " << length;
}

TEST(Crc32cTest, AComputationContinuedInPiecesEqualsOneOverTheWhole) {
    const std::string_view text = "records are checked in one piece, or continued across pieces";
    const std::uint32_t whole = Crc32c(text.data(), text.size());
    for (std::size_t split = 0; split <= text.size(); ++split) {
        const std::uint32_t head = Crc32c(text.data(), split);
        EXPECT_EQ(Crc32c(text.data() + split, text.size() - split, head), whole) << split;
        EXPECT_EQ(Crc32cByTable(text.data() + split, text.size() - split,
                                Crc32cByTable(text.data(), split)),
                  whole)
            << split;
    }
}

}  // namespace
