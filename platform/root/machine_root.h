#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The machine root: every machine-wide path of the platform layer lies under NORVAK_ROOT
// (default "/"), so tests, the demo and a real installation never touch each other. Both
// variables are read at every call, so a test may point them elsewhere at any time.
namespace Platform {

// NORVAK_ROOT, or "/" when unset or empty.
std::filesystem::path MachineRoot();

// NORVAK_SYSFS, or "/sys" when unset or empty.
std::filesystem::path SysfsRoot();

// MachineRoot() joined with a relative path such as "var/lib/norvak/registry".
std::filesystem::path UnderRoot(std::string_view relative);

// Value of an environment variable as wide text; nothing when unset. The name matches without
// regard to case, as environment references in path texts do. ProgramData, TEMP and TMP have
// defaults when the environment lacks them: <root>/var/lib for ProgramData, the system's
// temporary directory (TMPDIR or /tmp) for the other two.
std::optional<std::wstring> GetEnvironmentValue(std::wstring_view name);

// Replaces every %NAME% reference whose variable is known; unknown references and a lone '%'
// stay as written.
std::wstring ExpandEnvironmentReferences(std::wstring_view text);

// The path text in native form: backslashes become '/'.
std::wstring ToNativeSeparators(std::wstring_view path);

}  // namespace Platform
