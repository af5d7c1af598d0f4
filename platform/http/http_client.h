#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sync/event.h"

// HTTPS requests of the uploader: one request at a time, each on a connection of its own that
// nothing reuses, HTTP/1.1, always to port 443 of the named host, no proxy, no redirects
// followed. The request goes out exactly as described: the target is sent as given, no header
// is added beyond Host, Content-Length and those of the request, and the body is streamed from
// the caller's pieces without a copy of the whole.
namespace Platform::Http {

// How requests reach their server. Defaults are the bounds the platform's HTTP client keeps.
struct ClientSettings {
    // A PEM file of certificates trusted in addition to the system's; empty for none.
    std::string caFile;
    // "host:443:address:port": connect to address:port while the request, its Host header, SNI
    // and the certificate check still name host. Empty for a direct connection.
    std::string connectTo;
    std::chrono::seconds connectTimeout{60};  // TCP connect and TLS handshake together
    std::chrono::seconds stallTimeout{30};    // a transfer that makes no progress this long fails
};

// One piece of a request body, sent in order after the pieces before it.
struct BodyPiece {
    std::span<const std::uint8_t> bytes;
    // The bytes belong to a file mapping whose pages may be released (madvise) once sent, so a
    // large upload does not keep the file in memory.
    bool releaseSentPages = false;
};

enum class Method { Get, Post };

struct Request {
    Method method = Method::Get;
    std::string host;                  // DNS name or address (IPv6 without brackets)
    std::string target;                // request target exactly as sent: "/path?query"
    std::string userAgent;             // the User-Agent header; empty sends none
    std::vector<std::string> headers;  // further header lines, "Name: value"
    std::vector<BodyPiece> body;       // POST only; Content-Length is their total size
};

struct Response {
    // The status of the answer's status line; nothing when none arrived (refused, time-out,
    // TLS failure, reset, abort). The rest of the answer is not read.
    std::optional<std::int32_t> status;
    // True when the abort event ended the transfer; status is then empty.
    bool aborted = false;
    // What went wrong, for diagnostics only; empty with a status.
    std::string error;
};

// Sends requests. Implementations: the libcurl client below, and test fakes.
// Threads: one request at a time per client; Send blocks its caller until the request ends.
class Client {
  public:
    virtual ~Client() = default;

    // Sends the request and waits for the status line. A set abort event (it may be null) ends
    // the transfer at once, whatever phase it is in.
    virtual Response Send(const Request& request, const Platform::Event* abort) = 0;
};

// The libcurl client with the given settings.
std::unique_ptr<Client> MakeClient(ClientSettings settings);

// Process-wide set-up of the HTTP library; call once from main before any thread starts.
// False when the library could not be initialised (every request then fails).
bool InitializeHttpLibrary();

}  // namespace Platform::Http
