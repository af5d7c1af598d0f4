#include "service/service_module.h"

#include <cstdarg>
#include <cwchar>
#include <iostream>
#include <thread>
#include <vector>

#include "machine/machine_facts.h"
#include "platform/eventlog/event_log.h"
#include "platform/registry/registry.h"
#include "platform/root/instance_lock.h"
#include "platform/types/text.h"
#include "service/exit_code.h"
#include "service/service_registration.h"
#include "settings/service_names.h"
#include "settings/setting_definitions.h"
#include "utils/event_log.h"
#include "utils/exception.h"
#include "utils/files.h"
#include "utils/paths.h"
#include "utils/trace_log.h"
#include "utils/version_info.h"

namespace NorvakNetworkTrackingService {
namespace {

using Platform::Service::Control;
using Platform::Service::State;
namespace Registry = Platform::Registry;

constexpr const char* kTraceSource = "norvaknetworktrackingservice";
constexpr const char* kProgramName = "norvaknetworktrackingservice";
constexpr int kExitSecondInstance = 1;
constexpr std::size_t kServiceEventTextLength = 256;       // characters, terminator included
constexpr std::size_t kLocalServiceBufferBytes = 260 * 2;  // 260 UTF-16 characters

// The LocalService value counts only as a text value that fits its buffer and is empty or
// ends with its terminating zero.
bool HasLocalServiceValue() {
    Registry::Value value;
    if (Registry::QueryValue(Registry::Root::ClassesRoot, kAppIdRegistrationKey, kLocalServiceValue,
                             value) != Platform::Error::Success) {
        return false;
    }
    if (value.type != Registry::ValueType::String &&
        value.type != Registry::ValueType::ExpandString) {
        return false;
    }
    const auto& data = value.data;
    if (data.size() > kLocalServiceBufferBytes)
        return false;
    if (data.empty())
        return true;
    return data.size() % 2 == 0 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
}

// printf-style text cut to the event text's 255 characters.
std::wstring FormatServiceEventText(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer(kServiceEventTextLength);
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written >= 0)
            break;
        // vswprintf fails both for a text that does not fit and for a bad format; stop growing
        // once the buffer is far beyond any text we would keep.
        if (buffer.size() >= (1u << 16)) {
            buffer[0] = L'\0';
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    std::wstring text(buffer.data());
    if (text.size() > kServiceEventTextLength - 1)
        text.resize(kServiceEventTextLength - 1);
    return text;
}

}  // namespace

CNorvakNetworkTrackingServiceModule::CNorvakNetworkTrackingServiceModule()
    : serviceName_(kServiceName) {
    status_.serviceType = Platform::Service::kServiceWin32OwnProcess;
    status_.currentState = State::Stopped;
    status_.controlsAccepted = Platform::Service::kAcceptStop;
}

CNorvakNetworkTrackingServiceModule::~CNorvakNetworkTrackingServiceModule() = default;

int CNorvakNetworkTrackingServiceModule::ProcessEntry() {
    // Two services on one machine root would read the same log files and stop each other's
    // sessions: a second one leaves before it touches anything.
    Platform::InstanceLock::Refusal refusal;
    instanceLock_ = Platform::InstanceLock::Acquire(refusal);
    if (!instanceLock_) {
        std::cerr << kProgramName << ": ";
        if (refusal.error == Platform::Error::AlreadyExists) {
            std::cerr << "the service already runs on this machine root";
            if (refusal.holderPid > 0)
                std::cerr << " (process " << refusal.holderPid << ")";
            std::cerr << "; nothing started (stop that one first, or point NORVAK_ROOT elsewhere)";
        } else {
            std::cerr << "cannot lock " << Platform::InstanceLock::LockPath().string() << " (error "
                      << Platform::ToNumber(refusal.error) << "); nothing started";
        }
        std::cerr << std::endl;
        return kExitSecondInstance;
    }
    return ToExitCode(Launch());
}

std::uint32_t CNorvakNetworkTrackingServiceModule::Launch() {
    for (const wchar_t* key : {kAppIdKey, kAppIdRegistrationKey}) {
        const Platform::Error opened = Registry::OpenKey(Registry::Root::ClassesRoot, key);
        if (opened != Platform::Error::Success) {
            const std::string problem = Registry::LastHiveProblem();
            std::cerr << kProgramName << ": cannot start: "
                      << (problem.empty() ? "HKEY_CLASSES_ROOT\\" + Platform::WideToUtf8Lossy(key) +
                                                " is missing, so it is not registered: run "
                                                "-RegServer (or -Service to install it as a "
                                                "service)"
                                          : problem)
                      << std::endl;
            status_.win32ExitCode = Platform::ToNumber(opened);
            return status_.win32ExitCode;
        }
    }
    // The settings then read as their defaults; an operator should hear why.
    if (Registry::OpenKey(Registry::Root::LocalMachine, L"") != Platform::Error::Success)
        std::cerr << kProgramName << ": " << Registry::LastHiveProblem()
                  << "; every setting reads as its default" << std::endl;
    isService_ = HasLocalServiceValue();

    if (isService_) {
        const Platform::Error dispatched =
            Platform::Service::RunDispatcher(serviceName_, [this] { ServiceEntry(); });
        if (dispatched == Platform::Error::FailedServiceControllerConnect) {
            std::cerr << kProgramName << ": registered as a service: start it with "
                      << ServiceStartCommand() << " (or run -RegServer to run it by hand)"
                      << std::endl;
        } else if (dispatched != Platform::Error::Success) {
            std::cerr << kProgramName << ": cannot run as a service (error "
                      << Platform::ToNumber(dispatched) << ")" << std::endl;
        }
        if (dispatched != Platform::Error::Success)
            status_.win32ExitCode = Platform::ToNumber(dispatched);
    } else {
        // A foreground run stops in order on Ctrl-C or SIGTERM, as a service stop would.
        Platform::Service::StopSignalWatcher stopSignals([this] { ShutDown(); });
        status_.win32ExitCode = static_cast<std::uint32_t>(RunService());
    }
    return status_.win32ExitCode;
}

void CNorvakNetworkTrackingServiceModule::ServiceEntry() {
    traceProviderHelper_.Register();
    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource, L"Starting --------------------");
    Utils::WriteEventLog(L"Service Starting", Platform::EventLog::EntryType::Success,
                         Utils::kCategoryService, Utils::kEventIdServiceLifecycle, kServiceName);
    const std::int32_t sleepMs = ReadDebugSleepServiceStart();
    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource,
               L"Sleeping %d miliseconds before Continuing to start...", sleepMs);
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource,
               L"Sleep Done, Service Startup Continuing NOW!.....");

    {
        std::lock_guard lock(statusMutex_);
        status_.controlsAccepted |= Platform::Service::kAcceptShutdown |
                                    Platform::Service::kAcceptPowerEvent |
                                    Platform::Service::kAcceptPreShutdown;
    }
    currentState_.store(State::StartPending);
    statusHandle_ = Platform::Service::RegisterControlHandler(
        serviceName_, [this](Control control, std::uint32_t eventType) {
            return ControlHandler(control, eventType);
        });
    if (!statusHandle_) {
        LogServiceEvent(L"Handler not installed");
        std::cerr << kProgramName
                  << ": the service manager took no control handler; the service did not start"
                  << std::endl;
        return;
    }
    {
        std::lock_guard lock(statusMutex_);
        status_.win32ExitCode = 0;
        status_.checkPoint = 0;
        status_.waitHint = 0;
    }
    ReportStatus();

    const int exitCode = RunService();
    {
        std::lock_guard lock(statusMutex_);
        status_.win32ExitCode = static_cast<std::uint32_t>(exitCode);
    }
    currentState_.store(State::Stopped);
    ReportStatus();
    LogServiceEvent(L"Service stopped");
}

int CNorvakNetworkTrackingServiceModule::RunService() {
    State expected = State::StartPending;
    if (isService_ && currentState_.compare_exchange_strong(expected, State::Running)) {
        LogServiceEvent(L"Service started/resumed");
        ReportStatus();
    }
    StartUp();
    Platform::Message message;
    while (serviceThreadMessages_.Get(message)) {
    }
    return 0;
}

void CNorvakNetworkTrackingServiceModule::StartUp() {
    // Each step runs whatever became of the one before; failures report themselves.
    configuration_ = ReadServiceConfiguration();

    database_ = std::make_shared<ActivityLogDB>();
    const std::wstring productVersion = Utils::GetProductVersion();
    Utils::CreateDirectoryTree(Utils::GetActivityLogFilePath(L""));
    const std::int32_t maxRowsIntelligenceUX = ReadMaxRowsIntelligenceUXTable();
    const std::int32_t rowsToPrune = ReadNumRowsToPruneIntelligenceUXTable();
    database_->OpenDatabase(productVersion, maxRowsIntelligenceUX, rowsToPrune);
    database_->DropMachineData();
    database_->CreateTables();

    std::int32_t wiredCount = 0;
    std::int32_t wirelessCount = 0;
    CountMakerAdapters(wiredCount, wirelessCount);
    const Platform::Guid machineGuid = GetMachineGUID();
    const std::wstring manufacturer = GetManufacturer();
    const std::wstring model = GetModel();
    const std::wstring country = GetCountry();
    database_->TableInsertIntoMachineData(machineGuid, country, model, manufacturer, wiredCount,
                                          wirelessCount);
    serviceStartTime_ = GetCurrentTimeValue();

    uploader_ = std::make_shared<ActivityLogDBUploader>(
        productVersion, database_, configuration_.saveAndUploadIntervalSec,
        configuration_.initialMaxDelayToStartSec, configuration_.maxFilesToSave,
        configuration_.maxUploadRetries);

    appDomainStatisticsSession_.SetDatabase(database_);
    userInteractionSession_.SetDatabase(database_);
    intelligenceEventsSession_.SetDatabase(database_);
    // Whether intelligence events are kept for upload is known before their collection starts:
    // a writer that starts a block of its log file can bring its first pass at once.
    const bool collectionSwitchesRead = ReadDataCollection();
    intelligenceEventsSession_.Start();
    if (collectionSwitchesRead)
        ApplyCollectionSwitches();
    EvaluateDataUploading();

    const auto onSwitchChanged = [this](std::uint32_t id) { OnSwitchChanged(id); };
    std::vector<Utils::RegWatchEntry> watches(2);
    watches[0].root = Utils::RegistryRoot::LocalMachine;
    watches[0].keyPath = Settings::kDataCollection.key;
    watches[0].valueName = Settings::kDataCollection.name;
    watches[0].callback = onSwitchChanged;
    watches[0].id = kDataCollectionWatchId;
    watches[1].root = Utils::RegistryRoot::LocalMachine;
    watches[1].keyPath = Settings::kDataUploading.key;
    watches[1].valueName = Settings::kDataUploading.name;
    watches[1].callback = onSwitchChanged;
    watches[1].id = kDataUploadingWatchId;
    try {
        registryMonitor_ = std::make_shared<Utils::RegMonitor>(watches);
        registryMonitor_->Start();
    } catch (const Utils::Exception&) {
        // Without a monitor the switches keep the values of their start-up evaluation.
        registryMonitor_.reset();
    }

    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource, L"Up and Running  --------------------");
    MarkStartUpFinished();
}

std::uint32_t CNorvakNetworkTrackingServiceModule::ControlHandler(Control control,
                                                                  std::uint32_t /*eventType*/) {
    switch (control) {
        case Control::Stop:
        case Control::Shutdown:
        case Control::PreShutdown:
            ShutDown();
            break;
        case Control::Pause:
        case Control::Continue:
        case Control::Interrogate:
        case Control::PowerEvent:
            break;
        default:
            LogServiceEvent(L"Bad service request");
            break;
    }
    return 0;
}

void CNorvakNetworkTrackingServiceModule::ShutDown() {
    if (shutDownStarted_.exchange(true))
        return;
    WaitForStartUpFinished();

    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource, L"Stopping --------------------");
    Utils::WriteEventLog(L"Service Stopping", Platform::EventLog::EntryType::Success,
                         Utils::kCategoryService, Utils::kEventIdServiceLifecycle, kServiceName);

    if (registryMonitor_)
        registryMonitor_->Stop();
    // A running cycle is aborted, so the network never holds the stop up.
    if (uploader_)
        uploader_->Stop();
    appDomainStatisticsSession_.Stop();
    userInteractionSession_.Stop();
    intelligenceEventsSession_.Stop();

    if (database_) {
        database_->CloseDatabase();
        database_.reset();  // the dispatchers and the uploader may still hold it
    }

    TRACE_LINE(Utils::kTraceLevelLifecycle, kTraceSource, L"Shutdown --------------------");
    if (isService_)
        traceProviderHelper_.UnRegister();  // process mode never registered it

    currentState_.store(State::StopPending);
    if (isService_)
        ReportStatus();
    serviceThreadMessages_.PostQuit();
}

void CNorvakNetworkTrackingServiceModule::LogServiceEvent(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FormatServiceEventText(format, args);
    va_end(args);

    if (!isService_)
        std::cout << Platform::WideToUtf8Lossy(text) << std::endl;
    const auto source = Platform::EventLog::Source::Register(serviceName_);
    if (!source)
        return;
    source->Report(Platform::EventLog::EntryType::Information, Utils::kCategoryNone,
                   Utils::kEventIdNone, {std::move(text)});
}

void CNorvakNetworkTrackingServiceModule::ReportStatus() {
    if (!statusHandle_)
        return;
    Platform::Service::ServiceStatus snapshot;
    {
        std::lock_guard lock(statusMutex_);
        status_.currentState = currentState_.load();
        snapshot = status_;
    }
    statusHandle_->Report(snapshot);
}

void CNorvakNetworkTrackingServiceModule::MarkStartUpFinished() {
    {
        std::lock_guard lock(lifecycleMutex_);
        startUpFinished_ = true;
    }
    startUpFinishedChanged_.notify_all();
}

void CNorvakNetworkTrackingServiceModule::WaitForStartUpFinished() {
    std::unique_lock lock(lifecycleMutex_);
    startUpFinishedChanged_.wait(lock, [this] { return startUpFinished_; });
}

}  // namespace NorvakNetworkTrackingService
