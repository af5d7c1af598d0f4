/*
 * Translates between the text forms of a registry location and the root plus list of names that
 * the hive code works with. One table of root names serves both directions: lookup accepts either
 * form, while output uses the long one.
 */
#include "platform/registry/key_path.h"

#include <algorithm>
#include <array>

#include "platform/types/text.h"

namespace Platform::Registry {
namespace detail {
namespace {

struct RootNames {
    Root root;
    std::wstring_view shortName;
    std::wstring_view longName;
};

constexpr std::array<RootNames, 3> kRootNames{{
    {Root::LocalMachine, L"HKLM", L"HKEY_LOCAL_MACHINE"},
    {Root::ClassesRoot, L"HKCR", L"HKEY_CLASSES_ROOT"},
    {Root::CurrentUser, L"HKCU", L"HKEY_CURRENT_USER"},
}};

bool HasControlCharacter(std::wstring_view name) {
    return std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < L' '; });
}

}  // namespace

// The loop also runs with start equal to the path's size, which yields a last empty piece that is
// dropped; "\A\\B\" therefore gives A and B, and an empty path gives no names.
std::optional<KeyPath> ParseKeyPath(std::wstring_view path) {
    KeyPath names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = path.size();
        const std::wstring_view name = path.substr(start, end - start);
        if (HasControlCharacter(name))
            return std::nullopt;
        if (!name.empty())
            names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

bool IsStorableName(std::wstring_view name) {
    return !HasControlCharacter(name);
}

std::optional<Root> RootFromName(std::wstring_view name) {
    for (const auto& names : kRootNames) {
        if (EqualsIgnoreCase(name, names.shortName) || EqualsIgnoreCase(name, names.longName))
            return names.root;
    }
    return std::nullopt;
}

std::wstring FullKeyName(Root root, const KeyPath& path) {
    std::wstring name(RootName(root));
    for (const auto& piece : path) {
        name += L'\\';
        name += piece;
    }
    return name;
}

}  // namespace detail

// Without a separator the whole text is the root name and path becomes empty. On failure root and
// path keep their old contents. The path is not checked here; ParseKeyPath does that when an
// operation uses it.
bool ParseKeyName(std::wstring_view fullName, Root& root, std::wstring& path) {
    const std::size_t separator = fullName.find(L'\\');
    const auto parsed = detail::RootFromName(fullName.substr(0, separator));
    if (!parsed)
        return false;
    root = *parsed;
    path = separator == std::wstring_view::npos ? std::wstring()
                                                : std::wstring(fullName.substr(separator + 1));
    return true;
}

// The view points into the constant table, so it stays valid for the life of the process.
std::wstring_view RootName(Root root) {
    for (const auto& names : detail::kRootNames) {
        if (names.root == root)
            return names.longName;
    }
    return {};
}

}  // namespace Platform::Registry
