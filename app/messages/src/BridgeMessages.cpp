// Reading the page's bridge messages (commands and operations) and writing the result and notification messages.
#include "zenk/orvel/messages/BridgeMessages.hpp"

#include <charconv>

namespace zenk::orvel {

namespace {

// Messages from the page are parsed and handed to a callback by kind, and replies and
// notifications are built by joining JSON text directly. Fragments such as results and
// notification items are inserted as they stand, so callers must pass complete, valid JSON.
// splitNotificationMessage goes the other way and sorts the items of a finished notification into
// lists by type.
void appendUnsigned(std::string &out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion fits and its error can be ignored.
    // to_chars writes no terminator, hence the append up to end.
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    out.append(buffer, end);
}

} // namespace

bool readBridgeMessage(const std::string &text, const BridgeMessageCallback &onCommand,
                       const BridgeMessageCallback &onOperations) {
    const json::Document document{text};
    const json::Value root = document.root();
    if (!root.isObject()) return false;
    std::string kind;
    if (!root.member("kind").getString(kind)) return false;
    const json::Value payload = root.member("payload");
    if (kind == "command" && payload.isObject()) {
        // The callback runs while the local document is still alive; it must not count on that
        // document after returning. A recognised message returns true even when its callback is
        // empty, while a known kind with the wrong payload shape returns false.
        if (onCommand) onCommand(payload);
        return true;
    }
    if (kind == "operations" && payload.isArray()) {
        if (onOperations) onOperations(payload);
        return true;
    }
    return false;
}

std::string makeCommandResultMessage(std::uint64_t handle, std::uint32_t statusCode, const std::string &statusCodeName,
                                     bool retrying) {
    std::string out = "{\"kind\":\"commandResult\",\"payload\":{\"handle\":";
    appendUnsigned(out, handle);
    out += ",\"statusCode\":";
    appendUnsigned(out, statusCode);
    if (!statusCodeName.empty()) {
        out += ",\"statusCodeName\":";
        json::appendQuoted(out, statusCodeName.data(), statusCodeName.size());
    }
    if (retrying) out += ",\"retrying\":true";
    out += "}}";
    return out;
}

std::string makeResultMessage(std::uint64_t handle, std::uint32_t serviceResult, const std::string &result) {
    std::string out;
    out.reserve(64 + result.size());
    out += "{\"kind\":\"result\",\"payload\":{\"handle\":";
    appendUnsigned(out, handle);
    out += ",\"serviceResult\":";
    appendUnsigned(out, serviceResult);
    // An empty result leaves the member out, since nothing after the colon would be invalid JSON.
    // Handle 7, service result 0 and result [1] give
    // {"kind":"result","payload":{"handle":7,"serviceResult":0,"result":[1]}}.
    if (!result.empty()) {
        out += ",\"result\":";
        out += result;
    }
    out += "}}";
    return out;
}

std::string makeNotificationMessage(const std::vector<std::string> &items) {
    // The wrapper takes 36 characters, so 40 covers it, and the extra 1 per item pays for its
    // comma.
    std::size_t size = 40;
    for (const std::string &item : items) size += item.size() + 1;
    std::string out;
    out.reserve(size);
    out += "{\"kind\":\"notification\",\"payload\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += items[i];
    }
    out += "]}";
    return out;
}

NotificationParts splitNotificationMessage(const std::string &text) {
    NotificationParts parts;
    const json::Document document{text};
    const json::Value root = document.root();
    std::string kind;
    if (!root.member("kind").getString(kind) || kind != "notification") {
        parts.text = text;
        return parts;
    }
    parts.isNotification = true;
    for (const json::Value &item : root.member("payload").elements()) {
        std::string type;
        if (!item.member("type").getString(type)) type.clear();
        std::string raw = item.rawText();
        if (type == "connectionProfiles") {
            // The closing brace is cut off to add a member: {"type":"connectionProfiles"} becomes
            // {"type":"connectionProfiles","preserveSelection":true}. The comma is valid because
            // the type member is known to be there. The unflagged original still goes to
            // generalItems below.
            std::string withFlag = raw.substr(0, raw.empty() ? 0 : raw.size() - 1);
            withFlag += ",\"preserveSelection\":true}";
            parts.profileItems.push_back(std::move(withFlag));
        }
        if (type == "applicationSettings") {
            parts.settingsItems.push_back(std::move(raw));
        } else if (type == "log") {
            parts.logItems.push_back(std::move(raw));
        } else {
            if (type == "dataChange") {
                std::uint64_t handle = 0;
                if (!item.member("monitoredItem").getUnsigned(handle)) handle = 0;
                // Handles and items are pushed in pairs, so the same index in both lists means the
                // same change; a missing handle is stored as 0 to keep them aligned.
                parts.dataChangeHandles.push_back(handle);
                parts.dataChangeItems.push_back(raw);
            }
            parts.generalItems.push_back(std::move(raw));
        }
    }
    return parts;
}

} // namespace zenk::orvel
