// The OPC UA JSON encoding (compact form): encoder and bounded decoder, walking the descriptors.
#include <ua/encoding_json.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "encoding/json_dom.hpp"
#include "encoding/text_codec.hpp"
#include "types/layout.hpp"
#include "types/runtime_walk.hpp"
#include "types/text.hpp"

using ua::detail::isArrayData;
using ua::detail::isStructuredKind;
using ua::detail::variantTypeId;
using ua::json::Node;

namespace {

using namespace ua::textcodec;

// A zeroed buffer of the type's size serves as the null value, and UA_equal compares by type, not
// byte by byte. It allocates on every call, so isDefaultScalar() handles some kinds by hand before
// it gets here.
bool isZeroValue(const void *p, const UA_DataType *t) {
    std::vector<unsigned char> zero(t->memSize, 0);
    return UA_equal(p, zero.data(), t);
}

// A scalar whose text form equals that of the null value: empty strings inside a LocalizedText or
// QualifiedName print like null ones, so they are left out the same way and the text decodes back equal.
bool isDefaultScalar(const void *p, const UA_DataType *t) {
    if (t->typeKind == UA_DATATYPEKIND_LOCALIZEDTEXT) {
        auto *l = static_cast<const UA_LocalizedText *>(p);
        return l->locale.length == 0 && l->text.length == 0;
    }
    if (t->typeKind == UA_DATATYPEKIND_QUALIFIEDNAME) {
        auto *q = static_cast<const UA_QualifiedName *>(p);
        return q->namespaceIndex == 0 && q->name.length == 0;
    }
    if (t->typeKind == UA_DATATYPEKIND_DATAVALUE) {
        // Its text is {} when it holds only what the encoder leaves out: a Good status, zero times.
        auto *d = static_cast<const UA_DataValue *>(p);
        // A field counts as empty when its flag is off or when it holds what the encoder omits.
        // These conditions have to follow the DATAVALUE case of Encoder::value(): a field that is
        // printed there but ignored here would vanish from a variant.
        return (!d->hasValue || !d->value.type) && (!d->hasStatus || d->status == UA_STATUSCODE_GOOD) &&
               (!d->hasSourceTimestamp || d->sourceTimestamp == 0) &&
               (!d->hasServerTimestamp || d->serverTimestamp == 0) &&
               (!d->hasSourcePicoseconds || d->sourcePicoseconds == 0) &&
               (!d->hasServerPicoseconds || d->serverPicoseconds == 0);
    }
    return isZeroValue(p, t);
}

// JSON numbers cannot express NaN or the infinities, so these become strings, which
// parseFloating() recognises by exact text.
template <class T>
void appendFloat(std::string &out, T v) {
    if (std::isnan(v)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    // Both zeros compare equal to 0, so the sign bit has to be asked for. Positive zero goes on to
    // the general path.
    if (v == 0 && std::signbit(v)) {
        out += "-0.0";
        return;
    }
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same value of
    // type T. A Float 0.1 therefore prints as 0.1, and converting it to double first would print
    // the rounding error as well. The buffer is ample for that form.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// ===============================================================================================
// Encoder

struct Encoder : EncoderBase<UA_JSON_MAXDEPTH> {
    // A whole value: its JSON value.
    UA_StatusCode root(const void *src, const UA_DataType *type) { return value(src, type); }

    // Writes the comma, the name and the colon. The flag belongs to whoever opened the brace and
    // is passed by reference to members() and variantMembers(), so several functions can add to
    // one object and the commas still come out right.
    void key(bool &first, const char *name) {
        if (!first) out += ',';
        first = false;
        ua::json::appendQuoted(out, name);
        out += ':';
    }

    void quotedText(std::string_view s) { ua::json::appendQuoted(out, s); }

    // A null string becomes null and an empty one "", told apart by the data pointer, as an empty
    // string has a non-null one.
    void string(const UA_String *s) {
        if (!s->data)
            out += "null";
        else
            quotedText(ua::detail::view(*s));
    }

    UA_StatusCode statusCode(UA_StatusCode code) {
        // Good is written as an empty object, which the decoder reads back as the zero code
        // because no Code is found.
        if (code == UA_STATUSCODE_GOOD) {
            out += "{}";
            return kGood;
        }
        out += "{\"Code\":";
        appendInt(out, code);
        const char *name = UA_StatusCode_name(code);
        // The lookup returns this fixed text for codes it does not know, and the symbol is then
        // left out. It is there for human readers: the decoder looks at Code alone.
        if (std::strcmp(name, "Unknown StatusCode") != 0) {
            out += ",\"Symbol\":";
            quotedText(name);
        }
        out += '}';
        return kGood;
    }

    // Adapter for the library's print functions, which allocate their text and can fail. The text
    // is released on both outcomes, and nothing is appended on failure.
    UA_StatusCode printed(UA_StatusCode (*print)(const void *, UA_String *), const void *p) {
        UA_String s = UA_STRING_NULL;
        UA_StatusCode res = print(p, &s);
        if (res == kGood) quotedText(ua::detail::view(s));
        UA_String_clear(&s);
        return res;
    }

    UA_StatusCode value(const void *p, const UA_DataType *t);
    UA_StatusCode members(const void *p, const UA_DataType *t, bool &first);
    UA_StatusCode structure(const void *p, const UA_DataType *t, const UA_NodeId *typeIdFirst);
    UA_StatusCode variantMembers(const UA_Variant *v, bool &first);
    UA_StatusCode variantElement(const void *p, const UA_DataType *t);
    UA_StatusCode array(const void *data, size_t n, const UA_DataType *t, bool asVariantElements);
};

// Writes the elements between brackets. A null or sentinel pointer gives [], so callers that want
// null for a null array test for it before calling. The flag selects variantElement(), which
// treats structures and enumerations differently from value().
UA_StatusCode Encoder::array(const void *data, size_t n, const UA_DataType *t, bool asVariantElements) {
    out += '[';
    if (isArrayData(data)) {
        auto *b = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i, b += t->memSize) {
            if (i > 0) out += ',';
            CHECK(asVariantElements ? variantElement(b, t) : value(b, t));
        }
    }
    out += ']';
    return kGood;
}

// Members of a structure or union (without braces).
UA_StatusCode Encoder::members(const void *p, const UA_DataType *t, bool &first) {
    if (t->typeKind == UA_DATATYPEKIND_UNION) {
        // A union writes just the member its switch selects, under that member's name. Switch 0
        // writes nothing, which leaves {} and is read back as switch 0.
        UA_UInt32 sw = *ua::detail::unionSwitch(p);
        if (sw == 0) return kGood;
        if (sw > t->membersSize) return kEncErr;
        const UA_DataTypeMember *m = &t->members[sw - 1];
        // The switch counts from 1 and the member lookup from 0.
        void *at = ua::detail::unionMember(t, p, sw - 1);
        key(first, m->memberName ? m->memberName : "");
        if (m->isArray) {
            void *data = *ua::detail::arrayData(at);
            if (!data) {
                out += "null";
                return kGood;
            }
            return array(data, *ua::detail::arrayCount(at), m->memberType, false);
        }
        return value(at, m->memberType);
    }
    return ua::detail::forEachStructMember(t, p, [&](ua::detail::MemberAt ma) -> UA_StatusCode {
        const UA_DataTypeMember *m = ma.member;
        const char *name = m->memberName ? m->memberName : "";
        if (m->isArray) {
            void *data = *ua::detail::arrayData(ma.at);
            // For an optional array the null pointer means absent, so no key is written; an empty
            // one has a non-null pointer and prints as []. The test has to come before key(),
            // which would leave a name without a value.
            if (m->isOptional && !data) return kGood;
            key(first, name);
            if (!data) {
                out += "null";
                return kGood;
            }
            return array(data, *ua::detail::arrayCount(ma.at), m->memberType, false);
        }
        if (m->isOptional) {
            // An optional scalar is stored as a pointer to its value, so the pointer is read first
            // and the value encoded from where it points.
            void *ptr = *static_cast<void **>(ma.at);
            if (!ptr) return kGood;
            key(first, name);
            return value(ptr, m->memberType);
        }
        key(first, name);
        // Mandatory members are written even when they hold zero, as the struct form has no rule
        // for leaving them out.
        return value(ma.at, m->memberType);
    });
}

// With a type id, the object starts with UaTypeId and the members follow in the same braces, as in
// {"UaTypeId":"...","A":1}. Without one, the reader has to know the type from the context, as it
// does for a structure member.
UA_StatusCode Encoder::structure(const void *p, const UA_DataType *t, const UA_NodeId *typeIdFirst) {
    CHECK(enter());
    out += '{';
    bool first = true;
    if (typeIdFirst) {
        key(first, "UaTypeId");
        quotedText(ua::detail::nodeIdText(*typeIdFirst));
    }
    // Passes on the same flag, so the first member gets a comma exactly when the type id came
    // before it.
    CHECK(members(p, t, first));
    out += '}';
    return leave();
}

// A value inside a Variant: structures travel as ExtensionObjects, enumerations as Int32.
UA_StatusCode Encoder::variantElement(const void *p, const UA_DataType *t) {
    // The variant names a built-in type and not the structure's own, so each structure has to
    // carry its type id.
    if (isStructuredKind(t)) return structure(p, t, &t->typeId);
    if (t->typeKind == UA_DATATYPEKIND_ENUM) {
        // Written as a bare number, unlike the quoted text the ENUM case of value() gives, since
        // the decoder will parse it as the built-in integer type.
        appendInt(out, *static_cast<const UA_Int32 *>(p));
        return kGood;
    }
    return value(p, t);
}

// Adds the type, value and dimensions to an object the caller has opened. A Variant and a
// DataValue share this, as the DataValue places its status and timestamps next to these keys.
UA_StatusCode Encoder::variantMembers(const UA_Variant *v, bool &first) {
    // A variant without a type is null and adds nothing, which leaves {} for a plain Variant.
    if (!v->type) return kGood;
    unsigned id = variantTypeId(v->type);
    // The type has no id that a variant could carry, so the value cannot be written.
    if (id == 0) return kEncErr;
    CHECK(enter());
    key(first, "UaType");
    appendInt(out, id);
    if (UA_Variant_isScalar(v)) {
        UA_Byte kind = v->type->typeKind;
        // The range test depends on the numeric order of the type kinds. Numbers and Booleans lie
        // outside it and are written even when zero. A null String gives {"UaType":12}, whereas an
        // Int32 of 0 gives {"UaType":6,"Value":0}. The decoder creates the null value when it
        // finds no Value.
        bool omit = kind >= UA_DATATYPEKIND_STRING && kind <= UA_DATATYPEKIND_DIAGNOSTICINFO &&
                    kind != UA_DATATYPEKIND_STATUSCODE && isDefaultScalar(v->data, v->type);
        if (!omit) {
            key(first, "Value");
            CHECK(variantElement(v->data, v->type));
        }
    } else {
        key(first, "Value");
        CHECK(array(v->data, v->arrayLength, v->type, true));
        // A single dimension would just repeat the array length, so the key appears from two
        // dimensions on.
        if (v->arrayDimensionsSize >= 2) {
            key(first, "Dimensions");
            out += '[';
            for (size_t i = 0; i < v->arrayDimensionsSize; ++i) {
                if (i > 0) out += ',';
                appendInt(out, v->arrayDimensions[i]);
            }
            out += ']';
        }
    }
    return leave();
}

UA_StatusCode Encoder::value(const void *p, const UA_DataType *t) {
    // 64-bit integers travel as strings.
    if (visitInteger(t, p, [&](const auto *x) {
            // The quotes keep readers that hold numbers as doubles from rounding: above 2^53 not
            // every integer has an exact double.
            if (sizeof *x == 8) out += '"';
            // The unary plus promotes 8-bit integers to int, so they are handled as numbers and
            // not as characters: a Byte of 65 is to print as 65.
            appendInt(out, +*x);
            if (sizeof *x == 8) out += '"';
        }))
        return kGood;
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: out += *static_cast<const UA_Boolean *>(p) ? "true" : "false"; return kGood;
    case UA_DATATYPEKIND_FLOAT: appendFloat(out, *static_cast<const UA_Float *>(p)); return kGood;
    case UA_DATATYPEKIND_DOUBLE: appendFloat(out, *static_cast<const UA_Double *>(p)); return kGood;
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_XMLELEMENT: string(static_cast<const UA_String *>(p)); return kGood;
    case UA_DATATYPEKIND_DATETIME:
        quotedText(ua::detail::dateTimeText(*static_cast<const UA_DateTime *>(p)));
        return kGood;
    case UA_DATATYPEKIND_GUID: quotedText(ua::detail::guidText(*static_cast<const UA_Guid *>(p))); return kGood;
    case UA_DATATYPEKIND_BYTESTRING: {
        // The null ByteString gives null and the empty one "". The sentinel pointer of an empty
        // value must not be read, so it is replaced by a null pointer for the Base64 call.
        auto *s = static_cast<const UA_ByteString *>(p);
        if (!s->data)
            out += "null";
        else
            quotedText(ua::detail::base64Encode(isArrayData(s->data) ? s->data : nullptr, s->length));
        return kGood;
    }
    case UA_DATATYPEKIND_NODEID: quotedText(ua::detail::nodeIdText(*static_cast<const UA_NodeId *>(p))); return kGood;
    case UA_DATATYPEKIND_EXPANDEDNODEID:
        return printed(
            [](const void *v, UA_String *s) {
                return UA_ExpandedNodeId_print(static_cast<const UA_ExpandedNodeId *>(v), s);
            },
            p);
    case UA_DATATYPEKIND_STATUSCODE: return statusCode(*static_cast<const UA_StatusCode *>(p));
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<const UA_QualifiedName *>(p);
        // The null name needs a form of its own, as its decoder counterpart maps null to the
        // zeroed name.
        if (UA_QualifiedName_isNull(q)) {
            out += "null";
            return kGood;
        }
        return printed([](const void *v,
                          UA_String *s) { return UA_QualifiedName_print(static_cast<const UA_QualifiedName *>(v), s); },
                       p);
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<const UA_LocalizedText *>(p);
        out += '{';
        bool first = true;
        // Both parts are judged by length, so null and empty look the same in the text.
        // isDefaultScalar() uses the same test, and the two have to agree.
        if (l->locale.length > 0) {
            key(first, "Locale");
            string(&l->locale);
        }
        if (l->text.length > 0) {
            key(first, "Text");
            string(&l->text);
        }
        out += '}';
        return kGood;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *e = static_cast<const UA_ExtensionObject *>(p);
        switch (e->encoding) {
        case UA_EXTENSIONOBJECT_ENCODED_NOBODY: out += "{}"; return kGood;
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
        case UA_EXTENSIONOBJECT_ENCODED_XML: {
            // The body was kept undecoded, so it is carried as Base64 with a number for its
            // encoding, 1 for binary and 2 for XML. Decoder::extensionObject() maps the same two
            // numbers back.
            out += "{\"UaTypeId\":";
            quotedText(ua::detail::nodeIdText(e->content.encoded.typeId));
            out += e->encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING ? ",\"UaEncoding\":1" : ",\"UaEncoding\":2";
            out += ",\"UaBody\":";
            const UA_ByteString &b = e->content.encoded.body;
            quotedText(ua::detail::base64Encode(isArrayData(b.data) ? b.data : nullptr, b.length));
            out += '}';
            return kGood;
        }
        case UA_EXTENSIONOBJECT_DECODED:
        case UA_EXTENSIONOBJECT_DECODED_NODELETE: {
            const UA_DataType *bt = e->content.decoded.type;
            // A decoded object without its type or its data cannot be described and is an error,
            // not a null.
            if (!bt || !e->content.decoded.data) return kEncErr;
            // A structure puts its members next to UaTypeId and has no UaBody. Other types have no
            // member names to place there, so their value goes into UaBody; the decoder tells the
            // two forms apart by that key.
            if (isStructuredKind(bt)) return structure(e->content.decoded.data, bt, &bt->typeId);
            CHECK(enter());
            out += "{\"UaTypeId\":";
            quotedText(ua::detail::nodeIdText(bt->typeId));
            out += ",\"UaBody\":";
            CHECK(value(e->content.decoded.data, bt));
            out += '}';
            return leave();
        }
        default: return kEncErr;
        }
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *d = static_cast<const UA_DataValue *>(p);
        CHECK(enter());
        out += '{';
        bool first = true;
        // The keys of the variant go straight into this object. variantMembers() counts a further
        // level of its own, so a DataValue with a value uses two.
        if (d->hasValue) CHECK(variantMembers(&d->value, first));
        // A Good status and zero timestamps are left out even when their flags are set, so those
        // flags are off after a round trip.
        if (d->hasStatus && d->status != UA_STATUSCODE_GOOD) {
            key(first, "Status");
            CHECK(statusCode(d->status));
        }
        if (d->hasSourceTimestamp && d->sourceTimestamp != 0) {
            key(first, "SourceTimestamp");
            quotedText(ua::detail::dateTimeText(d->sourceTimestamp));
        }
        if (d->hasServerTimestamp && d->serverTimestamp != 0) {
            key(first, "ServerTimestamp");
            quotedText(ua::detail::dateTimeText(d->serverTimestamp));
        }
        if (d->hasSourcePicoseconds && d->sourcePicoseconds != 0) {
            key(first, "SourcePicoseconds");
            appendInt(out, d->sourcePicoseconds);
        }
        if (d->hasServerPicoseconds && d->serverPicoseconds != 0) {
            key(first, "ServerPicoseconds");
            appendInt(out, d->serverPicoseconds);
        }
        out += '}';
        return leave();
    }
    case UA_DATATYPEKIND_VARIANT: {
        out += '{';
        bool first = true;
        // No level is counted here because variantMembers() does it.
        CHECK(variantMembers(static_cast<const UA_Variant *>(p), first));
        out += '}';
        return kGood;
    }
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        auto *d = static_cast<const UA_DiagnosticInfo *>(p);
        CHECK(enter());
        out += '{';
        bool first = true;
        if (d->hasSymbolicId) {
            key(first, "SymbolicId");
            appendInt(out, d->symbolicId);
        }
        if (d->hasNamespaceUri) {
            key(first, "NamespaceUri");
            appendInt(out, d->namespaceUri);
        }
        if (d->hasLocale) {
            key(first, "Locale");
            appendInt(out, d->locale);
        }
        if (d->hasLocalizedText) {
            key(first, "LocalizedText");
            appendInt(out, d->localizedText);
        }
        if (d->hasAdditionalInfo) {
            key(first, "AdditionalInfo");
            string(&d->additionalInfo);
        }
        if (d->hasInnerStatusCode) {
            key(first, "InnerStatusCode");
            CHECK(statusCode(d->innerStatusCode));
        }
        // Flag and pointer are both tested, so a flag without an object is skipped and not
        // followed. The recursion comes back to this case with the same type and counts one level
        // for each inner object.
        if (d->hasInnerDiagnosticInfo && d->innerDiagnosticInfo) {
            key(first, "InnerDiagnosticInfo");
            CHECK(value(d->innerDiagnosticInfo, t));
        }
        out += '}';
        return leave();
    }
    case UA_DATATYPEKIND_ENUM: quotedText(enumText(p, t)); return kGood;
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    // The type follows from the surrounding descriptor, so no type id is written.
    case UA_DATATYPEKIND_UNION: return structure(p, t, nullptr);
    default: return kEncErr;
    }
}

// ===============================================================================================
// Decoder

const UA_DataType *findByEncodingOrTypeId(const UA_NodeId *id, const UA_DataTypeArray *custom) {
    // Accepts an id in three roles, tried in this order: the type itself, its binary encoding, its
    // XML encoding. The encoder writes the type's own id, which the first lookup covers; the
    // others admit text that names an encoding.
    if (const UA_DataType *t = UA_findDataTypeWithCustom(id, custom)) return t;
    if (const UA_DataType *t = UA_findDataTypeByBinaryEncodingId(id, custom)) return t;
    // XML encoding ids are found by a linear search, the custom tables first and the built-in ones
    // after them.
    for (const UA_DataTypeArray *a = custom; a; a = a->next)
        for (size_t i = 0; i < a->typesSize; ++i)
            if (UA_NodeId_equal(&a->types[i].xmlEncodingId, id)) return &a->types[i];
    for (size_t i = 0; i < UA_TYPES_COUNT; ++i)
        if (UA_NodeId_equal(&UA_TYPES[i].xmlEncodingId, id)) return &UA_TYPES[i];
    return nullptr;
}

// Reads an integer from a number or from a string, as 64-bit values are quoted. Callers that want
// a bare number check the node kind themselves. The target is written only on success.
template <class T>
bool parseInteger(const Node &n, T *out) {
    if (n.kind != Node::Number && n.kind != Node::String) return false;
    const std::string &s = n.text;
    if (s.empty()) return false;
    const char *b = s.data();
    const char *e = b + s.size();
    // Whole numbers written with a zero fraction or an exponent are accepted when exact.
    T v{};
    auto r = std::from_chars(b, e, v);
    // The whole text has to be used up: for 5.0 the integer parse stops at the point, so the
    // result is not taken and the number goes on to the second attempt.
    if (r.ec == std::errc() && r.ptr == e) {
        *out = v;
        return true;
    }
    // Only bare numbers may have a fraction or an exponent. Here 5.0 gives 5 and 1e3 gives 1000,
    // while the string "5.0" is refused.
    if (n.kind != Node::Number) return false;
    double d = 0;
    auto rd = std::from_chars(b, e, d);
    // A value with a remaining fraction, such as 2.5, differs from its floor and is refused
    // instead of rounded.
    if (rd.ec != std::errc() || rd.ptr != e || std::floor(d) != d) return false;
    if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d > static_cast<double>(std::numeric_limits<T>::max()))
        return false;
    *out = static_cast<T>(d);
    return true;
}

// Reads a number, or one of the three names that appendFloat() writes as strings. Any other string
// is refused, even if it looks like a number.
template <class T>
bool parseFloating(const Node &n, T *out) {
    if (n.kind == Node::String) {
        if (n.text == "NaN") {
            *out = std::numeric_limits<T>::quiet_NaN();
            return true;
        }
        if (n.text == "Infinity") {
            *out = std::numeric_limits<T>::infinity();
            return true;
        }
        if (n.text == "-Infinity") {
            *out = -std::numeric_limits<T>::infinity();
            return true;
        }
        return false;
    }
    if (n.kind != Node::Number) return false;
    T v{};
    // For a number outside the range, from_chars reports the end of the text but leaves the
    // variable untouched. That is why the end is tested first and why the second parse below is
    // needed: 1e-60 read as a Float goes through double and becomes 0.
    auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (r.ptr != n.text.data() + n.text.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the type's range: the nearest representable value (infinity or zero).
        double d = std::strtod(n.text.c_str(), nullptr);
        v = static_cast<T>(d);
    } else if (r.ec != std::errc()) {
        return false;
    }
    *out = v;
    return true;
}

// Fills values from the parsed JSON tree, guided by the descriptors. Targets are expected to be
// zeroed, since JSON null and absent keys are mostly handled by returning without a write. Memory
// is linked to the target before it is filled, so that a failed decoding can be undone by clearing
// the outermost value.
struct Decoder : DecoderBase<UA_JSON_MAXDEPTH, UA_JSON_MAXALLOCATION> {
    UA_StatusCode string(const Node &n, UA_String *s) {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::String) return kDecErr;
        return ua::detail::copyText(n.text, s);
    }

    UA_StatusCode value(const Node &n, void *p, const UA_DataType *t);
    UA_StatusCode structure(const Node &n, void *p, const UA_DataType *t);
    UA_StatusCode array(const Node &n, size_t *count, void **data, const UA_DataType *t);
    UA_StatusCode variant(const Node &obj, UA_Variant *v);
    UA_StatusCode extensionObject(const Node &n, UA_ExtensionObject *e);
    UA_StatusCode statusCode(const Node &n, UA_StatusCode *c);
    UA_StatusCode dateTime(const Node &n, UA_DateTime *d) {
        // Null is refused here. The DATETIME case of value() accepts it before calling, whereas
        // the timestamps of a DataValue come here directly and so must be strings.
        if (n.kind != Node::String || !ua::detail::parseDateTime(n.text, d)) return kDecErr;
        return kGood;
    }
};

UA_StatusCode Decoder::array(const Node &n, size_t *count, void **data, const UA_DataType *t) {
    if (n.kind == Node::Null) return kGood;
    if (n.kind != Node::Array) return kDecErr;
    // Charges the elements to the allocation limit before the block is requested. An element can
    // be far larger in memory than its text: a two-character {} may stand for a large structure.
    CHECK(take(n.items.size(), t->memSize));
    void *arr = UA_Array_new(n.items.size(), t);
    if (!arr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *data = arr;
    *count = n.items.size();
    auto *b = static_cast<unsigned char *>(arr);
    // Count and pointer are already stored, so a failing element leaves an array that can be
    // cleared whole. A null element keeps its initial state.
    for (size_t i = 0; i < n.items.size(); ++i, b += t->memSize) CHECK(value(n.items[i], b, t));
    return kGood;
}

// Takes a plain number as well as the object form the encoder writes. An object without Code means
// Good, which matches the {} written for it, and Symbol is not looked at.
UA_StatusCode Decoder::statusCode(const Node &n, UA_StatusCode *c) {
    if (n.kind == Node::Null) return kGood;
    if (n.kind == Node::Number) return parseInteger(n, c) ? kGood : kDecErr;
    if (n.kind != Node::Object) return kDecErr;
    const Node *code = n.find("Code");
    if (code && !parseInteger(*code, c)) return kDecErr;
    return kGood;
}

UA_StatusCode Decoder::structure(const Node &n, void *p, const UA_DataType *t) {
    if (n.kind == Node::Null) return kGood;
    if (n.kind != Node::Object) return kDecErr;
    CHECK(enter());
    if (t->typeKind == UA_DATATYPEKIND_UNION) {
        // The first member in descriptor order whose name occurs in the object wins, and further
        // keys are ignored. With members A and B, {"B":3} is found at index 1 and sets the switch
        // to 2. If no name matches, the switch stays 0.
        for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
            const UA_DataTypeMember *m = &t->members[i];
            const Node *mn = n.find(m->memberName ? m->memberName : "");
            if (!mn) continue;
            // The switch is set before the member is decoded, so that clearing after a failure
            // knows which member to free.
            void *at = ua::detail::unionMember(t, p, i);
            *ua::detail::unionSwitch(p) = i + 1;
            if (m->isArray)
                CHECK(array(*mn, ua::detail::arrayCount(at), ua::detail::arrayData(at), m->memberType));
            else
                CHECK(value(*mn, at, m->memberType));
            // A second match would write over the storage of the first, as the members share it.
            break;
        }
        return leave();
    }
    CHECK(ua::detail::forEachStructMember(t, p, [&](ua::detail::MemberAt ma) -> UA_StatusCode {
        const UA_DataTypeMember *m = ma.member;
        const Node *mn = n.find(m->memberName ? m->memberName : "");
        // An absent key leaves the member at zero and is not an error. Keys that match no member
        // go unnoticed, which also lets the UaTypeId key sit in the same object.
        if (!mn) return kGood;
        if (m->isArray) return array(*mn, ua::detail::arrayCount(ma.at), ua::detail::arrayData(ma.at), m->memberType);
        if (m->isOptional) {
            // For an optional member null means absent, so nothing is allocated and the pointer
            // stays null.
            if (mn->kind == Node::Null) return kGood;
            // The new value is charged first and then linked into the structure before it is
            // decoded, so an error inside it does not leak the block.
            CHECK(take(1, m->memberType->memSize));
            void *v = UA_new(m->memberType);
            if (!v) return UA_STATUSCODE_BADOUTOFMEMORY;
            *static_cast<void **>(ma.at) = v;
            return value(*mn, v, m->memberType);
        }
        return value(*mn, ma.at, m->memberType);
    }));
    return leave();
}

// The object may be a Variant or a DataValue with further keys, so just the three keys of a
// variant are looked up and others are not complained about.
UA_StatusCode Decoder::variant(const Node &obj, UA_Variant *v) {
    const Node *typeNode = obj.find("UaType");
    const Node *valueNode = obj.find("Value");
    const Node *dims = obj.find("Dimensions");
    if (!typeNode) {
        // A value or dimensions cannot be interpreted without the type. With none of the three
        // keys, the variant stays null.
        if (valueNode || dims) return kDecErr;
        return kGood;
    }
    UA_UInt32 id = 0;
    // The id has to be a bare number from 1 to 25, so a quoted id is refused although
    // parseInteger() would take it.
    if (typeNode->kind != Node::Number || !parseInteger(*typeNode, &id) || id < 1 || id > 25) return kDecErr;
    const UA_DataType *t = builtin(id);
    CHECK(enter());
    // The shape of the JSON decides between array and scalar, which works because none of the
    // scalar forms written by the encoder is itself a JSON array.
    if (valueNode && valueNode->kind == Node::Array) {
        size_t n = 0;
        void *data = nullptr;
        // The result is looked at only after the pieces are in the variant. On a failure halfway
        // the elements decoded so far are then owned by it and can be freed.
        UA_StatusCode res = array(*valueNode, &n, &data, t);
        v->type = t;
        v->arrayLength = n;
        v->data = data;
        CHECK(res);
        if (dims) {
            // An empty list of dimensions is refused.
            if (dims->kind != Node::Array || dims->items.empty()) return kDecErr;
            size_t product = 1;
            std::vector<UA_UInt32> d;
            for (const Node &item : dims->items) {
                UA_UInt32 x = 0;
                if (item.kind != Node::Number || !parseInteger(item, &x)) return kDecErr;
                d.push_back(x);
                // The dimensions come from the text and can be any 32-bit numbers, so the product
                // is checked for overflow; a wrapped product could otherwise happen to equal the
                // length. For six elements, [2,3] gives 6 and passes, [2,2] gives 4 and fails.
                if (__builtin_mul_overflow(product, static_cast<size_t>(x), &product)) return kDecErr;
            }
            if (product != n) return kDecErr;
            void *dd = nullptr;
            // The dimensions are collected in a vector first and copied once they are known to
            // fit, so an early return leaves nothing to free.
            CHECK(UA_Array_copy(d.data(), d.size(), &dd, &UA_TYPES[UA_TYPES_UINT32]));
            v->arrayDimensions = static_cast<UA_UInt32 *>(dd);
            v->arrayDimensionsSize = d.size();
        }
    } else {
        // Dimensions next to a scalar or absent value contradict it.
        if (dims) return kDecErr;
        void *data = nullptr;
        CHECK(newValue(t, &data));
        v->type = t;
        v->data = data;
        // The block exists before the value is looked at. Without a Value key the scalar is thus
        // the null value of its type, which is how the encoder writes empty strings and similar
        // values.
        if (valueNode) CHECK(value(*valueNode, data, t));
        // Done after decoding and for scalars alone; the elements of an array stay
        // ExtensionObjects.
        unwrapExtensionObject(v);
    }
    return leave();
}

UA_StatusCode Decoder::extensionObject(const Node &n, UA_ExtensionObject *e) {
    if (n.kind == Node::Null) return kGood;
    if (n.kind != Node::Object) return kDecErr;
    const Node *typeIdNode = n.find("UaTypeId");
    if (!typeIdNode) {
        // Without a type id only the empty object is accepted, which is the form the encoder gives
        // an object without a body.
        if (!n.keys.empty()) return kDecErr;
        return kGood;
    }
    if (typeIdNode->kind != Node::String) return kDecErr;
    UA_NodeId typeId;
    // Borrows the text of the node without copying it, so it must not be cleared. The cast drops
    // const because UA_String has no read-only form.
    UA_String idText = {typeIdNode->text.size(),
                        reinterpret_cast<UA_Byte *>(const_cast<char *>(typeIdNode->text.data()))};
    if (UA_NodeId_parse(&typeId, idText) != kGood) return kDecErr;
    const Node *encoding = n.find("UaEncoding");
    const Node *body = n.find("UaBody");
    UA_UInt32 enc = 0;
    // An absent UaEncoding counts as 0, a body in plain JSON. The parsed id may own memory, so it
    // is released on this error path.
    if (encoding && (encoding->kind != Node::Number || !parseInteger(*encoding, &enc) || enc > 2)) {
        UA_NodeId_clear(&typeId);
        return kDecErr;
    }
    if (enc != 0) {
        e->encoding = enc == 1 ? UA_EXTENSIONOBJECT_ENCODED_BYTESTRING : UA_EXTENSIONOBJECT_ENCODED_XML;
        // The id moves to the object here, and the returns below leave its release to the caller.
        // The type is not looked up: a Base64 body is kept as raw bytes even if its type is known.
        e->content.encoded.typeId = typeId;
        if (!body || body->kind == Node::Null) return kGood;
        std::string bytes;
        if (body->kind != Node::String || !ua::detail::base64Decode(body->text, &bytes)) return kDecErr;
        return ua::detail::copyText(bytes, &e->content.encoded.body);
    }
    const UA_DataType *t = findByEncodingOrTypeId(&typeId, custom);
    // No longer needed once the descriptor is found, and released before the tests below so that
    // none of their returns has to do it.
    UA_NodeId_clear(&typeId);
    // A JSON body of an unknown type has no raw form to be kept in, so it is an error, whereas the
    // encoded forms above accept unknown types.
    if (!t) return kDecErr;
    CHECK(enter());
    CHECK(take(1, t->memSize));
    void *data = UA_new(t);
    if (!data) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The object takes ownership before the body is decoded, so a failure below is covered by
    // clearing it.
    e->encoding = UA_EXTENSIONOBJECT_DECODED;
    e->content.decoded.type = t;
    e->content.decoded.data = data;
    // UaBody wins if present, for structures too. Otherwise a structure finds its members in this
    // very object, next to UaTypeId. Types without member names have nowhere else to take their
    // value from and fail.
    if (body) {
        CHECK(value(*body, data, t));
    } else if (isStructuredKind(t)) {
        CHECK(structure(n, data, t));
    } else {
        return kDecErr;
    }
    return leave();
}

// Mirrors Encoder::value() case by case, so a change to one form needs the same change there. For
// most kinds null leaves the zeroed target as it is.
UA_StatusCode Decoder::value(const Node &n, void *p, const UA_DataType *t) {
    bool parsed = false;
    // Two answers are combined here: the visitor tells whether the type is an integer, and the
    // flag whether the text could be parsed. Other types fall through to the switch.
    if (visitInteger(t, p, [&](auto *x) { parsed = n.kind == Node::Null || parseInteger(n, x); }))
        return parsed ? kGood : kDecErr;
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::Bool) return kDecErr;
        *static_cast<UA_Boolean *>(p) = n.boolean;
        return kGood;
    case UA_DATATYPEKIND_FLOAT:
        if (n.kind == Node::Null) return kGood;
        return parseFloating(n, static_cast<UA_Float *>(p)) ? kGood : kDecErr;
    case UA_DATATYPEKIND_DOUBLE:
        if (n.kind == Node::Null) return kGood;
        return parseFloating(n, static_cast<UA_Double *>(p)) ? kGood : kDecErr;
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_XMLELEMENT: return string(n, static_cast<UA_String *>(p));
    case UA_DATATYPEKIND_DATETIME:
        if (n.kind == Node::Null) return kGood;
        return dateTime(n, static_cast<UA_DateTime *>(p));
    case UA_DATATYPEKIND_GUID:
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::String || !ua::detail::parseGuid(n.text, static_cast<UA_Guid *>(p))) return kDecErr;
        return kGood;
    case UA_DATATYPEKIND_BYTESTRING: {
        if (n.kind == Node::Null) return kGood;
        std::string bytes;
        // The bytes are decoded into a temporary string and then copied, so the target stays
        // untouched when the Base64 text is malformed.
        if (n.kind != Node::String || !ua::detail::base64Decode(n.text, &bytes)) return kDecErr;
        return ua::detail::copyText(bytes, static_cast<UA_ByteString *>(p));
    }
    case UA_DATATYPEKIND_NODEID: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::String) return kDecErr;
        // Points into the node's text for the length of the parse; the same borrowing is used for
        // the next two id and name kinds. Whatever error the parser gives is reported as a
        // decoding error.
        UA_String s = {n.text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(n.text.data()))};
        return UA_NodeId_parse(static_cast<UA_NodeId *>(p), s) == kGood ? kGood : kDecErr;
    }
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::String) return kDecErr;
        UA_String s = {n.text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(n.text.data()))};
        return UA_ExpandedNodeId_parse(static_cast<UA_ExpandedNodeId *>(p), s) == kGood ? kGood : kDecErr;
    }
    case UA_DATATYPEKIND_STATUSCODE: return statusCode(n, static_cast<UA_StatusCode *>(p));
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::String) return kDecErr;
        UA_String s = {n.text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(n.text.data()))};
        return UA_QualifiedName_parse(static_cast<UA_QualifiedName *>(p), s) == kGood ? kGood : kDecErr;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::Object) return kDecErr;
        auto *l = static_cast<UA_LocalizedText *>(p);
        if (const Node *m = n.find("Locale")) CHECK(string(*m, &l->locale));
        if (const Node *m = n.find("Text")) CHECK(string(*m, &l->text));
        return kGood;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: return extensionObject(n, static_cast<UA_ExtensionObject *>(p));
    case UA_DATATYPEKIND_DATAVALUE: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::Object) return kDecErr;
        auto *d = static_cast<UA_DataValue *>(p);
        CHECK(enter());
        // The variant keys lie in the same object as the status and timestamps, so the object
        // itself is handed on.
        CHECK(variant(n, &d->value));
        // No key states whether there is a value. It follows from the type, which variant() sets
        // when it finds UaType.
        d->hasValue = d->value.type != nullptr;
        if (const Node *m = n.find("Status")) {
            CHECK(statusCode(*m, &d->status));
            // The flag follows from the key being there, so an explicit {} gives a present status
            // of Good.
            d->hasStatus = true;
        }
        if (const Node *m = n.find("SourceTimestamp")) {
            CHECK(dateTime(*m, &d->sourceTimestamp));
            d->hasSourceTimestamp = true;
        }
        if (const Node *m = n.find("ServerTimestamp")) {
            CHECK(dateTime(*m, &d->serverTimestamp));
            d->hasServerTimestamp = true;
        }
        if (const Node *m = n.find("SourcePicoseconds")) {
            // Must be a bare number; parseInteger() alone would take a quoted one as well.
            if (m->kind != Node::Number || !parseInteger(*m, &d->sourcePicoseconds)) return kDecErr;
            d->hasSourcePicoseconds = true;
        }
        if (const Node *m = n.find("ServerPicoseconds")) {
            if (m->kind != Node::Number || !parseInteger(*m, &d->serverPicoseconds)) return kDecErr;
            d->hasServerPicoseconds = true;
        }
        return leave();
    }
    case UA_DATATYPEKIND_VARIANT:
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::Object) return kDecErr;
        return variant(n, static_cast<UA_Variant *>(p));
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        if (n.kind == Node::Null) return kGood;
        if (n.kind != Node::Object) return kDecErr;
        auto *d = static_cast<UA_DiagnosticInfo *>(p);
        CHECK(enter());
        struct IntField {
            const char *name;
            UA_Int32 *target;
        };
        // The position in this table decides which flag the switch below sets, so the entries and
        // the cases have to keep the same order, and the loop bound has to match their number.
        const IntField ints[] = {{"SymbolicId", &d->symbolicId},
                                 {"NamespaceUri", &d->namespaceUri},
                                 {"Locale", &d->locale},
                                 {"LocalizedText", &d->localizedText}};
        for (int i = 0; i < 4; ++i) {
            const Node *m = n.find(ints[i].name);
            if (!m) continue;
            if (m->kind != Node::Number || !parseInteger(*m, ints[i].target)) return kDecErr;
            switch (i) {
            case 0: d->hasSymbolicId = true; break;
            case 1: d->hasNamespaceUri = true; break;
            case 2: d->hasLocale = true; break;
            default: d->hasLocalizedText = true; break;
            }
        }
        if (const Node *m = n.find("AdditionalInfo")) {
            CHECK(string(*m, &d->additionalInfo));
            d->hasAdditionalInfo = true;
        }
        if (const Node *m = n.find("InnerStatusCode")) {
            CHECK(statusCode(*m, &d->innerStatusCode));
            d->hasInnerStatusCode = true;
        }
        if (const Node *m = n.find("InnerDiagnosticInfo")) {
            UA_DiagnosticInfo *inner = nullptr;
            CHECK(newInnerDiagnosticInfo(d, t, &inner));
            // Comes back to this case for the inner object. Each round has passed enter(), so a
            // long chain ends at the depth limit.
            CHECK(value(*m, inner, t));
        }
        return leave();
    }
    case UA_DATATYPEKIND_ENUM: {
        auto *out = static_cast<UA_Int32 *>(p);
        if (n.kind == Node::Null) return kGood;
        if (n.kind == Node::Number) return parseInteger(n, out) ? kGood : kDecErr;
        if (n.kind != Node::String) return kDecErr;
        // "Name_Value", "Value" or a member's name alone.
        size_t us = n.text.rfind('_');
        // Takes what follows the last underscore, or the whole text if there is none: "Running_0"
        // gives "0" and the value 0. The name in front is not compared with the number.
        std::string digits = us == std::string::npos ? n.text : n.text.substr(us + 1);
        Node number;
        // Marked as a string so that parseInteger() accepts plain digits but no fraction or
        // exponent.
        number.kind = Node::String;
        number.text = digits;
        if (parseInteger(number, out)) return kGood;
        // Reached when the tail is not a number, as for a name that has an underscore itself:
        // "Foo_Bar" gives "Bar", fails above and is then compared in full with the member names.
        for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
            if (t->members[i].memberName && n.text == t->members[i].memberName) {
                *out = t->members[i].value;
                return kGood;
            }
        }
        return kDecErr;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: return structure(n, p, t);
    default: return kDecErr;
    }
}

} // namespace

extern "C" {

UA_TEXTCODEC_ENCODE_FUNCTIONS(Json)

UA_StatusCode UA_decodeJson(const UA_ByteString *src, void *dst, const UA_DataType *type,
                            const UA_DecodeJsonOptions *options) {
    return decodeFromText<Decoder>(src, dst, type, options, [&](Decoder &dec) {
        // The text is first parsed into a complete tree, which is then walked by descriptor. The
        // tree lives until value() returns, which the strings borrowed from its nodes depend on.
        // With a depth limit of 10 the parser accepts 2 * 10 + 4 = 24 levels.
        Node root;
        // Each level of values takes at most two levels of JSON (an object and an array).
        if (!ua::json::parse(ua::detail::view(*src), &root, 2 * dec.maxDepth + 4)) return kDecErr;
        return dec.value(root, dst, type);
    });
}

} // extern "C"
