// The OPC UA XML encoding: encoder and bounded decoder, walking the descriptors.
#include <ua/encoding_xml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "encoding/xml_dom.hpp"
#include "encoding/text_codec.hpp"
#include "types/layout.hpp"
#include "types/runtime_walk.hpp"
#include "types/text.hpp"

using ua::detail::isArrayData;
using ua::detail::isStructuredKind;
using ua::detail::variantTypeId;
using ua::xml::Element;

namespace {

using namespace ua::textcodec;

// NaN and the infinities are tested first because to_chars would spell them nan and inf, while XML
// Schema wants NaN, INF and -INF. Other values get the shortest text that reads back as the same
// T, so a Float 0.1 gives 0.1 and not the longer digits of its Double conversion.
template <class T>
void appendFloat(std::string &out, T v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v > 0 ? "INF" : "-INF";
    } else {
        // The shortest form of a double takes at most 24 characters, as in
        // -2.2250738585072014e-308, so to_chars cannot run out of room and its error code needs no
        // test.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
}

// ===============================================================================================
// Encoder

struct Encoder : EncoderBase<UA_XML_MAXDEPTH> {
    // A whole value: one element named after its type.
    UA_StatusCode root(const void *src, const UA_DataType *type) { return element(type->typeName, src, type); }

    // Names that come from type descriptors pass through here. A null name or one that is not an
    // XML name fails before anything is written, so the matching close() can write the same name
    // without testing it again.
    UA_StatusCode open(const char *name) {
        if (!name || !ua::xml::isName(name)) return kEncErr;
        out += '<';
        out += name;
        out += '>';
        return kGood;
    }
    void close(const char *name) {
        out += "</";
        out += name;
        out += '>';
    }
    void text(std::string_view s) { ua::xml::appendEscaped(out, s); }
    // Writes the name untested, unlike open(), so it must be an XML name already; the callers here
    // pass literals. The value itself goes through text() and is escaped.
    void simple(const char *name, std::string_view s) {
        out += '<';
        out += name;
        out += '>';
        text(s);
        close(name);
    }
    // T must be an integer type that to_chars accepts. The digits are built in a string of their
    // own because simple() takes finished text.
    template <class T>
    void number(const char *name, T v) {
        std::string s;
        appendInt(s, v);
        simple(name, s);
    }

    // <name>content</name>
    UA_StatusCode element(const char *name, const void *p, const UA_DataType *t) {
        CHECK(open(name));
        CHECK(content(p, t));
        close(name);
        return kGood;
    }

    // Wraps the printed id in two elements: a TypeId becomes a TypeId element with an Identifier
    // element inside, the shape that nodeIdOf() of the decoder looks for. It has no failing path,
    // so callers may drop the status.
    UA_StatusCode nodeIdElement(const char *name, const UA_NodeId &id) {
        out += '<';
        out += name;
        out += '>';
        simple("Identifier", ua::detail::nodeIdText(id));
        close(name);
        return kGood;
    }

    // Writes what stands between the tags of a value, never the tags themselves; element() adds
    // those. The two call each other for nested values, and enter() bounds that recursion.
    UA_StatusCode content(const void *p, const UA_DataType *t);
    UA_StatusCode members(const void *p, const UA_DataType *t);
    // With variantElements set the elements are named as a Variant needs them, by built-in type;
    // otherwise each is named after t itself.
    UA_StatusCode arrayElements(const void *data, size_t n, const UA_DataType *t, bool variantElements);
    UA_StatusCode variantElement(const void *p, const UA_DataType *t);
    UA_StatusCode variantContent(const UA_Variant *v);
    UA_StatusCode extensionObjectOf(const void *p, const UA_DataType *t);
};

UA_StatusCode Encoder::arrayElements(const void *data, size_t n, const UA_DataType *t, bool variantElements) {
    // Null data and the marker of an empty array both give no elements. The caller decides
    // beforehand whether the surrounding element is written, which is what keeps null and empty
    // apart.
    if (!isArrayData(data)) return kGood;
    auto *b = static_cast<const unsigned char *>(data);
    // The stride is the memory size of the descriptor, so t must be the type the array was
    // allocated with, not the built-in type it is written as.
    for (size_t i = 0; i < n; ++i, b += t->memSize) {
        if (variantElements)
            CHECK(variantElement(b, t));
        else
            CHECK(element(t->typeName, b, t));
    }
    return kGood;
}

// A decoded structure inside an ExtensionObject element.
UA_StatusCode Encoder::extensionObjectOf(const void *p, const UA_DataType *t) {
    // A failing CHECK below skips leave(), so depth stays raised. That does no harm because the
    // error ends the whole encoding and encodeToString drops the Encoder with its partial text.
    CHECK(enter());
    out += "<ExtensionObject>";
    nodeIdElement("TypeId", t->typeId);
    out += "<Body>";
    CHECK(element(t->typeName, p, t));
    out += "</Body></ExtensionObject>";
    return leave();
}

UA_StatusCode Encoder::variantElement(const void *p, const UA_DataType *t) {
    // A Variant element must have a built-in type, so a structure travels inside an
    // ExtensionObject that names its real type. On reading a scalar, unwrapExtensionObject undoes
    // this.
    if (isStructuredKind(t)) return extensionObjectOf(p, t);
    // An enumeration in a Variant is written as a plain Int32: value 3 gives an Int32 element with
    // 3, not the Name_3 form that content() would write. Its enumeration type is therefore not
    // kept in the text.
    if (t->typeKind == UA_DATATYPEKIND_ENUM) {
        number("Int32", *static_cast<const UA_Int32 *>(p));
        return kGood;
    }
    // The element takes the name of the built-in type, but the content is still written by t,
    // which describes the memory at p.
    const UA_DataType *bt = builtin(variantTypeId(t));
    return element(bt->typeName, p, t);
}

UA_StatusCode Encoder::variantContent(const UA_Variant *v) {
    // An empty Variant writes nothing at all, and the decoder reads a missing Value element back
    // as an empty Variant.
    if (!v->type) return kGood;
    unsigned id = variantTypeId(v->type);
    // Id 0 means that no built-in type can carry the value. It must be refused before builtin(id),
    // which indexes UA_TYPES with id - 1.
    if (id == 0) return kEncErr;
    const char *elemName = builtin(id)->typeName;
    CHECK(enter());
    out += "<Value>";
    if (UA_Variant_isScalar(v)) {
        CHECK(variantElement(v->data, v->type));
    } else if (v->arrayDimensionsSize >= 2) {
        out += "<Matrix><Dimensions>";
        for (size_t i = 0; i < v->arrayDimensionsSize; ++i)
            number("Int32", static_cast<UA_Int32>(v->arrayDimensions[i]));
        out += "</Dimensions><Elements>";
        CHECK(arrayElements(v->data, v->arrayLength, v->type, true));
        out += "</Elements></Matrix>";
    } else {
        // Two Int32 values 1 and 2 become a ListOfInt32 element holding two Int32 elements. The
        // decoder finds the element type again from the part of the name behind ListOf.
        std::string list = std::string("ListOf") + elemName;
        out += '<' + list + '>';
        CHECK(arrayElements(v->data, v->arrayLength, v->type, true));
        out += "</" + list + '>';
    }
    out += "</Value>";
    return leave();
}

UA_StatusCode Encoder::members(const void *p, const UA_DataType *t) {
    if (t->typeKind == UA_DATATYPEKIND_UNION) {
        // The switch is 1-based with 0 for no member, so sw equal to membersSize is still valid
        // and the member index is sw - 1. With three members, 3 picks members[2] and 4 fails.
        UA_UInt32 sw = *ua::detail::unionSwitch(p);
        if (sw > t->membersSize) return kEncErr;
        number("SwitchField", sw);
        if (sw == 0) return kGood;
        const UA_DataTypeMember *m = &t->members[sw - 1];
        void *at = ua::detail::unionMember(t, p, sw - 1);
        if (m->isArray) {
            void *data = *ua::detail::arrayData(at);
            // For a null array the SwitchField stands alone. The decoder then still sets the
            // switch and leaves the member zeroed, so the choice survives.
            if (!data) return kGood;
            CHECK(open(m->memberName));
            CHECK(arrayElements(data, *ua::detail::arrayCount(at), m->memberType, false));
            close(m->memberName);
            return kGood;
        }
        return element(m->memberName, at, m->memberType);
    }
    return ua::detail::forEachStructMember(t, p, [&](ua::detail::MemberAt ma) -> UA_StatusCode {
        const UA_DataTypeMember *m = ma.member;
        // Arrays are tested before isOptional because an array member is held as count and data in
        // place, optional or not. Null data leaves the element out, while an empty array writes an
        // element without children, which reads back as an empty array.
        if (m->isArray) {
            void *data = *ua::detail::arrayData(ma.at);
            if (!data) return kGood;
            CHECK(open(m->memberName));
            CHECK(arrayElements(data, *ua::detail::arrayCount(ma.at), m->memberType, false));
            close(m->memberName);
            return kGood;
        }
        // An optional member is stored as a pointer to its value. Null means absent and writes no
        // element; otherwise the pointer itself, not its slot, is what element() must get.
        if (m->isOptional) {
            void *ptr = *static_cast<void **>(ma.at);
            return ptr ? element(m->memberName, ptr, m->memberType) : kGood;
        }
        // Null strings are left out; the decoder reads an absent element as null.
        UA_Byte k = m->memberType->typeKind;
        // The test looks at data and not at length, so an empty string that is not null still gets
        // its element.
        if ((k == UA_DATATYPEKIND_STRING || k == UA_DATATYPEKIND_BYTESTRING || k == UA_DATATYPEKIND_XMLELEMENT) &&
            !static_cast<const UA_String *>(ma.at)->data)
            return kGood;
        return element(m->memberName, ma.at, m->memberType);
    });
}

UA_StatusCode Encoder::content(const void *p, const UA_DataType *t) {
    // The unary plus promotes the 8 and 16 bit types to int, so a Byte of 65 is written as the
    // number 65. Kinds that visitInteger does not know fall through to the switch.
    if (visitInteger(t, p, [&](const auto *x) { appendInt(out, +*x); })) return kGood;
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: out += *static_cast<const UA_Boolean *>(p) ? "true" : "false"; return kGood;
    case UA_DATATYPEKIND_FLOAT: appendFloat(out, *static_cast<const UA_Float *>(p)); return kGood;
    case UA_DATATYPEKIND_DOUBLE: appendFloat(out, *static_cast<const UA_Double *>(p)); return kGood;
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_XMLELEMENT: text(ua::detail::view(*static_cast<const UA_String *>(p))); return kGood;
    case UA_DATATYPEKIND_DATETIME: out += ua::detail::dateTimeText(*static_cast<const UA_DateTime *>(p)); return kGood;
    case UA_DATATYPEKIND_GUID: simple("String", ua::detail::guidText(*static_cast<const UA_Guid *>(p))); return kGood;
    // The marker pointer of an empty ByteString is not real memory, so it is replaced by null
    // before the bytes are handed on.
    case UA_DATATYPEKIND_BYTESTRING: {
        auto *s = static_cast<const UA_ByteString *>(p);
        out += ua::detail::base64Encode(isArrayData(s->data) ? s->data : nullptr, s->length);
        return kGood;
    }
    case UA_DATATYPEKIND_NODEID:
        simple("Identifier", ua::detail::nodeIdText(*static_cast<const UA_NodeId *>(p)));
        return kGood;
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        // The printed text is allocated for s, so s is cleared after its view has been copied into
        // the output, and also when printing failed.
        UA_String s = UA_STRING_NULL;
        UA_StatusCode res = UA_ExpandedNodeId_print(static_cast<const UA_ExpandedNodeId *>(p), &s);
        if (res == kGood) simple("Identifier", ua::detail::view(s));
        UA_String_clear(&s);
        return res;
    }
    case UA_DATATYPEKIND_STATUSCODE: number("Code", *static_cast<const UA_StatusCode *>(p)); return kGood;
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<const UA_QualifiedName *>(p);
        number("NamespaceIndex", q->namespaceIndex);
        // A null name is left out, while an empty one that is not null gives an empty Name
        // element. Locale and Text of a LocalizedText follow the same rule.
        if (q->name.data) simple("Name", ua::detail::view(q->name));
        return kGood;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<const UA_LocalizedText *>(p);
        if (l->locale.data) simple("Locale", ua::detail::view(l->locale));
        if (l->text.data) simple("Text", ua::detail::view(l->text));
        return kGood;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *e = static_cast<const UA_ExtensionObject *>(p);
        switch (e->encoding) {
        case UA_EXTENSIONOBJECT_ENCODED_NOBODY:
            if (!UA_NodeId_isNull(&e->content.encoded.typeId)) nodeIdElement("TypeId", e->content.encoded.typeId);
            return kGood;
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING: {
            nodeIdElement("TypeId", e->content.encoded.typeId);
            const UA_ByteString &b = e->content.encoded.body;
            out += "<Body><ByteString>";
            out += ua::detail::base64Encode(isArrayData(b.data) ? b.data : nullptr, b.length);
            out += "</ByteString></Body>";
            return kGood;
        }
        case UA_EXTENSIONOBJECT_ENCODED_XML: {
            // The body is written as it is only when it is one well-formed element.
            std::string_view body = ua::detail::view(e->content.encoded.body);
            Element check;
            // The body is copied without escaping, so anything but one complete element would
            // break the surrounding document. A <? is refused anywhere in it, since an XML
            // declaration may stand only at the very start of a document.
            if (!ua::xml::parse(body, &check, maxDepth) || body.find("<?") != std::string_view::npos) return kEncErr;
            nodeIdElement("TypeId", e->content.encoded.typeId);
            out += "<Body>";
            out += body;
            out += "</Body>";
            return kGood;
        }
        case UA_EXTENSIONOBJECT_DECODED:
        case UA_EXTENSIONOBJECT_DECODED_NODELETE: {
            // The ExtensionObject already has its own tags from the caller, so only TypeId and
            // Body are written here; extensionObjectOf() writes the same shape with the outer
            // element for bare structures.
            const UA_DataType *bt = e->content.decoded.type;
            if (!bt || !e->content.decoded.data) return kEncErr;
            CHECK(enter());
            nodeIdElement("TypeId", bt->typeId);
            out += "<Body>";
            CHECK(element(bt->typeName, e->content.decoded.data, bt));
            out += "</Body>";
            return leave();
        }
        default: return kEncErr;
        }
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *d = static_cast<const UA_DataValue *>(p);
        CHECK(enter());
        // This Value element is the field of the DataValue, and variantContent() writes another
        // Value inside it. An Int32 of 5 therefore stands two Value levels deep, and the decoder
        // passes the outer one to variant(), which looks for the inner one.
        if (d->hasValue && d->value.type) {
            out += "<Value>";
            CHECK(variantContent(&d->value));
            out += "</Value>";
        }
        if (d->hasStatus) CHECK(element("StatusCode", &d->status, &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (d->hasSourceTimestamp) simple("SourceTimestamp", ua::detail::dateTimeText(d->sourceTimestamp));
        if (d->hasSourcePicoseconds) number("SourcePicoseconds", d->sourcePicoseconds);
        if (d->hasServerTimestamp) simple("ServerTimestamp", ua::detail::dateTimeText(d->serverTimestamp));
        if (d->hasServerPicoseconds) number("ServerPicoseconds", d->serverPicoseconds);
        return leave();
    }
    case UA_DATATYPEKIND_VARIANT: return variantContent(static_cast<const UA_Variant *>(p));
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        auto *d = static_cast<const UA_DiagnosticInfo *>(p);
        CHECK(enter());
        if (d->hasSymbolicId) number("SymbolicId", d->symbolicId);
        if (d->hasNamespaceUri) number("NamespaceUri", d->namespaceUri);
        if (d->hasLocale) number("Locale", d->locale);
        if (d->hasLocalizedText) number("LocalizedText", d->localizedText);
        if (d->hasAdditionalInfo) simple("AdditionalInfo", ua::detail::view(d->additionalInfo));
        if (d->hasInnerStatusCode)
            CHECK(element("InnerStatusCode", &d->innerStatusCode, &UA_TYPES[UA_TYPES_STATUSCODE]));
        // The inner value has the same type, so t is passed on and content() runs again one level
        // deeper. A long chain ends with an error at maxDepth instead of exhausting the stack.
        if (d->hasInnerDiagnosticInfo && d->innerDiagnosticInfo)
            CHECK(element("InnerDiagnosticInfo", d->innerDiagnosticInfo, t));
        return leave();
    }
    case UA_DATATYPEKIND_ENUM: text(enumText(p, t)); return kGood;
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: {
        // Counted here and not in members(), so structures and unions of any origin cost one level
        // each, whether they are members, array elements or the root.
        CHECK(enter());
        CHECK(members(p, t));
        return leave();
    }
    default: return kEncErr;
    }
}

// ===============================================================================================
// Decoder

const UA_DataType *findType(const UA_NodeId *id, const UA_DataTypeArray *custom) {
    // A TypeId may name the data type itself or one of its encodings. The data type id is tried
    // first, then the XML encoding ids with the custom types ahead of the built-in table, and last
    // the binary encoding ids. Null means the type is unknown and the body has to be kept
    // undecoded.
    if (const UA_DataType *t = UA_findDataTypeWithCustom(id, custom)) return t;
    for (const UA_DataTypeArray *a = custom; a; a = a->next)
        for (size_t i = 0; i < a->typesSize; ++i)
            if (UA_NodeId_equal(&a->types[i].xmlEncodingId, id)) return &a->types[i];
    for (size_t i = 0; i < UA_TYPES_COUNT; ++i)
        if (UA_NodeId_equal(&UA_TYPES[i].xmlEncodingId, id)) return &UA_TYPES[i];
    return UA_findDataTypeByBinaryEncodingId(id, custom);
}

const UA_DataType *builtinByName(std::string_view name) {
    // Ids 1 to 25 are the built-in types, the only ones that may name an element in a Variant. The
    // comparison is exact, so the case of the letters counts.
    for (unsigned id = 1; id <= 25; ++id)
        if (name == builtin(id)->typeName) return builtin(id);
    return nullptr;
}

// Cuts the four white space characters of XML at both ends and nothing else. The result is a view
// into the same characters and lives only as long as they do.
std::string_view trimmed(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

template <class T>
bool parseInteger(std::string_view s, T *out) {
    s = trimmed(s);
    // from_chars takes no leading plus, which XML Schema integers may have, so it is removed here.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole text and fit into T: 12x fails because characters are left
    // over, 256 fails for a Byte, and -1 fails for unsigned types. *out changes only on success,
    // which the enumeration branch of content() relies on when it tries a name next.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    *out = v;
    return true;
}

template <class T>
bool parseFloating(std::string_view s, T *out) {
    // The special names are compared exactly, in the spelling that appendFloat() writes. Other
    // text must be a number from end to end, and one outside the range of T fails instead of
    // turning into infinity.
    s = trimmed(s);
    if (s == "NaN") {
        *out = std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    if (s == "INF") {
        *out = std::numeric_limits<T>::infinity();
        return true;
    }
    if (s == "-INF") {
        *out = -std::numeric_limits<T>::infinity();
        return true;
    }
    T v{};
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    *out = v;
    return true;
}

struct Decoder : DecoderBase<UA_XML_MAXDEPTH, UA_XML_MAXALLOCATION> {
    // The text that the tree was parsed from. The begin and end offsets of an Element index into
    // it, so it must be the very view given to the parser and must stay valid until decoding is
    // done.
    std::string_view source;

    UA_StatusCode nodeIdOf(const Element *e, UA_NodeId *id) {
        // A missing element or Identifier is no error: *id keeps its value, which the callers have
        // set to null.
        if (!e) return kGood;
        const Element *ident = e->child("Identifier");
        if (!ident) return kGood;
        // Not trimmed: a string identifier may end in white space.
        UA_String s = {ident->text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(ident->text.data()))};
        // s only borrows the characters of the element and must not be cleared. Whatever the
        // parser reports is turned into a decoding error.
        return UA_NodeId_parse(id, s) == kGood ? kGood : kDecErr;
    }

    // *p must be zeroed on entry, since absent elements leave their fields untouched. On failure
    // *p may be half filled but must stay in a state that UA_clear can release, because
    // decodeFromText clears the whole value then.
    UA_StatusCode content(const Element &e, void *p, const UA_DataType *t);
    UA_StatusCode members(const Element &e, void *p, const UA_DataType *t);
    UA_StatusCode arrayOf(const Element &e, size_t *count, void **data, const UA_DataType *t);
    UA_StatusCode variant(const Element &e, UA_Variant *v);
    UA_StatusCode variantElements(const Element &list, const UA_DataType *elemType, UA_Variant *v);
};

UA_StatusCode Decoder::arrayOf(const Element &e, size_t *count, void **data, const UA_DataType *t) {
    // The count comes from the input, so it is charged before anything is allocated. With 1000
    // children and a memory size of 16, it takes 16000 bytes from the budget or fails.
    CHECK(take(e.children.size(), t->memSize));
    void *arr = UA_Array_new(e.children.size(), t);
    // An element without children asks for zero elements and relies on UA_Array_new giving a
    // non-null pointer for them; null is taken as out of memory.
    if (!arr) return UA_STATUSCODE_BADOUTOFMEMORY;
    *data = arr;
    *count = e.children.size();
    auto *b = static_cast<unsigned char *>(arr);
    // Data and count are already stored at this point. When a later child fails, clearing the
    // owner releases the whole array, and the elements not yet reached are still zeroed.
    for (size_t i = 0; i < e.children.size(); ++i, b += t->memSize) CHECK(content(e.children[i], b, t));
    return kGood;
}

UA_StatusCode Decoder::variantElements(const Element &list, const UA_DataType *elemType, UA_Variant *v) {
    size_t n = 0;
    void *data = nullptr;
    // The status is returned only after v has taken the array. Returning early on an error would
    // lose the partly decoded elements, which v now owns and which get cleared with it.
    UA_StatusCode res = arrayOf(list, &n, &data, elemType);
    v->type = elemType;
    v->arrayLength = n;
    v->data = data;
    return res;
}

UA_StatusCode Decoder::variant(const Element &e, UA_Variant *v) {
    const Element *value = e.child("Value");
    // No Value element, or one without children, leaves the zeroed Variant as it is, which is the
    // empty Variant.
    if (!value || value->children.empty()) return kGood;
    if (value->children.size() != 1) return kDecErr;
    const Element &inner = value->children[0];
    CHECK(enter());
    if (inner.name == "Matrix") {
        const Element *dims = inner.child("Dimensions");
        const Element *elems = inner.child("Elements");
        if (!dims || !elems || dims->children.empty()) return kDecErr;
        const UA_DataType *t = nullptr;
        // The Matrix element does not name its element type, so it is taken from the children,
        // which must all have the same built-in name. Without any child there is no type to take,
        // and decoding fails.
        for (const Element &c : elems->children) {
            const UA_DataType *ct = builtinByName(c.name);
            if (!ct || (t && ct != t)) return kDecErr;
            t = ct;
        }
        if (!t) return kDecErr;
        // The elements go into v before the dimensions are read, so each error return below leaves
        // the array with an owner.
        CHECK(variantElements(*elems, t, v));
        std::vector<UA_UInt32> d;
        size_t product = 1;
        for (const Element &c : dims->children) {
            UA_Int32 x = 0;
            if (!parseInteger(c.text, &x) || x < 0) return kDecErr;
            d.push_back(static_cast<UA_UInt32>(x));
            // The dimensions must multiply to the number of elements: 2 and 3 need six of them.
            // The checked multiplication stops huge dimensions from wrapping round to a product
            // that happens to match.
            if (__builtin_mul_overflow(product, static_cast<size_t>(x), &product)) return kDecErr;
        }
        if (product != v->arrayLength) return kDecErr;
        void *dd = nullptr;
        // UA_Array_copy makes a heap copy that v can own, since the vector is gone at the end of
        // this block. d has at least one entry because empty Dimensions were refused above.
        CHECK(UA_Array_copy(d.data(), d.size(), &dd, &UA_TYPES[UA_TYPES_UINT32]));
        v->arrayDimensions = static_cast<UA_UInt32 *>(dd);
        v->arrayDimensionsSize = d.size();
    } else if (inner.name.rfind("ListOf", 0) == 0) {
        // Skips the six characters of ListOf, so ListOfInt32 looks up Int32.
        const UA_DataType *t = builtinByName(std::string_view(inner.name).substr(6));
        if (!t) return kDecErr;
        CHECK(variantElements(inner, t, v));
    } else {
        const UA_DataType *t = builtinByName(inner.name);
        if (!t) return kDecErr;
        void *data = nullptr;
        CHECK(newValue(t, &data));
        // Type and data are set before the content is decoded, so that a failure further down
        // releases the new value together with v.
        v->type = t;
        v->data = data;
        CHECK(content(inner, data, t));
        // Must come after content(), which fills in the ExtensionObject. A decoded structure then
        // becomes the value of the Variant itself; elements of lists and matrices stay
        // ExtensionObjects.
        unwrapExtensionObject(v);
    }
    return leave();
}

UA_StatusCode Decoder::members(const Element &e, void *p, const UA_DataType *t) {
    if (t->typeKind == UA_DATATYPEKIND_UNION) {
        const Element *sw = e.child("SwitchField");
        UA_UInt32 s = 0;
        // A missing SwitchField leaves s at 0 and leads to the search below, while one that is
        // present but not a number is an error.
        if (sw && !parseInteger(sw->text, &s)) return kDecErr;
        if (s > t->membersSize) return kDecErr;
        if (s == 0) {
            // Without a switch field the first member element that is present is chosen.
            for (UA_UInt32 i = 0; i < t->membersSize && !sw; ++i)
                if (t->members[i].memberName && e.child(t->members[i].memberName)) {
                    // The switch counts from 1, so the member at index 0 gives 1. An explicit
                    // SwitchField of 0 keeps the loop from running and means no member, even if
                    // member elements are present.
                    s = i + 1;
                    break;
                }
            if (s == 0) return kGood;
        }
        const UA_DataTypeMember *m = &t->members[s - 1];
        const Element *me = e.child(m->memberName ? m->memberName : "");
        *ua::detail::unionSwitch(p) = s;
        // The switch is stored first, so clearing after a failure knows which member is in use. A
        // chosen member without an element stays zeroed, as the encoder leaves out a null array.
        if (!me) return kGood;
        void *at = ua::detail::unionMember(t, p, s - 1);
        if (m->isArray) return arrayOf(*me, ua::detail::arrayCount(at), ua::detail::arrayData(at), m->memberType);
        return content(*me, at, m->memberType);
    }
    return ua::detail::forEachStructMember(t, p, [&](ua::detail::MemberAt ma) -> UA_StatusCode {
        const UA_DataTypeMember *m = ma.member;
        const Element *me = e.child(m->memberName ? m->memberName : "");
        if (!me) return kGood;
        if (m->isArray) return arrayOf(*me, ua::detail::arrayCount(ma.at), ua::detail::arrayData(ma.at), m->memberType);
        if (m->isOptional) {
            // Charged and allocated like other heap values, and stored in the member slot before
            // its content is decoded, so that the structure owns it if that fails.
            CHECK(take(1, m->memberType->memSize));
            void *v = UA_new(m->memberType);
            if (!v) return UA_STATUSCODE_BADOUTOFMEMORY;
            *static_cast<void **>(ma.at) = v;
            return content(*me, v, m->memberType);
        }
        return content(*me, ma.at, m->memberType);
    });
}

UA_StatusCode Decoder::content(const Element &e, void *p, const UA_DataType *t) {
    bool parsed = false;
    // visitInteger only tells whether the kind is an integer, so the outcome of parsing comes back
    // through the captured flag. Testing one without the other would take bad digits for success.
    if (visitInteger(t, p, [&](auto *x) { parsed = parseInteger(e.text, x); })) return parsed ? kGood : kDecErr;
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: {
        std::string_view s = trimmed(e.text);
        if (s == "true" || s == "1")
            *static_cast<UA_Boolean *>(p) = true;
        else if (s == "false" || s == "0")
            *static_cast<UA_Boolean *>(p) = false;
        else
            return kDecErr;
        return kGood;
    }
    case UA_DATATYPEKIND_FLOAT: return parseFloating(e.text, static_cast<UA_Float *>(p)) ? kGood : kDecErr;
    case UA_DATATYPEKIND_DOUBLE: return parseFloating(e.text, static_cast<UA_Double *>(p)) ? kGood : kDecErr;
    case UA_DATATYPEKIND_STRING:
    // Not trimmed, as white space is part of a string value.
    case UA_DATATYPEKIND_XMLELEMENT: return ua::detail::copyText(e.text, static_cast<UA_String *>(p));
    case UA_DATATYPEKIND_DATETIME:
        return ua::detail::parseDateTime(trimmed(e.text), static_cast<UA_DateTime *>(p)) ? kGood : kDecErr;
    case UA_DATATYPEKIND_GUID: {
        // The String element is required here, whereas a NodeId without its Identifier simply
        // stays null.
        const Element *s = e.child("String");
        if (!s || !ua::detail::parseGuid(trimmed(s->text), static_cast<UA_Guid *>(p))) return kDecErr;
        return kGood;
    }
    case UA_DATATYPEKIND_BYTESTRING: {
        // Base64 text may be broken into lines or indented, so white space is dropped everywhere
        // and not only at the ends.
        std::string compact;
        for (char c : e.text)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
        std::string bytes;
        if (!ua::detail::base64Decode(compact, &bytes)) return kDecErr;
        return ua::detail::copyText(bytes, static_cast<UA_ByteString *>(p));
    }
    case UA_DATATYPEKIND_NODEID: return nodeIdOf(&e, static_cast<UA_NodeId *>(p));
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        const Element *ident = e.child("Identifier");
        if (!ident) return kGood;
        UA_String str = {ident->text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(ident->text.data()))};
        return UA_ExpandedNodeId_parse(static_cast<UA_ExpandedNodeId *>(p), str) == kGood ? kGood : kDecErr;
    }
    case UA_DATATYPEKIND_STATUSCODE: {
        const Element *code = e.child("Code");
        // Without a Code element the zeroed value stays, and 0 is the Good status.
        if (code && !parseInteger(code->text, static_cast<UA_StatusCode *>(p))) return kDecErr;
        return kGood;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<UA_QualifiedName *>(p);
        if (const Element *ns = e.child("NamespaceIndex"); ns && !parseInteger(ns->text, &q->namespaceIndex))
            return kDecErr;
        if (const Element *name = e.child("Name")) return ua::detail::copyText(name->text, &q->name);
        return kGood;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *l = static_cast<UA_LocalizedText *>(p);
        if (const Element *m = e.child("Locale")) CHECK(ua::detail::copyText(m->text, &l->locale));
        if (const Element *m = e.child("Text")) CHECK(ua::detail::copyText(m->text, &l->text));
        return kGood;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *eo = static_cast<UA_ExtensionObject *>(p);
        const Element *body = e.child("Body");
        // Until it is moved into eo or cleared, typeId belongs to this function. Each return below
        // has to do one of the two.
        UA_NodeId typeId = UA_NODEID_NULL;
        CHECK(nodeIdOf(e.child("TypeId"), &typeId));
        if (!body || body->children.empty()) {
            eo->encoding = UA_EXTENSIONOBJECT_ENCODED_NOBODY;
            // A plain struct assignment moves the id: eo owns its memory from here on, so typeId
            // must not be cleared as well.
            eo->content.encoded.typeId = typeId;
            return kGood;
        }
        if (body->children.size() != 1) {
            UA_NodeId_clear(&typeId);
            return kDecErr;
        }
        const Element &inner = body->children[0];
        // The lookup decides the form of the result. A known type is decoded into a structure, an
        // unknown one keeps its body as bytes when the element is ByteString and as XML text
        // otherwise.
        const UA_DataType *bt = findType(&typeId, custom);
        if (!bt && inner.name == "ByteString") {
            eo->encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
            eo->content.encoded.typeId = typeId;
            // Encoding and id are in place before the body is read, so clearing eo after bad
            // Base64 also releases the id.
            return content(inner, &eo->content.encoded.body, &UA_TYPES[UA_TYPES_BYTESTRING]);
        }
        if (!bt) {
            // Unknown type: the body element is kept as it was written.
            eo->encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
            eo->content.encoded.typeId = typeId;
            // begin and end delimit the element in the source with end exclusive: offsets 40 and
            // 65 give 25 characters. Copying from the source keeps the original markup, which the
            // tree of elements does not hold as text.
            return ua::detail::copyText(source.substr(inner.begin, inner.end - inner.begin), &eo->content.encoded.body);
        }
        // The id was needed only for the lookup. The decoded form refers to the type by its
        // descriptor, so the id is released before the steps that can fail.
        UA_NodeId_clear(&typeId);
        CHECK(enter());
        CHECK(take(1, bt->memSize));
        void *data = UA_new(bt);
        if (!data) return UA_STATUSCODE_BADOUTOFMEMORY;
        // The three fields are set before content() runs, so that on failure clearing eo finds the
        // type and frees data with everything decoded so far.
        eo->encoding = UA_EXTENSIONOBJECT_DECODED;
        eo->content.decoded.type = bt;
        eo->content.decoded.data = data;
        CHECK(content(inner, data, bt));
        return leave();
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *d = static_cast<UA_DataValue *>(p);
        CHECK(enter());
        if (const Element *v = e.child("Value")) {
            CHECK(variant(*v, &d->value));
            // An empty Value element counts as no value, which mirrors the encoder leaving out a
            // Variant without a type.
            d->hasValue = d->value.type != nullptr;
        }
        if (const Element *m = e.child("StatusCode")) {
            CHECK(content(*m, &d->status, &UA_TYPES[UA_TYPES_STATUSCODE]));
            d->hasStatus = true;
        }
        struct Stamp {
            const char *name;
            UA_DateTime *at;
            int flag;
        };
        // Both timestamps share one parsing path, and the number in flag picks the has field to
        // set. That field is set only after the text has been parsed.
        for (const Stamp &s :
             {Stamp{"SourceTimestamp", &d->sourceTimestamp, 0}, Stamp{"ServerTimestamp", &d->serverTimestamp, 1}}) {
            const Element *m = e.child(s.name);
            if (!m) continue;
            if (!ua::detail::parseDateTime(trimmed(m->text), s.at)) return kDecErr;
            if (s.flag == 0)
                d->hasSourceTimestamp = true;
            else
                d->hasServerTimestamp = true;
        }
        if (const Element *m = e.child("SourcePicoseconds")) {
            if (!parseInteger(m->text, &d->sourcePicoseconds)) return kDecErr;
            d->hasSourcePicoseconds = true;
        }
        if (const Element *m = e.child("ServerPicoseconds")) {
            if (!parseInteger(m->text, &d->serverPicoseconds)) return kDecErr;
            d->hasServerPicoseconds = true;
        }
        return leave();
    }
    case UA_DATATYPEKIND_VARIANT: return variant(e, static_cast<UA_Variant *>(p));
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        auto *d = static_cast<UA_DiagnosticInfo *>(p);
        CHECK(enter());
        // Each field is independent of the others: an absent element leaves both the value and its
        // has flag zero, and the flag is set once the value has been read.
        if (const Element *m = e.child("SymbolicId")) {
            if (!parseInteger(m->text, &d->symbolicId)) return kDecErr;
            d->hasSymbolicId = true;
        }
        if (const Element *m = e.child("NamespaceUri")) {
            if (!parseInteger(m->text, &d->namespaceUri)) return kDecErr;
            d->hasNamespaceUri = true;
        }
        if (const Element *m = e.child("Locale")) {
            if (!parseInteger(m->text, &d->locale)) return kDecErr;
            d->hasLocale = true;
        }
        if (const Element *m = e.child("LocalizedText")) {
            if (!parseInteger(m->text, &d->localizedText)) return kDecErr;
            d->hasLocalizedText = true;
        }
        if (const Element *m = e.child("AdditionalInfo")) {
            CHECK(ua::detail::copyText(m->text, &d->additionalInfo));
            d->hasAdditionalInfo = true;
        }
        if (const Element *m = e.child("InnerStatusCode")) {
            CHECK(content(*m, &d->innerStatusCode, &UA_TYPES[UA_TYPES_STATUSCODE]));
            d->hasInnerStatusCode = true;
        }
        if (const Element *m = e.child("InnerDiagnosticInfo")) {
            UA_DiagnosticInfo *inner = nullptr;
            // The helper links the new value into d before it is filled, so a failure deeper in
            // the chain is cleaned up from the outermost value. It also charges the budget, which
            // bounds long chains together with enter().
            CHECK(newInnerDiagnosticInfo(d, t, &inner));
            CHECK(content(*m, inner, t));
        }
        return leave();
    }
    case UA_DATATYPEKIND_ENUM: {
        std::string_view s = trimmed(e.text);
        size_t us = s.rfind('_');
        auto *out = static_cast<UA_Int32 *>(p);
        // Takes the digits behind the last underscore, or the whole text when there is none:
        // Running_3 and 3 both give 3. The name in front of the number is not compared with the
        // members.
        if (parseInteger(us == std::string_view::npos ? s : s.substr(us + 1), out)) return kGood;
        // Reached when the last part is not a number, as with a bare Running or a name like
        // Not_Ready; then the full text must equal a member name.
        for (UA_UInt32 i = 0; i < t->membersSize; ++i)
            if (t->members[i].memberName && s == t->members[i].memberName) {
                *out = t->members[i].value;
                return kGood;
            }
        return kDecErr;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: {
        // Pairs with the leave() below for each structure or union, so siblings do not add up and
        // only real nesting counts towards maxDepth.
        CHECK(enter());
        CHECK(members(e, p, t));
        return leave();
    }
    default: return kDecErr;
    }
}

} // namespace

extern "C" {

// Expands to UA_encodeXml and UA_calcSizeXml. The macro uses the plain name Encoder, so it has to
// stand behind the struct above. The size function does the complete encoding and returns its
// length, so asking for the size first costs the work twice.
UA_TEXTCODEC_ENCODE_FUNCTIONS(Xml)

UA_StatusCode UA_decodeXml(const UA_ByteString *src, void *dst, const UA_DataType *type,
                           const UA_DecodeXmlOptions *options) {
    // The wrapper checks the arguments, zeroes dst, applies the options and clears dst on any
    // failure, so the lambda just reports a status. It also turns an exhausted heap in parser or
    // decoder into a status, so no bad_alloc leaves through the C interface.
    return decodeFromText<Decoder>(src, dst, type, options, [&](Decoder &dec) {
        dec.source = ua::detail::view(*src);
        Element root;
        // A level of values takes up to four levels of elements (Variant, Value, list, element).
        if (!ua::xml::parse(dec.source, &root, 4 * dec.maxDepth + 8)) return kDecErr;
        // The decoder copies what it keeps out of the tree, so root may go away on return.
        return dec.content(root, dst, type);
    });
}

} // extern "C"
