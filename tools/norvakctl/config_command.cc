// norvakctl config: what the service makes of its registry settings. show prints every setting
// with the value the service uses and where it comes from; check reports what the service would
// not take as stored, values it takes but rarely as meant, and value names it never reads.
#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types/text.h"
#include "settings/settings_catalog.h"
#include "tools/norvakctl/commands.h"

namespace NorvakCtl {
namespace {

namespace Registry = Platform::Registry;
using Settings::KeyName;
using Settings::ReadSettings;
using Settings::ServiceOwnedKeys;
using Settings::Setting;
using Settings::SettingReading;
using Settings::SettingsCatalog;
using Origin = SettingReading::Origin;

constexpr std::string_view kUsage =
    "usage: norvakctl config <show|check>\n"
    "  show   every setting the service reads: its key, name, the value the service uses and\n"
    "         whether that is the stored value or the default (and why)\n"
    "  check  values of the wrong type or out of range, values the service takes but with an\n"
    "         effect rarely meant, unknown names under the service's key and settings under a\n"
    "         key they are not read from\n"
    "Exit status: 0 done (check: nothing found), 1 check found something, 2 bad usage.\n";

// Names this far apart (letters inserted, removed or changed) are offered as the meant one.
constexpr std::size_t kSuggestionDistance = 2;

// Quotes make an empty or blank string visible; other types print bare.
std::string Shown(const Setting& setting, const std::string& value) {
    return setting.type == Registry::ValueType::String ? "\"" + value + "\"" : value;
}

std::string Location(Registry::Root root, std::wstring_view key, std::wstring_view name) {
    return "[" + KeyName(root, key) + "] " +
           (name.empty() ? std::string("(default)") : Platform::WideToUtf8Lossy(name));
}

std::string Location(const Setting& setting) {
    return Location(setting.root, setting.key, setting.name);
}

// Builds "[key] name = value (origin: problem; meaning)", leaving out the parts that are empty.
// Any origin but Stored prints as "default", so an unusable stored value appears as the default in
// use, with the problem saying why. A stored value with just a meaning ends in "(set; meaning)".
std::string ShowLine(const Setting& setting, const SettingReading& reading) {
    std::string line = Location(setting) + " = " + Shown(setting, reading.value) + " (" +
                       (reading.origin == Origin::Stored ? "set" : "default");
    if (!reading.problem.empty())
        line += ": " + reading.problem;
    if (!reading.meaning.empty())
        line += "; " + reading.meaning;
    return line + ")";
}

int Show() {
    for (const auto& [setting, reading] : ReadSettings())
        std::cout << ShowLine(*setting, reading) << '\n';
    return 0;
}

// Folds the letters A to Z only; other characters stay as they are, whatever the locale.
std::wstring Lower(std::wstring_view text) {
    std::wstring lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t letter) {
        return letter >= L'A' && letter <= L'Z' ? static_cast<wchar_t>(letter - L'A' + L'a')
                                                : letter;
    });
    return lower;
}

// Letters inserted, removed or changed to turn one name into the other, case ignored.
std::size_t EditDistance(std::wstring_view a, std::wstring_view b) {
    const std::wstring from = Lower(a);
    const std::wstring to = Lower(b);
    // One row of the edit-distance table is enough: after round i, row[j] is the distance between
    // the first i letters of from and the first j of to. Before the first round it is j, the cost
    // of inserting j letters.
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        // Keeps the previous round's row[j - 1], which the loop has overwritten by the time row[j]
        // needs it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are removing a letter, inserting one, and keeping or changing
            // one. From "ab" to "b" the row starts as 0 1, becomes 1 1 after "a" and 2 1 after
            // "b", so the distance is 1. Two swapped neighbours cost 2: "Prot" is still offered
            // "Port".
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

bool SameKey(const Setting& setting, Registry::Root root, std::wstring_view key) {
    return setting.root == root && Platform::EqualsIgnoreCase(setting.key, key);
}

// What check says of a value name under a key the catalog reads from; nothing when it is read
// there or is another program's.
std::optional<std::string> CheckName(Registry::Root root, std::wstring_view key,
                                     std::wstring_view name) {
    const auto& catalog = SettingsCatalog();
    const auto named = [&](const Setting& setting) {
        return Platform::EqualsIgnoreCase(setting.name, name);
    };
    // Must come before the search by name alone: a name may stand in the catalog under several
    // keys, and that search could then report one that is read right here.
    if (std::any_of(catalog.begin(), catalog.end(), [&](const Setting& setting) {
            return named(setting) && SameKey(setting, root, key);
        }))
        return std::nullopt;
    // The name is known but belongs elsewhere. When several keys have it, the message names the
    // first in catalog order.
    const auto elsewhere = std::find_if(catalog.begin(), catalog.end(), named);
    if (elsewhere != catalog.end())
        return Location(root, key, name) + ": not read from this key; the service reads it from [" +
               KeyName(elsewhere->root, elsewhere->key) + "]";

    const auto& owned = ServiceOwnedKeys();
    // From here the name is unknown to the whole catalog. That is worth a finding only under a
    // LocalMachine key the service owns; under other keys the value may belong to another program.
    if (root != Registry::Root::LocalMachine ||
        std::none_of(owned.begin(), owned.end(), [&](std::wstring_view ownedKey) {
            return Platform::EqualsIgnoreCase(ownedKey, key);
        }))
        return std::nullopt;
    std::string finding =
        Location(root, key, name) + ": unknown value name, the service ignores it";
    const Setting* nearest = nullptr;
    // Starting one past the limit, at 3, lets the strict comparison below accept distances up to 2
    // and keep the earlier catalog entry on a tie.
    std::size_t nearestDistance = kSuggestionDistance + 1;
    for (const Setting& setting : catalog) {
        // Only settings of this same key are suggested; a name read from another key would not
        // help here.
        if (!SameKey(setting, root, key))
            continue;
        const std::size_t distance = EditDistance(name, setting.name);
        if (distance < nearestDistance) {
            nearest = &setting;
            nearestDistance = distance;
        }
    }
    if (nearest)
        finding += "; did you mean " + Platform::WideToUtf8Lossy(nearest->name) + "?";
    return finding;
}

std::vector<std::string> Findings() {
    // Works in two passes: the first judges the values of known settings, the second the value
    // names present under their keys. A misspelled name can turn up only in the second, since the
    // first goes by the catalog's names.
    std::vector<std::string> findings;
    for (const auto& [setting, reading] : ReadSettings()) {
        // A setting gives at most one line here; an unusable value is reported as such even if it
        // also carries a caution.
        if (reading.origin == Origin::Unusable) {
            std::string line = Location(*setting) + ": " + reading.problem + "; the service uses " +
                               Shown(*setting, reading.value);
            if (!reading.meaning.empty())
                line += " (" + reading.meaning + ")";
            findings.push_back(std::move(line));
        } else if (reading.caution) {
            findings.push_back(Location(*setting) + " = " + Shown(*setting, reading.value) + ": " +
                               reading.meaning);
        }
    }

    // Many settings may share a key, yet each key is to be listed once or its findings would
    // repeat. Folding the case makes two spellings of one key count as the same.
    std::set<std::pair<Registry::Root, std::wstring>> checkedKeys;
    for (const Setting& setting : SettingsCatalog()) {
        if (!checkedKeys.emplace(setting.root, Lower(setting.key)).second)
            continue;
        std::vector<Registry::NamedValue> values;
        const Platform::Error listed = Registry::ListValues(setting.root, setting.key, values);
        // A missing key holds no names to check, so it is no finding; any other failure is one,
        // and the remaining keys are still examined.
        if (listed == Platform::Error::FileNotFound)
            continue;
        if (listed != Platform::Error::Success) {
            const std::string problem = Registry::LastHiveProblem();
            findings.push_back("[" + KeyName(setting.root, setting.key) + "]: cannot be read: " +
                               (problem.empty()
                                    ? "error " + std::to_string(Platform::ToNumber(listed))
                                    : problem));
            continue;
        }
        for (const auto& value : values) {
            if (auto finding = CheckName(setting.root, setting.key, value.name))
                findings.push_back(std::move(*finding));
        }
    }
    return findings;
}

int Check() {
    const std::vector<std::string> findings = Findings();
    for (const auto& finding : findings)
        std::cout << finding << '\n';
    if (findings.empty())
        std::cout << "no findings\n";
    // Here 1 means that something was found, not that the command failed, and the findings go to
    // standard output as its result.
    return findings.empty() ? 0 : 1;
}

}  // namespace

// Exactly one argument is accepted, so "show" followed by anything else is bad usage. Help that
// was asked for goes to standard output with 0, bad usage to standard error with 2.
int RunConfigCommand(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "show")
        return Show();
    if (args.size() == 1 && args[0] == "check")
        return Check();
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    std::cerr << kUsage;
    return 2;
}

}  // namespace NorvakCtl
