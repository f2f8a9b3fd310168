// What a workbench session hands to its bridge, and its encoding as page messages: notification
// batches, command completions and connection snapshots.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zenk/orvel/messages/ConnectionSnapshot.hpp"
#include "zenk/orvel/messages/MonitoringNotifications.hpp"
#include "zenk/orvel/messages/InformationModelExportNotification.hpp"
#include "zenk/orvel/messages/McpNotification.hpp"
#include "zenk/orvel/messages/SimulationNotification.hpp"

namespace zenk::orvel {

struct SettingsChanged {
    nlohmann::ordered_json settings; // the application settings document
};

struct ProfilesChanged {
    nlohmann::ordered_json profiles; // the connection profiles document (an object)
    bool preserveSelection = false;
};

struct CommandCompletion {
    std::uint64_t handle = 0;
    std::uint32_t statusCode = 0;
    bool retrying = false;
};

using SessionNotification =
    std::variant<ClientStateChanged, SettingsChanged, ProfilesChanged, DataChanged, EventsReceived, ResourceLost,
                 McpNotification, InformationModelExportNotification, SimulationNotification, DataChangeRun,
                 NotificationsLost>;
using NotificationBatch = std::vector<SessionNotification>;
using SessionOutput = std::variant<NotificationBatch, CommandCompletion, ConnectionSnapshot>;

// The page message for one output. Strings that are not valid UTF-8 are written with U+FFFD in
// place of the bad bytes, so one bad byte never costs the whole message.
std::string sessionOutputMessage(const SessionOutput &output);
std::string notificationBatchMessage(const NotificationBatch &batch);

// The text of an operation's JSON result for makeResultMessage: compact, UTF-8 unescaped, with
// U+FFFD in place of invalid UTF-8 so that a bad byte in a server's string cannot lose the answer.
std::string operationResultText(const nlohmann::ordered_json &result);

// The item text of one notification.
std::string notificationJson(const SessionNotification &notification);
std::string notificationJson(const ClientStateChanged &change);
std::string notificationJson(const SettingsChanged &change);
std::string notificationJson(const ProfilesChanged &change);
std::string notificationJson(const DataChanged &change);
std::string notificationJson(const EventsReceived &events);
std::string notificationJson(const ResourceLost &lost);
std::string notificationJson(const NotificationsLost &lost);
// The run's item texts, comma-separated (empty for no entries).
std::string notificationJson(const DataChangeRun &run);

// The start of a data change's item text, up to its value: the value's text and '}' complete it.
void appendDataChangeHead(std::string &out, std::uint64_t monitoredItem);
// Every data change of the batch, runs included, in order.
std::vector<DataChanged> dataChangesOf(const NotificationBatch &batch);

} // namespace zenk::orvel
