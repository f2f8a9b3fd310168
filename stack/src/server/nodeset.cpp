// The NodeSet2 loader: reads a UANodeSet XML document with libxml2 into the node store.
#include "server/server_internal.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

using namespace ua::server;

namespace {

constexpr size_t maxDocumentSize = 256u * 1024u * 1024u;
constexpr int maxValueDepth = 32;

std::string_view name(const xmlNode *n) { return reinterpret_cast<const char *>(n->name); }

bool isElement(const xmlNode *n) { return n && n->type == XML_ELEMENT_NODE; }

const xmlNode *firstElement(const xmlNode *n) {
    for (const xmlNode *c = n ? n->children : nullptr; c; c = c->next)
        if (isElement(c)) return c;
    return nullptr;
}

const xmlNode *nextElement(const xmlNode *n) {
    for (const xmlNode *c = n->next; c; c = c->next)
        if (isElement(c)) return c;
    return nullptr;
}

const xmlNode *child(const xmlNode *n, std::string_view nm) {
    for (const xmlNode *c = firstElement(n); c; c = nextElement(c))
        if (name(c) == nm) return c;
    return nullptr;
}

// Child by name ignoring the case of ASCII letters (field names of structures).
const xmlNode *childNoCase(const xmlNode *n, std::string_view nm) {
    for (const xmlNode *c = firstElement(n); c; c = nextElement(c)) {
        std::string_view cn = name(c);
        if (cn.size() != nm.size()) continue;
        bool eq = true;
        for (size_t i = 0; i < cn.size() && eq; i++)
            eq = std::tolower(static_cast<unsigned char>(cn[i])) == std::tolower(static_cast<unsigned char>(nm[i]));
        if (eq) return c;
    }
    return nullptr;
}

std::string text(const xmlNode *n) {
    std::string s;
    if (!n) return s;
    for (const xmlNode *c = n->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            s += reinterpret_cast<const char *>(c->content);
    return s;
}

std::string trim(std::string s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool attr(const xmlNode *n, const char *nm, std::string &out) {
    xmlAttr *a = xmlHasProp(const_cast<xmlNode *>(n), reinterpret_cast<const xmlChar *>(nm));
    if (!a || !a->children) return false;
    out.clear();
    for (xmlNode *c = a->children; c; c = c->next)
        if (c->content) out += reinterpret_cast<const char *>(c->content);
    return true;
}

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

struct Loader {
    UA_Server *server;
    bool ns0;
    std::vector<UA_UInt16> nsMap{0};
    std::unordered_map<std::string, std::string> aliases;
    UA_StatusCode status = UA_STATUSCODE_GOOD;

    UA_UInt16 mapNs(UA_UInt32 idx) {
        if (idx < nsMap.size()) return nsMap[idx];
        status = UA_STATUSCODE_BADDECODINGERROR;
        return 0;
    }

    bool parseNodeId(std::string s, UA_NodeId *id) {
        s = trim(s);
        auto al = aliases.find(s);
        if (al != aliases.end()) s = al->second;
        UA_String str = UA_STRING(const_cast<char *>(s.c_str()));
        if (UA_NodeId_parse(id, str) != UA_STATUSCODE_GOOD) return false;
        id->namespaceIndex = mapNs(id->namespaceIndex);
        return true;
    }

    bool parseQualifiedName(const std::string &s, UA_QualifiedName *qn) {
        // "n:Name": only a leading decimal number before the first colon is a namespace.
        size_t colon = s.find(':');
        UA_UInt32 ns = 0;
        size_t start = 0;
        if (colon != std::string::npos && colon > 0) {
            bool digits = true;
            for (size_t i = 0; i < colon; i++) digits &= std::isdigit(static_cast<unsigned char>(s[i])) != 0;
            if (digits && colon < 6) {
                ns = static_cast<UA_UInt32>(std::strtoul(s.c_str(), nullptr, 10));
                start = colon + 1;
            }
        }
        qn->namespaceIndex = mapNs(ns);
        qn->name = toUaString(s.substr(start));
        return true;
    }

    void localizedText(const xmlNode *n, UA_LocalizedText *lt) {
        UA_LocalizedText_clear(lt);
        std::string loc;
        if (attr(n, "Locale", loc)) lt->locale = toUaString(loc);
        lt->text = toUaString(text(n));
    }

    // ---- values -------------------------------------------------------------------------------

    const UA_DataType *typeByName(std::string_view nm) {
        static const std::unordered_map<std::string, const UA_DataType *> byName = [] {
            std::unordered_map<std::string, const UA_DataType *> m;
            for (size_t i = 0; i < UA_TYPES_COUNT; i++) m.emplace(UA_TYPES[i].typeName, &UA_TYPES[i]);
            return m;
        }();
        auto it = byName.find(std::string(nm));
        return it == byName.end() ? nullptr : it->second;
    }

    const UA_DataType *typeOfEncoding(const UA_NodeId &id) {
        const UA_DataTypeArray *custom = server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
        for (const UA_DataTypeArray *a = custom; a; a = a->next)
            for (size_t i = 0; i < a->typesSize; i++)
                if (UA_NodeId_equal(&a->types[i].xmlEncodingId, &id) || UA_NodeId_equal(&a->types[i].binaryEncodingId, &id) ||
                    UA_NodeId_equal(&a->types[i].typeId, &id))
                    return &a->types[i];
        if (id.namespaceIndex == 0) {
            for (size_t i = 0; i < UA_TYPES_COUNT; i++)
                if (UA_NodeId_equal(&UA_TYPES[i].xmlEncodingId, &id) || UA_NodeId_equal(&UA_TYPES[i].binaryEncodingId, &id) ||
                    UA_NodeId_equal(&UA_TYPES[i].typeId, &id))
                    return &UA_TYPES[i];
        }
        return nullptr;
    }

    bool decodeScalar(const xmlNode *n, const UA_DataType *type, void *dst, int depth) {
        if (depth > maxValueDepth) return false;
        std::string t;
        auto num = [&]() -> std::string { return trim(text(n)); };
        switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: {
            t = num();
            *static_cast<UA_Boolean *>(dst) = t == "true" || t == "1";
            return true;
        }
        case UA_DATATYPEKIND_SBYTE: *static_cast<UA_SByte *>(dst) = static_cast<UA_SByte>(std::strtol(num().c_str(), nullptr, 10)); return true;
        case UA_DATATYPEKIND_BYTE: *static_cast<UA_Byte *>(dst) = static_cast<UA_Byte>(std::strtoul(num().c_str(), nullptr, 10)); return true;
        case UA_DATATYPEKIND_INT16: *static_cast<UA_Int16 *>(dst) = static_cast<UA_Int16>(std::strtol(num().c_str(), nullptr, 10)); return true;
        case UA_DATATYPEKIND_UINT16: *static_cast<UA_UInt16 *>(dst) = static_cast<UA_UInt16>(std::strtoul(num().c_str(), nullptr, 10)); return true;
        case UA_DATATYPEKIND_ENUM:
        case UA_DATATYPEKIND_INT32: {
            t = num();
            size_t us = t.rfind('_'); // enumerations are written Name_Value
            if (us != std::string::npos) t = t.substr(us + 1);
            *static_cast<UA_Int32 *>(dst) = static_cast<UA_Int32>(std::strtol(t.c_str(), nullptr, 10));
            return true;
        }
        case UA_DATATYPEKIND_UINT32: *static_cast<UA_UInt32 *>(dst) = static_cast<UA_UInt32>(std::strtoul(num().c_str(), nullptr, 10)); return true;
        case UA_DATATYPEKIND_INT64: *static_cast<UA_Int64 *>(dst) = std::strtoll(num().c_str(), nullptr, 10); return true;
        case UA_DATATYPEKIND_UINT64: *static_cast<UA_UInt64 *>(dst) = std::strtoull(num().c_str(), nullptr, 10); return true;
        case UA_DATATYPEKIND_FLOAT:
        case UA_DATATYPEKIND_DOUBLE: {
            t = num();
            double d = t == "INF" ? INFINITY : t == "-INF" ? -INFINITY : t == "NaN" ? NAN : std::strtod(t.c_str(), nullptr);
            if (type->typeKind == UA_DATATYPEKIND_FLOAT) *static_cast<UA_Float *>(dst) = static_cast<float>(d);
            else *static_cast<UA_Double *>(dst) = d;
            return true;
        }
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: *static_cast<UA_String *>(dst) = toUaString(text(n)); return true;
        case UA_DATATYPEKIND_DATETIME: {
            t = num();
            UA_DateTime_parse(static_cast<UA_DateTime *>(dst), UA_STRING(const_cast<char *>(t.c_str())));
            return true;
        }
        case UA_DATATYPEKIND_GUID: {
            const xmlNode *s = child(n, "String");
            t = trim(text(s ? s : n));
            return UA_Guid_parse(static_cast<UA_Guid *>(dst), UA_STRING(const_cast<char *>(t.c_str()))) == UA_STATUSCODE_GOOD;
        }
        case UA_DATATYPEKIND_BYTESTRING: {
            std::string b64;
            for (char c : text(n))
                if (!std::isspace(static_cast<unsigned char>(c))) b64 += c;
            UA_String in = UA_STRING(const_cast<char *>(b64.c_str()));
            return UA_ByteString_fromBase64(static_cast<UA_ByteString *>(dst), &in) == UA_STATUSCODE_GOOD;
        }
        case UA_DATATYPEKIND_NODEID: {
            const xmlNode *idn = child(n, "Identifier");
            return parseNodeId(text(idn ? idn : n), static_cast<UA_NodeId *>(dst));
        }
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            const xmlNode *idn = child(n, "Identifier");
            auto *e = static_cast<UA_ExpandedNodeId *>(dst);
            return parseNodeId(text(idn ? idn : n), &e->nodeId);
        }
        case UA_DATATYPEKIND_STATUSCODE: {
            const xmlNode *c = child(n, "Code");
            *static_cast<UA_StatusCode *>(dst) = static_cast<UA_StatusCode>(std::strtoul(trim(text(c ? c : n)).c_str(), nullptr, 0));
            return true;
        }
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            auto *q = static_cast<UA_QualifiedName *>(dst);
            const xmlNode *ni = child(n, "NamespaceIndex");
            q->namespaceIndex = ni ? mapNs(static_cast<UA_UInt32>(std::strtoul(trim(text(ni)).c_str(), nullptr, 10))) : 0;
            q->name = toUaString(text(child(n, "Name")));
            return true;
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            auto *lt = static_cast<UA_LocalizedText *>(dst);
            if (const xmlNode *l = child(n, "Locale")) lt->locale = toUaString(text(l));
            if (const xmlNode *tx = child(n, "Text")) lt->text = toUaString(text(tx));
            return true;
        }
        case UA_DATATYPEKIND_EXTENSIONOBJECT: return decodeExtensionObject(n, static_cast<UA_ExtensionObject *>(dst), depth);
        case UA_DATATYPEKIND_VARIANT: {
            const xmlNode *v = child(n, "Value");
            const xmlNode *e = firstElement(v ? v : n);
            return !e || decodeVariant(e, static_cast<UA_Variant *>(dst), depth + 1);
        }
        case UA_DATATYPEKIND_DATAVALUE: {
            auto *dv = static_cast<UA_DataValue *>(dst);
            if (const xmlNode *v = child(n, "Value")) {
                const xmlNode *e = firstElement(v);
                const xmlNode *inner = e && name(e) == "Value" ? firstElement(e) : e;
                if (inner && decodeVariant(inner, &dv->value, depth + 1)) dv->hasValue = true;
            }
            return true;
        }
        case UA_DATATYPEKIND_DIAGNOSTICINFO: return true;
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT: return decodeStructure(n, type, dst, depth);
        case UA_DATATYPEKIND_UNION: {
            auto *base = static_cast<UA_Byte *>(dst);
            const xmlNode *sw = child(n, "SwitchField");
            UA_UInt32 selected = sw ? static_cast<UA_UInt32>(std::strtoul(trim(text(sw)).c_str(), nullptr, 10)) : 0;
            if (selected == 0 || selected > type->membersSize) return true;
            const UA_DataTypeMember &m = type->members[selected - 1];
            const xmlNode *f = childNoCase(n, m.memberName);
            if (!f) return true;
            *reinterpret_cast<UA_UInt32 *>(base) = selected;
            void *p = base + m.padding;
            if (m.isArray) return decodeArrayField(f, m.memberType, p, depth);
            return decodeScalar(f, m.memberType, p, depth + 1);
        }
        default: return false;
        }
    }

    bool decodeArrayField(const xmlNode *f, const UA_DataType *mt, void *p, int depth) {
        size_t count = 0;
        for (const xmlNode *e = firstElement(f); e; e = nextElement(e)) count++;
        auto *sizeP = static_cast<size_t *>(p);
        void **dataP = reinterpret_cast<void **>(sizeP + 1);
        void *arr = UA_Array_new(count, mt);
        if (!arr) throw std::bad_alloc();
        *sizeP = count;
        *dataP = arr;
        size_t i = 0;
        for (const xmlNode *e = firstElement(f); e; e = nextElement(e), i++)
            if (!decodeScalar(e, mt, static_cast<UA_Byte *>(arr) + i * mt->memSize, depth + 1)) return false;
        return true;
    }

    bool decodeStructure(const xmlNode *n, const UA_DataType *type, void *dst, int depth) {
        auto *p = static_cast<UA_Byte *>(dst);
        for (UA_UInt32 i = 0; i < type->membersSize; i++) {
            const UA_DataTypeMember &m = type->members[i];
            p += m.padding;
            const xmlNode *f = childNoCase(n, m.memberName);
            if (m.isArray) {
                if (f && !decodeArrayField(f, m.memberType, p, depth)) return false;
                p += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                if (f) {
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

    bool decodeExtensionObject(const xmlNode *n, UA_ExtensionObject *eo, int depth) {
        const xmlNode *tid = child(n, "TypeId");
        const xmlNode *body = child(n, "Body");
        if (!tid || !body) return true;
        const xmlNode *idn = child(tid, "Identifier");
        UA_NodeId encId{};
        if (!parseNodeId(text(idn ? idn : tid), &encId)) return false;
        const UA_DataType *type = typeOfEncoding(encId);
        const xmlNode *content = firstElement(body);
        if (!type || !content) {
            // Unknown body: keep it as XML text.
            eo->encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
            eo->content.encoded.typeId = encId;
            eo->content.encoded.body = toUaString(text(content ? content : body));
            return true;
        }
        UA_NodeId_clear(&encId);
        void *v = UA_new(type);
        if (!v) throw std::bad_alloc();
        if (!decodeScalar(content, type, v, depth + 1)) {
            UA_delete(v, type);
            return false;
        }
        UA_ExtensionObject_setValue(eo, v, type);
        return true;
    }

    // e: a typed element (<Int32>, <ListOfString>, <ExtensionObject>, ...).
    bool decodeVariant(const xmlNode *e, UA_Variant *v, int depth) {
        if (depth > maxValueDepth) return false;
        std::string_view nm = name(e);
        bool isList = nm.substr(0, 6) == "ListOf";
        std::string_view elem = isList ? nm.substr(6) : nm;
        const UA_DataType *type = typeByName(elem);
        if (!type) return true; // an unknown form leaves the value empty
        if (!isList) {
            if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
                UA_ExtensionObject eo{};
                if (!decodeExtensionObject(e, &eo, depth)) return false;
                if (eo.encoding == UA_EXTENSIONOBJECT_DECODED) {
                    UA_Variant_setScalar(v, eo.content.decoded.data, eo.content.decoded.type);
                    return true;
                }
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
        for (const xmlNode *c = firstElement(e); c; c = nextElement(c)) count++;
        if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
            // An array of structures of one known type becomes an array of that type.
            std::vector<UA_ExtensionObject> eos(count);
            size_t i = 0;
            bool ok = true;
            for (const xmlNode *c = firstElement(e); c; c = nextElement(c), i++)
                ok = ok && decodeExtensionObject(c, &eos[i], depth + 1);
            const UA_DataType *common = nullptr;
            bool same = ok && count > 0;
            for (auto &eo : eos) {
                if (eo.encoding != UA_EXTENSIONOBJECT_DECODED) same = false;
                else if (!common) common = eo.content.decoded.type;
                else if (common != eo.content.decoded.type) same = false;
            }
            if (same) {
                auto *arr = static_cast<UA_Byte *>(UA_Array_new(count, common));
                if (!arr) throw std::bad_alloc();
                for (size_t k = 0; k < count; k++) {
                    std::memcpy(arr + k * common->memSize, eos[k].content.decoded.data, common->memSize);
                    std::free(eos[k].content.decoded.data);
                }
                UA_Variant_setArray(v, arr, count, common);
                return true;
            }
            auto *arr = static_cast<UA_ExtensionObject *>(UA_Array_new(count, type));
            if (!arr) throw std::bad_alloc();
            for (size_t k = 0; k < count; k++) arr[k] = eos[k];
            UA_Variant_setArray(v, arr, count, type);
            return ok;
        }
        void *arr = UA_Array_new(count, type);
        if (!arr) throw std::bad_alloc();
        UA_Variant_setArray(v, arr, count, type);
        size_t i = 0;
        for (const xmlNode *c = firstElement(e); c; c = nextElement(c), i++)
            if (!decodeScalar(c, type, static_cast<UA_Byte *>(arr) + i * type->memSize, depth + 1)) return false;
        return true;
    }

    // ---- nodes --------------------------------------------------------------------------------

    struct PendingRef {
        UA_NodeId source;
        UA_NodeId refType;
        UA_NodeId target;
        bool forward;
    };
    std::vector<PendingRef> refs;
    std::vector<std::pair<Node *, const xmlNode *>> values;
    std::vector<Node *> dataTypes;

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

    static bool boolAttr(const xmlNode *n, const char *nm, bool def) {
        std::string s;
        if (!attr(n, nm, s)) return def;
        return s == "true" || s == "1";
    }
    static long numAttr(const xmlNode *n, const char *nm, long def) {
        std::string s;
        if (!attr(n, nm, s)) return def;
        return std::strtol(s.c_str(), nullptr, 10);
    }

    std::unique_ptr<Node> readNode(const xmlNode *e, UA_NodeClass nc) {
        auto node = std::make_unique<Node>();
        node->nodeClass = nc;
        std::string s;
        if (!attr(e, "NodeId", s) || !parseNodeId(s, &node->nodeId)) {
            status = UA_STATUSCODE_BADDECODINGERROR;
            return nullptr;
        }
        if (!attr(e, "BrowseName", s)) s.clear();
        parseQualifiedName(s, &node->browseName);
        node->writeMask = static_cast<UA_UInt32>(numAttr(e, "WriteMask", 0));
        if (attr(e, "AccessRestrictions", s)) {
            node->hasAccessRestrictions = true;
            node->accessRestrictions = static_cast<UA_UInt16>(std::strtoul(s.c_str(), nullptr, 10));
        }
        for (const xmlNode *c = firstElement(e); c; c = nextElement(c)) {
            std::string_view cn = name(c);
            if (cn == "DisplayName") {
                if (!node->displayName.text.data) localizedText(c, &node->displayName);
            } else if (cn == "Description") {
                if (!node->description.text.data) localizedText(c, &node->description);
            } else if (cn == "InverseName") {
                localizedText(c, &node->inverseName);
            } else if (cn == "References") {
                for (const xmlNode *r = firstElement(c); r; r = nextElement(r)) {
                    std::string rt;
                    PendingRef pr{};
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
                size_t count = 0;
                for (const xmlNode *r = firstElement(c); r; r = nextElement(r)) count++;
                node->rolePermissions = static_cast<UA_RolePermissionType *>(
                    UA_Array_new(count, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]));
                if (!node->rolePermissions) throw std::bad_alloc();
                node->rolePermissionsSize = count;
                size_t i = 0;
                for (const xmlNode *r = firstElement(c); r; r = nextElement(r), i++) {
                    node->rolePermissions[i].permissions = static_cast<UA_UInt32>(numAttr(r, "Permissions", 0));
                    parseNodeId(text(r), &node->rolePermissions[i].roleId);
                }
            } else if (cn == "Value") {
                values.emplace_back(node.get(), c);
            } else if (cn == "Definition") {
                definitions.emplace_back(node.get(), c);
            }
        }
        if (!node->displayName.text.data) node->displayName.text = toUaString(std::string(
            reinterpret_cast<const char *>(node->browseName.name.data ? node->browseName.name.data : reinterpret_cast<const UA_Byte *>("")),
            node->browseName.name.length));
        switch (nc) {
        case UA_NODECLASS_OBJECT:
            node->eventNotifier = static_cast<UA_Byte>(numAttr(e, "EventNotifier", 0));
            break;
        case UA_NODECLASS_VIEW:
            node->eventNotifier = static_cast<UA_Byte>(numAttr(e, "EventNotifier", 0));
            node->containsNoLoops = boolAttr(e, "ContainsNoLoops", false);
            break;
        case UA_NODECLASS_VARIABLE:
        case UA_NODECLASS_VARIABLETYPE:
            if (!attr(e, "DataType", s) || !parseNodeId(s, &node->dataType))
                node->dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            node->valueRank = static_cast<UA_Int32>(numAttr(e, "ValueRank", -1));
            if (attr(e, "ArrayDimensions", s) && !s.empty()) {
                node->hasArrayDimensions = true;
                const char *p = s.c_str();
                while (*p) {
                    char *end = nullptr;
                    node->arrayDimensions.push_back(static_cast<UA_UInt32>(std::strtoul(p, &end, 10)));
                    if (end == p) break;
                    p = end;
                    while (*p == ',' || *p == ' ') p++;
                }
            }
            if (nc == UA_NODECLASS_VARIABLE) {
                node->accessLevel = static_cast<UA_Byte>(numAttr(e, "AccessLevel", 1));
                node->accessLevelEx = static_cast<UA_UInt32>(numAttr(e, "AccessLevel", 1));
                node->minimumSamplingInterval = std::strtod(attr(e, "MinimumSamplingInterval", s) ? s.c_str() : "0", nullptr);
                node->historizing = boolAttr(e, "Historizing", false);
            } else {
                node->isAbstract = boolAttr(e, "IsAbstract", false);
            }
            break;
        case UA_NODECLASS_METHOD:
            node->executable = boolAttr(e, "Executable", true);
            break;
        case UA_NODECLASS_OBJECTTYPE:
        case UA_NODECLASS_DATATYPE:
            node->isAbstract = boolAttr(e, "IsAbstract", false);
            break;
        case UA_NODECLASS_REFERENCETYPE:
            node->isAbstract = boolAttr(e, "IsAbstract", false);
            node->symmetric = boolAttr(e, "Symmetric", false);
            break;
        default: break;
        }
        node->constructed = true;
        return node;
    }

    std::vector<std::pair<Node *, const xmlNode *>> definitions;

    // <Definition Name=".." IsUnion IsOptionSet><Field Name DataType ValueRank ArrayDimensions Value IsOptional/></Definition>
    void readDefinition(Node *node, const xmlNode *def) {
        bool isEnum = false;
        size_t fields = 0;
        for (const xmlNode *f = firstElement(def); f; f = nextElement(f)) {
            if (name(f) != "Field") continue;
            fields++;
            std::string s;
            if (attr(f, "Value", s) && !attr(f, "DataType", s)) isEnum = true;
        }
        if (isSubtypeOf(server, node->nodeId, UA_NODEID_NUMERIC(0, UA_NS0ID_ENUMERATION))) isEnum = true;
        if (isEnum) {
            auto *ed = UA_EnumDefinition_new();
            if (!ed) throw std::bad_alloc();
            ed->fields = static_cast<UA_EnumField *>(UA_Array_new(fields, &UA_TYPES[UA_TYPES_ENUMFIELD]));
            ed->fieldsSize = fields;
            size_t i = 0;
            for (const xmlNode *f = firstElement(def); f; f = nextElement(f)) {
                if (name(f) != "Field") continue;
                std::string s;
                attr(f, "Name", s);
                ed->fields[i].name = toUaString(s);
                ed->fields[i].displayName.text = toUaString(s);
                ed->fields[i].value = numAttr(f, "Value", static_cast<long>(i));
                i++;
            }
            UA_Variant_setScalar(&node->dataTypeDefinition, ed, &UA_TYPES[UA_TYPES_ENUMDEFINITION]);
            return;
        }
        auto *sd = UA_StructureDefinition_new();
        if (!sd) throw std::bad_alloc();
        bool isUnion = boolAttr(def, "IsUnion", false);
        bool anyOptional = false;
        sd->fields = static_cast<UA_StructureField *>(UA_Array_new(fields, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
        sd->fieldsSize = fields;
        size_t i = 0;
        for (const xmlNode *f = firstElement(def); f; f = nextElement(f)) {
            if (name(f) != "Field") continue;
            UA_StructureField &sf = sd->fields[i++];
            std::string s;
            attr(f, "Name", s);
            sf.name = toUaString(s);
            if (!attr(f, "DataType", s) || !parseNodeId(s, &sf.dataType))
                sf.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
            sf.valueRank = static_cast<UA_Int32>(numAttr(f, "ValueRank", -1));
            sf.isOptional = boolAttr(f, "IsOptional", false);
            anyOptional |= sf.isOptional;
            if (const xmlNode *d = child(f, "Description")) localizedText(d, &sf.description);
        }
        sd->structureType = isUnion ? UA_STRUCTURETYPE_UNION
                                    : anyOptional ? UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS : UA_STRUCTURETYPE_STRUCTURE;
        // Base type: the supertype (HasSubtype inverse).
        for (auto &k : node->references)
            if (k.isInverse && k.referenceTypeId.namespaceIndex == 0 &&
                k.referenceTypeId.identifier.numeric == UA_NS0ID_HASSUBTYPE && !k.targets.empty())
                UA_NodeId_copy(&k.targets[0].nodeId, &sd->baseDataType);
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
        UA_Variant_setScalar(&node->dataTypeDefinition, sd, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]);
    }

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
        std::vector<Node *> todo;
        for (auto &d : definitions)
            if (!findType(server, d.first->nodeId) && !d.first->isAbstract) todo.push_back(d.first);
        bool progress = true;
        while (!todo.empty() && progress) {
            progress = false;
            for (size_t i = 0; i < todo.size();) {
                Node *dt = todo[i];
                const UA_NodeId *bin = encodingOf(server, dt, "Default Binary");
                const UA_NodeId *xml = encodingOf(server, dt, "Default XML");
                UA_DataType type{};
                UA_StatusCode res = buildDataType(server, dt->nodeId, dt->browseName, dt->dataTypeDefinition,
                                                  bin ? *bin : UA_NODEID_NULL, xml ? *xml : UA_NODEID_NULL, &type);
                if (res == UA_STATUSCODE_GOODNODATA) { // a member type is not registered yet
                    i++;
                    continue;
                }
                if (res == UA_STATUSCODE_GOOD) registerDataType(server, &type, true);
                todo.erase(todo.begin() + static_cast<long>(i));
                progress = true;
            }
        }
    }

    void load(const xmlNode *root) {
        if (const xmlNode *uris = child(root, "NamespaceUris")) {
            for (const xmlNode *u = firstElement(uris); u; u = nextElement(u)) {
                std::string uri = trim(text(u));
                nsMap.push_back(UA_Server_addNamespace(server, uri.c_str()));
            }
        }
        if (const xmlNode *al = child(root, "Aliases")) {
            for (const xmlNode *a = firstElement(al); a; a = nextElement(a)) {
                std::string key;
                if (attr(a, "Alias", key)) aliases[key] = trim(text(a));
            }
        }
        std::vector<Node *> added;
        for (const xmlNode *e = firstElement(root); e; e = nextElement(e)) {
            UA_NodeClass nc = classOf(name(e));
            if (nc == UA_NODECLASS_UNSPECIFIED) continue;
            size_t refsBefore = refs.size(), valuesBefore = values.size(), defsBefore = definitions.size();
            std::unique_ptr<Node> node = readNode(e, nc);
            if (!node) continue;
            if (server->nodes.get(node->nodeId)) { // nodes that exist already stay as they are
                for (size_t i = refsBefore; i < refs.size(); i++) clearRef(refs[i]);
                refs.resize(refsBefore);
                values.resize(valuesBefore);
                definitions.resize(defsBefore);
                continue;
            }
            Node *raw = node.get();
            server->nodes.insert(std::move(node));
            added.push_back(raw);
        }
        for (auto &r : refs) {
            Node *src = server->nodes.get(r.source);
            if (src) src->addReference(r.refType, !r.forward, UA_EXPANDEDNODEID_NODEID(r.target));
            Node *dst = server->nodes.get(r.target);
            if (dst) dst->addReference(r.refType, r.forward, UA_EXPANDEDNODEID_NODEID(r.source));
            clearRef(r);
        }
        refs.clear();
        for (auto &d : definitions) readDefinition(d.first, d.second);
        if (!ns0) registerTypes();
        for (auto &v : values) {
            const xmlNode *e = firstElement(v.second);
            if (!e) continue;
            UA_Variant val{};
            if (decodeVariant(e, &val, 0)) {
                v.first->value.value = val;
                v.first->value.hasValue = true;
            } else {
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
    // No network access, no entity substitution, no DTD loading.
    xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char *>(data), static_cast<int>(length), "nodeset.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_NOBLANKS);
    if (!doc) return UA_STATUSCODE_BADDECODINGERROR;
    const xmlNode *root = xmlDocGetRootElement(doc);
    if (!root || std::string_view(reinterpret_cast<const char *>(root->name)) != "UANodeSet") {
        xmlFreeDoc(doc);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    Loader loader{server, ns0};
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    try {
        loader.load(root);
        res = loader.status;
    } catch (const std::bad_alloc &) {
        res = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    xmlFreeDoc(doc);
    return res;
}

} // namespace ua::server

extern "C" UA_StatusCode UA_Server_loadNodeset(UA_Server *server, const UA_ByteString *document) {
    if (!server || !document) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (document->length > 0 && !document->data) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (document->length == 0) return UA_STATUSCODE_BADDECODINGERROR;
    Lock lock(server);
    return loadNodesetDocument(server, document->data, document->length, false);
}
