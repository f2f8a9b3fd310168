// The native end of one page's bridge: reads page messages, runs commands and operations through the
// window's workbench session and sends every answer, notification and log batch back as text.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/session/WorkbenchSession.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zenk::orvel {

// Threading: UI thread only. Lifetime: stays at one address (reply callbacks refer to it); not copied or moved.
class BridgeSession {
public:
    using Sender = std::function<void(const std::string &)>;

    BridgeSession(Sender sender, WorkbenchSession::Post post, std::function<void(ClientConfig &)> configureClient,
                  std::shared_ptr<ConnectionProfileStore> profiles, std::shared_ptr<SettingsStore> settings,
                  WorkbenchSession::PostDelayed postDelayed, ConnectionController::Clock clock = {});
    BridgeSession(const BridgeSession &) = delete;
    BridgeSession &operator=(const BridgeSession &) = delete;

    // One page message; one it cannot use is dropped.
    void receiveWebMessage(const std::string &text);
    void sendNotification(const std::string &item);
    void logApplicationError(std::string message);
    void setSimulationCallbacks(std::function<std::string()> state,
                                std::function<bool(const SimulationSettings &)> start, std::function<void()> stop);
    void poll() { session_.poll(); }
    bool hasPendingWork() const { return session_.hasPendingWork(); }
    void appendPollDescriptors(std::vector<int> &out) const { session_.appendPollDescriptors(out); }
    void shutdown() { session_.shutdown(); }
    WorkbenchSession &session() { return session_; }

private:
    void handleCommand(const json::Value &payload);
    void handleOperations(const json::Value &payload);

    Sender sender_;
    std::shared_ptr<BridgeLogQueue> logQueue_;
    WorkbenchSession session_;
};

} // namespace zenk::orvel
