// The one OPC UA client of a workbench session and its connection state machine with reconnect back-off.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"
#include "zenk/orvel/messages/ConnectionSnapshot.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"
#include "zenk/orvel/services/SessionConfiguration.hpp"

#include <zenk/client.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zenk::orvel {

struct RemoteTypeMetadata;

enum class ConnectionPhase : std::int32_t {
    Disconnected = 0,
    Connecting = 1,
    Reconnecting = 2,
    Connected = 3,
    Disconnecting = 4,
    WaitingToReconnect = 5,
    Failed = 6,
    Closed = 7,
};

// "connecting", "reconnecting", "connected", "error" or "disconnected".
const char *connectionStateName(ConnectionPhase phase);

// True for the 22 statuses after which an automatic attempt may follow.
bool isReconnectableStatus(std::uint32_t status);

// The services' view of the connection; only phase Connected lets them call the client.
struct ConnectionAccess {
    const std::unique_ptr<Client> *client = nullptr;
    const ConnectionPhase *phase = nullptr;
    const std::shared_ptr<int> *attemptToken = nullptr;

    bool ready() const { return client && *client && phase && *phase == ConnectionPhase::Connected; }
    bool isReady() const { return ready(); }
    // Throws std::logic_error "Connection is not ready" unless ready.
    Client &connectedClient() const;
    // An unbound lease of the owner on the current attempt; dead for good once the token is gone.
    OperationLease makeLease(std::weak_ptr<int> owner) const;
    // The client's custom data types in any phase; null without a client.
    const UA_DataTypeArray *customDataTypes() const;
    // The client's lookup of the same name; throws "Connection is not ready" unless ready.
    const UA_DataType *findDataType(const NodeId &typeId) const;
    // Loads the server's type without blocking; done runs later, in a posted task and only while the lease lives,
    // with the type or null (also when the client goes away first). Throws "Connection is not ready" unless ready.
    void resolveRemoteDataType(const NodeId &typeId, std::shared_ptr<RemoteTypeMetadata> metadata,
                               const OperationLease &lease, const std::function<void(std::function<void()>)> &post,
                               std::function<void(const UA_DataType *)> done) const;
};

struct ConnectionCallbacks {
    std::function<void(std::uint64_t commandHandle, std::uint32_t status, bool retrying)> commandCompleted;
    std::function<void(ClientStateChanged)> stateChanged;
    std::function<void(std::uint32_t status)> connectionReset;
    std::function<void()> disconnectRequested;
    std::function<void(bool reconnecting)> connectionEnded;
    std::function<void()> profilesChanged;
    std::function<void()> serviceProcessed;
    std::function<void(ConnectionSnapshot)> snapshotChanged;
};

// Threading: UI thread only. The client's callbacks run inside runIterate (from poll) and only post tasks;
// every state change happens in those tasks, guarded by the lifetime token and the attempt number.
// Lifetime: never moved or copied (access() points at its members); the destructor closes without callbacks.
class ConnectionController {
public:
    using Post = std::function<void(std::function<void()>)>;
    using PostDelayed = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The endpoints of the discovery service's latest GetEndpoints; may be empty.
    using KnownEndpoints = std::function<std::span<const UA_EndpointDescription>()>;

    static constexpr int maxBackoffExponent = 5;
    static constexpr std::chrono::seconds maxBackoffDelay{30};
    static constexpr const char *sessionName = "Zenk\\Orvel";

    ConnectionController(Post post, PostDelayed postDelayed, std::function<void(ClientConfig &)> configureClient,
                         std::shared_ptr<LogSink> logSink, SessionConfiguration *sessionConfiguration,
                         KnownEndpoints knownEndpoints, ConnectionCallbacks callbacks, Clock clock = {});
    ~ConnectionController() { close(); }
    ConnectionController(const ConnectionController &) = delete;
    ConnectionController &operator=(const ConnectionController &) = delete;

    void connect(std::uint64_t commandHandle);
    void disconnect(std::uint64_t commandHandle);
    void poll();
    void shutdown();
    void close();
    ConnectionSnapshot snapshot() const;
    bool isSessionActivated() const;
    const ConnectionAccess &access() const { return access_; }

    // The first known endpoint with this URL, security mode and policy, or null; valid until the known
    // endpoints change.
    const UA_EndpointDescription *knownEndpoint(const std::string &url, const ConnectionSecurity &security) const;
    bool hasClient() const { return client_ != nullptr; }
    // The client's input descriptor (see Client::pollDescriptor); -1 without a client.
    int pollDescriptor() const { return client_ ? client_->pollDescriptor() : -1; }
    ConnectionPhase phase() const { return phase_; }
    std::chrono::steady_clock::time_point nextAttemptAt() const { return nextAttemptAt_; }

private:
    void renewAttemptToken();
    // notResponding: the server went silent (the connectivity check got no answer), as the page is told.
    void handleConnectionLost(std::uint32_t status, bool notResponding = false);
    void onServerSilent(std::uint64_t attempt);
    void scheduleReconnect();
    void publishState(bool resourcesInvalidated, std::uint32_t status, std::uint64_t commandHandle,
                      bool notResponding = false, std::string reason = {});
    void publishSnapshot();
    void log(std::int32_t level, const std::string &text);
    void buildClient();
    void onConnectCompleted(std::uint64_t attempt, std::uint64_t handle, bool ok, std::uint32_t status);
    // While connected, the server's state is read now and then: a server that announced its shutdown and then
    // closes is named so.
    void readServerState();
    void onServerStateRead(std::uint64_t attempt, std::string announcement);
    // Why the connection ended beyond its status: the ERR's reason, or the shutdown the server announced.
    std::string lossReason() const;
    // The session is up; `failure` is Good when the read gave the table.
    void onNamespacesRead(std::uint64_t attempt, std::uint64_t handle, std::vector<std::string> namespaces,
                          std::uint32_t failure);
    void onDisconnectCompleted(std::uint64_t attempt, std::uint64_t handle, bool ok, std::uint32_t status);
    void onClientStateChanged(std::uint64_t attempt, std::int32_t channel, std::int32_t session, std::uint32_t status);
    void onReconnectDue(std::uint64_t attempt);
    void finishCleanDisconnect();
    static void clientNotificationCallback(UA_Client *client, UA_ApplicationNotificationType type,
                                           const UA_KeyValueMap payload);
    static void inactivityCallback(UA_Client *client);
    static void subscriptionInactivityCallback(UA_Client *client, UA_UInt32 subscriptionId, void *context);

    Post post_;
    PostDelayed postDelayed_;
    std::function<void(ClientConfig &)> configureClient_;
    std::shared_ptr<LogSink> logSink_;
    SessionConfiguration *sessionConfiguration_;
    KnownEndpoints knownEndpoints_;
    ConnectionCallbacks callbacks_;
    Clock clock_;
    ConnectionPhase phase_ = ConnectionPhase::Disconnected;
    std::shared_ptr<int> lifetimeToken_ = std::make_shared<int>(0);
    std::chrono::steady_clock::time_point nextAttemptAt_{};
    int retryCount_ = 0;
    bool autoReconnect_ = false;
    std::unique_ptr<Client> client_;
    std::uint64_t attemptCounter_ = 0;
    std::shared_ptr<int> attemptToken_ = std::make_shared<int>(0);
    ConnectionAccess access_{&client_, &phase_, &attemptToken_};
    std::uint64_t pendingConnect_ = 0;
    std::uint64_t pendingDisconnect_ = 0;
    std::uint32_t lastStatus_ = 0;
    std::int32_t channelState_ = 0;
    std::int32_t sessionState_ = 0;
    bool serverSilent_ = false; // the current attempt's server gave no answer to the connectivity check
    std::chrono::steady_clock::time_point nextServerStateRead_{};
    bool serverStateReadPending_ = false;
    std::string shutdownAnnounced_; // what the user is told of a shutdown the server announced; empty when none
};

} // namespace zenk::orvel
