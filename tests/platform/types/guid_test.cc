/*
 * Checks the text form of Guid in both directions, random creation and the zero value. Writing
 * gives one fixed form, and parsing must accept that form in either letter case and refuse near
 * misses.
 */
#include "platform/types/guid.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/types/text.h"

namespace Platform {
namespace {

// Neighbouring bytes differ, so a field written in the wrong byte order shows up in the text.
const Guid kProvider{0xF6BE081F, 0x1A24, 0x4515, {0x95, 0xA5, 0x8F, 0xBE, 0x1A, 0xB5, 0x80, 0x03}};

TEST(Guid, TextIsBracedUpperCaseInFieldOrder) {
    EXPECT_EQ(kProvider.ToString(), L"{F6BE081F-1A24-4515-95A5-8FBE1AB58003}");
    EXPECT_EQ(kZeroGuid.ToString(), L"{00000000-0000-0000-0000-000000000000}");
    // Small fields must be padded with zeros to full width. The first two bytes of data4, 0 and 4,
    // form the group 0004, and the other six form the last group.
    const Guid small{0x1, 0x2, 0x3, {0, 4, 0, 0, 0, 0, 0, 5}};
    EXPECT_EQ(small.ToString(), L"{00000001-0002-0003-0004-000000000005}");
}

TEST(Guid, ParseReadsEitherLetterCase) {
    EXPECT_EQ(Guid::Parse(L"{F6BE081F-1A24-4515-95A5-8FBE1AB58003}"), kProvider);
    EXPECT_EQ(Guid::Parse(L"{f6be081f-1a24-4515-95a5-8fbe1ab58003}"), kProvider);
    const Guid random = Guid::NewRandom();
    EXPECT_EQ(Guid::Parse(random.ToString()), random);
}

TEST(Guid, ParseRejectsEveryOtherForm) {
    // Several entries keep the correct length and have only a moved hyphen, or a sign or blank in
    // place of a digit, so checking the length alone is not enough.
    for (const wchar_t* text : {
             L"",
             L"F6BE081F-1A24-4515-95A5-8FBE1AB58003",
             L"{F6BE081F1A24-4515-95A5-8FBE1AB58003}",
             L"{F6BE081F-1A24-4515-95A58FBE1AB58003-}",
             L"{F6BE081F-1A24-4515-95A5-8FBE1AB5800}",
             L"{F6BE081F-1A24-4515-95A5-8FBE1AB580033}",
             L" {F6BE081F-1A24-4515-95A5-8FBE1AB58003}",
             L"{F6BE081F-1A24-4515-95A5-8FBE1AB58003} ",
             L"(F6BE081F-1A24-4515-95A5-8FBE1AB58003)",
             L"{G6BE081F-1A24-4515-95A5-8FBE1AB58003}",
             L"{F6BE081F-1A24-4515-95A5-8FBE1AB5800G}",
             L"{F6BE081F-+A24-4515-95A5-8FBE1AB58003}",
             L"{F6BE081F-1A24-4515-95 5-8FBE1AB58003}",
         }) {
        SCOPED_TRACE(WideToUtf8Lossy(text));
        EXPECT_EQ(Guid::Parse(text), std::nullopt);
    }
}

TEST(Guid, NewRandomIsVersion4AndDiffersEachTime) {
    std::set<Guid> seen;
    for (int i = 0; i < 64; ++i) {
        const Guid guid = Guid::NewRandom();
        // The top four bits of data3 hold the version, and the top two bits of data4[0] hold the
        // variant, binary 10. In kProvider, 0x4515 >> 12 is 4 and 0x95 >> 6 is 2.
        EXPECT_EQ(guid.data3 >> 12, 4);
        EXPECT_EQ(guid.data4[0] >> 6, 2);
        seen.insert(guid);
    }
    // A set drops duplicates, so a repeated value would leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Guid, ZeroIsTheDefault) {
    EXPECT_TRUE(Guid{}.IsZero());
    EXPECT_FALSE(kProvider.IsZero());
    EXPECT_EQ(Guid{}, kZeroGuid);
}

}  // namespace
}  // namespace Platform
