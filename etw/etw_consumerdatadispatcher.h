#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/types/guid.h"
#include "platform/types/time.h"
#include "utils/etw_consumer_helper.h"
#include "utils/event_data.h"

namespace NorvakNetworkTrackingService {

// Base of the dispatchers that turn the events of one trace log file into database rows. It owns
// the consumer that reads the file and routes each decoded event to OnEvent of the concrete
// dispatcher; a new consumer is made at every start, so a restarted collection reads the file
// from its beginning.
//
// Threads: StartConsuming and StopConsuming are called from the owner's thread, one at a time.
// OnEvent runs on the consumer's worker thread (and, during StopConsuming's last pass, on the
// caller's), one event at a time. Concrete dispatchers must call CloseConsumer in their
// destructors, so that no event reaches a partly destroyed object.
//
// Consecutive events of a pass are handled under one hold of the lock that LockForEvents gives
// (the database's): the three collections share one connection, and handing its lock from
// thread to thread at every event cost more CPU than all the rest the service does for an
// event. The hold ends after kEventsPerLockHold events and at the end of every pass, so another
// thread waits for at most one batch. Never stop a collection while holding that lock.
class ETW_ConsumerDataDispatcher {
  public:
    // The interval of the consumer's passes over the file in the service.
    static constexpr std::int32_t kConsumerIntervalMs = 10000;
    static constexpr int kEventsPerLockHold = 16;

    ETW_ConsumerDataDispatcher(const std::wstring& logFilePath, bool realTime,
                               std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    virtual ~ETW_ConsumerDataDispatcher();

    ETW_ConsumerDataDispatcher(const ETW_ConsumerDataDispatcher&) = delete;
    ETW_ConsumerDataDispatcher& operator=(const ETW_ConsumerDataDispatcher&) = delete;

    // Handles one decoded event. An exception leaving it ends the handling of that one event.
    virtual void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                         const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                         const Utils::EventDataList& properties) = 0;

    // Replaces the consumer by a new one (the old one is closed and joined) and opens it,
    // resuming after the last event it delivered; the first pass comes one interval later.
    // A file that cannot be opened leaves the new consumer closed, without a thread.
    void StartConsuming();

    // Makes one last pass over the file, so that the events written up to the stop reach the
    // dispatcher, then closes the consumer. Harmless when none is open.
    void StopConsuming();

  protected:
    // Closes and releases the consumer without a last pass.
    void CloseConsumer();

    // The lock to hold while handling events, taken on the consumer's thread; nothing when the
    // events need none.
    virtual std::shared_ptr<const void> LockForEvents() { return nullptr; }

  private:
    // Runs OnEvent; an exception ends that one event here rather than in the consumer.
    void DispatchEvent(const Platform::Guid& providerId, long opcode,
                       const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                       const Utils::EventDataList& properties);
    // Releases the lock held for the events of the pass.
    void EndLockHold();

    std::wstring logFilePath;
    bool realTime;
    std::int32_t consumerIntervalMs;
    std::shared_ptr<Utils::ETWConsumerHelper> consumer;
    // Used only by the thread that runs the pass (the worker, or StopConsuming's caller after
    // the worker has been joined).
    std::shared_ptr<const void> heldLock;
    int eventsUnderHeldLock = 0;
};

}  // namespace NorvakNetworkTrackingService
