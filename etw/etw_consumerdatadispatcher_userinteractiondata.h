#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "etw/etw_collection.h"
#include "platform/types/guid.h"
#include "platform/types/variant.h"

namespace NorvakNetworkTrackingService {

// The fields of one user-interaction event, each at its default unless the event carries a
// property of its name (whose value converts, for the version and the three numbers). The four
// free-form values refer to the event's own values, so a record lives only as long as its event.
struct UserInteractionRecord {
    std::wstring version;
    Platform::SystemTime localTime;  // the event's timestamp
    std::uint64_t nanoseconds = 0;   // within the second; traced only
    std::int32_t location = 0;
    std::int32_t event = 0;
    std::int32_t eventQualifier = 0;
    const Platform::Variant* oldValue = &kNoValue;
    const Platform::Variant* newValue = &kNoValue;
    const Platform::Variant* eventSpecific1 = &kNoValue;
    const Platform::Variant* eventSpecific2 = &kNoValue;

    // The value of a property the event does not carry.
    static inline const Platform::Variant kNoValue;
};

// The user-interaction collection's traits: its session, log file, providers and the event-log text
// of a refused row.
struct UserInteractionCollection {
    static constexpr const wchar_t* kSessionName = L"UserInteraction_Activity";
    static constexpr const wchar_t* kLogFileName = L"UserInteraction_ActivityLog.etl";
    static constexpr Platform::Guid kSessionGuid{
        0x65dbbc7f, 0x3a5f, 0x4ed0, {0x83, 0x67, 0xd4, 0x4a, 0x08, 0x1e, 0xf9, 0xec}};
    static inline const std::vector<Platform::Guid> kProviders{
        {0x930d46cb, 0x453d, 0x43a4, {0x91, 0x02, 0x4e, 0x15, 0x4c, 0x9b, 0xea, 0xbc}},
        {0x130694e2, 0x3464, 0x4523, {0x94, 0x1d, 0x60, 0x1b, 0x15, 0x66, 0xcd, 0x0f}},
        {0xcd97a305, 0xa5b5, 0x4a18, {0x91, 0x3e, 0xfe, 0xd3, 0x9a, 0x26, 0x7c, 0x1b}},
    };
    static constexpr const wchar_t* kInsertionFailedText =
        L"Database Table(User Interactions) Insertion Failed";
};

// Stores the user-interaction events (first property EventType 30) of the three providers as
// rows of UserInteractions, with the event's time as a time value; every other event is ignored.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_UserInteractionData final
    : public CollectionDispatcher<UserInteractionCollection> {
  public:
    static constexpr std::int32_t kAcceptedEventType = 30;

    explicit ETW_ConsumerDataDispatcher_UserInteractionData(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_UserInteractionData() override;

    // An EventType value that is not a 32-bit number throws ConversionError: nothing is stored.
    void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                 const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                 const Utils::EventDataList& properties) override;

    // Traces the event and stores it when a database is set. One of the four values that does
    // not convert to text throws ConversionError while the trace line is built.
    void ProcessEvent(const UserInteractionRecord& record);
};

// The user-interaction collection: "UserInteraction_Activity" writing
// "UserInteraction_ActivityLog.etl". Runs while its collection switch is on.
using UserInteractionSession = CollectionSession<ETW_ConsumerDataDispatcher_UserInteractionData>;

}  // namespace NorvakNetworkTrackingService
