// Helpers of the zenk interop tests: quiet clients, iteration until a condition, certificates and policies.
#pragma once

#include <zenk/browse.hpp>
#include <zenk/browse_path.hpp>
#include <zenk/client.hpp>
#include <zenk/node.hpp>

#include "interop_support.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace zenk_test {

using namespace zenk;

// Joined with a short policy name to form the full policy URI, so the trailing # must stay.
inline constexpr const char *policyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
// Serves as the default limit of iterateUntil, where it converts without loss to 20000 ms.
inline constexpr std::chrono::seconds iterateLimit{20};

// A logger that drops everything: the tests check texts, not the stack's chatter.
struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

inline ClientConfig quietConfig() {
    ClientConfig config;
    // The config receives the logger through a unique_ptr, so no caller has to keep a QuietLogger
    // alive.
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    return config;
}

inline std::string endpoint(const zo::interop::ServerInfo &info) { return info.endpointUrl; }

// The default argument is evaluated anew on each call, so clients do not share a config. The
// config is taken by value and moved into the client.
inline Client connectedClient(const zo::interop::ServerInfo &info, ClientConfig config = quietConfig()) {
    Client client(info.endpointUrl.c_str(), std::move(config));
    client.connect();
    return client;
}

// Iterates the client until the condition holds; false after the limit.
inline bool iterateUntil(Client &client, const std::function<bool()> &done,
                         std::chrono::milliseconds limit = iterateLimit) {
    // A steady clock keeps the limit unaffected by changes to the system time.
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        try {
            // A status error from an iteration is swallowed, so a test can wait for a state that
            // follows a lost connection; other exceptions escape.
            client.runIterate(10);
        } catch (const StatusCodeException &) {}
    }
    return true;
}

// Waits for an asynchronous result by iterating its client, then takes it.
template <typename T>
Result<T> await(Client &client, AsyncResult<T> &&pending) {
    // The shared control lets the loop poll for readiness without consuming the result, which get
    // takes afterwards.
    auto control = pending.sharedControl();
    iterateUntil(client, [&] { return control->isReady(); });
    return pending.get();
}

inline NodeId nodeOf(const zo::interop::ServerInfo &info, std::string_view name) { return NodeId(info.nodeId(name)); }

inline ByteString fileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened yields empty bytes, not an exception.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    return ByteString(bytes.data(), bytes.size());
}

// DER of a PEM (or DER) certificate file.
inline ByteString certificateDer(const std::filesystem::path &path) {
    ByteString raw = fileBytes(path);
    // The BIO reads straight from raw's memory without copying, so raw must outlive it.
    BIO *bio = BIO_new_mem_buf(raw.data, static_cast<int>(raw.length));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // DER input has no PEM header, so the parse fails and the bytes are returned as they were
    // read.
    if (!cert) return raw;
    // Starting from null makes i2d_X509 allocate the buffer itself, which is why OPENSSL_free has
    // to release it once out is built.
    unsigned char *der = nullptr;
    int n = i2d_X509(cert, &der);
    ByteString out(der, n > 0 ? static_cast<std::size_t>(n) : 0);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

struct Identity {
    ByteString certificate;
    ByteString privateKey;
};

// The client's application instance certificate, made once; its URI is the client description's.
inline const Identity &clientIdentity() {
    // A function-local static runs the lambda once, even with concurrent first calls, so the
    // costly key generation is not repeated and every test presents the same certificate.
    static const Identity id = [] {
        UA_String subject[] = {UA_STRING(const_cast<char *>("CN=zenk interop test"))};
        UA_String alt[] = {UA_STRING(const_cast<char *>("URI:urn:zenk:stack:client")),
                           UA_STRING(const_cast<char *>("DNS:localhost"))};
        KeyValueMap params;
        // The variable's type matters: it makes the Variant carry a UInt16 rather than the Int32
        // that a bare literal would give.
        UA_UInt16 bits = 2048;
        params.set(QualifiedName(0, "key-size-bits"), Variant(bits));
        Identity out;
        UA_CreateCertificate(nullptr, subject, 1, alt, 2, UA_CERTIFICATEFORMAT_DER, &params, &out.privateKey,
                             &out.certificate);
        return out;
    }();
    return id;
}

// A configuration for one policy (its standard URI) and mode, trusting the server's certificate.
inline ClientConfig secureConfig(const zo::interop::ServerInfo &info, const std::string &policy,
                                 UA_MessageSecurityMode mode) {
    ClientConfig config = quietConfig();
    const Identity &id = clientIdentity();
    // None is listed beside the tested policy; setSecurityPolicyUri below then names the tested
    // one, for example the prefix plus "Basic256Sha256".
    std::vector<String> channelPolicies{String("None"), String(policyPrefix + policy)};
    config.setSecurityPolicies(channelPolicies, id.certificate, id.privateKey);
    std::vector<String> authPolicies{String("All"), String("Basic128Rsa15"), String("Basic256")};
    config.setAuthSecurityPolicies(authPolicies, id.certificate, id.privateKey);
    config.setSecurityMode(mode);
    config.setSecurityPolicyUri(String(policyPrefix + policy));
    auto trust = std::make_unique<TrustListDataType>();
    ByteString serverCert = certificateDer(info.serverCertificate);
    trust->specifiedLists = 1;
    // A single allocated ByteString serves as an array of length 1, matching the size set below.
    trust->trustedCertificates = static_cast<UA_ByteString *>(UA_new(&UA_TYPES[UA_TYPES_BYTESTRING]));
    // A deep copy gives the list its own bytes, so it stays valid when serverCert is destroyed at
    // the end of this function.
    UA_copy(&serverCert, trust->trustedCertificates, &UA_TYPES[UA_TYPES_BYTESTRING]);
    trust->trustedCertificatesSize = 1;
    config.setCertificateVerification(CertificateGroupConfig(NodeId(0, 14156), std::move(trust), KeyValueMap()));
    return config;
}

// Returns the caught exception by value so that a test can check both code and message. Other
// exception types pass through.
template <typename F>
StatusCodeException thrownBy(F &&f) {
    try {
        f();
    } catch (const StatusCodeException &e) {
        return e;
    }
    // Marks the test as failed but goes on; the placeholder with status 0 gives the caller
    // something to compare.
    ADD_FAILURE() << "no StatusCodeException";
    return StatusCodeException(0, "");
}

} // namespace zenk_test
