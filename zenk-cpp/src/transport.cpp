// TLS settings of the HTTP and WebSocket transports and their refusal in this build.
#include <zenk/transport.hpp>

#include <openssl/crypto.h>

namespace zenk::detail {

namespace {
// Overwrites the key bytes before the buffer is let go. OPENSSL_cleanse is used because a compiler
// may drop a plain memset on memory that is about to be freed.
void wipe(ByteString &key) noexcept {
    if (key.data && key.length) OPENSSL_cleanse(key.data, key.length);
    key = ByteString();
}
} // namespace

TransportTlsConfig::TransportTlsConfig(TransportTlsConfig &&other) noexcept
    : certificate_(std::move(other.certificate_)), privateKey_(std::move(other.privateKey_)), mode_(other.mode_),
      borrowed_(other.borrowed_), owned_(other.owned_) {
    // owned_ was copied bit by bit, so the source must forget it; otherwise both objects would
    // call clear on the same group.
    other.mode_ = NoVerification;
    other.borrowed_ = nullptr;
    std::memset(&other.owned_, 0, sizeof other.owned_);
}

TransportTlsConfig &TransportTlsConfig::operator=(TransportTlsConfig &&other) noexcept {
    if (this != &other) {
        // Releases the current group and wipes the current key first. The self check above matters
        // here, as reset() would destroy the very values to be moved.
        reset();
        certificate_ = std::move(other.certificate_);
        privateKey_ = std::move(other.privateKey_);
        mode_ = other.mode_;
        borrowed_ = other.borrowed_;
        owned_ = other.owned_;
        other.mode_ = NoVerification;
        other.borrowed_ = nullptr;
        std::memset(&other.owned_, 0, sizeof other.owned_);
    }
    return *this;
}

void TransportTlsConfig::setCertificate(const ByteString &certificate, const ByteString &privateKey) {
    // Both copies are made before any member changes, so an exception while copying leaves the old
    // pair in place.
    ByteString c(certificate), k(privateKey);
    certificate_ = std::move(c);
    wipe(privateKey_);
    privateKey_ = std::move(k);
}

void TransportTlsConfig::useCertificateVerification(UA_CertificateGroup &group) {
    // reset() also drops the certificate and key, so setCertificate has to come after this call.
    // The group is only pointed to and must outlive its use here.
    reset();
    mode_ = BorrowedGroup;
    borrowed_ = &group;
}

void TransportTlsConfig::useCertificateGroup(const CertificateGroupConfig &config, const UA_Logger *logger) {
    UA_CertificateGroup built{};
    // The new group is built in a local first; if apply throws, the present settings are
    // untouched. The plain assignment below then hands it over to owned_.
    config.apply(built, logger);
    reset();
    owned_ = built;
    mode_ = OwnedGroup;
}

void TransportTlsConfig::reset() noexcept {
    certificate_ = ByteString();
    wipe(privateKey_);
    // Only a group built by useCertificateGroup is cleared; a borrowed one stays with its owner.
    if (mode_ == OwnedGroup && owned_.clear) owned_.clear(&owned_);
    std::memset(&owned_, 0, sizeof owned_);
    borrowed_ = nullptr;
    mode_ = NoVerification;
}

void addHttpTransport(UA_EventLoop *, TransportTlsConfig &&tls) {
    // Taking the settings into a local and resetting it wipes the private key before the throw,
    // and leaves the caller's object emptied.
    TransportTlsConfig released(std::move(tls));
    released.reset();
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "HTTP and WebSocket transports are not enabled");
}

void addWebSocketTransport(UA_EventLoop *, TransportTlsConfig &&tls) {
    TransportTlsConfig released(std::move(tls));
    released.reset();
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "HTTP and WebSocket transports are not enabled");
}

} // namespace zenk::detail
