/* Access control of the server: which identities may activate a session and what a session may do.
 *
 * The record is a set of callbacks the server asks before it acts for a session. A NULL callback
 * allows everything (for the allow* checks) or grants every right (for the masks). The server's own
 * administrative session (local calls) is never checked. */
#ifndef UA_SERVER_ACCESSCONTROL_H_
#define UA_SERVER_ACCESSCONTROL_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct UA_Server;
struct UA_ServerConfig;
struct UA_AccessControl;
typedef struct UA_AccessControl UA_AccessControl;

struct UA_AccessControl {
    void *context;
    void (*clear)(UA_AccessControl *ac);

    /* The user token policies offered with every endpoint. */
    size_t userTokenPoliciesSize;
    UA_UserTokenPolicy *userTokenPolicies;

    /* Checks the identity token of an ActivateSession (a decoded ExtensionObject; an empty one is
     * anonymous). Returns Good or the refusal (BadIdentityTokenInvalid, BadUserAccessDenied,
     * BadIdentityTokenRejected). The context stored in *sessionContext comes back in every later call. */
    UA_StatusCode (*activateSession)(struct UA_Server *server, UA_AccessControl *ac,
                                     const UA_EndpointDescription *endpointDescription,
                                     const UA_ByteString *secureChannelRemoteCertificate, const UA_NodeId *sessionId,
                                     const UA_ExtensionObject *userIdentityToken, void **sessionContext);
    void (*closeSession)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                         void *sessionContext);

    /* Masks the WriteMask (UserWriteMask) and AccessLevel (UserAccessLevel) of a node. */
    UA_UInt32 (*getUserRightsMask)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                   void *sessionContext, const UA_NodeId *nodeId, void *nodeContext);
    UA_Byte (*getUserAccessLevel)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                  void *sessionContext, const UA_NodeId *nodeId, void *nodeContext);
    UA_Boolean (*getUserExecutable)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                    void *sessionContext, const UA_NodeId *methodId, void *methodContext);
    UA_Boolean (*getUserExecutableOnObject)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                            void *sessionContext, const UA_NodeId *methodId, void *methodContext,
                                            const UA_NodeId *objectId, void *objectContext);
    UA_Boolean (*allowAddNode)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                               void *sessionContext, const UA_AddNodesItem *item);
    UA_Boolean (*allowAddReference)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                    void *sessionContext, const UA_AddReferencesItem *item);
    UA_Boolean (*allowDeleteNode)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                  void *sessionContext, const UA_DeleteNodesItem *item);
    UA_Boolean (*allowDeleteReference)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                       void *sessionContext, const UA_DeleteReferencesItem *item);
    UA_Boolean (*allowBrowseNode)(struct UA_Server *server, UA_AccessControl *ac, const UA_NodeId *sessionId,
                                  void *sessionContext, const UA_NodeId *nodeId, void *nodeContext);
};

typedef struct {
    UA_String username;
    UA_String password;
} UA_UsernamePasswordLogin;

/* The default access control: anonymous sessions (when allowed) and user name / password logins
 * (compared in constant time; the list is copied and wiped when cleared). Every node operation is
 * allowed; node-level restrictions come from AccessLevel, WriteMask and role permissions.
 * userTokenPolicyUri: the security policy the password is to be encrypted with (NULL: the
 * channel's). X.509 user certificates are offered and accepted when the configuration's sessionPKI
 * is set up before this call (the server checks each certificate against it and the token's
 * signature). Replaces (clears) the configuration's access control. */
UA_StatusCode UA_AccessControl_default(struct UA_ServerConfig *config, UA_Boolean allowAnonymous,
                                       const UA_ByteString *userTokenPolicyUri, size_t usernamePasswordLoginSize,
                                       const UA_UsernamePasswordLogin *usernamePasswordLogin);

#ifdef __cplusplus
}
#endif

#endif /* UA_SERVER_ACCESSCONTROL_H_ */
