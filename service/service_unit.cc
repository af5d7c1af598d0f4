#include "service/service_unit.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/root/machine_root.h"
#include "settings/service_names.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDocumentationFile = "share/doc/norvak-analytics-service/README.md";

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// A file URI: every byte outside the unreserved characters percent-encoded, so the URI is one
// word of plain text whatever the path holds.
std::string FileUri(const fs::path& path) {
    std::string uri = "file://";
    for (const char byte : path.native()) {
        const auto c = static_cast<unsigned char>(byte);
        if (IsUnreserved(c)) {
            uri += byte;
        } else {
            char encoded[4];
            std::snprintf(encoded, sizeof encoded, "%%%02X", c);
            uri += encoded;
        }
    }
    return uri;
}

}  // namespace

Platform::Service::ServiceConfig InstalledServiceConfig(const fs::path& executable) {
    Platform::Service::ServiceConfig config;
    config.name = kServiceName;
    config.displayName = kServiceName;
    config.startType = Platform::Service::StartType::Demand;
    config.errorControl = Platform::Service::ErrorControl::Normal;
    config.imagePath = L"\"" + executable.wstring() + L"\"";
    config.documentation = FileUri(executable.parent_path().parent_path() / kDocumentationFile);
    config.environmentFile = Platform::UnderRoot(kEnvironmentFile);
    config.restartOnFailure = true;
    config.usesNetwork = true;
    config.writableDirectories = {Platform::UnderRoot("var/lib/norvak"),
                                  Platform::UnderRoot("var/log/norvak"),
                                  Platform::UnderRoot("run/norvak")};
    // A relative setting names no place the unit could list; the service reports it at start.
    if (const auto activityLog = Utils::ToFileSystemPath(Utils::GetActivityLogFilePath(L""));
        activityLog && activityLog->is_absolute()) {
        config.writableDirectories.push_back(activityLog->lexically_normal());
    }
    return config;
}

void CreateWritableDirectories(const Platform::Service::ServiceConfig& config) {
    for (const fs::path& directory : config.writableDirectories) {
        std::error_code ignored;
        fs::create_directories(directory, ignored);
    }
}

}  // namespace NorvakNetworkTrackingService
