#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zenk::orvel {

// Judges a server certificate against a PKI folder: the folder's trust and revocation lists must all be usable,
// the wrapped certificate store must accept the certificate, and the certificate must name the endpoint's host
// among its DNS or IP subject alternative names.
class ServerCertificateVerifier {
public:
    // The wrapped store's judgement of a certificate (DER, possibly followed by the rest of a chain).
    using Judgement = std::function<uint32_t(std::string_view certificate)>;

    static constexpr uint32_t good = 0x00000000;
    static constexpr uint32_t badCertificateInvalid = 0x80120000;
    static constexpr uint32_t badCertificateHostNameInvalid = 0x80160000;
    static constexpr uint32_t badCertificateRevocationUnknown = 0x801B0000;
    static constexpr uint32_t badNotSupported = 0x803D0000;

    // Throws std::runtime_error "PKI: invalid endpoint URL" when a non-empty URL cannot be parsed or has no host.
    ServerCertificateVerifier(std::string folder, const std::string &endpointUrl, Judgement inner);

    // Never throws.
    uint32_t verify(std::string_view certificate) const noexcept;

    const std::string &folder() const { return folder_; }
    const std::string &host() const { return host_; }

private:
    Judgement inner_;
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
