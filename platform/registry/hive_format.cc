#include "platform/registry/hive_format.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/registry/value_syntax.h"
#include "platform/types/crc32c.h"
#include "platform/types/text.h"

namespace Platform::Registry::detail {
namespace {

constexpr std::string_view kLastWritePrefix = ";LastWrite=";
constexpr std::string_view kContentsPrefix = ";Contents=";
constexpr std::string_view kContentsCrc = " bytes, crc32c ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits the text into lines without their "\n" or "\r\n".
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // A newline at the very end starts no further line: "a\n" gives "a" and then false, just as
    // "a" does. Empty text gives false at once.
    bool Next(std::string_view& line) {
        if (position_ >= text_.size())
            return false;
        std::size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos)
            end = text_.size();
        line = text_.substr(position_, end - position_);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        position_ = end + 1;
        ++number_;
        return true;
    }

    // The 1-based number of the line last returned by Next, 0 before the first.
    std::size_t Number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t number_ = 0;
};

bool Fail(ParseFailure& failure, std::size_t line, std::string reason) {
    failure.line = line;
    failure.reason = std::move(reason);
    return false;
}

// The caller has checked that the line starts with '[', ends with ']' and holds at least two
// characters; the substr below relies on it. For "[HKEY_LOCAL_MACHINE\A\B]" the separator is at
// 18, so the root name is the 18 characters before it and the path is parsed from "A\B". Without a
// separator the path stays empty and the section is the root key's own.
std::optional<KeySection> ParseKeyLine(std::string_view line, std::string& reason) {
    const auto name = TryUtf8ToWide(line.substr(1, line.size() - 2));
    if (!name) {
        reason = "key name is not valid UTF-8";
        return std::nullopt;
    }
    const std::size_t separator = name->find(L'\\');
    const auto root = RootFromName(std::wstring_view(*name).substr(0, separator));
    if (!root) {
        reason = "key name does not start with a root such as HKEY_LOCAL_MACHINE";
        return std::nullopt;
    }
    KeySection section;
    section.root = *root;
    if (separator != std::wstring::npos) {
        auto path = ParseKeyPath(std::wstring_view(*name).substr(separator + 1));
        if (!path) {
            reason = "key name holds a control character";
            return std::nullopt;
        }
        section.path = std::move(*path);
    }
    return section;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be digits: empty text, "12x", a sign or a number beyond 64 bits is
    // refused.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::uint32_t CrcOf(std::string_view bytes) {
    return Crc32c(bytes.data(), bytes.size());
}

std::string HexCrc(std::uint32_t crc) {
    std::string hex(8, '0');
    for (std::size_t digit = 8; digit-- > 0; crc >>= 4)
        hex[digit] = "0123456789abcdef"[crc & 0xF];
    return hex;
}

// The check line of the bytes that follow it, with its "\n".
std::string CheckLine(std::string_view contents) {
    return std::string(kContentsPrefix) + std::to_string(contents.size()) +
           std::string(kContentsCrc) + HexCrc(CrcOf(contents)) + "\n";
}

struct ContentsCheck {
    std::uint64_t bytes = 0;
    std::uint32_t crc = 0;
};

// "<n> bytes, crc32c <8 hex digits>", as the check line holds it after its prefix.
std::optional<ContentsCheck> ParseContentsCheck(std::string_view text) {
    const std::size_t separator = text.find(kContentsCrc);
    if (separator == std::string_view::npos)
        return std::nullopt;
    const auto bytes = ParseDecimal(text.substr(0, separator));
    const std::string_view hex = text.substr(separator + kContentsCrc.size());
    std::uint32_t crc = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
    if (!bytes || hex.size() != 8 || error != std::errc() || end != hex.data() + hex.size())
        return std::nullopt;
    return ContentsCheck{*bytes, crc};
}

// Compares the check line after the header, when there is one, with the bytes after it.
bool VerifyCheckLine(std::string_view text, HiveCheck& check, ParseFailure& failure) {
    constexpr std::size_t kCheckLineNumber = 2;
    check = HiveCheck::Absent;
    const std::size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos)
        return true;
    const std::string_view rest = text.substr(headerEnd + 1);
    if (!rest.starts_with(kContentsPrefix))
        return true;
    const std::size_t lineEnd = rest.find('\n');
    std::string_view line = rest.substr(0, lineEnd);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    const auto expected = ParseContentsCheck(line.substr(kContentsPrefix.size()));
    if (!expected || lineEnd == std::string_view::npos)
        return Fail(failure, kCheckLineNumber, "the check line is malformed");
    const std::string_view contents = rest.substr(lineEnd + 1);
    const std::string counts = "the check line counts " + std::to_string(expected->bytes) +
                               " bytes after it, the file holds " + std::to_string(contents.size());
    if (contents.size() < expected->bytes)
        return Fail(failure, kCheckLineNumber, "cut short: " + counts);
    if (contents.size() > expected->bytes)
        return Fail(failure, kCheckLineNumber, counts);
    if (const std::uint32_t crc = CrcOf(contents); crc != expected->crc)
        return Fail(failure, kCheckLineNumber,
                    "the bytes after the check line do not match its crc32c (" +
                        HexCrc(expected->crc) + "; they give " + HexCrc(crc) + ")");
    check = HiveCheck::Matched;
    return true;
}

// Characters are folded before hashing, so names that differ only in letter case start at the same
// slot. MergeDuplicates needs this to agree with EqualsIgnoreCase, or it would miss duplicates.
std::size_t FoldedHash(std::wstring_view name) {
    std::size_t hash = 14695981039346656037u;
    for (const wchar_t c : name)
        hash = (hash ^ static_cast<std::size_t>(FoldChar(c))) * 1099511628211u;
    return hash;
}

// A hand-edited hive may name a value twice; the later data win, in the earlier place. The
// names go into an open-addressing table of indices, so the check allocates once.
void MergeDuplicates(std::vector<NamedValue>& values) {
    constexpr std::size_t kEmpty = ~std::size_t{0};
    std::size_t slots = 16;
    // The slot count stays a power of two, so that the mask below can stand in for a modulo, and
    // at least twice the number of values, so that a probe always meets an empty slot and ends. 8
    // values get 16 slots, 9 get 32.
    while (slots < values.size() * 2)
        slots *= 2;
    std::vector<std::size_t> table(slots, kEmpty);
    std::vector<std::size_t> duplicates;
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t slot = FoldedHash(values[i].name) & (slots - 1);;
             slot = (slot + 1) & (slots - 1)) {
            if (table[slot] == kEmpty) {
                table[slot] = i;
                break;
            }
            // The slot holds the index of the name's first occurrence, which keeps its place and
            // spelling and takes over the data: A=1, B=2, a=3 becomes A=3, B=2.
            if (EqualsIgnoreCase(values[table[slot]].name, values[i].name)) {
                values[table[slot]].value = std::move(values[i].value);
                duplicates.push_back(i);
                break;
            }
        }
    }
    // The indices were recorded in ascending order; erasing from the back keeps the remaining ones
    // valid.
    for (auto index = duplicates.rbegin(); index != duplicates.rend(); ++index)
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(*index));
}

// Builds the key tree of sections in one pass: keys are found by their folded path, so a hive
// of many keys and values costs no more than reading it.
class TreeBuilder {
  public:
    TreeBuilder() : root_(std::make_unique<Key>()) {}

    void Add(KeySection& section) {
        Key& key = Ensure(section.path, section.path.size());
        // A section without a stamp leaves the key's stamp alone: 0 for a new key, or the one an
        // earlier section gave it.
        if (section.lastWrite)
            key.lastWrite = *section.lastWrite;
        if (key.values.empty()) {
            key.values = std::move(section.values);
            MergeDuplicates(key.values);
            return;
        }
        // A key with a second section: rare, so a plain search will do.
        for (auto& value : section.values) {
            if (NamedValue* existing = key.FindValue(value.name)) {
                existing->value = std::move(value.value);
            } else {
                key.values.push_back(std::move(value));
            }
        }
    }

    // Ends the builder's use: root_ is null afterwards, so Add must not be called again.
    std::unique_ptr<Key> Take() { return std::move(root_); }

  private:
    // The key of the first depth names of path, created when missing.
    Key& Ensure(const KeyPath& path, std::size_t depth) {
        if (depth == 0)
            return *root_;
        std::wstring folded;
        for (std::size_t i = 0; i < depth; ++i) {
            // The separator keeps the paths {"AB"} and {"A", "B"} apart.
            folded += L'\\';
            folded += FoldCase(path[i]);
        }
        if (const auto found = keys_.find(folded); found != keys_.end())
            return *found->second;
        // Missing parents are created first, down from the root, so a section may name a deep key
        // before its parents have sections, or without their ever having one. The first spelling
        // met becomes the key's name.
        Key& parent = Ensure(path, depth - 1);
        auto created = std::make_unique<Key>();
        created->name = path[depth - 1];
        Key& key = *created;
        parent.subkeys.push_back(std::move(created));
        keys_.emplace(std::move(folded), &key);
        return key;
    }

    std::unique_ptr<Key> root_;
    // Pointers into the tree that root_ owns. They stay valid while a subkeys vector grows, since
    // only its unique_ptrs move. The root is not listed; Ensure returns it at depth 0.
    std::unordered_map<std::wstring, Key*> keys_;
};

// One name buffer serves the whole walk: each subkey's name is appended before the recursion and
// cut off after it, so fullName is unchanged on return.
void AppendSubtree(std::string& out, std::wstring& fullName, const Key& key, bool withLastWrite) {
    out += '\n';
    out += '[';
    out += WideToUtf8Lossy(fullName);
    out += "]\n";
    if (withLastWrite) {
        out += kLastWritePrefix;
        out += std::to_string(key.lastWrite);
        out += '\n';
    }
    for (const auto& value : key.values)
        AppendValueLine(out, value);
    for (const auto& subkey : key.subkeys) {
        const std::size_t length = fullName.size();
        fullName += L'\\';
        fullName += subkey->name;
        AppendSubtree(out, fullName, *subkey, withLastWrite);
        fullName.resize(length);
    }
}

}  // namespace

std::string ParseFailure::Describe() const {
    return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

bool ParseRegistrySections(std::string_view text, std::initializer_list<std::string_view> headers,
                           const std::function<bool(KeySection&, ParseFailure&)>& onSection,
                           ParseFailure& failure) {
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    LineReader lines(text);
    std::string_view line;
    // The header must match exactly, trailing spaces included. The list must not be empty, as the
    // message quotes its first entry.
    if (!lines.Next(line) || std::find(headers.begin(), headers.end(), line) == headers.end())
        return Fail(failure, 1,
                    "expected the header line \"" + std::string(*headers.begin()) + "\"");

    // The section being read; handed on when the next one starts or the text ends.
    std::optional<KeySection> current;
    std::string reason;
    while (lines.Next(line)) {
        const std::size_t number = lines.Number();
        const bool valueLine = !line.empty() && (line.front() == '"' || line.front() == '@');
        if (!valueLine && line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        // Tested before the general comment case below, which would otherwise swallow the stamp.
        // Ahead of the first key line there is no section to stamp, and the line passes as a
        // comment.
        if (!valueLine && line.starts_with(kLastWritePrefix) && current) {
            const auto stamp = ParseDecimal(line.substr(kLastWritePrefix.size()));
            if (!stamp)
                return Fail(failure, number, "malformed LastWrite stamp");
            current->lastWrite = stamp;
            continue;
        }
        if (!valueLine && line.starts_with(';'))
            continue;
        if (!valueLine && line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
            auto section = ParseKeyLine(line, reason);
            if (!section)
                return Fail(failure, number, reason);
            // Kept because the section is handed on only later, when the reader has moved past
            // this line and a refusal still has to point at it.
            section->line = number;
            // The finished section must go out before the new one takes its place. The callback
            // may thus have seen several sections by the time a later line fails the parse.
            if (current && !onSection(*current, failure))
                return false;
            current = std::move(section);
            continue;
        }
        if (!valueLine)
            return Fail(failure, number, "expected a [key] line or a value line");
        if (!current)
            return Fail(failure, number, "value line before the first [key] line");

        std::string joined;
        if (line.ends_with('\\')) {
            joined = line;
            while (joined.ends_with('\\')) {
                joined.pop_back();
                std::string_view next;
                if (!lines.Next(next))
                    return Fail(failure, number,
                                "continuation line missing at the end of the text");
                // For a blank line the search gives npos; the min turns that into an empty
                // remainder, where substr alone would throw.
                joined += next.substr(std::min(next.find_first_not_of(" \t"), next.size()));
            }
            // The view now points into joined, which lives until the end of this pass, long enough
            // for ParseValueLine.
            line = joined;
        }
        NamedValue value;
        if (!ParseValueLine(line, value, reason))
            return Fail(failure, number, reason);
        current->values.push_back(std::move(value));
    }
    // No key line follows the last section, so it is handed on here. A text with only a header
    // succeeds without a call.
    return !current || onSection(*current, failure);
}

bool ParseRegistryText(std::string_view text, std::initializer_list<std::string_view> headers,
                       std::vector<KeySection>& sections, ParseFailure& failure) {
    // Starts from an empty list; after a failure it holds the sections handed on before the bad
    // line.
    sections.clear();
    return ParseRegistrySections(
        text, headers,
        [&](KeySection& section, ParseFailure&) {
            sections.push_back(std::move(section));
            return true;
        },
        failure);
}

void AppendKeyTree(std::string& out, Root root, const KeyPath& path, const Key& key,
                   bool withLastWrite) {
    // The top key is named by path, not by its own name, which is empty for a root; the names
    // below it come from the keys themselves.
    std::wstring fullName = FullKeyName(root, path);
    AppendSubtree(out, fullName, key, withLastWrite);
}

bool ParseHiveText(std::string_view text, Root root, Hive& hive, HiveCheck& check,
                   ParseFailure& failure) {
    if (!VerifyCheckLine(text, check, failure))
        return false;
    // Each section goes into the tree as soon as it is read, so that only the text and the tree
    // are held at once.
    TreeBuilder builder;
    const bool parsed = ParseRegistrySections(
        text, {kHiveHeader},
        [&](KeySection& section, ParseFailure& refusal) {
            if (section.root != root) {
                refusal = {section.line, "a key of another root (" +
                                             WideToUtf8Lossy(RootName(section.root)) +
                                             ") in the hive of " + WideToUtf8Lossy(RootName(root))};
                return false;
            }
            builder.Add(section);
            return true;
        },
        failure);
    if (!parsed)
        return false;
    hive = Hive(builder.Take());
    return true;
}

std::string FormatHiveText(Root root, const Hive& hive) {
    std::string contents;
    AppendKeyTree(contents, root, {}, hive.RootKey(), true);
    std::string text(kHiveHeader);
    text += '\n';
    text += CheckLine(contents);
    text += contents;
    return text;
}

}  // namespace Platform::Registry::detail
