// What a flush writes to the disk: the header and the blocks from the first one the consumer has
// not stored to the current one, in slot order across a wrap of the file and of the 32-bit word;
// the whole file whenever the consumer's word or the writers' count cannot be trusted.
#include "platform/trace/flush_ranges.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using Platform::Trace::detail::FileHeader;
using Platform::Trace::detail::FileRange;
using Platform::Trace::detail::FlushRanges;
using Platform::Trace::detail::kHeaderSize;

constexpr std::uint64_t kPage = 4096;
constexpr std::uint32_t kBlock = 64 * 1024;
constexpr std::uint64_t kFull = kHeaderSize + 10ull * kBlock;

FileHeader TenBlocks(std::uint32_t blockSize = kBlock) {
    FileHeader header;
    header.blockSize = blockSize;
    header.blockCount = 10;
    return header;
}

constexpr std::uint64_t Slot(std::uint64_t slot) {
    return kHeaderSize + slot * kBlock;
}

TEST(FlushRanges, TheBlocksNotStoredAndTheHeaderOrElseTheWholeFile) {
    constexpr std::uint64_t kWrappedWord = (1ull << 32) + 2;
    struct Case {
        const char* what;
        std::optional<std::uint64_t> nextBlock;
        std::uint32_t storedBelow;
        std::uint64_t fileSize;
        std::vector<FileRange> expected;
    };
    const std::vector<FileRange> whole{{0, kFull}};
    const Case cases[] = {
        {"the writers' count unknown", std::nullopt, 23, kFull, whole},
        {"nothing published", 25, 0, kFull, whole},
        {"the current block and the one before",
         25,
         23,
         kFull,
         {{0, kHeaderSize}, {Slot(3), 2ull * kBlock}}},
        {"across the end of the file",
         21,
         18,
         kFull,
         {{0, kHeaderSize + kBlock}, {Slot(8), 2ull * kBlock}}},
        {"published before the file last wrapped", 40, 20, kFull, whole},
        {"every block not stored", 40, 30, kFull, {{0, kHeaderSize + 10ull * kBlock}}},
        {"a word past the writers' count", 25, 26, kFull, whole},
        {"a word equal to it", 25, 25, kFull, whole},
        {"a file that has not grown to all its blocks",
         3,
         1,
         kHeaderSize + 3ull * kBlock,
         {{0, kHeaderSize}, {Slot(1), 2ull * kBlock}}},
        {"the 32-bit word wrapped",
         kWrappedWord,
         std::numeric_limits<std::uint32_t>::max(),
         kFull,
         // Sequences 2^32 - 1, 2^32 and 2^32 + 1 lie in slots 5, 6 and 7.
         {{0, kHeaderSize}, {Slot(5), 3ull * kBlock}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FlushRanges(TenBlocks(), c.nextBlock, c.storedBelow, c.fileSize, kPage),
                  c.expected)
            << c.what;
    }
}

TEST(FlushRanges, BlocksSmallerThanAPageAreWrittenByWholePagesOnce) {
    constexpr std::uint32_t kSmall = 1024;
    const std::uint64_t size = kHeaderSize + 10ull * kSmall;
    // Blocks 1 and 2 start inside the first page after the header: the range starts at that page
    // and joins the header's.
    EXPECT_EQ(FlushRanges(TenBlocks(kSmall), 3, 1, size, kPage),
              (std::vector<FileRange>{{0, kHeaderSize + 3ull * kSmall}}));
    // Blocks 6 and 7 share the page of blocks 4 and 5: the range starts at that page.
    EXPECT_EQ(FlushRanges(TenBlocks(kSmall), 8, 6, size, kPage),
              (std::vector<FileRange>{{0, kHeaderSize}, {2 * kPage, 4ull * kSmall}}));
}

}  // namespace
