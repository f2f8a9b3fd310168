// What the windows of one workbench share: the log history replayed to log pages and the last workspace states.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zenk::orvel {

/// A plain record of the controller. UI thread only; no lock.
/// Invariant: after every append and limit change the history holds at most `logHistoryLimit` entries, the newest.
class SharedWindowState {
public:
    static constexpr std::uint64_t kDefaultLogHistoryLimit = 10'000;

    void appendLogEntries(const std::vector<std::string> &entries);
    void trimLogHistory();
    void clearLogHistory();
    void setLogHistoryLimit(std::uint64_t limit);
    void setMonitoringWorkspaceState(std::string text) { monitoringWorkspaceState_ = std::move(text); }
    void setShortcutsWorkspaceState(std::string text) { shortcutsWorkspaceState_ = std::move(text); }
    void setSimulationWorkspaceState(std::string text) { simulationWorkspaceState_ = std::move(text); }

    [[nodiscard]] const std::deque<std::string> &logHistory() const { return logHistory_; }
    [[nodiscard]] std::uint64_t logHistoryLimit() const { return logHistoryLimit_; }
    [[nodiscard]] const std::string &monitoringWorkspaceState() const { return monitoringWorkspaceState_; }
    [[nodiscard]] const std::string &shortcutsWorkspaceState() const { return shortcutsWorkspaceState_; }
    [[nodiscard]] const std::string &simulationWorkspaceState() const { return simulationWorkspaceState_; }

private:
    std::string monitoringWorkspaceState_;
    std::string shortcutsWorkspaceState_;
    std::string simulationWorkspaceState_;
    std::deque<std::string> logHistory_;
    std::uint64_t logHistoryLimit_ = kDefaultLogHistoryLimit;
};

} // namespace zenk::orvel
