/*
 * Checks the conversions between wide text, UTF-8 and UTF-16LE, and ASCII case folding. The Try
 * functions refuse input that has no exact counterpart, while the lossy ones and the UTF-16 reader
 * put U+FFFD in its place.
 */
#include "platform/types/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace Platform {
namespace {

// The characters sit where the UTF-8 length changes: U+07FF is the last with two bytes, U+0800 the
// first with three, U+10000 the first with four. An embedded NUL must survive.
TEST(Text, WellFormedUtf8RoundTrips) {
    const struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"", ""},
        {L"A", "A"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"\u00E9", "\xC3\xA9"},
        {L"\u07FF", "\xDF\xBF"},
        {L"\u0800", "\xE0\xA0\x80"},
        {L"\u20AC", "\xE2\x82\xAC"},
        {L"\uFFFD", "\xEF\xBF\xBD"},
        {L"\U00010000", "\xF0\x90\x80\x80"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(TryWideToUtf8(c.text), c.bytes);
        EXPECT_EQ(TryUtf8ToWide(c.bytes), c.text);
    }
}

// Each byte that cannot be decoded gives its own U+FFFD, so the cut-off pair E2 82 gives two.
// Decoding resumes at the next byte, which keeps the z after a lone C3.
TEST(Text, IllFormedUtf8IsRejectedAndReplacedWhenLossy) {
    const struct {
        const char* name;
        std::string bytes;
        std::wstring lossy;
    } cases[] = {
        {"stray continuation", "a\x80z", L"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated", "\xE2\x82", L"\uFFFD\uFFFD"},
        {"lead without continuation", "\xC3z", L"\uFFFDz"},
        {"0xFF", "\xFF", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TryUtf8ToWide(c.bytes), std::nullopt);
        EXPECT_EQ(Utf8ToWideLossy(c.bytes), c.lossy);
    }
}

TEST(Text, WideTextWithoutUtf8FormIsRejected) {
    // Both ends of the surrogate range and the first value above U+10FFFF. The braces forbid
    // narrowing, so this compiles only where wchar_t is wider than 16 bits.
    for (const wchar_t c : {wchar_t{0xD800}, wchar_t{0xDFFF}, wchar_t{0x110000}}) {
        const std::wstring text = {L'a', c};
        EXPECT_EQ(TryWideToUtf8(text), std::nullopt);
        EXPECT_EQ(WideToUtf8Lossy(text), "a\xEF\xBF\xBD");
    }
}

TEST(Text, Utf16LeUsesSurrogatePairsOutsideTheBmp) {
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the unit D83D and its lower
    // ten, 0x200, give DE00, each stored low byte first.
    const std::vector<std::uint8_t> bytes = {'a', 0, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(WideToUtf16Le(L"a\u20AC\U0001F600"), bytes);
    EXPECT_EQ(Utf16LeToWide(bytes.data(), bytes.size()), L"a\u20AC\U0001F600");
}

// A lone surrogate is replaced without swallowing the unit after it, so the b and c remain. A zero
// unit is a character, not an end mark.
TEST(Text, Utf16LeReadingReplacesLoneSurrogatesAndIgnoresAnOddByte) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::wstring text;
    } cases[] = {
        {"lone high at the end", {'a', 0, 0x3D, 0xD8}, L"a\uFFFD"},
        {"high before a letter", {0x3D, 0xD8, 'b', 0}, L"\uFFFDb"},
        {"lone low", {0x00, 0xDE, 'c', 0}, L"\uFFFDc"},
        {"odd trailing byte", {'a', 0, 'b'}, L"a"},
        {"zero units", {0, 0}, std::wstring(1, L'\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16LeToWide(c.bytes.data(), c.bytes.size()), c.text);
    }
}

// Folding goes to upper case and leaves é as it is, so é and É count as different. Texts of
// unequal length never match, even when one begins with the other.
TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(FoldCase(L"Software\\TesraNetworks-\u00E9z"), L"SOFTWARE\\TESRANETWORKS-\u00E9Z");
    EXPECT_TRUE(EqualsIgnoreCase(L"ServiceCFG", L"servicecfg"));
    EXPECT_FALSE(EqualsIgnoreCase(L"\u00E9", L"\u00C9"));
    EXPECT_FALSE(EqualsIgnoreCase(L"abc", L"abcd"));
}

}  // namespace
}  // namespace Platform
