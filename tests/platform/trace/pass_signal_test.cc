// The fill signal between a log file's writers and its consumer: a writer whose new block means
// an eighth of the file's blocks are filled since the consumer's mark wakes the waiting consumer,
// once per crossing and never when nobody waits; an interrupt ends the wait at once; a file cut
// short fails the wait instead of raising a signal. A consumer that stored all its pass read says
// so for the blocks before the mark, and a flush of the rest succeeds.
#include "platform/trace/pass_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/trace/log_file_handles.h"
#include "platform/trace/log_format.h"
#include "tests/platform/trace/log_file_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Platform::Error;
using Platform::Trace::PassSignal;
using Platform::Trace::WaitInterrupt;
using Woken = PassSignal::Woken;

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint32_t kBlocks = 16;
// Two filled blocks: the third block started completes the second.
constexpr std::uint32_t kDistance = 3;

class PassSignalTest : public TraceTest::LogFileTest {
  protected:
    void SetUp() override {
        writer_ = Create(kBlock, Platform::Trace::detail::kHeaderSize + kBlocks * kBlock, true);
        ASSERT_NE(writer_, nullptr);
        signal_ = PassSignal::Open(FilePath().wstring());
        ASSERT_NE(signal_, nullptr);
        ASSERT_TRUE(signal_->Mark());
    }

    // Appends events that each fill most of a block, so that each starts a block of its own.
    void StartBlocks(std::uint32_t count) {
        const Platform::Trace::EventFields big =
            Platform::Trace::EventFields().Binary("Data", std::vector<std::uint8_t>(3000, 7));
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(writer_->Append(TraceTest::kProvider, TraceTest::kProviderName,
                                      TraceTest::NumberedDescriptor(), big),
                      Error::Success);
        }
    }

    // A view of the words the header shares, as another process sees them.
    struct Words {
        Platform::Trace::detail::LogFileMapping mapping;
        std::uint32_t& Get(std::uint32_t Platform::Trace::detail::SharedState::*word) {
            auto* state = reinterpret_cast<Platform::Trace::detail::SharedState*>(
                mapping.Data() + Platform::Trace::detail::kSharedStateOffset);
            return state->*word;
        }
        std::uint32_t Load(std::uint32_t Platform::Trace::detail::SharedState::*word) {
            return std::atomic_ref<std::uint32_t>(Get(word)).load();
        }
    };
    Words MapWords() {
        fd_ = Platform::UniqueFd(::open(FilePath().c_str(), O_RDWR | O_CLOEXEC));
        return Words{Platform::Trace::detail::LogFileMapping::MapShared(
            fd_.Get(), Platform::Trace::detail::kHeaderSize)};
    }

    std::unique_ptr<Platform::Trace::LogFileWriter> writer_;
    std::unique_ptr<PassSignal> signal_;
    WaitInterrupt interrupt_;
    Platform::UniqueFd fd_;
};

using Platform::Trace::detail::SharedState;

TEST(PassDistance, AnEighthOfTheBlocksFilledWithoutEverReachingTheBlockCurrentAtTheMark) {
    struct Case {
        std::uint32_t blocks;
        std::uint32_t distance;
    };
    const Case cases[] = {
        {1, 1},   {2, 1},  {3, 2},   // the first block started, or one filled
        {10, 2},  {15, 2}, {16, 3},  // the service's files have ten blocks
        {80, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::Trace::detail::PassDistance(c.blocks), c.distance) << c.blocks;
    EXPECT_EQ(Platform::Trace::detail::PassDistance(kBlocks), kDistance);
}

TEST_F(PassSignalTest, AWaitEndsWhenWritersHaveFilledAnEighthOfTheBlocksSinceTheMark) {
    struct Case {
        const char* what;
        std::uint32_t before;  // blocks started before the wait begins
        std::uint32_t during;  // blocks started while it waits
        std::chrono::milliseconds timeout;
        Woken expected;
    };
    const Case cases[] = {
        {"filled while waiting", 0, kDistance, 60s, Woken::Filled},
        {"filled before the wait", kDistance, 0, 60s, Woken::Filled},
        {"one block short", kDistance - 2, 1, 200ms, Woken::TimedOut},
    };
    Words words = MapWords();
    for (const Case& c : cases) {
        ASSERT_TRUE(signal_->Mark()) << c.what;
        StartBlocks(c.before);
        auto waiting = std::async(std::launch::async, [&] {
            return signal_->Wait(c.timeout, interrupt_, interrupt_.Seen());
        });
        if (c.during > 0) {
            // The writer's block wakes a consumer that sleeps, not one about to look.
            ASSERT_TRUE(TestSupport::WaitUntil(
                [&] { return words.Load(&SharedState::consumersWaiting) == 1; }, 30s, 1ms));
            StartBlocks(c.during);
        }
        EXPECT_EQ(waiting.get(), c.expected) << c.what;
        EXPECT_EQ(words.Load(&SharedState::consumersWaiting), 0u) << c.what;
    }
}

TEST_F(PassSignalTest, WritersWakeOncePerCrossingAndNeverWithoutAWaiter) {
    struct Case {
        const char* what;
        std::uint32_t waiting;  // consumers the header counts as waiting
        std::uint32_t wakes;    // bumps of the wake word after three thresholds of blocks
    };
    const Case cases[] = {
        {"nobody waits", 0, 0},
        {"a consumer waits", 1, 1},
    };
    Words words = MapWords();
    for (const Case& c : cases) {
        ASSERT_TRUE(signal_->Mark()) << c.what;
        std::atomic_ref<std::uint32_t>(words.Get(&SharedState::consumersWaiting)).store(c.waiting);
        const std::uint32_t before = words.Load(&SharedState::passWake);
        StartBlocks(3 * kDistance);
        EXPECT_EQ(words.Load(&SharedState::passWake) - before, c.wakes) << c.what;
        std::atomic_ref<std::uint32_t>(words.Get(&SharedState::consumersWaiting)).store(0);
    }
}

TEST_F(PassSignalTest, APassThatStoredAllItReadSaysSoForTheBlocksBeforeItsMark) {
    Words words = MapWords();
    // A mark before a second block has started names no block completed before it.
    signal_->PublishStoredToTheMark();
    EXPECT_EQ(words.Load(&SharedState::storedBelow), 0u);

    StartBlocks(5);
    ASSERT_TRUE(signal_->Mark());
    StartBlocks(2);  // written while the pass runs
    signal_->PublishStoredToTheMark();
    // The block current at the mark may have taken records after the pass read it.
    EXPECT_EQ(words.Load(&SharedState::storedBelow), words.Load(&SharedState::blocksStarted) - 3);
    EXPECT_EQ(writer_->Flush(), Error::Success);
}

// A flush writes whole pages: blocks smaller than a page start inside one.
using SmallBlocksTest = TraceTest::LogFileTest;
TEST_F(SmallBlocksTest, AFlushOfPartOfTheFileSucceeds) {
    constexpr std::uint32_t kSmall = 1024;
    auto writer = Create(kSmall, Platform::Trace::detail::kHeaderSize + 16 * kSmall, true);
    ASSERT_NE(writer, nullptr);
    const auto signal = PassSignal::Open(FilePath().wstring());
    ASSERT_NE(signal, nullptr);
    const Platform::Trace::EventFields fields =
        Platform::Trace::EventFields().Binary("Data", std::vector<std::uint8_t>(700, 7));
    for (int i = 0; i < 21; ++i) {  // past the end of the file and on from its start
        ASSERT_EQ(writer->Append(TraceTest::kProvider, TraceTest::kProviderName,
                                 TraceTest::NumberedDescriptor(), fields),
                  Error::Success);
        if (i == 13) {
            ASSERT_TRUE(signal->Mark());
        }
    }
    signal->PublishStoredToTheMark();
    EXPECT_EQ(writer->Flush(), Error::Success);
}

TEST_F(PassSignalTest, AnInterruptEndsTheWaitAtOnce) {
    Words words = MapWords();
    auto waiting = std::async(std::launch::async,
                              [&] { return signal_->Wait(10min, interrupt_, interrupt_.Seen()); });
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&] { return words.Load(&SharedState::consumersWaiting) == 1; }, 30s, 1ms));
    interrupt_.Interrupt();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Woken::Interrupted);
    // An interrupt that came before the wait ends it too.
    EXPECT_EQ(signal_->Wait(10min, interrupt_, interrupt_.Seen() - 1), Woken::Interrupted);
}

TEST_F(PassSignalTest, AFileCutShortFailsTheSignalInsteadOfRaisingOne) {
    ASSERT_EQ(::truncate(FilePath().c_str(), 100), 0);
    EXPECT_FALSE(signal_->Mark());
    EXPECT_EQ(signal_->Wait(10min, interrupt_, interrupt_.Seen()), Woken::Failed);
    EXPECT_EQ(PassSignal::Open(FilePath().wstring()), nullptr);
}

TEST_F(PassSignalTest, AFileStartedAnewIsAnotherFile) {
    EXPECT_TRUE(signal_->StillAt(FilePath().wstring()));
    ASSERT_EQ(Platform::Trace::CreateLogFile(FilePath().wstring(), Settings(kBlock, 1 << 20, true)),
              Error::Success);
    EXPECT_FALSE(signal_->StillAt(FilePath().wstring()));
}

}  // namespace
