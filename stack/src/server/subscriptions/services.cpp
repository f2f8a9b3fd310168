// The subscription services (create, modify, publishing mode, delete, Publish, Republish) and the
// server's entry points into subscriptions, events and history.
#include "server/subscriptions/state.hpp"

using namespace ua::server;

namespace ua::subscriptions {
namespace {

void createSubscription(ServerState &st, Session *session, const UA_CreateSubscriptionRequest &req,
                        UA_CreateSubscriptionResponse &resp) {
    UA_Server *server = st.server;
    const UA_ServerConfig &c = server->config;
    size_t mine = st.engine.subscriptionCount(session), all = 0;
    st.engine.forEachSubscription([&](Subscription &s) { all += !s.local(); });
    if ((c.maxSubscriptionsPerSession && mine >= c.maxSubscriptionsPerSession) ||
        (c.maxSubscriptions && all >= c.maxSubscriptions)) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
        return;
    }
    SubscriptionSettings s{req.requestedPublishingInterval, req.requestedLifetimeCount, req.requestedMaxKeepAliveCount,
                           req.maxNotificationsPerPublish, req.priority};
    st.wakeTick();
    Subscription *sub = st.engine.createSubscription(session, s);
    server->counters.cumulatedSubscriptions++;
    sub->setPublishingEnabled(req.publishingEnabled);
    resp.subscriptionId = sub->id();
    resp.revisedPublishingInterval = sub->settings().publishingInterval;
    resp.revisedLifetimeCount = sub->settings().lifetimeCount;
    resp.revisedMaxKeepAliveCount = sub->settings().maxKeepAliveCount;
}

void modifySubscription(ServerState &st, Session *session, const UA_ModifySubscriptionRequest &req,
                        UA_ModifySubscriptionResponse &resp) {
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    sub->configure(SubscriptionSettings{req.requestedPublishingInterval, req.requestedLifetimeCount,
                                        req.requestedMaxKeepAliveCount, req.maxNotificationsPerPublish, req.priority});
    resp.revisedPublishingInterval = sub->settings().publishingInterval;
    resp.revisedLifetimeCount = sub->settings().lifetimeCount;
    resp.revisedMaxKeepAliveCount = sub->settings().maxKeepAliveCount;
}

void setPublishingMode(ServerState &st, Session *session, const UA_SetPublishingModeRequest &req,
                       UA_SetPublishingModeResponse &resp) {
    if (!allocResults(&resp.results, &resp.resultsSize, req.subscriptionIdsSize, UA_TYPES_STATUSCODE,
                      resp.responseHeader))
        return;
    for (size_t i = 0; i < req.subscriptionIdsSize; ++i) {
        Subscription *sub = ownSubscription(st, session, req.subscriptionIds[i]);
        if (sub) sub->setPublishingEnabled(req.publishingEnabled);
        resp.results[i] = sub ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    }
}

void deleteSubscriptions(ServerState &st, Session *session, const UA_DeleteSubscriptionsRequest &req,
                         UA_DeleteSubscriptionsResponse &resp) {
    if (!allocResults(&resp.results, &resp.resultsSize, req.subscriptionIdsSize, UA_TYPES_STATUSCODE,
                      resp.responseHeader))
        return;
    for (size_t i = 0; i < req.subscriptionIdsSize; ++i) {
        Subscription *sub = ownSubscription(st, session, req.subscriptionIds[i]);
        resp.results[i] = sub ? st.engine.deleteSubscription(sub->id()) : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    }
}

bool publish(UA_Server *server, Session *session, PendingResponse *pending, const void *request, void *response) {
    auto *req = static_cast<const UA_PublishRequest *>(request);
    auto *resp = static_cast<UA_PublishResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return true;
    // The engine answers through sendPublishResponse, now (the dispatcher sends it) or later.
    pending->requestHandle = req->requestHeader.requestHandle;
    st->inHandler = pending;
    st->answeredInHandler = false;
    st->engine.publish(session, pending, *req);
    st->inHandler = nullptr;
    return st->answeredInHandler;
}

void republish(ServerState &st, Session *session, const UA_RepublishRequest &req, UA_RepublishResponse &resp) {
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    resp.responseHeader.serviceResult = sub->republish(req.retransmitSequenceNumber, resp.notificationMessage);
}

void registerSubscriptionHandlers(UA_Server *server) {
    addService(server, UA_TYPES_CREATESUBSCRIPTIONREQUEST, UA_TYPES_CREATESUBSCRIPTIONRESPONSE,
               subscriptionService<UA_CreateSubscriptionRequest, UA_CreateSubscriptionResponse, createSubscription>);
    addService(server, UA_TYPES_MODIFYSUBSCRIPTIONREQUEST, UA_TYPES_MODIFYSUBSCRIPTIONRESPONSE,
               subscriptionService<UA_ModifySubscriptionRequest, UA_ModifySubscriptionResponse, modifySubscription>);
    addService(server, UA_TYPES_SETPUBLISHINGMODEREQUEST, UA_TYPES_SETPUBLISHINGMODERESPONSE,
               subscriptionService<UA_SetPublishingModeRequest, UA_SetPublishingModeResponse, setPublishingMode>);
    addService(server, UA_TYPES_DELETESUBSCRIPTIONSREQUEST, UA_TYPES_DELETESUBSCRIPTIONSRESPONSE,
               subscriptionService<UA_DeleteSubscriptionsRequest, UA_DeleteSubscriptionsResponse, deleteSubscriptions>);
    addService(server, UA_TYPES_REPUBLISHREQUEST, UA_TYPES_REPUBLISHRESPONSE,
               subscriptionService<UA_RepublishRequest, UA_RepublishResponse, republish>);
    ServiceEntry pub;
    pub.requestType = &UA_TYPES[UA_TYPES_PUBLISHREQUEST];
    pub.responseType = &UA_TYPES[UA_TYPES_PUBLISHRESPONSE];
    pub.asyncHandler = publish;
    registerService(server, pub);
}

} // namespace

void registerSubscriptionServices(UA_Server *server) {
    auto *st = new ServerState(server);
    ServerState::attach(server, st);
    registerSubscriptionHandlers(server);
    registerMonitoredItemServices(server);
    registerHistoryServices(server);
    UA_Server_addServerComponent(server, &st->component, nullptr);
    UA_Server_addRepeatedCallback(server, tick, st, ServerState::idleTickMs, &st->tickId);
    st->tickIdle = true;
    writeCapabilities(server);
    ua::history::setPollDriver(&pollDriver);
}

void sessionClosed(UA_Server *server, Session *session) {
    if (ServerState *st = ServerState::of(server)) st->engine.closeSession(session);
}

size_t clientSubscriptionCount(UA_Server *server) {
    ServerState *st = ServerState::of(server);
    size_t n = 0;
    if (st) st->engine.forEachSubscription([&](Subscription &s) { n += !s.local(); });
    return n;
}

size_t publishingIntervalCount(UA_Server *server) {
    ServerState *st = ServerState::of(server);
    std::set<double> intervals;
    if (st)
        st->engine.forEachSubscription([&](Subscription &s) {
            if (!s.local()) intervals.insert(s.settings().publishingInterval);
        });
    return intervals.size();
}

SessionSubscriptionCounts sessionSubscriptionCounts(UA_Server *server, const Session *session) {
    SessionSubscriptionCounts c;
    ServerState *st = ServerState::of(server);
    if (!st) return c;
    st->engine.forEachSubscription([&](Subscription &s) {
        if (s.local() || s.session() != session) return;
        c.subscriptions++;
        c.monitoredItems += static_cast<UA_UInt32>(s.itemCount());
    });
    c.queuedPublishRequests = static_cast<UA_UInt32>(st->engine.queuedPublishRequests(session));
    return c;
}

UA_StatusCode subscriptionDiagnostics(UA_Server *server, UA_Variant &out) {
    const UA_DataType *type = &UA_TYPES[UA_TYPES_SUBSCRIPTIONDIAGNOSTICSDATATYPE];
    ServerState *st = ServerState::of(server);
    size_t n = st ? clientSubscriptionCount(server) : 0;
    auto *list = static_cast<UA_SubscriptionDiagnosticsDataType *>(UA_Array_new(n, type));
    if (!list) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    size_t i = 0;
    if (st)
        st->engine.forEachSubscription([&](Subscription &s) {
            if (s.local()) return;
            UA_SubscriptionDiagnosticsDataType &d = list[i++];
            if (res == UA_STATUSCODE_GOOD)
                res = UA_NodeId_copy(&static_cast<const Session *>(s.session())->sessionId, &d.sessionId);
            d.subscriptionId = s.id();
            d.priority = s.settings().priority;
            d.publishingInterval = s.settings().publishingInterval;
            d.maxKeepAliveCount = s.settings().maxKeepAliveCount;
            d.maxLifetimeCount = s.settings().lifetimeCount;
            d.maxNotificationsPerPublish = s.settings().maxNotificationsPerPublish;
            d.publishingEnabled = s.publishingEnabled();
            d.currentKeepAliveCount = s.keepAliveCounter();
            d.currentLifetimeCount = s.lifetimeCounter();
            d.unacknowledgedMessageCount = static_cast<UA_UInt32>(s.unacknowledgedCount());
            d.monitoredItemCount = static_cast<UA_UInt32>(s.itemCount());
            s.forEachItem([&](MonitoredItem &item) {
                d.disabledMonitoredItemCount += item.mode() == UA_MONITORINGMODE_DISABLED;
            });
            d.nextSequenceNumber = s.nextSequenceNumber();
        });
    if (res != UA_STATUSCODE_GOOD) {
        UA_Array_delete(list, n, type);
        return res;
    }
    UA_Variant_setArray(&out, list, n, type);
    return UA_STATUSCODE_GOOD;
}

namespace {

// The client subscription when the session owns it; BadUserAccessDenied for another session's.
Subscription *sessionSubscription(UA_Server *server, const Session *session, UA_UInt32 subscriptionId,
                                  UA_StatusCode &status) {
    ServerState *st = ServerState::of(server);
    Subscription *sub = st ? st->engine.subscription(subscriptionId) : nullptr;
    status = !sub || sub->local()        ? UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID
             : sub->session() != session ? UA_STATUSCODE_BADUSERACCESSDENIED
                                         : UA_STATUSCODE_GOOD;
    return status == UA_STATUSCODE_GOOD ? sub : nullptr;
}

} // namespace

UA_StatusCode monitoredItemHandles(UA_Server *server, const Session *session, UA_UInt32 subscriptionId,
                                   std::vector<UA_UInt32> &serverHandles, std::vector<UA_UInt32> &clientHandles) {
    UA_StatusCode status;
    Subscription *sub = sessionSubscription(server, session, subscriptionId, status);
    if (!sub) return status;
    sub->forEachItem([&](MonitoredItem &item) {
        serverHandles.push_back(item.id());
        clientHandles.push_back(item.settings().clientHandle);
    });
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode resendData(UA_Server *server, const Session *session, UA_UInt32 subscriptionId) {
    UA_StatusCode status;
    Subscription *sub = sessionSubscription(server, session, subscriptionId, status);
    if (!sub) return status;
    sub->forEachItem([](MonitoredItem &item) { item.resend(); });
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode checkSubscriptionOwner(UA_Server *server, const Session *session, UA_UInt32 subscriptionId) {
    UA_StatusCode status;
    sessionSubscription(server, session, subscriptionId, status);
    return status;
}

} // namespace ua::subscriptions
