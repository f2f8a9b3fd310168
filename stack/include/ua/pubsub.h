/* PubSub part of the server configuration: the application hooks, two switches and the message
 * security policies (PubSub-Aes128-CTR and PubSub-Aes256-CTR). */
#ifndef UA_PUBSUB_H_
#define UA_PUBSUB_H_

#include <ua/log.h>
#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UA_Server UA_Server;

/* The kind of a PubSub component in the lifecycle hook. */
typedef enum {
    UA_PUBSUBCOMPONENT_CONNECTION = 0,
    UA_PUBSUBCOMPONENT_WRITERGROUP = 1,
    UA_PUBSUBCOMPONENT_DATASETWRITER = 2,
    UA_PUBSUBCOMPONENT_READERGROUP = 3,
    UA_PUBSUBCOMPONENT_DATASETREADER = 4,
    UA_PUBSUBCOMPONENT_PUBLISHEDDATASET = 5,
    UA_PUBSUBCOMPONENT_SUBSCRIBEDDDATASET = 6
} UA_PubSubComponentType;

#define UA_SECURITY_POLICY_PUBSUB_AES128CTR_URI "http://opcfoundation.org/UA/SecurityPolicy#PubSub-Aes128-CTR"
#define UA_SECURITY_POLICY_PUBSUB_AES256CTR_URI "http://opcfoundation.org/UA/SecurityPolicy#PubSub-Aes256-CTR"

/* One message security policy of PubSub: HMAC-SHA256 signatures and AES in counter mode. Keys come
 * from the security key service as one block: signing key, encrypting key, key nonce. A
 * per-group context holds the keys and the nonce of the message being processed. */
typedef struct UA_PubSubSecurityPolicy UA_PubSubSecurityPolicy;
struct UA_PubSubSecurityPolicy {
    UA_String policyUri;
    size_t signingKeyLength;    /* bytes */
    size_t encryptingKeyLength; /* bytes */
    size_t encryptingBlockSize; /* bytes */
    size_t keyNonceLength;      /* bytes */
    size_t messageNonceLength;  /* bytes */
    size_t signatureSize;       /* bytes */

    /* Create a group context from the three key parts. */
    UA_StatusCode (*newContext)(void *policyContext, const UA_ByteString *signingKey,
                                const UA_ByteString *encryptingKey, const UA_ByteString *keyNonce, void **groupContext);
    void (*deleteContext)(void *groupContext);
    UA_StatusCode (*setSecurityKeys)(void *groupContext, const UA_ByteString *signingKey,
                                     const UA_ByteString *encryptingKey, const UA_ByteString *keyNonce);
    /* The nonce from the security header of the message that is signed or encrypted next. */
    UA_StatusCode (*setMessageNonce)(void *groupContext, const UA_ByteString *nonce);
    /* A fresh message nonce: 4 random bytes, then the UInt32 sequence number. */
    UA_StatusCode (*generateNonce)(void *policyContext, UA_UInt32 sequenceNumber, UA_ByteString *out);

    /* signature must hold signatureSize bytes. */
    UA_StatusCode (*sign)(void *groupContext, const UA_ByteString *message, UA_ByteString *signature);
    UA_StatusCode (*verify)(void *groupContext, const UA_ByteString *message, const UA_ByteString *signature);
    /* In place; counter mode makes both directions the same operation. */
    UA_StatusCode (*encrypt)(void *groupContext, UA_ByteString *data);
    UA_StatusCode (*decrypt)(void *groupContext, UA_ByteString *data);

    void (*clear)(UA_PubSubSecurityPolicy *policy);
    void *policyContext;
    const UA_Logger *logger;
};

UA_StatusCode UA_PubSubSecurityPolicy_Aes128Ctr(UA_PubSubSecurityPolicy *policy, const UA_Logger *logger);
UA_StatusCode UA_PubSubSecurityPolicy_Aes256Ctr(UA_PubSubSecurityPolicy *policy, const UA_Logger *logger);

/* The PubSub record of the server configuration. */
typedef struct {
    /* A component was added (remove false) or is about to be removed; a Bad status refuses. */
    UA_StatusCode (*componentLifecycleCallback)(UA_Server *server, const UA_NodeId id,
                                                const UA_PubSubComponentType componentType, UA_Boolean remove);
    /* A component is about to change its state; the hook may change the target state. */
    void (*beforeStateChangeCallback)(UA_Server *server, const UA_NodeId id, UA_PubSubState *targetState);
    /* A component changed its state. */
    void (*stateChangeCallback)(UA_Server *server, const UA_NodeId id, UA_PubSubState state, UA_StatusCode status);
    UA_Boolean enableDeltaFrames;
    UA_Boolean enableInformationModelMethods;
    size_t securityPoliciesSize;
    UA_PubSubSecurityPolicy *securityPolicies; /* allocated with malloc, cleared entry by entry */
} UA_PubSubConfiguration;

/* Clears every policy, frees the array and resets the hooks and switches. */
void UA_PubSubConfiguration_clear(UA_PubSubConfiguration *config);

#ifdef __cplusplus
}
#endif

#endif /* UA_PUBSUB_H_ */
