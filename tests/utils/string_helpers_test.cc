#include "utils/string_helpers.h"

#include <gtest/gtest.h>

namespace Utils {
namespace {

TEST(ReplaceAll, ReplacesUntilNoOccurrenceIsLeft) {
    const struct {
        std::string text;
        std::string searched;
        std::string replacement;
        std::string expected;
        bool replaced;
    } cases[] = {
        {"a,b,,c", ",", "_", "a_b__c", true},
        {"abc", ",", "_", "abc", false},
        {"", ",", "_", "", false},
        {"\r\nx\r\n", "\r\n", " ", " x ", true},
        // Each pass searches from the start again, so a replacement that completes an
        // occurrence with the text before it is replaced too.
        {"aabb", "ab", "a", "aa", true},
        // The number of replacements is capped at the length of the original text.
        {"ab", "a", "aa", "aaab", true},
        {"abc", "", "x", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.searched);
        std::string text = c.text;
        EXPECT_EQ(ReplaceAll(text, c.searched, c.replacement), c.replaced);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(SplitPath, CollectsThePiecesBetweenSeparators) {
    using Pieces = std::vector<std::wstring>;
    const struct {
        std::wstring path;
        Pieces pieces;
    } cases[] = {
        {L"C:\\a\\\\b\\", {L"C:", L"a", L"", L"b"}},
        {L"", {}},
        {L"a", {L"a"}},
        {L"\\a", {L"", L"a"}},
        {L"\\", {L""}},
        {L"a\\\\", {L"a", L""}},
        {L"/var/lib/TesraNetworks", {L"", L"var", L"lib", L"TesraNetworks"}},
        {L"C:\\ProgramData/TesraNetworks\\Norvak/",
         {L"C:", L"ProgramData", L"TesraNetworks", L"Norvak"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitPath(c.path), c.pieces);
    }
}

}  // namespace
}  // namespace Utils
