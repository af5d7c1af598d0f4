#include "platform/registry/hive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/registry/hive_format.h"
#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "platform/types/unique_fd.h"

namespace Platform::Registry::detail {
namespace {

constexpr mode_t kHiveMode = 0644;

enum class LockState { NotHeld, Held };

Error LastError() {
    return FromErrno(errno);
}

std::filesystem::path Sibling(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path sibling = file;
    sibling += std::string(suffix);
    return sibling;
}

Error ReadFileText(const std::filesystem::path& path, std::string& text) {
    Platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return LastError();
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return LastError();
    if (!S_ISREG(info.st_mode))
        return Error::InvalidData;
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size())
            text.resize(text.size() + 4096);
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return Error::Success;
}

Error WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return Error::Success;
}

// Holds the hive's writer lock while it lives.
Error LockHive(const HiveLocation& location, Platform::UniqueFd& lock) {
    lock = Platform::UniqueFd(
        ::open(Sibling(location.file, ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kHiveMode));
    if (!lock.Valid())
        return LastError();
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return LastError();
    }
    return Error::Success;
}

std::string UtcTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

void Report(const std::string& line) {
    const std::string text = "norvak registry: " + line + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

// Moves a damaged hive out of the way, keeping it for inspection; never overwrites an earlier
// damaged copy.
void SetAside(const HiveLocation& location, const ParseFailure& failure) {
    const std::string problem =
        "hive file " + location.file.string() + " is damaged (" + failure.Describe() + ")";
    const std::string stem = ".damaged-" + UtcTimeText();
    std::filesystem::path target = Sibling(location.file, stem);
    for (int attempt = 2; ::access(target.c_str(), F_OK) == 0; ++attempt)
        target = Sibling(location.file, stem + "-" + std::to_string(attempt));
    if (::rename(location.file.c_str(), target.c_str()) != 0) {
        Report(problem + "; it could not be moved aside (" + std::strerror(errno) +
               ") and reads as empty");
        return;
    }
    Report(problem + "; moved it to " + target.string() + ", the hive reads as empty");
}

Error Read(const HiveLocation& location, Hive& hive, LockState lockState) {
    std::string text;
    const Error readError = ReadFileText(location.file, text);
    if (readError == Error::FileNotFound || (readError == Error::Success && text.empty())) {
        hive = Hive();
        return Error::Success;
    }
    if (readError != Error::Success)
        return readError;
    ParseFailure failure;
    if (ParseHiveText(text, location.root, hive, failure))
        return Error::Success;

    // Decide under the lock, so that a hive another process has just replaced with a good one
    // is read rather than set aside.
    if (lockState == LockState::NotHeld) {
        Platform::UniqueFd lock;
        if (LockHive(location, lock) == Error::Success)
            return Read(location, hive, LockState::Held);
    }
    SetAside(location, failure);
    hive = Hive();
    return Error::Success;
}

Error ReplaceFile(const HiveLocation& location, std::string_view text) {
    mode_t mode = kHiveMode;
    if (struct stat info{}; ::stat(location.file.c_str(), &info) == 0)
        mode = info.st_mode & 07777;
    const std::filesystem::path temporary = Sibling(location.file, ".tmp");
    Platform::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.Valid())
        return LastError();
    // Keep the mode an administrator gave the hive, whatever the umask.
    ::fchmod(fd.Get(), mode);
    Error error = WriteAll(fd.Get(), text);
    if (error == Error::Success && ::fsync(fd.Get()) != 0)
        error = LastError();
    if (error == Error::Success && !fd.Close())
        error = LastError();
    if (error == Error::Success && ::rename(temporary.c_str(), location.file.c_str()) != 0)
        error = LastError();
    if (error != Error::Success) {
        ::unlink(temporary.c_str());
        return error;
    }
    Platform::UniqueFd directory(
        ::open(location.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid() || ::fsync(directory.Get()) != 0)
        return LastError();
    return Error::Success;
}

}  // namespace

HiveLocation LocateHive(Root root) {
    HiveLocation location;
    location.root = root;
    location.directory = UnderRoot("var/lib/norvak/registry");
    std::string name = WideToUtf8Lossy(RootName(root));
    if (root == Root::CurrentUser)
        name += "." + std::to_string(::getuid());
    location.file = location.directory / (name + ".reg");
    return location;
}

Error ReadHive(const HiveLocation& location, Hive& hive) {
    return Read(location, hive, LockState::NotHeld);
}

Error ChangeHive(const HiveLocation& location, const std::function<Error(Hive&)>& change) {
    std::error_code created;
    std::filesystem::create_directories(location.directory, created);
    if (created)
        return FromErrno(created.value());
    Platform::UniqueFd lock;
    if (const Error locked = LockHive(location, lock); locked != Error::Success)
        return locked;
    Hive hive;
    if (const Error read = Read(location, hive, LockState::Held); read != Error::Success)
        return read;
    if (const Error changed = change(hive); changed != Error::Success)
        return changed;
    if (!hive.Modified())
        return Error::Success;
    return ReplaceFile(location, FormatHiveText(location.root, hive));
}

}  // namespace Platform::Registry::detail
