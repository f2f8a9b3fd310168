// Content-filter validation and evaluation, event-filter results, data-change filters.
#include "filter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace ua::subscriptions {
namespace {

// Owned variant.
struct Value {
    // Freed by the destructor, so a borrowed pointer must never be stored here without a copy.
    UA_Variant v;
    Value() { UA_Variant_init(&v); }
    Value(const Value &) = delete;
    // The source is reset to empty, otherwise both destructors would free the same data.
    Value(Value &&o) noexcept : v(o.v) { UA_Variant_init(&o.v); }
    Value &operator=(Value &&o) noexcept {
        // Swapping hands the old content to the expiring object, whose destructor frees it.
        std::swap(v, o.v);
        return *this;
    }
    ~Value() { UA_Variant_clear(&v); }
    bool empty() const { return UA_Variant_isEmpty(&v); }
    // Makes a deep copy, so the result does not depend on the lifetime of the source. Allocation
    // failure is thrown, and evaluateContentFilter turns it into Null.
    static Value copyOf(const UA_Variant &src) {
        Value r;
        if (UA_Variant_copy(&src, &r.v) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        return r;
    }
    // The C++ type must have the memory layout that the data type describes, because the library
    // copies through the untyped pointer.
    template <typename T>
    static Value scalar(T x, const UA_DataType *type) {
        Value r;
        if (UA_Variant_setScalarCopy(&r.v, &x, type) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        return r;
    }
    // Null is represented by an empty variant, so a later IsNull sees an unknown truth value as
    // null.
    static Value boolean(Tri t) {
        if (t == Tri::Null) return Value();
        return scalar<UA_Boolean>(t == Tri::True, &UA_TYPES[UA_TYPES_BOOLEAN]);
    }
};

// The descriptors live in one static table, so types can be compared by address in the rest of the
// code.
const UA_DataType *T(int index) { return &UA_TYPES[index]; }

// Operator arity: minimum and maximum operand counts.
struct Arity {
    size_t min, max;
};
// Shared by validation and evaluation, so both accept the same counts. InView and RelatedTo have
// an entry although they are not evaluated: validation can then report them as unsupported, while
// a value outside the list is reported as invalid.
std::optional<Arity> arityOf(UA_FilterOperator op) {
    switch (op) {
    case UA_FILTEROPERATOR_EQUALS:
    case UA_FILTEROPERATOR_GREATERTHAN:
    case UA_FILTEROPERATOR_LESSTHAN:
    case UA_FILTEROPERATOR_GREATERTHANOREQUAL:
    case UA_FILTEROPERATOR_LESSTHANOREQUAL:
    case UA_FILTEROPERATOR_LIKE:
    case UA_FILTEROPERATOR_AND:
    case UA_FILTEROPERATOR_OR:
    case UA_FILTEROPERATOR_CAST:
    case UA_FILTEROPERATOR_BITWISEAND:
    case UA_FILTEROPERATOR_BITWISEOR: return Arity{2, 2};
    case UA_FILTEROPERATOR_ISNULL:
    case UA_FILTEROPERATOR_NOT:
    case UA_FILTEROPERATOR_INVIEW:
    case UA_FILTEROPERATOR_OFTYPE: return Arity{1, 1};
    case UA_FILTEROPERATOR_BETWEEN: return Arity{3, 3};
    // One value to look for and at least one candidate, with no upper limit.
    case UA_FILTEROPERATOR_INLIST: return Arity{2, SIZE_MAX};
    case UA_FILTEROPERATOR_RELATEDTO: return Arity{6, 6};
    default: return std::nullopt;
    }
}

enum class OperandKind { Element, Literal, SimpleAttribute, Attribute, Invalid };

// Operands still in encoded form or without data count as invalid, so callers may cast the decoded
// pointer to the matching struct without further checks.
OperandKind kindOf(const UA_ExtensionObject &eo) {
    if (eo.encoding != UA_EXTENSIONOBJECT_DECODED && eo.encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE)
        return OperandKind::Invalid;
    const UA_DataType *t = eo.content.decoded.type;
    if (!eo.content.decoded.data) return OperandKind::Invalid;
    if (t == T(UA_TYPES_ELEMENTOPERAND)) return OperandKind::Element;
    if (t == T(UA_TYPES_LITERALOPERAND)) return OperandKind::Literal;
    if (t == T(UA_TYPES_SIMPLEATTRIBUTEOPERAND)) return OperandKind::SimpleAttribute;
    if (t == T(UA_TYPES_ATTRIBUTEOPERAND)) return OperandKind::Attribute;
    return OperandKind::Invalid;
}

// The pointer refers into the operand and must not outlive the filter.
const UA_Variant *literalOf(const UA_ExtensionObject &eo) {
    return kindOf(eo) == OperandKind::Literal ? &static_cast<const UA_LiteralOperand *>(eo.content.decoded.data)->value
                                              : nullptr;
}

// The id is a shallow copy that shares memory with the literal, so the caller must not clear it.
// On false the output is left untouched.
bool literalNodeId(const UA_ExtensionObject &eo, UA_NodeId &out) {
    const UA_Variant *v = literalOf(eo);
    if (!v) return false;
    if (UA_Variant_hasScalarType(v, T(UA_TYPES_NODEID))) {
        out = *static_cast<const UA_NodeId *>(v->data);
        return true;
    }
    if (UA_Variant_hasScalarType(v, T(UA_TYPES_EXPANDEDNODEID))) {
        out = static_cast<const UA_ExpandedNodeId *>(v->data)->nodeId;
        return true;
    }
    return false;
}

// Used for select clauses and for where operands. An empty browse path passes; an empty name
// within a path does not. The optional checker is asked last, once the form of the operand is
// known to be good.
UA_StatusCode checkSimpleOperand(const UA_SimpleAttributeOperand &op, FilterChecker *checker) {
    if (op.attributeId < UA_ATTRIBUTEID_NODEID || op.attributeId > UA_ATTRIBUTEID_ACCESSLEVELEX)
        return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    for (size_t i = 0; i < op.browsePathSize; ++i)
        if (op.browsePath[i].name.length == 0) return UA_STATUSCODE_BADBROWSENAMEINVALID;
    if (op.indexRange.length > 0) {
        UA_NumericRange range{};
        UA_StatusCode rc = UA_NumericRange_parse(&range, op.indexRange);
        // Only the syntax matters here, so the parsed dimensions are released before the result is
        // examined. The range starts zeroed, which makes this a free of null when nothing was
        // allocated.
        std::free(range.dimensions);
        if (rc != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    }
    return checker ? checker->checkOperand(op) : UA_STATUSCODE_GOOD;
}

// ---- comparing values ---------------------------------------------------------------------------

bool isNumericType(const UA_DataType *t) {
    // Boolean and StatusCode count as numbers for comparing and casting, so true equals 1. The
    // deadband code leaves both out again in numericValue.
    return t == T(UA_TYPES_BOOLEAN) || t == T(UA_TYPES_SBYTE) || t == T(UA_TYPES_BYTE) || t == T(UA_TYPES_INT16) ||
           t == T(UA_TYPES_UINT16) || t == T(UA_TYPES_INT32) || t == T(UA_TYPES_UINT32) || t == T(UA_TYPES_INT64) ||
           t == T(UA_TYPES_UINT64) || t == T(UA_TYPES_FLOAT) || t == T(UA_TYPES_DOUBLE) || t == T(UA_TYPES_STATUSCODE);
}

// StatusCode stays in, so the bitwise operators accept it; Boolean and the floating types are
// refused.
bool isIntegerType(const UA_DataType *t) {
    return isNumericType(t) && t != T(UA_TYPES_FLOAT) && t != T(UA_TYPES_DOUBLE) && t != T(UA_TYPES_BOOLEAN);
}

// Numbers as a signed/unsigned integer or a double, so 64-bit integers compare exactly.
struct Number {
    // The kind tells which of the three fields below is valid; numberOf sets the other two to
    // zero.
    enum { Signed, Unsigned, Real } kind;
    int64_t s;
    uint64_t u;
    double d;
};

// Gives nullopt for arrays, for types outside the list and for text that is not a number. Callers
// treat that as not comparable or not convertible.
std::optional<Number> numberOf(const UA_Variant &v) {
    if (!UA_Variant_isScalar(&v)) return std::nullopt;
    const UA_DataType *t = v.type;
    const void *p = v.data;
    if (t == T(UA_TYPES_BOOLEAN)) return Number{Number::Signed, *static_cast<const UA_Boolean *>(p) ? 1 : 0, 0, 0};
    if (t == T(UA_TYPES_SBYTE)) return Number{Number::Signed, *static_cast<const UA_SByte *>(p), 0, 0};
    if (t == T(UA_TYPES_INT16)) return Number{Number::Signed, *static_cast<const UA_Int16 *>(p), 0, 0};
    if (t == T(UA_TYPES_INT32)) return Number{Number::Signed, *static_cast<const UA_Int32 *>(p), 0, 0};
    if (t == T(UA_TYPES_INT64)) return Number{Number::Signed, *static_cast<const UA_Int64 *>(p), 0, 0};
    if (t == T(UA_TYPES_BYTE)) return Number{Number::Unsigned, 0, *static_cast<const UA_Byte *>(p), 0};
    if (t == T(UA_TYPES_UINT16)) return Number{Number::Unsigned, 0, *static_cast<const UA_UInt16 *>(p), 0};
    if (t == T(UA_TYPES_UINT32) || t == T(UA_TYPES_STATUSCODE))
        return Number{Number::Unsigned, 0, *static_cast<const UA_UInt32 *>(p), 0};
    if (t == T(UA_TYPES_UINT64)) return Number{Number::Unsigned, 0, *static_cast<const UA_UInt64 *>(p), 0};
    if (t == T(UA_TYPES_FLOAT)) return Number{Number::Real, 0, 0, *static_cast<const UA_Float *>(p)};
    if (t == T(UA_TYPES_DOUBLE)) return Number{Number::Real, 0, 0, *static_cast<const UA_Double *>(p)};
    if (t == T(UA_TYPES_STRING)) {
        // A string converts to a number when all of it is one.
        const UA_String *s = static_cast<const UA_String *>(p);
        if (s->length == 0 || s->length > 64) return std::nullopt;
        // The string carries a length and no terminator, so it is copied before the C parsing
        // functions read it.
        std::string text(reinterpret_cast<const char *>(s->data), s->length);
        char *end = nullptr;
        errno = 0;
        long long ll = std::strtoll(text.c_str(), &end, 10);
        // Whole integers are tried first to keep all 64 bits. "12" gives the signed value 12;
        // "1e3" stops at the "e" and falls through to strtod, which gives 1000.0. An integer too
        // large for 64 bits sets errno and also continues as a double.
        if (end && *end == '\0' && errno == 0) return Number{Number::Signed, ll, 0, 0};
        double d = std::strtod(text.c_str(), &end);
        if (end && *end == '\0' && std::isfinite(d)) return Number{Number::Real, 0, 0, d};
    }
    return std::nullopt;
}

double asDouble(const Number &n) {
    return n.kind == Number::Real     ? n.d
           : n.kind == Number::Signed ? static_cast<double>(n.s)
                                      : static_cast<double>(n.u);
}

// Returns -1, 0 or 1, or nullopt when a NaN is involved. A double on either side makes the
// comparison a double comparison; otherwise the integers are compared exactly.
std::optional<int> compareNumbers(const Number &a, const Number &b) {
    if (a.kind == Number::Real || b.kind == Number::Real) {
        double x = asDouble(a), y = asDouble(b);
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.kind == Number::Signed && b.kind == Number::Signed) return a.s < b.s ? -1 : a.s > b.s ? 1 : 0;
    if (a.kind == Number::Unsigned && b.kind == Number::Unsigned) return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    if (a.kind == Number::Signed) { // a signed, b unsigned
        // A negative number is below any unsigned one and must be caught before the cast, which
        // would turn -1 into the largest 64-bit value. The mirrored case follows below.
        if (a.s < 0) return -1;
        uint64_t x = static_cast<uint64_t>(a.s);
        return x < b.u ? -1 : x > b.u ? 1 : 0;
    }
    if (b.s < 0) return 1;
    uint64_t y = static_cast<uint64_t>(b.s);
    return a.u < y ? -1 : a.u > y ? 1 : 0;
}

int compareBytes(const UA_String &a, const UA_String &b) {
    size_t n = std::min(a.length, b.length);
    // Empty strings may have a null data pointer, so memcmp is skipped when there is nothing to
    // compare.
    int c = n ? std::memcmp(a.data, b.data, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    // With an equal prefix the shorter string sorts first, so "ab" is less than "abc".
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

// A text view of string-like values (String, LocalizedText's text, QualifiedName's name for
// namespace 0).
std::optional<UA_String> textOf(const UA_Variant &v) {
    // The returned string points into the variant and is not to be cleared.
    if (!UA_Variant_isScalar(&v)) return std::nullopt;
    if (v.type == T(UA_TYPES_STRING)) return *static_cast<const UA_String *>(v.data);
    if (v.type == T(UA_TYPES_LOCALIZEDTEXT)) return static_cast<const UA_LocalizedText *>(v.data)->text;
    return std::nullopt;
}

// The storage is filled only when a string is parsed. The caller initialises it before the call
// and clears it after the last use of the result, since the result shares memory either with it or
// with the variant.
std::optional<UA_NodeId> nodeIdOf(const UA_Variant &v, UA_NodeId &storage) {
    if (!UA_Variant_isScalar(&v)) return std::nullopt;
    if (v.type == T(UA_TYPES_NODEID)) return *static_cast<const UA_NodeId *>(v.data);
    if (v.type == T(UA_TYPES_EXPANDEDNODEID)) {
        const UA_ExpandedNodeId *e = static_cast<const UA_ExpandedNodeId *>(v.data);
        // An id on another server or one with a namespace URI cannot be compared with local ids by
        // index, so it is not converted.
        if (e->serverIndex != 0 || e->namespaceUri.length > 0) return std::nullopt;
        return e->nodeId;
    }
    if (v.type == T(UA_TYPES_STRING)) {
        if (UA_NodeId_parse(&storage, *static_cast<const UA_String *>(v.data)) == UA_STATUSCODE_GOOD) return storage;
    }
    return std::nullopt;
}

// Ordering of two values after implicit conversion; nullopt when they cannot be compared.
std::optional<int> compareValues(const UA_Variant &a, const UA_Variant &b) {
    if (UA_Variant_isEmpty(&a) || UA_Variant_isEmpty(&b)) return std::nullopt;
    const bool scalars = UA_Variant_isScalar(&a) && UA_Variant_isScalar(&b);
    // Arrays have no order: equal arrays of one type give 0, and everything else is not
    // comparable.
    if (!scalars) {
        if (a.type == b.type && UA_equal(&a, &b, T(UA_TYPES_VARIANT))) return 0;
        return std::nullopt;
    }
    // One numeric side is enough to force a numeric comparison, so Int32 5 equals the string "5",
    // and 5 against "abc" is not comparable. Two strings skip this step and compare by bytes,
    // which puts "10" before "9".
    if (isNumericType(a.type) || isNumericType(b.type)) {
        auto x = numberOf(a), y = numberOf(b);
        if (x && y) return compareNumbers(*x, *y);
        return std::nullopt;
    }
    if (a.type == T(UA_TYPES_DATETIME) && b.type == T(UA_TYPES_DATETIME)) {
        UA_DateTime x = *static_cast<const UA_DateTime *>(a.data), y = *static_cast<const UA_DateTime *>(b.data);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.type == T(UA_TYPES_BYTESTRING) && b.type == T(UA_TYPES_BYTESTRING))
        return compareBytes(*static_cast<const UA_ByteString *>(a.data), *static_cast<const UA_ByteString *>(b.data));
    if (auto x = textOf(a)) {
        if (auto y = textOf(b)) return compareBytes(*x, *y);
    }
    // At least one side is a qualified name here; a string on the other side is parsed into one.
    // The temporaries hold the parsed names, so they are cleared only after the comparison.
    if (a.type == T(UA_TYPES_QUALIFIEDNAME) || b.type == T(UA_TYPES_QUALIFIEDNAME)) {
        UA_QualifiedName qa, qb;
        UA_QualifiedName_init(&qa);
        UA_QualifiedName_init(&qb);
        auto toName = [](const UA_Variant &v, UA_QualifiedName &tmp) -> const UA_QualifiedName * {
            if (v.type == T(UA_TYPES_QUALIFIEDNAME)) return static_cast<const UA_QualifiedName *>(v.data);
            if (v.type == T(UA_TYPES_STRING) &&
                UA_QualifiedName_parse(&tmp, *static_cast<const UA_String *>(v.data)) == UA_STATUSCODE_GOOD)
                return &tmp;
            return nullptr;
        };
        const UA_QualifiedName *x = toName(a, qa), *y = toName(b, qb);
        std::optional<int> r;
        if (x && y) {
            // The namespace index decides first, and the names are compared only when it is equal.
            int c = x->namespaceIndex < y->namespaceIndex ? -1 : x->namespaceIndex > y->namespaceIndex ? 1 : 0;
            r = c != 0 ? c : compareBytes(x->name, y->name);
        }
        UA_QualifiedName_clear(&qa);
        UA_QualifiedName_clear(&qb);
        return r;
    }
    {
        // Covers NodeId, ExpandedNodeId and a string against either. The parsed ids are cleared
        // before the result is returned, and a pair that does not convert falls through to the
        // tests below.
        UA_NodeId sa, sb;
        UA_NodeId_init(&sa);
        UA_NodeId_init(&sb);
        auto x = nodeIdOf(a, sa), y = nodeIdOf(b, sb);
        std::optional<int> r;
        if (x && y && (a.type != T(UA_TYPES_STRING) || b.type != T(UA_TYPES_STRING))) {
            UA_Order o = UA_order(&*x, &*y, T(UA_TYPES_NODEID));
            r = o == UA_ORDER_LESS ? -1 : o == UA_ORDER_MORE ? 1 : 0;
        }
        UA_NodeId_clear(&sa);
        UA_NodeId_clear(&sb);
        if (r) return r;
    }
    // Remaining types are ordered by the library, which is possible only when both sides share one
    // type.
    if (a.type == b.type) {
        UA_Order o = UA_order(a.data, b.data, a.type);
        return o == UA_ORDER_LESS ? -1 : o == UA_ORDER_MORE ? 1 : 0;
    }
    // A Guid against its text form supports equality only. Different values give nullopt rather
    // than an order, which the comparison operators turn into False.
    if (a.type == T(UA_TYPES_GUID) || b.type == T(UA_TYPES_GUID)) {
        const UA_Variant &g = a.type == T(UA_TYPES_GUID) ? a : b;
        const UA_Variant &s = a.type == T(UA_TYPES_GUID) ? b : a;
        if (s.type != T(UA_TYPES_STRING)) return std::nullopt;
        UA_Guid parsed;
        if (UA_Guid_parse(&parsed, *static_cast<const UA_String *>(s.data)) != UA_STATUSCODE_GOOD) return std::nullopt;
        return UA_Guid_equal(static_cast<const UA_Guid *>(g.data), &parsed) ? std::optional<int>(0) : std::nullopt;
    }
    return std::nullopt;
}

// ---- Cast -----------------------------------------------------------------------------------------

Value castTo(const UA_Variant &v, const UA_NodeId &typeId) {
    if (!UA_Variant_isScalar(&v)) return Value();
    const UA_DataType *target = UA_findDataType(&typeId);
    if (!target) return Value();
    if (v.type == target) return Value::copyOf(v);
    if (isNumericType(target)) {
        auto n = numberOf(v);
        if (!n) return Value();
        double d = asDouble(*n);
        // Tested before each narrowing cast, because converting a double that is out of range to
        // an integer type is undefined behaviour. The integer tests run after rounding.
        auto fits = [&](double lo, double hi) { return d >= lo && d <= hi; };
        auto integral = [&] { return n->kind != Number::Real || std::trunc(d) == d; };
        if (target == T(UA_TYPES_DOUBLE)) return Value::scalar<UA_Double>(d, target);
        if (target == T(UA_TYPES_FLOAT)) return Value::scalar<UA_Float>(static_cast<float>(d), target);
        if (target == T(UA_TYPES_BOOLEAN)) return Value::scalar<UA_Boolean>(d != 0, target);
        // Fractions round to the nearest integer with halves away from zero. For a Byte target
        // 255.4 becomes 255 and fits, while 255.6 becomes 256 and gives null.
        if (!integral()) d = std::round(d);
        if (target == T(UA_TYPES_SBYTE) && fits(-128, 127))
            return Value::scalar<UA_SByte>(static_cast<UA_SByte>(d), target);
        if (target == T(UA_TYPES_BYTE) && fits(0, 255)) return Value::scalar<UA_Byte>(static_cast<UA_Byte>(d), target);
        if (target == T(UA_TYPES_INT16) && fits(-32768, 32767))
            return Value::scalar<UA_Int16>(static_cast<UA_Int16>(d), target);
        if (target == T(UA_TYPES_UINT16) && fits(0, 65535))
            return Value::scalar<UA_UInt16>(static_cast<UA_UInt16>(d), target);
        if (target == T(UA_TYPES_INT32) && fits(-2147483648.0, 2147483647.0))
            return Value::scalar<UA_Int32>(static_cast<UA_Int32>(d), target);
        if ((target == T(UA_TYPES_UINT32) || target == T(UA_TYPES_STATUSCODE)) && fits(0, 4294967295.0))
            return Value::scalar<UA_UInt32>(static_cast<UA_UInt32>(d), target);
        if (target == T(UA_TYPES_INT64)) {
            // 64-bit integers are taken from the original field, since the double above cannot
            // hold all of them exactly. Only real numbers normally reach the range test below,
            // whose bounds stay a little inside the type's limits so that the cast cannot
            // overflow.
            if (n->kind == Number::Signed) return Value::scalar<UA_Int64>(n->s, target);
            if (n->kind == Number::Unsigned && n->u <= static_cast<uint64_t>(INT64_MAX))
                return Value::scalar<UA_Int64>(static_cast<int64_t>(n->u), target);
            if (fits(-9.2e18, 9.2e18)) return Value::scalar<UA_Int64>(static_cast<int64_t>(d), target);
        }
        if (target == T(UA_TYPES_UINT64)) {
            // Same scheme as for Int64: exact integers first, then reals within a bound below the
            // type's maximum. A negative number matches none of these and gives null.
            if (n->kind == Number::Unsigned) return Value::scalar<UA_UInt64>(n->u, target);
            if (n->kind == Number::Signed && n->s >= 0)
                return Value::scalar<UA_UInt64>(static_cast<uint64_t>(n->s), target);
            if (fits(0, 1.8e19)) return Value::scalar<UA_UInt64>(static_cast<uint64_t>(d), target);
        }
        return Value();
    }
    if (target == T(UA_TYPES_STRING)) {
        // Text is tried first, then numbers, then node ids. Values of other types, such as
        // DateTime, give null.
        if (auto t = textOf(v)) {
            Value r;
            if (UA_Variant_setScalarCopy(&r.v, &*t, target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            return r;
        }
        if (auto n = numberOf(v)) {
            // Reals are printed with six decimals by std::to_string, so 2.5 becomes "2.500000".
            std::string s = n->kind == Number::Real     ? std::to_string(n->d)
                            : n->kind == Number::Signed ? std::to_string(n->s)
                                                        : std::to_string(n->u);
            UA_String str = UA_STRING(const_cast<char *>(s.c_str()));
            Value r;
            if (UA_Variant_setScalarCopy(&r.v, &str, target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            return r;
        }
        UA_NodeId id;
        UA_NodeId_init(&id);
        if (auto nid = nodeIdOf(v, id)) {
            UA_String out = UA_STRING_NULL;
            Value r;
            // An id that cannot be printed leaves the result empty. Both temporaries are released
            // on the normal path and before the throw.
            UA_StatusCode printed = UA_NodeId_print(&*nid, &out);
            if (printed == UA_STATUSCODE_GOOD && UA_Variant_setScalarCopy(&r.v, &out, target) != UA_STATUSCODE_GOOD) {
                UA_String_clear(&out);
                UA_NodeId_clear(&id);
                throw std::bad_alloc();
            }
            UA_String_clear(&out);
            UA_NodeId_clear(&id);
            return r;
        }
        return Value();
    }
    if (target == T(UA_TYPES_NODEID)) {
        UA_NodeId id;
        UA_NodeId_init(&id);
        auto nid = nodeIdOf(v, id);
        Value r;
        // The copy is made while the parsed id is still alive; the storage is cleared only
        // afterwards. Text that is no node id leaves the result null.
        if (nid && UA_Variant_setScalarCopy(&r.v, &*nid, target) != UA_STATUSCODE_GOOD) {
            UA_NodeId_clear(&id);
            throw std::bad_alloc();
        }
        UA_NodeId_clear(&id);
        return r;
    }
    if (target == T(UA_TYPES_LOCALIZEDTEXT)) {
        if (auto t = textOf(v)) {
            UA_LocalizedText lt;
            UA_LocalizedText_init(&lt);
            // Borrows the text and leaves the locale empty. The scalar copy below duplicates it,
            // so this temporary must not be cleared.
            lt.text = *t;
            Value r;
            if (UA_Variant_setScalarCopy(&r.v, &lt, target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            return r;
        }
    }
    return Value();
}

// ---- evaluation -----------------------------------------------------------------------------------

class Evaluator {
public:
    // Keeps references to the filter and the resolver, so both must outlive the evaluator. The
    // memo has one slot per element and is never resized.
    Evaluator(const UA_ContentFilter &f, OperandResolver &r) : filter_(f), resolver_(r), memo_(f.elementsSize) {}

    // Evaluates one element and the elements it refers to. The depth test is a second bound on the
    // recursion beside the index rule in operand.
    Value element(size_t index, size_t depth = 0) {
        if (index >= filter_.elementsSize || depth > filter_.elementsSize) return Value();
        // Each element is computed once. Without the memo, ten elements that each name the next
        // one twice would evaluate the last one 512 times.
        if (memo_[index]) return Value::copyOf(memo_[index]->v);
        Value r = compute(filter_.elements[index], index, depth);
        // Null results are remembered too, since the slot is then engaged with an empty value.
        memo_[index].emplace(Value::copyOf(r.v));
        return r;
    }

private:
    // Fetches operand i of the element at index self as an owned value. The caller has to check
    // the operand count first, since i is not tested here.
    Value operand(const UA_ContentFilterElement &e, size_t i, size_t self, size_t depth) {
        const UA_ExtensionObject &eo = e.filterOperands[i];
        switch (kindOf(eo)) {
        case OperandKind::Literal: return Value::copyOf(*literalOf(eo));
        case OperandKind::Element: {
            UA_UInt32 idx = static_cast<const UA_ElementOperand *>(eo.content.decoded.data)->index;
            // Only later elements may be referenced. The index therefore grows with each nested
            // call, and the recursion ends even if the filter was never validated.
            if (idx <= self) return Value();
            return element(idx, depth + 1);
        }
        case OperandKind::SimpleAttribute: {
            Value v;
            // An attribute that cannot be resolved counts as null, so it does not abort the
            // evaluation.
            if (resolver_.resolve(*static_cast<const UA_SimpleAttributeOperand *>(eo.content.decoded.data), v.v) !=
                UA_STATUSCODE_GOOD)
                return Value();
            return v;
        }
        default: return Value();
        }
    }

    // Anything other than a Boolean scalar is Null, including numbers: an And over the Int32 value
    // 1 does not treat it as true.
    static Tri truth(const Value &v) {
        if (UA_Variant_hasScalarType(&v.v, T(UA_TYPES_BOOLEAN)))
            return *static_cast<const UA_Boolean *>(v.v.data) ? Tri::True : Tri::False;
        return Tri::Null;
    }

    static Tri fromBool(bool b) { return b ? Tri::True : Tri::False; }

    Value compute(const UA_ContentFilterElement &e, size_t self, size_t depth) {
        auto arity = arityOf(e.filterOperator);
        // Protects the operand accesses below, which rely on the count being right for the
        // operator.
        if (!arity || e.filterOperandsSize < arity->min || e.filterOperandsSize > arity->max) return Value();
        auto op = [&](size_t i) { return operand(e, i, self, depth); };
        // Null on either side gives Null, whereas two present values that cannot be compared give
        // False. Not applied to the result is therefore Null in the first case and True in the
        // second.
        auto compare = [&](auto pred) -> Value {
            Value a = op(0), b = op(1);
            if (a.empty() || b.empty()) return Value::boolean(Tri::Null);
            auto c = compareValues(a.v, b.v);
            return Value::boolean(c ? fromBool(pred(*c)) : Tri::False);
        };
        switch (e.filterOperator) {
        case UA_FILTEROPERATOR_EQUALS: return compare([](int c) { return c == 0; });
        case UA_FILTEROPERATOR_GREATERTHAN: return compare([](int c) { return c > 0; });
        case UA_FILTEROPERATOR_LESSTHAN: return compare([](int c) { return c < 0; });
        case UA_FILTEROPERATOR_GREATERTHANOREQUAL: return compare([](int c) { return c >= 0; });
        case UA_FILTEROPERATOR_LESSTHANOREQUAL: return compare([](int c) { return c <= 0; });
        // Tests for an empty value, so an unresolved attribute, a failed cast and an unknown truth
        // value all count as null.
        case UA_FILTEROPERATOR_ISNULL: return Value::boolean(fromBool(op(0).empty()));
        case UA_FILTEROPERATOR_NOT: {
            Tri t = truth(op(0));
            return Value::boolean(t == Tri::Null ? Tri::Null : fromBool(t == Tri::False));
        }
        case UA_FILTEROPERATOR_AND: {
            Tri a = truth(op(0));
            // False decides the result whatever the other side is, so the second operand is not
            // evaluated. Null and False give False, Null and True give Null.
            if (a == Tri::False) return Value::boolean(Tri::False);
            Tri b = truth(op(1));
            if (b == Tri::False) return Value::boolean(Tri::False);
            return Value::boolean(a == Tri::True && b == Tri::True ? Tri::True : Tri::Null);
        }
        case UA_FILTEROPERATOR_OR: {
            Tri a = truth(op(0));
            // The mirror image of And: one True is enough, even beside Null, and False beside Null
            // stays Null.
            if (a == Tri::True) return Value::boolean(Tri::True);
            Tri b = truth(op(1));
            if (b == Tri::True) return Value::boolean(Tri::True);
            return Value::boolean(a == Tri::False && b == Tri::False ? Tri::False : Tri::Null);
        }
        case UA_FILTEROPERATOR_BETWEEN: {
            Value x = op(0), lo = op(1), hi = op(2);
            if (x.empty() || lo.empty() || hi.empty()) return Value::boolean(Tri::Null);
            // Both bounds are inclusive, so 5 lies between 5 and 10. A value that cannot be
            // compared with one of the bounds gives False, and only a missing value gives Null.
            auto c1 = compareValues(x.v, lo.v), c2 = compareValues(x.v, hi.v);
            return Value::boolean(fromBool(c1 && c2 && *c1 >= 0 && *c2 <= 0));
        }
        case UA_FILTEROPERATOR_INLIST: {
            Value x = op(0);
            if (x.empty()) return Value::boolean(Tri::Null);
            for (size_t i = 1; i < e.filterOperandsSize; ++i) {
                Value y = op(i);
                // Null candidates and candidates of an incomparable type are skipped. Operands are
                // fetched one at a time, so the search stops at the first match.
                auto c = y.empty() ? std::nullopt : compareValues(x.v, y.v);
                if (c && *c == 0) return Value::boolean(Tri::True);
            }
            return Value::boolean(Tri::False);
        }
        case UA_FILTEROPERATOR_LIKE: {
            Value x = op(0), p = op(1);
            if (x.empty() || p.empty()) return Value::boolean(Tri::Null);
            auto text = textOf(x.v);
            auto pattern = textOf(p.v);
            // Values without a text form do not match, which is False and not Null.
            if (!text || !pattern) return Value::boolean(Tri::False);
            return Value::boolean(fromBool(likeMatch(*text, *pattern)));
        }
        case UA_FILTEROPERATOR_CAST: {
            Value x = op(0), t = op(1);
            UA_NodeId storage;
            UA_NodeId_init(&storage);
            // The type id may share memory with the operand or with the storage, so both stay
            // alive until the cast is done.
            auto typeId = t.empty() ? std::nullopt : nodeIdOf(t.v, storage);
            Value r = (x.empty() || !typeId) ? Value() : castTo(x.v, *typeId);
            UA_NodeId_clear(&storage);
            return r;
        }
        case UA_FILTEROPERATOR_OFTYPE: {
            UA_NodeId typeId;
            // The operand is read as a literal without going through operand, because validation
            // admits nothing else for this operator. The id is borrowed from the filter.
            if (!literalNodeId(e.filterOperands[0], typeId)) return Value::boolean(Tri::False);
            return Value::boolean(fromBool(resolver_.isOfType(typeId)));
        }
        case UA_FILTEROPERATOR_BITWISEAND:
        case UA_FILTEROPERATOR_BITWISEOR: {
            Value a = op(0), b = op(1);
            // The type test comes first; numberOf then also turns away arrays of integers, so
            // those give null as well.
            if (a.empty() || b.empty() || !isIntegerType(a.v.type) || !isIntegerType(b.v.type)) return Value();
            auto x = numberOf(a.v), y = numberOf(b.v);
            if (!x || !y) return Value();
            // Signed values are sign-extended to 64 bits, so the low bytes are right for each
            // width. An SByte -1 becomes all ones, and combined by And with an SByte 15 it gives
            // 15.
            uint64_t ux = x->kind == Number::Signed ? static_cast<uint64_t>(x->s) : x->u;
            uint64_t uy = y->kind == Number::Signed ? static_cast<uint64_t>(y->s) : y->u;
            uint64_t r = e.filterOperator == UA_FILTEROPERATOR_BITWISEAND ? (ux & uy) : (ux | uy);
            // The result has the operands' type when they agree, else Int64.
            if (a.v.type == b.v.type) {
                // The copy supplies a variant of the right type and size, whose content is then
                // overwritten with the result.
                Value out = Value::copyOf(a.v);
                std::memcpy(out.v.data, &r, a.v.type->memSize); // little endian: low bytes first
                return out;
            }
            // A UInt16 240 combined by Or with an Int32 15 therefore yields 255 as Int64.
            return Value::scalar<UA_Int64>(static_cast<int64_t>(r), T(UA_TYPES_INT64));
        }
        default: return Value(); // InView, RelatedTo: refused at validation
        }
    }

    const UA_ContentFilter &filter_;
    OperandResolver &resolver_;
    std::vector<std::optional<Value>> memo_;
};

// Gives the caller a newly allocated array to own. An empty list succeeds and leaves the outputs
// untouched, so they must be initialised beforehand.
UA_StatusCode setStatusArray(UA_StatusCode **arr, size_t *size, const std::vector<UA_StatusCode> &codes) {
    if (codes.empty()) return UA_STATUSCODE_GOOD;
    *arr = static_cast<UA_StatusCode *>(UA_Array_new(codes.size(), T(UA_TYPES_STATUSCODE)));
    if (!*arr) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::copy(codes.begin(), codes.end(), *arr);
    *size = codes.size();
    return UA_STATUSCODE_GOOD;
}

} // namespace

// ---- Like -------------------------------------------------------------------------------------------

bool likeMatch(const UA_String &textIn, const UA_String &patternIn) {
    const unsigned char *t = textIn.data, *p = patternIn.data;
    const size_t tn = textIn.length, pn = patternIn.length;
    // One pattern item: a literal, any character, or a set; parse at position pi.
    struct Item {
        enum { Any, Literal, Set, Star } kind;
        // Position in the pattern just after this item, from which matching continues.
        size_t next;
        unsigned char ch;
        // Half-open range of the set's content within the pattern, without the brackets and the
        // leading "^".
        size_t setBegin, setEnd;
        bool negate;
    };
    auto parse = [&](size_t pi) -> Item {
        unsigned char c = p[pi];
        if (c == '%') return {Item::Star, pi + 1, 0, 0, 0, false};
        if (c == '_') return {Item::Any, pi + 1, 0, 0, 0, false};
        // The next character is taken literally, so "\\%" matches a percent sign. A backslash at
        // the very end has nothing to escape and stands for itself.
        if (c == '\\' && pi + 1 < pn) return {Item::Literal, pi + 2, p[pi + 1], 0, 0, false};
        if (c == '[') {
            size_t j = pi + 1;
            bool negate = j < pn && p[j] == '^';
            if (negate) ++j;
            size_t begin = j;
            // A ']' right after the opening bracket belongs to the set.
            if (j < pn && p[j] == ']') ++j;
            while (j < pn && p[j] != ']') ++j;
            // A set needs its closing bracket. Without one the "[" falls through and is matched as
            // an ordinary character.
            if (j < pn) return {Item::Set, j + 1, 0, begin, j, negate};
        }
        return {Item::Literal, pi + 1, c, 0, 0, false};
    };
    auto inSet = [&](const Item &it, unsigned char c) {
        bool found = false;
        for (size_t k = it.setBegin; k < it.setEnd; ++k) {
            // A range needs a character on both sides of the hyphen within the set. In "[a-c]" it
            // covers a to c; in "[a-]" the hyphen is at the end and matches only itself.
            if (k + 2 < it.setEnd && p[k + 1] == '-') {
                if (c >= p[k] && c <= p[k + 2]) found = true;
                k += 2;
            } else if (p[k] == c) {
                found = true;
            }
        }
        // With negation the outcome is inverted: "[^a]" finds "a" and returns false, and finds
        // nothing for "b" and returns true.
        return found != it.negate;
    };
    // Iterative matching with one backtrack point for the last '%' (linear-ish, no recursion).
    size_t ti = 0, pi = 0;
    // Pattern position after the last "%" and the text position up to which that "%" has consumed.
    // SIZE_MAX means no "%" has been seen yet.
    size_t starP = SIZE_MAX, starT = 0;
    while (ti < tn) {
        if (pi < pn) {
            Item it = parse(pi);
            if (it.kind == Item::Star) {
                // The "%" first matches nothing; it is extended only when what follows fails. A
                // newer "%" replaces the older one, since lengthening an earlier one could not
                // make a match possible that the newer one misses.
                starP = it.next;
                starT = ti;
                pi = it.next;
                continue;
            }
            bool ok = it.kind == Item::Any || (it.kind == Item::Literal && it.ch == t[ti]) ||
                      (it.kind == Item::Set && inSet(it, t[ti]));
            if (ok) {
                ++ti;
                pi = it.next;
                continue;
            }
        }
        if (starP == SIZE_MAX) return false;
        // Reached on a mismatch or when the pattern ends before the text. The last "%" takes one
        // more character and the rest is tried again. For "%ab" on "aab", "b" fails at the second
        // "a", matching restarts there and succeeds.
        pi = starP;
        ti = ++starT;
    }
    // The text is used up, so only further "%" items can still match. "a%" accepts "a", while "a_"
    // does not.
    while (pi < pn) {
        Item it = parse(pi);
        if (it.kind != Item::Star) return false;
        pi = it.next;
    }
    return true;
}

// ---- validation ------------------------------------------------------------------------------------

UA_StatusCode validateContentFilter(const UA_ContentFilter &filter, FilterChecker *checker,
                                    UA_ContentFilterResult &result) {
    // The result is initialised here, so anything it held before must already have been released.
    // It stays empty when all elements are good.
    UA_ContentFilterResult_init(&result);
    if (filter.elementsSize == 0) return UA_STATUSCODE_GOOD;
    bool anyBad = false;
    std::vector<UA_ContentFilterElementResult> results(filter.elementsSize);
    // Frees the operand status arrays gathered so far on each way out, including exceptions, until
    // it is disarmed.
    struct Cleanup {
        std::vector<UA_ContentFilterElementResult> &r;
        bool armed = true;
        ~Cleanup() {
            if (armed)
                for (auto &x : r) UA_ContentFilterElementResult_clear(&x);
        }
    } cleanup{results};
    for (auto &r : results) UA_ContentFilterElementResult_init(&r);

    // A bad element does not end the loop, so the client gets a status for each element in one
    // reply.
    for (size_t i = 0; i < filter.elementsSize; ++i) {
        const UA_ContentFilterElement &e = filter.elements[i];
        UA_ContentFilterElementResult &r = results[i];
        auto arity = arityOf(e.filterOperator);
        if (!arity) {
            r.statusCode = UA_STATUSCODE_BADFILTEROPERATORINVALID;
            anyBad = true;
            continue;
        }
        if (e.filterOperator == UA_FILTEROPERATOR_INVIEW || e.filterOperator == UA_FILTEROPERATOR_RELATEDTO) {
            r.statusCode = UA_STATUSCODE_BADFILTEROPERATORUNSUPPORTED;
            anyBad = true;
            continue;
        }
        if (e.filterOperandsSize < arity->min || e.filterOperandsSize > arity->max) {
            r.statusCode = UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH;
            anyBad = true;
            continue;
        }
        // One code per operand, including the good ones, so that the positions match the operands
        // of the element.
        std::vector<UA_StatusCode> operandCodes(e.filterOperandsSize, UA_STATUSCODE_GOOD);
        bool operandBad = false;
        for (size_t k = 0; k < e.filterOperandsSize; ++k) {
            const UA_ExtensionObject &eo = e.filterOperands[k];
            UA_StatusCode s = UA_STATUSCODE_GOOD;
            switch (kindOf(eo)) {
            case OperandKind::Element: {
                UA_UInt32 idx = static_cast<const UA_ElementOperand *>(eo.content.decoded.data)->index;
                // References point at later elements only, so evaluation cannot loop.
                if (idx <= i || idx >= filter.elementsSize) s = UA_STATUSCODE_BADFILTEROPERANDINVALID;
                break;
            }
            case OperandKind::Literal: break;
            case OperandKind::SimpleAttribute:
                s = checkSimpleOperand(*static_cast<const UA_SimpleAttributeOperand *>(eo.content.decoded.data),
                                       checker);
                break;
            default: s = UA_STATUSCODE_BADFILTEROPERANDINVALID; break;
            }
            // Operators whose operand must be a literal of a particular kind.
            if (s == UA_STATUSCODE_GOOD) {
                // A borrowed id, filled by literalNodeId and not cleared.
                UA_NodeId id;
                if (e.filterOperator == UA_FILTEROPERATOR_OFTYPE) {
                    if (!literalNodeId(eo, id))
                        s = UA_STATUSCODE_BADFILTEROPERANDINVALID;
                    else if (checker && !checker->isEventType(id))
                        s = UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
                } else if (e.filterOperator == UA_FILTEROPERATOR_CAST && k == 1) {
                    if (!literalNodeId(eo, id))
                        s = UA_STATUSCODE_BADFILTEROPERANDINVALID;
                    else if (checker ? !checker->isDataType(id) : !UA_findDataType(&id))
                        s = UA_STATUSCODE_BADFILTEROPERANDINVALID;
                }
            }
            operandCodes[k] = s;
            operandBad |= s != UA_STATUSCODE_GOOD;
        }
        if (operandBad) {
            r.statusCode = UA_STATUSCODE_BADFILTEROPERANDINVALID;
            // If this fails, the guard above releases what earlier elements have stored.
            UA_StatusCode rc = setStatusArray(&r.operandStatusCodes, &r.operandStatusCodesSize, operandCodes);
            if (rc != UA_STATUSCODE_GOOD) return rc;
            anyBad = true;
        }
    }
    // Results are returned only when there is something to report, but then for all elements, so
    // that indexes match those of the filter.
    if (!anyBad) return UA_STATUSCODE_GOOD;
    result.elementResults = static_cast<UA_ContentFilterElementResult *>(
        UA_Array_new(results.size(), T(UA_TYPES_CONTENTFILTERELEMENTRESULT)));
    if (!result.elementResults) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The structs are moved bytewise, and with them the ownership of their arrays. The guard must
    // be disarmed afterwards, or its destructor would free memory the result now owns.
    std::memcpy(static_cast<void *>(result.elementResults), results.data(),
                results.size() * sizeof(UA_ContentFilterElementResult));
    result.elementResultsSize = results.size();
    cleanup.armed = false;
    return UA_STATUSCODE_BADEVENTFILTERINVALID;
}

// Bad select clauses alone do not reject the filter as long as one is good. Of three clauses with
// one bad, the call returns Good and the result holds three codes. A filter without select
// clauses, or with a bad where clause, is refused.
UA_StatusCode validateEventFilter(const UA_EventFilter &filter, FilterChecker *checker, UA_EventFilterResult &result) {
    UA_EventFilterResult_init(&result);
    try {
        std::vector<UA_StatusCode> selectCodes(filter.selectClausesSize);
        size_t bad = 0;
        for (size_t i = 0; i < filter.selectClausesSize; ++i) {
            selectCodes[i] = checkSimpleOperand(filter.selectClauses[i], checker);
            bad += selectCodes[i] != UA_STATUSCODE_GOOD;
        }
        if (bad > 0) {
            // The codes cover all clauses, the good ones too, so a client can match them by
            // position.
            UA_StatusCode rc =
                setStatusArray(&result.selectClauseResults, &result.selectClauseResultsSize, selectCodes);
            if (rc != UA_STATUSCODE_GOOD) return rc;
        }
        UA_StatusCode where = validateContentFilter(filter.whereClause, checker, result.whereClauseResult);
        // Running out of memory is passed on as such, so it is not mistaken for an invalid filter.
        if (where == UA_STATUSCODE_BADOUTOFMEMORY) return where;
        if (filter.selectClausesSize == 0 || bad == filter.selectClausesSize || where != UA_STATUSCODE_GOOD)
            return UA_STATUSCODE_BADEVENTFILTERINVALID;
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        // Drops partly filled results, so the caller gets an empty one along with the error.
        UA_EventFilterResult_clear(&result);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

// An empty filter accepts everything. Element 0 is the root of the expression; other elements
// matter only when it refers to them directly or indirectly.
Tri evaluateContentFilter(const UA_ContentFilter &filter, OperandResolver &resolver) {
    if (filter.elementsSize == 0) return Tri::True;
    try {
        Evaluator ev(filter, resolver);
        Value v = ev.element(0);
        // A root that yields something other than a Boolean, such as the outcome of a Cast to
        // Int32, counts as Null.
        if (UA_Variant_hasScalarType(&v.v, &UA_TYPES[UA_TYPES_BOOLEAN]))
            return *static_cast<const UA_Boolean *>(v.v.data) ? Tri::True : Tri::False;
        return Tri::Null;
    } catch (...) {
        return Tri::Null;
    }
}

// ---- data-change filters ---------------------------------------------------------------------------

namespace {

// The type of an empty variant is null, so this is also false for a missing value. For arrays it
// judges the element type.
bool numericValue(const UA_Variant &v) {
    return v.type && isNumericType(v.type) && v.type != &UA_TYPES[UA_TYPES_BOOLEAN] &&
           v.type != &UA_TYPES[UA_TYPES_STATUSCODE];
}

// The caller keeps i within the array, or at 0 for a scalar.
std::optional<double> elementAsDouble(const UA_Variant &v, size_t i) {
    UA_Variant one;
    UA_Variant_init(&one);
    one.type = v.type;
    one.data = static_cast<char *>(v.data) + i * v.type->memSize;
    // Presents one element as a scalar that borrows the array's memory. It is not cleared here,
    // and the storage type marks the data as not owned.
    one.storageType = UA_VARIANT_DATA_NODELETE;
    auto n = numberOf(one);
    if (!n) return std::nullopt;
    return asDouble(*n);
}

// Whether the values differ by more than the deadband (any element of an array).
bool beyondDeadband(const UA_Variant &a, const UA_Variant &b, double band) {
    // A deadband has no meaning when the type changed or is not numeric, so any difference counts
    // there.
    if (a.type != b.type || !numericValue(a)) return !UA_equal(&a, &b, &UA_TYPES[UA_TYPES_VARIANT]);
    size_t na = UA_Variant_isScalar(&a) ? 1 : a.arrayLength;
    size_t nb = UA_Variant_isScalar(&b) ? 1 : b.arrayLength;
    // A change of length or between scalar and array is always reported, and the loop below can
    // then rely on equal lengths.
    if (na != nb || UA_Variant_isScalar(&a) != UA_Variant_isScalar(&b)) return true;
    for (size_t i = 0; i < na; ++i) {
        auto x = elementAsDouble(a, i), y = elementAsDouble(b, i);
        // With a band of 0.5, going from [1.0, 2.0] to [1.2, 2.5] is no change, because a
        // difference equal to the band is still inside it. [1.2, 2.6] is a change through its
        // second element.
        if (!x || !y || std::fabs(*x - *y) > band) return true;
    }
    return false;
}

} // namespace

UA_StatusCode validateDataChangeFilter(const UA_DataChangeFilter &filter, const UA_Variant &value,
                                       const std::optional<EuRange> &range) {
    if (filter.trigger > UA_DATACHANGETRIGGER_STATUSVALUETIMESTAMP) return UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
    switch (filter.deadbandType) {
    case UA_DEADBANDTYPE_NONE: return UA_STATUSCODE_GOOD;
    case UA_DEADBANDTYPE_ABSOLUTE:
        // The negated comparison also rejects NaN, for which a plain test for less than zero would
        // be false.
        if (!(filter.deadbandValue >= 0) || !std::isfinite(filter.deadbandValue))
            return UA_STATUSCODE_BADDEADBANDFILTERINVALID;
        // An item without a value yet is accepted, since its type cannot be judged. A known value
        // must be numeric, or hold numeric elements.
        if (!UA_Variant_isEmpty(&value) && !numericValue(value)) return UA_STATUSCODE_BADFILTERNOTALLOWED;
        return UA_STATUSCODE_GOOD;
    case UA_DEADBANDTYPE_PERCENT:
        // The upper limit of 100 takes care of infinity, so no separate test is needed here.
        if (!(filter.deadbandValue >= 0) || filter.deadbandValue > 100) return UA_STATUSCODE_BADDEADBANDFILTERINVALID;
        if (!UA_Variant_isEmpty(&value) && !numericValue(value)) return UA_STATUSCODE_BADFILTERNOTALLOWED;
        // A percentage is relative to the range, so without one it cannot be applied. The
        // difference also shows infinite or NaN limits.
        if (!range || !std::isfinite(range->high - range->low)) return UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
        return UA_STATUSCODE_GOOD;
    default: return UA_STATUSCODE_BADDEADBANDFILTERINVALID;
    }
}

// Decides whether a new sample is to be reported compared with the last one. The tests run from
// status through timestamps to the value, and the first that shows a difference ends the call.
bool dataChanged(const UA_DataChangeFilter &filter, const std::optional<EuRange> &range, const UA_DataValue *last,
                 const UA_DataValue &now) {
    // With nothing to compare against, the sample counts as changed.
    if (!last) return true;
    // A missing status means Good, so leaving it out and sending Good explicitly are no change.
    UA_StatusCode s0 = last->hasStatus ? last->status : UA_STATUSCODE_GOOD;
    UA_StatusCode s1 = now.hasStatus ? now.status : UA_STATUSCODE_GOOD;
    if (s0 != s1) return true;
    // A status change was already reported above, so nothing else counts for this trigger.
    if (filter.trigger == UA_DATACHANGETRIGGER_STATUS) return false;
    // Timestamps are compared exactly and before the value, so with this trigger a new source time
    // is reported even when the value stays within the deadband.
    if (filter.trigger == UA_DATACHANGETRIGGER_STATUSVALUETIMESTAMP &&
        (last->hasSourceTimestamp != now.hasSourceTimestamp || last->sourceTimestamp != now.sourceTimestamp ||
         last->sourcePicoseconds != now.sourcePicoseconds))
        return true;
    // A value that appears or disappears is a change whatever the deadband says.
    if (last->hasValue != now.hasValue) return true;
    double band = 0;
    // For percent the band is a share of the range's width: 5 percent of a range from 0 to 200
    // gives 10, so 100 to 110 is no change and 100 to 111 is one. The absolute value makes the
    // order of the limits irrelevant.
    if (filter.deadbandType == UA_DEADBANDTYPE_ABSOLUTE)
        band = filter.deadbandValue;
    else if (filter.deadbandType == UA_DEADBANDTYPE_PERCENT && range)
        band = filter.deadbandValue / 100.0 * std::fabs(range->high - range->low);
    // A zero band, including percent without a known range, falls back to exact comparison, so any
    // difference in the value is reported.
    if (filter.deadbandType == UA_DEADBANDTYPE_NONE || band <= 0)
        return !UA_equal(&last->value, &now.value, &UA_TYPES[UA_TYPES_VARIANT]);
    return beyondDeadband(last->value, now.value, band);
}

} // namespace ua::subscriptions
