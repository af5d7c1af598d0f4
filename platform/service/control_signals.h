#pragma once

#include <signal.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::Service::detail {

// A set of signals taken over by a signalfd: blocked in the constructing thread, and so in every
// thread it starts afterwards, and read from the descriptor instead of being delivered. A
// process-directed signal is then read by whichever thread reads the descriptor. A thread that
// was started earlier and does not block the set (a library's or a sanitizer runtime's) would
// otherwise take the default action and end the process; there a handler forwards the signal
// through a pipe that the descriptor also covers. Construct and destroy on the same thread (the
// signal mask is per thread); one reader at a time in a process; one thread at a time may read.
class SignalReader {
  public:
    explicit SignalReader(std::initializer_list<int> signals);
    // Discards what is still pending of the set, so a late signal cannot take its default action
    // (ending the process) once unblocked, then unblocks the signals this reader blocked.
    ~SignalReader();
    SignalReader(const SignalReader&) = delete;
    SignalReader& operator=(const SignalReader&) = delete;

    // False when the signals could not be taken over; CreationErrno() then says why and the
    // mask is unchanged.
    bool Valid() const { return fd_ >= 0; }
    int CreationErrno() const { return creationErrno_; }

    // Polls readable while a signal of the set is pending.
    int Descriptor() const { return pollFd_; }

    // The next pending signal of the set; nothing when none is pending.
    std::optional<int> Next();

  private:
    void ForwardStrays(std::initializer_list<int> signals);
    void StopForwarding();

    sigset_t signals_;
    sigset_t blockedHere_;  // the signals of the set that were not blocked before
    int fd_ = -1;
    int forwardRead_ = -1;  // signals caught by the forwarding handler
    int forwardWrite_ = -1;
    int pollFd_ = -1;  // epoll over the signalfd and the forwarding pipe
    std::vector<std::pair<int, struct sigaction>> previousActions_;
    int creationErrno_ = 0;
};

}  // namespace Platform::Service::detail
