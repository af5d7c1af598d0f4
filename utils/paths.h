#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Path texts of the service: %NAME% environment references and backslash or '/' separators.
// Every function expands its argument first, so callers may pass texts such as
// "%programdata%\TesraNetworks\Norvak\ActivityLog" as they stand. Failures show only in the
// result (empty text); nothing is logged. Stateless; safe from any thread.
namespace Utils {

// Longest expanded path, in characters, that the helpers accept.
inline constexpr std::size_t kMaxExpandedPathLength = 2047;

// Expands %NAME% references (names matched without regard to case; unknown ones stay as
// written), then turns backslashes into '/'. Empty text when the result is longer than
// kMaxExpandedPathLength.
std::wstring ExpandPath(const std::wstring& path);

// An already native path text as a file-system path (its UTF-8 bytes); nothing for empty text
// or a character that has no UTF-8 form.
std::optional<std::filesystem::path> ToFileSystemPath(const std::wstring& nativePath);

// ToFileSystemPath of ExpandPath(path).
std::optional<std::filesystem::path> ExpandToFileSystemPath(const std::wstring& path);

// The activity-log directory (ActivityLogDirectory of the sibling network service's ServiceCFG
// key, REG_SZ or REG_EXPAND_SZ, read anew on every call; default
// "%programdata%\TesraNetworks\Norvak\ActivityLog"), a separator and the name, expanded. With an
// empty name the result is the directory followed by '/'.
std::wstring GetActivityLogFilePath(const std::wstring& fileName);

// The parts of the expanded path. The directory is everything up to and including the last '/';
// the extension runs from the last dot of the final component, dot included; the base name is
// the final component without its extension. When the directory, base name or extension is
// longer than 259 characters, every one of these functions gives empty text.
std::wstring GetFileName(const std::wstring& path);       // base name and extension
std::wstring GetFileBaseName(const std::wstring& path);   // without the extension
std::wstring GetFileExtension(const std::wstring& path);  // ".csv"
std::wstring GetFileDirectory(const std::wstring& path);  // with its trailing '/'

}  // namespace Utils
