#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace Platform::Registry::detail {

// One key in memory: its name as created, the stamp of its last change, and its values and
// subkeys in creation order. Subkeys are held by pointer so that a key found once stays put
// while its siblings grow.
struct Key {
    std::wstring name;
    // Write stamp of the last change of this key itself: a value set or deleted, a direct
    // subkey created or deleted. Stamps grow strictly within a hive (see Hive).
    std::uint64_t lastWrite = 0;
    std::vector<NamedValue> values;
    std::vector<std::unique_ptr<Key>> subkeys;

    // Lookups by name, letter case ignored; nullptr when missing.
    Key* FindSubkey(std::wstring_view subkeyName);
    const Key* FindSubkey(std::wstring_view subkeyName) const;
    NamedValue* FindValue(std::wstring_view valueName);
    const NamedValue* FindValue(std::wstring_view valueName) const;
};

// What a change notification compares: whether the key exists and the newest write stamp of
// the key alone or of its whole subtree. Any change in scope gives a different state.
struct KeyState {
    bool exists = false;
    std::uint64_t newestWrite = 0;
    bool operator==(const KeyState&) const = default;
};

// The key tree of one root, as read from its hive file, together with the changes of one
// operation. Every key a change touches gets the operation's write stamp: one past the newest
// stamp in the hive, or the current time in nanoseconds when that is later, so stamps keep
// growing even across a hive that was set aside and started afresh. Not thread-safe; each
// operation works on a hive of its own.
class Hive {
  public:
    Hive();
    explicit Hive(std::unique_ptr<Key> rootKey);

    const Key& RootKey() const { return *root_; }
    const Key* Find(const KeyPath& path) const;
    KeyState StateOf(const KeyPath& path, bool subtree) const;

    // True once a change has been made; only then does the hive need writing.
    bool Modified() const { return stamp_.has_value(); }

    // Creates every missing key of the path; stamps each new key and the key it was added to.
    const Key& CreateKey(const KeyPath& path);

    // Sets the value (an existing one keeps the letter case of its name), creating the key path
    // when missing. Identical data still count as a change.
    void SetValue(const KeyPath& path, std::wstring_view name, Value value);

    // False when the key or the value is missing.
    bool DeleteValue(const KeyPath& path, std::wstring_view name);

    // Removes the key with its subtree; false when it is missing or is the root.
    bool DeleteKey(const KeyPath& path);

  private:
    Key* FindMutable(const KeyPath& path);
    Key& CreateMutable(const KeyPath& path);
    std::uint64_t Stamp();

    std::unique_ptr<Key> root_;
    std::uint64_t newestWrite_ = 0;
    std::optional<std::uint64_t> stamp_;
};

}  // namespace Platform::Registry::detail
