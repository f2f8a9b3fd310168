// node-opcua's client against our server: namespace 0 compared with node-opcua's own server,
// every built-in type, calls, node management, discovery and a client that leaves mid-request.
#include <ua/server.h>

#include "interop_support.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

namespace {

using zo::interop::runNodeScript;

UA_UInt16 freePort() { return zo::interop::freeLoopbackTcpPort(); }

// Reads both inputs as Double without looking at their count or type, so it relies on the two
// scalar Double arguments that populate() declares for the Add node. If that declaration changes,
// these casts must change with it.
UA_StatusCode addMethod(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *, void *,
                        size_t, const UA_Variant *input, size_t, UA_Variant *output) {
    UA_Double sum = *static_cast<UA_Double *>(input[0].data) + *static_cast<UA_Double *>(input[1].data);
    // The sum lives on this stack frame, so the output variant gets a copy that outlives the call.
    return UA_Variant_setScalarCopy(&output[0], &sum, &UA_TYPES[UA_TYPES_DOUBLE]);
}

// Answers 300 ms later from a timer.
UA_StatusCode slowMethod(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                         void *, size_t, const UA_Variant *, size_t, UA_Variant *output) {
    UA_UInt64 id;
    // The lambda captures nothing, which lets it convert to the plain C callback the server takes.
    // What it needs travels in the context pointer: the output variant, which also tells the
    // server which pending call the result belongs to.
    UA_Server_addTimedCallback(server, [](UA_Server *s, void *out) {
        UA_Server_setAsyncCallMethodResult(s, static_cast<UA_Variant *>(out), UA_STATUSCODE_GOOD);
    }, output, UA_DateTime_now() + 300 * UA_DATETIME_MSEC, &id);
    // This status tells the server that no answer goes out yet. The call stays open until the
    // timer hands in its result.
    return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
}

// Runs a complete server inside the test process for the lifetime of the object. The constructor
// configures, fills and starts it, a thread of its own drives its event loop, and the destructor
// stops the two in the opposite order. Tests reach it through url as a network client would, or
// through server for calls in process.
class OurServer {
public:
    OurServer() {
        // Chosen first, because both the listening configuration and the advertised URL need the
        // number.
        port = freePort();
        UA_ServerConfig config;
        // UA_ServerConfig_setMinimal expects a zeroed structure; stack garbage would be taken for
        // existing settings.
        std::memset(&config, 0, sizeof(config));
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
        // The URL that setMinimal put here is heap memory, so it is released before the slot is
        // overwritten. The replacement is allocated by UA_String_fromChars and belongs to the
        // configuration, not to the url member.
        UA_String_clear(&config.serverUrls[0]);
        url = "opc.tcp://localhost:" + std::to_string(port);
        config.serverUrls[0] = UA_String_fromChars(url.c_str());
        UA_UsernamePasswordLogin login{UA_STRING(const_cast<char *>("user1")), UA_STRING(const_cast<char *>("password1"))};
        // The true argument keeps anonymous sessions possible beside the single user name login.
        // Both kinds are needed, since most checks run anonymously and the UsersOnly test compares
        // the two.
        EXPECT_EQ(UA_AccessControl_default(&config, true, nullptr, 1, &login), UA_STATUSCODE_GOOD);
        config.allowNonePolicyPassword = true; // the tests run over SecurityPolicy None
        // The server takes over the contents of config here. Later changes must go through
        // UA_Server_getConfig, as the password test does, and not through this local variable.
        server = UA_Server_newWithConfig(&config);
        // Nodes are added before startup and before the loop thread exists, so nothing else
        // touches the server meanwhile.
        populate();
        EXPECT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
        // Started last, when all members the loop reads are set. Passing true lets an iteration
        // wait for network events or timers instead of spinning.
        thread = std::thread([this] {
            while (running) UA_Server_run_iterate(server, true);
        });
    }
    // The loop ends after its current iteration once running is false. Joining before the shutdown
    // matters: otherwise two threads would work on the server at once, and a joinable std::thread
    // that is destroyed ends the process.
    ~OurServer() {
        running = false;
        thread.join();
        UA_Server_run_shutdown(server);
        UA_Server_delete(server);
    }
    // Adds a variable below the Objects folder. The name serves as string NodeId in namespace 1
    // and as browse name, so "Array" is reached as ns=1;s=Array. The default access of 3 sets the
    // read and write bits, and rank is -1 for a scalar or 1 for a one-dimensional array.
    void addVariable(const char *name, const UA_Variant &value, UA_NodeId dataType, UA_Int32 rank, UA_Byte access = 3) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        // A shallow copy: the attributes only borrow the value's memory, and the caller keeps
        // ownership.
        a.value = value;
        a.dataType = dataType;
        a.valueRank = rank;
        a.accessLevel = access;
        a.userAccessLevel = access;
        EXPECT_EQ(UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char *>(name)),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(1, const_cast<char *>(name)),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD)
            << name;
    }
    void populate() {
        const char *types[] = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
                               "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
                               "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText"};
        // Makes one writable scalar per name, holding the type's zero value. The names must be
        // spelt as in UA_TYPES, because the type is found by comparing typeName.
        for (const char *t : types) {
            const UA_DataType *type = nullptr;
            for (size_t i = 0; i < UA_TYPES_COUNT; i++)
                if (std::string(UA_TYPES[i].typeName) == t) type = &UA_TYPES[i];
            UA_Variant v;
            UA_Variant_init(&v);
            // UA_new returns a zero-initialised heap value, and UA_Variant_setScalar passes it to
            // the variant without copying. The UA_Variant_clear below therefore frees it, and no
            // separate delete may follow.
            void *zero = UA_new(type);
            UA_Variant_setScalar(&v, zero, type);
            addVariable(t, v, type->typeId, -1);
            UA_Variant_clear(&v);
        }
        UA_Int32 seven = 7;
        UA_Variant v;
        // From here on the variants point at stack data such as seven, arr and perms. They must
        // not be cleared, unlike the heap values in the loop above.
        UA_Variant_setScalar(&v, &seven, &UA_TYPES[UA_TYPES_INT32]);
        // The only variable without the write bit; writing to it should give BadNotWritable.
        addVariable("ReadOnly", v, UA_TYPES[UA_TYPES_INT32].typeId, -1, UA_ACCESSLEVELMASK_CURRENTREAD);
        // Five distinct values, so that a partial read shows which elements it took: 11 and 12,
        // the pair the range check expects, stand at indexes 1 and 2.
        UA_Int32 arr[5] = {10, 11, 12, 13, 14};
        UA_Variant_setArray(&v, arr, 5, &UA_TYPES[UA_TYPES_INT32]);
        addVariable("Array", v, UA_TYPES[UA_TYPES_INT32].typeId, 1);
        // Readable by authenticated users only.
        addVariable("UsersOnly", v, UA_TYPES[UA_TYPES_INT32].typeId, 1);
        UA_RolePermissionType rp;
        UA_RolePermissionType_init(&rp);
        rp.roleId = UA_NODEID_NUMERIC(0, UA_NS0ID_WELLKNOWNROLE_AUTHENTICATEDUSER);
        // Two permission bits, together 0x21. Anonymous sessions get 0x1 alone, so they can find
        // the node but a read ends in BadUserAccessDenied.
        rp.permissions = 0x1 | 0x20; // Browse, Read
        // Copying the structure is harmless here because its role is a numeric NodeId, which owns
        // no memory.
        UA_RolePermissionType anon = rp;
        anon.roleId = UA_NODEID_NUMERIC(0, UA_NS0ID_WELLKNOWNROLE_ANONYMOUS);
        anon.permissions = 0x1; // Browse
        UA_RolePermissionType perms[2] = {rp, anon};
        UA_Variant pv;
        UA_Variant_setArray(&pv, perms, 2, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        UA_WriteValue wv;
        UA_WriteValue_init(&wv);
        wv.nodeId = UA_NODEID_STRING(1, const_cast<char *>("UsersOnly"));
        wv.attributeId = UA_ATTRIBUTEID_ROLEPERMISSIONS;
        wv.value.hasValue = true;
        wv.value.value = pv;
        // Role permissions are not part of UA_VariableAttributes, so they are written as an
        // attribute of the node that already exists. The variant still points at perms, which
        // stays in scope until the call returns.
        EXPECT_EQ(UA_Server_write(server, &wv), UA_STATUSCODE_GOOD);
        UA_Argument in[2], out[1];
        // All three arguments are scalar Doubles. This signature is what addMethod's unchecked
        // casts depend on.
        for (auto *a : {&in[0], &in[1], &out[0]}) {
            UA_Argument_init(a);
            a->dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
            a->valueRank = -1;
        }
        UA_MethodAttributes ma = UA_MethodAttributes_default;
        const UA_NodeId objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
        EXPECT_EQ(UA_Server_addMethodNode(server, UA_NODEID_STRING(1, const_cast<char *>("Add")), objects,
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), UA_QUALIFIEDNAME(1, const_cast<char *>("Add")),
                                          ma, addMethod, 2, in, 1, out, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        // Slow takes and returns nothing, so a client learns just the status, which slowMethod
        // supplies from its timer.
        EXPECT_EQ(UA_Server_addMethodNode(server, UA_NODEID_STRING(1, const_cast<char *>("Slow")), objects,
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), UA_QUALIFIEDNAME(1, const_cast<char *>("Slow")),
                                          ma, slowMethod, 0, nullptr, 0, nullptr, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    }

    UA_Server *server = nullptr;
    UA_UInt16 port = 0;
    std::string url;
    // Atomic because the destructor clears it on the test's thread while the loop thread reads it.
    std::atomic<bool> running{true};
    std::thread thread;
};

// Runs one named check of the node script against an endpoint and returns the "result" part of its
// JSON output. A check that did not succeed is recorded as a test failure with the script's
// details, but the function still returns, so the caller's own expectations run on whatever result
// there is. Arguments in extra go after the standard ones.
nlohmann::json check(const std::string &endpoint, const std::string &name, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--endpoint", endpoint, "--check", name};
    args.insert(args.end(), extra.begin(), extra.end());
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(240);
    auto r = runNodeScript("server-check.mjs", args, options);
    nlohmann::json j = r.json();
    EXPECT_TRUE(j.value("ok", false)) << r.describe();
    return j["result"];
}

// One server is shared by all tests of the suite, since starting and filling it for each would be
// repeated work. What a test changes on it stays visible to those that run later, so settings have
// to be put back and added nodes should not disturb other checks.
struct ServerInterop : ::testing::Test {
    static inline OurServer *ours = nullptr;
    static void SetUpTestSuite() { ours = new OurServer; }
    static void TearDownTestSuite() {
        delete ours;
        ours = nullptr;
    }
};

TEST_F(ServerInterop, EveryBuiltInTypeIsWrittenAndReadBack) {
    auto r = check(ours->url, "types");
    for (auto &[type, res] : r.items()) {
        // The result mixes per-type objects with plain status strings such as wrongType and
        // readOnly. The range entry is an object too, but has status and value in place of write,
        // read and same, so it is skipped by name.
        if (!res.is_object() || type == "range") continue;
        EXPECT_EQ(res["write"], "Good") << type;
        EXPECT_EQ(res["read"], "Good") << type;
        EXPECT_TRUE(res["same"].get<bool>()) << type;
    }
    EXPECT_EQ(r["wrongType"], "BadTypeMismatch");
    EXPECT_EQ(r["readOnly"], "BadNotWritable");
    EXPECT_EQ(r["range"]["status"], "Good");
    EXPECT_EQ(r["range"]["value"], nlohmann::json({11, 12}));
}

TEST_F(ServerInterop, MethodsAnswerNowAndLater) {
    auto r = check(ours->url, "call");
    EXPECT_EQ(r["ok"], "Good");
    EXPECT_EQ(r["sum"], 3.75);
    EXPECT_EQ(r["missing"], "BadArgumentsMissing");
    EXPECT_EQ(r["wrong"], "BadInvalidArgument");
    // One status per argument, in order: the first was acceptable and only the second had the
    // wrong type.
    EXPECT_EQ(r["wrongArgs"], nlohmann::json({"Good", "BadTypeMismatch"}));
    EXPECT_EQ(r["later"], "Good");
}

// The expected statuses follow one node through its life. It ends deleted, so the shared server
// keeps no trace of ns=1;s=Added.
TEST_F(ServerInterop, NodeManagementServices) {
    auto r = check(ours->url, "nodemgmt");
    EXPECT_EQ(r["add"], "Good");
    EXPECT_EQ(r["addedNodeId"], "ns=1;s=Added");
    EXPECT_EQ(r["duplicate"], "BadNodeIdExists");
    EXPECT_EQ(r["addReference"], "Good");
    EXPECT_EQ(r["children"], nlohmann::json({"Double"}));
    EXPECT_EQ(r["deleteReference"], "Good");
    EXPECT_EQ(r["deleteNode"], "Good");
    EXPECT_EQ(r["readAfter"], "BadNodeIdUnknown");
}

TEST_F(ServerInterop, DiscoveryWithTheRegisteredServerTable) {
    auto r = check(ours->url, "discovery");
    // Fatal, because the next lines index the first element. The same holds for onNetwork below.
    ASSERT_EQ(r["endpoints"].size(), 1u);
    // Must equal, character for character, the URL the constructor wrote into the configuration,
    // including the host name localhost.
    EXPECT_EQ(r["endpoints"][0]["url"], ours->url);
    EXPECT_EQ(r["endpoints"][0]["mode"], "None");
    EXPECT_EQ(r["register"], "Good");
    ASSERT_EQ(r["onNetwork"].size(), 1u);
    EXPECT_EQ(r["onNetwork"][0]["name"], "Registered");
    EXPECT_EQ(r["onNetwork"][0]["caps"], nlohmann::json({"DA"}));
    // Arrays compare in order: the server lists itself first, then the one that registered.
    EXPECT_EQ(r["serversAfter"], nlohmann::json({"urn:zenk-orvel:server", "urn:test:registered"}));
}

TEST_F(ServerInterop, UserNamesPasswordsAndRolePermissions) {
    const std::vector<std::string> user{"--user", "user1", "--password", "password1"};
    const std::vector<std::string> node{"--node", "ns=1;s=UsersOnly"};
    std::vector<std::string> asUser = user;
    asUser.insert(asUser.end(), node.begin(), node.end());
    EXPECT_EQ(check(ours->url, "read", asUser)["status"], "Good");
    EXPECT_EQ(check(ours->url, "read", node)["status"], "BadUserAccessDenied"); // anonymous
    // A wrong password does not open a session.
    zo::interop::NodeRunOptions options;
    // Calls the script directly because check() would count the refused login as a failure.
    auto r = runNodeScript("server-check.mjs", {"--endpoint", ours->url, "--check", "read", "--user", "user1",
                                                 "--password", "wrong"}, options);
    // The default is true, so output without an "ok" field fails the test instead of passing for a
    // refusal.
    EXPECT_FALSE(r.json().value("ok", true)) << r.describe();
    // Without the explicit permission a clear-text password over None is refused.
    UA_Server_lock(ours->server);
    // The server's loop thread is running, so the flag is changed under the server lock. The lock
    // is released before the script starts, as the server has to answer it.
    UA_Server_getConfig(ours->server)->allowNonePolicyPassword = false;
    UA_Server_unlock(ours->server);
    r = runNodeScript("server-check.mjs", {"--endpoint", ours->url, "--check", "read", "--user", "user1",
                                            "--password", "password1"}, options);
    UA_Server_lock(ours->server);
    // Restored before the outcome is judged, so that later tests on the shared server can log in
    // with a password again.
    UA_Server_getConfig(ours->server)->allowNonePolicyPassword = true;
    UA_Server_unlock(ours->server);
    EXPECT_FALSE(r.json().value("ok", true)) << r.describe();
}

TEST_F(ServerInterop, ClientLeavingMidRequestLeavesTheServerWorking) {
    check(ours->url, "disconnect");
    // The wait is longer than the 300 ms of slowMethod, so the timer has fired before the next
    // read checks that the server still answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the late answer finds no channel
    auto r = check(ours->url, "read");
    EXPECT_EQ(r["status"], "Good");
}

TEST_F(ServerInterop, PagesOfAChangingFolderHoldEveryChildOnce) {
    // A server of its own: node-opcua's client unlinks a returned child and adds one after every page.
    OurServer mine;
    const int children = 2000;
    const UA_NodeId folder = UA_NODEID_STRING(1, const_cast<char *>("Paged"));
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    ASSERT_EQ(UA_Server_addObjectNode(mine.server, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("Paged")),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), oa, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    for (int i = 0; i < children; i++) {
        std::string name = "P" + std::to_string(i);
        // The NodeId and the browse name borrow the characters of name, which lives for this
        // iteration only.
        ASSERT_EQ(UA_Server_addObjectNode(mine.server, UA_NODEID_STRING(1, const_cast<char *>(name.c_str())), folder,
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                          UA_QUALIFIEDNAME(1, const_cast<char *>(name.c_str())),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), oa, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    }
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(240);
    // Seven references per page split 2000 children into at least 286 pages, which leaves many
    // points at which the folder changes between two pages.
    auto r = runNodeScript("browse-paging.mjs", {"--endpoint", mine.url, "--folder", "ns=1;s=Paged", "--page", "7"},
                           options);
    nlohmann::json j = r.json();
    ASSERT_TRUE(j.value("ok", false)) << r.describe();
    const auto &res = j["result"];
    std::map<std::string, int> seen;
    for (const auto &name : res["returned"]) seen[name.get<std::string>()]++;
    // Looking up a name that never came inserts a count of 0, so a lost child fails here just as a
    // repeated one does.
    for (int i = 0; i < children; i++) EXPECT_EQ(seen["P" + std::to_string(i)], 1) << "P" << i;
    // Covers the children added during paging as well. They may be absent, but none may come
    // twice.
    for (const auto &[name, count] : seen) EXPECT_EQ(count, 1) << name;
    // Integer division gives 285, a lower bound showing that the page limit was honoured.
    EXPECT_GE(res["pages"].get<int>(), children / 7);
    // Without a removed child the folder would not have changed in that way, and the counts above
    // would prove little.
    EXPECT_FALSE(res["unlinked"].empty());
}

TEST_F(ServerInterop, NamespaceZeroBrowsesLikeNodeOpcuaServer) {
    auto info = zo::interop::ServerInfo::shared();
    auto theirs = check(info.endpointUrl, "browse-ns0");
    auto mine = check(ours->url, "browse-ns0");
    // The type system (Types folder and below) must be the same node for node, reference for reference.
    std::set<std::string> typeNodes;
    // Used as a stack, so the walk goes depth first. The order has no effect on the resulting set.
    std::vector<std::string> queue{"ns=0;i=86"};
    while (!queue.empty()) {
        std::string id = queue.back();
        queue.pop_back();
        // A node can be reached along several references; expanding it on the first visit only
        // also ends cycles.
        if (!typeNodes.insert(id).second) continue;
        // An id without an entry becomes null here and iterates as empty, so the walk simply stops
        // at it.
        for (auto &ref : theirs["nodes"][id]) {
            std::string s = ref.get<std::string>();
            // Entries read "type|target". From "ns=0;i=45|ns=0;i=58" this takes "ns=0;i=45", and
            // the part after the bar is what gets queued.
            std::string refType = s.substr(0, s.find('|'));
            // Only these four reference types lead the walk on. References of other types are
            // still compared below, as part of each node's list.
            if (refType == "ns=0;i=35" || refType == "ns=0;i=45" || refType == "ns=0;i=47" || refType == "ns=0;i=46")
                queue.push_back(s.substr(s.find('|') + 1));
        }
    }
    size_t missing = 0, differing = 0;
    for (const auto &id : typeNodes) {
        if (!mine["nodes"].contains(id)) {
            missing++;
            ADD_FAILURE() << "missing " << id;
            continue;
        }
        if (mine["nodes"][id] != theirs["nodes"][id]) {
            differing++;
            // Prints the first four differences in full; the total is still counted and checked at
            // the end.
            if (differing < 5) ADD_FAILURE() << "references of " << id << " differ: ours " << mine["nodes"][id] << " theirs " << theirs["nodes"][id];
        }
    }
    // Guards against a walk that stopped early, for which the comparison would pass with hardly
    // anything compared.
    EXPECT_GT(typeNodes.size(), 1000u);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(differing, 0u);
    // Overall the two servers hold about the same namespace 0 (they differ in server-specific objects).
    std::cout << "namespace 0 nodes: ours " << mine["count"] << ", node-opcua " << theirs["count"] << "\n";
}

// NodeIds of the standard NodeSet2 document.
std::set<std::string> documentNodeIds() {
    std::ifstream f(std::string(ZO_NODESETS) + "/Opc.Ua.NodeSet2.xml", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::set<std::string> ids;
    // The leading space keeps ParentNodeId attributes from matching, and "i=" directly after the
    // quote limits the hits to ids without a namespace prefix.
    const std::string key = " NodeId=\"i=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // Steps back over the two characters "i=" so that they stay in the id. The key has 11
        // characters, so for NodeId="i=84" start is at + 9, end is the closing quote and the
        // result is "i=84".
        size_t start = at + key.size() - 2, end = text.find('"', start);
        ids.insert(text.substr(start, end - start));
    }
    return ids;
}

// Namespace 0 of both servers as an anonymous client over None sees it: the nodes, Executable of the
// methods, the data type definitions, the Server properties and a DataEncoding on a non-structure.
// Intended differences:
// - we hold every node of the standard document; node-opcua leaves out optional ones it does not
//   implement (certificate groups, RequestServerStateChange, more operation limits, ...);
// - option sets: the document defines their bits, node-opcua reads no definition for them;
// - Structure (i=22): node-opcua makes up an empty definition, the document has none;
// - i=23612: node-opcua says StructureWithOptionalFields though no field is optional; its base's
//   DiscoveryAddress allows subtypes, so the document makes it StructureWithSubtypedValues.
TEST_F(ServerInterop, NamespaceZeroNodesAndAttributesMatchNodeOpcuaServer) {
    auto info = zo::interop::ServerInfo::shared();
    auto theirs = check(info.endpointUrl, "ns0-attributes");
    auto mine = check(ours->url, "ns0-attributes");
    ASSERT_GT(theirs["count"].get<int>(), 5000);
    // These ids have the short form "i=84", the same as the keys of the ns0-attributes results, so
    // they compare directly. The browse-ns0 check uses the longer "ns=0;i=84".
    const std::set<std::string> document = documentNodeIds();
    size_t missing = 0, extra = 0;
    for (auto &[id, nodeClass] : theirs["nodes"].items()) {
        if (!mine["nodes"].contains(id)) {
            if (++missing < 10) ADD_FAILURE() << "missing " << id;
        } else {
            EXPECT_EQ(mine["nodes"][id], nodeClass) << id;
        }
    }
    for (auto &[id, nodeClass] : mine["nodes"].items()) {
        if (theirs["nodes"].contains(id)) continue;
        extra++;
        // A node that only we hold is accepted as long as the standard document defines it.
        EXPECT_TRUE(document.count(id)) << id << " is not a node of the standard document";
    }
    EXPECT_EQ(missing, 0u);
    // Every node of the document is there; those no browse reaches (the document leaves them without a
    // parent) are read in process.
    size_t absent = 0;
    for (const auto &id : document) {
        if (mine["nodes"].contains(id)) continue;
        UA_NodeClass nodeClass = UA_NODECLASS_UNSPECIFIED;
        // Drops the "i=" and parses the rest, so "i=2253" becomes numeric id 2253 in namespace 0.
        const UA_NodeId nodeId = UA_NODEID_NUMERIC(0, static_cast<UA_UInt32>(std::stoul(id.substr(2))));
        // The counter stands after the status test, so it rises only for nodes that cannot be
        // read. The first nine are named, and the check after the loop catches the total.
        if (UA_Server_readNodeClass(ours->server, nodeId, &nodeClass) != UA_STATUSCODE_GOOD && ++absent < 10)
            ADD_FAILURE() << id << " of the standard document is missing";
    }
    EXPECT_EQ(absent, 0u) << "nodes of the standard document we do not hold";
    // Before: the role, security and PubSub nodes the document restricts were hidden from us.
    for (const char *id : {"i=16301", "i=16304", "i=15644", "i=3708", "i=15913", "i=25440", "i=17366"})
        EXPECT_TRUE(mine["nodes"].contains(id)) << id;
    std::cout << "namespace 0 nodes: ours " << mine["count"] << " (" << extra << " node-opcua leaves out), node-opcua "
              << theirs["count"] << "\n";

    // Only implemented methods are executable; every other one (type declarations included) is not.
    for (auto &[id, executable] : mine["executable"].items()) {
        // Methods known to both servers must agree; those the other server lacks must not be
        // executable.
        if (theirs["executable"].contains(id))
            EXPECT_EQ(executable, theirs["executable"][id]) << "Executable of " << id;
        else
            EXPECT_EQ(executable, false) << "Executable of " << id;
    }

    for (auto &[id, definition] : mine["definitions"].items()) {
        if (!theirs["definitions"].contains(id)) {
            EXPECT_EQ(definition["structureType"], "Enumeration") << id << " (only option sets)";
            continue;
        }
        if (id == "i=23612") {
            EXPECT_EQ(definition["structureType"], "StructureWithSubtypedValues");
            continue;
        }
        EXPECT_EQ(definition, theirs["definitions"][id]) << "DataTypeDefinition of " << id;
    }
    // The loop above starts from our definitions, so it cannot notice one we lack. This one looks
    // from the other side, leaving out the exception listed above for i=22.
    for (auto &[id, definition] : theirs["definitions"].items())
        if (id != "i=22") EXPECT_TRUE(mine["definitions"].contains(id)) << "no DataTypeDefinition on " << id;
    // Enumeration fields keep their descriptions; the name stays out of DisplayName.
    EXPECT_EQ(mine["definitions"]["i=257"]["fields"][1],
              nlohmann::json::parse(R"(["Object","","The Node is an Object."])"));
    EXPECT_EQ(mine["definitions"]["i=12756"]["structureType"], "Union");

    // Mandatory Server properties hold a value of the standard's type.
    for (UA_UInt32 n : {2269u,  2271u,  2272u,  2735u,  2736u,  2737u,  11702u, 11703u, 12911u, 3709u,
                        2275u,  2276u,  2277u,  2278u,  2279u,  3705u,  2281u,  2282u,  2284u,  2285u,
                        2286u,  2287u,  2288u,  2294u,  11705u, 11707u, 11709u, 11710u, 11711u, 11712u,
                        11714u, 12165u, 12166u, 24095u, 24096u, 24097u, 24098u, 24104u, 31916u, 3704u}) {
        const std::string id = "i=" + std::to_string(n);
        const auto &v = mine["values"][id];
        EXPECT_EQ(v["status"], "Good") << id;
        EXPECT_EQ(v["isNull"], false) << id;
        // The expected type is taken from the other server's value of the same property, so no
        // table of types is kept here.
        EXPECT_EQ(v["type"], theirs["values"][id]["type"]) << id;
    }
    // The document's access restrictions hold: signing required, the channel is not signed.
    EXPECT_EQ(mine["values"]["i=16302"]["status"], "BadSecurityModeInsufficient");
    // This node is also in the list of ids that must be browsable above: the restriction refuses
    // its value, not its presence.
    EXPECT_EQ(mine["values"]["i=3708"]["status"], "BadSecurityModeInsufficient");

    EXPECT_EQ(mine["stringWithEncoding"], "BadDataEncodingInvalid");
    EXPECT_EQ(mine["stringWithEncoding"], theirs["stringWithEncoding"]);
}

TEST_F(ServerInterop, ServerMethodsOnTheSessionsSubscription) {
    auto r = check(ours->url, "server-methods");
    EXPECT_EQ(r["getMonitoredItems"]["status"], "Good");
    // json::array makes a one-element array for certain; braces around a single json value could
    // otherwise be taken as a copy of it.
    EXPECT_EQ(r["getMonitoredItems"]["serverHandles"], nlohmann::json::array({r["monitoredItemId"]}));
    EXPECT_EQ(r["getMonitoredItems"]["clientHandles"], nlohmann::json::array({r["clientHandle"]}));
    EXPECT_EQ(r["unknownSubscription"], "BadSubscriptionIdInvalid");
    EXPECT_EQ(r["resendData"], "Good");
    EXPECT_EQ(r["resent"], true) << "the unchanged value comes again after ResendData";
    EXPECT_EQ(r["setSubscriptionDurable"], "BadNotSupported");
    EXPECT_EQ(r["restrictedItem"], "BadSecurityModeInsufficient");
}

// A node-opcua server with namespace 0 and the DI model (nodeset-server.mjs), for the length of a test.
class NodesetPeer {
public:
    // Starts the process and returns once it accepts connections or 120 seconds have passed. A
    // timeout is not reported from here, so the user of the class checks listening() afterwards.
    explicit NodesetPeer(const std::string &nodeset) {
        port = freePort();
        // The process id in the name keeps test processes that run side by side from sharing a
        // certificate directory.
        pki = zo::interop::workDir() / ("nodeset-peer-pki-" + std::to_string(::getpid()));
        std::string node = zo::interop::nodeExecutable().string();
        std::string script = (zo::interop::interopDir() / "nodeset-server.mjs").string();
        // Named strings, because argv holds pointers into them and they must stay alive until
        // posix_spawn has returned.
        std::string portText = std::to_string(port), pkiText = pki.string();
        std::vector<char *> argv{node.data(), script.data(), const_cast<char *>("--port"), portText.data(),
                                 const_cast<char *>("--pki"), pkiText.data(), const_cast<char *>("--nodeset"),
                                 const_cast<char *>(nodeset.c_str()), nullptr};
        // posix_spawn returns the error number itself rather than setting errno, so 0 means
        // success. The child inherits this process's environment.
        EXPECT_EQ(posix_spawn(&pid, node.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < end && !listening()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        url = "opc.tcp://127.0.0.1:" + portText;
    }
    // Waits for the child to exit before deleting its directory, so it cannot still be writing
    // there. The wait also reaps it, so no zombie remains.
    ~NodesetPeer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
        // The overload with an error code does not throw, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(pki, ec);
    }
    // Probes with a real TCP connection to the loopback address and closes it at once. Each call
    // uses a new socket, so it can be repeated while the server starts up.
    bool listening() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        ::close(fd);
        return ok;
    }
    // Zero means no child, and the destructor then sends no signal.
    pid_t pid = 0;
    UA_UInt16 port = 0;
    std::filesystem::path pki;
    std::string url;
};

TEST_F(ServerInterop, LoadedDiModelBrowsesLikeNodeOpcuaServer) {
    const std::string di = std::string(ZO_NODESETS) + "/Opc.Ua.Di.NodeSet2.xml";
    std::ifstream f(di, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // Only borrows the bytes of text, which must stay unchanged during the load. doc must not be
    // cleared, as the memory belongs to the string.
    UA_ByteString doc{text.size(), reinterpret_cast<UA_Byte *>(text.data())};
    // The model goes into the shared server and stays there for tests that run later. The peer is
    // given the same file, so both sides start from identical input.
    ASSERT_EQ(UA_Server_loadNodeset(ours->server, &doc), UA_STATUSCODE_GOOD);
    NodesetPeer peer(di);
    ASSERT_TRUE(peer.listening());
    // The namespace is named by its URI because each server assigns its own index to it.
    const std::vector<std::string> uri{"--uri", "http://opcfoundation.org/UA/DI/"};
    auto theirs = check(peer.url, "browse-ns", uri);
    auto mine = check(ours->url, "browse-ns", uri);
    ASSERT_GT(theirs["count"].get<int>(), 50);
    size_t missing = 0, differing = 0;
    for (auto &[id, refs] : theirs["nodes"].items()) {
        if (!mine["nodes"].contains(id)) {
            if (++missing < 5) ADD_FAILURE() << "missing " << id;
            continue;
        }
        // The counter rises only for a real difference, and the first one already fails the test.
        if (mine["nodes"][id] != refs && ++differing < 5)
            ADD_FAILURE() << "references of " << id << " differ: ours " << mine["nodes"][id] << " theirs " << refs;
    }
    EXPECT_EQ(missing, 0u);
    // The loop looks only for their nodes in ours; equal counts also rule out nodes that only we
    // have.
    EXPECT_EQ(mine["count"], theirs["count"]);
}

} // namespace
