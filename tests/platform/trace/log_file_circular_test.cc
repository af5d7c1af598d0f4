/*
 * Appends numbered events to a circular log until about three times its maximum has been written,
 * then reads the file back. The appends finish before the size is checked and the reader opens, so
 * the pass sees a file at rest. The event indices then show which part survived the wrapping.
 */
#include <filesystem>

#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"

namespace {

using Platform::Error;

class CircularLogFileTest : public TraceTest::LogFileTest {};

TEST_F(CircularLogFileTest, ThreeTimesTheMaximumLeavesTheNewestWholeBlocksWithinTheMaximum) {
    constexpr std::uint32_t kBlock = 4096;
    // Eight whole blocks fit. The odd 100 bytes cannot hold a ninth, so rounding the block count
    // up would break the size limit.
    constexpr std::uint64_t kMaximum = Platform::Trace::detail::kHeaderSize + 8 * kBlock + 100;
    auto writer = Create(kBlock, kMaximum, true);
    const std::size_t recordSpace =
        Platform::Trace::detail::AlignRecord(*Platform::Trace::detail::RecordLength(
            TraceTest::kProviderName, TraceTest::NumberedDescriptor(),
            TraceTest::NumberedFields(0, 0)));
    const auto total = static_cast<std::uint32_t>(3 * kMaximum / recordSpace);
    for (std::uint32_t i = 0; i < total; ++i)
        ASSERT_EQ(TraceTest::AppendNumbered(*writer, 0, i), Error::Success);

    EXPECT_LE(std::filesystem::file_size(FilePath()), kMaximum);
    const auto events = TraceTest::ReadNumbered(*OpenReader());
    ASSERT_FALSE(events.empty());
    // The newest events, without a gap, up to the last one written.
    EXPECT_EQ(events.back().index, total - 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(events[i].whole);
        EXPECT_EQ(events[i].index, events.front().index + i);
    }
    // Only the oldest whole block was given up: at least seven full blocks remain.
    const std::size_t perBlock = (kBlock - Platform::Trace::detail::kBlockHeaderSize) / recordSpace;
    // The block being filled may be nearly empty, which gives the lower bound, or full, which
    // gives the upper.
    EXPECT_GE(events.size(), 7 * perBlock);
    EXPECT_LE(events.size(), 8 * perBlock);
}

}  // namespace
