// The crawl's shared state: limits, batch records and the Crawler class whose steps the Crawler*.cpp files
// define; internal to the export library.
#pragma once

#include "zenk/orvel/export/Crawler.hpp"

#include "zenk/orvel/export/XmlValueEncoder.hpp"

#include <ua/encoding_binary.h>
#include <ua/runtime_types.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace zenk::orvel::model_export::crawl {

constexpr std::uint64_t initialBatchSize = 500;
constexpr std::uint64_t maxReadsInFlight = 4;
constexpr std::uint64_t maxWalkBrowsesInFlight = 4;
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

struct BrowseOutcome {
    zenk::StatusCode status;
    std::vector<zenk::ReferenceDescription> references;
};

struct PendingContinuation {
    std::uint64_t outcomeIndex = 0;
    zenk::ByteString continuationPoint;
};

// Short reference lists are searched; longer ones get an index of positions by hash.
constexpr std::size_t linearReferenceSearchLimit = 16;

struct ReferenceIndex {
    std::unordered_multimap<std::size_t, std::uint32_t> positionsByHash;
};
using ReferenceIndexes = std::unordered_map<const std::vector<ModelReference> *, std::unique_ptr<ReferenceIndex>>;

// Appends `r` to `items` unless an equal reference is there; keeps the first-seen order.
bool appendUniqueReference(std::vector<ModelReference> &items, ModelReference r, ReferenceIndexes &indexes);
// The same for the reference of these parts, which is only built when it is appended; the parts may lie in
// `items`.
bool appendUniqueReference(std::vector<ModelReference> &items, const ModelNodeId &referenceType,
                           const ModelNodeId &target, bool isForward, ReferenceIndexes &indexes);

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

// Lookups by a borrowed id, so that no id is copied to be found.
struct ModelNodeIdPtrHash {
    std::size_t operator()(const ModelNodeId *id) const { return hashModelNodeId(*id); }
};
struct ModelNodeIdPtrEqual {
    bool operator()(const ModelNodeId *a, const ModelNodeId *b) const { return *a == *b; }
};

// Positions of the exported nodes; keys borrow the ids in exportedNodes, which must not change meanwhile.
class ExportedPositions {
public:
    static constexpr std::uint32_t none = 0xFFFFFFFF;
    explicit ExportedPositions(const std::vector<ModelNodeId> &nodes) {
        positions_.reserve(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) positions_.emplace(&nodes[i], static_cast<std::uint32_t>(i));
    }
    std::uint32_t find(const ModelNodeId &id) const {
        auto it = positions_.find(&id);
        return it == positions_.end() ? none : it->second;
    }

private:
    std::unordered_map<const ModelNodeId *, std::uint32_t, ModelNodeIdPtrHash, ModelNodeIdPtrEqual> positions_;
};

// The node records in the order they were made, found by id. Records stay in place while no more are made
// than reserved; the hand-over moves them out without copying when their order is the exported order.
class RecordTable {
public:
    // Room for `extra` more records; true when the records moved (pointers to them are then stale).
    bool reserveMore(std::size_t extra) {
        const std::size_t n = records_.size() + extra;
        const bool moves = n > records_.capacity() && !records_.empty();
        records_.reserve(n);
        live_.reserve(n);
        positions_.reserve(positions_.size() + extra);
        return moves;
    }
    std::size_t size() const { return positions_.size(); }
    // The record of `id`, made empty when new; true when new.
    std::pair<ModelNode *, bool> tryEmplace(const ModelNodeId &id) {
        auto [it, fresh] = positions_.try_emplace(id, static_cast<std::uint32_t>(records_.size()));
        if (fresh) {
            records_.emplace_back();
            live_.push_back(1);
        }
        return {&records_[it->second], fresh};
    }
    ModelNode &at(const ModelNodeId &id) { return records_[positions_.at(id)]; }
    const ModelNode &at(const ModelNodeId &id) const { return records_[positions_.at(id)]; }
    ModelNode *find(const ModelNodeId &id) {
        auto it = positions_.find(id);
        return it == positions_.end() ? nullptr : &records_[it->second];
    }
    const ModelNode *find(const ModelNodeId &id) const {
        auto it = positions_.find(id);
        return it == positions_.end() ? nullptr : &records_[it->second];
    }
    bool contains(const ModelNodeId &id) const { return positions_.count(id) > 0; }
    void erase(const ModelNodeId &id) {
        auto it = positions_.find(id);
        if (it == positions_.end()) return;
        live_[it->second] = 0;
        records_[it->second] = ModelNode(); // released now
        positions_.erase(it);
    }
    // All records in the order of `order` (the ids of every record); the table is empty afterwards.
    std::vector<ModelNode> take(const std::vector<ModelNodeId> &order) {
        std::vector<ModelNode> out;
        std::size_t next = 0;
        bool sameOrder = order.size() == positions_.size();
        for (std::size_t i = 0; i < records_.size() && sameOrder; ++i)
            if (live_[i]) sameOrder = records_[i].id == order[next++];
        if (sameOrder) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < records_.size(); ++i) {
                if (!live_[i]) continue;
                if (kept != i) records_[kept] = std::move(records_[i]);
                ++kept;
            }
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(kept), records_.end());
            out = std::move(records_);
        } else {
            out.reserve(order.size());
            for (const auto &id : order) out.push_back(std::move(at(id)));
        }
        clear();
        return out;
    }
    void clear() {
        positions_.clear();
        records_.clear();
        live_.clear();
    }

private:
    std::unordered_map<ModelNodeId, std::uint32_t, ModelNodeIdHash> positions_;
    std::vector<ModelNode> records_;
    std::vector<char> live_;
};

// Whether reference types are hierarchical, remembered per type.
class HierarchyCache {
public:
    explicit HierarchyCache(const TypeIndex &index) : index_(index) {}
    bool isHierarchical(const ModelNodeId &type) {
        auto it = known_.find(type);
        if (it == known_.end())
            it = known_.emplace(type, isSubtypeOf(index_, type, standardNodeId(ids::hierarchicalReferences))).first;
        return it->second;
    }

private:
    const TypeIndex &index_;
    std::unordered_map<ModelNodeId, bool, ModelNodeIdHash> known_;
};
using DataValues = std::vector<zenk::DataValue>;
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
    using BrowseContinuation = std::function<void(zenk::Result<Outcomes>)>;
    // One browse request of the walk; answers are applied in the order sent, so the walk visits the nodes
    // in the same order as one request at a time would.
    struct WalkBatch {
        std::vector<std::uint32_t> nodes; // positions in discoveredNodes
        std::optional<zenk::Result<Outcomes>> result;
    };
    // One read request of the attribute pass; items are built when it is sent and dropped once applied.
    struct AttributeChunk {
        std::vector<UA_ReadValueId> items;                         // shallow views of serverNodeIds' NodeIds
        std::vector<std::pair<std::uint32_t, std::uint32_t>> keys; // (position in discoveredNodes, attribute)
        DataValues results;
        bool sent = false;
        bool answered = false;
    };
    // The attribute pass: chunks are sent up to maxReadsInFlight at a time and applied in the order sent,
    // so records and warnings come out as if all were read at once.
    struct AttributePass {
        std::size_t nextPosition = 0;  // next node of discoveredNodes to put in a chunk
        std::size_t nextAttribute = 0; // next of that node's attributes
        std::list<AttributeChunk> chunks;
        std::uint64_t inFlight = 0;
        std::vector<bool> readable;
        ModelNode *record = nullptr;
        std::uint32_t recordPosition = 0;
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
    std::uint64_t maxContinuationPoints = 0; // the server's limit; 0: none given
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
    std::deque<std::uint32_t> browseQueue; // positions in discoveredNodes
    std::deque<std::shared_ptr<WalkBatch>> walkInFlight;
    std::uint64_t walkNodesInFlight = 0;
    // A deque: ids and entries stay in place while the walk appends.
    std::deque<ModelNodeId> discoveredNodes; // emptied into exportedNodes once the attributes are read
    // What the walk knows of each discovered node, at the same positions.
    struct DiscoveredNode {
        const zenk::NodeId *serverId = nullptr; // the entry in serverNodeIds
        std::uint32_t nodeClass = 0;
        std::vector<ModelReference> references; // recorded for a node outside the standard namespace
    };
    std::deque<DiscoveredNode> discovered;
    std::unordered_map<ModelNodeId, zenk::NodeId, ModelNodeIdHash> serverNodeIds;
    std::unordered_map<ModelNodeId, std::uint32_t, ModelNodeIdHash> nodeClasses;
    std::vector<ModelNodeId> exportedNodes;
    RecordTable nodeRecords;
    // The records of exportedNodes at the same positions, during the final assembly and the value reads.
    std::vector<ModelNode *> exportedRecords;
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

    // ---- Batched browsing ----
    void browseAll(std::vector<zenk::BrowseDescription> descriptions, BrowseContinuation continuation);
    void issueBrowse(const std::shared_ptr<BrowseState> &state, BrowseContinuation continuation);
    void onBrowseCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                           std::uint64_t n, zenk::Result<zenk::BrowseResponse> result);
    static void takeReferences(UA_BrowseResult &br, std::vector<zenk::ReferenceDescription> &out);
    void continueBrowse(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation);
    void onBrowseNextCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                               zenk::Result<zenk::BrowseNextResponse> result);
    void releaseContinuationPoints(const std::shared_ptr<BrowseState> &state);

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
    void browseNodes(const std::vector<std::uint32_t> &batch, zenk::Result<Outcomes> result);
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
    void indexExportedRecords();
    bool isAnchor(const ModelNodeId &parent, const ModelNodeId &child);
    // Grows `inResult` (flags by position in exportedNodes) along forward hierarchical references from the
    // flagged positions to positions flagged in `allowed`.
    void hierarchicalClosure(std::vector<char> &inResult, const std::vector<char> &allowed,
                             const std::vector<ModelNode *> &records, const ExportedPositions &positions,
                             HierarchyCache &hierarchy) const;
    // Drops the exported nodes flagged by position.
    void removeNodes(const std::vector<char> &drop);
    void pruneServerOnlyInstances(const TypeIndex &index);
    ModelIdSet collectTypeNodes(const TypeIndex &index) const;
    void dropInstances(const ModelIdSet &typeNodes);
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
    void applyValues(const std::vector<ModelNode *> &records, std::uint64_t start, DataValues &values);
    // Hands over the records of the exported nodes (in their order).
    void onValuesRead(zenk::Result<DataValues> result);
    void remapModelValues();
};

} // namespace zenk::orvel::model_export::crawl
