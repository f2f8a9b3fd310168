// The NodeSet2 loader: reads a UANodeSet XML document with libxml2 into the node store.
#include "server/server_internal.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

using namespace ua::server;

namespace {

// The node's rare members for a change. Throws std::bad_alloc.
Node::Rare &rareOf(Node *node) {
    // A null result becomes std::bad_alloc, so callers can use the returned reference without a
    // check; loadNodesetDocument turns the exception into a status code.
    Node::Rare *r = node->rareForWrite();
    if (!r) throw std::bad_alloc();
    return *r;
}

// 256 MiB is 268435456 bytes, which still fits an int. The parser call casts the length to int and
// depends on this limit.
constexpr size_t maxDocumentSize = 256u * 1024u * 1024u;
// Bounds the recursion between decodeScalar, decodeVariant and the structure decoders. A value
// nested deeper than this fails to decode.
constexpr int maxValueDepth = 32;

// The document as a light tree: elements with their attributes and their own text, all kept in
// one arena (far fewer allocations than a DOM).
struct XAttr {
    // Both views point into the arena of the TreeBuilder, so they are valid only as long as that
    // builder lives.
    std::string_view name;
    std::string_view value;
};
// Children form a singly linked list from first through next. The last pointer makes appending a
// child constant time and keeps document order. Nodes come from the arena, which runs no
// destructors, so members must not own memory.
struct XNode {
    std::string_view name;
    XNode *first = nullptr;
    XNode *last = nullptr;
    XNode *next = nullptr;
    XAttr *attrs = nullptr;
    size_t attrsSize = 0;
    // Filled in when the element ends. It holds the element's own character data, not the text of
    // its children.
    std::string_view text;
};

// Bump allocator: pieces are cut from the current block one after another and are released
// together when the arena is destroyed. Single pieces cannot be freed, and destructors of the
// objects placed in it do not run.
class Arena {
public:
    void *alloc(size_t n, size_t align = alignof(std::max_align_t)) {
        // The threshold is 262144 bytes, a quarter of a block. Without this branch a piece larger
        // than a block would not fit, and a merely large one could waste much of the current
        // block.
        if (n > blockSize_ / 4) { // a large piece gets a block of its own
            big_.emplace_back(new char[n]);
            return big_.back().get();
        }
        // Rounds the offset up to the alignment: with used_ at 13 and an alignment of 8, (13 + 7)
        // / 8 * 8 gives 16.
        used_ = (used_ + align - 1) / align * align;
        // The emptiness test covers the first allocation, when there is no block yet. When the
        // piece does not fit, the rest of the old block stays unused and the offset restarts at 0
        // in the new one.
        if (blocks_.empty() || used_ + n > blockSize_) {
            blocks_.emplace_back(new char[blockSize_]);
            used_ = 0;
        }
        char *p = blocks_.back().get() + used_;
        used_ += n;
        return p;
    }
    // The copy is not null-terminated, so users must go by the length of the view. Empty input
    // takes no arena space and gives a view with a null pointer.
    std::string_view copy(const char *s, size_t n) {
        if (n == 0) return {};
        auto *p = static_cast<char *>(alloc(n, 1));
        std::memcpy(p, s, n);
        return {p, n};
    }
    template <typename T>
    T *make() {
        // The parentheses value-initialise the object. T should need no destructor, because the
        // arena releases raw bytes.
        return new (alloc(sizeof(T), alignof(T))) T();
    }

private:
    static constexpr size_t blockSize_ = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::unique_ptr<char[]>> big_;
    size_t used_ = 0;
};

// State shared by the parser callbacks. The open and texts vectors are parallel stacks: entry i of
// texts collects the character data of element i of open. The bottom entry is the artificial root,
// whose first child becomes the document element. Since open holds a pointer to the builder's own
// root, the object must stay at its address.
struct TreeBuilder {
    Arena arena;
    XNode root;
    std::vector<XNode *> open{&root};
    std::vector<std::string> texts{std::string()};
    size_t depth = 0;
    bool tooDeep = false;
};

// Receives the libxml2 SAX2 start event and uses the local name alone, so namespace prefixes do
// not matter to later lookups. It appends the new node to its parent and pushes it on both stacks,
// which onEnd pops again.
void onStart(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *, int, const xmlChar **,
             int nbAttributes, int, const xmlChar **attributes) {
    auto *b = static_cast<TreeBuilder *>(ctx);
    // The artificial root is counted too, so 256 nested elements are accepted and the 257th sets
    // the flag. From then on the stacks no longer match the document, which is why the caller
    // discards the whole tree when tooDeep is set.
    if (b->open.size() > 256) {
        b->tooDeep = true;
        return;
    }
    XNode *n = b->arena.make<XNode>();
    // Names and values are copied into the arena because the parser's own buffers are not kept for
    // the life of the tree.
    n->name = b->arena.copy(reinterpret_cast<const char *>(localname),
                            std::strlen(reinterpret_cast<const char *>(localname)));
    if (nbAttributes > 0) {
        n->attrs =
            static_cast<XAttr *>(b->arena.alloc(sizeof(XAttr) * static_cast<size_t>(nbAttributes), alignof(XAttr)));
        n->attrsSize = static_cast<size_t>(nbAttributes);
        // libxml2 passes five pointers for each attribute: local name, prefix, URI, start of value
        // and end of value. For attribute 1 the name is therefore at index 5 and the value runs
        // from index 8 to index 9. The value is not null-terminated, so its length is the
        // difference of the two pointers.
        for (int i = 0; i < nbAttributes; i++) {
            const char *an = reinterpret_cast<const char *>(attributes[5 * i]);
            const char *vb = reinterpret_cast<const char *>(attributes[5 * i + 3]);
            const char *ve = reinterpret_cast<const char *>(attributes[5 * i + 4]);
            new (&n->attrs[i])
                XAttr{b->arena.copy(an, std::strlen(an)), b->arena.copy(vb, static_cast<size_t>(ve - vb))};
        }
    }
    // The parent is the innermost open element; for the document element that is the artificial
    // root.
    XNode *parent = b->open.back();
    if (parent->last)
        parent->last->next = n;
    else
        parent->first = n;
    parent->last = n;
    b->open.push_back(n);
    b->texts.emplace_back();
}

void onEnd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto *b = static_cast<TreeBuilder *>(ctx);
    // Keeps the artificial root and its text buffer on the stacks even when end events outnumber
    // pushes, as happens after the depth limit was hit. The other callbacks rely on back() being
    // valid.
    if (b->open.size() <= 1) return;
    XNode *n = b->open.back();
    std::string &t = b->texts.back();
    // The text is complete only now, since it may have arrived in several pieces, so this is the
    // point where it moves from the growing string into the arena.
    n->text = b->arena.copy(t.data(), t.size());
    b->open.pop_back();
    b->texts.pop_back();
}

// The parser may split one text into several calls, so pieces are appended. It also serves as the
// CDATA handler, which makes CDATA and plain text indistinguishable afterwards.
void onCharacters(void *ctx, const xmlChar *ch, int len) {
    auto *b = static_cast<TreeBuilder *>(ctx);
    b->texts.back().append(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
}

// Swallows the parser's messages; a malformed document is noticed through the return value of the
// parse call instead.
void onMessage(void *, const char *, ...) {}

std::string_view name(const XNode *n) { return n->name; }

// Accepts null, which lets child and the loops over children work on a missing element as if it
// had no children.
const XNode *firstElement(const XNode *n) { return n ? n->first : nullptr; }

const XNode *nextElement(const XNode *n) { return n->next; }

// Returns the first match in document order, or null when there is none or when n itself is null.
// The comparison is case-sensitive, unlike childNoCase.
const XNode *child(const XNode *n, std::string_view nm) {
    for (const XNode *c = firstElement(n); c; c = nextElement(c))
        if (name(c) == nm) return c;
    return nullptr;
}

// Child by name ignoring the case of ASCII letters (field names of structures).
const XNode *childNoCase(const XNode *n, std::string_view nm) {
    for (const XNode *c = firstElement(n); c; c = nextElement(c)) {
        std::string_view cn = name(c);
        // Comparing lengths first is cheap and keeps the index into nm below within range.
        if (cn.size() != nm.size()) continue;
        bool eq = true;
        // The casts to unsigned char are needed because std::tolower is undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        for (size_t i = 0; i < cn.size() && eq; i++)
            eq = std::tolower(static_cast<unsigned char>(cn[i])) == std::tolower(static_cast<unsigned char>(nm[i]));
        if (eq) return c;
    }
    return nullptr;
}

// Null gives an empty string, so the result of child can be passed in directly without a test.
std::string text(const XNode *n) { return n ? std::string(n->text) : std::string(); }

// Strips the four XML whitespace characters from both ends: " 12\n" becomes "12". Text made of
// whitespace alone becomes empty.
std::string trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Returns false and leaves out untouched when the attribute is absent, so a caller that reuses its
// string must clear it. An attribute that is present but empty returns true with an empty string.
bool attr(const XNode *n, const char *nm, std::string &out) {
    std::string_view key(nm);
    for (size_t i = 0; i < n->attrsSize; i++) {
        if (n->attrs[i].name == key) {
            out.assign(n->attrs[i].value);
            return true;
        }
    }
    return false;
}

// Makes a heap copy owned by the UA_String, to be released by the matching UA clear function. An
// empty input gets the sentinel pointer with length 0, which marks a string that is present but
// empty, as opposed to a null one.
UA_String toUaString(const std::string &s) {
    UA_String r{};
    if (s.empty()) {
        r.data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
        return r;
    }
    r.data = static_cast<UA_Byte *>(std::malloc(s.size()));
    if (!r.data) throw std::bad_alloc();
    std::memcpy(r.data, s.data(), s.size());
    r.length = s.size();
    return r;
}

// Holds the state of loading one document. The steps share the lists refs, values and definitions:
// readNode fills them, and load works through them once the nodes are in the server's store.
// Memory failures are thrown, while decoding errors are noted in status and loading goes on.
struct Loader {
    UA_Server *server;
    bool ns0;
    // Translates a namespace index of the document to the server's index. Slot 0 is namespace 0 in
    // both; load appends one entry for each URI in NamespaceUris, so the first URI is index 1.
    std::vector<UA_UInt16> nsMap{0};
    std::unordered_map<std::string, std::string> aliases;
    // Once set to an error it is not reset to good, so a problem in one element shows in the final
    // result although the remaining elements were still processed.
    UA_StatusCode status = UA_STATUSCODE_GOOD;

    // With nsMap {0, 3}, index 1 gives 3. Index 2 is not declared, so it records a decoding error
    // and gives 0.
    UA_UInt16 mapNs(UA_UInt32 idx) {
        if (idx < nsMap.size()) return nsMap[idx];
        status = UA_STATUSCODE_BADDECODINGERROR;
        return 0;
    }

    // Accepts either an alias or the text form of an id. An alias is replaced once, not
    // repeatedly, and its index is translated like that of a directly written id. With nsMap {0,
    // 3}, "ns=1;i=5" ends up as ns=3;i=5. On success the id may own memory that the caller must
    // clear.
    bool parseNodeId(std::string s, UA_NodeId *id) {
        s = trim(s);
        auto al = aliases.find(s);
        if (al != aliases.end()) s = al->second;
        // The UA_String borrows the characters of s, which is a local copy and stays alive through
        // the parse.
        UA_String str = UA_STRING(const_cast<char *>(s.c_str()));
        if (UA_NodeId_parse(id, str) != UA_STATUSCODE_GOOD) return false;
        id->namespaceIndex = mapNs(id->namespaceIndex);
        return true;
    }

    bool parseQualifiedName(const std::string &s, UA_QualifiedName *qn) {
        // "n:Name": only a leading decimal number before the first colon is a namespace.
        size_t colon = s.find(':');
        // The defaults stand for a name without a prefix: namespace 0 and the whole text as the
        // name.
        UA_UInt32 ns = 0;
        size_t start = 0;
        if (colon != std::string::npos && colon > 0) {
            bool digits = true;
            for (size_t i = 0; i < colon; i++) digits &= std::isdigit(static_cast<unsigned char>(s[i])) != 0;
            // At most five digits are accepted, enough for a 16-bit index. "1:Motor" gives
            // document index 1 and the name "Motor", while "Axis:X" stays whole in namespace 0.
            if (digits && colon < 6) {
                ns = static_cast<UA_UInt32>(std::strtoul(s.c_str(), nullptr, 10));
                start = colon + 1;
            }
        }
        qn->namespaceIndex = mapNs(ns);
        qn->name = toUaString(s.substr(start));
        return true;
    }

    void localizedText(const XNode *n, UA_LocalizedText *lt) {
        // Frees what an earlier element of the same kind left behind. It also means that lt must
        // be initialised memory. Without a Locale attribute the locale stays null.
        UA_LocalizedText_clear(lt);
        std::string loc;
        if (attr(n, "Locale", loc)) lt->locale = toUaString(loc);
        lt->text = toUaString(text(n));
    }

    // ---- values -------------------------------------------------------------------------------

    const UA_DataType *typeByName(std::string_view nm) {
        // Built once, on the first call, and shared by later loads. The keys are the type names of
        // the built-in table; emplace keeps the first entry if a name occurs twice.
        static const std::unordered_map<std::string, const UA_DataType *> byName = [] {
            std::unordered_map<std::string, const UA_DataType *> m;
            for (size_t i = 0; i < UA_TYPES_COUNT; i++) m.emplace(UA_TYPES[i].typeName, &UA_TYPES[i]);
            return m;
        }();
        auto it = byName.find(std::string(nm));
        return it == byName.end() ? nullptr : it->second;
    }

    // Finds the type description for the id in an extension object. The XML encoding id, the
    // binary encoding id and the id of the data type itself are accepted. Types added to the
    // server are searched before the built-in table; the result points into those tables and is
    // not owned by the caller.
    const UA_DataType *typeOfEncoding(const UA_NodeId &id) {
        const UA_DataTypeArray *custom =
            server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
        for (const UA_DataTypeArray *a = custom; a; a = a->next)
            for (size_t i = 0; i < a->typesSize; i++)
                if (UA_NodeId_equal(&a->types[i].xmlEncodingId, &id) ||
                    UA_NodeId_equal(&a->types[i].binaryEncodingId, &id) || UA_NodeId_equal(&a->types[i].typeId, &id))
                    return &a->types[i];
        // The built-in table is searched just for ids of namespace 0, which spares a full scan for
        // others.
        if (id.namespaceIndex == 0) {
            for (size_t i = 0; i < UA_TYPES_COUNT; i++)
                if (UA_NodeId_equal(&UA_TYPES[i].xmlEncodingId, &id) ||
                    UA_NodeId_equal(&UA_TYPES[i].binaryEncodingId, &id) || UA_NodeId_equal(&UA_TYPES[i].typeId, &id))
                    return &UA_TYPES[i];
        }
        return nullptr;
    }

    // Decodes one element into dst according to the type's kind. The memory must be zeroed
    // beforehand, because absent children leave their members as they are. When it returns false,
    // dst may be partly filled, and the owner has to clear it with the type.
    bool decodeScalar(const XNode *n, const UA_DataType *type, void *dst, int depth) {
        // Nested decoders hand on a growing depth, so a deeply nested value ends here instead of
        // exhausting the stack.
        if (depth > maxValueDepth) return false;
        std::string t;
        auto num = [&]() -> std::string { return trim(text(n)); };
        switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: {
            t = num();
            *static_cast<UA_Boolean *>(dst) = t == "true" || t == "1";
            return true;
        }
        case UA_DATATYPEKIND_SBYTE:
            *static_cast<UA_SByte *>(dst) = static_cast<UA_SByte>(std::strtol(num().c_str(), nullptr, 10));
            return true;
        case UA_DATATYPEKIND_BYTE:
            *static_cast<UA_Byte *>(dst) = static_cast<UA_Byte>(std::strtoul(num().c_str(), nullptr, 10));
            return true;
        case UA_DATATYPEKIND_INT16:
            *static_cast<UA_Int16 *>(dst) = static_cast<UA_Int16>(std::strtol(num().c_str(), nullptr, 10));
            return true;
        case UA_DATATYPEKIND_UINT16:
            *static_cast<UA_UInt16 *>(dst) = static_cast<UA_UInt16>(std::strtoul(num().c_str(), nullptr, 10));
            return true;
        case UA_DATATYPEKIND_ENUM:
        case UA_DATATYPEKIND_INT32: {
            t = num();
            size_t us = t.rfind('_'); // enumerations are written Name_Value
            // The part after the last underscore is taken: "Max_Speed_3" gives "3". Text without
            // an underscore is parsed as a plain number.
            if (us != std::string::npos) t = t.substr(us + 1);
            *static_cast<UA_Int32 *>(dst) = static_cast<UA_Int32>(std::strtol(t.c_str(), nullptr, 10));
            return true;
        }
        case UA_DATATYPEKIND_UINT32:
            *static_cast<UA_UInt32 *>(dst) = static_cast<UA_UInt32>(std::strtoul(num().c_str(), nullptr, 10));
            return true;
        case UA_DATATYPEKIND_INT64:
            *static_cast<UA_Int64 *>(dst) = std::strtoll(num().c_str(), nullptr, 10);
            return true;
        case UA_DATATYPEKIND_UINT64:
            *static_cast<UA_UInt64 *>(dst) = std::strtoull(num().c_str(), nullptr, 10);
            return true;
        case UA_DATATYPEKIND_FLOAT:
        case UA_DATATYPEKIND_DOUBLE: {
            t = num();
            // The first three forms are the XML Schema spellings of the special values, so they
            // are compared exactly before strtod sees the text.
            double d = t == "INF"    ? INFINITY
                       : t == "-INF" ? -INFINITY
                       : t == "NaN"  ? NAN
                                     : std::strtod(t.c_str(), nullptr);
            if (type->typeKind == UA_DATATYPEKIND_FLOAT)
                *static_cast<UA_Float *>(dst) = static_cast<float>(d);
            else
                *static_cast<UA_Double *>(dst) = d;
            return true;
        }
        // Strings are taken untrimmed, since leading and trailing whitespace belongs to the value.
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: *static_cast<UA_String *>(dst) = toUaString(text(n)); return true;
        case UA_DATATYPEKIND_DATETIME: {
            t = num();
            UA_DateTime_parse(static_cast<UA_DateTime *>(dst), UA_STRING(const_cast<char *>(t.c_str())));
            return true;
        }
        case UA_DATATYPEKIND_GUID: {
            // The text may sit in a String child or directly in the element; both forms are read.
            const XNode *s = child(n, "String");
            t = trim(text(s ? s : n));
            return UA_Guid_parse(static_cast<UA_Guid *>(dst), UA_STRING(const_cast<char *>(t.c_str()))) ==
                   UA_STATUSCODE_GOOD;
        }
        case UA_DATATYPEKIND_BYTESTRING: {
            // Base64 text in XML is often wrapped over several lines, so whitespace is removed
            // before decoding.
            std::string b64;
            for (char c : text(n))
                if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
            UA_String in = UA_STRING(const_cast<char *>(b64.c_str()));
            return UA_ByteString_fromBase64(static_cast<UA_ByteString *>(dst), &in) == UA_STATUSCODE_GOOD;
        }
        case UA_DATATYPEKIND_NODEID: {
            // The id is normally in an Identifier child; the element's own text is the fallback.
            // parseNodeId also translates its namespace index to the server's.
            const XNode *idn = child(n, "Identifier");
            return parseNodeId(text(idn ? idn : n), static_cast<UA_NodeId *>(dst));
        }
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            const XNode *idn = child(n, "Identifier");
            auto *e = static_cast<UA_ExpandedNodeId *>(dst);
            // Just the inner node id is filled in; the namespace URI and the server index keep
            // their zeroed values.
            return parseNodeId(text(idn ? idn : n), &e->nodeId);
        }
        case UA_DATATYPEKIND_STATUSCODE: {
            // The code may sit in a Code child or directly in the element. Base 0 lets strtoul
            // accept decimal as well as 0x notation.
            const XNode *c = child(n, "Code");
            *static_cast<UA_StatusCode *>(dst) =
                static_cast<UA_StatusCode>(std::strtoul(trim(text(c ? c : n)).c_str(), nullptr, 0));
            return true;
        }
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            auto *q = static_cast<UA_QualifiedName *>(dst);
            const XNode *ni = child(n, "NamespaceIndex");
            // The index is written as a document index, so it goes through mapNs like those in
            // node ids. Without the element it is namespace 0.
            q->namespaceIndex =
                ni ? mapNs(static_cast<UA_UInt32>(std::strtoul(trim(text(ni)).c_str(), nullptr, 10))) : 0;
            q->name = toUaString(text(child(n, "Name")));
            return true;
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            auto *lt = static_cast<UA_LocalizedText *>(dst);
            // A missing Locale or Text leaves that member null, which differs from an element that
            // is present but empty.
            if (const XNode *l = child(n, "Locale")) lt->locale = toUaString(text(l));
            if (const XNode *tx = child(n, "Text")) lt->text = toUaString(text(tx));
            return true;
        }
        case UA_DATATYPEKIND_EXTENSIONOBJECT:
            return decodeExtensionObject(n, static_cast<UA_ExtensionObject *>(dst), depth);
        case UA_DATATYPEKIND_VARIANT: {
            // The content is looked for inside a Value child, or directly in the element if there
            // is none. With no typed element inside, the variant stays empty and that counts as
            // success.
            const XNode *v = child(n, "Value");
            const XNode *e = firstElement(v ? v : n);
            return !e || decodeVariant(e, static_cast<UA_Variant *>(dst), depth + 1);
        }
        case UA_DATATYPEKIND_DATAVALUE: {
            auto *dv = static_cast<UA_DataValue *>(dst);
            if (const XNode *v = child(n, "Value")) {
                const XNode *e = firstElement(v);
                // Handles a variant that brings its own Value wrapper: both Value/Int32 and
                // Value/Value/Int32 lead to the Int32 element.
                const XNode *inner = e && name(e) == "Value" ? firstElement(e) : e;
                if (inner && decodeVariant(inner, &dv->value, depth + 1)) dv->hasValue = true;
            }
            return true;
        }
        case UA_DATATYPEKIND_DIAGNOSTICINFO: return true;
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT: return decodeStructure(n, type, dst, depth);
        case UA_DATATYPEKIND_UNION: {
            auto *base = static_cast<UA_Byte *>(dst);
            const XNode *sw = child(n, "SwitchField");
            UA_UInt32 selected = sw ? static_cast<UA_UInt32>(std::strtoul(trim(text(sw)).c_str(), nullptr, 10)) : 0;
            // The switch field counts members from 1, so 2 selects members[1], and 0 means that no
            // member is set. An absent, zero or out-of-range selector leaves the union empty.
            if (selected == 0 || selected > type->membersSize) return true;
            const UA_DataTypeMember &m = type->members[selected - 1];
            const XNode *f = childNoCase(n, m.memberName);
            // The selector is written after this test, so a union whose selected field is missing
            // stays in the zeroed state rather than claiming a member without data.
            if (!f) return true;
            *reinterpret_cast<UA_UInt32 *>(base) = selected;
            // In a union the padding is the offset from the start of the union, not the gap after
            // the previous member as in decodeStructure.
            void *p = base + m.padding;
            if (m.isArray) return decodeArrayField(f, m.memberType, p, depth);
            return decodeScalar(f, m.memberType, p, depth + 1);
        }
        default: return false;
        }
    }

    // Decodes the children of f into an array member of a structure or union. It makes two passes:
    // one counts the elements for the allocation, the second decodes them.
    bool decodeArrayField(const XNode *f, const UA_DataType *mt, void *p, int depth) {
        size_t count = 0;
        for (const XNode *e = firstElement(f); e; e = nextElement(e)) count++;
        // An array member is laid out as a size_t length followed directly by the data pointer,
        // and p points at the length.
        auto *sizeP = static_cast<size_t *>(p);
        void **dataP = reinterpret_cast<void **>(sizeP + 1);
        void *arr = UA_Array_new(count, mt);
        if (!arr) throw std::bad_alloc();
        *sizeP = count;
        *dataP = arr;
        // Length and pointer are already stored at this point, so when an element fails the
        // owner's clear still finds the array and frees it.
        size_t i = 0;
        for (const XNode *e = firstElement(f); e; e = nextElement(e), i++)
            if (!decodeScalar(e, mt, static_cast<UA_Byte *>(arr) + i * mt->memSize, depth + 1)) return false;
        return true;
    }

    // Walks the C layout of the type, with p advancing over padding and size of each member
    // whether or not its element exists. For an Int32 followed by a Double with padding 4, p goes
    // 0, 4, 8, so the Double is written at offset 8. Skipping an advance would shift the members
    // after it.
    bool decodeStructure(const XNode *n, const UA_DataType *type, void *dst, int depth) {
        auto *p = static_cast<UA_Byte *>(dst);
        for (UA_UInt32 i = 0; i < type->membersSize; i++) {
            const UA_DataTypeMember &m = type->members[i];
            p += m.padding;
            // Looked up by name, so the order of elements in the document need not match the order
            // of members. A missing element leaves the member zeroed.
            const XNode *f = childNoCase(n, m.memberName);
            if (m.isArray) {
                if (f && !decodeArrayField(f, m.memberType, p, depth)) return false;
                // An array member takes up its length and its pointer, whatever the number of
                // elements.
                p += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                if (f) {
                    // An optional member is stored as a pointer, with null meaning absent. The
                    // pointer is put in place before decoding, so that clearing the structure
                    // after a failure also frees this value.
                    void *v = UA_new(m.memberType);
                    if (!v) throw std::bad_alloc();
                    *reinterpret_cast<void **>(p) = v;
                    if (!decodeScalar(f, m.memberType, v, depth + 1)) return false;
                }
                p += sizeof(void *);
            } else {
                if (f && !decodeScalar(f, m.memberType, p, depth + 1)) return false;
                p += m.memberType->memSize;
            }
        }
        return true;
    }

    // Reads TypeId and Body and tries to give the object a decoded value. Without either of them
    // the object stays empty, which is not an error. It returns false for an unreadable type id or
    // for a body of a known type that does not decode.
    bool decodeExtensionObject(const XNode *n, UA_ExtensionObject *eo, int depth) {
        const XNode *tid = child(n, "TypeId");
        const XNode *body = child(n, "Body");
        if (!tid || !body) return true;
        // The id may be wrapped in an Identifier child or be the text of TypeId itself.
        const XNode *idn = child(tid, "Identifier");
        UA_NodeId encId{};
        if (!parseNodeId(text(idn ? idn : tid), &encId)) return false;
        const UA_DataType *type = typeOfEncoding(encId);
        const XNode *content = firstElement(body);
        if (!type || !content) {
            // Unknown body: keep it as XML text.
            eo->encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
            // The id moves into the object together with any memory it owns, which is why it is
            // not cleared on this path.
            eo->content.encoded.typeId = encId;
            eo->content.encoded.body = toUaString(text(content ? content : body));
            return true;
        }
        // On this path the id was needed just for the lookup, so its memory is released before the
        // value is decoded.
        UA_NodeId_clear(&encId);
        void *v = UA_new(type);
        if (!v) throw std::bad_alloc();
        if (!decodeScalar(content, type, v, depth + 1)) {
            // Frees the block together with the members decoded so far, since eo does not own it
            // yet.
            UA_delete(v, type);
            return false;
        }
        // The extension object takes over v, so v must not be freed here afterwards.
        UA_ExtensionObject_setValue(eo, v, type);
        return true;
    }

    // e: a typed element (<Int32>, <ListOfString>, <ExtensionObject>, ...).
    bool decodeVariant(const XNode *e, UA_Variant *v, int depth) {
        // Extension objects and variants can contain each other, so this entry point checks the
        // depth as well.
        if (depth > maxValueDepth) return false;
        std::string_view nm = name(e);
        // "ListOfInt32" gives isList and the element name "Int32"; "Int32" is used as it stands.
        // For names shorter than six characters substr just returns the whole name.
        bool isList = nm.substr(0, 6) == "ListOf";
        std::string_view elem = isList ? nm.substr(6) : nm;
        const UA_DataType *type = typeByName(elem);
        if (!type) return true; // an unknown form leaves the value empty
        if (!isList) {
            if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
                UA_ExtensionObject eo{};
                if (!decodeExtensionObject(e, &eo, depth)) return false;
                // A structure of a known type is put into the variant directly, without the
                // extension object around it. The variant takes over the data, so eo is not
                // cleared.
                if (eo.encoding == UA_EXTENSIONOBJECT_DECODED) {
                    UA_Variant_setScalar(v, eo.content.decoded.data, eo.content.decoded.type);
                    return true;
                }
                // A body kept in encoded form stays an extension object. The struct is copied
                // shallowly to the heap, and its contents then belong to the variant.
                auto *heap = UA_ExtensionObject_new();
                if (!heap) throw std::bad_alloc();
                *heap = eo;
                UA_Variant_setScalar(v, heap, type);
                return true;
            }
            void *val = UA_new(type);
            if (!val) throw std::bad_alloc();
            if (!decodeScalar(e, type, val, depth + 1)) {
                UA_delete(val, type);
                return false;
            }
            UA_Variant_setScalar(v, val, type);
            return true;
        }
        size_t count = 0;
        for (const XNode *c = firstElement(e); c; c = nextElement(c)) count++;
        if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
            // An array of structures of one known type becomes an array of that type.
            std::vector<UA_ExtensionObject> eos(count);
            size_t i = 0;
            bool ok = true;
            // After the first failure the remaining elements are no longer decoded, because ok
            // short-circuits the call.
            for (const XNode *c = firstElement(e); c; c = nextElement(c), i++)
                ok = ok && decodeExtensionObject(c, &eos[i], depth + 1);
            const UA_DataType *common = nullptr;
            // An empty list has no element to take a type from, so it falls through to an
            // extension object array of length 0.
            bool same = ok && count > 0;
            // One undecoded entry or two different types are enough to keep the list as extension
            // objects. Types are compared by pointer, which suffices because typeOfEncoding
            // returns pointers into shared tables.
            for (auto &eo : eos) {
                if (eo.encoding != UA_EXTENSIONOBJECT_DECODED)
                    same = false;
                else if (!common)
                    common = eo.content.decoded.type;
                else if (common != eo.content.decoded.type)
                    same = false;
            }
            if (same) {
                auto *arr = static_cast<UA_Byte *>(UA_Array_new(count, common));
                if (!arr) throw std::bad_alloc();
                for (size_t k = 0; k < count; k++) {
                    // A shallow copy moves the structure, including pointers to nested memory,
                    // into the array. After that just the outer block is freed; UA_delete would
                    // also free the nested memory that the array now owns.
                    std::memcpy(arr + k * common->memSize, eos[k].content.decoded.data, common->memSize);
                    std::free(eos[k].content.decoded.data);
                }
                UA_Variant_setArray(v, arr, count, common);
                return true;
            }
            auto *arr = static_cast<UA_ExtensionObject *>(UA_Array_new(count, type));
            if (!arr) throw std::bad_alloc();
            // Ownership of each object moves by shallow copy, and the local vector does not clear
            // its entries.
            for (size_t k = 0; k < count; k++) arr[k] = eos[k];
            UA_Variant_setArray(v, arr, count, type);
            // The array is attached even after a failure, so the caller releases what was decoded
            // by clearing the variant.
            return ok;
        }
        void *arr = UA_Array_new(count, type);
        if (!arr) throw std::bad_alloc();
        // Attached before the elements are decoded, so an early return leaves the array with the
        // variant, where the caller's clear frees it.
        UA_Variant_setArray(v, arr, count, type);
        size_t i = 0;
        for (const XNode *c = firstElement(e); c; c = nextElement(c), i++)
            if (!decodeScalar(c, type, static_cast<UA_Byte *>(arr) + i * type->memSize, depth + 1)) return false;
        return true;
    }

    // ---- nodes --------------------------------------------------------------------------------

    struct PendingRef {
        // The three ids are owned by the entry and are released through clearRef. The source is a
        // copy of the node's id rather than a pointer to it.
        UA_NodeId source;
        UA_NodeId refType;
        UA_NodeId target;
        bool forward;
    };
    // References are collected while nodes are read and applied later, because a target may come
    // further down in the document.
    std::vector<PendingRef> refs;
    // Pairs a node with its Value element. Decoding waits until the data types are registered,
    // since a value may be a structure defined in the same document.
    std::vector<std::pair<Node *, const XNode *>> values;
    std::vector<Node *> dataTypes;

    // Elements that are not nodes, such as NamespaceUris or Aliases, give the unspecified class,
    // and load skips them.
    static UA_NodeClass classOf(std::string_view nm) {
        if (nm == "UAObject") return UA_NODECLASS_OBJECT;
        if (nm == "UAVariable") return UA_NODECLASS_VARIABLE;
        if (nm == "UAMethod") return UA_NODECLASS_METHOD;
        if (nm == "UAObjectType") return UA_NODECLASS_OBJECTTYPE;
        if (nm == "UAVariableType") return UA_NODECLASS_VARIABLETYPE;
        if (nm == "UAReferenceType") return UA_NODECLASS_REFERENCETYPE;
        if (nm == "UADataType") return UA_NODECLASS_DATATYPE;
        if (nm == "UAView") return UA_NODECLASS_VIEW;
        return UA_NODECLASS_UNSPECIFIED;
    }

    // The default applies when the attribute is absent. Present text other than "true" or "1"
    // counts as false, even if the default is true.
    static bool boolAttr(const XNode *n, const char *nm, bool def) {
        std::string s;
        if (!attr(n, nm, s)) return def;
        return s == "true" || s == "1";
    }
    // The default is for an absent attribute; text that is not a number gives 0 from strtol.
    static long numAttr(const XNode *n, const char *nm, long def) {
        std::string s;
        if (!attr(n, nm, s)) return def;
        return std::strtol(s.c_str(), nullptr, 10);
    }

    // Builds a node from its element without touching the server's store. As a side effect it
    // appends to refs, values and definitions, which load must undo if it does not keep the node.
    // It returns null, with status set, when the NodeId is missing or unreadable.
    std::unique_ptr<Node> readNode(const XNode *e, UA_NodeClass nc) {
        auto node = std::make_unique<Node>();
        node->nodeClass = nc;
        std::string s;
        if (!attr(e, "NodeId", s) || !parseNodeId(s, &node->nodeId)) {
            status = UA_STATUSCODE_BADDECODINGERROR;
            return nullptr;
        }
        // attr leaves s unchanged when the attribute is absent, and s still holds the NodeId text.
        // Without the clear that text would become the browse name.
        if (!attr(e, "BrowseName", s)) s.clear();
        parseQualifiedName(s, &node->browseName);
        node->writeMask = static_cast<UA_UInt32>(numAttr(e, "WriteMask", 0));
        // The separate flag distinguishes a restriction of 0 from no restriction attribute.
        if (attr(e, "AccessRestrictions", s)) {
            node->hasAccessRestrictions = true;
            node->accessRestrictions = static_cast<UA_UInt16>(std::strtoul(s.c_str(), nullptr, 10));
        }
        for (const XNode *c = firstElement(e); c; c = nextElement(c)) {
            std::string_view cn = name(c);
            if (cn == "DisplayName") {
                // A node may list several display names for different locales; the first one is
                // kept.
                if (!node->displayName.text.data) localizedText(c, &node->displayName);
            } else if (cn == "Description") {
                // Also keeps the first one. The check reads through rare(), and rareOf is called
                // just when there is a description to store.
                if (!node->rare().description.text.data) localizedText(c, &rareOf(node.get()).description);
            } else if (cn == "InverseName") {
                localizedText(c, &rareOf(node.get()).inverseName);
            } else if (cn == "References") {
                for (const XNode *r = firstElement(c); r; r = nextElement(r)) {
                    std::string rt;
                    PendingRef pr{};
                    // A reference that cannot be read is skipped and noted in status, while the
                    // others of the node are still collected.
                    if (!attr(r, "ReferenceType", rt) || !parseNodeId(rt, &pr.refType) ||
                        !parseNodeId(text(r), &pr.target)) {
                        status = UA_STATUSCODE_BADDECODINGERROR;
                        continue;
                    }
                    pr.forward = boolAttr(r, "IsForward", true);
                    UA_NodeId_copy(&node->nodeId, &pr.source);
                    refs.push_back(pr);
                }
            } else if (cn == "RolePermissions") {
                // Counted first, so that the array is allocated at its final size before the
                // entries are filled in.
                size_t count = 0;
                for (const XNode *r = firstElement(c); r; r = nextElement(r)) count++;
                node->rolePermissions =
                    static_cast<UA_RolePermissionType *>(UA_Array_new(count, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]));
                if (!node->rolePermissions) throw std::bad_alloc();
                node->rolePermissionsSize = count;
                size_t i = 0;
                for (const XNode *r = firstElement(c); r; r = nextElement(r), i++) {
                    node->rolePermissions[i].permissions = static_cast<UA_UInt32>(numAttr(r, "Permissions", 0));
                    parseNodeId(text(r), &node->rolePermissions[i].roleId);
                }
            } else if (cn == "Value") {
                // Only the pointers are remembered here. The node keeps its address when its
                // unique_ptr moves into the store, and the element lives as long as the tree.
                values.emplace_back(node.get(), c);
            } else if (cn == "Definition") {
                definitions.emplace_back(node.get(), c);
            }
        }
        // Without a DisplayName the browse name is used, without its namespace. A null name
        // pointer is replaced by an empty literal because std::string must not be built from a
        // null pointer.
        if (!node->displayName.text.data)
            node->displayName.text = toUaString(std::string(
                reinterpret_cast<const char *>(node->browseName.name.data ? node->browseName.name.data
                                                                          : reinterpret_cast<const UA_Byte *>("")),
                node->browseName.name.length));
        switch (nc) {
        case UA_NODECLASS_OBJECT: node->eventNotifier = static_cast<UA_Byte>(numAttr(e, "EventNotifier", 0)); break;
        case UA_NODECLASS_VIEW:
            node->eventNotifier = static_cast<UA_Byte>(numAttr(e, "EventNotifier", 0));
            node->containsNoLoops = boolAttr(e, "ContainsNoLoops", false);
            break;
        case UA_NODECLASS_VARIABLE:
        case UA_NODECLASS_VARIABLETYPE:
            // A missing or unreadable data type becomes BaseDataType, the root of the data type
            // hierarchy.
            if (!attr(e, "DataType", s) || !parseNodeId(s, &node->dataType))
                node->dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            // The default of -1 means a scalar.
            node->valueRank = static_cast<UA_Int32>(numAttr(e, "ValueRank", -1));
            if (attr(e, "ArrayDimensions", s) && !s.empty()) {
                node->hasArrayDimensions = true;
                // For "2, 3" the first round reads 2 and stops at the comma, the inner loop skips
                // the comma and the blank, and the second round reads 3.
                const char *p = s.c_str();
                while (*p) {
                    char *end = nullptr;
                    node->arrayDimensions.push_back(static_cast<UA_UInt32>(std::strtoul(p, &end, 10)));
                    // Nothing was consumed, so p would not advance and the loop would not end
                    // without this break.
                    if (end == p) break;
                    p = end;
                    while (*p == ',' || *p == ' ') p++;
                }
            }
            if (nc == UA_NODECLASS_VARIABLE) {
                // One attribute feeds both members. The byte keeps the low eight bits: 259 gives 3
                // here and 259 in accessLevelEx. The default of 1 allows reading the current
                // value.
                node->accessLevel = static_cast<UA_Byte>(numAttr(e, "AccessLevel", 1));
                node->accessLevelEx = static_cast<UA_UInt32>(numAttr(e, "AccessLevel", 1));
                node->minimumSamplingInterval =
                    std::strtod(attr(e, "MinimumSamplingInterval", s) ? s.c_str() : "0", nullptr);
                node->historizing = boolAttr(e, "Historizing", false);
            } else {
                node->isAbstract = boolAttr(e, "IsAbstract", false);
            }
            break;
        // Unlike the other flags read here, this one is true when the attribute is absent.
        case UA_NODECLASS_METHOD: node->executable = boolAttr(e, "Executable", true); break;
        case UA_NODECLASS_OBJECTTYPE:
        case UA_NODECLASS_DATATYPE: node->isAbstract = boolAttr(e, "IsAbstract", false); break;
        case UA_NODECLASS_REFERENCETYPE:
            node->isAbstract = boolAttr(e, "IsAbstract", false);
            node->symmetric = boolAttr(e, "Symmetric", false);
            break;
        default: break;
        }
        node->constructed = true;
        return node;
    }

    // Pairs a data type node with its Definition element. load reads them after the references are
    // in place, and inheritFields and registerTypes go through the same list afterwards.
    std::vector<std::pair<Node *, const XNode *>> definitions;

    // <Definition Name=".." IsUnion IsOptionSet><Field Name DataType ValueRank ArrayDimensions Value IsOptional/></Definition>
    void readDefinition(Node *node, const XNode *def) {
        // The work below depends on the node's references for the subtype tests, the base type and
        // the encoding, so the references of the document must have been added first.
        Node::Rare &rare = rareOf(node);
        bool isEnum = false;
        size_t fields = 0;
        // The first pass counts the Field elements for the allocation and looks for signs of an
        // enumeration. A field with a Value but no DataType is one.
        for (const XNode *f = firstElement(def); f; f = nextElement(f)) {
            if (name(f) != "Field") continue;
            fields++;
            std::string s;
            if (attr(f, "Value", s) && !attr(f, "DataType", s)) isEnum = true;
        }
        // Covers enumerations whose fields carry no values, or that have no fields at all.
        if (isSubtypeOf(server, node->nodeId, UA_NODEID_NUMERIC(0, UA_NS0ID_ENUMERATION))) isEnum = true;
        if (isEnum) {
            auto *ed = UA_EnumDefinition_new();
            if (!ed) throw std::bad_alloc();
            ed->fields = static_cast<UA_EnumField *>(UA_Array_new(fields, &UA_TYPES[UA_TYPES_ENUMFIELD]));
            ed->fieldsSize = fields;
            size_t i = 0;
            for (const XNode *f = firstElement(def); f; f = nextElement(f)) {
                if (name(f) != "Field") continue;
                std::string s;
                attr(f, "Name", s);
                ed->fields[i].name = toUaString(s);
                if (const XNode *d = child(f, "DisplayName")) localizedText(d, &ed->fields[i].displayName);
                if (const XNode *d = child(f, "Description")) localizedText(d, &ed->fields[i].description);
                // A field without a Value gets its position, so three such fields become 0, 1 and
                // 2.
                ed->fields[i].value = numAttr(f, "Value", static_cast<long>(i));
                i++;
            }
            // The variant takes over the definition, which is then freed with the node's rare
            // members.
            UA_Variant_setScalar(&rare.dataTypeDefinition, ed, &UA_TYPES[UA_TYPES_ENUMDEFINITION]);
            return;
        }
        auto *sd = UA_StructureDefinition_new();
        if (!sd) throw std::bad_alloc();
        // Either the attribute or descent from the Union type is enough.
        bool isUnion =
            boolAttr(def, "IsUnion", false) || isSubtypeOf(server, node->nodeId, UA_NODEID_NUMERIC(0, UA_NS0ID_UNION));
        bool anyOptional = false, anySubtyped = false;
        sd->fields = static_cast<UA_StructureField *>(UA_Array_new(fields, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
        sd->fieldsSize = fields;
        size_t i = 0;
        for (const XNode *f = firstElement(def); f; f = nextElement(f)) {
            if (name(f) != "Field") continue;
            // The index advances just for Field elements, matching the count that sized the array.
            UA_StructureField &sf = sd->fields[i++];
            std::string s;
            attr(f, "Name", s);
            sf.name = toUaString(s);
            if (!attr(f, "DataType", s) || !parseNodeId(s, &sf.dataType))
                sf.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            sf.valueRank = static_cast<UA_Int32>(numAttr(f, "ValueRank", -1));
            sf.isOptional = boolAttr(f, "IsOptional", false);
            anyOptional |= sf.isOptional;
            // This flag is not stored in the field; it influences the structure type chosen below.
            anySubtyped |= boolAttr(f, "AllowSubTypes", false);
            if (const XNode *d = child(f, "Description")) localizedText(d, &sf.description);
        }
        // Union comes first, then subtyped values, then optional fields. A structure with both an
        // optional field and one that allows subtypes is therefore marked as having subtyped
        // values.
        sd->structureType = isUnion ? (anySubtyped ? UA_STRUCTURETYPE_UNIONWITHSUBTYPEDVALUES : UA_STRUCTURETYPE_UNION)
                            : anySubtyped ? UA_STRUCTURETYPE_STRUCTUREWITHSUBTYPEDVALUES
                            : anyOptional ? UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS
                                          : UA_STRUCTURETYPE_STRUCTURE;
        // Base type: the supertype (HasSubtype inverse).
        for (auto &k : node->references)
            if (k.isInverse && k.referenceTypeId.namespaceIndex == 0 &&
                k.referenceTypeId.identifier.numeric == UA_NS0ID_HASSUBTYPE && !k.targets.empty())
                UA_NodeId_copy(&k.targets[0].nodeId, &sd->baseDataType);
        // Looks through the forward HasEncoding references for the target whose browse name is
        // "Default Binary", which is 14 characters long. The length is compared first, so memcmp
        // does not read past a shorter name. Targets not in the store are skipped.
        for (auto &k : node->references) {
            if (k.isInverse || k.referenceTypeId.namespaceIndex != 0 ||
                k.referenceTypeId.identifier.numeric != UA_NS0ID_HASENCODING)
                continue;
            for (auto &t : k.targets) {
                Node *enc = server->nodes.get(t.nodeId);
                if (enc && enc->browseName.name.length == 14 &&
                    std::memcmp(enc->browseName.name.data, "Default Binary", 14) == 0)
                    UA_NodeId_copy(&t.nodeId, &sd->defaultEncodingId);
            }
        }
        UA_Variant_setScalar(&rare.dataTypeDefinition, sd, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]);
    }

    // The document lists a structure's own fields; its definition starts with those of its base
    // types. Bases from this document are taken as written, earlier ones as they are complete.
    void inheritFields() {
        // A snapshot of the fields as written in the document, taken before anything is changed.
        // The entries are shallow and share memory with the definitions, so the old field arrays
        // must stay alive until the end of this method.
        std::unordered_map<const Node *, std::vector<UA_StructureField>> own;
        // Gives null for a missing node and for one whose definition is not a structure, such as
        // an enumeration.
        auto structureOf = [](const Node *n) -> UA_StructureDefinition * {
            return n && n->rare().dataTypeDefinition.type == &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]
                       ? static_cast<UA_StructureDefinition *>(n->rare().dataTypeDefinition.data)
                       : nullptr;
        };
        for (auto &d : definitions)
            if (UA_StructureDefinition *sd = structureOf(d.first))
                own[d.first].assign(sd->fields, sd->fields + sd->fieldsSize);
        for (auto &d : definitions) {
            UA_StructureDefinition *sd = structureOf(d.first);
            if (!sd) continue;
            std::vector<UA_StructureField> inherited; // shallow; copied below
            const Node *base = server->nodes.get(sd->baseDataType);
            // Walks up the base types and puts the fields of each in front of those collected so
            // far. With A {a}, B {b} based on A, and C {c} based on B, C collects {b}, then {a,
            // b}, and ends with {a, b, c}. The limit of 32 also ends the walk if the base types
            // form a cycle.
            for (int depth = 0; base && depth < 32; depth++) {
                UA_StructureDefinition *bd = structureOf(base);
                if (!bd) break;
                auto it = own.find(base);
                if (it == own.end()) { // complete already
                    // A base loaded earlier already contains the fields of its own bases, so going
                    // further up would add them twice.
                    inherited.insert(inherited.begin(), bd->fields, bd->fields + bd->fieldsSize);
                    break;
                }
                inherited.insert(inherited.begin(), it->second.begin(), it->second.end());
                base = server->nodes.get(bd->baseDataType);
            }
            if (inherited.empty()) continue;
            size_t total = inherited.size() + sd->fieldsSize;
            auto *fields = static_cast<UA_StructureField *>(UA_Array_new(total, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
            if (!fields) throw std::bad_alloc();
            bool anyOptional = false;
            for (size_t i = 0; i < total; i++) {
                const UA_StructureField &f = i < inherited.size() ? inherited[i] : own[d.first][i - inherited.size()];
                // A deep copy, because each definition owns its field array and frees it
                // independently.
                if (UA_StructureField_copy(&f, &fields[i]) != UA_STATUSCODE_GOOD) {
                    UA_Array_delete(fields, total, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]);
                    throw std::bad_alloc();
                }
                anyOptional |= f.isOptional;
            }
            pendingFields.emplace_back(sd, fields, total);
            // An inherited optional field changes the kind of a plain structure. Unions and
            // structures with subtyped values keep theirs.
            if (anyOptional && sd->structureType == UA_STRUCTURETYPE_STRUCTURE)
                sd->structureType = UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS;
        }
        // Swapped in at the end: the own fields above point into the old arrays.
        for (auto &[sd, fields, total] : pendingFields) {
            // The length passed is that of the old array, so it must be read before fieldsSize is
            // overwritten below.
            UA_Array_delete(sd->fields, sd->fieldsSize, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]);
            sd->fields = fields;
            sd->fieldsSize = total;
        }
        pendingFields.clear();
    }
    // The definition, its complete new field array and the array's length, waiting for the swap at
    // the end of inheritFields.
    std::vector<std::tuple<UA_StructureDefinition *, UA_StructureField *, size_t>> pendingFields;

    // Finds the encoding node of the given browse name through the forward HasEncoding references.
    // The pointer leads into the node's own reference list, so it holds only while that list is
    // unchanged; null means that there is no such encoding.
    static const UA_NodeId *encodingOf(UA_Server *server, Node *dt, const char *browseName) {
        size_t len = std::strlen(browseName);
        for (auto &k : dt->references) {
            if (k.isInverse || k.referenceTypeId.namespaceIndex != 0 ||
                k.referenceTypeId.identifier.numeric != UA_NS0ID_HASENCODING)
                continue;
            for (auto &t : k.targets) {
                Node *enc = server->nodes.get(t.nodeId);
                if (enc && enc->browseName.name.length == len &&
                    std::memcmp(enc->browseName.name.data, browseName, len) == 0)
                    return &t.nodeId;
            }
        }
        return nullptr;
    }

    // Registers the data types of the document that have a definition (in dependency order).
    void registerTypes() {
        // Types the server already knows and abstract types are left out.
        std::vector<Node *> todo;
        for (auto &d : definitions)
            if (!findType(server, d.first->nodeId) && !d.first->isAbstract) todo.push_back(d.first);
        bool progress = true;
        // Repeats rounds until one brings no change. If A has a member of type B and is listed
        // first, round one puts off A and registers B, and round two registers A. Types whose
        // members stay unresolved end the loop without being registered.
        while (!todo.empty() && progress) {
            progress = false;
            for (size_t i = 0; i < todo.size();) {
                Node *dt = todo[i];
                const UA_NodeId *bin = encodingOf(server, dt, "Default Binary");
                const UA_NodeId *xml = encodingOf(server, dt, "Default XML");
                UA_DataType type{};
                UA_StatusCode res = buildDataType(server, dt->nodeId, dt->browseName, dt->rare().dataTypeDefinition,
                                                  bin ? *bin : UA_NODEID_NULL, xml ? *xml : UA_NODEID_NULL, &type);
                if (res == UA_STATUSCODE_GOODNODATA) { // a member type is not registered yet
                    i++;
                    continue;
                }
                if (res == UA_STATUSCODE_GOOD) registerDataType(server, &type, true);
                // Leaves the list whether or not building succeeded. The next entry slides into
                // position i, so the index is not advanced.
                todo.erase(todo.begin() + static_cast<long>(i));
                progress = true;
            }
        }
    }

    // Runs the load in a fixed order. Namespaces and aliases come first because parsing ids needs
    // them. Nodes follow, then the references between them, then definitions, which read those
    // references. Type registration needs the definitions, and values come last because they may
    // use the types.
    void load(const XNode *root) {
        if (const XNode *uris = child(root, "NamespaceUris")) {
            for (const XNode *u = firstElement(uris); u; u = nextElement(u)) {
                std::string uri = trim(text(u));
                // The server chooses the index, which may differ from the position in the
                // document. Pushing in document order keeps the position in nsMap equal to the
                // document's index.
                nsMap.push_back(UA_Server_addNamespace(server, uri.c_str()));
            }
        }
        if (const XNode *al = child(root, "Aliases")) {
            for (const XNode *a = firstElement(al); a; a = nextElement(a)) {
                std::string key;
                // Stored as written, with the document's namespace index; parseNodeId translates
                // it on use. A repeated alias replaces the earlier one.
                if (attr(a, "Alias", key)) aliases[key] = trim(text(a));
            }
        }
        std::vector<Node *> added;
        for (const XNode *e = firstElement(root); e; e = nextElement(e)) {
            UA_NodeClass nc = classOf(name(e));
            if (nc == UA_NODECLASS_UNSPECIFIED) continue;
            // Remembers the list sizes, so that what readNode appends for a node that is not kept
            // can be cut off again.
            size_t refsBefore = refs.size(), valuesBefore = values.size(), defsBefore = definitions.size();
            std::unique_ptr<Node> node = readNode(e, nc);
            if (!node) continue;
            if (server->nodes.get(node->nodeId)) { // nodes that exist already stay as they are
                // The dropped references own their ids, so they are cleared before the list
                // shrinks. The value and definition entries must go too, because their node is
                // destroyed at the end of this iteration.
                for (size_t i = refsBefore; i < refs.size(); i++) clearRef(refs[i]);
                refs.resize(refsBefore);
                values.resize(valuesBefore);
                definitions.resize(defsBefore);
                continue;
            }
            // Taken before the move, since node is empty afterwards.
            Node *raw = node.get();
            server->nodes.insert(std::move(node));
            added.push_back(raw);
        }
        // Adds each reference at both ends. A forward reference from A to B gives A a forward
        // entry to B, and B an inverse entry to A. An end that is not in the store is skipped.
        for (auto &r : refs) {
            Node *src = server->nodes.get(r.source);
            if (src) src->addReference(r.refType, !r.forward, UA_EXPANDEDNODEID_NODEID(r.target));
            Node *dst = server->nodes.get(r.target);
            if (dst) dst->addReference(r.refType, r.forward, UA_EXPANDEDNODEID_NODEID(r.source));
            clearRef(r);
        }
        refs.clear();
        // The definitions are all read before fields are inherited, because a base type may come
        // later in the document than a type derived from it.
        for (auto &d : definitions) readDefinition(d.first, d.second);
        inheritFields();
        if (!ns0) registerTypes();
        for (auto &v : values) {
            const XNode *e = firstElement(v.second);
            if (!e) continue;
            UA_Variant val{};
            if (decodeVariant(e, &val, 0)) {
                // The node takes over the variant's memory by shallow copy, so val is not cleared
                // on this path.
                v.first->value.value = val;
                v.first->value.hasValue = true;
                v.first->inlineValue();
            } else {
                // Releases what was decoded before the failure. The node stays in the store
                // without this value, and loading goes on.
                UA_Variant_clear(&val);
                logf(server, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SERVER, "NodeSet value of a node not decoded");
            }
        }
        for (Node *n : added) {
            if ((n->nodeClass == UA_NODECLASS_VARIABLE || n->nodeClass == UA_NODECLASS_VARIABLETYPE) &&
                !n->value.hasValue)
                n->value.hasValue = false;
        }
    }

    // Frees the ids of one entry and leaves them as null ids; the entry itself stays in the vector
    // until the caller removes it.
    static void clearRef(PendingRef &r) {
        UA_NodeId_clear(&r.source);
        UA_NodeId_clear(&r.refType);
        UA_NodeId_clear(&r.target);
    }
};

} // namespace

namespace ua::server {

UA_StatusCode loadNodesetDocument(UA_Server *server, const UA_Byte *data, size_t length, bool ns0) {
    if (length > maxDocumentSize) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    // Only the element, attribute and text events are handled: no entities of a DTD, no external
    // resources, nothing printed.
    xmlSAXHandler h;
    // Events without a handler are ignored because their pointers are null.
    std::memset(&h, 0, sizeof(h));
    // libxml2 calls the namespace-aware start and end handlers only when this marker is set.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = onStart;
    h.endElementNs = onEnd;
    h.characters = onCharacters;
    h.cdataBlock = onCharacters;
    h.warning = onMessage;
    h.error = onMessage;
    h.fatalError = onMessage;
    // The nodes and strings used by the loader live in this object's arena, so it has to outlive
    // the load below.
    auto tree = std::make_unique<TreeBuilder>();
    if (xmlSAXUserParseMemory(&h, tree.get(), reinterpret_cast<const char *>(data), static_cast<int>(length)) != 0 ||
        tree->tooDeep)
        return UA_STATUSCODE_BADDECODINGERROR;
    // The first child of the artificial root is the document element. Its local name is compared,
    // so a prefixed UANodeSet is accepted too.
    const XNode *root = tree->root.first;
    if (!root || root->name != "UANodeSet") return UA_STATUSCODE_BADDECODINGERROR;
    Loader loader{server, ns0};
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    try {
        // Nodes added before an error stay in the server; neither a bad status nor an exception
        // removes them.
        loader.load(root);
        res = loader.status;
    } catch (const std::bad_alloc &) {
        res = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return res;
}

} // namespace ua::server

// Public entry point for loading a document into a running configuration. A missing pointer is an
// invalid argument, whereas an empty document is a decoding error.
extern "C" UA_StatusCode UA_Server_loadNodeset(UA_Server *server, const UA_ByteString *document) {
    if (!server || !document) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (document->length > 0 && !document->data) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (document->length == 0) return UA_STATUSCODE_BADDECODINGERROR;
    // Held for the whole load, since loadNodesetDocument changes the node store without taking the
    // lock itself.
    Lock lock(server);
    return loadNodesetDocument(server, document->data, document->length, false);
}
