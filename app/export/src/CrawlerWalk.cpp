// The crawl's walk: namespace table and limits, namespace metadata, the browse walk within the Server-object
// boundary, attribute reads and the node records they fill.
#include "CrawlerState.hpp"

namespace zenk::orvel::model_export::crawl {

// ---- Namespaces, limits, metadata ----

void Crawler::start() {
    // The lambda given to the service goes through guarded again, because it may run after start()
    // has returned and the outer guarded no longer covers it. The later service callbacks follow
    // the same pattern.
    guarded([&] {
        services->readNamespaceArray([crawler = self()](zenk::Result<zenk::array<zenk::String>> r) {
            crawler->guarded([&] { crawler->onNamespaceArray(std::move(r)); });
        });
    });
}

// Builds two namespace tables. model.namespaces mirrors the server's array, while
// serverNamespaceUris maps each index to a URI, first from the service and then from the array for
// higher indices. If the service knows indices 0 and 1 and the array has four entries, the loop
// stops at index 2 and the array supplies 2 and 3.
void Crawler::onNamespaceArray(zenk::Result<zenk::array<zenk::String>> result) {
    if (failIfCancelled()) return;
    if (result.hasError()) return fail(std::move(result.error()));
    const auto &uris = result.value();
    for (std::size_t i = 0; i < uris.size(); ++i) model.namespaces.push_back({uris[i].toStdString(), {}, 0});
    // The 32-bit counter can step past maxNamespaceIndex even if that is the largest 16-bit value,
    // so the loop ends.
    for (std::uint32_t i = 0; i <= maxNamespaceIndex; ++i) {
        try {
            serverNamespaceUris.push_back(services->namespaceUri(static_cast<std::uint16_t>(i)).toStdString());
        } catch (const zenk::StatusCodeException &e) {
            // Not-found marks the end of the service's table and is expected here. Another status
            // is a real error and leaves this method as an exception.
            if (e.statusCode().value == badNotFound) break;
            throw;
        }
    }
    // Our client passes the server's indices through unchanged and its own table holds only the namespaces
    // configured on it: the server's array gives the URIs of the indices beyond that table.
    for (std::size_t i = serverNamespaceUris.size(); i < model.namespaces.size() && i <= maxNamespaceIndex; ++i)
        serverNamespaceUris.push_back(model.namespaces[i].uri);
    // Runs only once the table is complete, since the position in it is the namespace index. If a
    // URI occurs twice, emplace keeps the lower index in namespaceIndexByUri, while
    // serverNamespaces still gets one element per index.
    for (std::size_t i = 0; i < serverNamespaceUris.size(); ++i) {
        namespaceIndexByUri.emplace(serverNamespaceUris[i], static_cast<std::uint16_t>(i));
        serverNamespaces.emplace_back(serverNamespaceUris[i]);
    }
    // Batch sizes must be settled before the first browse, so the two limit queries are chained
    // here rather than run beside the walk.
    services->readOperationLimits([crawler = self()](zenk::Result<zenk::OperationLimits> r) {
        crawler->guarded([&] { crawler->onOperationLimits(std::move(r)); });
    });
}

// An error is not fatal: the batch sizes already set stay in force. Server limits can only lower
// them: a readBatchSize of 1000 becomes 100 under a limit of 100 and stays 1000 under a limit of
// 5000.
void Crawler::onOperationLimits(zenk::Result<zenk::OperationLimits> result) {
    if (failIfCancelled()) return;
    if (result.hasValue()) {
        const auto &limits = result.value();
        // Zero means that the server states no limit. Taken into the minimum, it would make the
        // batch size 0 and no request could carry an item.
        if (limits.maxNodesPerRead) readBatchSize = std::min<std::uint64_t>(readBatchSize, limits.maxNodesPerRead);
        if (limits.maxNodesPerBrowse)
            browseBatchSize = std::min<std::uint64_t>(browseBatchSize, limits.maxNodesPerBrowse);
    }
    // The request below only points into this vector, which lives until the method returns.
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

// Every way this read can go wrong (failed call, bad service result, bad value status, another
// type) has the same outcome: the limits stay as they are and the crawl goes on. Only cancellation
// stops it here.
void Crawler::onMaxBrowseContinuationPoints(zenk::Result<zenk::ReadResponse> result) {
    if (failIfCancelled()) return;
    if (result.hasValue()) {
        const auto &response = result.value();
        if (response.responseHeader.serviceResult.isGood() && response.results.size() == 1) {
            const zenk::DataValue &dv = response.results[0];
            if (!dv.status.isBad() && isScalarOf(dv.value, UA_TYPES_UINT16)) {
                const UA_UInt16 v = *static_cast<const UA_UInt16 *>(dv.value.data());
                // Zero means no limit in OPC UA, and sendWalkBatches reads maxContinuationPoints
                // the same way, so a zero must not reach the minimum below.
                if (v != 0) {
                    // Each node of one browse request may need its own continuation point, so a
                    // single request may not hold more nodes than the server has points.
                    browseBatchSize = std::min<std::uint64_t>(browseBatchSize, v);
                    maxContinuationPoints = v;
                }
            }
        }
    }
    browseNamespaceObjects();
}

// First of three steps that collect namespace metadata before the walk: find the namespace
// objects, find their properties, read the values. They come first because isServerBoundary
// depends on metadataNamespaceUris during the walk.
void Crawler::browseNamespaceObjects() {
    std::vector<zenk::BrowseDescription> d;
    d.push_back(makeBrowseDescription(zenk::NodeId(0, serverNamespacesNode), forward,
                                      standardNodeId(ids::hierarchicalReferences), true, nodeClassMaskObject));
    browseAll(std::move(d), [crawler = self()](zenk::Result<Outcomes> r) {
        crawler->guarded([&] { crawler->onNamespaceObjectsBrowsed(std::move(r)); });
    });
}

// The server NodeId of a reference target on this server; false when it cannot be formed.
bool Crawler::metadataTarget(const zenk::ReferenceDescription &r, zenk::NodeId &out) const {
    // A non-zero server index means that the target lives on another server, where this session
    // cannot browse or read it.
    if (r.nodeId.serverIndex != 0) return false;
    return serverNodeIdOfTarget(r.nodeId, out);
}

// One node was browsed, so only the first outcome counts. A failed call ends the crawl, but a bad
// status for that node merely means that there is no metadata to collect.
void Crawler::onNamespaceObjectsBrowsed(zenk::Result<Outcomes> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    Outcomes outcomes = std::move(result).value();
    std::vector<zenk::BrowseDescription> d;
    if (!outcomes.empty() && !outcomes[0].status.isBad()) {
        for (const auto &r : outcomes[0].references) {
            zenk::NodeId target;
            if (!metadataTarget(r, target)) continue;
            d.push_back(
                makeBrowseDescription(target, forward, standardNodeId(ids::hasProperty), true, nodeClassMaskVariable));
        }
    }
    // Without namespace objects there is nothing to read, so the remaining metadata steps are
    // skipped. metadataNamespaceUris then gains no entries from this stage.
    if (d.empty()) return startWalk();
    browseAll(std::move(d), [crawler = self()](zenk::Result<Outcomes> r) {
        crawler->guarded([&] { crawler->onNamespacePropertiesBrowsed(std::move(r)); });
    });
}

// Picks the wanted properties of each namespace object and requests their values. The vectors ids
// and properties grow in step, so the value at position k belongs to properties[k], whose
// objectIndex is the position of the browsed object.
void Crawler::onNamespacePropertiesBrowsed(zenk::Result<Outcomes> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    Outcomes outcomes = std::move(result).value();
    // Shared, because the list must outlive this method until the read is answered.
    auto properties = std::make_shared<std::vector<MetadataProperty>>();
    std::vector<zenk::ReadValueId> ids;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        for (const auto &r : outcomes[i].references) {
            // The name is built from pointer and length because a UA_String is not
            // null-terminated.
            const std::string name(reinterpret_cast<const char *>(r.browseName.name.data), r.browseName.name.length);
            if (name != "NamespaceUri" && name != "NamespaceVersion" && name != "NamespacePublicationDate") continue;
            zenk::NodeId target;
            // Skipping before either vector grows keeps ids and properties aligned.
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

// Regroups the flat list of values by namespace object, then copies version and date to the model
// namespace with the same URI. Values for (0, NamespaceUri), (0, NamespaceVersion) and (2,
// NamespaceUri) become two groups, 0 with two properties and 2 with one. Unreadable optional
// properties are skipped without a warning.
void Crawler::onNamespaceMetadataRead(const std::vector<MetadataProperty> &properties,
                                      zenk::Result<DataValues> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    DataValues values = std::move(result).value();
    // The inner maps point into values, so that vector must stay unchanged until the loop below is
    // done.
    std::map<std::uint64_t, std::map<std::string, const zenk::DataValue *>> objects;
    for (std::size_t k = 0; k < values.size() && k < properties.size(); ++k) {
        if (values[k].status.isBad()) continue;
        objects[properties[k].objectIndex][properties[k].name] = &values[k];
    }
    for (const auto &[index, props] : objects) {
        auto uriIt = props.find("NamespaceUri");
        // The URI is the only link between an object and a model namespace; without it the other
        // properties cannot be assigned.
        if (uriIt == props.end() || !isScalarOf(uriIt->second->value, UA_TYPES_STRING)) continue;
        const std::string uri = static_cast<const zenk::String *>(uriIt->second->value.data())->toStdString();
        ModelNamespace *ns = nullptr;
        for (auto &candidate : model.namespaces)
            if (candidate.uri == uri) {
                ns = &candidate;
                break;
            }
        // An object for a URI missing from the server's namespace array changes nothing, and its
        // URI does not become part of the Server-object boundary either.
        if (!ns) continue;
        metadataNamespaceUris.insert(uri);
        if (auto v = props.find("NamespaceVersion"); v != props.end() && isScalarOf(v->second->value, UA_TYPES_STRING))
            ns->version = static_cast<const zenk::String *>(v->second->value.data())->toStdString();
        if (auto d = props.find("NamespacePublicationDate");
            d != props.end() && isScalarOf(d->second->value, UA_TYPES_DATETIME)) {
            const UA_DateTime date = *static_cast<const UA_DateTime *>(d->second->value.data());
            // Zero is the null date in OPC UA, so the field keeps its initial 0 in that case.
            if (date > 0) ns->publicationDate = date;
        }
    }
    startWalk();
}

// ---- References and the Server-object boundary ----

std::uint32_t Crawler::recordReference(std::vector<ModelReference> *list, const zenk::ReferenceDescription &r,
                                       ModelNodeId &target) {
    // Fills the caller's target even when list is null, because the walk needs the id of targets
    // whose references are not recorded.
    target = toModelNodeId(r.nodeId);
    if (list) list->push_back({toModelNodeId(r.referenceTypeId), target, r.isForward != 0});
    // The first class seen for a node wins. Later references return that same class, so shouldWalk
    // and registerDiscoveredNode cannot disagree about a node that several references report
    // differently.
    return nodeClasses.try_emplace(target, static_cast<std::uint32_t>(r.nodeClass)).first->second;
}

// True for a standard node that is not an instance, or that shouldWalk has noted as an instance
// declared below such a node. A node whose class is still unknown counts as not on the type side.
bool Crawler::isStandardTypeSide(const ModelNodeId &id) const {
    if (!id.isStandardNamespace()) return false;
    auto it = nodeClasses.find(id);
    if (it == nodeClasses.end()) return false;
    return !isInstanceNodeClass(it->second) || standardInstanceDeclarations.count(id) > 0;
}

// Decides whether the walk stops at id, and also records state: a standard node that is not a
// boundary joins serverSubtreeNodes, so its own targets are checked in turn. Call it only for
// targets of nodes already in that set, as shouldWalk does; otherwise unrelated nodes would be
// marked as part of the Server subtree.
bool Crawler::isServerBoundary(const ModelNodeId &id) {
    if (id.isStandardNamespace()) {
        if (id.nodeId.identifierType() == UA_NODEIDTYPE_NUMERIC) {
            for (std::uint32_t b : serverBoundaryIds)
                if (id.nodeId.identifier.numeric == b) return true;
            // Returns before the insertion below, so the targets of this node are not tested
            // against the boundary on its account.
            if (id.nodeId.identifier.numeric == serverDictionariesNode) return false; // walked like Objects
        }
        serverSubtreeNodes.insert(id);
        return false;
    }
    // A namespace with metadata is cut off where the Server subtree leads into it, unless the
    // complete server is wanted. Such nodes can still be reached by another path.
    return metadataNamespaceUris.count(id.namespaceUri) > 0 && !options.includeCompleteServer;
}

// ---- Browse walk ----

void Crawler::registerDiscoveredNode(const ModelNodeId &id, zenk::NodeId serverId) {
    DiscoveredNodes::Entry node;
    node.id = id;
    // serverNodeIds is both the owner of the server's NodeId, to which the entry only points, and
    // the set of nodes already discovered that browseNodes consults.
    node.serverId = &serverNodeIds.emplace(id, std::move(serverId)).first->second;
    // Throws if the class is unknown, so recordReference, or startWalk for the root, must have
    // stored it first.
    node.nodeClass = nodeClasses.at(id);
    browseQueue.push_back(discovered.push(std::move(node)));
    counters.nodesFound = discovered.size();
}

// The root is reached by no reference, so its class is set by hand before it is registered.
void Crawler::startWalk() {
    const ModelNodeId root = standardNodeId(ids::rootFolder);
    nodeClasses[root] = node_class::object;
    registerDiscoveredNode(root, zenk::NodeId(0, ids::rootFolder));
    browseNextBatch();
}

// The walk ends only when nothing is queued and nothing is in flight, since an outstanding answer
// may still add nodes. Reading attributes earlier would miss them.
void Crawler::browseNextBatch() {
    sendWalkBatches(false);
    if (!finished && walkInFlight.empty() && browseQueue.empty()) readNodeAttributes();
}

// Fills the free request slots from the queue. With four slots, a batch size of 10 and 10
// continuation points, nodeLimit is 10 and each request takes 10 / 4 = 2 nodes. Without a point
// limit, nodeLimit is 40 and each request takes 10.
void Crawler::sendWalkBatches(bool fullOnly) {
    // Every node in flight may hold a continuation point: the server's limit bounds them all together.
    const std::uint64_t nodeLimit = maxContinuationPoints ? std::min(maxContinuationPoints, browseBatchSize)
                                                          : browseBatchSize * maxWalkBrowsesInFlight;
    // The lower bound of 1 matters when there are fewer continuation points than slots: 3 / 4
    // gives 0, and requests without nodes would never empty the queue. With 1, three single-node
    // requests go out and nodeLimit stops the fourth.
    const std::uint64_t requestSize =
        std::max<std::uint64_t>(1, std::min(browseBatchSize, nodeLimit / maxWalkBrowsesInFlight));
    while (!browseQueue.empty() && walkInFlight.size() < maxWalkBrowsesInFlight && walkNodesInFlight < nodeLimit) {
        const std::size_t n = std::min<std::size_t>({requestSize, browseQueue.size(), nodeLimit - walkNodesInFlight});
        // A partial batch is held back here because the answers about to be processed may add
        // nodes that fill it.
        if (fullOnly && n < requestSize) return;
        auto batch = std::make_shared<WalkBatch>();
        batch->nodes.reserve(n);
        std::vector<zenk::BrowseDescription> d;
        d.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const DiscoveredPosition position = browseQueue.front();
            browseQueue.pop_front();
            batch->nodes.push_back(position);
            const DiscoveredNodes::Entry &entry = discovered[position];
            const ModelNodeId &node = entry.id;
            const zenk::NodeId &serverId = *entry.serverId;
            // References of standard nodes are not exported, so they are browsed only forward and
            // hierarchically, to find the way to other nodes. The rest are browsed in both
            // directions over all references, because the result becomes their record.
            if (node.isStandardNamespace())
                d.push_back(makeBrowseDescription(serverId, forward, standardNodeId(ids::hierarchicalReferences), true,
                                                  nodeClassMaskAll));
            else
                d.push_back(
                    makeBrowseDescription(serverId, both, standardNodeId(ids::references), true, nodeClassMaskAll));
        }
        // The batch is entered and counted before the call, so a callback that runs during the
        // call already finds it in walkInFlight.
        walkInFlight.push_back(batch);
        walkNodesInFlight += n;
        browseAll(std::move(d), [crawler = self(), batch](zenk::Result<Outcomes> r) {
            crawler->guarded([&] { crawler->onWalkBatchBrowsed(batch, std::move(r)); });
        });
        // The call itself may have ended the crawl through its callback, in which case no further
        // batch may go out.
        if (finished) return;
    }
}

// Answers may arrive in any order but are processed in the order sent, which keeps the discovery
// order independent of timing. With A, B and C in flight, an answer for B is only stored; when A
// answers, A and B are processed together, and C still waits.
void Crawler::onWalkBatchBrowsed(const std::shared_ptr<WalkBatch> &batch, zenk::Result<Outcomes> result) {
    batch->result.emplace(std::move(result));
    std::vector<std::shared_ptr<WalkBatch>> ready;
    while (!walkInFlight.empty() && walkInFlight.front()->result) {
        ready.push_back(std::move(walkInFlight.front()));
        walkInFlight.pop_front();
        // Gives the nodes' share of nodeLimit back before the next send, which needs that room.
        walkNodesInFlight -= ready.back()->nodes.size();
    }
    // Full batches of nodes already waiting go out before the answers are processed: the nodes they find join
    // the queue behind them, so the walk's order stays the same.
    sendWalkBatches(true);
    for (const auto &done : ready) {
        if (finished) return;
        browseNodes(done->nodes, std::move(*done->result));
    }
    if (finished) return;
    browseNextBatch();
}

// Records the references of each browsed node and queues the targets worth walking. Outcome i
// belongs to batch[i]. A failure of the whole call ends the crawl, while a bad status for one node
// costs only that node's references.
void Crawler::browseNodes(const std::vector<DiscoveredPosition> &batch, zenk::Result<Outcomes> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    Outcomes outcomes = std::move(result).value();
    ModelNodeId target;
    for (std::size_t i = 0; i < batch.size() && i < outcomes.size(); ++i) {
        DiscoveredNodes::Entry &entry = discovered[batch[i]]; // in place while nodes are appended
        const ModelNodeId &node = entry.id;
        const BrowseOutcome &outcome = outcomes[i];
        if (outcome.status.isBad()) {
            if (!node.isStandardNamespace())
                addWarning("Browse of " + node.toString() + " failed: " + statusText(outcome.status));
            continue;
        }
        if (outcome.truncated && !node.isStandardNamespace())
            addWarning("Browse of " + node.toString() + " stopped while the server still announced more (limits: " +
                       std::to_string(maxBrowsePagesPerNode) + " pages, " + std::to_string(maxReferencesPerNode) +
                       " references); the export holds only the references received");
        std::vector<ModelReference> *list = nullptr;
        // Staying null for standard nodes makes recordReference note the target's class without
        // storing the reference.
        if (!node.isStandardNamespace() && !outcome.references.empty()) list = &entry.references;
        for (const auto &r : outcome.references) {
            if (r.nodeId.serverIndex != 0) continue;
            // Recorded before the checks below, so a reference stays in the export even when its
            // target is already known, not walked or over the node limit.
            const std::uint32_t targetClass = recordReference(list, r, target);
            if (serverNodeIds.count(target)) continue;
            if (!shouldWalk(node, target, r.isForward != 0, targetClass)) continue;
            zenk::NodeId serverId;
            if (!serverNodeIdOfTarget(r.nodeId, serverId)) continue;
            if (discovered.size() >= maxNodes) {
                if (!nodeCapWarned) {
                    nodeCapWarned = true;
                    addWarning("The crawl stopped discovering nodes at its limit of " + std::to_string(maxNodes) +
                               " nodes; the export is incomplete");
                }
                // Continues instead of leaving the loop, so the remaining references are still
                // recorded after the limit is reached. Only new nodes are refused, and the warning
                // appears once.
                continue;
            }
            registerDiscoveredNode(target, std::move(serverId));
        }
    }
}

// Applies the filters in sequence: standard type side, direction and instance option, then the
// Server boundary. With includeInstances off, a variable reached forward from a non-standard type
// is walked, but a non-standard object reached from the standard Objects folder is not.
bool Crawler::shouldWalk(const ModelNodeId &source, const ModelNodeId &target, bool isForward,
                         std::uint32_t targetClass) {
    const bool instance = isInstanceNodeClass(targetClass);
    if (isStandardTypeSide(source) && instance) {
        // Remembered although it is not walked from here: if the node is reached by another path,
        // isStandardTypeSide still treats it as part of the types and its instances are held back
        // too.
        if (target.isStandardNamespace() && isForward) standardInstanceDeclarations.insert(target);
        return false;
    }
    if (target.isStandardNamespace()) {
        // Standard nodes are followed forward only, so an inverse reference from a model node does
        // not pull its standard parent into the walk.
        if (!isForward) return false;
    } else if (!(options.includeInstances || !instance || (!source.isStandardNamespace() && isForward))) {
        return false;
    }
    // The order of the two tests matters, because isServerBoundary adds to serverSubtreeNodes and
    // must run only when the source is already in the set.
    if (serverSubtreeNodes.count(source) && isServerBoundary(target)) {
        if (!target.isStandardNamespace()) skippedServerNodes.insert(target);
        return false;
    }
    return true;
}

// ---- Attribute reads and node records ----

void Crawler::attributesOf(std::uint32_t nodeClass, std::vector<std::uint32_t> &out) const {
    // Callers reuse one vector for many nodes, so it is emptied first.
    out.clear();
    // Values are read after the type closure, for the nodes kept.
    auto add = [&](std::uint32_t a) {
        if (a != UA_ATTRIBUTEID_VALUE) out.push_back(a);
    };
    for (std::uint32_t a : commonAttributes) add(a);
    for (std::uint32_t a : attributesForNodeClass(nodeClass)) add(a);
    if (options.includeAccessAttributes)
        for (std::uint32_t a : accessAttributes) add(a);
}

// Starts the second phase, once the walk has found its last node. The first loop only computes the
// total for progress and must skip the same nodes and use the same attribute lists as
// pumpAttributeReads, or the counters would not meet.
void Crawler::readNodeAttributes() {
    auto pass = std::make_shared<AttributePass>();
    // Indexed by discovery position and therefore sized for standard nodes too, although these are
    // never read.
    pass->readable.assign(discovered.size(), false);
    std::vector<std::uint32_t> attributes;
    std::uint64_t total = 0;
    for (const DiscoveredNodes::Entry &entry : discovered) {
        if (entry.id.isStandardNamespace()) continue;
        attributesOf(entry.nodeClass, attributes);
        total += attributes.size();
    }
    counters.attributesTotal = total;
    // Records stay in place during the pass; the table is empty before it, so nothing refers to them yet.
    static_cast<void>(nodeRecords.reserveMore(discovered.size()));
    pumpAttributeReads(pass);
}

// Keeps up to maxReadsInFlight reads going. The cursor is a node position plus an attribute index,
// so one node may span two chunks: with a batch size of 10 and seven attributes per node, the
// first chunk takes 7 + 3, and the next starts with the second node's remaining 4.
void Crawler::pumpAttributeReads(const std::shared_ptr<AttributePass> &pass) {
    if (pass->finished) return;
    // Chunks split after BadTooManyOperations go out first, in order.
    for (auto it = pass->chunks.begin(); it != pass->chunks.end() && pass->inFlight < maxReadsInFlight; ++it) {
        if (it->sent) continue;
        if (failIfCancelled()) {
            pass->finished = true;
            return;
        }
        sendAttributeChunk(pass, it);
        if (pass->finished) return;
    }
    std::vector<std::uint32_t> attributes;
    while (pass->inFlight < maxReadsInFlight && discovered.contains(pass->nextPosition)) {
        if (failIfCancelled()) {
            pass->finished = true;
            return;
        }
        AttributeChunk chunk;
        chunk.items.reserve(readBatchSize);
        chunk.keys.reserve(readBatchSize);
        while (chunk.items.size() < readBatchSize && discovered.contains(pass->nextPosition)) {
            const DiscoveredNodes::Entry &entry = discovered[pass->nextPosition];
            if (entry.id.isStandardNamespace()) {
                ++pass->nextPosition.value;
                continue;
            }
            attributesOf(entry.nodeClass, attributes);
            const zenk::NodeId &serverId = *entry.serverId;
            while (chunk.items.size() < readBatchSize && pass->nextAttribute < attributes.size()) {
                UA_ReadValueId item{};
                item.nodeId = serverId; // borrowed: serverNodeIds is never erased and its nodes are stable
                item.attributeId = attributes[pass->nextAttribute++];
                chunk.items.push_back(item);
                chunk.keys.emplace_back(pass->nextPosition, item.attributeId);
            }
            if (pass->nextAttribute == attributes.size()) {
                pass->nextAttribute = 0;
                ++pass->nextPosition.value;
            }
        }
        // Happens when only standard nodes were left: the cursor has reached the end without
        // collecting an item.
        if (chunk.items.empty()) break;
        sendAttributeChunk(pass, pass->chunks.insert(pass->chunks.end(), std::move(chunk)));
        if (pass->finished) return;
    }
    // Chunks leave the list only once applied or split, so an empty list with the cursor at the
    // end means that every answer is in the records.
    if (pass->chunks.empty() && !discovered.contains(pass->nextPosition)) {
        pass->finished = true;
        checkBrowseNames(*pass);
    }
}

// The callback keeps a list iterator, which stays valid while other chunks are inserted or erased,
// and holds pass so that the list itself stays alive until the answer.
void Crawler::sendAttributeChunk(const std::shared_ptr<AttributePass> &pass,
                                 std::list<AttributeChunk>::iterator chunk) {
    chunk->sent = true;
    ++pass->inFlight;
    UA_ReadRequest request{};
    request.maxAge = 0.0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    request.nodesToReadSize = chunk->items.size();
    request.nodesToRead = chunk->items.data(); // borrowed for the call
    services->read(request, [crawler = self(), pass, chunk](zenk::Result<zenk::ReadResponse> r) mutable {
        crawler->guarded([&] { crawler->onAttributeChunkRead(pass, chunk, std::move(r)); });
    });
}

void Crawler::onAttributeChunkRead(const std::shared_ptr<AttributePass> &pass,
                                   std::list<AttributeChunk>::iterator chunk, zenk::Result<zenk::ReadResponse> result) {
    // Comes before the finished check, so the slot is released even for an answer that is no
    // longer wanted.
    --pass->inFlight;
    if (pass->finished) return;
    auto failPass = [&](zenk::Error error) {
        pass->finished = true;
        fail(std::move(error));
    };
    const std::size_t n = chunk->items.size();
    const std::uint32_t failure = requestFailure(result);
    std::uint64_t pieceSize = 0;
    switch (retryOfRead(failure, n, pieceSize)) {
    case ReadRetry::split:
        // Split in place into unsent chunks; the order of application stays.
        for (std::size_t start = 0; start < n; start += pieceSize) {
            // With 10 items and a piece size of 4, the parts are 0 to 4, 4 to 8 and 8 to 10.
            // Inserting each before the old chunk keeps them in sequence, and erasing the old
            // chunk comes last because the parts are copied from it.
            const std::size_t end = std::min<std::size_t>(n, start + pieceSize);
            AttributeChunk part;
            part.items.assign(chunk->items.begin() + start, chunk->items.begin() + end);
            part.keys.assign(chunk->keys.begin() + start, chunk->keys.begin() + end);
            pass->chunks.insert(chunk, std::move(part));
        }
        pass->chunks.erase(chunk);
        return pumpAttributeReads(pass);
    // The failure is turned into a response, so it passes through the normal path below and ends
    // as an item status in checkValue instead of failing the crawl.
    case ReadRetry::itemStatus: result = zenk::Result<zenk::ReadResponse>(failedItemResponse(failure)); break;
    case ReadRetry::none: break;
    }
    if (result.hasError()) return failPass(std::move(result.error()));
    zenk::ReadResponse response = std::move(result).value();
    const zenk::StatusCode service = response.responseHeader.serviceResult;
    if (service.isBad())
        return failPass(zenk::Error(service, "Read while crawling the information model", crawlOperation));
    // Results are matched to keys by position alone, so a different count would assign values to
    // the wrong attributes.
    if (response.results.size() != n)
        return failPass(
            zenk::Error(badUnexpectedError, "Read result count does not match the request", crawlOperation));
    chunk->results.resize(n);
    for (std::size_t i = 0; i < n; ++i) chunk->results[i] = std::move(response.results[i]);
    chunk->answered = true;
    counters.attributesRead += n;
    if (!reportProgress()) {
        pass->finished = true;
        return;
    }
    // The next chunk goes out before the answers are applied, so the server works meanwhile.
    pumpAttributeReads(pass);
    // Only an answered chunk at the front is applied. A later chunk that answers first waits,
    // which keeps records and warnings in discovery order.
    while (!pass->finished && !pass->chunks.empty() && pass->chunks.front().answered) {
        applyAttributeChunk(*pass, pass->chunks.front());
        pass->chunks.pop_front();
    }
    // The call before the loop cannot see the end of the pass while this chunk is still in the
    // list. This one can, and then moves on to checkBrowseNames.
    pumpAttributeReads(pass);
}

void Crawler::applyAttributeChunk(AttributePass &pass, AttributeChunk &chunk) {
    // A node's attributes are consecutive: one record lookup per node.
    for (std::size_t i = 0; i < chunk.keys.size(); ++i) {
        const auto [position, a] = chunk.keys[i];
        // The record and its position are kept in pass, not locally, so a node that continues in
        // the next chunk finds its record again.
        if (!pass.record || position != pass.recordPosition) {
            DiscoveredNodes::Entry &entry = discovered[position];
            auto [it, fresh] = nodeRecords.tryEmplace(entry.id);
            if (fresh) {
                ModelNode &record = *it;
                record.id = entry.id;
                record.nodeClass = entry.nodeClass;
                // From here the record owns the references and the walk's entry no longer holds
                // them, which is why this happens only for a fresh record.
                record.references = std::move(entry.references);
            }
            pass.record = it;
            pass.recordPosition = position;
        }
        // checkValue must stand first because it stores each attribute. Only a BrowseName that was
        // stored marks the node as readable, which decides in checkBrowseNames whether it is
        // exported.
        if (checkValue(*pass.record, a, chunk.results[i]) && a == UA_ATTRIBUTEID_BROWSENAME)
            pass.readable[position.value] = true;
    }
}

// Returns true only if the value was stored or accepted. A value without a status counts as good.
bool Crawler::checkValue(ModelNode &record, std::uint32_t a, zenk::DataValue &dv) {
    const zenk::StatusCode s = dv.hasStatus ? dv.status : zenk::StatusCode();
    if (s.isBad()) {
        // These two codes are passed over in silence: the node does not have the attribute, or no
        // value has arrived yet.
        if (s.value != badAttributeIdInvalid && s.value != badWaitingForInitialData)
            addWarning(attributeName(a) + " of " + record.id.toString() + " is not readable: " + statusText(s));
        return false;
    }
    if (processNode(record, a, dv)) return true;
    addWarning(attributeName(a) + " of " + record.id.toString() + " has an unexpected type");
    return false;
}

// Stores one attribute in its field. False means a wrong type and leads to the warning in
// checkValue. Each case checks the type before its cast, since the data pointer carries no type of
// its own.
bool Crawler::processNode(ModelNode &r, std::uint32_t a, zenk::DataValue &dv) {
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
    // Any type is valid here, so there is no check, and the content is moved out of dv.
    // attributesOf leaves Value out, so the attribute pass does not reach this case.
    case UA_ATTRIBUTEID_VALUE: r.value = std::move(v); return true;
    case UA_ATTRIBUTEID_DATATYPEDEFINITION: r.dataTypeDefinition = std::move(v); return true;
    case UA_ATTRIBUTEID_DATATYPE: {
        if (!scalar(UA_TYPES_NODEID)) return false;
        const auto &id = *static_cast<const UA_NodeId *>(v.data());
        // A null id is accepted without a warning and leaves dataType unset.
        if (!UA_NodeId_isNull(&id)) r.dataType = toModelNodeId(id);
        return true;
    }
    case UA_ATTRIBUTEID_VALUERANK:
        if (!scalar(UA_TYPES_INT32)) return false;
        r.valueRank = *static_cast<const UA_Int32 *>(v.data());
        return true;
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
        // An empty value simply means that no dimensions are given, not a wrong type.
        if (isEmptyValue(v)) return true;
        if (!v.isArray() || v.type() != &UA_TYPES[UA_TYPES_UINT32]) return false;
        r.arrayDimensions.assign(static_cast<const UA_UInt32 *>(v.data()),
                                 static_cast<const UA_UInt32 *>(v.data()) + v.arrayLength());
        return true;
    case UA_ATTRIBUTEID_ACCESSLEVEL:
        if (!scalar(UA_TYPES_BYTE)) return false;
        // The extended level wins whichever comes first. If 259 arrives from AccessLevelEx and
        // then 3 from AccessLevel, 259 stays; in the other order 3 is overwritten by 259.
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
    // An attribute without a field is accepted, so it does not cause a type warning.
    default: return true;
    }
}

// Accepts the array either as plain structures or wrapped in extension objects. All elements are
// checked and collected first, so one unsuitable element rejects the whole value and leaves the
// record untouched.
bool Crawler::applyRolePermissions(ModelNode &r, const zenk::Variant &v) {
    if (isEmptyValue(v)) return true;
    if (!v.isArray()) return false;
    std::vector<const UA_RolePermissionType *> items;
    if (v.type() == &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]) {
        for (std::size_t i = 0; i < v.arrayLength(); ++i)
            items.push_back(static_cast<const UA_RolePermissionType *>(v.data()) + i);
    } else if (v.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) {
        for (std::size_t i = 0; i < v.arrayLength(); ++i) {
            const auto &eo = static_cast<const UA_ExtensionObject *>(v.data())[i];
            // The decoded member of the union may only be read in these two encodings; otherwise
            // it holds other data.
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

// Decides which nodes are exported and starts the stages after the attribute pass. The order at
// the end matters: the index over the records must exist before inverse references are completed,
// and both come before the types are collected.
void Crawler::checkBrowseNames(AttributePass &pass) {
    exported.reserve(exported.size() + discovered.size());
    // The walk's list is not needed after this: its ids move over.
    std::size_t position = 0;
    for (DiscoveredNodes::Entry &entry : discovered) {
        ModelNodeId &n = entry.id;
        if (n.isStandardNamespace()) {
            // Standard nodes count too, because readable has an element for every discovered node.
            // Without this step all later nodes would be judged by another node's flag.
            ++position;
            continue;
        }
        if (pass.readable[position++]) {
            exported.add(std::move(n));
        } else {
            addWarning(n.toString() + " has no readable BrowseName and is left out");
            // Without its record the node is no longer found as a target, so
            // completeInverseReferences adds nothing to it.
            nodeRecords.erase(n);
        }
    }
    exported.index(nodeRecords);
    completeInverseReferences();
    collectModelTypes();
}

namespace {

// Appends what `make` builds unless `same` matches an element; long lists are searched through an index of
// their elements' hashes, built on first use.
template <class Same, class Hash, class Make>
bool appendUniqueReferenceBy(std::vector<ModelReference> &items, ReferenceIndexes &indexes, Same same, Hash hash,
                             Make make) {
    // Below the limit a plain scan is enough and no index is created, so a missing entry in
    // indexes is normal for a short list.
    if (items.size() < linearReferenceSearchLimit) {
        for (const auto &existing : items)
            if (same(existing)) return false;
        items.push_back(make()); // built before the vector may move its parts
        return true;
    }
    // The index is keyed by the vector's address. The vector must therefore stay where it is, and
    // once indexed it may grow only through this function, or the stored positions would no longer
    // match.
    std::unique_ptr<ReferenceIndex> &index = indexes[&items];
    if (!index) {
        index = std::make_unique<ReferenceIndex>();
        for (std::size_t i = 0; i < items.size(); ++i)
            index->positionsByHash.emplace(hashModelReference(items[i]), static_cast<std::uint32_t>(i));
    }
    const std::size_t h = hash();
    // Equal hashes do not prove equal references, so each candidate is still compared.
    for (auto [it, end] = index->positionsByHash.equal_range(h); it != end; ++it)
        if (same(items[it->second])) return false;
    // Built only after the search, because make may move from the very reference that same and
    // hash look at.
    ModelReference r = make();
    index->positionsByHash.emplace(h, static_cast<std::uint32_t>(items.size()));
    items.push_back(std::move(r));
    return true;
}

} // namespace

// Takes the parts separately, so a ModelReference is built only when it is really appended.
bool appendUniqueReference(std::vector<ModelReference> &items, const ModelNodeId &referenceType,
                           const ModelNodeId &target, bool isForward, ReferenceIndexes &indexes) {
    return appendUniqueReferenceBy(
        items, indexes,
        [&](const ModelReference &e) {
            return e.isForward == isForward && e.referenceType == referenceType && e.target == target;
        },
        [&] { return hashModelReference(referenceType, target, isForward); },
        [&] {
            return ModelReference{referenceType, target, isForward};
        });
}

bool appendUniqueReference(std::vector<ModelReference> &items, ModelReference r, ReferenceIndexes &indexes) {
    return appendUniqueReferenceBy(
        items, indexes, [&](const ModelReference &e) { return e == r; }, [&] { return hashModelReference(r); },
        [&] { return std::move(r); });
}

// First removes duplicates from each node's list, then gives every exported target the opposite
// reference. If A refers forward to B, B receives an inverse reference to A unless it already has
// one. Nodes that were not exported are left alone.
void Crawler::completeInverseReferences() {
    // The records hold exactly the exported nodes here; their reference vectors are the lists.
    ReferenceIndexes indexes;
    const std::vector<ModelNode *> &records = exported.records();
    for (ModelNode *record : records) {
        auto &references = record->references;
        if (references.size() < linearReferenceSearchLimit) {
            // Short lists are compacted in place, first seen kept.
            std::size_t kept = 0;
            for (std::size_t i = 0; i < references.size(); ++i) {
                bool duplicate = false;
                for (std::size_t j = 0; j < kept && !duplicate; ++j) duplicate = references[j] == references[i];
                if (duplicate) continue;
                if (kept != i) references[kept] = std::move(references[i]);
                ++kept;
            }
            references.erase(references.begin() + static_cast<std::ptrdiff_t>(kept), references.end());
            continue;
        }
        std::vector<ModelReference> unique;
        unique.reserve(references.size());
        for (auto &r : references) appendUniqueReference(unique, std::move(r), indexes);
        // An index exists only if the list without duplicates reached the search limit while being
        // filled.
        if (auto it = indexes.find(&unique); it != indexes.end()) {
            // Re-key the index to the vector that keeps the list.
            auto index = std::move(it->second);
            // The entry must go, because unique is a local variable: the next round may use the
            // same address, and its list would then be searched with this list's index.
            indexes.erase(it);
            references = std::move(unique);
            indexes[&references] = std::move(index);
        } else {
            references = std::move(unique);
        }
    }
    // exported.id(k) and records[k] describe the same node, so both are walked with one counter.
    for (std::size_t k = 0; k < exported.size(); ++k) {
        const ModelNodeId &n = exported.id(k);
        auto &references = records[k]->references;
        // The list may grow while it is walked (a reference to the node itself).
        for (std::size_t i = 0; i < references.size(); ++i) {
            if (references[i].target.isStandardNamespace()) continue; // no record: every one is outside it
            ModelNode *target = nodeRecords.find(references[i].target);
            // The target was not exported, so it has no list to complete; the reference to it
            // stays in this node's list.
            if (!target) continue;
            appendUniqueReference(target->references, references[i].referenceType, n, !references[i].isForward,
                                  indexes);
        }
    }
}

} // namespace zenk::orvel::model_export::crawl
