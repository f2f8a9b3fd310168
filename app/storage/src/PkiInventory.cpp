// Listing and describing the certificates and revocation lists of a PKI folder.
#include "zenk/orvel/storage/PkiInventory.hpp"

#include "zenk/orvel/storage/Certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zenk::orvel {

namespace {

// Turns the files of the certificate folders into lists for display, moves a rejected certificate
// to the trusted ones, and checks the complete trust list. Files are read through
// readCertificateFile and then decoded. For listings, a bad file becomes an entry with an error
// text, whereas loadTrustList lets the first bad file fail the whole check. inspectPkiStore also
// pairs own certificates with private keys, and trustRejectedCertificate publishes the trusted
// copy before it removes the rejected ones.
constexpr size_t kMaxOwnEntries = 256;

void sortByFileName(std::vector<PkiCertificateInfo> &list) {
    std::sort(list.begin(), list.end(),
              [](const PkiCertificateInfo &a, const PkiCertificateInfo &b) { return a.fileName < b.fileName; });
}

// Never lets a std::exception from reading or decoding escape: the entry then holds just the file
// name and the error text. When keep is given and the file is good, the caller receives the X509
// and must free it; on an error *keep is not touched.
PkiCertificateInfo describeFile(const fs::path &path, X509 **keep = nullptr) {
    PkiCertificateInfo entry;
    entry.fileName = path.filename().string();
    try {
        CertificateHandle certificate = parseCertificate(readCertificateFile(path));
        PkiCertificateInfo described = describeCertificate(certificate.get(), entry.fileName);
        entry = std::move(described);
        // Ownership passes on last, after the steps that can throw, so a failure above still frees
        // the certificate.
        if (keep != nullptr) *keep = certificate.release();
    } catch (const std::exception &error) {
        entry = PkiCertificateInfo{};
        entry.fileName = path.filename().string();
        entry.error = error.what();
    }
    return entry;
}

// X509_cmp_current_time gives -1 for a past time, 1 for a future one and 0 for a time it cannot
// read, so an unreadable date counts as not valid.
bool validNow(const X509 *certificate) {
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) == -1 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) == 1;
}

struct CrlDeleter {
    void operator()(X509_CRL *crl) const { X509_CRL_free(crl); }
};
using CrlHandle = std::unique_ptr<X509_CRL, CrlDeleter>;

struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

// Tries DER first and PEM second. Each form must fill the whole input, so data appended to a list
// is refused.
CrlHandle parseCrl(const std::string &bytes) {
    // Both decoders take signed lengths, and the memory BIO takes an int, so larger input must not
    // reach the casts.
    if (bytes.size() <= static_cast<size_t>(INT_MAX)) {
        const unsigned char *cursor = reinterpret_cast<const unsigned char *>(bytes.data());
        CrlHandle der(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size())));
        // d2i_X509_CRL moves the cursor past what it decoded; it has to stop exactly at the end of
        // the input.
        if (der && cursor == reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()) return der;
        std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) {
            CrlHandle pem(PEM_read_bio_X509_CRL(
                bio.get(), nullptr, [](char *, int, int, void *) { return -1; }, nullptr));
            if (pem) {
                char c = 0;
                bool clean = true;
                // Only blanks, tabs and line ends may follow the PEM block; the first other
                // character ends the loop and rejects the input.
                while (clean && BIO_read(bio.get(), &c, 1) == 1) {
                    clean = c == ' ' || c == '\t' || c == '\n' || c == '\r';
                }
                if (clean) return pem;
            }
        }
    }
    // The failed attempts leave entries in OpenSSL's per-thread error queue, which would otherwise
    // show up in a later call.
    ERR_clear_error();
    throw std::runtime_error("invalid CRL");
}

// Accepts a list that is current and signed by one of the known certificates; otherwise it throws.
// The caller must have filled known beforehand.
void checkCrl(const X509_CRL *crl, const std::vector<CertificateHandle> &known) {
    const std::time_t now = std::time(nullptr);
    const ASN1_TIME *lastUpdate = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME *nextUpdate = X509_CRL_get0_nextUpdate(crl);
    if (lastUpdate == nullptr || nextUpdate == nullptr) throw std::runtime_error("invalid CRL validity period");
    const int issued = ASN1_TIME_cmp_time_t(lastUpdate, now);
    // -2 is the comparison's error value. It is below zero, so without its own test an unreadable
    // issue time would pass as a past one. The next update must lie strictly in the future.
    if (issued > 0 || issued == -2 || ASN1_TIME_cmp_time_t(nextUpdate, now) != 1) {
        throw std::runtime_error("invalid CRL validity period");
    }
    for (const CertificateHandle &certificate : known) {
        // Names are compared before the costlier signature check. Several certificates may share
        // the issuer's name, for example after a key renewal, so a mismatch moves on to the next
        // one.
        if (X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_CRL_get_issuer(crl)) != 0) continue;
        // Without a key usage extension OpenSSL returns all bits set, so such a certificate
        // passes; one that has the extension must allow CRL signing.
        if ((X509_get_key_usage(certificate.get()) & KU_CRL_SIGN) == 0) continue;
        EVP_PKEY *key = X509_get0_pubkey(certificate.get());
        if (key != nullptr && X509_CRL_verify(const_cast<X509_CRL *>(crl), key) == 1) return;
    }
    ERR_clear_error();
    throw std::runtime_error("invalid CRL signature or missing issuer certificate");
}

} // namespace

PkiCertificateInfo describeCertificate(const X509 *certificate, const std::string &fileName) {
    PkiCertificateInfo info;
    info.fileName = fileName;
    info.subject = certificateNameText(X509_get_subject_name(certificate));
    info.issuer = certificateNameText(X509_get_issuer_name(certificate));
    info.validFrom = certificateValidityText(X509_get0_notBefore(certificate));
    info.validTo = certificateValidityText(X509_get0_notAfter(certificate));
    // The fingerprint is taken over the DER encoding, so PEM and DER files of one certificate show
    // the same value.
    info.sha256 = sha256Hex(encodeCertificateDer(certificate));
    return info;
}

// Appends to the list and then sorts all of it. Subfolders are not entered; they appear as entries
// with an error because they are not regular files.
void scanCertificateDirectory(const PkiStore &store, const std::string &directory,
                              std::vector<PkiCertificateInfo> &list) {
    for (const fs::directory_entry &entry : fs::directory_iterator(store.root / "ApplCerts" / directory)) {
        list.push_back(describeFile(entry.path()));
    }
    sortByFileName(list);
}

// A bad own certificate is reported in its entry, but a broken layout or too many entries throws
// and yields no inventory.
PkiInventory inspectPkiStore(const PkiStore &store) {
    store.ensureLayout();
    PkiInventory inventory;
    inventory.root = store.root.string();
    scanCertificateDirectory(store, "trusted/certs", inventory.trusted);
    scanCertificateDirectory(store, "rejected/certs", inventory.rejected);

    std::vector<fs::path> keys;
    for (const fs::directory_entry &entry : fs::directory_iterator(store.root / "ApplCerts/own/private")) {
        // Tested before the entry's type: once 256 keys are collected, any further entry in the
        // folder raises the error.
        if (keys.size() >= kMaxOwnEntries) throw std::runtime_error("PKI: too many private-key files");
        if (fs::symlink_status(entry.path()).type() == fs::file_type::regular) keys.push_back(entry.path());
    }

    for (const fs::directory_entry &entry : fs::directory_iterator(store.root / "ApplCerts/own/certs")) {
        if (inventory.own.size() >= kMaxOwnEntries) {
            throw std::runtime_error("PKI: too many application certificates");
        }
        PkiCertificateInfo info;
        info.fileName = entry.path().filename().string();
        try {
            X509 *raw = nullptr;
            // The raw pointer goes straight into a handle on the next line, before anything can
            // throw, so it is freed on each way out.
            PkiCertificateInfo described = describeFile(entry.path(), &raw);
            CertificateHandle certificate(raw);
            // Leaves info with just the file name; the handler below adds the message.
            if (!described.error.empty()) throw std::runtime_error(described.error);
            info = std::move(described);
            bool paired = false;
            for (const fs::path &key : keys) {
                try {
                    // Trying a key means reading and checking both files again, so the work grows
                    // with certificates times keys, at most 256 x 256 pairs.
                    ApplicationIdentity identity = checkIdentityMatch(entry.path().string(), key.string());
                    info.privateKeyFileName = key.filename().string();
                    info.applicationUri = identity.applicationUri;
                    paired = true;
                    break;
                } catch (const std::exception &) {
                    // This key does not fit; try the next one.
                }
            }
            // One error is kept, in this order: no key, no application URI, outside the validity
            // period. The certificate's own details stay filled in beside it.
            if (!paired) {
                info.error = "No matching private key in own/private";
            } else if (info.applicationUri.empty()) {
                info.error = "Certificate has no application URI";
            } else if (!validNow(certificate.get())) {
                info.error = "Certificate is outside its validity period";
            }
        } catch (const std::exception &error) {
            info.error = error.what();
        }
        inventory.own.push_back(std::move(info));
    }
    sortByFileName(inventory.own);
    return inventory;
}

// Finds the rejected certificate by fingerprint, not by file name, so the user's choice still
// holds after a file was renamed. Throws when none matches any more.
void PkiStore::trustRejectedCertificate(const std::string &fingerprint) const {
    ensureLayout();
    bool valid = fingerprint.size() == 64;
    for (char c : fingerprint) {
        // Only lowercase digits pass: the text is compared directly with sha256Hex and later
        // becomes a file name, so it must not contain path characters.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) valid = false;
    }
    if (!valid) throw std::runtime_error("PKI: invalid SHA-256 fingerprint");

    const fs::path rejected = root / "ApplCerts/rejected/certs";
    // An unreadable or invalid file gives no value, so it is skipped and does not stop the search.
    const auto derOf = [](const fs::path &path) -> std::optional<std::string> {
        try {
            CertificateHandle certificate = parseCertificate(readCertificateFile(path));
            return encodeCertificateDer(certificate.get());
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
    // Once trusted, the certificate leaves the rejected list (every copy of it), so it is listed as trusted only.
    const auto leaveRejected = [&] {
        // Matches are collected first and removed afterwards, so the folder does not change while
        // it is being iterated.
        std::vector<fs::path> copies;
        for (const fs::directory_entry &entry : fs::directory_iterator(rejected)) {
            const std::optional<std::string> der = derOf(entry.path());
            if (der && sha256Hex(*der) == fingerprint) copies.push_back(entry.path());
        }
        std::error_code ignored; // a copy that cannot be removed stays listed, which the user sees
        for (const fs::path &copy : copies) fs::remove(copy, ignored);
    };
    for (const fs::directory_entry &entry : fs::directory_iterator(rejected)) {
        const std::optional<std::string> found = derOf(entry.path());
        if (!found || sha256Hex(*found) != fingerprint) continue;
        const std::string &der = *found;

        const fs::path target = root / "ApplCerts/trusted/certs" / (fingerprint + ".der");
        if (fs::symlink_status(target).type() == fs::file_type::not_found) {
            // Publishing comes before removal: if it throws, the rejected copies are still there
            // and the step can be repeated.
            publishFiles(target, der);
            leaveRejected();
            return;
        }
        // The target name already exists, perhaps from an earlier run that stopped before the
        // clean-up. If it holds the same certificate, only the removal is left to do.
        CertificateHandle existing = parseCertificate(readCertificateFile(target));
        if (encodeCertificateDer(existing.get()) != der) pkiError(target, "existing certificate differs");
        leaveRejected();
        return;
    }
    throw std::runtime_error("PKI: rejected certificate changed or disappeared; reload the list");
}

// Keeps no result; returning without an exception means that every file in the four folders was
// readable and valid. Empty folders pass.
void PkiStore::loadTrustList() const {
    ensureLayout();
    std::vector<CertificateHandle> known;
    // The order matters: both certificate folders are loaded before the first CRL, because
    // checkCrl looks for the signer in known. A CRL in trusted/crl may thus be signed by a
    // certificate from issuer/certs.
    for (const char *directory : {"trusted/certs", "issuer/certs", "trusted/crl", "issuer/crl"}) {
        const bool certificates = std::string(directory).find("/certs") != std::string::npos;
        for (const fs::directory_entry &entry : fs::directory_iterator(root / "ApplCerts" / directory)) {
            try {
                const std::string bytes = readCertificateFile(entry.path());
                if (certificates) {
                    known.push_back(parseCertificate(bytes));
                } else {
                    CrlHandle crl = parseCrl(bytes);
                    checkCrl(crl.get(), known);
                }
            } catch (const std::exception &error) {
                // Adds the path to the message. As this throws, a single expired CRL fails the
                // whole trust list.
                pkiError(entry.path(), error.what());
            }
        }
    }
}

} // namespace zenk::orvel
