// Node handle attribute accessors against the node-opcua fixture.
#include <gtest/gtest.h>

#include "zenk_test_util.hpp"

#include <ua/nodeids.h>

using namespace zenk_test;
using zo::interop::ServerInfo;

namespace {
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badShutdown = 0x800C0000;

void expectThrows(const std::function<void()> &call, UA_StatusCode status, const char *text) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().value, status) << e.what();
        if (text) EXPECT_STREQ(e.what(), text);
    }
}
} // namespace

TEST(NodeAccessors, ReadAndWriteThroughTheClient) {
    ServerInfo info = ServerInfo::shared();
    Client client = connectedClient(info);
    Node<Client> writable = client.node(nodeOf(info, "Writable"));
    EXPECT_EQ(writable.readBrowseName().name.toStdString(), "Writable");
    EXPECT_EQ(writable.readDisplayName().text.toStdString(), "Writable");
    EXPECT_EQ(writable.readDataType(), NodeId(0, UA_NS0ID_DOUBLE));
    EXPECT_EQ(writable.readValueRank(), -1);
    EXPECT_TRUE(writable.readAccessLevel() & 0x02 /* CurrentWrite */);
    EXPECT_FALSE(writable.readHistorizing());
    (void)writable.readMinimumSamplingInterval();
    (void)writable.readWriteMask();

    DataValue written(Variant(42.25));
    writable.writeDataValue(written);
    EXPECT_EQ(writable.readDataValue().value.scalar<double>(), 42.25);

    Node<Client> add = client.node(nodeOf(info, "Methods.Add"));
    EXPECT_TRUE(add.readExecutable());
    EXPECT_TRUE(add.readUserExecutable());
    Node<Client> server = client.node(NodeId(0, UA_NS0ID_SERVER));
    EXPECT_EQ(server.readEventNotifier() & 1, 1);
    Node<Client> baseType = client.node(NodeId(0, UA_NS0ID_BASEDATATYPE));
    EXPECT_TRUE(baseType.readIsAbstract());
    Node<Client> organizes = client.node(NodeId(0, UA_NS0ID_ORGANIZES));
    EXPECT_FALSE(organizes.readSymmetric());
    EXPECT_EQ(organizes.readInverseName().text.toStdString(), "OrganizedBy");
    Node<Client> matrix = client.node(NodeId(info.variable("Matrix.Int32")["nodeId"].get<std::string>()));
    array<UInt32> dims = matrix.readArrayDimensions();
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
    expectThrows([&] { add.writeExecutable(false); }, 0x803B0000, nullptr); // BadNotWritable from the server
    try {
        client.node(NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE)).writeDisplayName(LocalizedText(String("x")));
        ADD_FAILURE() << "the server accepted the write";
    } catch (const StatusCodeException &e) {
        EXPECT_TRUE(e.statusCode().isBad());
    }
}

TEST(NodeAccessors, HandlesReportTheirOwnerGone) {
    ServerInfo info = ServerInfo::shared();
    std::optional<Node<Client>> handle;
    {
        Client client = connectedClient(info);
        handle.emplace(client.node(nodeOf(info, "Writable")));
        EXPECT_EQ(handle->readBrowseName().name.toStdString(), "Writable");
    }
    expectThrows([&] { handle->readDisplayName(); }, badShutdown, "Node owner no longer exists: BadShutdown");
    expectThrows([&] { handle->readBrowseName(); }, badShutdown, nullptr); // even with the name cached
}
