// Test certificates made on the fly: CAs, leaves signed by them, expired ones and CRLs.
#pragma once

#include "crypto/crypto.hpp"

#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace pki {

using ua::crypto::Bytes;
using ua::crypto::Cert;
using ua::crypto::Pkey;

struct Issued {
    Pkey key;
    Cert cert;
    Bytes der() const { return ua::crypto::certificateDer(cert.get()); }
    Bytes keyPem() const;
};

struct Options {
    std::string commonName = "Test";
    bool ca = false;
    long notBeforeDays = -1;
    long notAfterDays = 30;
    std::vector<std::string> altNames = {"URI:urn:test:app", "DNS:localhost", "IP:127.0.0.1"};
    const char* keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment";
    const char* extendedKeyUsage = "serverAuth,clientAuth";
    int rsaBits = 2048;
    bool ec = false;
    long serial = 1;
};

// Signed by issuer, or self-signed when issuer is null.
Issued issue(const Options& options, const Issued* issuer = nullptr);
// A CRL of the CA revoking the given serials, valid from lastUpdateDays to nextUpdateDays (relative to now).
Bytes crl(const Issued& ca, const std::vector<long>& revokedSerials, long lastUpdateDays = -1, long nextUpdateDays = 30);

}  // namespace pki
