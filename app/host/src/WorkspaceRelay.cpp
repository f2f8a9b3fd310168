// The workspace relay: the simulation, node-shortcuts and event-history workspaces by name, the monitoring
// workspace for every other message.
#include <zenk/orvel/host/WorkspaceRelay.hpp>

#include <zenk/orvel/host/PageChannels.hpp>

#include "zenk/orvel/json/JsonDocument.hpp"

#include <unordered_set>

namespace zenk::orvel {

// Decides where a workspace message from one view goes: back to its sender as a stored state, on
// to another window unchanged, or nowhere (nullopt). The "workspace" member picks the branch and
// "kind" the step within it. A "state" from the main view flows out to the workspace's window, and
// an "action" from a window flows back to the main view where the branch allows it. The
// simulation, shortcuts and monitoring branches also store the state in the shared
// SharedWindowState, from which a later "requestState" is answered.
std::optional<WorkspaceDelivery> relayWorkspace(std::string_view senderView, const std::string &text,
                                                SharedWindowState &states) {
    // The values below are views into this document, so it has to live as long as they are read.
    const json::Document document(text);
    const json::Value root = document.root();
    std::string kind;
    if (!root.isObject() || !root.member("kind").getString(kind)) return std::nullopt;
    std::string workspace;
    // A string that fails to decode can leave partial content in the variable. Cleared, it matches
    // none of the names and the message is treated as one for the monitoring workspace.
    if (!root.member("workspace").getString(workspace)) workspace.clear();
    const bool fromMain = senderView == kSlotViews[kMain];
    auto toSender = [](std::string_view receiver, std::string_view state) {
        return WorkspaceDelivery{true, kMain, receiver, state};
    };
    auto toWindow = [&text](WorkbenchSlot slot, std::string_view receiver) {
        return WorkspaceDelivery{false, slot, receiver, text};
    };

    if (workspace == "simulation") {
        if (senderView == kSlotViews[kSimulation]) {
            // Until the main view has sent a state there is nothing to answer with, and the
            // request ends in nullopt.
            if (kind == "requestState" && !states.simulationWorkspaceState().empty())
                return toSender(kSimulationWorkspaceReceiver, states.simulationWorkspaceState());
        } else if (fromMain && kind == "state") {
            // Stored before it is forwarded, so that a view that asks later gets the latest text.
            states.setSimulationWorkspaceState(text);
            return toWindow(kSimulation, kSimulationWorkspaceReceiver);
        }
        // A named workspace returns here even when nothing matched; falling through would let its
        // "state" overwrite the monitoring state.
        return std::nullopt;
    }
    if (workspace == "nodeShortcuts") {
        if (senderView == kSlotViews[kNodeShortcuts]) {
            if (kind == "requestState" && !states.shortcutsWorkspaceState().empty())
                return toSender(kShortcutsWorkspaceReceiver, states.shortcutsWorkspaceState());
            // Unlike the simulation view, this one may also send actions to the main view.
            if (kind == "action") return toWindow(kMain, kShortcutsWorkspaceReceiver);
        } else if (fromMain && kind == "state") {
            states.setShortcutsWorkspaceState(text);
            return toWindow(kNodeShortcuts, kShortcutsWorkspaceReceiver);
        }
        return std::nullopt;
    }
    if (workspace == "eventHistory") {
        // No state is stored for this workspace, so a "requestState" from its view gets no answer.
        if (senderView == kSlotViews[kEventHistory] && kind == "action")
            return toWindow(kMain, kEventWorkspaceReceiver);
        if (fromMain && kind == "state") return toWindow(kEventHistory, kEventWorkspaceReceiver);
        return std::nullopt;
    }
    // From here on the sender is only tested for not being the main view, so any other view may
    // ask for the monitoring state or send an action.
    if (!fromMain && kind == "requestState") {
        if (states.monitoringWorkspaceState().empty()) return std::nullopt;
        return toSender(kWorkspaceReceiver, states.monitoringWorkspaceState());
    }
    if (!fromMain && kind == "action") return toWindow(kMain, kWorkspaceReceiver);
    if (fromMain && kind == "state") {
        // Each row of the monitoring state starts with its item's handle: data changes of other items go.
        std::unordered_set<std::uint64_t> handles;
        for (const json::Value &row : root.member("payload").member("rows").elements()) {
            const std::vector<json::Value> members = row.elements();
            std::uint64_t handle = 0;
            // A row that is no array, is empty or starts with something other than an unsigned
            // number adds no handle. Rows [17,"a"] and [17,"b"] add 17 once.
            if (!members.empty() && members.front().getUnsigned(handle)) handles.insert(handle);
        }
        // A state without readable rows passes an empty set here.
        states.keepDataChangesOf(std::move(handles));
        states.setMonitoringWorkspaceState(text);
        return toWindow(kDataChange, kWorkspaceReceiver);
    }
    return std::nullopt;
}

} // namespace zenk::orvel
