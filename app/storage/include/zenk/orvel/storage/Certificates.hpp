// Certificate parsing and description (names, fingerprints, validity) over OpenSSL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace zenk::orvel {

struct X509Deleter {
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
using CertificateHandle = std::unique_ptr<X509, X509Deleter>;

// Exactly one certificate, DER or PEM (a PEM block may be followed by whitespace only).
// Throws std::runtime_error "Invalid certificate; expected one DER or PEM certificate".
CertificateHandle parseCertificate(const std::string &bytes);

// The name in RFC 2253 form, most specific component first (e.g. "CN=Server A,O=Example").
// Throws std::runtime_error "Cannot read certificate name".
std::string certificateNameText(const X509_NAME *name);

// "YYYY-MM-DD HH:MM:SS UTC". Throws std::runtime_error "Invalid certificate validity".
std::string certificateValidityText(const ASN1_TIME *time);

// The DER encoding. Throws std::runtime_error "Cannot encode certificate".
std::string encodeCertificateDer(const X509 *certificate);

// Lower-case hexadecimal SHA-256 of the bytes (64 characters); empty text for no bytes or on failure.
std::string sha256Hex(std::string_view bytes);

} // namespace zenk::orvel
