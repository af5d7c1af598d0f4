#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_session.h"

namespace NorvakNetworkTrackingService {

// Stores every intelligence event of the five providers as one row of the intelligence tables:
// type, category and event to clear from the properties of those names, every other property as
// the next of nine attribute pairs (further ones dropped), the opcode as the provider ID and the
// event's time as a time value.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_IntelligenceEvents final : public ETW_ConsumerDataDispatcher {
  public:
    explicit ETW_ConsumerDataDispatcher_IntelligenceEvents(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_IntelligenceEvents() override;

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

    // A value of EventType, EventCategory or EventToClear that is not a 32-bit number throws
    // ConversionError: nothing is stored for the event.
    void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                 const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                 const Utils::EventDataList& properties) override;

    // Traces the event and stores it when a database is set. An attribute value among the first
    // five that does not convert to text throws ConversionError while the trace line is built.
    void ProcessEvent(const Platform::SystemTime& localTime, std::int32_t providerId,
                      std::int32_t type, std::int32_t category, std::int32_t eventToClear,
                      const ActivityLogDB::IntelligenceAttributes& attributes);

  private:
    ActivityLogDB* EventDatabase() override { return database.get(); }
    const wchar_t* InsertionFailedText() const override {
        return L"Database Table(IntelligenceEvents) Insertion Failed";
    }

    std::shared_ptr<ActivityLogDB> database;
    // OnEvent's attributes, kept between events for their storage.
    ActivityLogDB::IntelligenceAttributes eventAttributes;
};

// The intelligence collection: "IntelligenceEvents_Activity" writing
// "IntelligenceEvents_ActivityLog.etl". The service always runs it.
class IntelligenceEventsSession : public ETWSession {
  public:
    explicit IntelligenceEventsSession(
        std::int32_t consumerIntervalMs = ETW_ConsumerDataDispatcher::kConsumerIntervalMs);

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

  private:
    std::shared_ptr<ETW_ConsumerDataDispatcher_IntelligenceEvents> typedDispatcher;
};

}  // namespace NorvakNetworkTrackingService
