// Certificate groups (accept-all, memory and file stores), certificate utilities, certificate creation and
// the endpoint-URL parser.
#include <ua/certificategroup.h>

#include "crypto/crypto.hpp"
#include "pki_test_util.hpp"

#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using ua::crypto::Bytes;

namespace {

UA_ByteString bs(const Bytes& b) {
    UA_ByteString s;
    s.length = b.size();
    s.data = const_cast<UA_Byte*>(b.data());
    return s;
}

UA_String str(const char* text) { return UA_STRING(const_cast<char*>(text)); }

std::string text(const UA_String& s) { return std::string(reinterpret_cast<const char*>(s.data), s.length); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TrustList {
    std::vector<Bytes> trusted, trustedCrls, issuers, issuerCrls;
    std::vector<UA_ByteString> views[4];
    UA_TrustListDataType make() {
        UA_TrustListDataType t;
        UA_TrustListDataType_init(&t);
        t.specifiedLists = 15;
        std::vector<Bytes>* lists[] = {&trusted, &trustedCrls, &issuers, &issuerCrls};
        for (int i = 0; i < 4; ++i) {
            views[i].clear();
            for (const Bytes& b : *lists[i]) views[i].push_back(bs(b));
        }
        t.trustedCertificates = views[0].data();
        t.trustedCertificatesSize = views[0].size();
        t.trustedCrls = views[1].data();
        t.trustedCrlsSize = views[1].size();
        t.issuerCertificates = views[2].data();
        t.issuerCertificatesSize = views[2].size();
        t.issuerCrls = views[3].data();
        t.issuerCrlsSize = views[3].size();
        return t;
    }
};

struct LogCapture {
    static void log(void* context, UA_LogLevel level, UA_LogCategory, const char* msg, va_list args) {
        char buffer[512];
        vsnprintf(buffer, sizeof(buffer), msg, args);
        static_cast<LogCapture*>(context)->lines.push_back(std::to_string(level) + " " + buffer);
    }
    std::vector<std::string> lines;
    UA_Logger logger{log, this, nullptr};
};

UA_StatusCode verifyWith(TrustList& list, const Bytes& certificate) {
    UA_CertificateGroup group;
    std::memset(&group, 0, sizeof(group));
    UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
    UA_TrustListDataType t = list.make();
    EXPECT_EQ(UA_CertificateGroup_Memorystore(&group, &id, &t, nullptr, nullptr), UA_STATUSCODE_GOOD);
    UA_ByteString cert = bs(certificate);
    const UA_StatusCode status = group.verifyCertificate(&group, &cert);
    group.clear(&group);
    return status;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zo-pki-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A shared small PKI: a root CA, an intermediate CA and leaves below them.
// EC keys keep the set-up quick; the verification rules do not depend on the key type.
struct Pki {
    pki::Issued root = pki::issue({.commonName = "Root CA", .ca = true, .notAfterDays = 3650, .ec = true, .serial = 100});
    pki::Issued intermediate = pki::issue({.commonName = "Intermediate CA", .ca = true, .notAfterDays = 3650, .ec = true, .serial = 101}, &root);
    pki::Issued leaf = pki::issue({.commonName = "Server", .ec = true, .serial = 7}, &root);
    pki::Issued revokedLeaf = pki::issue({.commonName = "Revoked", .ec = true, .serial = 8}, &root);
    pki::Issued deepLeaf = pki::issue({.commonName = "Deep", .ec = true, .serial = 9}, &intermediate);
    pki::Issued selfSigned = pki::issue({.commonName = "Self", .ec = true});
    pki::Issued expired = pki::issue({.commonName = "Old", .notBeforeDays = -60, .notAfterDays = -1, .ec = true});
    pki::Issued notYetValid = pki::issue({.commonName = "Future", .notBeforeDays = 2, .notAfterDays = 30, .ec = true});
    pki::Issued noSigning = pki::issue({.commonName = "NoSign", .keyUsage = "critical,keyAgreement", .ec = true});
    pki::Issued expiredCa = pki::issue({.commonName = "Old CA", .ca = true, .notBeforeDays = -60, .notAfterDays = -1, .ec = true, .serial = 200});
    pki::Issued underExpiredCa = pki::issue({.commonName = "Orphan", .ec = true, .serial = 10}, &expiredCa);
    Bytes rootCrl = pki::crl(root, {8});
    Bytes intermediateCrl = pki::crl(intermediate, {});
    Bytes staleRootCrl = pki::crl(root, {}, -30, -1);
    Bytes expiredCaCrl = pki::crl(expiredCa, {});
};

const Pki& testPki() {
    static const Pki p;
    return p;
}

}  // namespace

TEST(CertificateVerification, TrustChainsValidityAndRevocation) {
    const Pki& p = testPki();
    struct Case {
        const char* what;
        TrustList trust;
        Bytes certificate;
        UA_StatusCode expected;
    };
    Case cases[] = {
        {"trusted self-signed", {{p.selfSigned.der()}}, p.selfSigned.der(), UA_STATUSCODE_GOOD},
        {"untrusted self-signed", {{p.leaf.der()}}, p.selfSigned.der(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"empty trust list", {}, p.selfSigned.der(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"trusted CA with its CRL", {{p.root.der()}, {p.rootCrl}}, p.leaf.der(), UA_STATUSCODE_GOOD},
        {"trusted CA without a CRL", {{p.root.der()}}, p.leaf.der(), UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"revoked by the CA", {{p.root.der()}, {p.rootCrl}}, p.revokedLeaf.der(), UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"CRL out of date", {{p.root.der()}, {p.staleRootCrl}}, p.leaf.der(), UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"unknown issuer", {{p.selfSigned.der()}}, p.leaf.der(), UA_STATUSCODE_BADCERTIFICATECHAININCOMPLETE},
        {"issuer known but not trusted", {{}, {}, {p.root.der()}, {p.rootCrl}}, p.leaf.der(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"intermediate from the issuer list", {{p.root.der()}, {p.rootCrl}, {p.intermediate.der()}, {p.intermediateCrl}},
         p.deepLeaf.der(), UA_STATUSCODE_GOOD},
        {"intermediate sent in the chain", {{p.root.der()}, {p.rootCrl, p.intermediateCrl}},
         concat(p.deepLeaf.der(), p.intermediate.der()), UA_STATUSCODE_GOOD},
        {"intermediate without its CRL", {{p.root.der()}, {p.rootCrl}, {p.intermediate.der()}}, p.deepLeaf.der(),
         UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
        {"expired", {{p.expired.der()}}, p.expired.der(), UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"not yet valid", {{p.notYetValid.der()}}, p.notYetValid.der(), UA_STATUSCODE_BADCERTIFICATETIMEINVALID},
        {"expired issuer", {{p.expiredCa.der()}, {p.expiredCaCrl}}, p.underExpiredCa.der(),
         UA_STATUSCODE_BADCERTIFICATEISSUERTIMEINVALID},
        {"untrusted beats expired", {}, p.expired.der(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"no digitalSignature", {{p.noSigning.der()}}, p.noSigning.der(), UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        {"garbage", {{p.selfSigned.der()}}, Bytes{0x30, 0x03, 0x01, 0x02, 0x03}, UA_STATUSCODE_BADCERTIFICATEINVALID},
        {"trailing garbage after the leaf", {{p.selfSigned.der()}}, concat(p.selfSigned.der(), Bytes{1, 2, 3}),
         UA_STATUSCODE_BADCERTIFICATEINVALID},
    };
    for (Case& c : cases) {
        EXPECT_EQ(verifyWith(c.trust, c.certificate), c.expected)
            << c.what << ": " << UA_StatusCode_name(verifyWith(c.trust, c.certificate));
    }
}

TEST(CertificateVerification, MemoryStoreKeepsRejectedAndChangesTrust) {
    const Pki& p = testPki();
    UA_CertificateGroup group;
    std::memset(&group, 0, sizeof(group));
    UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
    ASSERT_EQ(UA_CertificateGroup_Memorystore(&group, &id, nullptr, nullptr, nullptr), UA_STATUSCODE_GOOD);
    const Bytes der = p.selfSigned.der();
    UA_ByteString cert = bs(der);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    UA_ByteString* rejected = nullptr;
    size_t rejectedSize = 0;
    ASSERT_EQ(group.getRejectedList(&group, &rejected, &rejectedSize), UA_STATUSCODE_GOOD);
    ASSERT_EQ(rejectedSize, 1u);  // listed once
    EXPECT_TRUE(UA_ByteString_equal(&rejected[0], &cert));
    UA_Array_delete(rejected, rejectedSize, &UA_TYPES[UA_TYPES_BYTESTRING]);

    TrustList add{{der}};
    UA_TrustListDataType t = add.make();
    t.specifiedLists = 1;
    ASSERT_EQ(group.addToTrustList(&group, &t), UA_STATUSCODE_GOOD);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_GOOD);
    UA_TrustListDataType current;
    ASSERT_EQ(group.getTrustList(&group, &current), UA_STATUSCODE_GOOD);
    EXPECT_EQ(current.trustedCertificatesSize, 1u);
    UA_TrustListDataType_clear(&current);
    ASSERT_EQ(group.removeFromTrustList(&group, &t), UA_STATUSCODE_GOOD);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    group.clear(&group);

    // A trust list beyond the configured size is refused.
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    UA_UInt32 small = 100;
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("max-trust-listsize")), &small,
                             &UA_TYPES[UA_TYPES_UINT32]);
    UA_TrustListDataType big = add.make();
    EXPECT_EQ(UA_CertificateGroup_Memorystore(&group, &id, &big, nullptr, &params), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    UA_KeyValueMap_clear(&params);
}

TEST(CertificateVerification, FileStoreLayoutRejectedFolderAndTrustAfterwards) {
    const Pki& p = testPki();
    TempDir dir;
    UA_CertificateGroup group;
    std::memset(&group, 0, sizeof(group));
    UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
    const std::string root = dir.path().string();
    ASSERT_EQ(UA_CertificateGroup_Filestore(&group, &id, str(root.c_str()), nullptr, nullptr), UA_STATUSCODE_GOOD);
    for (const char* sub : {"own/certs", "own/private", "trusted/certs", "trusted/crl", "issuer/certs", "issuer/crl", "rejected/certs"}) {
        EXPECT_TRUE(fs::is_directory(dir.path() / "ApplCerts" / sub)) << sub;
    }
    EXPECT_EQ(fs::status(dir.path() / "ApplCerts" / "own" / "private").permissions() & fs::perms::all, fs::perms::owner_all);

    const Bytes der = p.selfSigned.der();
    UA_ByteString cert = bs(der);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    std::vector<fs::path> rejected(fs::directory_iterator(dir.path() / "ApplCerts/rejected/certs"), {});
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].extension(), ".der");
    EXPECT_EQ(rejected[0].stem().string().size(), 64u);
    std::ifstream in(rejected[0], std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), der);
    // Refused again: still one file.
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "ApplCerts/rejected/certs"), {}), 1);

    // Trusting it on disk takes effect at the next verification (the folder is read every time).
    fs::copy_file(rejected[0], dir.path() / "ApplCerts/trusted/certs/trusted.der");
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_GOOD);

    // A CA with its CRL in the issuer folder; a revoked leaf is refused and rejected.
    {
        std::ofstream(dir.path() / "ApplCerts/trusted/certs/root.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(p.root.der().data()), static_cast<std::streamsize>(p.root.der().size()));
        std::ofstream(dir.path() / "ApplCerts/issuer/crl/root.crl", std::ios::binary)
            .write(reinterpret_cast<const char*>(p.rootCrl.data()), static_cast<std::streamsize>(p.rootCrl.size()));
    }
    const Bytes leaf = p.leaf.der();
    const Bytes revoked = p.revokedLeaf.der();
    UA_ByteString leafCert = bs(leaf);
    UA_ByteString revokedCert = bs(revoked);
    EXPECT_EQ(group.verifyCertificate(&group, &leafCert), UA_STATUSCODE_GOOD);
    EXPECT_EQ(group.verifyCertificate(&group, &revokedCert), UA_STATUSCODE_BADCERTIFICATEREVOKED);
    UA_ByteString* list = nullptr;
    size_t listSize = 0;
    ASSERT_EQ(group.getRejectedList(&group, &list, &listSize), UA_STATUSCODE_GOOD);
    EXPECT_EQ(listSize, 2u);
    UA_Array_delete(list, listSize, &UA_TYPES[UA_TYPES_BYTESTRING]);
    const Bytes rootDer = p.root.der();
    UA_ByteString rootCert = bs(rootDer);
    ASSERT_EQ(group.getCertificateCrls(&group, &rootCert, false, &list, &listSize), UA_STATUSCODE_GOOD);
    EXPECT_EQ(listSize, 1u);
    UA_Array_delete(list, listSize, &UA_TYPES[UA_TYPES_BYTESTRING]);
    group.clear(&group);

    // The rejected list has a bound.
    TempDir small;
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    UA_UInt32 one = 1;
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("max-rejected-listsize")), &one,
                             &UA_TYPES[UA_TYPES_UINT32]);
    const std::string smallRoot = small.path().string();
    ASSERT_EQ(UA_CertificateGroup_Filestore(&group, &id, str(smallRoot.c_str()), nullptr, &params), UA_STATUSCODE_GOOD);
    EXPECT_NE(group.verifyCertificate(&group, &cert), UA_STATUSCODE_GOOD);
    EXPECT_NE(group.verifyCertificate(&group, &leafCert), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::distance(fs::directory_iterator(small.path() / "ApplCerts/rejected/certs"), {}), 1);
    group.clear(&group);
    UA_KeyValueMap_clear(&params);
}

TEST(CertificateVerification, AcceptAllAcceptsAndSaysSo) {
    LogCapture log;
    UA_CertificateGroup group;
    UA_CertificateGroup_AcceptAll(&group);
    group.logging = &log.logger;
    const Bytes garbage{1, 2, 3};
    UA_ByteString cert = bs(garbage);
    EXPECT_EQ(group.verifyCertificate(&group, &cert), UA_STATUSCODE_GOOD);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("400 ", 0), 0u);
    group.clear(&group);
    EXPECT_EQ(group.verifyCertificate, nullptr);
}

TEST(CertificateUtils, DescribeCertificates) {
    const Pki& p = testPki();
    const Bytes der = p.leaf.der();
    UA_ByteString cert = bs(der);

    UA_UInt32 eku = 0;
    ASSERT_EQ(UA_CertificateUtils_getExtendedKeyUsage(&cert, &eku), UA_STATUSCODE_GOOD);
    EXPECT_EQ(eku & (UA_CERTIFICATEUTILS_EKU_SERVERAUTH | UA_CERTIFICATEUTILS_EKU_CLIENTAUTH),
              UA_UInt32(UA_CERTIFICATEUTILS_EKU_SERVERAUTH | UA_CERTIFICATEUTILS_EKU_CLIENTAUTH));
    const Bytes rootDer = p.root.der();
    UA_ByteString rootCert = bs(rootDer);
    ASSERT_EQ(UA_CertificateUtils_getExtendedKeyUsage(&rootCert, &eku), UA_STATUSCODE_GOOD);
    EXPECT_EQ(eku, UA_CERTIFICATEUTILS_EKU_ANY);  // no extension: every usage

    const pki::Issued clientOnly = pki::issue({.commonName = "Client", .extendedKeyUsage = "clientAuth", .ec = true});
    const Bytes clientDer = clientOnly.der();
    UA_ByteString clientCert = bs(clientDer);
    EXPECT_EQ(UA_CertificateUtils_checkApplicationUsage(&clientCert, false), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_CertificateUtils_checkApplicationUsage(&clientCert, true), UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED);
    EXPECT_EQ(UA_CertificateUtils_checkApplicationUsage(&cert, true), UA_STATUSCODE_GOOD);

    UA_String subject = UA_STRING_NULL;
    ASSERT_EQ(UA_CertificateUtils_getSubjectName(&cert, &subject), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(subject), "CN=Server");
    UA_String_clear(&subject);

    UA_String thumbprint = UA_STRING_NULL;
    ASSERT_EQ(UA_CertificateUtils_getThumbprint(&cert, &thumbprint), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(thumbprint).size(), 40u);
    unsigned char sha1[20];
    unsigned int n = 0;
    X509_digest(p.leaf.cert.get(), EVP_sha1(), sha1, &n);
    char expected[41];
    for (int i = 0; i < 20; ++i) snprintf(expected + 2 * i, 3, "%02X", sha1[i]);
    EXPECT_EQ(text(thumbprint), expected);
    UA_String_clear(&thumbprint);

    size_t bits = 0;
    ASSERT_EQ(UA_CertificateUtils_getKeySize(&cert, &bits), UA_STATUSCODE_GOOD);
    EXPECT_EQ(bits, 256u);

    UA_DateTime expiry = 0;
    ASSERT_EQ(UA_CertificateUtils_getExpirationDate(&cert, &expiry), UA_STATUSCODE_GOOD);
    const double days = static_cast<double>(expiry - UA_DateTime_now()) / (86400.0 * UA_DATETIME_SEC);
    EXPECT_NEAR(days, 30.0, 0.01);

    UA_String uri = UA_STRING_NULL;
    ASSERT_EQ(UA_CertificateUtils_getApplicationUri(&cert, &uri), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(uri), "urn:test:app");
    UA_String_clear(&uri);
    UA_String good = str("urn:test:app");
    UA_String bad = str("urn:test:other");
    EXPECT_EQ(UA_CertificateUtils_verifyApplicationUri(&cert, &good), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_CertificateUtils_verifyApplicationUri(&cert, &bad), UA_STATUSCODE_BADCERTIFICATEURIINVALID);
    EXPECT_EQ(UA_CertificateUtils_verifyApplicationUri(&rootCert, &good), UA_STATUSCODE_BADCERTIFICATEURIINVALID);

    const Bytes keyPem = p.leaf.keyPem();
    const Bytes otherKey = p.selfSigned.keyPem();
    UA_ByteString key = bs(keyPem);
    UA_ByteString other = bs(otherKey);
    EXPECT_EQ(UA_CertificateUtils_checkKeyPair(&cert, &key), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_CertificateUtils_checkKeyPair(&cert, &other), UA_STATUSCODE_BADSECURITYCHECKSFAILED);
    const Bytes junk{1, 2, 3};
    UA_ByteString junkBs = bs(junk);
    EXPECT_EQ(UA_CertificateUtils_checkKeyPair(&junkBs, &key), UA_STATUSCODE_BADCERTIFICATEINVALID);
    EXPECT_EQ(UA_CertificateUtils_getKeySize(&junkBs, &bits), UA_STATUSCODE_BADCERTIFICATEINVALID);
}

TEST(CertificateCreation, SelfSignedCertificateWithTheRequestedContent) {
    UA_String subject[] = {str("O=Example GmbH"), str("CN=Example Client")};
    UA_String alt[] = {str("URI:urn:example:client"), str("DNS:localhost"), str("IP:127.0.0.1"), str("IP:::1")};
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    UA_UInt16 days = 10;
    UA_UInt16 bits = 2048;
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("expires-in-days")), &days, &UA_TYPES[UA_TYPES_UINT16]);
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("key-size-bits")), &bits, &UA_TYPES[UA_TYPES_UINT16]);
    UA_ByteString key = UA_BYTESTRING_NULL, cert = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_CreateCertificate(nullptr, subject, 2, alt, 4, UA_CERTIFICATEFORMAT_PEM, &params, &key, &cert), UA_STATUSCODE_GOOD);
    UA_KeyValueMap_clear(&params);
    EXPECT_EQ(text(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    ua::crypto::Cert parsed = ua::crypto::loadCertificateDerOrPem(ua::crypto::View(cert.data, cert.length));
    ASSERT_TRUE(parsed);
    const Bytes der = ua::crypto::certificateDer(parsed.get());
    UA_ByteString derBs = bs(der);
    EXPECT_EQ(UA_CertificateUtils_checkKeyPair(&derBs, &key), UA_STATUSCODE_GOOD);

    EXPECT_EQ(X509_get_version(parsed.get()), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(parsed.get())), 1);
    EXPECT_EQ(X509_get_signature_nid(parsed.get()), NID_sha256WithRSAEncryption);
    UA_String name = UA_STRING_NULL;
    UA_CertificateUtils_getSubjectName(&derBs, &name);
    EXPECT_EQ(text(name), "CN=Example Client,O=Example GmbH");
    UA_String_clear(&name);
    size_t keyBits = 0;
    UA_CertificateUtils_getKeySize(&derBs, &keyBits);
    EXPECT_EQ(keyBits, 2048u);
    UA_DateTime expiry = 0;
    UA_CertificateUtils_getExpirationDate(&derBs, &expiry);
    EXPECT_NEAR(static_cast<double>(expiry - UA_DateTime_now()) / (86400.0 * UA_DATETIME_SEC), 10.0, 0.01);

    const uint32_t ku = X509_get_key_usage(parsed.get());
    EXPECT_EQ(ku, uint32_t(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT | KU_KEY_CERT_SIGN));
    EXPECT_EQ(X509_get_extended_key_usage(parsed.get()), uint32_t(XKU_SSL_SERVER | XKU_SSL_CLIENT));
    EXPECT_EQ(X509_check_ca(parsed.get()), 0);
    EXPECT_NE(X509_get0_subject_key_id(parsed.get()), nullptr);
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(parsed.get(), NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 4);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, GEN_URI);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 1)->type, GEN_DNS);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 2)->type, GEN_IPADD);
    EXPECT_EQ(ASN1_STRING_length(sk_GENERAL_NAME_value(names, 3)->d.iPAddress), 16);
    GENERAL_NAMES_free(names);
    EXPECT_EQ(X509_check_host(parsed.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(parsed.get(), "::1", 0), 1);

    // It is its own trust anchor.
    TrustList trust{{der}};
    EXPECT_EQ(verifyWith(trust, der), UA_STATUSCODE_GOOD);
    UA_ByteString_clear(&key);
    UA_ByteString_clear(&cert);
}

TEST(CertificateCreation, KeyTypesFormatsAndBadInput) {
    UA_String subject[] = {str("CN=Ecc")};
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    UA_String ec = str("EC");
    UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char*>("key-type")), &ec, &UA_TYPES[UA_TYPES_STRING]);
    UA_ByteString key = UA_BYTESTRING_NULL, cert = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_CreateCertificate(nullptr, subject, 1, nullptr, 0, UA_CERTIFICATEFORMAT_DER, &params, &key, &cert), UA_STATUSCODE_GOOD);
    UA_KeyValueMap_clear(&params);
    size_t bits = 0;
    ASSERT_EQ(UA_CertificateUtils_getKeySize(&cert, &bits), UA_STATUSCODE_GOOD);  // DER output
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(UA_CertificateUtils_checkKeyPair(&cert, &key), UA_STATUSCODE_GOOD);  // DER key
    UA_ByteString_clear(&key);
    UA_ByteString_clear(&cert);

    struct Bad {
        const char* what;
        UA_String entry;
        bool isSubject;
    };
    for (const Bad& b : {Bad{"subject without =", str("CNExample"), true}, Bad{"unknown name type", str("EMAIL:x@y"), false},
                         Bad{"bad IP", str("IP:300.1.1.1"), false}, Bad{"empty DNS", str("DNS:"), false}}) {
        UA_String entry = b.entry;
        EXPECT_EQ(UA_CreateCertificate(nullptr, b.isSubject ? &entry : subject, 1, b.isSubject ? nullptr : &entry,
                                       b.isSubject ? 0 : 1, UA_CERTIFICATEFORMAT_DER, nullptr, &key, &cert),
                  UA_STATUSCODE_BADINVALIDARGUMENT)
            << b.what;
        EXPECT_EQ(key.data, nullptr);
        EXPECT_EQ(cert.data, nullptr);
    }
}

TEST(EndpointUrl, Parse) {
    struct Case {
        const char* url;
        UA_StatusCode status;
        const char* host;
        UA_UInt16 port;
        const char* path;
    };
    const Case cases[] = {
        {"opc.tcp://localhost:4840", UA_STATUSCODE_GOOD, "localhost", 4840, ""},
        {"opc.tcp://127.0.0.1:48010/UA/Server", UA_STATUSCODE_GOOD, "127.0.0.1", 48010, "UA/Server"},
        {"opc.tcp://[::1]:4841/", UA_STATUSCODE_GOOD, "[::1]", 4841, ""},
        {"opc.tcp://host", UA_STATUSCODE_GOOD, "host", 4840, ""},
        {"opc.wss://host:443/ws", UA_STATUSCODE_GOOD, "host", 443, "ws"},
        {"opc.https://host", UA_STATUSCODE_GOOD, "host", 0, ""},
        {"http://host:80", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://:4840", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:65536", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://host:12a", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://[::1", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp://[::1]x", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
        {"opc.tcp:/host", UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "", 0, ""},
    };
    for (const Case& c : cases) {
        UA_String url = str(c.url);
        UA_String host = UA_STRING_NULL, path = UA_STRING_NULL;
        UA_UInt16 port = 0;
        EXPECT_EQ(UA_parseEndpointUrl(&url, &host, &port, &path), c.status) << c.url;
        if (c.status != UA_STATUSCODE_GOOD) continue;
        EXPECT_EQ(text(host), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path.length == 0 ? std::string() : text(path), c.path) << c.url;
    }
    // An embedded NUL is refused; NULL outputs are allowed.
    const char withNul[] = "opc.tcp://ho\0st:4840";
    UA_String nul{sizeof(withNul) - 1, reinterpret_cast<UA_Byte*>(const_cast<char*>(withNul))};
    EXPECT_EQ(UA_parseEndpointUrl(&nul, nullptr, nullptr, nullptr), UA_STATUSCODE_BADTCPENDPOINTURLINVALID);
    UA_String plain = str("opc.tcp://h:1");
    EXPECT_EQ(UA_parseEndpointUrl(&plain, nullptr, nullptr, nullptr), UA_STATUSCODE_GOOD);
}
