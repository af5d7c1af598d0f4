#include "platform/registry/value_type_name.h"

#include <array>

#include "platform/types/text.h"

namespace Platform::Registry {
namespace {

struct TypeEntry {
    ValueType type;
    std::string_view name;
};

constexpr std::array<TypeEntry, 6> kTypes{{
    {ValueType::String, "REG_SZ"},
    {ValueType::ExpandString, "REG_EXPAND_SZ"},
    {ValueType::MultiString, "REG_MULTI_SZ"},
    {ValueType::DWord, "REG_DWORD"},
    {ValueType::QWord, "REG_QWORD"},
    {ValueType::Binary, "REG_BINARY"},
}};

}  // namespace

std::optional<ValueType> ParseTypeName(std::string_view name) {
    for (const auto& entry : kTypes) {
        if (EqualsIgnoreCase(Utf8ToWideLossy(name), Utf8ToWideLossy(entry.name)))
            return entry.type;
    }
    return std::nullopt;
}

std::string TypeName(ValueType type) {
    for (const auto& entry : kTypes) {
        if (entry.type == type)
            return std::string(entry.name);
    }
    if (type == ValueType::None)
        return "REG_NONE";
    return "REG_TYPE_" + std::to_string(static_cast<std::uint32_t>(type));
}

}  // namespace Platform::Registry
