/*
 * Appends log lines for several processes at once, kept apart by a flock on a separate lock file.
 * An append makes the directory, takes the lock, opens the log, checks its size and last byte,
 * then writes in place or renames the file and starts a new one. Rotation leaves the lock file
 * alone, so waiting writers still meet on the same lock.
 */
#include "platform/eventlog/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/eventlog/event_log.h"
#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"

namespace Platform::EventLog::detail {
namespace {

constexpr mode_t kFileMode = 0644;

// True when the file is empty or its last byte is a line break.
bool EndsWithLineBreak(int fd, off_t size) {
    if (size == 0)
        return true;
    char last = 0;
    // A failed read counts as a torn line; the cost is one empty line, which LogFollower skips.
    return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

Platform::UniqueFd OpenForAppend(const std::filesystem::path& path) {
    return Platform::UniqueFd(Platform::Fs::Calls().open(
        path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
}

}  // namespace

std::filesystem::path LockFilePath() {
    std::filesystem::path path = LogFilePath();
    path += ".lock";
    return path;
}

LogLock::LogLock(Mode mode) {
    const std::filesystem::path path = LockFilePath();
    fd_ = mode == Mode::Exclusive
              ? Platform::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode))
              : Platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.Valid())
        return;
    const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    int result = 0;
    do {
        result = ::flock(fd_.Get(), operation);
    } while (result != 0 && errno == EINTR);
    held_ = result == 0;
}

bool AppendLine(std::string_view line) {
    const std::filesystem::path path = LogFilePath();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);

    const LogLock lock(LogLock::Mode::Exclusive);
    if (!lock.Held())
        return false;

    // Opened only under the lock: a descriptor taken earlier could point at a file another writer
    // has since rotated away.
    Platform::UniqueFd file = OpenForAppend(path);
    if (!file.Valid())
        return false;
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        return false;

    std::string record;
    record.reserve(line.size() + 2);
    if (!EndsWithLineBreak(file.Get(), status.st_size))
        record += '\n';
    record += line;
    record += '\n';

    const auto size = static_cast<std::uint64_t>(status.st_size);
    // With a limit of 1000 and 990 bytes present, a 9-byte line plus its break still fits; a
    // 10-byte line rotates. An empty file is not rotated, so an oversized line is still written.
    if (size > 0 && size + record.size() > MaxFileBytes()) {
        if (Platform::Fs::Calls().rename(path.c_str(), RotatedLogFilePath().c_str()) != 0)
            return false;
        file = OpenForAppend(path);
        if (!file.Valid())
            return false;
        // Built afresh, because a line break meant to close a torn line belongs to the old file.
        record.assign(line);
        record += '\n';
    }
    return Platform::Fs::WriteAll(file.Get(), record) == Error::Success;
}

}  // namespace Platform::EventLog::detail
