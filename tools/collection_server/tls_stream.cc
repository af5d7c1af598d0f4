/*
 * Drives OpenSSL over a non-blocking socket. Handshake, Read and Write try their TLS call first
 * and, when it fails, hand the result to RetryAfter, which either waits in the direction OpenSSL
 * asks for or records why the connection is over. The waits go through WaitFor, which polls the
 * stop descriptor beside the socket. A stop makes these calls fail without setting error_.
 */
#include "tools/collection_server/tls_stream.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "tools/collection_server/openssl_error.h"

namespace CollectionServer {
namespace {

// Longest silence Close accepts from the client; the wait starts anew after each block received.
constexpr int kDrainTimeoutMs = 1000;

}  // namespace

TlsStream::TlsStream(SSL_CTX* context, Platform::UniqueFd socket, int stopFd)
    : socket_(std::move(socket)), ssl_(SSL_new(context)), stopFd_(stopFd) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.Get()) != 1)
        throw std::runtime_error("TLS set-up failed: " + TakeOpenSslError("connection closed"));
}

TlsStream::Wait TlsStream::WaitFor(short events, int timeoutMs) {
    std::array<pollfd, 2> fds{{{socket_.Get(), events, 0}, {stopFd_, POLLIN, 0}}};
    int ready = 0;
    do {
        ready = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    // A stop wins over a socket that is ready too, and a poll that fails is treated like a stop.
    if (ready < 0 || fds[1].revents != 0)
        return Wait::Stopped;
    return ready == 0 ? Wait::TimedOut : Wait::Ready;
}

bool TlsStream::RetryAfter(int result) {
    // SSL_get_error also looks at this thread's error queue, so no other OpenSSL call may come
    // between the failed call and this one. A read can ask for writing and a write for reading,
    // hence both cases for every caller.
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return WaitFor(POLLIN) == Wait::Ready;
        case SSL_ERROR_WANT_WRITE:
            return WaitFor(POLLOUT) == Wait::Ready;
        case SSL_ERROR_ZERO_RETURN:
            error_ = "client closed the connection";
            return false;
        default:
            error_ = TakeOpenSslError("connection closed");
            return false;
    }
}

bool TlsStream::Handshake() {
    for (;;) {
        const int result = SSL_accept(ssl_.get());
        if (result == 1)
            return true;
        if (!RetryAfter(result))
            return false;
    }
}

std::size_t TlsStream::Read(char* data, std::size_t size) {
    std::size_t total = 0;
    for (;;) {
        std::size_t got = 0;
        // One call yields data of at most one TLS record, 16 KiB, so filling 64 KiB takes at least
        // four rounds.
        const int result = SSL_read_ex(ssl_.get(), data + total, size - total, &got);
        if (result == 1) {
            total += got;
            // Fill the buffer from what is already here, without waiting for more.
            if (total < size && SSL_has_pending(ssl_.get()))
                continue;
            return total;
        }
        // Bytes already read are delivered first. The queue is cleared so that a leftover error
        // does not distort a later SSL_get_error; the next Read meets the condition again if it
        // lasts.
        if (total > 0) {
            ERR_clear_error();
            return total;
        }
        if (!RetryAfter(result))
            return 0;
    }
}

bool TlsStream::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        // OpenSSL expects a write to be repeated with the same arguments after a wait; bytes
        // changes only on success, which keeps them the same.
        const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
        if (result == 1) {
            bytes.remove_prefix(written);
        } else if (!RetryAfter(result)) {
            return false;
        }
    }
    return true;
}

void TlsStream::Close() {
    if (SSL_shutdown(ssl_.get()) < 0)
        ERR_clear_error();
    ::shutdown(socket_.Get(), SHUT_WR);
    std::array<char, 16 * 1024> discard{};
    while (WaitFor(POLLIN, kDrainTimeoutMs) == Wait::Ready) {
        const ssize_t got = ::recv(socket_.Get(), discard.data(), discard.size(), 0);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    socket_.Close();
}

void TlsStream::WaitForClientToLeave() {
    // POLLRDHUP alone: data the client still sends does not wake the wait, its leaving does.
    WaitFor(POLLRDHUP);
}

void TlsStream::Reset() {
    // Lingering switched on with a time of 0 makes close drop unsent data and send a reset.
    const linger immediate{1, 0};
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    socket_.Close();
}

}  // namespace CollectionServer
