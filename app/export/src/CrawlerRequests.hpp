// The crawl's limits, status codes, attribute lists and the builders of its read and browse items; internal to
// the export library.
#pragma once

#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/services/RequestSplitting.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <zenk/browse.hpp>

#include <ua/runtime_types.h>

#include <span>

namespace zenk::orvel::model_export::crawl {

constexpr std::uint64_t initialBatchSize = 500;
constexpr std::uint64_t maxReadsInFlight = 4;
constexpr std::uint64_t maxWalkBrowsesInFlight = 4;
constexpr std::uint32_t maxNamespaceIndex = 0xFFFF;
constexpr std::uint32_t allResultFields = 63;
constexpr std::uint32_t nodeClassMaskAll = 0;
constexpr std::uint32_t nodeClassMaskObject = 1;
constexpr std::uint32_t nodeClassMaskVariable = 2;
constexpr std::uint32_t nodeClassMaskMethod = 4;
// Supertypes followed when looking for a method's declaration.
constexpr std::uint32_t maxMethodDeclarationDepth = 16;
constexpr std::uint32_t serverNamespacesNode = 11715;
constexpr std::uint32_t maxBrowseContinuationPointsNode = 2735;
// One node's browse stops at these bounds while the server still announces more: its continuation point goes
// back and the export warns that the node's references are incomplete.
constexpr std::uint32_t maxBrowsePagesPerNode = 1000;
constexpr std::size_t maxReferencesPerNode = 1'000'000;
// The references a node a Browse asks for once one without a limit was too large (then halved, down to one).
using zenk::browseReferencesAfterTooLarge;

constexpr const char *crawlOperation = "ExportInformationModel";
constexpr const char *cancelMessage = "Information model export was cancelled";

enum BrowseDirection : std::int32_t { forward = 0, inverse = 1, both = 2 };

// The seven standard children of the Server object that the walk never enters.
constexpr std::uint32_t serverBoundaryIds[] = {2256, 2274, 2296, 12637, 14443, 19372, 24226};
// Server/Dictionaries: it holds the dictionary entries of the models (IRDI's among them), not the server's own
// objects, so the boundary does not apply below it.
constexpr std::uint32_t serverDictionariesNode = 17594;

const std::uint32_t commonAttributes[] = {UA_ATTRIBUTEID_BROWSENAME, UA_ATTRIBUTEID_DISPLAYNAME,
                                          UA_ATTRIBUTEID_DESCRIPTION, UA_ATTRIBUTEID_WRITEMASK};
const std::uint32_t accessAttributes[] = {UA_ATTRIBUTEID_ROLEPERMISSIONS, UA_ATTRIBUTEID_ACCESSRESTRICTIONS};

// The class-specific attributes of a node class, in reading order; empty for an unknown class.
inline std::span<const std::uint32_t> attributesForNodeClass(std::uint32_t nodeClass) {
    static constexpr std::uint32_t object[] = {UA_ATTRIBUTEID_EVENTNOTIFIER};
    static constexpr std::uint32_t variable[] = {UA_ATTRIBUTEID_VALUE,
                                                 UA_ATTRIBUTEID_DATATYPE,
                                                 UA_ATTRIBUTEID_VALUERANK,
                                                 UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                                                 UA_ATTRIBUTEID_ACCESSLEVEL,
                                                 UA_ATTRIBUTEID_ACCESSLEVELEX,
                                                 UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL,
                                                 UA_ATTRIBUTEID_HISTORIZING};
    static constexpr std::uint32_t method[] = {UA_ATTRIBUTEID_EXECUTABLE};
    static constexpr std::uint32_t objectType[] = {UA_ATTRIBUTEID_ISABSTRACT};
    static constexpr std::uint32_t variableType[] = {UA_ATTRIBUTEID_VALUE, UA_ATTRIBUTEID_DATATYPE,
                                                     UA_ATTRIBUTEID_VALUERANK, UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                                                     UA_ATTRIBUTEID_ISABSTRACT};
    static constexpr std::uint32_t referenceType[] = {UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_SYMMETRIC,
                                                      UA_ATTRIBUTEID_INVERSENAME};
    static constexpr std::uint32_t dataType[] = {UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_DATATYPEDEFINITION};
    static constexpr std::uint32_t view[] = {UA_ATTRIBUTEID_CONTAINSNOLOOPS, UA_ATTRIBUTEID_EVENTNOTIFIER};
    switch (nodeClass) {
    case node_class::object: return object;
    case node_class::variable: return variable;
    case node_class::method: return method;
    case node_class::objectType: return objectType;
    case node_class::variableType: return variableType;
    case node_class::referenceType: return referenceType;
    case node_class::dataType: return dataType;
    case node_class::view: return view;
    default: return {};
    }
}

inline zenk::ReadValueId makeReadValueId(const zenk::NodeId &node, std::uint32_t attributeId) {
    zenk::ReadValueId id;
    UA_NodeId_copy(&node, &id.nodeId);
    id.attributeId = attributeId;
    return id;
}

inline zenk::BrowseDescription makeBrowseDescription(const zenk::NodeId &node, std::int32_t direction,
                                                     const ModelNodeId &referenceType, bool includeSubtypes,
                                                     std::uint32_t nodeClassMask) {
    zenk::BrowseDescription d;
    UA_NodeId_copy(&node, &d.nodeId);
    d.browseDirection = static_cast<UA_BrowseDirection>(direction);
    UA_NodeId_copy(&referenceType.nodeId, &d.referenceTypeId);
    d.includeSubtypes = includeSubtypes;
    d.nodeClassMask = nodeClassMask;
    d.resultMask = allResultFields;
    return d;
}

inline bool isScalarOf(const zenk::Variant &v, int typeIndex) {
    return v.isScalar() && v.type() == &UA_TYPES[typeIndex];
}

} // namespace zenk::orvel::model_export::crawl
