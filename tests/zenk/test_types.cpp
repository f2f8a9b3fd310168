// The value wrappers: shapes, typed access, dimensions, parsing, moves and the mended edge cases.
#include <gtest/gtest.h>

#include <zenk/types.hpp>

#include <limits>
#include <stdexcept>
#include <string>

namespace {

using namespace zenk;

// Exercises the zenk value wrappers around the stack's C types, from shape and type checks to
// parsing, moves and certificate group defaults. Each test builds its own values and shares no
// state with the others, so they can run in any order. thrownText runs a callable and hands back
// the text of the expected exception, which lets a test pin the message as well as the type. An
// exception of another type passes through it and fails the running test.
template <typename Ex, typename F>
std::string thrownText(F &&f) {
    try {
        f();
    } catch (const Ex &e) {
        return e.what();
    }
    // A marker instead of an empty text, so that a comparison with the expected message fails
    // readably.
    return "<nothing thrown>";
}

TEST(Variant, Shapes) {
    Variant empty;
    EXPECT_EQ(empty.shape(), Variant::Empty);
    // A type with length 0 is an empty array, which differs from the Empty shape but has no
    // element pointer to give.
    Variant emptyArray(&UA_TYPES[UA_TYPES_INT32], 0);
    EXPECT_TRUE(emptyArray.isArray());
    EXPECT_EQ(emptyArray.data(), nullptr);
    Variant scalar(UA_Int32(4));
    EXPECT_TRUE(scalar.isScalar());
    // A scalar also reports length 0, so length alone cannot tell it from an empty array.
    EXPECT_EQ(scalar.arrayLength(), 0u);
    Variant moved(std::move(scalar));
    // Reading the source after the move is intended: it must be left empty, not merely
    // unspecified.
    EXPECT_TRUE(scalar.isEmpty());
    EXPECT_EQ(moved.scalar<UA_Int32>(), 4);
    moved = moved; // self-assignment leaves it alone
    EXPECT_EQ(moved.scalar<UA_Int32>(), 4);
    Variant text("abc");
    EXPECT_TRUE(text.isType<String>());
    EXPECT_EQ(text.scalar<String>(), "abc");
}

TEST(Variant, CheckedScalarAccess) {
    // Built from a type alone, the variant already holds a scalar that can be written through the
    // reference.
    Variant nodeClass(&UA_TYPES[UA_TYPES_NODECLASS]);
    nodeClass.scalar<UA_Int32>() = 2; // Int32 reader accepts an enumeration
    Variant int32(UA_Int32(4));
    EXPECT_EQ(*static_cast<UA_Int32 *>(int32.data()), 4);
    // UInt32 has the same size as Int32, yet the reader goes by type and refuses it.
    EXPECT_THROW((void)int32.scalar<UA_UInt32>(), std::bad_cast);
    std::vector<UA_Int32> values{1, 2};
    Variant array(values);
    // The element type matches here; the array shape is what makes the scalar reader throw.
    EXPECT_THROW((void)array.scalar<UA_Int32>(), std::bad_cast);
    EXPECT_EQ(array.arrayData<UA_Int32>()[1], 2);
    EXPECT_THROW((void)array.arrayData<UA_UInt32>(), std::bad_cast);
}

TEST(Variant, Dimensions) {
    std::vector<UA_Int32> six{0, 1, 2, 3, 4, 5}, five{0, 1, 2, 3, 4};
    Variant a(six), b(five), scalar(UA_Int32(1));
    // With no dimensions set, an array counts as one dimension of its full length.
    EXPECT_EQ(a.dimensionCount(), 1u);
    EXPECT_EQ(a.dimension(0), 6u);
    EXPECT_EQ(thrownText<std::out_of_range>([&] { (void)a.dimension(1); }), "Variant dimension index out of range");
    // std::out_of_range derives from std::logic_error, so this catch would take both; the text
    // tells them apart.
    EXPECT_EQ(thrownText<std::logic_error>([&] { (void)scalar.dimension(0); }), "Variant: not an array");
    a.setArrayDimensions({2, 3});
    // The last index runs fastest: 1 * 3 + 2 = 5, the last of the six elements.
    EXPECT_EQ(a.flatIndex({1, 2}), 5u);
    EXPECT_EQ(thrownText<std::out_of_range>([&] {
                  (void)a.flatIndex({2, 0});
              }),
              "Variant multi-dimensional index out of range");
    EXPECT_EQ(thrownText<std::logic_error>([&] { (void)a.flatIndex({1}); }), "Variant: index dimensions mismatch");
    // 2 * 3 = 6 does not match the five elements of b.
    EXPECT_EQ(thrownText<std::logic_error>([&] {
                  b.setArrayDimensions({2, 3});
              }),
              "Variant: dimensions product does not match array length");
    std::vector<UA_Int32> one{7};
    Variant single(one);
    // The product over no dimensions is 1, which fits the single element; the count below then
    // falls back to one dimension.
    single.setArrayDimensions(nullptr, 0); // product 1
    EXPECT_EQ(single.dimensionCount(), 1u);
}

TEST(Variant, DimensionProductCannotWrap) {
    // 2^16 four times is 2^64, which wraps a 64-bit product to 0: an empty array must still refuse it.
    Variant empty(&UA_TYPES[UA_TYPES_INT32], 0);
    std::vector<UInt32> wrapping{0x10000, 0x10000, 0x10000, 0x10000};
    EXPECT_THROW(empty.setArrayDimensions(wrapping), std::logic_error);
    // A real zero makes the product 0, equal to the array's length, so these dimensions are
    // accepted despite the large first one.
    std::vector<UInt32> withZero{0x10000, 0};
    empty.setArrayDimensions(withZero);
    EXPECT_EQ(empty.dimensionCount(), 2u);
}

TEST(Variant, FlatIndexOfBogusDimensionsDoesNotOverflow) {
    // Dimensions decoded from a peer may claim far more elements than the array holds.
    std::vector<UA_Int32> two{1, 2};
    Variant v(two);
    // Allocated with the stack's allocator because the variant owns its dimensions and releases
    // them when cleared.
    auto *dims = static_cast<UInt32 *>(UA_Array_new(3, &UA_TYPES[UA_TYPES_UINT32]));
    dims[0] = dims[1] = dims[2] = 0xFFFFFFFFu;
    // Writing the fields directly bypasses the product check of setArrayDimensions, as decoded
    // data could.
    v.arrayDimensions = dims;
    v.arrayDimensionsSize = 3;
    // Each index is below its dimension, so a check per dimension passes; the refusal has to come
    // from the two elements really held.
    EXPECT_THROW((void)v.flatIndex({0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u}), std::out_of_range);
    EXPECT_THROW((void)v.flatIndex({0, 0, 5}), std::out_of_range); // within dims, beyond the data
}

TEST(Parsing, TextForms) {
    NodeId objects("i=85");
    EXPECT_EQ(objects.numericIdentifier(), 85u);
    EXPECT_EQ(objects.namespaceIndex, 0);
    EXPECT_EQ(NodeId("ns=2;s=Scalar.Int32").stringIdentifier(), "Scalar.Int32");
    EXPECT_EQ(thrownText<std::runtime_error>([] { NodeId bad("no node id"); }), "Failed to parse NodeId");
    // The cast selects the C string constructor; a null pointer is treated as text that fails to
    // parse, not dereferenced.
    EXPECT_THROW(NodeId(static_cast<const char *>(nullptr)), std::runtime_error); // the empty text
    EXPECT_EQ(NodeId(2, String("x")).toString(), "ns=2;s=x");
    EXPECT_EQ(QualifiedName("2:Boiler").namespaceIndex, 2);
    EXPECT_EQ(thrownText<std::runtime_error>([] { Guid g("zz"); }), "Failed to parse Guid");
    EXPECT_EQ(thrownText<std::runtime_error>([] { (void)DateTime::parse("yesterday"); }), "Failed to parse DateTime");
    EXPECT_EQ(thrownText<std::runtime_error>([] { (void)NumericRange::parse("a:b"); }), "Failed to parse NumericRange");
    // A namespace given by URI makes the id non-local, while one wrapped from a plain NodeId stays
    // local.
    EXPECT_FALSE(ExpandedNodeId("nsu=urn:x;s=y").isLocal());
    EXPECT_TRUE(ExpandedNodeId(NodeId(85)).isLocal());
    // DateTime counts 100 ns ticks from the start of 1601, so Unix tick 0 lies 11644473600
    // seconds, times 10^7, after its zero. The next line checks the way back.
    EXPECT_EQ(DateTime::fromUnixTicks(0).value, 116444736000000000LL);
    EXPECT_EQ(DateTime(116444736000000000LL).toUnixTicks(), 0);
}

TEST(Wrappers, MovesAndStrings) {
    NodeId id(2, String("abc"));
    NodeId moved(std::move(id));
    // A moved-from NodeId becomes the null id, numeric 0, although it held a string identifier
    // before.
    EXPECT_EQ(id.identifierType(), UA_NODEIDTYPE_NUMERIC);
    EXPECT_EQ(id.numericIdentifier(), 0u);
    EXPECT_THROW((void)moved.numericIdentifier(), std::bad_cast);
    String empty{std::string()};
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.data, nullptr);
    // The explicit length 4 keeps the embedded zero; taken as a C string, the literal would end
    // after "a".
    String withZero(std::string("a\0bc", 4));
    EXPECT_EQ(withZero.length, 4u);
    EXPECT_EQ(withZero.toStdString(), std::string("a\0bc", 4));
    DataValue dv(Variant(UA_Int32(3)));
    dv.hasStatus = true;
    dv.status = 0x40000000;
    DataValue dv2(std::move(dv));
    // The payload leaves the source, but its flags are copied, so hasStatus alone does not show
    // that a value was moved from.
    EXPECT_TRUE(dv.value.isEmpty());
    EXPECT_TRUE(dv.hasStatus); // flags stay on the moved-from value
    EXPECT_TRUE(dv2.hasValue);
}

TEST(Base64, RoundTripAndRefusal) {
    ByteString bytes("\x01\x02\xff", 3);
    String text = bytes.toBase64();
    // The bytes 01 02 ff split into the 6-bit groups 0, 16, 11 and 63, which are A, Q, L and /.
    EXPECT_EQ(text, "AQL/");
    ByteString back = ByteString::fromBase64(text);
    EXPECT_EQ(back.view(), bytes.view());
    // In turn: a lone character, a group without its fourth character, characters outside the
    // alphabet, and padding before data.
    for (const char *bad : {"A", "AQL", "!!!!", "AQ=L"}) {
        try {
            (void)ByteString::fromBase64(bad);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const StatusCodeException &e) {
            EXPECT_TRUE(e.statusCode().isBad()) << bad;
            EXPECT_EQ(e.message(), "Invalid Base64 text");
        }
    }
}

TEST(ExtensionObject, TypeIdAndAccess) {
    ExtensionObject none;
    EXPECT_TRUE(none.typeId().isNull());
    ExtensionObject binary(ByteString("ab", 2), NodeId(2, 5));
    EXPECT_EQ(binary.typeId(), NodeId(2, 5));
    EXPECT_TRUE(binary.isBinary());
    EXPECT_THROW((void)binary.xmlBody(), std::bad_cast);
    UA_RolePermissionType rp{};
    rp.permissions = 7;
    ExtensionObject decoded(&rp, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    // No id was passed, so typeId comes from the data type description, and it is the type's own
    // id rather than that of its binary encoding.
    EXPECT_EQ(decoded.typeId(), NodeId(UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE].typeId));
    ExtensionObject copy(decoded);
    EXPECT_EQ(static_cast<UA_RolePermissionType *>(copy.decodedData())->permissions, 7u);
}

TEST(KeyValueMap, IndexOperator) {
    KeyValueMap map;
    map.set(QualifiedName(0, "a"), Variant(UA_Int32(1)));
    // An existing key yields the stored value and adds no entry; an absent one, as below, is
    // inserted with an empty Variant.
    Variant &existing = map[QualifiedName(0, "a")];
    EXPECT_EQ(existing.scalar<UA_Int32>(), 1);
    EXPECT_EQ(map.size(), 1u);
    Variant &added = map[QualifiedName(0, "b")];
    EXPECT_TRUE(added.isEmpty());
    EXPECT_EQ(map.size(), 2u);
    // The namespace index is part of the key, and find reports a miss with null instead of
    // inserting.
    EXPECT_EQ(map.find(QualifiedName(1, "a")), nullptr);
}

TEST(CertificateGroupConfig, DefaultTrustsNothing) {
    CertificateGroupConfig defaults;
    EXPECT_EQ(defaults.kind, CertificateGroupConfig::MemoryStore);
    UA_CertificateGroup group{};
    defaults.apply(group, nullptr);
    ByteString notACertificate("xyz", 3);
    // The callback returns a raw status code; StatusCode wraps it for the severity check.
    EXPECT_TRUE(StatusCode(group.verifyCertificate(&group, &notACertificate)).isBad());
    CertificateGroupConfig::acceptAll().apply(group, nullptr);
    // The same three bytes that the default refused pass here, so acceptAll does not even require
    // a parsable certificate.
    EXPECT_EQ(group.verifyCertificate(&group, &notACertificate), UA_STATUSCODE_GOOD);
    // The group is a plain C struct without a destructor, so its own clear callback has to release
    // what apply set up.
    group.clear(&group);
}

} // namespace
