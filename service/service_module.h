#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/activitylogdb.h"
#include "etw/etw_consumerdatadispatcher_appdomainstatistics.h"
#include "etw/etw_consumerdatadispatcher_intelligenceevents.h"
#include "etw/etw_consumerdatadispatcher_userinteractiondata.h"
#include "platform/root/instance_lock.h"
#include "platform/service/service_manager.h"
#include "platform/sync/message_queue.h"
#include "service/service_configuration.h"
#include "upload/activitylogdbuploader.h"
#include "utils/etw_provider_helper.h"
#include "utils/reg_monitor.h"

namespace NorvakNetworkTrackingService {

// The service module: the one object that turns the executable into the service. It decides
// whether the process runs under the service manager or as an ordinary process, reports the
// service states, creates the long-lived objects in a fixed order during start-up and tears them
// down in a fixed order when asked to stop.
//
// Threads: in service mode the dispatcher thread (the process main thread) runs ControlHandler
// and ShutDown; ServiceEntry, RunService, StartUp and the message loop run on the service
// thread. In process mode RunService runs on the main thread and a stop signal runs ShutDown on
// the signal watcher's thread. ShutDown waits until StartUp has finished and runs at most once.
class CNorvakNetworkTrackingServiceModule {
  public:
    CNorvakNetworkTrackingServiceModule();
    ~CNorvakNetworkTrackingServiceModule();
    CNorvakNetworkTrackingServiceModule(const CNorvakNetworkTrackingServiceModule&) = delete;
    CNorvakNetworkTrackingServiceModule& operator=(const CNorvakNetworkTrackingServiceModule&) =
        delete;

    // The process entry of a start (AnswerCommandLine has dealt with every other command
    // line): Launch once the machine root's instance lock is taken (another running service: a
    // message on stderr and exit code 1). Returns the process exit code.
    int ProcessEntry();

    // Chooses service or process mode from the application registration and runs in it.
    std::uint32_t Launch();

    // Entry of the service thread under the dispatcher.
    void ServiceEntry();

    // Start-up and message loop; returns 0 when the loop has ended.
    int RunService();

    void StartUp();

    // Runs on the dispatcher thread; always NO_ERROR.
    std::uint32_t ControlHandler(Platform::Service::Control control, std::uint32_t eventType);

    void ShutDown();

    // The live switches: start-up evaluates both once, then the registry monitor's thread on
    // every change of DataCollection (id 0) or DataUploading (id 1).
    void EvaluateDataCollection();
    void EvaluateDataUploading();
    void OnSwitchChanged(std::uint32_t id);

    // An information entry (category 0, event ID 0) under the service name, at most 255
    // characters; also printed on standard output when not running as a service.
    void LogServiceEvent(const wchar_t* format, ...);

    const ServiceConfiguration& Configuration() const { return configuration_; }

  private:
    // Reads DataCollection, unless the server refused uploads, and applies its intelligence bit
    // to the database; false when it was not read.
    bool ReadDataCollection();
    // Writes the marker row once and starts or stops the user-interaction and app/domain
    // collections as the last DataCollection value read says.
    void ApplyCollectionSwitches();

    void ReportStatus();
    void MarkStartUpFinished();
    void WaitForStartUpFinished();

    // Held from the start to the end of the process, so one service runs per machine root.
    std::optional<Platform::InstanceLock> instanceLock_;

    // Framework part: what the service manager sees.
    std::wstring serviceName_;
    Platform::Service::ServiceStatus status_;
    std::atomic<Platform::Service::State> currentState_{Platform::Service::State::Stopped};
    std::optional<Platform::Service::StatusHandle> statusHandle_;
    std::mutex statusMutex_;
    bool isService_ = true;
    Platform::MessageQueue serviceThreadMessages_;

    // Start-up and shut-down must not interleave.
    std::mutex lifecycleMutex_;
    std::condition_variable startUpFinishedChanged_;
    bool startUpFinished_ = false;
    std::atomic<bool> shutDownStarted_{false};

    // The long-lived objects, released in reverse order at process exit.
    std::shared_ptr<Utils::RegMonitor> registryMonitor_;
    AppDomainStatisticsSession appDomainStatisticsSession_;
    UserInteractionSession userInteractionSession_;
    IntelligenceEventsSession intelligenceEventsSession_;
    std::shared_ptr<ActivityLogDB> database_;
    std::shared_ptr<ActivityLogDBUploader> uploader_;
    std::int64_t serviceStartTime_ = 0;  // time value of start-up, for the marker row
    bool markerWritten_ = false;
    ServiceConfiguration configuration_;
    std::uint32_t collectionSwitches_ = 0;  // last DataCollection value read
    std::uint32_t uploadingSwitch_ = 0;     // last DataUploading value read
    Utils::ETWProviderHelper traceProviderHelper_{Utils::traceProvider};
};

}  // namespace NorvakNetworkTrackingService
