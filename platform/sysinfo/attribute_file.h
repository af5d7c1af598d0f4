#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Platform::SysInfo::detail {

// The text of a small attribute file (a sysfs attribute, a udev record) without its trailing
// line ends; nothing when the file cannot be read. At most 64 KiB are read, which is far more
// than any attribute holds. Stateless; any thread.
std::optional<std::string> ReadAttribute(const std::filesystem::path& path);

}  // namespace Platform::SysInfo::detail
