// Tests of certificate parsing and description, compared with the openssl command.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/Certificates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace storage_test;
using namespace zenk::orvel;

namespace {

// "sha256 Fingerprint=AB:CD:..." from the openssl command line, as lower-case hex without colons.
std::string opensslFingerprint(const fs::path& file) {
    // The label "sha256 Fingerprint" itself holds hex characters such as 'a' and '2', so the text
    // is cut after the first '=' before filtering. Without an '=', find() gives npos, npos + 1
    // wraps to 0 and the whole output is scanned.
    std::string out = runCommand("openssl x509 -in '" + file.string() + "' -noout -fingerprint -sha256");
    std::string hex;
    for (char c : out.substr(out.find('=') + 1)) {
        // std::isxdigit is undefined for negative values, hence the cast. The colons and the line
        // end are dropped here.
        if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(c)));
    }
    return hex;
}

// The value of which goes in as an openssl option, "subject" or "issuer" in these tests.
std::string opensslName(const fs::path& file, const std::string& which) {
    std::string out = runCommand("openssl x509 -in '" + file.string() + "' -noout -" + which + " -nameopt RFC2253");
    // Cuts at the first '=' and keeps later ones: "subject=CN=Server A,O=Example" becomes
    // "CN=Server A,O=Example".
    out = out.substr(out.find('=') + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(CertificateParsing, OneDerOrPemCertificateOnly) {
    Key key = makeKey();
    Cert cert = makeCertificate({}, key.get());
    Cert other = makeCertificate({}, key.get());
    const std::string der = toDer(cert.get());
    const std::string pem = toPem(cert.get());

    // Encoding the parsed result again must give the same DER bytes, whichever form was read.
    EXPECT_EQ(toDer(parseCertificate(der).get()), der);
    EXPECT_EQ(toDer(parseCertificate(pem).get()), der);
    EXPECT_EQ(toDer(parseCertificate(pem + "\r\n\r\n  \t").get()), der);

    // White space may follow a PEM block, but other text, a NUL or a second certificate may not.
    // The NUL needs std::string(1, '\0'), since appending the literal "\0" would add nothing.
    const std::vector<std::string> refused = {
        der + "x", pem + toPem(other.get()), pem + "# comment\n", pem + std::string(1, '\0'), pem + "\x80", "",
        "not a certificate"};
    for (const std::string& bytes : refused) {
        try {
            parseCertificate(bytes);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid certificate; expected one DER or PEM certificate");
        }
    }
}

TEST(CertificateDescription, NamesTimesAndFingerprintsAgreeWithOpenssl) {
    TempDir dir;
    Key caKey = makeKey();
    CertSpec caSpec;
    caSpec.subject = {{"C", "DE"}, {"O", "Example"}, {"CN", "Server A"}};
    caSpec.ca = true;
    Cert ca = makeCertificate(caSpec, caKey.get());
    Key leafKey = makeKey();
    CertSpec leafSpec;
    // The comma, quotes and plus sign need escaping in RFC 2253 text. The literal is split before
    // "e+1" because 'e' is a hex digit and would otherwise be read as part of \x9F.
    leafSpec.subject = {{"O", "Zenk, \"Quoted\""}, {"CN", "Gr\xC3\xBC\xC3\x9F" "e+1"}};
    Cert leaf = makeCertificate(leafSpec, leafKey.get(), ca.get(), caKey.get());

    writeFile(dir / "ca.der", toDer(ca.get()));
    writeFile(dir / "ca.pem", toPem(ca.get()));
    writeFile(dir / "leaf.pem", toPem(leaf.get()));

    // RFC 2253 lists the name parts in reverse: C, O, CN in the certificate becomes CN, O, C in
    // the text.
    EXPECT_EQ(certificateNameText(X509_get_subject_name(ca.get())), "CN=Server A,O=Example,C=DE");
    for (const char* file : {"ca.pem", "leaf.pem"}) {
        Cert parsed(parseCertificate(readFile(dir / file)).release());
        EXPECT_EQ(certificateNameText(X509_get_subject_name(parsed.get())), opensslName(dir / file, "subject"));
        EXPECT_EQ(certificateNameText(X509_get_issuer_name(parsed.get())), opensslName(dir / file, "issuer"));
    }

    const std::string fingerprint = sha256Hex(encodeCertificateDer(ca.get()));
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint, opensslFingerprint(dir / "ca.pem"));
    EXPECT_EQ(sha256Hex(encodeCertificateDer(parseCertificate(readFile(dir / "ca.der")).get())), fingerprint);
    // Empty input gives empty text here, not the SHA-256 of zero bytes.
    EXPECT_EQ(sha256Hex(""), "");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The two times lie on either side of the end of 2049, the last year that certificates store
    // with a two-digit year.
    ASN1_TIME* time = ASN1_TIME_new();
    ASSERT_EQ(ASN1_TIME_set_string(time, "20491231235959Z"), 1);
    EXPECT_EQ(certificateValidityText(time), "2049-12-31 23:59:59 UTC");
    ASSERT_EQ(ASN1_TIME_set_string(time, "20500102030405Z"), 1);
    EXPECT_EQ(certificateValidityText(time), "2050-01-02 03:04:05 UTC");
    ASN1_TIME_free(time);
    EXPECT_THROW(certificateValidityText(nullptr), std::runtime_error);
}
