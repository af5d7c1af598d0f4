#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "etw/etw_consumerdatadispatcher.h"
#include "platform/types/guid.h"
#include "utils/etw_controller_helper.h"
#include "utils/paths.h"

namespace NorvakNetworkTrackingService {

// One event collection: the trace session that writes a log file, and the dispatcher whose
// consumer reads it. Start and Stop are idempotent; the consumer is always started after its
// session and stopped before it. The log file outlives a stop: the next Start goes on writing it,
// so what the last pass left behind the read position is stored then. A session of the same
// name left running by an earlier run (a killed service) is taken over as it is when it writes
// this file with these settings, and stopped and created anew otherwise (its file gone, or other
// settings).
//
// Threads: Configure, Start, Stop and the derived classes' SetDatabase are called from one
// thread at a time (the service's start-up, switch and stop paths); none takes a lock.
class ETWSession {
  public:
    // The level at which the collections enable their providers (information).
    static constexpr std::int32_t kLevel = 4;
    // Maximum size of each collection's circular log file.
    static constexpr std::uint32_t kMaximumFileSizeMb = 10;

    ETWSession() = default;
    // Stops as Stop does.
    ~ETWSession();

    ETWSession(const ETWSession&) = delete;
    ETWSession& operator=(const ETWSession&) = delete;

    void Configure(std::shared_ptr<Utils::ETWControllerHelper> controller,
                   std::shared_ptr<ETW_ConsumerDataDispatcher> dispatcher,
                   const std::wstring& logFilePath, const std::vector<Platform::Guid>& providers,
                   std::int32_t level);

    // Starts the session (its status is not examined: a failed session still counts as
    // started), then the consumer. Does nothing for what is already started.
    void Start();

    // Stops the consumer, after its last pass over the file, then flushes and stops the session.
    // Does nothing for what is not started.
    void Stop();

  protected:
    // Configures the collection from its constants: the controller of the named session writing
    // the named file in the activity-log directory, and the dispatcher made for that path.
    template <typename Dispatcher>
    std::shared_ptr<Dispatcher> ConfigureCollection(const std::wstring& sessionName,
                                                    const std::wstring& logFileName,
                                                    const Platform::Guid& sessionGuid,
                                                    const std::vector<Platform::Guid>& providers,
                                                    std::int32_t consumerIntervalMs);

  private:
    std::shared_ptr<Utils::ETWControllerHelper> controller;
    std::shared_ptr<ETW_ConsumerDataDispatcher> dispatcher;
    std::wstring logFilePath;
    std::vector<Platform::Guid> providers;
    std::int32_t level = kLevel;
    bool tracing = false;
    bool consuming = false;
};

template <typename Dispatcher>
std::shared_ptr<Dispatcher> ETWSession::ConfigureCollection(
    const std::wstring& sessionName, const std::wstring& logFileName,
    const Platform::Guid& sessionGuid, const std::vector<Platform::Guid>& providerList,
    std::int32_t consumerIntervalMs) {
    const std::wstring path = Utils::GetActivityLogFilePath(logFileName);
    auto sessionController = std::make_shared<Utils::ETWControllerHelper>(
        sessionName, path, false, sessionGuid, kMaximumFileSizeMb);
    auto typed = std::make_shared<Dispatcher>(path, consumerIntervalMs);
    Configure(std::move(sessionController), typed, path, providerList, kLevel);
    return typed;
}

}  // namespace NorvakNetworkTrackingService
