#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_session.h"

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

// Stores the traffic statistics events (first property EventType 58) of the app/domain provider
// as rows of AppDomainStatistics; every other event is ignored.
//
// Threads: SetDatabase is called before the collection starts; OnEvent and ProcessEvent run on
// the consumer's thread only.
class ETW_ConsumerDataDispatcher_AppDomainStatistics final : public ETW_ConsumerDataDispatcher {
  public:
    static constexpr std::int32_t kAcceptedEventType = 58;

    explicit ETW_ConsumerDataDispatcher_AppDomainStatistics(
        const std::wstring& logFilePath, std::int32_t consumerIntervalMs = kConsumerIntervalMs);
    ~ETW_ConsumerDataDispatcher_AppDomainStatistics() override;

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

    // An EventType value that is not a 32-bit number throws ConversionError: nothing is stored.
    void OnEvent(Platform::Guid providerId, std::int32_t opcode,
                 const Platform::SystemTime& localTime, std::uint64_t nanoseconds,
                 const Utils::EventDataList& properties) override;

    // Traces the fields and stores them when a database is set, an empty description replaced
    // by the name.
    void ProcessEvent(const AppDomainStatisticsRecord& record);

  private:
    ActivityLogDB* EventDatabase() override { return database.get(); }
    const wchar_t* InsertionFailedText() const override {
        return L"Database Table(App Domain Statistics) Insertion Failed";
    }

    std::shared_ptr<ActivityLogDB> database;
};

// The app/domain statistics collection: "AppDomainStatistics_Activity" writing
// "AppDomainStatistics_ActivityLog.etl". Runs while its collection switch is on.
class AppDomainStatisticsSession : public ETWSession {
  public:
    explicit AppDomainStatisticsSession(
        std::int32_t consumerIntervalMs = ETW_ConsumerDataDispatcher::kConsumerIntervalMs);

    void SetDatabase(std::shared_ptr<ActivityLogDB> database);

  private:
    std::shared_ptr<ETW_ConsumerDataDispatcher_AppDomainStatistics> typedDispatcher;
};

}  // namespace NorvakNetworkTrackingService
