#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types/error.h"

// The service control manager on systemd.
//
// Dispatcher: a process started by systemd as a Type=notify unit (NOTIFY_SOCKET set) runs the
// dispatcher on its main thread. The service's entry routine runs on a thread of its own; control
// requests arrive as signals read on the dispatcher thread and are handed to the registered
// control handler there: SIGTERM is STOP (systemd sends the same SIGTERM at shutdown), SIGHUP
// PARAMCHANGE, SIGUSR1 INTERROGATE, SIGPWR POWEREVENT, and SIGINT STOP too, so that Ctrl-C
// stops a service process started by hand in order. Status reports become sd_notify messages.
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

// Reports status for a registered service (SetServiceStatus). A value; copies may be used from
// any thread, and reports from several threads reach the manager one after the other. Valid for
// the life of the dispatcher that issued it.
class StatusHandle {
  public:
    // Sends the state as an sd_notify message: START_PENDING "STATUS=Starting", RUNNING
    // "READY=1" and "STATUS=Running", STOP_PENDING "STOPPING=1" and "STATUS=Stopping", STOPPED
    // "STATUS=Stopped" (with "EXIT_STATUS=<win32ExitCode>" when that is not 0), the pause states
    // their own STATUS texts; a pending state's wait hint extends the manager's time-out
    // ("EXTEND_TIMEOUT_USEC="). Every message also carries "X_NORVAK_STATE=<state number>".
    // False when the message could not be sent or the dispatcher has ended.
    bool Report(const ServiceStatus& status) const;

  private:
    friend std::optional<StatusHandle> RegisterControlHandler(std::wstring_view, ControlHandler);
    explicit StatusHandle(std::uint64_t dispatcherRun) : dispatcherRun_(dispatcherRun) {}

    std::uint64_t dispatcherRun_;  // which run of the dispatcher issued the handle
};

// StartServiceCtrlDispatcher for one service: blocks the calling thread, which becomes the
// dispatcher thread. Fails at once with FailedServiceControllerConnect (1063) when the process
// does not run under a service manager (NOTIFY_SOCKET unset or empty), and with
// ServiceAlreadyRunning (1056) while another dispatcher runs in the process. Otherwise blocks the
// control signals (SIGTERM, SIGHUP, SIGUSR1, SIGPWR, and SIGINT as a second STOP for a service
// started by hand), runs serviceMain on a new thread, delivers the signals as controls to the
// registered handler on the calling thread, and returns Success after serviceMain has returned;
// the signal mask is then as before. A signal that arrives before a handler is registered waits
// for one; signals still pending when serviceMain returns are discarded. An exception from
// serviceMain is rethrown here once the dispatcher has wound down. Call it before the process
// starts any other thread, so that no thread takes the control signals' default action.
Error RunDispatcher(std::wstring_view serviceName, std::function<void()> serviceMain);

// RegisterServiceCtrlHandlerEx, from any thread: valid only while RunDispatcher runs for exactly
// that service name and with a handler to call; nothing otherwise. A second registration replaces
// the handler. The handler must not throw (there is no one to hand the exception to).
std::optional<StatusHandle> RegisterControlHandler(std::wstring_view serviceName,
                                                   ControlHandler handler);

// Stops for a process not run by a service manager: SIGINT, SIGTERM and SIGHUP (a closed
// terminal) are read on a thread of the watcher's own and each one calls the callback there (so
// the callback must not throw).
// Construct it on the main thread before any other thread starts, so no thread receives those
// signals itself, and destroy it on the same thread. The destructor ends and joins the watcher's
// thread, discards signals still pending and unblocks the signals again. When the signals cannot
// be taken over the watcher does nothing and they keep their default action.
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

enum class StartType : std::uint32_t {
    Boot = 0,
    System = 1,
    Automatic = 2,
    Demand = 3,
    Disabled = 4
};
enum class ErrorControl : std::uint32_t { Ignore = 0, Normal = 1, Severe = 2, Critical = 3 };

struct ServiceConfig {
    std::wstring name;
    std::wstring displayName;
    std::uint32_t serviceType = kServiceWin32OwnProcess;  // the only type a unit can carry
    StartType startType = StartType::Demand;              // Demand or Automatic
    ErrorControl errorControl = ErrorControl::Normal;     // no systemd counterpart; ignored
    std::wstring imagePath;  // absolute path of the executable, may be in double quotes
    // Service names; "RPCSS", the platform's RPC subsystem, stands for dbus.service.
    std::vector<std::wstring> dependencies;

    // What the unit adds to a service of the platform, each left out when empty or false.
    std::string documentation;              // a URI for operators (Documentation=)
    std::filesystem::path environmentFile;  // variables read at each start when it exists
    bool restartOnFailure = false;          // started again after it fails
    bool usesNetwork = false;               // started once the network is up; otherwise it has none
    // The unit confines the service: a read-only file system but for these absolute
    // directories, no devices, no kernel settings. A directory under /run, /var/lib or /var/log
    // is made by systemd at each start; any other must exist when the service starts.
    std::vector<std::filesystem::path> writableDirectories;
};

// The installed services: unit files under <root>/etc/systemd/system/, read at Connect.
// systemctl is called (daemon-reload, stop) only where systemd runs and the root is "/". A value;
// its operations may run on any thread, but concurrent changes to one service race as they would
// between two administrators.
class Manager {
  public:
    // OpenSCManager: nothing when the unit directory cannot be created or written.
    static std::optional<Manager> Connect();

    bool IsInstalled(std::wstring_view serviceName) const;

    // Writes the unit file in one step (a reader never sees half of it) and reloads systemd.
    // ServiceExists when installed already; InvalidServiceName for a name without a valid unit
    // name; InvalidParameter for a configuration a unit cannot express (another service type,
    // a start type other than Demand or Automatic, an image path that is not absolute text, an
    // environment file or writable directory that is not an absolute path of printable text);
    // AccessDenied and the like when the unit cannot be written. Every unit names
    // multi-user.target in its [Install] section, so systemctl enable starts it at boot;
    // Automatic also enables it as systemctl enable would.
    Error Create(const ServiceConfig& config) const;

    // Sends STOP and waits for the stop, as systemctl stop does. ServiceDoesNotExist when it is
    // not installed (InvalidServiceName when the name has no valid unit name, here and below);
    // ServiceNotActive where systemd does not run (nothing can run the service there); GenFailure
    // when systemctl fails. Under systemd a service that does not run stops successfully.
    Error Stop(std::wstring_view serviceName) const;

    // Removes the unit file (and its enablement) and reloads systemd; ServiceDoesNotExist when
    // not installed.
    Error Delete(std::wstring_view serviceName) const;

  private:
    explicit Manager(std::filesystem::path unitDirectory)
        : unitDirectory_(std::move(unitDirectory)) {}

    std::filesystem::path unitDirectory_;
};

// Unit name of a service: ASCII letters in lower case, blanks as hyphens, every other byte of its
// UTF-8 outside [a-z0-9:_.-] (and a leading '.') escaped as systemd-escape does ("\xNN"),
// ".service" appended ("Norvak Analytics Service" → "norvak-analytics-service.service").
std::string UnitName(std::wstring_view serviceName);

}  // namespace Platform::Service
