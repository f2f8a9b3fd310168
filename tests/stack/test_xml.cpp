// XML encoding: forms, the Variant shape, escaping, round trips, schema validity (xmllint against
// the published types schema) and bounded decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <ua/encoding_xml.h>
#include <ua/nodeids.h>

#include "codec_test_util.hpp"

namespace {

using codectest::str;
using codectest::type;


using Text = codectest::Text<codectest::Xml>;

TEST(Xml, VariantShapeAndScalarForms) {
    UA_Int32 five = 5;
    UA_Variant v;
    UA_Variant_setScalar(&v, &five, type(UA_TYPES_INT32));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "<Variant><Value><Int32>5</Int32></Value></Variant>");
    EXPECT_EQ(Text::roundTrip(&five, type(UA_TYPES_INT32)), "<Int32>5</Int32>");

    UA_Int32 list[3] = {1, 2, 3};
    UA_Variant_setArray(&v, list, 3, type(UA_TYPES_INT32));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)),
              "<Variant><Value><ListOfInt32><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32></ListOfInt32></Value></Variant>");
    UA_Int32 matrix[4] = {1, 2, 3, 4};
    UA_UInt32 dims[2] = {2, 2};
    UA_Variant_setArray(&v, matrix, 4, type(UA_TYPES_INT32));
    v.arrayDimensions = dims;
    v.arrayDimensionsSize = 2;
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)),
              "<Variant><Value><Matrix><Dimensions><Int32>2</Int32><Int32>2</Int32></Dimensions><Elements>"
              "<Int32>1</Int32><Int32>2</Int32><Int32>3</Int32><Int32>4</Int32></Elements></Matrix></Value></Variant>");

    UA_String s = str("a<b>&\"c'");
    UA_Variant_setScalar(&v, &s, type(UA_TYPES_STRING));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)),
              "<Variant><Value><String>a&lt;b&gt;&amp;&quot;c&apos;</String></Value></Variant>");

    UA_Double d = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(Text::roundTrip(&d, type(UA_TYPES_DOUBLE)), "<Double>-INF</Double>");
    UA_Guid g = UA_GUID_NULL;
    EXPECT_EQ(Text::roundTrip(&g, type(UA_TYPES_GUID)), "<Guid><String>00000000-0000-0000-0000-000000000000</String></Guid>");
    UA_NodeId id = UA_NODEID_STRING(2, const_cast<char *>("a<b"));
    EXPECT_EQ(Text::roundTrip(&id, type(UA_TYPES_NODEID)), "<NodeId><Identifier>ns=2;s=a&lt;b</Identifier></NodeId>");
    UA_StatusCode sc = UA_STATUSCODE_BADTIMEOUT;
    EXPECT_EQ(Text::roundTrip(&sc, type(UA_TYPES_STATUSCODE)), "<StatusCode><Code>2148139008</Code></StatusCode>");
    UA_QualifiedName qn = UA_QUALIFIEDNAME(1, const_cast<char *>("N"));
    EXPECT_EQ(Text::roundTrip(&qn, type(UA_TYPES_QUALIFIEDNAME)),
              "<QualifiedName><NamespaceIndex>1</NamespaceIndex><Name>N</Name></QualifiedName>");
    UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("T"));
    EXPECT_EQ(Text::roundTrip(&lt, type(UA_TYPES_LOCALIZEDTEXT)), "<LocalizedText><Locale>en</Locale><Text>T</Text></LocalizedText>");
    UA_NodeClass nc = UA_NODECLASS_OBJECT;
    EXPECT_EQ(Text::roundTrip(&nc, type(UA_TYPES_NODECLASS)), "<NodeClass>Object_1</NodeClass>");
    UA_Variant_setScalar(&v, &nc, type(UA_TYPES_NODECLASS));
    EXPECT_EQ(Text::encode(&v, type(UA_TYPES_VARIANT)), "<Variant><Value><Int32>1</Int32></Value></Variant>");
}

TEST(Xml, StructuresTravelAsExtensionObjects) {
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(0, 85);
    rv.attributeId = 13;
    UA_Variant v;
    UA_Variant_setScalar(&v, &rv, type(UA_TYPES_READVALUEID));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)),
              "<Variant><Value><ExtensionObject><TypeId><Identifier>i=626</Identifier></TypeId><Body><ReadValueId>"
              "<NodeId><Identifier>i=85</Identifier></NodeId><AttributeId>13</AttributeId><DataEncoding>"
              "<NamespaceIndex>0</NamespaceIndex></DataEncoding></ReadValueId></Body></ExtensionObject></Value></Variant>");

    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    eo.content.encoded.typeId = UA_NODEID_NUMERIC(3, 9);
    eo.content.encoded.body = str("\x01\x02");
    EXPECT_EQ(Text::roundTrip(&eo, type(UA_TYPES_EXTENSIONOBJECT)),
              "<ExtensionObject><TypeId><Identifier>ns=3;i=9</Identifier></TypeId><Body><ByteString>AQI=</ByteString>"
              "</Body></ExtensionObject>");
    // A body of an unknown type is kept as written.
    const std::string unknown =
        "<ExtensionObject><TypeId><Identifier>ns=3;i=9</Identifier></TypeId><Body><Point><X>1</X></Point></Body>"
        "</ExtensionObject>";
    UA_ExtensionObject back;
    ASSERT_EQ(Text::decode(unknown, &back, type(UA_TYPES_EXTENSIONOBJECT)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(back.encoding, UA_EXTENSIONOBJECT_ENCODED_XML);
    EXPECT_EQ(Text::encode(&back, type(UA_TYPES_EXTENSIONOBJECT)), unknown);
    UA_ExtensionObject_clear(&back);
    // An XML body that is not one well-formed element is not written.
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
    eo.content.encoded.body = str("<a></b>");
    Text::encode(&eo, type(UA_TYPES_EXTENSIONOBJECT), UA_STATUSCODE_BADENCODINGERROR);
    EXPECT_EQ(UA_calcSizeXml(&eo, type(UA_TYPES_EXTENSIONOBJECT), nullptr), 0u);

    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_Int32 five = 5;
    UA_Variant_setScalar(&dv.value, &five, type(UA_TYPES_INT32));
    dv.hasValue = true;
    dv.hasStatus = true;
    dv.status = UA_STATUSCODE_BADTIMEOUT;
    dv.hasServerTimestamp = true;
    dv.serverTimestamp = UA_DATETIME_UNIX_EPOCH;
    EXPECT_EQ(Text::roundTrip(&dv, type(UA_TYPES_DATAVALUE)),
              "<DataValue><Value><Value><Int32>5</Int32></Value></Value><StatusCode><Code>2148139008</Code></StatusCode>"
              "<ServerTimestamp>1970-01-01T00:00:00Z</ServerTimestamp></DataValue>");
}

// A runtime-described union and a structure with an optional member.
using codectest::Choice;
struct Sample {
    UA_Int32 count;
    UA_String *note;
};

TEST(Xml, CustomTypesAndUnsafeNames) {
    UA_DataTypeMember choiceMembers[2] = {
        {"Number", type(UA_TYPES_INT32), static_cast<UA_UInt16>(offsetof(Choice, fields)), false, false, 0},
        {"Text", type(UA_TYPES_STRING), static_cast<UA_UInt16>(offsetof(Choice, fields)), false, false, 0}};
    UA_DataTypeMember sampleMembers[2] = {
        {"Count", type(UA_TYPES_INT32), 0, false, false, 0},
        {"Note", type(UA_TYPES_STRING), static_cast<UA_UInt16>(offsetof(Sample, note) - sizeof(UA_Int32)), false, true, 0}};
    UA_DataType types[2] = {
        {"Choice", UA_NODEID_NUMERIC(2, 10), UA_NODEID_NUMERIC(2, 11), UA_NODEID_NUMERIC(2, 12), sizeof(Choice),
         UA_DATATYPEKIND_UNION, false, false, 2, choiceMembers},
        {"Sample", UA_NODEID_NUMERIC(2, 20), UA_NODEID_NUMERIC(2, 21), UA_NODEID_NUMERIC(2, 22), sizeof(Sample),
         UA_DATATYPEKIND_OPTSTRUCT, false, false, 2, sampleMembers}};
    UA_DataTypeArray custom = {nullptr, 2, types};

    Choice ch{};
    ch.switchField = 1;
    ch.fields.number = -4;
    EXPECT_EQ(Text::roundTrip(&ch, &types[0], &custom), "<Choice><SwitchField>1</SwitchField><Number>-4</Number></Choice>");
    Sample sample{7, nullptr};
    EXPECT_EQ(Text::roundTrip(&sample, &types[1], &custom), "<Sample><Count>7</Count></Sample>");
    UA_String note = str("x");
    sample.note = &note;
    UA_Variant v;
    UA_Variant_setScalar(&v, &sample, &types[1]);
    std::string text = Text::roundTrip(&v, type(UA_TYPES_VARIANT), &custom);
    EXPECT_NE(text.find("<TypeId><Identifier>ns=2;i=20</Identifier></TypeId><Body><Sample><Count>7</Count><Note>x</Note>"),
              std::string::npos)
        << text;
    // Found through the XML encoding id too.
    std::string byEncodingId = text;
    byEncodingId.replace(byEncodingId.find("ns=2;i=20"), 9, "ns=2;i=22");
    UA_Variant back;
    ASSERT_EQ(Text::decode(byEncodingId, &back, type(UA_TYPES_VARIANT), &custom), UA_STATUSCODE_GOOD);
    EXPECT_EQ(back.type, &types[1]);
    UA_Variant_clear(&back);

    // Names from a server's descriptions must be XML names.
    sampleMembers[0].memberName = "Count><script";
    Text::encode(&sample, &types[1], UA_STATUSCODE_BADENCODINGERROR);
    types[1].typeName = "bad name";
    EXPECT_EQ(UA_calcSizeXml(&v, type(UA_TYPES_VARIANT), nullptr), 0u);
}

TEST(Xml, MalformedAndUnboundedInputIsRefused) {
    Text::expectRefused({
        {"", UA_TYPES_INT32},
        {"<Int32>5</Int32><Int32>6</Int32>", UA_TYPES_INT32},
        {"<Int32>5</Int64>", UA_TYPES_INT32},
        {"<Int32>x</Int32>", UA_TYPES_INT32},
        {"<Byte>256</Byte>", UA_TYPES_BYTE},
        {"<String>&bogus;</String>", UA_TYPES_STRING},
        {"<String>&#0;</String>", UA_TYPES_STRING},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]><String>&a;</String>", UA_TYPES_STRING},
        {"<String><!DOCTYPE x></String>", UA_TYPES_STRING},
        {"<Variant><Value><Int99>1</Int99></Value></Variant>", UA_TYPES_VARIANT},
        {"<Variant><Value><Int32>1</Int32><Int32>2</Int32></Value></Variant>", UA_TYPES_VARIANT},
        {"<Variant><Value><Matrix><Dimensions><Int32>3</Int32></Dimensions><Elements><Int32>1</Int32></Elements>"
         "</Matrix></Value></Variant>",
         UA_TYPES_VARIANT},
        {"<Variant><Value><Matrix><Dimensions><Int32>1</Int32></Dimensions><Elements><Int32>1</Int32><Byte>1</Byte>"
         "</Elements></Matrix></Value></Variant>",
         UA_TYPES_VARIANT},
        {"<Guid><String>nope</String></Guid>", UA_TYPES_GUID},
        {"<NodeId><Identifier>x</Identifier></NodeId>", UA_TYPES_NODEID},
        {"<ByteString>***</ByteString>", UA_TYPES_BYTESTRING},
        {"<ExtensionObject><Body><A/><B/></Body></ExtensionObject>", UA_TYPES_EXTENSIONOBJECT},
    });
    std::string deep;
    for (int i = 0; i < 3000; ++i)
        deep += "<Variant><Value>";
    UA_Variant v;
    EXPECT_EQ(Text::decode(deep, &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_BADDECODINGERROR);
    deep.clear();
    for (int i = 0; i < 200; ++i)
        deep += "<Variant><Value>";
    deep += "<Int32>1</Int32>";
    for (int i = 0; i < 200; ++i)
        deep += "</Value></Variant>";
    EXPECT_EQ(Text::decode(deep, &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_BADDECODINGERROR) << "value nesting bound";
    // A declaration, comments and white space around the element are fine.
    UA_Int32 i = 0;
    EXPECT_EQ(Text::decode("<?xml version=\"1.0\"?>\n<!-- c --><Int32 xmlns=\"x\"> 7 </Int32>\n", &i, type(UA_TYPES_INT32)),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(i, 7);
}

// One document with a Variant of every built-in type (and of structures), checked with xmllint.
TEST(Xml, OutputValidatesAgainstTheTypesSchema) {
    std::filesystem::path xsd = std::filesystem::path(ZO_SHARED_DATA) / "opcua" / "Opc.Ua.Types.xsd";
    if (!std::filesystem::exists(xsd))
        GTEST_SKIP() << "types schema not found at " << xsd << " (the shared data folder is absent)";
    if (std::system("xmllint --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed";

    std::vector<UA_Variant> variants;
    auto add = [&](const void *p, const UA_DataType *t) {
        UA_Variant v;
        UA_Variant_init(&v);
        ASSERT_EQ(UA_Variant_setScalarCopy(&v, p, t), UA_STATUSCODE_GOOD);
        variants.push_back(v);
    };
    UA_Boolean b = true;
    add(&b, type(UA_TYPES_BOOLEAN));
    UA_SByte sb = -3;
    add(&sb, type(UA_TYPES_SBYTE));
    UA_Byte by = 3;
    add(&by, type(UA_TYPES_BYTE));
    UA_Int16 i16 = -300;
    add(&i16, type(UA_TYPES_INT16));
    UA_UInt16 u16 = 300;
    add(&u16, type(UA_TYPES_UINT16));
    UA_Int32 i32 = -70000;
    add(&i32, type(UA_TYPES_INT32));
    UA_UInt32 u32 = 70000;
    add(&u32, type(UA_TYPES_UINT32));
    UA_Int64 i64 = UA_INT64_MIN;
    add(&i64, type(UA_TYPES_INT64));
    UA_UInt64 u64 = UA_UINT64_MAX;
    add(&u64, type(UA_TYPES_UINT64));
    UA_Float f = std::numeric_limits<float>::quiet_NaN();
    add(&f, type(UA_TYPES_FLOAT));
    UA_Double d = 1e300;
    add(&d, type(UA_TYPES_DOUBLE));
    UA_String s = str("<&>");
    add(&s, type(UA_TYPES_STRING));
    UA_DateTime dt = UA_DATETIME_UNIX_EPOCH + 1234567;
    add(&dt, type(UA_TYPES_DATETIME));
    UA_Guid g = UA_GUID_NULL;
    g.data1 = 0xABCDEF01;
    add(&g, type(UA_TYPES_GUID));
    UA_ByteString bs = str("\x00\xff");
    add(&bs, type(UA_TYPES_BYTESTRING));
    UA_NodeId id = UA_NODEID_NUMERIC(3, 42);
    add(&id, type(UA_TYPES_NODEID));
    UA_ExpandedNodeId eid = UA_EXPANDEDNODEID_NUMERIC(1, 2);
    add(&eid, type(UA_TYPES_EXPANDEDNODEID));
    UA_StatusCode sc = UA_STATUSCODE_BADTIMEOUT;
    add(&sc, type(UA_TYPES_STATUSCODE));
    UA_QualifiedName qn = UA_QUALIFIEDNAME(2, const_cast<char *>("Q"));
    add(&qn, type(UA_TYPES_QUALIFIEDNAME));
    UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char *>("de"), const_cast<char *>("Text"));
    add(&lt, type(UA_TYPES_LOCALIZEDTEXT));
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(0, 2255);
    rv.attributeId = 13;
    rv.indexRange = str("1:2");
    add(&rv, type(UA_TYPES_READVALUEID));
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_Variant_setScalar(&dv.value, &i32, type(UA_TYPES_INT32));
    dv.hasValue = true;
    dv.hasStatus = true;
    dv.status = UA_STATUSCODE_BADTIMEOUT;
    dv.hasSourceTimestamp = true;
    dv.sourceTimestamp = dt;
    dv.hasSourcePicoseconds = true;
    dv.sourcePicoseconds = 5;
    add(&dv, type(UA_TYPES_DATAVALUE));
    UA_DiagnosticInfo di = codectest::symbolicDiagnostic(1, "info");
    add(&di, type(UA_TYPES_DIAGNOSTICINFO));
    UA_Variant nested;
    UA_Variant_setScalar(&nested, &i32, type(UA_TYPES_INT32));
    add(&nested, type(UA_TYPES_VARIANT));
    UA_Int32 list[4] = {1, 2, 3, 4};
    UA_UInt32 dims[2] = {2, 2};
    UA_Variant listVariant;
    UA_Variant_setArray(&listVariant, list, 4, type(UA_TYPES_INT32));
    add(&listVariant, type(UA_TYPES_VARIANT));
    listVariant.arrayDimensions = dims;
    listVariant.arrayDimensionsSize = 2;
    add(&listVariant, type(UA_TYPES_VARIANT));

    std::string doc = "<ListOfVariant xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">";
    for (UA_Variant &v : variants) {
        std::string one = Text::encode(&v, type(UA_TYPES_VARIANT));
        ASSERT_EQ(one.rfind("<Variant><Value>", 0), 0u) << one;
        ASSERT_EQ(one.substr(one.size() - 18), "</Value></Variant>") << one;
        doc += one;
        UA_Variant_clear(&v);
    }
    doc += "</ListOfVariant>";
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("zo_xml_" + std::to_string(::getpid()) + ".xml");
    std::ofstream(file) << doc;
    std::string cmd = "xmllint --noout --schema '" + xsd.string() + "' '" + file.string() + "' 2>&1";
    FILE *pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe))
        output += buf;
    int rc = pclose(pipe);
    std::filesystem::remove(file);
    EXPECT_EQ(rc, 0) << output << "\n" << doc;
}

} // namespace
