#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "etw/etw_collection.h"
#include "platform/types/guid.h"

namespace NorvakNetworkTrackingService {

// The intelligence collection's traits: its session, log file, providers and the event-log text of
// a refused row.
struct IntelligenceEventsCollection {
    static constexpr const wchar_t* kSessionName = L"IntelligenceEvents_Activity";
    static constexpr const wchar_t* kLogFileName = L"IntelligenceEvents_ActivityLog.etl";
    static constexpr Platform::Guid kSessionGuid{
        0x347351c0, 0x2b93, 0x48e5, {0xb4, 0xb8, 0x6e, 0xe2, 0xb8, 0xfc, 0x0d, 0x70}};
    static inline const std::vector<Platform::Guid> kProviders{
        {0x92587f55, 0x35b8, 0x44a6, {0x8a, 0x38, 0xef, 0xb7, 0xa4, 0x93, 0x21, 0xf4}},
        {0x5f4cc6c5, 0x23a2, 0x42b0, {0x81, 0xe9, 0xef, 0x1e, 0x99, 0x4f, 0x67, 0x45}},
        {0x25838fc0, 0x3bf7, 0x402e, {0xa7, 0xc4, 0x09, 0xcc, 0x4d, 0x04, 0x74, 0xe6}},
        {0x1b294f65, 0x09bb, 0x4b63, {0x97, 0x8c, 0xc9, 0x97, 0xa9, 0xaa, 0xdd, 0x58}},
        {0xda38c669, 0xafe3, 0x4a6c, {0x81, 0xd8, 0xbd, 0x75, 0x00, 0x0d, 0x41, 0x6b}},
    };
    static constexpr const wchar_t* kInsertionFailedText =
        L"Database Table(IntelligenceEvents) Insertion Failed";
};

// Stores every intelligence event of the five providers as one row of the intelligence tables:
// type, category and event to clear from the properties of those names, every other property as
// the next of nine attribute pairs (further ones dropped), the opcode as the provider ID and the
// event's time as a time value.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_IntelligenceEvents final
    : public CollectionDispatcher<IntelligenceEventsCollection> {
  public:
    explicit ETW_ConsumerDataDispatcher_IntelligenceEvents(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_IntelligenceEvents() override;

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
    // OnEvent's attributes, kept between events for their storage.
    ActivityLogDB::IntelligenceAttributes eventAttributes;
};

// The intelligence collection: "IntelligenceEvents_Activity" writing
// "IntelligenceEvents_ActivityLog.etl". The service always runs it.
using IntelligenceEventsSession = CollectionSession<ETW_ConsumerDataDispatcher_IntelligenceEvents>;

}  // namespace NorvakNetworkTrackingService
