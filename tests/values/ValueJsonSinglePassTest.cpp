// The single-pass page value JSON against the general path (stack JSON, completion, rewrite, stack
// decoding): the same text for every value, and for every text the same value or the same failure.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include <ua/encoding_binary.h>
#include "ValueJsonFast.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace zenk::orvel {
namespace {

const UA_DataType *type(int index) { return &UA_TYPES[index]; }

// The caller owns the returned buffer. The explicit length lets the content hold zero bytes, and
// memcpy is skipped for an empty text so that it never gets a null pointer.
UA_String bytes(const char *text, std::size_t length) {
    UA_String s{};
    UA_ByteString_allocBuffer(&s, length);
    if (length > 0) std::memcpy(s.data, text, length);
    return s;
}

UA_String text(const std::string &value) { return bytes(value.data(), value.size()); }

// Length 0 with the stack's sentinel pointer is an empty string, whereas a null data pointer is a
// null string. The two encode differently, so both are needed as test values.
UA_String emptyText() { return UA_String{0, static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL)}; }

// Owned scalar leaf values of every type the single pass writes, with the edge cases of each.
struct Leaf {
    const UA_DataType *type;
    // The value is made anew on each call, so one leaf can fill many places without two of them
    // sharing, and later freeing, the same buffer.
    std::function<void(void *)> fill; // writes an owned value into zeroed memory
};

// Plain assignment is enough only for types without pointers. T must match the type behind the
// index, because the target is an untyped address.
template <typename T>
Leaf plain(int index, T value) {
    return {type(index), [value](void *p) { *static_cast<T *>(p) = value; }};
}

// A function is taken and not a finished UA_String, since copying the struct would copy only its
// pointer. It serves String, XmlElement and ByteString alike, which share this layout.
Leaf string(int index, std::function<UA_String()> make) {
    return {type(index), [make](void *p) { *static_cast<UA_String *>(p) = make(); }};
}

Leaf localized(std::function<UA_String()> locale, std::function<UA_String()> content) {
    // Captured by copy because the leaf outlives this call and its two parameters.
    return {type(UA_TYPES_LOCALIZEDTEXT), [=](void *p) {
                auto *lt = static_cast<UA_LocalizedText *>(p);
                lt->locale = locale();
                lt->text = content();
            }};
}

std::vector<Leaf> leaves() {
    const auto none = [] { return UA_STRING_NULL; };
    const auto empty = [] { return emptyText(); };
    // Leaves of one type must stay next to each other, as variants() turns each run into an array,
    // and it picks leaves 0 and 3 by position. DateTime counts 100 ns ticks from 1601, so -5 lies
    // before the epoch. 1709164800 s is 29 February 2024 and 951782400 s is 29 February 2000.
    // 4107542399 s is the last second of 28 February 2100, followed by 1 March because 2100 is no
    // leap year. 253402300800 s is the first second of year 10000.
    std::vector<Leaf> l = {
        plain<UA_Boolean>(UA_TYPES_BOOLEAN, true),
        plain<UA_Boolean>(UA_TYPES_BOOLEAN, false),
        plain<UA_SByte>(UA_TYPES_SBYTE, -128),
        plain<UA_Byte>(UA_TYPES_BYTE, 255),
        plain<UA_Int16>(UA_TYPES_INT16, -32768),
        plain<UA_UInt16>(UA_TYPES_UINT16, 65535),
        plain<UA_Int32>(UA_TYPES_INT32, std::numeric_limits<UA_Int32>::min()),
        plain<UA_Int32>(UA_TYPES_INT32, 0),
        plain<UA_UInt32>(UA_TYPES_UINT32, std::numeric_limits<UA_UInt32>::max()),
        plain<UA_Int64>(UA_TYPES_INT64, std::numeric_limits<UA_Int64>::min()),
        plain<UA_UInt64>(UA_TYPES_UINT64, std::numeric_limits<UA_UInt64>::max()),
        plain<UA_Float>(UA_TYPES_FLOAT, 1.5f),
        plain<UA_Float>(UA_TYPES_FLOAT, -0.0f),
        plain<UA_Float>(UA_TYPES_FLOAT, std::numeric_limits<float>::denorm_min()),
        plain<UA_Float>(UA_TYPES_FLOAT, std::numeric_limits<float>::max()),
        plain<UA_Float>(UA_TYPES_FLOAT, std::numeric_limits<float>::quiet_NaN()),
        plain<UA_Double>(UA_TYPES_DOUBLE, 0.1),
        plain<UA_Double>(UA_TYPES_DOUBLE, 1e300),
        plain<UA_Double>(UA_TYPES_DOUBLE, -std::numeric_limits<double>::infinity()),
        plain<UA_Double>(UA_TYPES_DOUBLE, std::numeric_limits<double>::infinity()),
        plain<UA_Double>(UA_TYPES_DOUBLE, 0.0),
        string(UA_TYPES_STRING, none),
        string(UA_TYPES_STRING, empty),
        string(UA_TYPES_STRING, [] { return text("plain"); }),
        string(UA_TYPES_STRING, [] { return text(std::string("q\" b\\ \n\t\b\f\r \x01\x1f\x7f /", 18)); }),
        string(UA_TYPES_STRING, [] { return text(std::string("nul \0 inside", 12)); }),
        string(UA_TYPES_STRING, [] { return text("\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"); }),
        string(UA_TYPES_STRING, [] { return text("bad \xFF\xFE, cut \xE2\x82"); }),
        string(UA_TYPES_STRING, [] { return text("surrogate \xED\xA0\x80, overlong \xC0\xAF"); }),
        string(UA_TYPES_XMLELEMENT, [] { return text("<a>x</a>"); }),
        plain<UA_DateTime>(UA_TYPES_DATETIME, 0),
        plain<UA_DateTime>(UA_TYPES_DATETIME, -5),
        plain<UA_DateTime>(UA_TYPES_DATETIME, 1),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 1234567),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 1709164800LL * UA_DATETIME_SEC + 5000),
        plain<UA_DateTime>(UA_TYPES_DATETIME, std::numeric_limits<UA_DateTime>::max()),
        // Calendar edges: the first day of 1601, leap days, sub-millisecond fractions, the end of 9999.
        plain<UA_DateTime>(UA_TYPES_DATETIME, 86400LL * UA_DATETIME_SEC - 1),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 951782400LL * UA_DATETIME_SEC + 1),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 4107542399LL * UA_DATETIME_SEC + 9999),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 4107542400LL * UA_DATETIME_SEC + 10),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH - 1),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 253402300799LL * UA_DATETIME_SEC + 9999999),
        plain<UA_DateTime>(UA_TYPES_DATETIME, UA_DATETIME_UNIX_EPOCH + 253402300800LL * UA_DATETIME_SEC),
        plain<UA_Guid>(UA_TYPES_GUID, UA_Guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}}),
        string(UA_TYPES_BYTESTRING, none),
        string(UA_TYPES_BYTESTRING, empty),
        string(UA_TYPES_BYTESTRING, [] { return bytes("\x00\xFF\x10", 3); }),
        {type(UA_TYPES_NODEID), [](void *p) { *static_cast<UA_NodeId *>(p) = UA_NODEID_NUMERIC(0, 85); }},
        {type(UA_TYPES_NODEID), [](void *p) { *static_cast<UA_NodeId *>(p) = UA_NodeId{}; }},
        {type(UA_TYPES_NODEID),
         [](void *p) {
             // This id only borrows the literal; UA_NodeId_copy gives the target memory of its
             // own, which may later be freed. The cast is needed because the macro takes a
             // non-const pointer and does not write through it.
             const UA_NodeId id = UA_NODEID_STRING(2, const_cast<char *>("a\"b"));
             UA_NodeId_copy(&id, static_cast<UA_NodeId *>(p));
         }},
        {type(UA_TYPES_EXPANDEDNODEID),
         [](void *p) { *static_cast<UA_ExpandedNodeId *>(p) = UA_EXPANDEDNODEID_NUMERIC(3, 7); }},
        plain<UA_StatusCode>(UA_TYPES_STATUSCODE, UA_STATUSCODE_GOOD),
        plain<UA_StatusCode>(UA_TYPES_STATUSCODE, UA_STATUSCODE_BADNODEIDUNKNOWN),
        plain<UA_StatusCode>(UA_TYPES_STATUSCODE, 0x80AB0000),
        {type(UA_TYPES_QUALIFIEDNAME), [](void *p) { *static_cast<UA_QualifiedName *>(p) = UA_QualifiedName{}; }},
        {type(UA_TYPES_QUALIFIEDNAME),
         [](void *p) {
             auto *q = static_cast<UA_QualifiedName *>(p);
             // The target is zeroed, so setting the two fields leaves nothing undefined.
             q->namespaceIndex = 2;
             q->name = text("Name");
         }},
        localized(none, none),
        localized(empty, empty),
        localized([] { return text("en"); }, empty),
        localized(empty, [] { return text("t"); }),
        localized([] { return text("en"); }, [] { return text("t"); }),
        localized(none, [] { return text("t"); }),
    };
    return l;
}

Variant scalar(const Leaf &leaf) {
    Variant v(leaf.type, 1);
    // A one-element array turned into a scalar keeps the allocation.
    auto *raw = static_cast<UA_Variant *>(&v);
    // fill() overwrites without releasing, so the element's initial content is cleared first.
    UA_clear(raw->data, leaf.type);
    leaf.fill(raw->data);
    // The stack tells a scalar from an array by a length of 0 together with real data. Without
    // this line the value would stay an array of one.
    raw->arrayLength = 0;
    return v;
}

// Expects at least one item, and items of one type: the first item's type sets the element size
// and so the position of each element.
Variant arrayOf(const std::vector<Leaf> &items) {
    Variant v(items[0].type, items.size());
    auto *raw = static_cast<UA_Variant *>(&v);
    for (std::size_t i = 0; i < items.size(); ++i) {
        void *at = static_cast<unsigned char *>(raw->data) + i * items[0].type->memSize;
        UA_clear(at, items[0].type);
        items[i].fill(at);
    }
    return v;
}

Variant variantsOf(const std::vector<Variant> &items) {
    Variant v(type(UA_TYPES_VARIANT), items.size());
    auto *elements = static_cast<UA_Variant *>(static_cast<UA_Variant *>(&v)->data);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each element is cleared and then gets a deep copy, so the items stay usable and the
        // result owns everything in it.
        UA_Variant_clear(&elements[i]);
        UA_Variant_copy(&items[i], &elements[i]);
    }
    return v;
}

// Every Variant shape the single pass writes: scalars, arrays by type, empty and data-less arrays,
// matrices, Variants inside Variants.
std::vector<Variant> variants() {
    std::vector<Variant> out;
    const std::vector<Leaf> all = leaves();
    std::vector<Variant> scalars;
    for (const Leaf &leaf : all) scalars.push_back(scalar(leaf));
    out.insert(out.end(), scalars.begin(), scalars.end());
    // Groups neighbouring leaves of equal type. For the two Booleans at the start, i is 0 and j
    // stops at 2, which gives an array of two; the next group begins at 2.
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j].type == all[i].type) ++j;
        out.push_back(
            arrayOf(std::vector<Leaf>(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(j))));
        i = j;
    }
    // Three ways of having no elements follow: no type at all, a typed array of length 0, and a
    // type set without any data. They differ in memory, and the single pass has to write each as
    // the general path does.
    out.emplace_back();
    Variant emptyArray(type(UA_TYPES_INT32), 0);
    out.push_back(std::move(emptyArray));
    Variant dataless;
    static_cast<UA_Variant *>(&dataless)->type = type(UA_TYPES_DOUBLE);
    out.push_back(std::move(dataless));
    Variant matrix = arrayOf({plain<UA_Int32>(UA_TYPES_INT32, 1), plain<UA_Int32>(UA_TYPES_INT32, 2),
                              plain<UA_Int32>(UA_TYPES_INT32, 3), plain<UA_Int32>(UA_TYPES_INT32, 4),
                              plain<UA_Int32>(UA_TYPES_INT32, 5), plain<UA_Int32>(UA_TYPES_INT32, 6)});
    const UA_UInt32 dims[] = {2, 3};
    // The product of the dimensions, 2 times 3, has to match the six elements.
    matrix.setArrayDimensions(dims, 2);
    out.push_back(std::move(matrix));
    Variant mixed = variantsOf(scalars);
    // The elements are an array of Variants, an empty Variant and a scalar, so one value covers
    // two levels of nesting and mixed shapes.
    out.push_back(variantsOf({mixed, Variant(), scalars[0]}));
    Variant nested;
    // Naming the Variant type wraps the Variant itself as a scalar inside another one, in place of
    // copying its content. Index 3 is the Byte 255.
    nested.setScalarCopy(static_cast<const UA_Variant *>(&scalars[3]), type(UA_TYPES_VARIANT));
    out.push_back(nested);
    Variant nestedEmpty;
    const Variant nothing;
    nestedEmpty.setScalarCopy(static_cast<const UA_Variant *>(&nothing), type(UA_TYPES_VARIANT));
    out.push_back(nestedEmpty);
    // Moved only here, since the array above still had to copy from it.
    out.push_back(std::move(mixed));
    return out;
}

// DataValues with every combination of metadata flags, zero and non-zero, around a few values; then every
// leaf as a scalar with no metadata and with all of it, zero and non-zero (the largest a DataValue of a
// fixed-size scalar gets).
std::vector<DataValue> dataValues() {
    std::vector<DataValue> out;
    // Each bit of flags switches one part on: 1 value, 2 status, 4 source timestamp, 8 server
    // timestamp, 16 source picoseconds, 32 server picoseconds. With flags 5 only the value and the
    // source timestamp are present.
    const auto add = [&out](const Variant &value, int flags, bool zero) {
        DataValue dv;
        UA_DataValue *raw = dv.raw();
        raw->hasValue = (flags & 1) != 0;
        // The fields are filled even when their flag is off, so a writer that looks at the content
        // and not at the flag is caught by the comparison.
        UA_Variant_copy(&value, &raw->value);
        raw->hasStatus = (flags & 2) != 0;
        raw->status = zero ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADTIMEOUT;
        raw->hasSourceTimestamp = (flags & 4) != 0;
        raw->sourceTimestamp = zero ? 0 : UA_DATETIME_UNIX_EPOCH + 42;
        raw->hasServerTimestamp = (flags & 8) != 0;
        // One tick below the largest value, far beyond year 9999, next to a source timestamp close
        // to the Unix epoch.
        raw->serverTimestamp = zero ? 0 : std::numeric_limits<UA_DateTime>::max() - 1;
        raw->hasSourcePicoseconds = (flags & 16) != 0;
        raw->sourcePicoseconds = zero ? 0 : 7;
        raw->hasServerPicoseconds = (flags & 32) != 0;
        raw->serverPicoseconds = zero ? 0 : std::numeric_limits<UA_UInt16>::max();
        out.push_back(std::move(dv));
    };
    const std::vector<Variant> values = {Variant(), scalar(string(UA_TYPES_STRING, [] { return UA_STRING_NULL; })),
                                         scalar(plain<UA_Double>(UA_TYPES_DOUBLE, 2.5)),
                                         scalar(plain<UA_UInt32>(UA_TYPES_UINT32, 7)),
                                         arrayOf({plain<UA_Int32>(UA_TYPES_INT32, 1)})};
    // Five values with 64 flag combinations, each with zero and non-zero content, make 640
    // DataValues.
    for (const Variant &value : values)
        for (int flags = 0; flags < 64; ++flags)
            for (int zero = 0; zero < 2; ++zero) add(value, flags, zero != 0);
    for (const Leaf &leaf : leaves())
        for (int flags : {1, 63})
            for (int zero = 0; zero < 2; ++zero) add(scalar(leaf), flags, zero != 0);
    return out;
}

// Gives a byte string that can be compared directly. The stack allocates the output, so it is
// copied and then cleared.
std::string binary(const void *value, const UA_DataType *t) {
    UA_ByteString out{};
    EXPECT_EQ(UA_encodeBinary(value, t, &out), UA_STATUSCODE_GOOD);
    std::string s(reinterpret_cast<const char *>(out.data), out.length);
    UA_ByteString_clear(&out);
    return s;
}

// The outcome of decoding a text: the failure's status, or the value's binary encoding.
std::string decoded(const std::string &json, bool general) {
    // Failures become text as well, so one comparison covers both outcomes: two paths agree only
    // if they fail with the same status or yield the same bytes.
    Variant v;
    try {
        // The general decoder is called directly here, while variantFromJson is the ordinary
        // entry, which may take the single pass or fall back.
        if (general)
            detail::decodeJsonTextGeneral(json, static_cast<UA_Variant *>(&v), type(UA_TYPES_VARIANT), nullptr);
        else
            v = variantFromJson(json, nullptr);
    } catch (std::uint32_t status) {
        return std::string("failure ") + UA_StatusCode_name(status);
    }
    const std::string encoded = binary(static_cast<const UA_Variant *>(&v), type(UA_TYPES_VARIANT));
    // A null and an empty string encode differently in binary; a NaN compares by its bits there too.
    return encoded;
}

TEST(ValueJsonSinglePass, WritesTheTextOfTheGeneralPath) {
    // When the single pass declines a value, the general text stands in for it and the comparison
    // below passes trivially. The counter makes such a case visible at the end.
    int fast = 0;
    for (const Variant &v : variants()) {
        const auto *raw = static_cast<const UA_Variant *>(&v);
        const std::string general = detail::encodeJsonTextGeneral(raw, type(UA_TYPES_VARIANT));
        std::string single;
        if (detail::writeValueJsonFast(raw, type(UA_TYPES_VARIANT), single))
            ++fast;
        else
            single = general;
        EXPECT_EQ(single, general);
        // The public entry has to give the same text whichever path it picks.
        EXPECT_EQ(encodeJsonText(raw, type(UA_TYPES_VARIANT)), general);
    }
    for (const DataValue &dv : dataValues()) {
        const std::string general = detail::encodeJsonTextGeneral(dv.raw(), DataValue::dataType());
        std::string single;
        // DataValues are not counted but required outright: declining even one of them ends the
        // test.
        ASSERT_TRUE(detail::writeValueJsonFast(dv.raw(), DataValue::dataType(), single)) << general;
        EXPECT_EQ(single, general);
    }
    for (const Leaf &leaf : leaves()) {
        // Zeroed memory of the type's size, as fill() expects. The vector frees only the bytes
        // themselves, so UA_clear below has to release what the value owns.
        std::vector<unsigned char> memory(leaf.type->memSize);
        leaf.fill(memory.data());
        const std::string general = detail::encodeJsonTextGeneral(memory.data(), leaf.type);
        std::string single;
        ASSERT_TRUE(detail::writeValueJsonFast(memory.data(), leaf.type, single)) << general;
        EXPECT_EQ(single, general);
        UA_clear(memory.data(), leaf.type);
    }
    // Every Variant above is of the written kinds: none went the general way.
    EXPECT_EQ(fast, static_cast<int>(variants().size()));
}

// Appended one after another into one buffer, each value's text is the one dataValueToJson gives on its own,
// and the validity reported is the text's: timestamps that share a second or a tick with the one before
// (written from the last second's text), strings with bytes that are not UTF-8, and values of the general path.
TEST(ValueJsonSinglePass, AppendsEachValuesTextIntoOneBuffer) {
    std::vector<DataValue> values;
    for (const Variant &v : variants()) values.emplace_back(Variant(v));
    for (DataValue &dv : dataValues()) values.push_back(std::move(dv));
    const UA_DateTime second = UA_DATETIME_UNIX_EPOCH + 1700000000LL * UA_DATETIME_SEC;
    // The order matters, as a writer that keeps the last second's text must notice each change:
    // the same second with other ticks, an exact repeat, the last tick of the second, the next
    // second, a step back, and the far end of the range. The final number is the last tick of year
    // 9999.
    const UA_DateTime times[] = {
        second, second + 1, second + 1,       second + UA_DATETIME_SEC - 1, second + UA_DATETIME_SEC, second,
        1,      0,          second + 9999999, 2650467743999999999LL};
    for (UA_DateTime t : times) {
        DataValue dv{Variant(std::string("v"))};
        dv.raw()->hasSourceTimestamp = dv.raw()->hasServerTimestamp = true;
        dv.raw()->sourceTimestamp = t;
        // One millisecond later, so both timestamps of a value usually share a second. For second
        // + UA_DATETIME_SEC - 1 the addition crosses into the next second, and for the last time
        // it crosses into year 10000.
        dv.raw()->serverTimestamp = t + UA_DATETIME_MSEC;
        values.push_back(std::move(dv));
    }
    // The first two texts are not UTF-8: stray high bytes, and an overlong form of the zero
    // character. The third is a valid three-byte character, so the reported validity has to take
    // both values.
    for (const char *bad : {"bad \xff\xfe end", "\xc0\x80", "ok \xe2\x82\xac"}) {
        DataValue dv{Variant(std::string(bad))};
        values.push_back(std::move(dv));
        UA_NodeId id = UA_NODEID_STRING_ALLOC(1, bad); // its text is the stack's JSON, checked when copied
        Variant node;
        UA_Variant_setScalarCopy(static_cast<UA_Variant *>(&node), &id, type(UA_TYPES_NODEID));
        // The Variant holds its own copy, so the temporary id is released at once.
        UA_NodeId_clear(&id);
        values.emplace_back(std::move(node));
    }
    UA_Range range{1, 2};
    Variant structure; // an ExtensionObject: the general path
    UA_Variant_setScalarCopy(static_cast<UA_Variant *>(&structure), &range, type(UA_TYPES_RANGE));
    values.emplace_back(std::move(structure));

    // A buffer that already has content shows that each call appends and leaves what precedes it
    // alone.
    std::string buffer = "prefix";
    for (const DataValue &dv : values) {
        const std::string alone = dataValueToJson(dv);
        const std::size_t start = buffer.size();
        // The result describes only the piece added by this call. Were it about the whole buffer,
        // it would remain false after the first invalid string, and the valid values after it
        // would fail the check below.
        const bool valid = appendDataValueJson(*dv.raw(), buffer);
        const std::string appended = buffer.substr(start);
        EXPECT_EQ(appended, alone);
        EXPECT_EQ(appended, detail::encodeJsonTextGeneral(dv.raw(), DataValue::dataType()));
        EXPECT_EQ(valid, json::isValidUtf8(appended.data(), appended.size())) << appended;
    }
    EXPECT_EQ(buffer.substr(0, 6), "prefix");
}

TEST(ValueJsonSinglePass, ReadsWhatTheGeneralPathReads) {
    std::vector<std::string> texts;
    // The general writer's own output comes first, so each shape from variants() is also read
    // back.
    for (const Variant &v : variants())
        texts.push_back(detail::encodeJsonTextGeneral(static_cast<const UA_Variant *>(&v), type(UA_TYPES_VARIANT)));
    // No outcome is listed here, since the test only demands that both paths agree. Several
    // entries sit just past a limit: 2147483648 is one more than an Int32 holds,
    // 18446744073709551616 one more than a UInt64, and 1e39 exceeds the range of a Float. Others
    // break a rule of their form, such as three elements for 2 by 2 dimensions or 29 February in
    // 2023.
    const std::vector<std::string> written = {
        // Forms the writer does not produce, and text the general path refuses.
        " { \"UaType\" : 6 , \"Value\" : [ 1 , -2 ] } ",
        "{\"Value\":5,\"UaType\":6}",
        "{\"UaType\":\"6\",\"Value\":5}",
        "{\"UaType\":0x6,\"Value\":5}",
        "{\"UaType\":6.0,\"Value\":5}",
        "{\"UaType\":6}",
        "{\"UaType\":6,\"Value\":5,\"Other\":1}",
        "{\"UaType\":6,\"Value\":5,\"UaType\":7}",
        "{\"UaType\":6,\"Value\":[1,2,3,4],\"Dimensions\":[2,2]}",
        "{\"UaType\":6,\"Value\":[1,2,3],\"Dimensions\":[2,2]}",
        "{\"UaType\":6,\"Value\":1.0}",
        "{\"UaType\":6,\"Value\":1e2}",
        "{\"UaType\":6,\"Value\":\"12\"}",
        "{\"UaType\":6,\"Value\":2147483648}",
        "{\"UaType\":6,\"Value\":-0}",
        "{\"UaType\":7,\"Value\":-0}",
        "{\"UaType\":7,\"Value\":-1}",
        "{\"UaType\":6,\"Value\":01}",
        "{\"UaType\":6,\"Value\":null}",
        "{\"UaType\":1,\"Value\":null}",
        "{\"UaType\":1,\"Value\":1}",
        "{\"UaType\":8,\"Value\":\"-9223372036854775808\"}",
        "{\"UaType\":8,\"Value\":12}",
        "{\"UaType\":8,\"Value\":\"12.5\"}",
        "{\"UaType\":9,\"Value\":\"18446744073709551616\"}",
        "{\"UaType\":10,\"Value\":1e39}",
        "{\"UaType\":11,\"Value\":1e400}",
        "{\"UaType\":11,\"Value\":-1.5E-3}",
        "{\"UaType\":11,\"Value\":\"nan\"}",
        "{\"UaType\":11,\"Value\":.5}",
        "{\"UaType\":12,\"Value\":\"esc \\u00e9 \\/ \\\" \\u20ac \\ud83d\\ude00\"}",
        "{\"UaType\":12,\"Value\":\"lone \\ud800\"}",
        "{\"UaType\":12,\"Value\":\"raw\tcontrol\"}",
        "{\"UaType\":12,\"Value\":\"bad \xFF utf8\"}",
        "{\"UaType\":12,\"Value\":\"\\u0000\"}",
        "{\"UaType\":12,\"Value\":\"del \x7F\"}",
        "{\"UaType\":12,\"Value\":\"\\x\"}",
        "{\"UaType\":12,\"Value\":5}",
        "{\"UaType\":13,\"Value\":\"2024-02-29T12:00:00Z\"}",
        "{\"UaType\":13,\"Value\":\"2023-02-29T12:00:00Z\"}",
        "{\"UaType\":13,\"Value\":\"2024-01-01T00:00:00.123456789Z\"}",
        "{\"UaType\":13,\"Value\":\"2024-01-01T00:00:00.Z\"}",
        "{\"UaType\":13,\"Value\":\"2024-01-01t00:00:00z\"}",
        "{\"UaType\":13,\"Value\":\"2024-01-01T00:00:00+02:00\"}",
        "{\"UaType\":13,\"Value\":\"2024-01-01T00:00:00\"}",
        "{\"UaType\":13,\"Value\":\"0001-01-01T00:00:00Z\"}",
        "{\"UaType\":13,\"Value\":\"1600-12-31T23:59:59Z\"}",
        "{\"UaType\":13,\"Value\":\"9999-12-31T23:59:59.9999999Z\"}",
        "{\"UaType\":21,\"Value\":{\"Text\":\"t\",\"Locale\":\"en\"}}",
        "{\"UaType\":21,\"Value\":{\"Text\":\"t\",\"Text\":\"u\"}}",
        "{\"UaType\":21,\"Value\":{\"Text\":null,\"Other\":1}}",
        "{\"UaType\":21,\"Value\":null}",
        "{\"UaType\":24,\"Value\":[{},{\"UaType\":1,\"Value\":true},{\"UaType\":24,\"Value\":{}}]}",
        "{\"UaType\":6,\"Value\":[1,]}",
        "{\"UaType\":6,\"Value\":[1 2]}",
        "{\"UaType\":6,\"Value\":5} x",
        "{\"UaType\":6,\"Value\":5} // note",
        "\"UaType\":6,\"Value\":5",
        "[]",
        "{}",
        "{",
    };
    texts.insert(texts.end(), written.begin(), written.end());
    for (const std::string &json : texts) EXPECT_EQ(decoded(json, false), decoded(json, true)) << json;
    // Nesting past the single pass's depth goes the general way, with the same result.
    std::string deep = "{}";
    // Each round wraps the text in one more Variant, so the empty object ends up inside 40 levels.
    for (int i = 0; i < 40; ++i) deep = "{\"UaType\":24,\"Value\":" + deep + "}";
    EXPECT_EQ(decoded(deep, false), decoded(deep, true));
}

// JSON allows a raw DEL in a string: such a string keeps its text both ways instead of becoming null.
TEST(ValueJsonSinglePass, AStringWithDelSurvivesBothPaths) {
    // The space after the escape is needed: b is a hexadecimal digit, and without the gap the
    // compiler would read it as part of the escape.
    const std::string del = "a\x7F b";
    Variant v = scalar(string(UA_TYPES_STRING, [&] { return text(del); }));
    const auto *raw = static_cast<const UA_Variant *>(&v);
    // The DEL byte is expected unescaped, because JSON requires escapes only for control
    // characters below 0x20.
    const std::string expected = "{\"UaType\":12,\"Value\":\"a\x7F b\"}";
    EXPECT_EQ(detail::encodeJsonTextGeneral(raw, type(UA_TYPES_VARIANT)), expected);
    EXPECT_EQ(encodeJsonText(raw, type(UA_TYPES_VARIANT)), expected);
    Variant back;
    detail::decodeJsonTextGeneral(expected, static_cast<UA_Variant *>(&back), type(UA_TYPES_VARIANT), nullptr);
    // Comparing the binary form tells a null string from one with content, which is the difference
    // this test is about.
    EXPECT_EQ(binary(static_cast<const UA_Variant *>(&back), type(UA_TYPES_VARIANT)),
              binary(raw, type(UA_TYPES_VARIANT)));
    // The assignment replaces the first result and yields back itself, so the pointer refers to an
    // object that lives on and not to a temporary.
    EXPECT_EQ(
        binary(static_cast<const UA_Variant *>(&(back = variantFromJson(expected, nullptr))), type(UA_TYPES_VARIANT)),
        binary(raw, type(UA_TYPES_VARIANT)));
}

} // namespace
} // namespace zenk::orvel
