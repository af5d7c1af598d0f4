#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "platform/types/unique_fd.h"
#include "tools/collection_server/answers.h"
#include "tools/collection_server/console.h"
#include "tools/collection_server/openssl_handles.h"

namespace CollectionServer {

// What every connection of a server shares; owned by the server, which outlives them.
struct ConnectionContext {
    SSL_CTX* tls = nullptr;
    Answers answers;
    std::optional<std::filesystem::path> storeDirectory;
    std::optional<std::filesystem::path> recordDirectory;
    Console* console = nullptr;
    std::atomic<unsigned>* sequence = nullptr;  // the last request number given out
    int stopFd = -1;                            // readable once the server stops
};

// Serves one accepted connection: the TLS handshake, one request, and what the request's mode
// asks for; then the connection ends. The request gets its sequence number with its first byte.
// Throws std::exception on local failures (a file that cannot be written).
// Threads: any thread; connections run at the same time.
void ServeConnection(const ConnectionContext& context, Platform::UniqueFd socket);

}  // namespace CollectionServer
