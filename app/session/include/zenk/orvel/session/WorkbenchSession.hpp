// The native counterpart of one page: registers and routes operations, owns the connection and its
// configuration, and turns their events into outputs for the bridge.
#pragma once

#include "zenk/orvel/messages/SessionOutput.hpp"
#include "zenk/orvel/services/AddressSpaceService.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/MethodService.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"
#include "zenk/orvel/session/SessionCommands.hpp"
#include "zenk/orvel/services/SessionConfiguration.hpp"
#include "zenk/orvel/services/ValueService.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace zenk::orvel {

class SubscriptionService;
class DiscoveryService;

class OperationService {
public:
    virtual ~OperationService() = default;
    virtual void submit(OperationRequest request, std::function<void(OperationResult)> reply) = 0;
};

// Threading: UI thread only. Outputs and replies reach their callbacks in later tasks; posted outputs are dropped
// once the session is destroyed.
class WorkbenchSession final : public OperationService {
public:
    using Output = std::function<void(SessionOutput)>;
    using Post = std::function<void(std::function<void()>)>;
    using PostDelayed = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // clock: the connection's steady clock for the reconnect back-off (empty: the system's).
    WorkbenchSession(Output output, Post post, std::function<void(ClientConfig &)> configureClient,
                     std::shared_ptr<ConnectionProfileStore> profiles, std::shared_ptr<SettingsStore> settings,
                     PostDelayed postDelayed, std::shared_ptr<LogSink> logSink, ConnectionController::Clock clock = {});
    ~WorkbenchSession() override;
    WorkbenchSession(const WorkbenchSession &) = delete;
    WorkbenchSession &operator=(const WorkbenchSession &) = delete;

    void submit(OperationRequest request, std::function<void(OperationResult)> reply) override;
    void completeOperation(std::uint64_t handle, std::uint32_t status, const std::string &resultText);
    void postOutput(SessionOutput output);
    void publishProfiles(bool preserveSelection);
    void poll();
    bool hasPendingWork() const;
    // Appends the descriptors that become readable when poll has client input to process.
    void appendPollDescriptors(std::vector<int> &out) const;
    void shutdown();
    [[nodiscard]] bool isShutDown() const { return shutDown_; }
    std::string applicationSettingsJson() const;
    // Runs a page command; an exception that leaves it still answers the command (its status, else
    // BadUnexpectedError), so the page never waits in silence.
    void executeCommand(std::uint64_t handle, const CommandParams *params);

    SessionConfiguration &configuration() { return configuration_; }
    ConnectionController &connection() { return *connection_; }
    SessionCommands &commands() { return *commands_; }
    SubscriptionService &subscriptions() { return *subscriptions_; }
    DiscoveryService &discovery() { return *discovery_; }
    const std::shared_ptr<LogSink> &logSink() const { return logSink_; }

private:
    void dispatch(std::uint64_t handle, const OperationRequest &request);
    void getApplicationSettings(std::uint64_t handle, const requests::GetApplicationSettings &request);
    void deleteConnectionProfile(std::uint64_t handle, const requests::DeleteConnectionProfile &request);
    void beginApplicationStartup(std::uint64_t handle);
    void getConnectionInfo(std::uint64_t handle);
    // The PKI store operations.
    void inspectPkiStore(std::uint64_t handle, const requests::InspectPkiStore &request);
    void trustPkiCertificate(std::uint64_t handle, const requests::TrustPkiCertificate &request);
    void choosePkiFolder(std::uint64_t handle);
    void completeChoosePkiFolder(std::uint64_t handle, const std::string &path);
    void createPkiCertificate(std::uint64_t handle, const requests::CreatePkiCertificate &request);
    void runCertificateCreation(std::uint64_t handle, std::string folder, std::string options,
                                std::weak_ptr<int> anchor);
    void selectPkiCertificate(std::uint64_t handle, const requests::SelectPkiCertificate &request);
    void validatePkiConfiguration(std::uint64_t handle, const requests::ValidatePkiConfiguration &request);
    std::string pkiFolder(const std::string &requested) const;
    void completePkiJson(std::uint64_t handle, std::uint32_t status, const nlohmann::ordered_json &result);

    Output output_;
    Post post_;
    PostDelayed postDelayed_;
    std::shared_ptr<LogSink> logSink_;
    SessionConfiguration configuration_;
    PendingOperations pending_;
    std::function<void(ClientConfig &)> configureClient_;
    std::unique_ptr<DiscoveryService> discovery_;
    std::unique_ptr<ConnectionController> connection_;
    // Replaced, never cleared, on a connection reset: a resolution still in flight keeps and fills the old one.
    std::shared_ptr<RemoteTypeMetadata> typeMetadata_ = std::make_shared<RemoteTypeMetadata>();
    // Declared after the connection: destroyed first, while the client they may still hold handles of lives.
    std::unique_ptr<AddressSpaceService> addressSpace_;
    std::unique_ptr<ValueService> values_;
    std::unique_ptr<MethodService> methods_;
    std::unique_ptr<SubscriptionService> subscriptions_;
    std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
    std::unique_ptr<SessionCommands> commands_;
    std::thread certificateWorker_;
    std::atomic<bool> certificateBusy_{false};
    bool shutDown_ = false;
    bool mcpFlushScheduled_ = false; // a flush of MCP monitoring samples is posted
};

} // namespace zenk::orvel
