// What the workbench knows about its OPC UA connection at one moment, and the connection-state
// notification of the connection controller.
#pragma once

#include <zenk/client.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zenk::orvel {

const char *messageSecurityModeName(UA_MessageSecurityMode mode);

struct ConnectionSnapshot {
    std::string state; // "connecting", "reconnecting", "connected", "error" or "disconnected"
    std::string endpointUrl;
    std::string securityMode;
    std::string securityPolicyUri;
    std::string identityType;
    std::string userTokenPolicyId;
    bool configured = false;
    std::uint32_t lastStatus = 0;
    std::int32_t channelState = 0;
    std::int32_t sessionState = 0;
    std::uint32_t requestedLifetimeMs = 0;
    double requestedSessionTimeoutMs = 0;
    std::string sessionName;
    std::int64_t observedAt = 0;                          // DateTime: 100 ns ticks since 1601-01-01 UTC
    std::optional<zenk::SecureChannelInfo> secureChannel; // present when there was a client
    std::optional<zenk::SessionInfo> session;
};

// The GetConnectionInfo result: typed values, null when unknown; never the session's token or nonce.
nlohmann::ordered_json connectionInfoJson(const ConnectionSnapshot &snapshot);
// The "connectionInfo" notification item: display texts of the secure channel and the session.
std::string connectionInfoNotificationText(const ConnectionSnapshot &snapshot);

// A DateTime as 2024-03-05T07:08:09.1234567Z (all seven fractional digits); null for 0.
nlohmann::ordered_json formatIsoTimestamp(std::int64_t dateTime);
// A DateTime as 2024-03-05 07:08:09 UTC; empty for 0.
std::string formatUtcTimestamp(std::int64_t dateTime);
// Display names of the stack's secure-channel and session states; "Unknown" for any other value.
const char *secureChannelStateName(int state);
const char *sessionStateName(int state);

struct ClientStateChanged {
    std::string state;
    bool resourcesInvalidated = false;
    std::uint32_t status = 0;        // 0 for none
    std::uint64_t commandHandle = 0; // 0 when the change answers no command
    bool profileSaveFailed = false;
    bool notResponding = false; // the connection was given up because the server stopped answering
    // State "connected": the server's NamespaceArray read on this connection, which its node ids' indexes refer to.
    std::vector<std::string> namespaces;
    // Why the connection ended, when the server said more than its status: an ERR message's reason, a shutdown it
    // announced. Empty when none.
    std::string reason;
};

} // namespace zenk::orvel
