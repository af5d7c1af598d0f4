#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

// The registry text: a header line, then one section per key, "[HKEY_LOCAL_MACHINE\A\B]"
// followed by the key's values in the syntax of value_syntax.h. Hive files add the key's write
// stamp as a ";LastWrite=<n>" line, and after the header a check line,
// ";Contents=<n> bytes, crc32c <8 hex digits>", the length and CRC-32C of every byte after that
// line; other readers take both for comments. The check line comes first, so a hive cut short
// anywhere past it no longer matches it, and a cut before its end leaves no key. Any other line
// starting with ';' is a comment. UTF-8, lines end with "\n" ("\r\n" and a byte-order mark are
// accepted when reading).
namespace Platform::Registry::detail {

constexpr std::string_view kHiveHeader = "Norvak Registry Hive 1";
constexpr std::string_view kExportHeader = "Norvak Registry Export 1";

// One "[ROOT\path]" section as read.
struct KeySection {
    Root root = Root::LocalMachine;
    KeyPath path;
    std::optional<std::uint64_t> lastWrite;
    std::vector<NamedValue> values;
    std::size_t line = 0;  // of the "[...]" line
};

struct ParseFailure {
    std::size_t line = 0;  // 1-based
    std::string reason;
    std::string Describe() const;  // "line 7: <reason>", or the reason alone for line 0
};

// Parses a text whose first line is one of the headers, handing each section to onSection once
// its last line is read. Repeated sections or values are kept in order; the reader of the
// sections decides (later ones win). onSection may refuse a section: it then fills in the
// failure and returns false, which ends the parse.
bool ParseRegistrySections(std::string_view text, std::initializer_list<std::string_view> headers,
                           const std::function<bool(KeySection&, ParseFailure&)>& onSection,
                           ParseFailure& failure);

// The same, collecting every section.
bool ParseRegistryText(std::string_view text, std::initializer_list<std::string_view> headers,
                       std::vector<KeySection>& sections, ParseFailure& failure);

// Appends the sections of the key at path and of its whole subtree, parents first, subkeys
// and values in creation order; withLastWrite adds the stamps as hive files keep them.
void AppendKeyTree(std::string& out, Root root, const KeyPath& path, const Key& key,
                   bool withLastWrite);

// Whether a hive's text carried the check line, which it then matched.
enum class HiveCheck { Absent, Matched };

// A hive file's text: the hive header, a check line, and only sections of the given root. A text
// without the check line (as earlier builds wrote hives, or as an operator may write one) is read
// as it is; one whose check line does not match the rest fails on that line.
bool ParseHiveText(std::string_view text, Root root, Hive& hive, HiveCheck& check,
                   ParseFailure& failure);
std::string FormatHiveText(Root root, const Hive& hive);

}  // namespace Platform::Registry::detail
