// TLS settings of the HTTP and WebSocket transports; this build has neither transport.
#pragma once

#include <zenk/types.hpp>

#include <ua/eventloop.h>

namespace zenk::detail {

// Move-only TLS settings: certificate, private key (wiped when released), verification mode and group.
class TransportTlsConfig {
public:
    enum Mode : std::int32_t { NoVerification = 0, BorrowedGroup = 1, OwnedGroup = 2 };

    TransportTlsConfig() = default;
    TransportTlsConfig(TransportTlsConfig &&other) noexcept;
    TransportTlsConfig &operator=(TransportTlsConfig &&other) noexcept;
    TransportTlsConfig(const TransportTlsConfig &) = delete;
    TransportTlsConfig &operator=(const TransportTlsConfig &) = delete;
    ~TransportTlsConfig() { reset(); }

    void setCertificate(const ByteString &certificate, const ByteString &privateKey);
    // Borrows an existing verification group (it must outlive these settings).
    void useCertificateVerification(UA_CertificateGroup &group);
    // Builds a group of its own; the settings change only when that succeeds.
    void useCertificateGroup(const CertificateGroupConfig &config, const UA_Logger *logger);
    void reset() noexcept;

    Mode mode() const { return mode_; }
    const ByteString &certificate() const { return certificate_; }
    const UA_CertificateGroup *group() const { return mode_ == OwnedGroup ? &owned_ : borrowed_; }

private:
    ByteString certificate_;
    ByteString privateKey_;
    Mode mode_ = NoVerification;
    UA_CertificateGroup *borrowed_ = nullptr;
    UA_CertificateGroup owned_{};
};

// Not available in this build: both release the settings and throw BadNotSupported
// "HTTP and WebSocket transports are not enabled".
[[noreturn]] void addHttpTransport(UA_EventLoop *loop, TransportTlsConfig &&tls);
[[noreturn]] void addWebSocketTransport(UA_EventLoop *loop, TransportTlsConfig &&tls);

} // namespace zenk::detail
