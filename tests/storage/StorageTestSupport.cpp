// Helpers of the storage tests: temporary folders, environment overrides and PKI fixtures.
#include "StorageTestSupport.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace storage_test {

// Gives storage tests scoped state and small fixtures. The three guard classes change something in
// the constructor (a folder, an environment variable, the thread's file-system user) and undo it
// in the destructor, so each must outlive the code that relies on it. The file and command helpers
// throw std::runtime_error on failure. The PKI part builds on itself: a key from makeKey goes into
// makeCertificate, that certificate and key can then issue further certificates or a CRL, and
// toDer, toPem and keyToPem turn the results into bytes for files.
TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("zo-storage-test-" + std::to_string(random()));
        std::error_code error;
        // create_directory returns false without an error when the name already exists, so a
        // folder left by another run is never adopted; the loop just draws a new number.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // Every call here takes the error code, because an exception leaving a destructor would end
    // the test program.
    std::error_code ignored;
    // Restore search permission on anything a test locked down so that everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows symbolic links, hence the second test: without it a link could
        // change the permissions of a folder outside the tree. The iterator descends only on
        // increment, so a folder unlocked here can be entered in the next step.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The value is copied because a later setenv or unsetenv may invalidate the pointer. old_
    // stays empty for a variable that was not set, which differs from one set to an empty string.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // A variable that did not exist before is removed again, not left empty. Guards on the same
    // name nest correctly as long as they end in reverse order.
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

UnprivilegedFileAccess::UnprivilegedFileAccess() {
    if (::geteuid() == 0) {
        // The file-system user id is per thread; changing it away from 0 also drops the file capabilities.
        ::setfsuid(65534);
        // Remembered so that the destructor raises nothing when the process was not root to begin
        // with.
        switched_ = true;
    }
}

UnprivilegedFileAccess::~UnprivilegedFileAccess() {
    // Must run on the thread that made the object, since the id belongs to the thread. Going back
    // to 0 also brings the file capabilities back.
    if (switched_) ::setfsuid(0);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this sets the fail bit of out, not of in, and the result is simply an
    // empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps: if the open failed, the write leaves the stream in its failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned fileMode(const fs::path& path) {
    struct stat info {};
    // lstat does not follow links, so for a symbolic link the mode is that of the link itself.
    if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Drops the file type and keeps the permission, set-id and sticky bits: 0100640 becomes 0640.
    return info.st_mode & 07777;
}

// Only standard output is collected; error output goes wherever that of the test program goes.
std::string runCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string output;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    // pclose waits for the command and gives its wait status, so a death by signal counts as a
    // failure too. It comes before the throw so that the pipe is closed either way.
    int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return output;
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("cannot make a key");
    return key;
}

namespace {

void setTime(ASN1_TIME* field, int64_t offset) {
    // The null last argument means the current time, so an offset of -3600 gives one hour ago.
    if (X509_time_adj_ex(field, 0, static_cast<long>(offset), nullptr) == nullptr) {
        throw std::runtime_error("cannot set a time");
    }
}

// Parses value in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. There is no configuration database behind it, so the value must be complete in itself.
void addExtension(X509* certificate, const X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, const_cast<X509*>(issuer), certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) throw std::runtime_error("bad extension " + value);
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// Takes over the BIO and frees it. The text is copied first because data points into the BIO's own
// memory.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

}  // namespace

Cert makeCertificate(const CertSpec& spec, EVP_PKEY* key, const X509* issuer, EVP_PKEY* issuerKey) {
    Cert certificate(X509_new());
    X509* x = certificate.get();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    setTime(X509_getm_notBefore(x), spec.notBeforeOffset);
    setTime(X509_getm_notAfter(x), spec.notAfterOffset);
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& [field, value] : spec.subject) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
    }
    // Must follow the subject loop, since a self-signed certificate copies its finished subject as
    // the issuer name.
    X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(x, key);
    const X509* signer = issuer != nullptr ? issuer : x;
    addExtension(x, signer, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (!spec.keyUsage.empty()) addExtension(x, signer, NID_key_usage, spec.keyUsage);
    if (!spec.alternativeNames.empty()) {
        std::string joined;
        // Joins the names into one value, such as "URI:a,DNS:b". A comma inside a name would be
        // read as a separator.
        for (const std::string& name : spec.alternativeNames) joined += (joined.empty() ? "" : ",") + name;
        addExtension(x, signer, NID_subject_alt_name, joined);
    }
    // Signing comes last because the signature covers everything set above. Pass issuer and
    // issuerKey together: each falls back separately, and an issuer without its key would give a
    // signature that does not match it.
    if (X509_sign(x, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        throw std::runtime_error("cannot sign a certificate");
    }
    return certificate;
}

// Unlike in makeCertificate, issuer and issuerKey are both required. The issuer certificate
// supplies only its name.
Crl makeCrl(const CrlSpec& spec, const X509* issuer, EVP_PKEY* issuerKey) {
    Crl crl(X509_CRL_new());
    X509_CRL* c = crl.get();
    X509_CRL_set_version(c, 1);
    X509_CRL_set_issuer_name(c, X509_get_subject_name(issuer));
    ASN1_TIME* last = ASN1_TIME_new();
    setTime(last, spec.lastUpdateOffset);
    X509_CRL_set1_lastUpdate(c, last);
    ASN1_TIME_free(last);
    // With nullopt the CRL carries no nextUpdate field at all.
    if (spec.nextUpdateOffset) {
        ASN1_TIME* next = ASN1_TIME_new();
        setTime(next, *spec.nextUpdateOffset);
        X509_CRL_set1_nextUpdate(c, next);
        ASN1_TIME_free(next);
    }
    for (long serial : spec.revokedSerials) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(revoked, number);
        ASN1_INTEGER_free(number);
        ASN1_TIME* when = ASN1_TIME_new();
        setTime(when, -60);
        X509_REVOKED_set_revocationDate(revoked, when);
        ASN1_TIME_free(when);
        // add0 hands the entry over to the CRL, so it is not freed here, unlike the number and
        // time, which were copied.
        X509_CRL_add0_revoked(c, revoked);
    }
    // Sorts the entries by serial number; this has to precede signing, as their order is part of
    // the signed data.
    X509_CRL_sort(c);
    if (X509_CRL_sign(c, issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("cannot sign a CRL");
    return crl;
}

std::string toDer(const X509* certificate) {
    unsigned char* data = nullptr;
    // With a null data pointer OpenSSL allocates the buffer itself, which is why OPENSSL_free
    // releases it.
    int length = i2d_X509(certificate, &data);
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    OPENSSL_free(data);
    return der;
}

std::string toPem(const X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return bioText(bio);
}

std::string toDer(const X509_CRL* crl) {
    unsigned char* data = nullptr;
    int length = i2d_X509_CRL(crl, &data);
    std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(length));
    OPENSSL_free(data);
    return der;
}

std::string toPem(const X509_CRL* crl) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, const_cast<X509_CRL*>(crl));
    return bioText(bio);
}

std::string keyToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and needs no password to load.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

}  // namespace storage_test
