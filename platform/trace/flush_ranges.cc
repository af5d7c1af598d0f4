#include "platform/trace/flush_ranges.h"

#include <algorithm>

namespace Platform::Trace::detail {
namespace {

// The range clipped to the file and widened to whole pages, as msync needs; nothing when it lies
// beyond the file's end.
std::optional<FileRange> PageRange(std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t fileSize, std::uint64_t pageSize) {
    const std::uint64_t end = std::min(offset + length, fileSize);
    if (offset >= end)
        return std::nullopt;
    const std::uint64_t start = offset / pageSize * pageSize;
    return FileRange{start, end - start};
}

}  // namespace

std::vector<FileRange> FlushRanges(const FileHeader& header,
                                   std::optional<std::uint64_t> nextBlockSequence,
                                   std::uint32_t storedBelow, std::uint64_t fileSize,
                                   std::uint64_t pageSize) {
    const std::vector<FileRange> whole{FileRange{0, fileSize}};
    if (!nextBlockSequence || storedBelow == 0 || header.blockCount == 0)
        return whole;
    // The word holds the low 32 bits of a block sequence. A value from before the file last
    // wrapped, or not one a consumer could have published, names no block the file holds.
    const std::uint32_t unstored = static_cast<std::uint32_t>(*nextBlockSequence) - storedBelow;
    if (unstored == 0 || unstored > header.blockCount || unstored > *nextBlockSequence)
        return whole;
    std::vector<FileRange> ranges;
    if (const auto range = PageRange(0, kHeaderSize, fileSize, pageSize))
        ranges.push_back(*range);
    const std::uint64_t firstSlot = (*nextBlockSequence - unstored) % header.blockCount;
    // In slot order the blocks run to the end of the file and, after a wrap, on from its start.
    const std::uint64_t beforeTheEnd =
        std::min<std::uint64_t>(unstored, header.blockCount - firstSlot);
    for (const auto& [slot, count] : {std::pair{firstSlot, beforeTheEnd},
                                      std::pair{std::uint64_t{0}, unstored - beforeTheEnd}}) {
        if (count == 0)
            continue;
        if (const auto range =
                PageRange(header.BlockOffset(slot), count * header.blockSize, fileSize, pageSize))
            ranges.push_back(*range);
    }
    // Ranges that share a page (blocks smaller than a page) are written once.
    std::sort(ranges.begin(), ranges.end(),
              [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
    std::vector<FileRange> merged;
    for (const FileRange& range : ranges) {
        if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length) {
            merged.back().length =
                std::max(merged.back().length, range.offset + range.length - merged.back().offset);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

}  // namespace Platform::Trace::detail
