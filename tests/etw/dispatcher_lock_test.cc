// The lock a dispatcher holds across the events of a pass: taken before the first event, given
// up after every batch and at the end of the pass, always on the thread that took it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "etw/etw_consumerdatadispatcher.h"
#include "platform/trace/session.h"
#include "tests/etw/collection_fixture.h"

namespace CollectionTest {
namespace {

using NorvakNetworkTrackingService::ETW_ConsumerDataDispatcher;

constexpr wchar_t kSessionName[] = L"LockTest_Activity";

// Records every hold of its lock: when it was taken and released, on which thread, and whether
// each event ran under one.
class RecordingDispatcher : public ETW_ConsumerDataDispatcher {
  public:
    using ETW_ConsumerDataDispatcher::ETW_ConsumerDataDispatcher;
    ~RecordingDispatcher() override { CloseConsumer(); }

    void OnEvent(Platform::Guid, std::int32_t, const Platform::SystemTime&, std::uint64_t,
                 const Utils::EventDataList&) override {
        const std::lock_guard guard(mutex_);
        eventsUnderHold_.push_back(holding_);
    }

    struct Record {
        int taken = 0;
        int released = 0;
        int releasedOnAnotherThread = 0;
        std::vector<bool> eventsUnderHold;
    };
    Record Snapshot() {
        const std::lock_guard guard(mutex_);
        return {taken_, released_, releasedElsewhere_, eventsUnderHold_};
    }

  protected:
    std::shared_ptr<const void> LockForEvents() override {
        const std::lock_guard guard(mutex_);
        ++taken_;
        holding_ = true;
        return std::make_shared<Hold>(*this);
    }

  private:
    struct Hold {
        explicit Hold(RecordingDispatcher& owner) : owner(owner) {}
        ~Hold() {
            const std::lock_guard guard(owner.mutex_);
            ++owner.released_;
            owner.holding_ = false;
            if (std::this_thread::get_id() != takenOn)
                ++owner.releasedElsewhere_;
        }
        RecordingDispatcher& owner;
        std::thread::id takenOn = std::this_thread::get_id();
    };

    std::mutex mutex_;
    bool holding_ = false;
    int taken_ = 0;
    int released_ = 0;
    int releasedElsewhere_ = 0;
    std::vector<bool> eventsUnderHold_;
};

class DispatcherLockTest : public CollectionFixture {
  protected:
    void SetUp() override {
        CollectionFixture::SetUp();
        Platform::Trace::SessionSettings settings;
        settings.sessionGuid = Guid::NewRandom();
        settings.logFilePath = logFile_;
        Platform::Trace::SessionHandle handle = 0;
        ASSERT_EQ(Platform::Trace::StartSession(kSessionName, settings, handle),
                  Platform::Error::Success);
        ASSERT_EQ(Platform::Trace::EnableProvider(handle, {.providerId = kAppDomainProvider}),
                  Platform::Error::Success);
    }
    void TearDown() override { Platform::Trace::StopSession(kSessionName); }

    static void WriteEvents(int count) {
        for (int i = 0; i < count; ++i)
            Write(kAppDomainProvider, EventFields().Int32("EventType", i));
    }

    const std::wstring logFile_ = (root_.Path() / "lock_test.etl").wstring();
};

TEST_F(DispatcherLockTest, PassHoldsTheLockInBatchesAndGivesItUpAtItsEnd) {
    constexpr int kEvents = 2 * ETW_ConsumerDataDispatcher::kEventsPerLockHold + 3;
    RecordingDispatcher dispatcher(logFile_, false, kShortIntervalMs);
    dispatcher.StartConsuming();
    WriteEvents(kEvents);
    // The worker's passes store the events; once all are seen, nothing may still be held.
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (dispatcher.Snapshot().eventsUnderHold.size() < kEvents &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * kShortIntervalMs));
    auto record = dispatcher.Snapshot();
    ASSERT_EQ(record.eventsUnderHold.size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(record.eventsUnderHold, std::vector<bool>(kEvents, true));
    EXPECT_EQ(record.taken, record.released);
    // At least three holds: two full batches and the rest; more when the events spread over
    // several passes.
    EXPECT_GE(record.taken, 3);
    EXPECT_EQ(record.releasedOnAnotherThread, 0);

    // The stop's last pass, on this thread, holds and releases the lock here.
    WriteEvents(1);
    dispatcher.StopConsuming();
    record = dispatcher.Snapshot();
    EXPECT_EQ(record.eventsUnderHold.size(), static_cast<std::size_t>(kEvents + 1));
    EXPECT_EQ(record.taken, record.released);
    EXPECT_EQ(record.releasedOnAnotherThread, 0);
}

TEST_F(DispatcherLockTest, LastPassTakesTheLockOncePerBatch) {
    constexpr int kEvents = 2 * ETW_ConsumerDataDispatcher::kEventsPerLockHold + 3;
    RecordingDispatcher dispatcher(logFile_, false, kNoPassIntervalMs);
    dispatcher.StartConsuming();
    WriteEvents(kEvents);
    dispatcher.StopConsuming();
    const auto record = dispatcher.Snapshot();
    EXPECT_EQ(record.eventsUnderHold, std::vector<bool>(kEvents, true));
    EXPECT_EQ(record.taken, 3);
    EXPECT_EQ(record.released, 3);
}

}  // namespace
}  // namespace CollectionTest
