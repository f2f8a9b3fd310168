// Secure connections of our client to the node-opcua server: every policy it offers in Sign and
// SignAndEncrypt with anonymous, user-name and X.509 identities; a wrong password; an untrusted server
// certificate (refused, written to the rejected list, accepted after it is trusted); a revocation list.
#include <gtest/gtest.h>

#include <ua/certificategroup.h>
#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/nodeids.h>

#include "crypto/crypto.hpp"
#include "interop_support.hpp"
#include "pki_test_util.hpp"

#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ua::crypto::Bytes;
using zo::interop::ServerInfo;

namespace {

// Joined with a short policy name, both to select the policy in secure() and to check the URI the
// channel reports.
const char* kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// A view that borrows the bytes: b has to outlive it, and the result must not be passed to
// UA_ByteString_clear, because the vector owns the memory.
UA_ByteString bs(const Bytes& b) { return UA_ByteString{b.size(), const_cast<UA_Byte*>(b.data())}; }

// Yields an empty buffer when the file can't be opened, since the stream iterator is then at its
// end from the start.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Brings PEM and DER files to the same DER bytes, so that they can be compared and put into trust
// lists. Input that doesn't load gives an empty result, which the callers test for before
// connecting.
Bytes derOf(const fs::path& pemOrDer) {
    ua::crypto::Cert cert = ua::crypto::loadCertificateDerOrPem(ua::crypto::view(readFile(pemOrDer)));
    return cert ? ua::crypto::certificateDer(cert.get()) : Bytes();
}

// Both members hold the encoded bytes as they are handed to the policy constructors, and every
// policy built from them borrows through bs().
struct Identity {
    Bytes certificate;
    Bytes key;
};

// The client's application instance certificate: its URI is the client description's.
const Identity& clientIdentity() {
    // Made on the first call and kept for the rest of the run, so key generation happens once and
    // all policies of all clients present the same certificate.
    static const Identity id = [] {
        UA_String subject[] = {UA_STRING(const_cast<char*>("CN=Zenk stack security test"))};
        UA_String alt[] = {UA_STRING(const_cast<char*>("URI:urn:zenk:stack:client")), UA_STRING(const_cast<char*>("DNS:localhost"))};
        UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
        UA_UInt16 bits = 2048;
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits")), &bits, &UA_TYPES[UA_TYPES_UINT16]);
        UA_ByteString key = UA_BYTESTRING_NULL, cert = UA_BYTESTRING_NULL;
        EXPECT_EQ(UA_CreateCertificate(nullptr, subject, 1, alt, 2, UA_CERTIFICATEFORMAT_DER, &params, &key, &cert), UA_STATUSCODE_GOOD);
        UA_KeyValueMap_clear(&params);
        // The bytes are copied into vectors first, because the two library-allocated strings are
        // released right after.
        Identity result{Bytes(cert.data, cert.data + cert.length), Bytes(key.data, key.data + key.length)};
        UA_ByteString_clear(&key);
        UA_ByteString_clear(&cert);
        return result;
    }();
    return id;
}

// Maps the short name to its constructor. The spelling has to match exactly: "None" and any name
// not listed both end in the last line, which builds the None policy from the certificate alone,
// without the key.
UA_StatusCode initPolicy(const std::string& name, UA_SecurityPolicy* p, const Identity& id) {
    const UA_ByteString c = bs(id.certificate), k = bs(id.key);
    if (name == "Basic128Rsa15") return UA_SecurityPolicy_Basic128Rsa15(p, c, k, nullptr);
    if (name == "Basic256") return UA_SecurityPolicy_Basic256(p, c, k, nullptr);
    if (name == "Basic256Sha256") return UA_SecurityPolicy_Basic256Sha256(p, c, k, nullptr);
    if (name == "Aes128_Sha256_RsaOaep") return UA_SecurityPolicy_Aes128Sha256RsaOaep(p, c, k, nullptr);
    if (name == "Aes256_Sha256_RsaPss") return UA_SecurityPolicy_Aes256Sha256RsaPss(p, c, k, nullptr);
    return UA_SecurityPolicy_None(p, c, nullptr);
}

// Also the full set of policies that secure() installs for user authentication, independent of the
// one policy chosen for the channel.
const char* kRsaPolicies[] = {"Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep", "Aes256_Sha256_RsaPss"};

// Replaces a policy list by None followed by the named policies.
void setPolicies(UA_SecurityPolicy*& list, size_t& size, const std::vector<std::string>& names) {
    // Each policy releases its own state through its clear function before the array that holds it
    // is freed.
    for (size_t i = 0; i < size; ++i) list[i].clear(&list[i]);
    std::free(list);
    // One slot more than the names, for None. With {"Basic256Sha256"} the list becomes None at
    // index 0 and Basic256Sha256 at index 1, with size 2.
    list = static_cast<UA_SecurityPolicy*>(std::calloc(names.size() + 1, sizeof(UA_SecurityPolicy)));
    size = 0;
    // The size grows inside the assertion, whose arguments are evaluated once, so it counts the
    // slots handed to a constructor so far. A failure returns from this helper only, and the
    // calling test goes on.
    ASSERT_EQ(initPolicy("None", &list[size++], clientIdentity()), UA_STATUSCODE_GOOD);
    for (const std::string& n : names) ASSERT_EQ(initPolicy(n, &list[size++], clientIdentity()), UA_STATUSCODE_GOOD) << n;
}

// Owns one client for a scope. The constructor starts from the default configuration and applies
// the caller's changes on top of it, and the destructor deletes the client, also when an ASSERT
// leaves the test early.
struct Client {
    UA_Client* c = nullptr;
    explicit Client(const std::function<void(UA_ClientConfig&)>& tweak) {
        UA_ClientConfig cfg;
        // The default set-up expects a zeroed structure, because it looks at members that may
        // already be set.
        std::memset(&cfg, 0, sizeof cfg);
        EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
        // The standard logger keeps its minimum level in the context pointer. Raising it to FATAL
        // keeps the refusals that these tests provoke out of the output.
        if (cfg.logging) cfg.logging->context = reinterpret_cast<void*>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
        // Runs after the defaults so that its settings win, and before the client exists, because
        // the client is created from the finished configuration.
        tweak(cfg);
        // The client takes over the contents of the configuration, so cfg is not cleared here.
        c = UA_Client_newWithConfig(&cfg);
    }
    ~Client() { UA_Client_delete(c); }
    // Lets a Client be passed straight to the UA_Client_ functions.
    operator UA_Client*() const { return c; }
};

// Our client for one policy and mode, trusting the server certificate through a memory store (or
// through the given group set-up).
std::function<void(UA_ClientConfig&)> secure(const std::string& policy, UA_MessageSecurityMode mode,
                                             const std::function<void(UA_CertificateGroup&)>& trust) {
    // Captures by value: the returned function runs later, inside the Client constructor, when the
    // arguments of secure() may already be gone.
    return [=](UA_ClientConfig& cfg) {
        setPolicies(cfg.securityPolicies, cfg.securityPoliciesSize, {policy});
        // User tokens can name a policy other than the channel's, so all the RSA policies are made
        // available for them.
        setPolicies(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize,
                    std::vector<std::string>(std::begin(kRsaPolicies), std::end(kRsaPolicies)));
        cfg.securityMode = mode;
        // The concatenated string is a temporary, so the configuration gets an allocated copy of
        // its own.
        cfg.securityPolicyUri = UA_String_fromChars((kPrefix + policy).c_str());
        trust(cfg.certificateVerification);
    };
}

std::function<void(UA_CertificateGroup&)> trusting(const Bytes& certificate, const Bytes& crl = {}) {
    // The closure holds copies of the certificate and the CRL. The trust list below only points
    // into those copies, which is why it is never cleared.
    return [=](UA_CertificateGroup& group) {
        UA_ByteString cert = bs(certificate), crlBs = bs(crl);
        UA_TrustListDataType trust;
        UA_TrustListDataType_init(&trust);
        trust.specifiedLists = 3;
        trust.trustedCertificates = &cert;
        trust.trustedCertificatesSize = 1;
        trust.trustedCrls = &crlBs;
        // Without a CRL the count is 0, so the pointer to the empty string above is not read as an
        // entry.
        trust.trustedCrlsSize = crl.empty() ? 0 : 1;
        UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
        // An ASSERT inside this lambda leaves only the lambda. The client is still built
        // afterwards, and the test's own expectations on the connection then run as well.
        ASSERT_EQ(UA_CertificateGroup_Memorystore(&group, &id, &trust, nullptr, nullptr), UA_STATUSCODE_GOOD);
    };
}

// Shows that the session answers a real request after connecting. Only the status is of interest,
// and the value is cleared on success and failure alike, which the initialisation above makes
// possible.
UA_StatusCode readState(UA_Client* client) {
    const UA_NodeId state = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
    UA_Variant value;
    UA_Variant_init(&value);
    const UA_StatusCode status = __UA_Client_readAttribute(client, &state, UA_ATTRIBUTEID_VALUE, &value, &UA_TYPES[UA_TYPES_VARIANT]);
    UA_Variant_clear(&value);
    return status;
}

// A directory of its own for each test that needs a certificate store, removed with its whole
// contents at the end of the scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zo-sec-interop-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, hence the writable string, and
        // creates the directory under the resulting name.
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Holds the description of the shared server and its certificate for the whole suite. They are
// pointers filled in SetUpTestSuite, so nothing is asked of the server during static
// initialisation.
class SecurityInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        info = new ServerInfo(ServerInfo::shared());
        // Needs info from the line above, as the certificate path comes from there.
        serverCertificate = new Bytes(derOf(info->serverCertificate));
    }
    static void TearDownTestSuite() {
        delete info;
        delete serverCertificate;
    }
    static ServerInfo* info;
    static Bytes* serverCertificate;
};

ServerInfo* SecurityInterop::info = nullptr;
Bytes* SecurityInterop::serverCertificate = nullptr;

}  // namespace

TEST_F(SecurityInterop, EveryPolicyModeAndIdentity) {
    // An unreadable certificate would come back empty and make every connection below fail for a
    // misleading reason.
    ASSERT_FALSE(serverCertificate->empty());
    const auto& user = info->users.at(0);
    const Bytes userCert = derOf(info->x509UserCertificate);
    const Bytes userKey = readFile(info->x509UserPrivateKey);
    ASSERT_FALSE(userCert.empty());
    int tested = 0;
    // Follows the list the server reports, not the fixed list above, so the count at the end has
    // to guard against a short list.
    for (const std::string& policy : info->securityPolicies) {
        // The None policy neither signs nor encrypts, so the two modes below don't apply to it.
        if (policy == "None") continue;
        for (UA_MessageSecurityMode mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
            for (const char* identity : {"anonymous", "username", "x509"}) {
                SCOPED_TRACE(policy + " mode " + std::to_string(mode) + " " + identity);
                const auto base = secure(policy, mode, trusting(*serverCertificate));
                Client client([&](UA_ClientConfig& cfg) {
                    // Has to come before the identity is set: it rebuilds the authentication
                    // policies from the client's own certificate and would overwrite what an
                    // identity call had stored there. The anonymous case adds nothing to it.
                    base(cfg);
                    if (std::string(identity) == "username") {
                        ASSERT_EQ(UA_ClientConfig_setAuthenticationUsername(&cfg, user.userName.c_str(), user.password.c_str()),
                                  UA_STATUSCODE_GOOD);
                    } else if (std::string(identity) == "x509") {
                        ASSERT_EQ(UA_ClientConfig_setAuthenticationCert(&cfg, bs(userCert), bs(userKey)), UA_STATUSCODE_GOOD);
                    }
                });
                const UA_StatusCode status = UA_Client_connect(client, info->endpointUrl.c_str());
                ASSERT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
                UA_ClientChannelInfo channel;
                ASSERT_EQ(UA_Client_getChannelInfo(client, &channel), UA_STATUSCODE_GOOD);
                // A good connect status alone would not show which protection was negotiated, so
                // mode and policy are read back from the open channel.
                EXPECT_EQ(channel.securityMode, mode);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(channel.securityPolicyUri.data), channel.securityPolicyUri.length),
                          kPrefix + policy);
                UA_ClientChannelInfo_clear(&channel);
                EXPECT_EQ(readState(client), UA_STATUSCODE_GOOD);
                EXPECT_EQ(UA_Client_disconnect(client), UA_STATUSCODE_GOOD);
                ++tested;
            }
        }
    }
    // Without this check a server offering fewer policies would pass unnoticed: with four of them
    // the count would stop at 24.
    EXPECT_GE(tested, 30);  // five policies, two modes, three identities
}

TEST_F(SecurityInterop, WrongPasswordIsRefused) {
    const auto& user = info->users.at(0);
    Client client([&](UA_ClientConfig& cfg) {
        // Policy, mode and trust are the same as in a combination that connects above, so the
        // password is the only thing left to refuse.
        secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, trusting(*serverCertificate))(cfg);
        UA_ClientConfig_setAuthenticationUsername(&cfg, user.userName.c_str(), "not-the-password");
    });
    const UA_StatusCode status = UA_Client_connect(client, info->endpointUrl.c_str());
    EXPECT_EQ(status, UA_STATUSCODE_BADUSERACCESSDENIED) << UA_StatusCode_name(status);
    // The refusal of the user must not leave a client that counts as connected.
    EXPECT_FALSE(UA_Client_isConnectionReady(client));
}

TEST_F(SecurityInterop, DefaultConfigurationTrustsNoServer) {
    // No trust list configured: the signing connection is refused before anything is sent encrypted.
    Client client([&](UA_ClientConfig& cfg) {
        // Set up by hand because secure() always calls a trust function, which would replace the
        // certificate verification. Here that has to stay as the defaults left it.
        setPolicies(cfg.securityPolicies, cfg.securityPoliciesSize, {"Basic256Sha256"});
        cfg.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        cfg.securityPolicyUri = UA_String_fromChars("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    });
    EXPECT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
}

TEST_F(SecurityInterop, UntrustedServerIsRejectedThenTrusted) {
    // Declared before the clients, so it is destroyed after them and the directory outlives the
    // stores that use it.
    TempDir pki;
    const std::string root = pki.path().string();
    const auto fileStore = [&](UA_CertificateGroup& group) {
        UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
        ASSERT_EQ(UA_CertificateGroup_Filestore(&group, &id, UA_STRING(const_cast<char*>(root.c_str())), nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    };
    {
        // This client lives in an inner scope and is deleted before the directory is inspected and
        // before the second client opens the same store.
        Client client(secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, fileStore));
        EXPECT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    }
    // Exactly one file is expected: the refused connection records the server's certificate and
    // nothing else.
    std::vector<fs::path> rejected(fs::directory_iterator(pki.path() / "ApplCerts/rejected/certs"), {});
    ASSERT_EQ(rejected.size(), 1u);
    // The comparison is byte for byte with the DER form, so the store has to write the certificate
    // unchanged.
    EXPECT_EQ(readFile(rejected[0]), *serverCertificate);
    // The user trusts it: the next connection goes through.
    fs::copy_file(rejected[0], pki.path() / "ApplCerts/trusted/certs" / rejected[0].filename());
    // A new client reads the same root again. The copy in the rejected directory is still there,
    // so it is the entry in the trusted directory that decides.
    Client client(secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, fileStore));
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(readState(client), UA_STATUSCODE_GOOD);
}

TEST_F(SecurityInterop, RevocationListOfTheServerCertificate) {
    // A CRL made with the server's own key naming the server's serial. The self-signed certificate's
    // key usage does not allow CRL signing, so its revocation cannot be established: refused.
    const fs::path keyFile = info->pkiFolder / "server/own/private/private_key.pem";
    if (!fs::exists(keyFile)) GTEST_SKIP() << "the fixture keeps its key elsewhere";
    // Assembled by hand from the server's own files, because the CRL helper takes its issuer in
    // this form.
    pki::Issued server;
    server.cert = ua::crypto::loadCertificateDerOrPem(ua::crypto::view(*serverCertificate));
    server.key = ua::crypto::loadPrivateKey(ua::crypto::view(readFile(keyFile)));
    ASSERT_TRUE(server.cert && server.key);
    const long serial = ASN1_INTEGER_get(X509_get0_serialNumber(server.cert.get()));
    const Bytes crl = pki::crl(server, {serial});
    // The certificate itself is in the trust list, so the CRL is the only difference from a
    // connection that succeeds. The expected code says that revocation is unknown, not that the
    // certificate is revoked.
    Client client(secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGN, trusting(*serverCertificate, crl)));
    const UA_StatusCode status = UA_Client_connect(client, info->endpointUrl.c_str());
    EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN) << UA_StatusCode_name(status);
}

namespace {

// A node-opcua server of the test's own that presents the given certificate (placed where the fixture
// looks for its own certificate and key before it makes one).
void provideServerCertificate(const zo::interop::PrivateServer& server, const pki::Issued& issued) {
    // The files have to be in place before start() is called on the server, so both tests below
    // call this function first.
    const fs::path own = server.directory() / "pki/server/own";
    fs::create_directories(own / "certs");
    fs::create_directories(own / "private");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, issued.cert.get());
    char* data = nullptr;
    // Gives a pointer into the BIO's own buffer, not a copy, so the file is written before
    // BIO_free.
    const long n = BIO_get_mem_data(bio, &data);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server is started.
    std::ofstream(own / "certs/server_certificate.pem", std::ios::binary).write(data, n);
    BIO_free(bio);
    const Bytes key = issued.keyPem();
    std::ofstream(own / "private/private_key.pem", std::ios::binary).write(reinterpret_cast<const char*>(key.data()),
                                                                            static_cast<std::streamsize>(key.size()));
}

// Shared by both certificates below, so that the names stay equal and the one property under test
// makes the difference.
const std::vector<std::string> kServerNames = {"URI:urn:zenk-orvel:interop:server", "DNS:localhost", "IP:127.0.0.1"};

}  // namespace

TEST(SecurityInteropOwnServer, ExpiredServerCertificateIsRefused) {
    zo::interop::PrivateServer server;
    // Valid from 60 days ago until yesterday. The certificate is trusted below, so the refusal
    // comes from its validity period and not from missing trust.
    const pki::Issued expired = pki::issue({.commonName = "expired server", .notBeforeDays = -60, .notAfterDays = -1,
                                            .altNames = kServerNames});
    provideServerCertificate(server, expired);
    const ServerInfo& info = server.start();
    Client client(secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, trusting(expired.der())));
    EXPECT_EQ(UA_Client_connect(client, info.endpointUrl.c_str()), UA_STATUSCODE_BADCERTIFICATETIMEINVALID);
}

TEST(SecurityInteropOwnServer, ServerCertificateWithoutServerAuth) {
    zo::interop::PrivateServer server;
    const pki::Issued clientOnly = pki::issue({.commonName = "client-only server", .altNames = kServerNames,
                                               .extendedKeyUsage = "clientAuth"});
    provideServerCertificate(server, clientOnly);
    const ServerInfo& info = server.start();
    // Pairs a setting of the extended key usage rule with the result it must lead to.
    struct Case {
        UA_UInt32 rule;
        UA_StatusCode expected;
    };
    // The same server and the same trusted certificate are used twice: rule 1 turns the missing
    // server usage into a refusal, rule 0 lets the connection through.
    for (const Case& c : {Case{1, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED}, Case{0, UA_STATUSCODE_GOOD}}) {
        const auto base = secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGN, trusting(clientOnly.der()));
        Client client([&](UA_ClientConfig& cfg) {
            base(cfg);
            cfg.certificateEkuRule = c.rule;
        });
        const UA_StatusCode status = UA_Client_connect(client, info.endpointUrl.c_str());
        EXPECT_EQ(status, c.expected) << "rule " << c.rule << ": " << UA_StatusCode_name(status);
    }
}
