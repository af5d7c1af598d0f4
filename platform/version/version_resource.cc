#include "platform/version/version_resource.h"

#include <algorithm>

#include "platform/types/text.h"
#include "platform/version/elf_section.h"

namespace Platform::Version {
namespace {

constexpr std::wstring_view kMagicLine = L"NorvakVersionResource 1";
constexpr std::wstring_view kTranslationPath = L"\\VarFileInfo\\Translation";

std::optional<std::uint16_t> ParseHex4(std::wstring_view digits) {
    if (digits.size() != 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (const wchar_t c : digits) {
        int digit = -1;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::optional<std::vector<LanguageCodePage>> ParseTranslations(std::wstring_view list) {
    std::vector<std::uint16_t> numbers;
    while (!list.empty()) {
        const std::size_t start = list.find_first_not_of(L' ');
        if (start == std::wstring_view::npos)
            break;
        list.remove_prefix(start);
        const std::size_t end = std::min(list.find(L' '), list.size());
        const auto number = ParseHex4(list.substr(0, end));
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
        list.remove_prefix(end);
    }
    if (numbers.size() % 2 != 0)
        return std::nullopt;
    std::vector<LanguageCodePage> pairs;
    for (std::size_t i = 0; i < numbers.size(); i += 2)
        pairs.push_back({numbers[i], numbers[i + 1]});
    return pairs;
}

}  // namespace

std::optional<VersionResource> VersionResource::Parse(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find_last_not_of('\0') + 1);
    const auto text = TryUtf8ToWide(bytes);
    if (!text || text->empty() || text->back() != L'\n')
        return std::nullopt;
    std::wstring_view rest(*text);
    const std::size_t magicEnd = rest.find(L'\n');
    if (rest.substr(0, magicEnd) != kMagicLine)
        return std::nullopt;
    rest.remove_prefix(magicEnd + 1);

    VersionResource resource;
    while (!rest.empty()) {
        const std::size_t lineEnd = rest.find(L'\n');
        const std::wstring_view line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 1);
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos || !line.starts_with(L'\\'))
            return std::nullopt;
        const std::wstring_view path = line.substr(0, equals);
        const std::wstring_view value = line.substr(equals + 1);
        if (EqualsIgnoreCase(path, kTranslationPath)) {
            if (resource.translations_)
                continue;
            resource.translations_ = ParseTranslations(value);
            if (!resource.translations_)
                return std::nullopt;
        } else if (!resource.FindString(path)) {
            resource.strings_.emplace_back(path, value);
        }
    }
    return resource;
}

std::optional<std::wstring> VersionResource::FindString(std::wstring_view path) const {
    for (const auto& [name, value] : strings_) {
        if (EqualsIgnoreCase(name, path))
            return value;
    }
    return std::nullopt;
}

std::optional<VersionResource> ReadVersionResource(const std::filesystem::path& file) {
    const auto section = ReadElfSection(file, kVersionSectionName);
    if (!section)
        return std::nullopt;
    return VersionResource::Parse(*section);
}

}  // namespace Platform::Version
