#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/trace/log_file_handles.h"
#include "platform/trace/log_format.h"
#include "platform/types/unique_fd.h"

namespace TestSupport {

// One of the words a log file's header shares between its writers and its consumer, read as
// another process reads it; 0 when the file does not map.
inline std::uint32_t SharedWord(const std::filesystem::path& file,
                                std::uint32_t Platform::Trace::detail::SharedState::*word) {
    namespace detail = Platform::Trace::detail;
    const Platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    const auto mapping = detail::LogFileMapping::MapShared(fd.Get(), detail::kHeaderSize);
    if (!mapping.Valid())
        return 0;
    auto& state =
        *reinterpret_cast<detail::SharedState*>(mapping.Data() + detail::kSharedStateOffset);
    return std::atomic_ref<std::uint32_t>(state.*word).load();
}

}  // namespace TestSupport
