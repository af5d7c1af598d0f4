#include "platform/http/extra_certificates.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace Platform::Http {
namespace {

// libcurl's TLS set-up hook: runs once the handshake's context holds the system's trust store.
CURLcode AddCertificates(CURL*, void* sslContext, void* caFile) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (X509_STORE_load_file(store, static_cast<const std::string*>(caFile)->c_str()) != 1) {
        // Leave no stale entry for libcurl's own error reporting on this thread.
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

CURLcode TrustExtraCertificates(CURL* handle, const std::string& caFile) {
    if (CURLcode result = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &AddCertificates))
        return result;
    return curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                            static_cast<void*>(const_cast<std::string*>(&caFile)));
}

}  // namespace Platform::Http
