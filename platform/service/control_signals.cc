/*
 * Collects a set of signals from two sources behind one pollable descriptor: a signalfd for
 * blocked signals, and a pipe filled by a handler in threads that do not block them. The
 * constructor blocks the set, opens the signalfd and then tries to add the forwarding. Next takes
 * one signal from either source, and the destructor undoes the steps. The handler finds the pipe
 * through a process-wide atomic, so two live readers would clash.
 */
#include "platform/service/control_signals.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Platform::Service::detail {
namespace {

// Write end of the forwarding pipe of the live reader; -1 when none.
std::atomic<int> forwardDescriptor{-1};

void ForwardSignal(int signal) {
    const int fd = forwardDescriptor.load();
    if (fd < 0)
        return;
    // The interrupted code may be about to read errno, so the write must not change it. The pipe
    // is non-blocking: when it is full the byte is dropped and the handler never waits.
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    errno = savedErrno;
}

bool AddToEpoll(int epollFd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

SignalReader::SignalReader(std::initializer_list<int> signals) {
    sigemptyset(&signals_);
    for (const int signal : signals)
        sigaddset(&signals_, signal);

    sigset_t before;
    if (const int failed = ::pthread_sigmask(SIG_BLOCK, &signals_, &before); failed != 0) {
        creationErrno_ = failed;
        sigemptyset(&blockedHere_);
        return;
    }
    // Records just what this call newly blocked; a signal the caller had already blocked stays
    // blocked after destruction.
    sigemptyset(&blockedHere_);
    for (const int signal : signals) {
        if (sigismember(&before, signal) == 0)
            sigaddset(&blockedHere_, signal);
    }

    fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        creationErrno_ = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &blockedHere_, nullptr);
        return;
    }
    ForwardStrays(signals);
}

void SignalReader::ForwardStrays(std::initializer_list<int> signals) {
    int pipeFds[2];
    pollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (pollFd_ < 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without forwarding the signalfd alone still serves every thread that blocks the set.
        if (pollFd_ >= 0)
            ::close(pollFd_);
        // Both members now name one descriptor, so StopForwarding compares them before closing.
        pollFd_ = fd_;
        return;
    }
    forwardRead_ = pipeFds[0];
    forwardWrite_ = pipeFds[1];
    if (!AddToEpoll(pollFd_, fd_) || !AddToEpoll(pollFd_, forwardRead_)) {
        StopForwarding();
        return;
    }
    // Published before the first sigaction, since a handler that finds -1 drops its signal.
    forwardDescriptor.store(forwardWrite_);
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    for (const int signal : signals) {
        struct sigaction previous {};
        if (::sigaction(signal, &forward, &previous) == 0)
            previousActions_.emplace_back(signal, previous);
    }
}

void SignalReader::StopForwarding() {
    // Handlers go first, then the published descriptor, then the pipe; closing earlier would let a
    // later signal write to a closed or reused descriptor.
    for (const auto& [signal, previous] : previousActions_)
        ::sigaction(signal, &previous, nullptr);
    previousActions_.clear();
    forwardDescriptor.store(-1);
    for (int* fd : {&forwardRead_, &forwardWrite_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (pollFd_ >= 0 && pollFd_ != fd_)
        ::close(pollFd_);
    pollFd_ = fd_;
}

SignalReader::~SignalReader() {
    if (fd_ < 0)
        return;
    while (Next()) {
    }
    StopForwarding();
    ::close(fd_);
    ::pthread_sigmask(SIG_UNBLOCK, &blockedHere_, nullptr);
}

std::optional<int> SignalReader::Next() {
    if (fd_ < 0)
        return std::nullopt;
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t got = ::read(fd_, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    // Reached once the signalfd has nothing to give, so signals from the two sources may come out
    // in another order than they arrived.
    unsigned char forwarded = 0;
    if (forwardRead_ >= 0 && ::read(forwardRead_, &forwarded, 1) == 1)
        return static_cast<int>(forwarded);
    return std::nullopt;
}

}  // namespace Platform::Service::detail
