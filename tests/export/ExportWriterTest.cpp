// Identities and orderings, XML text, the value encoder, the NodeSet2 writer and saving of the export.
#include <gtest/gtest.h>

#include "zenk/orvel/export/InformationModel.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/export/XmlValueEncoder.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <sys/stat.h>

namespace zenk::orvel::model_export {
namespace {

ModelNodeId numeric(const char *uri, UA_UInt32 n) { return ModelNodeId(uri, NodeId(0, n)); }
ModelNodeId text(const char *uri, const char *s) { return ModelNodeId(uri, NodeId(0, String(s))); }

// ---- Identities ----

TEST(ModelNodeIdTest, KeepsNoNamespaceIndexAndPrintsWithUri) {
    // Index 5 is dropped: the URI alone names the namespace, since an index has a meaning only on
    // the server that gave it out.
    ModelNodeId id("urn:a", NodeId(5, 7));
    EXPECT_EQ(id.nodeId.namespaceIndex, 0);
    EXPECT_EQ(id.toString(), "nsu=urn:a;i=7");
    EXPECT_EQ(ModelNodeId().toString(), "nsu=;i=0");
}

// The list is in the expected order. The URI decides first, so the numeric id in urn:xy comes last
// although numeric ids lead within a namespace. Numbers compare by value, 2 before 10, where text
// order would put 10 first. For strings a prefix comes first, A before AB.
TEST(ModelNodeIdTest, OrdersNumericGuidByteStringThenString) {
    const ModelNodeId ordered[] = {numeric("urn:x", 2),
                                   numeric("urn:x", 10),
                                   ModelNodeId("urn:x", NodeId(0, Guid("00000001-0000-0000-0000-000000000000"))),
                                   ModelNodeId("urn:x", NodeId(0, ByteString("a", 1))),
                                   text("urn:x", "A"),
                                   text("urn:x", "AB"),
                                   text("urn:x", "B"),
                                   numeric("urn:xy", 1)};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        // Each neighbouring pair is checked both ways, since a comparison that answers true in
        // both directions would break sorting and ordered containers.
        EXPECT_TRUE(compareNodeIds(ordered[i], ordered[i + 1])) << i;
        EXPECT_FALSE(compareNodeIds(ordered[i + 1], ordered[i])) << i;
    }
    EXPECT_FALSE(compareNodeIds(ordered[0], ordered[0]));
    EXPECT_TRUE(compareNodeIds(standardNodeId(99), numeric("urn:x", 1)));
}

TEST(ModelNodeIdTest, EqualityAndHashFollowUriTextAndIdentifier) {
    // Long enough not to fit a string's inline buffer. The case that uses it passes the text once
    // as std::string and once as a plain pointer, with indices 0 and 4, and still expects equal
    // ids.
    const std::string longUri = "http://example.org/a/namespace/uri/longer/than/short/strings";
    struct Case {
        ModelNodeId a, b;
        bool equal;
    } cases[] = {
        {numeric("urn:x", 1), numeric("urn:x", 1), true},
        {ModelNodeId(std::string(longUri), NodeId(0, 3)), ModelNodeId(longUri.c_str(), NodeId(4, 3)), true},
        {numeric("urn:x", 1), numeric("urn:y", 1), false},
        {numeric("urn:x", 1), numeric("urn:x", 2), false},
        {text("urn:x", "A"), text("urn:x", "A"), true},
        {text("urn:x", "A"), text("urn:x", "AB"), false},
        {text("urn:x", "1"), numeric("urn:x", 1), false},
        {ModelNodeId("urn:x", NodeId(0, ByteString("A", 1))), text("urn:x", "A"), false},
        {standardNodeId(45), numeric(standardNamespaceUri, 45), true},
        {ModelNodeId(), ModelNodeId("", NodeId(0, 0)), true},
        {ModelNodeId(), numeric("urn:x", 0), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a.toString() + " / " + c.b.toString());
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
        // Only equal ids must have equal hashes; unequal ones may collide, so nothing is asked of
        // them. The line after it ties the order to equality: neither of two equal ids may come
        // before the other.
        if (c.equal) EXPECT_EQ(hashModelNodeId(c.a), hashModelNodeId(c.b));
        if (c.equal) EXPECT_FALSE(compareNodeIds(c.a, c.b) || compareNodeIds(c.b, c.a));
    }
    EXPECT_TRUE(numeric(standardNamespaceUri, 1).isStandardNamespace());
    // The standard URI ends in a slash. The same text without it is another namespace, because
    // URIs are compared as text and not normalised.
    EXPECT_FALSE(numeric("http://opcfoundation.org/UA", 1).isStandardNamespace());
}

// The ids of a round are the only users of their 200 URIs, so these are released when the vector
// dies and interned again in the next round. The hash of ids[7] must be the same every time, so it
// cannot depend on where the text happens to be stored. kept lives through all the rounds and must
// not be affected by the releases.
TEST(ModelNodeIdTest, UrisReleasedByEveryIdAreInternedAfresh) {
    const ModelNodeId kept = numeric("urn:kept", 1);
    std::size_t firstHash = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<ModelNodeId> ids;
        for (int i = 0; i < 200; ++i) ids.push_back(numeric(("urn:released:" + std::to_string(i)).c_str(), 1));
        if (round == 0) firstHash = hashModelNodeId(ids[7]);
        EXPECT_EQ(hashModelNodeId(ids[7]), firstHash);
        EXPECT_EQ(ids[7].namespaceUri, std::string("urn:released:7"));
        EXPECT_NE(ids[7], ids[8]);
    }
    EXPECT_EQ(kept, numeric("urn:kept", 1));
    EXPECT_EQ(kept.toString(), "nsu=urn:kept;i=1");
}

// URIs that appear in the namespace array keep its order, and those found only on nodes follow
// sorted. The array gives urn:z and urn:b, then urn:a is added. The standard namespace is in the
// array, but no node here belongs to it and it is not listed.
TEST(ModelNodeIdTest, NamespaceUrisFollowTheArrayThenSorted) {
    InformationModel model;
    model.namespaces = {{standardNamespaceUri, {}, 0}, {"urn:z", {}, 0}, {"urn:b", {}, 0}};
    for (const char *uri : {"urn:b", "urn:a", "urn:z"}) {
        ModelNode n;
        n.id = numeric(uri, 1);
        model.nodes.push_back(std::move(n));
    }
    EXPECT_EQ(model.namespaceUris(), (std::vector<std::string>{"urn:z", "urn:b", "urn:a"}));
    try {
        // The array has three entries, so 3 is the first index past its end. It must give an error
        // that names the index, not an access outside the vector.
        model.namespaceAt(3);
        FAIL();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.message(), "namespace index 3 is not in the server's NamespaceArray");
    }
}

// Types 1 and 2 name each other as supertype. The first question is answered one step up. The
// second looks for type 3, which is not on the way 1, 2, 1, so the walk must notice the repetition
// and answer false instead of running for ever. The last one shows that a type counts as its own
// subtype even when the index does not know it.
TEST(ModelNodeIdTest, SubtypeWalkStopsAtCycles) {
    std::vector<ModelTypeInfo> types(2);
    types[0].id = numeric("urn:a", 1);
    types[0].supertype = numeric("urn:a", 2);
    types[1].id = numeric("urn:a", 2);
    types[1].supertype = numeric("urn:a", 1);
    const TypeIndex index = makeTypeIndex(types);
    EXPECT_TRUE(isSubtypeOf(index, numeric("urn:a", 1), numeric("urn:a", 2)));
    EXPECT_FALSE(isSubtypeOf(index, numeric("urn:a", 1), numeric("urn:a", 3)));
    EXPECT_TRUE(isSubtypeOf(index, numeric("urn:q", 9), numeric("urn:q", 9)));
}

// ---- XML text ----

struct TextCase {
    const char *name;
    std::string input;
    // Zero-based offset of the first byte of the faulty sequence.
    long badByte; // -1: valid
};

class XmlTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(XmlTextTest, ChecksAndRepairs) {
    const TextCase &c = GetParam();
    std::string repaired;
    // repairXmlText returns the offset of the first bad byte, or nothing for valid text, and
    // always fills its second argument. Valid input must come out byte for byte the same.
    const auto first = repairXmlText(c.input, repaired);
    if (c.badByte < 0) {
        EXPECT_NO_THROW(checkXmlText(c.input));
        EXPECT_FALSE(first);
        EXPECT_EQ(repaired, c.input);
        return;
    }
    try {
        checkXmlText(c.input);
        FAIL() << "accepted";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().value, badEncodingError);
        EXPECT_EQ(e.message(), "byte " + std::to_string(c.badByte) + " of a text is not valid in XML");
    }
    ASSERT_TRUE(first);
    // Checking and repairing must agree on the place of the fault, because the offset ends up in
    // messages to the user.
    EXPECT_EQ(static_cast<long>(*first), c.badByte);
    // The repaired text has to pass the check itself, so one call is enough however many faults
    // there were. The bytes searched for below are U+FFFD, the replacement character.
    EXPECT_NO_THROW(checkXmlText(repaired));
    EXPECT_NE(repaired.find("\xEF\xBF\xBD"), std::string::npos);
}

// The fffe case is well-formed UTF-8, but XML does not allow that character; its offset is 1, the
// lead byte after the x. The overlong and surrogate cases are byte sequences that UTF-8 itself
// forbids. The names become part of the gtest names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, XmlTextTest,
                         ::testing::Values(TextCase{"plain", "Pump & <1>", -1}, TextCase{"umlaut", "K\xC3\xBChler", -1},
                                           TextCase{"tab_lf_cr", "a\tb\nc\rd", -1}, TextCase{"control", "ab\x01", 2},
                                           TextCase{"lone_lead", "abc\xC3", 3}, TextCase{"fffe", "x\xEF\xBF\xBE", 1},
                                           TextCase{"overlong_slash", "\xC0\xAF", 0},
                                           TextCase{"surrogate", "\xED\xA0\x80", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// In an attribute, tab and line breaks become character references, because an XML parser turns
// the literal characters into spaces. In element text they survive and stay as they are.
// Attributes are written in double quotes, so a double quote is escaped there and an apostrophe
// nowhere.
TEST(XmlWriterTest, EscapesTextAndAttributesDifferently) {
    std::string out;
    XmlWriter w(out, 0);
    w.startElement("E");
    w.attribute("A", "a\"b\t\n\r<&>'");
    w.text("a\"b\t\n<&>'");
    w.endElement();
    EXPECT_EQ(out, "<E A=\"a&quot;b&#9;&#10;&#13;&lt;&amp;&gt;'\">a\"b\t\n&lt;&amp;&gt;'</E>\n");
}

// XML Schema spells the special values NaN, INF and -INF, which differs from what printf gives.
// 0.1 comes out in its shortest form and 250 without a decimal point.
TEST(XmlTextTest, NumbersUseXmlSchemaFormsWhateverTheLocale) {
    EXPECT_EQ(formatXmlDouble(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(formatXmlDouble(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(formatXmlDouble(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(formatXmlDouble(0.1), "0.1");
    EXPECT_EQ(formatXmlDouble(250), "250");
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a decimal comma where installed; to_chars ignores it
    EXPECT_EQ(formatXmlDouble(1.5), "1.5");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

// Zero is the start of the OPC UA time scale, the year 1601. A tick is 100 ns, so the 1234 extra
// ticks in the second line are a fraction of a second and are cut off.
TEST(XmlTextTest, DatesAreUtcWithoutFractions) {
    EXPECT_EQ(formatDateTime(0), "1601-01-01T00:00:00Z");
    EXPECT_EQ(formatDateTime(DateTime::fromUnixTicks(1740824100LL * 10000000 + 1234)), "2025-03-01T10:15:00Z");
}

// Year 12345 does not fit the four-digit form and becomes the last second of 9999, while the 1601
// start value becomes the first second of year 1. Strings that look just like dates must stay
// untouched, even the second one, in which the date stands between > and < as it would in an
// element. A search for the date text alone would change them.
TEST(XmlTextTest, DateClampingTouchesDateTimeValuesOnly) {
    std::string xml = "<ListOfString><String>12345-01-01T00:00:00Z</String><String>>1601-01-01T00:00:00Z<"
                      "</String></ListOfString><DateTime>12345-06-01T00:00:00Z</DateTime>"
                      "<DateTime>1601-01-01T00:00:00Z</DateTime>";
    clampXmlDateTime(xml);
    EXPECT_EQ(xml, "<ListOfString><String>12345-01-01T00:00:00Z</String><String>>1601-01-01T00:00:00Z<"
                   "</String></ListOfString><DateTime>9999-12-31T23:59:59Z</DateTime>"
                   "<DateTime>0001-01-01T00:00:00Z</DateTime>");
}

// The element carries its own xmlns, so it can be placed in a document whose default namespace is
// another one.
TEST(XmlTextTest, VariantElementsCarryTheTypesNamespace) {
    EXPECT_EQ(writeVariantXml(Variant(UA_Int32(5))),
              "<Int32 xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">5</Int32>");
    const std::string s = writeVariantXml(Variant(std::string("12345-01-01T00:00:00Z")));
    EXPECT_NE(s.find("12345-01-01T00:00:00Z"), std::string::npos) << s;
    // The encoder applies the clamping itself: DateTime 0 leaves as year 1, while the string above
    // keeps its year 12345.
    EXPECT_NE(writeVariantXml(Variant(DateTime(0))).find("0001-01-01T00:00:00Z"), std::string::npos);
    // A text that XML cannot hold makes the call throw instead of being repaired. The nodeset
    // writer turns such a failure into a warning and leaves the value out.
    EXPECT_THROW(writeVariantXml(Variant(std::string("a\x01"))), StatusCodeException);
}

// ---- Value encoder ----

TEST(XmlValueEncoderTest, MapsIndicesAndRefusesUnknownOnes) {
    // An index in a value is turned into a URI by the first list, and the function then gives the
    // index for that URI in the output or refuses it by returning false. Index 1 is urn:a here and
    // becomes 7. Index 0 stays 0.
    XmlValueEncoder encoder(
        {"ua", "urn:a", "urn:b"}, {"ua", "urn:a"},
        [](const std::string &uri, std::uint16_t &i) {
            if (uri == "urn:a") return (i = 7), true;
            return false;
        },
        false);
    Variant zero(NodeId(0, 5));
    encoder.remapVariant(zero);
    EXPECT_EQ(zero.scalar<NodeId>().namespaceIndex, 0);
    Variant one(NodeId(1, 5));
    encoder.remapVariant(one);
    EXPECT_EQ(one.scalar<NodeId>().namespaceIndex, 7);
    // Index 9 lies beyond the three known URIs, so there is nothing to ask the function about, and
    // the error names the index.
    Variant far(NodeId(9, 5));
    try {
        encoder.remapVariant(far);
        FAIL();
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().value, badNotFound);
        EXPECT_EQ(e.message(), "namespace index 9 in a value is unknown");
    }
    // Index 2 is known as urn:b, but the function refuses that URI. This has to throw too: keeping
    // the old index would make the id point into some other namespace of the file.
    Variant refused(NodeId(2, 5));
    EXPECT_THROW(encoder.remapVariant(refused), StatusCodeException);
    // Arrays are remapped element by element and in place, and the index of a QualifiedName counts
    // just like that of a NodeId.
    Variant names(std::vector<QualifiedName>{QualifiedName(1, "a"), QualifiedName(0, "b")});
    encoder.remapVariant(names);
    EXPECT_EQ(names.arrayData<QualifiedName>()[0].namespaceIndex, 7);
    Variant empty;
    EXPECT_NO_THROW(encoder.remapVariant(empty));
}

// ---- File names and saving ----

TEST(NodeSetFilesTest, BaseNames) {
    // The name comes from the last part of the URI, with a closing slash ignored, in lower case
    // with underscores between words. HTTPServer keeps its capitals together as http_server. From
    // urn:plant:models/1.0 the last part is 1.0, which becomes 1_0 and gets ns_ in front because
    // it starts with a digit. When no usable character is left, the name is "namespace".
    const std::pair<const char *, const char *> cases[] = {{"http://opcfoundation.org/UA/DI/", "di"},
                                                           {"urn:plant:MyModel", "my_model"},
                                                           {"urn:plant:HTTPServer", "http_server"},
                                                           {"urn:plant:models/1.0", "ns_1_0"},
                                                           {"urn:", "namespace"},
                                                           {"", "namespace"},
                                                           {"plant model!", "plant_model"},
                                                           {":a", "a"}};
    for (const auto &[uri, name] : cases) EXPECT_EQ(nodeSetFileBaseName(uri), name) << uri;
}

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Declared here because a save test needs the model that is defined further down with the writer
// tests.
InformationModel plantModel();

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name give every test a folder of its own. It is removed before it is
        // created, so files left by an earlier run cannot spoil the counts of entries().
        folder =
            std::filesystem::temp_directory_path() / ("zo-export-save-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        // Entries can be removed only from a folder the owner may write to, so full rights are
        // restored before the folder is deleted.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder);
    }
    // The letter tells the two documents apart and content tells the rounds apart, so "A 1" is the
    // first document as the first save wrote it.
    static std::vector<NodeSetDocument> documents(const char *content) {
        return {{"urn:a", "a.NodeSet2.xml", std::string("A ") + content, {}},
                {"urn:b", "b.NodeSet2.xml", std::string("B ") + content, {}}};
    }
    // Counts everything directly in the folder, directories and temporary files included, which is
    // how leftovers are noticed.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
    std::filesystem::path folder;
};

TEST_F(SaveTest, ReplacesTheDocumentsAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(saveInformationModel(documents("1"), folder.string()).hasValue());
    // The slash at the end must not show in the returned paths, which are compared with ones built
    // without it.
    auto second = saveInformationModel(documents("2"), folder.string() + "/");
    ASSERT_TRUE(second.hasValue());
    EXPECT_EQ(second.value(),
              (std::vector<std::string>{(folder / "a.NodeSet2.xml").string(), (folder / "b.NodeSet2.xml").string()}));
    EXPECT_EQ(slurp(folder / "a.NodeSet2.xml"), "A 2");
    EXPECT_EQ(entries(), 2u);
}

// The second save goes to a folder that does not exist, so opening the first temporary file fails.
// The message names that file, a.NodeSet2.xml.partial, and the set saved before stays as it was.
TEST_F(SaveTest, AFailedTemporaryFileTouchesNoTargetFile) {
    ASSERT_TRUE(saveInformationModel(documents("1"), folder.string()).hasValue());
    auto failed = saveInformationModel(documents("2"), (folder / "missing").string());
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(failed.error().status().value, 0x803B0000u);
    EXPECT_EQ(failed.error().operation(), "SaveInformationModel");
    EXPECT_EQ(failed.error().message(), "cannot write " + (folder / "missing" / "a.NodeSet2.xml.partial").string());
    EXPECT_EQ(slurp(folder / "a.NodeSet2.xml"), "A 1");
    EXPECT_EQ(entries(), 2u);
}

TEST_F(SaveTest, AFailedRenameKeepsTheLaterOldFileAndRemovesTemporaries) {
    // A non-empty directory where the second document goes cannot be replaced by rename.
    std::filesystem::create_directories(folder / "b.NodeSet2.xml" / "keep");
    auto failed = saveInformationModel(documents("2"), folder.string());
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(failed.error().message(), "cannot write " + (folder / "b.NodeSet2.xml").string());
    // The first document was already renamed into place and is not taken back. Each file is
    // replaced as a whole or not at all, but the set as a whole is not. The two entries left are
    // this file and the directory that blocked the second one.
    EXPECT_EQ(slurp(folder / "a.NodeSet2.xml"), "A 2");
    EXPECT_TRUE(std::filesystem::exists(folder / "b.NodeSet2.xml" / "keep"));
    EXPECT_EQ(entries(), 2u) << "a temporary file was left behind";
}

// A bad value is left out with a warning, but a data type whose definition cannot be written fails
// the whole export. The error must come back as a result of the save and not as an exception.
TEST_F(SaveTest, AWritingFailureOfTheModelIsASaveErrorAndWritesNothing) {
    InformationModel model = plantModel();
    ModelNode type;
    type.id = numeric("urn:plant:Line", 3003);
    type.nodeClass = node_class::dataType;
    type.browseName = {"urn:plant:Line", "Point"};
    UA_StructureField field{};
    field.name = UA_STRING(const_cast<char *>("X"));
    field.dataType = UA_NODEID_NUMERIC(9, 1); // index 9 is not in the namespace table
    field.valueRank = -1;
    UA_StructureDefinition definition{};
    definition.fieldsSize = 1;
    definition.fields = &field;
    // field and definition live on the stack and borrow the name's literal. The deep copy gives
    // the model memory of its own that it can free.
    type.dataTypeDefinition.setScalarCopy(&definition, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]);
    model.nodes.push_back(std::move(type));
    auto saved = model.saveNodeSetFiles(folder.string(), 0);
    ASSERT_TRUE(saved.hasError());
    EXPECT_EQ(saved.error().status().value, badNotFound);
    EXPECT_EQ(saved.error().operation(), "SaveInformationModel");
    // Not even a temporary file exists, so the text of the documents is complete before the first
    // file is opened.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(SaveTest, AnEmptyListSavesNothing) {
    // Nothing to save is a success with an empty list of paths, not an error.
    auto saved = saveInformationModel({}, folder.string());
    ASSERT_TRUE(saved.hasValue());
    EXPECT_TRUE(saved.value().empty());
}

// ---- The writer ----

ModelTypeInfo typeInfo(std::uint32_t n, const char *name) {
    // Only id and browse name are filled in. These names are what appears as alias names in the
    // document expected below.
    ModelTypeInfo t;
    t.id = standardNodeId(n);
    t.browseName = {standardNamespaceUri, name};
    return t;
}

// The smallest model that gives a complete document: one object, placed in the standard namespace
// by one inverse reference and typed by one forward reference. The position in namespaces is the
// index that values use, so urn:plant:Line is 1 and a namespace added by a test is 2.
InformationModel plantModel() {
    InformationModel model;
    model.namespaces = {{standardNamespaceUri, "1.05.03", DateTime::fromUnixTicks(1702598400LL * 10000000)},
                        {"urn:plant:Line", "1.0.0", DateTime::fromUnixTicks(1704067200LL * 10000000)}};
    model.types = {typeInfo(35, "Organizes"), typeInfo(40, "HasTypeDefinition")};
    ModelNode pump;
    pump.id = numeric("urn:plant:Line", 5001);
    pump.nodeClass = node_class::object;
    pump.browseName = {"urn:plant:Line", "Pump1"};
    pump.displayName = LocalizedText(String("Pump1"));
    pump.references = {{standardNodeId(35), standardNodeId(85), false}, {standardNodeId(40), standardNodeId(58), true}};
    model.nodes.push_back(std::move(pump));
    return model;
}

TEST(NodeSetWriterTest, WritesTheDocumentFrameAndNode) {
    const InformationModel model = plantModel();
    // The time is passed in and not read from the clock, so the whole text can be compared.
    const auto docs = writeNodeSetFiles(model, DateTime::fromUnixTicks(1740824100LL * 10000000));
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].fileName, "line.NodeSet2.xml");
    // Comparing everything fixes the order as well. The model lists Organizes before
    // HasTypeDefinition, and the file has them the other way round, while the aliases go by
    // number, 35 before 40. IsForward is written only where it is false. NodeIds use the file's
    // own table, in which the first Uri has index 1.
    EXPECT_EQ(docs[0].text,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<UANodeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" LastModified=\"2025-03-01T10:15:00Z\" "
              "xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
              "  <NamespaceUris>\n"
              "    <Uri>urn:plant:Line</Uri>\n"
              "  </NamespaceUris>\n"
              "  <Models>\n"
              "    <Model ModelUri=\"urn:plant:Line\" Version=\"1.0.0\" PublicationDate=\"2024-01-01T00:00:00Z\">\n"
              "      <RequiredModel ModelUri=\"http://opcfoundation.org/UA/\" Version=\"1.05.03\" "
              "PublicationDate=\"2023-12-15T00:00:00Z\" />\n"
              "    </Model>\n"
              "  </Models>\n"
              "  <Aliases>\n"
              "    <Alias Alias=\"Organizes\">i=35</Alias>\n"
              "    <Alias Alias=\"HasTypeDefinition\">i=40</Alias>\n"
              "  </Aliases>\n"
              "  <UAObject NodeId=\"ns=1;i=5001\" BrowseName=\"1:Pump1\">\n"
              "    <DisplayName>Pump1</DisplayName>\n"
              "    <References>\n"
              "      <Reference ReferenceType=\"HasTypeDefinition\">i=58</Reference>\n"
              "      <Reference ReferenceType=\"Organizes\" IsForward=\"false\">i=85</Reference>\n"
              "    </References>\n"
              "  </UAObject>\n"
              "</UANodeSet>\n");
    EXPECT_TRUE(docs[0].warnings.empty());
}

// A namespace that only a value names (a NodeId in a value) needs no model to load: it is a RequiredModel only
// when the export holds nodes of it; a reference into it always makes it one.
TEST(NodeSetWriterTest, ANamespaceThatOnlyValuesNameIsRequiredWhenTheExportHoldsIt) {
    // Picks the document of one namespace, because a model that also holds nodes of urn:dict may
    // give more than one. The model is taken by value, so each case can hand over its own. Without
    // a match the result is an empty document, and the checks on its content fail.
    auto documentOf = [](InformationModel model) {
        for (auto &d : writeNodeSetFiles(model, DateTime::fromUnixTicks(1740824100LL * 10000000)))
            if (d.namespaceUri == "urn:plant:Line") return d;
        return NodeSetDocument{};
    };
    auto withValue = [] {
        InformationModel model = plantModel();
        model.namespaces.push_back({"urn:dict", "", 0});
        ModelNode entryName;
        entryName.id = numeric("urn:plant:Line", 5002);
        entryName.nodeClass = node_class::variable;
        entryName.browseName = {"urn:plant:Line", "Entry"};
        entryName.references = {{standardNodeId(40), standardNodeId(63), true}};
        entryName.value = Variant(NodeId(2, String("entry"))); // model namespace 2: urn:dict
        model.nodes.push_back(std::move(entryName));
        return model;
    };
    const NodeSetDocument valueOnly = documentOf(withValue());
    // The URI must still be listed, since the NodeId in the value needs an index in this file's
    // table.
    EXPECT_NE(valueOnly.text.find("<Uri>urn:dict</Uri>"), std::string::npos);
    EXPECT_EQ(valueOnly.text.find("RequiredModel ModelUri=\"urn:dict\""), std::string::npos) << valueOnly.text;
    EXPECT_TRUE(valueOnly.requiredModels.empty());

    // Now the export itself holds a node of urn:dict, so a model for that namespace exists and can
    // be required.
    InformationModel held = withValue();
    ModelNode entry;
    entry.id = text("urn:dict", "entry");
    entry.nodeClass = node_class::object;
    entry.browseName = {"urn:dict", "entry"};
    held.nodes.push_back(std::move(entry));
    const NodeSetDocument required = documentOf(std::move(held));
    EXPECT_NE(required.text.find("RequiredModel ModelUri=\"urn:dict\""), std::string::npos);
    EXPECT_EQ(required.requiredModels, std::vector<std::string>{"urn:dict"});

    InformationModel referenced = withValue();
    // The last node is the variable with the value. The target of the new reference is not in the
    // model, yet the reference alone makes urn:dict required.
    referenced.nodes.back().references.push_back({standardNodeId(17597), text("urn:dict", "entry"), true});
    EXPECT_EQ(documentOf(std::move(referenced)).requiredModels, std::vector<std::string>{"urn:dict"});
}

// The three faults are treated differently. A display name is repaired, because the node is still
// useful with it. A value is dropped as a whole, because a changed value would be a wrong one. NaN
// is no fault at all, as XML Schema has a spelling for it.
TEST(NodeSetWriterTest, BadTextsAreRepairedOrLeftOutWithAWarningAndWritingGoesOn) {
    InformationModel model = plantModel();
    // The text ends in a lead byte without its continuation byte, at offset 4, the number in the
    // first warning.
    model.nodes[0].displayName = LocalizedText(String("Pump\xC3"));
    ModelNode variable;
    variable.id = text("urn:plant:Line", "Level");
    variable.nodeClass = node_class::variable;
    variable.browseName = {"urn:plant:Line", "Level"};
    variable.value = Variant(std::string("bad\x01"));
    variable.minimumSamplingInterval = std::numeric_limits<double>::quiet_NaN();
    variable.references = {{standardNodeId(40), standardNodeId(63), true}};
    model.nodes.push_back(std::move(variable));
    const auto docs = writeNodeSetFiles(model, 0);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_NE(docs[0].text.find("<DisplayName>Pump\xEF\xBF\xBD</DisplayName>"), std::string::npos);
    EXPECT_NE(docs[0].text.find("MinimumSamplingInterval=\"NaN\""), std::string::npos);
    EXPECT_EQ(docs[0].text.find("<Value>"), std::string::npos);
    // Each warning starts with the id of its node, and they come in the order of the nodes. The
    // bad byte is at offset 3 of the string but is reported as 27, so the offset does not count
    // within the value's own text.
    EXPECT_EQ(
        docs[0].warnings,
        (std::vector<std::string>{
            "nsu=urn:plant:Line;i=5001: a text that is not valid in XML was repaired (byte 4)",
            "nsu=urn:plant:Line;s=Level: Value left out (byte 27 of a text is not valid in XML: BadEncodingError)"}));
}

} // namespace
} // namespace zenk::orvel::model_export
