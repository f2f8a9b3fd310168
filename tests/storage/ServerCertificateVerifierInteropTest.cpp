// The server-certificate verifier installed as a client's certificate group, judging the node-opcua fixture
// server's certificate on real signed connections: untrusted and rejected, trusted, the wrong host, and an
// unusable revocation list in the folder.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <ua/certificategroup.h>
#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/nodeids.h>

#include <cstdlib>
#include <cstring>

using namespace storage_test;
using zenk::orvel::ServerCertificateVerifier;
using zo::interop::ServerInfo;

namespace {

// Has to name the one policy that Client puts into its configuration.
constexpr const char* kPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
// Used twice, as the URI in the client certificate and as the application URI the client
// announces. OPC UA servers compare the two, so they have to stay equal.
constexpr const char* kClientUri = "urn:zenk-orvel:storage:verifier-test";

// A client certificate and its private key as raw DER bytes, held in strings that own them.
struct Identity {
    std::string certificate;
    std::string key;
};

// Borrows the string's bytes without copying, so the string has to outlive the view. The
// const_cast only satisfies the C type; the callee must not write through it or free it.
UA_ByteString view(const std::string& bytes) {
    return UA_ByteString{bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}

// Generates the key pair on first use and returns the same one afterwards, so the clients in this
// test share an identity and the RSA key is made once. The returned reference stays valid until
// the program ends.
const Identity& clientIdentity() {
    static const Identity identity = [] {
        UA_String subject[] = {UA_STRING(const_cast<char*>("CN=Zenk storage verifier test"))};
        const std::string uri = std::string("URI:") + kClientUri;
        // UA_STRING points into uri rather than copying it, so uri has to live until the
        // certificate has been created.
        UA_String names[] = {UA_STRING(const_cast<char*>(uri.c_str()))};
        UA_KeyValueMap parameters = UA_KEYVALUEMAP_NULL;
        UA_UInt16 bits = 2048;
        UA_KeyValueMap_setScalar(&parameters, UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits")), &bits,
                                 &UA_TYPES[UA_TYPES_UINT16]);
        UA_ByteString key = UA_BYTESTRING_NULL, certificate = UA_BYTESTRING_NULL;
        EXPECT_EQ(UA_CreateCertificate(nullptr, subject, 1, names, 1, UA_CERTIFICATEFORMAT_DER, &parameters, &key,
                                       &certificate),
                  UA_STATUSCODE_GOOD);
        UA_KeyValueMap_clear(&parameters);
        // The bytes are copied out first, because the two clear calls below free the stack's
        // buffers.
        Identity result{std::string(reinterpret_cast<char*>(certificate.data), certificate.length),
                        std::string(reinterpret_cast<char*>(key.data), key.length)};
        UA_ByteString_clear(&key);
        UA_ByteString_clear(&certificate);
        return result;
    }();
    return identity;
}

// A client for Basic256Sha256 Sign whose server certificates are judged by the stack's file store on the folder,
// wrapped by the verifier for verifierUrl.
class Client {
public:
    // Builds the configuration in a fixed order: defaults, then the single security policy, then
    // the file store, then the verifier around that store. Failures are reported with EXPECT,
    // since ASSERT cannot be used in a constructor.
    Client(const std::string& folder, const std::string& verifierUrl) {
        UA_ClientConfig config;
        // UA_ClientConfig_setDefault keeps members that are already set, so the struct has to be
        // zeroed or it would take stack garbage for valid pointers.
        std::memset(&config, 0, sizeof config);
        EXPECT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
        // The default logger keeps its minimum level in the context pointer. Raising it to fatal
        // keeps the refusals this test provokes out of the output.
        if (config.logging) config.logging->context = reinterpret_cast<void*>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
        // Swaps the default policies for a single one. Each policy releases its own content before
        // the array is freed, and the new array comes from calloc because the configuration later
        // frees it with the C allocator.
        for (size_t i = 0; i < config.securityPoliciesSize; ++i)
            config.securityPolicies[i].clear(&config.securityPolicies[i]);
        std::free(config.securityPolicies);
        config.securityPolicies = static_cast<UA_SecurityPolicy*>(std::calloc(1, sizeof(UA_SecurityPolicy)));
        config.securityPoliciesSize = 1;
        const Identity& identity = clientIdentity();
        EXPECT_EQ(UA_SecurityPolicy_Basic256Sha256(config.securityPolicies, view(identity.certificate),
                                                   view(identity.key), nullptr),
                  UA_STATUSCODE_GOOD);
        // Mode and policy URI together narrow the endpoint selection to signed Basic256Sha256
        // connections, where the server has to present a certificate.
        config.securityMode = UA_MESSAGESECURITYMODE_SIGN;
        // Allocated copies are needed for both URIs, as the configuration frees them; a literal
        // wrapped in UA_STRING must not end up there.
        config.securityPolicyUri = UA_String_fromChars(kPolicyUri);
        UA_String_clear(&config.clientDescription.applicationUri);
        config.clientDescription.applicationUri = UA_String_fromChars(kClientUri);

        // The defaults have already installed a certificate group. It has to be released before
        // the file store overwrites the struct, or its memory would leak.
        if (config.certificateVerification.clear) config.certificateVerification.clear(&config.certificateVerification);
        UA_NodeId group = UA_NODEID_NUMERIC(0, 14156);
        EXPECT_EQ(UA_CertificateGroup_Filestore(&config.certificateVerification, &group,
                                                UA_STRING(const_cast<char*>(folder.c_str())), nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        // Has to come after the file store is in place, because the verifier wraps whatever group
        // it finds. verifierUrl supplies the host to check and may differ from the URL passed to
        // connect.
        ServerCertificateVerifier::setEndpoint(config.certificateVerification, folder, verifierUrl);
        // The client takes over the contents of config, so the local struct must not be cleared
        // afterwards.
        client_ = UA_Client_newWithConfig(&config);
    }
    // Deleting the client also releases its configuration, and with it the verifier and the
    // wrapped file store.
    ~Client() { UA_Client_delete(client_); }
    // A copy would delete the same UA_Client twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    UA_StatusCode connect(const std::string& url) { return UA_Client_connect(client_, url.c_str()); }
    // Reads the server's state over the open session, which shows that signed requests and answers
    // really pass. The variant is initialised first so that clearing it is valid when the read
    // fails.
    UA_StatusCode readState() {
        const UA_NodeId state = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
        UA_Variant value;
        UA_Variant_init(&value);
        const UA_StatusCode status =
            __UA_Client_readAttribute(client_, &state, UA_ATTRIBUTEID_VALUE, &value, &UA_TYPES[UA_TYPES_VARIANT]);
        UA_Variant_clear(&value);
        return status;
    }

private:
    UA_Client* client_ = nullptr;
};

}  // namespace

TEST(ServerCertificateVerifierInterop, JudgesTheServerOfARealConnection) {
    const ServerInfo info = ServerInfo::shared();
    TempDir dir;
    const std::string folder = (dir / "pki").string();
    // Parsing and encoding again gives the DER form, which can be compared byte for byte with the
    // rejected file.
    const std::string serverCertificate = toDer(zenk::orvel::parseCertificate(readFile(info.serverCertificate)).get());

    // Not trusted yet: the stack's store refuses it and files it among the rejected certificates.
    {
        // Each client lives in a block of its own, so it is gone before the folder changes and the
        // next one starts on the new contents.
        Client client(folder, info.endpointUrl);
        const UA_StatusCode status = client.connect(info.endpointUrl);
        EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED) << UA_StatusCode_name(status);
    }
    std::vector<fs::path> rejected(fs::directory_iterator(dir / "pki/ApplCerts/rejected/certs"), {});
    // Fatal, because rejected[0] is used from here on.
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(readFile(rejected[0]), serverCertificate);

    // Trusted, and it names the host of the endpoint (IP 127.0.0.1).
    fs::copy_file(rejected[0], dir / "pki/ApplCerts/trusted/certs" / rejected[0].filename());
    {
        Client client(folder, info.endpointUrl);
        const UA_StatusCode status = client.connect(info.endpointUrl);
        ASSERT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
        EXPECT_EQ(client.readState(), UA_STATUSCODE_GOOD);
    }

    // Installed for another host than the certificate names: the connection is refused on the host check.
    {
        // The server's certificate is trusted by now and the connection goes to the same address
        // as before. Only the verifier's URL differs, so the refusal can come from nothing but the
        // host check.
        Client client(folder, "opc.tcp://plant-line-7.example:" + std::to_string(info.port));
        const UA_StatusCode status = client.connect(info.endpointUrl);
        EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID) << UA_StatusCode_name(status);
    }

    // An expired revocation list in the folder refuses every server until it is replaced.
    Key caKey = makeKey();
    // The key of this CA was generated just now, so it cannot have signed the server's
    // certificate. Its expired list blocks the connection all the same.
    CertSpec caSpec;
    caSpec.ca = true;
    Cert ca = makeCertificate(caSpec, caKey.get());
    CrlSpec expired;
    // A negative offset puts the list's next update in the past.
    expired.nextUpdateOffset = -1;
    writeFile(dir / "pki/ApplCerts/trusted/certs/ca.der", toDer(ca.get()));
    writeFile(dir / "pki/ApplCerts/trusted/crl/ca.crl", toDer(makeCrl(expired, ca.get(), caKey.get()).get()));
    {
        Client client(folder, info.endpointUrl);
        const UA_StatusCode status = client.connect(info.endpointUrl);
        EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN) << UA_StatusCode_name(status);
    }
}
