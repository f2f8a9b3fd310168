// Namespace-index rewriting inside values, walking them by their data-type descriptions.
#include "zenk/orvel/export/XmlValueEncoder.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel::model_export {

namespace {

// Rewrites namespace indexes in place inside a value so that they fit another namespace table. The
// walk starts at a value and its type description and recurses through arrays, variants, extension
// objects and structure members, down to node ids and qualified names. Types that carry ids of
// their own are replaced by adjusted copies, cached per source type and owned by the encoder, so a
// rewritten value must not outlive them. A value should be walked once only, since a second pass
// would look up new indexes in the old table.
bool hasElements(const void *p) { return p != nullptr && p != UA_EMPTY_ARRAY_SENTINEL; }

bool isStructured(const UA_DataType *type) {
    return type->typeKind == UA_DATATYPEKIND_STRUCTURE || type->typeKind == UA_DATATYPEKIND_OPTSTRUCT ||
           type->typeKind == UA_DATATYPEKIND_UNION;
}

} // namespace

// Index n in a value is looked up as entry n of the matching list, so both lists must keep the
// order of the source's namespace table. mapNamespace takes a URI, sets the new index and returns
// false when it does not know the URI.
XmlValueEncoder::XmlValueEncoder(std::vector<std::string> nodeIdNamespaceUris,
                                 std::vector<std::string> qualifiedNameNamespaceUris, MapNamespace mapNamespace,
                                 bool xmlOutput)
    : nodeIdUris_(std::move(nodeIdNamespaceUris)), qualifiedNameUris_(std::move(qualifiedNameNamespaceUris)),
      mapNamespace_(std::move(mapNamespace)), xmlOutput_(xmlOutput), copies_(std::make_shared<DataTypeCopies>()) {}

std::uint16_t XmlValueEncoder::mapNamespaceIndex(const std::vector<std::string> &uris, std::uint16_t index) {
    // Namespace 0 is the OPC UA namespace on every server and needs no lookup.
    if (index == 0) return 0;
    if (index >= uris.size())
        throw zenk::StatusCodeException(badNotFound,
                                        "namespace index " + std::to_string(index) + " in a value is unknown");
    std::uint16_t mapped = 0;
    if (!mapNamespace_(uris[index], mapped))
        throw zenk::StatusCodeException(badNotFound, "namespace " + uris[index] + " in a value is unknown");
    return mapped;
}

void XmlValueEncoder::remapArray(void *first, std::size_t count, const UA_DataType *type) {
    auto *p = static_cast<std::uint8_t *>(first);
    for (std::size_t i = 0; i < count; ++i, p += type->memSize) remapValue(p, type);
}

void XmlValueEncoder::remapValue(void *value, const UA_DataType *type) {
    // Types without pointers hold no node ids or names, so large numeric arrays end here.
    if (type->pointerFree) return;
    switch (type->typeKind) {
    case UA_DATATYPEKIND_NODEID: remapNodeId(*static_cast<UA_NodeId *>(value)); return;
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto &e = *static_cast<UA_ExpandedNodeId *>(value);
        // The id belongs to another server, so the local tables do not apply to it.
        if (e.serverIndex != 0) return;
        if (e.namespaceUri.length > 0) {
            const std::string uri(reinterpret_cast<const char *>(e.namespaceUri.data), e.namespaceUri.length);
            std::uint16_t index = 0;
            // Once the index is known the URI is freed, leaving one name for the namespace; an
            // unknown URI is kept as it is, without an error.
            if (mapNamespace_(uri, index)) {
                e.nodeId.namespaceIndex = index;
                UA_String_clear(&e.namespaceUri);
            }
            return;
        }
        remapNodeId(e.nodeId);
        return;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto &q = *static_cast<UA_QualifiedName *>(value);
        q.namespaceIndex = mapNamespaceIndex(qualifiedNameUris_, q.namespaceIndex);
        return;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto &eo = *static_cast<UA_ExtensionObject *>(value);
        if (eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) {
            eo.content.decoded.type = remapDataType(eo.content.decoded.type);
            remapValue(eo.content.decoded.data, eo.content.decoded.type);
        } else if (eo.encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING ||
                   eo.encoding == UA_EXTENSIONOBJECT_ENCODED_XML) {
            // The body is still encoded and its type unknown, so it cannot be turned into XML; for
            // other output only its type id is mapped.
            if (xmlOutput_)
                throw zenk::StatusCodeException(badEncodingError,
                                                "a structure of an unknown DataType cannot be written");
            remapNodeId(eo.content.encoded.typeId);
        }
        return;
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto &dv = *static_cast<UA_DataValue *>(value);
        if (dv.hasValue) remapValue(&dv.value, &UA_TYPES[UA_TYPES_VARIANT]);
        return;
    }
    case UA_DATATYPEKIND_VARIANT: {
        auto &v = *static_cast<UA_Variant *>(value);
        if (!v.type || !hasElements(v.data)) return;
        v.type = remapDataType(v.type);
        // A scalar has length 0 but holds one element. Empty arrays, which also have length 0,
        // were turned away above by their data pointer.
        remapArray(v.data, v.arrayLength == 0 ? 1 : v.arrayLength, v.type);
        return;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        auto *p = static_cast<std::uint8_t *>(value);
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            const UA_DataTypeMember &m = type->members[i];
            // Padding is the gap between the end of the previous member and this one, so p must
            // move past every member, even absent ones. A Byte followed by a NodeId with padding 7
            // puts p at 0, then 1, then 8.
            p += m.padding;
            if (m.isArray) {
                // An array member is stored as a length followed by a pointer; null or the empty
                // marker means there is nothing to visit.
                const std::size_t n = *reinterpret_cast<std::size_t *>(p);
                void *data = *reinterpret_cast<void **>(p + sizeof(std::size_t));
                if (hasElements(data)) remapArray(data, n, m.memberType);
                p += sizeof(std::size_t) + sizeof(void *);
            } else if (m.isOptional) {
                // An optional single member is stored as a pointer, null when absent.
                void *data = *reinterpret_cast<void **>(p);
                if (data) remapValue(data, m.memberType);
                p += sizeof(void *);
            } else {
                remapValue(p, m.memberType);
                p += m.memberType->memSize;
            }
        }
        return;
    }
    case UA_DATATYPEKIND_UNION: {
        auto *p = static_cast<std::uint8_t *>(value);
        // A union starts with a 1-based selector, where 0 means that no member is set.
        const UA_UInt32 selected = *reinterpret_cast<UA_UInt32 *>(p);
        if (selected == 0 || selected > type->membersSize) return;
        const UA_DataTypeMember &m = type->members[selected - 1];
        // Here the padding counts from the start of the union, selector included, unlike in a
        // structure.
        std::uint8_t *member = p + m.padding;
        if (m.isArray) {
            const std::size_t n = *reinterpret_cast<std::size_t *>(member);
            void *data = *reinterpret_cast<void **>(member + sizeof(std::size_t));
            if (hasElements(data)) remapArray(data, n, m.memberType);
        } else {
            remapValue(member, m.memberType);
        }
        return;
    }
    default: return;
    }
}

const UA_DataType *XmlValueEncoder::remapDataType(const UA_DataType *type) {
    const bool wantXml = xmlOutput_ && isStructured(type);
    // Nothing would change in such a type, so the original is returned without a copy.
    if (type->typeId.namespaceIndex == 0 && !wantXml) return type;
    // The entry stays null if anything below throws, so a later call tries again instead of
    // returning an unfinished copy.
    auto &slot = (*copies_)[type];
    if (slot) return slot.get();
    if (wantXml && UA_NodeId_isNull(&type->xmlEncodingId))
        throw zenk::StatusCodeException(badEncodingError, "a DataType without XML encoding cannot be written");
    // A plain copy sharing name and members with the source; its ids are the only rewritten fields.
    auto copy = std::make_unique<UA_DataType>(*type);
    if (wantXml) {
        // An ExtensionObject is labelled with the id of its encoding, not of its DataType, so for
        // XML output the copy carries the encoding id as typeId, and that is the id mapped below.
        copy->typeId = type->xmlEncodingId;
    } else if (!UA_NodeId_isNull(&copy->xmlEncodingId)) {
        remapNodeId(copy->xmlEncodingId);
    }
    remapNodeId(copy->typeId);
    slot = std::move(copy);
    return slot.get();
}

} // namespace zenk::orvel::model_export
