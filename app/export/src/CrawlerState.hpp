// The crawl's state: batch records, loaded data types and the Crawler class whose steps the Crawler*.cpp files
// define; internal to the export library.
#pragma once

#include "CrawlerRecords.hpp"
#include "CrawlerRequests.hpp"

#include "zenk/orvel/export/XmlValueEncoder.hpp"

#include <ua/encoding_binary.h>
#include <ua/runtime_types.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zenk::orvel::model_export::crawl {

struct BrowseOutcome {
    zenk::StatusCode status;
    std::vector<zenk::ReferenceDescription> references;
    bool truncated = false; // stopped at maxBrowsePagesPerNode or maxReferencesPerNode
};

struct PendingContinuation {
    std::uint64_t outcomeIndex = 0;
    zenk::ByteString continuationPoint;
    std::uint32_t pages = 1; // pages received for the node so far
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

using DataValues = std::vector<zenk::DataValue>;

// The failure of a whole request: the error of the call, or a Bad service result; 0 when there is none.
template <typename Response>
std::uint32_t requestFailure(const zenk::Result<Response> &result) {
    if (result.hasError()) return result.error().status().value;
    const zenk::StatusCode service = result.value().responseHeader.serviceResult;
    return service.isBad() ? service.value : 0;
}
// The answer of a one-item Read that failed as a whole with a failure smaller requests would cure (too large,
// undecodable): the item's own status is that failure.
zenk::ReadResponse failedItemResponse(std::uint32_t failure);
using Outcomes = std::vector<BrowseOutcome>;

class Crawler : public std::enable_shared_from_this<Crawler> {
public:
    struct ReadBatch {
        std::uint64_t start = 0;
        std::uint64_t count = 0;
    };
    struct ReadState {
        std::vector<zenk::ReadValueId> owned;
        // The items sent: views of `owned`, or shallow views of NodeIds that outlive the crawl's reads.
        std::vector<UA_ReadValueId> items;
        DataValues results;
        std::function<void(zenk::Result<DataValues>)> continuation;
        // When set, answers are handed to it in the order of the items as they arrive (and then released)
        // instead of being collected: the continuation then gets an empty list.
        std::function<void(std::uint64_t start, DataValues &values)> apply;
        std::map<std::uint64_t, DataValues> unapplied; // answered ranges by start, waiting for earlier ones
        std::uint64_t applied = 0;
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
    // What a read request that failed as a whole does next (request_splitting): go again as smaller requests of
    // pieceSize items, let its one item take the failure as its status, or end the read with the failure.
    enum class ReadRetry { none, split, itemStatus };
    using BrowseContinuation = std::function<void(zenk::Result<Outcomes>)>;
    // One browse request of the walk; answers are applied in the order sent, so the walk visits the nodes
    // in the same order as one request at a time would.
    struct WalkBatch {
        std::vector<DiscoveredPosition> nodes;
        std::optional<zenk::Result<Outcomes>> result;
    };
    // One read request of the attribute pass; items are built when it is sent and dropped once applied.
    struct AttributeChunk {
        std::vector<UA_ReadValueId> items;                              // shallow views of serverNodeIds' NodeIds
        std::vector<std::pair<DiscoveredPosition, std::uint32_t>> keys; // (node, attribute)
        DataValues results;
        bool sent = false;
        bool answered = false;
    };
    // The attribute pass: chunks are sent up to maxReadsInFlight at a time and applied in the order sent,
    // so records and warnings come out as if all were read at once.
    struct AttributePass {
        DiscoveredPosition nextPosition; // next node to put in a chunk
        std::size_t nextAttribute = 0;   // next of that node's attributes
        std::list<AttributeChunk> chunks;
        std::uint64_t inFlight = 0;
        std::vector<bool> readable; // by discovered position
        ModelNode *record = nullptr;
        DiscoveredPosition recordPosition;
        bool finished = false;
    };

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
    std::uint32_t browseReferencesPerNode = 0; // asked of the server; 0: no limit, until an answer is too large
    std::uint64_t maxContinuationPoints = 0;   // the server's limit; 0: none given
    std::uint64_t maxNodes = defaultMaxNodes;
    bool nodeCapWarned = false;
    InformationModel model;
    std::vector<std::string> serverNamespaceUris;
    std::vector<NamespaceUri> serverNamespaces; // interned serverNamespaceUris, same indices
    std::unordered_map<std::string, std::uint16_t> namespaceIndexByUri;
    std::unordered_set<std::string> metadataNamespaceUris;
    ModelIdSet serverSubtreeNodes;
    ModelIdSet skippedServerNodes;
    ModelIdSet standardInstanceDeclarations;
    std::deque<DiscoveredPosition> browseQueue;
    std::deque<std::shared_ptr<WalkBatch>> walkInFlight;
    std::uint64_t walkNodesInFlight = 0;
    DiscoveredNodes discovered; // its ids move into `exported` once the attributes are read
    // Never erased, and its nodes stay in place: reads borrow their NodeIds.
    std::unordered_map<ModelNodeId, zenk::NodeId, ModelNodeIdHash> serverNodeIds;
    std::unordered_map<ModelNodeId, std::uint32_t, ModelNodeIdHash> nodeClasses;
    RecordTable nodeRecords;
    ExportedNodes exported; // indexed once the browse names are checked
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
    void fail(zenk::Error error) noexcept;
    void complete(zenk::Result<InformationModel> result);
    bool failIfCancelled();
    bool reportProgress();
    std::shared_ptr<Crawler> self() { return shared_from_this(); }
    void addWarning(std::string text) { model.warnings.push_back(std::move(text)); }

    // ---- Identifiers ----
    bool serverNodeIdOf(const ModelNodeId &id, zenk::NodeId &out) const;
    ModelNodeId toModelNodeId(const UA_NodeId &id) const;
    ModelNodeId toModelNodeId(const UA_ExpandedNodeId &id) const;
    ModelQualifiedName toModelQualifiedName(const UA_QualifiedName &name) const;
    bool serverNodeIdOfTarget(const UA_ExpandedNodeId &target, zenk::NodeId &out) const;

    // ---- Batched reads ----
    void readAll(std::vector<zenk::ReadValueId> ids, std::function<void(zenk::Result<DataValues>)> continuation,
                 bool countsTowardsProgress);
    // Reads items whose NodeIds are borrowed from serverNodeIds (never erased, node storage is stable) and
    // hands the answers to `apply` in item order as they arrive; the continuation gets an empty list.
    void readAllApplied(std::vector<UA_ReadValueId> items, std::function<void(std::uint64_t, DataValues &)> apply,
                        std::function<void(zenk::Result<DataValues>)> continuation, bool countsTowardsProgress);
    void startReads(std::vector<zenk::ReadValueId> owned, std::vector<UA_ReadValueId> items,
                    std::function<void(std::uint64_t, DataValues &)> apply,
                    std::function<void(zenk::Result<DataValues>)> continuation, bool countsTowardsProgress);
    void applyAnswered(const std::shared_ptr<ReadState> &state);
    void pumpReads(const std::shared_ptr<ReadState> &state);
    void issueRead(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n);
    void onReadCompleted(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n,
                         zenk::Result<zenk::ReadResponse> result);
    void failRead(const std::shared_ptr<ReadState> &state, zenk::Error error);
    // The way on for a read request of n items that failed as a whole with `failure`; lowers readBatchSize when
    // the failure names the server's operation limit.
    ReadRetry retryOfRead(std::uint32_t failure, std::uint64_t n, std::uint64_t &pieceSize);
    // A browse request of n nodes that failed as a whole with `failure`: true when it may go again smaller, the
    // crawl asking fewer nodes (browseBatchSize) or references per node (browseReferencesPerNode) from now on.
    bool browseSmaller(std::uint32_t failure, std::uint64_t n);

    // ---- Batched browsing ----
    void browseAll(std::vector<zenk::BrowseDescription> descriptions, BrowseContinuation continuation);
    void issueBrowse(const std::shared_ptr<BrowseState> &state, BrowseContinuation continuation);
    void onBrowseCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                           std::uint64_t n, zenk::Result<zenk::BrowseResponse> result);
    static void takeReferences(UA_BrowseResult &br, std::vector<zenk::ReferenceDescription> &out);
    void continueBrowse(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation);
    void onBrowseNextCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                               std::uint64_t sent, zenk::Result<zenk::BrowseNextResponse> result);
    void releaseContinuationPoints(const std::shared_ptr<BrowseState> &state);
    void releaseContinuationPoints(std::vector<PendingContinuation> points);
    // Keeps the node's continuation point for the next BrowseNext, or, past the bounds, marks the outcome
    // truncated and puts the point among those to release.
    static void keepPaging(BrowseOutcome &outcome, PendingContinuation point, std::vector<PendingContinuation> &next,
                           std::vector<PendingContinuation> &giveUp);

    // ---- Namespaces, limits, metadata ----
    void start();
    void onNamespaceArray(zenk::Result<zenk::array<zenk::String>> result);
    void onOperationLimits(zenk::Result<zenk::OperationLimits> result);
    void onMaxBrowseContinuationPoints(zenk::Result<zenk::ReadResponse> result);
    void browseNamespaceObjects();
    // The server NodeId of a reference target on this server; false when it cannot be formed.
    bool metadataTarget(const zenk::ReferenceDescription &r, zenk::NodeId &out) const;
    void onNamespaceObjectsBrowsed(zenk::Result<Outcomes> result);
    void onNamespacePropertiesBrowsed(zenk::Result<Outcomes> result);
    void onNamespaceMetadataRead(const std::vector<MetadataProperty> &properties, zenk::Result<DataValues> result);

    // ---- References and the Server-object boundary ----
    // Appends the reference to `list` (null for a source in the standard namespace); duplicates are dropped
    // later, when the inverse references are completed.
    // Answers the target's class as first recorded.
    std::uint32_t recordReference(std::vector<ModelReference> *list, const zenk::ReferenceDescription &r,
                                  ModelNodeId &target);
    bool isStandardTypeSide(const ModelNodeId &id) const;
    bool isServerBoundary(const ModelNodeId &id);

    // ---- Browse walk ----
    void registerDiscoveredNode(const ModelNodeId &id, zenk::NodeId serverId);
    void startWalk();
    // Sends walk browses while nodes wait and the limits allow; starts the attribute reads once the walk ends.
    void browseNextBatch();
    // Sends walk browses while the limits allow; with fullOnly, only browses of a full request size.
    void sendWalkBatches(bool fullOnly);
    void onWalkBatchBrowsed(const std::shared_ptr<WalkBatch> &batch, zenk::Result<Outcomes> result);
    void browseNodes(const std::vector<DiscoveredPosition> &batch, zenk::Result<Outcomes> result);
    bool shouldWalk(const ModelNodeId &source, const ModelNodeId &target, bool isForward, std::uint32_t targetClass);

    // ---- Attribute reads and node records ----
    void readNodeAttributes();
    static std::string attributeName(std::uint32_t a) { return UA_AttributeId_name(static_cast<UA_AttributeId>(a)); }
    bool checkValue(ModelNode &record, std::uint32_t a, zenk::DataValue &dv);
    bool processNode(ModelNode &r, std::uint32_t a, zenk::DataValue &dv);
    bool applyRolePermissions(ModelNode &r, const zenk::Variant &v);
    void attributesOf(std::uint32_t nodeClass, std::vector<std::uint32_t> &out) const;
    void pumpAttributeReads(const std::shared_ptr<AttributePass> &pass);
    void sendAttributeChunk(const std::shared_ptr<AttributePass> &pass, std::list<AttributeChunk>::iterator chunk);
    void onAttributeChunkRead(const std::shared_ptr<AttributePass> &pass, std::list<AttributeChunk>::iterator chunk,
                              zenk::Result<zenk::ReadResponse> result);
    void applyAttributeChunk(AttributePass &pass, AttributeChunk &chunk);
    void checkBrowseNames(AttributePass &pass);
    void completeInverseReferences();

    // ---- Type closure ----
    void addTypeInfo(ModelTypeInfo info);
    void requireType(const ModelNodeId &id);
    std::vector<ModelNodeId> structureFieldTypes(const zenk::Variant &definition) const;
    static std::string identifierValueText(const zenk::NodeId &id);
    ModelTypeInfo makePlaceholderType(const ModelNodeId &id) const;
    void collectModelTypes();
    void resolvePendingTypes();
    void checkTypes(const std::vector<ModelNodeId> &typeIds, DataValues &values, zenk::Result<Outcomes> result);

    // ---- Final assembly ----
    void finalAssembly();
    bool isAnchor(const ModelNodeId &parent, const ModelNodeId &child);
    // Grows `inResult` (flags by exported position) along forward hierarchical references from the flagged
    // positions to positions flagged in `allowed`.
    void hierarchicalClosure(std::vector<char> &inResult, const std::vector<char> &allowed,
                             const ExportedPositions &positions, HierarchyCache &hierarchy) const;
    void pruneServerOnlyInstances(const TypeIndex &index);
    ModelIdSet collectTypeNodes(const TypeIndex &index) const;
    void dropInstances(const ModelIdSet &typeNodes);
    // Counts, by namespace, the nodes kept out below the Server object that the export does not hold.
    void countServerLosses();
    void filterReferences();
    ModelNodeId findEncoding(const ModelNodeId &dataType, const char *name) const;
    static ModelNodeId makeXmlEncodingId(const ModelNodeId &dataType, const std::string &text);
    void addXmlEncodings();

    // ---- Custom data types ----
    void loadCustomDataTypes(const TypeIndex &typeIndex);
    // The built-in descriptor of the nearest standard ancestor, or null when the type cannot be loaded.
    const UA_DataType *simpleBaseType(const TypeIndex &typeIndex, const ModelTypeInfo &type);
    std::shared_ptr<LoadedDataTypes> loadDataTypeDefinitions(const std::vector<DataTypeLoadEntry> &load);
    zenk::StatusCode buildDataType(const DataTypeLoadEntry &entry, UA_DataType &slot, const UA_DataTypeArray *chain);
    // Values whose structures arrived encoded are decoded again with the crawl's own descriptors.
    void decodeWithLoadedTypes(zenk::Variant &value) const;

    // ---- Values and hand-over ----
    void readValues(const ModelIdSet &typeNodes);
    // Methods of objects: the method of the same browse name in the object's type or its supertypes is the
    // method's declaration. Browses the types a round at a time, then reads the values.
    struct MethodLookup {
        ModelNode *method = nullptr;
        ModelNodeId type; // where to look next
        std::uint32_t depth = 0;
    };
    void findMethodDeclarations(const ModelIdSet &typeNodes);
    void lookUpMethodDeclarations(std::shared_ptr<std::vector<MethodLookup>> lookups,
                                  std::shared_ptr<const ModelIdSet> typeNodes);
    void applyValues(const std::vector<ModelNode *> &records, std::uint64_t start, DataValues &values);
    // Hands over the records of the exported nodes (in their order).
    void onValuesRead(zenk::Result<DataValues> result);
    void remapModelValues();
};

} // namespace zenk::orvel::model_export::crawl
