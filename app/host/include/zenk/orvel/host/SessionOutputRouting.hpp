// Which windows of a workbench show which part of its bridge sessions' output.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include <zenk/orvel/host/WorkbenchViews.hpp>

namespace zenk::orvel {

struct NotificationParts;

/// One text for the windows of a workbench; pushed in visit order to those of `windows` that exist and can
/// receive it, with `mountedOnly` only to those whose page has mounted.
struct RoutedOutput {
    std::string text;
    std::bitset<kSlotCount> windows;
    bool mountedOnly = false;
};

/// The main session's output, split: settings items to every window, the general items to the main window, data
/// changes to the data-change window, log entries to the mounted main and log pages; a message that is not a
/// notification, whole, to every window but the simulation one. In the order they are pushed.
[[nodiscard]] std::vector<RoutedOutput> routeMainSessionOutput(NotificationParts parts);

/// The simulation session's output `text`, split into `parts`: the whole text to the simulation window, its
/// settings items to every other window.
[[nodiscard]] std::vector<RoutedOutput> routeSimulationSessionOutput(std::string text, const NotificationParts &parts);

} // namespace zenk::orvel
