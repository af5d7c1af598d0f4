/*
 * Accepts TCP connections on the loopback address and runs ServeConnection for each on a thread of
 * its own. The accept loop polls the listener together with the caller's stop descriptor and,
 * after a wake-up, joins the threads that have raised their finished flag. Stopping goes through
 * an eventfd whose descriptor the connections receive in context_: a write makes it readable, then
 * the remaining threads are joined. The worker list is changed on the accepting thread alone, so
 * it needs no lock; a connection thread touches just the flag of its own entry.
 */
#include "tools/collection_server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

namespace CollectionServer {
namespace {

constexpr int kBacklog = 128;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

Server::Server(ConnectionContext context, Console& console, std::uint16_t port)
    : stopConnections_(::eventfd(0, EFD_CLOEXEC)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
      context_(std::move(context)) {
    if (!stopConnections_.Valid())
        ThrowErrno("eventfd");
    if (!listener_.Valid())
        ThrowErrno("socket");
    const int on = 1;
    ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("bind");
    if (::listen(listener_.Get(), kBacklog) != 0)
        ThrowErrno("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ThrowErrno("getsockname");
    port_ = ntohs(address.sin_port);
    // These point into this object, so the connection threads must be joined before the members
    // go; Stop sees to that.
    context_.sequence = &sequence_;
    context_.stopFd = stopConnections_.Get();
    context_.console = &console;
}

Server::~Server() {
    // After Run has stopped, the list is empty and this only adds to the eventfd's counter.
    Stop();
}

void Server::Run(int stopFd) {
    std::array<pollfd, 2> fds{{{listener_.Get(), POLLIN, 0}, {stopFd, POLLIN, 0}}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("poll");
        }
        // Checked before the listener, so a connection arriving together with the stop is not
        // accepted. Any event counts, an error or hang-up on stopFd included.
        if (fds[1].revents != 0)
            break;
        if (fds[0].revents & POLLIN)
            Accept();
        JoinFinished();
    }
    Stop();
}

void Server::Accept() {
    Platform::UniqueFd socket(
        ::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.Valid()) {
        // The client may be gone again between poll and accept4; the non-blocking listener then
        // reports one of these, and the loop simply polls again.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
            std::cerr << std::string("accept: ") + std::strerror(errno) + "\n";
        return;
    }
    Worker& worker = workers_.emplace_back();
    // The reference stays valid while other workers are added or erased, because std::list does
    // not move its elements.
    worker.thread = std::thread([this, &worker, socket = std::move(socket)]() mutable {
        // An exception that left the thread function would terminate the whole process.
        try {
            ServeConnection(context_, std::move(socket));
        } catch (const std::exception& error) {
            std::cerr << std::string("connection: ") + error.what() + "\n";
        }
        // Set last, so that the join in JoinFinished has next to nothing left to wait for.
        worker.finished = true;
    });
}

void Server::JoinFinished() {
    for (auto worker = workers_.begin(); worker != workers_.end();) {
        if (worker->finished) {
            worker->thread.join();
            worker = workers_.erase(worker);
        } else {
            ++worker;
        }
    }
}

void Server::Stop() {
    const std::uint64_t one = 1;
    if (::write(stopConnections_.Get(), &one, sizeof one) < 0)
        std::cerr << std::string("stop: ") + std::strerror(errno) + "\n";
    for (auto& worker : workers_)
        worker.thread.join();
    workers_.clear();
}

}  // namespace CollectionServer
