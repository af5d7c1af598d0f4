#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher.h"
#include "etw/etw_session.h"

namespace NorvakNetworkTrackingService {

// What one event collection is made of comes from a small traits type per collection: the trace
// session's name (kSessionName) and GUID (kSessionGuid), its log file in the activity-log
// directory (kLogFileName), the providers enabled in it (kProviders), and the event-log text of a
// row its table refuses (kInsertionFailedText).
//
// CollectionDispatcher holds what every collection's dispatcher shares (its database and how a
// refused row is reported); the concrete dispatcher adds how its events become rows. A concrete
// dispatcher still closes its consumer in its own destructor, so that no event reaches it while
// it is destroyed.
//
// Threads: SetDatabase is called before the collection starts.
template <typename Traits>
class CollectionDispatcher : public ETW_ConsumerDataDispatcher {
  public:
    using Collection = Traits;

    void SetDatabase(std::shared_ptr<ActivityLogDB> databaseValue) {
        database = std::move(databaseValue);
    }

  protected:
    CollectionDispatcher(const std::wstring& logFilePath, std::int32_t consumerIntervalMs)
        : ETW_ConsumerDataDispatcher(logFilePath, false, consumerIntervalMs) {}

    std::shared_ptr<ActivityLogDB> database;

  private:
    ActivityLogDB* EventDatabase() override { return database.get(); }
    const wchar_t* InsertionFailedText() const override { return Traits::kInsertionFailedText; }
};

// One collection's session: the trace session its traits name, writing its log file, and the
// dispatcher that reads it.
template <typename Dispatcher>
class CollectionSession : public ETWSession {
  public:
    using Collection = typename Dispatcher::Collection;

    explicit CollectionSession(
        std::int32_t consumerIntervalMs = ETW_ConsumerDataDispatcher::kConsumerIntervalMs)
        : typedDispatcher(ConfigureCollection<Dispatcher>(
              Collection::kSessionName, Collection::kLogFileName, Collection::kSessionGuid,
              Collection::kProviders, consumerIntervalMs)) {}

    void SetDatabase(std::shared_ptr<ActivityLogDB> database) {
        typedDispatcher->SetDatabase(std::move(database));
    }

  private:
    std::shared_ptr<Dispatcher> typedDispatcher;
};

}  // namespace NorvakNetworkTrackingService
