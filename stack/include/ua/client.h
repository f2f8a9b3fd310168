/* The OPC UA client: configuration, connection and session, service calls, callbacks.
 *
 * Threads and the lock. A client has no thread of its own. Its state changes under the client lock
 * (recursive; it also takes the event loop's lock), inside the loop's handlers and the client's calls.
 * Everything that reaches application code (state, inactivity and service-processed notifications,
 * completions of asynchronous services, data changes, events, status changes, delete callbacks, timed
 * and repeated callbacks) is queued under the lock and called later, in the order it was queued, with
 * no lock of the library held, one at a time:
 * - on the client's own loop (the stack's loop, not externalEventLoop): after the loop's run, by the
 *   thread in UA_Client_run_iterate or in a synchronous call (which delivers what its waiting brought);
 * - on a loop that others run (externalEventLoop, or an Asio loop): by a thread that runs the loop, in
 *   a delayed callback of the loop (outside an Asio loop's strand, so that other threads go on
 *   running the loop's handlers meanwhile);
 * - during UA_Client_delete: on the deleting thread, before it returns.
 * A callback may call the client (also synchronously, where its thread is not inside the loop's
 * handlers) and may take application locks that other threads hold while they call the client.
 * Notifications of one publish response are delivered together; a monitored item's or subscription's
 * context stays valid until its delete callback has run.
 * Synchronous calls from several threads: while another thread runs the loop (UA_Client_run_iterate,
 * another synchronous call, an application thread of the loop), a synchronous call waits for its
 * answer, which that thread reads; it fails with BadInternalError only when called from inside a
 * handler of the loop (which cannot wait for what runs after it), and with BadTimeout at its limit. */
#ifndef UA_CLIENT_H_
#define UA_CLIENT_H_

#include <ua/eventloop.h>
#include <ua/log.h>
#include <ua/securitypolicy.h>
#include <ua/transport.h>
#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UA_Client;
typedef struct UA_Client UA_Client;

/* Application notifications: the upper 32 bits are the class, the lower the kind. */
typedef UA_UInt64 UA_ApplicationNotificationType;
#define UA_APPLICATIONNOTIFICATIONTYPE_CLIENT ((UA_UInt64)0x800000000)
/* Raised after the response of an asynchronous service request has been handled (after its own
 * callback). The payload is empty. */
#define UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED ((UA_UInt64)0x800000003)

typedef struct UA_ClientConfig {
    void *clientContext;
    UA_Logger *logging; /* owned by the configuration: cleared with it */
    UA_UInt32 timeout;  /* response timeout of service calls and of connecting, ms (default 5000) */
    UA_ApplicationDescription clientDescription;
    UA_String endpointUrl; /* used by the connect functions when they get no URL */

    /* The user identity: an ExtensionObject holding an AnonymousIdentityToken, UserNameIdentityToken,
     * X509IdentityToken or IssuedIdentityToken (decoded). Empty: anonymous. */
    UA_ExtensionObject userIdentityToken;
    UA_String sessionName;
    size_t sessionLocaleIdsSize;
    UA_LocaleId *sessionLocaleIds;
    UA_Boolean noSession;              /* connect opens the secure channel only */
    UA_Boolean noReconnect;            /* a lost channel is not reopened (the client fails with the close status) */
    UA_Boolean noNewSession;           /* after a reconnect, a session that cannot be re-activated is not replaced */
    UA_UInt32 secureChannelLifeTime;   /* requested token lifetime, ms */
    UA_UInt32 requestedSessionTimeout; /* ms */
    UA_ConnectionConfig localConnectionConfig;
    UA_UInt32 connectivityCheckInterval; /* ms; 0: off. Reads the server state when idle that long, or at once
                                            when a request timed out with nothing received since it went out */
    UA_Boolean tcpReuseAddr;
    UA_Boolean httpAllowUnencrypted;
    UA_UInt16 httpTimeout;
    UA_UInt32 httpMaxMsgSize;
    UA_UInt32 httpMaxDecompressedMsgSize;

    /* The endpoint to use. When its securityPolicyUri is empty the client asks the server
     * (GetEndpoints) and selects one that fits securityMode, securityPolicyUri, the available
     * policies and the user identity. */
    UA_EndpointDescription endpoint;
    UA_UserTokenPolicy userTokenPolicy;
    UA_String applicationUri;
    UA_MessageSecurityMode securityMode; /* 0 (invalid): any */
    UA_String securityPolicyUri;         /* empty: any */
    UA_String authSecurityPolicyUri;     /* policy for user-token encryption; empty: the token policy's */

    size_t securityPoliciesSize;
    UA_SecurityPolicy *securityPolicies;
    UA_CertificateGroup certificateVerification; /* judges server certificates (signing policies) */
    /* A server certificate whose extended key usage lacks serverAuth: 0 (default) and 2 log a warning, 1
     * refuses the connection (BadCertificateUseNotAllowed), 3 accepts silently. */
    UA_UInt32 certificateEkuRule;
    size_t authSecurityPoliciesSize;
    UA_SecurityPolicy *authSecurityPolicies;
    /* Send a password over a channel without encryption (refused by default). */
    UA_Boolean allowNonePolicyPassword;
    UA_UInt32 maxTrustListSize;
    UA_UInt32 maxRejectedListSize;

    const UA_DataTypeArray *customDataTypes;
    size_t namespacesSize; /* namespaces the client knows beyond namespace 0 */
    UA_String *namespaces;

    /* Called whenever the channel state, the session state or the connect status changes, with the
     * values of that moment, without the client lock (queued; see the top of this file). */
    void (*stateCallback)(UA_Client *client, UA_SecureChannelState channelState, UA_SessionState sessionState,
                          UA_StatusCode connectStatus);
    void (*globalNotificationCallback)(UA_Client *client, UA_ApplicationNotificationType type,
                                       const UA_KeyValueMap payload);
    /* The connectivity check got no answer in time; the channel is closed right after. */
    void (*inactivityCallback)(UA_Client *client);
    /* A subscription had no publish response within its keep-alive period. */
    void (*subscriptionInactivityCallback)(UA_Client *client, UA_UInt32 subscriptionId, void *subContext);
    /* Reserved for certificate and key handling of the security layer. */
    void *privateKeyPasswordCallback;
    void *certificateCallback;
    void *reserved;

    UA_UInt16 outStandingPublishRequests;
    UA_EventLoop *eventLoop;
    UA_Boolean externalEventLoop; /* the configuration does not free the loop */
} UA_ClientConfig;

/* Defaults: 5000 ms timeout, 10-minute channel lifetime, 20-minute session timeout, the stack's
 * event loop with TCP, UDP and interrupt sources, the None policy in both policy lists, a logger to
 * standard output (info and above), 10 outstanding publish requests. Fields already set are kept
 * where they have a value (event loop, logger). */
UA_StatusCode UA_ClientConfig_setDefault(UA_ClientConfig *config);
/* Frees everything the configuration holds (stopping and freeing its own event loop) and zeroes it. */
void UA_ClientConfig_clear(UA_ClientConfig *config);
/* Sets a UserNameIdentityToken. */
UA_StatusCode UA_ClientConfig_setAuthenticationUsername(UA_ClientConfig *config, const char *username,
                                                        const char *password);
/* Sets an X509IdentityToken with the certificate; the private key signs the user token through an
 * authentication policy made from the certificate and key. */
UA_StatusCode UA_ClientConfig_setAuthenticationCert(UA_ClientConfig *config, UA_ByteString certificateAuth,
                                                    UA_ByteString privateKeyAuth);

/* ------------------------------------------------------------------------------------------ */
/* Life cycle                                                                                  */

/* A client with the default configuration. NULL when out of memory. */
UA_Client *UA_Client_new(void);
/* Takes the configuration's contents over (the record is left zeroed). */
UA_Client *UA_Client_newWithConfig(const UA_ClientConfig *config);
/* Disconnects, answers every outstanding request, drops subscriptions (their delete callbacks run)
 * and frees the client. */
void UA_Client_delete(UA_Client *client);
UA_ClientConfig *UA_Client_getConfig(UA_Client *client);
void *UA_Client_getContext(UA_Client *client);

/* The client lock: recursive; it also takes the event loop's lock. The library never holds it while
 * it calls application code (see the top of this file). */
void UA_Client_lock(UA_Client *client);
void UA_Client_unlock(UA_Client *client);

void UA_Client_getState(UA_Client *client, UA_SecureChannelState *channelState, UA_SessionState *sessionState,
                        UA_StatusCode *connectStatus);
/* The channel is open and, unless the configuration asks for no session, the session activated. */
UA_Boolean UA_Client_isConnectionReady(UA_Client *client);

/* ------------------------------------------------------------------------------------------ */
/* Connecting                                                                                  */

/* endpointUrl NULL: the configured one. The synchronous forms return when the goal is reached or
 * has failed (at most the configured timeout); the asynchronous forms return at once and report
 * through the state callback. */
UA_StatusCode UA_Client_connect(UA_Client *client, const char *endpointUrl);
UA_StatusCode UA_Client_connectAsync(UA_Client *client, const char *endpointUrl);
UA_StatusCode UA_Client_connectSecureChannel(UA_Client *client, const char *endpointUrl);
UA_StatusCode UA_Client_connectSecureChannelAsync(UA_Client *client, const char *endpointUrl);
UA_StatusCode UA_Client_connectUsername(UA_Client *client, const char *endpointUrl, const char *username,
                                        const char *password);
/* Closes the session (CloseSession) and the channel. */
UA_StatusCode UA_Client_disconnect(UA_Client *client);
UA_StatusCode UA_Client_disconnectAsync(UA_Client *client);
/* Closes the channel and keeps the session (it can be activated again on a new channel). */
UA_StatusCode UA_Client_disconnectSecureChannel(UA_Client *client);
UA_StatusCode UA_Client_disconnectSecureChannelAsync(UA_Client *client);
/* Activates the current session again, with the configured identity. */
UA_StatusCode UA_Client_activateCurrentSession(UA_Client *client);
UA_StatusCode UA_Client_activateCurrentSessionAsync(UA_Client *client);
/* Takes over an existing session (its authentication token and last server nonce). */
UA_StatusCode UA_Client_activateSession(UA_Client *client, const UA_NodeId authenticationToken,
                                        const UA_ByteString serverNonce);
UA_StatusCode UA_Client_activateSessionAsync(UA_Client *client, const UA_NodeId authenticationToken,
                                             const UA_ByteString serverNonce);
UA_StatusCode UA_Client_getSessionAuthenticationToken(UA_Client *client, UA_NodeId *authenticationToken,
                                                      UA_ByteString *serverNonce);
/* Renews the channel's security token now. */
UA_StatusCode UA_Client_renewSecureChannel(UA_Client *client);
/* Reverse connections are not offered: BadNotSupported. */
UA_StatusCode UA_Client_startListeningForReverseConnect(UA_Client *client, const UA_String *listenHostnames,
                                                        size_t listenHostnamesLength, UA_UInt16 port);

/* One round of the event loop, waiting at most timeout ms, then the delivery of what it queued for
 * the application, on this thread. Returns the loop's error (BadInternalError while another thread
 * runs the stack's loop), else the connect status (Bad once the connection has failed or closed). */
UA_StatusCode UA_Client_run_iterate(UA_Client *client, UA_UInt32 timeout);
/* Iterates until SIGINT/SIGTERM arrives or an iteration fails. */
UA_StatusCode UA_Client_runUntilInterrupt(UA_Client *client);

/* ------------------------------------------------------------------------------------------ */
/* Channel and session internals                                                               */

typedef struct {
    UA_SecureChannelState state;
    UA_MessageSecurityMode securityMode;
    UA_String endpointUrl;       /* the selected endpoint's URL, else the URL connected to */
    UA_String securityPolicyUri; /* empty before a policy is chosen */
    UA_ByteString serverCertificate;
    UA_ChannelSecurityToken securityToken;
    UA_DateTime nextRenewal; /* wall clock time of the planned renewal; 0 when none */
} UA_ClientChannelInfo;

typedef struct {
    UA_SessionState state;
    UA_NodeId sessionId;
    UA_NodeId authenticationToken;
    UA_ByteString serverNonce;
    UA_String userTokenPolicyId;     /* policyId of the token policy the session uses; empty before one is chosen */
    UA_String authSecurityPolicyUri; /* policy that protects the user token: the token policy's, else the channel's */
} UA_ClientSessionInfo;

/* Deep copies; release with the _clear functions. */
UA_StatusCode UA_Client_getChannelInfo(UA_Client *client, UA_ClientChannelInfo *info);
void UA_ClientChannelInfo_clear(UA_ClientChannelInfo *info);
UA_StatusCode UA_Client_getSessionInfo(UA_Client *client, UA_ClientSessionInfo *info);
void UA_ClientSessionInfo_clear(UA_ClientSessionInfo *info);

/* Connection attributes (namespace 0 keys): "serverDescription" (ApplicationDescription),
 * "securityPolicyUri" (String; BadNotConnected without a channel), "securityMode"
 * (MessageSecurityMode), "errorReason" (String: the reason of the ERR the server closed the last
 * channel with, empty without; always a copy). Unknown keys: BadInternalError. */
UA_StatusCode UA_Client_getConnectionAttribute(UA_Client *client, const UA_QualifiedName key, UA_Variant *outValue);
UA_StatusCode UA_Client_getConnectionAttributeCopy(UA_Client *client, const UA_QualifiedName key, UA_Variant *outValue);
UA_StatusCode UA_Client_getConnectionAttribute_scalar(UA_Client *client, const UA_QualifiedName key,
                                                      const UA_DataType *type, void *outValue);

/* ------------------------------------------------------------------------------------------ */
/* Services                                                                                    */

/* Synchronous: runs the event loop until the response arrives or the timeout passes. Never fails
 * silently: a request that could not be sent or was not answered comes back as a response whose
 * service result says why (BadServerNotConnected, BadSessionNotActivated, BadTimeout, ...). */
void __UA_Client_Service(UA_Client *client, const void *request, const UA_DataType *requestType, void *response,
                         const UA_DataType *responseType);

/* Called exactly once for every accepted request: with the response (borrowed for the call; the
 * callback may take its contents and leave it zeroed), or with a response whose service result is
 * BadTimeout, BadSessionClosed, BadSecureChannelClosed, BadShutdown, ... when the stack ends the
 * request itself. */
typedef void (*UA_ClientAsyncServiceCallback)(UA_Client *client, void *userdata, UA_UInt32 requestId, void *response);

/* Asynchronous: Good when the request was sent (the callback follows), else the reason and no
 * callback: BadServerNotConnected without an open channel, BadSessionNotActivated for a service
 * that needs a session while none is activated. requestId may be NULL. */
UA_StatusCode __UA_Client_AsyncService(UA_Client *client, const void *request, const UA_DataType *requestType,
                                       UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                       void *userdata, UA_UInt32 *requestId);
/* The same with a timeout of its own (ms; 0: the configured one). */
UA_StatusCode __UA_Client_AsyncServiceEx(UA_Client *client, const void *request, const UA_DataType *requestType,
                                         UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                         void *userdata, UA_UInt32 *requestId, UA_UInt32 timeout);

/* The request handle the client put into the header of an outstanding request. */
UA_StatusCode UA_Client_getAsyncRequestHandle(UA_Client *client, UA_UInt32 requestId, UA_UInt32 *requestHandle);
/* Sends Cancel for the request handle and waits for the answer; cancelCount may be NULL. */
UA_StatusCode UA_Client_cancelByRequestHandle(UA_Client *client, UA_UInt32 requestHandle, UA_UInt32 *cancelCount);
UA_StatusCode UA_Client_cancelByRequestId(UA_Client *client, UA_UInt32 requestId, UA_UInt32 *cancelCount);

/* ------------------------------------------------------------------------------------------ */
/* Timed and repeated callbacks                                                                */

typedef void (*UA_ClientCallback)(UA_Client *client, void *data);

/* date: wall clock (UA_DateTime_now scale). */
UA_StatusCode UA_Client_addTimedCallback(UA_Client *client, UA_ClientCallback callback, void *data, UA_DateTime date,
                                         UA_UInt64 *callbackId);
UA_StatusCode UA_Client_addRepeatedCallback(UA_Client *client, UA_ClientCallback callback, void *data,
                                            UA_Double interval_ms, UA_UInt64 *callbackId);
UA_StatusCode UA_Client_changeRepeatedCallbackInterval(UA_Client *client, UA_UInt64 callbackId, UA_Double interval_ms);
void UA_Client_removeCallback(UA_Client *client, UA_UInt64 callbackId);

/* ------------------------------------------------------------------------------------------ */
/* Namespaces and data types                                                                   */

/* The client's namespace table: namespace 0 and the configured namespaces. */
UA_StatusCode UA_Client_getNamespaceUri(UA_Client *client, UA_UInt16 index, UA_String *nsUri);
UA_StatusCode UA_Client_getNamespaceIndex(UA_Client *client, const UA_String nsUri, UA_UInt16 *outIndex);
UA_StatusCode UA_Client_addNamespace(UA_Client *client, const UA_String nsUri, UA_UInt16 *outIndex);

/* Built-in types and the configuration's custom types. */
const UA_DataType *UA_Client_findDataType(UA_Client *client, const UA_NodeId *typeId);

#ifdef __cplusplus
}
#endif

#include <ua/client_highlevel.h>
#include <ua/client_subscriptions.h>

#endif /* UA_CLIENT_H_ */
