// The OPC UA binary decoding: a bounded decoder walking the descriptors, with an allocation budget
// and a depth limit.
//
// Numbers are read as their memory image: the stack only builds for little-endian machines.
#include <ua/encoding_binary.h>

#include <cstdlib>
#include <cstring>

#include "encoding/binary_common.hpp"
#include "types/blocks.hpp"

// Turns bytes in the OPC UA binary encoding into C values by walking the type descriptors with one
// recursive decoder. The entry points at the end zero the target, build a decoder over the input
// and call value(), which picks a reader by type kind and comes back for members, array elements
// and nested bodies. The read position, the remaining allocation budget and the nesting depth are
// shared by all these calls. The readers rely on a zeroed target and attach memory to it early, so
// after a failure the entry point can drop the half-built value as a whole.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary encoding assumes a little-endian host");

namespace {

using namespace ua::binary_detail;

// The fewest bytes one encoded value of the type takes; bounds array lengths by the input left.
size_t minEncodedSize(const UA_DataType *t) {
    // Variable-sized kinds count their shortest form: a string is its 4-byte length, a
    // LocalizedText or DataValue its mask byte, a NodeId an encoding byte and a one-byte
    // identifier, an ExtensionObject such a NodeId and its body encoding byte, a union its switch.
    // A figure set too high here would make array() refuse valid input.
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE:
    case UA_DATATYPEKIND_LOCALIZEDTEXT:
    case UA_DATATYPEKIND_DATAVALUE:
    case UA_DATATYPEKIND_VARIANT:
    case UA_DATATYPEKIND_DIAGNOSTICINFO: return 1;
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16:
    case UA_DATATYPEKIND_NODEID:
    case UA_DATATYPEKIND_EXPANDEDNODEID: return 2;
    case UA_DATATYPEKIND_EXTENSIONOBJECT: return 3;
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_STATUSCODE:
    case UA_DATATYPEKIND_ENUM:
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT:
    case UA_DATATYPEKIND_UNION: return 4;
    case UA_DATATYPEKIND_QUALIFIEDNAME: return 6;
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_DATETIME: return 8;
    case UA_DATATYPEKIND_GUID: return 16;
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        // A structure with optional fields starts with a 4-byte mask, which is there even when no
        // optional field is. Optional members then add nothing and arrays add just their length: a
        // mandatory Int32, a mandatory String and an optional Double give 4 + 4 + 4 = 12.
        size_t s = t->typeKind == UA_DATATYPEKIND_OPTSTRUCT ? 4 : 0;
        for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
            const UA_DataTypeMember &m = t->members[i];
            if (m.isOptional) continue;
            s += m.isArray ? 4 : minEncodedSize(m.memberType);
        }
        // A structure without mandatory content would come out as 0, and array() divides by this
        // result.
        return s > 0 ? s : 1;
    }
    default: return 1;
    }
}

// From this size calloc may get pages already zero; below it malloc and memset are cheaper.
constexpr size_t callocFromBytes = 4096;

// By built-in type id: the encoded size of a type whose value is its memory image of at most 16 bytes (the
// Boolean's byte is normalised), else 0. Such scalars may be placed in an arena.
constexpr UA_Byte kBooleanId = 1;
// Indexed by the type id of a variant, which variant() has limited to 1 to 25 before the lookup. A
// non-zero entry is used both as the number of bytes to read and as the size of the block to
// allocate, so it has to equal the type's size in memory.
constexpr UA_Byte kPlainScalarBytes[26] = {0, 1,  1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 0,
                                           8, 16, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0};

// Holds the state of one decoding run. The budget only shrinks, even when a block is freed again,
// so it bounds the total allocated during the run and not the peak. On an error the readers return
// at once and leave what they attached to the target for the caller to clear.
struct Decoder {
    // The position stays at or before the end: readers check left() before they advance. If it
    // passed the end, left() would wrap to a huge size and the bounds checks would no longer hold.
    const UA_Byte *pos;
    // Not fixed for the whole run: extensionObject() moves it to the end of a body while that body
    // is decoded.
    const UA_Byte *end;
    const UA_DataTypeArray *customTypes;
    size_t budget;
    // Optional memory supplied by the caller for the scalars of notification values. It is
    // separate from the bump arena below, which takes over all blocks when set.
    UA_DecodeArena *arena;
    // Where every block goes when the value is freed as a whole (nothing is then freed one by one).
    BumpArena *bump = nullptr;
    int depth = 0;
    int maxDepth;

    size_t left() const { return static_cast<size_t>(end - pos); }

    // Heap memory charged against the allocation bound.
    UA_StatusCode alloc(size_t n, void **out, bool zero) {
        // Exceeding the budget is reported as bad input, not as lack of memory, since the input is
        // what asks for the size. The check comes before the subtraction because the unsigned
        // budget would wrap.
        if (n > budget) return UA_STATUSCODE_BADDECODINGERROR;
        budget -= n;
        // With a bump arena the block belongs to the arena and must not reach std::free, which is
        // why release() and freeBlock() do nothing in that mode.
        if (bump) {
            *out = bump->alloc(n);
            // Zeroing is asked for when the block will hold pointers or flags: a failure halfway
            // then leaves nulls that clearing can pass over. Callers that overwrite the whole
            // block skip it.
            if (*out && zero) std::memset(*out, 0, n);
        } else if (zero && n >= callocFromBytes) {
            *out = std::calloc(1, n);
        } else {
            // Small blocks come from the ones the last values freed (calloc would bypass the caches).
            *out = ua::detail::allocBlock(n);
            if (*out && zero) std::memset(*out, 0, n);
        }
        return *out ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
    }

    // Frees what a decoded value holds, and its block; in a bump arena both stay until the arena is reset.
    void release(void *p, const UA_DataType *t) {
        if (!bump) UA_clear(p, t);
    }
    // Counterpart of alloc() for a single block. Both heap paths of alloc() end here, so what they
    // return has to be acceptable to std::free.
    void freeBlock(void *p) {
        if (!bump) std::free(p);
    }

    // Arena memory for a value of the type, aligned to its size (at most 8), charged against the allocation
    // bound; null when the arena has no room for it or the bound is reached.
    void *arenaAlloc(const UA_DataType *t) {
        const size_t n = t->memSize;
        // The rounding below works for powers of two. The sizes that reach it are those of plain
        // scalars, so the alignment is 1, 2, 4 or 8, and a 16-byte Guid is aligned to 8.
        const size_t align = n < 8 ? n : 8;
        // Rounds the used count up to the alignment: with 5 bytes used and an 8-byte value, (5 +
        // 7) & ~7 gives 8, and the used count becomes 16. The offset is what gets aligned, so the
        // arena's data pointer has to be aligned to 8 itself.
        const size_t at = (arena->used + align - 1) & ~(align - 1);
        // The offset is compared with the size first because the subtraction after it would wrap
        // if rounding had gone past the end. Null is not an error yet: variant() then tries
        // alloc(), which turns an exhausted budget into one.
        if (at > arena->size || arena->size - at < n || n > budget) return nullptr;
        budget -= n;
        arena->used = at + n;
        return arena->data + at;
    }

    // Reads a fixed-size value whose width on the wire is the size of T, so the type of the
    // argument decides how far the input advances. Too little input leaves both the target and the
    // position as they were.
    template <typename T>
    inline UA_StatusCode get(T *v) {
        if (left() < sizeof(T)) return UA_STATUSCODE_BADDECODINGERROR;
        // The position can have any alignment, so the bytes are copied and not read through a cast
        // pointer.
        std::memcpy(v, pos, sizeof(T));
        pos += sizeof(T);
        return UA_STATUSCODE_GOOD;
    }

    // Reads a 4-byte signed length and that many bytes. The target has to be zeroed: for the null
    // string, length -1, nothing is written to it. The bytes 02 00 00 00 61 62 give length 2 and
    // the text "ab", and the position moves by 6.
    UA_StatusCode string(UA_String *s) {
        UA_Int32 len;
        if (get(&len) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        if (len < 0) {
            return len == -1 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADDECODINGERROR;
        }
        if (len == 0) {
            // An empty string gets the sentinel pointer, which keeps it distinct from a null
            // string, whose data pointer stays null.
            s->data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
            return UA_STATUSCODE_GOOD;
        }
        // Compared with the input before allocating, so a few bytes of input cannot ask for a
        // large block. The cast is fine because negative lengths have returned already.
        if (static_cast<size_t>(len) > left()) return UA_STATUSCODE_BADDECODINGERROR;
        void *data;
        UA_StatusCode res = alloc(static_cast<size_t>(len), &data, false);
        if (res != UA_STATUSCODE_GOOD) return res;
        std::memcpy(data, pos, static_cast<size_t>(len));
        pos += len;
        s->data = static_cast<UA_Byte *>(data);
        s->length = static_cast<size_t>(len);
        return UA_STATUSCODE_GOOD;
    }

    // Reads the encoding byte's flags into *flags when given; a plain NodeId has none.
    UA_StatusCode nodeId(UA_NodeId *id, UA_Byte *flags) {
        UA_Byte enc;
        if (get(&enc) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        // The two top bits announce the extra fields of an ExpandedNodeId. A caller that passes
        // flags has to read those fields itself afterwards; for a plain NodeId the bits have no
        // meaning and are refused. With 0x41 the flags are 0x40 and the form is 1.
        if (flags)
            *flags = enc & 0xC0;
        else if (enc & 0xC0)
            return UA_STATUSCODE_BADDECODINGERROR;
        UA_StatusCode res = UA_STATUSCODE_GOOD;
        switch (enc & 0x3F) {
        case kNodeIdTwoByte: {
            // Starts at zero because the identifier is stored before the result of the read is
            // looked at. The namespace is not encoded in this form and keeps the zero of the
            // target.
            UA_Byte n = 0;
            res = get(&n);
            id->identifierType = UA_NODEIDTYPE_NUMERIC;
            id->identifier.numeric = n;
            return res;
        }
        case kNodeIdFourByte: {
            // The compact form has a one-byte namespace and a two-byte identifier. They go through
            // narrow locals because the fields of the target are wider, and reading straight into
            // those would take too many bytes.
            UA_Byte ns;
            UA_UInt16 n;
            if ((res = get(&ns)) != UA_STATUSCODE_GOOD || (res = get(&n)) != UA_STATUSCODE_GOOD) return res;
            id->namespaceIndex = ns;
            id->identifierType = UA_NODEIDTYPE_NUMERIC;
            id->identifier.numeric = n;
            return res;
        }
        case kNodeIdNumeric:
            id->identifierType = UA_NODEIDTYPE_NUMERIC;
            if ((res = get(&id->namespaceIndex)) != UA_STATUSCODE_GOOD) return res;
            return get(&id->identifier.numeric);
        case kNodeIdString:
        case kNodeIdByteString:
            if ((res = get(&id->namespaceIndex)) != UA_STATUSCODE_GOOD) return res;
            // The identifier kind is set before the text is read, so the id is consistent for
            // clearing whether string() succeeds or not. Both forms share the union's string
            // member.
            id->identifierType = (enc & 0x3F) == kNodeIdString ? UA_NODEIDTYPE_STRING : UA_NODEIDTYPE_BYTESTRING;
            return string(&id->identifier.string);
        case kNodeIdGuid:
            if ((res = get(&id->namespaceIndex)) != UA_STATUSCODE_GOOD) return res;
            id->identifierType = UA_NODEIDTYPE_GUID;
            // The Guid is taken as its 16-byte memory image, which the little-endian check at the
            // top of the file makes possible.
            if (left() < 16) return UA_STATUSCODE_BADDECODINGERROR;
            std::memcpy(&id->identifier.guid, pos, 16);
            pos += 16;
            return UA_STATUSCODE_GOOD;
        default: return UA_STATUSCODE_BADDECODINGERROR;
        }
    }

    // Decodes one value of any type into memory that the caller has zeroed and that is at least
    // the type's size.
    UA_StatusCode value(void *p, const UA_DataType *t);

    // The items of a Read request, many a message: their members decoded directly.
    UA_StatusCode readValueId(UA_ReadValueId *r) {
        // The member order here is the order on the wire and has to match the type's descriptor.
        // The last two reads are the QualifiedName of the data encoding, namespace first. No depth
        // is counted, as none of these members can nest.
        UA_StatusCode res = nodeId(&r->nodeId, nullptr);
        if (res == UA_STATUSCODE_GOOD) res = get(&r->attributeId);
        if (res == UA_STATUSCODE_GOOD) res = string(&r->indexRange);
        if (res == UA_STATUSCODE_GOOD) res = get(&r->dataEncoding.namespaceIndex);
        if (res == UA_STATUSCODE_GOOD) res = string(&r->dataEncoding.name);
        return res;
    }

    // Decodes an array into the count and pointer of a zeroed target; the count is set as soon
    // as the zeroed elements exist, so clearing the target frees whatever was decoded.
    UA_StatusCode array(size_t *size, void **data, const UA_DataType *t) {
        UA_Int32 len;
        if (get(&len) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        // A null array, length -1, leaves the zeroed target alone, while length 0 stores the
        // sentinel pointer. Other negative lengths are errors.
        if (len < 0) return len == -1 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADDECODINGERROR;
        if (len == 0) {
            *data = UA_EMPTY_ARRAY_SENTINEL;
            return UA_STATUSCODE_GOOD;
        }
        size_t n = static_cast<size_t>(len);
        // Dividing the input left avoids a product that could overflow. With 100 bytes left and
        // Int32 elements the limit is 100 / 4 = 25, so a claimed length of 1000 fails before
        // anything is allocated.
        if (n > left() / minEncodedSize(t)) return UA_STATUSCODE_BADDECODINGERROR;
        // For these types the encoding equals the memory layout, so all elements are copied at
        // once. The check above covers this copy as long as the type's minimum encoded size equals
        // its size in memory.
        if (t->overlayable) {
            UA_StatusCode res = alloc(n * t->memSize, data, false);
            if (res != UA_STATUSCODE_GOOD) return res;
            std::memcpy(*data, pos, n * t->memSize);
            pos += n * t->memSize;
            *size = n;
            return UA_STATUSCODE_GOOD;
        }
        // Zeroed because the element readers leave null and absent fields untouched, and because
        // elements after a failing one are still cleared with the rest.
        UA_StatusCode res = alloc(n * t->memSize, data, true);
        if (res != UA_STATUSCODE_GOOD) return res;
        *size = n;
        // The descriptor is recognised by its address. This loop skips the dispatch through
        // value() for each element and gives the same result, as value() calls the same reader.
        if (t == &UA_TYPES[UA_TYPES_READVALUEID]) {
            auto *r = static_cast<UA_ReadValueId *>(*data);
            for (size_t i = 0; i < n && res == UA_STATUSCODE_GOOD; ++i) res = readValueId(r + i);
            return res;
        }
        if (t->typeKind == UA_DATATYPEKIND_DATAVALUE) {
            // The results of a Read, many a message.
            auto *dv = static_cast<UA_DataValue *>(*data);
            for (size_t i = 0; i < n && res == UA_STATUSCODE_GOOD; ++i) res = dataValue(dv + i, false);
            return res;
        }
        auto *b = static_cast<unsigned char *>(*data);
        for (size_t i = 0; i < n && res == UA_STATUSCODE_GOOD; ++i, b += t->memSize) res = value(b, t);
        return res;
    }

    // Counts the level even when it refuses it, so callers decrement the depth after a failed call
    // as well. With a limit of 2, the third nested level makes the depth 3 and fails.
    UA_StatusCode enter() { return ++depth > maxDepth ? UA_STATUSCODE_BADDECODINGERROR : UA_STATUSCODE_GOOD; }

    UA_StatusCode extensionObject(UA_ExtensionObject *e) {
        // The id is kept in a local until it is known who needs it. A decoded body drops it, since
        // the type descriptor takes its place; an undecoded one hands it to the target. The paths
        // that return before that have to release it.
        UA_NodeId typeId = UA_NODEID_NULL;
        UA_StatusCode res = nodeId(&typeId, nullptr);
        UA_Byte enc = 0;
        if (res == UA_STATUSCODE_GOOD) res = get(&enc);
        if (res != UA_STATUSCODE_GOOD) {
            release(&typeId, &UA_TYPES[UA_TYPES_NODEID]);
            return UA_STATUSCODE_BADDECODINGERROR;
        }
        if (enc == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING) {
            // A binary body is decoded only when its type is found. For an unknown type the code
            // falls through to the end and keeps the raw bytes.
            const UA_DataType *type = UA_findDataTypeByBinaryEncodingId(&typeId, customTypes);
            if (type) {
                UA_Int32 len;
                if (get(&len) != UA_STATUSCODE_GOOD || len < 0 || static_cast<size_t>(len) > left()) {
                    release(&typeId, &UA_TYPES[UA_TYPES_NODEID]);
                    return UA_STATUSCODE_BADDECODINGERROR;
                }
                const UA_Byte *bodyStart = pos;
                const UA_Byte *outerEnd = end;
                // Narrows the input to the body, so that a member of the body's type cannot read
                // into the data that follows the object. Every length check inside the body uses
                // this end.
                end = pos + len;
                void *data = nullptr;
                res = enter();
                if (res == UA_STATUSCODE_GOOD) res = alloc(type->memSize, &data, true);
                if (res == UA_STATUSCODE_GOOD) res = value(data, type);
                // Undoes enter() whether or not it succeeded.
                --depth;
                // Has to be evaluated before the outer end is put back, since it compares the
                // position with the end of the body.
                bool whole = pos == end;
                end = outerEnd;
                if (res != UA_STATUSCODE_GOOD) {
                    // The block is null when the depth limit or the budget stopped the decoding
                    // before it existed. A body that fails to decode fails the whole object; there
                    // is no fallback to raw bytes in that case.
                    if (data) {
                        release(data, type);
                        freeBlock(data);
                    }
                    release(&typeId, &UA_TYPES[UA_TYPES_NODEID]);
                    return res;
                }
                if (whole) {
                    release(&typeId, &UA_TYPES[UA_TYPES_NODEID]);
                    e->encoding = UA_EXTENSIONOBJECT_DECODED;
                    e->content.decoded.type = type;
                    e->content.decoded.data = data;
                    return UA_STATUSCODE_GOOD;
                }
                // The body holds more than the type: keep it as it came.
                release(data, type);
                freeBlock(data);
                // Steps back to the 4-byte length in front of the body, because string() below
                // reads the length again. A 12-byte body whose type uses 8 ends up here and is
                // kept as all 12 bytes.
                pos = bodyStart - 4;
            }
        }
        // From here on the target owns the id, so the error returns below leave it to the caller's
        // clearing.
        e->content.encoded.typeId = typeId;
        switch (enc) {
        case UA_EXTENSIONOBJECT_ENCODED_NOBODY:
            e->encoding = UA_EXTENSIONOBJECT_ENCODED_NOBODY;
            return UA_STATUSCODE_GOOD;
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
        case UA_EXTENSIONOBJECT_ENCODED_XML:
            e->encoding = static_cast<UA_ExtensionObjectEncoding>(enc);
            return string(&e->content.encoded.body);
        default: return UA_STATUSCODE_BADDECODINGERROR;
        }
    }

    // Dimensions, when encoded, must be at least one and multiply to the array length. Some servers send an
    // empty array with an empty or null dimension list: that is taken as the empty array it is.
    static bool dimensionsMatch(const UA_Variant *v) {
        if (v->arrayDimensionsSize == 0) return v->arrayLength == 0;
        // The array length is below 2^31 and a dimension below 2^32, so one multiplication fits
        // into 64 bits, and after the first excess no further one is done. For length 6,
        // dimensions 2 and 3 give 2, then 6, and match; 4 and 4 give 4, then 16, and do not.
        bool zero = false, over = false;
        uint64_t product = 1; // stays at most the array length (< 2^31), so it cannot overflow
        for (size_t i = 0; i < v->arrayDimensionsSize; ++i) {
            if (v->arrayDimensions[i] == 0) {
                zero = true;
            } else if (!over) {
                product *= v->arrayDimensions[i];
                over = product > v->arrayLength;
            }
        }
        return zero ? v->arrayLength == 0 : !over && product == v->arrayLength;
    }

    // With `inArena`, a scalar of a type with kPlainScalarBytes goes to the arena when it has room.
    UA_StatusCode variant(UA_Variant *v, bool inArena = false) {
        UA_Byte enc;
        if (get(&enc) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        // The low six bits are the type id and the two flags sit above them. Id 0 is the null
        // variant and may not carry a flag.
        UA_Byte id = enc & 0x3F;
        if (id == 0) return enc == 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADDECODINGERROR;
        if (id > 25) return UA_STATUSCODE_BADDECODINGERROR;
        const UA_DataType *type = builtinType(id);
        if (!(enc & kVariantArray)) {
            // Dimensions describe an array, so the flag without the array flag is malformed.
            if (enc & kVariantDimensions) return UA_STATUSCODE_BADDECODINGERROR;
            if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
                // A structure of a known type is held as that type.
                UA_ExtensionObject eo;
                // The object is built on the stack first, since its block is needed only if it
                // stays an ExtensionObject.
                std::memset(&eo, 0, sizeof eo);
                UA_StatusCode res = extensionObject(&eo);
                if (res != UA_STATUSCODE_GOOD) {
                    release(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
                    return res;
                }
                if (eo.encoding == UA_EXTENSIONOBJECT_DECODED) {
                    // Takes over the decoded block, so the local object must not be released on
                    // this path.
                    v->type = eo.content.decoded.type;
                    v->data = eo.content.decoded.data;
                    return UA_STATUSCODE_GOOD;
                }
                void *data;
                res = alloc(sizeof(UA_ExtensionObject), &data, false);
                if (res != UA_STATUSCODE_GOOD) {
                    release(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
                    return res;
                }
                // Moves the object bit by bit into its block; what it owns now belongs to the
                // variant and the local copy is simply abandoned.
                std::memcpy(data, &eo, sizeof eo);
                v->type = type;
                v->data = data;
                return UA_STATUSCODE_GOOD;
            }
            if (const size_t n = kPlainScalarBytes[id]) {
                // Most values of a Read: their encoding is their memory image (a Boolean's byte made 0 or 1).
                if (left() < n) return UA_STATUSCODE_BADDECODINGERROR;
                void *data = inArena ? arenaAlloc(type) : nullptr;
                if (data) {
                    // Marks the memory as not owned by the variant, so clearing the value does not
                    // free a pointer into the arena.
                    v->storageType = UA_VARIANT_DATA_NODELETE;
                } else {
                    UA_StatusCode res = alloc(n, &data, false);
                    if (res != UA_STATUSCODE_GOOD) return res;
                }
                std::memcpy(data, pos, n);
                // Reads the input byte again and stores 0 or 1, so that a byte such as 7 becomes a
                // regular true.
                if (id == kBooleanId) *static_cast<UA_Boolean *>(data) = *pos != 0;
                pos += n;
                v->type = type;
                v->data = data;
                return UA_STATUSCODE_GOOD;
            }
            void *data;
            UA_StatusCode res = alloc(type->memSize, &data, true);
            if (res != UA_STATUSCODE_GOOD) return res;
            // Type and block are attached before decoding: if value() fails, clearing the variant
            // frees the block with what it holds.
            v->type = type;
            v->data = data;
            return value(data, type);
        }
        // Set before the elements are read, because clearing a partly decoded array needs the
        // element type.
        v->type = type;
        UA_StatusCode res = array(&v->arrayLength, &v->data, type);
        if (res == UA_STATUSCODE_GOOD && (enc & kVariantDimensions)) {
            // The dimensions use the same array form, so a null list gives a null pointer and an
            // empty one the sentinel.
            res = array(&v->arrayDimensionsSize, reinterpret_cast<void **>(&v->arrayDimensions),
                        &UA_TYPES[UA_TYPES_UINT32]);
            if (res == UA_STATUSCODE_GOOD && !dimensionsMatch(v)) res = UA_STATUSCODE_BADDECODINGERROR;
            // Held without dimensions, so it encodes in the standard form.
            if (res == UA_STATUSCODE_GOOD && v->arrayDimensionsSize == 0) v->arrayDimensions = nullptr;
        }
        return res;
    }

    // With `inArena`, the value's scalar may go to the arena (see variant).
    UA_StatusCode dataValue(UA_DataValue *d, bool inArena) {
        UA_Byte mask;
        UA_StatusCode res = get(&mask);
        if (res != UA_STATUSCODE_GOOD) return res;
        if (mask & 0x01) {
            d->hasValue = true;
            // Variants can contain DataValues that contain variants again, so a level is counted
            // here. The variant is called directly because value() has no way to pass on the arena
            // choice.
            if ((res = enter()) == UA_STATUSCODE_GOOD) res = variant(&d->value, inArena);
            --depth;
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x02)) {
            d->hasStatus = true;
            res = get(&d->status);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x04)) {
            d->hasSourceTimestamp = true;
            res = get(&d->sourceTimestamp);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x10)) {
            d->hasSourcePicoseconds = true;
            res = get(&d->sourcePicoseconds);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x08)) {
            d->hasServerTimestamp = true;
            res = get(&d->serverTimestamp);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x20)) {
            d->hasServerPicoseconds = true;
            res = get(&d->serverPicoseconds);
        }
        return res;
    }

    // As in dataValue(), the order of the checks is the wire order: the locale (0x08) precedes the
    // localized text (0x04).
    UA_StatusCode diagnosticInfo(UA_DiagnosticInfo *d) {
        UA_Byte mask;
        if (get(&mask) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADDECODINGERROR;
        UA_StatusCode res = UA_STATUSCODE_GOOD;
        if (mask & 0x01) {
            d->hasSymbolicId = true;
            res = get(&d->symbolicId);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x02)) {
            d->hasNamespaceUri = true;
            res = get(&d->namespaceUri);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x08)) {
            d->hasLocale = true;
            res = get(&d->locale);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x04)) {
            d->hasLocalizedText = true;
            res = get(&d->localizedText);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x10)) {
            d->hasAdditionalInfo = true;
            res = string(&d->additionalInfo);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x20)) {
            d->hasInnerStatusCode = true;
            res = get(&d->innerStatusCode);
        }
        if (res == UA_STATUSCODE_GOOD && (mask & 0x40)) {
            void *inner;
            if ((res = enter()) == UA_STATUSCODE_GOOD &&
                (res = alloc(sizeof(UA_DiagnosticInfo), &inner, true)) == UA_STATUSCODE_GOOD) {
                // The zeroed inner object is linked before it is decoded, so clearing the
                // outermost one reaches the whole chain after a failure. One level is counted for
                // each link, which bounds the recursion.
                d->hasInnerDiagnosticInfo = true;
                d->innerDiagnosticInfo = static_cast<UA_DiagnosticInfo *>(inner);
                res = diagnosticInfo(d->innerDiagnosticInfo);
            }
            --depth;
        }
        return res == UA_STATUSCODE_GOOD ? res
                                         : (res == UA_STATUSCODE_BADOUTOFMEMORY ? res : UA_STATUSCODE_BADDECODINGERROR);
    }
};

// Dispatches on the type kind. Kinds of equal width share one read, as their bytes are copied
// unchanged. The kinds that can nest count a level here or in the reader they call, so recursion
// ends at the depth limit.
UA_StatusCode Decoder::value(void *p, const UA_DataType *t) {
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: {
        UA_Byte b = 0;
        UA_StatusCode res = get(&b);
        *static_cast<UA_Boolean *>(p) = b != 0;
        return res;
    }
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE: return get(static_cast<UA_Byte *>(p));
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16: return get(static_cast<UA_UInt16 *>(p));
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_STATUSCODE:
    case UA_DATATYPEKIND_ENUM: return get(static_cast<UA_UInt32 *>(p));
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_DATETIME: return get(static_cast<UA_UInt64 *>(p));
    case UA_DATATYPEKIND_GUID:
        if (left() < 16) return UA_STATUSCODE_BADDECODINGERROR;
        std::memcpy(p, pos, 16);
        pos += 16;
        return UA_STATUSCODE_GOOD;
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT: return string(static_cast<UA_String *>(p));
    case UA_DATATYPEKIND_NODEID: return nodeId(static_cast<UA_NodeId *>(p), nullptr);
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *e = static_cast<UA_ExpandedNodeId *>(p);
        UA_Byte flags = 0;
        // Passing flags makes nodeId() accept the two top bits, which then tell whether a
        // namespace URI and a server index follow, in that order.
        UA_StatusCode res = nodeId(&e->nodeId, &flags);
        if (res == UA_STATUSCODE_GOOD && (flags & kExpandedNamespaceUri)) res = string(&e->namespaceUri);
        if (res == UA_STATUSCODE_GOOD && (flags & kExpandedServerIndex)) res = get(&e->serverIndex);
        return res;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<UA_QualifiedName *>(p);
        UA_StatusCode res = get(&q->namespaceIndex);
        return res == UA_STATUSCODE_GOOD ? string(&q->name) : res;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<UA_LocalizedText *>(p);
        UA_Byte mask;
        UA_StatusCode res = get(&mask);
        if (res == UA_STATUSCODE_GOOD && (mask & 0x01)) res = string(&l->locale);
        if (res == UA_STATUSCODE_GOOD && (mask & 0x02)) res = string(&l->text);
        return res;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        UA_StatusCode res = enter();
        if (res == UA_STATUSCODE_GOOD) res = extensionObject(static_cast<UA_ExtensionObject *>(p));
        --depth;
        return res;
    }
    case UA_DATATYPEKIND_DATAVALUE: return dataValue(static_cast<UA_DataValue *>(p), false);
    case UA_DATATYPEKIND_VARIANT: {
        UA_StatusCode res = enter();
        if (res == UA_STATUSCODE_GOOD) res = variant(static_cast<UA_Variant *>(p));
        --depth;
        return res;
    }
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        UA_StatusCode res = enter();
        if (res == UA_STATUSCODE_GOOD) res = diagnosticInfo(static_cast<UA_DiagnosticInfo *>(p));
        --depth;
        return res;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        if (t == &UA_TYPES[UA_TYPES_READVALUEID]) return readValueId(static_cast<UA_ReadValueId *>(p));
        UA_StatusCode res = enter();
        // The mask has one bit for each optional member, counted among the optional ones alone.
        // With members A, optional B, C and optional D, a mask of 2 means that B is absent and D
        // present.
        UA_UInt32 mask = 0, bit = 0;
        if (res == UA_STATUSCODE_GOOD && t->typeKind == UA_DATATYPEKIND_OPTSTRUCT) res = get(&mask);
        auto *b = static_cast<unsigned char *>(p);
        for (UA_UInt32 i = 0; i < t->membersSize && res == UA_STATUSCODE_GOOD; ++i) {
            const UA_DataTypeMember &m = t->members[i];
            // The padding is the gap before the member, so the pointer has to move past each
            // member, absent ones too, for the later ones to be found.
            b += m.padding;
            bool present = true;
            if (m.isOptional) {
                // Shifting a 32-bit value by 32 or more is undefined, so optional members past the
                // 32nd count as absent.
                present = bit < 32 && (mask & (1u << bit));
                ++bit;
            }
            // An array member takes two slots in memory, the count and then the data pointer, and
            // array() fills both.
            if (m.isArray) {
                if (present)
                    res = array(reinterpret_cast<size_t *>(b), reinterpret_cast<void **>(b + sizeof(size_t)),
                                m.memberType);
                // An optional array that is present but null stays apart from an absent one.
                if (res == UA_STATUSCODE_GOOD && present && m.isOptional &&
                    *reinterpret_cast<void **>(b + sizeof(size_t)) == nullptr)
                    *reinterpret_cast<void **>(b + sizeof(size_t)) = UA_EMPTY_ARRAY_SENTINEL;
                b += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                if (present) {
                    void *opt;
                    // An optional scalar is held through a pointer, where null means absent. The
                    // block is linked before decoding so that it is freed with the structure on
                    // failure.
                    res = alloc(m.memberType->memSize, &opt, true);
                    if (res == UA_STATUSCODE_GOOD) {
                        *reinterpret_cast<void **>(b) = opt;
                        res = value(opt, m.memberType);
                    }
                }
                b += sizeof(void *);
            } else if (arena && t == &UA_TYPES[UA_TYPES_MONITOREDITEMNOTIFICATION] &&
                       m.memberType->typeKind == UA_DATATYPEKIND_DATAVALUE) {
                // The one place where scalars may go to the caller's arena: the value of a
                // monitored item notification.
                res = dataValue(reinterpret_cast<UA_DataValue *>(b), true);
                b += m.memberType->memSize;
            } else {
                res = value(b, m.memberType);
                b += m.memberType->memSize;
            }
        }
        --depth;
        return res;
    }
    case UA_DATATYPEKIND_UNION: {
        UA_UInt32 sw;
        UA_StatusCode res = get(&sw);
        // Switch 0 is the union without a member; the zeroed target already says so.
        if (res != UA_STATUSCODE_GOOD || sw == 0) return res;
        if (sw > t->membersSize) return UA_STATUSCODE_BADDECODINGERROR;
        if ((res = enter()) == UA_STATUSCODE_GOOD) {
            *static_cast<UA_UInt32 *>(p) = sw;
            // The switch counts members from 1. It was stored just before, because clearing needs
            // it to know which member is held.
            const UA_DataTypeMember &m = t->members[sw - 1];
            // In a union the padding is the member's offset from the start of the union, unlike in
            // a structure, where it follows the previous member.
            auto *b = static_cast<unsigned char *>(p) + m.padding;
            res = m.isArray ? array(reinterpret_cast<size_t *>(b), reinterpret_cast<void **>(b + sizeof(size_t)),
                                    m.memberType)
                            : value(b, m.memberType);
        }
        --depth;
        return res;
    }
    default: return UA_STATUSCODE_BADDECODINGERROR;
    }
}

// Zero limits in the options, or no options at all, select the defaults. The offset must not
// exceed the input length, which the caller has to check, as the difference between end and
// position would be negative otherwise.
Decoder makeDecoder(const UA_ByteString *src, size_t offset, const UA_DecodeBinaryOptions *options) {
    Decoder d;
    d.pos = src->data + offset;
    d.end = src->data + src->length;
    d.customTypes = options ? options->customTypes : nullptr;
    d.budget = options && options->maxAllocation ? options->maxAllocation : UA_DECODEBINARY_MAXALLOCATION;
    d.arena = options ? options->arena : nullptr;
    d.maxDepth = options && options->maxDepth ? options->maxDepth : UA_DECODEBINARY_MAXDEPTH;
    return d;
}

} // namespace

namespace ua::binary_detail {

// Decodes a whole message with every block in the given bump arena. The value must not be cleared
// block by block; it lasts until the arena is reset. Input left over after the value is an error.
UA_StatusCode decodeBinaryInArena(const UA_ByteString *src, void *p, const UA_DataType *type,
                                  const UA_DecodeBinaryOptions *options, BumpArena &arena) {
    std::memset(p, 0, type->memSize);
    Decoder d = makeDecoder(src, 0, options);
    // The arena from the options is switched off, so there is a single owner for all memory of the
    // value.
    d.arena = nullptr;
    d.bump = &arena;
    UA_StatusCode res = d.value(p, type);
    if (res == UA_STATUSCODE_GOOD && d.pos != d.end) res = UA_STATUSCODE_BADDECODINGERROR;
    // Nothing is freed on failure. Zeroing only removes the pointers into the arena, and its space
    // comes back with the reset.
    if (res != UA_STATUSCODE_GOOD) std::memset(p, 0, type->memSize);
    return res;
}

} // namespace ua::binary_detail

extern "C" {

// Decodes one value from the middle of a buffer. The offset moves past the value on success and
// stays as it was on failure, so a caller can decode values in sequence.
UA_StatusCode UA_decodeBinaryInternal(const UA_ByteString *src, size_t *offset, void *dst, const UA_DataType *type,
                                      const UA_DecodeBinaryOptions *options) {
    // Done before the offset check, so the target can be cleared after each of the returns.
    std::memset(dst, 0, type->memSize);
    if (*offset > src->length) return UA_STATUSCODE_BADDECODINGERROR;
    Decoder d = makeDecoder(src, *offset, options);
    UA_StatusCode res = d.value(dst, type);
    if (res != UA_STATUSCODE_GOOD) {
        ua::detail::clearValue(dst, type);
        return res;
    }
    *offset = static_cast<size_t>(d.pos - src->data);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_decodeBinary(const UA_ByteString *inBuf, void *p, const UA_DataType *type,
                              const UA_DecodeBinaryOptions *options) {
    size_t offset = 0;
    UA_StatusCode res = UA_decodeBinaryInternal(inBuf, &offset, p, type, options);
    // The buffer has to hold exactly one value. An Int32 in a 5-byte buffer decodes with offset 4,
    // and is then cleared and refused because of the fifth byte.
    if (res == UA_STATUSCODE_GOOD && offset != inBuf->length) {
        ua::detail::clearValue(p, type);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    return res;
}

} // extern "C"
