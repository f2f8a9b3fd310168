// Shared by the server security tests: certificates made on the fly, our server with every signing
// and encrypting policy, our client for one policy and mode.
#pragma once

#include <gtest/gtest.h>

#include <ua/certificategroup.h>
#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/nodeids.h>
#include <ua/server.h>

#include "pki_test_util.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using ua::crypto::Bytes;

namespace srvsec {

// Provides both ends of a secured connection inside one test process. SecureServer configures and
// starts a server and then iterates it on its own thread until destruction, while Client builds a
// client from the default configuration after a caller-supplied function has adjusted it. secure()
// makes such a function: it installs the policy, sets the mode and trusts one server certificate.
// Both sides rely on explicit trust lists, so the server must be given the certificates of its
// clients and the client that of the server. The key pairs behind the accessor functions are
// generated on first use and then shared.
inline const std::string kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
// These are the short names that initPolicy compares against; kPrefix is put in front to form the
// full policy URI.
inline const char* kRsaPolicies[] = {"Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep",
                              "Aes256_Sha256_RsaPss"};

// Borrows the bytes without copying: the result is valid only while b lives unchanged, and must
// not be cleared.
inline UA_ByteString bs(const Bytes& b) { return UA_ByteString{b.size(), const_cast<UA_Byte*>(b.data())}; }
inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The certificate is DER, the private key PEM.
struct Pair {
    Bytes cert, key;
};

// Makes a self-signed pair. The URI also goes into the alternative names, where an OPC UA peer
// looks for the application URI.
inline Pair make(bool ec, const std::string& uri, const char* eku) {
    pki::Options o;
    o.ec = ec;
    o.commonName = uri;
    o.altNames = {"URI:" + uri, "DNS:localhost", "IP:127.0.0.1"};
    o.extendedKeyUsage = eku;
    // An EC key cannot encipher keys or data, so key agreement replaces those two usages.
    if (ec) o.keyUsage = "critical,digitalSignature,nonRepudiation,keyAgreement";
    pki::Issued i = pki::issue(o);
    return {i.der(), i.keyPem()};
}

inline UA_UInt16 freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays zero from the initialisation, which lets the kernel choose a port;
    // getsockname then reads the choice back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Replaces the group's store with one that trusts exactly the given certificates. It returns void
// because the ASSERT macros need that.
inline void trust(UA_CertificateGroup& group, const std::vector<Bytes>& certs) {
    std::vector<UA_ByteString> list;
    // Each entry borrows from certs, and t in turn borrows the list, so neither is cleared here.
    for (const Bytes& c : certs) list.push_back(bs(c));
    UA_TrustListDataType t;
    UA_TrustListDataType_init(&t);
    t.specifiedLists = 1;
    t.trustedCertificates = list.data();
    t.trustedCertificatesSize = list.size();
    UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
    // The old store is released first, because the call below sets up the group anew.
    if (group.clear) group.clear(&group);
    ASSERT_EQ(UA_CertificateGroup_Memorystore(&group, &id, &t, nullptr, nullptr), UA_STATUSCODE_GOOD);
}

// An X.509 user's certificate and key.
inline const Pair& userPair() {
    static const Pair p = make(false, "urn:zo:test:user", "clientAuth");
    return p;
}

class SecureServer {
public:
    // The configuration has to be complete before UA_Server_newWithConfig takes it over. The
    // certificate in own should carry the application URI set below, as rsaServer() does.
    SecureServer(const Pair& own, const std::vector<Bytes>& trusted) {
        const UA_UInt16 port = freePort();
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof(config));
        UA_ByteString cert = bs(own.cert), key = bs(own.key);
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port, &cert), UA_STATUSCODE_GOOD);
        EXPECT_EQ(UA_ServerConfig_addAllSecurityPolicies(&config, &cert, &key), UA_STATUSCODE_GOOD);
        UA_String_clear(&config.applicationDescription.applicationUri);
        config.applicationDescription.applicationUri = UA_String_fromChars("urn:zo:test:server");
        UA_String_clear(&config.serverUrls[0]);
        url = "opc.tcp://localhost:" + std::to_string(port);
        config.serverUrls[0] = UA_String_fromChars(url.c_str());
        trust(config.secureChannelPKI, trusted);
        // User certificates have a trust list separate from the channel's: only the one from
        // userPair() is on it.
        trust(config.sessionPKI, {userPair().cert});
        UA_UsernamePasswordLogin login{UA_STRING(const_cast<char*>("user1")), UA_STRING(const_cast<char*>("password1"))};
        // Anonymous sessions are allowed next to the single user name and password.
        EXPECT_EQ(UA_AccessControl_default(&config, true, nullptr, 1, &login), UA_STATUSCODE_GOOD);
        server = UA_Server_newWithConfig(&config);
        UA_VariableAttributes a = UA_VariableAttributes_default;
        UA_Int32 seven = 7;
        UA_Variant_setScalar(&a.value, &seven, &UA_TYPES[UA_TYPES_INT32]);
        a.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
        EXPECT_EQ(UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char*>("Value")),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(1, const_cast<char*>("Value")),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        // Startup finishes before the thread exists, so the constructor's setup never runs
        // alongside an iteration.
        EXPECT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
        thread = std::thread([this] {
            while (running) UA_Server_run_iterate(server, true);
        });
    }
    // The order matters: the loop sees the flag once its current iteration returns, and only after
    // the join may this thread shut down and delete the server.
    ~SecureServer() {
        running = false;
        thread.join();
        UA_Server_run_shutdown(server);
        UA_Server_delete(server);
    }
    UA_Server* server = nullptr;
    std::string url;

private:
    // Atomic because the destructor writes it while the server thread reads it.
    std::atomic<bool> running{true};
    std::thread thread;
};

inline UA_StatusCode initPolicy(const std::string& name, UA_SecurityPolicy* p, const Pair& id) {
    const UA_ByteString c = bs(id.cert), k = bs(id.key);
    if (name == "Basic128Rsa15") return UA_SecurityPolicy_Basic128Rsa15(p, c, k, nullptr);
    if (name == "Basic256") return UA_SecurityPolicy_Basic256(p, c, k, nullptr);
    if (name == "Basic256Sha256") return UA_SecurityPolicy_Basic256Sha256(p, c, k, nullptr);
    if (name == "Aes128_Sha256_RsaOaep") return UA_SecurityPolicy_Aes128Sha256RsaOaep(p, c, k, nullptr);
    if (name == "Aes256_Sha256_RsaPss") return UA_SecurityPolicy_Aes256Sha256RsaPss(p, c, k, nullptr);
    if (name == "ECC_nistP256") return UA_SecurityPolicy_EccNistP256(p, UA_APPLICATIONTYPE_CLIENT, c, k, nullptr);
    // "None" and any name without a branch above end here; this policy takes no private key.
    return UA_SecurityPolicy_None(p, c, nullptr);
}

// Replaces a policy list in place. The None policy comes first, then the named ones, so
// {"Basic256"} gives two entries.
inline void setPolicies(UA_SecurityPolicy*& list, size_t& size, const std::vector<std::string>& names, const Pair& id) {
    for (size_t i = 0; i < size; ++i) list[i].clear(&list[i]);
    std::free(list);
    list = static_cast<UA_SecurityPolicy*>(std::calloc(names.size() + 1, sizeof(UA_SecurityPolicy)));
    size = 0;
    // size grows with each slot used, so it also counts an entry whose initialisation fails the
    // assertion.
    ASSERT_EQ(initPolicy("None", &list[size++], id), UA_STATUSCODE_GOOD);
    for (const std::string& n : names) ASSERT_EQ(initPolicy(n, &list[size++], id), UA_STATUSCODE_GOOD) << n;
}

struct Client {
    UA_Client* c = nullptr;
    explicit Client(const std::function<void(UA_ClientConfig&)>& tweak) {
        UA_ClientConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
        // The logger's context holds its minimum level as a pointer-sized number, so only fatal
        // messages are printed.
        if (cfg.logging) cfg.logging->context = reinterpret_cast<void*>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
        // Runs after the defaults are in place, so it can replace them, and before the client
        // takes over the configuration.
        tweak(cfg);
        c = UA_Client_newWithConfig(&cfg);
    }
    ~Client() { UA_Client_delete(c); }
    // Lets a Client be passed directly to the UA_Client functions; ownership stays here.
    operator UA_Client*() const { return c; }
};

inline std::function<void(UA_ClientConfig&)> secure(const std::string& policy, UA_MessageSecurityMode mode, const Pair& own,
                                             const Bytes& serverCert) {
    // Captures copies, so the function may outlive the arguments and be used for several clients.
    return [=](UA_ClientConfig& cfg) {
        setPolicies(cfg.securityPolicies, cfg.securityPoliciesSize, {policy}, own);
        // User tokens are protected through a policy list of their own, so it gets the same
        // policies as the channel.
        setPolicies(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize, {policy}, own);
        cfg.securityMode = mode;
        UA_String_clear(&cfg.securityPolicyUri);
        cfg.securityPolicyUri = UA_String_fromChars((kPrefix + policy).c_str());
        trust(cfg.certificateVerification, {serverCert});
    };
}

// Reads ns=1;s=Value, a variable every session may read.
inline UA_StatusCode readState(UA_Client* client) {
    const UA_NodeId state = UA_NODEID_STRING(1, const_cast<char*>("Value"));
    UA_Variant value;
    UA_Variant_init(&value);
    const UA_StatusCode status =
        __UA_Client_readAttribute(client, &state, UA_ATTRIBUTEID_VALUE, &value, &UA_TYPES[UA_TYPES_VARIANT]);
    // The value itself is dropped; callers only learn whether the read worked. Clearing is also
    // fine after a failure, as the variant was initialised empty.
    UA_Variant_clear(&value);
    return status;
}

// The URI equals the application URI that SecureServer configures, so this is the pair to pass as
// its own.
inline const Pair& rsaServer() {
    static const Pair p = make(false, "urn:zo:test:server", "serverAuth,clientAuth");
    return p;
}
inline const Pair& rsaClient() {
    static const Pair p = make(false, "urn:zenk:stack:client", "serverAuth,clientAuth");
    return p;
}

}  // namespace srvsec
