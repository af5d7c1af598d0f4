/*
 * Draws eight random bytes, retrying after a signal.
 */
#include "platform/trace/session_instance.h"

#include <sys/random.h>

#include <cerrno>

namespace Platform::Trace::detail {

std::uint64_t NewSessionInstance() {
    for (;;) {
        std::uint64_t value = 0;
        const ssize_t got = ::getrandom(&value, sizeof value, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A short read counts as failure, so a partly filled number is not used.
        if (got != static_cast<ssize_t>(sizeof value))
            return 0;
        // Zero marks failure, so a drawn zero is replaced.
        if (value != 0)
            return value;
    }
}

}  // namespace Platform::Trace::detail
