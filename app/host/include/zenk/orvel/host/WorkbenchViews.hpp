// The windows of one workbench: the slot each view's window takes, the view shown in it, and the order in which
// the windows are visited.
#pragma once

#include <cstddef>
#include <string_view>

namespace zenk::orvel {

/// The windows of a workbench in slot order: the main window, then one detached window per other view.
enum WorkbenchSlot : std::size_t { kMain, kDataChange, kEventHistory, kLog, kNodeShortcuts, kSimulation, kSlotCount };

/// The view id each slot shows.
inline constexpr std::string_view kSlotViews[kSlotCount] = {"main", "datachange",     "event-history",
                                                            "log",  "node-shortcuts", "simulation"};

/// Where windows are visited in turn: main, data change, log, event history, node shortcuts, simulation.
inline constexpr WorkbenchSlot kVisitOrder[] = {kMain, kDataChange, kLog, kEventHistory, kNodeShortcuts, kSimulation};

} // namespace zenk::orvel
