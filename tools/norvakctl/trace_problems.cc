/*
 * Turns the silent or numeric failures of the trace facility into sentences by repeating, with
 * plain POSIX calls, the file accesses that would have failed. Each check keeps nothing between
 * calls and answers for the moment it runs, so a file may have changed since the failure it
 * explains. Errors from the calls go through ErrnoText, and AccessHint adds advice where the
 * facility's own files are concerned. Within a check the order of tests matters: the more specific
 * cause is ruled out before the more general one is named.
 */
#include "tools/norvakctl/trace_problems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/trace/enable_rules.h"
#include "platform/trace/log_format.h"
#include "platform/trace/session.h"
#include "platform/trace/session_name.h"
#include "platform/trace/session_store.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace NorvakCtl {
namespace {

namespace fs = std::filesystem;
namespace detail = Platform::Trace::detail;

// Callers copy errno into a local first, because the string building around this call may allocate
// and change it.
std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Only root, or the group NORVAK_TRACE_GROUP named when the sessions directory was made, may
// use the trace facility's files: the usual cause, so the message says what to do about it.
std::string AccessHint(int error) {
    if (error != EACCES && error != EPERM)
        return "";
    return " (run as root, or as a member of the group NORVAK_TRACE_GROUP named when the first "
           "session was started)";
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

// Opens each session file for reading, as an iteration of the directory alone would not show a
// file that is listed but not readable. It stops at the first problem, since one is enough to make
// a list of sessions incomplete.
std::optional<std::string> SessionsReadProblem() {
    const fs::path directory = detail::SessionsDirectory();
    std::error_code failure;
    fs::directory_iterator entry(directory, failure);
    if (failure == std::errc::no_such_file_or_directory)
        return std::nullopt;
    if (failure) {
        return "cannot read the trace sessions in " + Quoted(directory) + ": " + failure.message() +
               AccessHint(failure.value());
    }
    // When increment fails it sets the error and makes the iterator equal to end. The loop then
    // finishes as if the directory were exhausted, and only the test of failure after it tells the
    // two apart.
    for (const fs::directory_iterator end; entry != end; entry.increment(failure)) {
        if (!detail::IsSessionFileName(entry->path().filename().string()))
            continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO that bears a session's name, and
        // O_NOFOLLOW makes a symbolic link fail instead of opening its target.
        const Platform::UniqueFd fd(
            ::open(entry->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.Valid()) {
            const int error = errno;
            // A session stopped since the directory was listed is no problem of reading.
            if (error == ENOENT)
                continue;
            return "cannot read the trace session " + Quoted(entry->path()) + ": " +
                   ErrnoText(error) + AccessHint(error);
        }
    }
    if (failure) {
        return "cannot read the trace sessions in " + Quoted(directory) + ": " + failure.message() +
               AccessHint(failure.value());
    }
    return std::nullopt;
}

// Picks sessions with FindEntry and EntryTakes, so a session that did not enable the provider, or
// filters out this level or keyword, is passed over even when its file cannot be written.
std::vector<std::string> UnwritableLogFiles(const Platform::Guid& providerId, std::uint8_t level,
                                            std::uint64_t keyword) {
    std::vector<std::string> problems;
    for (const Platform::Trace::SessionInfo& session : Platform::Trace::ListSessions()) {
        const Platform::Trace::EnabledProvider* entry = detail::FindEntry(session, providerId);
        if (entry == nullptr || !detail::EntryTakes(*entry, level, keyword))
            continue;
        const fs::path logFile = Platform::WideToUtf8Lossy(session.settings.logFilePath);
        // Opens without O_CREAT and O_TRUNC, so the probe neither makes a missing file nor touches
        // the content of an existing one. A file that is gone is therefore reported too.
        const Platform::UniqueFd fd(
            ::open(logFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.Valid()) {
            const int error = errno;
            problems.push_back("session '" + Platform::WideToUtf8Lossy(session.name) +
                               "' takes the event, but its log file " + Quoted(logFile) +
                               " cannot be written: " + ErrnoText(error) + AccessHint(error));
        }
    }
    return problems;
}

// Expects an absolute path: for a bare "a.log" the parent is empty and stat would report a missing
// directory. It judges only the directory, not a file that may already stand at the path.
std::optional<std::string> LogFileCreationProblem(const fs::path& path) {
    const fs::path directory = path.parent_path();
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return "the directory " + Quoted(directory) + " of the log file does not exist";
        return "the directory " + Quoted(directory) +
               " of the log file cannot be reached: " + ErrnoText(error);
    }
    if (!S_ISDIR(status.st_mode))
        return Quoted(directory) + ", where the log file would go, is not a directory";
    // Making a file takes write permission to add the entry and search permission to reach it,
    // hence both flags. AccessHint is left out because the operator chose this directory, and the
    // group of the trace facility has no say in it.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        return "the log file cannot be made in " + Quoted(directory) + ": " + ErrnoText(error);
    }
    return std::nullopt;
}

// Meant for a path that has just failed to open as a log file, so it always returns a reason. Uses
// lstat, which describes a link itself where stat would describe its target.
std::string LogFileOpenProblem(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        const int error = errno;
        return error == ENOENT ? "it does not exist" : ErrnoText(error);
    }
    if (S_ISLNK(status.st_mode))
        return "it is a symbolic link (give the log file's own path)";
    if (S_ISDIR(status.st_mode))
        return "it is a directory";
    if (!S_ISREG(status.st_mode))
        return "it is not a regular file";
    const Platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) {
        const int error = errno;
        return ErrnoText(error) + AccessHint(error);
    }
    if (status.st_size == 0)
        return "it is empty";
    std::uint8_t header[detail::kHeaderSize];
    ssize_t got = 0;
    do {
        got = ::pread(fd.Get(), header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        return ErrnoText(error);
    }
    const auto bytes = static_cast<std::size_t>(got);
    // The magic is compared before the length of the header. A short text file is thus "not a
    // trace log file", while a file that begins with the magic but ends before kHeaderSize is one
    // that was cut short.
    if (bytes < sizeof detail::kFileMagic ||
        std::memcmp(header, detail::kFileMagic, sizeof detail::kFileMagic) != 0) {
        return "it is not a trace log file";
    }
    if (bytes < detail::kHeaderSize) {
        return "it is cut short inside its header (" + std::to_string(bytes) + " of " +
               std::to_string(detail::kHeaderSize) + " bytes)";
    }
    if (!detail::DecodeFileHeader(header, bytes))
        return "its header is damaged";
    // Every check passed, so whatever made the first open fail is no longer there.
    return "it changed while it was opened; try again";
}

}  // namespace NorvakCtl
