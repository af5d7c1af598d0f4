// The registry operations: each reads its root's hive once, or changes it as one step.
#include "platform/registry/registry.h"

#include "platform/registry/hive.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/key_path.h"

namespace Platform::Registry {
namespace {

using detail::Hive;
using detail::KeyPath;

// Runs read on the hive and the key at path when both can be had.
template <typename Read>
Error WithKey(Root root, std::wstring_view path, Read read) {
    // Cleared before the path is parsed, because a bad name returns before ReadHive could clear an
    // older problem.
    detail::ClearHiveProblem();
    const auto keyPath = detail::ParseKeyPath(path);
    if (!keyPath)
        return Error::InvalidName;
    Hive hive;
    if (const Error error = detail::ReadHive(detail::LocateHive(root), hive);
        error != Error::Success)
        return error;
    const detail::Key* key = hive.Find(*keyPath);
    if (key == nullptr)
        return Error::FileNotFound;
    // The key belongs to the local hive, so read must copy whatever it wants to keep.
    return read(*key);
}

// Runs change inside ChangeHive, while the hive's lock is held and on contents just read. An error
// returned by change keeps the hive from being written, so a callback can look first and refuse
// without a separate read.
template <typename Change>
Error ChangeKey(Root root, std::wstring_view path, Change change) {
    detail::ClearHiveProblem();
    const auto keyPath = detail::ParseKeyPath(path);
    if (!keyPath)
        return Error::InvalidName;
    return detail::ChangeHive(detail::LocateHive(root),
                              [&](Hive& hive) { return change(hive, *keyPath); });
}

}  // namespace

std::string LastHiveProblem() {
    return detail::HiveProblem();
}

Error OpenKey(Root root, std::wstring_view path) {
    return WithKey(root, path, [](const detail::Key&) { return Error::Success; });
}

// A key that already exists is not told apart from a new one, so repeating the call succeeds.
Error CreateKey(Root root, std::wstring_view path) {
    return ChangeKey(root, path, [](Hive& hive, const KeyPath& keyPath) {
        hive.CreateKey(keyPath);
        return Error::Success;
    });
}

// out is assigned only once the value is found; on every error it keeps what it held.
Error QueryValue(Root root, std::wstring_view path, std::wstring_view name, Value& out) {
    return WithKey(root, path, [&](const detail::Key& key) {
        const NamedValue* value = key.FindValue(name);
        if (value == nullptr)
            return Error::FileNotFound;
        out = value->value;
        return Error::Success;
    });
}

Error SetValue(Root root, std::wstring_view path, std::wstring_view name, const Value& value) {
    // Refused ahead of ChangeKey, so a bad name costs neither the lock nor a read of the hive.
    if (!detail::IsStorableName(name))
        return Error::InvalidName;
    return ChangeKey(root, path, [&](Hive& hive, const KeyPath& keyPath) {
        hive.SetValue(keyPath, name, value);
        return Error::Success;
    });
}

Error DeleteValue(Root root, std::wstring_view path, std::wstring_view name) {
    return ChangeKey(root, path, [&](Hive& hive, const KeyPath& keyPath) {
        // FileNotFound from here also tells ChangeHive to write nothing.
        return hive.DeleteValue(keyPath, name) ? Error::Success : Error::FileNotFound;
    });
}

Error DeleteKey(Root root, std::wstring_view path) {
    return ChangeKey(root, path, [](Hive& hive, const KeyPath& keyPath) {
        // Tested on the parsed path, not the text, so a path of nothing but backslashes counts as
        // the root too.
        if (keyPath.empty())
            return Error::AccessDenied;
        return hive.DeleteKey(keyPath) ? Error::Success : Error::FileNotFound;
    });
}

Error ListValues(Root root, std::wstring_view path, std::vector<NamedValue>& out) {
    return WithKey(root, path, [&](const detail::Key& key) {
        out = key.values;
        return Error::Success;
    });
}

Error ListSubkeys(Root root, std::wstring_view path, std::vector<std::wstring>& out) {
    return WithKey(root, path, [&](const detail::Key& key) {
        // Emptied only after the key was found, so a missing key leaves the caller's list alone.
        // The names go out in the letter case in which the keys were created.
        out.clear();
        out.reserve(key.subkeys.size());
        for (const auto& subkey : key.subkeys)
            out.push_back(subkey->name);
        return Error::Success;
    });
}

}  // namespace Platform::Registry
