// Namespace 0: the embedded NodeSet2 document and the server's own variables in it.
#include "server/server_internal.hpp"

#include <cstring>

extern "C" const char ua_ns0_nodeset_begin[];
extern "C" const char ua_ns0_nodeset_end[];

using namespace ua::server;

namespace {

UA_StatusCode readNamespaces(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                             const UA_NumericRange *, UA_DataValue *value) {
    UA_StatusCode res = UA_Variant_setArrayCopy(&value->value, server->namespaces.data(), server->namespaces.size(),
                                                &UA_TYPES[UA_TYPES_STRING]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

UA_StatusCode readServerArray(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
    UA_StatusCode res = UA_Variant_setArrayCopy(&value->value, &server->config.applicationDescription.applicationUri, 1,
                                                &UA_TYPES[UA_TYPES_STRING]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

UA_ServerState serverState(UA_Server *server) {
    switch (server->state.load()) {
    case UA_LIFECYCLESTATE_STARTED: return UA_SERVERSTATE_RUNNING;
    case UA_LIFECYCLESTATE_STOPPING: return UA_SERVERSTATE_SHUTDOWN;
    default: return UA_SERVERSTATE_SUSPENDED;
    }
}

// The ServerStatus structure and its parts; the node context says which.
enum StatusPart : uintptr_t { Whole = 1, StartTime, CurrentTime, State, Build, SecondsTillShutdown, ShutdownReason };

UA_StatusCode readStatus(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext, UA_Boolean,
                         const UA_NumericRange *, UA_DataValue *value) {
    auto part = static_cast<StatusPart>(reinterpret_cast<uintptr_t>(nodeContext));
    UA_DateTime now = UA_DateTime_now();
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    switch (part) {
    case Whole: {
        UA_ServerStatusDataType st{};
        st.startTime = server->startTime;
        st.currentTime = now;
        st.state = serverState(server);
        st.buildInfo = server->config.buildInfo; // borrowed for the copy below
        res = UA_Variant_setScalarCopy(&value->value, &st, &UA_TYPES[UA_TYPES_SERVERSTATUSDATATYPE]);
        break;
    }
    case StartTime:
        res = UA_Variant_setScalarCopy(&value->value, &server->startTime, &UA_TYPES[UA_TYPES_DATETIME]);
        break;
    case CurrentTime: res = UA_Variant_setScalarCopy(&value->value, &now, &UA_TYPES[UA_TYPES_DATETIME]); break;
    case State: {
        UA_ServerState s = serverState(server);
        res = UA_Variant_setScalarCopy(&value->value, &s, &UA_TYPES[UA_TYPES_SERVERSTATE]);
        break;
    }
    case Build:
        res = UA_Variant_setScalarCopy(&value->value, &server->config.buildInfo, &UA_TYPES[UA_TYPES_BUILDINFO]);
        break;
    case SecondsTillShutdown: {
        UA_UInt32 zero = 0;
        res = UA_Variant_setScalarCopy(&value->value, &zero, &UA_TYPES[UA_TYPES_UINT32]);
        break;
    }
    case ShutdownReason: {
        UA_LocalizedText empty{};
        res = UA_Variant_setScalarCopy(&value->value, &empty, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        break;
    }
    }
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// BuildInfo members by their position in the structure.
UA_StatusCode readBuildPart(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext,
                            UA_Boolean, const UA_NumericRange *, UA_DataValue *value) {
    const UA_BuildInfo &b = server->config.buildInfo;
    UA_StatusCode res;
    switch (reinterpret_cast<uintptr_t>(nodeContext)) {
    case 1: res = UA_Variant_setScalarCopy(&value->value, &b.productUri, &UA_TYPES[UA_TYPES_STRING]); break;
    case 2: res = UA_Variant_setScalarCopy(&value->value, &b.manufacturerName, &UA_TYPES[UA_TYPES_STRING]); break;
    case 3: res = UA_Variant_setScalarCopy(&value->value, &b.productName, &UA_TYPES[UA_TYPES_STRING]); break;
    case 4: res = UA_Variant_setScalarCopy(&value->value, &b.softwareVersion, &UA_TYPES[UA_TYPES_STRING]); break;
    case 5: res = UA_Variant_setScalarCopy(&value->value, &b.buildNumber, &UA_TYPES[UA_TYPES_STRING]); break;
    default: res = UA_Variant_setScalarCopy(&value->value, &b.buildDate, &UA_TYPES[UA_TYPES_DATETIME]); break;
    }
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

void setSource(UA_Server *server, UA_UInt32 id, UA_DataSource ds, uintptr_t context = 0) {
    Node *n = server->nodes.get(UA_NODEID_NUMERIC(0, id));
    if (!n) return;
    n->hasDataSource = true;
    n->dataSource = ds;
    n->context = reinterpret_cast<void *>(context);
    n->isDynamic = true;
}

void setValue(UA_Server *server, UA_UInt32 id, const void *v, const UA_DataType *type) {
    Node *n = server->nodes.get(UA_NODEID_NUMERIC(0, id));
    if (!n) return;
    UA_DataValue_clear(&n->value);
    if (UA_Variant_setScalarCopy(&n->value.value, v, type) == UA_STATUSCODE_GOOD) n->value.hasValue = true;
}

// Limits and capabilities the configuration defines.
UA_StatusCode readLimit(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *nodeId, void *, UA_Boolean,
                        const UA_NumericRange *, UA_DataValue *value) {
    const UA_ServerConfig &c = server->config;
    UA_UInt32 v = 0;
    switch (nodeId->identifier.numeric) {
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD: v = c.maxNodesPerRead; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERWRITE: v = c.maxNodesPerWrite; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERMETHODCALL: v = c.maxNodesPerMethodCall; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERBROWSE: v = c.maxNodesPerBrowse; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREGISTERNODES:
        v = c.maxNodesPerRegisterNodes;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERTRANSLATEBROWSEPATHSTONODEIDS:
        v = c.maxNodesPerTranslateBrowsePathsToNodeIds;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERNODEMANAGEMENT:
        v = c.maxNodesPerNodeManagement;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL:
        v = c.maxMonitoredItemsPerCall;
        break;
    default: break;
    }
    UA_StatusCode res = UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_UINT32]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

} // namespace

namespace ua::server {

UA_StatusCode loadNamespaceZero(UA_Server *server) {
    size_t length = static_cast<size_t>(ua_ns0_nodeset_end - ua_ns0_nodeset_begin);
    UA_StatusCode res =
        loadNodesetDocument(server, reinterpret_cast<const UA_Byte *>(ua_ns0_nodeset_begin), length, true);
    if (res != UA_STATUSCODE_GOOD) return res;

    setSource(server, UA_NS0ID_SERVER_NAMESPACEARRAY, {readNamespaces, nullptr});
    setSource(server, UA_NS0ID_SERVER_SERVERARRAY, {readServerArray, nullptr});
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS, {readStatus, nullptr}, Whole);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_STARTTIME, {readStatus, nullptr}, StartTime);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME, {readStatus, nullptr}, CurrentTime);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_STATE, {readStatus, nullptr}, State);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO, {readStatus, nullptr}, Build);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_SECONDSTILLSHUTDOWN, {readStatus, nullptr}, SecondsTillShutdown);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_SHUTDOWNREASON, {readStatus, nullptr}, ShutdownReason);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_PRODUCTURI, {readBuildPart, nullptr}, 1);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_MANUFACTURERNAME, {readBuildPart, nullptr}, 2);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_PRODUCTNAME, {readBuildPart, nullptr}, 3);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_SOFTWAREVERSION, {readBuildPart, nullptr}, 4);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_BUILDNUMBER, {readBuildPart, nullptr}, 5);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_BUILDDATE, {readBuildPart, nullptr}, 6);
    for (UA_UInt32 id : {UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERWRITE,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERMETHODCALL,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERBROWSE,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREGISTERNODES,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERTRANSLATEBROWSEPATHSTONODEIDS,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERNODEMANAGEMENT,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL})
        setSource(server, id, {readLimit, nullptr});
    UA_Byte level = 255;
    setValue(server, UA_NS0ID_SERVER_SERVICELEVEL, &level, &UA_TYPES[UA_TYPES_BYTE]);
    UA_Boolean no = false;
    setValue(server, UA_NS0ID_SERVER_AUDITING, &no, &UA_TYPES[UA_TYPES_BOOLEAN]);
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::server
