#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/types/error.h"

// Self-contained readers and writers of single registry values: each call opens its key, does
// one read or write and closes it again, so callers never hold a key. The typed readers never
// fail loudly: they return the caller's default for a missing key or value, a failed read, or a
// value of another type. Stateless; safe from any thread.
namespace Utils {

using RegistryRoot = Platform::Registry::Root;

// REG_DWORD only, as 32-bit signed (data of 0x80000000 and above read negative).
std::int32_t ReadRegistryDWORD(RegistryRoot root, const std::wstring& keyPath,
                               const std::wstring& valueName, std::int32_t defaultValue);

// REG_QWORD only.
std::int64_t ReadRegistryQWORD(RegistryRoot root, const std::wstring& keyPath,
                               const std::wstring& valueName, std::int64_t defaultValue);

// REG_SZ or REG_EXPAND_SZ (unexpanded) with a terminating zero; the default otherwise.
std::wstring ReadRegistryString(RegistryRoot root, const std::wstring& keyPath,
                                const std::wstring& valueName, const std::wstring& defaultValue);

// Text value with its error: MoreData for data longer than 2048 wide characters, InvalidData
// for another type, an odd byte count or a missing terminating zero. out is assigned only on
// success.
Platform::Error ReadRegistryStringRaw(RegistryRoot root, const std::wstring& keyPath,
                                      const std::wstring& valueName, std::wstring& out);

// The value's raw bytes whatever its type. A missing value empties out; a key that cannot be
// opened leaves it as it was.
Platform::Error ReadRegistryBinary(RegistryRoot root, const std::wstring& keyPath,
                                   const std::wstring& valueName, std::vector<std::uint8_t>& out);

// Create the key path when missing, then set the value; false when either fails.
bool WriteRegistryQWORD(RegistryRoot root, const std::wstring& keyPath,
                        const std::wstring& valueName, std::int64_t value);
bool WriteRegistryString(RegistryRoot root, const std::wstring& keyPath,
                         const std::wstring& valueName, const std::wstring& value);

}  // namespace Utils
