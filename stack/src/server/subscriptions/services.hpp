// The server's entry points into subscriptions, events and history.
#pragma once

#include "server/server_internal.hpp"

namespace ua::subscriptions {

// Registers the subscription, monitored-item and history services, the sampling and publishing
// timer and the history capabilities; called once namespace 0 is loaded.
void registerSubscriptionServices(UA_Server *server);
// A session goes: its subscriptions and queued publish requests go with it.
void sessionClosed(UA_Server *server, ua::server::Session *session);

// Subscriptions of client sessions (the internal one not counted); the caller holds the service lock.
size_t clientSubscriptionCount(UA_Server *server);
// Distinct publishing intervals of the client subscriptions.
size_t publishingIntervalCount(UA_Server *server);
// What a client session holds in subscriptions.
struct SessionSubscriptionCounts {
    UA_UInt32 subscriptions = 0;
    UA_UInt32 monitoredItems = 0;
    UA_UInt32 queuedPublishRequests = 0;
};
SessionSubscriptionCounts sessionSubscriptionCounts(UA_Server *server, const ua::server::Session *session);
// An array of one SubscriptionDiagnosticsDataType per client subscription with the settings and counts
// the engine keeps (the other members zero); BadOutOfMemory leaves out empty.
UA_StatusCode subscriptionDiagnostics(UA_Server *server, UA_Variant &out);
// The server and client handles of the items of the session's subscription; BadSubscriptionIdInvalid
// for an unknown subscription, BadUserAccessDenied for another session's.
UA_StatusCode monitoredItemHandles(UA_Server *server, const ua::server::Session *session, UA_UInt32 subscriptionId,
                                   std::vector<UA_UInt32> &serverHandles, std::vector<UA_UInt32> &clientHandles);
// Queues the current values of the data items of the session's subscription for its next publish.
UA_StatusCode resendData(UA_Server *server, const ua::server::Session *session, UA_UInt32 subscriptionId);
// Good when the session owns the subscription; else as above.
UA_StatusCode checkSubscriptionOwner(UA_Server *server, const ua::server::Session *session, UA_UInt32 subscriptionId);

} // namespace ua::subscriptions
