// The security choices of one connection, with their JSON form and checks.
#pragma once

#include <ostream>
#include <string>

namespace zenk::orvel {

namespace json {
class Value;
}

// The security choices of one connection as thirteen texts. The JSON form is a compact object with every key
// in declaration order; readers accept any order, fill missing keys with the defaults and ignore others.
struct ConnectionSecurity {
    std::string messageSecurityMode = "None";
    std::string securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    std::string userTokenPolicyId;
    std::string serverCertificateSha256;
    std::string trustMode = "inherit";
    std::string pkiFolderPath;
    std::string applicationCertificateMode = "none";
    std::string applicationCertificatePath;
    std::string applicationPrivateKeyPath;
    std::string userIdentityType = "anonymous";
    std::string username;
    std::string userCertificatePath;
    std::string userPrivateKeyPath;

    bool operator==(const ConnectionSecurity &) const = default;

    // Reads a security object; false (record unchanged) when it is not an acceptable one.
    static bool fromJson(const json::Value &object, ConnectionSecurity &record);

    // True when the four choice fields hold one of their accepted values.
    static bool isValid(const ConnectionSecurity &record);
};

// The field work of ConnectionSecurity::fromJson: reads every key present, rewrites the older spellings.
bool readSecurityFields(const json::Value &object, ConnectionSecurity &record);

// Appends the compact JSON form.
void writeSecurityJson(std::ostream &out, const ConnectionSecurity &security);
std::string securityJson(const ConnectionSecurity &security);

} // namespace zenk::orvel
