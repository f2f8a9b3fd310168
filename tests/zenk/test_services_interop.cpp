// Every generic service request of zenk::Client, synchronous and asynchronous, against real peers: the node-opcua
// fixture, and a server of our stack in this process for node management (AddNodes, AddReferences,
// DeleteReferences, DeleteNodes).
#include <gtest/gtest.h>

#include "interop_support.hpp"
#include "zenk_test_util.hpp"

#include <ua/nodeids.h>
#include <ua/server.h>
#include <ua/server_config.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

using namespace zenk_test;
using zo::interop::ServerInfo;

namespace {

// The values 0 and 1 also serve as indexes into the pair of status lists that the fixture test
// compares, so a new form needs a larger array there.
enum class Form { Sync, Async };
constexpr Form forms[] = {Form::Sync, Form::Async};
const char *formName(Form f) { return f == Form::Sync ? "sync" : "async"; }

// Sends the request in the given form; the asynchronous form must deliver a value.
template <typename Resp, typename Req>
Resp perform(Client &client, Form form, Resp (Client::*sync)(const Req &),
             AsyncResult<Resp> (Client::*async)(const Req &), const Req &request) {
    // The two member pointers must name the same service. The shared Resp and Req parameters make
    // the compiler reject a pair whose request or response types differ.
    if (form == Form::Sync) return (client.*sync)(request);
    Result<Resp> result = await(client, (client.*async)(request));
    if (!result.hasValue()) {
        ADD_FAILURE() << "asynchronous request failed: " << result.error().status().name();
        // The failure is recorded without ending the test, and the caller goes on with a default
        // response. That is why the cases check the result count before they index into it.
        return Resp();
    }
    return std::move(result).value();
}

// UA_Array_new returns zeroed elements, so fields that a request does not set stay null or 0. The
// cast is unchecked: typeIndex has to describe T, and the caller sets the matching size field
// itself.
template <typename T>
T *newArray(std::size_t n, int typeIndex) {
    return static_cast<T *>(UA_Array_new(n, &UA_TYPES[typeIndex]));
}

// This is a deep copy that overwrites dst without freeing it, so dst must be empty, as it is in a
// new array from newArray.
void setNodeId(UA_NodeId *dst, const NodeId &src) { UA_NodeId_copy(src.raw(), dst); }

class ServicesInterop : public ::testing::Test {
protected:
    // The fixture's data is copied once for the whole suite and freed after its last test. Tests
    // only read it.
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    static ServerInfo *info;
};
ServerInfo *ServicesInterop::info = nullptr;

// One case: sends the request in the given form and checks the response; returns what both forms must agree on.
struct ServiceCase {
    const char *service;
    // Payloads are checked inside the function. Only status codes come back, since payloads such
    // as continuation points or timestamps may rightly differ between two runs.
    std::function<std::vector<UA_StatusCode>(Client &, const ServerInfo &, Form)> run;
};

// Asks for the Value attribute of one node. The node management test uses it as well, to see that
// a deleted node is gone.
ReadRequest readOf(const NodeId &node) {
    ReadRequest request;
    request.nodesToRead = newArray<UA_ReadValueId>(1, UA_TYPES_READVALUEID);
    request.nodesToReadSize = 1;
    setNodeId(&request.nodesToRead[0].nodeId, node);
    request.nodesToRead[0].attributeId = UA_ATTRIBUTEID_VALUE;
    return request;
}

// A limit of 0 means no limit. Only forward hierarchical references with their subtypes are
// followed, so Organizes counts, while HasTypeDefinition, which is not hierarchical, does not.
BrowseRequest browseOf(const NodeId &node, UInt32 maxReferences) {
    BrowseRequest request;
    request.requestedMaxReferencesPerNode = maxReferences;
    request.nodesToBrowse = newArray<UA_BrowseDescription>(1, UA_TYPES_BROWSEDESCRIPTION);
    request.nodesToBrowseSize = 1;
    setNodeId(&request.nodesToBrowse[0].nodeId, node);
    request.nodesToBrowse[0].browseDirection = UA_BROWSEDIRECTION_FORWARD;
    request.nodesToBrowse[0].referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    request.nodesToBrowse[0].includeSubtypes = true;
    request.nodesToBrowse[0].resultMask = UA_BROWSERESULTMASK_ALL;
    return request;
}

// The service status comes first and the item statuses follow in order, so one accepted item gives
// {0, 0}. Lists of different lengths also compare as unequal, which reveals a form that lost an
// item.
std::vector<UA_StatusCode> resultStatuses(UA_StatusCode service, const StatusCode *results, std::size_t n) {
    std::vector<UA_StatusCode> out{service};
    for (std::size_t i = 0; i < n; ++i) out.push_back(results[i].code());
    return out;
}

// The table is built on the first call and shared afterwards. Its cases run in this order on one
// connected client, each in both forms before the next one starts.
const std::vector<ServiceCase> &fixtureCases() {
    static const std::vector<ServiceCase> cases = {
        {"Read",
         [](Client &c, const ServerInfo &info, Form f) {
             ReadResponse r = perform(c, f, &Client::read, &Client::readAsync, readOf(nodeOf(info, "ReadOnly")));
             EXPECT_EQ(r.results.size(), 1u);
             if (r.results.size() == 1) {
                 EXPECT_EQ(r.results[0].value.scalar<UA_Int32>(), 7);
             }
             // The item status is not part of the list here. The value check above covers it, for
             // each form on its own.
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"Write",
         [](Client &c, const ServerInfo &info, Form f) {
             WriteRequest request;
             request.nodesToWrite = newArray<UA_WriteValue>(1, UA_TYPES_WRITEVALUE);
             request.nodesToWriteSize = 1;
             setNodeId(&request.nodesToWrite[0].nodeId, nodeOf(info, "Writable"));
             request.nodesToWrite[0].attributeId = UA_ATTRIBUTEID_VALUE;
             UA_Double v = 2.5;
             // The variant receives a heap copy, so the request does not point at the local v.
             UA_Variant_setScalarCopy(&request.nodesToWrite[0].value.value, &v, &UA_TYPES[UA_TYPES_DOUBLE]);
             // Without this flag the value is left out when the DataValue is encoded, even though
             // the variant is filled.
             request.nodesToWrite[0].value.hasValue = true;
             // Naming both template arguments fixes the exact member pointer types, so the
             // compiler picks the matching write and writeAsync instead of deducing the types from
             // them.
             WriteResponse r = perform<WriteResponse, WriteRequest>(c, f, &Client::write, &Client::writeAsync, request);
             EXPECT_EQ(r.results.size(), 1u);
             return resultStatuses(r.responseHeader.serviceResult.code(), r.results.data(), r.results.size());
         }},
        {"Browse and BrowseNext",
         [](Client &c, const ServerInfo &info, Form f) {
             // The limit of 10 forces paging. The folder needs at least 20 matching children,
             // because the first answer and the following one are each expected to hold 10
             // references.
             BrowseResponse first =
                 perform(c, f, &Client::browse, &Client::browseAsync, browseOf(nodeOf(info, "BigFolder"), 10));
             EXPECT_EQ(first.results.size(), 1u);
             // Everything below reads results[0], so the case ends here when it is absent. The
             // mismatch has already been recorded.
             if (first.results.size() != 1) return std::vector<UA_StatusCode>{};
             EXPECT_EQ(first.results[0].referencesSize, 10u);
             EXPECT_GT(first.results[0].continuationPoint.length, 0u);
             BrowseNextRequest next;
             next.continuationPoints = newArray<UA_ByteString>(1, UA_TYPES_BYTESTRING);
             next.continuationPointsSize = 1;
             // The token is copied because the first response keeps its own, and both structures
             // free what they hold.
             UA_ByteString_copy(&first.results[0].continuationPoint, &next.continuationPoints[0]);
             BrowseNextResponse second = perform(c, f, &Client::browseNext, &Client::browseNextAsync, next);
             EXPECT_EQ(second.results.size(), 1u);
             if (second.results.size() == 1) {
                 EXPECT_EQ(second.results[0].referencesSize, 10u);
             }
             // The same request is sent again, now to release the token: the server drops the rest
             // of the browse instead of returning a third page.
             next.releaseContinuationPoints = true;
             // The old token is freed before its slot is reused. If the second page did not
             // arrive, the slot stays empty and the request is still well formed.
             UA_ByteString_clear(&next.continuationPoints[0]);
             if (second.results.size() == 1)
                 UA_ByteString_copy(&second.results[0].continuationPoint, &next.continuationPoints[0]);
             BrowseNextResponse released = perform(c, f, &Client::browseNext, &Client::browseNextAsync, next);
             return std::vector<UA_StatusCode>{first.responseHeader.serviceResult.code(),
                                               second.responseHeader.serviceResult.code(),
                                               released.responseHeader.serviceResult.code()};
         }},
        {"TranslateBrowsePathsToNodeIds",
         [](Client &c, const ServerInfo &info, Form f) {
             UA_UInt16 ns = static_cast<UA_UInt16>(info.namespaceIndex);
             // The names are followed one after another from the Objects folder: first Interop,
             // then Methods below it. Both are qualified with the namespace index reported by the
             // fixture.
             std::vector<QualifiedName> names{QualifiedName(ns, "Interop"), QualifiedName(ns, "Methods")};
             BrowsePath path(NodeId(0, UA_NS0ID_OBJECTSFOLDER), detail::makeRelativePath(names));
             TranslateBrowsePathsToNodeIdsRequest request;
             // The cast relies on the wrapper having the same layout as the C structure. The
             // request gets an array of its own, apart from the local path.
             request.browsePaths = reinterpret_cast<UA_BrowsePath *>(detail::copyArray(&path, 1));
             request.browsePathsSize = 1;
             TranslateBrowsePathsToNodeIdsResponse r = perform(c, f, &Client::translateBrowsePathsToNodeIds,
                                                               &Client::translateBrowsePathsToNodeIdsAsync, request);
             EXPECT_EQ(r.results.size(), 1u);
             // Exactly one target is required, as the names are expected to lead to a single node.
             // The id is then compared with the one that the fixture reports for Methods.
             if (r.results.size() == 1 && r.results[0].targetsSize == 1)
                 EXPECT_EQ(NodeId(r.results[0].targets[0].targetId.nodeId), nodeOf(info, "Methods"));
             else
                 ADD_FAILURE() << "no single target";
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"Call",
         [](Client &c, const ServerInfo &info, Form f) {
             CallRequest request;
             request.methodsToCall = newArray<UA_CallMethodRequest>(1, UA_TYPES_CALLMETHODREQUEST);
             request.methodsToCallSize = 1;
             setNodeId(&request.methodsToCall[0].objectId, nodeOf(info, "Methods"));
             setNodeId(&request.methodsToCall[0].methodId, nodeOf(info, "Methods.Add"));
             // Both inputs and their sum, 1.5 + 2.25 = 3.75, are exact in binary floating point,
             // so the result can be compared with plain equality.
             std::vector<Variant> args{Variant(UA_Double(1.5)), Variant(UA_Double(2.25))};
             request.methodsToCall[0].inputArguments =
                 reinterpret_cast<UA_Variant *>(detail::copyArray(args.data(), args.size()));
             request.methodsToCall[0].inputArgumentsSize = 2;
             CallResponse r = perform(c, f, &Client::call, &Client::callAsync, request);
             EXPECT_EQ(r.results.size(), 1u);
             // The count is checked before the cast, so the first output is read only when there
             // is one.
             if (r.results.size() == 1 && r.results[0].outputArgumentsSize == 1)
                 EXPECT_EQ(reinterpret_cast<Variant *>(r.results[0].outputArguments)->scalar<UA_Double>(), 3.75);
             else
                 ADD_FAILURE() << "no single output";
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"RegisterNodes and UnregisterNodes",
         [](Client &c, const ServerInfo &info, Form f) {
             RegisterNodesRequest request;
             request.nodesToRegister = newArray<UA_NodeId>(1, UA_TYPES_NODEID);
             request.nodesToRegisterSize = 1;
             setNodeId(&request.nodesToRegister[0], nodeOf(info, "Writable"));
             RegisterNodesResponse r = perform(c, f, &Client::registerNodes, &Client::registerNodesAsync, request);
             EXPECT_EQ(r.registeredNodeIds.size(), 1u);
             UnregisterNodesRequest unregister;
             unregister.nodesToUnregister = newArray<UA_NodeId>(1, UA_TYPES_NODEID);
             unregister.nodesToUnregisterSize = 1;
             // The id returned by registration is the one to release, since a server may hand out
             // an alias instead of the original. If none came back, the null id from newArray is
             // sent and the service still answers.
             if (r.registeredNodeIds.size() == 1) setNodeId(&unregister.nodesToUnregister[0], r.registeredNodeIds[0]);
             UnregisterNodesResponse u =
                 perform(c, f, &Client::unregisterNodes, &Client::unregisterNodesAsync, unregister);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code(),
                                               u.responseHeader.serviceResult.code()};
         }},
        {"GetEndpoints",
         [](Client &c, const ServerInfo &info, Form f) {
             GetEndpointsRequest request;
             // UA_String_fromChars allocates, so the request holds its own copy of the URL.
             request.endpointUrl = UA_String_fromChars(info.endpointUrl.c_str());
             GetEndpointsResponse r = perform(c, f, &Client::getEndpoints, &Client::getEndpointsAsync, request);
             // The number of endpoints depends on how the peer is set up, so only the presence of
             // one is required.
             EXPECT_GE(r.endpoints.size(), 1u);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"FindServers",
         [](Client &c, const ServerInfo &info, Form f) {
             FindServersRequest request;
             request.endpointUrl = UA_String_fromChars(info.endpointUrl.c_str());
             FindServersResponse r = perform(c, f, &Client::findServers, &Client::findServersAsync, request);
             EXPECT_GE(r.servers.size(), 1u);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        // The services below may be refused by a plain server: both forms must bring back the same answer.
        {"HistoryRead",
         [](Client &c, const ServerInfo &info, Form f) {
             HistoryReadRequest request;
             UA_ReadRawModifiedDetails details;
             // The start time stays 0, which means unspecified. With an end time and a count, the
             // request asks for up to 10 values going back from now.
             UA_ReadRawModifiedDetails_init(&details);
             details.endTime = UA_DateTime_now();
             details.numValuesPerNode = 10;
             // The details hold no allocated members, so the local structure needs no clearing
             // after it has been copied.
             UA_ExtensionObject_setValueCopy(&request.historyReadDetails, &details,
                                             &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
             request.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
             request.nodesToRead = newArray<UA_HistoryReadValueId>(1, UA_TYPES_HISTORYREADVALUEID);
             request.nodesToReadSize = 1;
             setNodeId(&request.nodesToRead[0].nodeId, nodeOf(info, "ReadOnly"));
             HistoryReadResponse r = perform(c, f, &Client::historyRead, &Client::historyReadAsync, request);
             std::vector<UA_StatusCode> out{r.responseHeader.serviceResult.code()};
             // A refusal may come for the whole service or for the single node. Collecting both
             // levels makes the forms agree on where it happened as well as on the code.
             for (const HistoryReadResult &result : r.results) out.push_back(result.statusCode);
             return out;
         }},
        {"HistoryUpdate",
         [](Client &c, const ServerInfo &info, Form f) {
             HistoryUpdateRequest request;
             // Unlike HistoryRead, this service takes an array of extension objects, each naming
             // its own node, so the node id goes into the details.
             request.historyUpdateDetails = newArray<UA_ExtensionObject>(1, UA_TYPES_EXTENSIONOBJECT);
             request.historyUpdateDetailsSize = 1;
             UA_DeleteRawModifiedDetails details;
             UA_DeleteRawModifiedDetails_init(&details);
             UA_NodeId_copy(nodeOf(info, "ReadOnly").raw(), &details.nodeId);
             // The two forms send slightly different end times. This does not disturb the
             // comparison, which looks only at status codes.
             details.endTime = UA_DateTime_now();
             UA_ExtensionObject_setValueCopy(&request.historyUpdateDetails[0], &details,
                                             &UA_TYPES[UA_TYPES_DELETERAWMODIFIEDDETAILS]);
             // The node id was copied into the details and then copied again into the extension
             // object, so the local one has to be freed here.
             UA_DeleteRawModifiedDetails_clear(&details);
             HistoryUpdateResponse r = perform(c, f, &Client::historyUpdate, &Client::historyUpdateAsync, request);
             std::vector<UA_StatusCode> out{r.responseHeader.serviceResult.code()};
             for (const HistoryUpdateResult &result : r.results) out.push_back(result.statusCode);
             return out;
         }},
        {"SetPublishingMode",
         [](Client &c, const ServerInfo &, Form f) {
             SetPublishingModeRequest request;
             request.publishingEnabled = true;
             request.subscriptionIds = newArray<UA_UInt32>(1, UA_TYPES_UINT32);
             request.subscriptionIdsSize = 1;
             // No case creates a subscription, so this id is unknown to the server in either form.
             request.subscriptionIds[0] = 987654;
             SetPublishingModeResponse r =
                 perform(c, f, &Client::setPublishingMode, &Client::setPublishingModeAsync, request);
             std::vector<UA_StatusCode> out =
                 resultStatuses(r.responseHeader.serviceResult.code(), r.results.data(), r.results.size());
             // The search covers the service status and the item status, because a server may
             // refuse the unknown id at either level.
             EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](UA_StatusCode s) { return StatusCode(s).isBad(); }))
                 << "an unknown subscription is refused";
             return out;
         }},
        {"FindServersOnNetwork",
         [](Client &c, const ServerInfo &, Form f) {
             // The request keeps its defaults, so it starts at the first record and sets no
             // filter.
             FindServersOnNetworkRequest request;
             FindServersOnNetworkResponse r =
                 perform(c, f, &Client::findServersOnNetwork, &Client::findServersOnNetworkAsync, request);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"RegisterServer",
         [](Client &c, const ServerInfo &, Form f) {
             RegisterServerRequest request;
             request.server.serverUri = UA_String_fromChars("urn:zenk:test:registered");
             // True announces a running server. False would tell the peer that the server is going
             // offline.
             request.server.isOnline = true;
             RegisterServerResponse r = perform(c, f, &Client::registerServer, &Client::registerServerAsync, request);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
        {"RegisterServer2",
         [](Client &c, const ServerInfo &, Form f) {
             RegisterServer2Request request;
             // The same URI as in the RegisterServer case is used, so a peer that accepts
             // registrations sees a repeated one. Only agreement between the forms is required.
             request.server.serverUri = UA_String_fromChars("urn:zenk:test:registered");
             request.server.isOnline = true;
             RegisterServer2Response r =
                 perform(c, f, &Client::registerServer2, &Client::registerServer2Async, request);
             return std::vector<UA_StatusCode>{r.responseHeader.serviceResult.code()};
         }},
    };
    return cases;
}

TEST_F(ServicesInterop, EveryServiceSynchronousAndAsynchronousAgainstNodeOpcua) {
    Client client = connectedClient(*info);
    for (const ServiceCase &c : fixtureCases()) {
        std::vector<UA_StatusCode> byForm[2];
        for (Form f : forms) {
            SCOPED_TRACE(std::string(c.service) + " " + formName(f));
            byForm[static_cast<int>(f)] = c.run(client, *info, f);
        }
        // This does not end the loop, so one run reports each service whose forms disagree.
        EXPECT_EQ(byForm[0], byForm[1]) << c.service << ": the two forms disagree";
    }
}

// ---- Node management against our own server ----

UA_UInt16 freeLoopbackPort() { return zo::interop::freeLoopbackTcpPort(); }

// A server of our stack on a loopback port, run by a thread of its own.
class OwnServer {
public:
    OwnServer() {
        UA_UInt16 port = freeLoopbackPort();
        UA_ServerConfig config;
        // UA_ServerConfig_setMinimal fills a zeroed structure. Stack garbage would be taken for
        // existing settings.
        std::memset(&config, 0, sizeof config);
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
        // The default URL list is freed before it is replaced by a single loopback URL, so the
        // server listens only on 127.0.0.1.
        UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        config.serverUrls = UA_String_new();
        *config.serverUrls = UA_String_fromChars(url.c_str());
        config.serverUrlsSize = 1;
        if (config.logging)
            config.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
        // The server takes over the contents of config, so the local structure is not cleared
        // afterwards.
        server = UA_Server_newWithConfig(&config);
        // Listening once started; the thread only serves.
        EXPECT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
        // Startup is finished before the thread exists, so a client may connect as soon as the
        // constructor returns. From here on, the loop and the shutdown both belong to this thread.
        thread = std::thread([this] {
            while (running) UA_Server_run_iterate(server, true);
            UA_Server_run_shutdown(server);
        });
    }
    ~OwnServer() {
        // The loop sees the flag once its current iteration returns, and then shuts the server
        // down. Joining before the delete keeps the thread from using a freed server.
        running = false;
        thread.join();
        UA_Server_delete(server);
    }
    std::string url;

private:
    UA_Server *server = nullptr;
    // Its initializer runs before the constructor body, so the new thread finds it true. It is
    // atomic because two threads use it.
    std::atomic<bool> running{true};
    std::thread thread;
};

const NodeId addedNode(1, String("Added"));
const NodeId serverObject(0, UA_NS0ID_SERVER);

// The request asks for a fixed node id, so sending it twice must collide. The first is accepted
// and the second is answered with BadNodeIdExists.
AddNodesRequest addObjectRequest() {
    AddNodesRequest request;
    request.nodesToAdd = newArray<UA_AddNodesItem>(1, UA_TYPES_ADDNODESITEM);
    request.nodesToAddSize = 1;
    UA_AddNodesItem &item = request.nodesToAdd[0];
    item.parentNodeId.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    item.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    UA_NodeId_copy(addedNode.raw(), &item.requestedNewNodeId.nodeId);
    // The name is allocated because it becomes part of the request. The numeric ids around it hold
    // no heap memory and can be assigned directly.
    item.browseName = UA_QUALIFIEDNAME_ALLOC(1, "Added");
    item.nodeClass = UA_NODECLASS_OBJECT;
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    // These strings point at literals. The extension object below takes a deep copy, so the local
    // attributes must not be cleared.
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("Added"));
    UA_ExtensionObject_setValueCopy(&item.nodeAttributes, &attributes, &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES]);
    item.typeDefinition.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE);
    return request;
}

// For the added node the type definition is not hierarchical and the link to its parent is
// inverse. The count therefore starts at 0 and becomes 1 with the added Organizes reference.
std::size_t forwardReferencesOf(Client &client, const NodeId &node) {
    BrowseResponse r = client.browse(browseOf(node, 0));
    return r.results.size() == 1 ? r.results[0].referencesSize : 0;
}

AddReferencesRequest addReferenceRequest() {
    AddReferencesRequest request;
    request.referencesToAdd = newArray<UA_AddReferencesItem>(1, UA_TYPES_ADDREFERENCESITEM);
    request.referencesToAddSize = 1;
    UA_AddReferencesItem &item = request.referencesToAdd[0];
    UA_NodeId_copy(addedNode.raw(), &item.sourceNodeId);
    item.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    item.isForward = true;
    UA_NodeId_copy(serverObject.raw(), &item.targetNodeId.nodeId);
    item.targetNodeClass = UA_NODECLASS_OBJECT;
    return request;
}

DeleteReferencesRequest deleteReferenceRequest() {
    DeleteReferencesRequest request;
    request.referencesToDelete = newArray<UA_DeleteReferencesItem>(1, UA_TYPES_DELETEREFERENCESITEM);
    request.referencesToDeleteSize = 1;
    UA_DeleteReferencesItem &item = request.referencesToDelete[0];
    UA_NodeId_copy(addedNode.raw(), &item.sourceNodeId);
    item.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    item.isForward = true;
    UA_NodeId_copy(serverObject.raw(), &item.targetNodeId.nodeId);
    // The inverse reference seen from the Server object is removed too, so no half of the pair
    // stays behind.
    item.deleteBidirectional = true;
    return request;
}

DeleteNodesRequest deleteNodeRequest(const NodeId &node) {
    DeleteNodesRequest request;
    request.nodesToDelete = newArray<UA_DeleteNodesItem>(1, UA_TYPES_DELETENODESITEM);
    request.nodesToDeleteSize = 1;
    UA_NodeId_copy(node.raw(), &request.nodesToDelete[0].nodeId);
    // References that other nodes hold to the deleted one go as well, including the Organizes
    // reference from the Objects folder.
    request.nodesToDelete[0].deleteTargetReferences = true;
    return request;
}

// Any count other than one gives a code that none of the callers expects, so a missing or extra
// result fails their comparison.
UA_StatusCode singleStatus(const array<StatusCode> &results) {
    return results.size() == 1 ? results[0].code() : UA_STATUSCODE_BADUNEXPECTEDERROR;
}

TEST(ServicesOwnServer, NodeManagementSynchronousAndAsynchronous) {
    OwnServer peer;
    Client client(peer.url.c_str(), quietConfig());
    client.connect();
    // Each pass deletes what it adds, so the asynchronous form starts from the same address space
    // as the synchronous one and can expect identical codes.
    for (Form f : forms) {
        SCOPED_TRACE(formName(f));
        AddNodesResponse added = perform(client, f, &Client::addNodes, &Client::addNodesAsync, addObjectRequest());
        ASSERT_EQ(added.results.size(), 1u);
        EXPECT_EQ(added.results[0].statusCode, UA_STATUSCODE_GOOD);
        EXPECT_EQ(NodeId(added.results[0].addedNodeId), addedNode);
        AddNodesResponse twice = perform(client, f, &Client::addNodes, &Client::addNodesAsync, addObjectRequest());
        ASSERT_EQ(twice.results.size(), 1u);
        EXPECT_EQ(twice.results[0].statusCode, UA_STATUSCODE_BADNODEIDEXISTS);

        AddReferencesResponse referenced =
            perform(client, f, &Client::addReferences, &Client::addReferencesAsync, addReferenceRequest());
        EXPECT_EQ(singleStatus(referenced.results), UA_STATUSCODE_GOOD);
        // This check and the one after the removal browse synchronously in both passes, to confirm
        // that the server's state changed and not just the reported status.
        EXPECT_EQ(forwardReferencesOf(client, addedNode), 1u);
        DeleteReferencesResponse unreferenced =
            perform(client, f, &Client::deleteReferences, &Client::deleteReferencesAsync, deleteReferenceRequest());
        EXPECT_EQ(singleStatus(unreferenced.results), UA_STATUSCODE_GOOD);
        EXPECT_EQ(forwardReferencesOf(client, addedNode), 0u);

        DeleteNodesResponse deleted =
            perform(client, f, &Client::deleteNodes, &Client::deleteNodesAsync, deleteNodeRequest(addedNode));
        EXPECT_EQ(singleStatus(deleted.results), UA_STATUSCODE_GOOD);
        ReadResponse gone = client.read(readOf(addedNode));
        ASSERT_EQ(gone.results.size(), 1u);
        // The read as a whole is answered normally. The unknown node shows in the status of its
        // item.
        EXPECT_EQ(gone.results[0].status, UA_STATUSCODE_BADNODEIDUNKNOWN);
        DeleteNodesResponse again =
            perform(client, f, &Client::deleteNodes, &Client::deleteNodesAsync, deleteNodeRequest(addedNode));
        // A second deletion has to fail, which shows that the first one really removed the node.
        EXPECT_EQ(singleStatus(again.results), UA_STATUSCODE_BADNODEIDUNKNOWN);
    }
    // The client leaves while the peer still serves. The peer was declared first, so it is
    // destroyed last.
    client.disconnect();
}

} // namespace
