#pragma once

#include <string>
#include <string_view>

#include "platform/types/guid.h"

// The GUID text of the database, the registry and the upload report. Stateless; any thread.
namespace Utils {

// Braced upper-case text, 38 characters: "{00000000-0000-0000-0000-000000000000}" for the
// all-zero GUID.
std::wstring GuidToString(const Platform::Guid& guid);

// The GUID of braced text (hexadecimal digits in either case); the all-zero GUID for any text
// that is not one, the empty text included.
Platform::Guid StringToGuid(std::wstring_view text);

}  // namespace Utils
