// Judging a server certificate against a PKI folder and the endpoint's host.
#pragma once

#include "ua/securitypolicy.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zenk::orvel {

// Judges a server certificate against a PKI folder, installed in a client configuration as its certificate group:
// the folder's trust and revocation lists must all be usable, the wrapped group (the stack's store for the folder)
// must accept the certificate, and the certificate must name the endpoint's host among its DNS or IP subject
// alternative names. The wrapping group owns the verifier, and the verifier owns the wrapped group.
class ServerCertificateVerifier {
public:
    // Wraps the group in place; from then on the group's clear releases both. Throws std::runtime_error
    // "PKI: invalid endpoint URL" when a non-empty URL cannot be parsed or has no host, or std::bad_alloc; the group
    // is then unchanged.
    static void setEndpoint(UA_CertificateGroup &group, const std::string &folder, const std::string &endpointUrl);

    // The group's operations. verify never throws.
    static UA_StatusCode verify(UA_CertificateGroup *group, const UA_ByteString *certificate);
    // The six trust-list operations: each calls the same member of the wrapped group (BadNotSupported without one).
    template <auto member, typename... Arguments>
    static UA_StatusCode forward(UA_CertificateGroup *group, Arguments... arguments);
    static void clear(UA_CertificateGroup *group);

    // The verifier a group installed by setEndpoint holds; null for any other group.
    static const ServerCertificateVerifier *of(const UA_CertificateGroup &group);

    const std::string &folder() const { return folder_; }
    const std::string &host() const { return host_; }

private:
    ServerCertificateVerifier() = default;
    UA_StatusCode judge(const UA_CertificateGroup &group, const UA_ByteString &certificate);

    UA_CertificateGroup inner_{};
    std::string folder_;
    std::string host_;
};

// The host of an OPC UA endpoint URL (IPv6 brackets removed); empty text when the URL cannot be parsed.
std::string endpointUrlHost(const std::string &endpointUrl);

// Good when the first certificate in the bytes names the host (an IP address or a DNS name, never the
// subject's common name); BadCertificateInvalid when no certificate can be decoded, else
// BadCertificateHostNameInvalid.
uint32_t checkCertificateHost(std::string_view certificate, const std::string &host);

} // namespace zenk::orvel
