#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Conversions between the service's wide text and UTF-8, at the SQLite, CSV and file boundaries.
// Stateless; any thread.
namespace Utils {

// Text that has no UTF-8 form, or bytes that are not well-formed UTF-8. The service converts
// only text it produced itself, so a ConversionError means a fault, not bad outside input.
class ConversionError : public std::range_error {
  public:
    using std::range_error::range_error;
};

// Well-formed UTF-8 of the text: a character outside the Basic Multilingual Plane is four
// bytes, no byte-order mark is written. Throws ConversionError for a value that is not a Unicode
// scalar value (a surrogate, or above U+10FFFF).
std::string ToUTF8(std::wstring_view text);

// The text of well-formed UTF-8 bytes; a leading byte-order mark is kept as U+FEFF. Throws
// ConversionError for overlong forms, encoded surrogates, stray or missing continuation bytes.
std::wstring FromUTF8(std::string_view bytes);

}  // namespace Utils
