// The crawled information model: namespaces, node records, type summaries and warnings.
#pragma once

#include "zenk/orvel/export/ModelNodeId.hpp"

#include <zenk/status.hpp>
#include <zenk/types.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::orvel::model_export {

struct ModelNamespace {
    std::string uri;
    std::string version;              // empty when unknown
    std::int64_t publicationDate = 0; // OPC UA DateTime; 0 when unknown
};

struct ModelQualifiedName {
    std::string namespaceUri;
    std::string name;
};

struct ModelRolePermission {
    ModelNodeId roleId;
    std::uint32_t permissions = 0;
};

// One node; the defaults equal the NodeSet2 defaults, so an attribute the server did not deliver is not written.
struct ModelNode {
    ModelNodeId id;
    std::uint32_t nodeClass = 0;
    ModelQualifiedName browseName;
    zenk::LocalizedText displayName;
    zenk::LocalizedText description;
    std::uint32_t writeMask = 0;
    std::vector<ModelRolePermission> rolePermissions;
    std::uint16_t accessRestrictions = 0;
    std::vector<ModelReference> references;
    zenk::Variant value;
    ModelNodeId dataType;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::uint32_t accessLevel = 1;
    double minimumSamplingInterval = 0;
    bool historizing = false;
    std::uint8_t eventNotifier = 0;
    bool executable = true;
    ModelNodeId methodDeclarationId; // a method's declaration in its object's type; empty when none
    bool isAbstract = false;
    bool symmetric = false;
    zenk::LocalizedText inverseName;
    bool containsNoLoops = false;
    zenk::Variant dataTypeDefinition;
};

// A DataType or ReferenceType used by the model.
struct ModelTypeInfo {
    ModelNodeId id;
    ModelQualifiedName browseName;
    ModelNodeId supertype;
    zenk::Variant definition;
};

// The nodes of one namespace that the crawl met and left out, by cause.
struct ModelNamespaceLosses {
    std::uint64_t belowServer = 0; // kept out below the Server object; the complete Server object includes them
    ModelNodeId belowServerExample;
    std::uint64_t instances = 0; // instances left out because instances are not included
};

// Lifetime: dataTypeOwners is declared first so that it is destroyed after every value pointing into it.
struct InformationModel {
    std::vector<std::shared_ptr<const void>> dataTypeOwners;
    std::vector<ModelNamespace> namespaces;
    std::vector<ModelNode> nodes;
    std::vector<ModelTypeInfo> types;
    std::vector<std::string> warnings;
    std::map<std::string, ModelNamespaceLosses> leftOut; // by namespace URI; namespaces that lost nodes only

    InformationModel() = default;
    InformationModel(InformationModel &&) noexcept = default;
    InformationModel &operator=(InformationModel &&) noexcept = default;
    ~InformationModel();

    // Namespaces holding nodes: NamespaceArray order first, then the others sorted bytewise.
    std::vector<std::string> namespaceUris() const;
    // Throws StatusCodeException BadNotFound "namespace index N is not in the server's NamespaceArray".
    const ModelNamespace &namespaceAt(std::uint16_t index) const;
    void keepAlive(std::shared_ptr<const void> owner) { dataTypeOwners.push_back(std::move(owner)); }
    // Writes the documents of all namespaces and saves them into the folder; failures of writing become
    // errors with the operation "SaveInformationModel".
    zenk::Result<std::vector<std::string>> saveNodeSetFiles(const std::string &folder, std::int64_t lastModified) const;
};

using TypeIndex = std::unordered_map<ModelNodeId, const ModelTypeInfo *, ModelNodeIdHash>;

TypeIndex makeTypeIndex(const std::vector<ModelTypeInfo> &types);
// True when type equals ancestor or reaches it through supertypes known to the index.
bool isSubtypeOf(const TypeIndex &index, const ModelNodeId &type, const ModelNodeId &ancestor);
// First reference of that type and direction; the empty id when none.
ModelNodeId findReferenceTarget(const std::vector<ModelReference> &references, const ModelNodeId &referenceType,
                                bool isForward);
ModelNodeId supertypeOf(const ModelNode &node);
ModelNodeId typeDefinitionOf(const ModelNode &node);

} // namespace zenk::orvel::model_export
