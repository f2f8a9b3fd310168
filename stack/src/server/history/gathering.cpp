// History data gatherings: which nodes are historized, with which back end and how their values
// reach it (written values, the application itself, or polling).
#include "gathering.hpp"

#include <new>
#include <unordered_map>

namespace ua::history {
namespace {

constexpr size_t kDefaultPollingIntervalMs = 1000; // when the settings give none

// pollId means something only while polling is true. The two change together in startPoll and
// stopPoll, while settings can be replaced independently of them.
struct NodeEntry {
    UA_HistorizingNodeIdSettings settings{};
    bool polling = false;
    UA_UInt64 pollId = 0;
};

// Reached through the context pointer of the C struct, so its address stays the same when that
// struct is copied by value. Entries are not erased before clearGathering, and unordered_map keeps
// element addresses across a rehash, so pointers from find stay valid until then.
struct Gathering {
    bool circular = false;
    std::unordered_map<NodeKey, NodeEntry, NodeKeyHash> nodes;

    // A null id counts as an unknown node, which is why startPoll may dereference nodeId once the
    // lookup has succeeded. Building the key copies the id and can throw, so callers keep this
    // inside a try block.
    NodeEntry *find(const UA_NodeId *nodeId) {
        if (!nodeId) return nullptr;
        auto it = nodes.find(NodeKey(*nodeId));
        return it == nodes.end() ? nullptr : &it->second;
    }
};

Gathering *gathering(void *ctx) { return static_cast<Gathering *>(ctx); }

// One slot for the whole process: every gathering polls through the same driver, and it stays null
// until setPollDriver is called.
const PollDriver *&pollDriverSlot() {
    static const PollDriver *driver = nullptr;
    return driver;
}

struct PollTarget {
    Gathering *owner;
    NodeKey node;
};

// Looks the node up again on each tick instead of keeping its settings, so a back end changed by
// updateNodeIdSetting takes effect at the next tick.
void pollTick(UA_Server *server, void *data) {
    auto *target = static_cast<PollTarget *>(data);
    try {
        NodeEntry *e = target->owner->find(&target->node.get());
        const PollDriver *driver = pollDriverSlot();
        if (!e || !driver || !e->settings.historizingBackend.serverSetHistoryData) return;
        UA_DataValue value;
        UA_DataValue_init(&value);
        if (driver->read(server, &target->node.get(), &value) == UA_STATUSCODE_GOOD) {
            const UA_HistoryDataBackend &b = e->settings.historizingBackend;
            // historizing is passed as true because the memory back end drops values that come
            // with false. The session arguments are null since no client wrote this value.
            b.serverSetHistoryData(server, b.context, nullptr, nullptr, &target->node.get(), true, &value);
        }
        // Runs after a failed read as well, to release whatever the read left in the value.
        UA_DataValue_clear(&value);
    } catch (...) {}
}

void freePollTarget(void *data) { delete static_cast<PollTarget *>(data); }

UA_StatusCode registerNodeId(UA_Server *, void *ctx, const UA_NodeId *nodeId,
                             const UA_HistorizingNodeIdSettings setting) {
    if (!nodeId) return UA_STATUSCODE_BADINVALIDARGUMENT;
    try {
        Gathering *g = gathering(ctx);
        // Registering a node again replaces its settings but keeps its poll state, so a running
        // poll goes on.
        NodeEntry &e = g->nodes[NodeKey(*nodeId)];
        e.settings = setting;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

UA_StatusCode stopPoll(UA_Server *server, void *ctx, const UA_NodeId *nodeId) {
    try {
        NodeEntry *e = gathering(ctx)->find(nodeId);
        if (!e) return UA_STATUSCODE_BADNODEIDUNKNOWN;
        if (!e->polling) return UA_STATUSCODE_BADNOTFOUND;
        // The driver frees the PollTarget here. Without a driver the entry is still marked as
        // stopped.
        if (const PollDriver *driver = pollDriverSlot()) driver->stop(server, e->pollId);
        e->polling = false;
        e->pollId = 0;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode startPoll(UA_Server *server, void *ctx, const UA_NodeId *nodeId) {
    try {
        Gathering *g = gathering(ctx);
        NodeEntry *e = g->find(nodeId);
        if (!e) return UA_STATUSCODE_BADNODEIDUNKNOWN;
        if (e->settings.historizingUpdateStrategy != UA_HISTORIZINGUPDATESTRATEGY_POLL)
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        // A second start would overwrite pollId and leave the first callback with no id to stop it
        // by.
        if (e->polling) return UA_STATUSCODE_BADINVALIDSTATE;
        const PollDriver *driver = pollDriverSlot();
        if (!driver || !server) return UA_STATUSCODE_BADNOTSUPPORTED;
        auto *target = new PollTarget{g, NodeKey(*nodeId)};
        // An interval of 250 is used as it is, while 0 becomes 1000.
        size_t interval = e->settings.pollingInterval > 0 ? e->settings.pollingInterval : kDefaultPollingIntervalMs;
        UA_UInt64 id = 0;
        UA_StatusCode rc = driver->start(server, static_cast<double>(interval), pollTick, target, freePollTarget, &id);
        if (rc != UA_STATUSCODE_GOOD) return rc; // the driver frees the target on failure
        e->polling = true;
        e->pollId = id;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

UA_Boolean updateNodeIdSetting(UA_Server *, void *ctx, const UA_NodeId *nodeId,
                               const UA_HistorizingNodeIdSettings setting) {
    try {
        NodeEntry *e = gathering(ctx)->find(nodeId);
        if (!e) return false;
        // A running poll keeps the interval it was started with: a change from 1000 to 250 applies
        // after stopPoll and startPoll.
        e->settings = setting;
        return true;
    } catch (...) {
        return false;
    }
}

// The pointer refers to the stored entry, so later updates show through it, and it dangles once
// the gathering is cleared.
const UA_HistorizingNodeIdSettings *getSetting(UA_Server *, void *ctx, const UA_NodeId *nodeId) {
    try {
        NodeEntry *e = gathering(ctx)->find(nodeId);
        return e ? &e->settings : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void setValue(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeId,
              UA_Boolean historizing, const UA_DataValue *value) {
    try {
        NodeEntry *e = gathering(ctx)->find(nodeId);
        // Nodes that are polled or updated by the application ignore written values here, so a
        // value is not stored twice.
        if (!e || e->settings.historizingUpdateStrategy != UA_HISTORIZINGUPDATESTRATEGY_VALUESET) return;
        const UA_HistoryDataBackend &b = e->settings.historizingBackend;
        if (b.serverSetHistoryData)
            b.serverSetHistoryData(server, b.context, sessionId, sessionContext, nodeId, historizing, value);
    } catch (...) {}
}

void clearGathering(UA_HistoryDataGathering *g) {
    if (!g) return;
    Gathering *st = gathering(g->context);
    if (st) {
        // Polls must stop before the delete, because each PollTarget points back to this
        // Gathering.
        if (const PollDriver *driver = pollDriverSlot())
            for (auto &[key, entry] : st->nodes)
                if (entry.polling) driver->stop(nullptr, entry.pollId);
        delete st;
    }
    g->context = nullptr;
}

UA_HistoryDataGathering makeGathering(size_t nodeStoreSize, bool circular) {
    UA_HistoryDataGathering g{};
    auto *st = new (std::nothrow) Gathering();
    // The caller gets a struct whose context and function pointers are all null.
    if (!st) return g;
    st->circular = circular;
    try {
        // Reserving only saves rehashing, so a failure is ignored and the map grows on demand.
        st->nodes.reserve(nodeStoreSize);
    } catch (...) {}
    g.context = st;
    g.clear = clearGathering;
    g.registerNodeId = registerNodeId;
    g.stopPoll = stopPoll;
    g.startPoll = startPoll;
    g.updateNodeIdSetting = updateNodeIdSetting;
    g.getHistorizingSetting = getSetting;
    g.setValue = setValue;
    return g;
}

} // namespace

void setPollDriver(const PollDriver *driver) { pollDriverSlot() = driver; }

} // namespace ua::history

extern "C" UA_HistoryDataGathering UA_HistoryDataGathering_Default(size_t initialNodeIdStoreSize) {
    return ua::history::makeGathering(initialNodeIdStoreSize, false);
}

extern "C" UA_HistoryDataGathering UA_HistoryDataGathering_Circular(size_t initialNodeIdStoreSize) {
    return ua::history::makeGathering(initialNodeIdStoreSize, true);
}
