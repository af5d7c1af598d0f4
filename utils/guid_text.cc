/*
 * Converts GUIDs to text and back; unparsable text gives the all-zero GUID, not an error.
 */
#include "utils/guid_text.h"

namespace Utils {

std::wstring GuidToString(const Platform::Guid& guid) {
    return guid.ToString();
}

Platform::Guid StringToGuid(std::wstring_view text) {
    return Platform::Guid::Parse(text).value_or(Platform::kZeroGuid);
}

}  // namespace Utils
