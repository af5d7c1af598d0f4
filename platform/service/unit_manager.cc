#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "platform/fs/file_writing.h"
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

// A name for the unit's temporary file beside it, hidden and unique to this attempt.
fs::path TemporaryPath(const fs::path& path) {
    std::random_device entropy;
    const std::uint64_t unique = (std::uint64_t{entropy()} << 32) | entropy();
    char uniqueText[17];
    std::snprintf(uniqueText, sizeof uniqueText, "%016llx",
                  static_cast<unsigned long long>(unique));
    return path.parent_path() / ("." + path.filename().string() + "." + uniqueText);
}

// Writes a whole new file or nothing: the text goes to a temporary file, synced, that is then
// linked under the final name, which fails rather than replace a file already there
// (ServiceExists). The directory is synced too, since systemd may be told of the unit at once;
// when that fails the unit is removed again, so an error always means nothing was installed.
Error WriteNewFile(const fs::path& path, const std::string& text) {
    const fs::path temporary = TemporaryPath(path);
    // The mode is not left to the umask: systemd and administrators read unit files.
    if (const Error written =
            Platform::Fs::CreateExclusive(temporary, text, 0644, Platform::Fs::Durability::File);
        written != Error::Success)
        return written;
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked)
        return linkError == EEXIST ? Error::ServiceExists : FromErrno(linkError);
    if (const Error synced = Platform::Fs::SyncDirectory(path.parent_path());
        synced != Error::Success) {
        ::unlink(path.c_str());
        return synced;
    }
    return Error::Success;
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
