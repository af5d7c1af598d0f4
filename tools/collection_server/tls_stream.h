#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/types/unique_fd.h"
#include "tools/collection_server/openssl_handles.h"

namespace CollectionServer {

// The server side of one TLS connection on a non-blocking socket. Every wait also watches the
// server's stop descriptor, so a stopping server ends each connection promptly, whatever the
// client does.
// Threads: one thread at a time.
class TlsStream {
  public:
    // stopFd becomes readable when the server stops; it must outlive the stream.
    TlsStream(SSL_CTX* context, Platform::UniqueFd socket, int stopFd);
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Completes the handshake; false on failure (Error says why) or stop.
    bool Handshake();

    // Reads up to size bytes: what the first wait yields plus what TLS holds already decrypted
    // or buffered. 0 when the client has gone, on error, or on stop.
    std::size_t Read(char* data, std::size_t size);

    // Sends all bytes; false when the client has gone, on error, or on stop.
    bool Write(std::string_view bytes);

    // Ends the connection after an answer: close_notify, then the socket's write side, then
    // reads the client's last bytes briefly so that closing does not reset what it still has
    // to receive.
    void Close();

    // Waits, reading nothing, until the client closes or resets the connection, or the server
    // stops.
    void WaitForClientToLeave();

    // Closes the connection with a TCP reset.
    void Reset();

    const std::string& Error() const { return error_; }

  private:
    enum class Wait { Ready, TimedOut, Stopped };
    // Waits until the socket has the events (or an error or hang-up), the time-out passes, or
    // the server stops.
    Wait WaitFor(short events, int timeoutMs = -1);
    // After a failed TLS call: waits as the error asks and returns true to retry; false when the
    // call failed for good.
    bool RetryAfter(int result);

    Platform::UniqueFd socket_;
    SslPtr ssl_;
    int stopFd_;
    std::string error_;
};

}  // namespace CollectionServer
