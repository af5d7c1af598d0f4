#include "utils/paths.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/root/machine_root.h"
#include "platform/types/text.h"
#include "utils/registry.h"

namespace Utils {
namespace {

// Where the default goes when even its expansion climbs out of the root (a relative
// ProgramData that does).
constexpr char kRootActivityLogDirectory[] = "var/lib/TesraNetworks/Norvak/ActivityLog";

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

// The relative native path with its "." and empty components dropped and each ".." taking the
// component before it; nothing when a ".." has none to take (it climbs above the start).
std::optional<std::wstring> WithinStart(const std::wstring& relative) {
    std::vector<std::wstring_view> kept;
    const std::wstring_view text(relative);
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(L'/', start), text.size());
        const std::wstring_view part = text.substr(start, end - start);
        if (part == L"..") {
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
        } else if (!part.empty() && part != L".") {
            kept.push_back(part);
        }
        start = end + 1;
    }
    std::wstring joined;
    for (const auto part : kept)
        joined.append(L"/").append(part);
    return joined;
}

// The machine root as text, without a trailing '/' ("" for "/").
std::wstring RootText() {
    std::wstring root = Platform::Utf8ToWideLossy(Platform::MachineRoot().string());
    while (!root.empty() && root.back() == L'/')
        root.pop_back();
    return root;
}

std::function<void(const std::wstring&, const std::wstring&)> refusalReport;
std::atomic<bool> refusalReported{false};

}  // namespace

ActivityLogDirectory ResolveActivityLogDirectory(const std::wstring& text) {
    using Placement = ActivityLogDirectory::Placement;
    const std::wstring expanded = ExpandPath(text);
    if (expanded.empty() || expanded.front() == L'/')
        return {Placement::Absolute, expanded};
    if (const auto within = WithinStart(expanded))
        return {Placement::UnderRoot, RootText() + *within};
    ActivityLogDirectory byDefault = ResolveActivityLogDirectory(kDefaultActivityLogDirectory);
    if (byDefault.placement == Placement::Refused)
        byDefault.path = RootText() + L"/" + Platform::Utf8ToWideLossy(kRootActivityLogDirectory);
    return {Placement::Refused, byDefault.path};
}

void OnActivityLogDirectoryRefused(
    std::function<void(const std::wstring& text, const std::wstring& used)> report) {
    refusalReport = std::move(report);
}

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
    const std::wstring text =
        ReadRegistryString(RegistryRoot::LocalMachine, kActivityLogDirectoryKey,
                           kActivityLogDirectoryValue, kDefaultActivityLogDirectory);
    const ActivityLogDirectory directory = ResolveActivityLogDirectory(text);
    if (directory.path.empty() && !text.empty())
        return {};
    if (directory.placement == ActivityLogDirectory::Placement::Refused && refusalReport &&
        !refusalReported.exchange(true))
        refusalReport(text, directory.path);
    const std::wstring name = ExpandPath(fileName);
    if (name.empty() && !fileName.empty())
        return {};
    std::wstring path = directory.path + L"/" + name;
    if (path.size() > kMaxExpandedPathLength)
        return {};
    return path;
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
