#include <poll.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/service/control_signals.h"
#include "platform/service/service_manager.h"
#include "platform/service/status_message.h"
#include "platform/sync/event.h"

namespace Platform::Service {
namespace {

// The one dispatcher a process may run, as the registration and the status reports see it.
// Every field is guarded by the mutex.
struct DispatcherSlot {
    std::mutex mutex;
    bool running = false;
    std::uint64_t run = 0;  // number of the current or the last run
    std::wstring serviceName;
    ControlHandler handler;
    Event* handlerRegistered = nullptr;  // owned by the running dispatcher
};

DispatcherSlot& Slot() {
    static DispatcherSlot slot;
    return slot;
}

// Holds the process's dispatcher slot for one run and frees it, with its handler, on
// destruction.
class SlotClaim {
  public:
    SlotClaim(std::wstring_view serviceName, Event& handlerRegistered) {
        DispatcherSlot& slot = Slot();
        std::lock_guard lock(slot.mutex);
        if (slot.running)
            return;
        slot.running = true;
        ++slot.run;
        slot.serviceName = serviceName;
        slot.handlerRegistered = &handlerRegistered;
        claimed_ = true;
    }

    ~SlotClaim() {
        if (!claimed_)
            return;
        DispatcherSlot& slot = Slot();
        ControlHandler released;  // destroyed after the lock is given back
        std::lock_guard lock(slot.mutex);
        slot.running = false;
        slot.serviceName.clear();
        released = std::exchange(slot.handler, nullptr);
        slot.handlerRegistered = nullptr;
    }

    SlotClaim(const SlotClaim&) = delete;
    SlotClaim& operator=(const SlotClaim&) = delete;

    bool Claimed() const { return claimed_; }

  private:
    bool claimed_ = false;
};

ControlHandler CurrentHandler() {
    DispatcherSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.handler;
}

Control ControlOf(int signal) {
    switch (signal) {
        case SIGHUP:
            return Control::ParamChange;
        case SIGUSR1:
            return Control::Interrogate;
        case SIGPWR:
            return Control::PowerEvent;
        default:  // SIGTERM, SIGINT
            return Control::Stop;
    }
}

// The handler's status has no one to go to: a signal cannot be answered.
void Deliver(const ControlHandler& handler, Control control) noexcept {
    handler(control, 0);
}

// Runs on the dispatcher thread until serviceMain has returned. Signals are read only once a
// handler is registered; until then they stay pending, so a stop sent during start-up is
// delivered as soon as the service can take it.
void DispatchUntilDone(detail::SignalReader& signals, const Event& serviceDone,
                       const Event& handlerRegistered) {
    for (;;) {
        const bool listening = handlerRegistered.IsSet();
        pollfd entries[] = {
            {serviceDone.Descriptor(), POLLIN, 0},
            {listening ? signals.Descriptor() : handlerRegistered.Descriptor(), POLLIN, 0},
        };
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;  // cannot wait here; the caller's join waits for serviceMain instead
        }
        if (entries[0].revents != 0)
            return;
        if (!listening)
            continue;
        while (const auto signal = signals.Next()) {
            if (const ControlHandler handler = CurrentHandler())
                Deliver(handler, ControlOf(*signal));
        }
    }
}

}  // namespace

Error RunDispatcher(std::wstring_view serviceName, std::function<void()> serviceMain) {
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (notifySocket == nullptr || *notifySocket == '\0')
        return Error::FailedServiceControllerConnect;

    Event handlerRegistered;
    Event serviceDone;
    if (!handlerRegistered.Valid() || !serviceDone.Valid())
        return Error::GenFailure;
    const SlotClaim claim(serviceName, handlerRegistered);
    if (!claim.Claimed())
        return Error::ServiceAlreadyRunning;

    // Blocked before the service thread starts, so it and every thread it starts inherit the
    // mask and the signals reach only the signalfd.
    detail::SignalReader signals{SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGPWR};
    if (!signals.Valid())
        return FromErrno(signals.CreationErrno());

    std::exception_ptr failure;
    std::thread serviceThread;
    try {
        serviceThread = std::thread([&] {
            try {
                serviceMain();
            } catch (...) {
                failure = std::current_exception();
            }
            serviceDone.Set();
        });
    } catch (const std::system_error& error) {
        return FromErrno(error.code().value());
    }
    DispatchUntilDone(signals, serviceDone, handlerRegistered);
    serviceThread.join();
    if (failure)
        std::rethrow_exception(failure);
    return Error::Success;
}

std::optional<StatusHandle> RegisterControlHandler(std::wstring_view serviceName,
                                                   ControlHandler handler) {
    if (!handler)
        return std::nullopt;
    DispatcherSlot& slot = Slot();
    ControlHandler replaced;  // destroyed after the lock is given back
    std::lock_guard lock(slot.mutex);
    if (!slot.running || slot.serviceName != serviceName)
        return std::nullopt;
    replaced = std::exchange(slot.handler, std::move(handler));
    slot.handlerRegistered->Set();
    return StatusHandle(slot.run);
}

bool StatusHandle::Report(const ServiceStatus& status) const {
    const std::string message = detail::StatusMessage(status);
    DispatcherSlot& slot = Slot();
    // Held while sending, so reports from several threads reach the manager in the order they
    // were made.
    std::lock_guard lock(slot.mutex);
    if (!slot.running || slot.run != dispatcherRun_)
        return false;
    return ::sd_notify(0, message.c_str()) > 0;
}

}  // namespace Platform::Service
