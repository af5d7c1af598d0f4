/*
 * Checks the conversion between wide text and UTF-8 in both directions, by a table of pairs that
 * must match each way and by malformed input that must throw ConversionError instead of being
 * replaced or skipped.
 */
#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace Utils {
namespace {

TEST(Utf8, EncodesEachCharacterInItsShortestForm) {
    const struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"", ""},
        {L"Select Count (*) from IntelligenceEvents_UX",
         "Select Count (*) from IntelligenceEvents_UX"},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u20AC", "\xE2\x82\xAC"},
        // Outside the Basic Multilingual Plane: one four-byte sequence.
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"O'Hara \u00E9\U0001F600", "O'Hara \xC3\xA9\xF0\x9F\x98\x80"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(ToUTF8(c.text), c.bytes);
        EXPECT_EQ(FromUTF8(c.bytes), c.text);
    }
}

TEST(Utf8, ByteOrderMarkIsNeitherWrittenNorConsumed) {
    EXPECT_EQ(ToUTF8(L"a"), "a");
    EXPECT_EQ(FromUTF8("\xEF\xBB\xBF"
                       "a"),
              L"\uFEFF"
              L"a");
}

TEST(Utf8, MalformedInputIsAConversionError) {
    // In turn: a lone continuation byte, a cut-off sequence, a lead byte before plain text, an
    // overlong slash, the surrogate U+D800, a value above U+10FFFF and a six-byte form.
    for (const std::string bytes : {"\x80", "a\xC3", "\xC3z", "\xC0\xAF", "\xED\xA0\x80",
                                    "\xF4\x90\x80\x80", "\xFC\x84\x80\x80\x80\x80"}) {
        EXPECT_THROW(FromUTF8(bytes), ConversionError);
    }
    // The encoder refuses surrogates and values above U+10FFFF too; 0x110000 only fits a wchar_t
    // wider than 16 bits.
    EXPECT_THROW(ToUTF8(std::wstring(1, wchar_t{0xD800})), ConversionError);
    EXPECT_THROW(ToUTF8(std::wstring(1, wchar_t{0x110000})), ConversionError);
}

TEST(Utf8, ConversionErrorIsARangeError) {
    try {
        FromUTF8("\xFF");
        FAIL() << "no exception";
    } catch (const std::range_error& error) {
        EXPECT_STRNE(error.what(), "");
    }
}

}  // namespace
}  // namespace Utils
