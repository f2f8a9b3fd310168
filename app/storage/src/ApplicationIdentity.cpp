#include "zenk/orvel/storage/ApplicationIdentity.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zenk::orvel {

namespace {

constexpr int kKeyBits = 4096;
constexpr const char *kGenerationFailed = "PKI: could not generate application identity";
constexpr const char *kDefaultCertificate = "ApplCerts/own/certs/application.der";
constexpr const char *kDefaultKey = "ApplCerts/own/private/application-key.pem";
// Written before the default identity's files are published and removed once both are in place, so that a
// generation cut short can be told apart from files that the user left behind.
constexpr const char *kGenerationRecord = ".identity-generation";

struct PkeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct GeneralNamesDeleter {
    void operator()(GENERAL_NAMES *names) const { GENERAL_NAMES_free(names); }
};
using PkeyHandle = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using BioHandle = std::unique_ptr<BIO, BioDeleter>;
using GeneralNamesHandle = std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter>;

int noPassword(char *, int, int, void *) { return -1; }

[[noreturn]] void generationFailed() {
    ERR_clear_error();
    throw std::runtime_error(kGenerationFailed);
}

std::string bioText(BIO *bio) {
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<size_t>(length)) : std::string();
}

bool addAlternativeName(GENERAL_NAMES *names, const std::string &entry) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) return false;
    const std::string type = entry.substr(0, colon);
    const std::string value = entry.substr(colon + 1);
    GENERAL_NAME *name = nullptr;
    if (type == "IP") {
        if (value.find('\0') != std::string::npos) return false;
        ASN1_OCTET_STRING *address = a2i_IPADDRESS(value.c_str());
        if (address == nullptr) return false;
        name = GENERAL_NAME_new();
        if (name == nullptr) {
            ASN1_OCTET_STRING_free(address);
            return false;
        }
        GENERAL_NAME_set0_value(name, GEN_IPADD, address);
    } else if (type == "URI" || type == "DNS") {
        ASN1_IA5STRING *text = ASN1_IA5STRING_new();
        if (text == nullptr || ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        name = GENERAL_NAME_new();
        if (name == nullptr) {
            ASN1_IA5STRING_free(text);
            return false;
        }
        GENERAL_NAME_set0_value(name, type == "URI" ? GEN_URI : GEN_DNS, text);
    } else {
        return false;
    }
    if (sk_GENERAL_NAME_push(names, name) <= 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

bool addExtension(X509 *certificate, X509V3_CTX *context, int nid, const char *value) {
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr) return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

PkeyHandle parsePrivateKey(const std::string &bytes) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
    BioHandle bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio) {
        PkeyHandle pem(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
        if (pem) return pem;
    }
    const unsigned char *cursor = reinterpret_cast<const unsigned char *>(bytes.data());
    PkeyHandle der(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.size())));
    if (der && cursor == reinterpret_cast<const unsigned char *>(bytes.data()) + bytes.size()) return der;
    return nullptr;
}

std::string firstUriAlternativeName(const X509 *certificate) {
    GeneralNamesHandle names(
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return {};
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_URI) continue;
        const ASN1_IA5STRING *uri = name->d.uniformResourceIdentifier;
        if (uri == nullptr || ASN1_STRING_length(uri) <= 0) return {};
        std::string text(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                         static_cast<size_t>(ASN1_STRING_length(uri)));
        if (text.find('\0') != std::string::npos) throw std::runtime_error("PKI: invalid application URI");
        return text;
    }
    return {};
}

bool entryExists(const fs::path &path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

// Undoes a default-identity generation that was cut short: a lone certificate or key is removed only when it is
// byte for byte what that generation wrote. Files that were changed or restored since are left alone.
void recoverInterruptedGeneration(const fs::path &root) {
    const fs::path record = root / kGenerationRecord;
    if (!entryExists(record)) return;
    std::string recorded;
    try {
        recorded = readCertificateFile(record);
    } catch (const std::exception &) {
        recorded.clear();
    }
    const fs::path certificatePath = root / kDefaultCertificate;
    const fs::path keyPath = root / kDefaultKey;
    const bool certificateExists = entryExists(certificatePath);
    const bool keyExists = entryExists(keyPath);
    if (certificateExists != keyExists) {
        const fs::path &lone = certificateExists ? certificatePath : keyPath;
        const std::string label = certificateExists ? "certificate " : "key ";
        std::string content;
        try {
            content = readCertificateFile(lone);
        } catch (const std::exception &) {
            content.clear();
        }
        if (!content.empty() && recorded.find(label + sha256Hex(content) + "\n") != std::string::npos) {
            if (::unlink(lone.c_str()) != 0 && errno != ENOENT) pkiError(lone, "cannot remove file");
        }
    }
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) pkiError(record, "cannot remove file");
}

std::mutex &identityLoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

ApplicationIdentity generateApplicationIdentity(const std::vector<std::string> &subject,
                                                const std::vector<std::string> &alternativeNames,
                                                uint16_t validityDays) {
    PkeyHandle key(EVP_RSA_gen(kKeyBits));
    CertificateHandle certificate(X509_new());
    if (!key || !certificate) generationFailed();

    X509 *x = certificate.get();
    if (X509_set_version(x, 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(x), 1) != 1) generationFailed();
    if (X509_gmtime_adj(X509_getm_notBefore(x), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(x), validityDays, 0, nullptr) == nullptr) {
        generationFailed();
    }

    X509_NAME *name = X509_get_subject_name(x);
    for (const std::string &entry : subject) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) generationFailed();
        const std::string field = entry.substr(0, equals);
        const std::string value = entry.substr(equals + 1);
        if (X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) != 1) {
            generationFailed();
        }
    }
    if (X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, key.get()) != 1) generationFailed();

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    // An end-entity certificate: key usage stays consistent with CA:FALSE (no certificate signing).
    if (!addExtension(x, &context, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(x, &context, NID_key_usage,
                      "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment") ||
        !addExtension(x, &context, NID_ext_key_usage, "serverAuth,clientAuth") ||
        !addExtension(x, &context, NID_subject_key_identifier, "hash")) {
        generationFailed();
    }
    if (!alternativeNames.empty()) {
        GeneralNamesHandle names(sk_GENERAL_NAME_new_null());
        if (!names) generationFailed();
        for (const std::string &entry : alternativeNames) {
            if (!addAlternativeName(names.get(), entry)) generationFailed();
        }
        if (X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
            generationFailed();
        }
    }
    if (X509_sign(x, key.get(), EVP_sha256()) <= 0) generationFailed();

    BioHandle certificateBio(BIO_new(BIO_s_mem()));
    BioHandle keyBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || !keyBio || PEM_write_bio_X509(certificateBio.get(), x) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        generationFailed();
    }
    ApplicationIdentity identity;
    identity.certificate = bioText(certificateBio.get());
    identity.privateKey = bioText(keyBio.get());
    if (identity.certificate.empty() || identity.privateKey.empty()) generationFailed();
    return identity;
}

ApplicationIdentity checkIdentityMatch(const std::string &certificatePath, const std::string &privateKeyPath) {
    CertificateHandle certificate = parseCertificate(readCertificateFile(fs::path(certificatePath)));
    ApplicationIdentity identity;
    identity.certificate = encodeCertificateDer(certificate.get());
    identity.privateKey = readCertificateFile(fs::path(privateKeyPath));

    PkeyHandle key = parsePrivateKey(identity.privateKey);
    const bool matches = key && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    if (!matches) throw std::runtime_error("PKI: application certificate and private key do not match or are invalid");

    identity.applicationUri = firstUriAlternativeName(certificate.get());
    return identity;
}

std::string readPkiOption(const nlohmann::ordered_json &options, const std::string &key, bool required) {
    const std::string text = options.at(key).get<std::string>();
    bool valid = text.size() <= 2048 && !(required && text.empty());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) valid = false;
    }
    if (!valid) throw std::runtime_error("PKI: invalid " + key);
    return text;
}

ApplicationIdentity PkiStore::loadApplicationIdentity() const {
    ensureLayout();
    std::lock_guard loader(identityLoaderMutex());
    IdentityLock lock = lockIdentity();

    recoverInterruptedGeneration(root);

    const fs::path certificatePath = root / kDefaultCertificate;
    const fs::path keyPath = root / kDefaultKey;
    const bool certificateExists = entryExists(certificatePath);
    const bool keyExists = entryExists(keyPath);
    if (certificateExists != keyExists) {
        pkiError(root, "incomplete application identity; restore the missing certificate/key");
    }
    if (!certificateExists) {
        ApplicationIdentity generated =
            generateApplicationIdentity({"O=Zenk Zedazoveze GmbH", "CN=Zenk\\Orvel Client"},
                                        {"DNS:localhost", "URI:urn:zenk-automation:zenk-orvel:client"}, 365);
        CertificateHandle certificate = parseCertificate(generated.certificate);
        const std::string der = encodeCertificateDer(certificate.get());

        const fs::path record = root / kGenerationRecord;
        const std::string recordText =
            "key " + sha256Hex(generated.privateKey) + "\ncertificate " + sha256Hex(der) + "\n";
        if (!writeFileAtomically(record.string(), recordText)) pkiError(record, "cannot write file");
        publishFiles(keyPath, generated.privateKey);
        publishFiles(certificatePath, der);
        if (::unlink(record.c_str()) != 0 && errno != ENOENT) pkiError(record, "cannot remove file");
    }

    ApplicationIdentity identity = checkIdentityMatch(certificatePath.string(), keyPath.string());
    restrictAccess(keyPath);
    return identity;
}

std::string PkiStore::createApplicationCertificate(const std::string &optionsJson) const {
    ensureLayout();
    const nlohmann::ordered_json options = nlohmann::ordered_json::parse(optionsJson);

    const std::string name = readPkiOption(options, "name", true);
    const std::string commonName = readPkiOption(options, "commonName", true);
    const std::string organization = readPkiOption(options, "organization", false);
    const std::string applicationUri = readPkiOption(options, "applicationUri", true);

    bool nameValid = name.size() <= 64;
    bool nameHasAlphanumeric = false;
    for (unsigned char c : name) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        nameHasAlphanumeric = nameHasAlphanumeric || alphanumeric;
        if (!alphanumeric && c != ' ' && c != '_' && c != '-') nameValid = false;
    }
    if (!nameValid || !nameHasAlphanumeric) {
        throw std::runtime_error("PKI: name must contain letters, numbers, spaces, underscores or hyphens");
    }
    if (applicationUri.find(':') == std::string::npos ||
        applicationUri.find_first_of(std::string(" ,\t\r\n", 5)) != std::string::npos) {
        throw std::runtime_error("PKI: enter an application URI without spaces or commas");
    }

    const nlohmann::ordered_json &validity = options.at("validityDays");
    int64_t days = 0;
    if (validity.is_number_unsigned()) {
        days = validity.get<uint64_t>() > 3650 ? 0 : static_cast<int64_t>(validity.get<uint64_t>());
    } else if (validity.is_number_integer()) {
        days = validity.get<int64_t>();
    }
    if (days < 1 || days > 3650)
        throw std::runtime_error("PKI: validity must be 1\xE2\x80\x93"
                                 "3650 days");

    std::vector<std::string> subject{"CN=" + commonName};
    if (!organization.empty()) subject.push_back("O=" + organization);
    std::vector<std::string> alternativeNames{"URI:" + applicationUri};

    for (const auto &element : options.at("dnsNames")) {
        const std::string dns = element.get<std::string>();
        bool valid = !dns.empty() && dns.size() <= 253;
        for (unsigned char c : dns) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
                valid = false;
            }
        }
        if (!valid) throw std::runtime_error("PKI: invalid DNS name");
        alternativeNames.push_back("DNS:" + dns);
    }
    for (const auto &element : options.at("ipAddresses")) {
        const std::string address = element.get<std::string>();
        ASN1_OCTET_STRING *parsed = address.find('\0') == std::string::npos ? a2i_IPADDRESS(address.c_str()) : nullptr;
        ERR_clear_error();
        if (parsed == nullptr) throw std::runtime_error("PKI: invalid IP address");
        ASN1_OCTET_STRING_free(parsed);
        alternativeNames.push_back("IP:" + address);
    }
    if (alternativeNames.size() > 65) throw std::runtime_error("PKI: too many host names or addresses");

    std::string baseName = name;
    for (char &c : baseName) {
        if (c == ' ') c = '-';
    }
    const std::string result = baseName + ".der";

    IdentityLock lock = lockIdentity();
    const fs::path certificatePath = root / "ApplCerts/own/certs" / result;
    const fs::path keyPath = root / "ApplCerts/own/private" / (baseName + "-key.pem");
    if (entryExists(certificatePath) || entryExists(keyPath)) {
        throw std::runtime_error("PKI: a certificate or private key with this name already exists");
    }
    ApplicationIdentity generated = generateApplicationIdentity(subject, alternativeNames, static_cast<uint16_t>(days));
    CertificateHandle certificate = parseCertificate(generated.certificate);
    const std::string der = encodeCertificateDer(certificate.get());
    publishFiles(keyPath, generated.privateKey);
    publishFiles(certificatePath, der);
    restrictAccess(keyPath);
    return result;
}

} // namespace zenk::orvel
