// Runtime descriptors built from the node-opcua fixture server's DataTypeDefinitions decode the
// server's custom structure, enumeration and OptionSet values (read and encoded by node-opcua), and
// those values survive the JSON and XML encodings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <ua/encoding_binary.h>
#include <ua/encoding_json.h>
#include <ua/encoding_xml.h>
#include <ua/client.h>
#include <ua/runtime_types.h>

#include "interop_support.hpp"

namespace {

using zo::interop::ServerInfo;

// Two digits make one byte, so "0a1f" gives 0x0A and 0x1F. A lone last digit is dropped, an empty
// string gives an empty vector, and a pair without hex digits, such as "zz", makes std::stoi
// throw.
std::vector<UA_Byte> fromHex(const std::string &hex) {
    std::vector<UA_Byte> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<UA_Byte>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The byte string borrows the local vector, which is gone on return. custom is the chain searched
// for runtime types; null is enough for the definitions decoded in SetUp, whose types are in
// UA_TYPES.
UA_StatusCode decodeHex(const std::string &hex, void *p, const UA_DataType *t, const UA_DataTypeArray *custom) {
    std::vector<UA_Byte> bytes = fromHex(hex);
    UA_ByteString bs = {bytes.size(), bytes.data()};
    UA_DecodeBinaryOptions opts = {};
    opts.customTypes = custom;
    return UA_decodeBinary(&bs, p, t, &opts);
}

// Uses EXPECT because a gtest ASSERT can only return from a void function. The id may own heap
// memory (a string identifier), so callers clear it or hand it to a structure that gets cleared.
UA_NodeId nodeId(const std::string &text) {
    UA_NodeId id;
    EXPECT_EQ(UA_NodeId_parse(&id, UA_STRING(const_cast<char *>(text.c_str()))), UA_STATUSCODE_GOOD) << text;
    return id;
}

// The memory form of the fixture's InteropRecord and InteropOptionSet.
struct InteropRecord {
    // Order and C types must match the runtime descriptor, because decoded memory is cast to this
    // struct. On a 64-bit platform: id 4 bytes plus 4 of padding, name 16, value 8, samplesSize 8,
    // samples 8, level 4 plus 4 of padding, 56 in all.
    UA_Int32 id;
    UA_String name;
    UA_Double value;
    size_t samplesSize;
    UA_Int32 *samples;
    UA_Int32 level;
};
struct InteropOptionSet {
    UA_ByteString value;
    UA_ByteString validBits;
};

class FixtureTypes : public ::testing::Test {
protected:
    // Runs once for the suite. A failed assertion returns before encoded is filled, and SetUp
    // takes the empty map as its sign to skip.
    static void SetUpTestSuite() {
        const ServerInfo &info = ServerInfo::shared();
        // The client's PKI is a folder of this process's own (runNodeScript), not one its parallel runs share.
        std::vector<std::string> args = {"--endpoint", info.endpointUrl};
        // The text before the equals sign is the key under which the answer is later looked up in
        // encoded; the text after it says whether a definition or a value is wanted, and of which
        // node.
        for (const char *t : {"InteropRecord", "InteropLevel", "InteropFlags", "InteropOptionSet"})
            args.push_back(std::string(t) + "=definition:" + info.nodeId(std::string("DataType.") + t));
        for (const char *v : {"Custom.Record", "Custom.RecordArray", "Custom.Level", "Custom.Flags", "Custom.OptionSet"})
            args.push_back(std::string(v) + "=value:" + info.variable(v)["nodeId"].get<std::string>());
        auto result = zo::interop::runNodeScript("../stack/test_runtime_fixture.mjs", args);
        ASSERT_EQ(result.exitCode, 0) << result.describe();
        const nlohmann::json answers = result.json();
        for (auto &[k, v] : answers.items())
            encoded[k] = v.is_null() ? std::string() : v.get<std::string>();
        // This order (record, level, flags, option set) differs from the build order in types
        // (level, flags, record, option set). The record is typeIds[0] but types[2]; only the
        // option set has index 3 in both.
        typeIds = {info.nodeId("DataType.InteropRecord"), info.nodeId("DataType.InteropLevel"),
                   info.nodeId("DataType.InteropFlags"), info.nodeId("DataType.InteropOptionSet")};
    }

    void SetUp() override {
        if (encoded.empty())
            GTEST_SKIP() << "the fixture's answers are missing";
        // Field types first, as a data-type reader orders them: Level, Flags, Record, OptionSet.
        types.resize(4);
        // The chain points into the vector's storage, so the vector must have its final size first
        // and must not grow later. The length starts at 0 and build raises it, so a lookup sees
        // just the finished descriptors.
        chain = {nullptr, 0, types.data()};
        UA_EnumDefinition levelDef;
        ASSERT_EQ(decodeHex(encoded["InteropLevel"], &levelDef, &UA_TYPES[UA_TYPES_ENUMDEFINITION], nullptr),
                  UA_STATUSCODE_GOOD);
        UA_EnumDescription ed;
        UA_EnumDescription_init(&ed);
        ed.dataTypeId = nodeId(typeIds[1]);
        ed.name = UA_QUALIFIEDNAME_ALLOC(2, "InteropLevel");
        // A shallow copy: the description now owns the definition's memory, and the clear below
        // releases it together with the allocated name and the node id. Clearing levelDef as well
        // would free it twice.
        ed.enumDefinition = levelDef;
        ed.builtInType = 6;
        build(&ed, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
        UA_EnumDescription_clear(&ed);

        // InteropFlags is an OptionSet over UInt32: its definition, when the server gives one, is
        // an EnumDefinition; either way the values are UInt32.
        UA_SimpleTypeDescription sd;
        UA_SimpleTypeDescription_init(&sd);
        sd.dataTypeId = nodeId(typeIds[2]);
        // The name borrows a string literal, so the whole description must not be cleared; the
        // node id is released by itself after the build.
        sd.name = UA_QUALIFIEDNAME(2, const_cast<char *>("InteropFlags"));
        sd.baseDataType = UA_NODEID_NUMERIC(0, 7);
        sd.builtInType = 7;
        build(&sd, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
        UA_NodeId_clear(&sd.dataTypeId);

        // k indexes typeIds, not types: 0 is the record, which lands in types[2], and 3 is the
        // option set, which lands in types[3]. The record has a Level field, so types[0] must
        // already be in the chain.
        for (int k : {0, 3}) {
            UA_StructureDefinition def;
            ASSERT_EQ(decodeHex(encoded[k == 0 ? "InteropRecord" : "InteropOptionSet"], &def,
                                &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION], nullptr),
                      UA_STATUSCODE_GOOD);
            UA_StructureDescription d;
            UA_StructureDescription_init(&d);
            d.dataTypeId = nodeId(typeIds[k]);
            d.name = UA_QUALIFIEDNAME_ALLOC(2, k == 0 ? "InteropRecord" : "InteropOptionSet");
            d.structureDefinition = def;
            build(&d, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
            UA_StructureDescription_clear(&d);
        }
    }

    void TearDown() override {
        // Counts up to chain.typesSize, not types.size(), so after a skipped or broken-off SetUp
        // the slots that were not built are left alone.
        for (size_t i = 0; i < chain.typesSize; ++i)
            UA_DataType_clear(&types[i]);
    }

    // Appends one descriptor. With two built, the result goes to types[2] while the chain still
    // shows two entries; the count rises only on success. The extension object merely refers to
    // the description, which the caller still owns and clears.
    void build(void *description, const UA_DataType *descriptionType) {
        UA_ExtensionObject eo;
        UA_ExtensionObject_setValueNoDelete(&eo, description, descriptionType);
        ASSERT_EQ(UA_DataType_fromDescription(&types[chain.typesSize], &eo, &chain), UA_STATUSCODE_GOOD)
            << descriptionType->typeName;
        ++chain.typesSize;
    }

    const UA_DataType *record() const { return &types[2]; }
    void checkRecord();
    void checkOtherValues();

    static inline std::map<std::string, std::string> encoded;
    static inline std::vector<std::string> typeIds;
    std::vector<UA_DataType> types;
    UA_DataTypeArray chain{};
};

// Decodes the record once and sends that one value through JSON, XML and binary, so v is cleared
// last.
void FixtureTypes::checkRecord() {
    ASSERT_EQ(record()->memSize, sizeof(InteropRecord));
    UA_Variant v;
    ASSERT_EQ(decodeHex(encoded["Custom.Record"], &v, &UA_TYPES[UA_TYPES_VARIANT], &chain), UA_STATUSCODE_GOOD);
    // Compares addresses: the decoder must have found this very descriptor in the chain. A single
    // record comes out of the variant as the structure itself, not as an extension object.
    ASSERT_EQ(v.type, record());
    auto *r = static_cast<InteropRecord *>(v.data);
    EXPECT_EQ(r->id, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r->name.data), r->name.length), "seven");
    EXPECT_EQ(r->value, 7.5);
    ASSERT_EQ(r->samplesSize, 3u);
    EXPECT_EQ(r->samples[2], 3);
    EXPECT_EQ(r->level, 5);

    // The stack's JSON and XML of the value, and back.
    UA_ByteString json = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeJson(&v, &UA_TYPES[UA_TYPES_VARIANT], &json, nullptr), UA_STATUSCODE_GOOD);
    // The exact text pins the field order and the enumeration form, name and number joined: level
    // 5 becomes "High_5".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(json.data), json.length),
              "{\"UaType\":22,\"Value\":{\"UaTypeId\":\"" + typeIds[0] +
                  "\",\"Id\":7,\"Name\":\"seven\",\"Value\":7.5,\"Samples\":[1,2,3],\"Level\":\"High_5\"}}");
    UA_Variant back;
    UA_DecodeJsonOptions jopts = {};
    // Encoding needs no custom types because the variant points to its descriptor. The text holds
    // just a type id, so decoding needs the chain to find the descriptor again.
    jopts.customTypes = &chain;
    ASSERT_EQ(UA_decodeJson(&json, &back, &UA_TYPES[UA_TYPES_VARIANT], &jopts), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_equal(&v, &back, &UA_TYPES[UA_TYPES_VARIANT]));
    UA_Variant_clear(&back);
    UA_ByteString_clear(&json);

    UA_ByteString xml = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeXml(&v, &UA_TYPES[UA_TYPES_VARIANT], &xml, nullptr), UA_STATUSCODE_GOOD);
    UA_DecodeXmlOptions xopts = {};
    xopts.customTypes = &chain;
    ASSERT_EQ(UA_decodeXml(&xml, &back, &UA_TYPES[UA_TYPES_VARIANT], &xopts), UA_STATUSCODE_GOOD)
        << std::string(reinterpret_cast<char *>(xml.data), xml.length);
    EXPECT_TRUE(UA_equal(&v, &back, &UA_TYPES[UA_TYPES_VARIANT]));
    UA_Variant_clear(&back);
    UA_ByteString_clear(&xml);

    // Our binary encoding of the decoded value is node-opcua's, byte for byte.
    UA_ByteString bin = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeBinary(&v, &UA_TYPES[UA_TYPES_VARIANT], &bin), UA_STATUSCODE_GOOD);
    // Decoding and encoding again must restore the input, which would show a field that was lost
    // or reordered on the way.
    std::vector<UA_Byte> expected = fromHex(encoded["Custom.Record"]);
    EXPECT_EQ(std::vector<UA_Byte>(bin.data, bin.data + bin.length), expected);
    UA_ByteString_clear(&bin);
    UA_Variant_clear(&v);
}

void FixtureTypes::checkOtherValues() {
    UA_Variant v;
    ASSERT_EQ(decodeHex(encoded["Custom.RecordArray"], &v, &UA_TYPES[UA_TYPES_VARIANT], &chain), UA_STATUSCODE_GOOD);
    ASSERT_EQ(v.arrayLength, 2u);
    // Unlike the single record, an array stays an array of extension objects, each with its own
    // decoded content and type.
    ASSERT_EQ(v.type, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    auto *eos = static_cast<UA_ExtensionObject *>(v.data);
    ASSERT_EQ(eos[1].encoding, UA_EXTENSIONOBJECT_DECODED);
    ASSERT_EQ(eos[1].content.decoded.type, record());
    auto *two = static_cast<InteropRecord *>(eos[1].content.decoded.data);
    EXPECT_EQ(two->id, 2);
    EXPECT_EQ(two->value, -2.5);
    EXPECT_EQ(two->level, 1);
    EXPECT_EQ(static_cast<InteropRecord *>(eos[0].content.decoded.data)->samplesSize, 0u);
    UA_Variant_clear(&v);

    ASSERT_EQ(decodeHex(encoded["Custom.Level"], &v, &UA_TYPES[UA_TYPES_VARIANT], &chain), UA_STATUSCODE_GOOD);
    ASSERT_EQ(v.type, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(*static_cast<UA_Int32 *>(v.data), 5);
    UA_ByteString json = UA_BYTESTRING_NULL;
    // An enumeration value travels as a plain Int32, so the variant no longer knows its type.
    // Encoding the same four bytes with the Level descriptor brings the name back.
    ASSERT_EQ(UA_encodeJson(v.data, &types[0], &json, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(json.data), json.length), "\"High_5\"");
    UA_ByteString_clear(&json);
    UA_Variant_clear(&v);

    ASSERT_EQ(decodeHex(encoded["Custom.Flags"], &v, &UA_TYPES[UA_TYPES_VARIANT], &chain), UA_STATUSCODE_GOOD);
    ASSERT_EQ(v.type, &UA_TYPES[UA_TYPES_UINT32]);
    EXPECT_EQ(*static_cast<UA_UInt32 *>(v.data), 0b1010u);
    UA_Variant_clear(&v);

    ASSERT_EQ(types[3].memSize, sizeof(InteropOptionSet));
    ASSERT_EQ(decodeHex(encoded["Custom.OptionSet"], &v, &UA_TYPES[UA_TYPES_VARIANT], &chain), UA_STATUSCODE_GOOD);
    ASSERT_EQ(v.type, &types[3]);
    auto *os = static_cast<InteropOptionSet *>(v.data);
    // The lengths are asserted before the bytes are indexed. 0x05 sets bits 0 and 2 of the first
    // byte, 0x02 sets bit 1 of the second, and that bit lies within the second validBits byte,
    // 0x03.
    ASSERT_EQ(os->value.length, 2u);
    EXPECT_EQ(os->value.data[0], 0x05);
    EXPECT_EQ(os->value.data[1], 0x02);
    ASSERT_EQ(os->validBits.length, 2u);
    EXPECT_EQ(os->validBits.data[1], 0x03);
    UA_Variant_clear(&v);
}

// One test: the node script that reads the fixture runs once.
TEST_F(FixtureTypes, ServerValuesDecodeAndSurviveTheTextEncodings) {
    {
        // The block ends this trace before the next one starts. A failed ASSERT leaves just the
        // helper, so checkOtherValues still runs.
        SCOPED_TRACE("Custom.Record");
        checkRecord();
    }
    SCOPED_TRACE("Custom.RecordArray, Custom.Level, Custom.Flags, Custom.OptionSet");
    checkOtherValues();
}

// Our client's data-type reader against the fixture server: it loads the record with its
// enumeration field, the OptionSet structure and the UInt32 option set, and the client then reads
// the values decoded.
TEST(RemoteDataTypes, ReaderLoadsTheFixtureTypesInDependencyOrder) {
    const ServerInfo &info = ServerInfo::shared();
    UA_ClientConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ASSERT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
    UA_Client *client = UA_Client_newWithConfig(&cfg);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(UA_Client_connect(client, info.endpointUrl.c_str()), UA_STATUSCODE_GOOD);

    // Level is not asked for; it must come along as the record's field type. Three fixture types
    // plus Level make the four expected below, and the namespace-0 id adds none.
    std::vector<UA_NodeId> wanted = {nodeId(info.nodeId("DataType.InteropRecord")),
                                     nodeId(info.nodeId("DataType.InteropOptionSet")),
                                     nodeId(info.nodeId("DataType.InteropFlags")), UA_NODEID_NUMERIC(0, 884)};
    UA_DataTypeArray *types = nullptr;
    ASSERT_EQ(UA_Client_getRemoteDataTypes(client, wanted.size(), wanted.data(), &types), UA_STATUSCODE_GOOD);
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->typesSize, 4u) << "record, level, option set and flags; namespace-0 types are not read";
    const UA_DataType *record = nullptr, *level = nullptr, *flags = nullptr;
    for (size_t i = 0; i < types->typesSize; ++i) {
        std::string name = types->types[i].typeName;
        if (name == "InteropRecord")
            record = &types->types[i];
        else if (name == "InteropLevel")
            level = &types->types[i];
        else if (name == "InteropFlags")
            flags = &types->types[i];
    }
    ASSERT_TRUE(record && level && flags);
    // Both pointers lie in the same array, so the lower address is the lower index.
    EXPECT_LT(level, record) << "the field type is built first";
    // Members count descriptor fields: Id 0, Name 1, Value 2, Samples 3, Level 4. The array is one
    // member, though it takes two fields in the C struct.
    EXPECT_EQ(record->members[4].memberType, level);
    EXPECT_EQ(record->memSize, sizeof(InteropRecord));
    EXPECT_EQ(level->typeKind, UA_DATATYPEKIND_ENUM);
    EXPECT_EQ(flags->typeKind, UA_DATATYPEKIND_UINT32) << "no definition: carried as its built-in supertype";

    // Known types are not read again: the reader now returns an empty array.
    UA_Client_getConfig(client)->customDataTypes = types;
    UA_DataTypeArray *again = nullptr;
    ASSERT_EQ(UA_Client_getRemoteDataTypes(client, 1, wanted.data(), &again), UA_STATUSCODE_GOOD);
    EXPECT_EQ(again->typesSize, 0u);
    std::free(again->types);
    std::free(again);

    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    UA_NodeId valueId = nodeId(info.variable("Custom.Record")["nodeId"].get<std::string>());
    rv.nodeId = valueId;
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue dv = UA_Client_read(client, &rv);
    ASSERT_TRUE(dv.hasValue) << UA_StatusCode_name(dv.status);
    ASSERT_EQ(dv.value.type, record);
    auto *r = static_cast<InteropRecord *>(dv.value.data);
    EXPECT_EQ(r->id, 7);
    EXPECT_EQ(r->level, 5);
    // Must come before the descriptors are freed, because clearing the value walks its type.
    UA_DataValue_clear(&dv);
    UA_NodeId_clear(&valueId);

    UA_Client_disconnect(client);
    UA_Client_delete(client);
    for (size_t i = 0; i < types->typesSize; ++i)
        UA_DataType_clear(&types->types[i]);
    std::free(types->types);
    std::free(types);
    for (UA_NodeId &id : wanted)
        UA_NodeId_clear(&id);
}

} // namespace
