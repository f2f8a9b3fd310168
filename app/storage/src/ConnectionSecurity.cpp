// ConnectionSecurity: reading, checking and writing the security choices of a connection.
#include "zenk/orvel/storage/ConnectionSecurity.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include <sstream>

namespace zenk::orvel {

namespace {

// Pairs a JSON key with the record member it fills, so that reading and writing share one table
// and cannot drift apart.
struct Field {
    const char *key;
    std::string ConnectionSecurity::*member;
};

// The order and the keys fix the text of writeSecurityJson, which is part of the binding in front
// of each stored password. Adding, renaming or moving an entry changes that text, and loadPassword
// then rejects the secrets stored before.
constexpr Field kFields[] = {
    {"messageSecurityMode", &ConnectionSecurity::messageSecurityMode},
    {"securityPolicyUri", &ConnectionSecurity::securityPolicyUri},
    {"userTokenPolicyId", &ConnectionSecurity::userTokenPolicyId},
    {"serverCertificateSha256", &ConnectionSecurity::serverCertificateSha256},
    {"trustMode", &ConnectionSecurity::trustMode},
    {"pkiFolderPath", &ConnectionSecurity::pkiFolderPath},
    {"applicationCertificateMode", &ConnectionSecurity::applicationCertificateMode},
    {"applicationCertificatePath", &ConnectionSecurity::applicationCertificatePath},
    {"applicationPrivateKeyPath", &ConnectionSecurity::applicationPrivateKeyPath},
    {"userIdentityType", &ConnectionSecurity::userIdentityType},
    {"username", &ConnectionSecurity::username},
    {"userCertificatePath", &ConnectionSecurity::userCertificatePath},
    {"userPrivateKeyPath", &ConnectionSecurity::userPrivateKeyPath},
};

bool oneOf(const std::string &value, std::initializer_list<const char *> accepted) {
    for (const char *candidate : accepted) {
        if (value == candidate) return true;
    }
    return false;
}

} // namespace

// Overwrites only the members whose keys are present. A bad value is skipped and the rest is still
// read, so on false the record may be partly updated; fromJson avoids this by reading into a fresh
// one.
bool readSecurityFields(const json::Value &object, ConnectionSecurity &record) {
    bool valid = true;
    for (const Field &field : kFields) {
        const json::Value value = object.member(field.key);
        if (!value.exists()) continue;
        std::string text;
        if (!value.getString(text) || text.find('\0') != std::string::npos) {
            valid = false;
            continue;
        }
        record.*field.member = std::move(text);
    }
    // Other spellings are brought to the one that isValid accepts, so this must happen before that
    // check. "pki", for example, is stored and later written as "pkiFolder".
    if (record.trustMode == "pki") record.trustMode = "pkiFolder";
    if (record.applicationCertificateMode == "files") record.applicationCertificateMode = "file";
    if (record.messageSecurityMode == "Sign and encrypt") record.messageSecurityMode = "SignAndEncrypt";
    return valid;
}

// Missing keys keep the defaults of a new record, and the caller's record changes only on success.
bool ConnectionSecurity::fromJson(const json::Value &object, ConnectionSecurity &record) {
    if (!object.isObject()) return false;
    ConnectionSecurity read;
    if (!readSecurityFields(object, read) || !isValid(read)) return false;
    record = std::move(read);
    return true;
}

// Compares exactly, so "sign" is refused where "Sign" passes. Paths, the policy URI and the user
// name are not checked.
bool ConnectionSecurity::isValid(const ConnectionSecurity &record) {
    return oneOf(record.trustMode, {"inherit", "acceptAll", "pkiFolder"}) &&
           oneOf(record.applicationCertificateMode, {"none", "file", "selfSigned"}) &&
           oneOf(record.messageSecurityMode, {"None", "Sign", "SignAndEncrypt"}) &&
           oneOf(record.userIdentityType, {"anonymous", "username", "certificate"});
}

void writeSecurityJson(std::ostream &out, const ConnectionSecurity &security) {
    out << '{';
    bool first = true;
    for (const Field &field : kFields) {
        if (!first) out << ',';
        first = false;
        out << '"' << field.key << "\":" << json::quote(security.*field.member);
    }
    out << '}';
}

std::string securityJson(const ConnectionSecurity &security) {
    std::ostringstream out;
    writeSecurityJson(out, security);
    return out.str();
}

} // namespace zenk::orvel
