#pragma once

#include <cstdint>
#include <string>

#include "platform/types/variant.h"

// Reading event values as text or integers. Each function leaves out unchanged and returns false
// for an Empty or Null value or one that does not convert (Platform::ChangeType, user locale);
// none throws. Stateless; any thread.
namespace Utils {

// Text as it is up to its first NUL; any other type converted to text.
bool VariantToString(const Platform::Variant& value, std::wstring& out);

// I4 as it is; any other type converted to a 32-bit signed integer ("42" gives 42, "x" and
// 2147483648 fail).
bool VariantToInt(const Platform::Variant& value, std::int32_t& out);

// I8 as it is; any other type converted to a 64-bit signed integer.
bool VariantToInt64(const Platform::Variant& value, std::int64_t& out);

}  // namespace Utils
