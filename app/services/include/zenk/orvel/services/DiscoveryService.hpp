// GetEndpoints, FindServers, FindServersOnNetwork, RegisterServer and RegisterServer2, each on a short-lived
// client of its own that opens only a secure channel, independent of the session's connection.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/SessionConfiguration.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"

#include <zenk/client.hpp>
#include <zenk/services.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zenk::orvel {

// Threading: UI thread only. Temporary clients are iterated by poll(); their callbacks only record state or
// post tasks, so a client is never deleted inside its own iteration. Every deferred step holds a weak
// reference to `alive` and does nothing after cancelAll().
class DiscoveryService {
public:
    using Post = std::function<void(std::function<void()>)>;

    struct ApplicationEntry {
        std::string applicationUri;
        std::string productUri;
        std::string applicationName;
        std::string applicationNameLocale;
        std::string applicationType;
        std::string gatewayServerUri;
        std::string discoveryProfileUri;
        std::vector<std::string> discoveryUrls;
    };
    struct UserTokenEntry {
        std::string policyId;
        std::string userIdentityType;
        std::string issuedTokenType;
        std::string issuerEndpointUrl;
        std::string securityPolicyUri;
    };
    struct EndpointEntry {
        std::string endpointUrl;
        ApplicationEntry server;
        std::string serverCertificateBase64;
        std::string serverCertificateSha256;
        std::string messageSecurityMode;
        std::string securityPolicyUri;
        std::string transportProfileUri;
        std::uint32_t securityLevel = 0;
        std::vector<UserTokenEntry> userTokens;
    };
    struct NetworkServerEntry {
        std::uint32_t recordId = 0;
        std::string serverName;
        std::string discoveryUrl;
        std::vector<std::string> serverCapabilities;
    };
    struct ServerName {
        std::string locale;
        std::string text;
    };
    struct RegisteredServerEntry {
        std::string serverUri;
        std::string productUri;
        std::vector<ServerName> serverNames;
        UA_ApplicationType serverType = UA_APPLICATIONTYPE_SERVER;
        std::string gatewayServerUri;
        std::vector<std::string> discoveryUrls;
        std::string semaphoreFilePath;
        bool isOnline = false;
    };

    static constexpr std::size_t maxClients = 8;
    static constexpr UInt32 clientTimeoutMs = 5000;
    static constexpr double readyCheckIntervalMs = 10.0;
    static constexpr std::size_t maxMdnsServerNameBytes = 63;

    DiscoveryService(Post post, std::function<void(ClientConfig &)> configureClient, std::shared_ptr<LogSink> logSink,
                     SessionConfiguration *configuration, PendingOperations *pendingOperations);
    ~DiscoveryService() { cancelAll(); }
    DiscoveryService(const DiscoveryService &) = delete;
    DiscoveryService &operator=(const DiscoveryService &) = delete;

    void dispatch(std::uint64_t handle, const OperationRequest &request);
    void poll();
    // Removes every temporary client without answering; no callback of the service runs afterwards.
    void cancelAll();
    std::size_t clientCount() const { return clients_.size(); }
    // Appends the temporary clients' input descriptors (see Client::pollDescriptor).
    void appendPollDescriptors(std::vector<int> &out) const;
    // The endpoints of the newest successful GetEndpoints (the one started last), for the connection.
    std::span<const UA_EndpointDescription> cachedEndpoints() const;

    void reply(std::uint64_t handle, std::uint32_t status, nlohmann::ordered_json result);

private:
    struct PendingClient {
        std::uint64_t handle = 0;
        std::unique_ptr<Client> client;
        std::function<void(StatusCode)> onReady;
        UA_UInt64 readyCallbackId = 0;
        std::chrono::steady_clock::time_point deadline{};
    };

    void getEndpoints(std::uint64_t handle, const requests::GetEndpoints &request);
    void findServers(std::uint64_t handle, const requests::FindServers &request);
    void findServersOnNetwork(std::uint64_t handle, const requests::FindServersOnNetwork &request);
    void registerServer(std::uint64_t handle, const requests::RegisterServer &request);
    void registerServer2(std::uint64_t handle, const requests::RegisterServer2 &request);

    ClientConfig discoveryClientConfig(const std::string &endpointUrl, const ConnectionSecurity *security);
    std::uint64_t createClient(std::uint64_t handle, const std::string &endpointUrl, ClientConfig &&config);
    void startRequest(std::uint64_t id, std::function<void(StatusCode)> onReady);
    // Creates and arms a client; the operation's answer on failure. makeOnReady gets the new id.
    void start(std::uint64_t handle, const std::string &endpointUrl, const ConnectionSecurity *security,
               bool sessionSecurity, const std::function<std::function<void(StatusCode)>(std::uint64_t)> &makeOnReady,
               const std::function<void(std::uint32_t)> &fail);
    Client &clientOf(std::uint64_t id);
    bool removeClient(std::uint64_t id);
    void checkReady(std::uint64_t id);
    void finishConnect(std::uint64_t id, StatusCode status);
    // Posts the answer step: it runs only while the service lives and the client is still pending.
    void postAnswer(std::uint64_t id, std::function<void()> answer);

    Post post_;
    std::function<void(ClientConfig &)> configureClient_;
    std::shared_ptr<LogSink> logSink_;
    SessionConfiguration *configuration_;
    PendingOperations *pendingOperations_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::map<std::uint64_t, PendingClient> clients_;
    std::uint64_t lastClientId_ = 0;
    std::vector<EndpointDescription> cachedEndpoints_;
    std::uint64_t cachedEndpointsId_ = 0;
};

// Result encoding shared by the discovery operations.
const char *applicationTypeName(UA_ApplicationType type);
DiscoveryService::ApplicationEntry toApplicationEntry(const UA_ApplicationDescription &description);
DiscoveryService::EndpointEntry toEndpointEntry(const UA_EndpointDescription &description);
DiscoveryService::NetworkServerEntry toNetworkServerEntry(const UA_ServerOnNetwork &record);
nlohmann::ordered_json applicationDescriptionJson(const DiscoveryService::ApplicationEntry &entry);
nlohmann::ordered_json endpointJson(const DiscoveryService::EndpointEntry &entry);
// "" for 0, else YYYY-MM-DDThh:mm:ss.fffffffZ (UTC, seven fraction digits).
std::string discoveryTimeText(UA_DateTime time);
// False when the input breaks a rule of the registration record.
bool readRegisteredServer(const std::optional<requests::RegisteredServerInput> &input,
                          DiscoveryService::RegisteredServerEntry &out);

} // namespace zenk::orvel
