#include "platform/trace/session_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "platform/root/machine_root.h"
#include "platform/trace/session_instance.h"
#include "platform/trace/session_name.h"
#include "platform/trace/session_record.h"

namespace Platform::Trace::detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFileName = ".lock";
// Far above any real descriptor; a bigger file is not one of ours.
constexpr off_t kMaximumDescriptorBytes = 1024 * 1024;

// Descriptors are small and rewritten at every provider change, so only their bytes are synced
// before the rename or link: a crash can then never leave a name on an empty or torn descriptor.
// The directory is not synced: a name lost in a crash is that of a session that did not survive
// it, and readers fall back to the previous whole descriptor.
constexpr Platform::Fs::Durability kDescriptorDurability = Platform::Fs::Durability::File;

// A descriptor written in full under a name of its own, to be linked or renamed into place;
// removed on destruction when it is still there. One thread at a time.
class TemporaryDescriptor {
  public:
    TemporaryDescriptor(const fs::path& directory, const std::string& fileName)
        : directory_(directory), fileName_(fileName) {}
    ~TemporaryDescriptor() {
        if (!path_.empty())
            Platform::Fs::Calls().unlink(path_.c_str());
    }
    TemporaryDescriptor(const TemporaryDescriptor&) = delete;
    TemporaryDescriptor& operator=(const TemporaryDescriptor&) = delete;

    Error Write(const SessionInfo& session) {
        const std::uint64_t unique = NewSessionInstance();
        if (unique == 0)
            return Error::GenFailure;
        char uniqueText[17];
        std::snprintf(uniqueText, sizeof uniqueText, "%016llx",
                      static_cast<unsigned long long>(unique));
        fs::path path = directory_ / ("." + fileName_ + "." + uniqueText + ".tmp");
        if (const Error created = Platform::Fs::CreateExclusive(path, EncodeSessionRecord(session),
                                                                0600, kDescriptorDurability);
            created != Error::Success)
            return created;
        path_ = std::move(path);
        return Error::Success;
    }

    // Sets the written file's group and mode through apply(fd) before any reader can see it.
    template <typename Apply>
    Error SetAccess(Apply apply) const {
        const Platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.Valid())
            return FromErrno(errno);
        return apply(fd.Get());
    }

    const fs::path& Path() const { return path_; }

  private:
    fs::path directory_;
    std::string fileName_;
    fs::path path_;  // empty until Write has created the file
};

// The replacement keeps the group and mode of the descriptor it replaces, whoever writes it.
Error CopyAccess(const fs::path& from, int toFd) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0)
        return errno == ENOENT ? Error::WmiInstanceNotFound : FromErrno(errno);
    if (::fchown(toFd, static_cast<uid_t>(-1), status.st_gid) != 0 ||
        ::fchmod(toFd, status.st_mode & 07777) != 0)
        return FromErrno(errno);
    return Error::Success;
}

}  // namespace

fs::path SessionsDirectory() {
    return UnderRoot("run/norvak/trace");
}

Error EnsureSessionsDirectory(const fs::path& directory) {
    std::error_code failure;
    if (fs::is_directory(directory, failure))
        return Error::Success;
    SessionAccess access;
    if (const Error read = SessionAccess::FromEnvironment(access); read != Error::Success)
        return read;
    fs::create_directories(directory.parent_path(), failure);
    if (failure)
        return FromErrno(failure.value());
    if (::mkdir(directory.c_str(), 0700) != 0)
        return errno == EEXIST ? Error::Success : FromErrno(errno);
    const Platform::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return FromErrno(errno);
    return access.Apply(fd.Get(), FileRole::Directory);
}

Error SessionsLock::Acquire(const fs::path& directory, SessionsLock& lock) {
    const fs::path path = directory / kLockFileName;
    Platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid())
        return FromErrno(errno);
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return FromErrno(errno);
    }
    lock.fd_ = std::move(fd);
    return Error::Success;
}

std::optional<SessionInfo> ReadSessionFile(const fs::path& file) {
    const Platform::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid())
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaximumDescriptorBytes)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    std::optional<SessionInfo> session = DecodeSessionRecord(text);
    if (!session || SessionFileName(session->name) != file.filename().string())
        return std::nullopt;
    return session;
}

std::vector<SessionInfo> ReadSessions(const fs::path& directory) {
    std::vector<SessionInfo> sessions;
    std::error_code failure;
    for (fs::directory_iterator entry(directory, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        if (!IsSessionFileName(entry->path().filename().string()))
            continue;
        if (std::optional<SessionInfo> session = ReadSessionFile(entry->path()))
            sessions.push_back(std::move(*session));
    }
    std::sort(sessions.begin(), sessions.end(),
              [](const SessionInfo& a, const SessionInfo& b) { return a.name < b.name; });
    return sessions;
}

Error CreateSessionFile(const fs::path& directory, const std::string& fileName,
                        const SessionInfo& session, const SessionAccess& access) {
    TemporaryDescriptor temporary(directory, fileName);
    if (const Error written = temporary.Write(session); written != Error::Success)
        return written;
    if (const Error applied = temporary.SetAccess(
            [&access](int fd) { return access.Apply(fd, FileRole::Descriptor); });
        applied != Error::Success)
        return applied;
    // link() fails when the name exists, so two starts of one name can never both succeed.
    if (Platform::Fs::Calls().link(temporary.Path().c_str(), (directory / fileName).c_str()) != 0)
        return FromErrno(errno);
    return Error::Success;
}

Error ReplaceSessionFile(const fs::path& directory, const std::string& fileName,
                         const SessionInfo& session) {
    const fs::path target = directory / fileName;
    TemporaryDescriptor temporary(directory, fileName);
    if (const Error written = temporary.Write(session); written != Error::Success)
        return written;
    if (const Error copied =
            temporary.SetAccess([&target](int fd) { return CopyAccess(target, fd); });
        copied != Error::Success)
        return copied;
    if (Platform::Fs::Calls().rename(temporary.Path().c_str(), target.c_str()) != 0)
        return FromErrno(errno);
    return Error::Success;
}

Error RemoveSessionFile(const fs::path& directory, const std::string& fileName) {
    if (Platform::Fs::Calls().unlink((directory / fileName).c_str()) != 0)
        return errno == ENOENT ? Error::WmiInstanceNotFound : FromErrno(errno);
    return Error::Success;
}

}  // namespace Platform::Trace::detail
