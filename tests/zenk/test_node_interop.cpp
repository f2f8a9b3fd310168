// Node handle attribute accessors against the node-opcua fixture.
#include <gtest/gtest.h>

#include "zenk_test_util.hpp"

#include <ua/nodeids.h>

using namespace zenk_test;
using zo::interop::ServerInfo;

namespace {
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badShutdown = 0x800C0000;

// Runs the call and requires a StatusCodeException with this status. A null text skips the
// comparison of the message, for cases where just the code matters. Exceptions of other types are
// not caught and fail the test through the framework.
void expectThrows(const std::function<void()> &call, UA_StatusCode status, const char *text) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().value, status) << e.what();
        if (text) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}
} // namespace

// Reads attributes from nodes of several classes over one connection, then checks the refusals.
// The choice of node matters, since an accessor works only on classes that have its attribute.
TEST(NodeAccessors, ReadAndWriteThroughTheClient) {
    ServerInfo info = ServerInfo::shared();
    Client client = connectedClient(info);
    Node<Client> writable = client.node(nodeOf(info, "Writable"));
    EXPECT_EQ(writable.readBrowseName().name.toStdString(), "Writable");
    EXPECT_EQ(writable.readDisplayName().text.toStdString(), "Writable");
    EXPECT_EQ(writable.readDataType(), NodeId(0, UA_NS0ID_DOUBLE));
    EXPECT_EQ(writable.readValueRank(), -1);
    // The access level is a set of bits, so one bit is tested and the others may vary.
    EXPECT_TRUE(writable.readAccessLevel() & 0x02 /* CurrentWrite */);
    EXPECT_FALSE(writable.readHistorizing());
    (void)writable.readMinimumSamplingInterval();
    (void)writable.readWriteMask();

    // 42.25 has an exact binary form, so the value read back can be compared for equality.
    DataValue written(Variant(42.25));
    writable.writeDataValue(written);
    EXPECT_EQ(writable.readDataValue().value.scalar<double>(), 42.25);

    Node<Client> add = client.node(nodeOf(info, "Methods.Add"));
    EXPECT_TRUE(add.readExecutable());
    EXPECT_TRUE(add.readUserExecutable());
    Node<Client> server = client.node(NodeId(0, UA_NS0ID_SERVER));
    // Just the lowest bit, which says that the node can be subscribed to for events, is checked.
    EXPECT_EQ(server.readEventNotifier() & 1, 1);
    Node<Client> baseType = client.node(NodeId(0, UA_NS0ID_BASEDATATYPE));
    EXPECT_TRUE(baseType.readIsAbstract());
    Node<Client> organizes = client.node(NodeId(0, UA_NS0ID_ORGANIZES));
    // Organizes reads differently in each direction, so it is not symmetric and has an inverse
    // name to read.
    EXPECT_FALSE(organizes.readSymmetric());
    EXPECT_EQ(organizes.readInverseName().text.toStdString(), "OrganizedBy");
    // The fixture describes this node's id as text, and the NodeId constructor parses it.
    Node<Client> matrix = client.node(NodeId(info.variable("Matrix.Int32")["nodeId"].get<std::string>()));
    array<UInt32> dims = matrix.readArrayDimensions();
    // Fatal on purpose, so that a wrong size stops the test before the elements are indexed.
    ASSERT_EQ(dims.size(), 2u);
    EXPECT_EQ(dims[0], 2u);
    EXPECT_EQ(dims[1], 3u);

    // Attributes the node's class lacks are refused before anything is sent; refused writes throw.
    expectThrows([&] { writable.readIsAbstract(); }, badNodeClassInvalid,
                 "Attribute requires a type node: BadNodeClassInvalid");
    expectThrows([&] { writable.readExecutable(); }, badNodeClassInvalid,
                 "Attribute requires a Method: BadNodeClassInvalid");
    expectThrows([&] { server.readDataValue(); }, badNodeClassInvalid,
                 "Attribute requires a Variable or VariableType: BadNodeClassInvalid");
    // Add is a Method, so the class check lets this through and the refusal comes from the server.
    expectThrows([&] { add.writeExecutable(false); }, 0x803B0000, nullptr); // BadNotWritable from the server
    // Written out instead of using expectThrows because any Bad status will do here, while the
    // helper demands one exact code.
    try {
        client.node(NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE)).writeDisplayName(LocalizedText(String("x")));
        ADD_FAILURE() << "the server accepted the write";
    } catch (const StatusCodeException &e) {
        EXPECT_TRUE(e.statusCode().isBad());
    }
}

// A handle may outlive its client. Using it then must throw BadShutdown and not reach for the
// destroyed client.
TEST(NodeAccessors, HandlesReportTheirOwnerGone) {
    ServerInfo info = ServerInfo::shared();
    // The optional is declared outside the block so that the handle survives the client, which is
    // destroyed at the closing brace.
    std::optional<Node<Client>> handle;
    {
        Client client = connectedClient(info);
        handle.emplace(client.node(nodeOf(info, "Writable")));
        // This read also puts the name in the handle's cache, which the last check depends on: the
        // owner has to be checked before the cache is consulted.
        EXPECT_EQ(handle->readBrowseName().name.toStdString(), "Writable");
    }
    expectThrows([&] { handle->readDisplayName(); }, badShutdown, "Node owner no longer exists: BadShutdown");
    expectThrows([&] { handle->readBrowseName(); }, badShutdown, nullptr); // even with the name cached
}

namespace {
constexpr UA_StatusCode badServerIndexInvalid = 0x806A0000;
constexpr UA_StatusCode badAttributeIdInvalid = 0x80350000;
constexpr UA_StatusCode badRequestCancelledByClient = 0x802C0000;
constexpr UInt32 unknownAttributeId = 99;

// A server index other than 0 marks a node as living on another server. Namespace and identifier
// stay the same, so the index alone causes the refusal.
ExpandedNodeId remoteId(const NodeId &id) {
    ExpandedNodeId out(id);
    out.serverIndex = 1;
    return out;
}

// Checks all four parts of an Error. Its message is the bare text, without the ": StatusName"
// suffix that the what() of an exception has.
void expectError(const Error &error, UA_StatusCode status, const char *message, const char *operation,
                 const std::string &detail) {
    EXPECT_EQ(error.status().value, status) << error.message();
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.operation(), operation);
    EXPECT_EQ(error.detail(), detail);
}
} // namespace

// readValue and writeValue hand back a refusal as an Error, while value() throws for the same
// cause with the same status.
TEST(NodeValues, ResultFormsReturnTheirRefusalsAsErrors) {
    ServerInfo info = ServerInfo::shared();
    Client client = connectedClient(info);
    NodeId folder = nodeOf(info, "Interop");
    std::string folderText = folder.toString().toStdString();
    // Both cases use the same folder, which is an object. The remote one still reports the server
    // index and not the node class, so the remote check comes first.
    struct Case {
        const char *name;
        ExpandedNodeId id;
        UA_StatusCode status;
        const char *message;
        std::string detail;
    } cases[] = {
        {"object node", ExpandedNodeId(folder), badNodeClassInvalid, "Attribute requires a Variable or VariableType",
         folderText},
        {"remote node", remoteId(folder), badServerIndexInvalid, "Remote node is not accessible through this owner",
         folderText},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Node<Client> node = client.node(c.id);
        Result<Variant> read = node.readValue();
        ASSERT_TRUE(read.hasError());
        // The operation names the accessor that refused, which tells a refused read from a refused
        // write although status, message and detail are the same.
        expectError(read.error(), c.status, c.message, "ReadValue", c.detail);
        Result<void> written = node.writeValue(Variant(1.0));
        ASSERT_TRUE(written.hasError());
        expectError(written.error(), c.status, c.message, "WriteValue", c.detail);
        EXPECT_EQ(thrownBy([&] { node.value(); }).statusCode().value, c.status);
    }
}

// Mixes the two ways of access: what the handle writes is read through the reference and the other
// way round. Each write uses a new value, from 7.5 up to 10.5, so a stale read cannot pass.
TEST(NodeValues, ValuesRoundTripThroughHandleAndReference) {
    // A server of its own: other tests write the shared fixture's Writable at the same time.
    zo::interop::PrivateServer server;
    const ServerInfo &info = server.start();
    Client client = connectedClient(info);
    Node<Client> writable = client.node(nodeOf(info, "Writable"));
    ASSERT_FALSE(writable.writeValue(Variant(7.5)).hasError());
    EXPECT_EQ(writable.value().scalar<double>(), 7.5);
    writable.setValue(Variant(8.5));

    // The reference is made from the client and a plain id, and toNode turns it back into a full
    // handle.
    NodeRef<Client> ref(client, nodeOf(info, "Writable"));
    EXPECT_EQ(ref.value().scalar<double>(), 8.5);
    ref.setValue(Variant(9.5));
    EXPECT_EQ(ref.read(UA_ATTRIBUTEID_VALUE, UA_TIMESTAMPSTORETURN_NEITHER).value.scalar<double>(), 9.5);
    ref.write(UA_ATTRIBUTEID_VALUE, DataValue(Variant(10.5)));
    EXPECT_EQ(writable.value().scalar<double>(), 10.5);
    EXPECT_EQ(ref.toNode().readBrowseName().name.toStdString(), "Writable");

    // A refused write is the server's Error; the read-only node is a Variable, so nothing refuses it earlier.
    Result<void> refused = client.node(nodeOf(info, "ReadOnly")).writeValue(Variant(UA_Int32(3)));
    ASSERT_TRUE(refused.hasError());
    EXPECT_TRUE(refused.error().status().isBad());
    // "Write", not "WriteValue": the operation shows that the request got as far as the server and
    // was not refused by the handle's own checks.
    EXPECT_EQ(refused.error().operation(), "Write");

    // Through a reference a Bad DataValue status is a value; its value read makes it an Error.
    NodeRef<Client> folder(client, nodeOf(info, "Interop"));
    // The attribute id is one that the server does not know. The call neither throws nor returns
    // an Error, so a caller of read has to look at the status in the DataValue.
    DataValue bad = folder.read(unknownAttributeId, UA_TIMESTAMPSTORETURN_NEITHER);
    EXPECT_EQ(bad.status.value, badAttributeIdInvalid);
    // A reference does no node class check. Reading the value of an object therefore fails with
    // the general message below and not with "Attribute requires a Variable or VariableType".
    Result<Variant> objectValue = folder.readValue();
    ASSERT_TRUE(objectValue.hasError());
    EXPECT_EQ(objectValue.error().message(), "NodeRef value read failed");
    EXPECT_EQ(objectValue.error().operation(), "ReadValue");
    EXPECT_EQ(objectValue.error().detail(), nodeOf(info, "Interop").toString().toStdString());
}

// The private server is declared before the client, so it is destroyed after the client and the
// handles that depend on it.
TEST(NodeValues, AsynchronousAttributeAccess) {
    // A server of its own: other tests write the shared fixture's Writable at the same time.
    zo::interop::PrivateServer server;
    const ServerInfo &info = server.start();
    Client client = connectedClient(info);
    Node<Client> writable = client.node(nodeOf(info, "Writable"));
    Node<Client> folder = client.node(nodeOf(info, "Interop"));

    ASSERT_FALSE(await(client, writable.writeValueAsync(Variant(3.25))).hasError());
    Result<Variant> value = await(client, writable.readValueAsync());
    ASSERT_FALSE(value.hasError());
    EXPECT_EQ(value.value().scalar<double>(), 3.25);
    // writeAttributeAsync takes a whole DataValue where writeValueAsync takes a Variant. The value
    // differs from the 3.25 written before, so the read below proves that this write arrived.
    DataValue stamped(Variant(4.25));
    ASSERT_FALSE(await(client, writable.writeAttributeAsync(UA_ATTRIBUTEID_VALUE, stamped)).hasError());
    Result<DataValue> dv = await(client, writable.readAttributeAsync(UA_ATTRIBUTEID_VALUE));
    ASSERT_FALSE(dv.hasError());
    EXPECT_EQ(dv.value().value.scalar<double>(), 4.25);

    // Description has no class check; an attribute the node lacks comes back as its status alone.
    Result<DataValue> description = await(client, folder.readAttributeAsync(UA_ATTRIBUTEID_DESCRIPTION));
    EXPECT_FALSE(description.hasError());
    Result<DataValue> unknown = await(client, folder.readAttributeAsync(unknownAttributeId));
    ASSERT_TRUE(unknown.hasError());
    EXPECT_EQ(unknown.error().status().value, badAttributeIdInvalid);
    // An error that comes from the server's status has no message of its own, unlike the refusals
    // made locally.
    EXPECT_EQ(unknown.error().message(), "");

    // The checks throw at the call.
    struct Refusal {
        const char *name;
        // The lambdas hold references to the client and the folder, so they may run only while
        // both are alive, as they are in the loop below.
        std::function<void()> call;
        UA_StatusCode status;
        const char *text;
    } refusals[] = {
        {"access level of an object", [&] { (void)folder.readAttributeAsync(UA_ATTRIBUTEID_ACCESSLEVEL); },
         badNodeClassInvalid, "Attribute requires a Variable: BadNodeClassInvalid"},
        {"value of an object", [&] { (void)folder.readValueAsync(); }, badNodeClassInvalid,
         "Attribute requires a Variable or VariableType: BadNodeClassInvalid"},
        {"write to an object", [&] { (void)folder.writeValueAsync(Variant(1.0)); }, badNodeClassInvalid, nullptr},
        {"remote node", [&] { (void)client.node(remoteId(nodeOf(info, "Writable"))).readValueAsync(); },
         badServerIndexInvalid, "Remote node is not accessible through this owner: BadServerIndexInvalid"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        expectThrows(r.call, r.status, r.text);
    }

    // Cancelling the chained result cancels the read underneath.
    AsyncResult<Variant> pending = writable.readValueAsync();
    // Taken before the result is moved into await, since pending can no longer be used after that.
    auto control = pending.sharedControl();
    // Cancelling races with the reply. If the read has already finished, tryCancel returns false
    // and there is no cancellation to check.
    if (control->tryCancel()) {
        Result<Variant> cancelled = await(client, std::move(pending));
        ASSERT_TRUE(cancelled.hasError());
        EXPECT_EQ(cancelled.error().status().value, badRequestCancelledByClient);
    }
}

// With the client gone, the local handle throws, but the remote one still returns its Error. The
// remote check therefore comes before the owner check and needs no living client.
TEST(NodeValues, OwnerGoneThrowsExceptForRemoteHandles) {
    ServerInfo info = ServerInfo::shared();
    std::optional<Node<Client>> local;
    std::optional<Node<Client>> remote;
    {
        Client client = connectedClient(info);
        local.emplace(client.node(nodeOf(info, "Writable")));
        remote.emplace(client.node(remoteId(nodeOf(info, "Writable"))));
    }
    expectThrows([&] { (void)local->readValue(); }, badShutdown, "Node owner no longer exists: BadShutdown");
    // The asynchronous form throws at the call as well, with no result to await.
    expectThrows([&] { (void)local->readValueAsync(); }, badShutdown, nullptr);
    Result<Variant> read = remote->readValue();
    ASSERT_TRUE(read.hasError());
    EXPECT_EQ(read.error().status().value, badServerIndexInvalid);
}

// Checks two more attributes, each on a node whose class has it and on one whose class lacks it.
TEST(NodeAccessors, LaterAttributes) {
    ServerInfo info = ServerInfo::shared();
    Client client = connectedClient(info);
    Node<Client> writable = client.node(nodeOf(info, "Writable"));
    Node<Client> folder = client.node(nodeOf(info, "Interop"));
    Node<Client> buildInfo = client.node(NodeId(0, UA_NS0ID_BUILDINFO));

    EXPECT_TRUE(writable.readAccessLevelEx() & 0x02 /* CurrentWrite */);
    Variant definition = buildInfo.readDataTypeDefinition();
    // The definition may arrive as a plain structure or wrapped in a decoded extension object.
    // Both are accepted, and the wrapper is opened only after its type has been checked.
    EXPECT_TRUE(definition.isType<StructureDefinition>() ||
                (definition.isType<ExtensionObject>() &&
                 definition.scalar<ExtensionObject>().isDecoded<StructureDefinition>()));
    expectThrows([&] { folder.readAccessLevelEx(); }, badNodeClassInvalid,
                 "Attribute requires a Variable: BadNodeClassInvalid");
    expectThrows([&] { writable.readDataTypeDefinition(); }, badNodeClassInvalid,
                 "Attribute requires a DataType: BadNodeClassInvalid");
}

TEST(NodeNavigation, PathsTypesDefinitionsAndAsynchronousCalls) {
    ServerInfo info = ServerInfo::shared();
    Client client = connectedClient(info);
    NodeId writableId = nodeOf(info, "Writable");
    // The namespace index is taken from a known id because the server assigns it, so a fixed
    // number could be wrong.
    UA_UInt16 ns = writableId.namespaceIndex;
    Node<Client> root = client.node(nodeOf(info, "Interop"));

    // Browse-path targets by name, names, path and text; a text that does not parse throws before sending.
    std::vector<QualifiedName> names{QualifiedName(ns, "Methods"), QualifiedName(ns, "Add")};
    EXPECT_EQ(root.translateBrowsePath(QualifiedName(ns, "Writable"))[0].nodeId, writableId);
    EXPECT_EQ(root.translateBrowsePath(names)[0].nodeId, nodeOf(info, "Methods.Add"));
    // Each name needs its own namespace prefix, or it would be looked up in namespace 0. With an
    // index of 2 the text is "/2:Methods/2:Add", the same path as the list of names above.
    std::string text = "/" + std::to_string(ns) + ":Methods/" + std::to_string(ns) + ":Add";
    EXPECT_EQ(root.translateBrowsePath(String(text))[0].nodeId, nodeOf(info, "Methods.Add"));
    // The "<" opens a reference type that is never closed, so the text cannot be parsed.
    StatusCodeException unparsed = thrownBy([&] { (void)root.translateBrowsePath(String("/a/<")); });
    EXPECT_EQ(unparsed.message(), "RelativePath parsing failed");
    Result<array<ExpandedNodeId>> pathTargets = await(client, root.translateBrowsePathAsync(String(text)));
    ASSERT_FALSE(pathTargets.hasError());
    EXPECT_EQ(pathTargets.value().size(), 1u);

    Result<Node<Client>> found = await(client, root.browseChildAsync(QualifiedName(ns, "Writable")));
    ASSERT_FALSE(found.hasError());
    EXPECT_EQ(found.value().id().nodeId, writableId);
    // A child found by browsing keeps the object it was found under. The method call at the end of
    // this test relies on that.
    ASSERT_NE(found.value().objectContext(), nullptr);
    // A name that matches nothing is an Error in the result and not an empty handle. Any Bad
    // status will do.
    Result<Node<Client>> missing = await(client, root.browseChildAsync(QualifiedName(ns, "Nothing")));
    ASSERT_TRUE(missing.hasError());
    EXPECT_TRUE(missing.error().status().isBad());

    // Type definitions: a variable's and an object's HasTypeDefinition, a type's supertype; methods have none.
    struct TypeCase {
        const char *name;
        NodeId node;
        NodeId expected;
    } types[] = {
        {"variable", writableId, NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE)},
        {"folder", nodeOf(info, "Interop"), NodeId(0, UA_NS0ID_FOLDERTYPE)},
        {"object type", NodeId(0, UA_NS0ID_FOLDERTYPE), NodeId(0, UA_NS0ID_BASEOBJECTTYPE)},
    };
    // One accessor serves both meanings: instances give the type they were made from, and a type
    // gives the type above it. FolderType thus appears as the answer for the folder and as the
    // question for BaseObjectType.
    for (const TypeCase &c : types) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.node(c.node).typeDefinition(), c.expected);
    }
    expectThrows([&] { client.node(nodeOf(info, "Methods.Add")).typeDefinition(); }, badNodeClassInvalid,
                 "NodeClass has no type definition: BadNodeClassInvalid");

    StructureDefinition buildInfo = client.node(NodeId(0, UA_NS0ID_BUILDINFO)).structureDefinition();
    EXPECT_GT(buildInfo.fieldsSize, 0u);
    // ServerState is an enumeration. It has a data type definition, but not one that describes a
    // structure, hence the type mismatch.
    expectThrows([&] { client.node(NodeId(0, UA_NS0ID_SERVERSTATE)).structureDefinition(); }, 0x80740000,
                 "DataTypeDefinition is not a StructureDefinition: BadTypeMismatch");

    // A method found under its object is called asynchronously without an object handle.
    Node<Client> add = client.node(nodeOf(info, "Methods")).browseChild(QualifiedName(ns, "Add"));
    // The object is taken from the context that browseChild left in the handle, and 1.5 + 2.0
    // gives 3.5.
    Result<CallResult> sum = await(client, add.callAsync(std::vector<Variant>{Variant(1.5), Variant(2.0)}));
    ASSERT_FALSE(sum.hasError());
    EXPECT_EQ(sum.value().outputArguments[0].scalar<double>(), 3.5);
    // A second client on the same server. The object's id is valid there too, so the refusal rests
    // on the differing owners and not on the ids.
    Client other = connectedClient(info);
    expectThrows([&] { (void)add.callAsync(other.node(nodeOf(info, "Methods"))); }, 0x80AB0000,
                 "Method and object belong to different owners: BadInvalidArgument");
    // The same method reached by its id has no parent recorded. With no object given either, there
    // is nothing to call it on, and it throws at the call.
    expectThrows([&] { (void)client.node(nodeOf(info, "Methods.Add")).callAsync(); }, 0x80750000,
                 "Method node has no object context: BadMethodInvalid");
}
