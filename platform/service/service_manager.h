#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types/error.h"

// The service control manager on systemd.
//
// Dispatcher: a process started by systemd as a Type=notify unit (NOTIFY_SOCKET set) runs the
// dispatcher on its main thread. The service's entry routine runs on a thread of its own; control
// requests arrive as signals read on the dispatcher thread and are handed to the registered
// control handler there: SIGTERM is STOP (systemd sends the same SIGTERM at shutdown), SIGHUP
// PARAMCHANGE, SIGUSR1 INTERROGATE, SIGPWR POWEREVENT. Status reports become sd_notify
// messages.
//
// Registration: a service is a unit file under <root>/etc/systemd/system/.
namespace Platform::Service {

enum class State : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7,
};

enum class Control : std::uint32_t {
    Stop = 1,
    Pause = 2,
    Continue = 3,
    Interrogate = 4,
    Shutdown = 5,
    ParamChange = 6,
    PowerEvent = 13,
    PreShutdown = 15,
};

// Bits of the accepted-controls field.
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kAcceptPowerEvent = 0x40;
inline constexpr std::uint32_t kAcceptPreShutdown = 0x100;

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

struct ServiceStatus {
    std::uint32_t serviceType = kServiceWin32OwnProcess;
    State currentState = State::Stopped;
    std::uint32_t controlsAccepted = kAcceptStop;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// Runs on the dispatcher thread; the result is the handler's status (0 = NO_ERROR).
using ControlHandler = std::function<std::uint32_t(Control control, std::uint32_t eventType)>;

// Reports status for a registered service (SetServiceStatus). Copyable; valid for the life of
// the dispatcher that issued it.
class StatusHandle {
public:
    bool Report(const ServiceStatus& status) const;

private:
    friend std::optional<StatusHandle> RegisterControlHandler(std::wstring_view, ControlHandler);
    StatusHandle() = default;
};

// StartServiceCtrlDispatcher for one service: blocks the calling thread. Fails at once with
// FailedServiceControllerConnect (1063) when the process does not run under a service manager
// (NOTIFY_SOCKET unset). Otherwise blocks the control signals, runs serviceMain on a new thread,
// delivers control signals to the registered handler on the calling thread, and returns Success
// after serviceMain has returned.
Error RunDispatcher(std::wstring_view serviceName, std::function<void()> serviceMain);

// RegisterServiceCtrlHandlerEx: valid only while RunDispatcher runs for that service name;
// nothing otherwise.
std::optional<StatusHandle> RegisterControlHandler(std::wstring_view serviceName,
                                                   ControlHandler handler);

// Stops for a process not run by a service manager: SIGINT and SIGTERM are read on a thread of
// the watcher's own and each one calls the callback there. Construct it on the main thread
// before any other thread starts, so no thread receives those signals itself. The signals are
// unblocked again when the watcher goes.
class StopSignalWatcher {
public:
    explicit StopSignalWatcher(std::function<void()> onStop);
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class StartType : std::uint32_t { Boot = 0, System = 1, Automatic = 2, Demand = 3, Disabled = 4 };
enum class ErrorControl : std::uint32_t { Ignore = 0, Normal = 1, Severe = 2, Critical = 3 };

struct ServiceConfig {
    std::wstring name;
    std::wstring displayName;
    std::uint32_t serviceType = kServiceWin32OwnProcess;
    StartType startType = StartType::Demand;
    ErrorControl errorControl = ErrorControl::Normal;
    std::wstring imagePath;  // full path of the executable, in double quotes
    std::vector<std::wstring> dependencies;
};

// The installed services: unit files under <root>/etc/systemd/system/. systemctl is called
// (daemon-reload, stop) only where systemd runs and the root is "/".
class Manager {
public:
    // OpenSCManager: nothing when the unit directory cannot be created or written.
    static std::optional<Manager> Connect();

    bool IsInstalled(std::wstring_view serviceName) const;

    // ServiceExists when installed already; AccessDenied and the like when the unit cannot be
    // written.
    Error Create(const ServiceConfig& config) const;

    // Sends STOP. ServiceNotActive when the service does not run; ServiceDoesNotExist when it is
    // not installed.
    Error Stop(std::wstring_view serviceName) const;

    // Removes the unit file; ServiceDoesNotExist when not installed.
    Error Delete(std::wstring_view serviceName) const;

private:
    Manager() = default;
};

// Unit name of a service: lower case, blanks as hyphens, ".service" appended
// ("Norvak Analytics Service" → "norvak-analytics-service.service").
std::string UnitName(std::wstring_view serviceName);

}  // namespace Platform::Service
