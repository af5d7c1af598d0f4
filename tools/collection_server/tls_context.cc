/*
 * Builds an OpenSSL server context from a certificate and its private key, then turns on reading
 * ahead.
 */
#include "tools/collection_server/tls_context.h"

#include <stdexcept>

#include "tools/collection_server/openssl_error.h"

namespace CollectionServer {
namespace {

constexpr std::size_t kReadAheadBuffer = 256 * 1024;

}  // namespace

SslCtxPtr MakeTlsContext(const ServerIdentity& identity) {
    SslCtxPtr context(SSL_CTX_new(TLS_server_method()));
    // The chain stops at the first step that fails, so a null context is not passed to the later
    // calls. The key check comes last because it compares the certificate and key set before it.
    const bool ready = context &&
                       SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
                       SSL_CTX_use_certificate(context.get(), identity.certificate.get()) == 1 &&
                       SSL_CTX_use_PrivateKey(context.get(), identity.key.get()) == 1 &&
                       SSL_CTX_check_private_key(context.get()) == 1;
    if (!ready)
        throw std::runtime_error("TLS context: " + TakeOpenSslError());
    SSL_CTX_set_read_ahead(context.get(), 1);
    SSL_CTX_set_default_read_buffer_len(context.get(), kReadAheadBuffer);
    return context;
}

}  // namespace CollectionServer
