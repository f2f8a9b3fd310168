// Notification records of the subscription and event monitoring service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zenk::orvel {

struct DataChanged {
    std::uint64_t monitoredItem = 0;
    nlohmann::ordered_json value; // the sample in the page's value form
    // The same as the codec's JSON text, well-formed UTF-8, written as it stands; when set, `value` is unused.
    std::string valueJson;

    // The sample as a JSON value, whichever form holds it.
    nlohmann::ordered_json sample() const {
        return valueJson.empty() ? value : nlohmann::ordered_json::parse(valueJson);
    }
};

// The data changes of one flush as the page's item texts, written once: the text holds the items
// {"type":"dataChange","monitoredItem":N,"value":V} comma-separated, each entry its item and where V is.
// Shared and read-only, so that its maker can reuse the storage once every copy is gone.
struct DataChangeRun {
    struct Entry {
        std::uint64_t monitoredItem = 0;
        std::size_t valueOffset = 0;
        std::size_t valueSize = 0;
    };
    struct Data {
        std::string text;
        std::vector<Entry> entries;
    };
    std::shared_ptr<const Data> data;

    const std::string &text() const { return data ? data->text : empty().text; }
    const std::vector<Entry> &entries() const { return data ? data->entries : empty().entries; }
    std::string_view valueJson(const Entry &entry) const {
        return std::string_view(text()).substr(entry.valueOffset, entry.valueSize);
    }
    // The entries as records, for consumers that take them one by one.
    std::vector<DataChanged> changes() const {
        std::vector<DataChanged> out;
        out.reserve(entries().size());
        for (const Entry &e : entries())
            out.push_back(DataChanged{e.monitoredItem, nlohmann::ordered_json(), std::string(valueJson(e))});
        return out;
    }

private:
    static const Data &empty() {
        static const Data none;
        return none;
    }
};

// An ordinary record has dropped 0; a drop notice has key 0, no fields and the dropped count.
struct EventsReceived {
    std::uint64_t monitoredItem = 0;
    std::vector<nlohmann::ordered_json> fields;
    std::vector<std::string> fieldNames; // same count and order as fields
    std::uint64_t dropped = 0;
};

struct ResourceLost {
    std::uint64_t resource = 0; // key of the lost subscription or monitored item
    std::uint32_t status = 0;
};

// Notification messages of a subscription that the server could not deliver, not even again: the changes of its
// items in them are lost.
struct NotificationsLost {
    std::uint64_t subscription = 0; // key of the subscription
    std::uint32_t firstSequenceNumber = 0;
    std::uint32_t lastSequenceNumber = 0;
};

} // namespace zenk::orvel
