// ServerCertificateVerifier: the PKI folder's lists, the wrapped store and the host check.
#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "ua/certificategroup.h"

#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace zenk::orvel {

// Puts a wrapper around an existing certificate group, so that each verification first checks the
// PKI folder, then asks the wrapped group, and finally compares the certificate with the
// endpoint's host. setEndpoint installs the wrapper in place and stores it in the group's context;
// the static callbacks find it there. The remaining list functions are passed on to the wrapped
// group, and clear releases both layers. The host comes from the endpoint URL here, and an empty
// text stands for a URL that cannot be used.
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

// Returns a status code for the match between certificate and host. An address is compared with
// the certificate's IP entries and any other text with its DNS entries.
uint32_t checkCertificateHost(std::string_view certificate, const std::string &host) {
    if (certificate.empty() || certificate.size() > static_cast<size_t>(INT_MAX)) {
        return badCertificateInvalid;
    }
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(certificate.data());
    // Decodes the first certificate and ignores what follows; in an OPC UA certificate chain the
    // first one is the peer's own.
    CertificateHandle decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())));
    if (!decoded) {
        ERR_clear_error();
        return badCertificateInvalid;
    }
    int result = 0;
    if (ASN1_OCTET_STRING *address = a2i_IPADDRESS(host.c_str());
        address != nullptr && host.find('\0') == std::string::npos) {
        result = X509_check_ip(decoded.get(), ASN1_STRING_get0_data(address),
                               static_cast<size_t>(ASN1_STRING_length(address)), 0);
        ASN1_OCTET_STRING_free(address);
    } else {
        if (address != nullptr) ASN1_OCTET_STRING_free(address);
        // The flag rules out the subject's common name, so only names in the subject alternative
        // name extension count.
        result = X509_check_host(decoded.get(), host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    }
    ERR_clear_error();
    // The checks return 0 for no match and negative values for errors; both are reported as a host
    // mismatch.
    return result == 1 ? good : badCertificateHostNameInvalid;
}

// Everything that can throw happens before the group is changed, so after an exception the caller
// still has the original group. An empty URL leaves the host empty, which switches off the host
// check.
void ServerCertificateVerifier::setEndpoint(UA_CertificateGroup &group, const std::string &folder,
                                            const std::string &endpointUrl) {
    std::unique_ptr<ServerCertificateVerifier> verifier(new ServerCertificateVerifier());
    verifier->folder_ = folder;
    if (!endpointUrl.empty()) {
        verifier->host_ = endpointUrlHost(endpointUrl);
        if (verifier->host_.empty()) throw std::runtime_error("PKI: invalid endpoint URL");
    }
    UA_CertificateGroup wrapping{};
    // The wrapper needs its own copy of the id, because the inner and the outer group are cleared
    // separately.
    if (UA_NodeId_copy(&group.certificateGroupId, &wrapping.certificateGroupId) != UA_STATUSCODE_GOOD) {
        throw std::bad_alloc();
    }
    wrapping.context = verifier.get();
    wrapping.logging = group.logging;
    wrapping.getTrustList = &forward<&UA_CertificateGroup::getTrustList>;
    wrapping.setTrustList = &forward<&UA_CertificateGroup::setTrustList>;
    wrapping.addToTrustList = &forward<&UA_CertificateGroup::addToTrustList>;
    wrapping.removeFromTrustList = &forward<&UA_CertificateGroup::removeFromTrustList>;
    wrapping.getRejectedList = &forward<&UA_CertificateGroup::getRejectedList>;
    wrapping.getCertificateCrls = &forward<&UA_CertificateGroup::getCertificateCrls>;
    wrapping.verifyCertificate = &verify;
    wrapping.clear = &clear;
    // The old group moves into the verifier as it is, including its context. From here on the
    // group's clear callback is responsible for deleting the verifier.
    verifier->inner_ = group;
    group = wrapping;
    (void)verifier.release();
}

// Recognizes a wrapped group by its clear callback; the context of another group has an unknown
// type and must not be cast.
const ServerCertificateVerifier *ServerCertificateVerifier::of(const UA_CertificateGroup &group) {
    return group.clear == &clear ? static_cast<const ServerCertificateVerifier *>(group.context) : nullptr;
}

// One template serves all list functions: the member pointer selects the callback, and its
// argument types are deduced from the callback slot it is assigned to.
template <auto member, typename... Arguments>
UA_StatusCode ServerCertificateVerifier::forward(UA_CertificateGroup *group, Arguments... arguments) {
    auto *verifier = group != nullptr ? static_cast<ServerCertificateVerifier *>(group->context) : nullptr;
    if (verifier == nullptr) return badNotSupported;
    UA_CertificateGroup &inner = verifier->inner_;
    // The logger may have been set on the outer group after wrapping, so the current one is handed
    // on before each call.
    inner.logging = group->logging;
    if (inner.*member == nullptr) return badNotSupported;
    // The wrapped function must receive its own group, because it looks for its data in that
    // group's context.
    return (inner.*member)(&inner, arguments...);
}

UA_StatusCode ServerCertificateVerifier::verify(UA_CertificateGroup *group, const UA_ByteString *certificate) {
    auto *verifier = group != nullptr ? static_cast<ServerCertificateVerifier *>(group->context) : nullptr;
    if (verifier == nullptr) return badNotSupported;
    if (certificate == nullptr) return badCertificateInvalid;
    return verifier->judge(*group, *certificate);
}

// The three checks run in a fixed order and the first failure decides the result. No exception may
// leave, as the caller is C code.
UA_StatusCode ServerCertificateVerifier::judge(const UA_CertificateGroup &group, const UA_ByteString &certificate) {
    try {
        // The folder is read again for each certificate, so changed lists take effect without a
        // restart. Missing folders are created, and an empty folder name selects the default one.
        PkiStore store(folder_, true);
        store.loadTrustList();
    } catch (...) {
        // If the lists cannot be fully loaded, no certificate is accepted, not even one that the
        // wrapped group would pass.
        return badCertificateRevocationUnknown;
    }
    inner_.logging = group.logging;
    if (inner_.verifyCertificate == nullptr) return badNotSupported;
    const UA_StatusCode status = inner_.verifyCertificate(&inner_, &certificate);
    if (status != good) return status;
    if (host_.empty()) return good;
    try {
        return checkCertificateHost(
            std::string_view(reinterpret_cast<const char *>(certificate.data), certificate.length), host_);
    } catch (...) {
        return badCertificateInvalid;
    }
}

// The inner group goes first because it is stored inside the verifier. The group is zeroed at the
// end, so a second call finds no context and nothing left to free.
void ServerCertificateVerifier::clear(UA_CertificateGroup *group) {
    if (group == nullptr) return;
    if (auto *verifier = static_cast<ServerCertificateVerifier *>(group->context)) {
        if (verifier->inner_.clear != nullptr) verifier->inner_.clear(&verifier->inner_);
        delete verifier;
    }
    UA_NodeId_clear(&group->certificateGroupId);
    *group = UA_CertificateGroup{};
}

} // namespace zenk::orvel
