// Tests of the PKI inventory.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/PkiInventory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace storage_test;
using namespace zenk::orvel;
using ::testing::HasSubstr;

namespace {

std::string errorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const std::exception &error) {
        return error.what();
    }
    return "(no error)";
}

// The order of the list is kept, so comparing the names also checks how the inventory sorts.
std::vector<std::string> fileNames(const std::vector<PkiCertificateInfo> &list) {
    std::vector<std::string> names;
    for (const auto &entry : list) names.push_back(entry.fileName);
    return names;
}

// The reference points into the list passed in, so the inventory must outlive it. A missing name
// throws, which ends the test with that name in the message.
const PkiCertificateInfo &entryNamed(const std::vector<PkiCertificateInfo> &list, const std::string &name) {
    for (const auto &entry : list) {
        if (entry.fileName == name) return entry;
    }
    throw std::runtime_error("no entry " + name);
}

// A CA with a key usage that allows CRL signing, and a few certificates it issued.
struct Fixture {
    // Members are initialised in this order: the store needs the folder, and applCerts needs the
    // store's root. Destruction runs backwards, so the folder goes last.
    TempDir dir;
    PkiStore store{(dir / "pki").string(), true};
    Key caKey = makeKey();
    Cert ca;
    fs::path applCerts = store.root / "ApplCerts";

    Fixture() {
        // No issuer is passed below, so the CA signs itself with caKey. The key usage includes
        // cRLSign because the revocation tests need a CA that may sign lists.
        CertSpec spec;
        spec.subject = {{"O", "Test"}, {"CN", "Test CA"}};
        spec.ca = true;
        spec.keyUsage = "critical,keyCertSign,cRLSign";
        ca = makeCertificate(spec, caKey.get());
    }

    // The given key becomes the certificate's own key, while the CA's key signs it. Pairing with
    // files in own/private therefore depends on the key passed here.
    Cert issue(const CertSpec &spec, EVP_PKEY *key) { return makeCertificate(spec, key, ca.get(), caKey.get()); }
};

} // namespace

TEST(PkiInventory, FreshFolderIsEmpty) {
    Fixture f;
    PkiInventory inventory = inspectPkiStore(f.store);
    EXPECT_EQ(inventory.root, f.store.root.string());
    EXPECT_TRUE(inventory.trusted.empty() && inventory.rejected.empty() && inventory.own.empty());
}

TEST(PkiInventory, DescribesSortsAndPairsEveryEntry) {
    Fixture f;
    Key key = makeKey();
    CertSpec good;
    good.subject = {{"CN", "Own"}};
    good.alternativeNames = {"URI:urn:own"};
    CertSpec expired = good;
    // Offsets are in seconds: valid from ten days ago until one day ago. Everything else is copied
    // from the good certificate, so the period is the only defect.
    expired.notBeforeOffset = -86400 * 10;
    expired.notAfterOffset = -86400;
    CertSpec future = good;
    future.notBeforeOffset = 86400;
    CertSpec noUri;
    Cert goodCert = f.issue(good, key.get());
    Cert expiredCert = f.issue(expired, key.get());

    writeFile(f.applCerts / "own/certs/b.der", toDer(goodCert.get()));
    // This .der file holds PEM text, while b.der holds DER. The encoding must be recognised from
    // the contents, not from the name.
    writeFile(f.applCerts / "own/certs/a.der", toPem(expiredCert.get()));
    // The .bak ending does not hide a file; every entry of the folder is listed. The issued
    // certificate is a temporary that lives until the end of the statement, so the raw pointer
    // stays valid.
    writeFile(f.applCerts / "own/certs/a.der.bak", toDer(f.issue(future, key.get()).get()));
    writeFile(f.applCerts / "own/certs/nouri.der", toDer(f.issue(noUri, key.get()).get()));
    // This key is never written to own/private, so its certificate has no partner there although
    // it is otherwise in order.
    Key lonely = makeKey();
    writeFile(f.applCerts / "own/certs/nokey.der", toDer(f.issue(good, lonely.get()).get()));
    writeFile(f.applCerts / "own/certs/junk.der", "junk");
    Key unrelated = makeKey();
    // A key that fits none of the certificates lies beside the right one, so the pairing must
    // compare keys and not take the first file. The subfolder created below must not disturb the
    // search either.
    writeFile(f.applCerts / "own/private/0-unrelated-key.pem", keyToPem(unrelated.get()));
    writeFile(f.applCerts / "own/private/own-key.pem", keyToPem(key.get()));
    fs::create_directory(f.applCerts / "own/private/folder");

    writeFile(f.applCerts / "trusted/certs/ca.der", toDer(f.ca.get()));
    writeFile(f.applCerts / "trusted/certs/expired.der", toDer(expiredCert.get()));
    // Both certificates in this file are valid on their own; it is refused because a file may hold
    // just one.
    writeFile(f.applCerts / "trusted/certs/chain.pem", toPem(f.ca.get()) + toPem(goodCert.get()));
    fs::create_directory(f.applCerts / "rejected/certs/sub");

    PkiInventory inventory = inspectPkiStore(f.store);
    // Names sort as plain strings, so "a.der" comes before the longer "a.der.bak".
    EXPECT_EQ(fileNames(inventory.own),
              (std::vector<std::string>{"a.der", "a.der.bak", "b.der", "junk.der", "nokey.der", "nouri.der"}));
    const auto &b = entryNamed(inventory.own, "b.der");
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.privateKeyFileName, "own-key.pem");
    EXPECT_EQ(b.applicationUri, "urn:own");
    EXPECT_EQ(b.subject, "CN=Own");
    // The name is printed in reverse: the fixture gave O first and CN second.
    EXPECT_EQ(b.issuer, "CN=Test CA,O=Test");
    // The fingerprint is the SHA-256 of the DER bytes, so it does not depend on how the file is
    // encoded.
    EXPECT_EQ(b.sha256, sha256Hex(toDer(goodCert.get())));
    EXPECT_THAT(b.validTo, HasSubstr(" UTC"));
    // This certificate has an application URI and a matching key, so the reported error can only
    // stem from its period.
    EXPECT_EQ(entryNamed(inventory.own, "a.der").error, "Certificate is outside its validity period");
    EXPECT_EQ(entryNamed(inventory.own, "a.der.bak").error, "Certificate is outside its validity period");
    EXPECT_EQ(entryNamed(inventory.own, "nouri.der").error, "Certificate has no application URI");
    EXPECT_EQ(entryNamed(inventory.own, "nokey.der").error, "No matching private key in own/private");
    const auto &junk = entryNamed(inventory.own, "junk.der");
    EXPECT_EQ(junk.error, "Invalid certificate; expected one DER or PEM certificate");
    // The joined text is empty only if all three parts are, so an unreadable file must leave no
    // half-filled fields.
    EXPECT_EQ(junk.subject + junk.sha256 + junk.privateKeyFileName, "");

    EXPECT_EQ(fileNames(inventory.trusted), (std::vector<std::string>{"ca.der", "chain.pem", "expired.der"}));
    // The same certificate is an error in the own folder but not here: the validity period is not
    // judged for trusted entries. Its application URI is left empty too, although the certificate
    // carries one.
    EXPECT_EQ(entryNamed(inventory.trusted, "expired.der").error, "");
    EXPECT_EQ(entryNamed(inventory.trusted, "expired.der").applicationUri, "");
    EXPECT_EQ(entryNamed(inventory.trusted, "chain.pem").error,
              "Invalid certificate; expected one DER or PEM certificate");
    // A subfolder becomes an entry with an error text instead of making the whole inspection fail.
    ASSERT_EQ(inventory.rejected.size(), 1u);
    EXPECT_EQ(inventory.rejected[0].error,
              "PKI: expected a regular file: " + (f.applCerts / "rejected/certs/sub").string());
}

TEST(PkiInventory, OwnFoldersAreBounded) {
    Fixture f;
    // The limit of 256 is inclusive and counts entries, not valid certificates: the files hold
    // only "x".
    for (int i = 0; i < 256; ++i) writeFile(f.applCerts / "own/certs" / ("c" + std::to_string(i)), "x");
    EXPECT_EQ(inspectPkiStore(f.store).own.size(), 256u);
    // Even a folder counts as the 257th entry. The inspection then throws instead of returning a
    // shortened list.
    fs::create_directory(f.applCerts / "own/certs/extra");
    EXPECT_EQ(errorOf([&] { inspectPkiStore(f.store); }), "PKI: too many application certificates");

    // Clearing the certificates keeps their limit from being reported first. The folder is made
    // again because it belongs to the required layout.
    fs::remove_all(f.applCerts / "own/certs");
    fs::create_directory(f.applCerts / "own/certs");
    for (int i = 0; i < 256; ++i) writeFile(f.applCerts / "own/private" / ("k" + std::to_string(i)), "x");
    EXPECT_NO_THROW(inspectPkiStore(f.store));
    // Numbering starts at 0, so k256 is the 257th file. The limit applies even though no
    // certificate is left that could need a key.
    writeFile(f.applCerts / "own/private/k256", "x");
    EXPECT_EQ(errorOf([&] { inspectPkiStore(f.store); }), "PKI: too many private-key files");
}

TEST(PkiTrust, MovesARejectedCertificateUnderItsFingerprint) {
    Fixture f;
    Key key = makeKey();
    Cert server = f.issue({}, key.get());
    const std::string der = toDer(server.get());
    const std::string fingerprint = sha256Hex(der);
    writeFile(f.applCerts / "rejected/certs/server.pem", toPem(server.get()));
    writeFile(f.applCerts / "rejected/certs/junk", "junk");

    // The three texts have 63, 64 and 65 characters. The middle one has the right length and fails
    // only for its capital letter, so fingerprints must be given in lower case.
    for (const std::string &bad : {std::string(63, 'a'), fingerprint.substr(0, 63) + "A", fingerprint + "0"}) {
        EXPECT_EQ(errorOf([&] { f.store.trustRejectedCertificate(bad); }), "PKI: invalid SHA-256 fingerprint");
    }
    writeFile(f.applCerts / "rejected/certs/server-again.der", der); // rejected twice, once in each encoding
    // The certificate is found by the hash of its contents, not by file name, and both copies are
    // removed because they decode to the same DER.
    f.store.trustRejectedCertificate(fingerprint);
    const fs::path target = f.applCerts / "trusted/certs" / (fingerprint + ".der");
    // The trusted copy is DER even where the rejected file was PEM.
    EXPECT_EQ(readFile(target), der);
    // Trusted, it is no longer listed as rejected; other rejected files stay.
    EXPECT_FALSE(fs::exists(f.applCerts / "rejected/certs/server.pem"));
    EXPECT_FALSE(fs::exists(f.applCerts / "rejected/certs/server-again.der"));
    EXPECT_TRUE(fs::exists(f.applCerts / "rejected/certs/junk"));
    PkiInventory inventory = inspectPkiStore(f.store);
    EXPECT_EQ(entryNamed(inventory.trusted, fingerprint + ".der").sha256, fingerprint);
    for (const auto &entry : inventory.rejected) EXPECT_NE(entry.sha256, fingerprint) << entry.fileName;

    // Rejected again while trusted already: nothing is written, and it leaves the rejected list.
    writeFile(f.applCerts / "rejected/certs/server.pem", toPem(server.get()));
    EXPECT_NO_THROW(f.store.trustRejectedCertificate(fingerprint));
    EXPECT_FALSE(fs::exists(f.applCerts / "rejected/certs/server.pem"));

    // A differing trusted file under its name fails, and the rejected certificate stays rejected.
    writeFile(f.applCerts / "rejected/certs/server.pem", toPem(server.get()));
    fs::remove(target);
    // The name promises the server's fingerprint but the file holds the CA. Contents decide, so
    // the name alone must not count as already trusted.
    writeFile(target, toDer(f.ca.get()));
    EXPECT_EQ(errorOf([&] { f.store.trustRejectedCertificate(fingerprint); }),
              "PKI: existing certificate differs: " + target.string());
    EXPECT_EQ(readFile(target), toDer(f.ca.get()));
    EXPECT_TRUE(fs::exists(f.applCerts / "rejected/certs/server.pem"));

    fs::remove(f.applCerts / "rejected/certs/server.pem");
    // The differing trusted file is still there, yet the message is about the rejected list: the
    // lookup among rejected files comes before the comparison with the target.
    EXPECT_EQ(errorOf([&] { f.store.trustRejectedCertificate(fingerprint); }),
              "PKI: rejected certificate changed or disappeared; reload the list");
}

TEST(PkiTrustList, RevocationListsMustBeCurrentAndSigned) {
    Fixture f;
    Key key = makeKey();
    CertSpec revokedSpec;
    revokedSpec.serial = 7;
    writeFile(f.applCerts / "trusted/certs/ca.pem", toPem(f.ca.get()));
    writeFile(f.applCerts / "trusted/certs/revoked.der", toDer(f.issue(revokedSpec, key.get()).get()));
    // There is no revocation list yet, and that is accepted; the rules below apply to lists that
    // are present.
    EXPECT_NO_THROW(f.store.loadTrustList());

    CrlSpec current;
    current.revokedSerials = {7};
    const fs::path crlPath = f.applCerts / "issuer/crl/ca.crl";
    // Line ends after the PEM block are tolerated, whereas a byte after a DER list is refused
    // further down.
    writeFile(crlPath, toPem(makeCrl(current, f.ca.get(), f.caKey.get()).get()) + "\r\n");
    EXPECT_NO_THROW(f.store.loadTrustList());
    // The openssl command line agrees that the list is signed by the CA and revokes serial 7.
    const fs::path caFile = f.applCerts / "trusted/certs/ca.pem";
    EXPECT_THAT(
        runCommand("openssl crl -in '" + crlPath.string() + "' -CAfile '" + caFile.string() + "' -noout -text 2>&1"),
        HasSubstr("Serial Number: 07"));

    // Each variant copies the good list and changes one thing: next update a minute ago, no next
    // update at all, or issued an hour from now.
    CrlSpec stale = current;
    stale.nextUpdateOffset = -60;
    CrlSpec noNext = current;
    noNext.nextUpdateOffset.reset();
    CrlSpec early = current;
    early.lastUpdateOffset = 3600;
    // The stranger has the CA's exact subject but another key. Looking up the issuer by name finds
    // the real CA, and only checking the signature exposes the forged list.
    Key strangerKey = makeKey();
    CertSpec strangerSpec;
    strangerSpec.subject = {{"O", "Test"}, {"CN", "Test CA"}};
    Cert stranger = makeCertificate(strangerSpec, strangerKey.get());

    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    const std::string der = toDer(makeCrl(current, f.ca.get(), f.caKey.get()).get());
    const std::vector<Case> cases = {
        {"stale", toDer(makeCrl(stale, f.ca.get(), f.caKey.get()).get()), "invalid CRL validity period"},
        {"no next update", toDer(makeCrl(noNext, f.ca.get(), f.caKey.get()).get()), "invalid CRL validity period"},
        {"issued later", toDer(makeCrl(early, f.ca.get(), f.caKey.get()).get()), "invalid CRL validity period"},
        {"forged", toDer(makeCrl(current, stranger.get(), strangerKey.get()).get()),
         "invalid CRL signature or missing issuer certificate"},
        {"trailing byte", der + "x", "invalid CRL"},
        {"certificate", toDer(f.ca.get()), "invalid CRL"},
    };
    for (const Case &c : cases) {
        fs::remove(crlPath);
        writeFile(crlPath, c.bytes);
        // The message must carry the path of the list, so that the user can find the offending
        // file among several.
        EXPECT_EQ(errorOf([&] { f.store.loadTrustList(); }), "PKI: " + c.error + ": " + crlPath.string()) << c.name;
    }
    fs::remove(crlPath);
    // The same bytes without the extra one load again, which shows that the failures came from the
    // list and not from the rest of the store.
    writeFile(crlPath, der);
    EXPECT_NO_THROW(f.store.loadTrustList());

    // The CA is known only from the trusted folder; without cRLSign it cannot vouch for the list.
    CertSpec noCrlSign;
    // Subject and key are those of the real CA, so the signature itself would still match. The
    // missing cRLSign usage is what makes the list fail.
    noCrlSign.subject = {{"O", "Test"}, {"CN", "Test CA"}};
    noCrlSign.ca = true;
    noCrlSign.keyUsage = "critical,keyCertSign";
    fs::remove(caFile);
    writeFile(caFile, toPem(makeCertificate(noCrlSign, f.caKey.get()).get()));
    EXPECT_EQ(errorOf([&] { f.store.loadTrustList(); }),
              "PKI: invalid CRL signature or missing issuer certificate: " + crlPath.string());
    // With no issuer certificate left the message is the same as for a bad signature; a list that
    // cannot be verified is never skipped.
    fs::remove(caFile);
    EXPECT_EQ(errorOf([&] { f.store.loadTrustList(); }),
              "PKI: invalid CRL signature or missing issuer certificate: " + crlPath.string());
    // The issuer folder serves as well as the trusted one for finding the signer, and the
    // unchanged list is valid again.
    writeFile(f.applCerts / "issuer/certs/ca.der", toDer(f.ca.get()));
    EXPECT_NO_THROW(f.store.loadTrustList());

    const fs::path chain = f.applCerts / "issuer/certs/chain.pem";
    // Two copies of the same valid CA are still two certificates. Unlike the inventory, which
    // notes this in the entry, loading the trust list throws.
    writeFile(chain, toPem(f.ca.get()) + toPem(f.ca.get()));
    EXPECT_EQ(errorOf([&] { f.store.loadTrustList(); }),
              "PKI: Invalid certificate; expected one DER or PEM certificate: " + chain.string());
}
