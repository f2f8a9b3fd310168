// The server's subscription state: the engine, the internal subscription of local items, polled
// history nodes, and the helpers the subscription, monitored-item, history and event files share.
#pragma once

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

namespace ua::subscriptions {

// The subscription files work on the server's internals throughout.
using namespace ua::server;

struct LocalItem {
    UA_Server_DataChangeNotificationCallback dataChange = nullptr;
    UA_Server_EventNotificationCallback event = nullptr;
    void *context = nullptr;
};

Limits limitsOf(const UA_ServerConfig &c);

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

    // The state of a server, null before registration and after detach.
    static ServerState *of(UA_Server *s);
    static void attach(UA_Server *s, ServerState *st);
    // Unregisters the server's state and deletes it.
    static void detach(UA_Server *s);

    Session *sessionOf(Subscription &sub) { return const_cast<Session *>(static_cast<const Session *>(sub.session())); }

    Subscription &localSubscription() {
        if (!local) {
            SubscriptionSettings settings; // default counts
            settings.publishingInterval = engine.limits().minPublishingInterval;
            wakeTick();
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
    // The engine's tick: every busyTickMs while a subscription exists, every idleTickMs without one, so an idle
    // server does not wake for nothing.
    static constexpr double busyTickMs = 10;
    static constexpr double idleTickMs = 1000;
    // Back to the busy tick, with the engine's clock current: call before a subscription is made.
    void wakeTick();

    UA_UInt64 tickId = 0;
    bool tickIdle = false;
    bool closing = false;
};

// The history gathering's polling on the server's timers.
extern const ua::history::PollDriver pollDriver;
// The engine's sampling and publishing tick.
void tick(UA_Server *server, void *data);

// Registers one service handler.
void addService(UA_Server *server, int requestType, int responseType, ServiceHandler handler);

// The state of a server whose subscription services are available (with fresh limits); null with the
// response header's BadInternalError or BadServiceUnsupported otherwise.
ServerState *stateOrFail(UA_Server *server, UA_ResponseHeader &rh);

// The client's subscription of this session, or null.
Subscription *ownSubscription(ServerState &st, Session *session, UA_UInt32 id);
// As ownSubscription; null with BadSubscriptionIdInvalid in the response header.
Subscription *ownSubscriptionOrFail(ServerState &st, Session *session, UA_UInt32 id, UA_ResponseHeader &rh);

// Allocates n results; false with BadNothingToDo (n = 0) or BadOutOfMemory in the response header.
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

template <typename Req, typename Resp>
using SubscriptionServiceBody = void (*)(ServerState &, Session *, const Req &, Resp &);

// A service handler over a body that gets the typed request and response and the server state; the
// body does not run when stateOrFail fails.
template <typename Req, typename Resp, SubscriptionServiceBody<Req, Resp> Body>
void subscriptionService(UA_Server *server, Session *session, const void *request, void *response) {
    auto &resp = *static_cast<Resp *>(response);
    if (ServerState *st = stateOrFail(server, resp.responseHeader))
        Body(*st, session, *static_cast<const Req *>(request), resp);
}

// The decoded content of an extension object of the given type, or null.
template <typename T>
inline const T *decodedAs(const UA_ExtensionObject &eo, int typeIndex) {
    if ((eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
        eo.content.decoded.type == &UA_TYPES[typeIndex])
        return static_cast<const T *>(eo.content.decoded.data);
    return nullptr;
}

// No filter given.
inline bool filterEmpty(const UA_ExtensionObject &eo) { return eo.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY; }

// Checks and creates one monitored item (a client's or a local one).
void createItem(ServerState &st, Subscription &sub, Session *session, UA_TimestampsToReturn ttr,
                const UA_MonitoredItemCreateRequest &req, UA_MonitoredItemCreateResult &res, MonitoredItem **created);

// The services of each file.
void registerMonitoredItemServices(UA_Server *server);
void registerHistoryServices(UA_Server *server);
// The history capability nodes from the configuration.
void writeCapabilities(UA_Server *server);
// Raises an event (UA_Server_createEventEx).
UA_StatusCode emit(UA_Server *server, const UA_EventDescription &d, UA_ByteString *outEventId);

} // namespace ua::subscriptions
