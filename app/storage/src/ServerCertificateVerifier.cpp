#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "ua/certificategroup.h"

#include <climits>
#include <stdexcept>

namespace zenk::orvel {

std::string endpointUrlHost(const std::string &endpointUrl) {
    if (endpointUrl.find('\0') != std::string::npos) return {};
    UA_String url;
    url.length = endpointUrl.size();
    url.data = reinterpret_cast<UA_Byte *>(const_cast<char *>(endpointUrl.data()));
    UA_String host;
    UA_String_init(&host);
    if (UA_parseEndpointUrl(&url, &host, nullptr, nullptr) != UA_STATUSCODE_GOOD) return {};
    std::string text(reinterpret_cast<const char *>(host.data), host.length);
    // An IPv6 host is compared without its brackets.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    return text;
}

uint32_t checkCertificateHost(std::string_view certificate, const std::string &host) {
    if (certificate.empty() || certificate.size() > static_cast<size_t>(INT_MAX)) {
        return ServerCertificateVerifier::badCertificateInvalid;
    }
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(certificate.data());
    CertificateHandle decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    if (!decoded) {
        ERR_clear_error();
        return ServerCertificateVerifier::badCertificateInvalid;
    }
    int result = 0;
    if (ASN1_OCTET_STRING *address = a2i_IPADDRESS(host.c_str());
        address != nullptr && host.find('\0') == std::string::npos) {
        result = X509_check_ip(decoded.get(), ASN1_STRING_get0_data(address),
                               static_cast<size_t>(ASN1_STRING_length(address)), 0);
        ASN1_OCTET_STRING_free(address);
    } else {
        if (address != nullptr) ASN1_OCTET_STRING_free(address);
        result = X509_check_host(decoded.get(), host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    }
    ERR_clear_error();
    return result == 1 ? ServerCertificateVerifier::good : ServerCertificateVerifier::badCertificateHostNameInvalid;
}

ServerCertificateVerifier::ServerCertificateVerifier(std::string folder, const std::string &endpointUrl,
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

} // namespace zenk::orvel
