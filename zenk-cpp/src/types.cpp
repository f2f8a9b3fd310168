// The value wrappers: construction, parsing, printing, variant shape and access, certificate groups.
#include <zenk/types.hpp>

#include <ua/nodeids.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zenk {

namespace {
constexpr UA_StatusCode badDecodingError = 0x80070000;

void zero(void *p, std::size_t n) { std::memset(p, 0, n); }

} // namespace

// ---- String, ByteString, XmlElement ----

String::String(const std::string &text) : String(std::string_view(text)) {}

// Copies the bytes without a terminating zero. Empty text allocates nothing and leaves data null
// with length 0.
String::String(std::string_view text) {
    zero(static_cast<UA_String *>(this), sizeof(UA_String));
    if (text.empty()) return;
    data = static_cast<UA_Byte *>(std::malloc(text.size()));
    if (!data) throw std::bad_alloc();
    std::memcpy(data, text.data(), text.size());
    length = text.size();
}

String::String(const char *text) {
    zero(static_cast<UA_String *>(this), sizeof(UA_String));
    if (!text) return;
    // UA_String_fromChars allocates the copy, and this object takes over that buffer without
    // copying again. A length without data is treated as a failed allocation.
    UA_String s = UA_String_fromChars(text);
    if (s.length > 0 && !s.data) throw std::bad_alloc();
    length = s.length;
    data = s.data;
}

String::String(const UA_String &other) {
    zero(static_cast<UA_String *>(this), sizeof(UA_String));
    UA_copy(&other, static_cast<UA_String *>(this), dataType());
}

String String::format(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The result is held in a local so that va_end runs in the same function as va_start, before
    // returning.
    String out = vformat(fmt, args);
    va_end(args);
    return out;
}

String String::vformat(const char *fmt, va_list args) {
    String out;
    (void)UA_String_vformat(&out, fmt, args);
    return out;
}

bool operator==(const String &a, const char *b) {
    // A null pointer compares equal to an empty string. Because strlen stops at the first zero
    // byte, a String that contains one never equals any C string.
    if (!b) return a.length == 0;
    std::size_t n = std::strlen(b);
    // The n == 0 test keeps memcmp away from data, which may be null for an empty string.
    return n == a.length && (n == 0 || std::memcmp(a.data, b, n) == 0);
}

bool operator==(const String &a, const String &b) { return UA_equal(&a, &b, &UA_TYPES[UA_TYPES_STRING]); }

std::ostream &operator<<(std::ostream &os, const String &s) {
    // The length is passed explicitly because data has no terminating zero; zero bytes inside the
    // text are written as they are.
    return os.write(reinterpret_cast<const char *>(s.data), static_cast<std::streamsize>(s.length));
}

ByteString::ByteString(const void *bytes, std::size_t size) {
    zero(static_cast<UA_ByteString *>(this), sizeof(UA_ByteString));
    // With size 0 the pointer is never read, so bytes may be null.
    if (size == 0) return;
    data = static_cast<UA_Byte *>(std::malloc(size));
    if (!data) throw std::bad_alloc();
    std::memcpy(data, bytes, size);
    length = size;
}

ByteString::ByteString(UA_ByteString &&source) noexcept {
    length = source.length;
    data = source.data;
    // The buffer now belongs to this object; resetting the source keeps its holder from freeing it
    // a second time.
    UA_init(&source, &UA_TYPES[UA_TYPES_BYTESTRING]);
}

String ByteString::toBase64() const {
    String out;
    (void)UA_ByteString_toBase64(this, &out);
    return out;
}

ByteString ByteString::fromBase64(const String &text) {
    ByteString out;
    UA_StatusCode rc = UA_ByteString_fromBase64(&out, &text);
    if (rc != UA_STATUSCODE_GOOD) {
        out = ByteString();
        // Any result other than Good is a failure. A code that is not Bad, such as an Uncertain
        // one, is replaced by badDecodingError so that the exception carries a Bad code.
        throw StatusCodeException(StatusCode(rc).isBad() ? rc : badDecodingError, "Invalid Base64 text");
    }
    return out;
}

ByteString ByteString::fromBase64(const std::string &text) { return fromBase64(String(text)); }
ByteString ByteString::fromBase64(const char *text) { return fromBase64(String(text)); }

XmlElement::XmlElement(const char *text) {
    zero(static_cast<UA_XmlElement *>(this), sizeof(UA_XmlElement));
    // Null text gives an empty element. Otherwise the buffer allocated by UA_String_fromChars is
    // taken over, not copied.
    if (!text) return;
    UA_String s = UA_String_fromChars(text);
    length = s.length;
    data = s.data;
}

XmlElement::XmlElement(UA_XmlElement &&source) noexcept {
    length = source.length;
    data = source.data;
    UA_init(&source, &UA_TYPES[UA_TYPES_XMLELEMENT]);
}

// ---- Guid, DateTime ----

Guid::Guid(std::string_view text) : UA_Guid{} {
    // The return code is not passed on: malformed text gives a std::runtime_error, not a
    // StatusCodeException, as in the other text parsers here except Base64.
    if (UA_Guid_parse(this, detail::stringView(text)) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("Failed to parse Guid");
}

String Guid::toString() const {
    String out;
    (void)UA_Guid_print(this, &out);
    return out;
}

DateTime DateTime::now() {
    // Counts in units of 100 nanoseconds, ten million to the second. system_clock starts at 1970,
    // so unixEpoch shifts the count to the OPC UA epoch: one second after 1970 gives 10000000 +
    // unixEpoch.
    auto ticks = std::chrono::duration_cast<std::chrono::duration<Int64, std::ratio<1, 10000000>>>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return DateTime(ticks + unixEpoch);
}

DateTime DateTime::parse(std::string_view text) {
    UA_DateTime dt = 0;
    if (UA_DateTime_parse(&dt, detail::stringView(text)) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("Failed to parse DateTime");
    return DateTime(dt);
}

std::ostream &operator<<(std::ostream &os, const UA_DateTimeStruct &ts) {
    char buf[64];
    // Fields are padded with zeros, for example 2024-03-05 07:08:09.045. Parts finer than a
    // millisecond are not printed.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", ts.year, ts.month, ts.day, ts.hour, ts.min,
                  ts.sec, ts.milliSec);
    return os << buf;
}

// ---- NodeId, QualifiedName, ExpandedNodeId, NumericRange ----

NodeId::NodeId(UInt16 ns, UInt32 id) noexcept {
    // Zeroing the whole struct first also clears the identifier bytes that the numeric member does
    // not cover.
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    namespaceIndex = ns;
    UA_NodeId::identifierType = UA_NODEIDTYPE_NUMERIC;
    identifier.numeric = id;
}

NodeId::NodeId(UInt16 ns, const String &id) {
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    // The copy may throw, so it is made before the identifier is set. Its buffer is then handed to
    // the identifier, and the local is emptied so that its destructor does not free what the node
    // id now owns.
    String copy(id);
    namespaceIndex = ns;
    UA_NodeId::identifierType = UA_NODEIDTYPE_STRING;
    identifier.string = copy;
    copy.length = 0;
    copy.data = nullptr;
}

NodeId::NodeId(UInt16 ns, const Guid &id) noexcept {
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    namespaceIndex = ns;
    UA_NodeId::identifierType = UA_NODEIDTYPE_GUID;
    identifier.guid = id;
}

NodeId::NodeId(UInt16 ns, const ByteString &id) {
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    ByteString copy(id);
    namespaceIndex = ns;
    UA_NodeId::identifierType = UA_NODEIDTYPE_BYTESTRING;
    identifier.byteString = copy;
    // Same handover as for string identifiers: after this the node id alone owns the bytes.
    copy.length = 0;
    copy.data = nullptr;
}

NodeId::NodeId(const UA_NodeId &other) {
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    UA_copy(&other, static_cast<UA_NodeId *>(this), dataType());
}

NodeId::NodeId(std::string_view text) {
    zero(static_cast<UA_NodeId *>(this), sizeof(UA_NodeId));
    if (UA_NodeId_parse(this, detail::stringView(text)) != UA_STATUSCODE_GOOD) {
        // The destructor does not run when a constructor throws, so anything a failed parse left
        // behind must be freed here.
        UA_clear(static_cast<UA_NodeId *>(this), dataType());
        throw std::runtime_error("Failed to parse NodeId");
    }
}

UInt32 NodeId::numericIdentifier() const {
    // identifier is a union, so the type is checked before a member is read; a mismatch throws
    // std::bad_cast. The three accessors below follow the same rule.
    if (UA_NodeId::identifierType != UA_NODEIDTYPE_NUMERIC) throw std::bad_cast();
    return identifier.numeric;
}
const String &NodeId::stringIdentifier() const {
    if (UA_NodeId::identifierType != UA_NODEIDTYPE_STRING) throw std::bad_cast();
    // Returns a view, not a copy. The cast relies on String adding no data to UA_String, and the
    // reference holds only while this node id keeps its identifier.
    return *reinterpret_cast<const String *>(&identifier.string);
}
const Guid &NodeId::guidIdentifier() const {
    if (UA_NodeId::identifierType != UA_NODEIDTYPE_GUID) throw std::bad_cast();
    return *reinterpret_cast<const Guid *>(&identifier.guid);
}
const ByteString &NodeId::byteStringIdentifier() const {
    if (UA_NodeId::identifierType != UA_NODEIDTYPE_BYTESTRING) throw std::bad_cast();
    return *reinterpret_cast<const ByteString *>(&identifier.byteString);
}

String NodeId::toString() const {
    String out;
    (void)UA_NodeId_print(this, &out);
    return out;
}

bool operator==(const NodeId &a, const NodeId &b) { return UA_equal(&a, &b, NodeId::dataType()); }

std::ostream &operator<<(std::ostream &os, const NodeId &id) { return os << id.toString(); }

QualifiedName::QualifiedName(std::string_view text) {
    if (UA_QualifiedName_parse(raw(), detail::stringView(text)) != UA_STATUSCODE_GOOD) {
        // Drops whatever the parser may have stored before it failed, then reports the error.
        UA_clear(raw(), dataType());
        throw std::runtime_error("Failed to parse QualifiedName");
    }
}

String QualifiedName::toString() const {
    String out;
    (void)UA_QualifiedName_print(raw(), &out);
    return out;
}

bool operator==(const QualifiedName &a, const QualifiedName &b) {
    return UA_equal(a.raw(), b.raw(), QualifiedName::dataType());
}

ExpandedNodeId::ExpandedNodeId(std::string_view text) {
    if (UA_ExpandedNodeId_parse(raw(), detail::stringView(text)) != UA_STATUSCODE_GOOD) {
        UA_clear(raw(), dataType());
        throw std::runtime_error("Failed to parse ExpandedNodeId");
    }
}

String ExpandedNodeId::toString() const {
    String out;
    (void)UA_ExpandedNodeId_print(raw(), &out);
    return out;
}

UA_NumericRange NumericRange::parse(std::string_view text) {
    // The result is a plain C struct without a destructor, so the dimensions array that the parser
    // allocates passes to the caller, who has to free it.
    UA_NumericRange range{};
    if (UA_NumericRange_parse(&range, detail::stringView(text)) != UA_STATUSCODE_GOOD)
        throw std::runtime_error("Failed to parse NumericRange");
    return range;
}

// ---- Variant ----

Variant::Variant(const UA_DataType *t) {
    // Makes a scalar with a zero-initialised value of type t. The variant keeps the type pointer
    // itself, so the description must outlive it.
    zero(static_cast<UA_Variant *>(this), sizeof(UA_Variant));
    void *p = UA_new(t);
    if (!p) throw std::bad_alloc();
    UA_Variant::type = t;
    UA_Variant::data = p;
}

Variant::Variant(const UA_DataType *t, std::size_t n) {
    zero(static_cast<UA_Variant *>(this), sizeof(UA_Variant));
    void *p = nullptr;
    // A length of 0 leaves data null while the type is set, which shape() reads as an empty array,
    // not as an empty variant.
    if (n > 0) {
        p = UA_Array_new(n, t);
        if (!p) throw std::bad_alloc();
    }
    UA_Variant::type = t;
    UA_Variant::arrayLength = n;
    UA_Variant::data = p;
}

Variant::Variant(const std::string &text) : Variant(String(text)) {}
Variant::Variant(const char *text) : Variant(String(text)) {}

// The new variant is complete before the assignment begins, so a failed allocation while building
// it leaves the old value alone.
Variant &Variant::operator=(String &&text) { return *this = Variant(std::move(text)); }
Variant &Variant::operator=(const std::string &text) { return *this = Variant(text); }
Variant &Variant::operator=(const char *text) { return *this = Variant(text); }

// Tells the three shapes apart without a stored flag. No type means Empty; a nonzero length means
// Array, even for one element; length 0 with null or sentinel data is an array without elements;
// any other pointer is a Scalar.
Variant::Shape Variant::shape() const {
    if (!UA_Variant::type) return Empty;
    if (UA_Variant::arrayLength != 0) return Array;
    if (!UA_Variant::data || UA_Variant::data == UA_EMPTY_ARRAY_SENTINEL) return Array;
    return Scalar;
}

// Returns the stored value's address if it can be read as the wanted type. Enumerations and Int32
// are both four bytes wide, so they may stand in for each other, and so may two different
// enumerations; all other mismatches throw.
void *Variant::checkedScalar(const UA_DataType *wanted, std::size_t size, bool wantInt32) const {
    if (shape() != Scalar) throw std::bad_cast();
    const UA_DataType *held = UA_Variant::type;
    if (held == wanted) return UA_Variant::data;
    bool heldEnum = held->typeKind == UA_DATATYPEKIND_ENUM;
    bool wantedEnum = wanted->typeKind == UA_DATATYPEKIND_ENUM;
    // Reading an enumeration as Int32 needs wantInt32 from the caller, since wanted need not be an
    // enumeration type then.
    if (size == 4 && wantInt32 && heldEnum) return UA_Variant::data;
    if (size == 4 && wantedEnum && (held == &UA_TYPES[UA_TYPES_INT32] || heldEnum)) return UA_Variant::data;
    throw std::bad_cast();
}

std::size_t Variant::dimensionCount() const {
    // Recorded dimensions win. An array without them counts as one-dimensional, while scalars and
    // empty variants have 0 dimensions.
    if (arrayDimensionsSize != 0) return arrayDimensionsSize;
    return isArray() ? 1 : 0;
}

// Without recorded dimensions an array of 6 answers 6 for i = 0 and throws std::out_of_range for i
// = 1. That exception derives from std::logic_error, thrown for non-arrays, so a handler telling
// them apart must catch it first.
UInt32 Variant::dimension(std::size_t i) const {
    if (arrayDimensionsSize != 0) {
        if (i < arrayDimensionsSize) return arrayDimensions[i];
        throw std::out_of_range("Variant dimension index out of range");
    }
    if (!isArray()) throw std::logic_error("Variant: not an array");
    if (i == 0) return static_cast<UInt32>(UA_Variant::arrayLength);
    throw std::out_of_range("Variant dimension index out of range");
}

// Turns one index per dimension into a position in the flat array, with the last index running
// fastest. For dimensions 2 and 3, the indices {1, 2} give 0 * 2 + 1 = 1, then 1 * 3 + 2 = 5.
std::size_t Variant::flatIndex(const std::vector<std::size_t> &indices) const {
    std::size_t dims = arrayDimensionsSize != 0 ? arrayDimensionsSize : 1;
    if (indices.size() != dims) throw std::logic_error("Variant: index dimensions mismatch");
    std::size_t position = 0;
    for (std::size_t k = 0; k < dims; ++k) {
        std::size_t d = arrayDimensionsSize != 0 ? arrayDimensions[k] : UA_Variant::arrayLength;
        // This check also proves d is not 0, which the division below depends on.
        if (indices[k] >= d) throw std::out_of_range("Variant multi-dimensional index out of range");
        // Dimensions that came from outside may claim more elements than exist: refuse instead of wrapping.
        if (position > (std::numeric_limits<std::size_t>::max() - indices[k]) / d)
            throw std::out_of_range("Variant multi-dimensional index out of range");
        position = position * d + indices[k];
    }
    // Recorded dimensions may exceed the stored elements: with 2 by 3 over an array of 4, the
    // indices {1, 1} pass each check above but give position 4, which is refused here.
    if (position >= UA_Variant::arrayLength) throw std::out_of_range("Variant multi-dimensional index out of range");
    return position;
}

void Variant::setArrayDimensions(const UInt32 *dims, std::size_t count) {
    if (!isArray()) throw std::logic_error("Variant: can only set dimensions on an array");
    // With 6 elements, {2, 3} multiplies to 6 and is accepted. For {4, 2} the early test lets both
    // steps through, as 1 <= 6 / 4 + 1 and 4 <= 6 / 2 + 1, and the final comparison rejects 8. A
    // zero dimension makes the product 0, which fits only an empty array.
    std::uint64_t product = 1;
    for (std::size_t i = 0; i < count; ++i) {
        // A product past the array length can never match it; stopping here keeps it from wrapping around.
        if (dims[i] != 0 && product > UA_Variant::arrayLength / dims[i] + 1)
            throw std::logic_error("Variant: dimensions product does not match array length");
        product *= dims[i];
    }
    if (product != UA_Variant::arrayLength)
        throw std::logic_error("Variant: dimensions product does not match array length");
    // The copy is finished before the old dimensions are freed, so a failed allocation changes
    // nothing and dims may even point at the current ones.
    UInt32 *copy = nullptr;
    if (count > 0) {
        copy = static_cast<UInt32 *>(UA_Array_new(count, &UA_TYPES[UA_TYPES_UINT32]));
        if (!copy) throw std::bad_alloc();
        std::memcpy(copy, dims, count * sizeof(UInt32));
    }
    clearArrayDimensions();
    arrayDimensions = copy;
    arrayDimensionsSize = count;
}

// Leaves the elements alone; the array simply counts as one-dimensional again.
void Variant::clearArrayDimensions() {
    UA_Array_delete(arrayDimensions, arrayDimensionsSize, &UA_TYPES[UA_TYPES_UINT32]);
    arrayDimensions = nullptr;
    arrayDimensionsSize = 0;
}

void Variant::replaceArray(const void *src, std::size_t n, const UA_DataType *t) {
    // Type and length must both match, so recorded dimensions stay valid for the new elements.
    if (!isArray() || UA_Variant::type != t) throw std::bad_cast();
    if (n != UA_Variant::arrayLength) throw std::logic_error("Variant: replacement array length does not match");
    void *copy = nullptr;
    // Copying comes before deleting: src may lie in the present array, and a failure keeps the old
    // elements.
    if (n > 0 && UA_Array_copy(src, n, &copy, t) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    UA_Array_delete(UA_Variant::data, UA_Variant::arrayLength, t);
    UA_Variant::data = copy;
}

// Overwrites type and data without freeing them, so the variant must not own a value yet.
// arrayLength is not touched either and has to be 0 for the result to read as a scalar.
void Variant::setScalarCopy(const void *src, const UA_DataType *t) {
    void *p = UA_new(t);
    if (!p) throw std::bad_alloc();
    // UA_copy fills p with a deep copy; if it fails, p is freed and the variant is left without a
    // type, which shape() reports as Empty.
    if (UA_copy(src, p, t) != UA_STATUSCODE_GOOD) {
        UA_delete(p, t);
        UA_Variant::type = nullptr;
        UA_Variant::data = nullptr;
        throw std::bad_alloc();
    }
    UA_Variant::type = t;
    UA_Variant::data = p;
}

void Variant::setScalarMove(void *src, const UA_DataType *t) {
    void *p = UA_new(t);
    if (!p) throw std::bad_alloc();
    // Moves the value bit by bit, so nested pointers change owner without a deep copy. Zeroing src
    // afterwards leaves its owner nothing to free.
    std::memcpy(p, src, t->memSize);
    std::memset(src, 0, t->memSize);
    UA_Variant::type = t;
    UA_Variant::data = p;
}

// Like setScalarCopy, this frees nothing and expects a variant that owns no value. With n = 0 only
// the type is set and data stays null, which shape() reports as an array.
void Variant::setArrayCopy(const void *src, std::size_t n, const UA_DataType *t) {
    void *copy = nullptr;
    if (n > 0 && UA_Array_copy(src, n, &copy, t) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    UA_Variant::type = t;
    UA_Variant::arrayLength = n;
    UA_Variant::data = copy;
}

// ---- ExtensionObject ----

ExtensionObject::ExtensionObject(const ExtensionObject &other) {
    zero(static_cast<UA_ExtensionObject *>(this), sizeof(UA_ExtensionObject));
    UA_StatusCode rc = UA_copy(&other, static_cast<UA_ExtensionObject *>(this), dataType());
    if (rc != UA_STATUSCODE_GOOD) {
        // The destructor will not run for a constructor that throws, so a partial copy is cleared
        // by hand.
        UA_clear(static_cast<UA_ExtensionObject *>(this), dataType());
        throwIfBad(rc, "ExtensionObject copy failed");
    }
}

ExtensionObject::ExtensionObject(ExtensionObject &&other) noexcept {
    std::memcpy(static_cast<UA_ExtensionObject *>(this), static_cast<UA_ExtensionObject *>(&other),
                sizeof(UA_ExtensionObject));
    zero(static_cast<UA_ExtensionObject *>(&other), sizeof(UA_ExtensionObject));
}

ExtensionObject &ExtensionObject::operator=(const ExtensionObject &other) {
    if (this != &other) {
        // The copy is made first and then moved in, so a failed copy leaves this object as it was.
        ExtensionObject copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ExtensionObject &ExtensionObject::operator=(ExtensionObject &&other) noexcept {
    if (this != &other) {
        // The old content is freed before the bytes are taken over. Without the self check this
        // would free the content about to be moved.
        UA_clear(static_cast<UA_ExtensionObject *>(this), dataType());
        std::memcpy(static_cast<UA_ExtensionObject *>(this), static_cast<UA_ExtensionObject *>(&other),
                    sizeof(UA_ExtensionObject));
        zero(static_cast<UA_ExtensionObject *>(&other), sizeof(UA_ExtensionObject));
    }
    return *this;
}

namespace {
// Takes over body in all cases, also when it throws. eo is overwritten without being cleared, so
// it must be empty on entry.
void setEncoded(ExtensionObject &eo, UA_ExtensionObjectEncoding encoding, const NodeId &typeId, UA_ByteString &&body) {
    NodeId id;
    UA_StatusCode rc = UA_copy(&typeId, static_cast<UA_NodeId *>(&id), NodeId::dataType());
    if (rc != UA_STATUSCODE_GOOD) {
        // The caller has given the body away and will not free it, so it is released before the
        // error is raised.
        UA_clear(&body, &UA_TYPES[UA_TYPES_BYTESTRING]);
        throwIfBad(rc == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADOUTOFMEMORY : rc, "ExtensionObject type id copy failed");
    }
    eo.encoding = encoding;
    eo.content.encoded.typeId = id;
    // The type id was assigned as a plain struct, so the local has to forget it or its destructor
    // would free the identifier held by eo.
    std::memset(static_cast<UA_NodeId *>(&id), 0, sizeof(UA_NodeId));
    eo.content.encoded.body = body;
    body = UA_ByteString{};
}

UA_ByteString copyBody(const UA_ByteString &src, const char *message) {
    UA_ByteString out{};
    UA_StatusCode rc = UA_copy(&src, &out, &UA_TYPES[UA_TYPES_BYTESTRING]);
    // A failing code that is not Bad is replaced by BadOutOfMemory, so throwIfBad receives a Bad
    // code either way.
    if (rc != UA_STATUSCODE_GOOD) throwIfBad(StatusCode(rc).isBad() ? rc : UA_STATUSCODE_BADOUTOFMEMORY, message);
    return out;
}
} // namespace

ExtensionObject::ExtensionObject(ByteString &&body, const NodeId &typeId) : ExtensionObject() {
    // The buffer is detached from body before setEncoded, which from then on is responsible for
    // it; if the type id copy fails, the caller's bytes are gone too.
    UA_ByteString b = body;
    body.length = 0;
    body.data = nullptr;
    setEncoded(*this, UA_EXTENSIONOBJECT_ENCODED_BYTESTRING, typeId, std::move(b));
}

ExtensionObject::ExtensionObject(const ByteString &body, const NodeId &typeId) : ExtensionObject() {
    setEncoded(*this, UA_EXTENSIONOBJECT_ENCODED_BYTESTRING, typeId,
               copyBody(body, "ExtensionObject binary copy failed"));
}

ExtensionObject::ExtensionObject(XmlElement &&body, const NodeId &typeId) : ExtensionObject() {
    UA_ByteString b = body;
    body.length = 0;
    body.data = nullptr;
    setEncoded(*this, UA_EXTENSIONOBJECT_ENCODED_XML, typeId, std::move(b));
}

ExtensionObject::ExtensionObject(const XmlElement &body, const NodeId &typeId) : ExtensionObject() {
    setEncoded(*this, UA_EXTENSIONOBJECT_ENCODED_XML, typeId, copyBody(body, "ExtensionObject XML copy failed"));
}

// The default constructor has finished by the time setDecodedCopy runs, so the destructor still
// runs if the copy throws.
ExtensionObject::ExtensionObject(const void *value, const UA_DataType *type) : ExtensionObject() {
    setDecodedCopy(value, type);
}

ExtensionObject::ExtensionObject(void *value, const UA_DataType *type, bool copy) : ExtensionObject() {
    if (copy)
        setDecodedCopy(value, type);
    else
        setDecodedPointer(value, type);
}

void ExtensionObject::setDecodedCopy(const void *value, const UA_DataType *type) {
    // The old content goes first, so value must not point into this object. If a later step
    // throws, the object stays empty.
    UA_clear(static_cast<UA_ExtensionObject *>(this), dataType());
    void *p = UA_new(type);
    if (!p) throw std::bad_alloc();
    if (UA_copy(value, p, type) != UA_STATUSCODE_GOOD) {
        UA_delete(p, type);
        throw std::bad_alloc();
    }
    encoding = UA_EXTENSIONOBJECT_DECODED;
    content.decoded.type = type;
    content.decoded.data = p;
}

// Stores the pointer without copying, so value must remain valid while this object refers to it.
// As above, it must not be part of the content cleared here.
void ExtensionObject::setDecodedPointer(void *value, const UA_DataType *type) {
    UA_clear(static_cast<UA_ExtensionObject *>(this), dataType());
    UA_ExtensionObject_setValue(this, value, type);
}

// Gives 1 for a binary body, 2 for XML, 3 for a decoded value whether or not it is deleted with
// the object, and 0 for anything else. The accessors below test these numbers before they read the
// content union.
int ExtensionObject::kind() const {
    switch (encoding) {
    case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING: return 1;
    case UA_EXTENSIONOBJECT_ENCODED_XML: return 2;
    case UA_EXTENSIONOBJECT_DECODED:
    case UA_EXTENSIONOBJECT_DECODED_NODELETE: return 3;
    default: return 0;
    }
}

const ByteString &ExtensionObject::binaryBody() const {
    if (kind() != 1) throw std::bad_cast();
    // A view into this object, valid only until its content is replaced or cleared.
    return *reinterpret_cast<const ByteString *>(&content.encoded.body);
}

const XmlElement &ExtensionObject::xmlBody() const {
    if (kind() != 2) throw std::bad_cast();
    return *reinterpret_cast<const XmlElement *>(&content.encoded.body);
}

// A decoded value has no type id of its own, so the one in its type description is returned.
// Without a body, or without a type, the answer is a shared null id, so the reference is valid in
// each case.
const NodeId &ExtensionObject::typeId() const {
    static const NodeId nullId;
    int k = kind();
    if (k == 3 && content.decoded.type) return *reinterpret_cast<const NodeId *>(&content.decoded.type->typeId);
    if (k == 1 || k == 2) return *reinterpret_cast<const NodeId *>(&content.encoded.typeId);
    return nullId;
}

// ---- KeyValueMap, TrustListDataType ----

KeyValueMap::KeyValueMap(const KeyValueMap &other) : KeyValueMap() {
    // An empty source skips the copy and leaves map null with mapSize 0. The members are set only
    // after the array copy has succeeded.
    void *copy = nullptr;
    if (other.mapSize > 0 &&
        UA_Array_copy(other.map, other.mapSize, &copy, &UA_TYPES[UA_TYPES_KEYVALUEPAIR]) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    map = static_cast<UA_KeyValuePair *>(copy);
    mapSize = other.mapSize;
}

KeyValueMap &KeyValueMap::operator=(const KeyValueMap &other) {
    // Goes through a temporary and the move assignment, so the old entries are freed only once the
    // copy exists.
    if (this != &other) *this = KeyValueMap(other);
    return *this;
}

KeyValueMap &KeyValueMap::operator=(KeyValueMap &&other) noexcept {
    if (this != &other) {
        clear();
        mapSize = other.mapSize;
        map = other.map;
        other.mapSize = 0;
        other.map = nullptr;
    }
    return *this;
}

void KeyValueMap::set(const QualifiedName &key, const Variant &value) {
    set(key, static_cast<const UA_Variant &>(value));
}

void KeyValueMap::set(const QualifiedName &key, const UA_Variant &value) {
    UA_StatusCode rc = UA_KeyValueMap_set(this, *key.raw(), &value);
    if (rc != UA_STATUSCODE_GOOD) throw StatusCodeException(rc, "KeyValueMap_set failed");
}

// Linear search returning a pointer into the map's own array. Adding or removing entries may move
// that array, so the pointer must not be kept across such a call.
Variant *KeyValueMap::find(const QualifiedName &key) {
    for (std::size_t i = 0; i < mapSize; ++i)
        if (UA_equal(&map[i].key, key.raw(), QualifiedName::dataType()))
            return reinterpret_cast<Variant *>(&map[i].value);
    return nullptr;
}

// The cast is sound because the non-const find changes nothing; constness returns with the result
// type.
const Variant *KeyValueMap::find(const QualifiedName &key) const { return const_cast<KeyValueMap *>(this)->find(key); }

Variant &KeyValueMap::operator[](const QualifiedName &key) {
    if (Variant *v = find(key)) return *v;
    set(key, Variant());
    // find has just shown the key to be absent, so set appended it and the last entry is the new
    // one. The reference is subject to the same limit as the pointer from find.
    return *reinterpret_cast<Variant *>(&map[mapSize - 1].value);
}

void KeyValueMap::clear() {
    if (mapSize == 0 && !map) return;
    UA_KeyValueMap_clear(this);
    // The members are reset so that a second call takes the early return.
    mapSize = 0;
    map = nullptr;
}

void TrustListDataType::add(const TrustListDataType &other) {
    // The C functions take the source first and the list to be changed second; here and in remove
    // that is this object.
    throwIfBad(UA_TrustListDataType_add(&other, this), "TrustListDataType::add failed");
}

void TrustListDataType::remove(const TrustListDataType &other) {
    throwIfBad(UA_TrustListDataType_remove(&other, this), "TrustListDataType::remove failed");
}

// ---- Certificate groups ----

void CertificateGroupConfig::apply(UA_CertificateGroup &group, const UA_Logger *logger) const {
    // group must be zeroed or hold a valid group on entry, because a leftover function pointer
    // would be called here. useCertificateGroup passes a zeroed one.
    if (group.clear) group.clear(&group);
    std::memset(&group, 0, sizeof group);
    // An empty parameter map is passed as null.
    const UA_KeyValueMap *params = parameters.mapSize > 0 ? &parameters : nullptr;
    switch (kind) {
    case AcceptAll: UA_CertificateGroup_AcceptAll(&group); return;
    case MemoryStore: {
        UA_StatusCode rc =
            UA_CertificateGroup_Memorystore(&group, &certificateGroupId, trustList.get(), logger, params);
        if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "UA_CertificateGroup_Memorystore failed");
        return;
    }
    case FileStore: {
        UA_StatusCode rc =
            UA_CertificateGroup_Filestore(&group, &certificateGroupId, detail::stringView(storePath), logger, params);
        if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "UA_CertificateGroup_Filestore failed");
        return;
    }
    }
    // Each known kind returns inside the switch, so only a value outside the three cases gets
    // here.
    throwStatus(UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown certificate group kind");
}

UInt32 getExtendedKeyUsage(const ByteString &certificate) {
    UInt32 usage = 0;
    throwIfBad(UA_CertificateUtils_getExtendedKeyUsage(&certificate, &usage),
               "UA_CertificateUtils_getExtendedKeyUsage failed");
    return usage;
}

} // namespace zenk
