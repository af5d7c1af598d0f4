#include "platform/service/status_message.h"

namespace Platform::Service::detail {
namespace {

// What the manager shows for each state; READY=1 and STOPPING=1 drive systemd's own states.
std::string StateAssignments(State state) {
    switch (state) {
        case State::Stopped:
            return "STATUS=Stopped";
        case State::StartPending:
            return "STATUS=Starting";
        case State::StopPending:
            return "STOPPING=1\nSTATUS=Stopping";
        case State::Running:
            return "READY=1\nSTATUS=Running";
        case State::ContinuePending:
            return "STATUS=Continuing";
        case State::PausePending:
            return "STATUS=Pausing";
        case State::Paused:
            return "STATUS=Paused";
    }
    return "STATUS=Unknown";
}

bool IsPending(State state) {
    return state == State::StartPending || state == State::StopPending ||
           state == State::ContinuePending || state == State::PausePending;
}

}  // namespace

std::string StatusMessage(const ServiceStatus& status) {
    std::string message = StateAssignments(status.currentState);
    if (status.currentState == State::Stopped && status.win32ExitCode != 0)
        message += "\nEXIT_STATUS=" + std::to_string(status.win32ExitCode);
    // The wait hint promises the next report within that many milliseconds.
    if (IsPending(status.currentState) && status.waitHint != 0)
        message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(status.waitHint * 1000ull);
    // Unknown assignments are ignored by systemd; the state number lets tools and tests follow
    // the exact sequence of reports.
    message +=
        "\nX_NORVAK_STATE=" + std::to_string(static_cast<std::uint32_t>(status.currentState));
    return message;
}

}  // namespace Platform::Service::detail
