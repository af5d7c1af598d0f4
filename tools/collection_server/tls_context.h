#pragma once

#include "tools/collection_server/certificates.h"
#include "tools/collection_server/openssl_handles.h"

namespace CollectionServer {

// The TLS server context for an identity: TLS 1.2 and up, reading ahead into a large buffer so
// that a large upload costs few socket reads. Throws std::runtime_error when OpenSSL fails.
SslCtxPtr MakeTlsContext(const ServerIdentity& identity);

}  // namespace CollectionServer
