// The crawl's type closure and final assembly: the types the nodes need, pruning, reference filtering and
// XML encodings.
#include "CrawlerState.hpp"

#include <algorithm>

namespace zenk::orvel::model_export::crawl {

// ---- Type closure ----

void Crawler::addTypeInfo(ModelTypeInfo info) {
    // The size is taken before the push, so it is the index the new entry gets: with five types
    // stored, the sixth is recorded at 5. An id entered here is no longer queued by requireType.
    knownTypes.emplace(info.id, model.types.size());
    model.types.push_back(std::move(info));
}

// Queues a type and reads nothing itself; the next resolvePendingTypes round picks it up. The set
// keeps duplicates out while the vector keeps the order of the requests.
void Crawler::requireType(const ModelNodeId &id) {
    if (knownTypes.count(id)) return;
    if (pendingTypeSet.insert(id).second) pendingTypes.push_back(id);
}

// Yields nothing for a value that is no structure definition, so callers can pass an empty or
// enumeration definition. A type used by two fields is listed twice; requireType drops the repeat.
std::vector<ModelNodeId> Crawler::structureFieldTypes(const zenk::Variant &definition) const {
    std::vector<ModelNodeId> out;
    if (!isScalarOf(definition, UA_TYPES_STRUCTUREDEFINITION)) return out;
    const auto &sd = *static_cast<const UA_StructureDefinition *>(definition.data());
    for (std::size_t i = 0; i < sd.fieldsSize; ++i)
        if (!UA_NodeId_isNull(&sd.fields[i].dataType)) out.push_back(toModelNodeId(sd.fields[i].dataType));
    return out;
}

// The bare value without namespace or identifier type: numeric 5001 and the string "5001" give the
// same text. It therefore serves as a name and not as a key.
std::string Crawler::identifierValueText(const zenk::NodeId &id) {
    switch (id.identifierType()) {
    case UA_NODEIDTYPE_NUMERIC: return std::to_string(id.identifier.numeric);
    case UA_NODEIDTYPE_STRING: return id.stringIdentifier().toStdString();
    case UA_NODEIDTYPE_GUID: return id.guidIdentifier().toString().toStdString();
    case UA_NODEIDTYPE_BYTESTRING: return id.byteStringIdentifier().toBase64().toStdString();
    default: return {};
    }
}

// Stands in for a type that could not be read, so that the id still has an entry in model.types.
// Supertype and definition stay empty, which ends the closure at this type.
ModelTypeInfo Crawler::makePlaceholderType(const ModelNodeId &id) const {
    ModelTypeInfo info;
    info.id = id;
    info.browseName = {id.namespaceUri, identifierValueText(id.nodeId)};
    return info;
}

void Crawler::collectModelTypes() {
    // The exported types are entered first, so that the requests below queue just the types that
    // the export does not hold itself.
    const std::vector<ModelNode *> &records = exported.records();
    for (const ModelNode *record : records) {
        const ModelNode &r = *record;
        if (r.nodeClass == node_class::dataType || r.nodeClass == node_class::referenceType)
            addTypeInfo({r.id, r.browseName, supertypeOf(r), r.dataTypeDefinition});
    }
    for (std::size_t i = 0; i < model.types.size(); ++i)
        if (!model.types[i].supertype.namespaceUri.empty()) requireType(ModelNodeId(model.types[i].supertype));
    // Few distinct reference types: the ones required last are remembered (requiring again changes nothing).
    constexpr std::size_t recentLimit = 8;
    // Holds pointers to ids inside the records, which stay valid because the loop below changes no
    // record.
    std::vector<const ModelNodeId *> recent;
    auto require = [&](const ModelNodeId &id) {
        for (const ModelNodeId *known : recent)
            if (*known == id) return;
        requireType(id);
        // With eight ids remembered, the ninth pushes out the oldest. Asking for that one again
        // merely costs another lookup in requireType.
        if (recent.size() == recentLimit) recent.erase(recent.begin());
        recent.push_back(&id);
    };
    for (const ModelNode *r : records) {
        for (const auto &ref : r->references) require(ref.referenceType);
        if (!r->dataType.namespaceUri.empty()) require(r->dataType);
        // These ids are temporaries, so they go straight to requireType: the helper above would
        // keep a pointer to an id that is gone after this loop.
        for (auto &t : structureFieldTypes(r->dataTypeDefinition)) requireType(t);
    }
    resolvePendingTypes();
}

// One round of the type closure: it empties the queue, reads and browses the types in it, and lets
// checkTypes queue what those types need in turn. A custom type with a custom supertype thus takes
// two rounds. The rounds end because every id handled gets an entry in knownTypes, even if it is
// unreadable.
void Crawler::resolvePendingTypes() {
    auto typeIds = std::make_shared<std::vector<ModelNodeId>>();
    std::vector<zenk::NodeId> nodes;
    for (const auto &id : pendingTypes) {
        // An id can be queued while its own round is still being checked. If A and B are in one
        // round and A has a field of type B, checking A queues B again, and it is dropped here in
        // the next round.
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
    // Emptied before the requests go out, so that the queue holds just the next round's types when
    // checkTypes fills it.
    pendingTypes.clear();
    pendingTypeSet.clear();
    // Reached with an empty queue, and also when all the types left in it became placeholders
    // above.
    if (typeIds->empty()) return finalAssembly();
    std::vector<zenk::ReadValueId> reads;
    auto descriptions = std::make_shared<std::vector<zenk::BrowseDescription>>();
    for (const auto &n : nodes) {
        // Two reads and one browse per type, in the order of typeIds: type i has its name at 2 *
        // i, its definition at 2 * i + 1 and its supertype at browse result i. checkTypes relies
        // on this layout.
        reads.push_back(makeReadValueId(n, UA_ATTRIBUTEID_BROWSENAME));
        reads.push_back(makeReadValueId(n, UA_ATTRIBUTEID_DATATYPEDEFINITION));
        descriptions->push_back(
            makeBrowseDescription(n, inverse, standardNodeId(ids::hasSubtype), false, nodeClassMaskAll));
    }
    readAll(
        std::move(reads),
        [crawler = self(), typeIds, descriptions](zenk::Result<DataValues> r) {
            crawler->guarded([&] {
                // An error of the whole request ends the crawl, whereas a bad status on a single
                // type leads to a placeholder in checkTypes.
                if (r.hasError()) return crawler->fail(std::move(r.error()));
                // Moved to shared storage because the browse finishes after this callback has
                // returned, and checkTypes needs both results together.
                auto values = std::make_shared<DataValues>(std::move(r).value());
                crawler->browseAll(std::move(*descriptions), [crawler, typeIds, values](zenk::Result<Outcomes> b) {
                    crawler->guarded([&] { crawler->checkTypes(*typeIds, *values, std::move(b)); });
                });
            });
        },
        false);
}

void Crawler::checkTypes(const std::vector<ModelNodeId> &typeIds, DataValues &values, zenk::Result<Outcomes> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    Outcomes outcomes = std::move(result).value();
    for (std::size_t i = 0; i < typeIds.size(); ++i) {
        const ModelNodeId &id = typeIds[i];
        zenk::DataValue &name = values.at(2 * i);
        zenk::DataValue &definition = values.at(2 * i + 1);
        // Without a readable browse name the type counts as unreadable, and whatever came back for
        // its definition or supertype is ignored.
        if (name.status.isBad() || !isScalarOf(name.value, UA_TYPES_QUALIFIEDNAME)) {
            addWarning("Type " + id.toString() + " used by the model is not readable");
            addTypeInfo(makePlaceholderType(id));
            continue;
        }
        ModelTypeInfo info;
        info.id = id;
        info.browseName = toModelQualifiedName(*static_cast<const UA_QualifiedName *>(name.value.data()));
        const BrowseOutcome &outcome = outcomes.at(i);
        // The first inverse HasSubtype reference is taken as the supertype. A target with a server
        // index other than 0 lies on another server and leaves the supertype empty.
        if (!outcome.status.isBad() && !outcome.references.empty() && outcome.references[0].nodeId.serverIndex == 0) {
            const auto &target = outcome.references[0].nodeId;
            info.supertype = toModelNodeId(target);
            zenk::NodeId serverId;
            // The supertype's NodeId on the server is remembered when it is first met, so that a
            // later round can look it up.
            if (!serverNodeIds.count(info.supertype) && serverNodeIdOfTarget(target, serverId))
                serverNodeIds.emplace(info.supertype, std::move(serverId));
            requireType(info.supertype);
        }
        // A bad status here is no failure: the type keeps an empty definition, from which
        // structureFieldTypes derives nothing.
        if (!definition.status.isBad()) info.definition = std::move(definition.value);
        for (auto &t : structureFieldTypes(info.definition)) requireType(t);
        // Comes last because it moves the info away, after its supertype and field types have been
        // queued from it.
        addTypeInfo(std::move(info));
    }
    resolvePendingTypes();
}

// ---- Final assembly ----

void Crawler::finalAssembly() {
    // The index refers to entries of model.types, so it is built when the closure is complete, and
    // no type is added after it. The order below matters too: nodes are removed before losses are
    // counted and references filtered, and XML encodings are added before the data types that look
    // up their ids.
    const TypeIndex typeIndex = makeTypeIndex(model.types);
    pruneServerOnlyInstances(typeIndex);
    const ModelIdSet typeNodes = collectTypeNodes(typeIndex);
    if (!options.includeInstances) dropInstances(typeNodes);
    countServerLosses();
    filterReferences();
    if (options.includeTypeValues || options.includeInstanceValues) {
        addXmlEncodings();
        loadCustomDataTypes(typeIndex);
    }
    // Comes after the last record was added or removed, since the method lookups keep pointers to
    // records across asynchronous browses. From here the crawl goes on to the value reads.
    findMethodDeclarations(typeNodes);
}

void Crawler::findMethodDeclarations(const ModelIdSet &typeNodes) {
    auto lookups = std::make_shared<std::vector<MethodLookup>>();
    const ModelNodeId hasComponent = standardNodeId(ids::hasComponent);
    const ModelNodeId hasTypeDefinition = standardNodeId(ids::hasTypeDefinition);
    for (std::size_t i = 0; i < exported.size(); ++i) {
        ModelNode &method = exported.record(i);
        if (method.nodeClass != node_class::method) continue;
        const ModelNode *parent = nullptr;
        // The parent is the first exported node that the method names by an inverse HasComponent
        // reference. Parents that are not exported are passed over, and the search goes on.
        for (const ModelReference &r : method.references)
            if (!r.isForward && r.referenceType == hasComponent && (parent = nodeRecords.find(r.target))) break;
        // A method of a type is a declaration itself.
        if (!parent || (parent->nodeClass != node_class::object && parent->nodeClass != node_class::variable)) continue;
        for (const ModelReference &r : parent->references)
            if (r.isForward && r.referenceType == hasTypeDefinition) {
                // The search starts at the parent's type with depth 0; each step up to a supertype
                // adds one.
                lookups->push_back({&method, r.target, 0});
                break;
            }
    }
    // The set is copied to shared storage because the caller's local set is gone before the
    // browses finish.
    lookUpMethodDeclarations(std::move(lookups), std::make_shared<const ModelIdSet>(typeNodes));
}

void Crawler::lookUpMethodDeclarations(std::shared_ptr<std::vector<MethodLookup>> lookups,
                                       std::shared_ptr<const ModelIdSet> typeNodes) {
    // One round: each type still asked about, its methods and its supertype.
    std::vector<ModelNodeId> types;
    std::unordered_map<ModelNodeId, std::size_t, ModelNodeIdHash> typeIndex;
    std::vector<zenk::BrowseDescription> d;
    // A type shared by several methods is browsed once: ten methods on two objects of the same
    // type cost two browses. A lookup whose type has no NodeId on the server gets no index, and is
    // given up when the results come in.
    for (const MethodLookup &lookup : *lookups) {
        zenk::NodeId serverId;
        if (typeIndex.count(lookup.type) || !serverNodeIdOf(lookup.type, serverId)) continue;
        typeIndex.emplace(lookup.type, types.size());
        types.push_back(lookup.type);
        // Two browses per type, so type k has its methods at result 2 * k and its supertype at 2 *
        // k + 1.
        d.push_back(
            makeBrowseDescription(serverId, forward, standardNodeId(ids::hasComponent), true, nodeClassMaskMethod));
        d.push_back(makeBrowseDescription(serverId, inverse, standardNodeId(ids::hasSubtype), false, nodeClassMaskAll));
    }
    // The way out of the rounds: once no lookup has a type left to ask about, the values are read.
    if (types.empty()) return readValues(*typeNodes);
    browseAll(std::move(d), [crawler = self(), lookups, typeNodes, types = std::move(types),
                             typeIndex = std::move(typeIndex)](zenk::Result<Outcomes> r) {
        crawler->guarded([&] {
            if (r.hasError()) return crawler->fail(std::move(r.error()));
            const Outcomes &outcomes = r.value();
            auto next = std::make_shared<std::vector<MethodLookup>>();
            for (MethodLookup &lookup : *lookups) {
                auto at = typeIndex.find(lookup.type);
                if (at == typeIndex.end()) continue;
                const BrowseOutcome &methods = outcomes[2 * at->second];
                const BrowseOutcome &supertypes = outcomes[2 * at->second + 1];
                bool found = false;
                for (const zenk::ReferenceDescription &m : methods.references) {
                    const ModelQualifiedName name = crawler->toModelQualifiedName(m.browseName);
                    // Name and namespace must both match, as a type may have methods of the same
                    // name from different namespaces.
                    if (m.nodeId.serverIndex != 0 || name.name != lookup.method->browseName.name ||
                        name.namespaceUri != lookup.method->browseName.namespaceUri)
                        continue;
                    const ModelNodeId declaration = crawler->toModelNodeId(m.nodeId);
                    // An instance may share the method node of its type. That node is no separate
                    // declaration, so no id is set, but the search still ends.
                    if (declaration != lookup.method->id) lookup.method->methodDeclarationId = declaration;
                    found = true;
                    break;
                }
                // The types asked about are those at depth 0 to maxMethodDeclarationDepth - 1. The
                // limit also ends the search if supertypes form a loop.
                if (found || supertypes.references.empty() || lookup.depth + 1 >= maxMethodDeclarationDepth) continue;
                const zenk::ReferenceDescription &super = supertypes.references.front();
                if (super.nodeId.serverIndex != 0) continue;
                next->push_back({lookup.method, crawler->toModelNodeId(super.nodeId), lookup.depth + 1});
            }
            crawler->lookUpMethodDeclarations(std::move(next), typeNodes);
        });
    });
}

// Tells whether a standard parent is reason enough to keep the child. It is not if it lies on the
// type side, has no known NodeId on the server, or is in the server's own subtree with the child
// at that subtree's boundary.
bool Crawler::isAnchor(const ModelNodeId &parent, const ModelNodeId &child) {
    if (isStandardTypeSide(parent)) return false;
    if (!serverNodeIds.count(parent)) return false;
    return !(serverSubtreeNodes.count(parent) && isServerBoundary(child));
}

// Spreads the flags already set in inResult along forward hierarchical references, through allowed
// nodes. The starting nodes need not be allowed themselves. With 0 -> 1 -> 2, flags {1, 0, 0} and
// allowed {0, 1, 0}, the result is {1, 1, 0}.
void Crawler::hierarchicalClosure(std::vector<char> &inResult, const std::vector<char> &allowed,
                                  const ExportedPositions &positions, HierarchyCache &hierarchy) const {
    const std::vector<ModelNode *> &records = exported.records();
    std::vector<ExportedPosition> stack;
    for (std::size_t i = 0; i < inResult.size(); ++i)
        if (inResult[i]) stack.push_back(ExportedPosition{static_cast<std::uint32_t>(i)});
    while (!stack.empty()) {
        const ExportedPosition position = stack.back();
        stack.pop_back();
        for (const auto &r : records[position.value]->references) {
            if (!r.isForward) continue;
            const std::optional<ExportedPosition> target = positions.find(r.target);
            // The cheap tests come before the look at the type hierarchy.
            if (!target || !allowed[target->value] || inResult[target->value]) continue;
            if (!hierarchy.isHierarchical(r.referenceType)) continue;
            // Flagged when pushed and not when popped, so a node enters the stack once and loops
            // of references end.
            inResult[target->value] = 1;
            stack.push_back(*target);
        }
    }
}

// Drops instances that hang below standard nodes that are no anchor and that nothing else in the
// export leads to. A first closure marks what roots and anchored nodes reach; a second spreads the
// removal among the remaining nodes. A child that a kept object also references is reached by the
// first and survives the second.
void Crawler::pruneServerOnlyInstances(const TypeIndex &index) {
    const std::size_t n = exported.size();
    const ExportedPositions positions(exported);
    HierarchyCache hierarchy(index);
    const std::vector<ModelNode *> &records = exported.records();
    std::vector<char> instances(n), reached(n), standardChildren(n);
    for (std::size_t i = 0; i < n; ++i) instances[i] = isInstanceNodeClass(records[i]->nodeClass);
    for (std::size_t i = 0; i < n; ++i) {
        if (!instances[i]) {
            reached[i] = 1; // a root
            continue;
        }
        for (const auto &r : records[i]->references) {
            if (r.isForward || !r.target.isStandardNamespace() || !hierarchy.isHierarchical(r.referenceType)) continue;
            // Set for a standard parent of either kind; it matters below just for nodes that end
            // up unreached.
            standardChildren[i] = 1;
            if (isAnchor(r.target, exported.id(i))) {
                reached[i] = 1;
                break;
            }
        }
    }
    hierarchicalClosure(reached, instances, positions, hierarchy);
    std::vector<char> orphans(n), dropped(n);
    bool anyDropped = false;
    for (std::size_t i = 0; i < n; ++i) {
        orphans[i] = instances[i] && !reached[i];
        // An unreached instance is a starting point for removal if it has a standard parent. One
        // that has none, and is not below a dropped node, stays in the export.
        dropped[i] = orphans[i] && standardChildren[i];
    }
    hierarchicalClosure(dropped, orphans, positions, hierarchy);
    for (std::size_t i = 0; i < n; ++i)
        if (dropped[i]) {
            // The id is noted before the removal, while positions still match the flags.
            // countServerLosses reports from this set.
            skippedServerNodes.insert(exported.id(i));
            anyDropped = true;
        }
    if (anyDropped) exported.remove(dropped, nodeRecords);
}

ModelIdSet Crawler::collectTypeNodes(const TypeIndex &index) const {
    static const ModelNodeId hasChild = standardNodeId(ids::hasChild);
    static const ModelNodeId hasEncoding = standardNodeId(ids::hasEncoding);
    // The dictionary entries that types name (IRDI's, for PA-DIM) belong with them: their references and the
    // NodeIds in their values would point at nodes no file holds.
    static const ModelNodeId hasDictionaryEntry = standardNodeId(ids::hasDictionaryEntry);
    // A node with a modelling rule is an instance declaration of the type that references it, also through a
    // reference that is no HasChild (DI's NetworkType ConnectsTo its <CPIdentifier>).
    static const ModelNodeId hasModellingRule = standardNodeId(ids::hasModellingRule);
    // Needs the id of an exported node, as at() throws otherwise; the loop below tests that first.
    auto isInstanceDeclaration = [&](const ModelNodeId &id) {
        for (const auto &r : nodeRecords.at(id).references)
            if (r.isForward && r.referenceType == hasModellingRule) return true;
        return false;
    };
    // Starts from the nodes of non-instance classes and follows forward references to the objects,
    // variables and methods that belong to them. The result therefore holds nodes of instance
    // classes too, which dropInstances keeps.
    ModelIdSet result;
    std::vector<ModelNodeId> stack;
    for (std::size_t i = 0; i < exported.size(); ++i)
        if (!isInstanceNodeClass(exported.record(i).nodeClass)) {
            result.insert(exported.id(i));
            stack.push_back(exported.id(i));
        }
    while (!stack.empty()) {
        ModelNodeId id = std::move(stack.back());
        stack.pop_back();
        for (const auto &r : nodeRecords.at(id).references) {
            if (!r.isForward || !nodeRecords.contains(r.target) || result.count(r.target)) continue;
            // Plain comparisons first, then the walk up the type hierarchy, and last the scan of
            // the target's references.
            if (!(r.referenceType == hasEncoding || r.referenceType == hasDictionaryEntry ||
                  isSubtypeOf(index, r.referenceType, hasChild) || isInstanceDeclaration(r.target)))
                continue;
            result.insert(r.target);
            stack.push_back(r.target);
        }
    }
    return result;
}

void Crawler::dropInstances(const ModelIdSet &typeNodes) {
    std::vector<char> drop(exported.size());
    for (std::size_t i = 0; i < exported.size(); ++i) {
        drop[i] = !typeNodes.count(exported.id(i));
        // Counted per namespace before the removal, which would shift the positions.
        if (drop[i]) ++model.leftOut[exported.id(i).namespaceUri.str()].instances;
    }
    exported.remove(drop, nodeRecords);
}

void Crawler::countServerLosses() {
    for (const ModelNodeId &id : skippedServerNodes) {
        // A skipped node may have been exported by another path, and then nothing was lost.
        // Standard nodes are not counted as losses.
        if (id.isStandardNamespace() || nodeRecords.contains(id)) continue;
        ModelNamespaceLosses &losses = model.leftOut[id.namespaceUri.str()];
        // Without instances an instance would be left out anyway: the boundary is not what costs it.
        auto cls = nodeClasses.find(id);
        if (!options.includeInstances && cls != nodeClasses.end() && isInstanceNodeClass(cls->second)) {
            ++losses.instances;
            continue;
        }
        ++losses.belowServer;
        // Keeps the id that compareNodeIds puts first, so the example does not depend on the order
        // in which the set is walked.
        if (losses.belowServerExample.empty() || compareNodeIds(id, losses.belowServerExample))
            losses.belowServerExample = id;
    }
}

void Crawler::filterReferences() {
    std::uint64_t count = 0;
    std::string example;
    for (std::size_t k = 0; k < exported.size(); ++k) {
        const ModelNodeId &n = exported.id(k);
        auto &refs = exported.record(k).references;
        // Compacted in place, in order.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            ModelReference &r = refs[i];
            bool drop = false;
            // A reference into the standard namespace stays, whether or not its target is
            // exported.
            if (!r.target.isStandardNamespace()) {
                bool stays = nodeRecords.contains(r.target);
                if (!stays) {
                    auto cls = nodeClasses.find(r.target);
                    // A target outside the export is acceptable if its class is unknown or is no
                    // instance class, such as a type from another model.
                    stays = cls == nodeClasses.end() || !isInstanceNodeClass(cls->second);
                }
                // A reference to an instance that the export leaves out goes too, into whatever namespace: a
                // reader could resolve it only with a model that this export does not hold.
                if (!stays) {
                    drop = true;
                    // Inverse references go uncounted, so a link stored at both ends does not
                    // appear twice in the warning.
                    if (r.isForward) {
                        if (count == 0) example = n.toString() + " to " + r.target.toString();
                        ++count;
                    }
                }
            }
            if (drop) continue;
            // Of three references with the second dropped, the third moves to position 1 and kept
            // ends at 2. The test avoids moving an element onto itself.
            if (kept != i) refs[kept] = std::move(r);
            ++kept;
        }
        refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(kept), refs.end());
    }
    if (count > 0)
        addWarning(std::to_string(count) + " references to nodes that the export leaves out are left out, e.g. from " +
                   example);
}

// Finds an encoding by its browse name in the standard namespace. The result is empty if the data
// type or its encoding is not exported, even where the server has one.
ModelNodeId Crawler::findEncoding(const ModelNodeId &dataType, const char *name) const {
    static const ModelNodeId hasEncoding = standardNodeId(ids::hasEncoding);
    const ModelNode *record = nodeRecords.find(dataType);
    if (!record) return {};
    for (const auto &r : record->references) {
        if (!r.isForward || r.referenceType != hasEncoding) continue;
        const ModelNode *target = nodeRecords.find(r.target);
        if (!target) continue;
        if (target->browseName.namespaceUri == standardNamespaceUri && target->browseName.name == name) return r.target;
    }
    return {};
}

ModelNodeId Crawler::makeXmlEncodingId(const ModelNodeId &dataType, const std::string &text) {
    // A data type named Motor gets the string identifier "Motor.DefaultXml". The namespace index
    // is 0 because the URI beside it carries the namespace.
    return ModelNodeId(dataType.namespaceUri, zenk::NodeId(0, zenk::String(text + ".DefaultXml")));
}

void Crawler::addXmlEncodings() {
    // Fixed before the loop, so that the encoding objects appended below are not visited
    // themselves.
    const std::size_t n = exported.size();
    // Room for one encoding per data type, so that the records stay in place while encodings are added.
    std::size_t dataTypes = 0;
    for (const ModelNode *record : exported.records()) dataTypes += record->nodeClass == node_class::dataType;
    exported.reserveRecords(nodeRecords, dataTypes);
    for (std::size_t i = 0; i < n; ++i) {
        const ModelNodeId id = exported.id(i);
        ModelNode &record = exported.record(i);
        if (record.nodeClass != node_class::dataType ||
            !isScalarOf(record.dataTypeDefinition, UA_TYPES_STRUCTUREDEFINITION))
            continue;
        ModelNodeId encoding = findEncoding(id, "Default XML");
        if (encoding.empty()) {
            encoding = makeXmlEncodingId(id, record.browseName.name);
            // The browse name may be taken, as two data types can share one. The identifier text T
            // is tried next, giving T.DefaultXml, then T_2.DefaultXml, T_3.DefaultXml and so on
            // until an id is free.
            if (nodeRecords.contains(encoding)) encoding = makeXmlEncodingId(id, id.identifierText());
            for (std::uint32_t k = 2; nodeRecords.contains(encoding); ++k)
                encoding = makeXmlEncodingId(id, id.identifierText() + "_" + std::to_string(k));
            ModelNode node;
            node.id = encoding;
            node.nodeClass = node_class::object;
            node.browseName = {standardNamespaceUri, "Default XML"};
            node.displayName = zenk::LocalizedText(zenk::String("Default XML"));
            node.references.push_back(
                {standardNodeId(ids::hasTypeDefinition), standardNodeId(ids::dataTypeEncodingType), true});
            // The link is stored at both ends, inverse here and forward on the data type.
            // findEncoding depends on the forward one.
            node.references.push_back({standardNodeId(ids::hasEncoding), id, false});
            record.references.push_back({standardNodeId(ids::hasEncoding), encoding, true});
            exported.addWithRecord(nodeRecords, encoding) = std::move(node); // in the room reserved above
        }
        // Recorded for encodings found and created alike, so that loadCustomDataTypes uses the id
        // that the export holds.
        xmlEncodings[id] = encoding;
    }
}

} // namespace zenk::orvel::model_export::crawl
