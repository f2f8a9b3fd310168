/* OPC UA TCP transport settings and the states of a secure channel and a session. */
#ifndef UA_TRANSPORT_H_
#define UA_TRANSPORT_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The local limits a connection offers in its Hello (client) or Acknowledge (server). Sizes in bytes.
 * recvBufferSize/sendBufferSize: the largest chunk (at least 8192). localMaxMessageSize and
 * localMaxChunkCount bound what this side accepts (0 means no limit of its own; the stack still caps a
 * message at UA_TRANSPORT_MAXMESSAGESIZE_CAP). The remote limits are filled in by the negotiation. */
typedef struct {
    UA_UInt32 protocolVersion;
    UA_UInt32 recvBufferSize;
    UA_UInt32 sendBufferSize;
    UA_UInt32 localMaxMessageSize;
    UA_UInt32 remoteMaxMessageSize;
    UA_UInt32 localMaxChunkCount;
    UA_UInt32 remoteMaxChunkCount;
} UA_ConnectionConfig;

/* The hard upper bound of one received message, whatever the configuration says. */
#define UA_TRANSPORT_MAXMESSAGESIZE_CAP ((UA_UInt32)256 * 1024 * 1024)

/* 65535-byte chunks, messages up to 32 MiB, any chunk count within that size. */
extern const UA_ConnectionConfig UA_ConnectionConfig_default;

typedef enum {
    UA_SECURECHANNELSTATE_CLOSED = 0,
    UA_SECURECHANNELSTATE_REVERSE_LISTENING = 1,
    UA_SECURECHANNELSTATE_CONNECTING = 2,
    UA_SECURECHANNELSTATE_CONNECTED = 3,
    UA_SECURECHANNELSTATE_REVERSE_CONNECTED = 4,
    UA_SECURECHANNELSTATE_RHE_SENT = 5,
    UA_SECURECHANNELSTATE_HEL_SENT = 6,
    UA_SECURECHANNELSTATE_HEL_RECEIVED = 7,
    UA_SECURECHANNELSTATE_ACK_SENT = 8,
    UA_SECURECHANNELSTATE_ACK_RECEIVED = 9,
    UA_SECURECHANNELSTATE_OPN_SENT = 10,
    UA_SECURECHANNELSTATE_OPEN = 11,
    UA_SECURECHANNELSTATE_CLOSING = 12
} UA_SecureChannelState;

typedef enum {
    UA_SESSIONSTATE_CLOSED = 0,
    UA_SESSIONSTATE_CREATE_REQUESTED = 1,
    UA_SESSIONSTATE_CREATED = 2,
    UA_SESSIONSTATE_ACTIVATE_REQUESTED = 3,
    UA_SESSIONSTATE_ACTIVATED = 4,
    UA_SESSIONSTATE_CLOSING = 5
} UA_SessionState;

#ifdef __cplusplus
}
#endif

#endif /* UA_TRANSPORT_H_ */
