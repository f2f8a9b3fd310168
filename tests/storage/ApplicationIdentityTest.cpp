// Tests of application identity: generated certificates, reading and the default identity.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/ApplicationIdentity.hpp"
#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

using namespace storage_test;
using namespace zenk::orvel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

std::vector<std::string> alternativeNames(const X509* certificate) {
    std::vector<std::string> names;
    auto* list = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; list != nullptr && i < sk_GENERAL_NAME_num(list); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
        if (name->type == GEN_IPADD) {
            names.push_back(ASN1_STRING_length(name->d.iPAddress) == 4 ? "IP4" : "IP6");
        } else {
            const ASN1_IA5STRING* text = name->d.ia5;
            std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                              static_cast<size_t>(ASN1_STRING_length(text)));
            names.push_back((name->type == GEN_URI ? "URI:" : "DNS:") + value);
        }
    }
    GENERAL_NAMES_free(list);
    return names;
}

int validityDays(const X509* certificate) {
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate));
    return days;
}

// The extensions every generated certificate carries: the stack's profile of a self-signed application instance
// certificate, keyCertSign included, for client and server use.
void expectGeneratorDefaults(const X509* certificate, const std::string& keyPem) {
    EXPECT_EQ(X509_get_version(certificate), 2);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(certificate)), 1);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_check_ca(const_cast<X509*>(certificate)), 0);
    const uint32_t usage = X509_get_key_usage(const_cast<X509*>(certificate));
    EXPECT_EQ(usage, uint32_t{KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT | KU_DATA_ENCIPHERMENT |
                              KU_KEY_CERT_SIGN});
    EXPECT_EQ(X509_get_extended_key_usage(const_cast<X509*>(certificate)), uint32_t{XKU_SSL_SERVER | XKU_SSL_CLIENT});
    EXPECT_NE(X509_get0_subject_key_id(const_cast<X509*>(certificate)), nullptr);

    EXPECT_THAT(keyPem, HasSubstr("-----BEGIN PRIVATE KEY-----"));
    BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 4096);
    EVP_PKEY_free(key);
}

}  // namespace

TEST(DefaultIdentity, GeneratedOnceThenLoadedAndChecked) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    const fs::path certPath = store.root / "ApplCerts/own/certs/application.der";
    const fs::path keyPath = store.root / "ApplCerts/own/private/application-key.pem";

    ApplicationIdentity first = store.loadApplicationIdentity();
    EXPECT_EQ(first.applicationUri, "urn:zenk-automation:zenk-orvel:client");
    EXPECT_EQ(first.certificate, readFile(certPath));
    EXPECT_EQ(first.privateKey, readFile(keyPath));
    EXPECT_EQ(fileMode(keyPath), 0600u);
    EXPECT_FALSE(fs::exists(store.root / ".identity-generation"));

    CertificateHandle certificate = parseCertificate(first.certificate);
    EXPECT_EQ(toDer(certificate.get()), first.certificate) << "the certificate file is DER";
    EXPECT_EQ(certificateNameText(X509_get_subject_name(certificate.get())),
              "CN=Zenk\\\\Orvel Client,O=Zenk Zedazoveze GmbH");
    EXPECT_THAT(alternativeNames(certificate.get()),
                ElementsAre("DNS:localhost", "URI:urn:zenk-automation:zenk-orvel:client"));
    EXPECT_EQ(validityDays(certificate.get()), 365);
    expectGeneratorDefaults(certificate.get(), first.privateKey);
    // The openssl command line reads the files the same way.
    EXPECT_THAT(runCommand("openssl x509 -inform DER -in '" + certPath.string() + "' -noout -subject -nameopt RFC2253"),
                HasSubstr("CN=Zenk\\\\Orvel Client,O=Zenk Zedazoveze GmbH"));
    EXPECT_THAT(runCommand("openssl pkey -in '" + keyPath.string() + "' -noout -text 2>&1 | head -1"),
                HasSubstr("4096 bit"));

    // Later loads return the same pair and make the key private again.
    ::chmod(keyPath.c_str(), 0644);
    ApplicationIdentity second = PkiStore(store.root.string(), true).loadApplicationIdentity();
    EXPECT_EQ(second.certificate, first.certificate);
    EXPECT_EQ(second.privateKey, first.privateKey);
    EXPECT_EQ(fileMode(keyPath), 0600u);

    // A PEM certificate saved under the DER name loads as DER.
    fs::remove(certPath);
    writeFile(certPath, toPem(certificate.get()));
    EXPECT_EQ(store.loadApplicationIdentity().certificate, first.certificate);

    // A missing half is never regenerated behind the user's back.
    const std::string savedCertificate = readFile(certPath);
    fs::remove(certPath);
    EXPECT_EQ(errorOf([&] { store.loadApplicationIdentity(); }),
              "PKI: incomplete application identity; restore the missing certificate/key: " + store.root.string());
    EXPECT_EQ(readFile(keyPath), first.privateKey);
    writeFile(certPath, savedCertificate);

    // Another key in place of the default one.
    Key other = makeKey();
    fs::remove(keyPath);
    writeFile(keyPath, keyToPem(other.get()));
    EXPECT_EQ(errorOf([&] { store.loadApplicationIdentity(); }),
              "PKI: application certificate and private key do not match or are invalid");
}

TEST(DefaultIdentity, AnInterruptedGenerationIsRedoneButUserFilesAreKept) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    const fs::path keyPath = store.root / "ApplCerts/own/private/application-key.pem";
    const fs::path record = store.root / ".identity-generation";

    // A key that the user left alone is reported, whatever a stale record says.
    Key userKey = makeKey();
    const std::string userKeyPem = keyToPem(userKey.get());
    writeFile(keyPath, userKeyPem);
    writeFile(record, "key " + sha256Hex("something else") + "\ncertificate " + sha256Hex("x") + "\n");
    EXPECT_THAT(errorOf([&] { store.loadApplicationIdentity(); }), HasSubstr("incomplete application identity"));
    EXPECT_EQ(readFile(keyPath), userKeyPem);
    EXPECT_FALSE(fs::exists(record));

    // The key that a cut-short generation published, with its record still there: the pair is made anew.
    writeFile(record, "key " + sha256Hex(userKeyPem) + "\ncertificate " + sha256Hex("lost") + "\n");
    ApplicationIdentity identity = store.loadApplicationIdentity();
    EXPECT_EQ(identity.applicationUri, "urn:zenk-automation:zenk-orvel:client");
    EXPECT_NE(identity.privateKey, userKeyPem);
    EXPECT_FALSE(fs::exists(record));

    // A record left behind after both files were in place changes nothing.
    writeFile(record, "key " + sha256Hex(identity.privateKey) + "\ncertificate " + sha256Hex(identity.certificate) + "\n");
    EXPECT_EQ(store.loadApplicationIdentity().certificate, identity.certificate);
    EXPECT_FALSE(fs::exists(record));
}

TEST(IdentityMatch, PairsUrisAndFileErrors) {
    TempDir dir;
    Key key = makeKey();
    CertSpec withUri;
    withUri.alternativeNames = {"DNS:host", "URI:urn:first", "URI:urn:second"};
    writeFile(dir / "uri.pem", toPem(makeCertificate(withUri, key.get()).get()));
    writeFile(dir / "plain.der", toDer(makeCertificate({}, key.get()).get()));
    writeFile(dir / "key.pem", keyToPem(key.get()));
    Key otherKey = makeKey();
    writeFile(dir / "other.pem", keyToPem(otherKey.get()));
    writeFile(dir / "empty", "");

    ApplicationIdentity identity = checkIdentityMatch((dir / "uri.pem").string(), (dir / "key.pem").string());
    EXPECT_EQ(identity.applicationUri, "urn:first");
    EXPECT_EQ(identity.privateKey, readFile(dir / "key.pem"));
    EXPECT_EQ(identity.certificate, toDer(parseCertificate(readFile(dir / "uri.pem")).get()));

    EXPECT_EQ(checkIdentityMatch((dir / "plain.der").string(), (dir / "key.pem").string()).applicationUri, "");
    EXPECT_EQ(errorOf([&] { checkIdentityMatch((dir / "uri.pem").string(), (dir / "other.pem").string()); }),
              "PKI: application certificate and private key do not match or are invalid");
    EXPECT_EQ(errorOf([&] { checkIdentityMatch((dir / "uri.pem").string(), (dir / "empty").string()); }),
              "PKI: empty or oversized certificate/key file: " + (dir / "empty").string());
    EXPECT_EQ(errorOf([&] { checkIdentityMatch((dir / "key.pem").string(), (dir / "key.pem").string()); }),
              "Invalid certificate; expected one DER or PEM certificate");
}

TEST(CreateCertificate, RefusesBadOptionsBeforeWritingAnything) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    const nlohmann::ordered_json valid = {{"name", "Orvel client"},
                                          {"commonName", "Zenk\\Orvel Client"},
                                          {"organization", "Zenk Zedazoveze GmbH"},
                                          {"applicationUri", "urn:zenk-automation:zenk-orvel:client"},
                                          {"validityDays", 365},
                                          {"dnsNames", {"localhost"}},
                                          {"ipAddresses", {"127.0.0.1", "::1"}}};
    const std::string validityError = "PKI: validity must be 1\xE2\x80\x93" "3650 days";
    const std::string nameError = "PKI: name must contain letters, numbers, spaces, underscores or hyphens";
    const std::string uriError = "PKI: enter an application URI without spaces or commas";
    struct Case {
        std::string key;
        nlohmann::ordered_json value;
        std::string error;
    };
    std::vector<Case> cases = {
        {"name", "-", nameError},
        {"name", std::string(65, 'a'), nameError},
        {"name", "a.b", nameError},
        {"name", "", "PKI: invalid name"},
        {"commonName", std::string(2049, 'c'), "PKI: invalid commonName"},
        {"commonName", "a\tb", "PKI: invalid commonName"},
        {"commonName", "", "PKI: invalid commonName"},
        {"organization", "x\x7F", "PKI: invalid organization"},
        {"applicationUri", "urn:a b", uriError},
        {"applicationUri", "urn:a,b", uriError},
        {"applicationUri", "host", uriError},
        {"validityDays", 0, validityError},
        {"validityDays", 3651, validityError},
        {"validityDays", 365.5, validityError},
        {"validityDays", "365", validityError},
        {"validityDays", -1, validityError},
        {"dnsNames", {std::string(254, 'd')}, "PKI: invalid DNS name"},
        {"dnsNames", {""}, "PKI: invalid DNS name"},
        {"dnsNames", {"under_score"}, "PKI: invalid DNS name"},
        {"ipAddresses", {"256.1.1.1"}, "PKI: invalid IP address"},
        {"ipAddresses", {std::string("1.2.3.4\0x", 9)}, "PKI: invalid IP address"},
    };
    nlohmann::ordered_json tooMany = valid;
    tooMany["dnsNames"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 63; ++i) tooMany["dnsNames"].push_back("h" + std::to_string(i));
    cases.push_back({"dnsNames", tooMany["dnsNames"], "PKI: too many host names or addresses"});

    for (const Case& c : cases) {
        nlohmann::ordered_json options = valid;
        options[c.key] = c.value;
        EXPECT_EQ(errorOf([&] { store.createApplicationCertificate(options.dump()); }), c.error) << options.dump();
    }
    nlohmann::ordered_json missing = valid;
    missing.erase("validityDays");
    EXPECT_THAT(errorOf([&] { store.createApplicationCertificate(missing.dump()); }),
                HasSubstr("key 'validityDays' not found"));
    EXPECT_THAT(errorOf([&] { store.createApplicationCertificate("[1]"); }), HasSubstr("cannot use at() with array"));
    EXPECT_THAT(errorOf([&] { store.createApplicationCertificate("{"); }), HasSubstr("parse error"));
    nlohmann::ordered_json numberName = valid;
    numberName["name"] = 5;
    EXPECT_THAT(errorOf([&] { store.createApplicationCertificate(numberName.dump()); }),
                HasSubstr("type must be string, but is number"));

    EXPECT_TRUE(fs::is_empty(store.root / "ApplCerts/own/certs"));
    EXPECT_TRUE(fs::is_empty(store.root / "ApplCerts/own/private"));
}

TEST(CreateCertificate, WritesANewNamedPairAndNeverOverwrites) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    nlohmann::ordered_json options = {{"name", "Test client"}, {"commonName", "A"},
                                      {"organization", ""},    {"applicationUri", "urn:x:y"},
                                      {"validityDays", 730},   {"dnsNames", {"localhost"}},
                                      {"ipAddresses", {"127.0.0.1", "::1"}}};
    EXPECT_EQ(store.createApplicationCertificate(options.dump()), "Test-client.der");
    const fs::path certPath = store.root / "ApplCerts/own/certs/Test-client.der";
    const fs::path keyPath = store.root / "ApplCerts/own/private/Test-client-key.pem";
    const std::string certBytes = readFile(certPath);
    CertificateHandle certificate = parseCertificate(certBytes);
    EXPECT_EQ(certificateNameText(X509_get_subject_name(certificate.get())), "CN=A");
    EXPECT_THAT(alternativeNames(certificate.get()), ElementsAre("URI:urn:x:y", "DNS:localhost", "IP4", "IP6"));
    EXPECT_EQ(validityDays(certificate.get()), 730);
    expectGeneratorDefaults(certificate.get(), readFile(keyPath));
    EXPECT_EQ(fileMode(keyPath), 0600u);
    EXPECT_EQ(checkIdentityMatch(certPath.string(), keyPath.string()).applicationUri, "urn:x:y");

    // Hyphens and spaces give the same file name: refused before any key is made.
    options["name"] = "Test-client";
    EXPECT_EQ(errorOf([&] { store.createApplicationCertificate(options.dump()); }),
              "PKI: a certificate or private key with this name already exists");
    EXPECT_EQ(readFile(certPath), certBytes);
}
