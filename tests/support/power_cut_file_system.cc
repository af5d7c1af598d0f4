#include "tests/support/power_cut_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/types/unique_fd.h"

namespace TestSupport {
namespace {

namespace fs = std::filesystem;
using Platform::Fs::RealSystemCalls;

constexpr const char* kStashName = ".power-cut";

// What a name of a directory held at the directory's last sync: a hard link to that file kept
// in the stash, or nothing when no file had the name.
struct NameRecord {
    std::string directory;
    std::optional<std::string> stashed;
};

// What a file held at its last sync, and a hard link in the stash through which it is reached
// at the cut (none when it could not be made: the file was then unreachable already).
struct ContentRecord {
    std::optional<std::string> stashed;
    std::string bytes;
};

using InodeKey = std::pair<dev_t, ino_t>;

// The state of the one PowerCutFileSystem that may exist; every member is guarded by `mutex`.
struct State {
    std::mutex mutex;
    bool following = false;
    std::string scope;  // the followed directory, canonical, ending in '/'
    std::string stash;
    std::optional<int> crashAt;
    int points = 0;
    bool crashed = false;
    int stashed = 0;
    std::map<std::string, NameRecord> names;  // by the name's full path
    std::map<InodeKey, ContentRecord> contents;
};
State state;

// Under the followed directory, or that directory itself, whose sync makes its entries durable.
bool InScope(const std::string& path) {
    return (path.starts_with(state.scope) || path + "/" == state.scope) &&
           !path.starts_with(state.stash);
}

// The full path of a name under the followed directory (its directory canonical); nothing for
// names elsewhere.
std::optional<std::string> FollowedName(const char* path) {
    if (!state.following)
        return std::nullopt;
    std::error_code failed;
    const fs::path absolute = fs::absolute(path, failed).lexically_normal();
    if (failed || !absolute.has_filename())
        return std::nullopt;
    const fs::path directory = fs::weakly_canonical(absolute.parent_path(), failed);
    if (failed)
        return std::nullopt;
    std::string full = (directory / absolute.filename()).string();
    return InScope(full) ? std::optional(std::move(full)) : std::nullopt;
}

std::string ProcPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The path of the file or directory open at fd when it lies under the followed directory.
std::optional<std::string> FollowedFile(int fd) {
    if (!state.following)
        return std::nullopt;
    std::error_code failed;
    const fs::path path = fs::read_symlink(ProcPath(fd), failed);
    if (failed)
        return std::nullopt;
    const std::string text = path.string();
    return InScope(text) ? std::optional(text) : std::nullopt;
}

int Fail() {
    errno = EIO;
    return -1;
}

// Counts a crash point; true when the process counts as dead from it on.
bool CrashesAt() {
    ++state.points;
    if (state.crashAt && state.points >= *state.crashAt)
        state.crashed = true;
    return state.crashed;
}

std::string NewStashPath() {
    return state.stash + "/" + std::to_string(++state.stashed);
}

void RemoveStashed(const std::optional<std::string>& stashed) {
    if (stashed)
        RealSystemCalls().unlink(stashed->c_str());
}

// Keeps what the name holds now as its durable state, unless it changed since its directory's
// last sync already. Directories in the name's place are not followed.
void KeepName(const std::string& path) {
    if (state.names.contains(path))
        return;
    NameRecord record{fs::path(path).parent_path().string(), std::nullopt};
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        std::string stashed = NewStashPath();
        if (RealSystemCalls().link(path.c_str(), stashed.c_str()) != 0)
            return;
        record.stashed = std::move(stashed);
    }
    state.names.emplace(path, std::move(record));
}

// Records that no file had the name at its directory's last sync, unless the name changed since
// already.
void KeepNameAbsent(const std::string& path) {
    state.names.try_emplace(path, NameRecord{fs::path(path).parent_path().string(), std::nullopt});
}

std::optional<std::string> StashOpenFile(int fd) {
    std::string stashed = NewStashPath();
    if (::linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, stashed.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return std::nullopt;
    return stashed;
}

std::optional<InodeKey> RegularFileKey(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return InodeKey{info.st_dev, info.st_ino};
}

// Keeps the bytes of the file open at fd as its durable content, unless it changed since its
// last sync already.
void KeepContent(int fd) {
    const auto key = RegularFileKey(fd);
    if (!key || state.contents.contains(*key))
        return;
    ContentRecord record{StashOpenFile(fd), {}};
    // Opened anew for reading: the caller's descriptor may be write-only.
    const Platform::UniqueFd reader(::open(ProcPath(fd).c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[64 * 1024];
    for (off_t offset = 0; reader.Valid();) {
        const ssize_t got = ::pread(reader.Get(), buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        record.bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    state.contents.emplace(*key, std::move(record));
}

// A file just created at fd: durably it holds nothing until it is synced.
void KeepNewFile(int fd) {
    if (const auto key = RegularFileKey(fd))
        state.contents.insert_or_assign(*key, ContentRecord{StashOpenFile(fd), {}});
}

void MakeDurable(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        for (auto entry = state.names.begin(); entry != state.names.end();) {
            if (entry->second.directory != path) {
                ++entry;
                continue;
            }
            RemoveStashed(entry->second.stashed);
            entry = state.names.erase(entry);
        }
    } else if (const auto found = state.contents.find({info.st_dev, info.st_ino});
               found != state.contents.end()) {
        RemoveStashed(found->second.stashed);
        state.contents.erase(found);
    }
}

void WriteBack(const ContentRecord& record) {
    if (!record.stashed)
        return;
    const int fd = ::open(record.stashed->c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::ftruncate(fd, static_cast<off_t>(record.bytes.size())) == 0) {
        std::size_t done = 0;
        while (done < record.bytes.size()) {
            const ssize_t put = ::pwrite(fd, record.bytes.data() + done, record.bytes.size() - done,
                                         static_cast<off_t>(done));
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
    }
    ::close(fd);
}

void StopFollowing() {
    std::error_code ignored;
    if (!state.stash.empty())
        fs::remove_all(state.stash, ignored);
    state.names.clear();
    state.contents.clear();
    state.following = false;
}

int Open(const char* path, int flags, mode_t mode) {
    std::lock_guard lock(state.mutex);
    const auto followed = FollowedName(path);
    if (!followed)
        return RealSystemCalls().open(path, flags, mode);
    if (state.crashed)
        return Fail();
    struct stat info {};
    const bool existed = ::lstat(followed->c_str(), &info) == 0;
    if (existed && (flags & O_TRUNC) && S_ISREG(info.st_mode)) {
        const int before = ::open(followed->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (before >= 0) {
            KeepContent(before);
            ::close(before);
        }
    }
    const bool creates = !existed && (flags & O_CREAT);
    if (creates)
        KeepNameAbsent(*followed);
    const int fd = RealSystemCalls().open(path, flags, mode);
    if (fd >= 0 && creates)
        KeepNewFile(fd);
    return fd;
}

int MakeTemporary(char* pattern, int flags) {
    std::lock_guard lock(state.mutex);
    if (!FollowedName(pattern))
        return RealSystemCalls().mkostemp(pattern, flags);
    if (state.crashed)
        return Fail();
    const int fd = RealSystemCalls().mkostemp(pattern, flags);
    if (fd < 0)
        return fd;
    // The pattern now holds the name made, at which nothing was before.
    if (const auto made = FollowedName(pattern))
        KeepNameAbsent(*made);
    KeepNewFile(fd);
    return fd;
}

// A change of the bytes of the file open at fd, through `call`.
template <typename Call>
auto ChangeContent(int fd, Call call) -> decltype(call()) {
    std::lock_guard lock(state.mutex);
    if (!FollowedFile(fd))
        return call();
    if (state.crashed)
        return Fail();
    KeepContent(fd);
    return call();
}

ssize_t Write(int fd, const void* data, std::size_t size) {
    return ChangeContent(fd, [&] { return RealSystemCalls().write(fd, data, size); });
}

ssize_t PWrite(int fd, const void* data, std::size_t size, off_t offset) {
    return ChangeContent(fd, [&] { return RealSystemCalls().pwrite(fd, data, size, offset); });
}

int Truncate(int fd, off_t length) {
    return ChangeContent(fd, [&] { return RealSystemCalls().ftruncate(fd, length); });
}

// The fake decides what is durable, so the real disk is not synced.
int Sync(int fd) {
    std::lock_guard lock(state.mutex);
    const auto followed = FollowedFile(fd);
    if (!followed)
        return RealSystemCalls().fsync(fd);
    if (CrashesAt())
        return Fail();
    MakeDurable(fd, *followed);
    return 0;
}

int Rename(const char* from, const char* to) {
    std::lock_guard lock(state.mutex);
    const auto followedFrom = FollowedName(from);
    const auto followedTo = FollowedName(to);
    if (!followedFrom && !followedTo)
        return RealSystemCalls().rename(from, to);
    if (CrashesAt())
        return Fail();
    if (followedFrom)
        KeepName(*followedFrom);
    if (followedTo)
        KeepName(*followedTo);
    return RealSystemCalls().rename(from, to);
}

int Link(const char* from, const char* to) {
    std::lock_guard lock(state.mutex);
    const auto followed = FollowedName(to);
    if (!followed)
        return RealSystemCalls().link(from, to);
    if (CrashesAt())
        return Fail();
    KeepName(*followed);
    return RealSystemCalls().link(from, to);
}

int Unlink(const char* path) {
    std::lock_guard lock(state.mutex);
    const auto followed = FollowedName(path);
    if (!followed)
        return RealSystemCalls().unlink(path);
    if (CrashesAt())
        return Fail();
    KeepName(*followed);
    return RealSystemCalls().unlink(path);
}

int Reserve(int fd, off_t offset, off_t length) {
    std::lock_guard lock(state.mutex);
    if (FollowedFile(fd) && state.crashed)
        return EIO;
    return RealSystemCalls().fallocate(fd, offset, length);
}

constexpr Platform::Fs::SystemCalls kPowerCutCalls{
    .open = Open,
    .mkostemp = MakeTemporary,
    .write = Write,
    .pwrite = PWrite,
    .ftruncate = Truncate,
    .fsync = Sync,
    .rename = Rename,
    .link = Link,
    .unlink = Unlink,
    .fallocate = Reserve,
};

}  // namespace

PowerCutFileSystem::PowerCutFileSystem(const fs::path& directory, std::optional<int> crashAt)
    : scope_(kPowerCutCalls) {
    std::lock_guard lock(state.mutex);
    state.scope = fs::canonical(directory).string() + "/";
    state.stash = state.scope + kStashName;
    fs::create_directory(state.stash);
    state.crashAt = crashAt;
    state.points = 0;
    state.crashed = false;
    state.following = true;
}

PowerCutFileSystem::~PowerCutFileSystem() {
    std::lock_guard lock(state.mutex);
    StopFollowing();
}

int PowerCutFileSystem::CrashPoints() const {
    std::lock_guard lock(state.mutex);
    return state.points;
}

bool PowerCutFileSystem::Crashed() const {
    std::lock_guard lock(state.mutex);
    return state.crashed;
}

void PowerCutFileSystem::PowerCut() {
    std::lock_guard lock(state.mutex);
    if (!state.following)
        return;
    for (const auto& [path, record] : state.names) {
        ::unlink(path.c_str());
        if (record.stashed)
            ::link(record.stashed->c_str(), path.c_str());
    }
    for (const auto& [key, record] : state.contents)
        WriteBack(record);
    StopFollowing();
}

}  // namespace TestSupport
