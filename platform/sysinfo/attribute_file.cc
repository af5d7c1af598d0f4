/*
 * Reads a small file into a string with plain read calls, until end of file or the size limit.
 */
#include "platform/sysinfo/attribute_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/types/unique_fd.h"

namespace Platform::SysInfo::detail {

std::optional<std::string> ReadAttribute(const std::filesystem::path& path) {
    constexpr std::size_t kLimit = 64 * 1024;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer;
    while (text.size() < kLimit) {
        const ssize_t count = ::read(file.Get(), buffer.data(), buffer.size());
        // An error discards what was gathered, so that it is not taken for the whole text.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    // Other trailing blanks stay; a file with just a newline gives an empty string, not nullopt.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace Platform::SysInfo::detail
