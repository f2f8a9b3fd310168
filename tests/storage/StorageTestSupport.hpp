// Helpers for the storage tests: temporary folders, files, environment overrides and PKI fixtures made with
// OpenSSL (keys, certificates, revocation lists).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace storage_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores the old value at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// While it lives, the calling thread's file accesses are checked as an unprivileged user, so that permission
// failures can be provoked also when the tests run as root. Without root it changes nothing.
class UnprivilegedFileAccess {
public:
    UnprivilegedFileAccess();
    ~UnprivilegedFileAccess();

private:
    bool switched_ = false;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);
unsigned fileMode(const fs::path& path);

// Runs a shell command and returns its standard output; throws when it exits with another status than 0.
std::string runCommand(const std::string& command);

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct CrlDeleter {
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Crl = std::unique_ptr<X509_CRL, CrlDeleter>;

// A P-256 key: quick to make.
Key makeKey();

struct CertSpec {
    std::vector<std::pair<std::string, std::string>> subject{{"CN", "Test"}};
    std::vector<std::string> alternativeNames;  // "URI:...", "DNS:...", "IP:..."
    int64_t notBeforeOffset = -3600;            // seconds from now
    int64_t notAfterOffset = 86400 * 30;
    bool ca = false;
    std::string keyUsage;  // extension value, empty for none
    long serial = 1;
};

// Signed by the issuer (certificate and key) or, without one, self-signed.
Cert makeCertificate(const CertSpec& spec, EVP_PKEY* key, const X509* issuer = nullptr,
                     EVP_PKEY* issuerKey = nullptr);

struct CrlSpec {
    int64_t lastUpdateOffset = -3600;
    std::optional<int64_t> nextUpdateOffset = 86400;
    std::vector<long> revokedSerials;
};
Crl makeCrl(const CrlSpec& spec, const X509* issuer, EVP_PKEY* issuerKey);

std::string toDer(const X509* certificate);
std::string toPem(const X509* certificate);
std::string toDer(const X509_CRL* crl);
std::string toPem(const X509_CRL* crl);
std::string keyToPem(EVP_PKEY* key);

}  // namespace storage_test
