// Unit tests of the zenk server: configuration, roles, history holder, lifecycle and registry, timed callbacks,
// attribute access, node management and method calls made in process.
#include "server_test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace zenk;
using namespace zenk_server_test;

// Built from pointer and length, because a UA_String carries no terminating zero.
std::string text(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

// ---- configuration ----

TEST(ServerConfig, DefaultsAnnounceTheLibraryVersionAndThePort) {
    // Without a port the URL has 4840, the standard OPC UA port; a port given to the constructor
    // takes its place. The version text is pinned here and has to change together with the
    // library's.
    ServerConfig config;
    EXPECT_EQ(text(config.buildInfo().softwareVersion), "1.6.0");
    ASSERT_EQ(config.serverUrls().size(), 1u);
    EXPECT_NE(config.serverUrls()[0].toStdString().find("4840"), std::string::npos);
    ServerConfig onPort(48123);
    EXPECT_NE(onPort.serverUrls()[0].toStdString().find("48123"), std::string::npos);
}

// Covers both kinds of configuration. A moved-from owner still owns a record, only an empty one,
// and can be assigned to again. A moved view keeps pointing at the outside record without owning
// it, while the emptied view turns into an owner of its own.
TEST(ServerConfig, MoveLeavesAnEmptyOwner) {
    ServerConfig source(48124);
    ServerConfig target(std::move(source));
    EXPECT_TRUE(source.ownsRecord());
    EXPECT_EQ(source.raw()->serverUrlsSize, 0u);
    EXPECT_EQ(target.serverUrls().size(), 1u);
    source = std::move(target); // moving back into the emptied source works
    EXPECT_EQ(source.serverUrls().size(), 1u);

    UA_ServerConfig outside;
    // The outside record is zeroed by the test because nothing else fills it before the view is
    // laid over it.
    std::memset(&outside, 0, sizeof(outside));
    ServerConfig view(&outside);
    ServerConfig moved(std::move(view));
    EXPECT_EQ(moved.raw(), &outside);
    EXPECT_FALSE(moved.ownsRecord());
    EXPECT_TRUE(view.ownsRecord());
}

// An empty list is a valid setting: it removes the URL that the port constructor had put there and
// does not fall back to a default.
TEST(ServerConfig, EmptyServerUrlsLeaveNoUrl) {
    ServerConfig config(48125);
    config.setServerUrls(array<String>());
    EXPECT_EQ(config.raw()->serverUrlsSize, 0u);
}

// The cases hold member function pointers, which works because the five functions share one
// signature. The expected texts apply to a build with none of these event loops enabled; enabling
// one makes its case fail here.
TEST(ServerConfig, UnavailableEventLoopsSayWhy) {
    ServerConfig config(48127);
    struct Case {
        void (ServerConfig::*use)(void *);
        const char *text;
    } cases[] = {
        {&ServerConfig::useDispatchEventLoop, "zenk-cpp was built without ZENK_ENABLE_DISPATCH_EVENT_LOOP"},
        {&ServerConfig::useGtkEventLoop, "zenk-cpp was built without ZENK_ENABLE_GTK_EVENT_LOOP"},
        {&ServerConfig::useLibuvEventLoop, "zenk-cpp was built without ZENK_ENABLE_LIBUV_EVENT_LOOP"},
        {&ServerConfig::useQtEventLoop, "zenk-cpp was built without ZENK_ENABLE_QT_EVENT_LOOP"},
        {&ServerConfig::useWxEventLoop, "zenk-cpp was built without ZENK_ENABLE_WX_EVENT_LOOP"},
    };
    for (const Case &c : cases) {
        try {
            (config.*c.use)(nullptr);
            ADD_FAILURE() << c.text;
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

// Only the external flag tells the configuration whether it may free the loop it holds. It is set
// after the external loop is installed, so the next replacement must leave that loop alone. The
// replacement also resets the flag, which makes the configuration the owner of fresh.
TEST(ServerConfig, EventLoopReplacementFreesTheInternalLoopAndLeavesAnExternalOne) {
    ServerConfig config(48128);
    UA_EventLoop *external = UA_EventLoop_new_POSIX(nullptr);
    config.setEventLoop(external);
    config.setExternalEventLoop(true);
    UA_EventLoop *fresh = UA_EventLoop_new_POSIX(nullptr);
    config.setEventLoop(fresh);
    EXPECT_EQ(config.eventLoop(), fresh);
    EXPECT_FALSE(config.externalEventLoop());
    // Would be a second free if the replacement had already released the loop.
    EXPECT_EQ(external->free(external), UA_STATUSCODE_GOOD); // untouched, still ours to free
}

// ---- roles ----

TEST(ServerConfig, RolesAndPresetsRoundTrip) {
    // Roles and presets go through the setter, which returns how many were stored, and back
    // through the getter. The role name is a deep copy because the role owns it.
    ServerConfig config(48129);
    Role operatorRole;
    operatorRole.roleId = UA_NODEID_NUMERIC(1, 5000);
    UA_QualifiedName name = UA_QUALIFIEDNAME(1, const_cast<char *>("Operator"));
    UA_QualifiedName_copy(&name, &operatorRole.roleName);
    operatorRole.applicationsExclude = true;
    std::vector<Role> roles{operatorRole};
    EXPECT_EQ(config.setRoles(roles), 1u);
    auto back = config.roles();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].roleId.identifier.numeric, 5000u);
    EXPECT_EQ(text(back[0].roleName.name), "Operator");
    EXPECT_TRUE(back[0].applicationsExclude);

    RolePermissionType entry;
    entry.roleId = UA_NODEID_NUMERIC(1, 5000);
    entry.permissions = 0x21;
    RolePermissionPreset full;
    full.append(entry);
    // The second preset is empty on purpose: it has to keep its place in the list and must not be
    // dropped, so two go in and two come back.
    std::vector<RolePermissionPreset> presets{full, RolePermissionPreset()};
    EXPECT_EQ(config.setRolePermissions(presets), 2u);
    auto presetsBack = config.rolePermissions();
    ASSERT_EQ(presetsBack.size(), 2u);
    ASSERT_EQ(presetsBack[0].size(), 1u);
    EXPECT_EQ(presetsBack[0][0].permissions, 0x21u);
    EXPECT_TRUE(presetsBack[1].empty());

    // An empty span removes what was stored before; the raw sizes are checked to show that the
    // record itself was reset.
    EXPECT_EQ(config.setRoles(span<const Role>()), 0u);
    EXPECT_EQ(config.raw()->rolesSize, 0u);
    EXPECT_EQ(config.setRolePermissions(span<const RolePermissionPreset>()), 0u);
    EXPECT_EQ(config.raw()->rolePermissionsSize, 0u);
}

// ---- history database holder ----

struct ClearCount {
    // Static because the back end's clear is a plain C function pointer that cannot carry state.
    // One original pointer is enough, since each counted database wraps the same kind of memory
    // back end. The counter has to be set to 0 at the start of a test that uses it.
    static inline int count = 0;
    static inline void (*original)(UA_HistoryDataBackend *) = nullptr;
    static void clear(UA_HistoryDataBackend *backend) {
        ++count;
        original(backend);
    }
};

// The clear function is exchanged before the block is moved into the holder, so a later release
// through the holder passes the counter and then the back end's own clear.
HistoryDatabase countedMemoryDatabase() {
    UA_HistoryDataBackend backend = UA_HistoryDataBackend_Memory(4, 16);
    ClearCount::original = backend.clear;
    backend.clear = ClearCount::clear;
    return makeHistoryDatabase(std::move(backend), 4);
}

// Follows three back ends. The first is cleared when the second replaces it, giving 1. At the end
// of the scope the server clears the third and the configuration the second, giving 3. A clear by
// the moved-from live configuration would push the count to 4.
TEST(HistoryDatabase, EveryInstalledBackendIsClearedExactlyOnce) {
    ClearCount::count = 0;
    {
        ServerConfig config(48130);
        config.setHistoryDatabase(countedMemoryDatabase());
        EXPECT_EQ(ClearCount::count, 0);
        config.setHistoryDatabase(countedMemoryDatabase()); // replaces the first
        EXPECT_EQ(ClearCount::count, 1);
        UA_UInt16 port = 0;
        ServerConfig live = loopbackConfig(port);
        live.setHistoryDatabase(countedMemoryDatabase());
        Server server(std::move(live));
    }
    EXPECT_EQ(ClearCount::count, 3);
}

// The moved-from holder must have neither a clear callback nor a runtime, or its destructor would
// release what the second holder now owns.
TEST(HistoryDatabase, MovedFromHolderIsEmpty) {
    HistoryDatabase first = makeMemoryHistoryDatabase(4, 16);
    HistoryDatabase second(std::move(first));
    EXPECT_EQ(first.callbacks().clear, nullptr);
    EXPECT_EQ(first.runtime(), nullptr);
    EXPECT_NE(second.runtime(), nullptr);
}

TEST(HistoryDatabase, RegistrationWithoutDatabaseIsNotSupported) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    // This pattern recurs below: ADD_FAILURE is reached only if the call did not throw, and the
    // handler then checks status and text. EXPECT_THROW alone would check no more than the type.
    try {
        server.registerHistorizingNode(NodeId(0, 2258), HistorizingNodeSettings());
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), UA_STATUSCODE_BADNOTSUPPORTED);
        EXPECT_EQ(e.message(), "registerHistorizingNode failed");
    }
}

// ---- lifecycle and registry ----

TEST(Server, SoftwareVersionIsStampedUnlessTheProgramSetItsOwn) {
    // Three cases: a default server, one whose version text equals the stack's own, and one with a
    // text of the program. The first two end up with the library's version; 7.1 is kept.
    Server plain;
    EXPECT_EQ(text(plain.config().buildInfo().softwareVersion), "1.6.0");

    UA_UInt16 port = 0;
    ServerConfig config = loopbackConfig(port);
    UA_String_clear(&config.buildInfo().softwareVersion);
    // The stack's own version text counts as not set by the program. The old string is freed first
    // because the assignment overwrites its pointer.
    config.buildInfo().softwareVersion = UA_String_fromChars(UA_STACK_SOFTWARE_VERSION);
    Server stamped(std::move(config));
    stamped.startup();
    EXPECT_EQ(text(stamped.config().buildInfo().softwareVersion), "1.6.0");
    stamped.shutdown();

    ServerConfig own = loopbackConfig(port);
    UA_String_clear(&own.buildInfo().softwareVersion);
    own.buildInfo().softwareVersion = UA_String_fromChars("7.1");
    Server kept(std::move(own));
    kept.startup();
    EXPECT_EQ(text(kept.config().buildInfo().softwareVersion), "7.1");
}

// The stack's handle stays the same while the wrapper around it changes its address. A lookup by
// handle must therefore give the present wrapper: second after the first move, third after the
// next.
TEST(Server, MovedFromServerHasNoHandleAndCallbacksFollowTheMove) {
    UA_UInt16 port = 0;
    Server first(loopbackConfig(port));
    UA_Server *stack = first.handle();
    Server *seen = nullptr;
    Server second(std::move(first));
    EXPECT_EQ(first.handle(), nullptr);
    EXPECT_EQ(detail::serverFromHandle(stack), &second);
    // Registered while second owns the server but run after the move to third, so a pointer to the
    // wrapper remembered at registration would be out of date by then.
    second.addRepeatedCallback([&] { seen = detail::serverFromHandle(stack); }, 10);
    second.startup();
    Server third;
    third = std::move(second);
    EXPECT_TRUE(iterateUntil(third, [&] { return seen == &third; }));
}

// The lookup hands out a shared pointer, so the implementation object can outlive the server. The
// registry must drop its entry all the same; both lookups by the old handle find nothing although
// held still exists.
TEST(Server, RegistryForgetsADestroyedServerWhileAHeldLookupStaysValid) {
    std::shared_ptr<Server::Impl> held;
    UA_Server *stack = nullptr;
    {
        UA_UInt16 port = 0;
        Server server(loopbackConfig(port));
        stack = server.handle();
        held = detail::findServerInstance(stack);
        ASSERT_NE(held, nullptr);
    }
    EXPECT_EQ(detail::findServerInstance(stack), nullptr);
    EXPECT_EQ(detail::serverFromHandle(stack), nullptr);
    // The held implementation is released but still valid memory: a routed callback that still runs sees no server.
    EXPECT_EQ(detail::serverFromHandle(nullptr), nullptr);
    held.reset();
}

// Creates 4 times 5, so 20 servers from four threads at once, to exercise the registry they share.
// Each must run its callback at least once, hence the lower bound of 20 for fired.
TEST(Server, ManyServersStartAndStopInOneProcess) {
    constexpr int threads = 4;
    constexpr int rounds = 5;
    std::atomic<int> fired{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                try {
                    UA_UInt16 port = 0;
                    Server server(loopbackConfig(port));
                    std::atomic<bool> ran{false};
                    server.addRepeatedCallback(
                        [&] {
                            ran = true;
                            ++fired;
                        },
                        5);
                    server.startup();
                    if (!iterateUntil(server, [&] { return ran.load(); })) ++failures;
                    // Rounds 0, 2 and 4 shut down explicitly, rounds 1 and 3 through the
                    // destructor.
                    if (r % 2 == 0) server.shutdown(); // the other half is shut down by the destructor
                } catch (...) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted and checked after the join.
                    ++failures;
                }
            }
        });
    }
    for (auto &w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(fired.load(), threads * rounds);
}

// ---- timed callbacks ----

TEST(ServerCallbacks, RepeatedTimedThrowingAndSelfRemoving) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    try {
        server.addRepeatedCallback(nullptr, 10);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x80AB0000u);
        EXPECT_EQ(e.message(), "addRepeatedCallback callback is null");
    }
    int throwing = 0, timed = 0, selfRemoving = 0;
    // The exception must stop neither the server nor the repetition: the wait below needs this
    // callback to run at least three times.
    server.addRepeatedCallback(
        [&] {
            ++throwing;
            throw std::runtime_error("ignored");
        },
        5);
    UA_UInt64 timedId = server.addTimedCallback([&] { ++timed; }, DateTime(UA_DateTime_now() + UA_DATETIME_MSEC));
    // The id is declared first and captured by reference, since it is known only when the
    // registration returns. The callback cannot run before the server is iterated, so it reads the
    // assigned id.
    UA_UInt64 selfId = 0;
    selfId = server.addRepeatedCallback(
        [&] {
            ++selfRemoving;
            server.removeCallback(selfId);
        },
        5);
    // Removing an id that does not exist is accepted silently. The same holds further down for
    // timedId, whose one run is over by then.
    server.removeCallback(0xFFFFFFF0u); // never issued
    server.startup();
    EXPECT_TRUE(iterateUntil(server, [&] { return throwing >= 3 && timed == 1; }));
    server.removeCallback(timedId);
    EXPECT_EQ(timed, 1);
    // Has the same 5 ms interval as the throwing callback, which ran at least three times in the
    // same period. One run therefore shows that the removal from inside the callback took effect.
    EXPECT_EQ(selfRemoving, 1);
}

TEST(ServerCallbacks, NamespacesAndCancellationRegistration) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    UA_UInt16 index = server.addNamespace("urn:zenk:test");
    EXPECT_EQ(server.namespaceByName(String("urn:zenk:test")), index);
    EXPECT_EQ(server.namespaceByIndex(index).toStdString(), "urn:zenk:test");
    // Each case pairs a failing call with its status and text. The index one above the namespace
    // just added is not in use, which gives the unknown index.
    struct Case {
        std::function<void()> call;
        UA_StatusCode status;
        const char *message;
    } cases[] = {
        {[&] { server.namespaceByName(String("urn:unknown")); }, UA_STATUSCODE_BADNOTFOUND, "namespaceByName failed"},
        {[&] { server.namespaceByIndex(index + 1u); }, UA_STATUSCODE_BADNOTFOUND, "namespaceByIndex failed"},
        {[&] { server.setAsyncOperationCancellation(nullptr, [] {}); }, 0x80AB0000,
         "async operation cancellation registration is invalid"},
    };
    for (auto &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const StatusCodeException &e) {
            EXPECT_EQ(e.statusCode().code(), c.status) << c.message;
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The address of token serves as the key of the operation, and its value plays no part. A
    // second handler for the same key is refused and does not replace the first; a null key was
    // refused above.
    int token = 0;
    server.setAsyncOperationCancellation(&token, [] {});
    try {
        server.setAsyncOperationCancellation(&token, [] {});
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x81150000u);
        EXPECT_EQ(e.message(), "async operation cancellation handler already exists");
    }
}

// ---- attributes and nodes ----

TEST(ServerAttributes, ReadsWritesAndTheirFailures) {
    // Goes from successful access to the three ways of failing: an exception from a plain read, an
    // error result from a try call, and a status inside the list of a service call.
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    VariableAttributes attributes;
    Variant initial = doubleValue(1.5);
    UA_Variant_copy(&initial, &attributes.value);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    NodeId var = server.addVariableNode(NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_ORGANIZES),
                                        QualifiedName(1, "Speed"), attributes, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                                        NodeId(1, String("Speed")));
    EXPECT_EQ(server.readValue(var).scalar<double>(), 1.5);
    server.writeValue(var, doubleValue(2.5));
    EXPECT_EQ(server.readDataValue(var, UA_TIMESTAMPSTORETURN_BOTH).value.scalar<double>(), 2.5);
    EXPECT_EQ(server.readBrowseName(var).name.toStdString(), "Speed");
    EXPECT_EQ(server.readNodeClass(var), UA_NODECLASS_VARIABLE);
    // An empty span is a valid value for the dimensions and reads back as empty.
    server.writeArrayDimensions(var, span<const UA_UInt32>());
    EXPECT_TRUE(server.readArrayDimensions(var).empty());

    NodeId missing(1, String("Missing"));
    try {
        server.readAccessLevel(missing);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
        EXPECT_EQ(e.message(), "readAccessLevel failed");
    }
    // The id is copied deeply because the item owns it and a string id has memory of its own. The
    // error then names the node in text form, which is what the check on detail relies on.
    ReadValueId item;
    UA_NodeId_copy(&missing, &item.nodeId);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    auto failed = server.tryRead(item, UA_TIMESTAMPSTORETURN_NEITHER);
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(failed.error().message(), "Read failed");
    EXPECT_EQ(failed.error().operation(), "Read");
    EXPECT_EQ(failed.error().detail(), "ns=1;s=Missing");

    ReadValueId known;
    UA_NodeId_copy(&var, &known.nodeId);
    known.attributeId = UA_ATTRIBUTEID_VALUE;
    // One bad item does not fail the service: both results come back in the order of the request,
    // and the failure is the status of the second. An empty request, in contrast, has no item to
    // carry a status and fails as a whole.
    std::vector<ReadValueId> both{known, item};
    auto values = server.readService(both, UA_TIMESTAMPSTORETURN_NEITHER);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1].status.code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    auto empty = server.tryReadService(span<const ReadValueId>(), UA_TIMESTAMPSTORETURN_NEITHER);
    ASSERT_TRUE(empty.hasError());
    EXPECT_EQ(empty.error().status().code(), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(empty.error().message(), "Read service failed");
}

// Each class needs a parent from its own branch of the address space, such as a reference type
// under NonHierarchicalReferences. Reading the class back shows that the right kind of node was
// made.
TEST(ServerNodes, EveryClassIsAddedAndFailuresCarryTheirTexts) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    NodeId objects(0, UA_NS0ID_OBJECTSFOLDER);
    NodeId organizes(0, UA_NS0ID_ORGANIZES);
    NodeId folder = server.addObjectNode(objects, organizes, QualifiedName(1, "Plant"), ObjectAttributes(),
                                         NodeId(0, UA_NS0ID_FOLDERTYPE));
    EXPECT_FALSE(folder.isNull());
    NodeId objectType = server.addObjectTypeNode(NodeId(0, UA_NS0ID_BASEOBJECTTYPE), NodeId(0, UA_NS0ID_HASSUBTYPE),
                                                 QualifiedName(1, "PumpType"), ObjectTypeAttributes());
    NodeId refType =
        server.addReferenceTypeNode(NodeId(0, UA_NS0ID_NONHIERARCHICALREFERENCES), NodeId(0, UA_NS0ID_HASSUBTYPE),
                                    QualifiedName(1, "Feeds"), ReferenceTypeAttributes());
    NodeId dataType = server.addDataTypeNode(NodeId(0, UA_NS0ID_STRUCTURE), NodeId(0, UA_NS0ID_HASSUBTYPE),
                                             QualifiedName(1, "Reading"), DataTypeAttributes());
    NodeId varType = server.addVariableTypeNode(NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                                                NodeId(0, UA_NS0ID_HASSUBTYPE), QualifiedName(1, "LevelType"),
                                                VariableTypeAttributes(), NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
    NodeId view =
        server.addViewNode(NodeId(0, UA_NS0ID_VIEWSFOLDER), organizes, QualifiedName(1, "Overview"), ViewAttributes());
    EXPECT_EQ(server.readNodeClass(objectType), UA_NODECLASS_OBJECTTYPE);
    EXPECT_EQ(server.readNodeClass(refType), UA_NODECLASS_REFERENCETYPE);
    EXPECT_EQ(server.readNodeClass(dataType), UA_NODECLASS_DATATYPE);
    EXPECT_EQ(server.readNodeClass(varType), UA_NODECLASS_VARIABLETYPE);
    EXPECT_EQ(server.readNodeClass(view), UA_NODECLASS_VIEW);

    try {
        // Only the node id collides here; the browse name is new. The failure is thus about the id
        // and not about the name.
        server.addObjectNode(objects, organizes, QualifiedName(1, "Again"), ObjectAttributes(),
                             NodeId(0, UA_NS0ID_FOLDERTYPE), folder);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), UA_STATUSCODE_BADNODEIDEXISTS);
        EXPECT_EQ(e.message(), "AddObjectNode failed");
    }
    // The detail of the error is the missing parent's id, not that of the node to be added, which
    // had none yet.
    auto orphan = server.tryAddVariableNode(NodeId(1, String("NoParent")), organizes, QualifiedName(1, "X"),
                                            VariableAttributes(), NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
    ASSERT_TRUE(orphan.hasError());
    EXPECT_EQ(orphan.error().message(), "Variable creation failed");
    EXPECT_EQ(orphan.error().operation(), "AddVariable");
    EXPECT_EQ(orphan.error().detail(), "ns=1;s=NoParent");
}

// The type's constructor is asked about every new instance below, and a bad status from it makes
// addObjectNode throw. Both callbacks capture the counters and refuse by reference, so flipping
// refuse changes the next creation without a new registration.
TEST(ServerNodes, TypeLifecycleConstructorDecidesAboutNewInstances) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    NodeId type = server.addObjectTypeNode(NodeId(0, UA_NS0ID_BASEOBJECTTYPE), NodeId(0, UA_NS0ID_HASSUBTYPE),
                                           QualifiedName(1, "ValveType"), ObjectTypeAttributes());
    int constructed = 0, destroyed = 0;
    bool refuse = false;
    NodeTypeLifecycle lifecycle;
    lifecycle.constructor = [&](Server &, const NodeId &, void *, const NodeId &, void *, const NodeId &, void **) {
        ++constructed;
        return StatusCode(refuse ? UA_STATUSCODE_BADUSERACCESSDENIED : UA_STATUSCODE_GOOD);
    };
    lifecycle.destructor = [&](Server &, const NodeId &, void *, const NodeId &, void *, const NodeId &, void **) {
        ++destroyed;
    };
    server.setNodeTypeLifecycle(type, lifecycle);
    NodeId objects(0, UA_NS0ID_OBJECTSFOLDER);
    NodeId organizes(0, UA_NS0ID_ORGANIZES);
    NodeId valve = server.addObjectNode(objects, organizes, QualifiedName(1, "Valve1"), ObjectAttributes(), type);
    EXPECT_EQ(constructed, 1);
    refuse = true;
    EXPECT_THROW(server.addObjectNode(objects, organizes, QualifiedName(1, "Valve2"), ObjectAttributes(), type),
                 StatusCodeException);
    // The refused creation did reach the constructor, so the count is 2 although only one valve
    // exists.
    EXPECT_EQ(constructed, 2);
    UA_Server_deleteNode(server.handle(), valve, true);
    // A lower bound, because the test leaves open whether the refused instance also passes through
    // the destructor.
    EXPECT_GE(destroyed, 1);
}

// ---- methods called in process ----

struct MethodFixture : ::testing::Test {
    // Declared before server because members are initialised in this order, and loopbackConfig
    // writes the chosen port here while server is being built.
    UA_UInt16 port = 0;
    Server server{loopbackConfig(port)};
    NodeId objects{0, UA_NS0ID_OBJECTSFOLDER};
    // The parentheses give two default arguments. Two outputs are declared for each method of the
    // fixture, so a callback may deliver up to two.
    std::vector<Argument> inputs = std::vector<Argument>(2);
    std::vector<Argument> outputs = std::vector<Argument>(2);

    // Adds a method with two Double inputs and two Double outputs. Its node id is ns=1;s= followed
    // by the name, so a name can be used once per test. Filling the arguments again on a later
    // call changes nothing.
    NodeId method(const char *name, Server::MethodCallback callback) {
        for (auto *list : {&inputs, &outputs})
            for (auto &a : *list) {
                static_cast<UA_Argument &>(a).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
                a.valueRank = -1;
            }
        return server.addMethod(objects, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, name), MethodAttributes(),
                                std::move(callback), inputs, outputs, MethodNodeOptions(NodeId(1, String(name))));
    }
    // A request that calls id on the Objects folder with the arguments 1 and 2.
    CallMethodRequest requestFor(const NodeId &id) {
        CallMethodRequest request;
        UA_NodeId_copy(&objects, &request.objectId);
        UA_NodeId_copy(&id, &request.methodId);
        std::vector<Variant> in{doubleValue(1), doubleValue(2)};
        // The request owns its arguments, so they are copied out of the local vector, which ends
        // with this function. The size is a separate field and has to be set along with the
        // pointer.
        request.inputArguments = detail::copyArray<Variant>(in.data(), in.size());
        request.inputArgumentsSize = in.size();
        return request;
    }
    CallResult callWith(const NodeId &id, double a, double b) {
        std::vector<Variant> in{doubleValue(a), doubleValue(b)};
        return server.callMethod(objects, id, in);
    }
};

// Each case is a method whose callback ends in its own way, called with 2 and 3. Only the first
// gives outputs, 5 and 6.
TEST_F(MethodFixture, SynchronousOutcomes) {
    struct Case {
        const char *name;
        Server::MethodCallback callback;
        UA_StatusCode status;
        std::size_t outputs;
    } cases[] = {
        {"SumAndProduct",
         [](Server &, Server::MethodCall call, span<const Variant> in) {
             array<Variant> out;
             out.append(doubleValue(in[0].scalar<double>() + in[1].scalar<double>()));
             out.append(doubleValue(in[0].scalar<double>() * in[1].scalar<double>()));
             call.complete(std::move(out), UA_STATUSCODE_GOOD);
         },
         UA_STATUSCODE_GOOD, 2},
        {"Refuses",
         [](Server &, Server::MethodCall call, span<const Variant>) {
             call.complete(UA_STATUSCODE_BADINVALIDARGUMENT);
         },
         UA_STATUSCODE_BADINVALIDARGUMENT, 0},
        {"Throws", [](Server &, Server::MethodCall, span<const Variant>) { throw std::runtime_error("boom"); },
         UA_STATUSCODE_BADINTERNALERROR, 0},
        {"Forgets", [](Server &, Server::MethodCall, span<const Variant>) {}, UA_STATUSCODE_BADINTERNALERROR, 0},
        {"TooMany",
         [](Server &, Server::MethodCall call, span<const Variant>) {
             array<Variant> out;
             // Three outputs against two declared ones. The exception from complete leaves the
             // callback, so this case ends like the one that throws on its own.
             for (int i = 0; i < 3; ++i) out.append(doubleValue(i));
             call.complete(std::move(out), UA_STATUSCODE_GOOD); // throws std::invalid_argument
         },
         UA_STATUSCODE_BADINTERNALERROR, 0},
    };
    for (auto &c : cases) {
        NodeId id = method(c.name, c.callback);
        CallResult result = callWith(id, 2, 3);
        EXPECT_EQ(result.statusCode.code(), c.status) << c.name;
        if (c.outputs == 2) {
            ASSERT_EQ(result.outputArguments.size(), 2u);
            EXPECT_EQ(result.outputArguments[0].scalar<double>(), 5.0);
            EXPECT_EQ(result.outputArguments[1].scalar<double>(), 6.0);
        }
    }
    // A method the stack itself provides has no callback of this library to return, so the lookup
    // throws; for a method added here it returns a callable.
    EXPECT_THROW(server.methodNodeCallback(NodeId(0, UA_NS0ID_SERVER_GETMONITOREDITEMS)), std::runtime_error);
    EXPECT_TRUE(static_cast<bool>(server.methodNodeCallback(NodeId(1, String("Refuses")))));
}

// The stored copy of the handle keeps the call open after the callback returns. The call is then
// completed from a second thread while this one goes on iterating, because the result is delivered
// by the server's loop.
TEST_F(MethodFixture, LateCompletionFromAnotherThreadArrivesOnce) {
    std::vector<Server::MethodCall> kept;
    NodeId id = method("Late", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    AsyncResult<CallResult> pending = server.callMethodAsync(request, 0);
    // The control is a shared handle on the operation's state; the loop below asks it for
    // readiness without consuming the result.
    auto control = pending.sharedControl();
    ASSERT_TRUE(iterateUntil(server, [&] { return !kept.empty(); }));
    EXPECT_TRUE(kept[0].isPending());
    std::atomic<int> delivered{0};
    std::thread completer([&] {
        array<Variant> out;
        out.append(doubleValue(42));
        if (kept[0].complete(std::move(out), UA_STATUSCODE_GOOD)) ++delivered;
        // The first completion wins. The second returns false and must not replace the good
        // result, so delivered stays at 1.
        if (kept[0].complete(UA_STATUSCODE_BADINTERNALERROR)) ++delivered;
    });
    ASSERT_TRUE(iterateUntil(server, [&] { return control->isReady(); }));
    completer.join();
    EXPECT_EQ(delivered.load(), 1);
    Result<CallResult> result = pending.get();
    ASSERT_TRUE(result.hasValue());
    EXPECT_EQ(result.value().statusCode.code(), UA_STATUSCODE_GOOD);
    // The callback gave one value for two declared outputs; the result still has both places, with
    // 42 in the first.
    ASSERT_EQ(result.value().outputArguments.size(), 2u); // one per declared slot
    EXPECT_EQ(result.value().outputArguments[0].scalar<double>(), 42.0);
}

TEST_F(MethodFixture, DroppedHandleEndsTheCallWithInternalError) {
    std::vector<Server::MethodCall> kept;
    NodeId id =
        method("Dropped", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    AsyncResult<CallResult> pending = server.callMethodAsync(request, 0);
    auto control = pending.sharedControl();
    ASSERT_TRUE(iterateUntil(server, [&] { return !kept.empty(); }));
    // Destroys the last handle while the call is open. Unlike a callback that forgets its handle
    // at once, this happens outside the method callback, and the call must still end.
    kept.clear();
    ASSERT_TRUE(iterateUntil(server, [&] { return control->isReady(); }));
    EXPECT_EQ(pending.get().value().statusCode.code(), UA_STATUSCODE_BADINTERNALERROR);
}

TEST_F(MethodFixture, CancellingFromInsideTheCompletionIsHarmless) {
    std::vector<Server::MethodCall> kept;
    NodeId id =
        method("Reentrant", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    AsyncResult<CallResult> pending = server.callMethodAsync(request, 0);
    auto control = pending.sharedControl();
    int completions = 0;
    // Starts as true so that the false expected at the end can only come from the cancel inside
    // the continuation.
    bool cancelled = true;
    pending.then([&](Result<CallResult> r) {
        ++completions;
        cancelled = control->cancel(); // re-entrant: the operation has already ended
        EXPECT_TRUE(r.hasValue());
    });
    ASSERT_TRUE(iterateUntil(server, [&] { return !kept.empty(); }));
    EXPECT_TRUE(kept[0].complete(UA_STATUSCODE_GOOD));
    ASSERT_TRUE(iterateUntil(server, [&] { return completions > 0; }));
    // Further iterations give a wrongly repeated completion the chance to show up before the count
    // is checked.
    for (int i = 0; i < 20; ++i) server.runIterate(false);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(cancelled);
}

TEST_F(MethodFixture, CancelledPendingCallIsAbandonedAndLateCompletionRefused) {
    std::vector<Server::MethodCall> kept;
    NodeId id =
        method("Abandoned", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    AsyncResult<CallResult> pending = server.callMethodAsync(request, 0);
    auto control = pending.sharedControl();
    ASSERT_TRUE(iterateUntil(server, [&] { return !kept.empty(); }));
    // Cancelling an open call returns true and makes its result ready. The program's handle learns
    // of it too: it is cancelled, no longer pending, and a late completion returns false.
    EXPECT_TRUE(control->cancel());
    ASSERT_TRUE(iterateUntil(server, [&] { return control->isReady(); }));
    EXPECT_TRUE(kept[0].isCancelled());
    EXPECT_FALSE(kept[0].isPending());
    EXPECT_FALSE(kept[0].complete(UA_STATUSCODE_GOOD));
}

// Runs the scenario in a child process and answers its exit status, or -1 when it has not ended within the limit
// (a hang is killed, so the test fails instead of hanging).
int exitStatusWithin(std::chrono::seconds limit, const std::function<int()> &scenario) {
    // The child gets a copy of the fixture with the calling thread only, so a scenario has to
    // start its server and threads itself, after the fork. _exit skips destructors and exit
    // handlers, which belong to the parent's test run.
    pid_t child = fork();
    if (child == 0) _exit(scenario());
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // waitpid returns 0 while the child runs, so the loop looks every 20 ms. After the kill a
    // blocking wait collects the dead child.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit status and is reported as -2, which keeps a crash
    // apart from the -1 of a hang.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// One call completed from inside a timed callback (which holds the service lock) while another thread completes a
// different call: both complete, neither waits for the other.
TEST_F(MethodFixture, CompletionsFromACallbackAndAnotherThreadDoNotDeadlock) {
    std::vector<Server::MethodCall> kept;
    NodeId id =
        method("Crossed", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    // Runs in the child, where a failed EXPECT would not reach the parent's report. The exit
    // status carries the outcome: 2 when the calls did not arrive, 3 when they did not end, 4 for
    // a bad status and 0 for success.
    auto scenario = [&]() -> int {
        server.startup();
        auto request = [&] {
            CallMethodRequest r;
            UA_NodeId_copy(&objects, &r.objectId);
            UA_NodeId_copy(&id, &r.methodId);
            std::vector<Variant> in{doubleValue(1), doubleValue(2)};
            r.inputArguments = detail::copyArray<Variant>(in.data(), in.size());
            r.inputArgumentsSize = in.size();
            return r;
        };
        AsyncResult<CallResult> first = server.callMethodAsync(request(), 0);
        AsyncResult<CallResult> second = server.callMethodAsync(request(), 0);
        auto firstDone = first.sharedControl(), secondDone = second.sharedControl();
        if (!iterateUntil(server, [&] { return kept.size() == 2; })) return 2;
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go) std::this_thread::yield();
            kept[1].complete(UA_STATUSCODE_GOOD);
        });
        server.addTimedCallback(
            [&] {
                // Raising the flag here guarantees that the other thread begins its completion
                // while this callback holds the lock. If either completion waited for the other's
                // lock, neither call would end.
                go = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the other thread is completing now
                kept[0].complete(UA_STATUSCODE_GOOD);
            },
            UA_DateTime_now());
        bool ended = iterateUntil(server, [&] { return firstDone->isReady() && secondDone->isReady(); });
        other.join();
        if (!ended) return 3;
        bool good = first.get().value().statusCode.code() == UA_STATUSCODE_GOOD &&
                    second.get().value().statusCode.code() == UA_STATUSCODE_GOOD;
        kept.clear();
        return good ? 0 : 4;
    };
    EXPECT_EQ(exitStatusWithin(std::chrono::seconds(30), scenario), 0) << "-1: the two completions deadlocked";
}

// A continuation that throws is called once, whether it was attached before or after the call completed; the
// server's logger gets one line about each.
TEST_F(MethodFixture, AThrowingContinuationIsCalledOnceAndLoggedOnce) {
    std::vector<std::string> lines;
    // Replaced before the start, since the logger of a running server cannot be exchanged.
    server.config().setLogger(detail::makeUaLogger(std::make_unique<TallyLogger>(lines)));
    std::vector<Server::MethodCall> kept;
    NodeId id = method("Later", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    std::vector<UA_StatusCode> seen; // 0 for a value
    auto consumer = [&](Result<CallResult> r) {
        seen.push_back(r.hasValue() ? UA_STATUSCODE_GOOD : r.error().status().code());
        throw std::runtime_error("consumer failed");
    };
    // This continuation is attached while the call is still open and runs from the server's loop.
    // The second result is kept aside so that the same consumer can be attached once it is ready.
    server.callMethodAsync(request, 0).then(consumer);
    AsyncResult<CallResult> late = server.callMethodAsync(request, 0);
    ASSERT_TRUE(iterateUntil(server, [&] { return kept.size() == 2; }));
    EXPECT_TRUE(kept[0].complete(UA_STATUSCODE_GOOD));
    EXPECT_TRUE(kept[1].complete(UA_STATUSCODE_GOOD));
    auto lateControl = late.sharedControl();
    ASSERT_TRUE(iterateUntil(server, [&] { return !seen.empty() && lateControl->isReady(); }));
    late.then(consumer); // attached after completion: runs at once
    // A continuation called again after its exception would add a third entry to seen within these
    // iterations.
    for (int i = 0; i < 20; ++i) server.runIterate(false);
    EXPECT_EQ(seen, (std::vector<UA_StatusCode>{UA_STATUSCODE_GOOD, UA_STATUSCODE_GOOD}));
    int reports = 0;
    // Adds 1 for each line with the exception's text, so other log lines do not matter. Two
    // throwing calls must give two lines.
    for (const std::string &line : lines) reports += line.find("consumer failed") != std::string::npos;
    EXPECT_EQ(reports, 2);
    server.shutdown();
}

// A cancel that races with the call's completion: the call completes and a new one starts (its record may take
// the old one's address) while the cancel waits for the service lock. The cancel then finds its call complete and
// leaves the new one alone.
TEST_F(MethodFixture, ACancelRacingTheCompletionLeavesTheNextCallAlone) {
    std::vector<Server::MethodCall> kept;
    NodeId id = method("Raced", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    // Whether the new record takes the old address is up to the allocator, so the race is played
    // five times.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        kept.clear();
        AsyncResult<CallResult> first = server.callMethodAsync(request, 0);
        auto control = first.sharedControl();
        ASSERT_TRUE(iterateUntil(server, [&] { return kept.size() == 1; }));
        // Holding the lock fixes the order of events: the cancel on the other thread can start but
        // not finish until the unlock below. The iterations in between run on the thread that
        // already holds the lock, so they rely on it being recursive.
        UA_Server_lock(server.handle());
        bool cancelled = true;
        std::thread canceller([&] { cancelled = control->cancel(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the cancel waits for the lock now
        EXPECT_TRUE(kept[0].complete(UA_STATUSCODE_GOOD));
        for (int i = 0; i < 5 && !control->isReady(); ++i) server.runIterate(false);
        EXPECT_TRUE(control->isReady());
        // Lets go of the first call's result and control, so its record can be freed before the
        // second call is made.
        first = AsyncResult<CallResult>();
        control.reset();
        AsyncResult<CallResult> second = server.callMethodAsync(request, 0);
        // Only now can the cancel go on, with its own call complete and the second already open.
        UA_Server_unlock(server.handle());
        // cancelled is a plain bool written by the other thread, so it is read after the join.
        canceller.join();
        EXPECT_FALSE(cancelled);
        ASSERT_TRUE(iterateUntil(server, [&] { return kept.size() == 2; }));
        for (int i = 0; i < 5; ++i) server.runIterate(false);
        // The second call must still be open here; it is then completed normally to show that it
        // works to the end.
        EXPECT_FALSE(kept[1].isCancelled()) << "the cancel of the first call abandoned the second";
        EXPECT_TRUE(kept[1].complete(UA_STATUSCODE_GOOD));
        auto secondControl = second.sharedControl();
        ASSERT_TRUE(iterateUntil(server, [&] { return secondControl->isReady(); }));
        EXPECT_EQ(second.get().value().statusCode.code(), UA_STATUSCODE_GOOD);
    }
}

TEST_F(MethodFixture, PendingCallOfADestroyedServerReportsCancelled) {
    std::vector<Server::MethodCall> kept;
    NodeId id = method("Orphan", [&](Server &, Server::MethodCall call, span<const Variant>) { kept.push_back(call); });
    server.startup();
    CallMethodRequest request = requestFor(id);
    AsyncResult<CallResult> pending = server.callMethodAsync(request, 0);
    ASSERT_TRUE(iterateUntil(server, [&] { return !kept.empty(); }));
    // Assigning a new server destroys the old one while the program still has a handle and a
    // result. The handle stays usable: completing it returns false and does not touch the released
    // server.
    server = Server(); // releases the old server under the pending call
    EXPECT_FALSE(kept[0].complete(UA_STATUSCODE_GOOD));
    kept.clear();
}

} // namespace

// ---- local monitored items and events ----

namespace {

struct LocalMonitoring : ::testing::Test {
    UA_UInt16 port = 0;
    Server server{loopbackConfig(port)};
    NodeId var;
    // The node gets its id from the server, as none is passed, and each test finds the server
    // already started.
    void SetUp() override {
        VariableAttributes attributes;
        Variant initial = doubleValue(1);
        UA_Variant_copy(&initial, &attributes.value);
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        var = server.addVariableNode(NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_ORGANIZES),
                                     QualifiedName(1, "Watched"), attributes, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
        server.startup();
    }
};

TEST_F(LocalMonitoring, DataChangesReachTheCallbackUntilTheItemIsDeleted) {
    // Follows one item through its life. Creating it reports Active and delivers the present value
    // 1 before the call returns; the write of 2 arrives later, through the loop.
    std::vector<double> seen;
    std::vector<HandleState> states;
    DataChangeSettings settings;
    settings.samplingInterval = 10;
    auto item = server.createLocalDataChangeMonitoredItem(
        var,
        [&](std::shared_ptr<LocalDataChangeMonitoredItem>, const DataValue &v) {
            seen.push_back(v.value.scalar<double>());
        },
        settings, [&](std::shared_ptr<LocalMonitoredItem>, HandleState s, MonitoringMode) { states.push_back(s); });
    ASSERT_EQ(states, std::vector<HandleState>{HandleState::Active});
    EXPECT_TRUE(item->isActive());
    EXPECT_EQ(seen, std::vector<double>{1.0}); // the value sampled while the item was created
    UA_UInt32 id = item->monitoredItemId();
    item.reset(); // the registry keeps the item
    ASSERT_NE(server.findLocalMonitoredItem(id), nullptr);
    server.writeValue(var, doubleValue(2));
    ASSERT_TRUE(iterateUntil(server, [&] { return !seen.empty() && seen.back() == 2.0; }));

    // The pointer is taken before the deletion so that the object can still be asked afterwards,
    // when the registry no longer knows the id.
    auto held = server.findLocalMonitoredItem(id);
    server.deleteLocalMonitoredItem(id);
    EXPECT_EQ(states.back(), HandleState::Deleted);
    EXPECT_EQ(server.findLocalMonitoredItem(id), nullptr);
    try {
        server.deleteLocalMonitoredItem(id);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x80420000u);
        EXPECT_EQ(e.message(), "local monitored item is deleted");
    }
    // Still Active and Deleted only: the refused second deletion reports no further state.
    EXPECT_EQ(states.size(), 2u);
    try {
        // Removing through the object fails with another status than deleting by id, since here
        // the item itself is found to be gone.
        held->remove();
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x800C0000u);
    }
}

TEST_F(LocalMonitoring, RefusedArgumentsAndServerDestructionReportOnce) {
    // Both creations are refused before an item exists: one lacks a callback, the other asks for
    // events on the Value attribute instead of EventNotifier. The registry must be empty
    // afterwards.
    struct Case {
        std::function<void()> create;
        const char *message;
    } cases[] = {
        {[&] { server.createLocalDataChangeMonitoredItem(var, nullptr); }, "local monitored item callback is empty"},
        {[&] {
             ReadValueId item;
             UA_NodeId_copy(&var, &item.nodeId);
             item.attributeId = UA_ATTRIBUTEID_VALUE;
             server.createLocalEventMonitoredItem(
                 item, EventFilter(), [](std::shared_ptr<LocalEventMonitoredItem>, const KeyValueMap &) {},
                 MonitoringMode::Reporting);
         },
         "event monitoring requires EventNotifier"},
    };
    for (auto &c : cases) {
        try {
            c.create();
            ADD_FAILURE() << c.message;
        } catch (const StatusCodeException &e) {
            EXPECT_EQ(e.statusCode().code(), 0x80AB0000u);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_TRUE(server.localMonitoredItems().empty());

    int deleted = 0;
    auto item = server.createLocalDataChangeMonitoredItem(
        var, [](std::shared_ptr<LocalDataChangeMonitoredItem>, const DataValue &) {}, DataChangeSettings(),
        [&](std::shared_ptr<LocalMonitoredItem>, HandleState s, MonitoringMode) {
            if (s == HandleState::Deleted) ++deleted;
        });
    // Destroying the server counts as a deletion for the item's state callback, once. The item is
    // still held by the test, but asking it for its server now throws.
    server = Server();
    EXPECT_EQ(deleted, 1);
    EXPECT_THROW(item->server(), StatusCodeException);
}

TEST_F(LocalMonitoring, EmittedEventsReachALocalEventItem) {
    // Selects one field, Severity of BaseEventType. The arrays and the name are allocated with the
    // stack's functions because the filter owns them and frees them with its own end.
    EventFilter filter;
    filter.selectClauses =
        static_cast<UA_SimpleAttributeOperand *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]));
    filter.selectClausesSize = 1;
    filter.selectClauses[0].typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    filter.selectClauses[0].browsePath =
        static_cast<UA_QualifiedName *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]));
    filter.selectClauses[0].browsePathSize = 1;
    filter.selectClauses[0].browsePath[0] = UA_QUALIFIEDNAME_ALLOC(0, "Severity");
    filter.selectClauses[0].attributeId = UA_ATTRIBUTEID_VALUE;
    std::vector<UA_UInt16> severities;
    server.createLocalEventMonitoredItem(
        NodeId(0, UA_NS0ID_SERVER),
        [&](std::shared_ptr<LocalEventMonitoredItem>, const KeyValueMap &fields) {
            // The lookup gives null when the field is missing or not a UInt16, and such an event
            // is not counted.
            const void *v = UA_KeyValueMap_getScalar(&fields, UA_QUALIFIEDNAME(0, const_cast<char *>("Severity")),
                                                     &UA_TYPES[UA_TYPES_UINT16]);
            if (v) severities.push_back(*static_cast<const UA_UInt16 *>(v));
        },
        filter);
    ByteString eventId;
    server.createEvent(NodeId(0, UA_NS0ID_SERVER), NodeId(0, UA_NS0ID_BASEEVENTTYPE), 321,
                       LocalizedText(String("en"), String("hello")), nullptr, nullptr, &eventId);
    // The id is handed back only because a target was passed; the later call with a description
    // asks for none.
    EXPECT_EQ(eventId.length, 16u);
    ASSERT_TRUE(iterateUntil(server, [&] { return !severities.empty(); }));
    EXPECT_EQ(severities[0], 321);

    EventDescription description;
    description.sourceNode = NodeId(0, UA_NS0ID_SERVER);
    description.eventType = NodeId(0, UA_NS0ID_BASEEVENTTYPE);
    // The description merely points at this variable. A subscription id alone is not an accepted
    // restriction, so the event is refused.
    UA_UInt32 subscription = 1;
    description.subscriptionId = &subscription;
    try {
        server.createEvent(description);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x80AB0000u);
        EXPECT_EQ(e.message(), "Invalid event recipient restriction");
    }
    description.subscriptionId = nullptr;
    description.severity = 500;
    server.createEvent(description); // empty event fields, no event id wanted
    // Exactly two severities, 321 and 500, show that the refused event was not emitted.
    ASSERT_TRUE(iterateUntil(server, [&] { return severities.size() == 2; }));
    EXPECT_EQ(severities[1], 500);
}

} // namespace

namespace {

// The limits are grouped into records that are copied in and out of the configuration. The channel
// limit is remembered first to show that a setter writes the fields of its own record and leaves
// the neighbours alone.
TEST(ServerConfig, LimitRecordsAndRangesRoundTrip) {
    ServerConfig config(48131);
    const UA_UInt16 channels = config.raw()->maxSecureChannels;
    ServiceLimits service;
    service.maxNodesPerRead = 11;
    service.maxReferencesPerNode = 99;
    config.setServiceLimits(service);
    EXPECT_EQ(config.serviceLimits().maxNodesPerRead, 11u);
    EXPECT_EQ(config.serviceLimits().maxReferencesPerNode, 99u);
    EXPECT_EQ(config.raw()->maxSecureChannels, channels); // outside the record: untouched
    // Filled by position, so the order of the fields matters: the third value is maxSessions, 4,
    // and the fourth the session timeout, 5000, as the next two lines check.
    config.setSessionLimits({3, 60000, 4, 5000.0, 100});
    EXPECT_EQ(config.sessionLimits().maxSessions, 4);
    EXPECT_EQ(config.raw()->maxSessionTimeout, 5000.0);
    config.setAsyncOperationLimits({1500.0, 8});
    EXPECT_EQ(config.asyncOperationLimits().maxAsyncOperationQueueSize, 8u);
    config.samplingIntervalLimits().max = 1234.0; // a reference into the record
    EXPECT_EQ(config.samplingIntervalLimits().max, 1234.0);
    EXPECT_EQ(config.raw()->samplingIntervalLimits.max, 1234.0);
}

} // namespace

namespace {

// Formats each message and appends it to a vector of the test, which has to outlive the logger.
// Lines are cut at 511 characters by the buffer.
struct RecordingLogger : LoggerBase {
    std::vector<std::string> &lines;
    explicit RecordingLogger(std::vector<std::string> &l) : lines(l) {}
    void log(UA_LogLevel, UA_LogCategory, const char *format, va_list args) override {
        char buffer[512];
        vsnprintf(buffer, sizeof(buffer), format, args);
        lines.emplace_back(buffer);
    }
};

std::vector<std::string> policyUris(ServerConfig &config) {
    std::vector<std::string> out;
    for (auto &p : config.pubSub()->securityPolicies()) out.push_back(text(p.policyUri));
    return out;
}

// Each case gives names, the policy URIs expected afterwards and the expected log lines. All
// together with Aes128Ctr yields two policies and not three. A full URI is accepted like a short
// name, while the lower-case spelling is unknown.
TEST(PubSubConfiguration, PolicyNamesAreParsedLoggedAndInstalledAllOrNothing) {
    const std::string aes128 = UA_SECURITY_POLICY_PUBSUB_AES128CTR_URI;
    const std::string aes256 = UA_SECURITY_POLICY_PUBSUB_AES256CTR_URI;
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> installed;
        std::vector<std::string> logged;
    } cases[] = {
        {{"All", "Aes128Ctr"}, {aes128, aes256}, {}},
        {{"http://opcfoundation.org/UA/SecurityPolicy#PubSub-Aes256-CTR"}, {aes256}, {}},
        {{"aes128ctr", ""},
         {},
         {"Ignoring PubSub security policy 'aes128ctr': unknown value",
          "Ignoring PubSub security policy '': empty value"}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines;
        ServerConfig config(48132);
        config.setLogger(detail::makeUaLogger(std::make_unique<RecordingLogger>(lines)));
        // Both policies are installed first, so an empty result afterwards shows that the list was
        // really replaced and that unusable names do not keep the old one.
        config.pubSub()->setSecurityPolicies(std::vector<PubSubSecurityPolicy>{PubSubSecurityPolicy::All});
        std::vector<String> names(c.names.begin(), c.names.end());
        config.pubSub()->setSecurityPolicies(span<const String>(names));
        EXPECT_EQ(policyUris(config), c.installed) << c.names.size();
        EXPECT_EQ(lines, c.logged);
    }
}

TEST(PubSubConfiguration, HooksReachTheServerAndAnEmptyCallableRemovesThem) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    PubSubConfiguration &pubSub = *server.config().pubSub();
    Server *seen = nullptr;
    pubSub.setBeforeStateChangeCallback([&](Server &s, const NodeId &, UA_PubSubState &state) {
        seen = &s;
        state = UA_PUBSUBSTATE_PAUSED;
    });
    // The stack sees a plain C function, which finds the server from the handle and calls the
    // stored callable. The test calls it directly, in the stack's place.
    auto hook = pubSub.raw().beforeStateChangeCallback;
    ASSERT_NE(hook, nullptr);
    UA_PubSubState state = UA_PUBSUBSTATE_OPERATIONAL;
    hook(server.handle(), UA_NODEID_NUMERIC(1, 1), &state);
    EXPECT_EQ(seen, &server);
    EXPECT_EQ(state, UA_PUBSUBSTATE_PAUSED);

    pubSub.setBeforeStateChangeCallback([](Server &, const NodeId &, UA_PubSubState &state) {
        state = UA_PUBSUBSTATE_ERROR;
        throw std::runtime_error("refused");
    });
    state = UA_PUBSUBSTATE_OPERATIONAL;
    // The pointer fetched earlier is used again after the callable was exchanged. It still works
    // because it looks up the present callable at each call.
    hook(server.handle(), UA_NODEID_NUMERIC(1, 1), &state);
    EXPECT_EQ(state, UA_PUBSUBSTATE_OPERATIONAL); // a throwing hook leaves the requested state

    // This callback answers with a status, so an exception turns into a bad one instead of leaving
    // the old state in place as above.
    pubSub.setComponentLifecycleCallback(
        [](Server &, const NodeId &, UA_PubSubComponentType, bool) -> StatusCode { throw std::runtime_error("x"); });
    EXPECT_EQ(pubSub.raw().componentLifecycleCallback(server.handle(), UA_NODEID_NUMERIC(1, 1),
                                                      UA_PUBSUBCOMPONENT_CONNECTION, false),
              UA_STATUSCODE_BADINTERNALERROR);
    pubSub.setBeforeStateChangeCallback(nullptr);
    EXPECT_EQ(pubSub.raw().beforeStateChangeCallback, nullptr);
}

} // namespace

namespace {

// Overrides the raw read alone. Other kinds of history read run the base class's default bodies,
// which the second case of the test depends on.
struct ThrowingHistory : HistoryDatabaseBackend {
    void readRaw(const UA_NodeId &, void *, const UA_RequestHeader &, const UA_ReadRawModifiedDetails &,
                 UA_TimestampsToReturn, bool, span<const UA_HistoryReadValueId>, UA_HistoryReadResponse &,
                 UA_HistoryData *const *) override {
        throw std::runtime_error("storage offline");
    }
};

// Sends a history read through the server's service handling in process, without a client. The
// node is asked for twice so that a result per entry can be checked. The request only borrows
// details and node and is not cleared; the caller has to clear the response.
UA_HistoryReadResponse historyRead(Server &server, const UA_ExtensionObject &details, const NodeId &node) {
    UA_HistoryReadRequest request;
    UA_HistoryReadRequest_init(&request);
    request.historyReadDetails = details;
    UA_HistoryReadValueId nodes[2];
    UA_HistoryReadValueId_init(&nodes[0]);
    UA_HistoryReadValueId_init(&nodes[1]);
    nodes[0].nodeId = node;
    nodes[1].nodeId = node;
    request.nodesToRead = nodes;
    request.nodesToReadSize = 2;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    UA_HistoryReadResponse response;
    UA_HistoryReadResponse_init(&response);
    UA_Server_processServiceRequest(server.handle(), &UA_TYPES[UA_TYPES_HISTORYREADREQUEST], &request,
                                    &UA_TYPES[UA_TYPES_HISTORYREADRESPONSE], &response);
    return response;
}

// A failing back end must not fail the service: the service result stays free of a bad status and
// the failure stands in each of the two results. The raw read throws; the read at given times
// meets the default body and gets another status.
TEST(HistoryDatabase, ProgramBackendNeverLetsAnExceptionReachTheStack) {
    UA_UInt16 port = 0;
    ServerConfig config = loopbackConfig(port);
    config.setHistoryDatabase(makeBackendHistoryDatabase(std::make_unique<ThrowingHistory>()));
    config.setHistorizingEnabled(true);
    config.setAccessHistoryDataCapability(true);
    Server server(std::move(config));
    VariableAttributes attributes;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_HISTORYREAD;
    attributes.historizing = true;
    NodeId node =
        server.addVariableNode(NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_ORGANIZES),
                               QualifiedName(1, "Archived"), attributes, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
    struct Case {
        const UA_DataType *type;
        UA_StatusCode expected;
    } cases[] = {
        {&UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS], UA_STATUSCODE_BADINTERNALERROR}, // throws
        {&UA_TYPES[UA_TYPES_READATTIMEDETAILS], 0x80720000},                          // default body
    };
    for (const Case &c : cases) {
        void *details = UA_new(c.type);
        UA_ExtensionObject wrapped;
        UA_ExtensionObject_setValue(&wrapped, details, c.type);
        if (c.type == &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS])
            static_cast<UA_ReadRawModifiedDetails *>(details)->endTime = UA_DateTime_now();
        UA_HistoryReadResponse response = historyRead(server, wrapped, node);
        // Frees the details directly; wrapped merely points at them and must not be cleared as
        // well, or they would be freed twice.
        UA_delete(details, c.type);
        EXPECT_FALSE(UA_StatusCode_isBad(response.responseHeader.serviceResult)) << c.type->typeName;
        ASSERT_EQ(response.resultsSize, 2u) << c.type->typeName;
        for (std::size_t i = 0; i < response.resultsSize; ++i)
            EXPECT_EQ(response.results[i].statusCode, c.expected) << c.type->typeName;
        UA_HistoryReadResponse_clear(&response);
    }
    try {
        // This database offers no registration of nodes, so the call gives the same status as a
        // server without any database.
        server.registerHistorizingNode(NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME), HistorizingNodeSettings());
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), UA_STATUSCODE_BADNOTSUPPORTED);
    }
}

} // namespace

namespace {

// ---- data back end implemented by the program ----

ServerConfig programDataConfig(DataLog &log) {
    // The port is dropped on return because these tests work in process and need no URL. The log
    // has to outlive the server that takes this configuration, as the back end keeps writing to
    // it.
    UA_UInt16 port = 0;
    ServerConfig config = loopbackConfig(port);
    config.setHistoryDatabase(makeHistoryDatabase(makeHistoryDataBackend(std::make_unique<RecordingData>(log)), 4));
    config.setHistorizingEnabled(true);
    config.setAccessHistoryDataCapability(true);
    return config;
}

// Creates the node with the flags history needs but does not register it, so that each test can
// choose its own strategy.
NodeId addArchived(Server &server) {
    VariableAttributes attributes;
    Variant initial = doubleValue(0);
    UA_Variant_copy(&initial, &attributes.value);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE | UA_ACCESSLEVELMASK_HISTORYREAD;
    attributes.historizing = true;
    return server.addVariableNode(NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_ORGANIZES),
                                  QualifiedName(1, "Archived"), attributes, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
}

UA_ExtensionObject rawDetails() {
    auto *details = UA_ReadRawModifiedDetails_new();
    // One second beyond now, so that values written just before the read lie inside the range. The
    // start is 1 because 0 means that no time is given.
    details->endTime = UA_DateTime_now() + UA_DATETIME_SEC;
    details->startTime = 1;
    UA_ExtensionObject wrapped;
    UA_ExtensionObject_setValue(&wrapped, details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
    // The details now belong to the wrapper: clearing it frees them, which the callers do after
    // the read.
    return wrapped;
}

TEST(HistoryDataBackend, ProgramBackendStoresWrittenValuesAndAnswersReads) {
    DataLog log;
    {
        Server server(programDataConfig(log));
        NodeId node = addArchived(server);
        HistorizingNodeSettings settings;
        settings.updateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
        server.registerHistorizingNode(node, settings);
        for (double v : {1.0, 2.0, 3.0}) server.writeValue(node, doubleValue(v));
        EXPECT_EQ(log.values, (std::vector<double>{1.0, 2.0, 3.0}));

        UA_ExtensionObject details = rawDetails();
        UA_HistoryReadResponse response = historyRead(server, details, node);
        UA_ExtensionObject_clear(&details);
        ASSERT_EQ(response.resultsSize, 2u);
        for (std::size_t i = 0; i < response.resultsSize; ++i) {
            const UA_HistoryReadResult &result = response.results[i];
            EXPECT_EQ(result.statusCode, UA_STATUSCODE_GOOD);
            // The type is checked before the cast below, as the content of an extension object can
            // be of any type.
            ASSERT_EQ(result.historyData.content.decoded.type, &UA_TYPES[UA_TYPES_HISTORYDATA]);
            const auto *data = static_cast<const UA_HistoryData *>(result.historyData.content.decoded.data);
            ASSERT_EQ(data->dataValuesSize, 3u);
            EXPECT_EQ(*static_cast<const double *>(data->dataValues[2].value.data), 3.0);
        }
        UA_HistoryReadResponse_clear(&response);

        log.throwing = true; // a failing store never fails the write; a failing read marks every result
        server.writeValue(node, doubleValue(4));
        details = rawDetails();
        response = historyRead(server, details, node);
        UA_ExtensionObject_clear(&details);
        ASSERT_EQ(response.resultsSize, 2u);
        for (std::size_t i = 0; i < response.resultsSize; ++i)
            EXPECT_EQ(response.results[i].statusCode, UA_STATUSCODE_BADINTERNALERROR);
        UA_HistoryReadResponse_clear(&response);
        // The back end lives as long as the server, in spite of its failures, and the end of the
        // scope destroys it once.
        EXPECT_EQ(log.destroyed, 0);
    }
    EXPECT_EQ(log.destroyed, 1);
}

TEST(HistoryDataBackend, RegistrationStartsPollingOnlyForThePollStrategy) {
    constexpr std::size_t pollingIntervalMs = 10;
    // Twenty polling intervals, 200 ms. If nothing is stored in that time, no polling is going on.
    constexpr auto quietPeriod = std::chrono::milliseconds(20 * pollingIntervalMs);
    struct Case {
        const char *name;
        UA_UInt32 strategy;
        bool polls;
        bool storesWrites;
    } cases[] = {
        {"user", UA_HISTORIZINGUPDATESTRATEGY_USER, false, false},
        {"value set", UA_HISTORIZINGUPDATESTRATEGY_VALUESET, false, true},
        {"poll", UA_HISTORIZINGUPDATESTRATEGY_POLL, true, false},
    };
    for (const Case &c : cases) {
        DataLog log;
        Server server(programDataConfig(log));
        NodeId node = addArchived(server);
        HistorizingNodeSettings settings;
        settings.updateStrategy = c.strategy;
        settings.pollingInterval = pollingIntervalMs;
        server.registerHistorizingNode(node, settings);
        server.startup();
        if (c.polls) {
            ASSERT_TRUE(iterateUntil(server, [&] { return log.values.size() >= 2; })) << c.name;
            EXPECT_TRUE(log.sessionEmpty[0]) << c.name; // the poll has no session: the empty NodeId stands in
        } else {
            // Here the wait is expected to time out: false means that the log stayed empty for the
            // quiet period. The write that follows then separates value set, with one stored
            // value, from user, with none.
            EXPECT_FALSE(iterateUntil(
                server, [&] { return !log.values.empty(); }, quietPeriod))
                << c.name;
            server.writeValue(node, doubleValue(5));
            EXPECT_EQ(log.values.size(), c.storesWrites ? 1u : 0u) << c.name;
        }
        server.shutdown();
    }
}

// Calls the C functions of the block directly, as the stack would. The first part covers null
// arguments, the second a back end that throws from each function, and the last the release of the
// block.
TEST(HistoryDataBackend, BlockForwardsWithoutLettingExceptionsThrough) {
    DataLog log;
    UA_HistoryDataBackend block = makeHistoryDataBackend(std::make_unique<RecordingData>(log));
    void *ctx = block.context;
    UA_DataValue value{};
    Variant v = doubleValue(6);
    UA_Variant_copy(&v, &value.value);
    value.hasValue = true;
    UA_NumericRangeDimension dimension{1, 2};
    UA_NumericRange range{1, &dimension};
    UA_DataValue out[1]{};
    std::size_t provided = 0;

    // Null ids stand in as the empty NodeId.
    EXPECT_EQ(block.serverSetHistoryData(nullptr, ctx, nullptr, nullptr, nullptr, true, &value), UA_STATUSCODE_GOOD);
    EXPECT_EQ(block.serverSetHistoryData(nullptr, ctx, nullptr, nullptr, nullptr, true, nullptr),
              UA_STATUSCODE_BADTYPEMISMATCH); // a null value stands in as the empty DataValue
    EXPECT_EQ(log.values, std::vector<double>{6.0});
    // This function finds its context through the block passed as fourth argument and not through
    // a context of its own, so a null block is reported as an error.
    EXPECT_EQ(block.getHistoryData(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, false,
                                   UA_TIMESTAMPSTORETURN_BOTH, range, false, nullptr, nullptr, nullptr),
              UA_STATUSCODE_BADINTERNALERROR); // no back-end block

    log.throwing = true;
    EXPECT_EQ(block.serverSetHistoryData(nullptr, ctx, nullptr, nullptr, nullptr, true, &value),
              UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(block.getHistoryData(nullptr, nullptr, nullptr, &block, 0, 0, nullptr, 0, 0, false,
                                   UA_TIMESTAMPSTORETURN_BOTH, range, false, nullptr, nullptr, nullptr),
              UA_STATUSCODE_BADINTERNALERROR);
    // Functions without a status answer an exception with a neutral value: 0 for positions and
    // sizes, null for a pointer and false for a yes-or-no question. The others return an internal
    // error.
    EXPECT_EQ(block.getDateTimeMatch(nullptr, ctx, nullptr, nullptr, nullptr, 0, MATCH_EQUAL), 0u);
    EXPECT_EQ(block.getEnd(nullptr, ctx, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(block.lastIndex(nullptr, ctx, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(block.firstIndex(nullptr, ctx, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(block.resultSize(nullptr, ctx, nullptr, nullptr, nullptr, 0, 1), 0u);
    EXPECT_EQ(block.copyDataValues(nullptr, ctx, nullptr, nullptr, nullptr, 0, 1, false, 1, range, false, nullptr,
                                   nullptr, &provided, out),
              UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(block.getDataValue(nullptr, ctx, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_FALSE(block.boundSupported(nullptr, ctx, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        block.timestampsToReturnSupported(nullptr, ctx, nullptr, nullptr, nullptr, UA_TIMESTAMPSTORETURN_BOTH));
    // Insert, replace and update share one signature, so a single loop covers them.
    for (auto change : {block.insertDataValue, block.replaceDataValue, block.updateDataValue})
        EXPECT_EQ(change(nullptr, ctx, nullptr, nullptr, nullptr, &value), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(block.removeDataValue(nullptr, ctx, nullptr, nullptr, nullptr, 0, 1), UA_STATUSCODE_BADINTERNALERROR);

    log.throwing = false;
    // Now true, which shows that the false above came from the exception and not from the back
    // end's answer.
    EXPECT_TRUE(block.boundSupported(nullptr, ctx, nullptr, nullptr, nullptr));
    // Clearing destroys the program's object and empties the block, context and clear pointer
    // included, so no pointer to the destroyed object stays behind. The value belongs to the test
    // and is cleared separately.
    block.clear(&block);
    EXPECT_EQ(log.destroyed, 1);
    EXPECT_EQ(block.context, nullptr);
    EXPECT_EQ(block.clear, nullptr);
    UA_DataValue_clear(&value);

    try {
        makeHistoryDataBackend(nullptr);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), UA_STATUSCODE_BADINVALIDARGUMENT);
    }
}

} // namespace
