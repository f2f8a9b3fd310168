// AddNode, AddReference, DeleteNode and DeleteReference: one NodeManagement item per call.
#include "zenk/orvel/services/AddressSpaceService.hpp"

#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

namespace zenk::orvel {
namespace {

constexpr std::uint64_t maxUInt32 = 0xFFFFFFFFu;

// The standard attributes structure of a node class; null for anything else.
const UA_DataType *attributesTypeOf(std::uint32_t nodeClass) {
    switch (nodeClass) {
    case 1: return &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES];
    case 2: return &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES];
    case 4: return &UA_TYPES[UA_TYPES_METHODATTRIBUTES];
    case 8: return &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES];
    case 16: return &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES];
    case 32: return &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES];
    case 64: return &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES];
    case 128: return &UA_TYPES[UA_TYPES_VIEWATTRIBUTES];
    default: return nullptr;
    }
}

void copyInto(void *target, const void *source, const UA_DataType *type) {
    if (UA_copy(source, target, type) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

// The attributes of a new node as a decoded ExtensionObject of the class's structure; status thrown otherwise.
ExtensionObject nodeAttributes(const Variant &value, std::uint32_t nodeClass) {
    const UA_DataType *wanted = attributesTypeOf(nodeClass);
    ExtensionObject attributes;
    if (value.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
        if (!value.isScalar()) throw std::invalid_argument("attributes are not a scalar");
        attributes = *static_cast<const ExtensionObject *>(value.data());
    } else if (value.type() == wanted) {
        if (!value.isScalar()) throw std::invalid_argument("attributes are not a scalar");
        attributes.setDecodedCopy(value.data(), wanted);
    }
    if (!attributes.isDecoded() || attributes.decodedData() == nullptr || attributes.decodedType() != wanted)
        throw badNodeAttributesInvalid;
    return attributes;
}

// The status of a management response: its service result, with exactly one item when that has Good severity.
template <typename Response, typename Item>
std::uint32_t singleItemStatus(Result<Response> &result, const Item **item) {
    *item = nullptr;
    if (!result.hasValue()) return errorStatusOrGood(result);
    Response &response = result.value();
    const std::uint32_t service = response.responseHeader.serviceResult.code();
    if (!UA_StatusCode_isGood(service)) return service;
    if (response.results.size() != 1) return badUnexpectedError;
    *item = &response.results[0];
    return service;
}

std::uint32_t itemCode(const StatusCode &status) { return status.code(); }

} // namespace

void AddressSpaceService::handleAddNode(std::uint64_t handle, const requests::AddNode &request) {
    const bool complete = request.parentNodeId && request.referenceTypeId && request.requestedNewNodeId &&
                          request.browseName && request.nodeClass && *request.nodeClass <= maxUInt32 &&
                          isValidNodeClass(*request.nodeClass) && request.nodeAttributesJson && request.typeDefinition;
    if (!complete) {
        fail(handle, badDecodingError);
        return;
    }
    addNode(handle, AddNodeInput{*request.parentNodeId, *request.referenceTypeId, *request.requestedNewNodeId,
                                 *request.browseName, static_cast<std::uint32_t>(*request.nodeClass),
                                 *request.nodeAttributesJson, *request.typeDefinition});
}

void AddressSpaceService::handleAddReference(std::uint64_t handle, const requests::AddReference &request) {
    const bool complete = request.sourceNodeId && request.referenceTypeId && request.isForward &&
                          request.targetServerUri && request.targetNodeId && request.targetNodeClass &&
                          *request.targetNodeClass <= maxUInt32 &&
                          (*request.targetNodeClass == 0 || isValidNodeClass(*request.targetNodeClass));
    if (!complete) {
        fail(handle, badDecodingError);
        return;
    }
    addReference(handle, *request.sourceNodeId, *request.referenceTypeId, *request.isForward, *request.targetServerUri,
                 *request.targetNodeId, static_cast<std::uint32_t>(*request.targetNodeClass));
}

void AddressSpaceService::handleDeleteNode(std::uint64_t handle, const requests::DeleteNode &request) {
    if (!request.nodeId || !request.deleteTargetReferences) {
        fail(handle, badDecodingError);
        return;
    }
    deleteNode(handle, *request.nodeId, *request.deleteTargetReferences);
}

void AddressSpaceService::handleDeleteReference(std::uint64_t handle, const requests::DeleteReference &request) {
    if (!request.sourceNodeId || !request.referenceTypeId || !request.isForward || !request.targetNodeId ||
        !request.deleteBidirectional) {
        fail(handle, badDecodingError);
        return;
    }
    deleteReference(handle, *request.sourceNodeId, *request.referenceTypeId, *request.isForward, *request.targetNodeId,
                    *request.deleteBidirectional);
}

void AddressSpaceService::startManagement(std::uint64_t handle,
                                          const std::function<void(const OperationLease &)> &start) {
    if (!connection_->isReady()) {
        fail(handle, badNotConnected);
        return;
    }
    const OperationLease bound = lease(handle);
    // The address space changes: browses kept for their next page would go on from before the change.
    const std::string all;
    dropExpiredBrowses(&all);
    std::uint32_t status = 0;
    try {
        start(bound);
        return;
    } catch (...) {
        status = currentExceptionStatus(badDecodingError);
    }
    fail(handle, status);
}

void AddressSpaceService::addNode(std::uint64_t handle, const AddNodeInput &input) {
    startManagement(handle, [&](const OperationLease &bound) {
        const Variant value = variantFromJson(input.nodeAttributesJson, connection_->customDataTypes());
        ExtensionObject attributes = nodeAttributes(value, input.nodeClass);
        AddNodesRequest request;
        auto *item = static_cast<UA_AddNodesItem *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_ADDNODESITEM]));
        if (!item) throw std::bad_alloc();
        request.nodesToAdd = item;
        request.nodesToAddSize = 1;
        copyInto(&item->parentNodeId, ExpandedNodeId(input.parentNodeId).raw(), ExpandedNodeId::dataType());
        copyInto(&item->referenceTypeId, static_cast<const UA_NodeId *>(NodeId(input.referenceTypeId).raw()),
                 NodeId::dataType());
        copyInto(&item->requestedNewNodeId, ExpandedNodeId(input.requestedNewNodeId).raw(), ExpandedNodeId::dataType());
        copyInto(&item->browseName, QualifiedName(input.browseName).raw(), QualifiedName::dataType());
        copyInto(&item->typeDefinition, ExpandedNodeId(input.typeDefinition).raw(), ExpandedNodeId::dataType());
        item->nodeClass = static_cast<UA_NodeClass>(input.nodeClass);
        copyInto(&item->nodeAttributes, static_cast<const UA_ExtensionObject *>(&attributes),
                 ExtensionObject::dataType());
        connection_->connectedClient().addNodesAsync(request).then(
            [this, bound, handle](Result<AddNodesResponse> result) {
                if (!bound.isAlive()) return;
                const AddNodesResult *item = nullptr;
                const std::uint32_t status = singleItemStatus(result, &item);
                auto entry = std::make_shared<AddNodeEntry>();
                if (item) {
                    entry->statusCode = item->statusCode;
                    entry->addedNodeId = nodeIdText(item->addedNodeId);
                }
                postIfAlive(bound, [this, handle, status, entry] { completeAddNode(handle, status, entry.get()); });
            });
    });
}

void AddressSpaceService::addReference(std::uint64_t handle, const std::string &source,
                                       const std::string &referenceType, bool isForward,
                                       const std::string &targetServerUri, const std::string &target,
                                       std::uint32_t targetNodeClass) {
    startManagement(handle, [&](const OperationLease &bound) {
        AddReferencesRequest request;
        auto *item = static_cast<UA_AddReferencesItem *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_ADDREFERENCESITEM]));
        if (!item) throw std::bad_alloc();
        request.referencesToAdd = item;
        request.referencesToAddSize = 1;
        copyInto(&item->sourceNodeId, static_cast<const UA_NodeId *>(NodeId(source).raw()), NodeId::dataType());
        copyInto(&item->referenceTypeId, static_cast<const UA_NodeId *>(NodeId(referenceType).raw()),
                 NodeId::dataType());
        item->isForward = isForward;
        copyInto(&item->targetServerUri, static_cast<const UA_String *>(String(targetServerUri).raw()),
                 String::dataType());
        copyInto(&item->targetNodeId, ExpandedNodeId(target).raw(), ExpandedNodeId::dataType());
        item->targetNodeClass = static_cast<UA_NodeClass>(targetNodeClass);
        connection_->connectedClient().addReferencesAsync(request).then(
            [this, bound, handle](Result<AddReferencesResponse> result) {
                if (!bound.isAlive()) return;
                const StatusCode *item = nullptr;
                const std::uint32_t status = singleItemStatus(result, &item);
                auto outcome = std::make_shared<std::uint32_t>(item ? itemCode(*item) : badUnexpectedError);
                postIfAlive(bound, [this, handle, status, outcome] { completeStatus(handle, status, outcome.get()); });
            });
    });
}

void AddressSpaceService::deleteNode(std::uint64_t handle, const std::string &node, bool deleteTargetReferences) {
    startManagement(handle, [&](const OperationLease &bound) {
        DeleteNodesRequest request;
        auto *item = static_cast<UA_DeleteNodesItem *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_DELETENODESITEM]));
        if (!item) throw std::bad_alloc();
        request.nodesToDelete = item;
        request.nodesToDeleteSize = 1;
        copyInto(&item->nodeId, static_cast<const UA_NodeId *>(NodeId(node).raw()), NodeId::dataType());
        item->deleteTargetReferences = deleteTargetReferences;
        connection_->connectedClient().deleteNodesAsync(request).then(
            [this, bound, handle](Result<DeleteNodesResponse> result) {
                if (!bound.isAlive()) return;
                const StatusCode *item = nullptr;
                const std::uint32_t status = singleItemStatus(result, &item);
                auto outcome = std::make_shared<std::uint32_t>(item ? itemCode(*item) : badUnexpectedError);
                postIfAlive(bound, [this, handle, status, outcome] { completeStatus(handle, status, outcome.get()); });
            });
    });
}

void AddressSpaceService::deleteReference(std::uint64_t handle, const std::string &source,
                                          const std::string &referenceType, bool isForward, const std::string &target,
                                          bool deleteBidirectional) {
    startManagement(handle, [&](const OperationLease &bound) {
        DeleteReferencesRequest request;
        auto *item = static_cast<UA_DeleteReferencesItem *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_DELETEREFERENCESITEM]));
        if (!item) throw std::bad_alloc();
        request.referencesToDelete = item;
        request.referencesToDeleteSize = 1;
        copyInto(&item->sourceNodeId, static_cast<const UA_NodeId *>(NodeId(source).raw()), NodeId::dataType());
        copyInto(&item->referenceTypeId, static_cast<const UA_NodeId *>(NodeId(referenceType).raw()),
                 NodeId::dataType());
        item->isForward = isForward;
        copyInto(&item->targetNodeId, ExpandedNodeId(target).raw(), ExpandedNodeId::dataType());
        item->deleteBidirectional = deleteBidirectional;
        connection_->connectedClient().deleteReferencesAsync(request).then(
            [this, bound, handle](Result<DeleteReferencesResponse> result) {
                if (!bound.isAlive()) return;
                const StatusCode *item = nullptr;
                const std::uint32_t status = singleItemStatus(result, &item);
                auto outcome = std::make_shared<std::uint32_t>(item ? itemCode(*item) : badUnexpectedError);
                postIfAlive(bound, [this, handle, status, outcome] { completeStatus(handle, status, outcome.get()); });
            });
    });
}

void AddressSpaceService::completeAddNode(std::uint64_t handle, std::uint32_t status, const AddNodeEntry *entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (UA_StatusCode_isGood(status) && entry) {
        result["statusCode"] = entry->statusCode;
        result["statusCodeName"] = statusCodeName(entry->statusCode);
        result["addedNodeId"] = entry->addedNodeId;
    }
    fail(handle, status, std::move(result));
}

void AddressSpaceService::completeStatus(std::uint64_t handle, std::uint32_t status, const std::uint32_t *itemStatus) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (UA_StatusCode_isGood(status) && itemStatus) {
        result["statusCode"] = *itemStatus;
        result["statusCodeName"] = statusCodeName(*itemStatus);
    }
    fail(handle, status, std::move(result));
}

} // namespace zenk::orvel
