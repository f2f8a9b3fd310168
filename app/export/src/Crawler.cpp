// The crawl: namespace table and limits, batched browse walk, attribute reads, node records, type closure,
// final assembly and value reads, each step a guarded continuation on the UI thread.
#include "zenk/orvel/export/Crawler.hpp"

#include "zenk/orvel/export/XmlValueEncoder.hpp"

#include <ua/encoding_binary.h>
#include <ua/runtime_types.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace zenk::orvel::model_export {

namespace {

constexpr std::uint64_t initialBatchSize = 500;
constexpr std::uint64_t maxReadsInFlight = 4;
constexpr std::uint32_t maxNamespaceIndex = 0xFFFF;
constexpr std::uint32_t allResultFields = 63;
constexpr std::uint32_t nodeClassMaskAll = 0;
constexpr std::uint32_t nodeClassMaskObject = 1;
constexpr std::uint32_t nodeClassMaskVariable = 2;
constexpr std::uint32_t serverNamespacesNode = 11715;
constexpr std::uint32_t maxBrowseContinuationPointsNode = 2735;

constexpr UA_StatusCode badUnexpectedError = 0x80010000;
constexpr UA_StatusCode badOutOfMemory = 0x80030000;
constexpr UA_StatusCode badTooManyOperations = 0x80100000;
constexpr UA_StatusCode badRequestCancelledByClient = 0x802C0000;
constexpr UA_StatusCode badWaitingForInitialData = 0x80320000;
constexpr UA_StatusCode badAttributeIdInvalid = 0x80350000;
constexpr UA_StatusCode badNotFound = 0x803E0000;
constexpr UA_StatusCode badNotConnected = 0x808A0000;

constexpr const char *crawlOperation = "ExportInformationModel";
constexpr const char *cancelMessage = "Information model export was cancelled";

enum BrowseDirection : std::int32_t { forward = 0, inverse = 1, both = 2 };

// The seven standard children of the Server object that the walk never enters.
constexpr std::uint32_t serverBoundaryIds[] = {2256, 2274, 2296, 12637, 14443, 19372, 24226};

const std::uint32_t commonAttributes[] = {UA_ATTRIBUTEID_BROWSENAME, UA_ATTRIBUTEID_DISPLAYNAME,
                                          UA_ATTRIBUTEID_DESCRIPTION, UA_ATTRIBUTEID_WRITEMASK};
const std::uint32_t accessAttributes[] = {UA_ATTRIBUTEID_ROLEPERMISSIONS, UA_ATTRIBUTEID_ACCESSRESTRICTIONS};

std::vector<std::uint32_t> attributesForNodeClass(std::uint32_t nodeClass) {
    switch (nodeClass) {
    case node_class::object: return {UA_ATTRIBUTEID_EVENTNOTIFIER};
    case node_class::variable:
        return {UA_ATTRIBUTEID_VALUE,
                UA_ATTRIBUTEID_DATATYPE,
                UA_ATTRIBUTEID_VALUERANK,
                UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                UA_ATTRIBUTEID_ACCESSLEVEL,
                UA_ATTRIBUTEID_ACCESSLEVELEX,
                UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL,
                UA_ATTRIBUTEID_HISTORIZING};
    case node_class::method: return {UA_ATTRIBUTEID_EXECUTABLE};
    case node_class::objectType: return {UA_ATTRIBUTEID_ISABSTRACT};
    case node_class::variableType:
        return {UA_ATTRIBUTEID_VALUE, UA_ATTRIBUTEID_DATATYPE, UA_ATTRIBUTEID_VALUERANK, UA_ATTRIBUTEID_ARRAYDIMENSIONS,
                UA_ATTRIBUTEID_ISABSTRACT};
    case node_class::referenceType:
        return {UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_SYMMETRIC, UA_ATTRIBUTEID_INVERSENAME};
    case node_class::dataType: return {UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_DATATYPEDEFINITION};
    case node_class::view: return {UA_ATTRIBUTEID_CONTAINSNOLOOPS, UA_ATTRIBUTEID_EVENTNOTIFIER};
    default: return {};
    }
}

zenk::ReadValueId makeReadValueId(const zenk::NodeId &node, std::uint32_t attributeId) {
    zenk::ReadValueId id;
    UA_NodeId_copy(&node, &id.nodeId);
    id.attributeId = attributeId;
    return id;
}

zenk::BrowseDescription makeBrowseDescription(const zenk::NodeId &node, std::int32_t direction,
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

bool isScalarOf(const zenk::Variant &v, int typeIndex) { return v.isScalar() && v.type() == &UA_TYPES[typeIndex]; }

struct BrowseOutcome {
    zenk::StatusCode status;
    std::vector<zenk::ReferenceDescription> references;
};

struct PendingContinuation {
    std::uint64_t outcomeIndex = 0;
    zenk::ByteString continuationPoint;
};

struct ReferenceList {
    std::vector<ModelReference> items;
    std::unordered_set<ModelReference, ModelReferenceHash> seen;
};

enum class DataTypeLoadKind : std::int32_t { structure = 0, enumeration = 1, simple = 2 };

struct DataTypeLoadEntry {
    std::size_t typeIndex = 0;
    DataTypeLoadKind kind = DataTypeLoadKind::structure;
    zenk::NodeId typeId;
    const UA_DataType *baseType = nullptr;
    zenk::NodeId binaryEncodingId;
    zenk::NodeId xmlEncodingId;
};

// A descriptor array built for one crawl; it is never registered with the window's client.
struct LoadedDataTypes {
    UA_DataTypeArray array{};
    std::vector<UA_DataType> slots;
    LoadedDataTypes() = default;
    LoadedDataTypes(const LoadedDataTypes &) = delete;
    LoadedDataTypes &operator=(const LoadedDataTypes &) = delete;
    ~LoadedDataTypes() {
        for (std::size_t i = 0; i < array.typesSize; ++i) UA_DataType_clear(&slots[i]);
    }
};

struct MetadataProperty {
    std::uint64_t objectIndex = 0;
    std::string name;
};

using ModelIdSet = std::unordered_set<ModelNodeId, ModelNodeIdHash>;
using DataValues = std::vector<zenk::DataValue>;
using Outcomes = std::vector<BrowseOutcome>;

class Crawler : public std::enable_shared_from_this<Crawler> {
public:
    struct ReadBatch {
        std::uint64_t start = 0;
        std::uint64_t count = 0;
    };
    struct ReadState {
        std::vector<zenk::ReadValueId> ids;
        DataValues results;
        std::function<void(zenk::Result<DataValues>)> continuation;
        bool countsTowardsProgress = false;
        std::deque<ReadBatch> batches;
        std::uint64_t inFlight = 0;
        std::uint64_t completed = 0;
        bool finished = false;
    };
    struct BrowseState {
        std::vector<zenk::BrowseDescription> descriptions;
        Outcomes outcomes;
        std::vector<PendingContinuation> pending;
    };
    using BrowseContinuation = std::function<void(zenk::Result<Outcomes>)>;

    Crawler(std::unique_ptr<CrawlServices> s, CrawlOptions o, std::function<void(zenk::Result<InformationModel>)> c)
        : services(std::move(s)), options(std::move(o)), onComplete(std::move(c)) {
        serverSubtreeNodes.insert(standardNodeId(ids::server));
        maxNodes = options.maxNodes ? options.maxNodes : defaultMaxNodes;
    }

    std::unique_ptr<CrawlServices> services;
    CrawlOptions options;
    std::function<void(zenk::Result<InformationModel>)> onComplete;
    std::atomic<bool> cancelled{false};
    bool finished = false;
    InformationModelExportProgress counters;
    std::uint64_t readBatchSize = initialBatchSize;
    std::uint64_t browseBatchSize = initialBatchSize;
    std::uint64_t maxNodes = defaultMaxNodes;
    bool nodeCapWarned = false;
    InformationModel model;
    std::vector<std::string> serverNamespaceUris;
    std::unordered_map<std::string, std::uint16_t> namespaceIndexByUri;
    std::unordered_set<std::string> metadataNamespaceUris;
    ModelIdSet serverSubtreeNodes;
    ModelIdSet skippedServerNodes;
    ModelIdSet standardInstanceDeclarations;
    std::deque<ModelNodeId> browseQueue;
    std::vector<ModelNodeId> discoveredNodes;
    std::unordered_map<ModelNodeId, zenk::NodeId, ModelNodeIdHash> serverNodeIds;
    std::unordered_map<ModelNodeId, std::uint32_t, ModelNodeIdHash> nodeClasses;
    std::unordered_map<ModelNodeId, ReferenceList, ModelNodeIdHash> referencesBySource;
    std::vector<ModelNodeId> exportedNodes;
    std::unordered_map<ModelNodeId, ModelNode, ModelNodeIdHash> nodeRecords;
    ModelIdSet accessLevelExNodes;
    std::unordered_map<ModelNodeId, std::size_t, ModelNodeIdHash> knownTypes;
    std::vector<ModelNodeId> pendingTypes;
    ModelIdSet pendingTypeSet;
    std::unordered_map<ModelNodeId, ModelNodeId, ModelNodeIdHash> xmlEncodings;
    std::shared_ptr<LoadedDataTypes> loadedDataTypes;

    // ---- Core ----

    template <typename Body>
    void guarded(Body &&body) noexcept {
        if (finished) return;
        try {
            if (!services->isConnected()) {
                fail(zenk::Error(badNotConnected));
                return;
            }
            body();
        } catch (const zenk::StatusCodeException &e) {
            fail(zenk::Error(e.statusCode(), e.message(), crawlOperation));
        } catch (const std::bad_alloc &) {
            fail(zenk::Error(badOutOfMemory));
        } catch (...) {
            fail(zenk::Error(badUnexpectedError));
        }
    }

    void fail(zenk::Error error) noexcept {
        try {
            complete(zenk::Result<InformationModel>(std::move(error)));
        } catch (...) {}
    }

    void complete(zenk::Result<InformationModel> result) {
        if (finished) return;
        finished = true;
        auto done = std::move(onComplete);
        onComplete = nullptr;
        if (done) done(std::move(result));
    }

    bool failIfCancelled() {
        if (!cancelled.load()) return false;
        fail(zenk::Error(badRequestCancelledByClient, cancelMessage, crawlOperation));
        return true;
    }

    bool reportProgress() {
        if (options.progress && !options.progress(counters)) cancelled.exchange(true);
        return !failIfCancelled();
    }

    std::shared_ptr<Crawler> self() { return shared_from_this(); }

    void addWarning(std::string text) { model.warnings.push_back(std::move(text)); }

    // ---- Identifiers ----

    bool serverNodeIdOf(const ModelNodeId &id, zenk::NodeId &out) const {
        if (auto it = serverNodeIds.find(id); it != serverNodeIds.end()) {
            out = it->second;
            return true;
        }
        if (auto it = namespaceIndexByUri.find(id.namespaceUri); it != namespaceIndexByUri.end()) {
            out = id.nodeId;
            out.namespaceIndex = it->second;
            return true;
        }
        return false;
    }

    ModelNodeId toModelNodeId(const UA_NodeId &id) const {
        if (id.namespaceIndex < serverNamespaceUris.size())
            return ModelNodeId(serverNamespaceUris[id.namespaceIndex], zenk::NodeId(id));
        throw zenk::StatusCodeException(badNotFound, "namespace index " + std::to_string(id.namespaceIndex) +
                                                         " is not known to the client");
    }

    ModelNodeId toModelNodeId(const UA_ExpandedNodeId &id) const {
        if (id.namespaceUri.length > 0)
            return ModelNodeId(
                std::string(reinterpret_cast<const char *>(id.namespaceUri.data), id.namespaceUri.length),
                zenk::NodeId(id.nodeId));
        return toModelNodeId(id.nodeId);
    }

    ModelQualifiedName toModelQualifiedName(const UA_QualifiedName &name) const {
        return {model.namespaceAt(name.namespaceIndex).uri,
                std::string(reinterpret_cast<const char *>(name.name.data), name.name.length)};
    }

    bool serverNodeIdOfTarget(const UA_ExpandedNodeId &target, zenk::NodeId &out) const {
        if (target.serverIndex != 0) return false;
        if (target.namespaceUri.length > 0) return serverNodeIdOf(toModelNodeId(target), out);
        out = zenk::NodeId(target.nodeId);
        return true;
    }

    // ---- Batched reads ----

    void readAll(std::vector<zenk::ReadValueId> ids, std::function<void(zenk::Result<DataValues>)> continuation,
                 bool countsTowardsProgress) {
        auto state = std::make_shared<ReadState>();
        state->ids = std::move(ids);
        state->results.resize(state->ids.size());
        state->continuation = std::move(continuation);
        state->countsTowardsProgress = countsTowardsProgress;
        if (!state->ids.empty()) state->batches.push_back({0, state->ids.size()});
        pumpReads(state);
    }

    void pumpReads(const std::shared_ptr<ReadState> &state) {
        if (state->finished) return;
        if (state->completed == state->ids.size()) {
            state->finished = true;
            state->continuation(zenk::Result<DataValues>(std::move(state->results)));
            return;
        }
        while (state->inFlight < maxReadsInFlight && !state->batches.empty()) {
            if (failIfCancelled()) {
                state->finished = true;
                return;
            }
            ReadBatch &front = state->batches.front();
            const std::uint64_t n = std::min(front.count, readBatchSize);
            const std::uint64_t start = front.start;
            front.start += n;
            front.count -= n;
            if (front.count == 0) state->batches.pop_front();
            ++state->inFlight;
            issueRead(state, start, n);
            if (state->finished) return;
        }
    }

    void issueRead(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n) {
        UA_ReadRequest request{};
        request.maxAge = 0.0;
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
        request.nodesToReadSize = n;
        request.nodesToRead = state->ids.data() + start; // borrowed for the call
        services->read(request, [crawler = self(), state, start, n](zenk::Result<zenk::ReadResponse> r) mutable {
            crawler->guarded([&] { crawler->onReadCompleted(state, start, n, std::move(r)); });
        });
    }

    void onReadCompleted(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n,
                         zenk::Result<zenk::ReadResponse> result) {
        --state->inFlight;
        if (state->finished) return;
        if (result.hasError()) return failRead(state, std::move(result.error()));
        zenk::ReadResponse response = std::move(result).value();
        const zenk::StatusCode service = response.responseHeader.serviceResult;
        if (service.value == badTooManyOperations && n > 1) {
            readBatchSize = std::min<std::uint64_t>(readBatchSize, n / 2);
            state->batches.push_front({start, n});
            return pumpReads(state);
        }
        if (service.isBad())
            return failRead(state, zenk::Error(service, "Read while crawling the information model", crawlOperation));
        if (response.results.size() != n)
            return failRead(
                state, zenk::Error(badUnexpectedError, "Read result count does not match the request", crawlOperation));
        for (std::uint64_t i = 0; i < n; ++i) state->results[start + i] = std::move(response.results[i]);
        state->completed += n;
        if (state->countsTowardsProgress) counters.attributesRead += n;
        if (!reportProgress()) {
            state->finished = true;
            return;
        }
        pumpReads(state);
    }

    void failRead(const std::shared_ptr<ReadState> &state, zenk::Error error) {
        state->finished = true;
        state->continuation(zenk::Result<DataValues>(std::move(error)));
    }

    // ---- Batched browsing ----

    void browseAll(std::vector<zenk::BrowseDescription> descriptions, BrowseContinuation continuation) {
        auto state = std::make_shared<BrowseState>();
        state->descriptions = std::move(descriptions);
        state->outcomes.reserve(state->descriptions.size());
        issueBrowse(state, std::move(continuation));
    }

    void issueBrowse(const std::shared_ptr<BrowseState> &state, BrowseContinuation continuation) {
        if (state->outcomes.size() == state->descriptions.size()) {
            continuation(zenk::Result<Outcomes>(std::move(state->outcomes)));
            return;
        }
        if (failIfCancelled()) return;
        const std::uint64_t n =
            std::min<std::uint64_t>(state->descriptions.size() - state->outcomes.size(), browseBatchSize);
        UA_BrowseRequest request{};
        request.nodesToBrowseSize = n;
        request.nodesToBrowse = state->descriptions.data() + state->outcomes.size();
        services->browse(request, [crawler = self(), state, continuation, n](zenk::Result<zenk::BrowseResponse> r) {
            crawler->guarded([&] { crawler->onBrowseCompleted(state, continuation, n, std::move(r)); });
        });
    }

    void onBrowseCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                           std::uint64_t n, zenk::Result<zenk::BrowseResponse> result) {
        if (result.hasError()) return continuation(zenk::Result<Outcomes>(std::move(result.error())));
        zenk::BrowseResponse response = std::move(result).value();
        const zenk::StatusCode service = response.responseHeader.serviceResult;
        if (service.value == badTooManyOperations && n > 1) {
            browseBatchSize = n / 2;
            return issueBrowse(state, continuation);
        }
        if (service.isBad())
            return continuation(zenk::Result<Outcomes>(
                zenk::Error(service, "Browse while crawling the information model", crawlOperation)));
        if (response.results.size() != n)
            return continuation(zenk::Result<Outcomes>(
                zenk::Error(badUnexpectedError, "Browse result count does not match the request", crawlOperation)));
        for (std::size_t i = 0; i < n; ++i) {
            UA_BrowseResult &br = response.results[i];
            BrowseOutcome outcome;
            outcome.status = br.statusCode;
            takeReferences(br, outcome.references);
            if (br.continuationPoint.length > 0) {
                PendingContinuation p;
                p.outcomeIndex = state->outcomes.size();
                p.continuationPoint = zenk::ByteString(std::move(br.continuationPoint));
                br.continuationPoint = UA_BYTESTRING_NULL;
                state->pending.push_back(std::move(p));
            }
            state->outcomes.push_back(std::move(outcome));
        }
        if (!reportProgress()) return releaseContinuationPoints(state);
        continueBrowse(state, continuation);
    }

    static void takeReferences(UA_BrowseResult &br, std::vector<zenk::ReferenceDescription> &out) {
        out.reserve(out.size() + br.referencesSize);
        for (std::size_t j = 0; j < br.referencesSize; ++j)
            out.push_back(zenk::ReferenceDescription::take(br.references[j]));
    }

    void continueBrowse(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation) {
        if (state->pending.empty()) return issueBrowse(state, continuation);
        if (failIfCancelled()) return releaseContinuationPoints(state);
        std::vector<UA_ByteString> points;
        points.reserve(state->pending.size());
        for (auto &p : state->pending) points.push_back(p.continuationPoint);
        UA_BrowseNextRequest request{};
        request.releaseContinuationPoints = false;
        request.continuationPointsSize = points.size();
        request.continuationPoints = points.data();
        services->browseNext(
            request, [crawler = self(), state, continuation](zenk::Result<zenk::BrowseNextResponse> r) {
                crawler->guarded([&] { crawler->onBrowseNextCompleted(state, continuation, std::move(r)); });
            });
    }

    void onBrowseNextCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                               zenk::Result<zenk::BrowseNextResponse> result) {
        if (result.hasError()) {
            releaseContinuationPoints(state);
            return continuation(zenk::Result<Outcomes>(std::move(result.error())));
        }
        zenk::BrowseNextResponse response = std::move(result).value();
        const zenk::StatusCode service = response.responseHeader.serviceResult;
        if (service.isBad() || response.results.size() != state->pending.size()) {
            releaseContinuationPoints(state);
            return continuation(
                zenk::Result<Outcomes>(zenk::Error(service.isBad() ? service : zenk::StatusCode(badUnexpectedError),
                                                   "BrowseNext while crawling the information model", crawlOperation)));
        }
        std::vector<PendingContinuation> next;
        for (std::size_t i = 0; i < response.results.size(); ++i) {
            UA_BrowseResult &br = response.results[i];
            BrowseOutcome &outcome = state->outcomes[state->pending[i].outcomeIndex];
            takeReferences(br, outcome.references);
            if (zenk::StatusCode(br.statusCode).isBad()) {
                outcome.status = br.statusCode;
            } else if (br.continuationPoint.length > 0) {
                PendingContinuation p;
                p.outcomeIndex = state->pending[i].outcomeIndex;
                p.continuationPoint = zenk::ByteString(std::move(br.continuationPoint));
                br.continuationPoint = UA_BYTESTRING_NULL;
                next.push_back(std::move(p));
            }
        }
        state->pending = std::move(next);
        if (!reportProgress()) return releaseContinuationPoints(state);
        continueBrowse(state, continuation);
    }

    void releaseContinuationPoints(const std::shared_ptr<BrowseState> &state) {
        if (state->pending.empty() || !services->isConnected()) return;
        std::vector<UA_ByteString> points;
        for (auto &p : state->pending) points.push_back(p.continuationPoint);
        UA_BrowseNextRequest request{};
        request.releaseContinuationPoints = true;
        request.continuationPointsSize = points.size();
        request.continuationPoints = points.data();
        auto keep = state->pending; // the request borrows the points until the call returns
        state->pending.clear();
        services->browseNext(request, [crawler = self()](zenk::Result<zenk::BrowseNextResponse>) {});
    }

    // ---- Namespaces, limits, metadata ----

    void start() {
        guarded([&] {
            services->readNamespaceArray([crawler = self()](zenk::Result<zenk::array<zenk::String>> r) {
                crawler->guarded([&] { crawler->onNamespaceArray(std::move(r)); });
            });
        });
    }

    void onNamespaceArray(zenk::Result<zenk::array<zenk::String>> result) {
        if (failIfCancelled()) return;
        if (result.hasError()) return fail(std::move(result.error()));
        const auto &uris = result.value();
        for (std::size_t i = 0; i < uris.size(); ++i) model.namespaces.push_back({uris[i].toStdString(), {}, 0});
        for (std::uint32_t i = 0; i <= maxNamespaceIndex; ++i) {
            try {
                serverNamespaceUris.push_back(services->namespaceUri(static_cast<std::uint16_t>(i)).toStdString());
            } catch (const zenk::StatusCodeException &e) {
                if (e.statusCode().value == badNotFound) break;
                throw;
            }
        }
        // Our client passes the server's indices through unchanged and its own table holds only the namespaces
        // configured on it: the server's array gives the URIs of the indices beyond that table.
        for (std::size_t i = serverNamespaceUris.size(); i < model.namespaces.size() && i <= maxNamespaceIndex; ++i)
            serverNamespaceUris.push_back(model.namespaces[i].uri);
        for (std::size_t i = 0; i < serverNamespaceUris.size(); ++i)
            namespaceIndexByUri.emplace(serverNamespaceUris[i], static_cast<std::uint16_t>(i));
        services->readOperationLimits([crawler = self()](zenk::Result<zenk::OperationLimits> r) {
            crawler->guarded([&] { crawler->onOperationLimits(std::move(r)); });
        });
    }

    void onOperationLimits(zenk::Result<zenk::OperationLimits> result) {
        if (failIfCancelled()) return;
        if (result.hasValue()) {
            const auto &limits = result.value();
            if (limits.maxNodesPerRead) readBatchSize = std::min<std::uint64_t>(readBatchSize, limits.maxNodesPerRead);
            if (limits.maxNodesPerBrowse)
                browseBatchSize = std::min<std::uint64_t>(browseBatchSize, limits.maxNodesPerBrowse);
        }
        std::vector<zenk::ReadValueId> ids;
        ids.push_back(makeReadValueId(zenk::NodeId(0, maxBrowseContinuationPointsNode), UA_ATTRIBUTEID_VALUE));
        UA_ReadRequest request{};
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
        request.nodesToReadSize = 1;
        request.nodesToRead = ids.data();
        services->read(request, [crawler = self()](zenk::Result<zenk::ReadResponse> r) {
            crawler->guarded([&] { crawler->onMaxBrowseContinuationPoints(std::move(r)); });
        });
    }

    void onMaxBrowseContinuationPoints(zenk::Result<zenk::ReadResponse> result) {
        if (failIfCancelled()) return;
        if (result.hasValue()) {
            const auto &response = result.value();
            if (response.responseHeader.serviceResult.isGood() && response.results.size() == 1) {
                const zenk::DataValue &dv = response.results[0];
                if (!dv.status.isBad() && isScalarOf(dv.value, UA_TYPES_UINT16)) {
                    const UA_UInt16 v = *static_cast<const UA_UInt16 *>(dv.value.data());
                    if (v != 0) browseBatchSize = std::min<std::uint64_t>(browseBatchSize, v);
                }
            }
        }
        browseNamespaceObjects();
    }

    void browseNamespaceObjects() {
        std::vector<zenk::BrowseDescription> d;
        d.push_back(makeBrowseDescription(zenk::NodeId(0, serverNamespacesNode), forward,
                                          standardNodeId(ids::hierarchicalReferences), true, nodeClassMaskObject));
        browseAll(std::move(d), [crawler = self()](zenk::Result<Outcomes> r) {
            crawler->guarded([&] { crawler->onNamespaceObjectsBrowsed(std::move(r)); });
        });
    }

    // The server NodeId of a reference target on this server; false when it cannot be formed.
    bool metadataTarget(const zenk::ReferenceDescription &r, zenk::NodeId &out) const {
        if (r.nodeId.serverIndex != 0) return false;
        return serverNodeIdOfTarget(r.nodeId, out);
    }

    void onNamespaceObjectsBrowsed(zenk::Result<Outcomes> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        Outcomes outcomes = std::move(result).value();
        std::vector<zenk::BrowseDescription> d;
        if (!outcomes.empty() && !outcomes[0].status.isBad()) {
            for (const auto &r : outcomes[0].references) {
                zenk::NodeId target;
                if (!metadataTarget(r, target)) continue;
                d.push_back(makeBrowseDescription(target, forward, standardNodeId(ids::hasProperty), true,
                                                  nodeClassMaskVariable));
            }
        }
        if (d.empty()) return startWalk();
        browseAll(std::move(d), [crawler = self()](zenk::Result<Outcomes> r) {
            crawler->guarded([&] { crawler->onNamespacePropertiesBrowsed(std::move(r)); });
        });
    }

    void onNamespacePropertiesBrowsed(zenk::Result<Outcomes> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        Outcomes outcomes = std::move(result).value();
        auto properties = std::make_shared<std::vector<MetadataProperty>>();
        std::vector<zenk::ReadValueId> ids;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            for (const auto &r : outcomes[i].references) {
                const std::string name(reinterpret_cast<const char *>(r.browseName.name.data),
                                       r.browseName.name.length);
                if (name != "NamespaceUri" && name != "NamespaceVersion" && name != "NamespacePublicationDate")
                    continue;
                zenk::NodeId target;
                if (!metadataTarget(r, target)) continue;
                ids.push_back(makeReadValueId(target, UA_ATTRIBUTEID_VALUE));
                properties->push_back({i, name});
            }
        }
        readAll(
            std::move(ids),
            [crawler = self(), properties](zenk::Result<DataValues> r) {
                crawler->guarded([&] { crawler->onNamespaceMetadataRead(*properties, std::move(r)); });
            },
            false);
    }

    void onNamespaceMetadataRead(const std::vector<MetadataProperty> &properties, zenk::Result<DataValues> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        DataValues values = std::move(result).value();
        std::map<std::uint64_t, std::map<std::string, const zenk::DataValue *>> objects;
        for (std::size_t k = 0; k < values.size() && k < properties.size(); ++k) {
            if (values[k].status.isBad()) continue;
            objects[properties[k].objectIndex][properties[k].name] = &values[k];
        }
        for (const auto &[index, props] : objects) {
            auto uriIt = props.find("NamespaceUri");
            if (uriIt == props.end() || !isScalarOf(uriIt->second->value, UA_TYPES_STRING)) continue;
            const std::string uri = static_cast<const zenk::String *>(uriIt->second->value.data())->toStdString();
            ModelNamespace *ns = nullptr;
            for (auto &candidate : model.namespaces)
                if (candidate.uri == uri) {
                    ns = &candidate;
                    break;
                }
            if (!ns) continue;
            metadataNamespaceUris.insert(uri);
            if (auto v = props.find("NamespaceVersion");
                v != props.end() && isScalarOf(v->second->value, UA_TYPES_STRING))
                ns->version = static_cast<const zenk::String *>(v->second->value.data())->toStdString();
            if (auto d = props.find("NamespacePublicationDate");
                d != props.end() && isScalarOf(d->second->value, UA_TYPES_DATETIME)) {
                const UA_DateTime date = *static_cast<const UA_DateTime *>(d->second->value.data());
                if (date > 0) ns->publicationDate = date;
            }
        }
        startWalk();
    }

    // ---- References and the Server-object boundary ----

    ModelNodeId recordReference(const ModelNodeId &source, const zenk::ReferenceDescription &r) {
        ModelNodeId target = toModelNodeId(r.nodeId);
        if (!source.isStandardNamespace()) {
            ModelReference ref{toModelNodeId(r.referenceTypeId), target, r.isForward != 0};
            ReferenceList &list = referencesBySource[source];
            if (list.seen.insert(ref).second) list.items.push_back(std::move(ref));
        }
        nodeClasses.try_emplace(target, static_cast<std::uint32_t>(r.nodeClass));
        return target;
    }

    bool isStandardTypeSide(const ModelNodeId &id) const {
        if (!id.isStandardNamespace()) return false;
        auto it = nodeClasses.find(id);
        if (it == nodeClasses.end()) return false;
        return !isInstanceNodeClass(it->second) || standardInstanceDeclarations.count(id) > 0;
    }

    bool isServerBoundary(const ModelNodeId &id) {
        if (id.isStandardNamespace()) {
            if (id.nodeId.identifierType() == UA_NODEIDTYPE_NUMERIC) {
                for (std::uint32_t b : serverBoundaryIds)
                    if (id.nodeId.identifier.numeric == b) return true;
            }
            serverSubtreeNodes.insert(id);
            return false;
        }
        return metadataNamespaceUris.count(id.namespaceUri) > 0 && !options.includeCompleteServer;
    }

    // ---- Browse walk ----

    void registerDiscoveredNode(const ModelNodeId &id, zenk::NodeId serverId) {
        serverNodeIds.emplace(id, std::move(serverId));
        discoveredNodes.push_back(id);
        counters.nodesFound = discoveredNodes.size();
        browseQueue.push_back(id);
    }

    void startWalk() {
        const ModelNodeId root = standardNodeId(ids::rootFolder);
        nodeClasses[root] = node_class::object;
        registerDiscoveredNode(root, zenk::NodeId(0, ids::rootFolder));
        browseNextBatch();
    }

    void browseNextBatch() {
        if (browseQueue.empty()) return readNodeAttributes();
        const std::size_t n = std::min<std::size_t>(browseBatchSize, browseQueue.size());
        auto batch = std::make_shared<std::vector<ModelNodeId>>();
        batch->reserve(n);
        std::vector<zenk::BrowseDescription> d;
        d.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            batch->push_back(std::move(browseQueue.front()));
            browseQueue.pop_front();
            const ModelNodeId &node = batch->back();
            const zenk::NodeId &serverId = serverNodeIds.at(node);
            if (node.isStandardNamespace())
                d.push_back(makeBrowseDescription(serverId, forward, standardNodeId(ids::hierarchicalReferences), true,
                                                  nodeClassMaskAll));
            else
                d.push_back(
                    makeBrowseDescription(serverId, both, standardNodeId(ids::references), true, nodeClassMaskAll));
        }
        browseAll(std::move(d), [crawler = self(), batch](zenk::Result<Outcomes> r) {
            crawler->guarded([&] { crawler->browseNodes(*batch, std::move(r)); });
        });
    }

    void browseNodes(const std::vector<ModelNodeId> &batch, zenk::Result<Outcomes> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        Outcomes outcomes = std::move(result).value();
        for (std::size_t i = 0; i < batch.size() && i < outcomes.size(); ++i) {
            const ModelNodeId &node = batch[i];
            const BrowseOutcome &outcome = outcomes[i];
            if (outcome.status.isBad()) {
                if (!node.isStandardNamespace())
                    addWarning("Browse of " + node.toString() + " failed: " + statusText(outcome.status));
                continue;
            }
            for (const auto &r : outcome.references) {
                if (r.nodeId.serverIndex != 0) continue;
                ModelNodeId target = recordReference(node, r);
                if (serverNodeIds.count(target)) continue;
                if (!shouldWalk(node, target, r.isForward != 0)) continue;
                zenk::NodeId serverId;
                if (!serverNodeIdOfTarget(r.nodeId, serverId)) continue;
                if (discoveredNodes.size() >= maxNodes) {
                    if (!nodeCapWarned) {
                        nodeCapWarned = true;
                        addWarning("The crawl stopped discovering nodes at its limit of " + std::to_string(maxNodes) +
                                   " nodes; the export is incomplete");
                    }
                    continue;
                }
                registerDiscoveredNode(target, std::move(serverId));
            }
        }
        browseNextBatch();
    }

    bool shouldWalk(const ModelNodeId &source, const ModelNodeId &target, bool isForward) {
        const bool instance = isInstanceNodeClass(nodeClasses.at(target));
        if (isStandardTypeSide(source) && instance) {
            if (target.isStandardNamespace() && isForward) standardInstanceDeclarations.insert(target);
            return false;
        }
        if (target.isStandardNamespace()) {
            if (!isForward) return false;
        } else if (!(options.includeInstances || !instance || (!source.isStandardNamespace() && isForward))) {
            return false;
        }
        if (serverSubtreeNodes.count(source) && isServerBoundary(target)) {
            if (!target.isStandardNamespace()) skippedServerNodes.insert(target);
            return false;
        }
        return true;
    }

    // ---- Attribute reads and node records ----

    void readNodeAttributes() {
        std::vector<zenk::ReadValueId> ids;
        // (position in discoveredNodes, attribute id) per ReadValueId: no id copies for a million reads.
        auto keys = std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>();
        std::size_t expected = 0;
        for (const auto &n : discoveredNodes)
            if (!n.isStandardNamespace())
                expected += std::size(commonAttributes) + attributesForNodeClass(nodeClasses.at(n)).size() +
                            (options.includeAccessAttributes ? std::size(accessAttributes) : 0);
        ids.reserve(expected);
        keys->reserve(expected);
        for (std::size_t position = 0; position < discoveredNodes.size(); ++position) {
            const ModelNodeId &n = discoveredNodes[position];
            if (n.isStandardNamespace()) continue;
            const std::uint32_t nodeClass = nodeClasses.at(n);
            const zenk::NodeId &serverId = serverNodeIds.at(n);
            auto add = [&](std::uint32_t a) {
                if (a == UA_ATTRIBUTEID_VALUE) return;
                ids.push_back(makeReadValueId(serverId, a));
                keys->emplace_back(static_cast<std::uint32_t>(position), a);
            };
            for (std::uint32_t a : commonAttributes) add(a);
            for (std::uint32_t a : attributesForNodeClass(nodeClass)) add(a);
            if (options.includeAccessAttributes)
                for (std::uint32_t a : accessAttributes) add(a);
        }
        counters.attributesTotal = ids.size();
        readAll(
            std::move(ids),
            [crawler = self(), keys](zenk::Result<DataValues> r) {
                crawler->guarded([&] { crawler->checkBrowseNames(*keys, std::move(r)); });
            },
            true);
    }

    static std::string attributeName(std::uint32_t a) { return UA_AttributeId_name(static_cast<UA_AttributeId>(a)); }

    bool checkValue(ModelNode &record, std::uint32_t a, zenk::DataValue &dv) {
        const zenk::StatusCode s = dv.hasStatus ? dv.status : zenk::StatusCode();
        if (s.isBad()) {
            if (s.value != badAttributeIdInvalid && s.value != badWaitingForInitialData)
                addWarning(attributeName(a) + " of " + record.id.toString() + " is not readable: " + statusText(s));
            return false;
        }
        if (processNode(record, a, dv)) return true;
        addWarning(attributeName(a) + " of " + record.id.toString() + " has an unexpected type");
        return false;
    }

    bool processNode(ModelNode &r, std::uint32_t a, zenk::DataValue &dv) {
        zenk::Variant &v = dv.value;
        auto scalar = [&](int t) { return isScalarOf(v, t); };
        auto lt = [&]() { return zenk::LocalizedText(*static_cast<const UA_LocalizedText *>(v.data())); };
        switch (a) {
        case UA_ATTRIBUTEID_BROWSENAME:
            if (!scalar(UA_TYPES_QUALIFIEDNAME)) return false;
            r.browseName = toModelQualifiedName(*static_cast<const UA_QualifiedName *>(v.data()));
            return true;
        case UA_ATTRIBUTEID_DISPLAYNAME:
            if (!scalar(UA_TYPES_LOCALIZEDTEXT)) return false;
            r.displayName = lt();
            return true;
        case UA_ATTRIBUTEID_DESCRIPTION:
            if (!scalar(UA_TYPES_LOCALIZEDTEXT)) return false;
            r.description = lt();
            return true;
        case UA_ATTRIBUTEID_INVERSENAME:
            if (!scalar(UA_TYPES_LOCALIZEDTEXT)) return false;
            r.inverseName = lt();
            return true;
        case UA_ATTRIBUTEID_WRITEMASK:
            if (!scalar(UA_TYPES_UINT32)) return false;
            r.writeMask = *static_cast<const UA_UInt32 *>(v.data());
            return true;
        case UA_ATTRIBUTEID_ISABSTRACT:
        case UA_ATTRIBUTEID_SYMMETRIC:
        case UA_ATTRIBUTEID_CONTAINSNOLOOPS:
        case UA_ATTRIBUTEID_HISTORIZING:
        case UA_ATTRIBUTEID_EXECUTABLE: {
            if (!scalar(UA_TYPES_BOOLEAN)) return false;
            const bool b = *static_cast<const UA_Boolean *>(v.data());
            if (a == UA_ATTRIBUTEID_ISABSTRACT) r.isAbstract = b;
            if (a == UA_ATTRIBUTEID_SYMMETRIC) r.symmetric = b;
            if (a == UA_ATTRIBUTEID_CONTAINSNOLOOPS) r.containsNoLoops = b;
            if (a == UA_ATTRIBUTEID_HISTORIZING) r.historizing = b;
            if (a == UA_ATTRIBUTEID_EXECUTABLE) r.executable = b;
            return true;
        }
        case UA_ATTRIBUTEID_EVENTNOTIFIER:
            if (!scalar(UA_TYPES_BYTE)) return false;
            r.eventNotifier = *static_cast<const UA_Byte *>(v.data());
            return true;
        case UA_ATTRIBUTEID_VALUE: r.value = std::move(v); return true;
        case UA_ATTRIBUTEID_DATATYPEDEFINITION: r.dataTypeDefinition = std::move(v); return true;
        case UA_ATTRIBUTEID_DATATYPE: {
            if (!scalar(UA_TYPES_NODEID)) return false;
            const auto &id = *static_cast<const UA_NodeId *>(v.data());
            if (!UA_NodeId_isNull(&id)) r.dataType = toModelNodeId(id);
            return true;
        }
        case UA_ATTRIBUTEID_VALUERANK:
            if (!scalar(UA_TYPES_INT32)) return false;
            r.valueRank = *static_cast<const UA_Int32 *>(v.data());
            return true;
        case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
            if (isEmptyValue(v)) return true;
            if (!v.isArray() || v.type() != &UA_TYPES[UA_TYPES_UINT32]) return false;
            r.arrayDimensions.assign(static_cast<const UA_UInt32 *>(v.data()),
                                     static_cast<const UA_UInt32 *>(v.data()) + v.arrayLength());
            return true;
        case UA_ATTRIBUTEID_ACCESSLEVEL:
            if (!scalar(UA_TYPES_BYTE)) return false;
            if (!accessLevelExNodes.count(r.id)) r.accessLevel = *static_cast<const UA_Byte *>(v.data());
            return true;
        case UA_ATTRIBUTEID_ACCESSLEVELEX:
            if (!scalar(UA_TYPES_UINT32)) return false;
            r.accessLevel = *static_cast<const UA_UInt32 *>(v.data());
            accessLevelExNodes.insert(r.id);
            return true;
        case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
            if (!scalar(UA_TYPES_DOUBLE)) return false;
            r.minimumSamplingInterval = *static_cast<const UA_Double *>(v.data());
            return true;
        case UA_ATTRIBUTEID_ACCESSRESTRICTIONS:
            if (!scalar(UA_TYPES_UINT16)) return false;
            r.accessRestrictions = *static_cast<const UA_UInt16 *>(v.data());
            return true;
        case UA_ATTRIBUTEID_ROLEPERMISSIONS: return applyRolePermissions(r, v);
        default: return true;
        }
    }

    bool applyRolePermissions(ModelNode &r, const zenk::Variant &v) {
        if (isEmptyValue(v)) return true;
        if (!v.isArray()) return false;
        std::vector<const UA_RolePermissionType *> items;
        if (v.type() == &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]) {
            for (std::size_t i = 0; i < v.arrayLength(); ++i)
                items.push_back(static_cast<const UA_RolePermissionType *>(v.data()) + i);
        } else if (v.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
            for (std::size_t i = 0; i < v.arrayLength(); ++i) {
                const auto &eo = static_cast<const UA_ExtensionObject *>(v.data())[i];
                if (eo.encoding != UA_EXTENSIONOBJECT_DECODED && eo.encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE)
                    return false;
                if (eo.content.decoded.type != &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]) return false;
                items.push_back(static_cast<const UA_RolePermissionType *>(eo.content.decoded.data));
            }
        } else {
            return false;
        }
        std::vector<ModelRolePermission> out;
        for (const auto *p : items) out.push_back({toModelNodeId(p->roleId), p->permissions});
        r.rolePermissions.insert(r.rolePermissions.end(), out.begin(), out.end());
        return true;
    }

    void checkBrowseNames(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &keys,
                          zenk::Result<DataValues> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        DataValues values = std::move(result).value();
        ModelIdSet readable;
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            const ModelNodeId &n = discoveredNodes[keys[i].first];
            const std::uint32_t a = keys[i].second;
            auto it = nodeRecords.find(n);
            if (it == nodeRecords.end()) {
                ModelNode record;
                record.id = n;
                record.nodeClass = nodeClasses.at(n);
                if (auto refs = referencesBySource.find(n); refs != referencesBySource.end())
                    record.references = refs->second.items;
                it = nodeRecords.emplace(n, std::move(record)).first;
            }
            if (checkValue(it->second, a, values[i]) && a == UA_ATTRIBUTEID_BROWSENAME) readable.insert(n);
        }
        for (const auto &n : discoveredNodes) {
            if (n.isStandardNamespace()) continue;
            if (readable.count(n)) {
                exportedNodes.push_back(n);
            } else {
                addWarning(n.toString() + " has no readable BrowseName and is left out");
                nodeRecords.erase(n);
            }
        }
        completeInverseReferences();
        collectModelTypes();
    }

    void completeInverseReferences() {
        std::unordered_map<ModelNodeId, ReferenceList, ModelNodeIdHash> lists;
        lists.reserve(exportedNodes.size());
        for (const auto &n : exportedNodes) {
            ReferenceList &list = lists[n];
            for (auto &r : nodeRecords.at(n).references)
                if (list.seen.insert(r).second) list.items.push_back(r);
        }
        for (const auto &n : exportedNodes) {
            ReferenceList &source = lists.at(n);
            for (std::size_t i = 0; i < source.items.size(); ++i) {
                const ModelReference r = source.items[i];
                auto target = lists.find(r.target);
                if (target == lists.end()) continue;
                ModelReference inverse{r.referenceType, n, !r.isForward};
                if (target->second.seen.insert(inverse).second) target->second.items.push_back(std::move(inverse));
            }
        }
        for (const auto &n : exportedNodes) nodeRecords.at(n).references = std::move(lists.at(n).items);
    }

    // ---- Type closure ----

    void addTypeInfo(ModelTypeInfo info) {
        knownTypes.emplace(info.id, model.types.size());
        model.types.push_back(std::move(info));
    }

    void requireType(const ModelNodeId &id) {
        if (knownTypes.count(id)) return;
        if (pendingTypeSet.insert(id).second) pendingTypes.push_back(id);
    }

    std::vector<ModelNodeId> structureFieldTypes(const zenk::Variant &definition) const {
        std::vector<ModelNodeId> out;
        if (!isScalarOf(definition, UA_TYPES_STRUCTUREDEFINITION)) return out;
        const auto &sd = *static_cast<const UA_StructureDefinition *>(definition.data());
        for (std::size_t i = 0; i < sd.fieldsSize; ++i)
            if (!UA_NodeId_isNull(&sd.fields[i].dataType)) out.push_back(toModelNodeId(sd.fields[i].dataType));
        return out;
    }

    static std::string identifierValueText(const zenk::NodeId &id) {
        switch (id.identifierType()) {
        case UA_NODEIDTYPE_NUMERIC: return std::to_string(id.identifier.numeric);
        case UA_NODEIDTYPE_STRING: return id.stringIdentifier().toStdString();
        case UA_NODEIDTYPE_GUID: return id.guidIdentifier().toString().toStdString();
        case UA_NODEIDTYPE_BYTESTRING: return id.byteStringIdentifier().toBase64().toStdString();
        default: return {};
        }
    }

    ModelTypeInfo makePlaceholderType(const ModelNodeId &id) const {
        ModelTypeInfo info;
        info.id = id;
        info.browseName = {id.namespaceUri, identifierValueText(id.nodeId)};
        return info;
    }

    void collectModelTypes() {
        for (const auto &n : exportedNodes) {
            const ModelNode &r = nodeRecords.at(n);
            if (r.nodeClass == node_class::dataType || r.nodeClass == node_class::referenceType)
                addTypeInfo({r.id, r.browseName, supertypeOf(r), r.dataTypeDefinition});
        }
        for (std::size_t i = 0; i < model.types.size(); ++i)
            if (!model.types[i].supertype.namespaceUri.empty()) requireType(ModelNodeId(model.types[i].supertype));
        for (const auto &n : exportedNodes) {
            const ModelNode &r = nodeRecords.at(n);
            for (const auto &ref : r.references) requireType(ref.referenceType);
            if (!r.dataType.namespaceUri.empty()) requireType(r.dataType);
            for (auto &t : structureFieldTypes(r.dataTypeDefinition)) requireType(t);
        }
        resolvePendingTypes();
    }

    void resolvePendingTypes() {
        auto typeIds = std::make_shared<std::vector<ModelNodeId>>();
        std::vector<zenk::NodeId> nodes;
        for (const auto &id : pendingTypes) {
            if (knownTypes.count(id)) continue;
            zenk::NodeId serverId;
            if (!serverNodeIdOf(id, serverId)) {
                addWarning("Type " + id.toString() + " used by the model is not readable");
                addTypeInfo(makePlaceholderType(id));
                continue;
            }
            typeIds->push_back(id);
            nodes.push_back(std::move(serverId));
        }
        pendingTypes.clear();
        pendingTypeSet.clear();
        if (typeIds->empty()) return finalAssembly();
        std::vector<zenk::ReadValueId> reads;
        auto descriptions = std::make_shared<std::vector<zenk::BrowseDescription>>();
        for (const auto &n : nodes) {
            reads.push_back(makeReadValueId(n, UA_ATTRIBUTEID_BROWSENAME));
            reads.push_back(makeReadValueId(n, UA_ATTRIBUTEID_DATATYPEDEFINITION));
            descriptions->push_back(
                makeBrowseDescription(n, inverse, standardNodeId(ids::hasSubtype), false, nodeClassMaskAll));
        }
        readAll(
            std::move(reads),
            [crawler = self(), typeIds, descriptions](zenk::Result<DataValues> r) {
                crawler->guarded([&] {
                    if (r.hasError()) return crawler->fail(std::move(r.error()));
                    auto values = std::make_shared<DataValues>(std::move(r).value());
                    crawler->browseAll(std::move(*descriptions), [crawler, typeIds, values](zenk::Result<Outcomes> b) {
                        crawler->guarded([&] { crawler->checkTypes(*typeIds, *values, std::move(b)); });
                    });
                });
            },
            false);
    }

    void checkTypes(const std::vector<ModelNodeId> &typeIds, DataValues &values, zenk::Result<Outcomes> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        Outcomes outcomes = std::move(result).value();
        for (std::size_t i = 0; i < typeIds.size(); ++i) {
            const ModelNodeId &id = typeIds[i];
            zenk::DataValue &name = values.at(2 * i);
            zenk::DataValue &definition = values.at(2 * i + 1);
            if (name.status.isBad() || !isScalarOf(name.value, UA_TYPES_QUALIFIEDNAME)) {
                addWarning("Type " + id.toString() + " used by the model is not readable");
                addTypeInfo(makePlaceholderType(id));
                continue;
            }
            ModelTypeInfo info;
            info.id = id;
            info.browseName = toModelQualifiedName(*static_cast<const UA_QualifiedName *>(name.value.data()));
            const BrowseOutcome &outcome = outcomes.at(i);
            if (!outcome.status.isBad() && !outcome.references.empty() &&
                outcome.references[0].nodeId.serverIndex == 0) {
                const auto &target = outcome.references[0].nodeId;
                info.supertype = toModelNodeId(target);
                zenk::NodeId serverId;
                if (!serverNodeIds.count(info.supertype) && serverNodeIdOfTarget(target, serverId))
                    serverNodeIds.emplace(info.supertype, std::move(serverId));
                requireType(info.supertype);
            }
            if (!definition.status.isBad()) info.definition = std::move(definition.value);
            for (auto &t : structureFieldTypes(info.definition)) requireType(t);
            addTypeInfo(std::move(info));
        }
        resolvePendingTypes();
    }

    // ---- Final assembly ----

    void finalAssembly() {
        const TypeIndex typeIndex = makeTypeIndex(model.types);
        pruneServerOnlyInstances(typeIndex);
        const ModelIdSet typeNodes = collectTypeNodes(typeIndex);
        if (!options.includeInstances) dropInstances(typeNodes);
        filterReferences();
        if (options.includeTypeValues || options.includeInstanceValues) {
            addXmlEncodings();
            loadCustomDataTypes(typeIndex);
        }
        readValues(typeNodes);
    }

    bool isHierarchical(const TypeIndex &index, const ModelNodeId &type) const {
        static const ModelNodeId hierarchical = standardNodeId(ids::hierarchicalReferences);
        return isSubtypeOf(index, type, hierarchical);
    }

    bool isAnchor(const ModelNodeId &parent, const ModelNodeId &child) {
        if (isStandardTypeSide(parent)) return false;
        if (!serverNodeIds.count(parent)) return false;
        return !(serverSubtreeNodes.count(parent) && isServerBoundary(child));
    }

    ModelIdSet hierarchicalClosure(ModelIdSet seeds, const ModelIdSet &allowed, const TypeIndex &index) const {
        std::vector<ModelNodeId> stack(seeds.begin(), seeds.end());
        while (!stack.empty()) {
            ModelNodeId id = std::move(stack.back());
            stack.pop_back();
            auto record = nodeRecords.find(id);
            if (record == nodeRecords.end()) continue;
            for (const auto &r : record->second.references) {
                if (!r.isForward || !allowed.count(r.target) || seeds.count(r.target)) continue;
                if (!isHierarchical(index, r.referenceType)) continue;
                seeds.insert(r.target);
                stack.push_back(r.target);
            }
        }
        return seeds;
    }

    void removeNodes(const ModelIdSet &drop) {
        std::vector<ModelNodeId> kept;
        kept.reserve(exportedNodes.size());
        for (auto &n : exportedNodes) {
            if (drop.count(n))
                nodeRecords.erase(n);
            else
                kept.push_back(std::move(n));
        }
        exportedNodes = std::move(kept);
    }

    void pruneServerOnlyInstances(const TypeIndex &index) {
        ModelIdSet instances, roots, standardChildren;
        for (const auto &n : exportedNodes)
            if (isInstanceNodeClass(nodeRecords.at(n).nodeClass)) instances.insert(n);
        for (const auto &n : exportedNodes) {
            if (!instances.count(n)) {
                roots.insert(n);
                continue;
            }
            for (const auto &r : nodeRecords.at(n).references) {
                if (r.isForward || !r.target.isStandardNamespace() || !isHierarchical(index, r.referenceType)) continue;
                standardChildren.insert(n);
                if (isAnchor(r.target, n)) {
                    roots.insert(n);
                    break;
                }
            }
        }
        const ModelIdSet reached = hierarchicalClosure(std::move(roots), instances, index);
        ModelIdSet orphans, seeds;
        for (const auto &n : instances)
            if (!reached.count(n)) orphans.insert(n);
        for (const auto &n : orphans)
            if (standardChildren.count(n)) seeds.insert(n);
        const ModelIdSet dropped = hierarchicalClosure(std::move(seeds), orphans, index);
        for (const auto &n : dropped) skippedServerNodes.insert(n);
        if (!dropped.empty()) removeNodes(dropped);
    }

    ModelIdSet collectTypeNodes(const TypeIndex &index) const {
        static const ModelNodeId hasChild = standardNodeId(ids::hasChild);
        static const ModelNodeId hasEncoding = standardNodeId(ids::hasEncoding);
        ModelIdSet result;
        std::vector<ModelNodeId> stack;
        for (const auto &n : exportedNodes)
            if (!isInstanceNodeClass(nodeRecords.at(n).nodeClass)) {
                result.insert(n);
                stack.push_back(n);
            }
        while (!stack.empty()) {
            ModelNodeId id = std::move(stack.back());
            stack.pop_back();
            for (const auto &r : nodeRecords.at(id).references) {
                if (!r.isForward || !nodeRecords.count(r.target) || result.count(r.target)) continue;
                if (!(r.referenceType == hasEncoding || isSubtypeOf(index, r.referenceType, hasChild))) continue;
                result.insert(r.target);
                stack.push_back(r.target);
            }
        }
        return result;
    }

    void dropInstances(const ModelIdSet &typeNodes) {
        ModelIdSet drop;
        for (const auto &n : exportedNodes)
            if (!typeNodes.count(n)) drop.insert(n);
        removeNodes(drop);
    }

    void filterReferences() {
        std::unordered_set<std::string> namespacesWithNodes;
        for (const auto &n : exportedNodes) namespacesWithNodes.insert(n.namespaceUri);
        std::uint64_t count = 0;
        std::string example;
        for (const auto &n : exportedNodes) {
            auto &refs = nodeRecords.at(n).references;
            std::vector<ModelReference> kept;
            kept.reserve(refs.size());
            for (auto &r : refs) {
                bool drop = false;
                auto cls = nodeClasses.find(r.target);
                const bool stays = cls == nodeClasses.end() || !isInstanceNodeClass(cls->second) ||
                                   r.target.isStandardNamespace() || nodeRecords.count(r.target);
                if (!stays) {
                    if (r.isForward) {
                        if (namespacesWithNodes.count(r.target.namespaceUri)) {
                            drop = true;
                            if (skippedServerNodes.count(r.target)) {
                                if (count == 0) example = n.toString() + " to " + r.target.toString();
                                ++count;
                            }
                        }
                    } else {
                        drop = true;
                    }
                }
                if (!drop) kept.push_back(std::move(r));
            }
            refs = std::move(kept);
        }
        if (count > 0)
            addWarning(std::to_string(count) +
                       " references to nodes skipped below the Server object are left out, e.g. from " + example);
    }

    ModelNodeId findEncoding(const ModelNodeId &dataType, const char *name) const {
        static const ModelNodeId hasEncoding = standardNodeId(ids::hasEncoding);
        auto record = nodeRecords.find(dataType);
        if (record == nodeRecords.end()) return {};
        for (const auto &r : record->second.references) {
            if (!r.isForward || r.referenceType != hasEncoding) continue;
            auto target = nodeRecords.find(r.target);
            if (target == nodeRecords.end()) continue;
            if (target->second.browseName.namespaceUri == standardNamespaceUri &&
                target->second.browseName.name == name)
                return r.target;
        }
        return {};
    }

    static ModelNodeId makeXmlEncodingId(const ModelNodeId &dataType, const std::string &text) {
        return ModelNodeId(dataType.namespaceUri, zenk::NodeId(0, zenk::String(text + ".DefaultXml")));
    }

    void addXmlEncodings() {
        const std::size_t n = exportedNodes.size();
        for (std::size_t i = 0; i < n; ++i) {
            const ModelNodeId id = exportedNodes[i];
            ModelNode &record = nodeRecords.at(id);
            if (record.nodeClass != node_class::dataType ||
                !isScalarOf(record.dataTypeDefinition, UA_TYPES_STRUCTUREDEFINITION))
                continue;
            ModelNodeId encoding = findEncoding(id, "Default XML");
            if (encoding.empty()) {
                encoding = makeXmlEncodingId(id, record.browseName.name);
                if (nodeRecords.count(encoding)) encoding = makeXmlEncodingId(id, id.identifierText());
                for (std::uint32_t k = 2; nodeRecords.count(encoding); ++k)
                    encoding = makeXmlEncodingId(id, id.identifierText() + "_" + std::to_string(k));
                ModelNode node;
                node.id = encoding;
                node.nodeClass = node_class::object;
                node.browseName = {standardNamespaceUri, "Default XML"};
                node.displayName = zenk::LocalizedText(zenk::String("Default XML"));
                node.references.push_back(
                    {standardNodeId(ids::hasTypeDefinition), standardNodeId(ids::dataTypeEncodingType), true});
                node.references.push_back({standardNodeId(ids::hasEncoding), id, false});
                record.references.push_back({standardNodeId(ids::hasEncoding), encoding, true});
                nodeRecords.emplace(encoding, std::move(node));
                exportedNodes.push_back(encoding);
            }
            xmlEncodings[id] = encoding;
        }
    }

    // ---- Custom data types ----

    void loadCustomDataTypes(const TypeIndex &typeIndex) {
        static const ModelNodeId baseDataType = standardNodeId(ids::baseDataType);
        static const ModelNodeId enumeration = standardNodeId(ids::enumeration);
        std::vector<DataTypeLoadEntry> structures;
        std::unordered_map<ModelNodeId, DataTypeLoadEntry, ModelNodeIdHash> fieldTypes;
        for (std::size_t i = 0; i < model.types.size(); ++i) {
            const ModelTypeInfo &t = model.types[i];
            if (t.id.isStandardNamespace() || !isSubtypeOf(typeIndex, t.id, baseDataType)) continue;
            DataTypeLoadEntry entry;
            entry.typeIndex = i;
            if (!serverNodeIdOf(t.id, entry.typeId) || services->findDataType(entry.typeId)) continue;
            if (isScalarOf(t.definition, UA_TYPES_STRUCTUREDEFINITION)) {
                entry.kind = DataTypeLoadKind::structure;
                const ModelNodeId binary = findEncoding(t.id, "Default Binary");
                if (!binary.empty()) serverNodeIdOf(binary, entry.binaryEncodingId);
                auto xml = xmlEncodings.find(t.id);
                serverNodeIdOf(xml != xmlEncodings.end() ? xml->second : makeXmlEncodingId(t.id, t.browseName.name),
                               entry.xmlEncodingId);
                structures.push_back(std::move(entry));
            } else if (isScalarOf(t.definition, UA_TYPES_ENUMDEFINITION) && isSubtypeOf(typeIndex, t.id, enumeration)) {
                entry.kind = DataTypeLoadKind::enumeration;
                fieldTypes.emplace(t.id, std::move(entry));
            } else if ((entry.baseType = simpleBaseType(typeIndex, t))) {
                entry.kind = DataTypeLoadKind::simple;
                fieldTypes.emplace(t.id, std::move(entry));
            }
        }
        std::vector<DataTypeLoadEntry> load;
        for (const auto &s : structures) {
            const auto &sd = *static_cast<const UA_StructureDefinition *>(model.types[s.typeIndex].definition.data());
            for (std::size_t f = 0; f < sd.fieldsSize; ++f) {
                if (sd.fields[f].dataType.namespaceIndex >= serverNamespaceUris.size()) continue;
                auto it = fieldTypes.find(toModelNodeId(sd.fields[f].dataType));
                if (it == fieldTypes.end()) continue;
                load.push_back(std::move(it->second));
                fieldTypes.erase(it);
            }
        }
        for (auto &s : structures) load.push_back(std::move(s));
        loadedDataTypes = loadDataTypeDefinitions(load);
    }

    // The built-in descriptor of the nearest standard ancestor, or null when the type cannot be loaded.
    const UA_DataType *simpleBaseType(const TypeIndex &typeIndex, const ModelTypeInfo &type) {
        const ModelTypeInfo *current = &type;
        for (std::size_t steps = 0; steps <= model.types.size(); ++steps) {
            if (current->supertype.empty()) return nullptr;
            if (current->supertype.isStandardNamespace()) {
                const UA_DataType *base = services->findDataType(current->supertype.nodeId);
                if (!base || base->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO ||
                    base->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT)
                    return nullptr;
                return base;
            }
            auto it = typeIndex.find(current->supertype);
            if (it == typeIndex.end()) return nullptr;
            current = it->second;
        }
        return nullptr;
    }

    std::shared_ptr<LoadedDataTypes> loadDataTypeDefinitions(const std::vector<DataTypeLoadEntry> &load) {
        if (load.empty()) return nullptr;
        auto loaded = std::make_shared<LoadedDataTypes>();
        loaded->slots.resize(load.size());
        loaded->array.types = loaded->slots.data();
        loaded->array.next = services->customDataTypes();
        std::vector<zenk::StatusCode> status(load.size(), zenk::StatusCode(badNotFound));
        for (bool built = true; built;) {
            built = false;
            for (std::size_t i = 0; i < load.size(); ++i) {
                if (status[i].isGood()) continue;
                UA_DataType &slot = loaded->slots[loaded->array.typesSize];
                std::memset(&slot, 0, sizeof slot);
                status[i] = buildDataType(load[i], slot, &loaded->array);
                if (status[i].isGood()) {
                    ++loaded->array.typesSize;
                    built = true;
                }
            }
        }
        for (std::size_t i = 0; i < load.size(); ++i)
            if (status[i].isBad())
                addWarning("DataType " + model.types[load[i].typeIndex].id.toString() +
                           " cannot be loaded to decode values: " + statusText(status[i]));
        return loaded;
    }

    zenk::StatusCode buildDataType(const DataTypeLoadEntry &entry, UA_DataType &slot, const UA_DataTypeArray *chain) {
        const ModelTypeInfo &info = model.types[entry.typeIndex];
        const zenk::String name(info.browseName.name);
        UA_ExtensionObject description{};
        UA_StatusCode result = UA_STATUSCODE_GOOD;
        switch (entry.kind) {
        case DataTypeLoadKind::structure: {
            UA_StructureDescription d{};
            d.dataTypeId = entry.typeId;
            d.name.name = name;
            d.structureDefinition = *static_cast<const UA_StructureDefinition *>(info.definition.data());
            if (UA_NodeId_isNull(&d.structureDefinition.defaultEncodingId))
                d.structureDefinition.defaultEncodingId = entry.binaryEncodingId;
            UA_ExtensionObject_setValueNoDelete(&description, &d, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
            result = UA_DataType_fromDescription(&slot, &description, chain);
            if (result == UA_STATUSCODE_GOOD) {
                result = UA_NodeId_copy(&entry.xmlEncodingId, &slot.xmlEncodingId);
                if (result != UA_STATUSCODE_GOOD) UA_DataType_clear(&slot);
            }
            break;
        }
        case DataTypeLoadKind::enumeration: {
            UA_EnumDescription d{};
            d.dataTypeId = entry.typeId;
            d.name.name = name;
            d.enumDefinition = *static_cast<const UA_EnumDefinition *>(info.definition.data());
            d.builtInType = UA_DATATYPEKIND_INT32 + 1;
            UA_ExtensionObject_setValueNoDelete(&description, &d, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
            result = UA_DataType_fromDescription(&slot, &description, chain);
            break;
        }
        case DataTypeLoadKind::simple: {
            UA_SimpleTypeDescription d{};
            d.dataTypeId = entry.typeId;
            d.name.name = name;
            const auto builtIn = static_cast<UA_Byte>(entry.baseType->typeKind + 1);
            d.baseDataType = UA_NODEID_NUMERIC(0, builtIn);
            d.builtInType = builtIn;
            UA_ExtensionObject_setValueNoDelete(&description, &d, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
            result = UA_DataType_fromDescription(&slot, &description, chain);
            break;
        }
        }
        return result;
    }

    // Values whose structures arrived encoded are decoded again with the crawl's own descriptors.
    void decodeWithLoadedTypes(zenk::Variant &value) const {
        if (!loadedDataTypes || !value.type()) return;
        const UA_DataType *t = value.type();
        if (t != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && t != &UA_TYPES[UA_TYPES_VARIANT] &&
            t != &UA_TYPES[UA_TYPES_DATAVALUE])
            return;
        UA_ByteString encoded{};
        if (UA_encodeBinary(&value, &UA_TYPES[UA_TYPES_VARIANT], &encoded) != UA_STATUSCODE_GOOD) return;
        UA_DecodeBinaryOptions decodeOptions{};
        decodeOptions.customTypes = &loadedDataTypes->array;
        zenk::Variant decoded;
        if (UA_decodeBinary(&encoded, &decoded, &UA_TYPES[UA_TYPES_VARIANT], &decodeOptions) == UA_STATUSCODE_GOOD)
            value = std::move(decoded);
        UA_ByteString_clear(&encoded);
    }

    // ---- Values and hand-over ----

    void readValues(const ModelIdSet &typeNodes) {
        std::vector<zenk::ReadValueId> ids;
        auto nodes = std::make_shared<std::vector<ModelNodeId>>();
        for (const auto &n : exportedNodes) {
            const ModelNode &r = nodeRecords.at(n);
            if (r.nodeClass != node_class::variable && r.nodeClass != node_class::variableType) continue;
            const bool isType = typeNodes.count(n) > 0;
            if (!((options.includeTypeValues && isType) || (options.includeInstanceValues && !isType))) continue;
            auto serverId = serverNodeIds.find(n);
            if (serverId == serverNodeIds.end()) continue;
            ids.push_back(makeReadValueId(serverId->second, UA_ATTRIBUTEID_VALUE));
            nodes->push_back(n);
        }
        counters.attributesTotal += ids.size();
        readAll(
            std::move(ids),
            [crawler = self(), nodes](zenk::Result<DataValues> r) {
                crawler->guarded([&] { crawler->onValuesRead(*nodes, std::move(r)); });
            },
            true);
    }

    void onValuesRead(const std::vector<ModelNodeId> &nodes, zenk::Result<DataValues> result) {
        if (result.hasError()) return fail(std::move(result.error()));
        DataValues values = std::move(result).value();
        for (std::size_t i = 0; i < nodes.size() && i < values.size(); ++i) {
            decodeWithLoadedTypes(values[i].value);
            checkValue(nodeRecords.at(nodes[i]), UA_ATTRIBUTEID_VALUE, values[i]);
        }
        model.nodes.reserve(exportedNodes.size());
        for (const auto &n : exportedNodes) model.nodes.push_back(std::move(nodeRecords.at(n)));
        nodeRecords.clear();
        remapModelValues();
        complete(zenk::Result<InformationModel>(std::move(model)));
    }

    void remapModelValues() {
        auto modelUris = std::make_shared<std::vector<std::string>>();
        for (const auto &ns : model.namespaces) modelUris->push_back(ns.uri);
        XmlValueEncoder encoder(
            serverNamespaceUris, *modelUris,
            [modelUris](const std::string &uri, std::uint16_t &index) {
                for (std::size_t i = 0; i < modelUris->size(); ++i)
                    if ((*modelUris)[i] == uri) {
                        index = static_cast<std::uint16_t>(i);
                        return true;
                    }
                return false;
            },
            false);
        for (auto &node : model.nodes) {
            encoder.remapVariant(node.value);
            encoder.remapVariant(node.dataTypeDefinition);
        }
        for (auto &type : model.types) encoder.remapVariant(type.definition);
        model.keepAlive(loadedDataTypes);
        model.keepAlive(encoder.dataTypeCopies());
    }
};

} // namespace

std::string statusText(zenk::StatusCode status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status.value);
    return std::string(status.name()) + " (" + code + ")";
}

std::function<void()> startCrawl(std::unique_ptr<CrawlServices> services, CrawlOptions options,
                                 std::function<void(zenk::Result<InformationModel>)> onComplete) {
    auto crawler = std::make_shared<Crawler>(std::move(services), std::move(options), std::move(onComplete));
    crawler->start();
    std::weak_ptr<Crawler> weak = crawler;
    return [weak] {
        if (auto c = weak.lock()) c->cancelled.exchange(true);
    };
}

} // namespace zenk::orvel::model_export
