#include "platform/registry/hive_file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/registry/hive_store.h"
#include "platform/types/unique_fd.h"

namespace Platform::Registry::detail {
namespace {

std::string SystemText(int errorNumber) {
    return std::error_code(errorNumber, std::generic_category()).message();
}

bool Refuse(FileText& file, Error error, std::string refusal) {
    file.error = error;
    file.refusal = std::move(refusal);
    return false;
}

bool RefuseErrno(FileText& file, int errorNumber) {
    return Refuse(file, FromErrno(errorNumber), "cannot be read: " + SystemText(errorNumber));
}

bool RefuseTooLarge(FileText& file, std::string held) {
    file.tooLarge = true;
    return Refuse(file, Error::InvalidData,
                  "is larger than " + std::to_string(kMaxHiveBytes >> 20) +
                      " MB, the most a hive may hold" + held);
}

// Reads the whole file into one buffer. What cannot be a hive is refused before a byte is read,
// and a file that grows while it is read is cut off just past the bound and refused.
bool ReadInto(const std::filesystem::path& path, FileText& file) {
    // Non-blocking, so that a pipe in the hive's place is refused rather than waited on.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        const int openError = errno;
        return openError == ENOENT ? Refuse(file, Error::FileNotFound, "")
                                   : RefuseErrno(file, openError);
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return RefuseErrno(file, errno);
    if (S_ISDIR(info.st_mode))
        return Refuse(file, Error::InvalidData, "is a directory");
    if (!S_ISREG(info.st_mode))
        return Refuse(file, Error::InvalidData, "is not a regular file");
    file.looseMode = (info.st_mode & 077) != 0;
    if (static_cast<std::uint64_t>(info.st_size) > kMaxHiveBytes)
        return RefuseTooLarge(file, " (it holds " + std::to_string(info.st_size) + " bytes)");
    std::string& text = file.text;
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (text.size() > kMaxHiveBytes)
                return RefuseTooLarge(file, "");
            text.resize(std::min<std::size_t>(text.size() * 2, kMaxHiveBytes + 1));
        }
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return RefuseErrno(file, errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return true;
}

}  // namespace

FileText ReadFileText(const std::filesystem::path& path) {
    FileText file;
    if (!ReadInto(path, file))
        file.text.clear();
    return file;
}

void Tighten(const std::filesystem::path& path) {
    ::fchmodat(AT_FDCWD, path.c_str(), kHiveFileMode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace Platform::Registry::detail
