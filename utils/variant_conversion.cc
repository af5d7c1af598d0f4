/*
 * Reads a variant in two steps: types that need no conversion are taken directly, and the rest go
 * through Converted, which asks the platform for the target type. A failed conversion comes back
 * as nullopt, so each function returns before it assigns to out and the caller's earlier value
 * survives.
 */
#include "utils/variant_conversion.h"

#include <optional>

#include "platform/types/change_type.h"

namespace Utils {
namespace {

// The value as the target type, or nothing for Empty, Null and values that do not convert.
std::optional<Platform::Variant> Converted(const Platform::Variant& value,
                                           Platform::VarType target) {
    // Tested before ChangeType, so Empty and Null count as no value whatever ChangeType would make
    // of them.
    if (value.IsEmpty() || value.IsNull())
        return std::nullopt;
    Platform::Variant converted;
    if (!Platform::Succeeded(Platform::ChangeType(value, target, converted)))
        return std::nullopt;
    return converted;
}

}  // namespace

bool VariantToString(const Platform::Variant& value, std::wstring& out) {
    if (value.Type() == Platform::VarType::BStr) {
        const std::wstring& text = value.BStr();
        // Without a NUL, find gives npos and the whole text is copied; "ab", NUL, "c" gives "ab".
        out.assign(text, 0, text.find(L'\0'));
        return true;
    }
    const auto text = Converted(value, Platform::VarType::BStr);
    if (!text)
        return false;
    const std::wstring& all = text->BStr();
    out = all.substr(0, all.find(L'\0'));
    return true;
}

bool VariantToInt(const Platform::Variant& value, std::int32_t& out) {
    switch (value.Type()) {
        case Platform::VarType::I4:
            out = value.I4();
            return true;
        case Platform::VarType::Int:
            out = value.Int();
            return true;
        default:
            break;
    }
    const auto number = Converted(value, Platform::VarType::I4);
    if (!number)
        return false;
    out = number->I4();
    return true;
}

bool VariantToInt64(const Platform::Variant& value, std::int64_t& out) {
    // The integer types that always fit are read as they are.
    switch (value.Type()) {
        case Platform::VarType::I8:
            out = value.I8();
            return true;
        case Platform::VarType::I4:
            out = value.I4();
            return true;
        case Platform::VarType::Int:
            out = value.Int();
            return true;
        // An unsigned 32-bit value fits here, so 3000000000 is kept; VariantToInt has no such case
        // because that number exceeds its range and has to go through the conversion.
        case Platform::VarType::UInt:
            out = value.UInt();
            return true;
        default:
            break;
    }
    const auto number = Converted(value, Platform::VarType::I8);
    if (!number)
        return false;
    out = number->I8();
    return true;
}

}  // namespace Utils
