#include "etw/etw_session.h"

#include <utility>

namespace NorvakNetworkTrackingService {

ETWSession::~ETWSession() {
    Stop();
}

void ETWSession::Configure(std::shared_ptr<Utils::ETWControllerHelper> controllerValue,
                           std::shared_ptr<ETW_ConsumerDataDispatcher> dispatcherValue,
                           const std::wstring& logFilePathValue,
                           const std::vector<Platform::Guid>& providerList,
                           std::int32_t levelValue) {
    controller = std::move(controllerValue);
    dispatcher = std::move(dispatcherValue);
    if (dispatcher) {
        // The consumer runs only while the session does (started after it, stopped before it),
        // so the controller is never used from two threads at once.
        dispatcher->SetLogFileRenewal(
            [weak = std::weak_ptr<Utils::ETWControllerHelper>(controller)] {
                const auto running = weak.lock();
                return running && running->RenewLogFile();
            });
    }
    if (controller && dispatcher) {
        // What was stored of the file, so that a file behind it after a power cut is gone on
        // with above it.
        controller->SetTakenSequences(
            [weak = std::weak_ptr<ETW_ConsumerDataDispatcher>(dispatcher)] {
                const auto running = weak.lock();
                return running ? running->KeptPosition().value_or(Platform::Trace::ReadPosition())
                               : Platform::Trace::ReadPosition();
            });
    }
    logFilePath = logFilePathValue;
    providers = providerList;
    level = levelValue;
}

void ETWSession::Start() {
    if (!tracing && !logFilePath.empty() && controller) {
        tracing = true;
        // A session of this name may still run from a killed run, with or without its file.
        std::vector<Platform::Guid> enabling = providers;
        static_cast<void>(
            controller->StartTracing(static_cast<std::uint8_t>(level), enabling, true));
    }
    if (!consuming && dispatcher) {
        consuming = true;
        dispatcher->StartConsuming();
    }
}

void ETWSession::Stop() {
    if (consuming && dispatcher) {
        consuming = false;
        dispatcher->StopConsuming();
    }
    if (tracing && controller) {
        tracing = false;
        static_cast<void>(controller->StopTracing());
    }
}

}  // namespace NorvakNetworkTrackingService
