// Owning wrappers of the stack's built-in types, each with exactly the stack type's layout.
#pragma once

#include <zenk/array.hpp>
#include <zenk/status.hpp>

#include <ua/certificategroup.h>
#include <ua/types.h>

#include <cstdarg>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace zenk {

using UInt16 = UA_UInt16;
using UInt32 = UA_UInt32;
using Int32 = UA_Int32;
using Int64 = UA_Int64;
using UInt64 = UA_UInt64;

namespace detail {
// The stack's text form of a view (no copy).
inline UA_String stringView(std::string_view text) {
    // The result borrows the caller's characters: it must not outlive them, and clearing it would
    // free memory it does not own. The const_cast is needed only because the stack's string has a
    // mutable pointer.
    UA_String s;
    s.length = text.size();
    // An empty view gives length 0 and a null pointer, whatever pointer the view held. The text
    // "ab" gives length 2 and the address of its 'a', with no terminator implied.
    s.data = text.empty() ? nullptr : reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()));
    return s;
}
} // namespace detail

// Generic owning behaviour of a wrapper that derives from its stack type S.
#define ZENK_WRAPPER_COMMON(Name, S, Index)                                                                            \
    static const UA_DataType *dataType() { return &UA_TYPES[Index]; }                                                  \
    Name() noexcept { std::memset(static_cast<S *>(this), 0, sizeof(S)); }                                             \
    Name(const Name &other) {                                                                                          \
        std::memset(static_cast<S *>(this), 0, sizeof(S));                                                             \
        UA_copy(static_cast<const S *>(&other), static_cast<S *>(this), dataType());                                   \
    }                                                                                                                  \
    Name(Name &&other) noexcept {                                                                                      \
        std::memcpy(static_cast<S *>(this), static_cast<S *>(&other), sizeof(S));                                      \
        std::memset(static_cast<S *>(&other), 0, sizeof(S));                                                           \
    }                                                                                                                  \
    Name &operator=(const Name &other) {                                                                               \
        if (this != &other) {                                                                                          \
            UA_clear(static_cast<S *>(this), dataType());                                                              \
            UA_copy(static_cast<const S *>(&other), static_cast<S *>(this), dataType());                               \
        }                                                                                                              \
        return *this;                                                                                                  \
    }                                                                                                                  \
    Name &operator=(Name &&other) noexcept {                                                                           \
        if (this != &other) {                                                                                          \
            UA_clear(static_cast<S *>(this), dataType());                                                              \
            std::memcpy(static_cast<S *>(this), static_cast<S *>(&other), sizeof(S));                                  \
            std::memset(static_cast<S *>(&other), 0, sizeof(S));                                                       \
        }                                                                                                              \
        return *this;                                                                                                  \
    }                                                                                                                  \
    ~Name() { UA_clear(static_cast<S *>(this), dataType()); }                                                          \
    S *raw() { return this; }                                                                                          \
    const S *raw() const { return this; }

// Adds no fields to UA_String, so a String can be passed wherever the stack wants one. The text is
// bounded by length and not by a terminating zero.
struct String : UA_String {
    // Supplies the ownership rules: a copy is made by UA_copy, a move takes the bytes over and
    // zeroes the source, and the destructor clears. Without the zeroing, two objects would free
    // the same buffer.
    ZENK_WRAPPER_COMMON(String, UA_String, UA_TYPES_STRING)
    String(const std::string &text);
    // Explicit, unlike the std::string and const char * forms, so a string_view becomes an owning
    // String only where the caller spells it out.
    explicit String(std::string_view text);
    String(const char *text);
    String(const UA_String &other);
    // Copies by length, so zero bytes inside the text survive.
    std::string toStdString() const { return std::string(reinterpret_cast<const char *>(data), length); }
    // Borrows the buffer: the view dangles once this string is assigned to, moved into another
    // that dies, or destroyed.
    std::string_view view() const { return std::string_view(reinterpret_cast<const char *>(data), length); }
    bool empty() const { return length == 0; }
    // printf-style text through the stack's formatter; its status is not checked.
    static String format(const char *fmt, ...);
    static String vformat(const char *fmt, va_list args);
};
bool operator==(const String &a, const char *b);
// Swaps the operands so that both spellings share one comparison.
inline bool operator==(const char *a, const String &b) { return b == a; }
bool operator==(const String &a, const String &b);
std::ostream &operator<<(std::ostream &os, const String &s);

// Binary data with the same ownership rules as String, but a C++ type of its own, so that
// overloads and the type table at the end of the header can tell bytes from text.
struct ByteString : UA_ByteString {
    ZENK_WRAPPER_COMMON(ByteString, UA_ByteString, UA_TYPES_BYTESTRING)
    ByteString(const void *bytes, std::size_t size);
    // Passes the size along with the pointer, so zero bytes in the string count as data.
    explicit ByteString(const std::string &bytes) : ByteString(bytes.data(), bytes.size()) {}
    // Accepts only an rvalue of the plain stack type, so a caller holding a named UA_ByteString
    // has to write std::move to hand it over.
    ByteString(UA_ByteString &&source) noexcept;
    String toBase64() const;
    // Decodes Base64 text; malformed text throws StatusCodeException BadDecodingError "Invalid Base64 text".
    static ByteString fromBase64(const String &text);
    static ByteString fromBase64(const std::string &text);
    static ByteString fromBase64(const char *text);
    bool empty() const { return length == 0; }
    std::string_view view() const { return std::string_view(reinterpret_cast<const char *>(data), length); }
};

// XML text as a separate type: ExtensionObject's setXml takes this one and setBinary takes
// ByteString, so the body's type and the chosen setter have to agree.
struct XmlElement : UA_XmlElement {
    ZENK_WRAPPER_COMMON(XmlElement, UA_XmlElement, UA_TYPES_XMLELEMENT)
    XmlElement(const char *text);
    XmlElement(UA_XmlElement &&source) noexcept;
};

// Holds no heap memory, so the common wrapper macro is not needed: the implicit copy, move and
// destructor are enough.
struct Guid : UA_Guid {
    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_GUID]; }
    // Value-initialises the base, which gives the all-zero Guid and not indeterminate bytes.
    Guid() noexcept : UA_Guid{} {}
    Guid(const UA_Guid &g) noexcept : UA_Guid(g) {}
    explicit Guid(std::string_view text);
    explicit Guid(const std::string &text) : Guid(std::string_view(text)) {}
    // A null pointer is read as empty text, because building a string_view from null is undefined.
    // The result then takes the same parsing path as any other text.
    explicit Guid(const char *text) : Guid(std::string_view(text ? text : "")) {}
    static Guid parse(std::string_view text) { return Guid(text); }
    String toString() const;
    static Guid random() { return Guid(UA_Guid_random()); }
};

// A point in time as the stack counts it: 100-nanosecond ticks since 1 January 1601 UTC, signed.
struct DateTime {
    UA_DateTime value = 0;
    // The ticks between 1601 and 1970: 11644473600 seconds times 10000000 ticks per second.
    static constexpr Int64 unixEpoch = 116444736000000000LL;
    constexpr DateTime() = default;
    constexpr DateTime(UA_DateTime v) : value(v) {}
    static DateTime now();
    // A reading of the monotonic clock, good for measuring intervals. It is not a calendar date,
    // so do not compare it with now() or send it as a timestamp.
    static DateTime nowMonotonic() { return DateTime(UA_DateTime_nowMonotonic()); }
    // Takes ticks, not seconds: one second after the start of 1970 is 10000000, which gives
    // 116444736010000000, and toUnixTicks() turns that back into 10000000. The addition is not
    // range-checked, so ticks near the Int64 limit would overflow.
    static constexpr DateTime fromUnixTicks(Int64 ticks) { return DateTime(ticks + unixEpoch); }
    constexpr Int64 toUnixTicks() const { return value - unixEpoch; }
    static DateTime parse(std::string_view text);
    // With the implicit constructor this makes the type interchangeable with UA_DateTime.
    // Comparisons and subtraction therefore work on the raw ticks, and a difference is a count of
    // ticks and not a DateTime.
    constexpr operator UA_DateTime() const { return value; }
};
std::ostream &operator<<(std::ostream &os, const UA_DateTimeStruct &ts);

// A node id that owns its identifier. The string and byte string forms may hold heap memory, which
// is why it needs the copy, move and clear rules of the common macro.
struct NodeId : UA_NodeId {
    ZENK_WRAPPER_COMMON(NodeId, UA_NodeId, UA_TYPES_NODEID)
    NodeId(UInt32 id) noexcept : NodeId(0, id) {}
    // The form with a bare number delegates here with namespace 0, so UInt32 85 and NodeId(0, 85)
    // give the same id.
    NodeId(UInt16 ns, UInt32 id) noexcept;
    NodeId(UInt16 ns, const String &id);
    NodeId(UInt16 ns, const Guid &id) noexcept;
    NodeId(UInt16 ns, const ByteString &id);
    NodeId(const UA_NodeId &other);
    // The text forms are explicit, so text is not turned into an id by accident in a call that
    // expects a NodeId. They all end in this constructor, a null pointer as empty text.
    explicit NodeId(std::string_view text);
    explicit NodeId(const std::string &text) : NodeId(std::string_view(text)) {}
    explicit NodeId(const char *text) : NodeId(std::string_view(text ? text : "")) {}
    static NodeId parse(std::string_view text) { return NodeId(text); }

    // The qualified name is required: the stack's field and the wrapper's accessors live in one
    // class hierarchy, and the base class names the field without doubt.
    UA_NodeIdType identifierType() const { return UA_NodeId::identifierType; }
    // The stack keeps the identifier in a union, so look at identifierType() first to know which
    // of these four accessors applies.
    UInt32 numericIdentifier() const;
    const String &stringIdentifier() const;
    const Guid &guidIdentifier() const;
    const ByteString &byteStringIdentifier() const;
    // Suited to hash tables but not to identity: different ids can share a 32-bit hash, so a match
    // still has to be confirmed with ==.
    UInt32 hash() const { return UA_NodeId_hash(this); }
    bool isNull() const { return UA_NodeId_isNull(this); }
    String toString() const;
};
bool operator==(const NodeId &a, const NodeId &b);
inline bool operator!=(const NodeId &a, const NodeId &b) { return !(a == b); }
std::ostream &operator<<(std::ostream &os, const NodeId &id);

// Built from members instead of deriving from the stack type: String then handles copying, moving
// and clearing of the name. raw() relies on the fields standing in the same order as in
// UA_QualifiedName, so do not reorder them or add one. After a move the source has an empty name
// but keeps its namespace index.
struct QualifiedName {
    UInt16 namespaceIndex = 0;
    String name;

    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_QUALIFIEDNAME]; }
    QualifiedName() = default;
    QualifiedName(UInt16 ns, const String &n) : namespaceIndex(ns), name(n) {}
    QualifiedName(UInt16 ns, const std::string &n) : namespaceIndex(ns), name(n) {}
    QualifiedName(UInt16 ns, const char *n) : namespaceIndex(ns), name(n) {}
    QualifiedName(const UA_QualifiedName &q) : namespaceIndex(q.namespaceIndex), name(q.name) {}
    explicit QualifiedName(std::string_view text);
    static QualifiedName parse(std::string_view text) { return QualifiedName(text); }
    String toString() const;
    UInt32 hash() const { return UA_QualifiedName_hash(raw()); }
    // The same memory seen as the stack's type, not a copy. Ownership stays here, so whatever the
    // stack stores through the pointer is freed by the String member.
    UA_QualifiedName *raw() { return reinterpret_cast<UA_QualifiedName *>(this); }
    const UA_QualifiedName *raw() const { return reinterpret_cast<const UA_QualifiedName *>(this); }
};
bool operator==(const QualifiedName &a, const QualifiedName &b);

// Follows the same scheme as QualifiedName: two owning members in the stack's order, with raw()
// viewing them as one UA_LocalizedText.
struct LocalizedText {
    String locale;
    String text;

    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]; }
    LocalizedText() = default;
    LocalizedText(String &&l, String &&t) : locale(std::move(l)), text(std::move(t)) {}
    LocalizedText(const String &l, const String &t) : locale(l), text(t) {}
    // Sets the text alone and leaves the locale empty.
    explicit LocalizedText(String &&t) : text(std::move(t)) {}
    explicit LocalizedText(const String &t) : text(t) {}
    LocalizedText(const UA_LocalizedText &l) : locale(l.locale), text(l.text) {}
    UA_LocalizedText *raw() { return reinterpret_cast<UA_LocalizedText *>(this); }
    const UA_LocalizedText *raw() const { return reinterpret_cast<const UA_LocalizedText *>(this); }
};

// Also laid out member for member like its stack type, so raw() can hand it to the stack's
// functions; the two owning members free their own memory.
struct ExpandedNodeId {
    NodeId nodeId;
    String namespaceUri;
    UInt32 serverIndex = 0;

    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_EXPANDEDNODEID]; }
    ExpandedNodeId() = default;
    // A plain node id leaves the namespace URI empty and the server index 0. The conversion is
    // implicit, so a NodeId can be passed where an ExpandedNodeId is expected.
    ExpandedNodeId(const NodeId &id) : nodeId(id) {}
    ExpandedNodeId(NodeId &&id) noexcept : nodeId(std::move(id)) {}
    ExpandedNodeId(const UA_ExpandedNodeId &e)
        : nodeId(e.nodeId), namespaceUri(e.namespaceUri), serverIndex(e.serverIndex) {}
    explicit ExpandedNodeId(std::string_view text);
    static ExpandedNodeId parse(std::string_view text) { return ExpandedNodeId(text); }
    String toString() const;
    UInt32 hash() const { return UA_ExpandedNodeId_hash(raw()); }
    bool isLocal() const { return UA_ExpandedNodeId_isLocal(raw()); }
    UA_ExpandedNodeId *raw() { return reinterpret_cast<UA_ExpandedNodeId *>(this); }
    const UA_ExpandedNodeId *raw() const { return reinterpret_cast<const UA_ExpandedNodeId *>(this); }
};

// Only a home for parse(). The plain record it returns has no destructor, so letting it go out of
// scope frees nothing.
struct NumericRange {
    // Parses an index range ("1:3,0"); the record is allocated by the stack (free its dimensions with UA_free).
    static UA_NumericRange parse(std::string_view text);
};

// An owning value of a type known at run time: empty, one scalar or an array, described by the
// type pointer, data and lengths of the stack's record. The templates turn a C++ type into the
// stack's type descriptor and leave the work to the untyped setters and checkers.
class Variant : public UA_Variant {
public:
    ZENK_WRAPPER_COMMON(Variant, UA_Variant, UA_TYPES_VARIANT)
    enum Shape { Empty = 0, Scalar = 1, Array = 2 };

    explicit Variant(const UA_DataType *type);
    Variant(const UA_DataType *type, std::size_t n);
    // The first condition keeps this constructor from winning over the copy constructor when a
    // non-const Variant is copied. The second removes it from overload resolution for types
    // without an entry in the type table, so other constructors get their chance.
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Variant>>,
              typename = decltype(detail::TypeOf<std::decay_t<T>>::get())>
    Variant(T &&value) {
        // The base is a plain C struct that this constructor has not initialised, so it is zeroed
        // before a setter sees it.
        std::memset(static_cast<UA_Variant *>(this), 0, sizeof(UA_Variant));
        using D = std::decay_t<T>;
        // A non-const rvalue is moved from, anything else is copied: with a String s,
        // Variant(std::move(s)) takes the move path and Variant(s) the copy path. A const rvalue
        // is copied too, since its contents cannot be taken out.
        if constexpr (std::is_rvalue_reference_v<T &&> && !std::is_const_v<std::remove_reference_t<T>>)
            setScalarMove(&value, detail::typeOf<D>());
        else
            setScalarCopy(&value, detail::typeOf<D>());
    }
    template <typename T>
    Variant(span<const T> items) {
        // Zeroed first for the same reason as in the scalar constructor.
        std::memset(static_cast<UA_Variant *>(this), 0, sizeof(UA_Variant));
        setArrayCopy(items.data(), items.size(), detail::typeOf<T>());
    }
    template <typename T>
    Variant(const std::vector<T> &items) : Variant(span<const T>(items)) {}
    Variant(const std::string &text);
    Variant(const char *text);
    Variant &operator=(String &&text);
    Variant &operator=(const std::string &text);
    Variant &operator=(const char *text);

    // The accessor hides the stack's field of the same name, so the field has to be named through
    // the base class; data and arrayLength below need this too.
    const UA_DataType *type() const { return UA_Variant::type; }
    Shape shape() const;
    bool isEmpty() const { return shape() == Empty; }
    bool isScalar() const { return shape() == Scalar; }
    bool isArray() const { return shape() == Array; }
    template <typename T>
    bool isType() const {
        // Compares descriptor addresses, not contents: only the very descriptor registered for T
        // matches. It says nothing about shape, so an array of T passes as well as a scalar.
        return UA_Variant::type == detail::typeOf<T>();
    }
    // The stack marks an array that exists but has no elements with a sentinel that must not be
    // dereferenced, so callers get null instead. Null alone does not tell an empty array from an
    // empty variant; ask shape() for that.
    void *data() const { return UA_Variant::data == UA_EMPTY_ARRAY_SENTINEL ? nullptr : UA_Variant::data; }
    // Counts array elements only: a scalar reports 0, not 1.
    std::size_t arrayLength() const { return isArray() ? UA_Variant::arrayLength : 0; }

    template <typename T>
    T &scalar() {
        // The untyped helper receives the wanted descriptor, the size of T and whether T is
        // exactly UA_Int32, then yields the pointer to cast. The reference points into the
        // variant's data and ends with its next change of value.
        return *static_cast<T *>(checkedScalar(detail::typeOf<T>(), sizeof(T), std::is_same_v<T, UA_Int32>));
    }
    template <typename T>
    const T &scalar() const {
        return *static_cast<const T *>(checkedScalar(detail::typeOf<T>(), sizeof(T), std::is_same_v<T, UA_Int32>));
    }
    template <typename T>
    T &checkedData() {
        return scalar<T>();
    }
    template <typename T>
    T *arrayData() const {
        // Throws std::bad_cast for a scalar, an empty variant or another element type. An array of
        // T without elements passes and yields null, which suits a loop bounded by arrayLength().
        // The pointer is writable even from a const Variant, and writing through it changes this
        // variant.
        if (!isArray() || UA_Variant::type != detail::typeOf<T>()) throw std::bad_cast();
        return static_cast<T *>(data());
    }

    std::size_t dimensionCount() const;
    UInt32 dimension(std::size_t i) const;
    std::size_t flatIndex(const std::vector<std::size_t> &indices) const;
    void setArrayDimensions(const UInt32 *dims, std::size_t count);
    void setArrayDimensions(const std::vector<UInt32> &dims) { setArrayDimensions(dims.data(), dims.size()); }
    void clearArrayDimensions();
    void replaceArray(const void *data, std::size_t n, const UA_DataType *type);

    // The setters take untyped pointers, so the compiler cannot check the pairing: src must really
    // point at an object, or n objects, of the given type.
    void setScalarCopy(const void *src, const UA_DataType *type);
    void setScalarMove(void *src, const UA_DataType *type);
    void setArrayCopy(const void *src, std::size_t n, const UA_DataType *type);

private:
    // The single gate behind both scalar() overloads; a change to the check affects every typed
    // scalar read.
    void *checkedScalar(const UA_DataType *wanted, std::size_t size, bool wantInt32) const;
};

// Carries a body as bytes, as XML or as a decoded C structure, or nothing at all. It declares its
// own copy and move operations instead of taking the common macro, while the destructor still
// clears through the stack.
struct ExtensionObject : UA_ExtensionObject {
    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]; }
    ExtensionObject() noexcept { std::memset(static_cast<UA_ExtensionObject *>(this), 0, sizeof(UA_ExtensionObject)); }
    ExtensionObject(const ExtensionObject &other);
    ExtensionObject(ExtensionObject &&other) noexcept;
    ExtensionObject &operator=(const ExtensionObject &other);
    ExtensionObject &operator=(ExtensionObject &&other) noexcept;
    ~ExtensionObject() { UA_clear(static_cast<UA_ExtensionObject *>(this), dataType()); }

    ExtensionObject(ByteString &&body, const NodeId &typeId);
    ExtensionObject(const ByteString &body, const NodeId &typeId);
    ExtensionObject(XmlElement &&body, const NodeId &typeId);
    ExtensionObject(const XmlElement &body, const NodeId &typeId);
    ExtensionObject(const void *value, const UA_DataType *type);
    ExtensionObject(void *value, const UA_DataType *type, bool copy);

    // The setters build a complete new object and then move it in. If the construction throws, the
    // old content is untouched, and the arguments may refer to parts of this object, since these
    // are still intact while the new one is built.
    void setBinary(ByteString &&body, const NodeId &typeId) { *this = ExtensionObject(std::move(body), typeId); }
    void setBinary(const ByteString &body, const NodeId &typeId) { *this = ExtensionObject(body, typeId); }
    void setXml(XmlElement &&body, const NodeId &typeId) { *this = ExtensionObject(std::move(body), typeId); }
    void setXml(const XmlElement &body, const NodeId &typeId) { *this = ExtensionObject(body, typeId); }
    void setDecodedCopy(const void *value, const UA_DataType *type);
    void setDecodedPointer(void *value, const UA_DataType *type);

    // Gives 0 for empty, 1 for binary, 2 for XML and 3 for decoded, as the predicates below read
    // it. This is the wrapper's own numbering, so do not compare it with the stack's encoding
    // constants.
    int kind() const;
    bool isEmpty() const { return kind() == 0; }
    bool isBinary() const { return kind() == 1; }
    bool isXml() const { return kind() == 2; }
    bool isDecoded() const { return kind() == 3; }
    const ByteString &binaryBody() const;
    const XmlElement &xmlBody() const;
    // The check comes first because the decoded fields mean nothing for the other kinds; those
    // give null here and in decodedType().
    void *decodedData() const { return isDecoded() ? content.decoded.data : nullptr; }
    const UA_DataType *decodedType() const { return isDecoded() ? content.decoded.type : nullptr; }
    template <typename T>
    bool isDecoded() const {
        // The inner call picks the overload without a template parameter, as T cannot be deduced
        // there. The && then keeps the type field from being read unless the body is decoded.
        return isDecoded() && content.decoded.type == detail::typeOf<T>();
    }
    template <typename T>
    T &decoded() const {
        // Throws std::bad_cast for an encoded body too, even if its bytes would decode to T. The
        // reference is writable even through a const object and lasts only as long as the decoded
        // body.
        if (!isDecoded<T>()) throw std::bad_cast();
        return *static_cast<T *>(content.decoded.data);
    }
    const NodeId &typeId() const;
};

// A value with its status and timestamps, laid out like UA_DataValue down to the flag bits. Field
// order and bit order both matter, because raw() passes this very memory to the stack.
struct DataValue {
    Variant value;
    DateTime sourceTimestamp;
    DateTime serverTimestamp;
    UInt16 sourcePicoseconds = 0;
    UInt16 serverPicoseconds = 0;
    StatusCode status;
    // Each flag says whether its field counts. Assigning a field does not set its flag, so code
    // that fills in status or a timestamp has to set both.
    UA_Boolean hasValue : 1;
    UA_Boolean hasStatus : 1;
    UA_Boolean hasSourceTimestamp : 1;
    UA_Boolean hasServerTimestamp : 1;
    UA_Boolean hasSourcePicoseconds : 1;
    UA_Boolean hasServerPicoseconds : 1;

    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_DATAVALUE]; }
    // Bit-fields cannot take default member initialisers before C++20, so the flags are cleared
    // here; the other members initialise themselves.
    DataValue()
        : hasValue(false), hasStatus(false), hasSourceTimestamp(false), hasServerTimestamp(false),
          hasSourcePicoseconds(false), hasServerPicoseconds(false) {}
    // Delegates first so that all flags start cleared, then turns on hasValue alone: the status
    // and timestamps stay marked as absent.
    explicit DataValue(Variant &&v) : DataValue() {
        value = std::move(v);
        hasValue = true;
    }
    DataValue(const DataValue &) = default;
    // Moves member by member: the source's variant ends up empty, but its flags are plain bits and
    // keep their values. Do not read hasValue on a moved-from object.
    DataValue(DataValue &&) noexcept = default;
    DataValue &operator=(const DataValue &) = default;
    DataValue &operator=(DataValue &&) noexcept = default;
    UA_DataValue *raw() { return reinterpret_cast<UA_DataValue *>(this); }
    const UA_DataValue *raw() const { return reinterpret_cast<const UA_DataValue *>(this); }
};

// Owns the stack's array of key and value pairs. The base has only a size and a pointer, so
// copying, moving and freeing are all done by this wrapper.
struct KeyValueMap : UA_KeyValueMap {
    KeyValueMap() noexcept : UA_KeyValueMap{0, nullptr} {}
    KeyValueMap(const KeyValueMap &other);
    KeyValueMap(KeyValueMap &&other) noexcept : UA_KeyValueMap{other.mapSize, other.map} {
        // The array now belongs to the new map. Without this reset the source's destructor would
        // clear the same array a second time.
        other.mapSize = 0;
        other.map = nullptr;
    }
    KeyValueMap &operator=(const KeyValueMap &other);
    KeyValueMap &operator=(KeyValueMap &&other) noexcept;
    ~KeyValueMap() { clear(); }
    void set(const QualifiedName &key, const Variant &value);
    void set(const QualifiedName &key, const UA_Variant &value);
    Variant *find(const QualifiedName &key);
    const Variant *find(const QualifiedName &key) const;
    Variant &operator[](const QualifiedName &key);
    void clear();
    std::size_t size() const { return mapSize; }
};

struct TrustListDataType : UA_TrustListDataType {
    ZENK_WRAPPER_COMMON(TrustListDataType, UA_TrustListDataType, UA_TYPES_TRUSTLISTDATATYPE)
    void add(const TrustListDataType &other);
    void remove(const TrustListDataType &other);
    UInt32 size() const { return UA_TrustListDataType_getSize(this); }
};

// How a certificate group is built. The default trusts nothing (an empty memory store); accepting every
// certificate has to be asked for with acceptAll(), and the stack then logs a warning for each one.
struct CertificateGroupConfig {
    // The kind decides which of the fields below matter: trustList goes with MemoryStore and
    // storePath with FileStore.
    enum Kind : std::int32_t { AcceptAll = 0, MemoryStore = 1, FileStore = 2 };

    Kind kind = MemoryStore;
    NodeId certificateGroupId;
    // Sole ownership of the list is what makes the whole configuration movable but not copyable.
    std::unique_ptr<TrustListDataType> trustList;
    std::string storePath;
    KeyValueMap parameters;

    CertificateGroupConfig() = default;
    // The type of the second argument selects the kind: a trust list gives a memory store, a
    // folder string in the next constructor gives a file store. The field of the other kind keeps
    // its default, a null list or an empty path.
    CertificateGroupConfig(NodeId groupId, std::unique_ptr<TrustListDataType> list, KeyValueMap params)
        : kind(MemoryStore), certificateGroupId(std::move(groupId)), trustList(std::move(list)),
          parameters(std::move(params)) {}
    CertificateGroupConfig(NodeId groupId, std::string folder, KeyValueMap params)
        : kind(FileStore), certificateGroupId(std::move(groupId)), storePath(std::move(folder)),
          parameters(std::move(params)) {}
    CertificateGroupConfig(CertificateGroupConfig &&) noexcept = default;
    CertificateGroupConfig &operator=(CertificateGroupConfig &&) noexcept = default;
    // Starts from the default configuration and changes only the kind, so the trust list stays
    // null and the path empty.
    static CertificateGroupConfig acceptAll() {
        CertificateGroupConfig c;
        c.kind = AcceptAll;
        return c;
    }
    void apply(UA_CertificateGroup &group, const UA_Logger *logger) const;
};

// The stack's extended-key-usage bit mask of a DER certificate.
UInt32 getExtendedKeyUsage(const ByteString &certificate);

// The table behind typeOf<T>(), and so behind Variant's and ExtensionObject's templates. String
// and UA_String share a descriptor, so isType gives the same answer for both. In the stack
// UA_StatusCode and UA_DateTime are mere integer typedefs, so a bare one is taken for UInt32 or
// Int64; wrap it in StatusCode or DateTime to keep its meaning.
ZENK_STACK_TYPE(UA_Boolean, UA_TYPES_BOOLEAN)
ZENK_STACK_TYPE(UA_SByte, UA_TYPES_SBYTE)
ZENK_STACK_TYPE(UA_Byte, UA_TYPES_BYTE)
ZENK_STACK_TYPE(UA_Int16, UA_TYPES_INT16)
ZENK_STACK_TYPE(UA_UInt16, UA_TYPES_UINT16)
ZENK_STACK_TYPE(UA_Int32, UA_TYPES_INT32)
ZENK_STACK_TYPE(UA_UInt32, UA_TYPES_UINT32)
ZENK_STACK_TYPE(UA_Int64, UA_TYPES_INT64)
ZENK_STACK_TYPE(UA_UInt64, UA_TYPES_UINT64)
ZENK_STACK_TYPE(UA_Float, UA_TYPES_FLOAT)
ZENK_STACK_TYPE(UA_Double, UA_TYPES_DOUBLE)
ZENK_STACK_TYPE(String, UA_TYPES_STRING)
ZENK_STACK_TYPE(DateTime, UA_TYPES_DATETIME)
ZENK_STACK_TYPE(Guid, UA_TYPES_GUID)
ZENK_STACK_TYPE(ByteString, UA_TYPES_BYTESTRING)
ZENK_STACK_TYPE(XmlElement, UA_TYPES_XMLELEMENT)
ZENK_STACK_TYPE(NodeId, UA_TYPES_NODEID)
ZENK_STACK_TYPE(ExpandedNodeId, UA_TYPES_EXPANDEDNODEID)
ZENK_STACK_TYPE(StatusCode, UA_TYPES_STATUSCODE)
ZENK_STACK_TYPE(QualifiedName, UA_TYPES_QUALIFIEDNAME)
ZENK_STACK_TYPE(LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_STACK_TYPE(ExtensionObject, UA_TYPES_EXTENSIONOBJECT)
ZENK_STACK_TYPE(DataValue, UA_TYPES_DATAVALUE)
ZENK_STACK_TYPE(Variant, UA_TYPES_VARIANT)
ZENK_STACK_TYPE(UA_DiagnosticInfo, UA_TYPES_DIAGNOSTICINFO)
ZENK_STACK_TYPE(UA_String, UA_TYPES_STRING)
ZENK_STACK_TYPE(UA_NodeId, UA_TYPES_NODEID)

static_assert(sizeof(String) == sizeof(UA_String));
// These checks guard the casts between wrappers and stack types, including the stride of arrays:
// an added member or virtual function stops the build here. They compare sizes only, so two
// swapped fields of equal size would pass unnoticed.
static_assert(sizeof(NodeId) == sizeof(UA_NodeId));
static_assert(sizeof(QualifiedName) == sizeof(UA_QualifiedName));
static_assert(sizeof(LocalizedText) == sizeof(UA_LocalizedText));
static_assert(sizeof(ExpandedNodeId) == sizeof(UA_ExpandedNodeId));
static_assert(sizeof(Variant) == sizeof(UA_Variant));
// Also covers the packing of the six flag bits, but not their order.
static_assert(sizeof(DataValue) == sizeof(UA_DataValue));
static_assert(sizeof(ExtensionObject) == sizeof(UA_ExtensionObject));
static_assert(sizeof(DateTime) == sizeof(UA_DateTime));

} // namespace zenk
