#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/types/error.h"

// Registry export texts, for operators to save and restore keys: the line
// "Norvak Registry Export 1", then one section per key, "[HKEY_LOCAL_MACHINE\SOFTWARE\X]"
// followed by its values in the syntax of registry exports ("Name"="text", dword:, hex:,
// hex(N):), every value byte for byte. Safe from any thread and process, like the registry.
namespace Platform::Registry {

// The key and its whole subtree, parents first, subkeys and values in creation order.
// FileNotFound when the key is missing.
Error ExportKey(Root root, std::wstring_view path, std::string& text);

// Applies an export text (a hive file's text is accepted too): creates every key it names and
// sets the values it lists; values and keys it does not name are left alone. Each root's hive
// is changed in one step. InvalidData, with "line N: reason" in problem, when the text does
// not parse; nothing is changed then.
Error ImportKeys(std::string_view text, std::string& problem);

}  // namespace Platform::Registry
