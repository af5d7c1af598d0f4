/*
 * Looks up one version string by trying language and code page pairs until a non-empty value turns
 * up. Failures, from a path without a UTF-8 form to an absent key, end as empty text, so callers
 * cannot tell the causes apart.
 */
#include "utils/version_info.h"

#include <cstdint>
#include <optional>

#include "platform/types/text.h"
#include "platform/version/user_language.h"
#include "platform/version/version_resource.h"
#include "utils/format.h"

namespace Utils {
namespace {

namespace Version = Platform::Version;

// The UTF-16 code page, under which the platform's string tables are normally kept.
constexpr std::uint16_t kUnicodeCodePage = 1200;
// Sub-block paths are built in a buffer of this many wide characters, the terminator included.
constexpr std::size_t kSubBlockCapacity = 1024;

std::wstring LookUp(const Version::VersionResource& resource, Version::LanguageCodePage pair,
                    const std::wstring& key) {
    // Both numbers become four hex digits: language 0x0409 with code page 1200 and key
    // ProductVersion gives \StringFileInfo\040904b0\ProductVersion.
    const std::wstring path =
        FormatWString(L"\\StringFileInfo\\%04x%04x\\%ls", pair.language, pair.codePage, key);
    if (path.size() >= kSubBlockCapacity)
        return {};
    return resource.FindString(path).value_or(std::wstring());
}

}  // namespace

std::wstring GetFileVersionString(const std::wstring& path, const std::wstring& key) {
    const auto nativePath = Platform::TryWideToUtf8(path);
    if (!nativePath)
        return {};
    const auto resource = Version::ReadVersionResource(*nativePath);
    if (!resource)
        return {};

    std::wstring result;
    const auto& table = resource->TranslationTable();
    if (table) {
        for (const Version::LanguageCodePage pair : *table) {
            result = LookUp(*resource, pair, key);
            // An empty value counts as not found, so the next pair is tried.
            if (!result.empty())
                return result;
        }
    }
    const std::uint16_t userLanguage = Version::UserDefaultLanguage();
    // Reached only with result still empty. The tests for a missing or empty table come first
    // because front() needs at least one pair.
    if (!table || table->empty() || table->front().language != userLanguage)
        result = LookUp(*resource, {userLanguage, kUnicodeCodePage}, key);
    return result;
}

std::wstring GetProductVersion() {
    return GetFileVersionString(L"/proc/self/exe", L"ProductVersion");
}

}  // namespace Utils
