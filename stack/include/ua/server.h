/* The OPC UA server: lifecycle, node management, attribute access, browsing, methods, timers.
 *
 * Every function takes the server's service lock itself (a recursive mutex, see UA_Server_lock), so
 * the functions may be called from any thread and from inside every callback the server makes. */
#ifndef UA_SERVER_H_
#define UA_SERVER_H_

#include <ua/nodeids.h>
#include <ua/server_config.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the AccessLevel attribute. */
#define UA_ACCESSLEVELMASK_READ (0x01u << 0)
#define UA_ACCESSLEVELMASK_CURRENTREAD (0x01u << 0)
#define UA_ACCESSLEVELMASK_WRITE (0x01u << 1)
#define UA_ACCESSLEVELMASK_CURRENTWRITE (0x01u << 1)
#define UA_ACCESSLEVELMASK_HISTORYREAD (0x01u << 2)
#define UA_ACCESSLEVELMASK_HISTORYWRITE (0x01u << 3)
#define UA_ACCESSLEVELMASK_SEMANTICCHANGE (0x01u << 4)
#define UA_ACCESSLEVELMASK_STATUSWRITE (0x01u << 5)
#define UA_ACCESSLEVELMASK_TIMESTAMPWRITE (0x01u << 6)

/* ------------------------------------------------------------------------------------------ */
/* Creation and lifecycle                                                                      */

/* A server on the minimal configuration (port 4840). NULL when out of memory. */
UA_Server *UA_Server_new(void);
/* Takes the content of the record over (the record is zero-filled on success). NULL on failure,
 * the record is then untouched. */
UA_Server *UA_Server_newWithConfig(UA_ServerConfig *config);
/* A server from a JSON configuration document (the keys are the UA_ServerConfig field names; see
 * docs/stack.md). NULL when the document is not accepted. */
UA_Server *UA_Server_newFromFile(const UA_ByteString json);
/* Shuts a started server down, frees the server with its configuration. */
UA_StatusCode UA_Server_delete(UA_Server *server);
UA_ServerConfig *UA_Server_getConfig(UA_Server *server);

/* Starts the event loop (unless external and already running), the listeners and the components. */
UA_StatusCode UA_Server_run_startup(UA_Server *server);
/* One round of the event loop. waitInternal: wait for network activity until the next scheduled
 * work is due (at most 50 ms); otherwise only process what is ready. Returns the time until the
 * next scheduled work in ms. */
UA_UInt16 UA_Server_run_iterate(UA_Server *server, UA_Boolean waitInternal);
/* Closes listeners, channels and sessions and stops the components; the event loop when internal. */
UA_StatusCode UA_Server_run_shutdown(UA_Server *server);
/* startup, iterate while *running, shutdown. */
UA_StatusCode UA_Server_run(UA_Server *server, const volatile UA_Boolean *running);
/* run until SIGINT or SIGTERM. */
UA_StatusCode UA_Server_runUntilInterrupt(UA_Server *server);
UA_LifecycleState UA_Server_getLifecycleState(UA_Server *server);

/* The service lock: the event loop's lock (when it has one), then the server's recursive mutex.
 * Every service and every public function takes it; callbacks of the server run with it held. */
void UA_Server_lock(UA_Server *server);
void UA_Server_unlock(UA_Server *server);

/* ------------------------------------------------------------------------------------------ */
/* Components                                                                                  */

/* A part of the server with its own lifecycle. The server starts the components at start-up,
 * stops them at shutdown and frees them (free) when it is deleted. */
typedef struct UA_ServerComponent {
    UA_String name;
    UA_UInt64 identifier; /* assigned when added */
    void (*notificationCallback)(struct UA_ServerComponent *sc, UA_ApplicationNotificationType type,
                                 const UA_KeyValueMap payload);
    UA_ApplicationNotificationType notificationInterest; /* class bits, see the notification types */
    UA_LifecycleState state;
    UA_StatusCode (*start)(UA_Server *server, struct UA_ServerComponent *sc);
    void (*stop)(struct UA_ServerComponent *sc);
    UA_StatusCode (*free)(struct UA_ServerComponent *sc);
    /* maintained by the server */
    struct UA_ServerComponent *next;
    UA_Server *server;
} UA_ServerComponent;

/* The component stays the caller's memory; it must outlive the server (free is the last call). A
 * component added to a started server starts at once. */
UA_StatusCode UA_Server_addServerComponent(UA_Server *server, UA_ServerComponent *sc, UA_UInt64 *identifier);
UA_ServerComponent *UA_Server_getServerComponentByName(UA_Server *server, const UA_String name);

/* ------------------------------------------------------------------------------------------ */
/* Timers                                                                                      */

typedef void (*UA_ServerCallback)(UA_Server *server, void *data);

/* Repeated every interval ms (first after one interval). */
UA_StatusCode UA_Server_addRepeatedCallback(UA_Server *server, UA_ServerCallback callback, void *data,
                                            UA_Double interval_ms, UA_UInt64 *callbackId);
/* Once at the given time (UTC). */
UA_StatusCode UA_Server_addTimedCallback(UA_Server *server, UA_ServerCallback callback, void *data, UA_DateTime date,
                                         UA_UInt64 *callbackId);
UA_StatusCode UA_Server_changeRepeatedCallbackInterval(UA_Server *server, UA_UInt64 callbackId, UA_Double interval_ms);
void UA_Server_removeCallback(UA_Server *server, UA_UInt64 callbackId);

/* ------------------------------------------------------------------------------------------ */
/* Namespaces and data types                                                                   */

/* The index of the URI, adding it when new. */
UA_UInt16 UA_Server_addNamespace(UA_Server *server, const char *name);
/* BadNotFound for an unknown URI / an index beyond the table. The URI is copied into *foundUri. */
UA_StatusCode UA_Server_getNamespaceByName(UA_Server *server, const UA_String namespaceUri, size_t *foundIndex);
UA_StatusCode UA_Server_getNamespaceByIndex(UA_Server *server, const size_t namespaceIndex, UA_String *foundUri);

/* Namespace 0, the server's custom types, the configuration's custom types. */
const UA_DataType *UA_Server_findDataType(UA_Server *server, const UA_NodeId *typeId);
/* Registers a copy of the type (BadNodeIdExists for a known type id). typeNodeId is not used. */
UA_StatusCode UA_Server_addDataType(UA_Server *server, const UA_NodeId typeNodeId, const UA_DataType *type);
/* From a StructureDescription, EnumDescription or SimpleTypeDescription (BadInvalidArgument for
 * anything else, BadNodeIdExists for a known type id). */
UA_StatusCode UA_Server_addDataTypeFromDescription(UA_Server *server, const UA_ExtensionObject *description);
/* The chain of types registered at run time, followed by the configuration's. */
const UA_DataTypeArray *UA_Server_getCustomDataTypes(UA_Server *server);

/* ------------------------------------------------------------------------------------------ */
/* Attribute access                                                                            */

/* Read one attribute (index range and timestamps as in the Read service). */
UA_DataValue UA_Server_read(UA_Server *server, const UA_ReadValueId *item, UA_TimestampsToReturn timestamps);
UA_StatusCode UA_Server_write(UA_Server *server, const UA_WriteValue *value);

/* The value of the attribute decoded into *v (the attribute's type; Value into a Variant). */
UA_StatusCode __UA_Server_read(UA_Server *server, const UA_NodeId *nodeId, UA_AttributeId attributeId, void *v);
UA_StatusCode __UA_Server_write(UA_Server *server, const UA_NodeId *nodeId, const UA_AttributeId attributeId,
                                const UA_DataType *attr_type, const void *attr);

#define UA_SERVER_READ_ATTR(NAME, ID, TYPE)                                                                            \
    static inline UA_StatusCode UA_Server_read##NAME(UA_Server *server, const UA_NodeId nodeId, TYPE *out) {           \
        return __UA_Server_read(server, &nodeId, ID, out);                                                             \
    }
#define UA_SERVER_WRITE_ATTR(NAME, ID, TYPE, TYPEIDX)                                                                  \
    static inline UA_StatusCode UA_Server_write##NAME(UA_Server *server, const UA_NodeId nodeId, const TYPE value) {   \
        return __UA_Server_write(server, &nodeId, ID, &UA_TYPES[TYPEIDX], &value);                                     \
    }
UA_SERVER_READ_ATTR(NodeId, UA_ATTRIBUTEID_NODEID, UA_NodeId)
UA_SERVER_READ_ATTR(NodeClass, UA_ATTRIBUTEID_NODECLASS, UA_NodeClass)
UA_SERVER_READ_ATTR(BrowseName, UA_ATTRIBUTEID_BROWSENAME, UA_QualifiedName)
UA_SERVER_READ_ATTR(DisplayName, UA_ATTRIBUTEID_DISPLAYNAME, UA_LocalizedText)
UA_SERVER_READ_ATTR(Description, UA_ATTRIBUTEID_DESCRIPTION, UA_LocalizedText)
UA_SERVER_READ_ATTR(WriteMask, UA_ATTRIBUTEID_WRITEMASK, UA_UInt32)
UA_SERVER_READ_ATTR(IsAbstract, UA_ATTRIBUTEID_ISABSTRACT, UA_Boolean)
UA_SERVER_READ_ATTR(Symmetric, UA_ATTRIBUTEID_SYMMETRIC, UA_Boolean)
UA_SERVER_READ_ATTR(InverseName, UA_ATTRIBUTEID_INVERSENAME, UA_LocalizedText)
UA_SERVER_READ_ATTR(ContainsNoLoops, UA_ATTRIBUTEID_CONTAINSNOLOOPS, UA_Boolean)
UA_SERVER_READ_ATTR(EventNotifier, UA_ATTRIBUTEID_EVENTNOTIFIER, UA_Byte)
UA_SERVER_READ_ATTR(Value, UA_ATTRIBUTEID_VALUE, UA_Variant)
UA_SERVER_READ_ATTR(DataType, UA_ATTRIBUTEID_DATATYPE, UA_NodeId)
UA_SERVER_READ_ATTR(ValueRank, UA_ATTRIBUTEID_VALUERANK, UA_Int32)
UA_SERVER_READ_ATTR(ArrayDimensions, UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_Variant)
UA_SERVER_READ_ATTR(AccessLevel, UA_ATTRIBUTEID_ACCESSLEVEL, UA_Byte)
UA_SERVER_READ_ATTR(MinimumSamplingInterval, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, UA_Double)
UA_SERVER_READ_ATTR(Historizing, UA_ATTRIBUTEID_HISTORIZING, UA_Boolean)
UA_SERVER_READ_ATTR(Executable, UA_ATTRIBUTEID_EXECUTABLE, UA_Boolean)
UA_SERVER_READ_ATTR(AccessLevelEx, UA_ATTRIBUTEID_ACCESSLEVELEX, UA_UInt32)

UA_SERVER_WRITE_ATTR(BrowseName, UA_ATTRIBUTEID_BROWSENAME, UA_QualifiedName, UA_TYPES_QUALIFIEDNAME)
UA_SERVER_WRITE_ATTR(DisplayName, UA_ATTRIBUTEID_DISPLAYNAME, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
UA_SERVER_WRITE_ATTR(Description, UA_ATTRIBUTEID_DESCRIPTION, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
UA_SERVER_WRITE_ATTR(WriteMask, UA_ATTRIBUTEID_WRITEMASK, UA_UInt32, UA_TYPES_UINT32)
UA_SERVER_WRITE_ATTR(IsAbstract, UA_ATTRIBUTEID_ISABSTRACT, UA_Boolean, UA_TYPES_BOOLEAN)
UA_SERVER_WRITE_ATTR(InverseName, UA_ATTRIBUTEID_INVERSENAME, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
UA_SERVER_WRITE_ATTR(EventNotifier, UA_ATTRIBUTEID_EVENTNOTIFIER, UA_Byte, UA_TYPES_BYTE)
UA_SERVER_WRITE_ATTR(DataType, UA_ATTRIBUTEID_DATATYPE, UA_NodeId, UA_TYPES_NODEID)
UA_SERVER_WRITE_ATTR(ValueRank, UA_ATTRIBUTEID_VALUERANK, UA_Int32, UA_TYPES_INT32)
UA_SERVER_WRITE_ATTR(ArrayDimensions, UA_ATTRIBUTEID_ARRAYDIMENSIONS, UA_Variant, UA_TYPES_VARIANT)
UA_SERVER_WRITE_ATTR(AccessLevel, UA_ATTRIBUTEID_ACCESSLEVEL, UA_Byte, UA_TYPES_BYTE)
UA_SERVER_WRITE_ATTR(MinimumSamplingInterval, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, UA_Double, UA_TYPES_DOUBLE)
UA_SERVER_WRITE_ATTR(Historizing, UA_ATTRIBUTEID_HISTORIZING, UA_Boolean, UA_TYPES_BOOLEAN)
UA_SERVER_WRITE_ATTR(Executable, UA_ATTRIBUTEID_EXECUTABLE, UA_Boolean, UA_TYPES_BOOLEAN)
UA_SERVER_WRITE_ATTR(AccessLevelEx, UA_ATTRIBUTEID_ACCESSLEVELEX, UA_UInt32, UA_TYPES_UINT32)
UA_SERVER_WRITE_ATTR(Value, UA_ATTRIBUTEID_VALUE, UA_Variant, UA_TYPES_VARIANT)

/* Writes value, status and timestamps as given. */
UA_StatusCode UA_Server_writeDataValue(UA_Server *server, const UA_NodeId nodeId, const UA_DataValue value);

/* Asynchronous local read and write: the callback runs once, inside the call when the value is at
 * hand, otherwise from the event loop when the result is supplied (UA_Server_setAsyncReadResult /
 * setAsyncWriteResult), the time-out (ms, 0 = the configuration's) passes or the operation is
 * cancelled (UA_Server_cancelAsync). */
typedef void (*UA_ServerAsyncReadCallback)(UA_Server *server, void *context, const UA_DataValue *result);
typedef void (*UA_ServerAsyncWriteCallback)(UA_Server *server, void *context, UA_StatusCode result);
typedef void (*UA_ServerAsyncMethodCallback)(UA_Server *server, void *context, const UA_CallMethodResult *result);
UA_StatusCode UA_Server_read_async(UA_Server *server, const UA_ReadValueId *item, UA_TimestampsToReturn timestamps,
                                   UA_ServerAsyncReadCallback callback, void *context, UA_UInt32 timeout);
UA_StatusCode UA_Server_write_async(UA_Server *server, const UA_WriteValue *value, UA_ServerAsyncWriteCallback callback,
                                    void *context, UA_UInt32 timeout);
UA_StatusCode UA_Server_call_async(UA_Server *server, const UA_CallMethodRequest *request,
                                   UA_ServerAsyncMethodCallback callback, void *context, UA_UInt32 timeout);
/* Ends the pending local operation (read, write or call) started with this context with the status;
 * the operation's callback then runs from the event loop. BadNotFound when there is none. */
UA_StatusCode UA_Server_cancelAsync(UA_Server *server, void *context, UA_StatusCode status);

/* Results of operations a data source or method answered with GoodCompletesAsynchronously; the
 * context is the DataValue (read), the DataValue (write) or the output array (method) the server
 * gave the callback. BadNotFound when the operation is no longer pending. Any thread may call them, also
 * while the callback that was given the context still runs: the operation is registered before the callback
 * is called, and the result is taken under the operation table's own lock, never waiting for the service
 * lock (so a thread the callback waits for can answer). The completion runs from the event loop. */
UA_StatusCode UA_Server_setAsyncReadResult(UA_Server *server, void *context, const UA_DataValue *result);
UA_StatusCode UA_Server_setAsyncWriteResult(UA_Server *server, void *context, UA_StatusCode result);
UA_StatusCode UA_Server_setAsyncCallMethodResult(UA_Server *server, UA_Variant *output, UA_StatusCode result);

/* ------------------------------------------------------------------------------------------ */
/* Services for the administrative session                                                    */

/* Runs one service (ReadRequest -> ReadResponse, WriteRequest, CallRequest, BrowseRequest,
 * TranslateBrowsePathsToNodeIdsRequest, AddNodes..., ...) as the server's own session, with the
 * operation limits of the configuration. The response is initialised and filled. */
void UA_Server_processServiceRequest(UA_Server *server, const UA_DataType *requestType, const void *request,
                                     const UA_DataType *responseType, void *response);

/* ------------------------------------------------------------------------------------------ */
/* Browsing                                                                                    */

UA_BrowseResult UA_Server_browse(UA_Server *server, UA_UInt32 maxReferences, const UA_BrowseDescription *bd);
UA_BrowseResult UA_Server_browseNext(UA_Server *server, UA_Boolean releaseContinuationPoint,
                                     const UA_ByteString *continuationPoint);
/* Every node reachable from bd->nodeId over the references bd selects (the start node not included
 * unless reached again), each once. */
UA_StatusCode UA_Server_browseRecursive(UA_Server *server, const UA_BrowseDescription *bd, size_t *resultsSize,
                                        UA_ExpandedNodeId **results);
UA_BrowsePathResult UA_Server_translateBrowsePathToNodeIds(UA_Server *server, const UA_BrowsePath *browsePath);
/* Follows hierarchical references forward (with subtypes) by the browse names. */
UA_BrowsePathResult UA_Server_browseSimplifiedBrowsePath(UA_Server *server, const UA_NodeId origin,
                                                         size_t browsePathSize, const UA_QualifiedName *browsePath);

typedef UA_StatusCode (*UA_NodeIteratorCallback)(UA_NodeId childId, UA_Boolean isInverse, UA_NodeId referenceTypeId,
                                                 void *handle);
/* Every reference of the node (both directions); a Bad status of the callback stops. */
UA_StatusCode UA_Server_forEachChildNodeCall(UA_Server *server, UA_NodeId parentNodeId,
                                             UA_NodeIteratorCallback callback, void *handle);

/* ------------------------------------------------------------------------------------------ */
/* Callbacks of nodes                                                                          */

/* The value of a variable kept by the application. read fills value (and returns Good, or
 * GoodCompletesAsynchronously to supply it later with UA_Server_setAsyncReadResult, value being the
 * operation's context); write returns the status of the write (or GoodCompletesAsynchronously). */
typedef struct {
    UA_StatusCode (*read)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeId,
                          void *nodeContext, UA_Boolean includeSourceTimeStamp, const UA_NumericRange *range,
                          UA_DataValue *value);
    UA_StatusCode (*write)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeId,
                           void *nodeContext, const UA_NumericRange *range, const UA_DataValue *value);
} UA_DataSource;

/* Notified around reads and writes of a value kept by the server. */
typedef struct {
    void (*onRead)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeid,
                   void *nodeContext, const UA_NumericRange *range, const UA_DataValue *value);
    void (*onWrite)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeId,
                    void *nodeContext, const UA_NumericRange *range, const UA_DataValue *data);
} UA_ValueCallback;

/* Returns the method's result; may return GoodCompletesAsynchronously and deliver the outputs
 * later with UA_Server_setAsyncCallMethodResult(output). output has outputSize slots. */
typedef UA_StatusCode (*UA_MethodCallback)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                           const UA_NodeId *methodId, void *methodContext, const UA_NodeId *objectId,
                                           void *objectContext, size_t inputSize, const UA_Variant *input,
                                           size_t outputSize, UA_Variant *output);

/* Constructors and destructors of the instances of an object or variable type (and its
 * subtypes). The constructors of the supertypes run first, the destructors of the subtypes first.
 * postConstructor runs, with the same arguments, once the instance and all its children are
 * constructed. A Bad constructor result removes the new node. */
typedef struct {
    UA_StatusCode (*constructor)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                 const UA_NodeId *typeNodeId, void *typeNodeContext, const UA_NodeId *nodeId,
                                 void **nodeContext);
    void (*destructor)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *typeNodeId,
                       void *typeNodeContext, const UA_NodeId *nodeId, void **nodeContext);
    UA_StatusCode (*postConstructor)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                     const UA_NodeId *typeNodeId, void *typeNodeContext, const UA_NodeId *nodeId,
                                     void **nodeContext);
} UA_NodeTypeLifecycle;

UA_StatusCode UA_Server_setNodeTypeLifecycle(UA_Server *server, UA_NodeId nodeId, UA_NodeTypeLifecycle lifecycle);
UA_StatusCode UA_Server_getNodeContext(UA_Server *server, UA_NodeId nodeId, void **nodeContext);
UA_StatusCode UA_Server_setNodeContext(UA_Server *server, UA_NodeId nodeId, void *nodeContext);
UA_StatusCode UA_Server_setVariableNode_dataSource(UA_Server *server, const UA_NodeId nodeId,
                                                   const UA_DataSource dataSource);
UA_StatusCode UA_Server_setVariableNode_valueCallback(UA_Server *server, const UA_NodeId nodeId,
                                                      const UA_ValueCallback callback);
/* A dynamic variable's value changes by itself (monitored items sample it); a static one only
 * through writes. */
UA_StatusCode UA_Server_setVariableNodeDynamic(UA_Server *server, const UA_NodeId nodeId, UA_Boolean isDynamic);
UA_StatusCode UA_Server_setMethodNodeCallback(UA_Server *server, const UA_NodeId methodNodeId,
                                              UA_MethodCallback methodCallback);
UA_StatusCode UA_Server_getMethodNodeCallback(UA_Server *server, const UA_NodeId methodNodeId,
                                              UA_MethodCallback *outMethodCallback);

/* ------------------------------------------------------------------------------------------ */
/* Node management                                                                             */

/* The default attributes of each node class: zero, except Variable and VariableType dataType
 * BaseDataType and valueRank -1 (scalar); Variable accessLevel CurrentRead | StatusWrite |
 * TimestampWrite; Method executable and userExecutable true. */
extern const UA_VariableAttributes UA_VariableAttributes_default;
extern const UA_VariableTypeAttributes UA_VariableTypeAttributes_default;
extern const UA_MethodAttributes UA_MethodAttributes_default;
extern const UA_ObjectAttributes UA_ObjectAttributes_default;
extern const UA_ObjectTypeAttributes UA_ObjectTypeAttributes_default;
extern const UA_ReferenceTypeAttributes UA_ReferenceTypeAttributes_default;
extern const UA_DataTypeAttributes UA_DataTypeAttributes_default;
extern const UA_ViewAttributes UA_ViewAttributes_default;

/* Adds a node: checks the parent, reference type, browse name and type definition, instantiates
 * the mandatory children of the type (and its supertypes) and runs the constructors. A null
 * requested id lets the server choose a numeric id in the requested namespace. */
UA_StatusCode __UA_Server_addNode(UA_Server *server, const UA_NodeClass nodeClass, const UA_NodeId *requestedNewNodeId,
                                  const UA_NodeId *parentNodeId, const UA_NodeId *referenceTypeId,
                                  const UA_QualifiedName browseName, const UA_NodeId *typeDefinition, const void *attr,
                                  const UA_DataType *attributeType, void *nodeContext, UA_NodeId *outNewNodeId);

static inline UA_StatusCode UA_Server_addVariableNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                      const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                      const UA_QualifiedName browseName, const UA_NodeId typeDefinition,
                                                      const UA_VariableAttributes attr, void *nodeContext,
                                                      UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_VARIABLE, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &typeDefinition, &attr, &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES], nodeContext,
                               outNewNodeId);
}
static inline UA_StatusCode UA_Server_addVariableTypeNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                          const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                          const UA_QualifiedName browseName,
                                                          const UA_NodeId typeDefinition,
                                                          const UA_VariableTypeAttributes attr, void *nodeContext,
                                                          UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_VARIABLETYPE, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &typeDefinition, &attr, &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES],
                               nodeContext, outNewNodeId);
}
static inline UA_StatusCode UA_Server_addObjectNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                    const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                    const UA_QualifiedName browseName, const UA_NodeId typeDefinition,
                                                    const UA_ObjectAttributes attr, void *nodeContext,
                                                    UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_OBJECT, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &typeDefinition, &attr, &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES], nodeContext,
                               outNewNodeId);
}
static inline UA_StatusCode UA_Server_addObjectTypeNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                        const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                        const UA_QualifiedName browseName,
                                                        const UA_ObjectTypeAttributes attr, void *nodeContext,
                                                        UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_OBJECTTYPE, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &UA_NODEID_NULL, &attr, &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES],
                               nodeContext, outNewNodeId);
}
static inline UA_StatusCode UA_Server_addViewNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                  const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                  const UA_QualifiedName browseName, const UA_ViewAttributes attr,
                                                  void *nodeContext, UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_VIEW, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &UA_NODEID_NULL, &attr, &UA_TYPES[UA_TYPES_VIEWATTRIBUTES], nodeContext,
                               outNewNodeId);
}
static inline UA_StatusCode
UA_Server_addReferenceTypeNode(UA_Server *server, const UA_NodeId requestedNewNodeId, const UA_NodeId parentNodeId,
                               const UA_NodeId referenceTypeId, const UA_QualifiedName browseName,
                               const UA_ReferenceTypeAttributes attr, void *nodeContext, UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_REFERENCETYPE, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &UA_NODEID_NULL, &attr, &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES],
                               nodeContext, outNewNodeId);
}
static inline UA_StatusCode UA_Server_addDataTypeNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                      const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                      const UA_QualifiedName browseName,
                                                      const UA_DataTypeAttributes attr, void *nodeContext,
                                                      UA_NodeId *outNewNodeId) {
    return __UA_Server_addNode(server, UA_NODECLASS_DATATYPE, &requestedNewNodeId, &parentNodeId, &referenceTypeId,
                               browseName, &UA_NODEID_NULL, &attr, &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES], nodeContext,
                               outNewNodeId);
}

UA_StatusCode UA_Server_addDataSourceVariableNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                  const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                  const UA_QualifiedName browseName, const UA_NodeId typeDefinition,
                                                  const UA_VariableAttributes attr, const UA_DataSource dataSource,
                                                  void *nodeContext, UA_NodeId *outNewNodeId);

UA_StatusCode
UA_Server_addMethodNodeEx(UA_Server *server, const UA_NodeId requestedNewNodeId, const UA_NodeId parentNodeId,
                          const UA_NodeId referenceTypeId, const UA_QualifiedName browseName,
                          const UA_MethodAttributes attr, UA_MethodCallback method, size_t inputArgumentsSize,
                          const UA_Argument *inputArguments, const UA_NodeId inputArgumentsRequestedNewNodeId,
                          UA_NodeId *inputArgumentsOutNewNodeId, size_t outputArgumentsSize,
                          const UA_Argument *outputArguments, const UA_NodeId outputArgumentsRequestedNewNodeId,
                          UA_NodeId *outputArgumentsOutNewNodeId, void *nodeContext, UA_NodeId *outNewNodeId);
static inline UA_StatusCode UA_Server_addMethodNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                    const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                    const UA_QualifiedName browseName, const UA_MethodAttributes attr,
                                                    UA_MethodCallback method, size_t inputArgumentsSize,
                                                    const UA_Argument *inputArguments, size_t outputArgumentsSize,
                                                    const UA_Argument *outputArguments, void *nodeContext,
                                                    UA_NodeId *outNewNodeId) {
    return UA_Server_addMethodNodeEx(server, requestedNewNodeId, parentNodeId, referenceTypeId, browseName, attr,
                                     method, inputArgumentsSize, inputArguments, UA_NODEID_NULL, NULL,
                                     outputArgumentsSize, outputArguments, UA_NODEID_NULL, NULL, nodeContext,
                                     outNewNodeId);
}

/* Two-phase creation: begin adds the node with its parent reference and type definition only;
 * finish checks it against its type, adds the mandatory children and runs the constructors. */
UA_StatusCode UA_Server_addNode_begin(UA_Server *server, const UA_NodeClass nodeClass,
                                      const UA_NodeId requestedNewNodeId, const UA_NodeId parentNodeId,
                                      const UA_NodeId referenceTypeId, const UA_QualifiedName browseName,
                                      const UA_NodeId typeDefinition, const void *attr,
                                      const UA_DataType *attributeType, void *nodeContext, UA_NodeId *outNewNodeId);
UA_StatusCode UA_Server_addNode_finish(UA_Server *server, const UA_NodeId nodeId);

/* Removes the node (its hierarchical children that no other parent holds too, after their
 * destructors ran) and, with deleteReferences, the references other nodes hold to it. */
UA_StatusCode UA_Server_deleteNode(UA_Server *server, const UA_NodeId nodeId, UA_Boolean deleteReferences);
/* Adds the reference and its inverse on the target (when local). */
UA_StatusCode UA_Server_addReference(UA_Server *server, const UA_NodeId sourceId, const UA_NodeId refTypeId,
                                     const UA_ExpandedNodeId targetId, UA_Boolean isForward);
UA_StatusCode UA_Server_deleteReference(UA_Server *server, const UA_NodeId sourceNodeId,
                                        const UA_NodeId referenceTypeId, UA_Boolean isForward,
                                        const UA_ExpandedNodeId targetNodeId, UA_Boolean deleteBidirectional);

/* Loads a NodeSet2 XML document: namespaces are mapped to this server's indices by URI (new ones
 * added), aliases resolved, values decoded, structure and enumeration definitions registered as
 * custom data types. Nodes that exist already are skipped. BadInvalidArgument for a document of
 * non-zero length without data, BadDecodingError for text that is no NodeSet2 document. */
UA_StatusCode UA_Server_loadNodeset(UA_Server *server, const UA_ByteString *document);

/* ------------------------------------------------------------------------------------------ */
/* Methods                                                                                     */

/* Calls the method as the server's own session, on this thread. */
UA_CallMethodResult UA_Server_call(UA_Server *server, const UA_CallMethodRequest *request);

#ifdef __cplusplus
}
#endif

#endif /* UA_SERVER_H_ */
