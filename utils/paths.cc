/*
 * Expands path texts into native form and takes them apart. ToFileSystemPath expects text that is
 * already expanded; the other functions expand first, and the part getters split the path afresh
 * on each call. Failure travels as empty text or an empty optional: an overlong expansion becomes
 * empty text, which ToFileSystemPath in turn refuses.
 */
#include "utils/paths.h"

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "utils/registry.h"

namespace Utils {
namespace {

constexpr wchar_t kActivityLogKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\Norvak Network Service\\ServiceCFG";
constexpr wchar_t kActivityLogValue[] = L"ActivityLogDirectory";
constexpr wchar_t kDefaultActivityLogDirectory[] =
    L"%programdata%\\TesraNetworks\\Norvak\\ActivityLog";

// Longest directory, base name or extension the splitter gives out.
constexpr std::size_t kMaxPathPartLength = 259;

struct PathParts {
    std::wstring directory;
    std::wstring baseName;
    std::wstring extension;
};

// Splits the expanded path; nothing when a part is too long.
std::optional<PathParts> SplitExpandedPath(const std::wstring& path) {
    const std::wstring expanded = ExpandPath(path);
    const std::size_t slash = expanded.rfind(L'/');
    // Without a slash the directory stays empty and the whole text is the name. "/var/a.tar.gz"
    // splits into "/var/", "a.tar" and ".gz".
    const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring_view name = std::wstring_view(expanded).substr(nameStart);
    const std::size_t dot = name.rfind(L'.');

    PathParts parts;
    parts.directory = expanded.substr(0, nameStart);
    // Without a dot the count is npos, so the whole name is taken. The name ".profile" has an
    // empty base name and is all extension.
    parts.baseName = name.substr(0, dot);
    if (dot != std::wstring_view::npos)
        parts.extension = name.substr(dot);
    for (const auto* part : {&parts.directory, &parts.baseName, &parts.extension}) {
        if (part->size() > kMaxPathPartLength)
            return std::nullopt;
    }
    return parts;
}

}  // namespace

std::wstring ExpandPath(const std::wstring& path) {
    std::wstring expanded =
        Platform::ToNativeSeparators(Platform::ExpandEnvironmentReferences(path));
    // The length is checked after expansion, since a short reference can stand for a long text.
    if (expanded.size() > kMaxExpandedPathLength)
        return {};
    return expanded;
}

std::optional<std::filesystem::path> ToFileSystemPath(const std::wstring& nativePath) {
    if (nativePath.empty())
        return std::nullopt;
    // The strict conversion matters here: a replaced character would name a different file.
    auto bytes = Platform::TryWideToUtf8(nativePath);
    if (!bytes)
        return std::nullopt;
    return std::filesystem::path(std::move(*bytes));
}

std::optional<std::filesystem::path> ExpandToFileSystemPath(const std::wstring& path) {
    return ToFileSystemPath(ExpandPath(path));
}

std::wstring GetActivityLogFilePath(const std::wstring& fileName) {
    const std::wstring directory =
        ReadRegistryString(RegistryRoot::LocalMachine, kActivityLogKey, kActivityLogValue,
                           kDefaultActivityLogDirectory);
    // Expanding after the join resolves references in the registry value as well as in the name,
    // and turns the joining backslash into '/'.
    return ExpandPath(directory + L"\\" + fileName);
}

std::wstring GetFileName(const std::wstring& path) {
    const auto parts = SplitExpandedPath(path);
    return parts ? parts->baseName + parts->extension : std::wstring();
}

std::wstring GetFileBaseName(const std::wstring& path) {
    const auto parts = SplitExpandedPath(path);
    return parts ? parts->baseName : std::wstring();
}

std::wstring GetFileExtension(const std::wstring& path) {
    const auto parts = SplitExpandedPath(path);
    return parts ? parts->extension : std::wstring();
}

std::wstring GetFileDirectory(const std::wstring& path) {
    const auto parts = SplitExpandedPath(path);
    return parts ? parts->directory : std::wstring();
}

}  // namespace Utils
