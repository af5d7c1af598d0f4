#pragma once

#include <curl/curl.h>

#include <string>

namespace Platform::Http {

// Makes the handle's TLS handshakes trust the PEM certificates of caFile in addition to the
// system's bundle, which stays in place (setting libcurl's CA file would replace it). The file
// is read at each handshake; one that cannot be read fails the handshake. caFile must outlive
// the handle's transfers.
CURLcode TrustExtraCertificates(CURL* handle, const std::string& caFile);

}  // namespace Platform::Http
