// Byte-exact agreement with node-opcua's binary encoder: binary_cases.mjs encodes a table of values
// with node-opcua; the same values built here must encode to the same bytes, and node-opcua's bytes
// must decode to values equal to ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <ua/ua.h>

namespace {

// Points into the library's static type table, so the result is never freed. Nothing checks the
// range, so pass a UA_TYPES_* constant.
const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }

// 2024-05-06T07:08:09.123Z
const UA_DateTime kDate = UA_DateTime_fromUnixTime(1714979289) + 123 * UA_DATETIME_MSEC;

// Both the plain Guid case and the guid NodeId case use it. The first three fields go out
// little-endian and the last eight bytes in order, so 72962B91 starts the encoding as 91 2b 96 72.
UA_Guid guid() {
    UA_Guid g = {0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    return g;
}

// Makes a heap copy that the caller owns. That suits values whose members are later freed by
// ~Value.
UA_String str(const char *s) { return UA_String_fromChars(s); }

// Sole owner of one heap-allocated value plus the type descriptor needed to encode, compare and
// free it. Copying is deleted because two owners would free the same members twice.
struct Value {
    const UA_DataType *type = nullptr;
    void *data = nullptr;
    Value() = default;
    // UA_new zero-initialises, so members a builder leaves alone are encoded as zero, null or
    // absent.
    explicit Value(const UA_DataType *t) : type(t), data(UA_new(t)) {}
    // Nulling the source pointer makes the moved-from destructor do nothing, which leaves one
    // owner.
    Value(Value &&o) noexcept : type(o.type), data(o.data) { o.data = nullptr; }
    Value(const Value &) = delete;
    // UA_delete also frees nested strings, arrays and variants. Whatever a builder stores must
    // therefore be heap memory or the library's empty-array sentinel, never a literal or a local.
    ~Value() {
        if (data)
            UA_delete(data, type);
    }
    // An unchecked cast: T has to be the C type that the type descriptor describes.
    template <typename T>
    T &as() {
        return *static_cast<T *>(data);
    }
};

// Assigns v shallowly, so any heap members it points to now belong to the returned Value and the
// caller must not clear them. T must match index, because the descriptor drives both encoding and
// freeing.
template <typename T>
Value scalar(size_t index, T v) {
    Value val(type(index));
    val.as<T>() = v;
    return val;
}

// Deep-copies *p, in contrast to scalar(), so p may point to a local or to a struct whose strings
// are literals. The caller keeps ownership of the original.
Value variantOf(const void *p, size_t index) {
    Value v(type(UA_TYPES_VARIANT));
    UA_Variant_setScalarCopy(&v.as<UA_Variant>(), p, type(index));
    return v;
}

UA_DataValue dv() {
    UA_DataValue d;
    UA_DataValue_init(&d);
    return d;
}

// Maps each case name to a function that builds a fresh value when called. Names must match those
// printed by the script exactly, so a case added here needs its twin there.
std::map<std::string, std::function<Value()>> builders() {
    std::map<std::string, std::function<Value()>> b;
    b["Boolean.true"] = [] { return scalar<UA_Boolean>(UA_TYPES_BOOLEAN, true); };
    b["SByte.-5"] = [] { return scalar<UA_SByte>(UA_TYPES_SBYTE, -5); };
    b["Byte.200"] = [] { return scalar<UA_Byte>(UA_TYPES_BYTE, 200); };
    b["Int16.-2"] = [] { return scalar<UA_Int16>(UA_TYPES_INT16, -2); };
    b["UInt16.65000"] = [] { return scalar<UA_UInt16>(UA_TYPES_UINT16, 65000); };
    b["Int32.-123456"] = [] { return scalar<UA_Int32>(UA_TYPES_INT32, -123456); };
    b["UInt32.4000000000"] = [] { return scalar<UA_UInt32>(UA_TYPES_UINT32, 4000000000u); };
    // Wrapped in a variant, so a type byte (08 for Int64) precedes the eight value bytes.
    b["Variant.int64"] = [] {
        UA_Int64 i = -1234567890123LL;
        return variantOf(&i, UA_TYPES_INT64);
    };
    // Sets the top bit and low bits together, which neither a signed 64-bit integer nor a double
    // can hold. Expected bytes are 05 00 00 00 00 00 00 80.
    b["UInt64.2^63+5"] = [] { return scalar<UA_UInt64>(UA_TYPES_UINT64, (1ULL << 63) + 5); };
    b["Float.1.5"] = [] { return scalar<UA_Float>(UA_TYPES_FLOAT, 1.5f); };
    // -0.1 has no exact binary form, so both sides must round it to the same nearest double.
    b["Double.-0.1"] = [] { return scalar<UA_Double>(UA_TYPES_DOUBLE, -0.1); };
    // The length prefix counts UTF-8 bytes, not characters: three ASCII letters plus one
    // three-byte character give 6.
    b["String.hot"] = [] { return scalar<UA_String>(UA_TYPES_STRING, str("Hot\xE6\xB0\xB4")); };
    b["String.empty"] = [] { return scalar<UA_String>(UA_TYPES_STRING, str("")); };
    // A null string is written as length -1 (ff ff ff ff), which is distinct from length 0.
    b["String.null"] = [] { return scalar<UA_String>(UA_TYPES_STRING, UA_STRING_NULL); };
    b["DateTime.2024"] = [] { return scalar<UA_DateTime>(UA_TYPES_DATETIME, kDate); };
    b["Guid"] = [] { return scalar<UA_Guid>(UA_TYPES_GUID, guid()); };
    b["ByteString"] = [] {
        Value v(type(UA_TYPES_BYTESTRING));
        UA_ByteString_allocBuffer(&v.as<UA_ByteString>(), 3);
        for (UA_Byte i = 0; i < 3; ++i)
            v.as<UA_ByteString>().data[i] = static_cast<UA_Byte>(i + 1);
        return v;
    };
    // The encoder picks the shortest NodeId form that fits. Namespace 0 with an id up to 255 takes
    // two bytes: 00 48.
    b["NodeId.twoByte"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_NUMERIC(0, 72)); };
    // A namespace up to 255 and an id up to 65535 fit the four-byte form: 01 05 01 04.
    b["NodeId.fourByte"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_NUMERIC(5, 1025)); };
    // 70000 exceeds 16 bits, so the full numeric form is needed: 02, namespace 02 00, id 70 11 01
    // 00.
    b["NodeId.numeric"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_NUMERIC(2, 70000)); };
    // Here the namespace forces the full form although the id is small: 300 does not fit in one
    // byte.
    b["NodeId.bigNamespace"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_NUMERIC(300, 5)); };
    b["NodeId.string"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_STRING_ALLOC(1, "Hot\xE6\xB0\xB4")); };
    b["NodeId.guid"] = [] { return scalar(UA_TYPES_NODEID, UA_NODEID_GUID(3, guid())); };
    b["NodeId.byteString"] = [] {
        // The length comes from the terminating zero, so the bytes given here cannot include a
        // zero.
        UA_NodeId id = UA_NODEID_BYTESTRING_ALLOC(4, "\x01\x02\x03");
        return scalar(UA_TYPES_NODEID, id);
    };
    // The flags for the URI (80) and the server index (40) are added to the two-byte form's 00, so
    // the encoding starts c0 05, then the URI and the index follow.
    b["ExpandedNodeId.uriAndServer"] = [] {
        UA_ExpandedNodeId e = UA_EXPANDEDNODEID_NUMERIC(0, 5);
        e.namespaceUri = str("urn:x");
        e.serverIndex = 3;
        return scalar(UA_TYPES_EXPANDEDNODEID, e);
    };
    b["StatusCode.BadTimeout"] = [] { return scalar<UA_StatusCode>(UA_TYPES_STATUSCODE, UA_STATUSCODE_BADTIMEOUT); };
    b["QualifiedName"] = [] { return scalar(UA_TYPES_QUALIFIEDNAME, UA_QUALIFIEDNAME_ALLOC(2, "Temp")); };
    b["LocalizedText.both"] = [] { return scalar(UA_TYPES_LOCALIZEDTEXT, UA_LOCALIZEDTEXT_ALLOC("en", "Hello")); };
    // A null locale is left out altogether: the mask byte is 02 (text only) instead of the 03 used
    // when both are present.
    b["LocalizedText.textOnly"] = [] { return scalar(UA_TYPES_LOCALIZEDTEXT, UA_LOCALIZEDTEXT_ALLOC(nullptr, "Hello")); };
    b["Variant.double"] = [] {
        UA_Double d = 3.5;
        return variantOf(&d, UA_TYPES_DOUBLE);
    };
    // A zeroed variant has no type and encodes as the single byte 00.
    b["Variant.null"] = [] { return Value(type(UA_TYPES_VARIANT)); };
    b["Variant.stringArray"] = [] {
        Value v(type(UA_TYPES_VARIANT));
        // These strings only borrow the literals. The array copy below duplicates them, so the
        // variant owns its own memory.
        UA_String s[2] = {UA_STRING(const_cast<char *>("a")), UA_STRING(const_cast<char *>("bc"))};
        UA_Variant_setArrayCopy(&v.as<UA_Variant>(), s, 2, type(UA_TYPES_STRING));
        return v;
    };
    // A matrix is a flat array plus dimensions whose product must equal the element count, here 2
    // * 3 = 6. The first byte is c6: Int32 (06), array (80) and dimensions (40).
    b["Variant.matrix"] = [] {
        Value v(type(UA_TYPES_VARIANT));
        UA_Int32 m[6] = {1, 2, 3, 4, 5, 6};
        UA_Variant_setArrayCopy(&v.as<UA_Variant>(), m, 6, type(UA_TYPES_INT32));
        UA_UInt32 dims[2] = {2, 3};
        // The dimensions are copied to the heap because the variant frees them along with its
        // data.
        UA_Array_copy(dims, 2, reinterpret_cast<void **>(&v.as<UA_Variant>().arrayDimensions), type(UA_TYPES_UINT32));
        v.as<UA_Variant>().arrayDimensionsSize = 2;
        return v;
    };
    // ReadValueId is not a built-in type, so inside a variant it is encoded wrapped in an
    // extension object. LocalizedText below is built in and needs no wrapper.
    b["Variant.structure"] = [] {
        UA_ReadValueId rv;
        UA_ReadValueId_init(&rv);
        rv.nodeId = UA_NODEID_STRING(3, const_cast<char *>("some.node"));
        rv.attributeId = UA_ATTRIBUTEID_VALUE;
        return variantOf(&rv, UA_TYPES_READVALUEID);
    };
    b["Variant.localizedText"] = [] {
        UA_LocalizedText t = UA_LOCALIZEDTEXT(const_cast<char *>("de"), const_cast<char *>("Wert"));
        return variantOf(&t, UA_TYPES_LOCALIZEDTEXT);
    };
    // Each member is written only if its has flag is set. All six are set here, so the mask byte
    // is 3f.
    b["DataValue.full"] = [] {
        UA_DataValue d = dv();
        UA_Float f = 2.5f;
        UA_Variant_setScalarCopy(&d.value, &f, type(UA_TYPES_FLOAT));
        d.hasValue = true;
        d.status = UA_STATUSCODE_UNCERTAININITIALVALUE;
        d.hasStatus = true;
        d.sourceTimestamp = d.serverTimestamp = kDate;
        d.hasSourceTimestamp = d.hasServerTimestamp = true;
        d.sourcePicoseconds = 1; // node-opcua counts picoseconds in tens
        d.serverPicoseconds = 2;
        d.hasSourcePicoseconds = d.hasServerPicoseconds = true;
        // The variant's payload passes to the returned Value with this shallow copy, so d must not
        // be cleared.
        return scalar(UA_TYPES_DATAVALUE, d);
    };
    b["DataValue.statusOnly"] = [] {
        UA_DataValue d = dv();
        d.status = UA_STATUSCODE_BADNODEIDUNKNOWN;
        d.hasStatus = true;
        return scalar(UA_TYPES_DATAVALUE, d);
    };
    b["DiagnosticInfo"] = [] {
        UA_DiagnosticInfo d;
        UA_DiagnosticInfo_init(&d);
        // These numbers are string table indexes. They are encoded as plain integers and nothing
        // looks them up here.
        d.hasSymbolicId = d.hasNamespaceUri = d.hasLocale = d.hasLocalizedText = true;
        d.symbolicId = 3;
        d.namespaceUri = 4;
        d.locale = 5;
        d.localizedText = 6;
        d.hasAdditionalInfo = true;
        d.additionalInfo = str("more");
        d.hasInnerStatusCode = true;
        d.innerStatusCode = UA_STATUSCODE_BADTIMEOUT;
        d.hasInnerDiagnosticInfo = true;
        // The nested record must be on the heap, since freeing the outer one frees it recursively.
        d.innerDiagnosticInfo = UA_DiagnosticInfo_new();
        d.innerDiagnosticInfo->hasAdditionalInfo = true;
        d.innerDiagnosticInfo->additionalInfo = str("inner");
        return scalar(UA_TYPES_DIAGNOSTICINFO, d);
    };
    b["ReadRequest"] = [] {
        Value v(type(UA_TYPES_READREQUEST));
        UA_ReadRequest &r = v.as<UA_ReadRequest>();
        r.requestHeader.requestHandle = 42;
        r.requestHeader.timestamp = kDate;
        r.requestHeader.timeoutHint = 5000;
        r.requestHeader.auditEntryId = str("");
        r.maxAge = 100;
        r.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
        // UA_Array_new returns zeroed elements, so only members that differ from zero are set.
        // Pointer and size must be set together, as the size drives both encoding and freeing.
        r.nodesToRead = static_cast<UA_ReadValueId *>(UA_Array_new(2, type(UA_TYPES_READVALUEID)));
        r.nodesToReadSize = 2;
        r.nodesToRead[0].nodeId = UA_NODEID_STRING_ALLOC(2, "Pump.Speed");
        r.nodesToRead[0].attributeId = UA_ATTRIBUTEID_VALUE;
        r.nodesToRead[1].nodeId = UA_NODEID_NUMERIC(0, 2258);
        r.nodesToRead[1].attributeId = UA_ATTRIBUTEID_VALUE;
        r.nodesToRead[1].indexRange = str("1:2");
        return v;
    };
    b["ReadResponse"] = [] {
        Value v(type(UA_TYPES_READRESPONSE));
        UA_ReadResponse &r = v.as<UA_ReadResponse>();
        r.responseHeader.requestHandle = 42;
        r.responseHeader.timestamp = kDate;
        // The sentinel with size 0 marks an array that is empty but not null: it encodes as length
        // 0, whereas a null pointer gives -1. Freeing the response copes with the sentinel.
        r.responseHeader.stringTable = static_cast<UA_String *>(UA_EMPTY_ARRAY_SENTINEL);
        r.diagnosticInfos = static_cast<UA_DiagnosticInfo *>(UA_EMPTY_ARRAY_SENTINEL);
        // The five results cover a double with timestamps, a string, a date, a status without a
        // value, and an array.
        r.results = static_cast<UA_DataValue *>(UA_Array_new(5, type(UA_TYPES_DATAVALUE)));
        r.resultsSize = 5;
        UA_Double d = 21.5;
        UA_Variant_setScalarCopy(&r.results[0].value, &d, type(UA_TYPES_DOUBLE));
        r.results[0].hasValue = r.results[0].hasSourceTimestamp = r.results[0].hasServerTimestamp = true;
        r.results[0].sourceTimestamp = r.results[0].serverTimestamp = kDate;
        UA_String s = UA_STRING(const_cast<char *>("running"));
        UA_Variant_setScalarCopy(&r.results[1].value, &s, type(UA_TYPES_STRING));
        r.results[1].hasValue = true;
        UA_Variant_setScalarCopy(&r.results[2].value, &kDate, type(UA_TYPES_DATETIME));
        r.results[2].hasValue = true;
        r.results[3].status = UA_STATUSCODE_BADNODEIDUNKNOWN;
        r.results[3].hasStatus = true;
        UA_UInt32 a[3] = {1, 2, 3};
        UA_Variant_setArrayCopy(&r.results[4].value, a, 3, type(UA_TYPES_UINT32));
        r.results[4].hasValue = true;
        return v;
    };
    b["BrowseResponse"] = [] {
        Value v(type(UA_TYPES_BROWSERESPONSE));
        UA_BrowseResponse &r = v.as<UA_BrowseResponse>();
        r.responseHeader.requestHandle = 7;
        r.responseHeader.timestamp = kDate;
        r.responseHeader.stringTable = static_cast<UA_String *>(UA_EMPTY_ARRAY_SENTINEL);
        r.diagnosticInfos = static_cast<UA_DiagnosticInfo *>(UA_EMPTY_ARRAY_SENTINEL);
        // A single heap object serves as an array of length one, and the same holds for references
        // below.
        r.results = UA_BrowseResult_new();
        r.resultsSize = 1;
        UA_ByteString_allocBuffer(&r.results[0].continuationPoint, 2);
        r.results[0].continuationPoint.data[0] = r.results[0].continuationPoint.data[1] = 9;
        r.results[0].references = UA_ReferenceDescription_new();
        r.results[0].referencesSize = 1;
        UA_ReferenceDescription &ref = r.results[0].references[0];
        ref.referenceTypeId = UA_NODEID_NUMERIC(0, 35);
        ref.isForward = true;
        ref.nodeId = UA_EXPANDEDNODEID_NUMERIC(0, 2253);
        ref.browseName = UA_QUALIFIEDNAME_ALLOC(0, "Server");
        ref.displayName = UA_LOCALIZEDTEXT_ALLOC(nullptr, "Server");
        ref.nodeClass = UA_NODECLASS_OBJECT;
        ref.typeDefinition = UA_EXPANDEDNODEID_NUMERIC(0, 2004);
        return v;
    };
    b["WriteRequest"] = [] {
        Value v(type(UA_TYPES_WRITEREQUEST));
        UA_WriteRequest &r = v.as<UA_WriteRequest>();
        r.requestHeader.requestHandle = 8;
        r.requestHeader.timestamp = kDate;
        r.requestHeader.auditEntryId = str("");
        r.nodesToWrite = UA_WriteValue_new();
        r.nodesToWriteSize = 1;
        r.nodesToWrite[0].nodeId = UA_NODEID_NUMERIC(2, 10);
        r.nodesToWrite[0].attributeId = UA_ATTRIBUTEID_VALUE;
        UA_Boolean t = true;
        // The outer value is the DataValue and the inner one its variant. Without hasValue the
        // variant would not be encoded.
        UA_Variant_setScalarCopy(&r.nodesToWrite[0].value.value, &t, type(UA_TYPES_BOOLEAN));
        r.nodesToWrite[0].value.hasValue = true;
        return v;
    };
    b["Argument"] = [] {
        Value v(type(UA_TYPES_ARGUMENT));
        UA_Argument &a = v.as<UA_Argument>();
        a.name = str("speed");
        a.dataType = UA_NODEID_NUMERIC(0, 11);
        a.valueRank = 1;
        a.arrayDimensions = static_cast<UA_UInt32 *>(UA_Array_new(1, type(UA_TYPES_UINT32)));
        a.arrayDimensions[0] = 4;
        a.arrayDimensionsSize = 1;
        a.description = UA_LOCALIZEDTEXT_ALLOC("en", "rpm");
        return v;
    };
    return b;
}

// Writes two lower-case digits per byte. The result is compared as text, so the script's output
// must use the same case.
std::string hex(const UA_ByteString &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.length; ++i) {
        s += digits[b.data[i] >> 4];
        s += digits[b.data[i] & 15];
    }
    return s;
}

std::string unhex(const std::string &h) {
    std::string out;
    // Comparing i + 1 with the size handles an empty string and ignores an odd last digit: "0a1"
    // gives the one byte 0a. Non-hex input makes std::stoi throw.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Runs the script and returns case name to hex text. If the pipe cannot be opened or the script
// prints nothing, the map is empty and the test's size check fails.
std::map<std::string, std::string> nodeEncodings() {
    std::string cmd = std::string("ZO_INTEROP_DIR='") + ZO_INTEROP_DIR + "' '" + ZO_NODE + "' '" + ZO_BINARY_CASES +
                      "' 2>/dev/null";
    std::map<std::string, std::string> out;
    FILE *pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return out;
    char buf[8192];
    std::string all;
    size_t n;
    // Collects all output before splitting it, since a line may straddle two reads.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        all.append(buf, n);
    ::pclose(pipe);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t eol = all.find('\n', pos);
        // Accepts a last line without a newline; pos then moves past the end and stops the loop.
        if (eol == std::string::npos)
            eol = all.size();
        std::string line = all.substr(pos, eol - pos);
        // Expects "@name hex", so "@Byte.200 c8" stores c8 under Byte.200. The first space splits
        // the line, so names cannot contain spaces. Lines without the @ are skipped as other
        // output.
        size_t sp = line.find(' ');
        if (!line.empty() && line[0] == '@' && sp != std::string::npos)
            out[line.substr(1, sp - 1)] = line.substr(sp + 1);
        pos = eol + 1;
    }
    return out;
}

TEST(BinaryInterop, SameBytesAsNodeOpcuaBothWays) {
    auto expected = nodeEncodings();
    auto build = builders();
    // Equal sizes plus the lookup of each name in the loop prove that both tables hold the same
    // cases.
    ASSERT_EQ(expected.size(), build.size()) << "node-opcua did not encode the whole table (is tests/interop installed?)";
    for (auto &[name, make] : build) {
        SCOPED_TRACE(name);
        // Must come before expected[name], which would insert an empty entry for a missing name.
        ASSERT_TRUE(expected.count(name));
        Value v = make();
        // Starting from a null buffer makes UA_encodeBinary allocate one of the right size, which
        // is why it is cleared below.
        UA_ByteString ours = UA_BYTESTRING_NULL;
        ASSERT_EQ(UA_encodeBinary(v.data, v.type, &ours), UA_STATUSCODE_GOOD);
        EXPECT_EQ(hex(ours), expected[name]);
        // The size calculation is separate from the encoding, so it is checked against the bytes
        // really written.
        EXPECT_EQ(UA_calcSizeBinary(v.data, v.type), ours.length);
        UA_ByteString_clear(&ours);

        std::string theirs = unhex(expected[name]);
        // Borrows the storage of theirs, so it must not be cleared and theirs has to outlive the
        // decode.
        UA_ByteString in = {theirs.size(), reinterpret_cast<UA_Byte *>(theirs.data())};
        // Decoding fills a fresh value of the same type, whose destructor also frees it when an
        // assertion leaves the test early.
        Value decoded(v.type);
        ASSERT_EQ(UA_decodeBinary(&in, decoded.data, v.type, nullptr), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_equal(decoded.data, v.data, v.type)) << "node-opcua's bytes decode to our value";
    }
}

} // namespace
