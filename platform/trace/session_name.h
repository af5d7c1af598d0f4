#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Trace::detail {

// The file name of a session's descriptor. Session names match without regard to case, so the
// name is case-folded; its UTF-8 bytes are then written with every byte outside [A-Za-z0-9_-]
// as %XX (so '/', '.' and control characters can never form a path of their own), and
// ".session" is appended. Nothing for an empty name, text that is not valid, or a name whose
// file name would be too long for the file system.
std::optional<std::string> SessionFileName(std::wstring_view name);

// True for the file names SessionFileName makes (and no temporary or lock file).
bool IsSessionFileName(std::string_view fileName);

}  // namespace Platform::Trace::detail
