// Pending operations and leases, and the address-space, value and method operations that answer without a
// server: request checks, the not-connected answer, attribute templates and value conversions.
#include <gtest/gtest.h>

#include "ConnectionTestSupport.hpp"

#include "zenk/orvel/services/PendingOperations.hpp"
#include "zenk/orvel/services/ValueService.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <deque>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

struct Registry {
    std::deque<std::function<void()>> tasks;
    PendingOperations operations{[this](std::function<void()> task) { tasks.push_back(std::move(task)); }};
    std::vector<std::pair<std::uint64_t, OperationResult>> replies;

    std::uint64_t begin() {
        auto slot = std::make_shared<std::uint64_t>(0);
        const std::uint64_t handle =
            operations.begin([this, slot](OperationResult r) { replies.emplace_back(*slot, std::move(r)); });
        *slot = handle;
        return handle;
    }
    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

TEST(PendingOperations, HandlesCountFromOneAndReplyOnceThroughAPostedTask) {
    Registry r;
    EXPECT_EQ(r.begin(), 1u);
    EXPECT_EQ(r.begin(), 2u);
    EXPECT_EQ(r.begin(), 3u);
    r.operations.complete(2, OperationResult{0, Json{{"a", 1}}});
    EXPECT_TRUE(r.replies.empty()) << "never answered from inside complete";
    r.operations.complete(2, OperationResult{badDecodingError, Json::object()});
    r.operations.complete(99, OperationResult{});
    r.drain();
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.replies[0].first, 2u);
    EXPECT_EQ(r.replies[0].second.statusCode, 0u);
}

TEST(PendingOperations, LeasesDieWithTheirOwnerAttemptOrOperation) {
    Registry r;
    auto owner = std::make_shared<int>(0);
    auto attempt = std::make_shared<int>(0);
    const std::uint64_t a = r.begin();
    const std::uint64_t b = r.begin();
    const std::uint64_t c = r.begin();
    const OperationLease first = r.operations.acquireLease(a, OperationLease(owner, attempt));
    auto otherOwner = std::make_shared<int>(0);
    const OperationLease second = r.operations.acquireLease(a, OperationLease(otherOwner, {}));
    const OperationLease leaseB = r.operations.acquireLease(b, OperationLease(owner, attempt));
    EXPECT_TRUE(first.isAlive());
    EXPECT_TRUE(second.isAlive()) << "the second call's argument plays no part";
    EXPECT_FALSE(r.operations.acquireLease(77, OperationLease(owner, attempt)).isAlive());
    EXPECT_FALSE(OperationLease(owner, std::weak_ptr<int>()).isAlive()) << "no attempt token";
    EXPECT_FALSE(OperationLease().isAlive());

    // failBound answers the bound operations only; their leases die, the unbound one stays pending.
    r.operations.failBound(badConnectionClosed);
    EXPECT_FALSE(first.isAlive());
    EXPECT_FALSE(second.isAlive());
    EXPECT_FALSE(leaseB.isAlive());
    r.drain();
    ASSERT_EQ(r.replies.size(), 2u);
    for (const auto &[handle, result] : r.replies) {
        EXPECT_EQ(result.statusCode, badConnectionClosed);
        EXPECT_EQ(result.result, Json::object());
    }
    EXPECT_EQ(r.operations.size(), 1u);

    // A lease dies with its attempt token and with its owner.
    const OperationLease leaseC = r.operations.acquireLease(c, OperationLease(owner, attempt));
    EXPECT_TRUE(leaseC.isAlive());
    attempt.reset();
    EXPECT_FALSE(leaseC.isAlive());
}

TEST(PendingOperations, CloseDropsEverythingAndRepliesAlreadyPosted) {
    Registry r;
    const std::uint64_t a = r.begin();
    r.begin();
    r.operations.complete(a, OperationResult{});
    r.operations.close();
    EXPECT_EQ(r.begin(), 0u);
    r.drain();
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(r.operations.size(), 0u);
}

TEST(PendingOperations, StatusTextsAndAssignIfPresent) {
    EXPECT_EQ(statusCodeText(0x808A0000), "BadNotConnected (0x808A0000)");
    EXPECT_EQ(statusCodeText(0), "Good (0x00000000)");
    EXPECT_EQ(statusCodeText(0x808A0012), "BadNotConnected (0x808A0012)");
    EXPECT_EQ(statusCodeText(0x8FFF0000), "Unknown StatusCode (0x8FFF0000)");
    std::string target = "kept";
    EXPECT_FALSE(assignIfPresent(std::nullopt, target));
    EXPECT_EQ(target, "kept");
    EXPECT_TRUE(assignIfPresent(std::string("new"), target));
    EXPECT_EQ(target, "new");
}

struct OfflineCase {
    const char *name;
    const char *operation;
    Json arguments;
    std::uint32_t status;
};

Json browseArguments(Json extra, Json node = Json{{"nodeId", "i=85"}}) {
    Json out{{"view", Json::object()}, {"requestedMaxReferencesPerNode", 0}, {"nodeToBrowse", std::move(node)}};
    for (auto &[k, v] : extra.items()) out[k] = v;
    return out;
}

// Without a connection: the request checks that come first, then BadNotConnected; never a reply inside submit.
TEST(ServicesOffline, RequestChecksComeBeforeTheConnection) {
    SessionHarness h;
    const Json history{{"nodeId", "ns=2;s=History"},
                       {"startTime", "2024-01-01T00:00:00Z"},
                       {"endTime", "2024-01-02T00:00:00Z"},
                       {"maxValues", 10},
                       {"returnBounds", false},
                       {"timestampsToReturn", 2},
                       {"indexRange", ""}};
    auto with = [](Json base, const char *key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    const OfflineCase cases[] = {
        {"browse plain", "Browse", browseArguments(Json::object()), badNotConnected},
        {"browse pageSize 1000", "Browse", browseArguments(Json{{"pageSize", 1000}}), badNotConnected},
        {"browse pageSize 1001", "Browse", browseArguments(Json{{"pageSize", 1001}}), badDecodingError},
        {"browse pageSize 0", "Browse", browseArguments(Json{{"pageSize", 0}}), badDecodingError},
        {"browse offset 100000", "Browse", browseArguments(Json{{"pageSize", 5}, {"offset", 100000}}), badNotConnected},
        {"browse offset 100001", "Browse", browseArguments(Json{{"pageSize", 5}, {"offset", 100001}}),
         badDecodingError},
        {"browse offset without pageSize", "Browse", browseArguments(Json{{"offset", 0}}), badDecodingError},
        {"browse collectAll with pageSize", "Browse", browseArguments(Json{{"pageSize", 5}, {"collectAll", true}}),
         badDecodingError},
        {"browse mask 256", "Browse", browseArguments(Json::object(), Json{{"nodeId", "i=85"}, {"nodeClassMask", 256}}),
         badDecodingError},
        {"browse direction 3", "Browse",
         browseArguments(Json::object(), Json{{"nodeId", "i=85"}, {"browseDirection", 3}}), badBrowseDirectionInvalid},
        {"browse direction 2", "Browse",
         browseArguments(Json::object(), Json{{"nodeId", "i=85"}, {"browseDirection", 2}}), badNotConnected},
        {"path, even malformed", "ResolveBrowsePath", Json{{"path", "<<<"}}, badNotConnected},
        {"add node class 3", "AddNode",
         Json{{"parentNodeId", "i=85"},
              {"referenceTypeId", "i=35"},
              {"requestedNewNodeId", "ns=1;i=0"},
              {"browseName", "1:X"},
              {"nodeClass", 3},
              {"nodeAttributesJson", "{}"},
              {"typeDefinition", "i=61"}},
         badDecodingError},
        {"add node malformed ids", "AddNode",
         Json{{"parentNodeId", "??"},
              {"referenceTypeId", "??"},
              {"requestedNewNodeId", "??"},
              {"browseName", "1:X"},
              {"nodeClass", 1},
              {"nodeAttributesJson", "{}"},
              {"typeDefinition", "??"}},
         badNotConnected},
        {"add reference class 0", "AddReference",
         Json{{"sourceNodeId", "i=85"},
              {"referenceTypeId", "i=35"},
              {"isForward", true},
              {"targetServerUri", ""},
              {"targetNodeId", "i=84"},
              {"targetNodeClass", 0}},
         badNotConnected},
        {"add reference class 3", "AddReference",
         Json{{"sourceNodeId", "i=85"},
              {"referenceTypeId", "i=35"},
              {"isForward", true},
              {"targetServerUri", ""},
              {"targetNodeId", "i=84"},
              {"targetNodeClass", 3}},
         badDecodingError},
        {"read attribute 2^32", "Read",
         Json{{"maxAge", 0},
              {"timestampsToReturn", 2},
              {"nodeToRead", {{"nodeId", "i=85"}, {"attributeId", 4294967296}}}},
         badDecodingError},
        {"read attribute 0", "Read",
         Json{{"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", "i=85"}, {"attributeId", 0}}}},
         badNotConnected},
        {"typed read attribute 28", "ReadTypedValue", Json{{"nodeId", "i=85"}, {"attributeId", 28}}, badDecodingError},
        {"typed read", "ReadTypedValue", Json{{"nodeId", "i=85"}}, badNotConnected},
        {"history maxValues 0", "HistoryReadRaw", with(history, "maxValues", 0), badDecodingError},
        {"history maxValues 10001", "HistoryReadRaw", with(history, "maxValues", 10001), badDecodingError},
        {"history maxValues 10000", "HistoryReadRaw", with(history, "maxValues", 10000), badNotConnected},
        {"history timestamps 4", "HistoryReadRaw", with(history, "timestampsToReturn", 4), badDecodingError},
        {"history empty node", "HistoryReadRaw", with(history, "nodeId", ""), badDecodingError},
        {"history release without point", "HistoryReadRaw", with(history, "releaseContinuationPoint", true),
         badDecodingError},
        {"method signature", "ReadMethodSignature", Json{{"methodId", "not a node id"}}, badNotConnected},
        {"call", "CallTyped", Json{{"objectId", "?"}, {"methodId", "?"}, {"inputArguments", Json::array({""})}},
         badNotConnected},
        {"resolve server type", "ResolveDataType", Json{{"dataTypeId", "ns=2;i=3001"}}, badDataTypeIdUnknown},
        {"resolve not a node id", "ResolveDataType", Json{{"dataTypeId", "%%%"}}, badDataTypeIdUnknown},
        {"normalize Variant", "NormalizeValueJson",
         Json{{"valueJson", "1"}, {"format", "Variant"}, {"dataTypeId", "ns=0;i=6"}}, badInvalidArgument},
        {"normalize empty", "NormalizeValueJson",
         Json{{"valueJson", ""}, {"format", "raw"}, {"dataTypeId", "ns=0;i=6"}}, badDecodingError},
        {"convert Encode", "ConvertValueEncoding",
         Json{{"direction", "Encode"},
              {"encoding", "json"},
              {"format", "raw"},
              {"value", "1"},
              {"dataTypeId", "ns=0;i=6"}},
         badInvalidArgument},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OperationResult result = h.run(c.operation, c.arguments);
        EXPECT_EQ(result.statusCode, c.status) << statusCodeText(result.statusCode);
        EXPECT_EQ(result.result, Json::object());
    }
    EXPECT_FALSE(h.answeredInsideSubmit);
    EXPECT_TRUE(
        h.sink->contains("Browse rejected before dispatch: client=false, connected=false, disconnecting=false"));
}

TEST(ServicesOffline, AddNodeAttributeTemplates) {
    SessionHarness h;
    struct Case {
        std::uint64_t nodeClass;
        const char *browseName;
        std::uint32_t status;
        const char *dataTypeId;
    };
    const Case cases[] = {
        {0, "X", badDecodingError, nullptr},
        {3, "X", badDecodingError, nullptr},
        {256, "X", badDecodingError, nullptr},
        {4294967297ull, "X", badDecodingError, nullptr},
        {1, "2:Pump", 0, "ns=0;i=352"},
        {2, "Level", 0, "ns=0;i=355"},
        {4, "Start", 0, "ns=0;i=358"},
        {8, "T", 0, "ns=0;i=361"},
        {16, "VT", 0, "ns=0;i=364"},
        {32, "R", 0, "ns=0;i=367"},
        {64, "D", 0, "ns=0;i=370"},
        {128, "V", 0, "ns=0;i=373"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.nodeClass) + " " + c.browseName);
        const OperationResult r =
            h.run("PrepareAddNodeAttributes", Json{{"nodeClass", c.nodeClass}, {"browseName", c.browseName}});
        EXPECT_EQ(r.statusCode, c.status) << statusCodeText(r.statusCode);
        if (!c.dataTypeId) {
            EXPECT_EQ(r.result, Json::object());
            continue;
        }
        std::vector<std::string> keys;
        for (auto &[k, v] : r.result.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"valueJson", "dataTypeId", "runtimeDataTypeId", "schemas",
                                                  "schemaComplete", "writable", "constraint", "valueKind"}));
        EXPECT_EQ(r.result["dataTypeId"], c.dataTypeId);
        EXPECT_EQ(r.result["runtimeDataTypeId"], c.dataTypeId);
        EXPECT_EQ(r.result["writable"], true);
        EXPECT_EQ(r.result["valueKind"], "variant");
        EXPECT_EQ(r.result["constraint"], (Json{{"dataTypeId", c.dataTypeId},
                                                {"valueRank", -1},
                                                {"arrayDimensions", Json::array()},
                                                {"noSubDataTypes", true}}));
        const Json value = Json::parse(r.result["valueJson"].get<std::string>());
        const std::string text = value.dump();
        EXPECT_NE(text.find("\"SpecifiedAttributes\":64"), std::string::npos) << text;
        const std::string name = std::string(c.browseName).substr(std::string(c.browseName).find(':') + 1);
        EXPECT_NE(text.find("\"Text\":\"" + name + "\""), std::string::npos) << text;
        if (c.nodeClass == 2) {
            EXPECT_NE(text.find("\"AccessLevel\":97"), std::string::npos) << text;
            EXPECT_NE(text.find("\"ValueRank\":-1"), std::string::npos) << text;
            EXPECT_NE(text.find("i=24"), std::string::npos) << text;
        }
        // The same arguments give the same answer.
        EXPECT_EQ(
            h.run("PrepareAddNodeAttributes", Json{{"nodeClass", c.nodeClass}, {"browseName", c.browseName}}).result,
            r.result);
    }
}

TEST(ServicesOffline, ConversionsWithoutAConnection) {
    SessionHarness h;
    const OperationResult all = h.run("ResolveDataType", Json::object());
    ASSERT_EQ(all.statusCode, 0u);
    ASSERT_EQ(all.result.size(), 1u);
    EXPECT_TRUE(all.result["schemas"].is_array());
    EXPECT_EQ(h.run("ResolveDataType", Json{{"dataTypeId", ""}}).result, all.result);
    const OperationResult text = h.run("ResolveDataType", Json{{"dataTypeId", "ns=0;i=12"}});
    EXPECT_EQ(text.statusCode, 0u);
    EXPECT_TRUE(text.result["schemas"].is_array());

    const OperationResult normalized =
        h.run("NormalizeValueJson", Json{{"valueJson", "7"}, {"format", "raw"}, {"dataTypeId", "ns=0;i=6"}});
    ASSERT_EQ(normalized.statusCode, 0u) << statusCodeText(normalized.statusCode);
    EXPECT_EQ(normalized.result, (Json{{"valueJson", R"({"UaType":6,"Value":7})"}, {"runtimeDataTypeId", "ns=0;i=6"}}));
    const std::string valueJson = normalized.result["valueJson"];

    const OperationResult encoded = h.run("ConvertValueEncoding", Json{{"direction", "encode"},
                                                                       {"encoding", "binary"},
                                                                       {"format", "variant"},
                                                                       {"value", valueJson},
                                                                       {"dataTypeId", "ns=0;i=6"}});
    ASSERT_EQ(encoded.statusCode, 0u) << statusCodeText(encoded.statusCode);
    const OperationResult decoded = h.run("ConvertValueEncoding", Json{{"direction", "decode"},
                                                                       {"encoding", "binary"},
                                                                       {"format", "variant"},
                                                                       {"value", encoded.result["encodedValue"]},
                                                                       {"dataTypeId", "ns=0;i=6"}});
    ASSERT_EQ(decoded.statusCode, 0u) << statusCodeText(decoded.statusCode);
    EXPECT_EQ(decoded.result, normalized.result);
}

TEST(ServicesOffline, ResolveBrowsePathOfANodeIdAloneWithoutServer) {
    // Not connected: even a bare node id is BadNotConnected (the connection check comes first).
    SessionHarness h;
    EXPECT_EQ(h.run("ResolveBrowsePath", Json{{"path", "i=85"}}).statusCode, badNotConnected);
}

// Every value of a history response is kept, with the continuation point as Base64: the server resumes after
// the last value it sent, so a value left out here could never be read again.
TEST(HistoryValues, EveryValueIsKeptWithTheContinuationPoint) {
    constexpr std::size_t many = 12000; // more than any maxValues a page may ask for
    zenk::HistoryReadResult result;
    UA_HistoryData data{};
    data.dataValues = static_cast<UA_DataValue *>(UA_Array_new(many, &UA_TYPES[UA_TYPES_DATAVALUE]));
    data.dataValuesSize = many;
    for (std::size_t i = 0; i < many; ++i) {
        UA_Double v = static_cast<UA_Double>(i);
        UA_Variant_setScalarCopy(&data.dataValues[i].value, &v, &UA_TYPES[UA_TYPES_DOUBLE]);
        data.dataValues[i].hasValue = true;
    }
    UA_ExtensionObject_setValue(&result.historyData, &data, &UA_TYPES[UA_TYPES_HISTORYDATA]);
    const zenk::ByteString point("\x01\x02\x03", 3);
    UA_ByteString_copy(&point, &result.continuationPoint);
    const HistoryReadRawResult out = ValueService::historyValues(result);
    UA_HistoryData_clear(&data);
    result.historyData = UA_ExtensionObject{};
    ASSERT_EQ(out.values.size(), many);
    EXPECT_EQ(out.values.front(), R"({"UaType":11,"Value":0})");
    EXPECT_EQ(out.values.back(), R"({"UaType":11,"Value":11999})");
    EXPECT_EQ(out.continuationPoint, "AQID");
    EXPECT_TRUE(out.truncated);

    zenk::HistoryReadResult empty;
    const HistoryReadRawResult none = ValueService::historyValues(empty);
    EXPECT_TRUE(none.values.empty());
    EXPECT_FALSE(none.truncated);
    EXPECT_EQ(none.continuationPoint, "");

    zenk::HistoryReadResult other;
    UA_Double d = 1;
    UA_ExtensionObject_setValueCopy(&other.historyData, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_THROW((void)ValueService::historyValues(other), std::uint32_t);
}

} // namespace
