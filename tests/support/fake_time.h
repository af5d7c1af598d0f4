#pragma once

#include <filesystem>
#include <optional>

namespace TestSupport {

// libfaketime's library, to preload into a child whose clock a test moves: nothing when this
// machine lacks it or the build is instrumented by a sanitizer (whose runtime must come first
// among the loaded libraries).
inline std::optional<std::filesystem::path> FakeTimeLibrary() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return std::nullopt;
#else
    const std::filesystem::path library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!std::filesystem::exists(library))
        return std::nullopt;
    return library;
#endif
}

}  // namespace TestSupport
