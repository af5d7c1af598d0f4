#include "etw/etw_consumerdatadispatcher.h"

#include <exception>
#include <utility>

namespace NorvakNetworkTrackingService {

ETW_ConsumerDataDispatcher::ETW_ConsumerDataDispatcher(const std::wstring& logFilePathValue,
                                                       bool realTimeValue,
                                                       std::int32_t consumerIntervalMsValue)
    : logFilePath(logFilePathValue),
      realTime(realTimeValue),
      consumerIntervalMs(consumerIntervalMsValue) {}

ETW_ConsumerDataDispatcher::~ETW_ConsumerDataDispatcher() {
    CloseConsumer();
}

void ETW_ConsumerDataDispatcher::StartConsuming() {
    // The handler holds a plain pointer: this object owns the consumer and closes it before it
    // goes away itself.
    Utils::EventHandler handler =
        [this](const Platform::Guid& providerId, long opcode, const Platform::SystemTime& localTime,
               std::uint64_t nanoseconds, const Utils::EventDataList& properties) {
            DispatchEvent(providerId, opcode, localTime, nanoseconds, properties);
        };
    auto next = std::make_shared<Utils::ETWConsumerHelper>(L"", logFilePath, realTime,
                                                           std::move(handler), consumerIntervalMs);
    next->SetPassEndHandler([this] { EndLockHold(); });
    consumer = std::move(next);
    consumer->Open(true);
}

void ETW_ConsumerDataDispatcher::StopConsuming() {
    if (consumer)
        consumer->CloseAfterLastPass();
}

void ETW_ConsumerDataDispatcher::CloseConsumer() {
    if (consumer)
        consumer->Close();
    consumer.reset();
}

void ETW_ConsumerDataDispatcher::DispatchEvent(const Platform::Guid& providerId, long opcode,
                                               const Platform::SystemTime& localTime,
                                               std::uint64_t nanoseconds,
                                               const Utils::EventDataList& properties) {
    if (!heldLock)
        heldLock = LockForEvents();
    try {
        OnEvent(providerId, static_cast<std::int32_t>(opcode), localTime, nanoseconds, properties);
    } catch (const std::exception&) {
        // A value that does not convert (or any other failure) loses only this event.
    }
    if (++eventsUnderHeldLock >= kEventsPerLockHold)
        EndLockHold();
}

void ETW_ConsumerDataDispatcher::EndLockHold() {
    heldLock.reset();
    eventsUnderHeldLock = 0;
}

}  // namespace NorvakNetworkTrackingService
