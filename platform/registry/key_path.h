#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace Platform::Registry::detail {

// A key's place below its root: the names of the keys on the way down, as written by the
// caller. Empty for the root key itself.
using KeyPath = std::vector<std::wstring>;

// Splits a backslash-separated path into names, ignoring empty pieces. Nothing when a name
// holds a control character: the hive's line syntax cannot carry one.
std::optional<KeyPath> ParseKeyPath(std::wstring_view path);

// Whether a value name can be stored: no control characters, for the same reason.
bool IsStorableName(std::wstring_view name);

// The root named as operators write it, short or long form, letter case ignored.
std::optional<Root> RootFromName(std::wstring_view name);

// "HKEY_LOCAL_MACHINE\SOFTWARE\TesraNetworks": the long root name and the path.
std::wstring FullKeyName(Root root, const KeyPath& path);

}  // namespace Platform::Registry::detail
