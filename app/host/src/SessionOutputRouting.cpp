// The routing of session output: each kind of notification item to the windows that show it.
#include <zenk/orvel/host/SessionOutputRouting.hpp>

#include "zenk/orvel/messages/BridgeMessages.hpp"

namespace zenk::orvel {
namespace {

// Splits the output of the two sessions into messages, each paired with the set of window slots it
// is meant for. Main session notifications are divided by item kind, and an empty kind yields no
// message. Simulation session output goes whole to its own window, and only its settings items go
// to the others as well.
std::bitset<kSlotCount> only(WorkbenchSlot slot) { return std::bitset<kSlotCount>().set(slot); }
std::bitset<kSlotCount> allBut(WorkbenchSlot slot) { return std::bitset<kSlotCount>().set().reset(slot); }

} // namespace

std::vector<RoutedOutput> routeMainSessionOutput(NotificationParts parts) {
    std::vector<RoutedOutput> routed;
    // Text that is no notification is passed on as it came, and the item lists are not looked at.
    if (!parts.isNotification) {
        routed.push_back({std::move(parts.text), allBut(kSimulation)});
        return routed;
    }
    if (!parts.settingsItems.empty())
        routed.push_back({makeNotificationMessage(parts.settingsItems), std::bitset<kSlotCount>().set()});
    if (!parts.generalItems.empty()) routed.push_back({makeNotificationMessage(parts.generalItems), only(kMain)});
    if (!parts.dataChangeItems.empty())
        routed.push_back({makeNotificationMessage(parts.dataChangeItems), only(kDataChange)});
    if (!parts.logItems.empty())
        routed.push_back({makeNotificationMessage(parts.logItems), only(kMain) | only(kLog), true});
    return routed;
}

std::vector<RoutedOutput> routeSimulationSessionOutput(std::string text, const NotificationParts &parts) {
    std::vector<RoutedOutput> routed;
    routed.push_back({std::move(text), only(kSimulation)});
    // The simulation window already has these items in the whole text above; including its slot
    // here would deliver them twice.
    if (!parts.settingsItems.empty())
        routed.push_back({makeNotificationMessage(parts.settingsItems), allBut(kSimulation)});
    return routed;
}

} // namespace zenk::orvel
