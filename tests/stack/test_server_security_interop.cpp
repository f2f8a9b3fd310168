// node-opcua's client against our server: every policy both support in Sign and SignAndEncrypt with
// anonymous, user-name and X.509 identities, a wrong password, a user-name login on the None endpoint
// and a node that requires signing.
#include "server_security_util.hpp"

#include "interop_support.hpp"

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

using namespace srvsec;
namespace fs = std::filesystem;

namespace {

// The binary mode keeps line ends as they are, and the stream's destructor flushes and closes the
// file, so it is complete when the function returns. The folder must already exist.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string pemOf(const Bytes& der) {
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy of the
    // start address.
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    // The memory BIO hands out a pointer into its own buffer, so the text has to be copied before
    // BIO_free releases it.
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_free(x);
    return text;
}

// The certificate node-opcua's client made for itself in its PKI folder.
Bytes nodeClientCertificate(const fs::path& pki) {
    // The walk throws if the folder does not exist, so a client run that fills it has to come
    // first.
    for (const auto& e : fs::recursive_directory_iterator(pki)) {
        const std::string name = e.path().filename().string();
        // Matching on the two enclosing folder names keeps certificates of other parties out:
        // own/certs/a.pem passes, trusted/certs/a.pem does not.
        if (e.path().parent_path().filename() != "certs" || e.path().parent_path().parent_path().filename() != "own")
            continue;
        // The length test has to come first: for a name of three characters, size() - 4 would wrap
        // round to a huge position and substr would throw.
        if (name.size() < 4 || name.substr(name.size() - 4) != ".pem") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // A file that does not parse gives an empty handle and the walk goes on. A hit is returned
        // as DER, the form pemOf takes as well.
        ua::crypto::Cert cert = ua::crypto::loadCertificateDerOrPem(ua::crypto::view(Bytes(text.begin(), text.end())));
        if (cert) return ua::crypto::certificateDer(cert.get());
    }
    // An empty result means that no certificate was found; both tests assert on it before they
    // start the server that is to trust it.
    return {};
}

nlohmann::json readStateAction() {
    return nlohmann::json::parse(R"([{"op":"read","nodeId":"ns=1;s=Value"}])");
}

}  // namespace

TEST(ServerSecurityInterop, NodeOpcuaClientEveryPolicyModeAndIdentity) {
    const fs::path dir = zo::interop::workDir() / "server-security";
    // Clearing the folder makes the client start without a PKI from an earlier run, so the
    // certificate found later is the one made in this run.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path pki = dir / "client-pki";
    const fs::path userCert = dir / "user-cert.pem", userKey = dir / "user-key.pem";
    writeFile(userCert, pemOf(userPair().cert));
    // The key bytes go to the file unchanged, while the certificate is first turned from DER into
    // PEM.
    writeFile(userKey, std::string(userPair().key.begin(), userPair().key.end()));

    // A first connection over None makes the client's own certificate, which our server then trusts.
    Bytes clientCert;
    {
        // This server trusts no certificate and lives only in this block; the trust list is fixed
        // at construction, so a second server is started once the certificate is known.
        SecureServer first(rsaServer(), {});
        zo::interop::ClientOptions o;
        o.pki = pki;
        auto r = zo::interop::runOpcuaClient(first.url, readStateAction(), o);
        // The default of false makes an answer without an "ok" field count as a failure.
        ASSERT_TRUE(r.json().value("ok", false)) << r.describe();
        clientCert = nodeClientCertificate(pki);
        ASSERT_FALSE(clientCert.empty());
    }
    SecureServer server(rsaServer(), {clientCert});
    for (const char* policy : kRsaPolicies)
        for (const char* mode : {"Sign", "SignAndEncrypt"})
            for (const std::string identity : {"anonymous", "username", "x509"}) {
                SCOPED_TRACE(std::string(policy) + " " + mode + " " + identity);
                zo::interop::ClientOptions o;
                // Every run uses the same PKI folder, so the client presents the certificate the
                // server was told to trust instead of making a new one.
                o.pki = pki;
                o.policy = policy;
                o.mode = mode;
                if (identity == "username") o.user = zo::interop::Account{"user1", "password1"};
                if (identity == "x509") o.x509User = std::make_pair(userCert, userKey);
                auto r = zo::interop::runOpcuaClient(server.url, readStateAction(), o);
                const nlohmann::json j = r.json();
                ASSERT_TRUE(j.value("ok", false)) << r.describe();
                // The "ok" field speaks for the run as a whole; the read has its own status, where
                // 0 is Good.
                EXPECT_EQ(j["results"][0]["values"][0]["statusCode"], 0) << r.describe();
            }
    {
        SCOPED_TRACE("wrong password");
        zo::interop::ClientOptions o;
        o.pki = pki;
        o.policy = "Basic256Sha256";
        o.mode = "SignAndEncrypt";
        o.user = zo::interop::Account{"user1", "not-the-password"};
        auto r = zo::interop::runOpcuaClient(server.url, readStateAction(), o);
        // The default is true here, the reverse of the checks above, so an answer without the
        // field fails the test and only an explicit false passes.
        EXPECT_FALSE(r.json().value("ok", true)) << r.describe();
    }
}

// The None endpoint offers user-name and X.509 tokens protected with the server's certificate, so logins
// there work without clear-text passwords; a node that requires signing is refused over None and read over Sign,
// and one whose restriction applies to browsing too is left out of browsing over None.
TEST(ServerSecurityInterop, NoneEndpointLoginAndSigningRequiredNode) {
    // The folder differs from the other test's, so neither test wipes the PKI the other one works
    // with.
    const fs::path dir = zo::interop::workDir() / "server-security-none";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path pki = dir / "client-pki";
    const fs::path userCert = dir / "user-cert.pem", userKey = dir / "user-key.pem";
    writeFile(userCert, pemOf(userPair().cert));
    writeFile(userKey, std::string(userPair().key.begin(), userPair().key.end()));
    Bytes clientCert;
    {
        SecureServer first(rsaServer(), {});
        zo::interop::ClientOptions o;
        o.pki = pki;
        auto r = zo::interop::runOpcuaClient(first.url, readStateAction(), o);
        ASSERT_TRUE(r.json().value("ok", false)) << r.describe();
        clientCert = nodeClientCertificate(pki);
        ASSERT_FALSE(clientCert.empty());
    }
    SecureServer server(rsaServer(), {clientCert});
    // Bit 0 of the AccessRestrictions attribute asks for a signed channel.
    UA_UInt16 signingRequired = 1;
    UA_WriteValue wv;
    UA_WriteValue_init(&wv);
    wv.nodeId = UA_NODEID_STRING(1, const_cast<char*>("Value"));
    wv.attributeId = UA_ATTRIBUTEID_ACCESSRESTRICTIONS;
    wv.value.hasValue = true;
    // The variant only points at the local variable, so that variable must outlive the write, and
    // the variant must not be cleared.
    UA_Variant_setScalar(&wv.value.value, &signingRequired, &UA_TYPES[UA_TYPES_UINT16]);
    ASSERT_EQ(UA_Server_write(server.server, &wv), UA_STATUSCODE_GOOD);
    // A second node whose restriction applies to browsing as well.
    UA_VariableAttributes va = UA_VariableAttributes_default;
    // The node hangs below the Objects folder, which is i=85, the node the browse action lists.
    ASSERT_EQ(UA_Server_addVariableNode(server.server, UA_NODEID_STRING(1, const_cast<char*>("Hidden")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char*>("Hidden")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), va, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // 1 | 8 is 9: signing required (bit 0) and the restriction applied to browsing (bit 3).
    UA_UInt16 signingForBrowseToo = 1 | 8;
    wv.nodeId = UA_NODEID_STRING(1, const_cast<char*>("Hidden"));
    // The write value is reused: attribute and value flag stay as set above, and only the node and
    // the variant's target change.
    UA_Variant_setScalar(&wv.value.value, &signingForBrowseToo, &UA_TYPES[UA_TYPES_UINT16]);
    ASSERT_EQ(UA_Server_write(server.server, &wv), UA_STATUSCODE_GOOD);
    // The answers come back in this order, so results[0] is the read of the value, results[1] the
    // read of the browse name and results[2] the browse.
    const auto actions = nlohmann::json::parse(
        R"([{"op":"read","nodeId":"ns=1;s=Value"},{"op":"read","nodeId":"ns=1;s=Value","attribute":"BrowseName"},
            {"op":"browse","nodeId":"i=85","list":true}])");
    struct Case {
        const char* name;
        const char* mode;
        const char* policy;
        const char* identity;
        // The expected status of reading the value; it also decides whether the second node must
        // show up in the browse.
        UA_StatusCode value;
    };
    // The three None cases expect the same refusal, because the restriction looks at the channel:
    // a valid login does not make up for a missing signature.
    const Case cases[] = {
        {"None, user name", "None", "None", "username", UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT},
        {"None, X.509 user", "None", "None", "x509", UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT},
        {"None, anonymous", "None", "None", "anonymous", UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT},
        {"Sign, anonymous", "Sign", "Basic256Sha256", "anonymous", UA_STATUSCODE_GOOD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zo::interop::ClientOptions o;
        o.pki = pki;
        o.mode = c.mode;
        o.policy = c.policy;
        if (std::string(c.identity) == "username") o.user = zo::interop::Account{"user1", "password1"};
        if (std::string(c.identity) == "x509") o.x509User = std::make_pair(userCert, userKey);
        auto r = zo::interop::runOpcuaClient(server.url, actions, o);
        const nlohmann::json j = r.json();
        ASSERT_TRUE(j.value("ok", false)) << r.describe();
        EXPECT_EQ(j["results"][0]["values"][0]["statusCode"], c.value) << r.describe();
        // The restriction covers the value here, not the other attributes, so the browse name
        // reads Good even over None.
        EXPECT_EQ(j["results"][1]["values"][0]["statusCode"], 0) << "browsing stays open: " << r.describe();
        std::set<std::string> children;
        for (const auto& ref : j["results"][2]["list"]) children.insert(ref["nodeId"].get<std::string>());
        // This node's restriction is 1, without bit 3, so it is listed over None although its
        // value is refused.
        EXPECT_TRUE(children.count("ns=1;s=Value")) << r.describe();
        // The set holds an id at most once, so the count is 0 or 1: 0 in the three None cases and
        // 1 over Sign.
        EXPECT_EQ(children.count("ns=1;s=Hidden"), c.value == UA_STATUSCODE_GOOD ? 1u : 0u) << r.describe();
    }
}
