#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Path texts of the service: %NAME% environment references and backslash or '/' separators.
// Every function expands its argument first, so callers may pass texts such as
// "%programdata%\TesraNetworks\Norvak\ActivityLog" as they stand. Failures show only in the
// result (empty text); nothing is logged, except through the handler of a refused
// activity-log directory. Safe from any thread.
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

// Where the activity-log directory is stored: a value of the sibling network service's
// configuration key, which every program of the product reads its directory from.
inline constexpr wchar_t kActivityLogDirectoryKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";
inline constexpr wchar_t kActivityLogDirectoryValue[] = L"ActivityLogDirectory";

// The activity-log directory's text when none is stored.
inline constexpr wchar_t kDefaultActivityLogDirectory[] =
    L"%programdata%\\TesraNetworks\\Norvak\\ActivityLog";

// Where an ActivityLogDirectory text puts the activity-log directory. The text is expanded
// first; an absolute result is taken as it is, and the empty text is the top directory '/'. A
// relative one is taken under the machine root (never the working directory), unless its ".."
// components climb out of the root: then it is refused and the default directory is used.
struct ActivityLogDirectory {
    enum class Placement { Absolute, UnderRoot, Refused };
    Placement placement = Placement::Absolute;
    // The native directory used; empty for the empty text, or when the expansion is longer than
    // kMaxExpandedPathLength.
    std::wstring path;
};
ActivityLogDirectory ResolveActivityLogDirectory(const std::wstring& text);

// The activity-log directory (ActivityLogDirectory of the sibling network service's ServiceCFG
// key, REG_SZ or REG_EXPAND_SZ, read anew on every call; default kDefaultActivityLogDirectory),
// resolved as above, a separator and the name, expanded. With an empty name the result is the
// directory followed by '/'. Empty text when the path is longer than kMaxExpandedPathLength.
std::wstring GetActivityLogFilePath(const std::wstring& fileName);

// How a refused ActivityLogDirectory is told: called the first time in the process that a path
// is built from one, on the thread building it, with the stored text and the directory used
// instead. Set before any other thread builds a path; unset, a refusal is told nowhere.
void OnActivityLogDirectoryRefused(
    std::function<void(const std::wstring& text, const std::wstring& used)> report);

// The parts of the expanded path. The directory is everything up to and including the last '/';
// the extension runs from the last dot of the final component, dot included; the base name is
// the final component without its extension. When the directory, base name or extension is
// longer than 259 characters, every one of these functions gives empty text.
std::wstring GetFileName(const std::wstring& path);       // base name and extension
std::wstring GetFileBaseName(const std::wstring& path);   // without the extension
std::wstring GetFileExtension(const std::wstring& path);  // ".csv"
std::wstring GetFileDirectory(const std::wstring& path);  // with its trailing '/'

}  // namespace Utils
