#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform::Trace::detail {

// Reads up to `size` bytes at `offset` of the open file, fewer when the file ends (or shrinks)
// first or a read fails; the count read.
std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset);

}  // namespace Platform::Trace::detail
