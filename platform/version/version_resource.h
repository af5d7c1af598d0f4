#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An executable's version resource: a translation table of (language, code page) pairs and
// string tables keyed by language and code page, kept in an ELF section of its own,
// ".norvak_version". The build generates it for the service executable (version_resource.cc.in).
//
// Layout: UTF-8 text lines, each ended by "\n", then optional NUL padding (a C string's
// terminator). The first line is exactly "NorvakVersionResource 1". Every other line is
// "<path>=<value>", the value being everything after the first '=':
//   \VarFileInfo\Translation=0409 04B0 0407 04B0
//       the translation table, at most once: language and code page alternating, each four
//       hexadecimal digits, separated by blanks, pairs in table order. Without this line the
//       resource has no table.
//   \StringFileInfo\040904B0\ProductVersion=1.0.0
//       one string value: the table of language 0409 and code page 04B0, the key, the text.
// Paths match without regard to ASCII letter case, as the platform's resource lookups do; of
// two lines with the same path the first counts. Text that does not follow the layout is not a
// version resource.
namespace Platform::Version {

inline constexpr const char* kVersionSectionName = ".norvak_version";

struct LanguageCodePage {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;

    bool operator==(const LanguageCodePage&) const = default;
};

// A parsed version resource. A plain value; any thread may read a shared one.
class VersionResource {
  public:
    // Nothing when the bytes do not follow the layout above.
    static std::optional<VersionResource> Parse(std::string_view bytes);

    // The translation table; nothing when the resource has none.
    const std::optional<std::vector<LanguageCodePage>>& TranslationTable() const {
        return translations_;
    }

    // The text of a string value by its path, "\StringFileInfo\<language><code page>\<key>";
    // nothing when there is no such value.
    std::optional<std::wstring> FindString(std::wstring_view path) const;

  private:
    std::optional<std::vector<LanguageCodePage>> translations_;
    std::vector<std::pair<std::wstring, std::wstring>> strings_;
};

// The version resource in the section of an ELF file; nothing when the file cannot be read, is
// not ELF, lacks the section or the section is not a version resource.
std::optional<VersionResource> ReadVersionResource(const std::filesystem::path& file);

}  // namespace Platform::Version
