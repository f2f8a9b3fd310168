// What the windows of one workbench share: the log history replayed to log pages, the last workspace states and
// the newest data change of each monitored item.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

    /// Keeps the newest of `items` (data-change item texts, by their monitored-item handles; handle 0 is skipped);
    /// `delivered`: the data-change page received them. A page drops the value of an item its list does not
    /// hold yet, so a change of an item outside the last list counts as not delivered.
    void recordDataChanges(const std::vector<std::uint64_t> &handles, const std::vector<std::string> &items,
                           bool delivered);
    /// The items of the main page's new list: forgets the data changes of every other item.
    void keepDataChangesOf(std::unordered_set<std::uint64_t> handles);
    /// The newest data change of each item, or of those not delivered when `missedOnly`; all count as delivered
    /// afterwards. The texts stay valid until the next change of the data changes.
    [[nodiscard]] std::vector<std::string_view> takeDataChanges(bool missedOnly);
    [[nodiscard]] std::size_t dataChangeCount() const { return dataChanges_.size(); }

    [[nodiscard]] const std::deque<std::string> &logHistory() const { return logHistory_; }
    [[nodiscard]] std::uint64_t logHistoryLimit() const { return logHistoryLimit_; }
    [[nodiscard]] const std::string &monitoringWorkspaceState() const { return monitoringWorkspaceState_; }
    [[nodiscard]] const std::string &shortcutsWorkspaceState() const { return shortcutsWorkspaceState_; }
    [[nodiscard]] const std::string &simulationWorkspaceState() const { return simulationWorkspaceState_; }

private:
    struct DataChange {
        std::string text;
        bool delivered = false;
    };

    std::string monitoringWorkspaceState_;
    std::string shortcutsWorkspaceState_;
    std::string simulationWorkspaceState_;
    std::deque<std::string> logHistory_;
    std::uint64_t logHistoryLimit_ = kDefaultLogHistoryLimit;
    std::unordered_map<std::uint64_t, DataChange> dataChanges_;
    std::unordered_set<std::uint64_t> listedItems_; // the handles of the last item list
};

} // namespace zenk::orvel
