#include "platform/service/unit_file.h"

#include <cstdint>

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

}  // namespace

std::optional<std::string> UnitFileText(const ServiceConfig& config) {
    if (config.serviceType != kServiceWin32OwnProcess)
        return std::nullopt;
    if (config.startType != StartType::Demand && config.startType != StartType::Automatic)
        return std::nullopt;
    const auto executable = QuotedExecutable(config.imagePath);
    if (!executable)
        return std::nullopt;

    std::string text = "[Unit]\n";
    text += "Description=" +
            DescriptionText(config.displayName.empty() ? config.name : config.displayName) + "\n";
    for (const auto& dependency : config.dependencies) {
        if (dependency.empty())
            continue;
        const std::string unit = DependencyUnit(dependency);
        text += "Requires=" + unit + "\n";
        text += "After=" + unit + "\n";
    }
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + *executable + "\n";
    // SIGTERM to the service process alone; its stop sequence ends everything it started.
    text += "KillMode=mixed\n";
    // A stop waits for a running upload cycle.
    text += "TimeoutStopSec=300\n";
    if (config.startType == StartType::Automatic) {
        text += "\n[Install]\n";
        text += std::string("WantedBy=") + kAutomaticStartTarget + "\n";
    }
    return text;
}

}  // namespace Platform::Service::detail
