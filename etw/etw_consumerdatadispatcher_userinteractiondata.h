#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_session.h"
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

// Stores the user-interaction events (first property EventType 30) of the three providers as
// rows of UserInteractions, with the event's time as a time value; every other event is ignored.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_UserInteractionData final : public ETW_ConsumerDataDispatcher {
  public:
    static constexpr std::int32_t kAcceptedEventType = 30;

    explicit ETW_ConsumerDataDispatcher_UserInteractionData(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_UserInteractionData() override;

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

    // An EventType value that is not a 32-bit number throws ConversionError: nothing is stored.
    void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                 const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                 const Utils::EventDataList& properties) override;

    // Traces the event and stores it when a database is set. One of the four values that does
    // not convert to text throws ConversionError while the trace line is built.
    void ProcessEvent(const UserInteractionRecord& record);

  private:
    ActivityLogDB* EventDatabase() override { return database.get(); }
    const wchar_t* InsertionFailedText() const override {
        return L"Database Table(User Interactions) Insertion Failed";
    }

    std::shared_ptr<ActivityLogDB> database;
};

// The user-interaction collection: "UserInteraction_Activity" writing
// "UserInteraction_ActivityLog.etl". Runs while its collection switch is on.
class UserInteractionSession : public ETWSession {
  public:
    explicit UserInteractionSession(
        std::int32_t consumerIntervalMs = ETW_ConsumerDataDispatcher::kConsumerIntervalMs);

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

  private:
    std::shared_ptr<ETW_ConsumerDataDispatcher_UserInteractionData> typedDispatcher;
};

}  // namespace NorvakNetworkTrackingService
