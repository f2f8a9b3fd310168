// Identities, hashes and orderings of the exported model.
#include "zenk/orvel/export/InformationModel.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace zenk::orvel::model_export {

namespace {

constexpr std::uint16_t standardNamespaceIndex = 0;

// Position of each identifier type in the sort order: numeric, GUID, byte string, string, then
// anything else. The library's enum values are not used, as their order differs.
int identifierRank(UA_NodeIdType type) {
    switch (type) {
    case UA_NODEIDTYPE_NUMERIC: return 0;
    case UA_NODEIDTYPE_GUID: return 1;
    case UA_NODEIDTYPE_BYTESTRING: return 2;
    case UA_NODEIDTYPE_STRING: return 3;
    default: return 4;
    }
}

// Bytewise compare with the shorter first on a common prefix: <0, 0, >0.
int compareBytes(const UA_Byte *a, std::size_t an, const UA_Byte *b, std::size_t bn) {
    const std::size_t n = std::min(an, bn);
    // An empty string may have a null data pointer, which memcmp must not receive even for zero
    // bytes. "ab" against "abc" compares two equal bytes and is then decided by length, giving -1.
    if (n > 0) {
        if (int c = std::memcmp(a, b, n)) return c;
    }
    return an < bn ? -1 : (an > bn ? 1 : 0);
}

// The first three fields are integers in the machine's byte order, so they are compared as
// numbers; a memcmp over the whole struct would order them differently on little-endian machines.
// Only data4 is a plain byte array.
int compareGuids(const UA_Guid &a, const UA_Guid &b) {
    if (a.data1 != b.data1) return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2) return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3) return a.data3 < b.data3 ? -1 : 1;
    return std::memcmp(a.data4, b.data4, sizeof a.data4);
}

// Equal identifiers of two namespace-0 NodeIds.
bool sameIdentifier(const UA_NodeId &a, const UA_NodeId &b) {
    if (a.identifierType != b.identifierType) return false;
    switch (a.identifierType) {
    case UA_NODEIDTYPE_NUMERIC: return a.identifier.numeric == b.identifier.numeric;
    case UA_NODEIDTYPE_STRING:
    case UA_NODEIDTYPE_BYTESTRING:
        // Strings and byte strings share one layout in the identifier union, so the string member
        // serves for both.
        return compareBytes(a.identifier.string.data, a.identifier.string.length, b.identifier.string.data,
                            b.identifier.string.length) == 0;
    case UA_NODEIDTYPE_GUID: return compareGuids(a.identifier.guid, b.identifier.guid) == 0;
    default: return UA_equal(&a, &b, &UA_TYPES[UA_TYPES_NODEID]);
    }
}

} // namespace

// The URI carries the namespace, so the server's index is overwritten with 0. A node read as index
// 2 from one server and 5 from another thus gets the same identity, and equality and hash need not
// deal with the index.
ModelNodeId::ModelNodeId(NamespaceUri uri, zenk::NodeId id) : namespaceUri(std::move(uri)), nodeId(std::move(id)) {
    nodeId.namespaceIndex = standardNamespaceIndex;
}

std::string ModelNodeId::identifierText() const { return nodeId.toString().toStdString(); }

std::string ModelNodeId::toString() const { return "nsu=" + namespaceUri + ";" + identifierText(); }

namespace {

// Created on first use, which makes it usable from other static initializers and thread-safe to
// initialise.
const NamespaceUri &standardUri() {
    static const NamespaceUri uri(standardNamespaceUri);
    return uri;
}

} // namespace

bool ModelNodeId::isStandardNamespace() const { return namespaceUri == standardUri(); }

bool operator==(const ModelNodeId &a, const ModelNodeId &b) {
    return a.namespaceUri == b.namespaceUri && sameIdentifier(a.nodeId, b.nodeId);
}

// Must agree with operator==: equal ids have equal URIs, index 0 and equal identifiers, hence
// equal hashes. A new field in the comparison may be left out here, but a field hashed here must
// also be compared.
std::size_t hashModelNodeId(const ModelNodeId &id) {
    const std::uint64_t h = id.namespaceUri.hash();
    return static_cast<std::size_t>(h * 31 + static_cast<std::uint64_t>(UA_NodeId_hash(&id.nodeId)));
}

// Strict ordering by URI bytes, then identifier type, then identifier value. Numeric ids sort as
// numbers, so 9 comes before 10, which a comparison of their texts would reverse.
bool compareNodeIds(const ModelNodeId &a, const ModelNodeId &b) {
    if (a.namespaceUri != b.namespaceUri) {
        if (int c = compareBytes(reinterpret_cast<const UA_Byte *>(a.namespaceUri.data()), a.namespaceUri.size(),
                                 reinterpret_cast<const UA_Byte *>(b.namespaceUri.data()), b.namespaceUri.size()))
            return c < 0;
    }
    const int ra = identifierRank(a.nodeId.identifierType());
    const int rb = identifierRank(b.nodeId.identifierType());
    // Past this line both ids have the same rank, so reading the union member chosen by x alone is
    // valid for y too.
    if (ra != rb) return ra < rb;
    const UA_NodeId &x = a.nodeId;
    const UA_NodeId &y = b.nodeId;
    switch (x.identifierType) {
    case UA_NODEIDTYPE_NUMERIC: return x.identifier.numeric < y.identifier.numeric;
    case UA_NODEIDTYPE_STRING:
    case UA_NODEIDTYPE_BYTESTRING:
        return compareBytes(x.identifier.string.data, x.identifier.string.length, y.identifier.string.data,
                            y.identifier.string.length) < 0;
    case UA_NODEIDTYPE_GUID: return compareGuids(x.identifier.guid, y.identifier.guid) < 0;
    default: return false;
    }
}

ModelNodeId standardNodeId(std::uint32_t n) { return ModelNodeId(standardUri(), zenk::NodeId(0, n)); }

// The two cheap or short comparisons come first; direction is part of the identity, so a reference
// and its inverse are different.
bool operator==(const ModelReference &a, const ModelReference &b) {
    return a.isForward == b.isForward && a.referenceType == b.referenceType && a.target == b.target;
}

// Takes the parts separately, so a hash can be had without building a ModelReference. The
// direction adds 1, which keeps the two directions of the same pair apart. The overload below
// forwards here, so both give the same value.
std::size_t hashModelReference(const ModelNodeId &referenceType, const ModelNodeId &target, bool isForward) {
    const std::uint64_t h = static_cast<std::uint64_t>(hashModelNodeId(referenceType)) * 31 +
                            static_cast<std::uint64_t>(hashModelNodeId(target)) + (isForward ? 1 : 0);
    return static_cast<std::size_t>(h);
}

std::size_t hashModelReference(const ModelReference &r) {
    return hashModelReference(r.referenceType, r.target, r.isForward);
}

// Forward references come before inverse ones, then they are ordered by reference type, and the
// target decides only between equal types.
bool compareReferences(const ModelReference &a, const ModelReference &b) {
    if (a.isForward != b.isForward) return a.isForward;
    if (a.referenceType == b.referenceType) return compareNodeIds(a.target, b.target);
    return compareNodeIds(a.referenceType, b.referenceType);
}

bool isInstanceNodeClass(std::uint32_t nodeClass) {
    return nodeClass == node_class::object || nodeClass == node_class::variable || nodeClass == node_class::method ||
           nodeClass == node_class::view;
}

// Empty means no type at all or an array of length zero. A scalar counts as a value even if it is
// 0 or an empty string.
bool isEmptyValue(const zenk::Variant &value) {
    if (value.type() == nullptr) return true;
    return !value.isScalar() && value.arrayLength() == 0;
}

// Sort key that puts the type classes before the instances, with reference types first. Unknown
// classes share the highest key and end up last.
std::size_t nodeClassOrder(std::uint32_t nodeClass) {
    switch (nodeClass) {
    case node_class::referenceType: return 0;
    case node_class::dataType: return 1;
    case node_class::objectType: return 2;
    case node_class::variableType: return 3;
    case node_class::object: return 4;
    case node_class::variable: return 5;
    case node_class::method: return 6;
    case node_class::view: return 7;
    default: return 9;
    }
}

// Element names as used by the NodeSet2 XML schema, with the generic base name for an unknown
// class.
const char *nodeClassElementName(std::uint32_t nodeClass) {
    switch (nodeClass) {
    case node_class::referenceType: return "UAReferenceType";
    case node_class::dataType: return "UADataType";
    case node_class::objectType: return "UAObjectType";
    case node_class::variableType: return "UAVariableType";
    case node_class::object: return "UAObject";
    case node_class::variable: return "UAVariable";
    case node_class::method: return "UAMethod";
    case node_class::view: return "UAView";
    default: return "UANode";
    }
}

// ---- InformationModel ----

InformationModel::~InformationModel() {
    // Values may point into descriptors that dataTypeOwners keeps: clear them first.
    nodes.clear();
    types.clear();
}

// Lists only namespaces that hold nodes: first in the order of the namespaces table, then the ones
// missing from it, sorted. With the table A, B, C and nodes in C, A and X, the result is A, C, X.
std::vector<std::string> InformationModel::namespaceUris() const {
    std::unordered_set<std::string> present;
    for (const auto &node : nodes) present.insert(node.id.namespaceUri.str());
    std::vector<std::string> out;
    for (const auto &ns : namespaces) {
        // erase() reports 1 only the first time, so a URI that stands twice in the table is listed
        // once; what remains in the set is not in the table.
        if (present.erase(ns.uri) > 0) out.push_back(ns.uri);
    }
    std::vector<std::string> rest(present.begin(), present.end());
    // An unordered_set has no stable order, so sorting keeps the result the same from run to run.
    std::sort(rest.begin(), rest.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// With three namespaces the valid indexes are 0 to 2; anything higher throws badNotFound. The
// returned reference points into the vector and lasts only as long as that element stays in place.
const ModelNamespace &InformationModel::namespaceAt(std::uint16_t index) const {
    if (index >= namespaces.size())
        throw zenk::StatusCodeException(badNotFound, "namespace index " + std::to_string(index) +
                                                         " is not in the server's NamespaceArray");
    return namespaces[index];
}

// The index stores pointers into the given vector, so the vector must outlive it and must not grow
// or be reordered meanwhile. Of two types with the same id the first is kept, because emplace does
// not overwrite.
TypeIndex makeTypeIndex(const std::vector<ModelTypeInfo> &types) {
    TypeIndex index;
    index.max_load_factor(1.0f);
    // Room for every type up front avoids rehashing while the index is filled.
    index.reserve(types.size());
    for (const auto &t : types) index.emplace(t.id, &t);
    return index;
}

// Walks up the supertypes one at a time. A type counts as its own subtype, even if it is not in
// the index; a chain that leaves the index ends with false.
bool isSubtypeOf(const TypeIndex &index, const ModelNodeId &type, const ModelNodeId &ancestor) {
    const ModelNodeId *current = &type;
    // The bound stops cyclic supertypes: a chain without a cycle visits at most index.size() types
    // plus one outside the index. For A and B that name each other as supertype, three steps are
    // made and the answer is false.
    for (std::size_t steps = 0; steps <= index.size(); ++steps) {
        if (*current == ancestor) return true;
        auto it = index.find(*current);
        if (it == index.end() || it->second->supertype.namespaceUri.empty()) return false;
        current = &it->second->supertype;
    }
    return false;
}

// The first match in list order wins. Without a match a default-constructed id comes back, so
// callers must test for it; isSubtypeOf does so by its empty URI.
ModelNodeId findReferenceTarget(const std::vector<ModelReference> &references, const ModelNodeId &referenceType,
                                bool isForward) {
    for (const auto &r : references) {
        if (r.isForward == isForward && r.referenceType == referenceType) return r.target;
    }
    return {};
}

ModelNodeId supertypeOf(const ModelNode &node) {
    // HasSubtype points from the supertype to the subtype, so the node's own supertype is found on
    // the inverse reference. The static id is built once, not per call.
    static const ModelNodeId hasSubtype = standardNodeId(ids::hasSubtype);
    return findReferenceTarget(node.references, hasSubtype, false);
}

ModelNodeId typeDefinitionOf(const ModelNode &node) {
    static const ModelNodeId hasTypeDefinition = standardNodeId(ids::hasTypeDefinition);
    // HasTypeDefinition points from the instance to its type, so here the forward direction is
    // searched.
    return findReferenceTarget(node.references, hasTypeDefinition, true);
}

} // namespace zenk::orvel::model_export
