#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/value_type_name.h"

// The value types and data as norvakctl reg takes them on its command line and prints them.
namespace NorvakCtl {

using Platform::Registry::ParseTypeName;
using Platform::Registry::TypeName;

// The stored bytes of DATA given for a settable type: texts with their terminating zero
// (REG_MULTI_SZ items separated by the two characters "\0", the list ending in a double zero),
// numbers in decimal, negative or 0x-hex within the type's range, binary as hex bytes ("01ff",
// "01 ff" or "01,ff"). Nothing when DATA does not fit the type.
std::optional<std::vector<std::uint8_t>> ParseData(Platform::Registry::ValueType type,
                                                   std::string_view text);

// The data as get prints them: numbers in decimal as the signed value of their type, texts up
// to their terminating zero, REG_MULTI_SZ items joined by "\0", anything else (and numbers of
// the wrong size) as hex bytes.
std::string FormatData(const Platform::Registry::Value& value);

}  // namespace NorvakCtl
