// The browse side of zenk::Server: browse and browse-next, recursive and simplified browsing, child walks and
// browse-path translation on the hosted address space, on the calling thread.
#include <zenk/browse.hpp>

#include "server_impl.hpp"

namespace zenk {

namespace {
constexpr UInt32 childWalkResultMask = UA_BROWSERESULTMASK_REFERENCETYPEID | UA_BROWSERESULTMASK_ISFORWARD;

BrowseResult checkedBrowseResult(UA_BrowseResult &raw, const char *failure) {
    BrowseResult result = BrowseResult::take(raw);
    if (StatusCode(result.statusCode).isBad()) throwStatus(result.statusCode, failure);
    return result;
}

array<ExpandedNodeId> targetsOf(const BrowsePathResult &result) {
    array<ExpandedNodeId> out;
    for (std::size_t i = 0; i < result.targetsSize; ++i) out.append(ExpandedNodeId(result.targets[i].targetId));
    return out;
}

// A ready result of the translation, or of the Error its StatusCodeException carries.
AsyncResult<array<ExpandedNodeId>> translatedNow(const std::function<array<ExpandedNodeId>()> &translate) {
    using T = array<ExpandedNodeId>;
    try {
        return detail::readyAsyncResult<T>(translate());
    } catch (const StatusCodeException &e) {
        return detail::failedAsyncResult<T>(Error(e.statusCode(), e.message(), e.operation(), e.detail()));
    }
}
} // namespace

BrowseResult Server::browse(const BrowseDescription &description, UInt32 maxReferences) {
    detail::ServerLockGuard guard(this);
    UA_BrowseResult raw = UA_Server_browse(impl().stack, maxReferences, description.raw());
    return checkedBrowseResult(raw, "Browse failed");
}

BrowseResult Server::browseNext(bool releaseContinuationPoint, const ByteString &continuationPoint) {
    detail::ServerLockGuard guard(this);
    UA_BrowseResult raw = UA_Server_browseNext(impl().stack, releaseContinuationPoint, &continuationPoint);
    return checkedBrowseResult(raw, "BrowseNext failed");
}

array<ExpandedNodeId> Server::browseRecursive(const BrowseDescription &description) {
    std::size_t size = 0;
    UA_ExpandedNodeId *results = nullptr;
    UA_StatusCode status = UA_Server_browseRecursive(impl().stack, description.raw(), &size, &results);
    if (UA_StatusCode_isBad(status)) throwStatus(status, "browseRecursive failed");
    array<ExpandedNodeId> out;
    try {
        for (std::size_t i = 0; i < size; ++i) out.append(ExpandedNodeId(results[i]));
    } catch (...) {
        UA_Array_delete(results, size, &UA_TYPES[UA_TYPES_EXPANDEDNODEID]);
        throw;
    }
    UA_Array_delete(results, size, &UA_TYPES[UA_TYPES_EXPANDEDNODEID]);
    return out;
}

BrowsePathResult Server::browseSimplifiedBrowsePath(const NodeId &origin, span<const QualifiedName> browsePath) {
    UA_BrowsePathResult raw = UA_Server_browseSimplifiedBrowsePath(
        impl().stack, origin, browsePath.size(), reinterpret_cast<const UA_QualifiedName *>(browsePath.data()));
    BrowsePathResult result = BrowsePathResult::take(raw);
    if (StatusCode(result.statusCode).isBad()) throwStatus(result.statusCode, "browseSimplifiedBrowsePath failed");
    return result;
}

void Server::forEachChildNodeCall(const NodeId &parentId, std::function<StatusCode(NodeId, bool, NodeId)> callback) {
    if (!callback) throwStatus(detail::badInvalidArgument, "child-node callback is empty");
    BrowseDescription description;
    detail::copyStackInto(&description.nodeId, static_cast<const UA_NodeId *>(&parentId), NodeId::dataType());
    description.browseDirection = UA_BROWSEDIRECTION_BOTH;
    description.includeSubtypes = true;
    description.resultMask = childWalkResultMask;
    BrowseCursor cursor = browseCursor(std::move(description), BrowseOptions{});
    for (const ReferenceDescription &ref : cursor) {
        if (ref.nodeId.serverIndex != 0 || ref.nodeId.namespaceUri.length > 0) continue;
        StatusCode status = callback(NodeId(ref.nodeId.nodeId), !ref.isForward, NodeId(ref.referenceTypeId));
        if (status.isBad()) throwStatus(status.value, "child-node iteration aborted");
    }
}

BrowsePathResult Server::translateBrowsePathToNodeIds(const BrowsePath &browsePath) {
    UA_BrowsePathResult raw =
        UA_Server_translateBrowsePathToNodeIds(impl().stack, reinterpret_cast<const UA_BrowsePath *>(&browsePath));
    BrowsePathResult result = BrowsePathResult::take(raw);
    if (StatusCode(result.statusCode).isBad()) throwStatus(result.statusCode, "TranslateBrowsePath failed");
    return result;
}

array<ExpandedNodeId> Server::translateBrowsePath(const BrowsePath &browsePath) {
    return targetsOf(translateBrowsePathToNodeIds(browsePath));
}

array<ExpandedNodeId> Server::translateBrowsePath(const NodeId &start, span<const QualifiedName> names) {
    return translateBrowsePath(BrowsePath(start, detail::makeRelativePath(names)));
}

array<ExpandedNodeId> Server::translateBrowsePath(const NodeId &start, const std::vector<QualifiedName> &names) {
    return translateBrowsePath(start, span<const QualifiedName>(names));
}

array<ExpandedNodeId> Server::translateBrowsePath(const String &text) {
    return translateBrowsePath(parseBrowsePath(text));
}

AsyncResult<array<ExpandedNodeId>> Server::translateBrowsePathAsync(const BrowsePath &browsePath) {
    return translatedNow([&] { return translateBrowsePath(browsePath); });
}

AsyncResult<array<ExpandedNodeId>> Server::translateBrowsePathAsync(const NodeId &start,
                                                                    span<const QualifiedName> names) {
    BrowsePath path(start, detail::makeRelativePath(names));
    return translateBrowsePathAsync(path);
}

AsyncResult<array<ExpandedNodeId>> Server::translateBrowsePathAsync(const String &text) {
    BrowsePath path = parseBrowsePath(text); // a text that does not parse throws here, not in the result
    return translateBrowsePathAsync(path);
}

array<BrowsePathResult> Server::translateBrowsePathsToNodeIds(span<const BrowsePath> browsePaths) {
    UA_TranslateBrowsePathsToNodeIdsRequest request;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&request);
    UA_TranslateBrowsePathsToNodeIdsResponse response;
    UA_TranslateBrowsePathsToNodeIdsResponse_init(&response);
    if (browsePaths.size() > 0) {
        request.browsePaths =
            reinterpret_cast<UA_BrowsePath *>(detail::copyArray(browsePaths.data(), browsePaths.size()));
        request.browsePathsSize = browsePaths.size();
    }
    {
        detail::ServerLockGuard guard(this);
        UA_Server_processServiceRequest(impl().stack, &UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST],
                                        &request, &UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE], &response);
    }
    UA_TranslateBrowsePathsToNodeIdsRequest_clear(&request);
    UA_StatusCode service = response.responseHeader.serviceResult;
    if (UA_StatusCode_isBad(service)) {
        UA_TranslateBrowsePathsToNodeIdsResponse_clear(&response);
        throwStatus(service, "TranslateBrowsePathsToNodeIds failed");
    }
    array<BrowsePathResult> out(reinterpret_cast<BrowsePathResult *>(response.results), response.resultsSize);
    response.results = nullptr;
    response.resultsSize = 0;
    UA_TranslateBrowsePathsToNodeIdsResponse_clear(&response);
    return out;
}

} // namespace zenk
