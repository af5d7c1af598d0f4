#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "etw/etw_collection.h"
#include "platform/types/guid.h"

namespace NorvakNetworkTrackingService {

// The fields of one app/domain statistics event, each at its default unless the event carries a
// property of its name whose value converts.
struct AppDomainStatisticsRecord {
    std::wstring name;
    std::wstring description;
    std::wstring category;
    std::int32_t priority = 0;
    std::int64_t timeStart = 0;  // seconds since 1970, as the provider sends them
    std::int64_t timeEnd = 0;
    std::int64_t bandwidthUp = 0;
    std::int64_t bandwidthDown = 0;
    std::int32_t networkInterfaceType = 0;
    std::wstring macAddress;
    std::wstring networkName;
    std::wstring bssid;
    std::int32_t apScore = 0;
    std::wstring currentProfile;
};

// The app/domain statistics collection's traits: its session, log file, providers and the event-log
// text of a refused row.
struct AppDomainStatisticsCollection {
    static constexpr const wchar_t* kSessionName = L"AppDomainStatistics_Activity";
    static constexpr const wchar_t* kLogFileName = L"AppDomainStatistics_ActivityLog.etl";
    static constexpr Platform::Guid kSessionGuid{
        0x39d50518, 0x76bb, 0x428b, {0xb1, 0x35, 0x3c, 0xc8, 0xf3, 0x41, 0x0c, 0x75}};
    static inline const std::vector<Platform::Guid> kProviders{
        {0x02546db8, 0x2797, 0x47e1, {0x85, 0x61, 0xc7, 0x91, 0xcd, 0xca, 0xbd, 0xb0}},
    };
    static constexpr const wchar_t* kInsertionFailedText =
        L"Database Table(App Domain Statistics) Insertion Failed";
};

// Stores the traffic statistics events (first property EventType 58) of the app/domain provider
// as rows of AppDomainStatistics; every other event is ignored.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_AppDomainStatistics final
    : public CollectionDispatcher<AppDomainStatisticsCollection> {
  public:
    static constexpr std::int32_t kAcceptedEventType = 58;

    explicit ETW_ConsumerDataDispatcher_AppDomainStatistics(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_AppDomainStatistics() override;

    // An EventType value that is not a 32-bit number throws ConversionError: nothing is stored.
    void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                 const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                 const Utils::EventDataList& properties) override;

    // Traces the fields and stores them when a database is set, an empty description replaced
    // by the name.
    void ProcessEvent(const AppDomainStatisticsRecord& record);
};

// The app/domain statistics collection: "AppDomainStatistics_Activity" writing
// "AppDomainStatistics_ActivityLog.etl". Runs while its collection switch is on.
using AppDomainStatisticsSession =
    CollectionSession<ETW_ConsumerDataDispatcher_AppDomainStatistics>;

}  // namespace NorvakNetworkTrackingService
