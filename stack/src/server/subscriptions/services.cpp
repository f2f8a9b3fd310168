// The server's subscriptions: the services, local monitored items, events and history services on
// top of the subscription engine and the configured history database.
#include "server/server_internal.hpp"
#include "server/subscriptions/engine.hpp"
#include "server/subscriptions/event.hpp"
#include "server/subscriptions/services.hpp"
#include "server/history/gathering.hpp"

#include <ua/subscriptions.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

using namespace ua::server;

namespace ua::subscriptions {
namespace {

struct LocalItem {
    UA_Server_DataChangeNotificationCallback dataChange = nullptr;
    UA_Server_EventNotificationCallback event = nullptr;
    void *context = nullptr;
};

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

class ServerState;

std::mutex registryMutex;
std::unordered_map<UA_Server *, ServerState *> &registry() {
    static std::unordered_map<UA_Server *, ServerState *> map;
    return map;
}

class ServerState : public Host {
public:
    explicit ServerState(UA_Server *s) : server(s), engine(*this, limitsOf(s->config)) {
        std::memset(static_cast<void *>(&component), 0, sizeof component);
        component.name = UA_STRING(const_cast<char *>("subscriptions"));
        component.free = [](UA_ServerComponent *sc) -> UA_StatusCode {
            detach(sc->server);
            return UA_STATUSCODE_GOOD;
        };
    }

    static ServerState *of(UA_Server *s) {
        std::lock_guard<std::mutex> g(registryMutex);
        auto it = registry().find(s);
        return it == registry().end() ? nullptr : it->second;
    }

    static void detach(UA_Server *s) {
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

    Session *sessionOf(Subscription &sub) { return const_cast<Session *>(static_cast<const Session *>(sub.session())); }

    Subscription &localSubscription() {
        if (!local) {
            SubscriptionSettings settings{engine.limits().minPublishingInterval, 10000, 10, 0, 0};
            local = engine.createSubscription(&server->adminSession, settings, true);
        }
        return *local;
    }

    void refreshLimits() { engine.setLimits(limitsOf(server->config)); }

    // Polled history nodes: the gathering's ticks by callback id.
    struct Poll {
        void (*tick)(UA_Server *, void *);
        void *data;
        void (*freeData)(void *);
    };
    std::unordered_map<UA_UInt64, std::unique_ptr<Poll>> polls;
    ~ServerState() override {
        // The subscriptions go while every member they report to is still alive.
        closing = true;
        engine.answerQueued(UA_STATUSCODE_BADSHUTDOWN);
        std::vector<UA_UInt32> ids;
        engine.forEachSubscription([&](Subscription &sub) { ids.push_back(sub.id()); });
        for (UA_UInt32 id : ids) engine.deleteSubscription(id);
        for (auto &[id, p] : polls)
            if (p->freeData) p->freeData(p->data);
    }

    // ---- Host ----
    // A sample of a variable whose data source answers later comes through the server's
    // asynchronous read; it finds its item again by subscription and item id.
    struct PendingSample {
        ServerState *state;
        UA_UInt32 subscriptionId;
        UA_UInt32 itemId;
    };
    bool sample(MonitoredItem &item, UA_DataValue &out) override {
        Node *node = server->nodes.get(item.target().nodeId);
        if (!node || !node->hasDataSource || item.target().attributeId != UA_ATTRIBUTEID_VALUE) {
            readAttribute(server, sessionOf(item.subscription()), item.target(), item.timestampsToReturn(), &out);
            return true;
        }
        auto *pending = new PendingSample{this, item.subscription().id(), item.id()};
        UA_StatusCode rc = UA_Server_read_async(
            server, &item.target(), item.timestampsToReturn(),
            [](UA_Server *s, void *context, const UA_DataValue *result) {
                auto *p = static_cast<PendingSample *>(context);
                ServerState *st = ServerState::of(s);
                if (st == p->state && result) {
                    Subscription *sub = st->engine.subscription(p->subscriptionId);
                    if (MonitoredItem *it = sub ? sub->item(p->itemId) : nullptr) it->completeSample(*result);
                }
                delete p;
            },
            pending, 0);
        if (rc != UA_STATUSCODE_GOOD) {
            delete pending;
            out.hasStatus = true;
            out.status = rc;
            return true;
        }
        return false;
    }

    void sendPublishResponse(void *ctx, UA_UInt32, UA_PublishResponse &resp) override {
        auto *pending = static_cast<PendingResponse *>(ctx);
        if (!pending) return;
        auto *out = static_cast<UA_PublishResponse *>(pending->response);
        UA_PublishResponse_clear(out);
        *out = resp;
        UA_PublishResponse_init(&resp);
        // A request answered while its handler still runs is sent by the dispatcher.
        if (pending == inHandler) {
            answeredInHandler = true;
            return;
        }
        sendPendingResponse(server, pending);
    }
    PendingResponse *inHandler = nullptr;
    bool answeredInHandler = false;

    void localDataChange(MonitoredItem &item, const UA_DataValue &value) override {
        auto *li = static_cast<LocalItem *>(item.context);
        if (!li || !li->dataChange) return;
        void *nodeContext = nullptr;
        if (Node *n = server->nodes.get(item.target().nodeId)) nodeContext = n->context;
        li->dataChange(server, item.id(), li->context, &item.target().nodeId, nodeContext, item.target().attributeId,
                       &value);
    }

    void localEvent(MonitoredItem &item, const UA_KeyValueMap &fields) override {
        auto *li = static_cast<LocalItem *>(item.context);
        if (li && li->event) li->event(server, item.id(), li->context, fields);
    }

    void itemDeleted(Subscription &sub, MonitoredItem &item) override {
        delete static_cast<LocalItem *>(item.context);
        item.context = nullptr;
        if (closing) return;
        UA_KeyValueMap payload = UA_KEYVALUEMAP_NULL;
        UA_UInt32 subId = sub.id(), itemId = item.id();
        UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("subscription-id")), &subId,
                                 &UA_TYPES[UA_TYPES_UINT32]);
        UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("monitoreditem-id")), &itemId,
                                 &UA_TYPES[UA_TYPES_UINT32]);
        notify(server, UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM_DELETED, payload);
        UA_KeyValueMap_clear(&payload);
    }

    void subscriptionDeleted(Subscription &sub) override {
        if (&sub == local) local = nullptr;
    }

    UA_Server *server;
    UA_ServerComponent component;
    Engine engine;
    Subscription *local = nullptr;
    UA_UInt64 tickId = 0;
    bool closing = false;
};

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

const ua::history::PollDriver pollDriver{pollStart, pollStop, pollRead};

void tick(UA_Server *server, void *data) {
    auto *st = static_cast<ServerState *>(data);
    try {
        st->engine.tick(static_cast<double>(nowMonotonic(server)) / UA_DATETIME_MSEC);
    } catch (...) {}
}

// ---- filter checks against the address space ------------------------------------------------------

class AddressSpaceChecker : public FilterChecker {
public:
    explicit AddressSpaceChecker(UA_Server *s) : server(s) {}
    UA_StatusCode checkOperand(const UA_SimpleAttributeOperand &op) override {
        if (UA_NodeId_isNull(&op.typeDefinitionId)) return UA_STATUSCODE_GOOD;
        Node *n = server->nodes.get(op.typeDefinitionId);
        if (!n || n->nodeClass != UA_NODECLASS_OBJECTTYPE) return UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
        return UA_STATUSCODE_GOOD;
    }
    bool isDataType(const UA_NodeId &id) override {
        Node *n = server->nodes.get(id);
        return n && n->nodeClass == UA_NODECLASS_DATATYPE;
    }
    bool isEventType(const UA_NodeId &id) override {
        Node *n = server->nodes.get(id);
        return n && n->nodeClass == UA_NODECLASS_OBJECTTYPE;
    }
    UA_Server *server;
};

// The EURange property of a variable, for percent deadbands.
std::optional<EuRange> euRangeOf(UA_Server *server, const Node &node) {
    const UA_NodeId hasProperty = UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY);
    const ReferenceKind *k = node.findKind(hasProperty, false);
    if (!k) return std::nullopt;
    for (const UA_ExpandedNodeId &t : k->targets) {
        Node *p = server->nodes.get(t.nodeId);
        if (!p || p->browseName.namespaceIndex != 0 || p->browseName.name.length != 7 ||
            std::memcmp(p->browseName.name.data, "EURange", 7) != 0)
            continue;
        UA_Variant v;
        UA_Variant_init(&v);
        if (__UA_Server_read(server, &p->nodeId, UA_ATTRIBUTEID_VALUE, &v) != UA_STATUSCODE_GOOD) return std::nullopt;
        std::optional<EuRange> r;
        if (UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_RANGE])) {
            auto *range = static_cast<UA_Range *>(v.data);
            r = EuRange{range->low, range->high};
        }
        UA_Variant_clear(&v);
        return r;
    }
    return std::nullopt;
}

template <typename T>
const T *decodedAs(const UA_ExtensionObject &eo, int typeIndex) {
    if ((eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
        eo.content.decoded.type == &UA_TYPES[typeIndex])
        return static_cast<const T *>(eo.content.decoded.data);
    return nullptr;
}

bool filterEmpty(const UA_ExtensionObject &eo) { return eo.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY; }

// Checks and creates one monitored item (a client's or a local one).
void createItem(ServerState &st, Subscription &sub, Session *session, UA_TimestampsToReturn ttr,
                const UA_MonitoredItemCreateRequest &req, UA_MonitoredItemCreateResult &res, MonitoredItem **created) {
    UA_Server *server = st.server;
    UA_MonitoredItemCreateResult_init(&res);
    if (created) *created = nullptr;
    const UA_ReadValueId &rv = req.itemToMonitor;
    if (rv.attributeId < UA_ATTRIBUTEID_NODEID || rv.attributeId > UA_ATTRIBUTEID_ACCESSLEVELEX) {
        res.statusCode = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
        return;
    }
    if (req.monitoringMode > UA_MONITORINGMODE_REPORTING) {
        res.statusCode = UA_STATUSCODE_BADMONITORINGMODEINVALID;
        return;
    }
    Node *node = server->nodes.get(rv.nodeId);
    if (!node) {
        res.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
        return;
    }
    if (rv.indexRange.length > 0) {
        UA_NumericRange range{};
        UA_StatusCode rc = UA_NumericRange_parse(&range, rv.indexRange);
        std::free(range.dimensions);
        if (rc != UA_STATUSCODE_GOOD) {
            res.statusCode = UA_STATUSCODE_BADINDEXRANGEINVALID;
            return;
        }
    }
    if (rv.dataEncoding.name.length > 0) {
        res.statusCode = rv.attributeId == UA_ATTRIBUTEID_VALUE ? UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED
                                                                : UA_STATUSCODE_BADDATAENCODINGINVALID;
        return;
    }
    const UA_MonitoringParameters &p = req.requestedParameters;
    const bool eventItem = rv.attributeId == UA_ATTRIBUTEID_EVENTNOTIFIER;
    MonitoredItem *item = nullptr;
    if (eventItem) {
        if ((node->nodeClass != UA_NODECLASS_OBJECT && node->nodeClass != UA_NODECLASS_VIEW) ||
            !(node->eventNotifier & 0x01)) {
            res.statusCode = UA_STATUSCODE_BADNOTSUPPORTED;
            return;
        }
        const UA_EventFilter *filter = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER);
        if (!filter) {
            res.statusCode =
                filterEmpty(p.filter) ? UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID : UA_STATUSCODE_BADFILTERNOTALLOWED;
            return;
        }
        AddressSpaceChecker checker(server);
        auto *fr = UA_EventFilterResult_new();
        if (!fr) {
            res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
            return;
        }
        UA_StatusCode rc = validateEventFilter(*filter, &checker, *fr);
        bool hasDetail = fr->selectClauseResultsSize > 0 || fr->whereClauseResult.elementResultsSize > 0;
        if (hasDetail || rc != UA_STATUSCODE_GOOD)
            UA_ExtensionObject_setValue(&res.filterResult, fr, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
        else
            UA_EventFilterResult_delete(fr);
        if (rc != UA_STATUSCODE_GOOD) {
            res.statusCode = rc;
            return;
        }
        item = sub.createItem(MonitoredItem::Kind::Event, rv, UA_TIMESTAMPSTORETURN_NEITHER);
        if (!item) {
            res.statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            return;
        }
        item->setEventFilter(*filter);
    } else {
        UA_DataChangeFilter dcf{UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_NONE, 0};
        std::optional<EuRange> range;
        if (!filterEmpty(p.filter)) {
            const UA_DataChangeFilter *f = decodedAs<UA_DataChangeFilter>(p.filter, UA_TYPES_DATACHANGEFILTER);
            if (!f) {
                res.statusCode = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER)
                                     ? UA_STATUSCODE_BADFILTERNOTALLOWED
                                     : UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
                return;
            }
            dcf = *f;
            if (dcf.deadbandType != UA_DEADBANDTYPE_NONE && rv.attributeId != UA_ATTRIBUTEID_VALUE) {
                res.statusCode = UA_STATUSCODE_BADFILTERNOTALLOWED;
                return;
            }
        }
        if (rv.attributeId == UA_ATTRIBUTEID_VALUE) {
            if (node->nodeClass != UA_NODECLASS_VARIABLE && node->nodeClass != UA_NODECLASS_VARIABLETYPE) {
                res.statusCode = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
                return;
            }
            if (!accessRestrictionsMet(session, node)) {
                res.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
                return;
            }
            if (node->nodeClass == UA_NODECLASS_VARIABLE && !(userAccessLevel(server, session, node) & 0x01)) {
                res.statusCode = UA_STATUSCODE_BADNOTREADABLE;
                return;
            }
            if (dcf.deadbandType == UA_DEADBANDTYPE_PERCENT) range = euRangeOf(server, *node);
            UA_StatusCode rc = validateDataChangeFilter(dcf, node->value.value, range);
            if (rc != UA_STATUSCODE_GOOD) {
                res.statusCode = rc;
                return;
            }
        }
        item = sub.createItem(MonitoredItem::Kind::DataChange, rv, ttr);
        if (!item) {
            res.statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            return;
        }
        item->setDataChangeFilter(dcf, range);
    }
    ItemSettings s{p.clientHandle, p.samplingInterval, p.queueSize, p.discardOldest};
    if (!eventItem && node->nodeClass == UA_NODECLASS_VARIABLE && s.samplingInterval >= 0 &&
        s.samplingInterval < node->minimumSamplingInterval)
        s.samplingInterval = node->minimumSamplingInterval;
    item->configure(s);
    item->setMode(req.monitoringMode);
    res.statusCode = UA_STATUSCODE_GOOD;
    res.monitoredItemId = item->id();
    res.revisedSamplingInterval = item->settings().samplingInterval;
    res.revisedQueueSize = item->settings().queueSize;
    if (created) *created = item;
}

// ---- services ---------------------------------------------------------------------------------------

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

// The client's subscription of this session, or null.
Subscription *ownSubscription(ServerState &st, Session *session, UA_UInt32 id) {
    Subscription *s = st.engine.subscription(id);
    return s && !s->local() && s->session() == session ? s : nullptr;
}

template <typename T>
bool allocResults(T **arr, size_t *size, size_t n, int typeIndex, UA_ResponseHeader &rh) {
    if (n == 0) {
        rh.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return false;
    }
    *arr = static_cast<T *>(UA_Array_new(n, &UA_TYPES[typeIndex]));
    if (!*arr) {
        rh.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return false;
    }
    *size = n;
    return true;
}

void createSubscription(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_CreateSubscriptionRequest *>(request);
    auto *resp = static_cast<UA_CreateSubscriptionResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    const UA_ServerConfig &c = server->config;
    size_t mine = st->engine.subscriptionCount(session), all = 0;
    st->engine.forEachSubscription([&](Subscription &s) { all += !s.local(); });
    if ((c.maxSubscriptionsPerSession && mine >= c.maxSubscriptionsPerSession) ||
        (c.maxSubscriptions && all >= c.maxSubscriptions)) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYSUBSCRIPTIONS;
        return;
    }
    SubscriptionSettings s{req->requestedPublishingInterval, req->requestedLifetimeCount,
                           req->requestedMaxKeepAliveCount, req->maxNotificationsPerPublish, req->priority};
    Subscription *sub = st->engine.createSubscription(session, s);
    server->counters.cumulatedSubscriptions++;
    sub->setPublishingEnabled(req->publishingEnabled);
    resp->subscriptionId = sub->id();
    resp->revisedPublishingInterval = sub->settings().publishingInterval;
    resp->revisedLifetimeCount = sub->settings().lifetimeCount;
    resp->revisedMaxKeepAliveCount = sub->settings().maxKeepAliveCount;
}

void modifySubscription(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_ModifySubscriptionRequest *>(request);
    auto *resp = static_cast<UA_ModifySubscriptionResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    sub->configure(SubscriptionSettings{req->requestedPublishingInterval, req->requestedLifetimeCount,
                                        req->requestedMaxKeepAliveCount, req->maxNotificationsPerPublish,
                                        req->priority});
    resp->revisedPublishingInterval = sub->settings().publishingInterval;
    resp->revisedLifetimeCount = sub->settings().lifetimeCount;
    resp->revisedMaxKeepAliveCount = sub->settings().maxKeepAliveCount;
}

void setPublishingMode(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_SetPublishingModeRequest *>(request);
    auto *resp = static_cast<UA_SetPublishingModeResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st || !allocResults(&resp->results, &resp->resultsSize, req->subscriptionIdsSize, UA_TYPES_STATUSCODE,
                             resp->responseHeader))
        return;
    for (size_t i = 0; i < req->subscriptionIdsSize; ++i) {
        Subscription *sub = ownSubscription(*st, session, req->subscriptionIds[i]);
        if (sub) sub->setPublishingEnabled(req->publishingEnabled);
        resp->results[i] = sub ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    }
}

void deleteSubscriptions(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_DeleteSubscriptionsRequest *>(request);
    auto *resp = static_cast<UA_DeleteSubscriptionsResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st || !allocResults(&resp->results, &resp->resultsSize, req->subscriptionIdsSize, UA_TYPES_STATUSCODE,
                             resp->responseHeader))
        return;
    for (size_t i = 0; i < req->subscriptionIdsSize; ++i) {
        Subscription *sub = ownSubscription(*st, session, req->subscriptionIds[i]);
        resp->results[i] = sub ? st->engine.deleteSubscription(sub->id()) : UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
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

void republish(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_RepublishRequest *>(request);
    auto *resp = static_cast<UA_RepublishResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    resp->responseHeader.serviceResult = sub->republish(req->retransmitSequenceNumber, resp->notificationMessage);
}

void createMonitoredItems(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_CreateMonitoredItemsRequest *>(request);
    auto *resp = static_cast<UA_CreateMonitoredItemsResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    if (req->timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    const UA_UInt32 perCall = server->config.maxMonitoredItemsPerCall;
    if (perCall && req->itemsToCreateSize > perCall) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->itemsToCreateSize, UA_TYPES_MONITOREDITEMCREATERESULT,
                      resp->responseHeader))
        return;
    size_t total = 0;
    st->engine.forEachSubscription([&](Subscription &s) { total += s.itemCount(); });
    for (size_t i = 0; i < req->itemsToCreateSize; ++i) {
        if (server->config.maxMonitoredItems && total >= server->config.maxMonitoredItems) {
            resp->results[i].statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            continue;
        }
        createItem(*st, *sub, session, req->timestampsToReturn, req->itemsToCreate[i], resp->results[i], nullptr);
        total += resp->results[i].statusCode == UA_STATUSCODE_GOOD;
    }
}

void modifyMonitoredItems(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_ModifyMonitoredItemsRequest *>(request);
    auto *resp = static_cast<UA_ModifyMonitoredItemsResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    if (req->timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->itemsToModifySize, UA_TYPES_MONITOREDITEMMODIFYRESULT,
                      resp->responseHeader))
        return;
    for (size_t i = 0; i < req->itemsToModifySize; ++i) {
        const UA_MonitoredItemModifyRequest &m = req->itemsToModify[i];
        UA_MonitoredItemModifyResult &r = resp->results[i];
        MonitoredItem *item = sub->item(m.monitoredItemId);
        if (!item) {
            r.statusCode = UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
            continue;
        }
        const UA_MonitoringParameters &p = m.requestedParameters;
        if (item->kind() == MonitoredItem::Kind::Event) {
            const UA_EventFilter *filter = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER);
            if (!filter) {
                r.statusCode = UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
                continue;
            }
            AddressSpaceChecker checker(server);
            auto *fr = UA_EventFilterResult_new();
            UA_StatusCode rc = fr ? validateEventFilter(*filter, &checker, *fr) : UA_STATUSCODE_BADOUTOFMEMORY;
            if (fr && (rc != UA_STATUSCODE_GOOD || fr->selectClauseResultsSize > 0))
                UA_ExtensionObject_setValue(&r.filterResult, fr, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
            else if (fr)
                UA_EventFilterResult_delete(fr);
            if (rc != UA_STATUSCODE_GOOD) {
                r.statusCode = rc;
                continue;
            }
            item->setEventFilter(*filter);
        } else if (!filterEmpty(p.filter)) {
            const UA_DataChangeFilter *f = decodedAs<UA_DataChangeFilter>(p.filter, UA_TYPES_DATACHANGEFILTER);
            Node *node = server->nodes.get(item->target().nodeId);
            if (!f || !node) {
                r.statusCode = f ? UA_STATUSCODE_BADNODEIDUNKNOWN : UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
                continue;
            }
            std::optional<EuRange> range;
            if (f->deadbandType == UA_DEADBANDTYPE_PERCENT) range = euRangeOf(server, *node);
            UA_StatusCode rc = validateDataChangeFilter(*f, node->value.value, range);
            if (rc != UA_STATUSCODE_GOOD) {
                r.statusCode = rc;
                continue;
            }
            item->setDataChangeFilter(*f, range);
        }
        item->configure(ItemSettings{p.clientHandle, p.samplingInterval, p.queueSize, p.discardOldest});
        r.statusCode = UA_STATUSCODE_GOOD;
        r.revisedSamplingInterval = item->settings().samplingInterval;
        r.revisedQueueSize = item->settings().queueSize;
    }
}

void setMonitoringMode(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_SetMonitoringModeRequest *>(request);
    auto *resp = static_cast<UA_SetMonitoringModeResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    if (req->monitoringMode > UA_MONITORINGMODE_REPORTING) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADMONITORINGMODEINVALID;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->monitoredItemIdsSize, UA_TYPES_STATUSCODE,
                      resp->responseHeader))
        return;
    for (size_t i = 0; i < req->monitoredItemIdsSize; ++i) {
        MonitoredItem *item = sub->item(req->monitoredItemIds[i]);
        if (item) item->setMode(req->monitoringMode);
        resp->results[i] = item ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    }
}

void setTriggering(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_SetTriggeringRequest *>(request);
    auto *resp = static_cast<UA_SetTriggeringResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    if (req->linksToAddSize == 0 && req->linksToRemoveSize == 0) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    std::vector<UA_StatusCode> added, removed;
    UA_StatusCode rc = sub->setTriggering(req->triggeringItemId, req->linksToAdd, req->linksToAddSize,
                                          req->linksToRemove, req->linksToRemoveSize, added, removed);
    if (rc != UA_STATUSCODE_GOOD) {
        resp->responseHeader.serviceResult = rc;
        return;
    }
    auto fill = [](const std::vector<UA_StatusCode> &v, UA_StatusCode **arr, size_t *size) {
        if (v.empty()) return;
        *arr = static_cast<UA_StatusCode *>(UA_Array_new(v.size(), &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (!*arr) return;
        std::copy(v.begin(), v.end(), *arr);
        *size = v.size();
    };
    fill(added, &resp->addResults, &resp->addResultsSize);
    fill(removed, &resp->removeResults, &resp->removeResultsSize);
}

void deleteMonitoredItems(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_DeleteMonitoredItemsRequest *>(request);
    auto *resp = static_cast<UA_DeleteMonitoredItemsResponse *>(response);
    ServerState *st = stateOrFail(server, resp->responseHeader);
    if (!st) return;
    Subscription *sub = ownSubscription(*st, session, req->subscriptionId);
    if (!sub) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->monitoredItemIdsSize, UA_TYPES_STATUSCODE,
                      resp->responseHeader))
        return;
    for (size_t i = 0; i < req->monitoredItemIdsSize; ++i) resp->results[i] = sub->deleteItem(req->monitoredItemIds[i]);
}

// ---- history services -------------------------------------------------------------------------------

template <typename Record>
void historyRead(UA_Server *server, Session *session, const UA_HistoryReadRequest &req, UA_HistoryReadResponse &resp,
                 int recordType, auto &&call) {
    const size_t n = req.nodesToReadSize;
    std::vector<Record *> records(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        UA_HistoryReadResult &r = resp.results[i];
        Node *node = server->nodes.get(req.nodesToRead[i].nodeId);
        if (!node) {
            r.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
            continue;
        }
        if (recordType != UA_TYPES_HISTORYEVENT) {
            if (node->nodeClass != UA_NODECLASS_VARIABLE) {
                r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
                continue;
            }
            if (!accessRestrictionsMet(session, node)) {
                r.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
                continue;
            }
            if (!(userAccessLevel(server, session, node) & UA_ACCESSLEVELMASK_HISTORYREAD)) {
                r.statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
                continue;
            }
        } else if (!(node->eventNotifier & 0x04)) { // HistoryRead bit of EventNotifier
            r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            continue;
        }
        records[i] = static_cast<Record *>(UA_new(&UA_TYPES[recordType]));
        if (!records[i])
            r.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
        else
            r.statusCode = UA_STATUSCODE_GOODCALLAGAIN; // marks the nodes handed to the database
    }
    // The database sees every node; the ones refused above keep their status.
    std::vector<UA_StatusCode> refused(n);
    for (size_t i = 0; i < n; ++i) refused[i] = records[i] ? UA_STATUSCODE_GOOD : resp.results[i].statusCode;
    std::vector<Record *> dummy(n);
    for (size_t i = 0; i < n; ++i)
        dummy[i] = records[i] ? records[i] : static_cast<Record *>(UA_new(&UA_TYPES[recordType]));
    call(dummy.data());
    for (size_t i = 0; i < n; ++i) {
        UA_HistoryReadResult &r = resp.results[i];
        if (!records[i]) {
            r.statusCode = refused[i];
            UA_ByteString_clear(&r.continuationPoint);
            UA_delete(dummy[i], &UA_TYPES[recordType]);
            continue;
        }
        if (r.statusCode == UA_STATUSCODE_GOODCALLAGAIN) r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
        UA_ExtensionObject_setValue(&r.historyData, records[i], &UA_TYPES[recordType]);
    }
}

void historyReadService(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_HistoryReadRequest *>(request);
    auto *resp = static_cast<UA_HistoryReadResponse *>(response);
    UA_HistoryDatabase &db = server->config.historyDatabase;
    if (req->timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    const UA_UInt32 limit = server->config.maxNodesPerRead;
    if (limit && req->nodesToReadSize > limit) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->nodesToReadSize, UA_TYPES_HISTORYREADRESULT,
                      resp->responseHeader))
        return;
    const UA_ExtensionObject &d = req->historyReadDetails;
    const UA_NodeId *sid = &session->sessionId;
    void *sctx = session->context;
    auto unsupported = [&] {
        for (size_t i = 0; i < resp->resultsSize; ++i)
            resp->results[i].statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
    };
    try {
        if (auto *raw = decodedAs<UA_ReadRawModifiedDetails>(d, UA_TYPES_READRAWMODIFIEDDETAILS)) {
            if (raw->isReadModified) {
                if (!db.readModified) return unsupported();
                historyRead<UA_HistoryModifiedData>(
                    server, session, *req, *resp, UA_TYPES_HISTORYMODIFIEDDATA, [&](UA_HistoryModifiedData **records) {
                        db.readModified(server, db.context, sid, sctx, &req->requestHeader, raw,
                                        req->timestampsToReturn, req->releaseContinuationPoints, req->nodesToReadSize,
                                        req->nodesToRead, resp, records);
                    });
            } else {
                if (!db.readRaw) return unsupported();
                historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                            [&](UA_HistoryData **records) {
                                                db.readRaw(server, db.context, sid, sctx, &req->requestHeader, raw,
                                                           req->timestampsToReturn, req->releaseContinuationPoints,
                                                           req->nodesToReadSize, req->nodesToRead, resp, records);
                                            });
            }
        } else if (auto *proc = decodedAs<UA_ReadProcessedDetails>(d, UA_TYPES_READPROCESSEDDETAILS)) {
            if (!db.readProcessed) return unsupported();
            historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                        [&](UA_HistoryData **records) {
                                            db.readProcessed(server, db.context, sid, sctx, &req->requestHeader, proc,
                                                             req->timestampsToReturn, req->releaseContinuationPoints,
                                                             req->nodesToReadSize, req->nodesToRead, resp, records);
                                        });
        } else if (auto *at = decodedAs<UA_ReadAtTimeDetails>(d, UA_TYPES_READATTIMEDETAILS)) {
            if (!db.readAtTime) return unsupported();
            historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                        [&](UA_HistoryData **records) {
                                            db.readAtTime(server, db.context, sid, sctx, &req->requestHeader, at,
                                                          req->timestampsToReturn, req->releaseContinuationPoints,
                                                          req->nodesToReadSize, req->nodesToRead, resp, records);
                                        });
        } else if (auto *ev = decodedAs<UA_ReadEventDetails>(d, UA_TYPES_READEVENTDETAILS)) {
            if (!db.readEvent) return unsupported();
            historyRead<UA_HistoryEvent>(
                server, session, *req, *resp, UA_TYPES_HISTORYEVENT, [&](UA_HistoryEvent **records) {
                    db.readEvent(server, db.context, sid, sctx, &req->requestHeader, ev, req->timestampsToReturn,
                                 req->releaseContinuationPoints, req->nodesToReadSize, req->nodesToRead, resp, records);
                });
        } else {
            resp->responseHeader.serviceResult = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
        }
    } catch (...) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADINTERNALERROR;
    }
}

void historyUpdateService(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_HistoryUpdateRequest *>(request);
    auto *resp = static_cast<UA_HistoryUpdateResponse *>(response);
    UA_HistoryDatabase &db = server->config.historyDatabase;
    if (!allocResults(&resp->results, &resp->resultsSize, req->historyUpdateDetailsSize, UA_TYPES_HISTORYUPDATERESULT,
                      resp->responseHeader))
        return;
    const UA_NodeId *sid = &session->sessionId;
    for (size_t i = 0; i < req->historyUpdateDetailsSize; ++i) {
        const UA_ExtensionObject &d = req->historyUpdateDetails[i];
        UA_HistoryUpdateResult &r = resp->results[i];
        const UA_NodeId *nodeId = nullptr;
        auto *upd = decodedAs<UA_UpdateDataDetails>(d, UA_TYPES_UPDATEDATADETAILS);
        auto *delRaw = decodedAs<UA_DeleteRawModifiedDetails>(d, UA_TYPES_DELETERAWMODIFIEDDETAILS);
        auto *delAt = decodedAs<UA_DeleteAtTimeDetails>(d, UA_TYPES_DELETEATTIMEDETAILS);
        nodeId = upd ? &upd->nodeId : delRaw ? &delRaw->nodeId : delAt ? &delAt->nodeId : nullptr;
        if (!nodeId) {
            r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            continue;
        }
        Node *node = server->nodes.get(*nodeId);
        if (!node) {
            r.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
            continue;
        }
        if (!accessRestrictionsMet(session, node)) {
            r.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
            continue;
        }
        if (!(userAccessLevel(server, session, node) & UA_ACCESSLEVELMASK_HISTORYWRITE)) {
            r.statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        try {
            if (upd && db.updateData)
                db.updateData(server, db.context, sid, session->context, &req->requestHeader, upd, &r);
            else if (delRaw && db.deleteRawModified)
                db.deleteRawModified(server, db.context, sid, session->context, &req->requestHeader, delRaw, &r);
            else if (delAt && db.deleteAtTime)
                db.deleteAtTime(server, db.context, sid, session->context, &req->requestHeader, delAt, &r);
            else
                r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
        } catch (...) {
            r.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        }
    }
}

// ---- history capabilities ---------------------------------------------------------------------------

void writeCapabilities(UA_Server *server) {
    const UA_ServerConfig &c = server->config;
    struct Flag {
        UA_UInt32 id;
        UA_Boolean value;
    } flags[] = {
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_ACCESSHISTORYDATACAPABILITY, c.accessHistoryDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_ACCESSHISTORYEVENTSCAPABILITY, c.accessHistoryEventsCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTDATACAPABILITY, c.insertDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_REPLACEDATACAPABILITY, c.replaceDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_UPDATEDATACAPABILITY, c.updateDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETERAWCAPABILITY, c.deleteRawCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETEATTIMECAPABILITY, c.deleteAtTimeDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTEVENTCAPABILITY, c.insertEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_REPLACEEVENTCAPABILITY, c.replaceEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_UPDATEEVENTCAPABILITY, c.updateEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETEEVENTCAPABILITY, c.deleteEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTANNOTATIONCAPABILITY, c.insertAnnotationsCapability},
    };
    for (const Flag &f : flags) {
        UA_NodeId id = UA_NODEID_NUMERIC(0, f.id);
        if (!server->nodes.get(id)) continue;
        UA_Variant v;
        UA_Variant_setScalar(&v, const_cast<UA_Boolean *>(&f.value), &UA_TYPES[UA_TYPES_BOOLEAN]);
        __UA_Server_write(server, &id, UA_ATTRIBUTEID_VALUE, &UA_TYPES[UA_TYPES_VARIANT], &v);
    }
    struct Count {
        UA_UInt32 id;
        UA_UInt32 value;
    } counts[] = {
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_MAXRETURNDATAVALUES, c.maxReturnDataValues},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_MAXRETURNEVENTVALUES, c.maxReturnEventValues},
    };
    for (const Count &k : counts) {
        UA_NodeId id = UA_NODEID_NUMERIC(0, k.id);
        if (!server->nodes.get(id)) continue;
        UA_Variant v;
        UA_Variant_setScalar(&v, const_cast<UA_UInt32 *>(&k.value), &UA_TYPES[UA_TYPES_UINT32]);
        __UA_Server_write(server, &id, UA_ATTRIBUTEID_VALUE, &UA_TYPES[UA_TYPES_VARIANT], &v);
    }
    // The aggregates the default database computes.
    const UA_NodeId folder = UA_NODEID_NUMERIC(0, UA_NS0ID_HISTORYSERVERCAPABILITIES_AGGREGATEFUNCTIONS);
    if (server->nodes.get(folder)) {
        const UA_NodeId organizes = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
        for (UA_UInt32 agg :
             {UA_NS0ID_AGGREGATEFUNCTION_COUNT, UA_NS0ID_AGGREGATEFUNCTION_AVERAGE, UA_NS0ID_AGGREGATEFUNCTION_MINIMUM,
              UA_NS0ID_AGGREGATEFUNCTION_MAXIMUM, UA_NS0ID_AGGREGATEFUNCTION_RANGE, UA_NS0ID_AGGREGATEFUNCTION_START,
              UA_NS0ID_AGGREGATEFUNCTION_END, UA_NS0ID_AGGREGATEFUNCTION_DELTA}) {
            UA_ExpandedNodeId target = UA_EXPANDEDNODEID_NUMERIC(0, agg);
            if (server->nodes.get(target.nodeId)) addReference(server, folder, organizes, target, true);
        }
    }
}

void registerServices(UA_Server *server) {
    auto add = [&](int req, int resp, ServiceHandler h) {
        ServiceEntry e;
        e.requestType = &UA_TYPES[req];
        e.responseType = &UA_TYPES[resp];
        e.handler = h;
        registerService(server, e);
    };
    add(UA_TYPES_CREATESUBSCRIPTIONREQUEST, UA_TYPES_CREATESUBSCRIPTIONRESPONSE, createSubscription);
    add(UA_TYPES_MODIFYSUBSCRIPTIONREQUEST, UA_TYPES_MODIFYSUBSCRIPTIONRESPONSE, modifySubscription);
    add(UA_TYPES_SETPUBLISHINGMODEREQUEST, UA_TYPES_SETPUBLISHINGMODERESPONSE, setPublishingMode);
    add(UA_TYPES_DELETESUBSCRIPTIONSREQUEST, UA_TYPES_DELETESUBSCRIPTIONSRESPONSE, deleteSubscriptions);
    add(UA_TYPES_REPUBLISHREQUEST, UA_TYPES_REPUBLISHRESPONSE, republish);
    add(UA_TYPES_CREATEMONITOREDITEMSREQUEST, UA_TYPES_CREATEMONITOREDITEMSRESPONSE, createMonitoredItems);
    add(UA_TYPES_MODIFYMONITOREDITEMSREQUEST, UA_TYPES_MODIFYMONITOREDITEMSRESPONSE, modifyMonitoredItems);
    add(UA_TYPES_SETMONITORINGMODEREQUEST, UA_TYPES_SETMONITORINGMODERESPONSE, setMonitoringMode);
    add(UA_TYPES_SETTRIGGERINGREQUEST, UA_TYPES_SETTRIGGERINGRESPONSE, setTriggering);
    add(UA_TYPES_DELETEMONITOREDITEMSREQUEST, UA_TYPES_DELETEMONITOREDITEMSRESPONSE, deleteMonitoredItems);
    add(UA_TYPES_HISTORYREADREQUEST, UA_TYPES_HISTORYREADRESPONSE, historyReadService);
    add(UA_TYPES_HISTORYUPDATEREQUEST, UA_TYPES_HISTORYUPDATERESPONSE, historyUpdateService);
    ServiceEntry pub;
    pub.requestType = &UA_TYPES[UA_TYPES_PUBLISHREQUEST];
    pub.responseType = &UA_TYPES[UA_TYPES_PUBLISHRESPONSE];
    pub.asyncHandler = publish;
    registerService(server, pub);
}

// ---- events -----------------------------------------------------------------------------------------

Session *sessionById(UA_Server *server, const UA_NodeId &id) {
    if (UA_NodeId_equal(&id, &server->adminSession.sessionId)) return &server->adminSession;
    auto it = server->sessions.find(id);
    return it == server->sessions.end() ? nullptr : it->second;
}

// The source node and every notifier above it over inverse HasEventSource / HasNotifier references,
// and the Server object.
std::vector<UA_NodeId> notifiersOf(UA_Server *server, const UA_NodeId &source) {
    std::vector<UA_NodeId> out{source};
    const UA_NodeId hasEventSource = UA_NODEID_NUMERIC(0, UA_NS0ID_HASEVENTSOURCE);
    for (size_t i = 0; i < out.size() && out.size() < 1000; ++i) {
        Node *n = server->nodes.get(out[i]);
        if (!n) continue;
        for (const ReferenceKind &k : n->references) {
            if (!k.isInverse || !(UA_NodeId_equal(&k.referenceTypeId, &hasEventSource) ||
                                  isSubtypeOf(server, k.referenceTypeId, hasEventSource)))
                continue;
            for (const UA_ExpandedNodeId &t : k.targets) {
                bool seen = false;
                for (const UA_NodeId &o : out) seen |= UA_NodeId_equal(&o, &t.nodeId);
                if (!seen) out.push_back(t.nodeId);
            }
        }
    }
    UA_NodeId serverObject = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    bool hasServer = false;
    for (const UA_NodeId &o : out) hasServer |= UA_NodeId_equal(&o, &serverObject);
    if (!hasServer) out.push_back(serverObject);
    return out;
}

// Copies the values of the instance's properties (and their children) into the event record.
void fieldsFromInstance(UA_Server *server, EventRecord &ev, const UA_NodeId &instance,
                        std::vector<UA_QualifiedName> &path, int depth) {
    Node *n = server->nodes.get(instance);
    if (!n || depth > 4) return;
    const UA_NodeId hierarchical = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    for (const ReferenceKind &k : n->references) {
        if (k.isInverse || !(UA_NodeId_equal(&k.referenceTypeId, &hierarchical) ||
                             isSubtypeOf(server, k.referenceTypeId, hierarchical)))
            continue;
        for (const UA_ExpandedNodeId &t : k.targets) {
            Node *child = server->nodes.get(t.nodeId);
            if (!child) continue;
            path.push_back(child->browseName);
            if (child->nodeClass == UA_NODECLASS_VARIABLE && child->value.hasValue)
                ev.set(path.data(), path.size(), child->value.value);
            fieldsFromInstance(server, ev, child->nodeId, path, depth + 1);
            path.pop_back();
        }
    }
}

UA_StatusCode emit(UA_Server *server, const UA_EventDescription &d, UA_ByteString *outEventId) {
    if ((d.subscriptionId && !d.sessionId) || (d.monitoredItemId && (!d.sessionId || !d.subscriptionId)))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) return UA_STATUSCODE_BADINTERNALERROR;
    Node *source = server->nodes.get(d.sourceNode);
    if (!source) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    const UA_NodeId baseEvent = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    Node *type = server->nodes.get(d.eventType);
    if (!type || type->nodeClass != UA_NODECLASS_OBJECTTYPE ||
        (!UA_NodeId_equal(&d.eventType, &baseEvent) && !isSubtypeOf(server, d.eventType, baseEvent)))
        return UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
    Engine::Recipients to;
    if (d.sessionId) {
        Session *s = sessionById(server, *d.sessionId);
        if (!s) return UA_STATUSCODE_BADSESSIONIDINVALID;
        to.session = s;
    }
    if (d.subscriptionId) to.subscriptionId = *d.subscriptionId;
    if (d.monitoredItemId) to.monitoredItemId = *d.monitoredItemId;

    try {
        EventRecord ev(d.eventType,
                       [server](const UA_NodeId &t, const UA_NodeId &super) { return isSubtypeOf(server, t, super); });
        if (d.eventInstance) {
            std::vector<UA_QualifiedName> path;
            fieldsFromInstance(server, ev, *d.eventInstance, path, 0);
            ev.setEventNode(*d.eventInstance);
        }
        if (d.eventFields) {
            for (size_t i = 0; i < d.eventFields->mapSize; ++i) {
                const UA_KeyValuePair &kv = d.eventFields->map[i];
                // "a/b" names a nested field.
                std::vector<UA_QualifiedName> path;
                std::vector<std::string> parts;
                std::string name(reinterpret_cast<const char *>(kv.key.name.data), kv.key.name.length);
                size_t start = 0;
                for (size_t pos; (pos = name.find('/', start)) != std::string::npos; start = pos + 1)
                    parts.push_back(name.substr(start, pos - start));
                parts.push_back(name.substr(start));
                for (auto &p : parts)
                    path.push_back(UA_QualifiedName{kv.key.namespaceIndex, UA_STRING(const_cast<char *>(p.c_str()))});
                UA_StatusCode rc = ev.set(path.data(), path.size(), kv.value);
                if (rc != UA_STATUSCODE_GOOD) return rc;
            }
        }
        UA_ByteString eventId;
        UA_StatusCode rc = makeEventId(eventId);
        if (rc != UA_STATUSCODE_GOOD) return rc;
        UA_DateTime now = UA_DateTime_now();
        ev.set("EventId", &eventId, &UA_TYPES[UA_TYPES_BYTESTRING]);
        ev.set("EventType", &d.eventType, &UA_TYPES[UA_TYPES_NODEID]);
        ev.set("SourceNode", &d.sourceNode, &UA_TYPES[UA_TYPES_NODEID]);
        UA_String sourceName = source->browseName.name;
        ev.set("SourceName", &sourceName, &UA_TYPES[UA_TYPES_STRING]);
        if (!ev.get("Time")) ev.set("Time", &now, &UA_TYPES[UA_TYPES_DATETIME]);
        ev.set("ReceiveTime", &now, &UA_TYPES[UA_TYPES_DATETIME]);
        ev.set("Message", &d.message, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        ev.set("Severity", &d.severity, &UA_TYPES[UA_TYPES_UINT16]);

        std::vector<UA_NodeId> notifiers = notifiersOf(server, d.sourceNode);
        st->engine.emitEvent(
            [&](const UA_NodeId &n) {
                for (const UA_NodeId &o : notifiers)
                    if (UA_NodeId_equal(&o, &n)) return true;
                return false;
            },
            ev, to);
        if (outEventId) {
            UA_ByteString_clear(outEventId);
            *outEventId = eventId;
        } else {
            UA_ByteString_clear(&eventId);
        }
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

} // namespace

void registerSubscriptionServices(UA_Server *server) {
    auto *st = new ServerState(server);
    {
        std::lock_guard<std::mutex> g(registryMutex);
        registry()[server] = st;
    }
    registerServices(server);
    UA_Server_addServerComponent(server, &st->component, nullptr);
    UA_Server_addRepeatedCallback(server, tick, st, 10, &st->tickId);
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

using namespace ua::subscriptions;

extern "C" {

UA_MonitoredItemCreateResult
UA_Server_createDataChangeMonitoredItem(UA_Server *server, UA_TimestampsToReturn timestampsToReturn,
                                        const UA_MonitoredItemCreateRequest item, void *monitoredItemContext,
                                        UA_Server_DataChangeNotificationCallback callback) {
    UA_MonitoredItemCreateResult res;
    UA_MonitoredItemCreateResult_init(&res);
    if (!server || !callback) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) {
        res.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        return res;
    }
    if (item.itemToMonitor.attributeId == UA_ATTRIBUTEID_EVENTNOTIFIER) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    try {
        st->refreshLimits();
        MonitoredItem *created = nullptr;
        auto *li = new LocalItem{callback, nullptr, monitoredItemContext};
        Subscription &sub = st->localSubscription();
        // The first sample is taken while the item is created: attach the callback first.
        UA_MonitoringMode mode = item.monitoringMode;
        UA_MonitoredItemCreateRequest disabled = item;
        disabled.monitoringMode = UA_MONITORINGMODE_DISABLED;
        createItem(*st, sub, &server->adminSession, timestampsToReturn, disabled, res, &created);
        if (!created) {
            delete li;
            return res;
        }
        created->context = li;
        created->setMode(mode);
    } catch (...) {
        UA_MonitoredItemCreateResult_clear(&res);
        res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return res;
}

UA_MonitoredItemCreateResult UA_Server_createEventMonitoredItemEx(UA_Server *server,
                                                                  const UA_MonitoredItemCreateRequest item,
                                                                  void *monitoredItemContext,
                                                                  UA_Server_EventNotificationCallback callback) {
    UA_MonitoredItemCreateResult res;
    UA_MonitoredItemCreateResult_init(&res);
    if (!server || !callback || item.itemToMonitor.attributeId != UA_ATTRIBUTEID_EVENTNOTIFIER) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) {
        res.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        return res;
    }
    try {
        st->refreshLimits();
        MonitoredItem *created = nullptr;
        createItem(*st, st->localSubscription(), &server->adminSession, UA_TIMESTAMPSTORETURN_NEITHER, item, res,
                   &created);
        if (created) created->context = new LocalItem{nullptr, callback, monitoredItemContext};
    } catch (...) {
        UA_MonitoredItemCreateResult_clear(&res);
        res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return res;
}

UA_StatusCode UA_Server_deleteMonitoredItem(UA_Server *server, UA_UInt32 monitoredItemId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st || !st->local) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    return st->local->deleteItem(monitoredItemId);
}

UA_UInt32 UA_Server_getLocalSubscriptionId(UA_Server *server) {
    if (!server) return 0;
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    return st && st->local ? st->local->id() : 0;
}

UA_StatusCode UA_Server_createEventEx(UA_Server *server, const UA_EventDescription *description,
                                      UA_ByteString *outEventId) {
    if (!server || !description) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return emit(server, *description, outEventId);
}

UA_StatusCode UA_Server_createEvent(UA_Server *server, const UA_NodeId sourceNode, const UA_NodeId eventType,
                                    UA_UInt16 severity, const UA_LocalizedText message,
                                    const UA_KeyValueMap *eventFields, const UA_NodeId *eventInstance,
                                    UA_ByteString *outEventId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_EventDescription d{sourceNode,    eventType, severity, message, eventFields,
                          eventInstance, nullptr,   nullptr,  nullptr};
    return emit(server, d, outEventId);
}

} // extern "C"
