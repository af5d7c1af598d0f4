#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text encodings at the platform's boundaries. Wide text is std::wstring, one code point per
// wchar_t. Files, SQL and network text are UTF-8; registry text data are UTF-16LE bytes, as the
// store keeps every value as its raw bytes.
namespace Platform {

// Well-formed UTF-8 of the text (a character outside the Basic Multilingual Plane is four bytes).
// Nothing is returned when the text holds a value that is not a Unicode scalar value
// (a lone surrogate or above U+10FFFF).
std::optional<std::string> TryWideToUtf8(std::wstring_view text);

// Decodes well-formed UTF-8; nothing for overlong forms, surrogates, truncated or stray bytes.
std::optional<std::wstring> TryUtf8ToWide(std::string_view bytes);

// Lossy forms for messages and diagnostics: invalid input becomes U+FFFD.
std::string WideToUtf8Lossy(std::wstring_view text);
std::wstring Utf8ToWideLossy(std::string_view bytes);

// UTF-16LE bytes of the text, without a terminating zero (callers add one where the format
// needs it). A character outside the Basic Multilingual Plane becomes a surrogate pair.
std::vector<std::uint8_t> WideToUtf16Le(std::wstring_view text);
// The same written into a buffer the caller sized: Utf16LeUnits(text) * 2 bytes at `out`;
// returns the end of what was written.
std::size_t Utf16LeUnits(std::wstring_view text);
std::uint8_t* WriteUtf16Le(std::wstring_view text, std::uint8_t* out);

// Decodes UTF-16LE code units; an odd trailing byte is ignored, a lone surrogate becomes U+FFFD.
std::wstring Utf16LeToWide(const std::uint8_t* data, std::size_t size);
// The same into `out`, which keeps its storage: a decoder that reuses one string per field
// allocates nothing once the string has grown to the longest text.
void AssignUtf16LeToWide(const std::uint8_t* data, std::size_t size, std::wstring& out);

// Case folding used wherever names match without regard to case (registry names, switches,
// environment references): ASCII letters fold to upper case, every other character matches
// only itself, whatever the process locale.
wchar_t FoldChar(wchar_t c);
std::wstring FoldCase(std::wstring_view text);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace Platform
