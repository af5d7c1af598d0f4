#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/trace/log_format.h"

// What a flush of a log file writes to the disk. The consumer publishes in the header up to
// which block everything is stored (SharedState::storedBelow); the copies of those events in the
// file no longer need to survive a power cut, so a flush writes the header (the writers' counters
// that a file continued after a power cut goes on from) and the blocks from that one to the
// current block. When that is not known, the whole file.
namespace Platform::Trace::detail {

struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const FileRange&) const = default;
};

// The page-aligned ranges of a file of `fileSize` bytes to write. `nextBlockSequence` is the
// writers' count of blocks started, nothing when their state could not be read; `storedBelow`
// the consumer's word (0 when it has published nothing).
std::vector<FileRange> FlushRanges(const FileHeader& header,
                                   std::optional<std::uint64_t> nextBlockSequence,
                                   std::uint32_t storedBelow, std::uint64_t fileSize,
                                   std::uint64_t pageSize);

}  // namespace Platform::Trace::detail
