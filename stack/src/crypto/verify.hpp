// Certificate-chain verification against a trust list: the judgement behind the memory and file stores.
#pragma once

#include "crypto/crypto.hpp"

#include <ua/types.h>

#include <vector>

namespace ua::crypto {

struct TrustMaterial {
    std::vector<Bytes> trustedCertificates;
    std::vector<Bytes> trustedCrls;
    std::vector<Bytes> issuerCertificates;
    std::vector<Bytes> issuerCrls;
};

// Good or the reason the certificate (DER leaf, possibly followed by its chain) is not trusted; see
// ua/certificategroup.h for the rules and the order of precedence.
UA_StatusCode verifyCertificate(const TrustMaterial &trust, View certificate);

// A CRL in DER or PEM; null when the bytes are not exactly one CRL.
struct CrlFree {
    void operator()(X509_CRL *c) const { X509_CRL_free(c); }
};
using Crl = std::unique_ptr<X509_CRL, CrlFree>;
Crl loadCrl(View bytes);

} // namespace ua::crypto
