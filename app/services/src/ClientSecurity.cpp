// Connection security applied to a client configuration: trust mode, certificates, policies and identity.
#include "zenk/orvel/services/ClientSecurity.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/storage/ApplicationIdentity.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/storage/ServerCertificateVerifier.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <ua/client.h>
#include <ua/types.h>

#include <stdexcept>
#include <string_view>

namespace zenk::orvel {
namespace {

constexpr std::uint32_t defaultApplicationGroup = 14156;
constexpr std::uint32_t ekuRuleAbort = 1;

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

bool startsWith(const std::string &text, std::string_view prefix) { return text.starts_with(prefix); }

bool hasNul(const std::string &text) { return text.find('\0') != std::string::npos; }

std::string uaText(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

bool isValidRecord(const ConnectionSecurity &s) { return ConnectionSecurity::isValid(s); }

void authenticationSecurityPolicyFromUri(ClientConfig &config, const std::string &policyUri,
                                         const ByteString &certificate, const ByteString &privateKey) {
    std::vector<String> names{String(securityPolicyShortName(policyUri))};
    config.setAuthSecurityPolicies(names, certificate, privateKey);
    auto installed = config.authSecurityPolicies();
    if (!hasSecurityPolicyUri(installed.data(), installed.size(), policyUri))
        fail("Unsupported authentication security policy URI");
}

void selectAuthenticationSecurityPolicy(ClientConfig &config, const UA_EndpointDescription *endpoint,
                                        const std::string &authenticationPolicyUri, UA_UserTokenType tokenType,
                                        const ByteString &certificate, const ByteString &privateKey) {
    if (!authenticationPolicyUri.empty()) {
        authenticationSecurityPolicyFromUri(config, authenticationPolicyUri, certificate, privateKey);
        return;
    }
    if (endpoint == nullptr) return;
    for (size_t i = 0; i < endpoint->userIdentityTokensSize; ++i) {
        const UA_UserTokenPolicy &token = endpoint->userIdentityTokens[i];
        if (token.tokenType != tokenType) continue;
        std::string uri = userTokenSecurityPolicyUri(*endpoint, token);
        auto auth = config.authSecurityPolicies();
        auto channel = config.securityPolicies();
        if (hasSecurityPolicyUri(auth.data(), auth.size(), uri) ||
            (tokenType == UA_USERTOKENTYPE_USERNAME && hasSecurityPolicyUri(channel.data(), channel.size(), uri))) {
            // The token carries this policy's id, and the session reports it.
            config.setUserTokenPolicy(token);
            return;
        }
    }
    for (size_t i = 0; i < endpoint->userIdentityTokensSize; ++i) {
        const UA_UserTokenPolicy &token = endpoint->userIdentityTokens[i];
        if (token.tokenType != tokenType) continue;
        try {
            authenticationSecurityPolicyFromUri(config, userTokenSecurityPolicyUri(*endpoint, token), certificate,
                                                privateKey);
            config.setUserTokenPolicy(token);
            return;
        } catch (const std::runtime_error &) {
        } catch (const StatusCodeException &) {}
    }
    fail("No supported authentication security policy");
}

} // namespace

void normalizeLegacyValues(ConnectionSecurity &security) {
    if (security.trustMode == "pki") security.trustMode = "pkiFolder";
    if (security.applicationCertificateMode == "files") security.applicationCertificateMode = "file";
    if (security.messageSecurityMode == "Sign and encrypt") security.messageSecurityMode = "SignAndEncrypt";
}

UA_MessageSecurityMode parseMessageSecurityMode(const std::string &text) {
    if (text == "Sign") return UA_MESSAGESECURITYMODE_SIGN;
    if (text == "SignAndEncrypt" || text == "Sign and encrypt") return UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    return UA_MESSAGESECURITYMODE_NONE;
}

const char *userTokenTypeName(UA_UserTokenType type) {
    switch (type) {
    case UA_USERTOKENTYPE_ANONYMOUS: return "anonymous";
    case UA_USERTOKENTYPE_USERNAME: return "username";
    case UA_USERTOKENTYPE_CERTIFICATE: return "certificate";
    case UA_USERTOKENTYPE_ISSUEDTOKEN: return "issuedToken";
    default: return "unsupported";
    }
}

std::string securityPolicyShortName(const std::string &uri) {
    static constexpr std::string_view prefix = "http://opcfoundation.org/UA/SecurityPolicy";
    if (uri == std::string(prefix) + "#Aes128_Sha256_RsaOaep") return "Aes128Sha256RsaOaep";
    if (uri == std::string(prefix) + "#Aes256_Sha256_RsaPss") return "Aes256Sha256RsaPss";
    if (uri == std::string(prefix) + "#ECC_nistP256") return "EccNistP256";
    return uri;
}

std::string userTokenSecurityPolicyUri(const UA_EndpointDescription &endpoint, const UA_UserTokenPolicy &token) {
    if (token.securityPolicyUri.length > 0) return uaText(token.securityPolicyUri);
    return uaText(endpoint.securityPolicyUri);
}

bool hasSecurityPolicyUri(const UA_SecurityPolicy *policies, size_t count, const std::string &uri) {
    for (size_t i = 0; i < count; ++i)
        if (uaText(policies[i].policyUri) == uri) return true;
    return false;
}

bool isWebTransportUrl(const std::string &url) {
    return startsWith(url, "opc.ws://") || startsWith(url, "opc.wss://") || startsWith(url, "opc.http://") ||
           startsWith(url, "opc.https://");
}

void configureUrlTransport(Client &client, const std::string &endpointUrl) {
    if (!isWebTransportUrl(endpointUrl)) return;
    ClientConfig &config = client.config();
    if (startsWith(endpointUrl, "opc.http") && !startsWith(endpointUrl, "opc.https://")) {
        config.setHttpAllowUnencrypted(true);
        config.setSecurityMode(UA_MESSAGESECURITYMODE_NONE);
    } else {
        config.setHttpAllowUnencrypted(false);
        if (startsWith(endpointUrl, "opc.https://")) config.setSecurityMode(UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    }
    throw StatusCodeException(badNotSupported, "HTTP and WebSocket transports are not enabled");
}

void setClientApplicationDescription(ClientConfig &config, const std::string &descriptionJson) {
    json::Document document(descriptionJson);
    if (!document.isValid()) fail("Invalid client ApplicationDescription");
    json::Value root = document.root();
    std::string name, locale, productUri, applicationUri;
    if (!root.member("applicationName").getString(name) || !root.member("applicationNameLocale").getString(locale) ||
        !root.member("productUri").getString(productUri) || !root.member("applicationUri").getString(applicationUri))
        fail("Invalid client ApplicationDescription");
    UA_ApplicationDescription description = config.clientDescription();
    UA_ApplicationDescription copy;
    UA_ApplicationDescription_copy(&description, &copy);
    UA_LocalizedText_clear(&copy.applicationName);
    copy.applicationName = UA_LOCALIZEDTEXT_ALLOC(locale.c_str(), name.c_str());
    UA_String_clear(&copy.productUri);
    copy.productUri = UA_STRING_ALLOC(productUri.c_str());
    UA_String_clear(&copy.applicationUri);
    copy.applicationUri = UA_STRING_ALLOC(applicationUri.c_str());
    copy.applicationType = UA_APPLICATIONTYPE_CLIENT;
    config.setClientDescription(copy);
    UA_ApplicationDescription_clear(&copy);
}

void applyServerTrustMode(ClientConfig &config, const ConnectionSecurity &security, const std::string &endpointUrl) {
    if (security.trustMode == "acceptAll") {
        CertificateGroupConfig acceptAll;
        acceptAll.kind = CertificateGroupConfig::AcceptAll;
        config.setCertificateVerification(acceptAll, config.logger());
        return;
    }
    if (security.trustMode != "pkiFolder") fail("Unresolved server certificate trust mode");
    PkiStore store(security.pkiFolderPath, true);
    store.loadTrustList();
    config.setCertificateEkuRule(ekuRuleAbort);
    CertificateGroupConfig group;
    group.kind = CertificateGroupConfig::FileStore;
    group.certificateGroupId = NodeId(0, defaultApplicationGroup);
    group.storePath = store.root.string();
    config.setCertificateVerification(group, config.logger());
    ServerCertificateVerifier::setEndpoint(config.certificateVerification(), group.storePath, endpointUrl);
}

void applyConnectionSecurity(ClientConfig &config, const ConnectionSecurity &given, const std::string &password,
                             const UA_EndpointDescription *endpoint, const std::string &endpointUrl) {
    ConnectionSecurity security = given;
    normalizeLegacyValues(security);
    if (!isValidRecord(security)) fail("Unsupported connection security mode");
    if (hasNul(security.username) || hasNul(password)) fail("Invalid embedded NUL in credentials");
    applyServerTrustMode(config, security, endpointUrl);

    UA_MessageSecurityMode mode = parseMessageSecurityMode(security.messageSecurityMode);
    bool httpWithoutPolicy = (startsWith(endpointUrl, "opc.https://") || startsWith(endpointUrl, "opc.http://")) &&
                             security.securityPolicyUri == securityPolicyNoneUri;
    bool certificateRequired =
        security.userIdentityType == "certificate" || (mode != UA_MESSAGESECURITYMODE_NONE && !httpWithoutPolicy);

    ByteString certificate, privateKey;
    if (security.applicationCertificateMode == "none") {
        if (certificateRequired) fail("The selected security settings require an application certificate");
    } else {
        ApplicationIdentity identity =
            security.applicationCertificateMode == "selfSigned"
                ? PkiStore(security.pkiFolderPath, true).loadApplicationIdentity()
                : checkIdentityMatch(security.applicationCertificatePath, security.applicationPrivateKeyPath);
        if (identity.applicationUri.empty())
            fail("Application certificate must contain a URI subject alternative name");
        UA_ApplicationDescription copy;
        UA_ApplicationDescription_copy(&config.clientDescription(), &copy);
        UA_String_clear(&copy.applicationUri);
        copy.applicationUri = UA_STRING_ALLOC(identity.applicationUri.c_str());
        config.setClientDescription(copy);
        UA_ApplicationDescription_clear(&copy);
        certificate = ByteString(identity.certificate);
        privateKey = ByteString(identity.privateKey);
    }

    std::vector<String> names{String("None")};
    if (mode != UA_MESSAGESECURITYMODE_NONE)
        names.emplace_back(security.securityPolicyUri.empty() ? std::string("AllSecure")
                                                              : securityPolicyShortName(security.securityPolicyUri));
    config.setSecurityPolicies(names, certificate, privateKey);
    if (mode != UA_MESSAGESECURITYMODE_NONE && !security.securityPolicyUri.empty()) {
        auto installed = config.securityPolicies();
        if (!hasSecurityPolicyUri(installed.data(), installed.size(), security.securityPolicyUri))
            fail("Unsupported security policy URI");
    }
    config.setSecurityMode(mode);
    if (!security.securityPolicyUri.empty())
        config.setSecurityPolicyUri(String(security.securityPolicyUri));
    else if (mode == UA_MESSAGESECURITYMODE_NONE)
        config.setSecurityPolicyUri(String(securityPolicyNoneUri));

    std::string authenticationPolicyUri;
    if (endpoint != nullptr) {
        config.setEndpoint(*endpoint);
        if (!security.userTokenPolicyId.empty()) {
            for (size_t i = 0; i < endpoint->userIdentityTokensSize; ++i) {
                const UA_UserTokenPolicy &token = endpoint->userIdentityTokens[i];
                if (uaText(token.policyId) != security.userTokenPolicyId) continue;
                if (security.userIdentityType != userTokenTypeName(token.tokenType))
                    fail("Selected user token policy does not match the user identity");
                authenticationPolicyUri = userTokenSecurityPolicyUri(*endpoint, token);
                config.setUserTokenPolicy(token);
                if (token.securityPolicyUri.length > 0)
                    config.setAuthSecurityPolicyUri(String(token.securityPolicyUri));
                break;
            }
            if (authenticationPolicyUri.empty()) fail("Selected user token policy is no longer available");
        }
    }

    if (security.userIdentityType == "username") {
        selectAuthenticationSecurityPolicy(config, endpoint, authenticationPolicyUri, UA_USERTOKENTYPE_USERNAME,
                                           certificate, privateKey);
        UA_StatusCode status =
            UA_ClientConfig_setAuthenticationUsername(config.handle(), security.username.c_str(), password.c_str());
        if (status != UA_STATUSCODE_GOOD) throw status;
    } else if (security.userIdentityType == "certificate") {
        ByteString userCertificate = certificate, userKey = privateKey;
        if (!security.userCertificatePath.empty() || !security.userPrivateKeyPath.empty()) {
            ApplicationIdentity user = checkIdentityMatch(security.userCertificatePath, security.userPrivateKeyPath);
            userCertificate = ByteString(user.certificate);
            userKey = ByteString(user.privateKey);
        }
        if (userCertificate.length == 0 || userKey.length == 0)
            fail("Certificate authentication requires a certificate and private key");
        UA_StatusCode status = UA_ClientConfig_setAuthenticationCert(config.handle(), userCertificate, userKey);
        if (status != UA_STATUSCODE_GOOD) throw status;
        selectAuthenticationSecurityPolicy(config, endpoint, authenticationPolicyUri, UA_USERTOKENTYPE_CERTIFICATE,
                                           userCertificate, userKey);
    }
}

} // namespace zenk::orvel
