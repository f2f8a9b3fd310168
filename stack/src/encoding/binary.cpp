// The OPC UA binary encoding: calcSize and encode, walking the descriptors. The decoder is in
// binary_decode.cpp.
//
// Numbers are written as their memory image: the stack only builds for little-endian machines.
#include <ua/encoding_binary.h>

#include <cstdlib>
#include <cstring>

#include "encoding/binary_common.hpp"

// Turns a value in memory into OPC UA binary, or counts the bytes that would take, by recursing
// over its type descriptor. Sizer adds up lengths and latches a failure flag; Encoder writes
// through a cursor and hands back the first bad status. Encoder runs in one of three modes: a
// fixed buffer, a buffer swapped by a callback when full, or a heap buffer that grows. In callback
// mode Encoder asks Sizer for the length of an ExtensionObject body before writing it, so a change
// to the layout in one must be made in the other too.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary encoding assumes a little-endian host");

namespace {

using namespace ua::binary_detail;

// One more level of nesting of an encoded value for as long as it lives; false past kMaxEncodeDepth.
class Nesting {
public:
    // The counter goes up even when the level is refused, and the destructor takes it down either
    // way, so the depth stays balanced on early returns. At depth kMaxEncodeDepth the next level
    // makes it kMaxEncodeDepth + 1, tests false, and is undone when the guard dies.
    explicit Nesting(int &depth) : depth_(depth), allowed_(++depth <= kMaxEncodeDepth) {}
    ~Nesting() { --depth_; }
    // A copy would take the counter down twice for one increment, so copying is disabled.
    Nesting(const Nesting &) = delete;
    Nesting &operator=(const Nesting &) = delete;
    explicit operator bool() const { return allowed_; }

private:
    // Refers to the depth member of the Sizer or Encoder that made the guard, which therefore has
    // to outlive it.
    int &depth_;
    bool allowed_;
};

// ===============================================================================================
// Size

struct Sizer {
    int depth = 0;
    // Once false it stays false: value() then returns 0 at once and the element and member loops
    // stop. A total means something only while this is still true.
    bool ok = true;

    // The 0 returned is just a filler for the sum; the failure itself travels in ok.
    size_t fail() {
        ok = false;
        return 0;
    }

    size_t value(const void *p, const UA_DataType *t);

    // Four bytes of length prefix, then the content. Null and empty strings both take 4, since
    // they differ only in the prefix (-1 or 0); a 5-byte string takes 9.
    size_t string(const UA_String *s) {
        if (s->length > static_cast<size_t>(UA_INT32_MAX)) {
            ok = false;
            return 0;
        }
        return 4 + (isArrayData(s->data) ? s->length : 0);
    }

    // Picks the shortest numeric form that fits, by the same tests as Encoder::nodeId. Namespace 0
    // with id 85 takes 2 bytes, namespace 1 with id 1000 takes 4, and namespace 300 with id 5
    // takes 7, because the 4-byte form has one byte for the namespace. fullNumeric forces the
    // 7-byte form, for ids that come with a namespace URI.
    size_t nodeId(const UA_NodeId *id, bool fullNumeric = false) {
        switch (id->identifierType) {
        case UA_NODEIDTYPE_NUMERIC:
            if (fullNumeric) return 7;
            if (id->identifier.numeric <= 255 && id->namespaceIndex == 0) return 2;
            if (id->identifier.numeric <= 65535 && id->namespaceIndex <= 255) return 4;
            return 7;
        // One byte for the form, two for the namespace index, then the identifier; the string
        // forms below start with the same 3 bytes.
        case UA_NODEIDTYPE_GUID: return 3 + 16;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING: return 3 + string(&id->identifier.string);
        default: ok = false; return 0;
        }
    }

    size_t array(const void *data, size_t n, const UA_DataType *t) {
        // A null pointer and the non-null marker of an empty array both come out as the bare
        // 4-byte length, whatever n says.
        if (!isArrayData(data)) return 4;
        if (n > static_cast<size_t>(UA_INT32_MAX)) {
            ok = false;
            return 0;
        }
        // Overlayable elements have the same image in memory as on the wire, so no walk is needed:
        // three elements of 4 bytes give 4 + 12 = 16.
        if (t->overlayable) return 4 + n * t->memSize;
        size_t s = 4;
        auto *b = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n && ok; ++i, b += t->memSize) s += value(b, t);
        return s;
    }

    // Size of a decoded value wrapped as an ExtensionObject: type id, one encoding byte, a 4-byte
    // body length and the body. With a type id that needs 4 bytes and a 20-byte body that is 4 + 1
    // + 4 + 20 = 29.
    size_t extensionObjectBody(const UA_DataType *t, const void *data) {
        // Only types with a binary encoding id can travel in an ExtensionObject.
        if (!t || !data || UA_NodeId_isNull(&t->binaryEncodingId)) {
            ok = false;
            return 0;
        }
        return nodeId(&t->binaryEncodingId) + 1 + 4 + value(data, t);
    }

    // Adds no nesting level itself; callers hold a Nesting guard around it. An Int32 scalar takes
    // 1 + 4 = 5 bytes, an array of three 1 + 4 + 12 = 17, and the same array with two dimensions
    // 17 + 4 + 8 = 29.
    size_t variant(const UA_Variant *v) {
        // A variant without a type is the empty variant, a single zero byte on the wire.
        if (!v->type) return 1;
        UA_Byte id = variantTypeId(v->type);
        // An id of 0 marks a type that a variant cannot carry.
        if (id == 0) {
            ok = false;
            return 0;
        }
        // Structures and unions have no variant form of their own, so each such element travels as
        // a complete ExtensionObject with its own type id and length.
        bool wrap = isStructured(v->type);
        size_t s = 1;
        if (UA_Variant_isScalar(v)) {
            s += wrap ? extensionObjectBody(v->type, v->data) : value(v->data, v->type);
            return s;
        }
        if (!wrap) {
            s += array(v->data, v->arrayLength, v->type);
        } else {
            s += 4;
            if (isArrayData(v->data)) {
                auto *b = static_cast<const unsigned char *>(v->data);
                for (size_t i = 0; i < v->arrayLength && ok; ++i, b += v->type->memSize)
                    s += extensionObjectBody(v->type, b);
            }
        }
        // The dimensions follow the elements as an array of UInt32, with a length prefix of their
        // own.
        if (v->arrayDimensionsSize > 0) s += 4 + 4 * v->arrayDimensionsSize;
        return s;
    }
};

// Gives the encoded size of one value, choosing by the kind in its descriptor. Kinds that can
// contain further values take a Nesting guard first, which bounds the recursion on deep values.
size_t Sizer::value(const void *p, const UA_DataType *t) {
    if (!ok) return 0;
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE: return 1;
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16: return 2;
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_STATUSCODE:
    case UA_DATATYPEKIND_ENUM: return 4;
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_DATETIME: return 8;
    case UA_DATATYPEKIND_GUID: return 16;
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT: return string(static_cast<const UA_String *>(p));
    case UA_DATATYPEKIND_NODEID: return nodeId(static_cast<const UA_NodeId *>(p));
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *e = static_cast<const UA_ExpandedNodeId *>(p);
        // A namespace URI forces the long numeric form even for small ids: id 85 with a 10-byte
        // URI takes 7 + 14 = 21 bytes. Server index 0 is the default and is left out.
        size_t s = nodeId(&e->nodeId, stringPresent(e->namespaceUri));
        if (stringPresent(e->namespaceUri)) s += string(&e->namespaceUri);
        if (e->serverIndex != 0) s += 4;
        return s;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: return 2 + string(&static_cast<const UA_QualifiedName *>(p)->name);
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<const UA_LocalizedText *>(p);
        // One mask byte says which of the two strings follow. An empty string that is not null
        // still counts as present and costs its 4-byte prefix.
        size_t s = 1;
        if (stringPresent(l->locale)) s += string(&l->locale);
        if (stringPresent(l->text)) s += string(&l->text);
        return s;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *e = static_cast<const UA_ExtensionObject *>(p);
        switch (e->encoding) {
        case UA_EXTENSIONOBJECT_ENCODED_NOBODY: return nodeId(&e->content.encoded.typeId) + 1;
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
        case UA_EXTENSIONOBJECT_ENCODED_XML:
            return nodeId(&e->content.encoded.typeId) + 1 + string(&e->content.encoded.body);
        // The object holds a live value instead of encoded bytes, so its body has to be walked and
        // counts as one more level.
        default: {
            Nesting nested(depth);
            if (!nested) return fail();
            return extensionObjectBody(e->content.decoded.type, e->content.decoded.data);
        }
        }
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *d = static_cast<const UA_DataValue *>(p);
        size_t s = 1;
        if (d->hasValue) {
            // variant() is called directly here, past the guard in the Variant case of value(), so
            // the level has to be counted on the spot.
            Nesting nested(depth);
            if (!nested) return fail();
            s += variant(&d->value);
        }
        if (d->hasStatus) s += 4;
        if (d->hasSourceTimestamp) s += 8;
        if (d->hasSourcePicoseconds) s += 2;
        if (d->hasServerTimestamp) s += 8;
        if (d->hasServerPicoseconds) s += 2;
        return s;
    }
    case UA_DATATYPEKIND_VARIANT: {
        Nesting nested(depth);
        if (!nested) return fail();
        return variant(static_cast<const UA_Variant *>(p));
    }
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        size_t s = 0;
        // Inner infos form a linked list and are followed in a loop, so their limit is a count of
        // links and not the shared depth. This also ends the walk on a chain that loops back on
        // itself.
        int links = 0;
        for (auto *d = static_cast<const UA_DiagnosticInfo *>(p); d;
             d = d->hasInnerDiagnosticInfo ? d->innerDiagnosticInfo : nullptr) {
            if (++links > kMaxEncodeDepth) {
                ok = false;
                return 0;
            }
            s += 1;
            if (d->hasSymbolicId) s += 4;
            if (d->hasNamespaceUri) s += 4;
            if (d->hasLocale) s += 4;
            if (d->hasLocalizedText) s += 4;
            if (d->hasAdditionalInfo) s += string(&d->additionalInfo);
            if (d->hasInnerStatusCode) s += 4;
        }
        return s;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        Nesting nested(depth);
        if (!nested) return fail();
        // Structures with optional members start with a 4-byte presence mask; plain ones have no
        // header.
        size_t s = t->typeKind == UA_DATATYPEKIND_OPTSTRUCT ? 4 : 0;
        auto *b = static_cast<const unsigned char *>(p);
        for (UA_UInt32 i = 0; i < t->membersSize && ok; ++i) {
            const UA_DataTypeMember &m = t->members[i];
            // padding is the gap in memory before this member and is never written. With a Byte
            // and then a UInt32 whose padding is 3, b goes 0, 1, 4, 8 while the encoding takes
            // only 5 bytes.
            b += m.padding;
            if (m.isArray) {
                // An array member sits in memory as a size_t length followed by the data pointer,
                // so the pointer is read one size_t further on.
                const void *data = *reinterpret_cast<void *const *>(b + sizeof(size_t));
                // An optional array with a null pointer is absent and adds nothing, while a
                // mandatory one still costs its 4-byte length. b moves past the pair in both
                // cases, or the members after it would be read from the wrong place.
                if (!m.isOptional || data) s += array(data, *reinterpret_cast<const size_t *>(b), m.memberType);
                b += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                // An optional member that is no array is stored as a pointer; null means absent.
                const void *opt = *reinterpret_cast<void *const *>(b);
                if (opt) s += value(opt, m.memberType);
                b += sizeof(void *);
            } else {
                s += value(b, m.memberType);
                b += m.memberType->memSize;
            }
        }
        return s;
    }
    case UA_DATATYPEKIND_UNION: {
        UA_UInt32 sw = *static_cast<const UA_UInt32 *>(p);
        // Selector 0 means no member is chosen, so the selector is the whole encoding.
        if (sw == 0) return 4;
        if (sw > t->membersSize) return fail();
        Nesting nested(depth);
        if (!nested) return fail();
        // Selectors count from 1. For a union, padding is the offset of the member from the start
        // of the union, selector included, and not a gap after the previous member.
        const UA_DataTypeMember &m = t->members[sw - 1];
        auto *b = static_cast<const unsigned char *>(p) + m.padding;
        return 4 + (m.isArray ? array(*reinterpret_cast<void *const *>(b + sizeof(size_t)),
                                      *reinterpret_cast<const size_t *>(b), m.memberType)
                              : value(b, m.memberType));
    }
    default: ok = false; return 0;
    }
}

// ===============================================================================================
// Encoder

struct Encoder {
    // Next byte to write; pos never passes end. The functions below fill the first four fields by
    // position in braces, so their order must stay as it is.
    UA_Byte *pos;
    const UA_Byte *end;
    // Called when the buffer is full, to supply a new one; null in the fixed and growing modes.
    UA_exchangeEncodeBuffer exchange;
    void *handle;
    int depth = 0;
    // One-pass mode: the encoding goes into this buffer, which grows as needed (data and length are its
    // allocation; pos and end point into it).
    UA_ByteString *growable = nullptr;

    // Makes room for at least n more bytes, normally by doubling: a full 1024-byte buffer asked
    // for one more byte becomes 2048. The block may move, so pos and end are worked out again from
    // the used count, and a raw pointer into the old block must not be kept across a call that can
    // write.
    UA_StatusCode grow(size_t n) {
        const size_t used = static_cast<size_t>(pos - growable->data);
        size_t cap = growable->length < kGrowMin ? kGrowMin : growable->length * 2;
        if (cap < used + n) cap = used + n;
        if (cap > kGrowMax) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        auto *data = static_cast<UA_Byte *>(std::realloc(growable->data, cap));
        // realloc leaves the old block alone when it fails, so growable still owns it and
        // encodeBinaryGrowing frees it.
        if (!data) return UA_STATUSCODE_BADOUTOFMEMORY;
        growable->data = data;
        growable->length = cap;
        pos = data + used;
        end = data + cap;
        return UA_STATUSCODE_GOOD;
    }

    // Called when the room has run out. A growing buffer takes precedence, then the callback; a
    // fixed buffer has neither and reports that the limit is exceeded.
    UA_StatusCode refill(size_t n) {
        if (growable) return grow(n);
        if (!exchange) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        UA_StatusCode res = exchange(handle, &pos, &end);
        if (res != UA_STATUSCODE_GOOD) return res;
        // A callback can report success and still give too little room. Without this test, bytes()
        // would loop forever on a buffer of length zero.
        return static_cast<size_t>(end - pos) >= n ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    }

    // Writes sizeof(T) bytes, so T decides the width on the wire. Callers name T outright because
    // an expression such as kNodeIdTwoByte | flags has type int and would otherwise go out as 4
    // bytes.
    template <typename T>
    inline UA_StatusCode put(T v) {
        if (static_cast<size_t>(end - pos) < sizeof(T)) return bytes(&v, sizeof(T)); // across the end of the buffer
        std::memcpy(pos, &v, sizeof(T));
        pos += sizeof(T);
        return UA_STATUSCODE_GOOD;
    }

    // Copies in pieces and refills in between, so a value may straddle two buffers. With 2 bytes
    // of room and 4 to write, 2 go into the old buffer and 2 into the next; in a fixed buffer the
    // first 2 are written before the error comes back.
    UA_StatusCode bytes(const void *p, size_t n) {
        auto *src = static_cast<const UA_Byte *>(p);
        while (n > 0) {
            size_t room = static_cast<size_t>(end - pos);
            if (room == 0) {
                UA_StatusCode res = refill(1);
                if (res != UA_STATUSCODE_GOOD) return res;
                continue;
            }
            size_t k = room < n ? room : n;
            std::memcpy(pos, src, k);
            pos += k;
            src += k;
            n -= k;
        }
        return UA_STATUSCODE_GOOD;
    }

    UA_StatusCode string(const UA_String *s) {
        // Null goes out as length -1 and an empty string as length 0, which keeps the two apart
        // for the reader.
        if (!s->data) return put<UA_Int32>(-1);
        if (s->length > static_cast<size_t>(UA_INT32_MAX)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        UA_StatusCode res = put<UA_Int32>(static_cast<UA_Int32>(s->length));
        if (res == UA_STATUSCODE_GOOD && s->length > 0) res = bytes(s->data, s->length);
        return res;
    }

    // An ExpandedNodeId with a namespace URI writes numeric identifiers in the full form, as the
    // other stacks do.
    UA_StatusCode nodeId(const UA_NodeId *id, UA_Byte flags) {
        UA_StatusCode res;
        // The flags share the first byte with the form code. The URI flag also rules out both
        // short numeric forms, matching fullNumeric in Sizer::nodeId.
        bool fullNumeric = (flags & kExpandedNamespaceUri) != 0;
        switch (id->identifierType) {
        case UA_NODEIDTYPE_NUMERIC: {
            UA_UInt32 n = id->identifier.numeric;
            // The two-byte form has no namespace field and so stands for namespace 0 alone.
            if (!fullNumeric && n <= 255 && id->namespaceIndex == 0) {
                res = put<UA_Byte>(kNodeIdTwoByte | flags);
                return res == UA_STATUSCODE_GOOD ? put<UA_Byte>(static_cast<UA_Byte>(n)) : res;
            }
            if (!fullNumeric && n <= 65535 && id->namespaceIndex <= 255) {
                res = put<UA_Byte>(kNodeIdFourByte | flags);
                if (res == UA_STATUSCODE_GOOD) res = put<UA_Byte>(static_cast<UA_Byte>(id->namespaceIndex));
                return res == UA_STATUSCODE_GOOD ? put<UA_UInt16>(static_cast<UA_UInt16>(n)) : res;
            }
            res = put<UA_Byte>(kNodeIdNumeric | flags);
            if (res == UA_STATUSCODE_GOOD) res = put<UA_UInt16>(id->namespaceIndex);
            return res == UA_STATUSCODE_GOOD ? put<UA_UInt32>(n) : res;
        }
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            res =
                put<UA_Byte>((id->identifierType == UA_NODEIDTYPE_STRING ? kNodeIdString : kNodeIdByteString) | flags);
            if (res == UA_STATUSCODE_GOOD) res = put<UA_UInt16>(id->namespaceIndex);
            return res == UA_STATUSCODE_GOOD ? string(&id->identifier.string) : res;
        case UA_NODEIDTYPE_GUID:
            res = put<UA_Byte>(kNodeIdGuid | flags);
            if (res == UA_STATUSCODE_GOOD) res = put<UA_UInt16>(id->namespaceIndex);
            return res == UA_STATUSCODE_GOOD ? bytes(&id->identifier.guid, 16) : res;
        default: return UA_STATUSCODE_BADENCODINGERROR;
        }
    }

    UA_StatusCode value(const void *p, const UA_DataType *t);

    UA_StatusCode dataValue(const UA_DataValue *d) {
        // The bits do not follow the order of writing: the server timestamp has bit 3 and the
        // source picoseconds bit 4, yet the source picoseconds are written first. A value with a
        // status and nothing else gives mask 0x03.
        UA_Byte mask = static_cast<UA_Byte>(d->hasValue | d->hasStatus << 1 | d->hasSourceTimestamp << 2 |
                                            d->hasServerTimestamp << 3 | d->hasSourcePicoseconds << 4 |
                                            d->hasServerPicoseconds << 5);
        UA_StatusCode res = put<UA_Byte>(mask);
        if (res == UA_STATUSCODE_GOOD && d->hasValue) {
            Nesting nested(depth);
            if (!nested) return UA_STATUSCODE_BADENCODINGERROR;
            res = variant(&d->value);
        }
        if (res == UA_STATUSCODE_GOOD && d->hasStatus) res = put<UA_UInt32>(d->status);
        if (res == UA_STATUSCODE_GOOD && d->hasSourceTimestamp) res = put<UA_Int64>(d->sourceTimestamp);
        if (res == UA_STATUSCODE_GOOD && d->hasSourcePicoseconds) res = put<UA_UInt16>(d->sourcePicoseconds);
        if (res == UA_STATUSCODE_GOOD && d->hasServerTimestamp) res = put<UA_Int64>(d->serverTimestamp);
        if (res == UA_STATUSCODE_GOOD && d->hasServerPicoseconds) res = put<UA_UInt16>(d->serverPicoseconds);
        return res;
    }

    UA_StatusCode array(const void *data, size_t n, const UA_DataType *t) {
        // A null pointer is written as length -1 and the non-null marker of an empty array as 0; n
        // is not looked at in either case.
        if (!isArrayData(data)) return put<UA_Int32>(data == nullptr ? -1 : 0);
        if (n > static_cast<size_t>(UA_INT32_MAX)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        UA_StatusCode res = put<UA_Int32>(static_cast<UA_Int32>(n));
        if (res != UA_STATUSCODE_GOOD) return res;
        // One block copy replaces the element walk when the memory image is already the encoding.
        if (t->overlayable) return bytes(data, n * t->memSize);
        // Calls dataValue() directly to spare the switch in value() for each element; the bytes
        // are the same as by the general loop below.
        if (t->typeKind == UA_DATATYPEKIND_DATAVALUE) { // the results of a Read, many a message
            auto *d = static_cast<const UA_DataValue *>(data);
            for (size_t i = 0; i < n && res == UA_STATUSCODE_GOOD; ++i) res = dataValue(d + i);
            return res;
        }
        auto *b = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n && res == UA_STATUSCODE_GOOD; ++i, b += t->memSize) res = value(b, t);
        return res;
    }

    // Type id, encoding byte 1, body length and the body of a decoded value.
    UA_StatusCode extensionObjectBody(const UA_DataType *t, const void *data) {
        if (!t || !data || UA_NodeId_isNull(&t->binaryEncodingId)) return UA_STATUSCODE_BADENCODINGERROR;
        UA_StatusCode res = nodeId(&t->binaryEncodingId, 0);
        if (res == UA_STATUSCODE_GOOD) res = put<UA_Byte>(UA_EXTENSIONOBJECT_ENCODED_BYTESTRING);
        if (res != UA_STATUSCODE_GOOD) return res;
        // Without a callback the bytes already written stay within reach, so the length can be
        // filled in afterwards and the body is walked once.
        if (!exchange) {
            // One buffer: write the body, then its length in front of it (by offset: a growing buffer moves).
            if (end - pos < 4) {
                if (!growable) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
                if ((res = grow(4)) != UA_STATUSCODE_GOOD) return res;
            }
            // In growing mode the offset counts from the start of the allocation and is applied to
            // its current address after the body is written. A fixed buffer does not move, so
            // there base is the length field itself and the offset is 0.
            UA_Byte *const base = growable ? growable->data : pos;
            const size_t lengthOffset = static_cast<size_t>(pos - base);
            pos += 4;
            res = value(data, t);
            if (res != UA_STATUSCODE_GOOD) return res;
            UA_Byte *lengthPos = (growable ? growable->data : base) + lengthOffset;
            // The length leaves out its own 4 bytes. A nested ExtensionObject fills in its own
            // length first, before the outer one is known.
            size_t len = static_cast<size_t>(pos - lengthPos - 4);
            if (len > static_cast<size_t>(UA_INT32_MAX)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
            UA_Int32 l = static_cast<UA_Int32>(len);
            std::memcpy(lengthPos, &l, 4);
            return UA_STATUSCODE_GOOD;
        }
        // With a callback the buffer holding the length may be gone by the time the body ends, so
        // the body is measured first. The new Sizer starts at depth 0; levels outside this object
        // are counted by the Encoder when value() writes the body.
        Sizer sizer;
        size_t len = sizer.value(data, t);
        if (!sizer.ok) return UA_STATUSCODE_BADENCODINGERROR;
        if (len > static_cast<size_t>(UA_INT32_MAX)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        res = put<UA_Int32>(static_cast<UA_Int32>(len));
        return res == UA_STATUSCODE_GOOD ? value(data, t) : res;
    }

    // As in Sizer::variant, the caller holds the Nesting guard.
    UA_StatusCode variant(const UA_Variant *v) {
        if (!v->type) return put<UA_Byte>(0);
        UA_Byte id = variantTypeId(v->type);
        if (id == 0) return UA_STATUSCODE_BADENCODINGERROR;
        bool wrap = isStructured(v->type);
        if (UA_Variant_isScalar(v)) {
            UA_StatusCode res = put<UA_Byte>(id);
            if (res != UA_STATUSCODE_GOOD) return res;
            return wrap ? extensionObjectBody(v->type, v->data) : value(v->data, v->type);
        }
        bool dims = v->arrayDimensionsSize > 0;
        // The type id shares its byte with the array flags: id 6 gives 0x86 as an array and 0xC6
        // with dimensions.
        UA_StatusCode res = put<UA_Byte>(static_cast<UA_Byte>(id | kVariantArray | (dims ? kVariantDimensions : 0)));
        if (res != UA_STATUSCODE_GOOD) return res;
        if (!wrap) {
            res = array(v->data, v->arrayLength, v->type);
        } else if (!isArrayData(v->data)) {
            // The same null and empty lengths as in array(), repeated here because wrapped
            // elements do not go through it.
            res = put<UA_Int32>(v->data == nullptr ? -1 : 0);
        } else {
            if (v->arrayLength > static_cast<size_t>(UA_INT32_MAX)) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
            res = put<UA_Int32>(static_cast<UA_Int32>(v->arrayLength));
            auto *b = static_cast<const unsigned char *>(v->data);
            for (size_t i = 0; i < v->arrayLength && res == UA_STATUSCODE_GOOD; ++i, b += v->type->memSize)
                res = extensionObjectBody(v->type, b);
        }
        if (res == UA_STATUSCODE_GOOD && dims)
            res = array(v->arrayDimensions, v->arrayDimensionsSize, &UA_TYPES[UA_TYPES_UINT32]);
        return res;
    }

    UA_StatusCode diagnosticInfo(const UA_DiagnosticInfo *d) {
        UA_StatusCode res = UA_STATUSCODE_GOOD;
        int links = 0;
        for (; d && res == UA_STATUSCODE_GOOD; d = d->hasInnerDiagnosticInfo ? d->innerDiagnosticInfo : nullptr) {
            if (++links > kMaxEncodeDepth) return UA_STATUSCODE_BADENCODINGERROR;
            // The bit for an inner info is set only if the pointer is there too, since the loop
            // stops at a null pointer and the mask would otherwise announce an info that never
            // follows.
            bool inner = d->hasInnerDiagnosticInfo && d->innerDiagnosticInfo;
            // Here too the bits and the order of writing differ: the localized text has bit 2 and
            // the locale bit 3, but the locale is written first.
            UA_Byte mask = static_cast<UA_Byte>(d->hasSymbolicId | d->hasNamespaceUri << 1 | d->hasLocalizedText << 2 |
                                                d->hasLocale << 3 | d->hasAdditionalInfo << 4 |
                                                d->hasInnerStatusCode << 5 | inner << 6);
            res = put<UA_Byte>(mask);
            if (res == UA_STATUSCODE_GOOD && d->hasSymbolicId) res = put<UA_Int32>(d->symbolicId);
            if (res == UA_STATUSCODE_GOOD && d->hasNamespaceUri) res = put<UA_Int32>(d->namespaceUri);
            if (res == UA_STATUSCODE_GOOD && d->hasLocale) res = put<UA_Int32>(d->locale);
            if (res == UA_STATUSCODE_GOOD && d->hasLocalizedText) res = put<UA_Int32>(d->localizedText);
            if (res == UA_STATUSCODE_GOOD && d->hasAdditionalInfo) res = string(&d->additionalInfo);
            if (res == UA_STATUSCODE_GOOD && d->hasInnerStatusCode) res = put<UA_UInt32>(d->innerStatusCode);
        }
        return res;
    }
};

UA_StatusCode Encoder::value(const void *p, const UA_DataType *t) {
    switch (t->typeKind) {
    // Brings whatever non-zero byte is in memory down to 1.
    case UA_DATATYPEKIND_BOOLEAN: return put<UA_Byte>(*static_cast<const UA_Boolean *>(p) ? 1 : 0);
    case UA_DATATYPEKIND_SBYTE:
    // Signed integers, floats, status codes and enums go out through the unsigned type of the same
    // width; the bits are copied, not converted.
    case UA_DATATYPEKIND_BYTE: return put<UA_Byte>(*static_cast<const UA_Byte *>(p));
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16: return put<UA_UInt16>(*static_cast<const UA_UInt16 *>(p));
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_STATUSCODE:
    case UA_DATATYPEKIND_ENUM: return put<UA_UInt32>(*static_cast<const UA_UInt32 *>(p));
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_DATETIME: return put<UA_UInt64>(*static_cast<const UA_UInt64 *>(p));
    case UA_DATATYPEKIND_GUID: return bytes(p, 16);
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT: return string(static_cast<const UA_String *>(p));
    case UA_DATATYPEKIND_NODEID: return nodeId(static_cast<const UA_NodeId *>(p), 0);
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *e = static_cast<const UA_ExpandedNodeId *>(p);
        // The flags fill the top two bits of the NodeId's first byte: a numeric id with both a URI
        // and a server index starts with 0x02 | 0x80 | 0x40 = 0xC2. The extra fields follow the
        // id, URI first.
        UA_Byte flags = static_cast<UA_Byte>((stringPresent(e->namespaceUri) ? kExpandedNamespaceUri : 0) |
                                             (e->serverIndex != 0 ? kExpandedServerIndex : 0));
        UA_StatusCode res = nodeId(&e->nodeId, flags);
        if (res == UA_STATUSCODE_GOOD && stringPresent(e->namespaceUri)) res = string(&e->namespaceUri);
        if (res == UA_STATUSCODE_GOOD && e->serverIndex != 0) res = put<UA_UInt32>(e->serverIndex);
        return res;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<const UA_QualifiedName *>(p);
        UA_StatusCode res = put<UA_UInt16>(q->namespaceIndex);
        return res == UA_STATUSCODE_GOOD ? string(&q->name) : res;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<const UA_LocalizedText *>(p);
        bool hasLocale = stringPresent(l->locale), hasText = stringPresent(l->text);
        // Bit 0 is the locale and bit 1 the text, so a text without a locale gives 0x02.
        UA_StatusCode res = put<UA_Byte>(static_cast<UA_Byte>(hasLocale | hasText << 1));
        if (res == UA_STATUSCODE_GOOD && hasLocale) res = string(&l->locale);
        if (res == UA_STATUSCODE_GOOD && hasText) res = string(&l->text);
        return res;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *e = static_cast<const UA_ExtensionObject *>(p);
        switch (e->encoding) {
        case UA_EXTENSIONOBJECT_ENCODED_NOBODY: {
            UA_StatusCode res = nodeId(&e->content.encoded.typeId, 0);
            return res == UA_STATUSCODE_GOOD ? put<UA_Byte>(0) : res;
        }
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
        case UA_EXTENSIONOBJECT_ENCODED_XML: {
            UA_StatusCode res = nodeId(&e->content.encoded.typeId, 0);
            if (res == UA_STATUSCODE_GOOD) res = put<UA_Byte>(static_cast<UA_Byte>(e->encoding));
            return res == UA_STATUSCODE_GOOD ? string(&e->content.encoded.body) : res;
        }
        default: {
            Nesting nested(depth);
            if (!nested) return UA_STATUSCODE_BADENCODINGERROR;
            return extensionObjectBody(e->content.decoded.type, e->content.decoded.data);
        }
        }
    }
    case UA_DATATYPEKIND_DATAVALUE: return dataValue(static_cast<const UA_DataValue *>(p));
    case UA_DATATYPEKIND_VARIANT: {
        Nesting nested(depth);
        if (!nested) return UA_STATUSCODE_BADENCODINGERROR;
        return variant(static_cast<const UA_Variant *>(p));
    }
    case UA_DATATYPEKIND_DIAGNOSTICINFO: return diagnosticInfo(static_cast<const UA_DiagnosticInfo *>(p));
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        Nesting nested(depth);
        if (!nested) return UA_STATUSCODE_BADENCODINGERROR;
        UA_StatusCode res = UA_STATUSCODE_GOOD;
        auto *b = static_cast<const unsigned char *>(p);
        if (t->typeKind == UA_DATATYPEKIND_OPTSTRUCT) {
            // One mask bit per optional member, in member order: set when the member is present.
            UA_UInt32 mask = 0, bit = 0;
            // The mask comes before the members, so they are scanned once with a cursor of their
            // own while b stays at the start. Both cursors must step over members in the same way.
            auto *s = b;
            for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
                const UA_DataTypeMember &m = t->members[i];
                s += m.padding;
                if (m.isOptional) {
                    const void *ptr = *reinterpret_cast<void *const *>(m.isArray ? s + sizeof(size_t) : s);
                    // With three optional members of which the first and third are set, the mask
                    // is binary 101, or 5. Mandatory members use up no bit.
                    if (ptr && bit < 32) mask |= 1u << bit;
                    ++bit;
                }
                s += m.isArray ? sizeof(size_t) + sizeof(void *)
                               : (m.isOptional ? sizeof(void *) : m.memberType->memSize);
            }
            res = put<UA_UInt32>(mask);
        }
        for (UA_UInt32 i = 0; i < t->membersSize && res == UA_STATUSCODE_GOOD; ++i) {
            const UA_DataTypeMember &m = t->members[i];
            b += m.padding;
            if (m.isArray) {
                const void *data = *reinterpret_cast<void *const *>(b + sizeof(size_t));
                // The test for absence must agree with the one used for the mask, or the reader
                // would look for a member that was not written.
                if (!m.isOptional || data) res = array(data, *reinterpret_cast<const size_t *>(b), m.memberType);
                b += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                const void *opt = *reinterpret_cast<void *const *>(b);
                if (opt) res = value(opt, m.memberType);
                b += sizeof(void *);
            } else {
                res = value(b, m.memberType);
                b += m.memberType->memSize;
            }
        }
        return res;
    }
    case UA_DATATYPEKIND_UNION: {
        UA_UInt32 sw = *static_cast<const UA_UInt32 *>(p);
        // Rejected before anything is written, and before the selector is used as an index into
        // members.
        if (sw > t->membersSize) return UA_STATUSCODE_BADENCODINGERROR;
        Nesting nested(depth);
        if (!nested) return UA_STATUSCODE_BADENCODINGERROR;
        UA_StatusCode res = put<UA_UInt32>(sw);
        if (res == UA_STATUSCODE_GOOD && sw > 0) {
            const UA_DataTypeMember &m = t->members[sw - 1];
            auto *b = static_cast<const unsigned char *>(p) + m.padding;
            res = m.isArray ? array(*reinterpret_cast<void *const *>(b + sizeof(size_t)),
                                    *reinterpret_cast<const size_t *>(b), m.memberType)
                            : value(b, m.memberType);
        }
        return res;
    }
    default: return UA_STATUSCODE_BADENCODINGERROR;
    }
}

} // namespace

namespace ua::binary_detail {

// values and types run in parallel, count entries each. On success the caller owns the block in
// out; on failure out is left as it was and the block is freed here.
UA_StatusCode encodeBinaryGrowing(const void *const *values, const UA_DataType *const *types, size_t count,
                                  UA_ByteString *out, bool keep) {
    UA_ByteString buf = UA_BYTESTRING_NULL;
    Encoder e{nullptr, nullptr, nullptr, nullptr};
    e.growable = &buf;
    // Asking for 0 bytes still allocates kGrowMin, so pos and end point into a real block before
    // the first write.
    UA_StatusCode res = e.grow(0);
    for (size_t i = 0; i < count && res == UA_STATUSCODE_GOOD; i++) res = e.value(values[i], types[i]);
    const size_t used = res == UA_STATUSCODE_GOOD ? static_cast<size_t>(e.pos - buf.data) : 0;
    // A structure without members encodes to no bytes at all and ends up here as an error.
    if (res == UA_STATUSCODE_GOOD && used == 0) res = UA_STATUSCODE_BADENCODINGERROR; // as the size pass had it
    if (res != UA_STATUSCODE_GOOD) {
        std::free(buf.data);
        return res;
    }
    // Give back the room the doubling left over (glibc shrinks in place).
    if (keep)
        if (auto *shrunk = static_cast<UA_Byte *>(std::realloc(buf.data, used))) buf.data = shrunk;
    out->data = buf.data;
    // The length is the number of bytes written, even where keep is false and the allocation
    // behind it is larger.
    out->length = used;
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::binary_detail

extern "C" {

size_t UA_calcSizeBinary(const void *p, const UA_DataType *type) {
    Sizer s;
    size_t n = s.value(p, type);
    // Failure shows as size 0, so a partial sum never reaches the caller.
    return s.ok ? n : 0;
}

// The cursor and end are handed back on failure too, so the caller sees how far the writing got
// and, after an exchange, in which buffer. With a null callback the given range is a fixed buffer.
UA_StatusCode UA_encodeBinaryInternal(const void *src, const UA_DataType *type, UA_Byte **bufPos,
                                      const UA_Byte **bufEnd, UA_exchangeEncodeBuffer exchangeCallback,
                                      void *exchangeHandle) {
    Encoder e{*bufPos, *bufEnd, exchangeCallback, exchangeHandle};
    UA_StatusCode res = e.value(src, type);
    *bufPos = e.pos;
    *bufEnd = e.end;
    return res;
}

UA_StatusCode UA_encodeBinary(const void *p, const UA_DataType *type, UA_ByteString *outBuf) {
    // Length 0 asks for a buffer to be allocated, which the caller then owns; any other length
    // offers the caller's own buffer, filled in place and never enlarged.
    if (outBuf->length == 0) {
        const void *values[] = {p};
        const UA_DataType *types[] = {type};
        return ua::binary_detail::encodeBinaryGrowing(values, types, 1, outBuf, true);
    }
    Encoder e{outBuf->data, outBuf->data + outBuf->length, nullptr, nullptr};
    UA_StatusCode res = e.value(p, type);
    if (res != UA_STATUSCODE_GOOD) return res;
    // Cuts the length from the room offered to the bytes used: 100 offered and 37 written leaves
    // 37. After an error the length stays as it was, though part of the buffer may have been
    // overwritten.
    outBuf->length = static_cast<size_t>(e.pos - outBuf->data);
    return UA_STATUSCODE_GOOD;
}

} // extern "C"
