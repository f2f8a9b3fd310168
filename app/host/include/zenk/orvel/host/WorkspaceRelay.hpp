// The workspace relay: where a page's workspace message goes among the windows of its workbench, and the
// workspace states the main page publishes for the detached views.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <zenk/orvel/host/SharedWindowState.hpp>
#include <zenk/orvel/host/WorkbenchViews.hpp>

namespace zenk::orvel {

/// One push the relay asks for: `text` to `receiver` in the sender's own window, or else in the window of `slot`
/// when the workbench has one. `text` is the message or a stored state, valid while both are unchanged.
struct WorkspaceDelivery {
    bool toSender = false;
    WorkbenchSlot slot = kMain;
    std::string_view receiver;
    std::string_view text;
};

/// Relays one "zenkWorkspaceNative" message {"kind", "workspace"?, ...} from the page of `senderView`: keeps the
/// states the main page publishes in `states` and returns the one push the message calls for, if any. A text
/// that is not an object with a string "kind" changes nothing.
[[nodiscard]] std::optional<WorkspaceDelivery> relayWorkspace(std::string_view senderView, const std::string &text,
                                                              SharedWindowState &states);

} // namespace zenk::orvel
