#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <thread>

#include "platform/types/unique_fd.h"
#include "tools/collection_server/connection.h"

namespace CollectionServer {

// Listens on 127.0.0.1 and serves every connection on a thread of its own until told to stop;
// stopping wakes every connection, hanging ones included, and joins their threads.
// Threads: constructed, run and destroyed on one thread; the connection threads are its own.
class Server {
  public:
    // Binds and listens (port 0: any free port). context.sequence, context.stopFd and
    // context.console are filled in here. Throws std::system_error.
    Server(ConnectionContext context, Console& console, std::uint16_t port);
    // Stops as Run does at its end.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const { return port_; }

    // Serves until stopFd becomes readable (a signal), then stops every connection and joins
    // its thread.
    void Run(int stopFd);

  private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void Accept();
    void JoinFinished();
    void Stop();

    std::atomic<unsigned> sequence_{0};
    Platform::UniqueFd stopConnections_;  // an eventfd, written once to stop every connection
    Platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    ConnectionContext context_;
    std::list<Worker> workers_;
};

}  // namespace CollectionServer
