// The direct XML of built-in values against the stack's XML encoder path (writeVariantXml): the same text for
// every value, and the same mapped namespaces and failures with the writer's value encoder.
#include <gtest/gtest.h>

#include "zenk/orvel/export/InformationModel.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/export/XmlValueEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zenk::orvel::model_export {
namespace {

// Builds OPC UA values, has two XML paths write each of them and compares the results. The small
// helpers make stack structures that only borrow their bytes, and scalarOf and arrayOf then copy
// these into Variants that own their memory. valueCases feeds the plain comparison, while
// mappedViaStack and mappedDirect run a value with namespace mapping, each with its own list of
// document URIs. The last test goes through the whole NodeSet writer and checks its warnings and
// text.
constexpr UA_DateTime secondTicks = UA_DATETIME_SEC;
// The seconds count from 1970 and the epoch constant moves them to 1601, where UA_DateTime starts.
// The result is 2025-03-01T10:15:00Z.
constexpr UA_DateTime unix2025 = 1740824100LL * UA_DATETIME_SEC + UA_DATETIME_UNIX_EPOCH;
// One tick less is the last moment whose year still has four digits.
constexpr UA_DateTime year10000 = 265046774400LL * UA_DATETIME_SEC; // 10000-01-01 since 1601

// Borrows the literal without copying, and strlen ends at the first NUL. The const_cast is
// acceptable only because the values are copied from and not written to.
UA_String bytes(const char *text) { return {std::strlen(text), reinterpret_cast<UA_Byte *>(const_cast<char *>(text))}; }
// For data with a NUL inside, which the overload above would cut short.
UA_String bytes(const char *text, std::size_t n) { return {n, reinterpret_cast<UA_Byte *>(const_cast<char *>(text))}; }
// Length 0 with a data pointer that is not null: the stack tells this empty string from a null
// one, whose pointer is null.
UA_String emptyString() { return {0, static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL)}; }

// T must have the memory layout of the type at typeIndex, since the copy goes by the type
// description alone. An enumeration is therefore passed as UA_Int32.
template <class T>
Variant scalarOf(const T &value, int typeIndex) {
    Variant v;
    v.setScalarCopy(&value, &UA_TYPES[typeIndex]);
    return v;
}

// As in scalarOf, the element type must match typeIndex in layout, here also in size, because the
// copy steps through the vector's memory.
template <class T>
Variant arrayOf(const std::vector<T> &values, int typeIndex) {
    Variant v;
    v.setArrayCopy(values.data(), values.size(), &UA_TYPES[typeIndex]);
    return v;
}

// The id points at the bytes of s and owns nothing, so it must not be cleared with the stack's
// functions; scalarOf or arrayOf makes the owned copy.
UA_NodeId stringNodeId(UA_UInt16 ns, UA_String s) {
    UA_NodeId id{};
    id.namespaceIndex = ns;
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = s;
    return id;
}

// UA_ByteString is the same structure as UA_String, so only the type tag has to change after the
// string form has been built.
UA_NodeId byteStringNodeId(UA_UInt16 ns, UA_ByteString s) {
    UA_NodeId id = stringNodeId(ns, s);
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    return id;
}

UA_NodeId guidNodeId(UA_UInt16 ns, UA_Guid g) {
    UA_NodeId id{};
    id.namespaceIndex = ns;
    id.identifierType = UA_NODEIDTYPE_GUID;
    id.identifier.guid = g;
    return id;
}

UA_ExpandedNodeId expanded(UA_NodeId id, UA_String uri, UA_UInt32 server) {
    UA_ExpandedNodeId e{};
    e.nodeId = id;
    e.namespaceUri = uri;
    e.serverIndex = server;
    return e;
}

UA_QualifiedName qualified(UA_UInt16 ns, UA_String name) { return {ns, name}; }
UA_LocalizedText localized(UA_String locale, UA_String text) { return {locale, text}; }

struct ValueCase {
    // Shown in the trace of a failure. Names need not be unique: the floats, doubles and dates
    // each share one.
    const char *name;
    Variant value;
    bool direct; // the direct writer takes it (valid text, built-in type, not a matrix)
};

// Builds the table afresh on each call. A new case states through its flag which path it expects;
// the test checks that flag as well as the text.
std::vector<ValueCase> valueCases() {
    const UA_Guid guid{0x0123abcd, 0x0a0b, 0xfedc, {0, 1, 2, 3, 0xfc, 0xfd, 0xfe, 0xff}};
    const UA_Guid maxGuid{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    std::vector<ValueCase> cases;
    // Takes the Variant by value and moves it into the table, so a caller can hand over a
    // temporary or a moved local.
    auto add = [&](const char *name, Variant v, bool direct = true) { cases.push_back({name, std::move(v), direct}); };

    add("bool_true", scalarOf(UA_Boolean{true}, UA_TYPES_BOOLEAN));
    add("bool_false", scalarOf(UA_Boolean{false}, UA_TYPES_BOOLEAN));
    add("sbyte_min", scalarOf(UA_SByte{-128}, UA_TYPES_SBYTE));
    add("sbyte_max", scalarOf(UA_SByte{127}, UA_TYPES_SBYTE));
    add("byte_max", scalarOf(UA_Byte{255}, UA_TYPES_BYTE));
    add("int16_min", scalarOf(std::numeric_limits<UA_Int16>::min(), UA_TYPES_INT16));
    add("uint16_max", scalarOf(std::numeric_limits<UA_UInt16>::max(), UA_TYPES_UINT16));
    add("int32_min", scalarOf(std::numeric_limits<UA_Int32>::min(), UA_TYPES_INT32));
    add("uint32_max", scalarOf(std::numeric_limits<UA_UInt32>::max(), UA_TYPES_UINT32));
    add("int64_min", scalarOf(std::numeric_limits<UA_Int64>::min(), UA_TYPES_INT64));
    add("int64_max", scalarOf(std::numeric_limits<UA_Int64>::max(), UA_TYPES_INT64));
    add("uint64_max", scalarOf(std::numeric_limits<UA_UInt64>::max(), UA_TYPES_UINT64));
    // Covers negative zero, the values that are not finite and both ends of the magnitude range.
    // 16777216 is 2^24, above which a float no longer holds every integer.
    for (float f : {0.1f, -0.0f, fnan, finf, -finf, std::numeric_limits<float>::denorm_min(),
                    std::numeric_limits<float>::max(), 16777216.0f})
        add("float", scalarOf(f, UA_TYPES_FLOAT));
    // 5e-324 is the smallest positive double, and -nan differs from nan only in its sign bit. The
    // large and small powers of ten try the choice between plain and exponent notation.
    for (double d : {0.1, -0.0, 0.0, nan, -nan, inf, -inf, 1e300, 5e-324, 1.5, 123456789012345680.0, 1e21, 1e-7})
        add("double", scalarOf(d, UA_TYPES_DOUBLE));

    add("string_null", scalarOf(UA_String{}, UA_TYPES_STRING));
    add("string_empty", scalarOf(emptyString(), UA_TYPES_STRING));
    add("string_plain", scalarOf(bytes("Pump 1"), UA_TYPES_STRING));
    // Holds the characters with a meaning in markup, plus carriage return, line feed and tab, the
    // only control characters below U+0020 that XML 1.0 permits.
    add("string_markup", scalarOf(bytes("a<b>&c\"d'e\rf\ng\th"), UA_TYPES_STRING));
    // Characters of two, three and four UTF-8 bytes. The literal is split because a hex escape
    // takes every hex digit after it, so the "e" would otherwise join \x9F.
    add("string_non_ascii", scalarOf(bytes("Gr\xC3\xBC\xC3\x9F"
                                           "e \xE2\x9C\x93 \xF0\x9D\x84\x9E"),
                                     UA_TYPES_STRING));
    // U+10FFFF and U+FFFD, each the last character of a range that XML 1.0 permits.
    add("string_max_char", scalarOf(bytes("\xF4\x8F\xBF\xBF\xEF\xBF\xBD"), UA_TYPES_STRING));
    // Needs the explicit length 3; measured by strlen it would be just "a". XML 1.0 cannot express
    // NUL, not even as a character reference.
    add("string_nul", scalarOf(bytes("a\0b", 3), UA_TYPES_STRING), false);
    add("string_control", scalarOf(bytes("bad\x01"), UA_TYPES_STRING), false);
    // C3 announces a second byte, but the string ends there.
    add("string_lone_lead", scalarOf(bytes("abc\xC3"), UA_TYPES_STRING), false);
    // U+FFFE is well-formed UTF-8 yet not an XML character, so checking the UTF-8 alone would not
    // catch it.
    add("string_fffe", scalarOf(bytes("x\xEF\xBF\xBE"), UA_TYPES_STRING), false);
    // C0 AF spells "/" in two bytes where one suffices, which UTF-8 forbids.
    add("string_overlong", scalarOf(bytes("\xC0\xAF"), UA_TYPES_STRING), false);
    // ED A0 80 would be U+D800, a surrogate, which has no place in UTF-8.
    add("string_surrogate", scalarOf(bytes("\xED\xA0\x80"), UA_TYPES_STRING), false);
    // F4 90 80 80 would be U+110000, one past the last code point.
    add("string_beyond_10ffff", scalarOf(bytes("\xF4\x90\x80\x80"), UA_TYPES_STRING), false);
    // Dates past year 9999 are clamped. Text that merely looks like one would differ here if just
    // one of the paths treated it as a date.
    add("string_date_like", scalarOf(bytes("12345-01-01T00:00:00Z"), UA_TYPES_STRING));
    add("xml_element", scalarOf(bytes("<a x=\"1\">t</a>"), UA_TYPES_XMLELEMENT));

    // Both limits of the type, the neighbours of tick 0 and of year 10000, and fractions of a
    // second. A tick is 100 ns, so 1234 ticks are .0001234 s, 1000000 are .1 s with zeros to trim,
    // and 9999999 are .9999999 s.
    const UA_DateTime dates[] = {0,
                                 -1,
                                 1,
                                 secondTicks,
                                 std::numeric_limits<UA_DateTime>::min(),
                                 std::numeric_limits<UA_DateTime>::max(),
                                 unix2025,
                                 unix2025 + 1234,
                                 unix2025 + 1000000,
                                 unix2025 + 9999999,
                                 year10000 - 1,
                                 year10000,
                                 year10000 + secondTicks};
    for (UA_DateTime t : dates) add("date_time", scalarOf(t, UA_TYPES_DATETIME));

    add("guid", scalarOf(guid, UA_TYPES_GUID));
    add("guid_null", scalarOf(UA_Guid{}, UA_TYPES_GUID));
    add("guid_max", scalarOf(maxGuid, UA_TYPES_GUID));
    add("byte_string_null", scalarOf(UA_ByteString{}, UA_TYPES_BYTESTRING));
    add("byte_string_empty", scalarOf(emptyString(), UA_TYPES_BYTESTRING));
    // Lengths 1, 2 and 3 give the three base64 endings: two padding signs, one, and none. Length 7
    // adds whole groups before a padded one.
    add("byte_string_1", scalarOf(bytes("\xFF"), UA_TYPES_BYTESTRING));
    add("byte_string_2", scalarOf(bytes("\xFF\x01"), UA_TYPES_BYTESTRING));
    // Starts with a NUL, so the length must be given.
    add("byte_string_3", scalarOf(bytes("\x00\x10\x83", 3), UA_TYPES_BYTESTRING));
    add("byte_string_7", scalarOf(bytes("\x01\x02\x03\x04\x05\x06\x07"), UA_TYPES_BYTESTRING));

    add("node_id_null", scalarOf(UA_NodeId{}, UA_TYPES_NODEID));
    add("node_id_numeric", scalarOf(UA_NODEID_NUMERIC(7, 4294967295u), UA_TYPES_NODEID));
    add("node_id_string_null", scalarOf(stringNodeId(0, UA_String{}), UA_TYPES_NODEID));
    add("node_id_string_empty", scalarOf(stringNodeId(1, emptyString()), UA_TYPES_NODEID));
    add("node_id_string_markup", scalarOf(stringNodeId(2, bytes("a;b<&>\"'\r")), UA_TYPES_NODEID));
    add("node_id_string_bad", scalarOf(stringNodeId(2, bytes("a\x02")), UA_TYPES_NODEID), false);
    add("node_id_guid_null", scalarOf(guidNodeId(0, UA_Guid{}), UA_TYPES_NODEID));
    add("node_id_guid", scalarOf(guidNodeId(3, guid), UA_TYPES_NODEID));
    add("node_id_bytes_null", scalarOf(byteStringNodeId(0, UA_ByteString{}), UA_TYPES_NODEID));
    add("node_id_bytes", scalarOf(byteStringNodeId(4, bytes("\xFB\xFF")), UA_TYPES_NODEID));

    add("expanded_null", scalarOf(UA_ExpandedNodeId{}, UA_TYPES_EXPANDEDNODEID));
    add("expanded_index", scalarOf(expanded(UA_NODEID_NUMERIC(2, 5), {}, 0), UA_TYPES_EXPANDEDNODEID));
    // In the string form of the id ";" ends the URI and "%" starts an escape, while "<" needs
    // escaping for XML; the two kinds of escaping meet in one value.
    add("expanded_uri", scalarOf(expanded(UA_NODEID_NUMERIC(2, 5), bytes("urn:a;b%c<d"), 0), UA_TYPES_EXPANDEDNODEID));
    add("expanded_server", scalarOf(expanded(stringNodeId(1, bytes("x")), UA_String{}, 3), UA_TYPES_EXPANDEDNODEID));
    add("expanded_server_uri",
        scalarOf(expanded(guidNodeId(0, guid), bytes("urn:s"), 4294967295u), UA_TYPES_EXPANDEDNODEID));
    add("expanded_bad_uri", scalarOf(expanded(UA_NODEID_NUMERIC(0, 1), bytes("urn:\x01"), 0), UA_TYPES_EXPANDEDNODEID),
        false);

    add("status_good", scalarOf(UA_StatusCode{0}, UA_TYPES_STATUSCODE));
    add("status_bad", scalarOf(UA_StatusCode{0x80060000}, UA_TYPES_STATUSCODE));
    add("qualified_null", scalarOf(qualified(0, UA_String{}), UA_TYPES_QUALIFIEDNAME));
    add("qualified_empty", scalarOf(qualified(0, emptyString()), UA_TYPES_QUALIFIEDNAME));
    add("qualified_markup", scalarOf(qualified(1, bytes("a<b")), UA_TYPES_QUALIFIEDNAME));
    add("qualified_bad", scalarOf(qualified(1, bytes("\xFF")), UA_TYPES_QUALIFIEDNAME), false);
    add("localized_null", scalarOf(localized({}, {}), UA_TYPES_LOCALIZEDTEXT));
    add("localized_empty", scalarOf(localized(emptyString(), emptyString()), UA_TYPES_LOCALIZEDTEXT));
    add("localized_locale", scalarOf(localized(bytes("de-DE"), {}), UA_TYPES_LOCALIZEDTEXT));
    add("localized_text", scalarOf(localized({}, bytes("Tank & <Ventil>")), UA_TYPES_LOCALIZEDTEXT));
    add("localized_both", scalarOf(localized(bytes("en"), bytes("Level")), UA_TYPES_LOCALIZEDTEXT));
    add("localized_bad_text", scalarOf(localized(bytes("en"), bytes("\xC3")), UA_TYPES_LOCALIZEDTEXT), false);
    add("localized_bad_locale", scalarOf(localized(bytes("\x1F"), bytes("x")), UA_TYPES_LOCALIZEDTEXT), false);
    // The memory is an Int32, but the type description is that of an enumeration, whose type kind
    // is not Int32.
    add("enumeration", scalarOf(UA_Int32{2}, UA_TYPES_NODECLASS));

    add("array_empty", arrayOf(std::vector<UA_Int32>{}, UA_TYPES_INT32));
    Variant noData;
    // A type without data counts as an array in the stack, not as a scalar. The field is named
    // through UA_Variant because the wrapper's type() hides it.
    noData.UA_Variant::type = &UA_TYPES[UA_TYPES_DOUBLE];
    add("array_without_data", std::move(noData));
    // UA_Byte stands in for the booleans because std::vector<bool> packs its bits and offers no
    // pointer to its elements.
    add("array_bool", arrayOf(std::vector<UA_Byte>{true, false}, UA_TYPES_BOOLEAN));
    add("array_int32", arrayOf(std::vector<UA_Int32>{1, -2, std::numeric_limits<UA_Int32>::max()}, UA_TYPES_INT32));
    add("array_double", arrayOf(std::vector<double>{nan, -0.0, 2.5, -inf}, UA_TYPES_DOUBLE));
    add("array_string", arrayOf(std::vector<UA_String>{{}, emptyString(), bytes("x&y")}, UA_TYPES_STRING));
    // One invalid element makes the direct writer decline the whole array, even though the first
    // element is valid.
    add("array_string_bad", arrayOf(std::vector<UA_String>{bytes("ok"), bytes("\x80")}, UA_TYPES_STRING), false);
    add("array_date_time", arrayOf(std::vector<UA_DateTime>{0, unix2025 + 5, year10000}, UA_TYPES_DATETIME));
    add("array_guid", arrayOf(std::vector<UA_Guid>{guid, UA_Guid{}}, UA_TYPES_GUID));
    add("array_byte_string", arrayOf(std::vector<UA_ByteString>{{}, bytes("abc")}, UA_TYPES_BYTESTRING));
    add("array_node_id",
        arrayOf(std::vector<UA_NodeId>{UA_NODEID_NUMERIC(1, 1), stringNodeId(2, bytes("s"))}, UA_TYPES_NODEID));
    add("array_qualified",
        arrayOf(std::vector<UA_QualifiedName>{qualified(1, bytes("a")), qualified(0, {})}, UA_TYPES_QUALIFIEDNAME));
    add("array_localized",
        arrayOf(std::vector<UA_LocalizedText>{localized({}, bytes("a")), localized({}, {})}, UA_TYPES_LOCALIZEDTEXT));
    add("array_status", arrayOf(std::vector<UA_StatusCode>{0, 0x80000000}, UA_TYPES_STATUSCODE));
    add("array_enumeration", arrayOf(std::vector<UA_Int32>{1, 8}, UA_TYPES_NODECLASS));
    Variant oneDimension = arrayOf(std::vector<UA_Int16>{4, 5}, UA_TYPES_INT16);
    // A single dimension equal to the length does not make a matrix, so the value stays with the
    // direct writer.
    oneDimension.setArrayDimensions(std::vector<UInt32>{2});
    add("array_one_dimension", std::move(oneDimension));

    // Values the stack's encoder writes its own way.
    Variant matrix = arrayOf(std::vector<UA_Int32>{1, 2, 3, 4}, UA_TYPES_INT32);
    // 2 x 2 matches the four elements. Two dimensions are what makes the value a matrix.
    matrix.setArrayDimensions(std::vector<UInt32>{2, 2});
    add("matrix", std::move(matrix), false);
    UA_Range range{1.5, 2.5};
    add("structure", scalarOf(range, UA_TYPES_RANGE), false);
    add("structure_array", arrayOf(std::vector<UA_Range>{range}, UA_TYPES_RANGE), false);
    UA_ExtensionObject nobody{};
    add("extension_object", scalarOf(nobody, UA_TYPES_EXTENSIONOBJECT), false);
    add("variant_array", arrayOf(std::vector<UA_Variant>{UA_Variant{}}, UA_TYPES_VARIANT), false);
    add("data_value", scalarOf(UA_DataValue{}, UA_TYPES_DATAVALUE), false);
    return cases;
}

// writeVariantXml's text, or "" when it throws.
std::string viaStack(const Variant &v) {
    // Only status code errors count as a refusal; another exception leaves the helper and fails
    // the test.
    try {
        return writeVariantXml(v);
    } catch (const StatusCodeException &) {
        return {};
    }
}

// Checks two things per case: that the direct writer accepts exactly the values flagged as direct,
// and that its text then equals the stack's.
TEST(DirectValueXmlTest, GivesTheStackEncodersTextOrDeclines) {
    for (const auto &c : valueCases()) {
        SCOPED_TRACE(c.name);
        const std::string expected = viaStack(c.value);
        // Text already in the buffer must survive, since the function appends.
        std::string out = "prefix";
        // Without an encoder no namespace is mapped, which matches viaStack, where the indexes are
        // also written as they stand.
        const bool written = appendVariantXml(c.value, nullptr, out);
        EXPECT_EQ(written, c.direct) << expected;
        if (written) {
            EXPECT_EQ(out, "prefix" + expected);
        } else if (c.direct) {
            ADD_FAILURE() << "declined";
        }
        // Type kinds up to LocalizedText are the simple built-in ones; extension objects, data
        // values, variants, structures and enumerations come after. Matrices are left out because
        // the stack can write them. What remains was declined for bad text, so the stack must have
        // thrown and expected must be empty.
        if (!c.direct && c.value.type() && c.value.type()->typeKind <= UA_DATATYPEKIND_LOCALIZEDTEXT &&
            c.value.dimensionCount() < 2) {
            EXPECT_EQ(expected, "") << "a built-in value the direct writer declines must be one the stack refuses";
        }
    }
}

// Compares with fixed text instead of the stack's output, so an error shared by both paths would
// still show. Tick 0 becomes the year 0001 form and year10000 the last tick before it, while the
// date between them stays as it is.
TEST(DirectValueXmlTest, ClampsEachDateOnItsOwn) {
    const Variant dates = arrayOf(std::vector<UA_DateTime>{0, unix2025, year10000}, UA_TYPES_DATETIME);
    std::string out;
    ASSERT_TRUE(appendVariantXml(dates, nullptr, out));
    EXPECT_EQ(out, "<ListOfDateTime xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">"
                   "<DateTime>0001-01-01T00:00:00Z</DateTime><DateTime>2025-03-01T10:15:00Z</DateTime>"
                   "<DateTime>9999-12-31T23:59:59.9999999Z</DateTime></ListOfDateTime>");
}

// A writer-like mapping: model index 1 is "urn:a", 2 "urn:b"; the document numbers URIs as they come.
struct MappedRun {
    std::string text;
    // Empty on success, otherwise the exception's message, or "declined" when the direct writer
    // returns false.
    std::string error;
    // In order of first use, so comparing the lists also shows whether both paths met the
    // namespaces in the same order.
    std::vector<std::string> documentUris;
};

// The callback keeps a reference to documentUris, so the list must outlive the encoder. Both
// callers pass the list of their own run, which starts empty.
XmlValueEncoder documentEncoder(std::vector<std::string> &documentUris) {
    return XmlValueEncoder(
        {"http://opcfoundation.org/UA/", "urn:a", "urn:b"}, {"http://opcfoundation.org/UA/", "urn:a", "urn:b"},
        [&documentUris](const std::string &uri, std::uint16_t &index) {
            // The comma operator stores 0 and then yields true. The standard namespace is always 0
            // and never enters the list.
            if (uri == "http://opcfoundation.org/UA/") return (index = 0), true;
            auto it = std::find(documentUris.begin(), documentUris.end(), uri);
            // insert may move the elements, so its returned iterator replaces the old one.
            if (it == documentUris.end()) it = documentUris.insert(documentUris.end(), uri);
            // The list starts at document index 1. If model indexes 2, 1, 2 arrive, "urn:b" gets
            // 1, "urn:a" gets 2, and the third finds "urn:b" at 1 again.
            index = static_cast<std::uint16_t>(1 + (it - documentUris.begin()));
            return true;
        },
        true);
}

MappedRun mappedViaStack(const Variant &v) {
    MappedRun run;
    XmlValueEncoder encoder = documentEncoder(run.documentUris);
    try {
        // The mapping changes the variant itself, and the same value is still needed unmapped for
        // the direct run.
        Variant copy(v);
        encoder.remapVariant(copy);
        run.text = writeVariantXml(copy);
    } catch (const StatusCodeException &e) {
        run.error = e.what();
    }
    return run;
}

// Maps while it writes, whereas mappedViaStack maps the whole value before writing. A bad index
// can therefore surface after part of the text is out.
MappedRun mappedDirect(const Variant &v) {
    MappedRun run;
    XmlValueEncoder encoder = documentEncoder(run.documentUris);
    try {
        // No status message reads "declined", so a refusal shows up as a differing error.
        if (!appendVariantXml(v, &encoder, run.text)) run.error = "declined";
    } catch (const StatusCodeException &e) {
        run.error = e.what();
        run.text.clear(); // partly written; the writer drops it
    }
    return run;
}

TEST(DirectValueXmlTest, MapsNamespacesAsTheValueEncoderDoes) {
    // The arrays matter most: their order decides the document indexes, and in
    // unknown_node_id_index a good element precedes the bad one, so both paths must leave the same
    // URI list behind after failing. Index 9 lies outside the three known namespaces and appears
    // only beside a URI.
    const struct {
        const char *name;
        Variant value;
    } cases[] = {
        {"node_id", scalarOf(UA_NODEID_NUMERIC(2, 5), UA_TYPES_NODEID)},
        {"node_id_ns0", scalarOf(UA_NODEID_NUMERIC(0, 85), UA_TYPES_NODEID)},
        {"node_ids_in_order",
         arrayOf(std::vector<UA_NodeId>{UA_NODEID_NUMERIC(2, 1), stringNodeId(1, bytes("s")), UA_NODEID_NUMERIC(2, 3)},
                 UA_TYPES_NODEID)},
        {"expanded_index", scalarOf(expanded(UA_NODEID_NUMERIC(1, 5), {}, 0), UA_TYPES_EXPANDEDNODEID)},
        {"expanded_uri", scalarOf(expanded(UA_NODEID_NUMERIC(9, 5), bytes("urn:c"), 0), UA_TYPES_EXPANDEDNODEID)},
        {"expanded_standard_uri", scalarOf(expanded(UA_NODEID_NUMERIC(9, 5), bytes("http://opcfoundation.org/UA/"), 0),
                                           UA_TYPES_EXPANDEDNODEID)},
        {"expanded_server", scalarOf(expanded(UA_NODEID_NUMERIC(9, 5), bytes("urn:c"), 2), UA_TYPES_EXPANDEDNODEID)},
        {"qualified", arrayOf(std::vector<UA_QualifiedName>{qualified(2, bytes("b")), qualified(1, bytes("a"))},
                              UA_TYPES_QUALIFIEDNAME)},
        {"unknown_node_id_index",
         arrayOf(std::vector<UA_NodeId>{UA_NODEID_NUMERIC(2, 1), UA_NODEID_NUMERIC(3, 1)}, UA_TYPES_NODEID)},
        {"unknown_qualified_index", scalarOf(qualified(7, bytes("x")), UA_TYPES_QUALIFIEDNAME)},
        {"strings_untouched", scalarOf(bytes("ns=1;i=5"), UA_TYPES_STRING)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MappedRun expected = mappedViaStack(c.value);
        const MappedRun direct = mappedDirect(c.value);
        EXPECT_EQ(direct.text, expected.text);
        EXPECT_EQ(direct.error, expected.error);
        // Compared for failed runs too, since the list outlives a value that is dropped.
        EXPECT_EQ(direct.documentUris, expected.documentUris);
    }
}

TEST(DirectValueXmlTest, TheWriterKeepsTheStackPathForOtherValues) {
    // An unknown namespace in a built-in value: the value is left out with the encoder's warning, as before.
    InformationModel model;
    // The position gives the index: 0 is the standard namespace and 1 is "urn:plant", so index 5
    // below has no entry.
    model.namespaces = {{standardNamespaceUri, {}, 0}, {"urn:plant", {}, 0}};
    ModelNode variable;
    variable.id = ModelNodeId("urn:plant", NodeId(0, 1));
    variable.nodeClass = node_class::variable;
    variable.browseName = {"urn:plant", "Target"};
    variable.references = {{standardNodeId(40), standardNodeId(63), true}};
    variable.value = scalarOf(UA_NODEID_NUMERIC(5, 1), UA_TYPES_NODEID);
    model.nodes.push_back(variable);
    // push_back stored a copy, so the same variable can be changed into the second node, which
    // differs only in id and value.
    variable.id = ModelNodeId("urn:plant", NodeId(0, 2));
    variable.value = scalarOf(UA_NODEID_NUMERIC(1, 7), UA_TYPES_NODEID);
    model.nodes.push_back(variable);
    const auto docs = writeNodeSetFiles(model, 0);
    ASSERT_EQ(docs.size(), 1u);
    // Comparing the whole list also proves that the second node, whose index 1 is known, raises no
    // warning.
    EXPECT_EQ(docs[0].warnings, (std::vector<std::string>{"nsu=urn:plant;i=1: Value left out (namespace index 5 in "
                                                          "a value is unknown: BadNotFound)"}));
    // The variable closes right after its references, so the dropped value leaves no empty Value
    // element behind.
    EXPECT_NE(docs[0].text.find("    <References>\n      <Reference ReferenceType=\"i=40\">i=63</Reference>"
                                "\n    </References>\n  </UAVariable>\n"),
              std::string::npos)
        << docs[0].text;
    EXPECT_NE(docs[0].text.find("    <Value><NodeId xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">"
                                "<Identifier>ns=1;i=7</Identifier></NodeId></Value>\n"),
              std::string::npos)
        << docs[0].text;
}

} // namespace
} // namespace zenk::orvel::model_export
