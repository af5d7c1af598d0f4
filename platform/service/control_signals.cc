#include "platform/service/control_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace Platform::Service::detail {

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
    sigemptyset(&blockedHere_);
    for (const int signal : signals) {
        if (sigismember(&before, signal) == 0)
            sigaddset(&blockedHere_, signal);
    }

    fd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        creationErrno_ = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &blockedHere_, nullptr);
    }
}

SignalReader::~SignalReader() {
    if (fd_ < 0)
        return;
    while (Next()) {
    }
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
        return std::nullopt;
    }
}

}  // namespace Platform::Service::detail
