// The server in process: lifecycle, components, timers, node management and instantiation,
// attribute checks, methods with asynchronous completion, browsing and NodeSet loading.
#include <ua/server.h>

#include "server/nodestore.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each TEST_F gets a fresh server from UA_Server_new, and gtest runs TearDown even when the test
// body stops at a failed ASSERT. The server is configured but not started: reading, writing,
// adding nodes, browsing and direct method calls are tested in that state, while tests that need
// timers or asynchronous completion call startInProcess first and then drive the loop themselves.
// Since no state passes from one fixture to the next, tests can reuse the same small numeric ids
// in namespace 1.
struct ServerFixture : ::testing::Test {
    UA_Server *server = nullptr;
    void SetUp() override {
        server = UA_Server_new();
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override { UA_Server_delete(server); }

    // Links the new type to its parent with HasSubtype, so passing the id returned by an earlier
    // call builds a type chain. The check is an EXPECT because gtest's ASSERT macros return
    // without a value and can't be used in a function that returns one.
    UA_NodeId addObjectType(UA_UInt32 id, const char *name,
                            UA_NodeId parent = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE)) {
        UA_ObjectTypeAttributes a = UA_ObjectTypeAttributes_default;
        UA_NodeId out;
        EXPECT_EQ(UA_Server_addObjectTypeNode(server, UA_NODEID_NUMERIC(1, id), parent,
                                              UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                              UA_QUALIFIEDNAME(1, const_cast<char *>(name)), a, nullptr, &out),
                  UA_STATUSCODE_GOOD);
        return out;
    }
    // A Double property under the parent with the modelling rule (0: none).
    void addDeclaration(const UA_NodeId &parent, UA_UInt32 id, const char *name, UA_UInt32 rule) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        // The default value equals the node id, which marks where a value came from. An instance
        // child that reads 1102.0 was copied from declaration 1102 and not from 1001, although
        // both declarations are named Speed.
        UA_Double d = id;
        // UA_Variant_setScalar only borrows d, so the attributes must be used while d is in scope
        // and must not be cleared, as that would try to free a stack variable.
        UA_Variant_setScalar(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
        a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        ASSERT_EQ(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, id), parent,
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                            UA_QUALIFIEDNAME(1, const_cast<char *>(name)),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        // The rule is not an attribute but a reference from the declaration to a rule object in
        // namespace 0. It has to be in place before an object of the type is created, because
        // instantiation decides by it which children to make.
        if (rule) {
            ASSERT_EQ(UA_Server_addReference(server, UA_NODEID_NUMERIC(1, id),
                                             UA_NODEID_NUMERIC(0, UA_NS0ID_HASMODELLINGRULE),
                                             UA_EXPANDEDNODEID_NUMERIC(0, rule), true),
                      UA_STATUSCODE_GOOD);
        }
    }
    // Returns the status instead of asserting it, so that callers can also expect a refusal. A
    // valueRank of -1 means scalar and 1 means a one-dimensional array. The default access level 3
    // sets the CurrentRead bit (1) and the CurrentWrite bit (2). All these variables share the
    // browse name "v" under Objects and are told apart by id alone.
    UA_StatusCode addVariable(UA_UInt32 id, const UA_Variant &value, UA_NodeId dataType, UA_Int32 valueRank,
                              UA_Byte accessLevel = 3) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        a.value = value;
        a.dataType = dataType;
        a.valueRank = valueRank;
        a.accessLevel = accessLevel;
        return UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                         UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                         UA_QUALIFIEDNAME(1, const_cast<char *>("v")),
                                         UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr);
    }
    // Follows forward hierarchical references, subtypes included, so children attached with
    // Organizes, HasComponent or a custom subtype of these are all listed. The names come without
    // their namespace index and in the order of the browse result, so a caller either sorts them
    // or searches for one.
    std::vector<std::string> childNames(const UA_NodeId &node) {
        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = node;
        bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        bd.includeSubtypes = true;
        bd.resultMask = UA_BROWSERESULTMASK_ALL;
        // The 0 asks for no limit on the references, so the whole answer comes in one result and
        // no continuation point has to be followed.
        UA_BrowseResult br = UA_Server_browse(server, 0, &bd);
        std::vector<std::string> names;
        for (size_t i = 0; i < br.referencesSize; i++)
            names.emplace_back(reinterpret_cast<char *>(br.references[i].browseName.name.data),
                               br.references[i].browseName.name.length);
        // The names were copied into std::string above, so the result can be released here. The
        // browse description is not cleared because its node ids are borrowed from the caller or
        // are plain numbers.
        UA_BrowseResult_clear(&br);
        return names;
    }
    // Starts the server without a listener (no server URLs).
    UA_StatusCode startInProcess() {
        UA_ServerConfig *config = UA_Server_getConfig(server);
        // The URLs must go before startup, since that is when listeners would be opened. The array
        // is freed with its element type so the strings go too, and the pointer and size are then
        // reset so that clearing the configuration later doesn't free them a second time.
        UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        config->serverUrls = nullptr;
        config->serverUrlsSize = 0;
        return UA_Server_run_startup(server);
    }
    // Passing true lets an iteration wait for the next event instead of returning at once. A round
    // therefore may take some milliseconds, and a fixed number of rounds says nothing exact about
    // the time that passed.
    void iterate(int rounds) {
        for (int i = 0; i < rounds; i++) UA_Server_run_iterate(server, true);
    }
};

TEST_F(ServerFixture, NamespaceZeroAndServerVariablesAreThere) {
    UA_Variant v;
    UA_Variant_init(&v);
    ASSERT_EQ(UA_Server_readValue(server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_NAMESPACEARRAY), &v),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(UA_Variant_hasArrayType(&v, &UA_TYPES[UA_TYPES_STRING]));
    // Two entries are expected on a new server: the OPC UA namespace at index 0 and the
    // application's own at index 1. Namespaces added later start at index 2.
    EXPECT_EQ(v.arrayLength, 2u);
    UA_Variant_clear(&v);
    // A value from the document: the input arguments of a standard method are Argument records.
    ASSERT_EQ(UA_Server_readValue(server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_GETMONITOREDITEMS_INPUTARGUMENTS), &v),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(UA_Variant_hasArrayType(&v, &UA_TYPES[UA_TYPES_ARGUMENT]));
    // The array is owned by the variant, so the element is examined before the variant is cleared
    // on the next line.
    EXPECT_EQ(static_cast<UA_Argument *>(v.data)[0].dataType.identifier.numeric, UA_NS0ID_UINT32);
    UA_Variant_clear(&v);
    // The standard data types carry their definitions.
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ARGUMENT);
    rv.attributeId = UA_ATTRIBUTEID_DATATYPEDEFINITION;
    UA_DataValue dv = UA_Server_read(server, &rv, UA_TIMESTAMPSTORETURN_NEITHER);
    ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]));
    // Argument has five fields in the standard: Name, DataType, ValueRank, ArrayDimensions and
    // Description.
    EXPECT_EQ(static_cast<UA_StructureDefinition *>(dv.value.data)->fieldsSize, 5u);
    UA_DataValue_clear(&dv);
    UA_UInt32 limit = 0;
    UA_Variant_init(&v);
    ASSERT_EQ(UA_Server_readValue(
                  server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD), &v),
              UA_STATUSCODE_GOOD);
    limit = *static_cast<UA_UInt32 *>(v.data);
    // The expected limit is taken from the live configuration and not written as a number, so the
    // test checks that variable and configuration agree and keeps working if the default changes.
    EXPECT_EQ(limit, UA_Server_getConfig(server)->maxNodesPerRead);
    UA_Variant_clear(&v);
}

// What the NodeSet2 and the configuration say, read in process: Server properties, Executable,
// enumeration and structure definitions, DataEncoding.
TEST_F(ServerFixture, NamespaceZeroAsPublished) {
    const UA_ServerConfig *config = UA_Server_getConfig(server);
    // Reads one attribute of a namespace 0 node and hands the DataValue to the caller, who must
    // clear it. Without an encoding argument the dataEncoding stays a null name, which leaves the
    // choice to the server. A given encoding name is placed in namespace 0, where the standard
    // "Default Binary" and "Default XML" are defined.
    auto read = [&](UA_UInt32 id, UA_UInt32 attribute, const char *encoding = nullptr) {
        UA_ReadValueId rv;
        UA_ReadValueId_init(&rv);
        rv.nodeId = UA_NODEID_NUMERIC(0, id);
        rv.attributeId = attribute;
        if (encoding) rv.dataEncoding = UA_QUALIFIEDNAME(0, const_cast<char *>(encoding));
        return UA_Server_read(server, &rv, UA_TIMESTAMPSTORETURN_NEITHER);
    };
    // One row for a scalar variable: its node, the exact type the variant must have, and its
    // value. A double can hold the expected value for all rows because every UInt16, UInt32, Int32
    // and Boolean converts to double without loss.
    struct Number {
        UA_UInt32 node;
        const UA_DataType *type;
        double expected;
    };
    // Rows that mirror a setting take the expected value from the configuration, so they follow a
    // changed default. The literal ones, such as 64 browse continuation points, fix the published
    // number itself. The session count is 0 because no client has connected.
    const Number numbers[] = {
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_MINSUPPORTEDSAMPLERATE, &UA_TYPES[UA_TYPES_DOUBLE],
         config->samplingIntervalLimits.min},
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXBROWSECONTINUATIONPOINTS, &UA_TYPES[UA_TYPES_UINT16], 64},
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXHISTORYCONTINUATIONPOINTS, &UA_TYPES[UA_TYPES_UINT16], 0},
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSTRINGLENGTH, &UA_TYPES[UA_TYPES_UINT32],
         static_cast<double>(config->tcpMaxMsgSize)},
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSESSIONS, &UA_TYPES[UA_TYPES_UINT32],
         static_cast<double>(config->maxSessions)},
        {UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYREADDATA, &UA_TYPES[UA_TYPES_UINT32], 0},
        {UA_NS0ID_SERVER_SERVERREDUNDANCY_REDUNDANCYSUPPORT, &UA_TYPES[UA_TYPES_REDUNDANCYSUPPORT],
         UA_REDUNDANCYSUPPORT_NONE},
        {UA_NS0ID_SERVER_SERVERDIAGNOSTICS_ENABLEDFLAG, &UA_TYPES[UA_TYPES_BOOLEAN], 1},
        {UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CURRENTSESSIONCOUNT, &UA_TYPES[UA_TYPES_UINT32], 0},
    };
    for (const Number &n : numbers) {
        UA_DataValue dv = read(n.node, UA_ATTRIBUTEID_VALUE);
        ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, n.type)) << n.node;
        // Picks the C type by which the variant's memory is read. The last branch covers
        // enumerations such as RedundancySupport, which are stored as Int32. A row with a type not
        // named here would also land in that branch and be read as Int32, so a new type in the
        // table needs a branch of its own.
        double got = n.type == &UA_TYPES[UA_TYPES_DOUBLE]    ? *static_cast<UA_Double *>(dv.value.data)
                     : n.type == &UA_TYPES[UA_TYPES_UINT16]  ? *static_cast<UA_UInt16 *>(dv.value.data)
                     : n.type == &UA_TYPES[UA_TYPES_BOOLEAN] ? *static_cast<UA_Boolean *>(dv.value.data)
                     : n.type == &UA_TYPES[UA_TYPES_UINT32]  ? *static_cast<UA_UInt32 *>(dv.value.data)
                                                             : *static_cast<UA_Int32 *>(dv.value.data);
        EXPECT_EQ(got, n.expected) << n.node;
        UA_DataValue_clear(&dv);
    }
    for (UA_UInt32 id :
         {UA_NS0ID_SERVER_SERVERCAPABILITIES_SERVERPROFILEARRAY, UA_NS0ID_SERVER_SERVERCAPABILITIES_LOCALEIDARRAY}) {
        UA_DataValue dv = read(id, UA_ATTRIBUTEID_VALUE);
        EXPECT_TRUE(UA_Variant_hasArrayType(&dv.value, &UA_TYPES[UA_TYPES_STRING])) << id;
        EXPECT_GT(dv.value.arrayLength, 0u) << id;
        UA_DataValue_clear(&dv);
    }
    struct Executable {
        UA_UInt32 node;
        bool executable;
    };
    // Executable has to reflect whether a call could work, so a method without an implementation
    // and a declaration on a type both read false, whereas the two implemented methods of the
    // Server object read true.
    const Executable methods[] = {
        {UA_NS0ID_SERVER_GETMONITOREDITEMS, true},
        {UA_NS0ID_SERVER_RESENDDATA, true},
        {UA_NS0ID_SERVERTYPE_GETMONITOREDITEMS, false},    // a declaration on the type
        {UA_NS0ID_SERVER_REQUESTSERVERSTATECHANGE, false}, // not implemented
    };
    for (const Executable &m : methods) {
        UA_DataValue dv = read(m.node, UA_ATTRIBUTEID_EXECUTABLE);
        ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_BOOLEAN])) << m.node;
        EXPECT_EQ(*static_cast<UA_Boolean *>(dv.value.data), m.executable) << m.node;
        UA_DataValue_clear(&dv);
    }
    // Enumeration fields: the document's description, no display name of its own.
    UA_DataValue dv = read(UA_NS0ID_NODECLASS, UA_ATTRIBUTEID_DATATYPEDEFINITION);
    ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_ENUMDEFINITION]));
    // Fields are listed by value, and NodeClass begins with Unspecified = 0, so index 1 is Object.
    // The reference points into dv and ends with the clear below.
    const UA_EnumField &object = static_cast<UA_EnumDefinition *>(dv.value.data)->fields[1];
    EXPECT_EQ(std::string(reinterpret_cast<char *>(object.description.text.data), object.description.text.length),
              "The Node is an Object.");
    EXPECT_EQ(object.displayName.text.length, 0u);
    UA_DataValue_clear(&dv);
    // Structures: Union is one; a subtype's fields begin with its base type's.
    dv = read(UA_NS0ID_UNION, UA_ATTRIBUTEID_DATATYPEDEFINITION);
    ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]));
    EXPECT_EQ(static_cast<UA_StructureDefinition *>(dv.value.data)->structureType, UA_STRUCTURETYPE_UNION);
    UA_DataValue_clear(&dv);
    dv = read(UA_NS0ID_ENUMFIELD, UA_ATTRIBUTEID_DATATYPEDEFINITION);
    ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]));
    auto *enumField = static_cast<UA_StructureDefinition *>(dv.value.data);
    // EnumField derives from EnumValueType. The base contributes Value, DisplayName and
    // Description, and EnumField adds Name, which gives four fields with Value at index 0 and Name
    // at index 3. A definition that listed only the type's own fields would have just one.
    ASSERT_EQ(enumField->fieldsSize, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enumField->fields[0].name.data), enumField->fields[0].name.length),
              "Value");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(enumField->fields[3].name.data), enumField->fields[3].name.length),
              "Name");
    UA_DataValue_clear(&dv);
    // A binary encoding is chosen for structures only.
    struct Encoding {
        UA_UInt32 node;
        const char *encoding;
        UA_StatusCode status;
    };
    // The two scalar variables hold a String and a Byte, for which naming an encoding is invalid
    // even though the name itself exists. ServerStatus is a structure, so there the binary name is
    // accepted, while XML is a valid name that this server doesn't offer, hence the different
    // status code.
    const Encoding encodings[] = {
        {UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_PRODUCTNAME, "Default Binary", UA_STATUSCODE_BADDATAENCODINGINVALID},
        {UA_NS0ID_SERVER_SERVICELEVEL, "Default Binary", UA_STATUSCODE_BADDATAENCODINGINVALID},
        {UA_NS0ID_SERVER_SERVERSTATUS, "Default Binary", UA_STATUSCODE_GOOD},
        {UA_NS0ID_SERVER_SERVERSTATUS, "Default XML", UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED},
    };
    for (const Encoding &e : encodings) {
        dv = read(e.node, UA_ATTRIBUTEID_VALUE, e.encoding);
        // A DataValue without a status means Good, so the flag must be looked at before the status
        // field is compared.
        EXPECT_EQ(dv.hasStatus ? dv.status : UA_STATUSCODE_GOOD, e.status) << e.node << " " << e.encoding;
        UA_DataValue_clear(&dv);
    }
}

TEST(ServerLifecycle, ConfigIsTakenOverAndLifecycleRuns) {
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, 4999, nullptr), UA_STATUSCODE_GOOD);
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = nullptr;
    config.serverUrlsSize = 0; // no listener: in process only
    // The server takes the contents of the record and leaves it zero-filled, as the eventLoop
    // check below shows. The caller must not clear config after this or go on setting it; changes
    // go through UA_Server_getConfig.
    UA_Server *server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(config.eventLoop, nullptr); // the record was zero-filled
    EXPECT_EQ(UA_Server_getLifecycleState(server), UA_LIFECYCLESTATE_STOPPED);

    // The callbacks are plain C function pointers, so the lambdas below can't capture anything and
    // need a static to write to. It is emptied first because a static keeps its content if the
    // test is run again in the same process.
    static std::vector<std::string> events;
    events.clear();
    // The component lives on this stack frame and the server keeps a pointer to it, which the
    // lookup by name confirms by returning &sc. It must therefore outlive the server, and it does,
    // as the server is deleted before the function ends.
    UA_ServerComponent sc{};
    sc.name = UA_STRING(const_cast<char *>("probe"));
    sc.notificationInterest = UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE;
    sc.start = [](UA_Server *, UA_ServerComponent *) {
        events.push_back("start");
        return UA_STATUSCODE_GOOD;
    };
    sc.stop = [](UA_ServerComponent *) { events.push_back("stop"); };
    sc.free = [](UA_ServerComponent *) {
        events.push_back("free");
        return UA_STATUSCODE_GOOD;
    };
    sc.notificationCallback = [](UA_ServerComponent *, UA_ApplicationNotificationType t, const UA_KeyValueMap) {
        // Only the low byte of the notification type is recorded, which is enough to tell the
        // lifecycle events apart and keeps the expected list below short.
        events.push_back("note" + std::to_string(t & 0xFF));
    };
    UA_UInt64 id = 0;
    ASSERT_EQ(UA_Server_addServerComponent(server, &sc, &id), UA_STATUSCODE_GOOD);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(UA_Server_getServerComponentByName(server, UA_STRING(const_cast<char *>("probe"))), &sc);

    ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_getLifecycleState(server), UA_LIFECYCLESTATE_STARTED);
    UA_Server_run_iterate(server, false);
    ASSERT_EQ(UA_Server_run_shutdown(server), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_getLifecycleState(server), UA_LIFECYCLESTATE_STOPPED);
    // Stopping a stopped server is accepted and has no effect: it returns Good and adds no second
    // "stop" or "note3" to the recorded events.
    EXPECT_EQ(UA_Server_run_shutdown(server), UA_STATUSCODE_GOOD);
    UA_Server_delete(server);
    // Compared only after the server is deleted, because "free" is the last event and comes from
    // the deletion. The order matters to components: start runs before the first notification,
    // stop runs before the final one, and nothing is reported to the component after free.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "note1", "note2", "stop", "note3", "free"}));
}

TEST(ServerLifecycle, HistoryDatabaseIsToldOfWritesAndClearedWithTheServer) {
    static int cleared = 0, values = 0;
    UA_Server *server = UA_Server_new();
    ASSERT_NE(server, nullptr);
    // Taken by reference, so the callbacks below go into the configuration the server is using.
    // The server is never started here; in-process writes reach the history callback without a
    // running loop.
    UA_HistoryDatabase &hdb = UA_Server_getConfig(server)->historyDatabase;
    hdb.clear = [](UA_HistoryDatabase *) { cleared++; };
    hdb.setValue = [](UA_Server *, void *, const UA_NodeId *, void *, const UA_NodeId *, UA_Boolean,
                      const UA_DataValue *) { values++; };
    UA_VariableAttributes a = UA_VariableAttributes_default;
    UA_Double d = 1;
    UA_Variant_setScalar(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    ASSERT_EQ(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, 1), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("h")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_Variant v;
    UA_Variant_setScalar(&v, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(UA_Server_writeValue(server, UA_NODEID_NUMERIC(1, 1), v), UA_STATUSCODE_GOOD);
    // Exactly one call is expected although the variable got a value twice. The initial value
    // given with the new node is not reported as a write, only the UA_Server_writeValue is.
    EXPECT_EQ(values, 1);
    UA_Server_delete(server);
    EXPECT_EQ(cleared, 1);
}

TEST(ServerLifecycle, JsonConfigurationDocument) {
    std::string text = R"({"port": 4997, "serverUrls": ["opc.tcp://localhost:4997"], "maxSessions": 7,
                          "applicationUri": "urn:json:test", "tcpReuseAddr": false, "maxSessionTimeout": 5000.5})";
    // The byte string borrows the memory of text, which has to stay alive for the call. A null
    // result is the only sign of a document that was refused.
    UA_Server *server = UA_Server_newFromFile({text.size(), reinterpret_cast<UA_Byte *>(text.data())});
    ASSERT_NE(server, nullptr);
    UA_ServerConfig *c = UA_Server_getConfig(server);
    EXPECT_EQ(c->maxSessions, 7);
    EXPECT_FALSE(c->tcpReuseAddr);
    EXPECT_EQ(c->maxSessionTimeout, 5000.5);
    ASSERT_EQ(c->serverUrlsSize, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(c->serverUrls[0].data), c->serverUrls[0].length),
              "opc.tcp://localhost:4997");
    UA_String ns1;
    ASSERT_EQ(UA_Server_getNamespaceByIndex(server, 1, &ns1), UA_STATUSCODE_GOOD);
    // The applicationUri of the document must be known before the namespace table is built,
    // because it becomes the name of namespace 1. Reading the namespace back shows that the
    // setting took effect and was not just stored.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ns1.data), ns1.length), "urn:json:test");
    UA_String_clear(&ns1);
    UA_Server_delete(server);
    // Each document has one defect and must be refused as a whole: an unknown field, a string
    // where a number belongs, 70000 for a field that can't hold it, a trailing comma, an array at
    // the top level, an empty document, and a number in a list of strings. The loop variable is a
    // copy and not a const reference because the byte string needs a pointer to non-const data.
    for (std::string bad : {R"({"noSuchField": 1})", R"({"maxSessions": "7"})", R"({"maxSessions": 70000})",
                            R"({"port": 1,})", R"([1, 2])", "", R"({"serverUrls": [1]})"})
        EXPECT_EQ(UA_Server_newFromFile({bad.size(), reinterpret_cast<UA_Byte *>(bad.data())}), nullptr) << bad;
}

TEST_F(ServerFixture, TimersRunFromTheLoopAndMayRemoveThemselves) {
    ASSERT_EQ(startInProcess(), UA_STATUSCODE_GOOD);
    // The context shared by both timers. The repeated callback has to know its own id to remove
    // itself, but the id exists only once the timer is added, so it's passed through selfId. That
    // works because callbacks run from the loop and the loop isn't turned before selfId is set.
    struct Count {
        int repeated = 0, once = 0;
        UA_UInt64 selfId = 0;
    } count;
    UA_UInt64 rep = 0, once = 0;
    ASSERT_EQ(UA_Server_addRepeatedCallback(
                  server,
                  [](UA_Server *s, void *d) {
                      auto *c = static_cast<Count *>(d);
                      // Removes the timer while its own callback is running, on the third call.
                      // The timer code must cope with an entry that disappears during its
                      // execution and must not schedule it a fourth time.
                      if (++c->repeated == 3) UA_Server_removeCallback(s, c->selfId);
                  },
                  &count, 5.0, &rep),
              UA_STATUSCODE_GOOD);
    count.selfId = rep;
    ASSERT_EQ(UA_Server_addTimedCallback(
                  server, [](UA_Server *, void *d) { static_cast<Count *>(d)->once++; }, &count,
                  UA_DateTime_now() + 5 * UA_DATETIME_MSEC, &once),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_addRepeatedCallback(
                  server, [](UA_Server *, void *) {}, nullptr, -1.0, nullptr),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    // The loop waits for both timers but gives up after ten seconds, so a timer that never fires
    // ends in a failed EXPECT and not in a hanging test. The clock is the steady one, which
    // changes of the system time don't move.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((count.repeated < 3 || count.once < 1) && std::chrono::steady_clock::now() < end) iterate(1);
    // A few more rounds give a wrongly surviving repeated timer the chance to fire again, which
    // would show as a count above 3.
    iterate(5);
    EXPECT_EQ(count.repeated, 3);
    EXPECT_EQ(count.once, 1);
    UA_Server_removeCallback(server, once); // gone already: nothing happens
    UA_Server_removeCallback(server, 12345);
    UA_Server_run_shutdown(server);
}

// An idle server wakes for its timers only: it sleeps until each is due rather than polling through the
// last millisecond before it (hundreds of wake-ups a period when it did).
TEST_F(ServerFixture, IdleServerWakesOnlyForItsTimers) {
    constexpr double kPeriodMs = 10.0;       // a counting timer beside the server's own default timers
    constexpr int kPeriods = 200;            // two seconds of idling
    constexpr int kMaxIteratesPerPeriod = 4; // this timer, the subscription tick, housekeeping, slack
    ASSERT_EQ(startInProcess(), UA_STATUSCODE_GOOD);
    int fired = 0;
    UA_UInt64 id = 0;
    ASSERT_EQ(UA_Server_addRepeatedCallback(
                  server, [](UA_Server *, void *d) { ++*static_cast<int *>(d); }, &fired, kPeriodMs, &id),
              UA_STATUSCODE_GOOD);
    int iterates = 0;
    // Ends by the number of firings and not by time, so a slow machine lengthens the test without
    // changing what is measured: iterations per period. With 200 periods and at most 4 iterations
    // each, the total must stay below 800.
    while (fired < kPeriods) {
        UA_Server_run_iterate(server, true);
        ++iterates;
    }
    // Stores the count in gtest's report, so that a creeping increase can be seen before it
    // reaches the limit.
    RecordProperty("iterates", iterates);
    EXPECT_LT(iterates, kPeriods * kMaxIteratesPerPeriod);
    UA_Server_removeCallback(server, id);
    UA_Server_run_shutdown(server);
}

// With no client and no subscription the server sleeps: its subscription tick slows down until a subscription
// exists, and nothing else wakes it more than a few times a second.
TEST_F(ServerFixture, IdleServerWithoutSubscriptionsSleeps) {
    constexpr auto kIdle = std::chrono::seconds(2);
    // The longest wait of one iterate (50 ms) and housekeeping (100 ms) make about 40; the busy tick alone 200.
    constexpr int kMaxWakes = 100;
    ASSERT_EQ(startInProcess(), UA_STATUSCODE_GOOD);
    int iterates = 0;
    // Bounded by the clock because, unlike in the test above, no timer of the test's own may be
    // added: it would itself wake the server and spoil the count.
    for (const auto end = std::chrono::steady_clock::now() + kIdle; std::chrono::steady_clock::now() < end;) {
        UA_Server_run_iterate(server, true);
        ++iterates;
    }
    RecordProperty("iterates", iterates);
    EXPECT_LT(iterates, kMaxWakes);
    UA_Server_run_shutdown(server);
}

// Builds the type Pump below PumpBase, with Speed declared on both, and creates one instance of
// Pump. The instance must have each mandatory child once, run the constructors from base to
// derived, share one context between them, and undo all of it in reverse on deletion. The last
// part checks that a constructor's error leaves no node behind.
TEST_F(ServerFixture, InstancesGetMandatoryChildrenOfTheWholeTypeHierarchy) {
    UA_NodeId base = addObjectType(1000, "PumpBase");
    addDeclaration(base, 1001, "Speed", UA_NS0ID_MODELLINGRULE_MANDATORY);
    addDeclaration(base, 1002, "Comment", UA_NS0ID_MODELLINGRULE_OPTIONAL);
    UA_NodeId derived = addObjectType(1100, "Pump", base);
    addDeclaration(derived, 1101, "Pressure", UA_NS0ID_MODELLINGRULE_MANDATORY);
    addDeclaration(derived, 1102, "Speed", UA_NS0ID_MODELLINGRULE_MANDATORY); // overrides the base's

    static std::vector<std::string> calls;
    calls.clear();
    UA_NodeTypeLifecycle baseLc{};
    // Constructors get the node context by pointer and may replace it. The base stores the number
    // 7 as a marker, never as a real address, and the derived constructor then looks for it. This
    // proves both the order of the calls and that the context set by one is handed to the next.
    baseLc.constructor = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                            void **ctx) {
        calls.push_back("base");
        *ctx = reinterpret_cast<void *>(7);
        return UA_STATUSCODE_GOOD;
    };
    baseLc.destructor = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                           void **) { calls.push_back("~base"); };
    UA_NodeTypeLifecycle derivedLc{};
    derivedLc.constructor = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                               void **ctx) {
        calls.push_back(*ctx == reinterpret_cast<void *>(7) ? "derived-after-base" : "derived");
        return UA_STATUSCODE_GOOD;
    };
    derivedLc.destructor = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                              void **) { calls.push_back("~derived"); };
    ASSERT_EQ(UA_Server_setNodeTypeLifecycle(server, base, baseLc), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Server_setNodeTypeLifecycle(server, derived, derivedLc), UA_STATUSCODE_GOOD);

    UA_NodeId pump;
    ASSERT_EQ(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, 5000), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("P1")), derived,
                                      UA_ObjectAttributes_default, nullptr, &pump),
              UA_STATUSCODE_GOOD);
    // Sorted since the test makes no claim about the order of the children. Comment is missing
    // from the expected names because its rule is Optional, and Speed appears once although two
    // types in the hierarchy declare it.
    auto names = childNames(pump);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Pressure", "Speed"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"base", "derived-after-base"}));
    // The instance's Speed comes from the derived declaration (value 1102).
    UA_BrowsePathResult bp = UA_Server_browseSimplifiedBrowsePath(
        server, pump, 1, std::vector<UA_QualifiedName>{UA_QUALIFIEDNAME(1, const_cast<char *>("Speed"))}.data());
    ASSERT_EQ(bp.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(bp.targetsSize, 1u);
    UA_Variant v;
    UA_Variant_init(&v);
    ASSERT_EQ(UA_Server_readValue(server, bp.targets[0].targetId.nodeId, &v), UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_Double *>(v.data), 1102.0);
    UA_Variant_clear(&v);
    // A plain assignment of a node id shares any memory it has with bp, so a deep copy is made
    // before bp is cleared. The copy is needed later to ask for the child after its parent is
    // gone.
    UA_NodeId speed = bp.targets[0].targetId.nodeId;
    UA_NodeId speedCopy;
    UA_NodeId_copy(&speed, &speedCopy);
    UA_BrowsePathResult_clear(&bp);

    void *ctx = nullptr;
    ASSERT_EQ(UA_Server_getNodeContext(server, pump, &ctx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ctx, reinterpret_cast<void *>(7));

    calls.clear();
    ASSERT_EQ(UA_Server_deleteNode(server, pump, true), UA_STATUSCODE_GOOD);
    // Destructors run from derived to base, the mirror of construction, so the base's context is
    // still usable while the derived type cleans up.
    EXPECT_EQ(calls, (std::vector<std::string>{"~derived", "~base"}));
    EXPECT_EQ(UA_Server_readValue(server, speedCopy, &v), UA_STATUSCODE_BADNODEIDUNKNOWN); // children went with it
    UA_NodeId_clear(&speedCopy);

    // A failing constructor refuses the node.
    derivedLc.constructor = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                               void **) { return UA_STATUSCODE_BADOUTOFRANGE; };
    // The destructors are dropped and both lifecycles are set again, because they were passed by
    // value: changing the local records alone would not reach the server.
    derivedLc.destructor = nullptr;
    baseLc.destructor = nullptr;
    UA_Server_setNodeTypeLifecycle(server, derived, derivedLc);
    UA_Server_setNodeTypeLifecycle(server, base, baseLc);
    EXPECT_EQ(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, 5001), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("P2")), derived,
                                      UA_ObjectAttributes_default, nullptr, nullptr),
              UA_STATUSCODE_BADOUTOFRANGE);
    // The base constructor has already run when the derived one fails, so the node existed for a
    // while. The error has to be returned unchanged and the node taken out again, otherwise id
    // 5001 would be left as a half-built object.
    EXPECT_EQ(UA_Server_getNodeContext(server, UA_NODEID_NUMERIC(1, 5001), &ctx), UA_STATUSCODE_BADNODEIDUNKNOWN);
}

// Runs through the refusals of node creation one by one. Nodes that were accepted are used again
// further down, namely object 1, variable 12 and reference type 21, so their ids and the order of
// the sections matter.
TEST_F(ServerFixture, AddNodeChecks) {
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    // Parent and reference type are numeric ids in namespace 0, while the type definition is a
    // full node id, so a row can also name a type in a namespace that doesn't exist.
    auto add = [&](UA_UInt32 id, UA_UInt32 parent, UA_UInt32 ref, UA_NodeId type) {
        return UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, parent),
                                       UA_NODEID_NUMERIC(0, ref), UA_QUALIFIEDNAME(1, const_cast<char *>("o")), type,
                                       oa, nullptr, nullptr);
    };
    const UA_NodeId folder = UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE);
    EXPECT_EQ(add(1, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_ORGANIZES, folder), UA_STATUSCODE_GOOD);
    EXPECT_EQ(add(1, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_ORGANIZES, folder), UA_STATUSCODE_BADNODEIDEXISTS);
    EXPECT_EQ(add(2, 999999, UA_NS0ID_ORGANIZES, folder), UA_STATUSCODE_BADPARENTNODEIDINVALID);
    // HasTypeDefinition exists but is not hierarchical, so it can't connect a child with its
    // parent. That differs from reference type 0 further down, which is no reference type at all
    // and gives another status.
    EXPECT_EQ(add(3, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_HASTYPEDEFINITION, folder), UA_STATUSCODE_BADREFERENCENOTALLOWED);
    EXPECT_EQ(add(4, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_ORGANIZES, UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE)),
              UA_STATUSCODE_BADTYPEDEFINITIONINVALID); // abstract
    EXPECT_EQ(add(5, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_ORGANIZES, UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE)),
              UA_STATUSCODE_BADTYPEDEFINITIONINVALID); // not an object type
    EXPECT_EQ(add(6, UA_NS0ID_OBJECTSFOLDER, UA_NS0ID_ORGANIZES, UA_NODEID_NUMERIC(7, 1)),
              UA_STATUSCODE_BADTYPEDEFINITIONINVALID);

    UA_Int32 i = 5;
    UA_String text = UA_STRING(const_cast<char *>("x"));
    UA_Variant vi, vs;
    UA_Variant_setScalar(&vi, &i, &UA_TYPES[UA_TYPES_INT32]);
    UA_Variant_setScalar(&vs, &text, &UA_TYPES[UA_TYPES_STRING]);
    // The variable is declared as an Int32 scalar but holds a String. The next case has the right
    // type but declares an array (rank 1) for a scalar value. Both end in the same status.
    EXPECT_EQ(addVariable(10, vs, UA_TYPES[UA_TYPES_INT32].typeId, -1), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(addVariable(11, vi, UA_TYPES[UA_TYPES_INT32].typeId, 1), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(addVariable(12, vi, UA_NODEID_NUMERIC(0, UA_NS0ID_NUMBER), -1), UA_STATUSCODE_GOOD); // a subtype fits
    // Every node class through the generic entry.
    UA_DataTypeAttributes dta = UA_DataTypeAttributes_default;
    // The default attributes are enough for each of the remaining classes. What must fit is the
    // parent and the reference: a type goes below a type of the same class with HasSubtype, and a
    // view goes below the Views folder with Organizes.
    EXPECT_EQ(UA_Server_addDataTypeNode(server, UA_NODEID_NUMERIC(1, 20), UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("T")), dta, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_ReferenceTypeAttributes rta = UA_ReferenceTypeAttributes_default;
    EXPECT_EQ(UA_Server_addReferenceTypeNode(server, UA_NODEID_NUMERIC(1, 21), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                             UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                             UA_QUALIFIEDNAME(1, const_cast<char *>("R")), rta, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_ViewAttributes va = UA_ViewAttributes_default;
    EXPECT_EQ(UA_Server_addViewNode(server, UA_NODEID_NUMERIC(1, 22), UA_NODEID_NUMERIC(0, UA_NS0ID_VIEWSFOLDER),
                                    UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                    UA_QUALIFIEDNAME(1, const_cast<char *>("V")), va, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_VariableTypeAttributes vta = UA_VariableTypeAttributes_default;
    EXPECT_EQ(UA_Server_addVariableTypeNode(
                  server, UA_NODEID_NUMERIC(1, 23), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE), UA_QUALIFIEDNAME(1, const_cast<char *>("VT")),
                  UA_NODEID_NULL, vta, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // The custom reference type joins the hierarchy: a node added with it is a child of Objects.
    EXPECT_EQ(add(24, UA_NS0ID_OBJECTSFOLDER, 0, folder), UA_STATUSCODE_BADREFERENCETYPEIDINVALID);
    // Type 21 was added as a subtype of Organizes, so it is hierarchical by inheritance and
    // allowed for a parent. childNames then finds the object because it browses with subtypes
    // included.
    EXPECT_EQ(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, 25), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(1, 21), UA_QUALIFIEDNAME(1, const_cast<char *>("ViaR")), folder,
                                      oa, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    auto names = childNames(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER));
    EXPECT_NE(std::find(names.begin(), names.end(), "ViaR"), names.end());
    // References: duplicates refused, deletion both ways.
    EXPECT_EQ(UA_Server_addReference(server, UA_NODEID_NUMERIC(1, 1), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                     UA_EXPANDEDNODEID_NUMERIC(1, 12), true),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_addReference(server, UA_NODEID_NUMERIC(1, 1), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                     UA_EXPANDEDNODEID_NUMERIC(1, 12), true),
              UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED);
    EXPECT_EQ(childNames(UA_NODEID_NUMERIC(1, 1)).size(), 1u);
    // The reference was added from node 1 to node 12 but is deleted from the other end: start at
    // 12, direction inverse, target 1. With the last argument true both directions are removed, so
    // the forward reference on node 1 must be gone as well.
    EXPECT_EQ(UA_Server_deleteReference(server, UA_NODEID_NUMERIC(1, 12), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        false, UA_EXPANDEDNODEID_NUMERIC(1, 1), true),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(childNames(UA_NODEID_NUMERIC(1, 1)).size(), 0u);
}

// Description, InverseName and a method's callback are kept apart from most nodes: a node added without
// them reads them empty, takes them when written or set, and keeps what it was added with.
TEST_F(ServerFixture, RarelySetAttributesAreReadWrittenAndKept) {
    // Returns only the text and drops the locale. __UA_Server_read writes the bare attribute value
    // into lt, without a DataValue around it, so the type of the variable passed in must match the
    // attribute. The text is copied before lt is cleared.
    auto readText = [&](const UA_NodeId &id, UA_AttributeId attr) {
        UA_LocalizedText lt;
        UA_LocalizedText_init(&lt);
        EXPECT_EQ(__UA_Server_read(server, &id, attr, &lt), UA_STATUSCODE_GOOD);
        std::string text(reinterpret_cast<char *>(lt.text.data), lt.text.length);
        UA_LocalizedText_clear(&lt);
        return text;
    };
    UA_Double d = 1;
    UA_Variant v;
    UA_Variant_setScalar(&v, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    ASSERT_EQ(addVariable(40, v, UA_TYPES[UA_TYPES_DOUBLE].typeId, -1), UA_STATUSCODE_GOOD);
    const UA_NodeId plain = UA_NODEID_NUMERIC(1, 40);
    EXPECT_EQ(readText(plain, UA_ATTRIBUTEID_DESCRIPTION), "");
    UA_LocalizedText desc = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("written"));
    ASSERT_EQ(__UA_Server_write(server, &plain, UA_ATTRIBUTEID_DESCRIPTION, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], &desc),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(readText(plain, UA_ATTRIBUTEID_DESCRIPTION), "written");
    UA_LocalizedText name = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("shown"));
    ASSERT_EQ(__UA_Server_write(server, &plain, UA_ATTRIBUTEID_DISPLAYNAME, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], &name),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(readText(plain, UA_ATTRIBUTEID_DISPLAYNAME), "shown");
    // Writing the display name must leave the description written before it alone, as the two
    // texts belong to the same node but are not kept in the same place.
    EXPECT_EQ(readText(plain, UA_ATTRIBUTEID_DESCRIPTION), "written");

    UA_VariableAttributes va = UA_VariableAttributes_default;
    UA_Variant_setScalar(&va.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    va.description = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("added"));
    ASSERT_EQ(UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, 41), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("d")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), va, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(readText(UA_NODEID_NUMERIC(1, 41), UA_ATTRIBUTEID_DESCRIPTION), "added");

    UA_ReferenceTypeAttributes ra = UA_ReferenceTypeAttributes_default;
    ra.inverseName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("IsFedBy"));
    ASSERT_EQ(UA_Server_addReferenceTypeNode(server, UA_NODEID_NUMERIC(1, 42),
                                             UA_NODEID_NUMERIC(0, UA_NS0ID_NONHIERARCHICALREFERENCES),
                                             UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                             UA_QUALIFIEDNAME(1, const_cast<char *>("Feeds")), ra, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(readText(UA_NODEID_NUMERIC(1, 42), UA_ATTRIBUTEID_INVERSENAME), "IsFedBy");
    // Namespace 0 as loaded: descriptions and inverse names.
    EXPECT_EQ(readText(UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_ATTRIBUTEID_INVERSENAME), "OrganizedBy");

    UA_MethodAttributes ma = UA_MethodAttributes_default;
    // Asks for an executable method but gives no callback below. The attribute as written and the
    // attribute as read differ until a callback is set.
    ma.executable = true;
    UA_MethodCallback cb = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                              void *, size_t, const UA_Variant *, size_t,
                              UA_Variant *) -> UA_StatusCode { return UA_STATUSCODE_GOOD; };
    ASSERT_EQ(UA_Server_addMethodNode(server, UA_NODEID_NUMERIC(1, 43), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("m")), ma, nullptr, 0, nullptr, 0, nullptr,
                                      nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // Starts with a value other than the expected one, so the null that's checked next must have
    // been written by the call. exec below starts as true for the same reason.
    UA_MethodCallback got = cb;
    ASSERT_EQ(UA_Server_getMethodNodeCallback(server, UA_NODEID_NUMERIC(1, 43), &got), UA_STATUSCODE_GOOD);
    EXPECT_EQ(got, nullptr);
    const UA_NodeId method = UA_NODEID_NUMERIC(1, 43);
    UA_Boolean exec = true;
    ASSERT_EQ(__UA_Server_read(server, &method, UA_ATTRIBUTEID_EXECUTABLE, &exec), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(exec); // nothing to run yet
    // Setting the callback is all that changes here, and Executable turns true by itself: it
    // combines the flag the node was added with and the presence of something to run.
    ASSERT_EQ(UA_Server_setMethodNodeCallback(server, UA_NODEID_NUMERIC(1, 43), cb), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Server_getMethodNodeCallback(server, UA_NODEID_NUMERIC(1, 43), &got), UA_STATUSCODE_GOOD);
    EXPECT_EQ(got, cb);
    ASSERT_EQ(__UA_Server_read(server, &method, UA_ATTRIBUTEID_EXECUTABLE, &exec), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(exec);
}

TEST_F(ServerFixture, AttributeChecksAndIndexRanges) {
    UA_Int32 arr[5] = {0, 1, 2, 3, 4};
    UA_Variant v;
    UA_Variant_setArray(&v, arr, 5, &UA_TYPES[UA_TYPES_INT32]);
    ASSERT_EQ(addVariable(30, v, UA_TYPES[UA_TYPES_INT32].typeId, 1), UA_STATUSCODE_GOOD);
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(1, 30);
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    // Index ranges count from 0 and include both ends, so "1:2" selects the elements 1 and 2 of
    // {0, 1, 2, 3, 4}. The result has length 2 and its second element is 2.
    rv.indexRange = UA_STRING(const_cast<char *>("1:2"));
    UA_DataValue dv = UA_Server_read(server, &rv, UA_TIMESTAMPSTORETURN_BOTH);
    ASSERT_TRUE(dv.hasValue);
    ASSERT_EQ(dv.value.arrayLength, 2u);
    EXPECT_EQ(static_cast<UA_Int32 *>(dv.value.data)[1], 2);
    EXPECT_TRUE(dv.hasServerTimestamp);
    UA_DataValue_clear(&dv);
    // Index 7 is well formed but lies beyond the five elements, which is reported as no data and
    // not as an invalid range.
    rv.indexRange = UA_STRING(const_cast<char *>("7"));
    dv = UA_Server_read(server, &rv, UA_TIMESTAMPSTORETURN_NEITHER);
    EXPECT_EQ(dv.status, UA_STATUSCODE_BADINDEXRANGENODATA);
    UA_DataValue_clear(&dv);

    UA_WriteValue wv;
    UA_WriteValue_init(&wv);
    wv.nodeId = rv.nodeId;
    wv.attributeId = UA_ATTRIBUTEID_VALUE;
    // Replaces the last two elements and leaves the others, which turns the array into {0, 1, 2,
    // 30, 40}. The number of values has to match the size of the range.
    wv.indexRange = UA_STRING(const_cast<char *>("3:4"));
    UA_Int32 repl[2] = {30, 40};
    wv.value.hasValue = true;
    UA_Variant_setArray(&wv.value.value, repl, 2, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(UA_Server_write(server, &wv), UA_STATUSCODE_GOOD);
    wv.indexRange = UA_STRING(const_cast<char *>("0:2")); // three places, two values
    EXPECT_EQ(UA_Server_write(server, &wv), UA_STATUSCODE_BADINDEXRANGEINVALID);
    UA_Variant out;
    ASSERT_EQ(UA_Server_readValue(server, rv.nodeId, &out), UA_STATUSCODE_GOOD);
    // Element 4 is 40 from the first write. The refused write in between addressed the elements 0
    // to 2 and must not have disturbed the array.
    EXPECT_EQ(static_cast<UA_Int32 *>(out.data)[4], 40);
    UA_Variant_clear(&out);

    // The value's type and rank are checked; so are changes of DataType and ValueRank.
    UA_Double d = 1.5;
    UA_Variant_setScalar(&v, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(UA_Server_writeValue(server, rv.nodeId, v), UA_STATUSCODE_BADTYPEMISMATCH);
    // The stored value is still an array, so declaring the variable scalar would leave node and
    // value in contradiction. A change of DataType is held to the same rule: String doesn't fit
    // the Int32 elements, while Integer, a supertype of Int32, does.
    EXPECT_EQ(UA_Server_writeValueRank(server, rv.nodeId, -1), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(UA_Server_writeDataType(server, rv.nodeId, UA_TYPES[UA_TYPES_STRING].typeId),
              UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(UA_Server_writeDataType(server, rv.nodeId, UA_NODEID_NUMERIC(0, UA_NS0ID_INTEGER)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_writeAccessLevel(server, rv.nodeId, 1), UA_STATUSCODE_GOOD);
    UA_Byte level = 0;
    EXPECT_EQ(UA_Server_readAccessLevel(server, rv.nodeId, &level), UA_STATUSCODE_GOOD);
    EXPECT_EQ(level, 1);
    // Attributes a class does not have.
    UA_Boolean b;
    // IsAbstract belongs to type nodes only. The node exists, so the status names the attribute;
    // the unknown node on the next line gets a status of its own.
    EXPECT_EQ(UA_Server_readIsAbstract(server, rv.nodeId, &b), UA_STATUSCODE_BADATTRIBUTEIDINVALID);
    EXPECT_EQ(UA_Server_readValue(server, UA_NODEID_NUMERIC(1, 987654), &out), UA_STATUSCODE_BADNODEIDUNKNOWN);
}

// A data source whose reads complete later.
struct LateSource {
    static inline UA_DataValue *pending = nullptr;
    static UA_StatusCode read(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
        pending = value;
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
};

TEST_F(ServerFixture, AsynchronousReadsCompleteFromTheLoop) {
    ASSERT_EQ(startInProcess(), UA_STATUSCODE_GOOD);
    UA_VariableAttributes a = UA_VariableAttributes_default;
    // No value is given, so the data type is the only description of what the source will deliver.
    // The source has a read callback and null for write.
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                  server, UA_NODEID_NUMERIC(1, 40), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("late")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, {LateSource::read, nullptr}, nullptr,
                  nullptr),
              UA_STATUSCODE_GOOD);
    // One record per operation, passed as its context. calls counts the completions, so that both
    // a missing and a doubled completion show up. For cancelling, the address of the record also
    // names the operation.
    struct Result {
        int calls = 0;
        UA_StatusCode status = 0;
        double value = 0;
    } r1, r2;
    auto cb = [](UA_Server *, void *ctx, const UA_DataValue *dv) {
        auto *r = static_cast<Result *>(ctx);
        r->calls++;
        r->status = dv->hasStatus ? dv->status : UA_STATUSCODE_GOOD;
        if (UA_Variant_hasScalarType(&dv->value, &UA_TYPES[UA_TYPES_DOUBLE]))
            r->value = *static_cast<UA_Double *>(dv->value.data);
    };
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(1, 40);
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    // Good means here that the operation was accepted. Since the source answered that it completes
    // later, the callback must not have been called yet, and the source must have left its key.
    ASSERT_EQ(UA_Server_read_async(server, &rv, UA_TIMESTAMPSTORETURN_NEITHER, cb, &r1, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(r1.calls, 0);
    ASSERT_NE(LateSource::pending, nullptr);
    UA_DataValue result;
    UA_DataValue_init(&result);
    UA_Double d = 4.25;
    UA_Variant_setScalar(&result.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    result.hasValue = true;
    // Saved in a local because the second read below stores a new address in pending.
    UA_DataValue *key = LateSource::pending;
    // The result may come from another thread.
    std::thread([&] { EXPECT_EQ(UA_Server_setAsyncReadResult(server, key, &result), UA_STATUSCODE_GOOD); }).join();
    // The key is used up by the first result, so handing in a second one finds no operation. This
    // keeps a late or repeated answer from completing an operation twice.
    EXPECT_EQ(UA_Server_setAsyncReadResult(server, key, &result), UA_STATUSCODE_BADNOTFOUND);
    // The caller's callback is run from the server's loop, not from the thread that handed in the
    // result. Code behind the callback therefore stays on the thread that iterates the server.
    iterate(2);
    EXPECT_EQ(r1.calls, 1);
    EXPECT_EQ(r1.value, 4.25);

    // Cancelling ends the operation with the given status and tells the cancel callback.
    static int cancelled = 0;
    UA_Server_getConfig(server)->asyncOperationCancelCallback = [](UA_Server *, const void *) { cancelled++; };
    ASSERT_EQ(UA_Server_read_async(server, &rv, UA_TIMESTAMPSTORETURN_NEITHER, cb, &r2, 0), UA_STATUSCODE_GOOD);
    // The operation is named by its context pointer, &r2. A second cancel with the same pointer
    // finds nothing, since the first one has already ended the operation.
    EXPECT_EQ(UA_Server_cancelAsync(server, &r2, UA_STATUSCODE_BADOPERATIONABANDONED), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Server_cancelAsync(server, &r2, UA_STATUSCODE_BADOPERATIONABANDONED), UA_STATUSCODE_BADNOTFOUND);
    iterate(2);
    // A cancelled read still gets its callback exactly once, with the status given to the cancel,
    // so the caller can release its context in one place.
    EXPECT_EQ(r2.calls, 1);
    EXPECT_EQ(r2.status, UA_STATUSCODE_BADOPERATIONABANDONED);
    EXPECT_EQ(cancelled, 1);
    UA_Server_run_shutdown(server);
}

UA_StatusCode addMethod(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *, void *,
                        size_t inputSize, const UA_Variant *input, size_t outputSize, UA_Variant *output) {
    // Only the counts are checked. The types need no check here because the server compares the
    // arguments with the declared ones first and refuses a mismatch before this callback is
    // reached.
    if (inputSize != 2 || outputSize != 1) return UA_STATUSCODE_BADINTERNALERROR;
    UA_Double sum = *static_cast<UA_Double *>(input[0].data) + *static_cast<UA_Double *>(input[1].data);
    // Uses the copying variant because sum is a local variable, while the output goes on living in
    // the result that the caller clears.
    return UA_Variant_setScalarCopy(&output[0], &sum, &UA_TYPES[UA_TYPES_DOUBLE]);
}

UA_Variant *laterOutput = nullptr;
UA_StatusCode laterMethod(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *, void *,
                          size_t, const UA_Variant *, size_t, UA_Variant *output) {
    // The output array stays with the server while the operation is open. Its address is kept for
    // two uses: the result is written through it, and it is the key that tells the server which
    // call is finished.
    laterOutput = output;
    return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
}

// First calls the two-argument method directly with right and wrong arguments, then uses a method
// that completes later for the asynchronous path. The server is started only for the second half,
// as direct calls work without a running loop.
TEST_F(ServerFixture, MethodsCheckArgumentsAndCompleteLater) {
    UA_Argument in[2], out[1];
    // The two inputs and the output have the same description, a scalar Double, so one loop fills
    // all three.
    for (auto *a : {&in[0], &in[1], &out[0]}) {
        UA_Argument_init(a);
        a->dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        a->valueRank = -1;
        a->name = UA_STRING(const_cast<char *>("x"));
    }
    UA_MethodAttributes ma = UA_MethodAttributes_default;
    const UA_NodeId objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    ASSERT_EQ(UA_Server_addMethodNode(
                  server, UA_NODEID_NUMERIC(1, 60), objects, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                  UA_QUALIFIEDNAME(1, const_cast<char *>("Add")), ma, addMethod, 2, in, 1, out, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_Double a = 1.5, b = 2.0;
    UA_Variant args[2];
    // The variants borrow a and b, and the request borrows args. Neither is cleared; only the
    // results belong to the caller.
    UA_Variant_setScalar(&args[0], &a, &UA_TYPES[UA_TYPES_DOUBLE]);
    UA_Variant_setScalar(&args[1], &b, &UA_TYPES[UA_TYPES_DOUBLE]);
    UA_CallMethodRequest req;
    UA_CallMethodRequest_init(&req);
    req.objectId = objects;
    req.methodId = UA_NODEID_NUMERIC(1, 60);
    req.inputArguments = args;
    req.inputArgumentsSize = 2;
    UA_CallMethodResult r = UA_Server_call(server, &req);
    ASSERT_EQ(r.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(r.outputArgumentsSize, 1u);
    EXPECT_EQ(*static_cast<UA_Double *>(r.outputArguments[0].data), 3.5);
    UA_CallMethodResult_clear(&r);

    // The array still has two elements, but the request now claims one, which is fewer than
    // declared.
    req.inputArgumentsSize = 1;
    r = UA_Server_call(server, &req);
    EXPECT_EQ(r.statusCode, UA_STATUSCODE_BADARGUMENTSMISSING);
    UA_CallMethodResult_clear(&r);
    UA_String s = UA_STRING(const_cast<char *>("no"));
    UA_Variant_setScalar(&args[1], &s, &UA_TYPES[UA_TYPES_STRING]);
    req.inputArgumentsSize = 2;
    r = UA_Server_call(server, &req);
    EXPECT_EQ(r.statusCode, UA_STATUSCODE_BADINVALIDARGUMENT);
    // The overall status only says that some argument is wrong. The list has one entry per
    // argument, and entry 1 is the String that was put where a Double belongs.
    ASSERT_EQ(r.inputArgumentResultsSize, 2u);
    EXPECT_EQ(r.inputArgumentResults[1], UA_STATUSCODE_BADTYPEMISMATCH);
    UA_CallMethodResult_clear(&r);
    // The method exists and the arguments are not what is wrong: the method is a component of
    // Objects, and a call must name an object that has the method.
    req.objectId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER); // not a component of Server
    r = UA_Server_call(server, &req);
    EXPECT_EQ(r.statusCode, UA_STATUSCODE_BADMETHODINVALID);
    UA_CallMethodResult_clear(&r);

    // A method that completes later, through the local asynchronous call.
    ASSERT_EQ(UA_Server_addMethodNode(server, UA_NODEID_NUMERIC(1, 61), objects,
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("Later")), ma, laterMethod, 0, nullptr, 1,
                                      out, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(startInProcess(), UA_STATUSCODE_GOOD);
    struct Got {
        int calls = 0;
        UA_StatusCode status = 0;
        double out = 0;
    } got;
    req.objectId = objects;
    req.methodId = UA_NODEID_NUMERIC(1, 61);
    req.inputArgumentsSize = 0;
    ASSERT_EQ(UA_Server_call_async(
                  server, &req,
                  [](UA_Server *, void *ctx, const UA_CallMethodResult *res) {
                      auto *g = static_cast<Got *>(ctx);
                      g->calls++;
                      g->status = res->statusCode;
                      if (res->outputArgumentsSize == 1)
                          g->out = *static_cast<UA_Double *>(res->outputArguments[0].data);
                  },
                  &got, 0),
              UA_STATUSCODE_GOOD);
    ASSERT_NE(laterOutput, nullptr);
    // Turning the loop must not complete the call by itself. Only the result handed in below may
    // do that.
    iterate(1);
    EXPECT_EQ(got.calls, 0);
    UA_Double v = 9.0;
    // Allocates the value in the output, since v is a local variable and the server goes on to own
    // and release the outputs.
    UA_Variant_setScalarCopy(&laterOutput[0], &v, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(UA_Server_setAsyncCallMethodResult(server, laterOutput, UA_STATUSCODE_GOOD), UA_STATUSCODE_GOOD);
    iterate(2);
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(got.out, 9.0);
    // Shutdown ends what is still pending.
    Got late;
    ASSERT_EQ(UA_Server_call_async(
                  server, &req,
                  [](UA_Server *, void *ctx, const UA_CallMethodResult *res) {
                      static_cast<Got *>(ctx)->calls++;
                      static_cast<Got *>(ctx)->status = res->statusCode;
                  },
                  &late, 0),
              UA_STATUSCODE_GOOD);
    // Open calls are not dropped silently at shutdown: the callback runs once with BadShutdown. It
    // must have run by the time this function returns, as no further iteration follows.
    UA_Server_run_shutdown(server);
    EXPECT_EQ(late.calls, 1);
    EXPECT_EQ(late.status, UA_STATUSCODE_BADSHUTDOWN);
}

TEST_F(ServerFixture, BrowsePagesAndPaths) {
    UA_BrowseDescription bd;
    UA_BrowseDescription_init(&bd);
    bd.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    bd.resultMask = UA_BROWSERESULTMASK_ALL;
    // The complete list in one answer is the reference for the paged browse below. The reference
    // type is left null, so references of every type are included.
    UA_BrowseResult all = UA_Server_browse(server, 0, &bd);
    ASSERT_EQ(all.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_GT(all.referencesSize, 5u);
    size_t seen = 0;
    // With at most three references per page, the pages put one after the other must give the same
    // references in the same order as the complete list. seen runs on across the pages and is the
    // index into that list.
    UA_BrowseResult page = UA_Server_browse(server, 3, &bd);
    while (true) {
        ASSERT_EQ(page.statusCode, UA_STATUSCODE_GOOD);
        for (size_t i = 0; i < page.referencesSize; i++, seen++)
            EXPECT_TRUE(UA_ExpandedNodeId_equal(&page.references[i].nodeId, &all.references[seen].nodeId));
        if (page.continuationPoint.length == 0) break;
        UA_ByteString cp = page.continuationPoint;
        // The continuation point is taken out of the page before the page is cleared. Without
        // resetting the field, the clear would free the bytes that cp still points to.
        page.continuationPoint = UA_BYTESTRING_NULL;
        UA_BrowseResult_clear(&page);
        page = UA_Server_browseNext(server, false, &cp);
        // A continuation point is good for one use. The browse above consumed it and returned a
        // new one if more is left, so using the old one again must fail and must not disturb the
        // browse in progress.
        UA_BrowseResult again = UA_Server_browseNext(server, false, &cp);
        EXPECT_EQ(again.statusCode, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
        UA_BrowseResult_clear(&again);
        UA_ByteString_clear(&cp);
    }
    EXPECT_EQ(seen, all.referencesSize);
    UA_BrowseResult_clear(&page);
    UA_BrowseResult_clear(&all);

    bd.nodeId = UA_NODEID_NUMERIC(0, 424242);
    UA_BrowseResult bad = UA_Server_browse(server, 0, &bd);
    EXPECT_EQ(bad.statusCode, UA_STATUSCODE_BADNODEIDUNKNOWN);
    UA_BrowseResult_clear(&bad);

    UA_QualifiedName path[2] = {UA_QUALIFIEDNAME(0, const_cast<char *>("ServerStatus")),
                                UA_QUALIFIEDNAME(0, const_cast<char *>("CurrentTime"))};
    UA_BrowsePathResult bp =
        UA_Server_browseSimplifiedBrowsePath(server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER), 2, path);
    ASSERT_EQ(bp.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(bp.targetsSize, 1u);
    EXPECT_EQ(bp.targets[0].targetId.nodeId.identifier.numeric, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    // The maximum value says that the whole path was resolved inside this server. A smaller index
    // would mean that the path leads on to another server from that element.
    EXPECT_EQ(bp.targets[0].remainingPathIndex, UA_UINT32_MAX);
    UA_BrowsePathResult_clear(&bp);
    path[1] = UA_QUALIFIEDNAME(0, const_cast<char *>("Nope"));
    bp = UA_Server_browseSimplifiedBrowsePath(server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER), 2, path);
    EXPECT_EQ(bp.statusCode, UA_STATUSCODE_BADNOMATCH);
    UA_BrowsePathResult_clear(&bp);

    size_t n = 0;
    UA_ExpandedNodeId *ids = nullptr;
    bd.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS);
    bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    bd.includeSubtypes = true;
    ASSERT_EQ(UA_Server_browseRecursive(server, &bd, &n, &ids), UA_STATUSCODE_GOOD);
    EXPECT_GE(n, 12u); // ServerStatus's six variables and BuildInfo's six
    UA_Array_delete(ids, n, &UA_TYPES[UA_TYPES_EXPANDEDNODEID]);
}

// A folder whose children change between pages of a browse: references are added and removed while a
// continuation point is held.
struct PagedFolder {
    UA_Server *server;
    UA_NodeId folder = UA_NODEID_NUMERIC(1, 900000);
    std::vector<std::string> order;  // children in the order they were added
    std::set<std::string> present;   // referenced by the folder now
    // Whether such a child is returned depends on when the change came relative to its page, so a
    // test makes no demand that it appears. Children not in this set must appear exactly once.
    std::set<std::string> unsettled; // added or removed after the browse began
    int next = 0;

    explicit PagedFolder(UA_Server *s) : server(s) {
        UA_ObjectAttributes oa = UA_ObjectAttributes_default;
        EXPECT_EQ(UA_Server_addObjectNode(server, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                          UA_QUALIFIEDNAME(1, const_cast<char *>("Paged")),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), oa, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    }
    // A child with a string id (so the folder's targets own memory), as Organizes or HasComponent.
    std::string add(bool component) {
        // Children are numbered from 0 and appended to order, so order[i] is "childi" as long as
        // nothing else writes to it. Tests rely on this when they pick children by index.
        std::string id = "child" + std::to_string(next++);
        // The node id and the name point into id, so the string must not change until the node has
        // been added. The server makes its own copies.
        UA_NodeId nid = UA_NODEID_STRING(1, const_cast<char *>(id.c_str()));
        UA_QualifiedName qn = UA_QUALIFIEDNAME(1, const_cast<char *>(id.c_str()));
        UA_StatusCode res;
        if (component) {
            UA_VariableAttributes va = UA_VariableAttributes_default;
            res = UA_Server_addVariableNode(server, nid, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), qn,
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), va, nullptr, nullptr);
        } else {
            UA_ObjectAttributes oa = UA_ObjectAttributes_default;
            res = UA_Server_addObjectNode(server, nid, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), qn,
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), oa, nullptr, nullptr);
        }
        EXPECT_EQ(res, UA_STATUSCODE_GOOD);
        order.push_back(id);
        // The child is not put into unsettled. Whoever adds one while a browse is open has to do
        // that, as the folder can't know whether a browse has begun.
        present.insert(id);
        return id;
    }
    UA_StatusCode unlink(const std::string &id, UA_UInt32 refType) {
        // The first true in the call below is the forward direction and the last one also removes
        // the inverse reference at the child. The child node itself stays, so it can be linked
        // again.
        UA_ExpandedNodeId target = UA_EXPANDEDNODEID_STRING(1, const_cast<char *>(id.c_str()));
        UA_StatusCode res =
            UA_Server_deleteReference(server, folder, UA_NODEID_NUMERIC(0, refType), true, target, true);
        present.erase(id);
        unsettled.insert(id);
        return res;
    }
    UA_StatusCode link(const std::string &id, UA_UInt32 refType) {
        UA_StatusCode res = UA_Server_addReference(server, folder, UA_NODEID_NUMERIC(0, refType),
                                                   UA_EXPANDEDNODEID_STRING(1, const_cast<char *>(id.c_str())), true);
        present.insert(id);
        unsettled.insert(id);
        return res;
    }
};

// Each case pages through a fresh folder and changes it between two pages. Whatever the change, no
// child may come twice, none may be returned that is not referenced at that moment, and none that
// was left alone may be skipped. For folders that stay unchanged the order is checked as well.
TEST_F(ServerFixture, BrowseNextOverLargeFolderWithChangesBetweenPages) {
    using Step = void (*)(PagedFolder &, const std::set<std::string> &returned);
    struct Case {
        const char *name;
        // Children of the first kind are added before those of the second, so the order of
        // addition is also the order by kind. A page size of 0 means no limit.
        int organizes, components;
        UA_UInt32 pageSize;
        // A plain function pointer, so the lambdas in the table can't capture and get the folder
        // and the names returned so far as arguments.
        Step between; // runs after every page
    };
    // The first child of the folder that no page returned yet, or "".
    static auto upcoming = [](PagedFolder &f, const std::set<std::string> &returned, bool fromEnd) {
        // Takes forward or reverse iterators, so the same search gives the next child to come or
        // the last one of the folder.
        auto pick = [&](auto begin, auto end) -> std::string {
            for (auto it = begin; it != end; ++it)
                if (f.present.count(*it) && !returned.count(*it)) return *it;
            return "";
        };
        return fromEnd ? pick(f.order.rbegin(), f.order.rend()) : pick(f.order.begin(), f.order.end());
    };
    const Case cases[] = {
        {"unchanged", 2000, 0, 7, [](PagedFolder &, const std::set<std::string> &) {}},
        {"returned children unlinked", 2000, 0, 7,
         [](PagedFolder &f, const std::set<std::string> &returned) {
             // Removes one child behind the position of the browse. If the position were kept as a
             // plain index, everything after it would move up by one and a child would be skipped.
             for (auto &id : f.order)
                 if (returned.count(id) && f.present.count(id)) {
                     EXPECT_EQ(f.unlink(id, UA_NS0ID_ORGANIZES), UA_STATUSCODE_GOOD);
                     break;
                 }
         }},
        {"the next child deleted", 2000, 0, 7,
         [](PagedFolder &f, const std::set<std::string> &returned) {
             // Removes the very child at which the next page would start, so the browse has to
             // find its way on without it. Here the node is deleted and not just unlinked; the
             // reference in the folder goes with it, and the model is updated by hand because no
             // PagedFolder method was used.
             std::string id = upcoming(f, returned, false);
             if (id.empty()) return;
             EXPECT_EQ(UA_Server_deleteNode(f.server, UA_NODEID_STRING(1, const_cast<char *>(id.c_str())), true),
                       UA_STATUSCODE_GOOD);
             f.present.erase(id);
             f.unsettled.insert(id);
         }},
        {"later children unlinked and relinked, new children added", 2000, 0, 7,
         [](PagedFolder &f, const std::set<std::string> &returned) {
             // Changes the part still to come. After the first page child1999 is unlinked and
             // child2000 added. After the second, child2000 is unlinked, child1999 linked again
             // and child2001 added. The folder grows by about one child per page while seven are
             // returned, so the browse still comes to an end.
             std::string last = upcoming(f, returned, true);
             if (!last.empty()) {
                 EXPECT_EQ(f.unlink(last, UA_NS0ID_ORGANIZES), UA_STATUSCODE_GOOD);
             }
             for (auto &id : f.order)
                 if (!f.present.count(id) && id != last) {
                     EXPECT_EQ(f.link(id, UA_NS0ID_ORGANIZES), UA_STATUSCODE_GOOD);
                     break;
                 }
             f.unsettled.insert(f.add(false));
         }},
        {"every Organizes reference removed while paging through them", 60, 60, 7,
         [](PagedFolder &f, const std::set<std::string> &) {
             // After the first page all 60 Organizes children are unlinked, including those not
             // yet returned. The kind that the browse was in is now empty, and it has to go on
             // with the 60 HasComponent children without losing one. On later pages nothing is
             // left to unlink.
             for (int i = 0; i < 60; i++)
                 if (f.present.count(f.order[i])) {
                     EXPECT_EQ(f.unlink(f.order[i], UA_NS0ID_ORGANIZES), UA_STATUSCODE_GOOD);
                 }
         }},
        {"whole folder in one page", 30, 30, 0, [](PagedFolder &, const std::set<std::string> &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's server is replaced for every case, since the folder and its children
        // always use the same ids. TearDown deletes the last one.
        UA_Server_delete(server);
        server = UA_Server_new();
        PagedFolder f(server);
        for (int i = 0; i < c.organizes; i++) f.add(false);
        for (int i = 0; i < c.components; i++) f.add(true);
        // A copy from before the browse. Later additions are not in it, so the check for skipped
        // children covers only those that were there from the start.
        const std::set<std::string> initial = f.present;

        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = f.folder;
        bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        bd.includeSubtypes = true;
        bd.resultMask = UA_BROWSERESULTMASK_BROWSENAME;
        std::set<std::string> returned;
        std::vector<std::string> sequence;
        UA_BrowseResult page = UA_Server_browse(server, c.pageSize, &bd);
        for (int pages = 0;; pages++) {
            // Guards against a browse that never ends. The 2000 children in pages of 7 need 286
            // pages, far below this limit.
            ASSERT_LT(pages, 10000);
            ASSERT_EQ(page.statusCode, UA_STATUSCODE_GOOD);
            if (c.pageSize) {
                EXPECT_LE(page.referencesSize, c.pageSize);
            }
            for (size_t i = 0; i < page.referencesSize; i++) {
                const UA_NodeId &id = page.references[i].nodeId.nodeId;
                ASSERT_EQ(id.identifierType, UA_NODEIDTYPE_STRING);
                std::string s(reinterpret_cast<char *>(id.identifier.string.data), id.identifier.string.length);
                EXPECT_TRUE(f.present.count(s)) << s << " returned while not referenced";
                // insert reports false in second when the name was there already, so one call both
                // records the child and detects a repetition.
                EXPECT_TRUE(returned.insert(s).second) << s << " returned twice";
                sequence.push_back(s);
            }
            if (page.continuationPoint.length == 0) break;
            UA_ByteString cp = page.continuationPoint;
            page.continuationPoint = UA_BYTESTRING_NULL;
            UA_BrowseResult_clear(&page);
            // Runs while only the continuation point is held, between two pages. The model is up
            // to date when the next page arrives, so the check against present is about the folder
            // as it is at that moment.
            c.between(f, returned);
            page = UA_Server_browseNext(server, false, &cp);
            UA_ByteString_clear(&cp);
        }
        UA_BrowseResult_clear(&page);
        for (auto &id : initial)
            if (!f.unsettled.count(id)) {
                EXPECT_TRUE(returned.count(id)) << id << " skipped";
            }
        // Pages follow the order the references were added in, kind by kind.
        std::vector<std::string> expected;
        for (auto &id : f.order)
            if (returned.count(id)) expected.push_back(id);
        // After any change the positions of the children may differ from the order of addition, as
        // a relinked child counts as newly added. The exact sequence is therefore compared only
        // where nothing was changed.
        if (f.unsettled.empty()) {
            EXPECT_EQ(sequence, expected);
        }
    }
}

TEST_F(ServerFixture, DuplicateReferencesRefusedInLargeKinds) {
    // Past a few dozen targets a kind keeps an index; duplicates stay refused through removals and compaction.
    PagedFolder f(server);
    for (int i = 0; i < 200; i++) f.add(false);
    // Removes three quarters of the children from the front and leaves 150 to 199 linked, so a
    // large part of the entries behind the index has been taken out before duplicates are looked
    // for.
    for (int i = 0; i < 150; i++)
        EXPECT_EQ(f.unlink(f.order[static_cast<size_t>(i)], UA_NS0ID_ORGANIZES), UA_STATUSCODE_GOOD);
    struct Case {
        int child;
        UA_UInt32 refType;
        UA_StatusCode expected;
    };
    // The rows build on each other: child 10 is accepted once and then refused, because the first
    // row for it has linked it again. Child 160 is already linked by Organizes, yet HasComponent
    // is accepted, since a duplicate needs the same type, direction and target.
    const Case cases[] = {
        {160, UA_NS0ID_ORGANIZES, UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED}, // still linked
        {199, UA_NS0ID_ORGANIZES, UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED},
        {10, UA_NS0ID_ORGANIZES, UA_STATUSCODE_GOOD},                            // unlinked: may come back
        {10, UA_NS0ID_ORGANIZES, UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED}, // once
        {160, UA_NS0ID_HASCOMPONENT, UA_STATUSCODE_GOOD},                        // another reference type
        {160, UA_NS0ID_HASCOMPONENT, UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED},
    };
    for (const Case &c : cases) {
        std::string id = f.order[static_cast<size_t>(c.child)];
        SCOPED_TRACE(id);
        EXPECT_EQ(UA_Server_addReference(server, f.folder, UA_NODEID_NUMERIC(0, c.refType),
                                         UA_EXPANDEDNODEID_STRING(1, const_cast<char *>(id.c_str())), true),
                  c.expected);
    }
    // Unlinking what is not linked is refused too.
    EXPECT_EQ(f.unlink(f.order[0], UA_NS0ID_ORGANIZES), UA_STATUSCODE_BADNOTFOUND);
    // The folder lists each of its children once: 50 linked, child10 back, child160 twice by type.
    UA_BrowseDescription bd;
    UA_BrowseDescription_init(&bd);
    bd.nodeId = f.folder;
    bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    bd.includeSubtypes = true;
    UA_BrowseResult all = UA_Server_browse(server, 0, &bd);
    EXPECT_EQ(all.referencesSize, 52u);
    UA_BrowseResult_clear(&all);
}

// A target list against a set as the model, through additions and removals in random order that take
// it past its index threshold, through compactions and back below the threshold.
TEST(TargetList, AgreesWithASetThroughAdditionsAndRemovals) {
    constexpr int kIds = 3000; // targets ns=1;i=0..kIds-1
    constexpr int kSteps = 40000;
    // A phase moves the list toward a certain size. An addition counts only for an absent target
    // and a removal only for a present one, so the size settles where the share of targets present
    // equals addPercent: about 2700 of the 3000 at 90 percent, 1500 at 50, 300 at 10 and 1800 at
    // 60.
    struct Phase {
        int steps;
        int addPercent; // the rest are removals
    };
    const Phase phases[] = {{kSteps / 4, 90}, {kSteps / 4, 50}, {kSteps / 4, 10}, {kSteps / 4, 60}};
    ua::server::TargetList list;
    std::set<UA_UInt32> model;
    // The fixed seed makes each run take the same steps, so a failure can be repeated, and the
    // step number in the message leads to it.
    std::mt19937 rng(7);
    uint64_t seq = 1;
    for (const Phase &p : phases) {
        for (int step = 0; step < p.steps; step++) {
            UA_ExpandedNodeId t = UA_EXPANDEDNODEID_NUMERIC(1, static_cast<UA_UInt32>(rng() % kIds));
            // The list and the model get the same operation and must agree on its outcome: add
            // returns whether the target was new, remove whether it was there. The sequence number
            // goes up with every attempt, also the refused ones, so the list gets increasing
            // numbers with gaps.
            if (static_cast<int>(rng() % 100) < p.addPercent)
                ASSERT_EQ(list.add(t, seq++), model.insert(t.nodeId.identifier.numeric).second) << step;
            else
                ASSERT_EQ(list.remove(t), model.erase(t.nodeId.identifier.numeric) == 1) << step;
        }
        ASSERT_EQ(list.size(), model.size());
        // Asks for every possible id and not only for those present, so a removed target that can
        // still be found is noticed too. The walk over the list below must then show the same set.
        for (UA_UInt32 id = 0; id < kIds; id++)
            ASSERT_EQ(list.contains(UA_EXPANDEDNODEID_NUMERIC(1, id)), model.count(id) == 1) << id;
        std::set<UA_UInt32> listed;
        for (const UA_ExpandedNodeId &t : list) listed.insert(t.nodeId.identifier.numeric);
        EXPECT_EQ(listed, model);
    }
}

// The node index against a map as the model: random insertions and removals of numeric ids in several
// namespaces and of string ids, dense enough that probe runs form and removals shift them back.
// Small lists keep their first target in place: moving a list (as a node's kinds do when they grow) or
// growing it past that slot keeps the targets with their strings, and a moved-from list is empty.
TEST(TargetList, SmallListsMoveAndGrowWithTheirTargets) {
    // Allocates the string, so the targets own memory and a shallow move or a double free would be
    // noticed. The caller has to clear what it gets.
    auto target = [](int i) { return UA_EXPANDEDNODEID_STRING_ALLOC(1, ("target " + std::to_string(i)).c_str()); };
    auto names = [](const ua::server::TargetList &l) {
        std::vector<std::string> out;
        for (const UA_ExpandedNodeId &t : l)
            out.emplace_back(reinterpret_cast<char *>(t.nodeId.identifier.string.data),
                             t.nodeId.identifier.string.length);
        return out;
    };
    // One target fits in the list itself, two are the first to need more room, and five go beyond
    // that.
    for (int count : {1, 2, 5}) {
        SCOPED_TRACE(count);
        std::vector<ua::server::TargetList> lists(1);
        std::vector<std::string> expected;
        for (int i = 0; i < count; i++) {
            UA_ExpandedNodeId t = target(i);
            ASSERT_TRUE(lists[0].add(t, static_cast<uint64_t>(i + 1)));
            // The target alone decides what is a duplicate. The different sequence number 100
            // doesn't make it a new one.
            EXPECT_FALSE(lists[0].add(t, 100));
            // Cleared right after adding, so from here on the list must live on its own copy of
            // the string.
            UA_ExpandedNodeId_clear(&t);
            expected.push_back("target " + std::to_string(i));
        }
        for (int i = 0; i < 20; i++) lists.emplace_back(); // reallocates: every list moves
        EXPECT_EQ(names(lists[0]), expected);
        ua::server::TargetList moved = std::move(lists[0]);
        EXPECT_TRUE(lists[0].empty());
        EXPECT_EQ(names(moved), expected);
        // Move assignment is a separate path from the move constructor used just above, and here
        // it writes to an existing, empty list.
        lists[1] = std::move(moved);
        EXPECT_EQ(names(lists[1]), expected);
        UA_ExpandedNodeId first = target(0);
        EXPECT_TRUE(lists[1].contains(first));
        // Removing the first target concerns the slot inside the list. The others must keep their
        // order, and with a count of 1 the list ends up empty.
        EXPECT_TRUE(lists[1].remove(first));
        EXPECT_FALSE(lists[1].contains(first));
        UA_ExpandedNodeId_clear(&first);
        expected.erase(expected.begin());
        EXPECT_EQ(names(lists[1]), expected);
        EXPECT_EQ(lists[1].size(), expected.size());
    }
}

TEST(Nodestore, AgreesWithAMapThroughInsertionsAndRemovals) {
    constexpr int kIds = 4000;
    constexpr int kSteps = 60000;
    // Turns a number into a node id that no other number gives. For example 14 becomes the string
    // "node-14", 13 a byte string, 18 a Guid in namespace 2, and 10 the numeric id 3 in namespace
    // 1. The numeric form keeps numbers apart because k % 3 and k / 3 together determine k. The
    // result owns its memory and must be cleared.
    auto idOf = [](int k) {
        UA_NodeId id;
        if (k % 5 == 4) {
            std::string text = "node-" + std::to_string(k);
            UA_NodeId s = UA_NODEID_STRING(1, const_cast<char *>(text.c_str()));
            // The deep copy is needed because s points into text, which ends with this block.
            UA_NodeId_copy(&s, &id);
        } else if (k % 10 == 3) { // longer than one word of the hash, the same text as a string id
            std::string text = "a byte string node " + std::to_string(k);
            UA_NodeId s = UA_NODEID_BYTESTRING(1, const_cast<char *>(text.c_str()));
            UA_NodeId_copy(&s, &id);
        } else if (k % 10 == 8) {
            UA_Guid g{static_cast<UA_UInt32>(k), 1, 2, {3, 4, 5, 6, 7, 8, 9, static_cast<UA_Byte>(k)}};
            id = UA_NODEID_GUID(2, g);
        } else {
            id = UA_NODEID_NUMERIC(static_cast<UA_UInt16>(k % 3), static_cast<UA_UInt32>(k / 3));
        }
        return id;
    };
    ua::server::Nodestore store;
    // Holds the address of the node that was inserted first for a number. The store owns the
    // nodes; the addresses stay valid until the matching remove.
    std::map<int, ua::server::Node *> model;
    std::mt19937 rng(11);
    for (int step = 0; step < kSteps; step++) {
        const int k = static_cast<int>(rng() % kIds);
        UA_NodeId id = idOf(k);
        // Seven in ten steps are insertions in the first half and three in ten in the second, so
        // the index first fills up and is then thinned out.
        const bool add = static_cast<int>(rng() % 100) < (step < kSteps / 2 ? 70 : 30);
        if (add) {
            auto node = std::make_unique<ua::server::Node>();
            UA_NodeId_copy(&id, &node->nodeId);
            ua::server::Node *raw = node.get();
            // Determined before the insertion. When the number is already present the store must
            // refuse the new node and keep the old one, so the model keeps its old address as
            // well.
            const bool fresh = !model.count(k);
            ASSERT_EQ(store.insert(std::move(node)), fresh) << step;
            if (fresh) model[k] = raw;
        } else {
            // Also called for ids that are not in the store. That must have no effect, which the
            // comparison of the sizes brings to light.
            store.remove(id);
            model.erase(k);
        }
        UA_NodeId_clear(&id);
        // The full comparison looks up all 4000 ids, so it is done only at every 997th step,
        // starting with step 0.
        if (step % 997 != 0) continue;
        ASSERT_EQ(store.size(), model.size()) << step;
        for (int j = 0; j < kIds; j++) {
            UA_NodeId probe = idOf(j);
            auto it = model.find(j);
            // Compares addresses, not just presence, so a lookup that ends at the wrong node of
            // the same probe run fails.
            ASSERT_EQ(store.get(probe), it == model.end() ? nullptr : it->second) << step << " " << j;
            UA_NodeId_clear(&probe);
        }
        size_t visited = 0;
        store.forEach([&](ua::server::Node *) { visited++; });
        ASSERT_EQ(visited, model.size());
    }
}

// Node memory comes in blocks of thousands of nodes that are given back when empty: nodes stay
// line-aligned and keep what they hold while others around them come and go across many blocks; so do
// the nodes of a store whose index is on huge pages.
TEST(Nodestore, NodesKeepTheirContentsWhileOthersComeAndGo) {
    constexpr int kNodes = 30000;
    std::vector<std::unique_ptr<ua::server::Node>> nodes(kNodes);
    std::mt19937 rng(5);
    for (int round = 0; round < 4; round++) {
        for (int k = 0; k < kNodes; k++) {
            // A node that is still there is kept in two of three cases and replaced in the third.
            // Empty places are always filled, so old and new nodes lie mixed in memory.
            if (nodes[k] && rng() % 3 != 0) continue;
            nodes[k] = std::make_unique<ua::server::Node>();
            // Nodes are to start on a 64-byte boundary, which the test checks for each newly made
            // node, also for those that get memory used before.
            ASSERT_EQ(reinterpret_cast<uintptr_t>(nodes[k].get()) % 64, 0u);
            nodes[k]->nodeId = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(k));
        }
        // Most of them go: whole blocks empty.
        for (int k = 0; k < kNodes; k++)
            if (k % 97 != round) nodes[k].reset();
        for (int k = 0; k < kNodes; k++) {
            if (nodes[k]) {
                ASSERT_EQ(nodes[k]->nodeId.identifier.numeric, static_cast<UA_UInt32>(k));
            }
        }
    }
    // A store large enough for its index to take whole huge pages, through growth and removals.
    ua::server::Nodestore store;
    // More than the 65536 nodes at which the index has to double according to the test below, so
    // this store grows past that point as well.
    constexpr UA_UInt32 kStored = 70000;
    for (UA_UInt32 k = 0; k < kStored; k++) {
        auto node = std::make_unique<ua::server::Node>();
        node->nodeId = UA_NODEID_NUMERIC(1, k);
        ASSERT_TRUE(store.insert(std::move(node)));
    }
    // Removes the even ids. Each odd one must still be found afterwards, and it must be the right
    // node, although the entries around it have gone.
    for (UA_UInt32 k = 0; k < kStored; k += 2) store.remove(UA_NODEID_NUMERIC(1, k));
    for (UA_UInt32 k = 0; k < kStored; k++) {
        const ua::server::Node *n = store.get(UA_NODEID_NUMERIC(1, k));
        ASSERT_EQ(n != nullptr, k % 2 == 1) << k;
        if (n) {
            ASSERT_EQ(n->nodeId.identifier.numeric, k);
        }
    }
}

// The process's address space in bytes, from /proc/self/statm.
size_t addressSpaceBytes() {
    // The first number in statm is the total size of the process in pages, so it is multiplied by
    // the page size to get bytes.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// An index whose larger table cannot be had (the address space runs out) refuses the node that needed it and
// keeps every node it had. Runs in a child process: the limit would hold for every thread of this one.
TEST(Nodestore, AnIndexThatCannotGrowKeepsItsNodes) {
    // The child reports through its exit code because gtest's results stay in the parent. It
    // leaves with _exit on every path, which skips the exit handlers and the flushing of output
    // buffers inherited from the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ua::server::Nodestore store;
        // 65,536 nodes fill half of a 2 MiB index: the next one doubles it to 4 MiB of huge pages.
        constexpr UA_UInt32 kNodes = 65536;
        for (UA_UInt32 k = 0; k < kNodes; k++) {
            auto node = std::make_unique<ua::server::Node>();
            node->nodeId = UA_NODEID_NUMERIC(1, k);
            if (!store.insert(std::move(node))) _exit(2);
        }
        // The node is made before the limit is lowered. What fails below is then the larger index
        // and not the memory for the node itself.
        auto next = std::make_unique<ua::server::Node>();
        next->nodeId = UA_NODEID_NUMERIC(1, kNodes);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // Leaves 1 MiB above the present size: enough for small allocations, too little for the 4
        // MiB table. Only the soft limit is lowered; the hard limit stays, otherwise an ordinary
        // process couldn't raise the soft one again.
        const rlimit tight{addressSpaceBytes() + (size_t{1} << 20), limit.rlim_max};
        if (setrlimit(RLIMIT_AS, &tight) != 0) _exit(3);
        bool refused = false;
        try {
            store.insert(std::move(next));
        } catch (const std::bad_alloc &) {
            refused = true;
        }
        // Lifted before anything else is examined, so the checks that follow can't fail for lack
        // of memory themselves.
        setrlimit(RLIMIT_AS, &limit);
        if (!refused) _exit(4);
        // The refused insertion must not have counted the node or begun to move entries. The loop
        // below confirms that each of the 65536 ids still leads to its own node.
        if (store.size() != kNodes) _exit(5);
        for (UA_UInt32 k = 0; k < kNodes; k++) {
            const ua::server::Node *n = store.get(UA_NODEID_NUMERIC(1, k));
            if (!n || n->nodeId.identifier.numeric != k) _exit(6);
        }
        // With room again it grows as before.
        auto again = std::make_unique<ua::server::Node>();
        again->nodeId = UA_NODEID_NUMERIC(1, kNodes);
        if (!store.insert(std::move(again)) || !store.get(UA_NODEID_NUMERIC(1, kNodes))) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked before the exit code is used, as the code has a meaning only for a child that ended
    // by itself. A crash shows up here with its signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: insert, 3: setrlimit, 4: not refused, 5: count, 6: a node lost, 7: regrow";
}

TEST_F(ServerFixture, ServiceLimitsAndEmptyRequests) {
    // The limit is lowered on the live configuration, so three items are one too many and two are
    // just allowed.
    UA_Server_getConfig(server)->maxNodesPerRead = 2;
    UA_ReadValueId items[3];
    for (auto &i : items) {
        UA_ReadValueId_init(&i);
        i.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
        i.attributeId = UA_ATTRIBUTEID_BROWSENAME;
    }
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    // The request only borrows the array on the stack, so it is never cleared. The same request is
    // sent four times with one detail changed each time, and only the responses are released.
    req.nodesToRead = items;
    req.nodesToReadSize = 3;
    UA_ReadResponse resp;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_READREQUEST], &req, &UA_TYPES[UA_TYPES_READRESPONSE],
                                    &resp);
    EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_BADTOOMANYOPERATIONS);
    UA_ReadResponse_clear(&resp);
    req.nodesToReadSize = 0;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_READREQUEST], &req, &UA_TYPES[UA_TYPES_READRESPONSE],
                                    &resp);
    EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_BADNOTHINGTODO);
    UA_ReadResponse_clear(&resp);
    req.nodesToReadSize = 2;
    // The enumeration has no member with the value 7. The number of items is valid by now, so this
    // is the only thing left to refuse.
    req.timestampsToReturn = static_cast<UA_TimestampsToReturn>(7);
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_READREQUEST], &req, &UA_TYPES[UA_TYPES_READRESPONSE],
                                    &resp);
    EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
    UA_ReadResponse_clear(&resp);
    req.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_READREQUEST], &req, &UA_TYPES[UA_TYPES_READRESPONSE],
                                    &resp);
    ASSERT_EQ(resp.resultsSize, 2u);
    EXPECT_TRUE(UA_Variant_hasScalarType(&resp.results[1].value, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]));
    UA_ReadResponse_clear(&resp);
}

// A file that can't be opened gives an empty string and no error, so the caller has to check for
// that.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST_F(ServerFixture, LoadsNodeSetsWithNamespacesTypesAndValues) {
    std::string di = readFile(std::string(ZO_NODESETS) + "/Opc.Ua.Di.NodeSet2.xml");
    ASSERT_FALSE(di.empty());
    UA_ByteString doc{di.size(), reinterpret_cast<UA_Byte *>(di.data())};
    UA_Server_addNamespace(server, "urn:placeholder"); // the document's namespace must be remapped
    ASSERT_EQ(UA_Server_loadNodeset(server, &doc), UA_STATUSCODE_GOOD);
    size_t diNs = 0;
    ASSERT_EQ(
        UA_Server_getNamespaceByName(server, UA_STRING(const_cast<char *>("http://opcfoundation.org/UA/DI/")), &diNs),
        UA_STATUSCODE_GOOD);
    // Index 0 is the OPC UA namespace, 1 the application's and 2 the placeholder, so the model
    // gets 3. In the document it has another index, and every id of it must have been translated
    // on loading.
    EXPECT_EQ(diNs, 3u);
    // DeviceSet (DI i=5001) under Objects.
    auto names = childNames(UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER));
    EXPECT_NE(std::find(names.begin(), names.end(), "DeviceSet"), names.end());
    UA_QualifiedName qn;
    ASSERT_EQ(UA_Server_readBrowseName(server, UA_NODEID_NUMERIC(static_cast<UA_UInt16>(diNs), 5001), &qn),
              UA_STATUSCODE_GOOD);
    // Not only node ids but also the namespace index inside the browse name has to be translated.
    EXPECT_EQ(qn.namespaceIndex, diNs);
    UA_QualifiedName_clear(&qn);
    // A structure of the model became a data type of the server (DI's TransferResultDataDataType, i=15889).
    const UA_NodeId structId = UA_NODEID_NUMERIC(static_cast<UA_UInt16>(diNs), 15889);
    // The structure is looked up by its data type id with the server's index, so the description
    // built from the model is registered under the translated id too.
    const UA_DataType *t = UA_Server_findDataType(server, &structId);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->membersSize, 3u);
    // An enumeration's values decode (DeviceHealthEnumeration i=6244 has EnumStrings / EnumValues).
    const UA_NodeId enumId = UA_NODEID_NUMERIC(static_cast<UA_UInt16>(diNs), 6244);
    const UA_DataType *e = UA_Server_findDataType(server, &enumId);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->typeKind, UA_DATATYPEKIND_ENUM);
    // Loading again skips what exists.
    EXPECT_EQ(UA_Server_loadNodeset(server, &doc), UA_STATUSCODE_GOOD);

    // This is well-formed XML with the wrong root element, so it's refused as content. The next
    // case has a length of 10 but no data and is refused as an argument before anything is read.
    UA_ByteString junk = UA_STRING(const_cast<char *>("<notanodeset/>"));
    EXPECT_EQ(UA_Server_loadNodeset(server, &junk), UA_STATUSCODE_BADDECODINGERROR);
    UA_ByteString broken{10, nullptr};
    EXPECT_EQ(UA_Server_loadNodeset(server, &broken), UA_STATUSCODE_BADINVALIDARGUMENT);
}

} // namespace
