// node-opcua's client against our server: every policy both support in Sign and SignAndEncrypt with
// anonymous, user-name and X.509 identities, and a wrong password.
#include "server_security_util.hpp"

#include "interop_support.hpp"

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace srvsec;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string pemOf(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    X509_free(x);
    return text;
}

// The certificate node-opcua's client made for itself in its PKI folder.
Bytes nodeClientCertificate(const fs::path& pki) {
    for (const auto& e : fs::recursive_directory_iterator(pki)) {
        const std::string name = e.path().filename().string();
        if (e.path().parent_path().filename() != "certs" || e.path().parent_path().parent_path().filename() != "own")
            continue;
        if (name.size() < 4 || name.substr(name.size() - 4) != ".pem") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        ua::crypto::Cert cert = ua::crypto::loadCertificateDerOrPem(ua::crypto::view(Bytes(text.begin(), text.end())));
        if (cert) return ua::crypto::certificateDer(cert.get());
    }
    return {};
}

nlohmann::json readStateAction() {
    return nlohmann::json::parse(R"([{"op":"read","nodeId":"ns=1;s=Value"}])");
}

}  // namespace

TEST(ServerSecurityInterop, NodeOpcuaClientEveryPolicyModeAndIdentity) {
    const fs::path dir = zo::interop::workDir() / "server-security";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path pki = dir / "client-pki";
    const fs::path userCert = dir / "user-cert.pem", userKey = dir / "user-key.pem";
    writeFile(userCert, pemOf(userPair().cert));
    writeFile(userKey, std::string(userPair().key.begin(), userPair().key.end()));

    // A first connection over None makes the client's own certificate, which our server then trusts.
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
    for (const char* policy : kRsaPolicies)
        for (const char* mode : {"Sign", "SignAndEncrypt"})
            for (const std::string identity : {"anonymous", "username", "x509"}) {
                SCOPED_TRACE(std::string(policy) + " " + mode + " " + identity);
                zo::interop::ClientOptions o;
                o.pki = pki;
                o.policy = policy;
                o.mode = mode;
                if (identity == "username") o.user = zo::interop::Account{"user1", "password1"};
                if (identity == "x509") o.x509User = std::make_pair(userCert, userKey);
                auto r = zo::interop::runOpcuaClient(server.url, readStateAction(), o);
                const nlohmann::json j = r.json();
                ASSERT_TRUE(j.value("ok", false)) << r.describe();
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
        EXPECT_FALSE(r.json().value("ok", true)) << r.describe();
    }
}
