#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "platform/types/unique_fd.h"
#include "utils/paths.h"
#include "utils/string_helpers.h"

namespace Utils {
namespace {

constexpr mode_t kDirectoryMode = 0755;

// stat follows symbolic links, so a dangling link counts as missing, and so does a path that
// cannot be examined.
bool Exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Copies from the current offsets until read gives 0 at the end of the file. An error can leave
// part of the data written, which the caller has to clean up.
bool CopyContents(int from, int to) {
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        if (Platform::Fs::WriteAll(to, {buffer.data(), static_cast<std::size_t>(got)}) !=
            Platform::Error::Success)
            return false;
    }
}

// Copies a regular file to a target that must not exist yet, keeping the permission bits, and
// flushes the copy to disk. The target is created exclusively, so a failed copy can remove it
// without touching anyone else's file.
bool CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
    Platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.Valid())
        return false;
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;

    Platform::UniqueFd out(Platform::Fs::Calls().open(
        to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (!out.Valid())
        return false;
    const bool copied = CopyContents(in.Get(), out.Get()) &&
                        Platform::Fs::Sync(out.Get()) == Platform::Error::Success && out.Close();
    if (!copied)
        Platform::Fs::Calls().unlink(to.c_str());
    return copied;
}

}  // namespace

bool FileExists(const std::wstring& path) {
    const auto native = ExpandToFileSystemPath(path);
    return native && Exists(*native);
}

bool DeleteFileIfExists(const std::wstring& path) {
    const auto native = ExpandToFileSystemPath(path);
    return native && Platform::Fs::Calls().unlink(native->c_str()) == 0;
}

bool RenameFile(const std::wstring& source, const std::wstring& target) {
    const auto from = ExpandToFileSystemPath(source);
    const auto to = ExpandToFileSystemPath(target);
    if (!from || !to || Exists(*to))
        return false;
    if (!CopyToNewFile(*from, *to))
        return false;
    return Platform::Fs::Calls().unlink(from->c_str()) == 0;
}

bool PublishFile(const std::wstring& staged, const std::wstring& target) {
    const auto from = ExpandToFileSystemPath(staged);
    const auto to = ExpandToFileSystemPath(target);
    if (!from || !to || Exists(*to) ||
        Platform::Fs::Calls().rename(from->c_str(), to->c_str()) != 0)
        return false;
    return SyncDirectoryOf(target);
}

bool SyncDirectoryOf(const std::wstring& path) {
    const auto native = ExpandToFileSystemPath(path);
    if (!native)
        return false;
    const std::filesystem::path directory = native->has_parent_path() ? native->parent_path() : ".";
    return Platform::Fs::SyncDirectory(directory) == Platform::Error::Success;
}

bool MakeFilePrivate(const std::wstring& path) {
    const auto native = ExpandToFileSystemPath(path);
    if (!native)
        return false;
    // O_NONBLOCK keeps a FIFO from blocking the open.
    Platform::UniqueFd file(
        ::open(native->c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR));
    struct stat info {};
    // The mode is changed through the descriptor that was checked, not through the path. The mask
    // turns 0644 into 0600 and 0750 into 0700.
    return file.Valid() && ::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::fchmod(file.Get(), info.st_mode & S_IRWXU) == 0;
}

bool CreateDirectoryTree(const std::wstring& path) {
    bool created = false;
    std::wstring prefix;
    for (const std::wstring& piece : SplitPath(ExpandPath(path))) {
        // The prefix grows by one piece per turn, so a parent is attempted before its children.
        prefix += piece;
        prefix += L'/';
        const auto native = ToFileSystemPath(prefix);
        if (native && Exists(*native))
            continue;
        created = native && ::mkdir(native->c_str(), kDirectoryMode) == 0;
    }
    return created;
}

}  // namespace Utils
