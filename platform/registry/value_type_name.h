#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

// The names of the value types, as operators write and read them.
namespace Platform::Registry {

// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, letter case ignored.
std::optional<ValueType> ParseTypeName(std::string_view name);

// The type's name; REG_NONE and REG_TYPE_<n> for the types without one of the names above.
std::string TypeName(ValueType type);

}  // namespace Platform::Registry
