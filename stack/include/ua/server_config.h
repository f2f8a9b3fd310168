/* The server configuration record and its defaults.
 *
 * A UA_ServerConfig is filled (UA_ServerConfig_setMinimal or by hand), handed to UA_Server_newWithConfig,
 * which takes its content over and zero-fills the given record, and cleared by the server when it is
 * deleted. Every list in it is a counted array that UA_ServerConfig_clear frees. */
#ifndef UA_SERVER_CONFIG_H_
#define UA_SERVER_CONFIG_H_

#include <ua/eventloop.h>
#include <ua/log.h>
#include <ua/types.h>
#include <ua/securitypolicy.h>
#include <ua/server_accesscontrol.h>

#include <ua/history.h>
#include <ua/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UA_Server;
typedef struct UA_Server UA_Server;

/* ------------------------------------------------------------------------------------------ */
/* Rules, ranges, notifications                                                                */

/* How the server treats a questionable request. */
typedef enum {
    UA_RULEHANDLING_DEFAULT = 0,
    UA_RULEHANDLING_ABORT = 1, /* refuse with an error */
    UA_RULEHANDLING_WARN = 2,  /* accept and log a warning */
    UA_RULEHANDLING_ACCEPT = 3 /* accept silently */
} UA_RuleHandling;

typedef struct {
    UA_UInt32 min;
    UA_UInt32 max;
} UA_UInt32Range;

typedef struct {
    UA_Double min;
    UA_Double max;
} UA_DurationRange;

/* Lifecycle of the server. */
typedef enum {
    UA_LIFECYCLESTATE_STOPPED = 0,
    UA_LIFECYCLESTATE_STARTED = 1,
    UA_LIFECYCLESTATE_STOPPING = 2
} UA_LifecycleState;

/* Application notifications: the upper 32 bits are the class, the lower the kind within it. A
 * component or callback gets every notification whose class bits meet its interest mask. */
typedef UA_UInt64 UA_ApplicationNotificationType;
#define UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE 0x0100000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STARTED 0x0100000001ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STOPPING 0x0100000002ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STOPPED 0x0100000003ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL 0x0200000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL_OPENED 0x0200000001ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL_CLOSED 0x0200000002ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SESSION 0x0400000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SESSION_CREATED 0x0400000001ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SESSION_ACTIVATED 0x0400000002ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SESSION_CLOSED 0x0400000003ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SERVICE 0x0800000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SERVICE_BEGIN 0x0800000001ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SERVICE_END 0x0800000002ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_SUBSCRIPTION 0x1000000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM 0x2000000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM_CREATED 0x2000000001ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM_DELETED 0x2000000004ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_AUDIT 0x4000000000ULL
#define UA_APPLICATIONNOTIFICATIONTYPE_CLASSMASK 0xFFFFFFFF00000000ULL

/* payload: key-value pairs of the notification ("session-id", "secure-channel-id", "service-type",
 * "subscription-id", "monitoreditem-id", ...). */
typedef void (*UA_ServerNotificationCallback)(UA_Server *server, UA_ApplicationNotificationType type,
                                              const UA_KeyValueMap payload);

/* ------------------------------------------------------------------------------------------ */
/* Roles                                                                                       */

typedef struct {
    UA_NodeId roleId;
    UA_QualifiedName roleName;
    size_t identityMappingRulesSize;
    UA_IdentityMappingRuleType *identityMappingRules;
    UA_Boolean applicationsExclude;
    size_t applicationsSize;
    UA_String *applications;
    UA_Boolean endpointsExclude;
    size_t endpointsSize;
    UA_EndpointType *endpoints;
} UA_Role;

UA_StatusCode UA_Role_copy(const UA_Role *src, UA_Role *dst);
void UA_Role_clear(UA_Role *role);

/* One preset list of role permissions. */
typedef struct {
    size_t rolePermissionsSize;
    UA_RolePermissionType *rolePermissions;
} UA_RolePermissionSet;

/* ------------------------------------------------------------------------------------------ */
/* Asynchronous operations                                                                     */

/* Called when the server gives up an asynchronous operation (time-out, closed session, cancel)
 * before its result was supplied; context identifies the operation (for a method call the output
 * array the server handed to the method callback). */
typedef void (*UA_AsyncOperationCancelCallback)(UA_Server *server, const void *context);

/* ------------------------------------------------------------------------------------------ */
/* The configuration record                                                                    */

typedef struct UA_ServerConfig {
    void *context;      /* the application's, not interpreted */
    UA_Logger *logging; /* owned; cleared with the configuration */
    UA_BuildInfo buildInfo;
    UA_ApplicationDescription applicationDescription;
    UA_Double shutdownDelay; /* ms between the stop request and the real shutdown */
    void (*lifecycleCallback)(UA_Server *server, UA_LifecycleState state);

    UA_RuleHandling verifyRequestTimestamp;
    UA_RuleHandling allowEmptyVariables;
    UA_RuleHandling clientApplicationUriRule;
    UA_RuleHandling certificateEkuRule;

    const UA_DataTypeArray *customDataTypes; /* not owned */

    /* Networking */
    UA_EventLoop *eventLoop;
    UA_Boolean externalEventLoop; /* true: the loop is not stopped nor freed with the server */
    size_t serverUrlsSize;
    UA_String *serverUrls; /* listen URLs, "opc.tcp://host:port" ("localhost": both loopbacks) */
    UA_Boolean tcpEnabled;
    UA_UInt32 tcpBufSize;    /* receive/send buffer offered in the HEL/ACK exchange */
    UA_UInt32 tcpMaxMsgSize; /* 0: no limit of our own */
    UA_UInt32 tcpMaxChunks;  /* 0: no limit of our own */
    UA_Boolean tcpReuseAddr;

    /* Notifications */
    UA_ServerNotificationCallback globalNotificationCallback;
    UA_ServerNotificationCallback lifecycleNotificationCallback;
    UA_ServerNotificationCallback secureChannelNotificationCallback;
    UA_ServerNotificationCallback sessionNotificationCallback;
    UA_ServerNotificationCallback serviceNotificationCallback;
    UA_ServerNotificationCallback subscriptionNotificationCallback;
    UA_ServerNotificationCallback auditNotificationCallback;

    /* Security: the policies channels may use, the trust lists of channel peers and of user
     * certificates. */
    size_t securityPoliciesSize;
    UA_SecurityPolicy *securityPolicies;
    UA_CertificateGroup secureChannelPKI;
    UA_CertificateGroup sessionPKI;

    /* Endpoints and identities */
    size_t endpointsSize;
    UA_EndpointDescription *endpoints; /* filled from the URLs at start-up when empty */
    UA_AccessControl accessControl;
    /* User names and passwords travel in clear over an unencrypted channel; they are refused
     * there unless this is set. */
    UA_Boolean allowNonePolicyPassword;

    /* Roles */
    size_t rolesSize;
    UA_Role *roles;
    size_t rolePermissionsSize;
    UA_RolePermissionSet *rolePermissions;
    UA_Boolean allPermissionsForAnonymous;

    /* Limits of channels and sessions */
    UA_UInt16 maxSecureChannels;
    /* Deadlines (ms; 0: none) for connections that hold a channel slot without using it: the whole
     * HEL after the connection is accepted, the OpenSecureChannel request after the ACK, and an
     * activated session on an open channel. When every slot is taken, the oldest channel without
     * an activated session is closed to make room for a new connection. */
    UA_UInt32 helloTimeout;
    UA_UInt32 openSecureChannelTimeout;
    UA_UInt32 channelWithoutSessionTimeout;
    UA_UInt32 maxSecurityTokenLifetime; /* ms */
    UA_UInt16 maxSessions;
    UA_Double maxSessionTimeout;        /* ms */
    UA_UInt32 reverseReconnectInterval; /* ms */

    /* Limits of the services (0: no limit) */
    UA_UInt32 maxNodesPerRead;
    UA_UInt32 maxNodesPerWrite;
    UA_UInt32 maxNodesPerMethodCall;
    UA_UInt32 maxNodesPerBrowse;
    UA_UInt32 maxNodesPerRegisterNodes;
    UA_UInt32 maxNodesPerTranslateBrowsePathsToNodeIds;
    UA_UInt32 maxNodesPerNodeManagement;
    UA_UInt32 maxMonitoredItemsPerCall;
    UA_UInt32 maxReferencesPerNode;

    /* Asynchronous operations */
    UA_Double asyncOperationTimeout;   /* ms; 0: none */
    size_t maxAsyncOperationQueueSize; /* 0: no limit */
    UA_AsyncOperationCancelCallback asyncOperationCancelCallback;

    /* Node store and instantiation */
    void *nodestore;                      /* the server's node store, set by the server */
    UA_Boolean modellingRulesOnInstances; /* add HasModellingRule references to instance children */
    UA_Boolean copyMethodsOnInstances;    /* copy mandatory methods into instances (else reference them) */

    /* Discovery */
    UA_UInt32 registeredServerCleanupTimeout; /* s; 0: registered servers never expire */

    /* Subscriptions and monitored items */
    UA_Boolean subscriptionsEnabled;
    UA_UInt32 maxSubscriptions;
    UA_UInt32 maxSubscriptionsPerSession;
    UA_DurationRange publishingIntervalLimits;
    UA_UInt32Range lifeTimeCountLimits;
    UA_UInt32Range keepAliveCountLimits;
    UA_UInt32 maxNotificationsPerPublish;
    UA_Boolean enableRetransmissionQueue;
    UA_UInt32 maxRetransmissionQueueSize;
    UA_UInt32 maxEventsPerNode;
    UA_UInt32 maxMonitoredItems;
    UA_UInt32 maxMonitoredItemsPerSubscription;
    UA_DurationRange samplingIntervalLimits;
    UA_UInt32Range queueSizeLimits;
    UA_UInt32 maxPublishReqPerSession;

    /* History */
    UA_Boolean historizingEnabled;
    UA_Boolean accessHistoryDataCapability;
    UA_Boolean accessHistoryEventsCapability;
    UA_UInt32 maxReturnDataValues;
    UA_UInt32 maxReturnEventValues;
    UA_Boolean insertDataCapability;
    UA_Boolean insertEventCapability;
    UA_Boolean insertAnnotationsCapability;
    UA_Boolean replaceDataCapability;
    UA_Boolean replaceEventCapability;
    UA_Boolean updateDataCapability;
    UA_Boolean updateEventCapability;
    UA_Boolean deleteRawCapability;
    UA_Boolean deleteEventCapability;
    UA_Boolean deleteAtTimeDataCapability;
    UA_HistoryDatabase historyDatabase; /* cleared with the configuration */

    /* PubSub */
    UA_Boolean pubsubEnabled;
    UA_PubSubConfiguration pubSubConfig; /* cleared with the configuration */
} UA_ServerConfig;

/* A minimal configuration: the stack's own event loop with TCP and interrupts, one listen URL
 * "opc.tcp://:port" (every interface), the None endpoint, anonymous access, default limits.
 * certificate may be NULL. sendBufferSize and recvBufferSize 0 take the defaults. On failure the
 * record is cleared. */
UA_StatusCode UA_ServerConfig_setMinimalCustomBuffer(UA_ServerConfig *config, UA_UInt16 portNumber,
                                                     const UA_ByteString *certificate, UA_UInt32 sendBufferSize,
                                                     UA_UInt32 recvBufferSize);
static inline UA_StatusCode UA_ServerConfig_setMinimal(UA_ServerConfig *config, UA_UInt16 portNumber,
                                                       const UA_ByteString *certificate) {
    return UA_ServerConfig_setMinimalCustomBuffer(config, portNumber, certificate, 0, 0);
}
/* Appends the signing and encrypting policies the certificate's key can serve, each with the
 * certificate and private key (DER or PEM): Basic128Rsa15, Basic256, Basic256Sha256,
 * Aes128_Sha256_RsaOaep and Aes256_Sha256_RsaPss for an RSA key, ECC_nistP256 for a P-256 key.
 * Policies already in the list stay as they are. Endpoints (Sign and SignAndEncrypt for each) follow
 * from the list when the configuration names none. BadCertificateInvalid when no policy accepts the
 * pair. */
UA_StatusCode UA_ServerConfig_addAllSecurityPolicies(UA_ServerConfig *config, const UA_ByteString *certificate,
                                                     const UA_ByteString *privateKey);

/* The minimal configuration on port 4840. */
UA_StatusCode UA_ServerConfig_setDefault(UA_ServerConfig *config);

/* Frees everything the record holds (the event loop too unless it is external) and zeroes it. */
void UA_ServerConfig_clear(UA_ServerConfig *config);

/* The stack's software version, as setMinimal writes it into buildInfo. */
#define UA_STACK_SOFTWARE_VERSION "0.9.0-zo"

#ifdef __cplusplus
}
#endif

#endif /* UA_SERVER_CONFIG_H_ */
