/*
 * Writes a key's subtree as text and merges such text back into the hives. Export works on one
 * read of one hive; import parses the whole text first and then makes one locked change for each
 * root it names.
 */
#include "platform/registry/registry_export.h"

#include <array>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/hive_format.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/key_path.h"

namespace Platform::Registry {

Error ExportKey(Root root, std::wstring_view path, std::string& text) {
    detail::ClearHiveProblem();
    const auto keyPath = detail::ParseKeyPath(path);
    if (!keyPath)
        return Error::InvalidName;
    detail::Hive hive;
    if (const Error error = detail::ReadHive(detail::LocateHive(root), hive);
        error != Error::Success)
        return error;
    // Walk down by hand: the export names each key as it was created, not as the caller wrote it.
    const detail::Key* key = &hive.RootKey();
    detail::KeyPath storedPath;
    for (const auto& name : *keyPath) {
        key = key->FindSubkey(name);
        if (key == nullptr)
            return Error::FileNotFound;
        // A caller asking for "software" gets "SOFTWARE" in the export when the key was created
        // that way.
        storedPath.push_back(key->name);
    }
    // Assigned only now, so text is untouched when the key or the hive cannot be had.
    text = detail::kExportHeader;
    text += '\n';
    detail::AppendKeyTree(text, root, storedPath, *key, false);
    return Error::Success;
}

// Roots are changed one after another, so those already written stay changed when a later one
// fails. problem is filled for a parse failure only; trouble with a hive file is told by
// LastHiveProblem.
Error ImportKeys(std::string_view text, std::string& problem) {
    detail::ClearHiveProblem();
    std::vector<detail::KeySection> sections;
    detail::ParseFailure failure;
    if (!detail::ParseRegistryText(text, {detail::kExportHeader, detail::kHiveHeader}, sections,
                                   failure)) {
        problem = failure.Describe();
        return Error::InvalidData;
    }
    constexpr std::array kRoots{Root::LocalMachine, Root::ClassesRoot, Root::CurrentUser};
    for (const Root root : kRoots) {
        // A root without a section is skipped, so its hive is neither locked nor read.
        bool named = false;
        for (const auto& section : sections)
            named = named || section.root == root;
        if (!named)
            continue;
        const Error changed = detail::ChangeHive(detail::LocateHive(root), [&](detail::Hive& hive) {
            for (const auto& section : sections) {
                if (section.root != root)
                    continue;
                // Done even for a section without values, which would otherwise leave its key
                // uncreated.
                hive.CreateKey(section.path);
                for (const auto& value : section.values)
                    hive.SetValue(section.path, value.name, value.value);
            }
            return Error::Success;
        });
        if (changed != Error::Success)
            return changed;
    }
    return Error::Success;
}

}  // namespace Platform::Registry
