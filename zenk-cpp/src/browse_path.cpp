// Browse-path parsing and translation through TranslateBrowsePathsToNodeIds.
#include <zenk/browse_path.hpp>

#include "client_impl.hpp"

#include <ua/grammar.h>

namespace zenk {

namespace {
constexpr UA_StatusCode badDecodingError = 0x80070000;
constexpr UA_StatusCode badNotFound = 0x803E0000;
constexpr UInt32 hierarchicalReferences = 33;

TranslateBrowsePathsToNodeIdsRequest makeTranslateRequest(span<const BrowsePath> paths) {
    TranslateBrowsePathsToNodeIdsRequest request;
    if (paths.size() > 0) {
        request.browsePaths = reinterpret_cast<UA_BrowsePath *>(detail::copyArray(paths.data(), paths.size()));
        request.browsePathsSize = paths.size();
    }
    return request;
}

array<ExpandedNodeId> targetIds(const BrowsePathResult &result) {
    array<ExpandedNodeId> out;
    for (std::size_t i = 0; i < result.targetsSize; ++i)
        out.append(*reinterpret_cast<const ExpandedNodeId *>(&result.targets[i].targetId));
    return out;
}

struct ConvertOnePath {
    Result<array<ExpandedNodeId>> operator()(TranslateBrowsePathsToNodeIdsResponse &&response) const {
        if (response.responseHeader.serviceResult.isBad())
            return Result<array<ExpandedNodeId>>(response.responseHeader.serviceResult);
        if (response.results.empty()) return Result<array<ExpandedNodeId>>(StatusCode(badNotFound));
        const BrowsePathResult &first = response.results[0];
        if (StatusCode(first.statusCode).isBad()) return Result<array<ExpandedNodeId>>(StatusCode(first.statusCode));
        return Result<array<ExpandedNodeId>>(targetIds(first));
    }
};

struct ConvertPaths {
    Result<array<BrowsePathResult>> operator()(TranslateBrowsePathsToNodeIdsResponse &&response) const {
        if (response.responseHeader.serviceResult.isBad())
            return Result<array<BrowsePathResult>>(response.responseHeader.serviceResult);
        return Result<array<BrowsePathResult>>(std::move(response.results));
    }
};
} // namespace

BrowsePath parseBrowsePath(const String &text) {
    detail::StackValue<UA_AttributeOperand, UA_TYPES_ATTRIBUTEOPERAND> operand;
    UA_StatusCode rc = UA_AttributeOperand_parse(&operand, text);
    if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "BrowsePath parsing failed");
    if (operand.attributeId != UA_ATTRIBUTEID_VALUE || operand.indexRange.length > 0)
        throwStatus(badDecodingError, "BrowsePath must not select an attribute");
    BrowsePath path;
    path.startingNode = NodeId(operand.nodeId);
    path.relativePath = RelativePath(reinterpret_cast<RelativePathElement *>(operand.browsePath.elements),
                                     operand.browsePath.elementsSize);
    operand.browsePath.elements = nullptr;
    operand.browsePath.elementsSize = 0;
    return path;
}

namespace detail {
RelativePath makeRelativePath(span<const QualifiedName> names) {
    RelativePath path;
    for (const QualifiedName &name : names) {
        RelativePathElement element;
        element.referenceTypeId = UA_NODEID_NUMERIC(0, hierarchicalReferences);
        element.isInverse = false;
        element.includeSubtypes = true;
        copyStackInto(&element.targetName, name.raw(), QualifiedName::dataType());
        path.append(std::move(element));
    }
    return path;
}
} // namespace detail

Result<BrowsePathResult> Client::tryTranslateBrowsePath(const BrowsePath &path) {
    UA_BrowsePathResult raw =
        UA_Client_translateBrowsePathToNodeIds(handle(), reinterpret_cast<const UA_BrowsePath *>(&path));
    BrowsePathResult result = BrowsePathResult::take(raw);
    if (StatusCode(result.statusCode).isBad())
        return Result<BrowsePathResult>(Error(StatusCode(result.statusCode), "Browse path translation failed",
                                              "TranslateBrowsePath", path.startingNode.toString().toStdString()));
    return Result<BrowsePathResult>(std::move(result));
}

BrowsePathResult Client::translateBrowsePathResult(const BrowsePath &path) {
    return tryTranslateBrowsePath(path).value();
}

array<ExpandedNodeId> Client::translateBrowsePath(const BrowsePath &path) {
    return targetIds(translateBrowsePathResult(path));
}

array<ExpandedNodeId> Client::translateBrowsePath(const NodeId &start, span<const QualifiedName> names) {
    return translateBrowsePath(BrowsePath(start, detail::makeRelativePath(names)));
}

array<ExpandedNodeId> Client::translateBrowsePath(const NodeId &start, const std::vector<QualifiedName> &names) {
    return translateBrowsePath(start, span<const QualifiedName>(names));
}

array<ExpandedNodeId> Client::translateBrowsePath(const String &text) {
    return translateBrowsePath(parseBrowsePath(text));
}

Result<array<BrowsePathResult>> Client::tryTranslateBrowsePaths(span<const BrowsePath> paths) {
    auto request = makeTranslateRequest(paths);
    TranslateBrowsePathsToNodeIdsResponse response = translateBrowsePathsToNodeIds(request);
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<BrowsePathResult>>(Error(response.responseHeader.serviceResult,
                                                     "Browse path translation service failed", "TranslateBrowsePaths"));
    return Result<array<BrowsePathResult>>(std::move(response.results));
}

array<BrowsePathResult> Client::translateBrowsePaths(span<const BrowsePath> paths) {
    return tryTranslateBrowsePaths(paths).value();
}

AsyncResult<array<ExpandedNodeId>> Client::translateBrowsePathAsync(const BrowsePath &path) {
    auto request = makeTranslateRequest(span<const BrowsePath>(&path, 1));
    return detail::launchAsyncService<TranslateBrowsePathsToNodeIdsResponse, array<ExpandedNodeId>>(
        *this, &request, TranslateBrowsePathsToNodeIdsRequest::dataType(), ConvertOnePath{});
}

AsyncResult<array<ExpandedNodeId>> Client::translateBrowsePathAsync(const NodeId &start,
                                                                    span<const QualifiedName> names) {
    return translateBrowsePathAsync(BrowsePath(start, detail::makeRelativePath(names)));
}

AsyncResult<array<ExpandedNodeId>> Client::translateBrowsePathAsync(const String &text) {
    return translateBrowsePathAsync(parseBrowsePath(text));
}

AsyncResult<array<BrowsePathResult>> Client::translateBrowsePathsAsync(span<const BrowsePath> paths) {
    auto request = makeTranslateRequest(paths);
    return detail::launchAsyncService<TranslateBrowsePathsToNodeIdsResponse, array<BrowsePathResult>>(
        *this, &request, TranslateBrowsePathsToNodeIdsRequest::dataType(), ConvertPaths{});
}

} // namespace zenk
