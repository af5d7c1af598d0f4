/*
 * Loops over short reads with pread, which leaves the descriptor's own file offset unmoved.
 */
#include "platform/trace/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace Platform::Trace::detail {

std::size_t ReadAt(int fd, std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file; an error other than EINTR also keeps the bytes already
        // read.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace Platform::Trace::detail
