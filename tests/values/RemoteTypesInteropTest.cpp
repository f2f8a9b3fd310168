// The node-opcua fixture's own data types: a structure, an enumeration, a bit-mask integer and an
// OptionSet structure resolved, described, decoded, shown, edited and written back unchanged.
#include <gtest/gtest.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <ua/encoding_binary.h>
#include "interop_support.hpp"
#include "zenk/client.hpp"
#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"

namespace zenk::orvel {
namespace {

using zo::interop::ServerInfo;

// Discards the client's log messages, so that test output holds just the results.
struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// The server description is shared by the suite, while each test gets its own connected client and
// empty metadata. What one test resolves is therefore not already present in the next.
class RemoteTypesInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    // Custom types hang on the client's configuration, so a new client starts without those an
    // earlier test resolved.
    void SetUp() override {
        ClientConfig config;
        config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
        client = std::make_unique<Client>(info->endpointUrl.c_str(), std::move(config));
        client->connect();
    }
    NodeId node(const char *name) const { return NodeId(info->nodeId(name)); }
    // Variables are described as JSON objects, and their id is kept as text that NodeId parses.
    NodeId variable(const char *name) const { return NodeId(info->variable(name).at("nodeId").get<std::string>()); }
    // Builds the same text as RemoteTypeMetadata::keyOf does for a string id. The two match only
    // when the metadata holds the server's namespace table; otherwise keyOf falls back on the
    // index form.
    std::string key(const char *name) const { return "nsu=" + info->namespaceUri + ";s=" + name; }
    // Decoding JSON into one of the server's structures needs these types, so a test resolves them
    // before it passes this list to variantFromJson.
    const UA_DataTypeArray *custom() { return client->config().customDataTypes(); }
    // Lists what the metadata holds, as the message of a failed expectation.
    std::string dump() const {
        std::string out = "namespaces:";
        for (const auto &uri : metadata.namespaceUris) out += " " + uri;
        out += "\nfields:";
        for (const auto &[k, v] : metadata.fieldsByType) out += " " + k;
        out += "\nerrors:";
        for (const auto &[k, v] : metadata.typeErrors) out += " " + k + "=" + v;
        out += "\ncompleted:";
        for (const auto &k : metadata.completedTypes) out += " " + k;
        return out;
    }

    static ServerInfo *info;
    std::unique_ptr<Client> client;
    RemoteTypeMetadata metadata;
};
ServerInfo *RemoteTypesInterop::info = nullptr;

// Gives the binary encoding of a Variant as a string, so that two values can be compared with
// their types and array lengths included.
std::string binaryOf(const UA_Variant &value) {
    // The zeroed ByteString makes UA_encodeBinary allocate the buffer itself, which is why it is
    // cleared after the bytes are copied out.
    UA_ByteString bytes{};
    EXPECT_EQ(UA_encodeBinary(&value, &UA_TYPES[UA_TYPES_VARIANT], &bytes), UA_STATUSCODE_GOOD);
    std::string out(reinterpret_cast<const char *>(bytes.data), bytes.length);
    UA_ByteString_clear(&bytes);
    return out;
}

TEST_F(RemoteTypesInterop, StructureWithEnumerationFieldIsBuiltAndDescribed) {
    const UA_DataType *record = resolveRemoteDataType(*client, node("DataType.InteropRecord"), metadata);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->typeKind, UA_DATATYPEKIND_STRUCTURE);
    // Stops the test here if the count is wrong, since members[4] is read next.
    ASSERT_EQ(record->membersSize, 5u);
    ASSERT_NE(record->members[4].memberType, nullptr);
    EXPECT_EQ(record->members[4].memberType->typeKind, UA_DATATYPEKIND_ENUM); // the field type came first
    ASSERT_EQ(metadata.fieldsByType.count(key("InteropRecord")), 1u) << dump();
    // Samples is a one-dimensional array. The metadata keeps its rank, as a UA_DataTypeMember
    // tells only whether a member is an array.
    EXPECT_EQ(metadata.fieldsByType[key("InteropRecord")][3].valueRank, 1);

    const nlohmann::json schemas = nlohmann::json::parse(typeSchemas({record}, &metadata).schemas);
    // Entries 0 to 24 come ahead of the requested type. The record is at 25, and the enumeration
    // it refers to follows at 26.
    const auto &schema = schemas[25];
    EXPECT_EQ(schema["name"], "InteropRecord");
    EXPECT_EQ(schema["fields"][3]["name"], "Samples");
    // In an OPC UA definition a dimension of 0 means that the length is not fixed.
    EXPECT_EQ(schema["fields"][3]["arrayDimensions"], (nlohmann::json{0}));
    const auto &level = schemas[26];
    EXPECT_EQ(level["kind"], "enum");
    // Enumeration values are written as text and need not be consecutive: High is 5, not 2.
    EXPECT_EQ(level["enumValues"],
              nlohmann::json::parse(
                  R"([{"name":"Off","value":"0"},{"name":"Low","value":"1"},{"name":"High","value":"5"}])"));
    // A second resolution reads nothing new and returns the same description.
    EXPECT_EQ(resolveRemoteDataType(*client, node("DataType.InteropRecord"), metadata), record);
}

TEST_F(RemoteTypesInterop, ValuesReadShownEditedAndWrittenBackUnchanged) {
    // The structures are resolved before any value is read, because the client can decode an
    // extension object only into a type it knows; otherwise the body stays encoded.
    ASSERT_NE(resolveRemoteDataType(*client, node("DataType.InteropRecord"), metadata), nullptr);
    ASSERT_NE(resolveRemoteDataType(*client, node("DataType.InteropOptionSet"), metadata), nullptr);
    for (const char *name : {"Custom.Record", "Custom.RecordArray", "Custom.Level", "Custom.OptionSet"}) {
        SCOPED_TRACE(name);
        const Variant read = client->readValue(variable(name));
        // The declared type comes from the variable's DataType attribute, not from the value. For
        // Custom.Level the two differ.
        const UA_DataType *declared = resolveRemoteDataType(*client, client->readDataType(variable(name)), metadata);
        ASSERT_NE(declared, nullptr);
        const EncodedTypedValue typed = typedValueFromVariant(read, declared, &metadata);
        EXPECT_TRUE(typed.schemaComplete);
        // An enumeration travels as a plain Int32, so its runtime id is that of Int32. The
        // structures report their own id.
        EXPECT_EQ(typed.runtimeDataTypeId,
                  nodeIdText(declared->typeKind == UA_DATATYPEKIND_ENUM ? UA_TYPES[UA_TYPES_INT32].typeId
                                                                        : declared->typeId));
        // The page edits the JSON; unchanged JSON decodes to the same bytes, which are written back.
        const Variant edited = variantFromJson(
            encodeJsonText(static_cast<const UA_Variant *>(&read), &UA_TYPES[UA_TYPES_VARIANT]), custom());
        // Comparing bytes shows that nothing is lost on the way through JSON, and the write below
        // then leaves the shared server's value as it was.
        EXPECT_EQ(binaryOf(edited), binaryOf(read));
        client->writeValue(variable(name), edited);
        EXPECT_EQ(binaryOf(client->readValue(variable(name))), binaryOf(read));
    }
    // The option set is shown with the names of its bits.
    const Variant optionSet = client->readValue(variable("Custom.OptionSet"));
    const std::string optionSchemas =
        typedValueFromVariant(optionSet, resolveRemoteDataType(*client, node("DataType.InteropOptionSet"), metadata),
                              &metadata)
            .schemas;
    EXPECT_NE(optionSchemas.find(R"("integerSemantic":{"kind":"optionSet","name":"InteropOptionSet")"),
              std::string::npos);
    const Variant record = client->readValue(variable("Custom.Record"));
    // Without a declared type, the id is taken from the structure found inside the extension
    // object.
    EXPECT_EQ(typedValueFromVariant(record, nullptr, &metadata).runtimeDataTypeId,
              "ns=" + std::to_string(info->namespaceIndex) + ";s=InteropRecord");
}

// On a server of its own: other tests read the shared server's record concurrently.
TEST_F(RemoteTypesInterop, EditedRecordIsWrittenAndReadBack) {
    zo::interop::PrivateServer server;
    // The reference points into the private server, so it is valid only while that object lives.
    const ServerInfo &own = server.start();
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    // Replaces the client that SetUp connected to the shared server. The metadata is still empty
    // at this point, so it fills from the private server alone.
    client = std::make_unique<Client>(own.endpointUrl.c_str(), std::move(config));
    client->connect();
    // The ids come from own, because the fixture's node() and variable() look names up in the
    // shared server's description.
    ASSERT_NE(resolveRemoteDataType(*client, NodeId(own.nodeId("DataType.InteropRecord")), metadata), nullptr);
    const NodeId id(own.variable("Custom.Record").at("nodeId").get<std::string>());
    const Variant original = client->readValue(id);
    const std::string json = encodeJsonText(static_cast<const UA_Variant *>(&original), &UA_TYPES[UA_TYPES_VARIANT]);
    const std::size_t at = json.find(R"("Name":"seven")");
    ASSERT_NE(at, std::string::npos) << json;
    std::string edited = json;
    // 14 is the length of the text found above: 6 for the quoted Name, 1 for the colon and 7 for
    // the quoted seven.
    edited.replace(at, 14, R"("Name":"edited")");
    client->writeValue(id, variantFromJson(edited, custom()));
    const Variant back = client->readValue(id);
    // Comparing the whole text shows that the new name arrived and that the other fields kept
    // their values.
    EXPECT_EQ(encodeJsonText(static_cast<const UA_Variant *>(&back), &UA_TYPES[UA_TYPES_VARIANT]), edited);
    // The server is a local and ends with this body, while the client is a fixture member that
    // would outlive it. Resetting it here lets it disconnect while the server is still running.
    client.reset();
}

TEST_F(RemoteTypesInterop, OptionSetNamesItsBits) {
    const UA_DataType *optionSet = resolveRemoteDataType(*client, node("DataType.InteropOptionSet"), metadata);
    ASSERT_NE(optionSet, nullptr);
    EXPECT_TRUE(isOptionSetStructure(optionSet));
    // Operator [] on the next line would insert an empty entry for a missing key, so the presence
    // of the key is checked first.
    ASSERT_EQ(metadata.integerSemantics.count(key("InteropOptionSet")), 1u);
    const IntegerSemantic &semantic = metadata.integerSemantics[key("InteropOptionSet")];
    // Two bytes give 16 bits, though only 10 of them have names.
    EXPECT_EQ(semantic.bitWidth, 16u); // OptionSetLength 2
    EXPECT_TRUE(semantic.byteStringStorage);
    ASSERT_EQ(semantic.options.size(), 10u);
    EXPECT_EQ(semantic.options[9].name, "Bit9");
    // The option at index 9 stands for bit 9, and 2^9 is 512. The value is text, like the
    // enumeration values.
    EXPECT_EQ(semantic.options[9].value, "512");
    EXPECT_EQ(metadata.optionSetLoads[key("InteropOptionSet")].state, OptionSetLoad::Loaded);

    const UA_DataType *flags = resolveRemoteDataType(*client, node("DataType.InteropFlags"), metadata);
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(metadata.integerSemantics.count(key("InteropFlags")), 1u);
    // These flags are a plain integer, so their bits are not read from a ByteString as those of
    // InteropOptionSet are.
    EXPECT_FALSE(metadata.integerSemantics[key("InteropFlags")].byteStringStorage);
    const nlohmann::json schema = nlohmann::json::parse(typeSchemas({flags}, &metadata).schemas)[25];
    EXPECT_EQ(schema["integerSemantic"]["kind"], "optionSet");
}

// The same types resolved without blocking: the answers arrive inside runIterate.
TEST_F(RemoteTypesInterop, AsynchronousResolutionBuildsTheSameTypes) {
    // The resolver works across several runIterate calls, and shared ownership lets it keep the
    // metadata as long as it needs it.
    auto shared = std::make_shared<RemoteTypeMetadata>();
    const UA_DataType *record = nullptr;
    bool finished = false;
    // The callback writes to these locals by reference, so it must have run before they go out of
    // scope.
    resolveRemoteDataTypeAsync(*client, node("DataType.InteropRecord"), shared, [&](const UA_DataType *type) {
        record = type;
        finished = true;
    });
    EXPECT_FALSE(finished); // nothing blocked: the answers are still on their way
    // One deadline covers both waits in this test: the second loop has only what the first left of
    // the 20 seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < limit) client->runIterate(10);
    // Ends the test on a timeout, before the still null record is used.
    ASSERT_TRUE(finished);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->membersSize, 5u);
    EXPECT_EQ(record->members[4].memberType->typeKind, UA_DATATYPEKIND_ENUM);
    EXPECT_EQ(shared->fieldsByType.count(key("InteropRecord")), 1u);
    // The decoded value of the record reads with the types built this way.
    const Variant read = client->readValue(variable("Custom.Record"));
    EXPECT_EQ(typedValueFromVariant(read, record, shared.get()).runtimeDataTypeId,
              "ns=" + std::to_string(info->namespaceIndex) + ";s=InteropRecord");

    // Without this reset the second loop would end at once, before the option set is resolved.
    finished = false;
    const UA_DataType *optionSet = nullptr;
    resolveRemoteDataTypeAsync(*client, node("DataType.InteropOptionSet"), shared, [&](const UA_DataType *type) {
        optionSet = type;
        finished = true;
    });
    while (!finished && std::chrono::steady_clock::now() < limit) client->runIterate(10);
    ASSERT_TRUE(finished);
    ASSERT_NE(optionSet, nullptr);
    // The metadata already holds the record from the first request, and the second adds to it.
    ASSERT_EQ(shared->integerSemantics.count(key("InteropOptionSet")), 1u);
    EXPECT_EQ(shared->integerSemantics[key("InteropOptionSet")].options.size(), 10u);
}

TEST_F(RemoteTypesInterop, AsynchronousResolutionEndsWithNullWhenTheClientGoesAway) {
    bool finished = false;
    // Starts out non-null, so that the null expected at the end can only come from the callback.
    const UA_DataType *result = &UA_TYPES[UA_TYPES_INT32];
    // The test keeps no reference to this metadata, so the resolver has to hold it until it
    // finishes.
    resolveRemoteDataTypeAsync(*client, node("DataType.InteropRecord"), std::make_shared<RemoteTypeMetadata>(),
                               [&](const UA_DataType *type) {
                                   result = type;
                                   finished = true;
                               });
    // Destroying the client must run the pending callback before reset returns. A later call would
    // write to locals that no longer exist.
    client.reset();
    EXPECT_TRUE(finished);
    EXPECT_EQ(result, nullptr);
}

TEST_F(RemoteTypesInterop, NamespaceZeroTypeNeedsNoServerRead) {
    const UA_DataType *type = resolveRemoteDataType(*client, NodeId(0, 338), metadata);
    // The result is the library's own table entry and not a copy. The empty completedTypes shows
    // that nothing was recorded as resolved from the server.
    EXPECT_EQ(type, &UA_TYPES[UA_TYPES_BUILDINFO]);
    EXPECT_TRUE(metadata.completedTypes.empty());
}

TEST_F(RemoteTypesInterop, UnknownTypeGivesNull) {
    // An id the server does not know gives null and no exception, which would fail the test.
    EXPECT_EQ(resolveRemoteDataType(*client, NodeId(static_cast<UInt16>(info->namespaceIndex), 987654), metadata),
              nullptr);
}

} // namespace
} // namespace zenk::orvel
