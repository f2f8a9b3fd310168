// The JSON texts of the notifications and operation results that go to the page.
#include "zenk/orvel/messages/SessionOutput.hpp"

#include "ua/ua.h"
#include "zenk/orvel/messages/BridgeMessages.hpp"

#include <charconv>
#include <cstring>
#include <string_view>

namespace zenk::orvel {

namespace {

using Json = nlohmann::ordered_json;

// Compact, UTF-8 as it stands; invalid UTF-8 becomes U+FFFD instead of failing the message.
std::string write(const Json &item) { return item.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr std::string_view dataChangeHead = "{\"type\":\"dataChange\",\"monitoredItem\":";
// The handle takes at most 20 digits, the value key 9 characters and the closing brace 1, so 30 of
// the 32 extra bytes can be used. With the 37 characters of the head this gives 69, an upper bound
// for everything but the value.
constexpr std::size_t dataChangeTextBytes = dataChangeHead.size() + 32; // with the handle, key and braces

// A data change whose value is the codec's text, written as it stands.
void appendDataChange(std::string &out, const DataChanged &change) {
    appendDataChangeHead(out, change.monitoredItem);
    out.append(change.valueJson);
    out.push_back('}');
}

} // namespace

// Leaves the object open: the caller must append one JSON value and then '}', as appendDataChange
// and DataChangeBatcher::hold do. Text already in out stays. Handle 7 appends
// {"type":"dataChange","monitoredItem":7,"value": to it.
void appendDataChangeHead(std::string &out, std::uint64_t monitoredItem) {
    constexpr std::string_view valueKey = ",\"value\":";
    char text[dataChangeHead.size() + 20 + valueKey.size()]; // 20: the digits of the largest handle
    std::memcpy(text, dataChangeHead.data(), dataChangeHead.size());
    // Cannot run out of room, so the error code is not read: 37 + 20 + 9 = 66 bytes hold the
    // longest case. to_chars writes no terminator; the returned pointer is where the key goes.
    char *at = std::to_chars(text + dataChangeHead.size(), text + sizeof text, monitoredItem).ptr;
    std::memcpy(at, valueKey.data(), valueKey.size());
    at += valueKey.size();
    out.append(text, static_cast<std::size_t>(at - text));
}

// Flattens single changes and runs into one list in batch order; other kinds of notification are
// skipped. The batch itself is left unchanged.
std::vector<DataChanged> dataChangesOf(const NotificationBatch &batch) {
    std::vector<DataChanged> out;
    for (const SessionNotification &notification : batch) {
        if (const auto *change = std::get_if<DataChanged>(&notification)) {
            out.push_back(*change);
        } else if (const auto *run = std::get_if<DataChangeRun>(&notification)) {
            std::vector<DataChanged> changes = run->changes();
            out.insert(out.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
        }
    }
    return out;
}

// The text can hold several items' objects, so it belongs inside an array, as
// notificationBatchMessage places it; it is not always one JSON document.
std::string notificationJson(const DataChangeRun &run) { return run.text(); }

std::string operationResultText(const nlohmann::ordered_json &result) { return write(result); }

std::string notificationJson(const ClientStateChanged &change) {
    Json item = Json::object();
    item["type"] = "clientState";
    item["state"] = change.state;
    item["resourcesInvalidated"] = change.resourcesInvalidated;
    // Status 0 is Good and adds neither key. The optional keys below likewise appear only when
    // they say something, so the page must read a missing key as false, zero or empty.
    if (change.status != 0) {
        item["status"] = change.status;
        item["statusCodeName"] = UA_StatusCode_name(change.status);
    }
    if (change.profileSaveFailed) item["profileSaveFailed"] = true;
    if (change.notResponding) item["notResponding"] = true;
    if (change.commandHandle != 0) item["commandHandle"] = change.commandHandle;
    if (!change.reason.empty()) item["reason"] = change.reason;
    if (change.state == "connected") item["namespaces"] = change.namespaces;
    return write(item);
}

std::string notificationJson(const SettingsChanged &change) {
    Json item = Json::object();
    item["type"] = "applicationSettings";
    item["settings"] = change.settings;
    return write(item);
}

std::string notificationJson(const ProfilesChanged &change) {
    Json item = Json::object();
    item["type"] = "connectionProfiles";
    item.update(change.profiles); // member by member, not recursive; throws for a non-object
    // Set after the merge, so it replaces a member of the same name in the profiles.
    if (change.preserveSelection) item["preserveSelection"] = true;
    return write(item);
}

std::string notificationJson(const DataChanged &change) {
    // The codec's text is neither parsed nor checked here, so it must already be valid JSON. An
    // empty text means that the value is in the JSON tree instead.
    if (!change.valueJson.empty()) {
        std::string out;
        out.reserve(dataChangeTextBytes + change.valueJson.size());
        appendDataChange(out, change);
        return out;
    }
    // The keys go in the same order as in dataChangeHead; ordered_json keeps insertion order, so
    // both ways give the same layout.
    Json item = Json::object();
    item["type"] = "dataChange";
    item["monitoredItem"] = change.monitoredItem;
    item["value"] = change.value;
    return write(item);
}

std::string notificationJson(const EventsReceived &events) {
    Json item = Json::object();
    item["type"] = "event";
    item["monitoredItem"] = events.monitoredItem;
    // Created before the loop so that an event without fields still carries an empty array.
    item["fields"] = Json::array();
    for (const Json &field : events.fields) item["fields"].push_back(field);
    // A record carries either the dropped count or the field names, not both; names held by a
    // record with a nonzero count are not sent.
    if (events.dropped != 0) {
        item["dropped"] = events.dropped;
    } else {
        item["fieldNames"] = Json::array();
        for (const std::string &name : events.fieldNames) item["fieldNames"].push_back(name);
    }
    return write(item);
}

std::string notificationJson(const ResourceLost &lost) {
    Json item = Json::object();
    item["type"] = "resourceLost";
    item["resource"] = lost.resource;
    item["status"] = lost.status;
    return write(item);
}

std::string notificationJson(const NotificationsLost &lost) {
    Json item = Json::object();
    item["type"] = "notificationsLost";
    item["subscription"] = lost.subscription;
    item["firstSequenceNumber"] = lost.firstSequenceNumber;
    item["lastSequenceNumber"] = lost.lastSequenceNumber;
    return write(item);
}

// Picks the overload for the held record at compile time. A new record type needs its own overload
// or a place in the list below: without one it would convert back to SessionNotification and call
// this function without end.
std::string notificationJson(const SessionNotification &notification) {
    return std::visit(
        [](const auto &record) -> std::string {
            using Record = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<Record, McpNotification> ||
                          std::is_same_v<Record, InformationModelExportNotification> ||
                          std::is_same_v<Record, SimulationNotification>) {
                return write(record.item);
            } else {
                return notificationJson(record);
            }
        },
        notification);
}

std::string notificationBatchMessage(const NotificationBatch &batch) {
    // One pass into one buffer: data changes with codec text, the common bulk, are written in place.
    constexpr std::string_view head = "{\"kind\":\"notification\",\"payload\":[";
    std::size_t size = head.size() + 2;
    for (const SessionNotification &notification : batch) {
        const auto *change = std::get_if<DataChanged>(&notification);
        const auto *run = std::get_if<DataChangeRun>(&notification);
        // One byte for the comma plus the text: a change with value 42 counts 1 + 69 + 2 = 72.
        // Kinds other than data changes count only the comma, so the buffer may still grow for
        // them.
        size += 1 + (change ? dataChangeTextBytes + change->valueJson.size() : run ? run->text().size() : 0);
    }
    std::string out;
    out.reserve(size);
    out.append(head);
    bool first = true;
    for (const SessionNotification &notification : batch) {
        const auto *run = std::get_if<DataChangeRun>(&notification);
        // Must come before the comma: an empty run writes nothing, and a comma for it would break
        // the array.
        if (run && run->entries().empty()) continue;
        // first refers to the first text written, not the first in the batch, so skipped runs at
        // the front leave no leading comma. An empty batch gives an empty payload array.
        if (!first) out.push_back(',');
        first = false;
        const auto *change = std::get_if<DataChanged>(&notification);
        if (run)
            out.append(run->text()); // the items' texts, spliced in as they stand
        else if (change && !change->valueJson.empty())
            appendDataChange(out, *change);
        else
            out.append(notificationJson(notification));
    }
    out.append("]}");
    return out;
}

std::string sessionOutputMessage(const SessionOutput &output) {
    return std::visit(
        [](const auto &value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            // The last branch takes every remaining alternative, so a new one needs its own branch
            // unless connectionInfoNotificationText accepts it.
            if constexpr (std::is_same_v<Value, NotificationBatch>) {
                return notificationBatchMessage(value);
            } else if constexpr (std::is_same_v<Value, CommandCompletion>) {
                return makeCommandResultMessage(value.handle, value.statusCode, UA_StatusCode_name(value.statusCode),
                                                value.retrying);
            } else {
                return makeNotificationMessage({connectionInfoNotificationText(value)});
            }
        },
        output);
}

} // namespace zenk::orvel
