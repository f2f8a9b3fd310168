// The client's internal record. Its state changes under the client lock (recursive); what it hands to the
// application (completions, notifications, callbacks) is queued under the lock and delivered after it.
#pragma once

#include <algorithm>
#include <ua/client.h>

#include "channel/SecureChannel.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ua::client {

// One outstanding service request.
struct AsyncCall {
    std::function<void(void *response)> done; // called exactly once with the response
    const UA_DataType *responseType = nullptr;
    UA_UInt32 requestHandle = 0;
    UA_DateTime deadline = 0; // monotonic
    UA_DateTime sentAt = 0;   // monotonic
    UA_DateTime timeout = 0;  // the request's time-out, which runs again from the last bytes of an answer arriving
    bool notify = false;      // raise the service-processed notification afterwards
    bool publish = false;
    bool ownPublish = false; // the client's own Publish (publish is cleared once it is overdue)
};

struct MonitoredItem {
    UA_UInt32 monitoredItemId = 0;
    UA_UInt32 clientHandle = 0;
    void *context = nullptr;
    bool isEvent = false;
    UA_Client_DataChangeNotificationCallback dataChange = nullptr;
    UA_Client_EventNotificationCallback event = nullptr;
    UA_Client_DeleteMonitoredItemCallback deleteCallback = nullptr;
};

struct Subscription {
    UA_UInt32 subscriptionId = 0;
    void *context = nullptr;
    UA_Double publishingInterval = 0;
    UA_UInt32 maxKeepAliveCount = 0;
    // Sequence numbers as positions that do not wrap (1 is the first): the last one known of (delivered, pending
    // or given up), and the messages that came before one they follow, by position: each an owned copy kept until
    // those before it are in or given up, or null while it is asked for again with Republish.
    UA_UInt64 knownPosition = 0;
    std::map<UA_UInt64, std::shared_ptr<UA_NotificationMessage>> pending;
    UA_Client_NotificationGapCallback gap = nullptr;
    UA_DateTime lastActivity = 0; // monotonic
    UA_Client_StatusChangeNotificationCallback statusChange = nullptr;
    UA_Client_DeleteSubscriptionCallback deleteCallback = nullptr;
    UA_Client_DataChangeBatchCallback dataChangeBatch = nullptr; // when set, instead of the items' callbacks
    std::unordered_map<UA_UInt32, MonitoredItem> items;          // by monitoredItemId
};

enum class Goal { None, SecureChannel, Session };

// The loop's delayed callback that delivers the queue when the loop is run by others than the client's calls.
// Allocated apart from the client: a run the loop already took off its queue may still come after the client
// is gone, and then only frees this record.
struct DeliveryCall {
    UA_DelayedCallback dc{};
    std::mutex mutex;
    std::condition_variable done; // running went back to false
    UA_Client *client = nullptr;  // null once the client is deleted
    bool posted = false;          // queued with the loop
    bool running = false;         // its run is delivering
};

// A publish response whose notifications wait in the outbox, with the block its small values were decoded into
// (given back to the client for the next response when the last delivery that uses them is done).
struct HeldResponse {
    UA_Client *client;
    void *response;
    const UA_DataType *type;
    std::unique_ptr<UA_Byte[]> arena;
    size_t arenaSize;
    ~HeldResponse();
};

} // namespace ua::client

struct UA_Client {
    UA_ClientConfig config;
    std::recursive_mutex mutex;
    int lockDepth = 0; // levels of the client lock its owner holds
    // Blocking calls: the thread that runs the loop for them, and the signal that it ran once or a call finished.
    std::thread::id loopRunner;
    std::condition_variable_any loopRan;

    UA_SecureChannelState channelState = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState sessionState = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode connectStatus = UA_STATUSCODE_GOOD;
    UA_SecureChannelState notifiedChannel = UA_SECURECHANNELSTATE_CLOSED;
    UA_SessionState notifiedSession = UA_SESSIONSTATE_CLOSED;
    UA_StatusCode notifiedStatus = UA_STATUSCODE_GOOD;

    // The client lock, for the channels' events: a loop's callbacks run without it, maybe on threads of their own.
    ua::ChannelOwnerLock channelLock{[](void *c) { UA_Client_lock(static_cast<UA_Client *>(c)); },
                                     [](void *c) { UA_Client_unlock(static_cast<UA_Client *>(c)); }, this};
    std::unique_ptr<ua::SecureChannel> channel;
    std::vector<std::unique_ptr<ua::SecureChannel>> retired; // closing, awaiting their final callback
    ua::client::Goal goal = ua::client::Goal::None;
    bool disconnecting = false; // a disconnect is under way
    bool keepSession = false;   // closing the channel only
    bool switchingEndpoint = false;
    bool reconnecting = false;  // the connection was lost and is being reopened
    bool everConnected = false; // the goal was reached since the last connect call
    bool deleting = false;
    std::string endpointUrl; // what we connect to
    UA_DateTime connectDeadline = 0;
    std::string errorReason; // the ERR reason the last channel was closed with; empty without

    // Endpoint selection
    bool endpointSelected = false;
    UA_EndpointDescription selectedEndpoint;
    UA_UserTokenPolicy selectedTokenPolicy;
    UA_SecurityPolicy discoveryNone; // for GetEndpoints when the None policy is not configured
    bool discoveryNoneReady = false;

    // Session
    UA_NodeId sessionId;
    UA_NodeId authenticationToken;
    UA_ByteString serverNonce;
    UA_ByteString clientNonce;
    UA_ByteString serverCertificate; // from CreateSession

    // Requests
    std::unordered_map<UA_UInt32, ua::client::AsyncCall> calls; // by request id
    UA_UInt32 requestHandleCounter = 0;
    UA_UInt64 housekeepingTimer = 0;
    UA_UInt64 reconnectTimer = 0;
    UA_DateTime lastTraffic = 0;
    bool connectivityCheckPending = false;
    bool connectivityCheckDue = false; // a request timed out with nothing received since it went out

    // Subscriptions
    std::map<UA_UInt32, ua::client::Subscription> subscriptions;
    std::unordered_map<UA_UInt32, std::pair<UA_UInt32, UA_UInt32>> handleIndex; // clientHandle -> (sub, item)
    UA_UInt32 clientHandleCounter = 0;
    size_t publishInFlight = 0;
    size_t publishLimit = 0;          // the most the server keeps (BadTooManyPublishRequests); 0: not known
    UA_DateTime publishHeldUntil = 0; // monotonic; no Publish goes out before (back-off after a fault)
    unsigned publishFaults = 0;       // Publish faults in a row that set a back-off
    std::vector<UA_SubscriptionAcknowledgement> pendingAcks;
    // The block the last publish response's small values were decoded into, kept for the next one.
    std::unique_ptr<UA_Byte[]> publishArena;
    size_t publishArenaSize = 0;
    std::shared_ptr<ua::client::HeldResponse> currentPublish; // while its done callback runs

    // Timed and repeated callbacks (event-loop timer ids)
    struct UserCallback {
        UA_ClientCallback callback;
        void *data;
        bool once;
    };
    std::unordered_map<UA_UInt64, std::unique_ptr<UserCallback>> userCallbacks;

    // Namespace table: index 0 is the OPC UA namespace
    std::vector<std::string> namespaces;

    // What leaves the library, in order: queued under the lock, run by deliverQueued without it.
    std::deque<std::function<void()>> outbox;
    bool delivering = false;                       // a thread is running the outbox
    std::vector<std::thread::id> iteratingThreads; // inside UA_Client_run_iterate, one entry per level
    std::thread::id lastIterating;                 // the last thread that returned from it, and when (monotonic)
    UA_DateTime iterateReturnedAt = 0;
    bool deliveryHandedBack = false;                  // a blocking call's thread got the loop's delivery and left it
    ua::client::DeliveryCall *deliveryCall = nullptr; // for loops that others run
};

namespace ua::client {

constexpr UA_DateTime kMsec = 10000; // one millisecond in DateTime ticks

// Holds the client lock for a scope.
struct ClientLock {
    UA_Client *c;
    explicit ClientLock(UA_Client *client) : c(client) { UA_Client_lock(c); }
    ~ClientLock() { UA_Client_unlock(c); }
    ClientLock(const ClientLock &) = delete;
    ClientLock &operator=(const ClientLock &) = delete;
};

inline UA_DateTime nowMono(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    return el ? el->dateTime_nowMonotonic(el) : UA_DateTime_nowMonotonic();
}

// A step of a connect began (the channel's next state, a request): the connect goes on for its time-out at least.
inline void connectStepStarted(UA_Client *c) {
    if (c->connectDeadline != 0)
        c->connectDeadline =
            std::max(c->connectDeadline, nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec);
}

// How sendRequest sends; the zero values are the defaults.
struct RequestOptions {
    UA_UInt32 timeoutMs = 0;   // 0: the configured timeout
    bool needsSession = false; // refused unless the session is activated
    bool notify = false;       // raise the service-processed notification after the answer
    bool publish = false;      // a Publish request (counted in publishInFlight)
};

// Helpers shared by the client's source files (Client.cpp unless noted).

// Queues application code (a callback, a completion) under the client lock; it runs after the lock is let go,
// in queue order, on the thread that runs the loop.
void toApplication(UA_Client *client, std::function<void()> fn);
// Runs the queue; called with no level of the client lock held and outside the loop's own processing when the
// client runs the loop itself. Another thread already delivering keeps the order: this one returns.
void deliverQueued(UA_Client *client);
// Queues an asynchronous service callback with the response, which it takes over (r is left zeroed).
void queueServiceCallback(UA_Client *client, UA_ClientAsyncServiceCallback callback, void *userdata,
                          UA_UInt32 requestId, void *r, const UA_DataType *responseType);
std::string toStd(const UA_String &s);
bool isNoneUri(const UA_String &uri);
UA_SecurityPolicy *findPolicy(UA_SecurityPolicy *list, size_t n, const UA_String &uri);
void *errorResponse(const UA_DataType *type, UA_StatusCode status); // a response carrying only a status
bool needsSession(const UA_DataType *requestType);
bool hasSessionToken(UA_Client *client);
void clearSession(UA_Client *client);
void dropSession(UA_Client *client, UA_StatusCode status); // answers its requests, drops its subscriptions
void freeRetired(UA_Client *client);
void ensureLoop(UA_Client *client); // starts the event loop and the housekeeping timer
void goalReached(UA_Client *client);
void housekeeping(void *application, void *data);
void notifyState(UA_Client *client);
UA_StatusCode sendRequest(UA_Client *client, const void *request, const UA_DataType *requestType,
                          const UA_DataType *responseType, std::function<void(void *)> done, UA_UInt32 *requestId,
                          RequestOptions options);
// Runs the loop until done() holds (checked under the client lock) or the monotonic limit passes; lets go of the
// client lock while the loop runs. BadTimeout at the limit; the loop's error when it cannot run here.
UA_StatusCode waitUntil(UA_Client *client, UA_DateTime limit, const std::function<bool()> &done);
// hook runs on the response before it is handed over (record keeping of the subscription calls).
void syncService(UA_Client *client, const void *request, const UA_DataType *requestType, void *response,
                 const UA_DataType *responseType, const std::function<void(void *)> &hook = nullptr);
void answerAll(UA_Client *client, UA_StatusCode status, bool publishOnly = false);
void logClient(UA_Client *client, UA_LogLevel level, const char *fmt, ...);
void logClientIn(UA_Client *client, UA_LogLevel level, UA_LogCategory category, const char *fmt, ...);

// The secure channel (ClientChannel.cpp)
void answerOne(UA_Client *client, UA_UInt32 requestId, UA_StatusCode status);
void openChannel(UA_Client *client);
void connectFailed(UA_Client *client, UA_StatusCode status);
void channelOpened(UA_Client *client);
void channelClosed(UA_Client *client, ua::SecureChannel *channel, UA_StatusCode status);

// The session (ClientSession.cpp)
void selectEndpoint(UA_Client *client, UA_GetEndpointsResponse *response);
void createSession(UA_Client *client);
void activateSession(UA_Client *client);

// Subscriptions (ClientSubscriptions.cpp)
void sessionActivated(UA_Client *client);
void dropSubscriptions(UA_Client *client);
void dropSubscription(UA_Client *client, UA_UInt32 subscriptionId);
void checkSubscriptions(UA_Client *client); // publish loop upkeep, called on every housekeeping round
// A Publish past its deadline: no longer outstanding, so that another goes out, but its answer is still taken
// when it comes later, up to the session timeout.
void publishOverdue(UA_Client *client, AsyncCall &call);

} // namespace ua::client
