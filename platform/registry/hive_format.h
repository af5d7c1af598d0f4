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
// stamp as a ";LastWrite=<n>" line, which other readers take for a comment; any other line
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
    std::string Describe() const;  // "line 7: <reason>"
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

// A hive file's text: the hive header and only sections of the given root.
bool ParseHiveText(std::string_view text, Root root, Hive& hive, ParseFailure& failure);
std::string FormatHiveText(Root root, const Hive& hive);

}  // namespace Platform::Registry::detail
