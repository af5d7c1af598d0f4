#include "platform/root/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/fs/file_writing.h"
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

Error WritePid(int fd) {
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0)
        return FromErrno(errno);
    return Fs::PWriteAll(fd, text, 0);
}

}  // namespace

std::filesystem::path InstanceLock::LockPath() {
    return UnderRoot("run/norvak/service.lock");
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
