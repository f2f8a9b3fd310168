// Server-owned node handles, the server's browse and browse-path services and its asynchronous attribute
// access, against a zenk::Server in process.
#include <gtest/gtest.h>

#include <zenk/browse.hpp>
#include <zenk/node.hpp>

#include "server_test_util.hpp"

#include <ua/nodeids.h>

#include <optional>

using namespace zenk_server_test;

namespace {
// The top two bits of a status code give its severity: values from 0x80000000 up are Bad,
// 0x40000000 is Uncertain and 0 is Good. The child walk test depends on that difference, since
// Uncertain lets the walk go on and Bad ends it.
constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badNoMatch = 0x806F0000;
constexpr UA_StatusCode badNodeIdUnknown = 0x80340000;
constexpr UA_StatusCode badInvalidState = 0x80AF0000;
constexpr UA_StatusCode badDecodingError = 0x80070000;
constexpr UA_StatusCode badInvalidArgument = 0x80AB0000;
constexpr UA_StatusCode badOperationAbandoned = 0x80B30000;
constexpr UA_StatusCode uncertainStatus = 0x40000000;
const NodeId objectsFolder(0, UA_NS0ID_OBJECTSFOLDER);

// Views the raw continuation point inside the result as the wrapper type, without a copy. This
// relies on ByteString having the same layout as the C struct. The reference points into the
// result, so it must not be used after that result is overwritten or destroyed.
const ByteString &pointOf(const BrowseResult &result) {
    return *reinterpret_cast<const ByteString *>(&result.continuationPoint);
}

// Runs f and returns a copy of the StatusCodeException it threw, so a test can check status and
// text in separate expectations. Any other exception type passes through to the caller. If nothing
// is thrown, the failure is recorded and an exception with status 0 and an empty message comes
// back, which lets the test run on to its own comparisons.
template <typename F>
StatusCodeException thrownBy(F &&f) {
    try {
        f();
    } catch (const StatusCodeException &e) {
        return e;
    }
    ADD_FAILURE() << "no StatusCodeException";
    return StatusCodeException(0, "");
}

// A server with a folder holding a writable Double "Speed" and a method "Double" that doubles its input.
struct ServerNodes : ::testing::Test {
    // Must stay above server: members are initialised in declaration order, and the initialiser of
    // server uses port.
    UA_UInt16 port = 0;
    // SetUp adds nodes but does not call startup(). A test that needs a started server calls it
    // itself, as AsynchronousReadsAndWrites does.
    Server server{loopbackConfig(port)};
    NodeId folder;
    NodeId speed;
    NodeId method;

    void SetUp() override {
        ObjectAttributes folderAttributes;
        // The node ids are given explicitly instead of being assigned by the server, so tests can
        // predict their printed form, such as "ns=1;s=Plant" in an error detail. The display name
        // is left unset here and in the records below.
        folder = server.addObjectNode(objectsFolder, NodeId(0, UA_NS0ID_ORGANIZES), QualifiedName(1, "Plant"),
                                      folderAttributes, NodeId(0, UA_NS0ID_FOLDERTYPE), NodeId(1, String("Plant")));
        VariableAttributes attributes;
        Variant initial = doubleValue(1.5);
        // A deep copy, because both initial and attributes free their own value when they are
        // destroyed.
        UA_Variant_copy(&initial, &attributes.value);
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        // The cast reaches the raw dataType member of the C struct. A plain assignment is enough
        // here, as a numeric node id owns no memory.
        static_cast<UA_VariableAttributes &>(attributes).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        speed = server.addVariableNode(folder, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Speed"), attributes,
                                       NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE), NodeId(1, String("Speed")));
        // One input and one output, both scalar Doubles (value rank -1). The input declaration is
        // what lets the server answer a call without arguments with BadArgumentsMissing, and the
        // callback reads in[0] on the strength of it.
        std::vector<Argument> inputs(1), outputs(1);
        for (auto *list : {&inputs, &outputs})
            for (auto &a : *list) {
                static_cast<UA_Argument &>(a).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
                a.valueRank = -1;
            }
        method = server.addMethod(
            folder, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Double"), MethodAttributes(),
            [](Server &, Server::MethodCall call, span<const Variant> in) {
                array<Variant> out;
                out.append(doubleValue(2 * in[0].scalar<double>()));
                // The call is completed inside the callback, with the outputs moved into it. An
                // input of 4 gives one output of 8.
                call.complete(std::move(out), UA_STATUSCODE_GOOD);
            },
            inputs, outputs, MethodNodeOptions(NodeId(1, String("Double"))));
    }
};
} // namespace

TEST_F(ServerNodes, HandlesReadWriteNavigateAndCall) {
    Node<Server> plant = server.node(folder);
    // The child lookup starts at the folder and follows the browse name, so the handle gets its id
    // from the server's answer. It also keeps the node class from that answer, which the check of
    // cachedNodeClass() confirms before any attribute has been read.
    Node<Server> speedNode = plant.child(QualifiedName(1, "Speed"));
    EXPECT_EQ(speedNode.id().nodeId, speed);
    ASSERT_NE(speedNode.cachedNodeClass(), nullptr); // hints from the browse
    // SetUp gave no display name, so this text was taken from the browse name.
    EXPECT_EQ(speedNode.readDisplayName().text.toStdString(), "Speed");
    EXPECT_EQ(speedNode.readDataType(), NodeId(0, UA_NS0ID_DOUBLE));
    EXPECT_EQ(speedNode.value().scalar<double>(), 1.5);
    speedNode.setValue(doubleValue(2.5));
    EXPECT_EQ(server.readValue(speed).scalar<double>(), 2.5);
    NodeRef<Server> ref(server, speed);
    ref.setValue(doubleValue(3.5));
    EXPECT_EQ(ref.value().scalar<double>(), 3.5);
    EXPECT_EQ(ref.toNode().readBrowseName().name.toStdString(), "Speed");

    // readValue() hands a failure back in its Result, while readDataTypeDefinition() further down
    // throws for the same status. The folder is an Object, a node class without a Value attribute.
    // The error names the operation and carries the node id as its detail.
    Result<Variant> objectValue = plant.readValue();
    ASSERT_TRUE(objectValue.hasError());
    EXPECT_EQ(objectValue.error().status().value, badNodeClassInvalid);
    EXPECT_EQ(objectValue.error().operation(), "ReadValue");
    EXPECT_EQ(objectValue.error().detail(), "ns=1;s=Plant");

    // The later attributes: role permissions, access restrictions, DataTypeDefinition.
    RolePermissionType operatorRole;
    operatorRole.roleId = UA_NODEID_NUMERIC(0, UA_NS0ID_WELLKNOWNROLE_OPERATOR);
    operatorRole.permissions = 0x21;
    std::vector<RolePermissionType> roles{operatorRole};
    speedNode.writeRolePermissions(span<const RolePermissionType>(roles));
    array<RolePermissionType> read = speedNode.readRolePermissions();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].permissions, 0x21u);
    // Writing an empty span clears the list instead of leaving the earlier entry in place, so the
    // next read returns no entries.
    speedNode.writeRolePermissions(span<const RolePermissionType>());
    EXPECT_EQ(speedNode.readRolePermissions().size(), 0u);
    speedNode.writeAccessRestrictions(2);
    EXPECT_EQ(speedNode.readAccessRestrictions(), 2);
    // BuildInfo is a structure data type of namespace 0, so it has a definition to read. The
    // folder is no data type and is refused by its node class.
    Variant definition = server.node(NodeId(0, UA_NS0ID_BUILDINFO)).readDataTypeDefinition();
    EXPECT_TRUE(definition.isType<StructureDefinition>());
    EXPECT_EQ(thrownBy([&] { plant.readDataTypeDefinition(); }).statusCode().value, badNodeClassInvalid);

    // A method found under its object is called on it without an object handle, synchronously and not.
    Node<Server> doubler = plant.child(QualifiedName(1, "Double"));
    std::vector<Variant> in{doubleValue(4)};
    CallResult result = doubler.call(in);
    ASSERT_TRUE(result.statusCode.isGood());
    EXPECT_EQ(result.outputArguments[0].scalar<double>(), 8.0);
    RelativePath path =
        detail::makeRelativePath(std::vector<QualifiedName>{QualifiedName(1, "Plant"), QualifiedName(1, "Double")});
    // The path has two steps, Plant and then Double. The object for the call is the node reached
    // one step before the method, here Plant, although the handle was looked up from the Objects
    // folder.
    Node<Server> byPath = server.node(objectsFolder).child(span<const RelativePathElement>(path.data(), path.size()));
    EXPECT_EQ(byPath.call(in).outputArguments[0].scalar<double>(), 8.0);
    // A handle made straight from the method's id was reached through no parent, so it knows no
    // object to call the method on and throws.
    EXPECT_EQ(thrownBy([&] { server.node(method).call(in); }).message(), "Method node has no object context");
}

TEST_F(ServerNodes, HandlesFollowTheirServer) {
    Node<Server> handle = server.node(speed);
    Server moved(std::move(server));
    // The handle was made before the move, yet it now names the new Server object as its owner. It
    // does not hold on to the address of the moved-from one.
    EXPECT_EQ(&handle.owner(), &moved);
    EXPECT_EQ(handle.value().scalar<double>(), 1.5);

    UA_UInt16 otherPort = 0;
    Server other(loopbackConfig(otherPort));
    Node<Server> otherHandle = other.node(objectsFolder);
    other = std::move(moved); // the overwritten server's handles are cut off, the moved one's follow
    // The Objects folder exists in every server, so this read would succeed if the handle had been
    // redirected to the server moved in. BadShutdown shows that it was cut off instead.
    EXPECT_EQ(thrownBy([&] { otherHandle.readBrowseName(); }).statusCode().value, badShutdown);
    // This handle has now followed its server through two moves, from server to moved and from
    // moved to other.
    EXPECT_EQ(handle.value().scalar<double>(), 1.5);

    // Held in an optional outside the block, so that the handle can be created from the
    // short-lived server and still exist after that server is destroyed.
    std::optional<Node<Server>> survivor;
    {
        UA_UInt16 p = 0;
        Server shortLived(loopbackConfig(p));
        survivor.emplace(shortLived.node(objectsFolder));
        (void)survivor->readNodeClass();
    }
    StatusCodeException gone = thrownBy([&] { survivor->readNodeClass(); });
    EXPECT_EQ(gone.statusCode().value, badShutdown);
    EXPECT_STREQ(gone.what(), "Node owner no longer exists: BadShutdown");
}

TEST_F(ServerNodes, BrowsePagesAndRecursion) {
    for (int i = 0; i < 3; ++i) {
        ObjectAttributes a;
        server.addObjectNode(folder, NodeId(0, UA_NS0ID_ORGANIZES), QualifiedName(1, "Tank" + std::to_string(i)), a,
                             NodeId(0, UA_NS0ID_BASEOBJECTTYPE));
    }
    BrowseDescription description;
    // The description frees its nodeId on destruction, so it needs a deep copy and not a shared
    // one.
    UA_NodeId_copy(&folder, &description.nodeId);
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    // HierarchicalReferences is abstract. The references used here are Organizes and HasComponent,
    // both subtypes of it, so the browse would find nothing without this flag.
    description.includeSubtypes = true;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    // Pages of at most two references: Speed, Double and three tanks take three pages.
    std::size_t total = 0, pages = 0;
    // With five references and a limit of two, the pages hold 2, 2 and 1 references. The loop
    // counts each page before it looks at the continuation point, so the last page is included in
    // both sums.
    BrowseResult page = server.browse(description, 2);
    for (;;) {
        ++pages;
        total += page.referencesSize;
        EXPECT_LE(page.referencesSize, 2u);
        // An empty continuation point means that the server has nothing more to deliver for this
        // browse.
        if (page.continuationPoint.length == 0) break;
        // Copied out first, because the assignment below replaces page together with the point
        // stored in it.
        ByteString point(pointOf(page));
        page = server.browseNext(false, point);
    }
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(pages, 3u);
    // A limit of one leaves a continuation point open. The next line gives it back with the
    // release flag set to true, after which the same point must no longer be accepted for fetching
    // a page.
    BrowseResult again = server.browse(description, 1);
    (void)server.browseNext(true, pointOf(again));
    EXPECT_TRUE(StatusCode(thrownBy([&] { (void)server.browseNext(false, pointOf(again)); }).statusCode()).isBad());

    // The name filter picks one of the three tanks and leaves out Speed and Double.
    EXPECT_EQ(server.node(folder).children(QualifiedName(1, "Tank1")).size(), 1u);
    // The five direct children are the lower bound, since a recursive browse may also find nodes
    // below them.
    EXPECT_GE(server.browseRecursive(description).size(), 5u);

    std::vector<QualifiedName> names{QualifiedName(1, "Plant"), QualifiedName(1, "Speed")};
    BrowsePathResult simplified = server.browseSimplifiedBrowsePath(objectsFolder, names);
    ASSERT_EQ(simplified.targetsSize, 1u);
    EXPECT_EQ(NodeId(simplified.targets[0].targetId.nodeId), speed);
}

// Describes a forward browse over hierarchical references. For the fixture's folder this gives
// exactly Speed and Double: the link to the Objects folder is inverse, and the type definition is
// not a hierarchical reference.
BrowseDescription childrenOf(const NodeId &node) {
    BrowseDescription description;
    UA_NodeId_copy(&node, &description.nodeId);
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    description.includeSubtypes = true;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    return description;
}

// A limit of 0 stands for no limit, so everything arrives in one page.
BrowseOptions perPage(UInt32 references) {
    BrowseOptions options;
    options.requestedMaxReferencesPerNode = references;
    return options;
}

// The range-for calls begin(), which starts the browse. A cursor can therefore go through this
// function once; a second pass would throw "Browse iteration was already started".
std::vector<std::string> namesOf(BrowseCursor &cursor) {
    std::vector<std::string> names;
    for (const ReferenceDescription &ref : cursor) names.push_back(QualifiedName(ref.browseName).name.toStdString());
    return names;
}

TEST_F(ServerNodes, CursorPagesThroughEveryReference) {
    struct Case {
        UInt32 perPage;
    };
    // The folder has two children, so the limits cover no limit at all, one reference per page, a
    // page that fits exactly and a page larger than needed. Names and order must not depend on the
    // paging.
    for (Case c : {Case{0}, Case{1}, Case{2}, Case{64}}) {
        BrowseCursor cursor = server.browseCursor(childrenOf(folder), perPage(c.perPage));
        EXPECT_EQ(namesOf(cursor), (std::vector<std::string>{"Speed", "Double"})) << c.perPage;
        EXPECT_TRUE(cursor.exhausted());
    }

    BrowseCursor twice = server.browseCursor(childrenOf(folder), perPage(1));
    (void)twice.begin();
    // The refused begin() leaves the cursor as it was, so the same call in the next line fails in
    // the same way with BadInvalidState.
    EXPECT_EQ(thrownBy([&] { (void)twice.begin(); }).message(), "Browse iteration was already started");
    EXPECT_EQ(thrownBy([&] { (void)twice.begin(); }).statusCode().value, badInvalidState);

    // A failed Browse leaves as the Error itself.
    BrowseCursor unknown = server.browseCursor(childrenOf(NodeId(1, String("NoSuchNode"))), BrowseOptions{});
    // Creating the cursor for an unknown node raised nothing. The Browse is sent by begin(), and
    // that is where the failure appears.
    try {
        (void)unknown.begin();
        ADD_FAILURE() << "no Error";
    } catch (const Error &e) {
        EXPECT_EQ(e.status().value, badNodeIdUnknown);
        EXPECT_EQ(e.message(), "Browse failed");
    }
}

TEST_F(ServerNodes, AbandonedCursorsHandTheirContinuationPointsBack) {
    // More abandoned cursors than the server keeps continuation points for (1000).
    for (int i = 0; i < 1100; ++i) {
        // Two children at one per page mean that each cursor stops after its first page with a
        // continuation point open. Its destructor at the end of the round has to release that
        // point, or the server would run out before the loop ends.
        BrowseCursor cursor = server.browseCursor(childrenOf(folder), perPage(1));
        ASSERT_NE(cursor.begin(), cursor.end()) << i;
        ASSERT_FALSE(cursor.exhausted());
    }
    // After all those rounds the server must still be able to hand out a continuation point to a
    // plain browse.
    BrowseResult fresh = server.browse(childrenOf(folder), 1);
    EXPECT_GT(fresh.continuationPoint.length, 0u);
    (void)server.browseNext(true, pointOf(fresh));

    // Moving a cursor onto another releases what the overwritten one held.
    BrowseCursor kept = server.browseCursor(childrenOf(folder), perPage(1));
    for (int i = 0; i < 1100; ++i) {
        BrowseCursor next = server.browseCursor(childrenOf(folder), perPage(1));
        ASSERT_NE(next.begin(), next.end()) << i;
        // kept takes over the open browse of next. The point it held from the round before has to
        // be released during this assignment, because no other object refers to it any more.
        kept = std::move(next);
    }
}

TEST_F(ServerNodes, CursorsFollowAMovedServerAndOutliveADestroyedOne) {
    // Created but not started before the move. The first Browse and, at one reference per page,
    // the BrowseNext that follows it must both reach the moved server.
    BrowseCursor cursor = server.browseCursor(childrenOf(folder), perPage(1));
    Server moved(std::move(server));
    EXPECT_EQ(namesOf(cursor), (std::vector<std::string>{"Speed", "Double"}));

    // A cursor whose server is gone: not started, it reports the owner gone; started, its iteration ends.
    std::optional<BrowseCursor> unstarted, started;
    std::optional<BrowseCursor::iterator> position;
    {
        UA_UInt16 p = 0;
        Server shortLived(loopbackConfig(p));
        unstarted.emplace(shortLived.browseCursor(childrenOf(objectsFolder), perPage(1)));
        started.emplace(shortLived.browseCursor(childrenOf(objectsFolder), perPage(1)));
        // begin() fetches the first page while the server still exists. This is what separates the
        // two cursors: started already holds a reference, while unstarted has yet to send
        // anything.
        position = started->begin();
        ASSERT_NE(*position, started->end());
    }
    StatusCodeException gone = thrownBy([&] { (void)unstarted->begin(); });
    EXPECT_EQ(gone.statusCode().value, badShutdown);
    EXPECT_EQ(gone.message(), "Browse cursor owner no longer exists");
    EXPECT_TRUE(started->exhausted());
    // Advancing would need the next page from a server that is gone. The iterator becomes the end
    // iterator instead of throwing.
    EXPECT_EQ(++*position, started->end());
    unstarted.reset(); // nothing reaches the destroyed server
    started.reset();
}

TEST_F(ServerNodes, AddedNodesTakeWhatTheRecordLeavesOpenFromTheirValueAndName) {
    // Each row fills an attribute record in part and lists the data type, value rank and array
    // dimensions the server must then report. The name doubles as browse name and as the expected
    // display name.
    struct Case {
        const char *name;
        std::function<void(VariableAttributes &)> fill;
        UInt32 dataType;
        Int32 valueRank;
        std::vector<UA_UInt32> dimensions;
    };
    // The expected rank follows from the value: a scalar gives -1, an array without dimensions
    // gives 1, and a value with two dimensions gives 2. With no value at all, the node ends up as
    // BaseDataType with rank -1.
    const std::vector<Case> cases{
        {"DoubleScalar",
         [](VariableAttributes &a) {
             UA_Double d = 2.5;
             // The copying setters allocate, so the variant owns its data and does not point at
             // the local variable, which ends with the lambda.
             UA_Variant_setScalarCopy(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
         },
         UA_NS0ID_DOUBLE,
         -1,
         {}},
        {"Int32Vector",
         [](VariableAttributes &a) {
             UA_Int32 v[3] = {1, 2, 3};
             UA_Variant_setArrayCopy(&a.value, v, 3, &UA_TYPES[UA_TYPES_INT32]);
         },
         UA_NS0ID_INT32,
         1,
         {}},
        {"Int32Matrix",
         [](VariableAttributes &a) {
             // A matrix is stored as one flat array plus its dimensions, and their product must
             // match the length: 2 times 3 gives the 6 elements.
             UA_Int32 v[6] = {1, 2, 3, 4, 5, 6};
             UA_Variant_setArrayCopy(&a.value, v, 6, &UA_TYPES[UA_TYPES_INT32]);
             UA_UInt32 dims[2] = {2, 3};
             // The dimensions are copied to the heap, because the variant frees them along with
             // its data. Pointing at the local dims would leave it with memory it does not own.
             UA_Array_copy(dims, 2, reinterpret_cast<void **>(&a.value.arrayDimensions), &UA_TYPES[UA_TYPES_UINT32]);
             a.value.arrayDimensionsSize = 2;
         },
         UA_NS0ID_INT32,
         2,
         {2, 3}},
        {"GivenTypeWins",
         [](VariableAttributes &a) {
             UA_Double d = 2.5;
             UA_Variant_setScalarCopy(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
             // Number is an abstract supertype of Double. A type stated in the record must be kept
             // even though the value alone would suggest the narrower one.
             static_cast<UA_VariableAttributes &>(a).dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_NUMBER);
         },
         UA_NS0ID_NUMBER,
         -1,
         {}},
        {"NoValue", [](VariableAttributes &) {}, UA_NS0ID_BASEDATATYPE, -1, {}},
    };
    for (const Case &c : cases) {
        VariableAttributes given;
        c.fill(given);
        NodeId id = server.addVariableNode(folder, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, c.name), given,
                                           NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE));
        EXPECT_EQ(server.readDataType(id), NodeId(0, c.dataType)) << c.name;
        EXPECT_EQ(server.readValueRank(id), c.valueRank) << c.name;
        array<UA_UInt32> dimensions = server.readArrayDimensions(id);
        EXPECT_EQ(std::vector<UA_UInt32>(dimensions.begin(), dimensions.end()), c.dimensions) << c.name;
        EXPECT_EQ(server.readDisplayName(id).text.toStdString(), c.name) << c.name;
        // No row sets an access level, so the read bit comes from a default.
        EXPECT_TRUE(server.readAccessLevel(id) & UA_ACCESSLEVELMASK_READ) << c.name;
    }

    // A method with a callback is executable unless the record says otherwise.
    auto noop = [](Server &, Server::MethodCall call, span<const Variant>) { call.complete(UA_STATUSCODE_GOOD); };
    NodeId open = server.addMethod(folder, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Open"),
                                   MethodAttributes(), noop, {}, {});
    EXPECT_TRUE(server.readExecutable(open));
    MethodAttributes locked;
    // Naming Executable in this mask makes the false below count as a stated choice and not as a
    // field left open.
    locked.specifiedAttributes = attributes_mask::Executable;
    locked.executable = false;
    NodeId closed =
        server.addMethod(folder, NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Closed"), locked, noop, {}, {});
    EXPECT_FALSE(server.readExecutable(closed));
    EXPECT_EQ(server.readDisplayName(closed).text.toStdString(), "Closed");
}

TEST_F(ServerNodes, ChildWalkStopsAtTheFirstBadStatus) {
    std::vector<NodeId> visited;
    server.forEachChildNodeCall(folder, [&](NodeId child, bool, NodeId) {
        visited.push_back(child);
        return StatusCode(uncertainStatus); // Uncertain continues
    });
    EXPECT_GE(visited.size(), 3u); // Speed, Double, the Objects folder (inverse) and the type definition

    // The folder has at least three references to visit, so a count of 1 proves that the first Bad
    // status ended the walk. The exception carries the callback's own status.
    int calls = 0;
    StatusCodeException stopped = thrownBy([&] {
        server.forEachChildNodeCall(folder, [&](NodeId, bool, NodeId) {
            ++calls;
            return StatusCode(UA_STATUSCODE_BADUSERACCESSDENIED);
        });
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stopped.statusCode().value, UA_STATUSCODE_BADUSERACCESSDENIED);
    EXPECT_EQ(stopped.message(), "child-node iteration aborted");
    // An empty callback is turned down with a status of its own, not with the
    // std::bad_function_call that calling an empty std::function would raise.
    StatusCodeException empty = thrownBy([&] { server.forEachChildNodeCall(folder, nullptr); });
    EXPECT_EQ(empty.statusCode().value, badInvalidArgument);
    EXPECT_EQ(empty.message(), "child-node callback is empty");
}

TEST_F(ServerNodes, BrowsePathTranslation) {
    // A status of 0 selects the success branch of the loop, where targets is compared. Any other
    // status is the one expected from the throwing call and from the asynchronous result, and
    // targets is then ignored.
    struct Case {
        const char *text;
        std::size_t targets; // or the status thrown
        UA_StatusCode status;
    } cases[] = {
        {"/1:Plant/1:Speed", 1, 0},
        {"/1:Plant/1:Speed#Value", 1, 0},
        {"/1:Plant/1:Missing", 0, badNoMatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.status == 0) {
            // No starting node is passed. The text begins at Plant, a child of the Objects folder,
            // so the path is resolved from that folder.
            array<ExpandedNodeId> targets = server.translateBrowsePath(String(c.text));
            ASSERT_EQ(targets.size(), c.targets);
            EXPECT_EQ(targets[0].nodeId, speed);
        } else {
            StatusCodeException e = thrownBy([&] { (void)server.translateBrowsePath(String(c.text)); });
            EXPECT_EQ(e.statusCode().value, c.status);
            EXPECT_EQ(e.message(), "TranslateBrowsePath failed");
            // The asynchronous form holds the same Error in a result that is ready at return.
            AsyncResult<array<ExpandedNodeId>> pending = server.translateBrowsePathAsync(String(c.text));
            ASSERT_TRUE(pending.isReady());
            auto result = pending.get();
            ASSERT_TRUE(result.hasError());
            EXPECT_EQ(result.error().status().value, c.status);
        }
    }
    // Selecting an attribute throws from the call, even in the asynchronous form.
    for (const char *text : {"/1:Plant#DisplayName"}) {
        EXPECT_EQ(thrownBy([&] { (void)server.translateBrowsePath(String(text)); }).statusCode().value,
                  badDecodingError);
        EXPECT_EQ(thrownBy([&] { (void)server.translateBrowsePathAsync(String(text)); }).statusCode().value,
                  badDecodingError);
    }

    std::vector<QualifiedName> names{QualifiedName(1, "Plant"), QualifiedName(1, "Double")};
    EXPECT_EQ(server.translateBrowsePath(objectsFolder, names)[0].nodeId, method);
    std::vector<BrowsePath> paths{
        BrowsePath(objectsFolder, detail::makeRelativePath(names)),
        BrowsePath(objectsFolder, detail::makeRelativePath(std::vector<QualifiedName>{QualifiedName(1, "None")}))};
    // Each path gets its own status at its own position. The second path fails with BadNoMatch,
    // and this neither throws nor affects the first.
    array<BrowsePathResult> results = server.translateBrowsePathsToNodeIds(span<const BrowsePath>(paths));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(StatusCode(results[0].statusCode).isGood());
    EXPECT_EQ(results[1].statusCode, badNoMatch);
}

namespace {
// A variable whose reads answer later, through the context the stack hands the data source.
void *pendingRead = nullptr;
// Leaves value unfilled and keeps its address, which is the context that setAsyncReadResult()
// later needs to find this operation. There is a single slot, so a second deferred read overwrites
// the address of the first.
UA_StatusCode deferredRead(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                           const UA_NumericRange *, UA_DataValue *value) {
    pendingRead = value;
    return 0x002E0000; // GoodCompletesAsynchronously
}
} // namespace

namespace {
// A variable whose writes answer later, through the context the stack hands the data source.
void *pendingWrite = nullptr;
UA_StatusCode deferredWrite(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NumericRange *,
                            const UA_DataValue *value) {
    // The const is cast away because setAsyncWriteResult() takes a plain void pointer. The address
    // serves here to identify the operation, and the value behind it is not changed.
    pendingWrite = const_cast<UA_DataValue *>(value);
    return 0x002E0000; // GoodCompletesAsynchronously
}
} // namespace

TEST(ServerResults, HandedOverResultsCompleteTheirOperationAndDropTheirCancellationHandler) {
    // Each case on a server of its own, so no context address of one case meets the handlers of another.
    std::optional<Server> server;
    NodeId late(1, String("LateIo"));
    auto startServer = [&] {
        // The old server is destroyed before the configuration for the new one is made, so the two
        // do not exist side by side.
        server.reset();
        UA_UInt16 port = 0;
        server.emplace(loopbackConfig(port));
        server->startup();
        VariableAttributes attributes;
        attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        static_cast<UA_VariableAttributes &>(attributes).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        attributes.valueRank = -1;
        UA_DataSource source{deferredRead, deferredWrite};
        ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                      server->handle(), late, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("LateIo")),
                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), *attributes.raw(), source, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    };
    ReadValueId readItem;
    // The items are built once and used against each new server. That works because the variable
    // is added under the same explicit node id every time.
    UA_NodeId_copy(&late, &readItem.nodeId);
    readItem.attributeId = UA_ATTRIBUTEID_VALUE;
    WriteValue writeItem;
    UA_NodeId_copy(&late, &writeItem.nodeId);
    writeItem.attributeId = UA_ATTRIBUTEID_VALUE;
    Variant written = doubleValue(7.0);
    UA_Variant_copy(&written, &writeItem.value.value);
    // The variant inside a DataValue counts as present only when this flag is set.
    writeItem.value.hasValue = true;

    // Each case starts a deferred operation, hands its result over and checks what the operation delivered.
    std::optional<AsyncResult<DataValue>> read;
    std::optional<AsyncResult<void>> write;
    struct Case {
        const char *name;
        std::function<void *()> start;
        std::function<void(void *)> handOver;
        std::function<bool()> ready;
        std::function<void()> check;
        const char *failure;
    };
    const std::vector<Case> cases{
        {"read",
         [&] {
             // Cleared first, so that a read which never reaches the data source returns null and
             // is caught by the check in the loop, instead of passing on an address from earlier.
             pendingRead = nullptr;
             read.emplace(server->readAsync(readItem, UA_TIMESTAMPSTORETURN_NEITHER, 0));
             return pendingRead;
         },
         [&](void *context) { server->setAsyncReadResult(context, DataValue(doubleValue(9.0))); },
         [&] { return read->isReady(); }, [&] { EXPECT_EQ(read->get().value().value.scalar<double>(), 9.0); },
         "setAsyncReadResult failed: BadNotFound"},
        {"write",
         [&] {
             pendingWrite = nullptr;
             write.emplace(server->writeAsync(writeItem, 0));
             return pendingWrite;
         },
         [&](void *context) { server->setAsyncWriteResult(context, StatusCode(UA_STATUSCODE_BADOUTOFRANGE)); },
         [&] { return write->isReady(); },
         [&] {
             // The Bad status handed over becomes the Error of the write's result. The read case
             // differs, as it delivers a whole DataValue.
             Result<void> outcome = write->get();
             ASSERT_TRUE(outcome.hasError());
             EXPECT_EQ(outcome.error().status().value, UA_STATUSCODE_BADOUTOFRANGE);
         },
         "setAsyncWriteResult failed: BadNotFound"},
    };
    for (const Case &c : cases) {
        startServer();
        void *context = c.start();
        ASSERT_NE(context, nullptr) << c.name;
        // The data source has been called, but it put off its answer, so the operation must still
        // be open at this point.
        EXPECT_FALSE(c.ready()) << c.name;
        int cancelled = 0;
        server->setAsyncOperationCancellation(context, [&] { ++cancelled; });
        c.handOver(context);
        // The handler left with the operation, without running: the context takes a new one.
        server->setAsyncOperationCancellation(context, [] {});
        EXPECT_EQ(cancelled, 0) << c.name;
        // A second hand-over finds no operation.
        EXPECT_STREQ(thrownBy([&] { c.handOver(context); }).what(), c.failure) << c.name;
        // Handing over does not complete the result by itself; it becomes ready while the server
        // iterates.
        ASSERT_TRUE(iterateUntil(*server, c.ready)) << c.name;
        c.check();
    }
}

// A namespace with an object and a Double variable below the Objects folder.
const char *boilerNodeset = R"(<?xml version="1.0" encoding="utf-8"?>
<UANodeSet xmlns="http://opcfoundation.org/UA/2011/03/UANodeSet.xsd">
  <NamespaceUris><Uri>urn:zenk:test:boiler</Uri></NamespaceUris>
  <Aliases>
    <Alias Alias="Double">i=11</Alias>
    <Alias Alias="Organizes">i=35</Alias>
    <Alias Alias="HasComponent">i=47</Alias>
    <Alias Alias="HasTypeDefinition">i=40</Alias>
  </Aliases>
  <UAObject NodeId="ns=1;s=Boiler" BrowseName="1:Boiler" ParentNodeId="i=85">
    <DisplayName>Boiler</DisplayName>
    <References>
      <Reference ReferenceType="Organizes" IsForward="false">i=85</Reference>
      <Reference ReferenceType="HasTypeDefinition">i=58</Reference>
    </References>
  </UAObject>
  <UAVariable NodeId="ns=1;s=Boiler.Pressure" BrowseName="1:Pressure" ParentNodeId="ns=1;s=Boiler" DataType="Double">
    <DisplayName>Pressure</DisplayName>
    <References>
      <Reference ReferenceType="HasComponent" IsForward="false">ns=1;s=Boiler</Reference>
      <Reference ReferenceType="HasTypeDefinition">i=63</Reference>
    </References>
    <Value><Double xmlns="http://opcfoundation.org/UA/2008/02/Types.xsd">4.5</Double></Value>
  </UAVariable>
</UANodeSet>
)";

TEST_F(ServerNodes, NodesetDocumentsLoadOrFailWithTheirTexts) {
    Result<void> loaded = server.tryLoadNodeset(ByteString(std::string(boilerNodeset)));
    ASSERT_FALSE(loaded.hasError()) << StatusCode(loaded.error().status()).name();
    // The ns=1 in the document counts within the document's own namespace list. The index on the
    // server is a different matter, so it is looked up by URI before the browse names are built.
    std::size_t ns = server.namespaceByName(String("urn:zenk:test:boiler"));
    // makeRelativePath() returns a temporary that the span merely refers to. It lives until the
    // end of this full expression, so the lookup has to happen in the same statement.
    Node<Server> pressure =
        server.node(objectsFolder)
            .child(span<const RelativePathElement>(detail::makeRelativePath(
                std::vector<QualifiedName>{QualifiedName(static_cast<UA_UInt16>(ns), "Boiler"),
                                           QualifiedName(static_cast<UA_UInt16>(ns), "Pressure")})));
    EXPECT_EQ(pressure.value().scalar<double>(), 4.5);
    EXPECT_EQ(pressure.readDataType(), NodeId(0, UA_NS0ID_DOUBLE));

    struct Case {
        const char *name;
        std::string document;
        UA_StatusCode status;
    };
    // The first document is complete XML with the wrong root element. The second is the valid
    // nodeset cut after 200 characters, which leaves its root element unclosed. Both must give the
    // same status and texts.
    for (const Case &c : {Case{"not a nodeset", "<notanodeset/>", badDecodingError},
                          Case{"truncated", std::string(boilerNodeset).substr(0, 200), badDecodingError}}) {
        Result<void> failed = server.tryLoadNodeset(ByteString(c.document));
        ASSERT_TRUE(failed.hasError()) << c.name;
        EXPECT_EQ(failed.error().status().value, c.status) << c.name;
        EXPECT_EQ(failed.error().message(), "NodeSet document loading failed") << c.name;
        EXPECT_EQ(failed.error().operation(), "loadNodeset") << c.name;
        EXPECT_EQ(failed.error().detail(), "") << c.name;
        // The throwing form reports the same failure. Its text joins operation, message and status
        // name, and the empty detail adds nothing to it.
        EXPECT_STREQ(thrownBy([&] { server.loadNodeset(ByteString(c.document)); }).what(),
                     "loadNodeset: NodeSet document loading failed: BadDecodingError")
            << c.name;
    }
}

TEST_F(ServerNodes, CallServiceAnswersEveryRequestInOrder) {
    auto request = [&](const NodeId &methodId, std::vector<Variant> inputs) {
        CallMethodRequest r;
        UA_NodeId_copy(&folder, &r.objectId);
        UA_NodeId_copy(&methodId, &r.methodId);
        // inputs is a local copy that ends with this lambda, while the request frees its arguments
        // on destruction. It therefore gets an array of its own, and the length must be set to
        // match.
        r.inputArguments = reinterpret_cast<UA_Variant *>(detail::copyArray(inputs.data(), inputs.size()));
        r.inputArgumentsSize = inputs.size();
        return r;
    };
    array<CallMethodRequest> requests;
    requests.append(request(method, {doubleValue(4)}));
    requests.append(request(NodeId(1, String("NoSuchMethod")), {}));
    requests.append(request(method, {})); // missing argument
    // A good request placed after two failing ones, to show that a failure does not stop those
    // behind it: -1.25 doubled gives -2.5.
    requests.append(request(method, {doubleValue(-1.25)}));
    std::vector<CallResult> results = server.callService(requests);
    ASSERT_EQ(results.size(), 4u);
    ASSERT_TRUE(results[0].statusCode.isGood());
    EXPECT_EQ(results[0].outputArguments[0].scalar<double>(), 8.0);
    EXPECT_TRUE(results[1].statusCode.isBad());
    EXPECT_EQ(results[2].statusCode.value, UA_STATUSCODE_BADARGUMENTSMISSING);
    EXPECT_EQ(results[2].outputArguments.size(), 0u);
    ASSERT_TRUE(results[3].statusCode.isGood());
    EXPECT_EQ(results[3].outputArguments[0].scalar<double>(), -2.5);

    // An empty list fails the service as a whole and throws, whereas a single bad request only
    // marks its own result.
    StatusCodeException nothing = thrownBy([&] { (void)server.callService(array<CallMethodRequest>()); });
    EXPECT_EQ(nothing.statusCode().value, UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(nothing.message(), "Method call service failed");
}

TEST_F(ServerNodes, AsynchronousReadsAndWrites) {
    server.startup();
    Node<Server> speedNode = server.node(speed);
    AsyncResult<void> written = speedNode.writeValueAsync(doubleValue(6.5));
    ASSERT_TRUE(written.isReady()); // finished at once, inside the call
    EXPECT_FALSE(written.get().hasError());
    AsyncResult<Variant> value = speedNode.readValueAsync();
    ASSERT_TRUE(value.isReady());
    EXPECT_EQ(value.get().value().scalar<double>(), 6.5);
    // A node class without the attribute is refused by a throw from the call itself, not through
    // the returned result.
    EXPECT_EQ(
        thrownBy([&] { (void)server.node(folder).readAttributeAsync(UA_ATTRIBUTEID_ACCESSLEVEL); }).statusCode().value,
        badNodeClassInvalid);

    VariableAttributes attributes;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    NodeId late(1, String("Late"));
    UA_DataSource source{deferredRead, nullptr};
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                  server.handle(), late, folder, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                  UA_QUALIFIEDNAME(1, const_cast<char *>("Late")), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                  *attributes.raw(), source, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    ReadValueId item;
    UA_NodeId_copy(&late, &item.nodeId);
    item.attributeId = UA_ATTRIBUTEID_VALUE;

    // Answered later: the result completes on the server's event loop once the value is supplied.
    pendingRead = nullptr;
    // The data source is called within readAsync(), so pendingRead is set on return although the
    // result is not ready.
    AsyncResult<DataValue> deferred = server.readAsync(item, UA_TIMESTAMPSTORETURN_NEITHER, 0);
    ASSERT_FALSE(deferred.isReady());
    ASSERT_NE(pendingRead, nullptr);
    DataValue answer(doubleValue(9.0));
    server.setAsyncReadResult(pendingRead, answer);
    ASSERT_TRUE(iterateUntil(server, [&] { return deferred.isReady(); }));
    EXPECT_EQ(deferred.get().value().value.scalar<double>(), 9.0);

    // Cancelled: the DataValue carries BadOperationAbandoned; a second cancel finds nothing pending.
    AsyncResult<DataValue> abandoned = server.readAsync(item, UA_TIMESTAMPSTORETURN_NEITHER, 0);
    // A successful cancel() merely requests the end of the read. The result still becomes ready
    // through the event loop.
    ASSERT_TRUE(abandoned.cancel());
    ASSERT_TRUE(iterateUntil(server, [&] { return abandoned.isReady(); }));
    EXPECT_FALSE(abandoned.cancel());
    // The outcome is a value and not an Error: the status inside the DataValue tells that the read
    // was abandoned.
    Result<DataValue> outcome = abandoned.get();
    ASSERT_TRUE(outcome.hasValue());
    EXPECT_EQ(outcome.value().status.value, badOperationAbandoned);

    // After the server is gone a cancel does nothing.
    AsyncResult<DataValue> orphan = server.readAsync(item, UA_TIMESTAMPSTORETURN_NEITHER, 0);
    // The control is shared with the pending operation and taken while the server still exists, so
    // that a cancel can be tried once it has been destroyed.
    auto control = orphan.sharedControl();
    // The fixture owns the server as a member and cannot end it early. The next line does so by
    // moving it into a local whose scope closes at once.
    server.shutdown();
    { Server gone(std::move(server)); }
    EXPECT_FALSE(control->tryCancel());
}

TEST_F(ServerNodes, NavigationTypesAndAsynchronousCalls) {
    Node<Server> objects = server.node(objectsFolder);
    std::vector<QualifiedName> names{QualifiedName(1, "Plant"), QualifiedName(1, "Speed")};
    EXPECT_EQ(objects.translateBrowsePath(names)[0].nodeId, speed);
    EXPECT_EQ(objects.translateBrowsePath(String("/1:Plant/1:Speed"))[0].nodeId, speed);
    AsyncResult<Node<Server>> child = server.node(folder).browseChildAsync(QualifiedName(1, "Speed"));
    ASSERT_TRUE(child.isReady());
    EXPECT_EQ(child.get().value().id().nodeId, speed);
    // A name that does not exist gives a result that is ready and holds the error; the call itself
    // does not throw.
    AsyncResult<Node<Server>> none = server.node(folder).browseChildAsync(QualifiedName(1, "None"));
    ASSERT_TRUE(none.isReady());
    EXPECT_EQ(none.get().error().status().value, badNoMatch);

    // For an instance, typeDefinition() gives its type. The third row passes a type node,
    // FolderType, and expects its supertype BaseObjectType.
    struct TypeCase {
        NodeId node;
        NodeId expected;
    } types[] = {
        {speed, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE)},
        {folder, NodeId(0, UA_NS0ID_FOLDERTYPE)},
        {NodeId(0, UA_NS0ID_FOLDERTYPE), NodeId(0, UA_NS0ID_BASEOBJECTTYPE)},
    };
    for (const TypeCase &c : types) EXPECT_EQ(server.node(c.node).typeDefinition(), c.expected);
    EXPECT_EQ(server.node(NodeId(0, UA_NS0ID_BUILDINFO)).structureDefinition().fieldsSize, 6u);
    StatusCodeException unknown = thrownBy([&] { server.node(NodeId(1, String("Gone"))).typeDefinition(); });
    EXPECT_TRUE(StatusCode(unknown.statusCode()).isBad());

    // The path's method is called on the node one step before it on the same path.
    RelativePath path =
        detail::makeRelativePath(std::vector<QualifiedName>{QualifiedName(1, "Plant"), QualifiedName(1, "Double")});
    Node<Server> doubler = objects.browseChild(path);
    // The call is awaited through the event loop and not assumed to be ready on return, unlike the
    // child lookups above. An input of 5 comes back as 10.
    AsyncResult<CallResult> pending = doubler.callAsync(std::vector<Variant>{doubleValue(5)});
    ASSERT_TRUE(iterateUntil(server, [&] { return pending.isReady(); }));
    Result<CallResult> result = pending.get();
    ASSERT_TRUE(result.hasValue());
    EXPECT_EQ(result.value().outputArguments[0].scalar<double>(), 10.0);
}
