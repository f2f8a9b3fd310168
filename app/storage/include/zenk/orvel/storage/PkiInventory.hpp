// What a PKI folder holds: its certificates and revocation lists, described for the page.
#pragma once

#include "zenk/orvel/storage/PkiStore.hpp"

#include <string>
#include <vector>

#include <openssl/x509.h>

namespace zenk::orvel {

// One certificate file of the PKI folder. A file that cannot be read, parsed or described has only fileName
// and error.
struct PkiCertificateInfo {
    std::string fileName;
    std::string subject;
    std::string issuer;
    std::string validFrom;
    std::string validTo;
    std::string sha256;
    std::string error;
    std::string privateKeyFileName;
    std::string applicationUri;
};

// What a PKI folder holds; every list is sorted by file name (byte order).
struct PkiInventory {
    std::string root;
    std::vector<PkiCertificateInfo> trusted;
    std::vector<PkiCertificateInfo> rejected;
    std::vector<PkiCertificateInfo> own;
};

PkiInventory inspectPkiStore(const PkiStore &store);

// Appends one entry per directory entry of "ApplCerts/<directory>" and sorts the list.
void scanCertificateDirectory(const PkiStore &store, const std::string &directory,
                              std::vector<PkiCertificateInfo> &list);

PkiCertificateInfo describeCertificate(const X509 *certificate, const std::string &fileName);

} // namespace zenk::orvel
