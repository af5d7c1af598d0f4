/*
 * Keeps a tree of registry keys in memory, with a last-write time on each key. Paths are walked
 * from the root one name at a time, ignoring case: FindMutable stops at a missing key, while
 * CreateMutable adds it. Changes to the tree take their time from Stamp, and StateOf reads those
 * times back.
 */
#include "platform/registry/hive.h"

#include <algorithm>
#include <chrono>

#include "platform/types/text.h"

namespace Platform::Registry::detail {
namespace {

std::uint64_t NewestWriteIn(const Key& key) {
    std::uint64_t newest = key.lastWrite;
    for (const auto& subkey : key.subkeys)
        newest = std::max(newest, NewestWriteIn(*subkey));
    return newest;
}

std::uint64_t NowNanoseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

Key* Key::FindSubkey(std::wstring_view subkeyName) {
    for (const auto& subkey : subkeys) {
        if (EqualsIgnoreCase(subkey->name, subkeyName))
            return subkey.get();
    }
    return nullptr;
}

// The cast is sound because the other overload modifies nothing, and the result is const again.
const Key* Key::FindSubkey(std::wstring_view subkeyName) const {
    return const_cast<Key*>(this)->FindSubkey(subkeyName);
}

NamedValue* Key::FindValue(std::wstring_view valueName) {
    for (auto& value : values) {
        if (EqualsIgnoreCase(value.name, valueName))
            return &value;
    }
    return nullptr;
}

const NamedValue* Key::FindValue(std::wstring_view valueName) const {
    return const_cast<Key*>(this)->FindValue(valueName);
}

Hive::Hive() : root_(std::make_unique<Key>()) {}

// newestWrite_ is computed from *root_, so rootKey must not be null and root_ must be declared
// before newestWrite_.
Hive::Hive(std::unique_ptr<Key> rootKey)
    : root_(std::move(rootKey)), newestWrite_(NewestWriteIn(*root_)) {}

const Key* Hive::Find(const KeyPath& path) const {
    return const_cast<Hive*>(this)->FindMutable(path);
}

// A missing key yields a default KeyState. With subtree set, a write at any depth shows up through
// the maximum, though ancestors are not stamped themselves.
KeyState Hive::StateOf(const KeyPath& path, bool subtree) const {
    const Key* key = Find(path);
    if (key == nullptr)
        return {};
    return {true, subtree ? NewestWriteIn(*key) : key->lastWrite};
}

// An empty path returns the root.
Key* Hive::FindMutable(const KeyPath& path) {
    Key* key = root_.get();
    for (const auto& name : path) {
        key = key->FindSubkey(name);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

std::uint64_t Hive::Stamp() {
    if (!stamp_) {
        // The time is taken once and reused while stamp_ is set. It always exceeds the newest
        // known write, even if the clock went back: with newestWrite_ at 500 and the clock at 400
        // the stamp is 501.
        stamp_ = std::max(newestWrite_ + 1, NowNanoseconds());
        newestWrite_ = *stamp_;
    }
    return *stamp_;
}

Key& Hive::CreateMutable(const KeyPath& path) {
    Key* key = root_.get();
    for (const auto& name : path) {
        Key* subkey = key->FindSubkey(name);
        if (subkey == nullptr) {
            auto created = std::make_unique<Key>();
            created->name = name;
            created->lastWrite = Stamp();
            // The parent's list of subkeys changes too, so it gets the same stamp as the new key.
            key->lastWrite = Stamp();
            // Taken before the move empties created; the Key itself stays where it is on the heap.
            subkey = created.get();
            key->subkeys.push_back(std::move(created));
        }
        key = subkey;
    }
    return *key;
}

const Key& Hive::CreateKey(const KeyPath& path) {
    return CreateMutable(path);
}

void Hive::SetValue(const KeyPath& path, std::wstring_view name, Value value) {
    Key& key = CreateMutable(path);
    // Stamped even when the new value equals the old one.
    key.lastWrite = Stamp();
    if (NamedValue* existing = key.FindValue(name)) {
        // Only the data is replaced; the name keeps the spelling it was first stored with.
        existing->value = std::move(value);
        return;
    }
    key.values.push_back(NamedValue{std::wstring(name), std::move(value)});
}

bool Hive::DeleteValue(const KeyPath& path, std::wstring_view name) {
    Key* key = FindMutable(path);
    if (key == nullptr)
        return false;
    const auto found =
        std::find_if(key->values.begin(), key->values.end(),
                     [&](const NamedValue& v) { return EqualsIgnoreCase(v.name, name); });
    if (found == key->values.end())
        return false;
    key->values.erase(found);
    key->lastWrite = Stamp();
    return true;
}

bool Hive::DeleteKey(const KeyPath& path) {
    // The empty path names the root, which has no parent to be removed from; path.end() - 1 and
    // path.back() below also need at least one name.
    if (path.empty())
        return false;
    Key* parent = FindMutable(KeyPath(path.begin(), path.end() - 1));
    if (parent == nullptr)
        return false;
    const auto found = std::find_if(
        parent->subkeys.begin(), parent->subkeys.end(),
        [&](const auto& subkey) { return EqualsIgnoreCase(subkey->name, path.back()); });
    if (found == parent->subkeys.end())
        return false;
    // Destroys the key with everything beneath it, so pointers into that subtree dangle from here
    // on.
    parent->subkeys.erase(found);
    // The deleted keys took their times with them, so the parent's stamp is what makes the
    // deletion visible to StateOf.
    parent->lastWrite = Stamp();
    return true;
}

}  // namespace Platform::Registry::detail
