/*
 * Resolves machine paths and expands %NAME% references from the process environment. The path
 * functions look up one exact variable with a fallback, while GetEnvironmentValue walks the whole
 * environment block because its names match without case; the expander calls it for each candidate
 * name. Nothing is cached or locked, so no other thread may change the environment during a call.
 */
#include "platform/root/machine_root.h"

#include <cstdlib>
#include <cstring>

#include "platform/types/text.h"

extern char** environ;

namespace Platform {
namespace {

std::filesystem::path FromVariable(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? std::filesystem::path(value)
                                                : std::filesystem::path(fallback);
}

}  // namespace

std::filesystem::path MachineRoot() {
    return FromVariable("NORVAK_ROOT", "/");
}

std::filesystem::path SysfsRoot() {
    return FromVariable("NORVAK_SYSFS", "/sys");
}

std::filesystem::path UnderRoot(std::string_view relative) {
    // The argument must not start with '/': an absolute right-hand side replaces the left, so
    // "/var/lib" would leave the root.
    return MachineRoot() / std::filesystem::path(relative);
}

std::optional<std::wstring> GetEnvironmentValue(std::wstring_view name) {
    if (name.empty())
        return std::nullopt;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr)
            continue;
        const std::wstring entryName = Utf8ToWideLossy(std::string_view(*entry, equals - *entry));
        // The first match in environment order wins, and a variable set to nothing returns empty
        // text instead of the defaults below.
        if (EqualsIgnoreCase(entryName, name))
            return Utf8ToWideLossy(equals + 1);
    }
    if (EqualsIgnoreCase(name, L"ProgramData"))
        return UnderRoot("var/lib").wstring();
    if (EqualsIgnoreCase(name, L"TEMP") || EqualsIgnoreCase(name, L"TMP")) {
        return FromVariable("TMPDIR", "/tmp").wstring();
    }
    return std::nullopt;
}

std::wstring ExpandEnvironmentReferences(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    // With X unknown and TEMP=/tmp, "%X%TEMP%" first copies "%X", then reads "%TEMP%" from the
    // second '%' and gives "%X/tmp". Inserted values are not scanned again.
    while (pos < text.size()) {
        const std::size_t open = text.find(L'%', pos);
        if (open == std::wstring_view::npos)
            break;
        const std::size_t close = text.find(L'%', open + 1);
        if (close == std::wstring_view::npos)
            break;
        out.append(text.substr(pos, open - pos));
        const auto value = GetEnvironmentValue(text.substr(open + 1, close - open - 1));
        if (value) {
            out.append(*value);
            pos = close + 1;
        } else {
            // An unknown reference stays; its closing '%' may open the next reference.
            out.append(text.substr(open, close - open));
            pos = close;
        }
    }
    out.append(text.substr(pos));
    return out;
}

std::wstring ToNativeSeparators(std::wstring_view path) {
    std::wstring out(path);
    for (auto& c : out) {
        if (c == L'\\')
            c = L'/';
    }
    return out;
}

}  // namespace Platform
