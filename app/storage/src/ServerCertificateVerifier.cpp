#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <array>
#include <climits>
#include <stdexcept>

namespace zenk::orvel {

std::string endpointUrlHost(const std::string& endpointUrl) {
    static constexpr std::array<std::string_view, 8> schemes = {"opc.tcp", "opc.udp", "opc.eth",   "opc.mqtt",
                                                                "opc.wss", "opc.ws",  "opc.https", "opc.http"};
    if (endpointUrl.find('\0') != std::string::npos) return {};
    const std::string_view url(endpointUrl);
    const size_t separator = url.find("://");
    if (separator == std::string_view::npos) return {};
    const std::string_view scheme = url.substr(0, separator);
    bool known = false;
    for (std::string_view candidate : schemes) known = known || scheme == candidate;
    if (!known) return {};

    std::string_view rest = url.substr(separator + 3);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    } else {
        const size_t end = rest.find_first_of(":/");
        host = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!rest.empty() && rest.front() == ':') {
        rest.remove_prefix(1);
        const size_t end = rest.find('/');
        const std::string_view port = rest.substr(0, end);
        if (port.empty() || port.size() > 5) return {};
        unsigned long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return {};
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value > 65535) return {};
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!rest.empty() && rest.front() != '/') return {};
    return std::string(host);
}

uint32_t checkCertificateHost(std::string_view certificate, const std::string& host) {
    if (certificate.empty() || certificate.size() > static_cast<size_t>(INT_MAX)) {
        return ServerCertificateVerifier::badCertificateInvalid;
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(certificate.data());
    CertificateHandle decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    if (!decoded) {
        ERR_clear_error();
        return ServerCertificateVerifier::badCertificateInvalid;
    }
    int result = 0;
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str()); address != nullptr && host.find('\0') == std::string::npos) {
        result = X509_check_ip(decoded.get(), ASN1_STRING_get0_data(address),
                               static_cast<size_t>(ASN1_STRING_length(address)), 0);
        ASN1_OCTET_STRING_free(address);
    } else {
        if (address != nullptr) ASN1_OCTET_STRING_free(address);
        result = X509_check_host(decoded.get(), host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT,
                                 nullptr);
    }
    ERR_clear_error();
    return result == 1 ? ServerCertificateVerifier::good : ServerCertificateVerifier::badCertificateHostNameInvalid;
}

ServerCertificateVerifier::ServerCertificateVerifier(std::string folder, const std::string& endpointUrl,
                                                     Judgement inner)
    : inner_(std::move(inner)), folder_(std::move(folder)) {
    if (!endpointUrl.empty()) {
        host_ = endpointUrlHost(endpointUrl);
        if (host_.empty()) throw std::runtime_error("PKI: invalid endpoint URL");
    }
}

uint32_t ServerCertificateVerifier::verify(std::string_view certificate) const noexcept {
    try {
        PkiStore store(folder_, true);
        store.loadTrustList();
    } catch (...) {
        return badCertificateRevocationUnknown;
    }
    if (!inner_) return badNotSupported;
    uint32_t status = badNotSupported;
    try {
        status = inner_(certificate);
    } catch (...) {
        return badCertificateInvalid;
    }
    if (status != good) return status;
    if (host_.empty()) return good;
    return checkCertificateHost(certificate, host_);
}

}  // namespace zenk::orvel
