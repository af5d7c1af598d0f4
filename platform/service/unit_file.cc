#include "platform/service/unit_file.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/types/text.h"

namespace Platform::Service::detail {
namespace {

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// ExecStart takes a quoted word with C escapes, where systemd would also expand "%" specifiers
// and "$" variables: every byte of the path stands for itself.
std::optional<std::string> QuotedExecutable(std::wstring_view imagePath) {
    std::wstring_view path = imagePath;
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    if (path.empty() || path.front() != L'/')
        return std::nullopt;
    const auto bytes = TryWideToUtf8(path);
    if (!bytes)
        return std::nullopt;
    std::string quoted = "\"";
    for (const char byte : *bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsControl(c))
            return std::nullopt;
        switch (c) {
            case '\\':
                quoted += "\\\\";
                break;
            case '"':
                quoted += "\\\"";
                break;
            case '%':
                quoted += "%%";
                break;
            case '$':
                quoted += "$$";
                break;
            default:
                quoted += byte;
        }
    }
    return quoted + '"';
}

// A one-line Description: control characters become blanks, "%" is no specifier, and a
// trailing backslash, which would join the next line to it, is dropped.
std::string DescriptionText(std::wstring_view displayName) {
    std::string text;
    for (const char byte : WideToUtf8Lossy(displayName)) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsControl(c)) {
            text += ' ';
        } else if (c == '%') {
            text += "%%";
        } else {
            text += byte;
        }
    }
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

std::string DependencyUnit(std::wstring_view dependency) {
    // The platform's RPC subsystem; on Linux the message bus plays its part.
    if (EqualsIgnoreCase(dependency, L"RPCSS"))
        return "dbus.service";
    return UnitName(dependency);
}

// An absolute path of printable bytes with "%" escaped, as settings that take a path read it;
// nothing for any other path.
std::optional<std::string> PathSetting(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.front() != '/')
        return std::nullopt;
    std::string escaped;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsControl(c))
            return std::nullopt;
        escaped += c == '%' ? std::string("%%") : std::string(1, byte);
    }
    return escaped;
}

// EnvironmentFile takes the rest of the line as the path, blanks at its ends stripped and a
// trailing backslash joining the next line; "-" lets a missing file pass.
std::optional<std::string> EnvironmentFileSetting(const std::filesystem::path& path) {
    const auto text = PathSetting(path);
    if (!text || text->back() == '\\' || text->back() == ' ')
        return std::nullopt;
    return "EnvironmentFile=-" + *text + "\n";
}

// The directories systemd makes at each start, named relative to their base.
struct ManagedBase {
    const char* prefix;
    const char* setting;
};

constexpr ManagedBase kManagedBases[] = {
    {"/run/", "RuntimeDirectory"},
    {"/var/lib/", "StateDirectory"},
    {"/var/log/", "LogsDirectory"},
};

// A relative path systemd takes as a directory of its own: plain names, no "." or "..".
bool IsPlainRelative(std::string_view relative) {
    if (relative.empty())
        return false;
    for (const char c : relative) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '/';
        if (!plain)
            return false;
    }
    for (const auto& component : std::filesystem::path(relative)) {
        if (component.empty() || component == "." || component == "..")
            return false;
    }
    return true;
}

// A writable directory as the setting that makes it so. One that systemd can make under its
// base is declared there, so it exists even on a fresh /run; any other is listed as a path
// that stays writable ("-": a missing one does not stop the start).
std::optional<std::string> WritableDirectorySetting(const std::filesystem::path& directory,
                                                    bool& runtime) {
    const auto text = PathSetting(directory.lexically_normal());
    if (!text)
        return std::nullopt;
    std::string path = *text;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (const ManagedBase& base : kManagedBases) {
        const std::string_view prefix = base.prefix;
        if (path.starts_with(prefix) &&
            IsPlainRelative(std::string_view(path).substr(prefix.size()))) {
            runtime = runtime || prefix == "/run/";
            return std::string(base.setting) + "=" + path.substr(prefix.size()) + "\n";
        }
    }
    std::string quoted = "\"-";
    for (const char byte : path) {
        if (byte == '\\' || byte == '"')
            quoted += '\\';
        quoted += byte;
    }
    return "ReadWritePaths=" + quoted + "\"\n";
}

// The confinement of every unit: the service runs as root, so the unit takes away what it does
// not use. It keeps the file capabilities a root service needs on files others own (the trace
// facility gives its files to a group) and the system calls of an ordinary service.
constexpr const char* kSandbox =
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "ProcSubset=pid\n"
    "RestrictNamespaces=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictSUIDSGID=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "NoNewPrivileges=yes\n"
    "KeyringMode=private\n"
    "DevicePolicy=closed\n"
    "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallFilter=~@clock @cpu-emulation @debug @module @mount @obsolete @raw-io @reboot "
    "@resources @swap\n";

}  // namespace

std::optional<std::string> UnitFileText(const ServiceConfig& config) {
    if (config.serviceType != kServiceWin32OwnProcess)
        return std::nullopt;
    if (config.startType != StartType::Demand && config.startType != StartType::Automatic)
        return std::nullopt;
    const auto executable = QuotedExecutable(config.imagePath);
    if (!executable)
        return std::nullopt;

    std::string service;
    if (!config.environmentFile.empty()) {
        const auto setting = EnvironmentFileSetting(config.environmentFile);
        if (!setting)
            return std::nullopt;
        service += *setting;
    }
    service += kSandbox;
    service += config.usesNetwork ? "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
                                  : "RestrictAddressFamilies=AF_UNIX\nPrivateNetwork=yes\n";
    bool runtime = false;
    for (const auto& directory : config.writableDirectories) {
        const auto setting = WritableDirectorySetting(directory, runtime);
        if (!setting)
            return std::nullopt;
        service += *setting;
    }
    // What the service keeps in /run (the trace sessions) outlives the service.
    if (runtime)
        service += "RuntimeDirectoryPreserve=yes\n";

    std::string text = "[Unit]\n";
    text += "Description=" +
            DescriptionText(config.displayName.empty() ? config.name : config.displayName) + "\n";
    if (!config.documentation.empty())
        text += "Documentation=" + DescriptionText(Utf8ToWideLossy(config.documentation)) + "\n";
    for (const auto& dependency : config.dependencies) {
        if (dependency.empty())
            continue;
        const std::string unit = DependencyUnit(dependency);
        text += "Requires=" + unit + "\n";
        text += "After=" + unit + "\n";
    }
    if (config.usesNetwork) {
        text += "Wants=network-online.target\n";
        text += "After=network-online.target\n";
    }
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + *executable + "\n";
    // SIGTERM to the service process alone; its stop sequence ends everything it started.
    text += "KillMode=mixed\n";
    // A stop waits for a running upload cycle.
    text += "TimeoutStopSec=300\n";
    if (config.restartOnFailure) {
        text += "Restart=on-failure\n";
        text += "RestartSec=5\n";
    }
    text += service;
    // Only an enabled unit starts at boot; until then it starts on demand.
    text += "\n[Install]\n";
    text += std::string("WantedBy=") + kAutomaticStartTarget + "\n";
    return text;
}

}  // namespace Platform::Service::detail
