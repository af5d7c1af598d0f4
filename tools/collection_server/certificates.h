#pragma once

#include <string>

#include "tools/collection_server/openssl_handles.h"

// The server's TLS identity, made in memory at every start: a certificate authority that clients
// are told to trust, and a server key and certificate that, depending on the kind asked for, a
// client checking against that authority accepts or rejects for a known reason.
namespace CollectionServer {

enum class CertificateKind {
    Good,       // for the host, signed by the trusted authority, valid now
    WrongHost,  // for wrong-host.invalid, signed by the trusted authority
    Expired,    // for the host, signed by the trusted authority, validity ended a day ago
    Untrusted,  // for the host, signed by a second authority that is never published
};

struct ServerIdentity {
    X509Ptr trustedAuthority;  // the certificate clients should trust
    X509Ptr certificate;       // the certificate the server presents
    EvpPkeyPtr key;            // the key of that certificate
};

// A fresh identity (EC P-256 keys, SHA-256 signatures). host is a DNS name or an IPv4/IPv6
// address (see IsCertificateHost). Throws std::runtime_error when OpenSSL fails.
ServerIdentity MakeServerIdentity(const std::string& host, CertificateKind kind);

// True for a name a certificate can be made for: an IP address, or a DNS name of letters,
// digits, '-' and '.' (no empty labels, at most 253 characters).
bool IsCertificateHost(const std::string& host);

// The certificate in PEM form.
std::string CertificatePem(X509* certificate);

}  // namespace CollectionServer
