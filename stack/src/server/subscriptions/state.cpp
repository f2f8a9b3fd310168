// The server's subscription state: limits from the configuration, the registry of states by server,
// the polling of history nodes, and the helpers the service files share.
#include "server/subscriptions/state.hpp"

using namespace ua::server;

namespace ua::subscriptions {

namespace {

std::mutex registryMutex;
std::unordered_map<UA_Server *, ServerState *> &registry() {
    static std::unordered_map<UA_Server *, ServerState *> map;
    return map;
}

// ---- polling for the history gathering ----------------------------------------------------------

UA_StatusCode pollStart(UA_Server *server, double intervalMs, void (*tickFn)(UA_Server *, void *), void *data,
                        void (*freeData)(void *), UA_UInt64 *callbackId) {
    ServerState *st = server ? ServerState::of(server) : nullptr;
    if (!st) {
        if (freeData) freeData(data);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    auto poll = std::make_unique<ServerState::Poll>(ServerState::Poll{tickFn, data, freeData});
    UA_UInt64 id = 0;
    UA_StatusCode rc = UA_Server_addRepeatedCallback(
        server,
        [](UA_Server *s, void *p) {
            auto *entry = static_cast<ServerState::Poll *>(p);
            entry->tick(s, entry->data);
        },
        poll.get(), intervalMs, &id);
    if (rc != UA_STATUSCODE_GOOD) {
        if (freeData) freeData(data);
        return rc;
    }
    st->polls[id] = std::move(poll);
    if (callbackId) *callbackId = id;
    return UA_STATUSCODE_GOOD;
}

void pollStop(UA_Server *server, UA_UInt64 callbackId) {
    ServerState *st = server ? ServerState::of(server) : nullptr;
    if (!st) return;
    auto it = st->polls.find(callbackId);
    if (it == st->polls.end()) return;
    UA_Server_removeCallback(server, callbackId);
    if (it->second->freeData) it->second->freeData(it->second->data);
    st->polls.erase(it);
}

UA_StatusCode pollRead(UA_Server *server, const UA_NodeId *nodeId, UA_DataValue *value) {
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = *nodeId;
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    *value = UA_Server_read(server, &rv, UA_TIMESTAMPSTORETURN_BOTH);
    return value->hasStatus && UA_StatusCode_isBad(value->status) ? value->status : UA_STATUSCODE_GOOD;
}

} // namespace

Limits limitsOf(const UA_ServerConfig &c) {
    Limits l;
    auto positive = [](double v, double fallback) { return v > 0 && std::isfinite(v) ? v : fallback; };
    l.minPublishingInterval = positive(c.publishingIntervalLimits.min, l.minPublishingInterval);
    l.maxPublishingInterval =
        std::max(l.minPublishingInterval, positive(c.publishingIntervalLimits.max, l.maxPublishingInterval));
    if (c.lifeTimeCountLimits.max > 0) {
        l.minLifetimeCount = c.lifeTimeCountLimits.min;
        l.maxLifetimeCount = std::max(c.lifeTimeCountLimits.min, c.lifeTimeCountLimits.max);
    }
    if (c.keepAliveCountLimits.max > 0) {
        l.minKeepAliveCount = std::max<UA_UInt32>(1, c.keepAliveCountLimits.min);
        l.maxKeepAliveCount = std::max(l.minKeepAliveCount, c.keepAliveCountLimits.max);
    }
    l.maxNotificationsPerPublish = c.maxNotificationsPerPublish;
    l.enableRetransmissionQueue = c.enableRetransmissionQueue;
    l.maxRetransmissionQueueSize = c.maxRetransmissionQueueSize;
    if (c.samplingIntervalLimits.max > 0) {
        l.minSamplingInterval = std::max(0.0, c.samplingIntervalLimits.min);
        l.maxSamplingInterval = std::max(l.minSamplingInterval, c.samplingIntervalLimits.max);
    }
    if (c.queueSizeLimits.max > 0) {
        l.minQueueSize = std::max<UA_UInt32>(1, c.queueSizeLimits.min);
        l.maxQueueSize = std::max(l.minQueueSize, c.queueSizeLimits.max);
    }
    l.maxEventsPerNode = c.maxEventsPerNode;
    l.maxPublishRequestsPerSession = c.maxPublishReqPerSession;
    l.maxMonitoredItemsPerSubscription = c.maxMonitoredItemsPerSubscription;
    return l;
}

ServerState *ServerState::of(UA_Server *s) {
    std::lock_guard<std::mutex> g(registryMutex);
    auto it = registry().find(s);
    return it == registry().end() ? nullptr : it->second;
}

void ServerState::attach(UA_Server *s, ServerState *st) {
    std::lock_guard<std::mutex> g(registryMutex);
    registry()[s] = st;
}

void ServerState::detach(UA_Server *s) {
    ServerState *st = nullptr;
    {
        std::lock_guard<std::mutex> g(registryMutex);
        auto it = registry().find(s);
        if (it == registry().end()) return;
        st = it->second;
        registry().erase(it);
    }
    st->closing = true;
    if (st->tickId) UA_Server_removeCallback(s, st->tickId);
    delete st;
}

const ua::history::PollDriver pollDriver{pollStart, pollStop, pollRead};

static double engineNow(UA_Server *server) { return static_cast<double>(nowMonotonic(server)) / UA_DATETIME_MSEC; }

void ServerState::wakeTick() {
    engine.setNow(engineNow(server));
    if (!tickIdle || !tickId) return;
    tickIdle = false;
    UA_Server_changeRepeatedCallbackInterval(server, tickId, busyTickMs);
}

void tick(UA_Server *server, void *data) {
    auto *st = static_cast<ServerState *>(data);
    try {
        st->engine.tick(engineNow(server));
    } catch (...) {}
    if (st->engine.empty() && !st->tickIdle) {
        st->tickIdle = true;
        UA_Server_changeRepeatedCallbackInterval(server, st->tickId, ServerState::idleTickMs);
    }
}

void addService(UA_Server *server, int requestType, int responseType, ServiceHandler handler) {
    ServiceEntry e;
    e.requestType = &UA_TYPES[requestType];
    e.responseType = &UA_TYPES[responseType];
    e.handler = handler;
    registerService(server, e);
}

ServerState *stateOrFail(UA_Server *server, UA_ResponseHeader &rh) {
    ServerState *st = ServerState::of(server);
    if (!st)
        rh.serviceResult = UA_STATUSCODE_BADINTERNALERROR;
    else if (!server->config.subscriptionsEnabled)
        rh.serviceResult = UA_STATUSCODE_BADSERVICEUNSUPPORTED;
    else
        st->refreshLimits();
    return rh.serviceResult == UA_STATUSCODE_GOOD ? st : nullptr;
}

Subscription *ownSubscription(ServerState &st, Session *session, UA_UInt32 id) {
    Subscription *s = st.engine.subscription(id);
    return s && !s->local() && s->session() == session ? s : nullptr;
}

Subscription *ownSubscriptionOrFail(ServerState &st, Session *session, UA_UInt32 id, UA_ResponseHeader &rh) {
    Subscription *sub = ownSubscription(st, session, id);
    if (!sub) rh.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    return sub;
}

} // namespace ua::subscriptions
