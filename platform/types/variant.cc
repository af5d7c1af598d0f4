#include "platform/types/variant.h"

#include <iterator>

namespace Platform {

VarType Variant::Type() const {
    static constexpr VarType kTypeOfIndex[] = {
        VarType::Empty, VarType::Null, VarType::I1,   VarType::UI1,  VarType::I2, VarType::UI2,
        VarType::I4,    VarType::UI4,  VarType::Int,  VarType::UInt, VarType::I8, VarType::UI8,
        VarType::R4,    VarType::R8,   VarType::Bool, VarType::BStr,
    };
    // Proves the count alone; a wrong order would still compile.
    static_assert(std::size(kTypeOfIndex) == std::variant_size_v<Storage>);
    return kTypeOfIndex[storage_.index()];
}

std::wstring& Variant::ClearedBStr() {
    if (auto* text = std::get_if<kBStr>(&storage_)) {
        text->clear();
        return *text;
    }
    return storage_.emplace<kBStr>();
}

}  // namespace Platform
