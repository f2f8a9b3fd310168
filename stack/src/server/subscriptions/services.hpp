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

} // namespace ua::subscriptions
