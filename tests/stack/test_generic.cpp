// Generic copy, clear, order, equal and hash, and the array functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <ua/ua.h>

#include "test_util.hpp"

namespace {

// Turns a UA_TYPES_ index into the type descriptor that the generic functions take. The index is
// not range-checked, so pass only the named constants.
const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }

// A ReadResponse that touches every kind of built-in content.
UA_ReadResponse makeResponse() {
    UA_ReadResponse r;
    // Init gives every member a defined empty state, so the parts not set below can still be
    // copied, compared and cleared.
    UA_ReadResponse_init(&r);
    r.responseHeader.timestamp = 133000000000000000LL;
    r.responseHeader.serviceResult = UA_STATUSCODE_GOOD;
    r.responseHeader.serviceDiagnostics.hasAdditionalInfo = true;
    // Strings stored in the response have to be heap copies, because UA_ReadResponse_clear frees
    // them. A borrowed literal here would end in freeing static memory.
    r.responseHeader.serviceDiagnostics.additionalInfo = UA_STRING_ALLOC("outer");
    r.responseHeader.serviceDiagnostics.hasInnerDiagnosticInfo = true;
    r.responseHeader.serviceDiagnostics.innerDiagnosticInfo = UA_DiagnosticInfo_new();
    r.responseHeader.serviceDiagnostics.innerDiagnosticInfo->hasSymbolicId = true;
    r.responseHeader.serviceDiagnostics.innerDiagnosticInfo->symbolicId = 7;
    r.responseHeader.stringTable = static_cast<UA_String *>(UA_Array_new(2, type(UA_TYPES_STRING)));
    // The size is kept apart from the pointer and has to match the allocation, since copy, equal
    // and clear visit exactly this many entries.
    r.responseHeader.stringTableSize = 2;
    r.responseHeader.stringTable[0] = UA_STRING_ALLOC("a");
    r.responseHeader.stringTable[1] = UA_STRING_ALLOC("");

    r.results = static_cast<UA_DataValue *>(UA_Array_new(4, type(UA_TYPES_DATAVALUE)));
    r.resultsSize = 4;
    UA_Double d = 3.5;
    UA_Variant_setScalarCopy(&r.results[0].value, &d, type(UA_TYPES_DOUBLE));
    r.results[0].hasValue = true;
    r.results[0].hasSourceTimestamp = true;
    r.results[0].sourceTimestamp = 42;

    // These two strings only borrow their literals. That is enough, because
    // UA_Variant_setArrayCopy gives the variant its own array with its own bytes.
    UA_String strings[2] = {UA_STRING(const_cast<char *>("x")), UA_STRING(const_cast<char *>("yz"))};
    UA_Variant_setArrayCopy(&r.results[1].value, strings, 2, type(UA_TYPES_STRING));
    r.results[1].hasValue = true;

    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_STRING_ALLOC(3, "some.node");
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    rv.dataEncoding = UA_QUALIFIEDNAME_ALLOC(0, "Default Binary");
    UA_ExtensionObject eo;
    // Two deep copies happen in a row: eo gets its own copy of rv, then the variant gets its own
    // copy of eo. The locals therefore stay separate owners and both are cleared below.
    UA_ExtensionObject_setValueCopy(&eo, &rv, type(UA_TYPES_READVALUEID));
    UA_Variant_setScalarCopy(&r.results[2].value, &eo, type(UA_TYPES_EXTENSIONOBJECT));
    r.results[2].hasValue = true;
    UA_ExtensionObject_clear(&eo);
    UA_ReadValueId_clear(&rv);

    UA_Int32 matrix[6] = {1, 2, 3, 4, 5, 6};
    UA_Variant_setArrayCopy(&r.results[3].value, matrix, 6, type(UA_TYPES_INT32));
    // The dimensions 2 and 3 multiply to the 6 elements of the matrix. The variant owns this array
    // too, so it comes from UA_Array_new and not from the stack.
    r.results[3].value.arrayDimensions = static_cast<UA_UInt32 *>(UA_Array_new(2, type(UA_TYPES_UINT32)));
    r.results[3].value.arrayDimensionsSize = 2;
    r.results[3].value.arrayDimensions[0] = 2;
    r.results[3].value.arrayDimensions[1] = 3;
    r.results[3].hasValue = true;
    r.results[3].hasStatus = true;
    r.results[3].status = UA_STATUSCODE_UNCERTAIN;
    // Returning by value hands over the pointers as they are. The caller becomes the owner and has
    // to clear the response once.
    return r;
}

TEST(Generic, DeepCopyIsEqualAndIndependent) {
    UA_ReadResponse r = makeResponse();
    UA_ReadResponse c;
    ASSERT_EQ(UA_ReadResponse_copy(&r, &c), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_ReadResponse_equal(&r, &c));
    EXPECT_EQ(UA_hash(&r, type(UA_TYPES_READRESPONSE)), UA_hash(&c, type(UA_TYPES_READRESPONSE)));
    // Equality alone would also hold for a shallow copy, so the pointers are compared as well.
    // They must differ at nested levels, not just at the top.
    EXPECT_NE(c.results[1].value.data, r.results[1].value.data);
    EXPECT_NE(c.responseHeader.serviceDiagnostics.innerDiagnosticInfo,
              r.responseHeader.serviceDiagnostics.innerDiagnosticInfo);
    // The empty string keeps its "empty, not null" marker.
    EXPECT_EQ(c.responseHeader.stringTable[1].data, UA_EMPTY_ARRAY_SENTINEL);

    // Turns "yz" into "Yz" in the copy only. If both responses shared the bytes, both would
    // change, and the next check would still find them equal.
    static_cast<UA_String *>(c.results[1].value.data)[1].data[0] = 'Y';
    EXPECT_FALSE(UA_ReadResponse_equal(&r, &c));
    UA_ReadResponse_clear(&c);
    UA_ReadResponse_clear(&r);
    // The struct itself lives on the stack and stays readable after the clear, which must have
    // reset the size and the pointer as well as freed the memory.
    EXPECT_EQ(r.resultsSize, 0u);
    EXPECT_EQ(r.results, nullptr);
}

TEST(Generic, CopyAndClearLeakNothing) {
    // The count is taken before the response is built, so blocks left over from building, copying
    // or clearing would all show up at the end.
    long before = heapBlocksInUse();
    UA_ReadResponse r = makeResponse();
    UA_ReadResponse c;
    ASSERT_EQ(UA_ReadResponse_copy(&r, &c), UA_STATUSCODE_GOOD);
    UA_ReadResponse_clear(&c);
    UA_ReadResponse_clear(&r);
    EXPECT_EQ(heapBlocksInUse(), before);
}

// A copy that runs out of memory at any point leaves a cleared target and no leaked block.
TEST(Generic, FailedCopyClearsTheTarget) {
    UA_ReadResponse r = makeResponse();
    // Here the baseline comes after makeResponse, because r stays alive through the whole loop and
    // only blocks from the copies should make a difference.
    long before = heapBlocksInUse();
    bool succeeded = false;
    // Each round lets one more allocation succeed: n = 0 fails the first one, n = 1 the second,
    // and so on until a copy gets through. The limit of 1000 ends the loop if that never happens.
    for (long n = 0; !succeeded && n < 1000; ++n) {
        UA_ReadResponse c;
        failAllocationsAfter(n);
        UA_StatusCode res = UA_ReadResponse_copy(&r, &c);
        // Switched off right after the copy, since the checks below and their messages may need to
        // allocate memory themselves.
        stopFailingAllocations();
        if (res == UA_STATUSCODE_GOOD) {
            succeeded = true;
            EXPECT_TRUE(UA_ReadResponse_equal(&r, &c));
            UA_ReadResponse_clear(&c);
        } else {
            EXPECT_EQ(res, UA_STATUSCODE_BADOUTOFMEMORY);
            UA_ReadResponse empty;
            UA_ReadResponse_init(&empty);
            // memcmp also looks at padding and at members hidden behind flags, so the failed
            // target must match an initialised response byte for byte.
            EXPECT_EQ(std::memcmp(&c, &empty, sizeof c), 0) << "after " << n << " allocations";
        }
        EXPECT_EQ(heapBlocksInUse(), before) << "after " << n << " allocations";
    }
    EXPECT_TRUE(succeeded);
    UA_ReadResponse_clear(&r);
}

TEST(Generic, NoDeleteContentIsCopiedButNeverFreed) {
    UA_Int32 value = 5;
    UA_Variant v;
    UA_Variant_setScalar(&v, &value, type(UA_TYPES_INT32));
    // The variant points straight at the stack variable. This storage type marks the data as
    // borrowed, which is what keeps the later clear from freeing it.
    v.storageType = UA_VARIANT_DATA_NODELETE;
    UA_Variant c;
    ASSERT_EQ(UA_Variant_copy(&v, &c), UA_STATUSCODE_GOOD);
    // A copy owns its data even when the source only borrows, so the storage type changes to the
    // owning kind and clearing c frees the new block.
    EXPECT_EQ(c.storageType, UA_VARIANT_DATA);
    EXPECT_NE(c.data, &value);
    UA_Variant_clear(&c);
    UA_Variant_clear(&v); // must not free the stack value
    EXPECT_EQ(v.type, nullptr);

    UA_ExtensionObject eo;
    UA_ExtensionObject_setValueNoDelete(&eo, &value, type(UA_TYPES_INT32));
    UA_ExtensionObject ec;
    ASSERT_EQ(UA_ExtensionObject_copy(&eo, &ec), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ec.encoding, UA_EXTENSIONOBJECT_DECODED);
    // The source borrows its value and the copy owns one, yet both hold the number 5. Equality has
    // to depend on the content and not on who frees it.
    EXPECT_TRUE(UA_ExtensionObject_equal(&eo, &ec));
    UA_ExtensionObject_clear(&ec);
    UA_ExtensionObject_clear(&eo);
}

// One row of the order table. The values are kept as bytes so that rows for different types fit
// into the same vector.
struct OrderCase {
    const char *what;
    size_t typeIndex;
    std::vector<std::vector<unsigned char>> ascending; // raw values, each strictly before the next
};

// Copies the object bytes of v, so a UA_UInt32 gives four bytes. The buffer is later handed to
// UA_order as if it pointed at a T, so T must match the type index of its row.
template <typename T>
std::vector<unsigned char> raw(T v) {
    std::vector<unsigned char> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

TEST(Generic, OrderOfScalars) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OrderCase> cases = {
        {"SByte", UA_TYPES_SBYTE, {raw<UA_SByte>(-5), raw<UA_SByte>(0), raw<UA_SByte>(7)}},
        {"UInt32", UA_TYPES_UINT32, {raw<UA_UInt32>(0), raw<UA_UInt32>(5), raw<UA_UInt32>(0xFFFFFFFF)}},
        {"Int64", UA_TYPES_INT64, {raw<UA_Int64>(UA_INT64_MIN), raw<UA_Int64>(-1), raw<UA_Int64>(1)}},
        {"Double", UA_TYPES_DOUBLE,
         {raw(nan), raw(-std::numeric_limits<double>::infinity()), raw(-1.0), raw(0.0), raw(2.5)}},
        {"Boolean", UA_TYPES_BOOLEAN, {raw<UA_Boolean>(false), raw<UA_Boolean>(true)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = 0; i < c.ascending.size(); ++i) {
            for (size_t j = 0; j < c.ascending.size(); ++j) {
                // Every pair is checked in both directions, and each value also against itself:
                // three values give nine comparisons. The self-comparison matters for NaN, which
                // the C++ operator == calls unequal to itself but UA_order must call equal.
                UA_Order expect = i < j ? UA_ORDER_LESS : (i == j ? UA_ORDER_EQ : UA_ORDER_MORE);
                EXPECT_EQ(UA_order(c.ascending[i].data(), c.ascending[j].data(), type(c.typeIndex)), expect)
                    << i << " vs " << j;
            }
        }
    }
    // Each pair has different sign bits but counts as one value. Equal values must hash alike, so
    // a hash over the raw bytes would fail here.
    double a = nan, b = -nan, z = 0.0, nz = -0.0;
    EXPECT_TRUE(UA_Double_equal(&a, &b));
    EXPECT_EQ(UA_hash(&a, type(UA_TYPES_DOUBLE)), UA_hash(&b, type(UA_TYPES_DOUBLE)));
    EXPECT_TRUE(UA_Double_equal(&z, &nz));
    EXPECT_EQ(UA_hash(&z, type(UA_TYPES_DOUBLE)), UA_hash(&nz, type(UA_TYPES_DOUBLE)));
}

TEST(Generic, OrderOfStringsAndNodeIds) {
    UA_String null = UA_STRING_NULL;
    UA_String empty = UA_STRING_ALLOC("");
    // Null and empty both have length 0 and differ only in the data pointer, with null first. "ab"
    // before "b" shows that bytes decide before length does.
    UA_String s[] = {null, empty, UA_STRING(const_cast<char *>("a")), UA_STRING(const_cast<char *>("ab")),
                     UA_STRING(const_cast<char *>("b"))};
    for (size_t i = 0; i + 1 < 5; ++i)
        EXPECT_EQ(UA_String_order(&s[i], &s[i + 1]), UA_ORDER_LESS) << i;

    UA_Guid g = UA_GUID_NULL;
    g.data1 = 1;
    // The namespace decides first, then the identifier type, then the value. That is why numeric 5
    // comes before 10, while numeric 0 in namespace 1 comes last of all.
    UA_NodeId ids[] = {UA_NODEID_NUMERIC(0, 5), UA_NODEID_NUMERIC(0, 10), UA_NODEID_STRING(0, const_cast<char *>("A")),
                       UA_NODEID_GUID(0, g), UA_NODEID_BYTESTRING(0, const_cast<char *>("A")),
                       UA_NODEID_NUMERIC(1, 0)};
    for (size_t i = 0; i + 1 < 6; ++i) {
        EXPECT_EQ(UA_NodeId_order(&ids[i], &ids[i + 1]), UA_ORDER_LESS) << i;
        EXPECT_EQ(UA_NodeId_order(&ids[i + 1], &ids[i]), UA_ORDER_MORE) << i;
    }
    // Two separate allocations with the same text, so equality and hash must follow the characters
    // and not the pointers.
    UA_NodeId a = UA_NODEID_STRING_ALLOC(2, "equal"), b = UA_NODEID_STRING_ALLOC(2, "equal");
    EXPECT_TRUE(UA_NodeId_equal(&a, &b));
    EXPECT_EQ(UA_NodeId_hash(&a), UA_NodeId_hash(&b));
    UA_NodeId_clear(&a);
    UA_NodeId_clear(&b);
    UA_String_clear(&empty);
}

TEST(Generic, LongDiagnosticChainsNeedNoDeepRecursion) {
    UA_DiagnosticInfo head;
    UA_DiagnosticInfo_init(&head);
    UA_DiagnosticInfo *cur = &head;
    // Builds 200000 levels below head, with cur always on the innermost one. A function that
    // called itself once per level would risk running out of stack on such a chain.
    for (int i = 0; i < 200000; ++i) {
        cur->hasInnerDiagnosticInfo = true;
        cur->innerDiagnosticInfo = UA_DiagnosticInfo_new();
        cur = cur->innerDiagnosticInfo;
        cur->hasSymbolicId = true;
        cur->symbolicId = i;
    }
    UA_DiagnosticInfo copy;
    ASSERT_EQ(UA_DiagnosticInfo_copy(&head, &copy), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_DiagnosticInfo_equal(&head, &copy));
    // cur still points at the last element, so the comparison has to walk the whole chain before
    // it can find this difference.
    cur->symbolicId = -1;
    EXPECT_FALSE(UA_DiagnosticInfo_equal(&head, &copy));
    UA_DiagnosticInfo_clear(&copy);
    UA_DiagnosticInfo_clear(&head);
}

// A union and an optional structure as a server's custom types could declare them.
struct TestUnion {
    // Holds the position of the active member in the descriptor's member list, counted from 1: 1
    // selects number, 2 selects texts. Zero means that no member is set.
    UA_UInt32 switchField;
    union {
        UA_Int32 number;
        struct {
            size_t textsSize;
            UA_String *texts;
        } texts;
    } fields;
};

TEST(Generic, UnionsAndOptionalFields) {
    // Both members start at the same place, so each entry gives the offset of the shared fields
    // area. The array flag on the second makes the generic code read a size and a pointer there.
    UA_DataTypeMember members[2] = {
        {"Number", type(UA_TYPES_INT32), static_cast<UA_UInt16>(offsetof(TestUnion, fields)), false, false, 0},
        {"Texts", type(UA_TYPES_STRING), static_cast<UA_UInt16>(offsetof(TestUnion, fields)), true, false, 0}};
    UA_DataType unionType = {"TestUnion",
                             UA_NODEID_NUMERIC(2, 1),
                             UA_NODEID_NUMERIC(2, 2),
                             UA_NODEID_NULL,
                             sizeof(TestUnion),
                             UA_DATATYPEKIND_UNION,
                             false,
                             false,
                             2,
                             members};
    TestUnion u{};
    u.switchField = 2;
    UA_String texts[2] = {UA_STRING(const_cast<char *>("p")), UA_STRING(const_cast<char *>("q"))};
    // The literals are copied to the heap because UA_clear will free the array and its strings.
    // The length is not written by this call and is set separately below.
    ASSERT_EQ(UA_Array_copy(texts, 2, reinterpret_cast<void **>(&u.fields.texts.texts), type(UA_TYPES_STRING)),
              UA_STATUSCODE_GOOD);
    u.fields.texts.textsSize = 2;
    TestUnion c;
    ASSERT_EQ(UA_copy(&u, &c, &unionType), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_equal(&u, &c, &unionType));
    EXPECT_NE(c.fields.texts.texts, u.fields.texts.texts);
    TestUnion n{};
    n.switchField = 1;
    n.fields.number = 1000;
    // The switch field is compared first: 1 is less than 2, so n orders first and its value 1000
    // plays no part. n owns no heap memory and needs no clear.
    EXPECT_EQ(UA_order(&n, &c, &unionType), UA_ORDER_LESS);
    UA_clear(&c, &unionType);
    UA_clear(&u, &unionType);
    EXPECT_EQ(u.switchField, 0u);

    UA_LogRecord rec;
    UA_LogRecord_init(&rec);
    rec.message = UA_LOCALIZEDTEXT_ALLOC("en", "started");
    // An optional field is a pointer that is null when absent. sourceName is present here, while
    // eventType stays null from the init and must also be null in the copy.
    rec.sourceName = UA_String_new();
    *rec.sourceName = UA_STRING_ALLOC("pump");
    UA_LogRecord copy;
    ASSERT_EQ(UA_LogRecord_copy(&rec, &copy), UA_STATUSCODE_GOOD);
    ASSERT_NE(copy.sourceName, nullptr);
    EXPECT_NE(copy.sourceName, rec.sourceName);
    EXPECT_EQ(copy.eventType, nullptr);
    EXPECT_TRUE(UA_LogRecord_equal(&rec, &copy));
    UA_String_delete(copy.sourceName);
    // Without this the pointer would dangle, and the order call and the clear below would both use
    // freed memory.
    copy.sourceName = nullptr;
    EXPECT_EQ(UA_LogRecord_order(&copy, &rec), UA_ORDER_LESS) << "an absent field orders first";
    UA_LogRecord_clear(&copy);
    UA_LogRecord_clear(&rec);
}

TEST(Arrays, EmptyArraysUseTheSentinel) {
    // An array of length zero is a marker pointer and not null, which keeps "empty" apart from
    // "absent".
    void *empty = UA_Array_new(0, type(UA_TYPES_STRING));
    EXPECT_EQ(empty, UA_EMPTY_ARRAY_SENTINEL);
    void *copy = nullptr;
    EXPECT_EQ(UA_Array_copy(empty, 0, &copy, type(UA_TYPES_STRING)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(copy, UA_EMPTY_ARRAY_SENTINEL);
    // copy still holds the marker from the call before, so finding null afterwards proves that the
    // output was written.
    EXPECT_EQ(UA_Array_copy(nullptr, 0, &copy, type(UA_TYPES_STRING)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(copy, nullptr);
    // Neither the marker nor null is a heap block, so deleting them must not reach the allocator's
    // free with the marker.
    UA_Array_delete(empty, 0, type(UA_TYPES_STRING));
    UA_Array_delete(nullptr, 0, type(UA_TYPES_STRING));
}

TEST(Arrays, AppendMovesAndAppendCopyCopies) {
    UA_String *arr = nullptr;
    size_t size = 0;
    UA_String s = UA_STRING_ALLOC("first");
    // Remembered before the append, because s is reset by it and the address is needed to show
    // that the buffer moved without being copied.
    UA_Byte *bytes = s.data;
    ASSERT_EQ(UA_Array_append(reinterpret_cast<void **>(&arr), &size, &s, type(UA_TYPES_STRING)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(arr[0].data, bytes) << "the bytes are taken over";
    EXPECT_EQ(s.data, nullptr) << "the source is re-initialised";
    UA_String t = UA_STRING(const_cast<char *>("second"));
    // t only borrows its literal, so it has to be copied into the array. The array is passed by
    // address because growing it may move it.
    ASSERT_EQ(UA_Array_appendCopy(reinterpret_cast<void **>(&arr), &size, &t, type(UA_TYPES_STRING)),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(size, 2u);
    EXPECT_NE(arr[1].data, t.data);
    EXPECT_TRUE(UA_String_equal(&arr[1], &t));
    // Frees both strings along with the array. s was emptied by the append and t owns nothing, so
    // neither is cleared.
    UA_Array_delete(arr, size, type(UA_TYPES_STRING));

    // Appending to the empty-array marker starts a real array.
    void *sentinel = UA_EMPTY_ARRAY_SENTINEL;
    size_t n = 0;
    UA_UInt32 v = 9;
    ASSERT_EQ(UA_Array_appendCopy(&sentinel, &n, &v, type(UA_TYPES_UINT32)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(static_cast<UA_UInt32 *>(sentinel)[0], 9u);
    // By now the variable holds a real heap block and not the marker, so this delete is needed.
    UA_Array_delete(sentinel, n, type(UA_TYPES_UINT32));
}

} // namespace
