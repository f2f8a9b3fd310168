// The connection-info notification text of a connection snapshot.
#include "zenk/orvel/core/ConnectionSnapshot.hpp"

#include <cstdio>

#include "ua/ua.h"
#include "zenk/orvel/bridge/JsonDocument.hpp"

namespace zenk::orvel {

namespace {

// Appends one "key":"value" pair. The key is copied without escaping, so it must be plain literal
// text; only the value is quoted and escaped. Pass first for the member right after an opening
// brace, or a stray comma makes the JSON invalid.
void member(std::string &out, const char *key, const std::string &value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
    json::appendQuotedUtf8(out, value.data(), value.size()); // server texts may be invalid UTF-8
}

} // namespace

std::string connectionInfoNotificationText(const ConnectionSnapshot &snapshot) {
    char code[16];
    // The cast matches %X, and eight digits plus the terminator fit in 16 bytes. A status of
    // 0x80070000 ends up as the status name followed by " (0x80070000)".
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(snapshot.lastStatus));
    const std::string status = std::string(UA_StatusCode_name(snapshot.lastStatus)) + " (0x" + code + ")";
    const std::string empty;

    std::string out = "{\"type\":\"connectionInfo\",\"secureChannel\":{";
    member(out, "state", "Closed", true);
    member(out, "status", status);
    member(out, "endpointUrl", snapshot.endpointUrl);
    member(out, "securityMode", snapshot.securityMode);
    member(out, "securityPolicy", snapshot.securityPolicyUri);
    // These keys are still written, with empty strings, so a reader finds the same set of keys
    // whatever the snapshot holds. The session part below does likewise.
    for (const char *key : {"requestedLifetime", "revisedLifetime", "nextRenewal", "channelId", "tokenId",
                            "remoteCertificateSubject", "remoteCertificateExpires", "remoteCertificateThumbprint",
                            "remoteCertificateKeySize", "remoteCertificateSize", "remoteCertificateBase64"})
        member(out, key, empty);
    out += "},\"session\":{";
    member(out, "state", "Closed", true);
    member(out, "status", status);
    for (const char *key : {"sessionId", "authenticationToken", "sessionName", "requestedTimeout"})
        member(out, key, empty);
    member(out, "identityType", snapshot.identityType);
    member(out, "userTokenPolicyId", snapshot.userTokenPolicyId);
    for (const char *key : {"authenticationSecurityPolicy", "serverNonceSize", "serverNonceBase64"})
        member(out, key, empty);
    out += "}}";
    return out;
}

} // namespace zenk::orvel
