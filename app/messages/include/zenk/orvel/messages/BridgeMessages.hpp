// The envelopes of the texts that a page and the native side exchange: reading a page message and
// building the command result, operation result and notification messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

using BridgeMessageCallback = std::function<void(const json::Value &)>;

// Calls onCommand with the payload of a "command" message whose payload is an object, or
// onOperations with the payload of an "operations" message whose payload is an array, and returns
// true; anything else returns false without calling either. The Value lives only during the call.
bool readBridgeMessage(const std::string &text, const BridgeMessageCallback &onCommand,
                       const BridgeMessageCallback &onOperations);

// {"kind":"commandResult","payload":{"handle":H,"statusCode":S[,"statusCodeName":N][,"retrying":true]}}
std::string makeCommandResultMessage(std::uint64_t handle, std::uint32_t statusCode, const std::string &statusCodeName,
                                     bool retrying);
// {"kind":"result","payload":{"handle":H,"serviceResult":S[,"result":R]}}; R is inserted as given.
std::string makeResultMessage(std::uint64_t handle, std::uint32_t serviceResult, const std::string &result);
// {"kind":"notification","payload":[items...]}; each item is already serialised.
std::string makeNotificationMessage(const std::vector<std::string> &items);

// A notification message sorted by item type for the windows that show each kind.
struct NotificationParts {
    bool isNotification = false;
    std::string text;                             // the whole input when it was not a notification message
    std::vector<std::string> generalItems;        // all but "applicationSettings" and "log"
    std::vector<std::string> settingsItems;       // "applicationSettings"
    std::vector<std::string> profileItems;        // "connectionProfiles" with "preserveSelection":true
    std::vector<std::string> dataChangeItems;     // "dataChange" (also in generalItems)
    std::vector<std::uint64_t> dataChangeHandles; // the "monitoredItem" of each data-change item, 0 without one
    std::vector<std::string> logItems;            // "log"
};

NotificationParts splitNotificationMessage(const std::string &text);

} // namespace zenk::orvel
