// Reading and generating application instance certificates and keys.
#include "zenk/orvel/storage/ApplicationIdentity.hpp"

#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "ua/certificategroup.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zenk::orvel {

namespace {

// Generates, loads and checks application certificates together with their private keys. The UA
// stack produces both as PEM; the PkiStore methods turn the certificate into DER and publish the
// key first, then the certificate, while holding the identity lock. For the default identity, a
// record with the digests of both files is written beforehand, so that the next load can undo a
// run that stopped halfway. The default identity is read back from disk and checked as a pair
// before it is returned, whether it is new or not.
constexpr const char *kGenerationFailed = "PKI: could not generate application identity";
constexpr const char *kDefaultCertificate = "ApplCerts/own/certs/application.der";
constexpr const char *kDefaultKey = "ApplCerts/own/private/application-key.pem";
// Written before the default identity's files are published and removed once both are in place, so that a
// generation cut short can be told apart from files that the user left behind.
constexpr const char *kGenerationRecord = ".identity-generation";

struct GeneralNamesDeleter {
    void operator()(GENERAL_NAMES *names) const { GENERAL_NAMES_free(names); }
};
struct KeyValueMapDeleter {
    void operator()(UA_KeyValueMap *map) const { UA_KeyValueMap_delete(map); }
};
using GeneralNamesHandle = std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter>;
using KeyValueMapHandle = std::unique_ptr<UA_KeyValueMap, KeyValueMapDeleter>;

// Views of our bytes for the stack's calls, which only read them.
UA_String uaText(const std::string &text) {
    UA_String view;
    view.length = text.size();
    // The const_cast only satisfies the C struct. The view owns nothing: the string must outlive
    // it, and it must not be passed to a UA clear function, which would free the string's memory.
    view.data = reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()));
    return view;
}
UA_ByteString uaBytes(const std::string &bytes) { return uaText(bytes); }

// Serves as the log function during generation, where failures are reported through the status
// code instead.
void dropLogMessage(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

[[noreturn]] void generationFailed() { throw std::runtime_error(kGenerationFailed); }

// Gives empty text when the certificate has no subject alternative names or no URI among them.
// Only the first URI counts: if it is empty, the search ends even when another one follows.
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
        // A NUL inside the URI would make C string code see a shorter URI than the certificate
        // holds, so it is refused rather than cut.
        if (text.find('\0') != std::string::npos) throw std::runtime_error("PKI: invalid application URI");
        return text;
    }
    return {};
}

// Links are not followed, so a dangling symbolic link also counts as existing and its name as
// taken.
bool entryExists(const fs::path &path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

// Undoes a default-identity generation that was cut short: a lone certificate or key is removed only when it is
// byte for byte what that generation wrote. Files that were changed or restored since are left alone.
void recoverInterruptedGeneration(const fs::path &root) {
    const fs::path record = root / kGenerationRecord;
    // Without a record no generation was under way, so a lone file stays and the caller reports an
    // incomplete identity.
    if (!entryExists(record)) return;
    std::string recorded;
    try {
        recorded = readCertificateFile(record);
    } catch (const std::exception &) {
        // An empty record matches no digest, so an unreadable one leads only to its own removal
        // below.
        recorded.clear();
    }
    const fs::path certificatePath = root / kDefaultCertificate;
    const fs::path keyPath = root / kDefaultKey;
    const bool certificateExists = entryExists(certificatePath);
    const bool keyExists = entryExists(keyPath);
    // Both files present means that only the removal of the record was missed; neither present
    // means that nothing was published yet. Just one of the two needs undoing.
    if (certificateExists != keyExists) {
        const fs::path &lone = certificateExists ? certificatePath : keyPath;
        const std::string label = certificateExists ? "certificate " : "key ";
        std::string content;
        try {
            content = readCertificateFile(lone);
        } catch (const std::exception &) {
            content.clear();
        }
        // The label is part of the search text, so a key's digest cannot match the certificate's
        // line. Empty content stands for a file that could not be read, and that file is kept.
        if (!content.empty() && recorded.find(label + sha256Hex(content) + "\n") != std::string::npos) {
            if (::unlink(lone.c_str()) != 0 && errno != ENOENT) pkiError(lone, "cannot remove file");
        }
    }
    // The record goes last: if removing the lone file throws, the record is still there and the
    // next load tries again.
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) pkiError(record, "cannot remove file");
}

std::mutex &identityLoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Subject entries look like "CN=name", alternative names like "DNS:host", "URI:urn:x" or
// "IP:address". Certificate and key come back as PEM, and applicationUri is not set here.
ApplicationIdentity generateApplicationIdentity(const std::vector<std::string> &subject,
                                                const std::vector<std::string> &alternativeNames,
                                                uint16_t validityDays) {
    std::vector<UA_String> subjectTexts;
    // The views point into the caller's strings, which stay alive until the call has finished.
    for (const std::string &entry : subject) subjectTexts.push_back(uaText(entry));
    std::vector<UA_String> alternativeTexts;
    for (const std::string &entry : alternativeNames) alternativeTexts.push_back(uaText(entry));

    KeyValueMapHandle parameters(UA_KeyValueMap_new());
    if (!parameters) throw std::bad_alloc();
    UA_UInt16 days = validityDays;
    if (UA_KeyValueMap_setScalar(parameters.get(), UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), &days,
                                 &UA_TYPES[UA_TYPES_UINT16]) != UA_STATUSCODE_GOOD) {
        throw std::bad_alloc();
    }
    UA_Logger silent{dropLogMessage, nullptr, nullptr};
    UA_ByteString key;
    UA_ByteString certificate;
    // Both start out empty so that the clears below are valid even if generation fails before it
    // writes any output.
    UA_ByteString_init(&key);
    UA_ByteString_init(&certificate);
    const UA_StatusCode status =
        UA_CreateCertificate(&silent, subjectTexts.data(), subjectTexts.size(), alternativeTexts.data(),
                             alternativeTexts.size(), UA_CERTIFICATEFORMAT_PEM, parameters.get(), &key, &certificate);
    parameters.reset();

    ApplicationIdentity identity;
    if (status == UA_STATUSCODE_GOOD) {
        identity.certificate.assign(reinterpret_cast<const char *>(certificate.data), certificate.length);
        identity.privateKey.assign(reinterpret_cast<const char *>(key.data), key.length);
    }
    // Wipes the stack's copy of the private key before its memory is freed. This and the clears
    // come before the status check because that check throws.
    if (key.data != nullptr) OPENSSL_cleanse(key.data, key.length);
    UA_ByteString_clear(&key);
    UA_ByteString_clear(&certificate);
    if (status != UA_STATUSCODE_GOOD || identity.certificate.empty() || identity.privateKey.empty()) generationFailed();
    return identity;
}

// The certificate file may be DER or PEM, but the returned certificate is DER; the key keeps the
// bytes of its file. The application URI is taken from the certificate itself.
ApplicationIdentity checkIdentityMatch(const std::string &certificatePath, const std::string &privateKeyPath) {
    CertificateHandle certificate = parseCertificate(readCertificateFile(fs::path(certificatePath)));
    ApplicationIdentity identity;
    identity.certificate = encodeCertificateDer(certificate.get());
    identity.privateKey = readCertificateFile(fs::path(privateKeyPath));

    const UA_ByteString der = uaBytes(identity.certificate);
    const UA_ByteString key = uaBytes(identity.privateKey);
    if (UA_CertificateUtils_checkKeyPair(&der, &key) != UA_STATUSCODE_GOOD) {
        throw std::runtime_error("PKI: application certificate and private key do not match or are invalid");
    }

    identity.applicationUri = firstUriAlternativeName(certificate.get());
    return identity;
}

// A missing key or a value that is not a string throws the JSON library's own exception. The limit
// counts bytes: 2048 pass, 2049 do not. An empty text passes only when the option is not required.
std::string readPkiOption(const nlohmann::ordered_json &options, const std::string &key, bool required) {
    const std::string text = options.at(key).get<std::string>();
    bool valid = text.size() <= 2048 && !(required && text.empty());
    // Read as unsigned char, bytes from 0x80 up are not taken for control characters, so UTF-8
    // text passes.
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

    // Runs under both locks and before the existence checks: removing a lone leftover key makes
    // the folder look new, so a fresh pair is generated below.
    recoverInterruptedGeneration(root);

    const fs::path certificatePath = root / kDefaultCertificate;
    const fs::path keyPath = root / kDefaultKey;
    const bool certificateExists = entryExists(certificatePath);
    const bool keyExists = entryExists(keyPath);
    // A lone file that recovery left in place may be the user's own, so it is not paired with a
    // newly generated half.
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
        // The digests cover the exact bytes to be published, hence DER for the certificate. Labels
        // and line ends must stay in step with the search in recoverInterruptedGeneration.
        const std::string recordText =
            "key " + sha256Hex(generated.privateKey) + "\ncertificate " + sha256Hex(der) + "\n";
        // The record must be in place before the first publish, or a run that stops between the
        // two files could not be undone.
        if (!writeFileAtomically(record.string(), recordText)) pkiError(record, "cannot write file");
        publishFiles(keyPath, generated.privateKey);
        publishFiles(certificatePath, der);
        if (::unlink(record.c_str()) != 0 && errno != ENOENT) pkiError(record, "cannot remove file");
    }

    ApplicationIdentity identity = checkIdentityMatch(certificatePath.string(), keyPath.string());
    // Also narrows the permissions of a key file that was put there by other means.
    restrictAccess(keyPath);
    return identity;
}

// The options are checked before the lock is taken, so bad input leaves no certificate or key
// behind, though the folder layout may have been created.
std::string PkiStore::createApplicationCertificate(const std::string &optionsJson) const {
    ensureLayout();
    const nlohmann::ordered_json options = nlohmann::ordered_json::parse(optionsJson);

    const std::string name = readPkiOption(options, "name", true);
    const std::string commonName = readPkiOption(options, "commonName", true);
    const std::string organization = readPkiOption(options, "organization", false);
    const std::string applicationUri = readPkiOption(options, "applicationUri", true);

    bool nameValid = name.size() <= 64;
    bool nameHasAlphanumeric = false;
    // With '/' and '.' excluded, the name cannot lead out of the two target folders. A name such
    // as "--" fails for lack of a letter or digit.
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
        // Values above 3650 become 0 before the conversion to a signed number, so 4000 is refused
        // by the range check below. Texts and fractions such as 30.5 leave days at 0 and fail
        // there too.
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
        // a2i_IPADDRESS stops at the first NUL, so a text with one inside is refused before it
        // could pass on its first part alone.
        ASN1_OCTET_STRING *parsed = address.find('\0') == std::string::npos ? a2i_IPADDRESS(address.c_str()) : nullptr;
        // A failed parse leaves entries in the thread's OpenSSL error queue, where later calls
        // could mistake them for their own.
        ERR_clear_error();
        if (parsed == nullptr) throw std::runtime_error("PKI: invalid IP address");
        ASN1_OCTET_STRING_free(parsed);
        alternativeNames.push_back("IP:" + address);
    }
    // One URI plus at most 64 DNS names and IP addresses taken together.
    if (alternativeNames.size() > 65) throw std::runtime_error("PKI: too many host names or addresses");

    std::string baseName = name;
    // "My Client" gives "My-Client.der" and "My-Client-key.pem". The name "My-Client" gives the
    // same files, so the second of the two is refused below.
    for (char &c : baseName) {
        if (c == ' ') c = '-';
    }
    const std::string result = baseName + ".der";

    // Taken before the existence check so that no other holder of the lock can claim the name
    // between the check and the publishing.
    IdentityLock lock = lockIdentity();
    const fs::path certificatePath = root / "ApplCerts/own/certs" / result;
    const fs::path keyPath = root / "ApplCerts/own/private" / (baseName + "-key.pem");
    if (entryExists(certificatePath) || entryExists(keyPath)) {
        throw std::runtime_error("PKI: a certificate or private key with this name already exists");
    }
    ApplicationIdentity generated = generateApplicationIdentity(subject, alternativeNames, static_cast<uint16_t>(days));
    CertificateHandle certificate = parseCertificate(generated.certificate);
    const std::string der = encodeCertificateDer(certificate.get());
    // The key goes first, so a certificate that appears in the folder already has its key.
    publishFiles(keyPath, generated.privateKey);
    publishFiles(certificatePath, der);
    restrictAccess(keyPath);
    return result;
}

} // namespace zenk::orvel
