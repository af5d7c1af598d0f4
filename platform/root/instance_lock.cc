#include "platform/root/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/fs/file_writing.h"
#include "platform/fs/system_calls.h"
#include "platform/root/machine_root.h"

namespace Platform {
namespace {

constexpr mode_t kLockFileMode = 0644;  // readable by status tools; only the holder writes

std::int64_t ReadHolderPid(int fd) {
    char text[32] = {};
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    try {
        return std::stoll(std::string(text, static_cast<std::size_t>(length)));
    } catch (const std::exception&) {
        return 0;
    }
}

// The kernel's table of file locks: one line per lock, such as
// "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10953288 0 EOF"; waiters carry "->" after the number.
constexpr const char* kKernelLockTable = "/proc/locks";

// Whether the table lists a granted flock on the file, and the process the table names for it
// (0 when the table shows none, as for a holder in another PID namespace). Nothing when the
// table cannot be read.
std::optional<std::optional<std::int64_t>> FlockHolderInTable(const struct stat& file) {
    std::ifstream table(kKernelLockTable);
    if (!table)
        return std::nullopt;
    char fileId[64];
    std::snprintf(fileId, sizeof fileId, "%02x:%02x:%llu", ::major(file.st_dev),
                  ::minor(file.st_dev), static_cast<unsigned long long>(file.st_ino));
    std::optional<std::int64_t> holder;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, id;
        fields >> number >> kind >> advisory >> access >> pid >> id;
        if (kind == "FLOCK" && id == fileId) {
            try {
                holder = std::stoll(pid);
            } catch (const std::exception&) {
                holder = 0;
            }
        }
    }
    return holder;
}

Error WritePid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (Fs::Calls().ftruncate(fd, 0) != 0)
        return FromErrno(errno);
    return Fs::PWriteAll(fd, text, 0);
}

}  // namespace

std::filesystem::path InstanceLock::LockPath() {
    return UnderRoot("run/norvak/service.lock");
}

std::optional<std::int64_t> InstanceLock::Holder() {
    UniqueFd file(::open(LockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!file.Valid() || ::fstat(file.Get(), &status) != 0)
        return std::nullopt;
    if (const auto listed = FlockHolderInTable(status)) {
        if (!*listed)
            return std::nullopt;
        const std::int64_t written = ReadHolderPid(file.Get());
        return **listed > 0 ? **listed : written;
    }
    if (::flock(file.Get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(file.Get(), LOCK_UN);
        return std::nullopt;
    }
    return ReadHolderPid(file.Get());
}

std::optional<InstanceLock> InstanceLock::Acquire(Refusal& refusal) {
    const std::filesystem::path path = LockPath();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    if (!file.Valid()) {
        refusal = {FromErrno(errno), 0};
        return std::nullopt;
    }
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        refusal = error == EWOULDBLOCK ? Refusal{Error::AlreadyExists, ReadHolderPid(file.Get())}
                                       : Refusal{FromErrno(error), 0};
        return std::nullopt;
    }
    if (const Error written = WritePid(file.Get()); written != Error::Success) {
        refusal = {written, 0};
        return std::nullopt;
    }
    return InstanceLock(std::move(file));
}

}  // namespace Platform
