/*
 * Checks the bookkeeping of which sequence numbers a reader has consumed from one trace instance.
 * The tests feed sequences in through `Taking` or `TakeAllBelow`, then compare the text form,
 * which shows the stored ranges directly. That text is the instance, a colon, and inclusive ranges
 * in rising order, so the expected strings pin both the merging and the format that `FromText`
 * must read back.
 */
#include "platform/trace/read_position.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Platform::Trace::ReadPosition;

// Resets before taking because a position belongs to one instance, and a reset drops what was
// taken under another.
ReadPosition Taking(std::uint64_t instance, const std::vector<std::uint64_t>& sequences) {
    ReadPosition position;
    position.Reset(instance);
    for (const std::uint64_t sequence : sequences)
        position.Take(sequence);
    return position;
}

TEST(ReadPositionTest, TakenSequencesInAnyOrderBecomeRanges) {
    struct Case {
        std::vector<std::uint64_t> taken;
        const char* text;
    };
    // A lone number is still written as a range, hence "3-3", and a position with nothing taken
    // keeps its instance and colon.
    const Case cases[] = {
        {{}, "7:"},
        {{0, 1, 2, 3}, "7:0-3"},
        {{0, 1, 5, 6}, "7:0-1,5-6"},
        {{5, 0, 1, 6}, "7:0-1,5-6"},
        {{0, 2, 1}, "7:0-2"},               // a late record closes the gap
        {{3, 3, 3}, "7:3-3"},               // taking twice changes nothing
        {{10, 12, 14, 13, 11}, "7:10-14"},  // gaps filled from both sides
    };
    for (const Case& c : cases) {
        const ReadPosition position = Taking(7, c.taken);
        EXPECT_EQ(position.ToText(), c.text);
        for (const std::uint64_t sequence : c.taken)
            EXPECT_TRUE(position.Taken(sequence)) << c.text << " " << sequence;
        // Parsing the expected text gives an independent count: "7:0-1,5-6" holds 2 + 2 = 4
        // sequences, and the repeated 3 counts once.
        EXPECT_EQ(position.TakenCount(), ReadPosition::FromText(c.text)->TakenCount());
    }
}

TEST(ReadPositionTest, GapsAreNotTaken) {
    const ReadPosition position = Taking(1, {0, 1, 5, 6, 9});
    for (const std::uint64_t sequence : {2u, 3u, 4u, 7u, 8u, 10u})
        EXPECT_FALSE(position.Taken(sequence)) << sequence;
}

TEST(ReadPositionTest, TakeAllBelowCountsOnlyWhatWasNotTaken) {
    struct Case {
        std::vector<std::uint64_t> taken;
        std::uint64_t lowest;
        std::uint64_t newlyTaken;
        const char* text;
    };
    // The bound is exclusive, and the return value counts just the gaps filled. With 3, 4 and 8
    // taken, a bound of 20 covers 0 to 19, so 20 - 3 = 17 are new.
    const Case cases[] = {
        {{}, 0, 0, "1:"},
        {{}, 5, 5, "1:0-4"},
        {{0, 1, 2}, 3, 0, "1:0-2"},
        {{0, 1, 2}, 10, 7, "1:0-9"},
        {{0, 1, 2}, 2, 0, "1:0-2"},
        {{0, 1, 5, 6}, 4, 2, "1:0-3,5-6"},
        {{0, 1, 5, 6}, 5, 3, "1:0-6"},  // joins the range that starts there
        {{0, 1, 5, 6}, 6, 3, "1:0-6"},  // inside a range
        {{3, 4, 8}, 20, 17, "1:0-19"},
    };
    for (const Case& c : cases) {
        ReadPosition position = Taking(1, c.taken);
        EXPECT_EQ(position.TakeAllBelow(c.lowest), c.newlyTaken) << c.text;
        EXPECT_EQ(position.ToText(), c.text);
    }
}

TEST(ReadPositionTest, TextRoundTripsAndRejectsWhatItCannotHaveWritten) {
    // The largest 64-bit instance shows that the number survives the trip through text without
    // overflow or sign trouble.
    const ReadPosition position = Taking(18446744073709551615ull, {0, 1, 2, 9, 40, 41});
    EXPECT_EQ(ReadPosition::FromText(position.ToText()), position);
    // Besides plain syntax errors, this covers ranges that are reversed, overlap or touch.
    // "1:0-2,3-4" is refused because taking those sequences would have produced "1:0-4".
    for (const char* bad : {"", ":", "x:", "1", "1:0", "1:0-", "1:3-2", "1:0-2,2-4", "1:0-2,3-4",
                            "1:0-2;5-6", "1:0-2,", "1:-1-2", "1: 0-2"})
        EXPECT_FALSE(ReadPosition::FromText(bad).has_value()) << bad;
}

TEST(ReadPositionTest, ResetForgetsTheOtherInstance) {
    ReadPosition position = Taking(1, {0, 1, 2});
    position.Reset(2);
    EXPECT_EQ(position.Instance(), 2u);
    EXPECT_FALSE(position.Taken(0));
    EXPECT_EQ(position.TakenCount(), 0u);
}

}  // namespace
