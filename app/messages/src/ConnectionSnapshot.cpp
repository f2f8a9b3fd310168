// The two renderings of a connection snapshot: the GetConnectionInfo result and the notification text.
#include "zenk/orvel/messages/ConnectionSnapshot.hpp"

#include <cmath>
#include <cstdio>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "ua/ua.h"
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace zenk::orvel {

// One ConnectionSnapshot is turned into two page formats: connectionInfoJson builds a JSON object
// with typed values and nulls, while connectionInfoNotificationText writes display strings
// straight into a message. Both need the secure channel and the session reports together; with
// either absent they show both states as "Closed". The JSON form also holds back channel details
// until the channel is open and session details until the session is activated, whereas the text
// form falls back on configured values for several fields. Certificate fields in both come from
// certificateDetails.
const char *messageSecurityModeName(UA_MessageSecurityMode mode) {
    switch (mode) {
    case UA_MESSAGESECURITYMODE_NONE: return "None";
    case UA_MESSAGESECURITYMODE_SIGN: return "Sign";
    case UA_MESSAGESECURITYMODE_SIGNANDENCRYPT: return "SignAndEncrypt";
    default: return "Invalid";
    }
}

namespace {

// These two numbers are positions in the name tables below, 11 for "Open" and 4 for "Activated".
// They decide when connectionInfoJson shows details, so they must change together with the stack's
// state numbering.
constexpr UA_Int32 channelOpen = 11;
constexpr UA_Int32 sessionActivated = 4;

// A UA_String carries a length and no terminator, so the copy must go by length.
std::string text(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

// What the stack's certificate utilities read from one DER certificate; a failed look-up stays empty.
struct CertificateDetails {
    std::optional<std::string> subject;
    UA_DateTime expiresAt = 0;
    // Zero is itself a possible time value, so this flag, not expiresAt, tells whether the look-up
    // worked.
    bool expiryKnown = false;
    std::optional<std::string> thumbprint;
    std::optional<std::string> sha256; // lower-case hex, as the PKI lists name certificates
    std::optional<std::size_t> keySizeBits;
};

// The SHA-256 of the first certificate of a DER chain (a server may send its chain).
std::optional<std::string> sha256Hex(const UA_ByteString &der) {
    const unsigned char *end = der.data;
    // d2i_X509 moves end just past the certificate it parsed, which is how the first one's length
    // is found. With a 900-byte certificate followed by a 1100-byte one, end - der.data is 900 and
    // the rest of the chain stays out of the digest. Empty or unparsable input gives no value.
    X509 *leaf = der.length > 0 ? d2i_X509(nullptr, &end, static_cast<long>(der.length)) : nullptr;
    if (leaf == nullptr) return std::nullopt;
    // The parsed object served just to find the length; the digest below reads the original bytes,
    // so it can be released here.
    X509_free(leaf);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der.data, static_cast<std::size_t>(end - der.data), digest, &size, EVP_sha256(), nullptr) != 1 ||
        size != 32)
        return std::nullopt;
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0xA5 gives "a" and then "5", so 32 bytes make 64
        // characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0F]);
    }
    return text;
}

CertificateDetails certificateDetails(const UA_ByteString &der) {
    CertificateDetails details;
    UA_String subject{};
    if (UA_CertificateUtils_getSubjectName(&der, &subject) == UA_STATUSCODE_GOOD) details.subject = text(subject);
    // The text was copied above, so the stack's string can go. It started zeroed, which makes this
    // call valid after a failed look-up too.
    UA_String_clear(&subject);
    details.expiryKnown = UA_CertificateUtils_getExpirationDate(&der, &details.expiresAt) == UA_STATUSCODE_GOOD;
    // A SHA-1 thumbprint is 20 bytes, which is 40 hex digits; the string is used by length, so no
    // room is needed for a terminator.
    char buffer[40];
    UA_String thumbprint{sizeof buffer, reinterpret_cast<UA_Byte *>(buffer)};
    if (UA_CertificateUtils_getThumbprint(&der, &thumbprint) == UA_STATUSCODE_GOOD)
        details.thumbprint = text(thumbprint);
    // The look-up is given the local buffer to write into. Memory is freed only if the pointer was
    // changed to something else, because freeing the stack buffer would be undefined behaviour.
    if (thumbprint.data != reinterpret_cast<UA_Byte *>(buffer)) UA_String_clear(&thumbprint);
    details.sha256 = sha256Hex(der);
    std::size_t bits = 0;
    if (UA_CertificateUtils_getKeySize(&der, &bits) == UA_STATUSCODE_GOOD) details.keySizeBits = bits;
    return details;
}

// Null means the value could not be read; an empty string that was read stays an empty string.
nlohmann::ordered_json stringOrNull(const std::optional<std::string> &value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The key is written without escaping, so it must be a plain literal. The first member after an
// opening brace must pass first as true, or the object would start with a comma.
void member(std::string &out, const char *key, const std::string &value, bool first = false) {
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
    json::appendQuotedUtf8(out, value.data(), value.size()); // server texts may be invalid UTF-8
}

std::string orDefault(const std::string &reported, const std::string &fallback) {
    return reported.empty() ? fallback : reported;
}

} // namespace

// The state number is used as an index, so the order of the names must follow the stack's
// numbering. 11 gives "Open", while -1 and 13 fall outside the 13 names and give "Unknown".
const char *secureChannelStateName(int state) {
    static const char *const names[] = {
        "Closed",   "Reverse listening", "Connecting", "Connected",    "Reverse connected", "RHE sent",
        "HEL sent", "HEL received",      "ACK sent",   "ACK received", "OPN sent",          "Open",
        "Closing"};
    return state >= 0 && state < static_cast<int>(std::size(names)) ? names[state] : "Unknown";
}

const char *sessionStateName(int state) {
    static const char *const names[] = {"Closed",    "Create requested", "Created", "Activate requested",
                                        "Activated", "Closing"};
    return state >= 0 && state < static_cast<int>(std::size(names)) ? names[state] : "Unknown";
}

nlohmann::ordered_json formatIsoTimestamp(std::int64_t dateTime) {
    // Zero stands for a time that was not set and becomes null, where formatUtcTimestamp gives an
    // empty string instead.
    if (dateTime == 0) return nullptr;
    const UA_DateTimeStruct t = UA_DateTime_toStruct(dateTime);
    char buffer[64];
    // The three fraction parts make seven digits, down to the 100 ns tick of a UA_DateTime: 12 ms,
    // 345 µs and 600 ns print as .0123456Z. The zero padding matters, because without it the parts
    // would join into a different number.
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%03u%01uZ", unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.min), unsigned(t.sec),
                  unsigned(t.milliSec), unsigned(t.microSec), unsigned(t.nanoSec / 100));
    return std::string(buffer);
}

std::string formatUtcTimestamp(std::int64_t dateTime) {
    if (dateTime == 0) return {};
    const UA_DateTimeStruct t = UA_DateTime_toStruct(dateTime);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u UTC", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.min), unsigned(t.sec));
    return buffer;
}

nlohmann::ordered_json connectionInfoJson(const ConnectionSnapshot &snapshot) {
    using Json = nlohmann::ordered_json;
    // The conditions build on one another: session details need an activated session on an open
    // channel, and an open channel counts only when both reports are present. The later
    // dereferences of secureChannel and session rely on this.
    const bool reports = snapshot.secureChannel && snapshot.session;
    const bool channelDetails = reports && static_cast<int>(snapshot.secureChannel->state) == channelOpen;
    const bool sessionDetails = channelDetails && static_cast<int>(snapshot.session->state) == sessionActivated;

    Json configured = Json::object();
    configured["endpointUrl"] = snapshot.endpointUrl;
    // Null here means that nothing is configured, which the page can tell apart from a configured
    // but empty text.
    configured["securityMode"] = snapshot.configured ? Json(snapshot.securityMode) : Json(nullptr);
    configured["securityPolicyUri"] = snapshot.configured ? Json(snapshot.securityPolicyUri) : Json(nullptr);
    configured["identityType"] = snapshot.configured ? Json(snapshot.identityType) : Json(nullptr);

    Json channel = Json::object();
    channel["state"] = reports ? secureChannelStateName(static_cast<int>(snapshot.secureChannel->state)) : "Closed";
    // The detail keys are filled with null first, so the page finds the same keys in every state.
    // ordered_json keeps insertion order, and the assignments below replace the values in place.
    for (const char *key : {"securityMode", "securityPolicyUri", "channelId", "tokenId", "requestedLifetimeMs",
                            "revisedLifetimeMs", "nextRenewalAt", "serverCertificate"})
        channel[key] = nullptr;
    // This is the URL reported for the open channel, separate from configured.endpointUrl; it
    // stays null when the channel is not open or reports an empty URL.
    Json endpointUrl = nullptr;
    if (channelDetails) {
        const auto &c = *snapshot.secureChannel;
        if (c.endpointUrl.length > 0) endpointUrl = text(c.endpointUrl);
        channel["securityMode"] = messageSecurityModeName(c.securityMode);
        channel["securityPolicyUri"] = text(c.securityPolicyUri);
        channel["channelId"] = static_cast<std::uint32_t>(c.channelId);
        channel["tokenId"] = static_cast<std::uint32_t>(c.tokenId);
        channel["requestedLifetimeMs"] = snapshot.requestedLifetimeMs;
        channel["revisedLifetimeMs"] = static_cast<std::uint32_t>(c.revisedLifetime);
        channel["nextRenewalAt"] = formatIsoTimestamp(c.nextRenewal.value);
        if (c.serverCertificate.length > 0) {
            const CertificateDetails d = certificateDetails(c.serverCertificate);
            Json certificate = Json::object();
            certificate["subject"] = stringOrNull(d.subject);
            certificate["expiresAt"] = d.expiryKnown ? formatIsoTimestamp(d.expiresAt) : Json(nullptr);
            certificate["thumbprint"] = stringOrNull(d.thumbprint);
            certificate["thumbprintAlgorithm"] = "SHA-1";
            certificate["sha256"] = stringOrNull(d.sha256);
            certificate["keySizeBits"] =
                d.keySizeBits ? Json(static_cast<std::uint64_t>(*d.keySizeBits)) : Json(nullptr);
            channel["serverCertificate"] = std::move(certificate);
        }
    }

    // The session's authentication token and server nonce are secrets of the session: never shown here.
    Json session = Json::object();
    session["state"] = reports ? sessionStateName(static_cast<int>(snapshot.session->state)) : "Closed";
    for (const char *key : {"sessionId", "sessionName", "requestedTimeoutMs", "identityType", "userTokenPolicyId",
                            "authenticationSecurityPolicyUri"})
        session[key] = nullptr;
    if (sessionDetails) {
        const auto &s = *snapshot.session;
        session["sessionId"] = nodeIdText(s.sessionId);
        session["sessionName"] = text(s.sessionName);
        session["requestedTimeoutMs"] = static_cast<double>(s.requestedSessionTimeout);
        session["identityType"] = text(s.identity);
        session["userTokenPolicyId"] = text(s.userTokenPolicyId);
        session["authenticationSecurityPolicyUri"] = text(s.authSecurityPolicyUri);
    }

    Json info = Json::object();
    info["state"] = snapshot.state;
    info["observedAt"] = formatIsoTimestamp(snapshot.observedAt);
    info["configured"] = std::move(configured);
    info["endpointUrl"] = std::move(endpointUrl);
    // A braced list of pairs that start with a string becomes a JSON object, not an array of
    // arrays.
    info["lastStatus"] = Json{{"code", snapshot.lastStatus}, {"name", UA_StatusCode_name(snapshot.lastStatus)}};
    info["secureChannel"] = std::move(channel);
    info["session"] = std::move(session);
    return info;
}

std::string connectionInfoNotificationText(const ConnectionSnapshot &snapshot) {
    char code[16];
    // Eight digits with leading zeros keep the code at full width, so status 0 reads "Good
    // (0x00000000)".
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(snapshot.lastStatus));
    const std::string status = std::string(UA_StatusCode_name(snapshot.lastStatus)) + " (0x" + code + ")";
    const bool reports = snapshot.secureChannel && snapshot.session;

    // Strings with a configured counterpart start from it and are replaced below when the stack
    // reports something. The others start empty and reach the page as "" when there are no
    // reports, so the set of members does not change.
    std::string endpointUrl = snapshot.endpointUrl, securityMode = snapshot.securityMode,
                securityPolicy = snapshot.securityPolicyUri, requestedLifetime, revisedLifetime, nextRenewal, channelId,
                tokenId, certSubject, certExpires, certThumbprint, certKeySize, certSize, certBase64;
    std::string sessionId, sessionName, requestedTimeout,
        identityType = snapshot.identityType, userTokenPolicyId = snapshot.userTokenPolicyId, authPolicy, nonceSize,
        nonceBase64;
    if (reports) {
        const auto &c = *snapshot.secureChannel;
        endpointUrl = orDefault(text(c.endpointUrl), endpointUrl);
        // Mode 0 is the stack's invalid value, so the configured mode stays in place instead of
        // being replaced by "Invalid".
        if (c.securityMode != 0) securityMode = messageSecurityModeName(c.securityMode);
        securityPolicy = orDefault(text(c.securityPolicyUri), securityPolicy);
        requestedLifetime = std::to_string(snapshot.requestedLifetimeMs) + " ms";
        revisedLifetime = std::to_string(c.revisedLifetime) + " ms";
        nextRenewal = formatUtcTimestamp(c.nextRenewal.value);
        channelId = std::to_string(c.channelId);
        tokenId = std::to_string(c.tokenId);
        if (c.serverCertificate.length > 0) {
            const CertificateDetails d = certificateDetails(c.serverCertificate);
            // "Unavailable" marks a certificate that is present but whose detail could not be
            // read. Without a certificate the size reads "Not provided" and the other certificate
            // fields stay empty.
            const std::string unavailable = "Unavailable";
            certSubject = d.subject.value_or(unavailable);
            certExpires = d.expiryKnown ? formatUtcTimestamp(d.expiresAt) : unavailable;
            certThumbprint = d.thumbprint.value_or(unavailable);
            certKeySize = d.keySizeBits ? std::to_string(*d.keySizeBits) + " bits" : unavailable;
            certSize = std::to_string(c.serverCertificate.length) + " bytes";
            certBase64 = base64Encode(c.serverCertificate.data, c.serverCertificate.length);
        } else {
            certSize = "Not provided";
        }

        const auto &s = *snapshot.session;
        sessionId = nodeIdText(s.sessionId);
        sessionName = orDefault(text(s.sessionName), snapshot.sessionName);
        char timeout[32];
        // A reported timeout of 0 counts as not reported, and the configured one is shown instead.
        // The reported value is rounded and the configured one cut to whole milliseconds: 1500.7
        // shows as "1501 ms" in the first case and "1500 ms" in the second.
        if (s.requestedSessionTimeout != 0)
            std::snprintf(timeout, sizeof timeout, "%.0f ms",
                          std::round(static_cast<double>(s.requestedSessionTimeout)));
        else
            std::snprintf(timeout, sizeof timeout, "%.0f ms", std::trunc(snapshot.requestedSessionTimeoutMs));
        requestedTimeout = timeout;
        identityType = orDefault(text(s.identity), identityType);
        userTokenPolicyId = orDefault(text(s.userTokenPolicyId), userTokenPolicyId);
        authPolicy = text(s.authSecurityPolicyUri);
        nonceSize = std::to_string(s.serverNonce.length) + " bytes";
        nonceBase64 = base64Encode(s.serverNonce.data, s.serverNonce.length);
    }

    // The text is built by hand, and the two calls that pass true as the last argument are the
    // ones directly after an opening brace.
    std::string out = "{\"type\":\"connectionInfo\",\"secureChannel\":{";
    member(out, "state", reports ? secureChannelStateName(snapshot.channelState) : "Closed", true);
    member(out, "status", status);
    member(out, "endpointUrl", endpointUrl);
    member(out, "securityMode", securityMode);
    member(out, "securityPolicy", securityPolicy);
    member(out, "requestedLifetime", requestedLifetime);
    member(out, "revisedLifetime", revisedLifetime);
    member(out, "nextRenewal", nextRenewal);
    member(out, "channelId", channelId);
    member(out, "tokenId", tokenId);
    member(out, "remoteCertificateSubject", certSubject);
    member(out, "remoteCertificateExpires", certExpires);
    member(out, "remoteCertificateThumbprint", certThumbprint);
    member(out, "remoteCertificateKeySize", certKeySize);
    member(out, "remoteCertificateSize", certSize);
    member(out, "remoteCertificateBase64", certBase64);
    out += "},\"session\":{";
    member(out, "state", reports ? sessionStateName(snapshot.sessionState) : "Closed", true);
    member(out, "status", status);
    member(out, "sessionId", sessionId);
    member(out, "authenticationToken", ""); // the token is a secret of the session
    member(out, "sessionName", sessionName);
    member(out, "requestedTimeout", requestedTimeout);
    member(out, "identityType", identityType);
    member(out, "userTokenPolicyId", userTokenPolicyId);
    member(out, "authenticationSecurityPolicy", authPolicy);
    member(out, "serverNonceSize", nonceSize);
    member(out, "serverNonceBase64", nonceBase64);
    out += "}}";
    return out;
}

} // namespace zenk::orvel
