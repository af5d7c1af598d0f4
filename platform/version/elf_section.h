#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Version {

// The bytes of the named section of an ELF file (32- or 64-bit, in this machine's byte order).
// Nothing when the file cannot be read, is not such an ELF file, has no section of that name,
// the section occupies no file bytes, or any header, name or section lies outside the file:
// every offset and size is checked against the file before it is used, so a damaged or hostile
// file costs nothing but the answer. Sections above 16 MiB are refused. Stateless; any thread.
std::optional<std::string> ReadElfSection(const std::filesystem::path& file,
                                          std::string_view sectionName);

}  // namespace Platform::Version
