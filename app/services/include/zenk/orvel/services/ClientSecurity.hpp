// Turns a connection's security record into the security, trust and identity settings of a client
// configuration, before the client is built. Every failure is an exception; callers discard the configuration.
#pragma once

#include "zenk/orvel/messages/ConnectionSnapshot.hpp"
#include "zenk/orvel/status/StatusText.hpp"
#include "zenk/orvel/storage/ConnectionSecurity.hpp"

#include <zenk/client.hpp>
#include <zenk/client_config.hpp>

#include <cstdint>
#include <string>

namespace zenk::orvel {

// The OPC UA standard's SecurityPolicy URI of the policy None.
inline constexpr const char *securityPolicyNoneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Rewrites the older spellings "pki", "files" and "Sign and encrypt"; every other value stays.
void normalizeLegacyValues(ConnectionSecurity &security);

// Configures trust, certificate, channel policies, endpoint, user token policy and identity (the record is
// normalised on a copy). Throws std::runtime_error with a fixed text, the bare UA_StatusCode of a failed
// identity setter, or the PKI store's and the library's exceptions.
void applyConnectionSecurity(ClientConfig &config, const ConnectionSecurity &security, const std::string &password,
                             const UA_EndpointDescription *endpoint, const std::string &endpointUrl);

// Installs server-certificate verification: "pkiFolder" (the folder's trust list, host name and CRLs through
// ServerCertificateVerifier) or "acceptAll". Throws "Unresolved server certificate trust mode" for any other.
void applyServerTrustMode(ClientConfig &config, const ConnectionSecurity &security, const std::string &endpointUrl);

// Fills the client ApplicationDescription from the JSON text {applicationName, applicationNameLocale,
// productUri, applicationUri}; throws "Invalid client ApplicationDescription" and changes nothing otherwise.
void setClientApplicationDescription(ClientConfig &config, const std::string &descriptionJson);

UA_MessageSecurityMode parseMessageSecurityMode(const std::string &text);
const char *userTokenTypeName(UA_UserTokenType type);
std::string securityPolicyShortName(const std::string &uri);
std::string userTokenSecurityPolicyUri(const UA_EndpointDescription &endpoint, const UA_UserTokenPolicy &token);
bool hasSecurityPolicyUri(const UA_SecurityPolicy *policies, size_t count, const std::string &uri);

// True for "opc.ws://", "opc.wss://", "opc.http://" and "opc.https://" (exact bytes).
bool isWebTransportUrl(const std::string &url);
// Nothing for other URLs; web transports are not enabled in this build, so those throw
// StatusCodeException BadNotSupported "HTTP and WebSocket transports are not enabled".
void configureUrlTransport(Client &client, const std::string &endpointUrl);

} // namespace zenk::orvel
