// Index-free identities of exported nodes (namespace URI plus a namespace-0 NodeId) and the orderings of
// the written files.
#pragma once

#include "zenk/orvel/export/NamespaceUri.hpp"

#include <zenk/types.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zenk::orvel::model_export {

inline constexpr const char *standardNamespaceUri = "http://opcfoundation.org/UA/";

// A node named by namespace URI and a NodeId whose namespace index is always 0; empty URI = "not set".
struct ModelNodeId {
    NamespaceUri namespaceUri;
    zenk::NodeId nodeId;

    ModelNodeId() = default;
    ModelNodeId(NamespaceUri uri, zenk::NodeId id);

    // The stack's text of the namespace-free NodeId (i=…, s=…, g=…, b=…).
    std::string identifierText() const;
    // "nsu=" + URI + ";" + identifierText(): the form of ids in every warning.
    std::string toString() const;
    bool isStandardNamespace() const;
    bool empty() const { return namespaceUri.empty(); }
};

bool operator==(const ModelNodeId &a, const ModelNodeId &b);
inline bool operator!=(const ModelNodeId &a, const ModelNodeId &b) { return !(a == b); }
std::size_t hashModelNodeId(const ModelNodeId &id);
// Strict weak order: URI bytewise, then identifier type (numeric, GUID, byte string, string), then identifier.
bool compareNodeIds(const ModelNodeId &a, const ModelNodeId &b);
ModelNodeId standardNodeId(std::uint32_t n);

struct ModelNodeIdHash {
    std::size_t operator()(const ModelNodeId &id) const { return hashModelNodeId(id); }
};

struct ModelReference {
    ModelNodeId referenceType;
    ModelNodeId target;
    bool isForward = true;
};
bool operator==(const ModelReference &a, const ModelReference &b);
std::size_t hashModelReference(const ModelReference &r);
// The hash of the reference made of these parts.
std::size_t hashModelReference(const ModelNodeId &referenceType, const ModelNodeId &target, bool isForward);
// Forward before inverse, then reference type, then target.
bool compareReferences(const ModelReference &a, const ModelReference &b);

struct ModelReferenceHash {
    std::size_t operator()(const ModelReference &r) const { return hashModelReference(r); }
};

// Standard ids the export uses.
namespace ids {
inline constexpr std::uint32_t baseDataType = 24;
inline constexpr std::uint32_t uInteger = 28;
inline constexpr std::uint32_t enumeration = 29;
inline constexpr std::uint32_t references = 31;
inline constexpr std::uint32_t hierarchicalReferences = 33;
inline constexpr std::uint32_t hasChild = 34;
inline constexpr std::uint32_t hasModellingRule = 37;
inline constexpr std::uint32_t hasEncoding = 38;
inline constexpr std::uint32_t hasTypeDefinition = 40;
inline constexpr std::uint32_t hasSubtype = 45;
inline constexpr std::uint32_t hasProperty = 46;
inline constexpr std::uint32_t hasComponent = 47;
inline constexpr std::uint32_t dataTypeEncodingType = 76;
inline constexpr std::uint32_t rootFolder = 84;
inline constexpr std::uint32_t server = 2253;
inline constexpr std::uint32_t hasDictionaryEntry = 17597;
} // namespace ids

// NodeClass mask values.
namespace node_class {
inline constexpr std::uint32_t object = 1;
inline constexpr std::uint32_t variable = 2;
inline constexpr std::uint32_t method = 4;
inline constexpr std::uint32_t objectType = 8;
inline constexpr std::uint32_t variableType = 16;
inline constexpr std::uint32_t referenceType = 32;
inline constexpr std::uint32_t dataType = 64;
inline constexpr std::uint32_t view = 128;
} // namespace node_class

bool isInstanceNodeClass(std::uint32_t nodeClass);
// True for a variant without type or an array without elements.
bool isEmptyValue(const zenk::Variant &value);
// Rank of a node class in a document (reference types first); 9 for unknown classes.
std::size_t nodeClassOrder(std::uint32_t nodeClass);
// "UAObject", ... ; "UANode" for unknown classes.
const char *nodeClassElementName(std::uint32_t nodeClass);

} // namespace zenk::orvel::model_export
