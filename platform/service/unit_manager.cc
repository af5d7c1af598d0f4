#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/root/machine_root.h"
#include "platform/service/service_manager.h"
#include "platform/service/systemctl.h"
#include "platform/service/unit_file.h"

namespace Platform::Service {
namespace {

namespace fs = std::filesystem;

// systemd refuses longer unit names.
constexpr std::size_t kMaxUnitNameLength = 255;

bool HasUnitName(std::wstring_view serviceName) {
    return !serviceName.empty() && UnitName(serviceName).size() <= kMaxUnitNameLength;
}

bool Exists(const fs::path& path) {
    std::error_code failure;
    return fs::exists(fs::symlink_status(path, failure));
}

// A descriptor closed on destruction.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Get() const { return fd_; }

  private:
    int fd_;
};

Error WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FromErrno(errno);
        }
        done += static_cast<std::size_t>(written);
    }
    return Error::Success;
}

// Creates a uniquely named temporary file beside the path and writes the text to it; its name
// is returned through temporary, set whenever the file was created.
Error WriteTemporary(const fs::path& path, const std::string& text, fs::path& temporary) {
    std::string pattern =
        (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const OpenFile file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.Get() < 0)
        return FromErrno(errno);
    temporary = pattern;
    // The mode is not left to the umask: systemd and administrators read unit files.
    if (::fchmod(file.Get(), 0644) != 0)
        return FromErrno(errno);
    if (const Error written = WriteAll(file.Get(), text); written != Error::Success)
        return written;
    if (::fsync(file.Get()) != 0)
        return FromErrno(errno);
    return Error::Success;
}

void SyncDirectory(const fs::path& directory) {
    const OpenFile handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.Get() >= 0)
        ::fsync(handle.Get());
}

// Writes a whole new file or nothing: the text goes to a temporary file that is then linked
// under the final name, which fails rather than replace a file already there. ServiceExists
// when the name is taken.
Error WriteNewFile(const fs::path& path, const std::string& text) {
    fs::path temporary;
    Error result = WriteTemporary(path, text, temporary);
    if (result == Error::Success && ::link(temporary.c_str(), path.c_str()) != 0)
        result = errno == EEXIST ? Error::ServiceExists : FromErrno(errno);
    if (!temporary.empty())
        ::unlink(temporary.c_str());
    if (result == Error::Success)
        SyncDirectory(path.parent_path());
    return result;
}

fs::path AutomaticStartLink(const fs::path& unitDirectory, const std::string& unit) {
    return unitDirectory / (std::string(detail::kAutomaticStartTarget) + ".wants") / unit;
}

// Enables the unit as systemctl enable does: a link to it in the target's wants directory.
Error EnableAutomaticStart(const fs::path& unitDirectory, const std::string& unit) {
    const fs::path link = AutomaticStartLink(unitDirectory, unit);
    std::error_code failure;
    fs::create_directories(link.parent_path(), failure);
    if (failure)
        return FromErrno(failure.value());
    if (::symlink(("../" + unit).c_str(), link.c_str()) != 0 && errno != EEXIST)
        return FromErrno(errno);
    return Error::Success;
}

void ReloadSystemd() {
    if (detail::SystemdManagesRoot())
        detail::RunSystemctl({"daemon-reload"});
}

}  // namespace

std::optional<Manager> Manager::Connect() {
    fs::path unitDirectory = UnderRoot("etc/systemd/system");
    std::error_code failure;
    fs::create_directories(unitDirectory, failure);
    if (failure || ::access(unitDirectory.c_str(), W_OK | X_OK) != 0)
        return std::nullopt;
    return Manager(std::move(unitDirectory));
}

bool Manager::IsInstalled(std::wstring_view serviceName) const {
    return HasUnitName(serviceName) && Exists(unitDirectory_ / UnitName(serviceName));
}

Error Manager::Create(const ServiceConfig& config) const {
    if (!HasUnitName(config.name))
        return Error::InvalidServiceName;
    const auto text = detail::UnitFileText(config);
    if (!text)
        return Error::InvalidParameter;
    const std::string unit = UnitName(config.name);
    if (const Error written = WriteNewFile(unitDirectory_ / unit, *text);
        written != Error::Success) {
        return written;
    }
    if (config.startType == StartType::Automatic) {
        if (const Error enabled = EnableAutomaticStart(unitDirectory_, unit);
            enabled != Error::Success) {
            ::unlink((unitDirectory_ / unit).c_str());
            return enabled;
        }
    }
    ReloadSystemd();
    return Error::Success;
}

Error Manager::Stop(std::wstring_view serviceName) const {
    if (!HasUnitName(serviceName))
        return Error::InvalidServiceName;
    if (!IsInstalled(serviceName))
        return Error::ServiceDoesNotExist;
    if (!detail::SystemdManagesRoot())
        return Error::ServiceNotActive;
    return detail::RunSystemctl({"stop", UnitName(serviceName)}) ? Error::Success
                                                                 : Error::GenFailure;
}

Error Manager::Delete(std::wstring_view serviceName) const {
    if (!HasUnitName(serviceName))
        return Error::InvalidServiceName;
    const std::string unit = UnitName(serviceName);
    const fs::path path = unitDirectory_ / unit;
    if (!Exists(path))
        return Error::ServiceDoesNotExist;
    ::unlink(AutomaticStartLink(unitDirectory_, unit).c_str());
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT ? Error::ServiceDoesNotExist : FromErrno(errno);
    ReloadSystemd();
    return Error::Success;
}

}  // namespace Platform::Service
