/*
 * Checks that GuidToString writes braced upper-case text and that StringToGuid reads it back in
 * either case.
 */
#include "utils/guid_text.h"

#include <gtest/gtest.h>

namespace Utils {
namespace {

TEST(GuidText, ZeroGuidText) {
    EXPECT_EQ(GuidToString(Platform::kZeroGuid), L"{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidText, RoundTripsAndReadsLowerCase) {
    const Platform::Guid guid = Platform::Guid::NewRandom();
    const std::wstring text = GuidToString(guid);
    // 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(text.size(), 38u);
    EXPECT_EQ(StringToGuid(text), guid);
    EXPECT_EQ(GuidToString(StringToGuid(L"{347351c0-2b93-48e5-b4b8-6ee2b8fc0d70}")),
              L"{347351C0-2B93-48E5-B4B8-6EE2B8FC0D70}");
}

TEST(GuidText, TextThatIsNotABracedGuidGivesTheZeroGuid) {
    // The third text lacks braces and the fourth is one digit short; each gives the zero GUID
    // instead of a throw.
    for (const wchar_t* text : {L"", L"not a guid", L"347351c0-2b93-48e5-b4b8-6ee2b8fc0d70",
                                L"{347351c0-2b93-48e5-b4b8-6ee2b8fc0d7}"}) {
        EXPECT_EQ(StringToGuid(text), Platform::kZeroGuid);
    }
}

}  // namespace
}  // namespace Utils
