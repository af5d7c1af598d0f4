#pragma once

#include <cstdint>

namespace Platform::Trace::detail {

// A random non-zero 64-bit number from the kernel's random source: the handle and log-file
// instance of a newly started session, and the unique part of temporary file names. 0 only
// when the random source cannot be read. Any thread.
std::uint64_t NewSessionInstance();

}  // namespace Platform::Trace::detail
