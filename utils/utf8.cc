/*
 * Wraps the platform's optional-returning converters so that a failed conversion leaves as a
 * ConversionError, and a successful one is moved out, not copied.
 */
#include "utils/utf8.h"

#include "platform/types/text.h"

namespace Utils {

std::string ToUTF8(std::wstring_view text) {
    auto bytes = Platform::TryWideToUtf8(text);
    if (!bytes)
        throw ConversionError("text has no UTF-8 form");
    return std::move(*bytes);
}

std::wstring FromUTF8(std::string_view bytes) {
    auto text = Platform::TryUtf8ToWide(bytes);
    if (!text)
        throw ConversionError("bytes are not well-formed UTF-8");
    return std::move(*text);
}

}  // namespace Utils
