/*
 * Builds a throwaway TLS identity in memory with OpenSSL. MakeServerIdentity creates a self-signed
 * authority and a server key, then has Issue sign a certificate whose host, validity or signer is
 * varied by the requested kind. NewCertificate fills in the fields both sorts of certificate
 * share; the issuer name, the extensions and finally the signature must follow in that order,
 * because the signature covers everything before it. OpenSSL failures become exceptions through
 * Check and Checked, and the handle types free what was built so far.
 */
#include "tools/collection_server/certificates.h"

#include <arpa/inet.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tools/collection_server/openssl_error.h"

namespace CollectionServer {
namespace {

constexpr long kHour = 60 * 60;
constexpr long kDay = 24 * kHour;
constexpr std::size_t kMaxCommonName = 64;  // the X.520 upper bound of a common name

// Offsets from now, in seconds, of a certificate's validity.
struct Validity {
    long notBefore;
    long notAfter;
};
// Starting an hour in the past keeps the certificate valid for a client whose clock runs a little
// behind this machine's.
constexpr Validity kCurrent{-kHour, kDay};
constexpr Validity kEnded{-2 * kDay, -kDay};

[[noreturn]] void Fail(const char* step) {
    throw std::runtime_error(std::string(step) + ": " + TakeOpenSslError());
}

// For OpenSSL calls that return a positive number on success and zero or a negative number on
// failure.
void Check(int result, const char* step) {
    if (result <= 0)
        Fail(step);
}

// Hands the pointer back so that an allocation can be checked and put into its owning handle in
// one expression. It takes no ownership itself.
template <typename T>
T* Checked(T* object, const char* step) {
    if (object == nullptr)
        Fail(step);
    return object;
}

struct Authority {
    EvpPkeyPtr key;
    X509Ptr certificate;
};

EvpPkeyPtr NewKey() {
    return EvpPkeyPtr(Checked(EVP_EC_gen("P-256"), "generate key"));
}

// Random serials keep certificates from separate starts distinct without a stored counter. The
// number is written into the certificate's own serial field, so the pointer BN_to_ASN1_INTEGER
// returns belongs to the certificate and must not be freed here.
void SetRandomSerial(X509* certificate) {
    std::array<unsigned char, 16> bytes{};
    Check(RAND_bytes(bytes.data(), bytes.size()), "random serial");
    bytes[0] &= 0x7f;  // a positive number
    BignumPtr serial(Checked(BN_bin2bn(bytes.data(), bytes.size(), nullptr), "serial"));
    Checked(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)), "set serial");
}

// The result has no issuer, extensions or signature yet; MakeAuthority and Issue add them. The
// public key has to be set here, before the extensions, because the "hash" key identifier is
// computed from it.
X509Ptr NewCertificate(const std::string& commonName, EVP_PKEY* key, Validity validity) {
    X509Ptr certificate(Checked(X509_new(), "new certificate"));
    Check(X509_set_version(certificate.get(), X509_VERSION_3), "set version");
    SetRandomSerial(certificate.get());
    Checked(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.notBefore),
            "set not before");
    Checked(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.notAfter),
            "set not after");
    Check(X509_set_pubkey(certificate.get(), key), "set public key");
    // OpenSSL refuses a longer common name, so a host of 65 to 253 characters gets an empty
    // subject and is named by the subject alternative name alone. An authority's name must stay
    // within the limit, since its subject is copied as the issuer name.
    if (commonName.size() <= kMaxCommonName) {
        const auto* text = reinterpret_cast<const unsigned char*>(commonName.c_str());
        Check(X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN",
                                         MBSTRING_UTF8, text, -1, -1, 0),
              "set common name");
    }
    return certificate;
}

// Adds an extension given in OpenSSL's configuration syntax; only fixed texts come here.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context gives the value parser its certificates: "hash" reads the subject's public key
    // and "keyid" reads the issuer's key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509ExtensionPtr extension(
        Checked(X509V3_EXT_conf_nid(nullptr, &context, nid, value), "make extension"));
    // X509_add_ext stores a copy, so the handle still frees its own extension.
    Check(X509_add_ext(certificate, extension.get(), -1), "add extension");
}

// The address bytes when host is an IPv4 or IPv6 address.
std::optional<std::vector<unsigned char>> AddressBytes(const std::string& host) {
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1)
        return std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4);
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1)
        return std::vector<unsigned char>(bytes.begin(), bytes.end());
    return std::nullopt;
}

// The subject alternative name is built from structures rather than from configuration text,
// so nothing in the host name can add names of its own.
void AddSubjectAltName(X509* certificate, const std::string& host) {
    GeneralNamePtr name(Checked(GENERAL_NAME_new(), "new name"));
    if (const auto address = AddressBytes(host)) {
        ASN1_OCTET_STRING* value = Checked(ASN1_OCTET_STRING_new(), "new address");
        // Ownership passes to name before the bytes are set, so a failure in the next step frees
        // value along with name.
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, value);
        Check(ASN1_OCTET_STRING_set(value, address->data(), static_cast<int>(address->size())),
              "set address");
    } else {
        ASN1_IA5STRING* value = Checked(ASN1_IA5STRING_new(), "new DNS name");
        GENERAL_NAME_set0_value(name.get(), GEN_DNS, value);
        Check(ASN1_STRING_set(value, host.data(), static_cast<int>(host.size())), "set DNS name");
    }
    GeneralNamesPtr names(Checked(GENERAL_NAMES_new(), "new names"));
    Check(sk_GENERAL_NAME_push(names.get(), name.get()), "add name");
    // Released only after the push succeeded: earlier, a failed push would leak the name, and
    // without the release both handles would free it.
    name.release();  // owned by names now
    Check(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT),
          "add subject alternative name");
}

// The authority signs itself, so its issuer is its own subject and it is passed as both subject
// and issuer to AddExtension. Its subject key identifier must exist before Issue runs, since the
// certificates issued point to it.
Authority MakeAuthority(const std::string& name) {
    Authority authority{NewKey(), nullptr};
    authority.certificate = NewCertificate(name, authority.key.get(), kCurrent);
    X509* certificate = authority.certificate.get();
    Check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)), "set issuer");
    AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
    Check(X509_sign(certificate, authority.key.get(), EVP_sha256()), "sign authority");
    return authority;
}

X509Ptr Issue(const Authority& issuer, EVP_PKEY* key, const std::string& host, Validity validity) {
    X509Ptr certificate = NewCertificate(host, key, validity);
    X509* issuerCertificate = issuer.certificate.get();
    Check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate)),
          "set issuer");
    AddExtension(certificate.get(), issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), issuerCertificate, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), issuerCertificate, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), issuerCertificate, NID_subject_key_identifier, "hash");
    // "always" makes this step fail if the issuer has no key identifier, instead of leaving the
    // link to the issuer out.
    AddExtension(certificate.get(), issuerCertificate, NID_authority_key_identifier,
                 "keyid:always");
    AddSubjectAltName(certificate.get(), host);
    Check(X509_sign(certificate.get(), issuer.key.get(), EVP_sha256()), "sign certificate");
    return certificate;
}

bool IsDnsName(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelLength = 0;
    for (const char c : host) {
        if (c == '.') {
            // Refuses an empty label, as in ".a" or "a..b".
            if (labelLength == 0)
                return false;
            labelLength = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (++labelLength > 63)
                return false;
        } else {
            return false;
        }
    }
    // For "example." the loop ends with labelLength 0 and a size of 8, so the name is accepted.
    return labelLength > 0 || host.size() > 1;  // a trailing dot is allowed, a lone dot not
}

}  // namespace

ServerIdentity MakeServerIdentity(const std::string& host, CertificateKind kind) {
    // Made for every kind, Untrusted included, because its certificate is what clients are told to
    // trust. Its private key is dropped on return, so nothing more can be signed under it.
    Authority trusted = MakeAuthority("Norvak Collection Test CA");
    EvpPkeyPtr key = NewKey();
    X509Ptr certificate;
    switch (kind) {
        case CertificateKind::Good:
            certificate = Issue(trusted, key.get(), host, kCurrent);
            break;
        case CertificateKind::WrongHost:
            certificate = Issue(trusted, key.get(), "wrong-host.invalid", kCurrent);
            break;
        case CertificateKind::Expired:
            certificate = Issue(trusted, key.get(), host, kEnded);
            break;
        case CertificateKind::Untrusted:
            // The second authority is a temporary that lives until the statement ends, long enough
            // to sign. Its certificate is not part of the result, so a client has no way to link
            // the chain to its trusted authority.
            certificate =
                Issue(MakeAuthority("Norvak Collection Untrusted CA"), key.get(), host, kCurrent);
            break;
    }
    return {std::move(trusted.certificate), std::move(certificate), std::move(key)};
}

bool IsCertificateHost(const std::string& host) {
    // The address check comes in because IPv6 text such as "::1" contains colons, which IsDnsName
    // refuses.
    return AddressBytes(host).has_value() || IsDnsName(host);
}

std::string CertificatePem(X509* certificate) {
    BioPtr bio(Checked(BIO_new(BIO_s_mem()), "new memory BIO"));
    Check(PEM_write_bio_X509(bio.get(), certificate), "write PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data lies inside the BIO and is not null-terminated, so it is copied by size before the
    // BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace CollectionServer
