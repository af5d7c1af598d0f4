// A consumer whose interval is long still keeps up with a log file that fills: writers bring
// its pass forward once an eighth of the file's blocks are filled with new events (not at the
// first event), and Close ends its wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "pipeline/etw_consumer_helper.h"
#include "platform/trace/provider.h"
#include "platform/trace/session.h"
#include "tests/support/log_file_words.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Platform::Guid;
using Platform::Trace::EventFields;

constexpr Guid kProvider{0x5E5E5E5E, 0x4321, 0x5678, {9, 8, 7, 6, 5, 4, 3, 1}};
// Longer than any test runs: a pass that comes is an early one.
constexpr std::int32_t kIntervalMs = 10 * 60 * 1000;
constexpr wchar_t kSessionName[] = L"EarlyPassTest";

class ConsumerEarlyPassTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform::Trace::SessionSettings settings;
        settings.sessionGuid = Guid::NewRandom();
        settings.logFilePath = LogPath();
        settings.maximumFileSizeMb = 1;  // 15 blocks of 64 KiB
        Platform::Trace::SessionHandle handle = 0;
        ASSERT_EQ(Platform::Trace::StartSession(kSessionName, settings, handle),
                  Platform::Error::Success);
        ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = kProvider}),
                  Platform::Error::Success);
        consumer_ = std::make_unique<Utils::ETWConsumerHelper>(
            L"", LogPath(), false,
            [this](const Guid&, long, const Platform::SystemTime&, std::uint64_t,
                   const Utils::EventDataList&) { ++delivered_; },
            kIntervalMs);
        consumer_->SetPassEndHandler([this] { ++passes_; });
        consumer_->Open(true);
        ASSERT_TRUE(consumer_->IsOpen());
    }

    void TearDown() override {
        consumer_->Close();
        Platform::Trace::StopSession(kSessionName);
    }

    std::wstring LogPath() const { return (root_.Path() / "EarlyPass.etl").wstring(); }

    // Whether the consumer has marked the file and sleeps in its wait, as the file's header
    // counts it: only then do the blocks written count towards its next pass.
    bool ConsumerWaits() const {
        return TestSupport::SharedWord(root_.Path() / "EarlyPass.etl",
                                       &Platform::Trace::detail::SharedState::consumersWaiting) ==
               1;
    }

    // Events of nearly a block each, so that each starts a block of its own.
    static void WriteBlocks(int count) {
        const EventFields big = EventFields().AnsiString("Blob", std::string(60000, 'x'));
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(Platform::Trace::WriteEvent(kProvider, "EarlyPassProvider", {}, big),
                      Platform::Error::Success);
        }
    }

    TestSupport::TempMachineRoot root_;
    std::atomic<int> delivered_{0};
    std::atomic<int> passes_{0};
    std::unique_ptr<Utils::ETWConsumerHelper> consumer_;
};

TEST_F(ConsumerEarlyPassTest, APassComesEarlyOnceAnEighthOfTheFileIsFilled) {
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return ConsumerWaits(); }, 30s, 1ms));
    // An eighth of 15 blocks is one. The first event starts the file's first block.
    WriteBlocks(1);
    // A wake-up that finds too little to pass looks from outside just like no wake-up at all,
    // so the check comes after a time well past the file watch's reaction.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(passes_, 0) << "a block that is not yet filled waits for the interval";
    // The second event starts another block, which fills the first, and wakes the consumer; the
    // pass delivers what the file holds by then.
    WriteBlocks(1);
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return passes_ >= 1 && delivered_ >= 1; }, 60s));
    // The next early pass counts from the start of that one.
    const int before = delivered_;
    WriteBlocks(3);
    EXPECT_TRUE(
        TestSupport::WaitUntil([&] { return passes_ >= 2 && delivered_ >= before + 1; }, 60s));
}

TEST_F(ConsumerEarlyPassTest, CloseEndsTheWaitAtOnce) {
    std::this_thread::sleep_for(100ms);  // into the wait
    auto closing = std::async(std::launch::async, [&] { consumer_->Close(); });
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(consumer_->IsRunning());
}

}  // namespace
