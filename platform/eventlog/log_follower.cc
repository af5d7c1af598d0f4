#include "platform/eventlog/log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "platform/eventlog/event_log.h"
#include "platform/eventlog/log_file.h"

namespace Platform::EventLog {
namespace {

// Appends everything from offset to the end of the file to out, advancing offset.
Error ReadToEnd(int fd, off_t& offset, std::string& out) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        if (count == 0)
            return Error::Success;
        out.append(buffer.data(), static_cast<std::size_t>(count));
        offset += count;
    }
}

// Moves every line ended by a line break from text into lines; the unfinished rest stays.
void MoveWholeLines(std::string& text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        if (end > start)
            lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    text.erase(0, start);
}

// The whole lines of the older generation; a torn last line is dropped.
Error ReadRotated(std::vector<std::string>& lines) {
    const Platform::UniqueFd file(::open(RotatedLogFilePath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        return errno == ENOENT ? Error::Success : FromErrno(errno);
    std::string text;
    off_t offset = 0;
    if (const Error error = ReadToEnd(file.Get(), offset, text); error != Error::Success) {
        return error;
    }
    MoveWholeLines(text, lines);
    return Error::Success;
}

}  // namespace

Error LogFollower::Poll(std::vector<std::string>& lines) {
    std::vector<std::string> found;
    const Error error = started_ ? ReadCurrent(found) : ReadSnapshot(found);
    if (error != Error::Success)
        return error;
    started_ = true;
    lines.insert(lines.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
    return Error::Success;
}

Error LogFollower::ReadSnapshot(std::vector<std::string>& lines) {
    // Without a lock file no writer has run yet; there is nothing to hold still.
    const detail::LogLock lock(detail::LogLock::Mode::Shared);
    if (const Error error = ReadRotated(lines); error != Error::Success)
        return error;
    if (const Error error = OpenCurrent(); error != Error::Success)
        return error;
    return ReadCurrent(lines);
}

Error LogFollower::ReadCurrent(std::vector<std::string>& lines) {
    if (const Error error = Drain(); error != Error::Success)
        return error;
    if (CurrentReplaced()) {
        // The file was rotated after the read above: whatever its writers added since is still
        // in it, and nobody writes to it any more.
        if (const Error error = Drain(); error != Error::Success)
            return error;
        MoveWholeLines(pending_, lines);
        if (const Error error = OpenCurrent(); error != Error::Success)
            return error;
        if (const Error error = Drain(); error != Error::Success)
            return error;
    }
    MoveWholeLines(pending_, lines);
    return Error::Success;
}

Error LogFollower::Drain() {
    if (!current_.Valid())
        return Error::Success;
    struct stat status {};
    if (::fstat(current_.Get(), &status) == 0 && status.st_size < offset_) {
        // Cut short by hand: read it again from the start.
        offset_ = 0;
        pending_.clear();
    }
    return ReadToEnd(current_.Get(), offset_, pending_);
}

bool LogFollower::CurrentReplaced() const {
    struct stat status {};
    if (::stat(LogFilePath().c_str(), &status) != 0)
        return false;
    return !current_.Valid() || status.st_ino != inode_ || status.st_dev != device_;
}

Error LogFollower::OpenCurrent() {
    current_ = Platform::UniqueFd(::open(LogFilePath().c_str(), O_RDONLY | O_CLOEXEC));
    offset_ = 0;
    pending_.clear();  // a torn last line of the previous file is damage, not a beginning
    if (!current_.Valid())
        return errno == ENOENT ? Error::Success : FromErrno(errno);
    struct stat status {};
    if (::fstat(current_.Get(), &status) != 0)
        return FromErrno(errno);
    inode_ = status.st_ino;
    device_ = status.st_dev;
    return Error::Success;
}

}  // namespace Platform::EventLog
