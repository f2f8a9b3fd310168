// The gathering's link to the server for the poll strategy.
#pragma once

#include "history_util.hpp"

namespace ua::history {

// How a gathering polls: the server installs one driver at start. start registers a repeated
// callback (tick with data every intervalMs) and returns its id; on failure it calls freeData
// itself. stop removes the callback and frees its data (server may be NULL while the gathering
// is cleared: the driver then only frees what it holds). read reads the node's current value.
struct PollDriver {
    UA_StatusCode (*start)(UA_Server *server, double intervalMs, void (*tick)(UA_Server *, void *), void *data,
                           void (*freeData)(void *), UA_UInt64 *callbackId);
    void (*stop)(UA_Server *server, UA_UInt64 callbackId);
    UA_StatusCode (*read)(UA_Server *server, const UA_NodeId *nodeId, UA_DataValue *value);
};

void setPollDriver(const PollDriver *driver);

} // namespace ua::history
