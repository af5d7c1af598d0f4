/*
 * Narrows down why a log file cannot be used, from the path's type through its header to the
 * writers' shared state, and returns at the first check that fails.
 */
#include "platform/trace/log_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/trace/log_file.h"
#include "platform/trace/log_format.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Trace {

std::optional<LogFileFault> FindLogFileFault(const std::wstring& path) {
    const auto native = TryWideToUtf8(path);
    // An embedded NUL would end c_str() early, so the calls below would look at a different,
    // shorter path.
    if (!native || native->empty() || native->find('\0') != std::string::npos)
        return LogFileFault::Missing;
    struct stat status {};
    // lstat does not follow a final link, so a dangling link is still told apart from a missing
    // file.
    if (::lstat(native->c_str(), &status) != 0)
        return errno == EACCES ? LogFileFault::CannotBeRead : LogFileFault::Missing;
    if (S_ISDIR(status.st_mode))
        return LogFileFault::Directory;
    if (S_ISLNK(status.st_mode))
        return LogFileFault::SymbolicLink;
    if (!S_ISREG(status.st_mode))
        return LogFileFault::NotRegularFile;
    // Not through a link or onto a FIFO put there since the look above.
    const Platform::UniqueFd fd(
        ::open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid())
        return errno == EACCES ? LogFileFault::CannotBeRead : LogFileFault::NotIntact;
    const auto header = detail::ReadFileHeader(fd.Get());
    if (!header)
        return LogFileFault::NotIntact;
    // This opens the path a second time; the instance just read ties it to the file whose header
    // was checked.
    const auto writer = LogFileWriter::Open(path, header->sessionInstance);
    if (!writer)
        return LogFileFault::NotIntact;  // replaced or cut since the header was read
    // Any other error leaves the file without a fault.
    if (writer->CheckSharedState() == Error::InvalidData)
        return LogFileFault::SharedStateDamaged;
    return std::nullopt;
}

}  // namespace Platform::Trace
