// The crawl's type closure and final assembly: the types the nodes need, pruning, reference filtering and
// XML encodings.
#include "CrawlerState.hpp"

namespace zenk::orvel::model_export::crawl {

// ---- Type closure ----

void Crawler::addTypeInfo(ModelTypeInfo info) {
    knownTypes.emplace(info.id, model.types.size());
    model.types.push_back(std::move(info));
}

void Crawler::requireType(const ModelNodeId &id) {
    if (knownTypes.count(id)) return;
    if (pendingTypeSet.insert(id).second) pendingTypes.push_back(id);
}

std::vector<ModelNodeId> Crawler::structureFieldTypes(const zenk::Variant &definition) const {
    std::vector<ModelNodeId> out;
    if (!isScalarOf(definition, UA_TYPES_STRUCTUREDEFINITION)) return out;
    const auto &sd = *static_cast<const UA_StructureDefinition *>(definition.data());
    for (std::size_t i = 0; i < sd.fieldsSize; ++i)
        if (!UA_NodeId_isNull(&sd.fields[i].dataType)) out.push_back(toModelNodeId(sd.fields[i].dataType));
    return out;
}

std::string Crawler::identifierValueText(const zenk::NodeId &id) {
    switch (id.identifierType()) {
    case UA_NODEIDTYPE_NUMERIC: return std::to_string(id.identifier.numeric);
    case UA_NODEIDTYPE_STRING: return id.stringIdentifier().toStdString();
    case UA_NODEIDTYPE_GUID: return id.guidIdentifier().toString().toStdString();
    case UA_NODEIDTYPE_BYTESTRING: return id.byteStringIdentifier().toBase64().toStdString();
    default: return {};
    }
}

ModelTypeInfo Crawler::makePlaceholderType(const ModelNodeId &id) const {
    ModelTypeInfo info;
    info.id = id;
    info.browseName = {id.namespaceUri, identifierValueText(id.nodeId)};
    return info;
}

void Crawler::collectModelTypes() {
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

void Crawler::resolvePendingTypes() {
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

void Crawler::checkTypes(const std::vector<ModelNodeId> &typeIds, DataValues &values, zenk::Result<Outcomes> result) {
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
        if (!outcome.status.isBad() && !outcome.references.empty() && outcome.references[0].nodeId.serverIndex == 0) {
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

void Crawler::finalAssembly() {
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

bool Crawler::isHierarchical(const TypeIndex &index, const ModelNodeId &type) const {
    static const ModelNodeId hierarchical = standardNodeId(ids::hierarchicalReferences);
    return isSubtypeOf(index, type, hierarchical);
}

bool Crawler::isAnchor(const ModelNodeId &parent, const ModelNodeId &child) {
    if (isStandardTypeSide(parent)) return false;
    if (!serverNodeIds.count(parent)) return false;
    return !(serverSubtreeNodes.count(parent) && isServerBoundary(child));
}

ModelIdSet Crawler::hierarchicalClosure(ModelIdSet seeds, const ModelIdSet &allowed, const TypeIndex &index) const {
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

void Crawler::removeNodes(const ModelIdSet &drop) {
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

void Crawler::pruneServerOnlyInstances(const TypeIndex &index) {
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

ModelIdSet Crawler::collectTypeNodes(const TypeIndex &index) const {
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

void Crawler::dropInstances(const ModelIdSet &typeNodes) {
    ModelIdSet drop;
    for (const auto &n : exportedNodes)
        if (!typeNodes.count(n)) drop.insert(n);
    removeNodes(drop);
}

void Crawler::filterReferences() {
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

ModelNodeId Crawler::findEncoding(const ModelNodeId &dataType, const char *name) const {
    static const ModelNodeId hasEncoding = standardNodeId(ids::hasEncoding);
    auto record = nodeRecords.find(dataType);
    if (record == nodeRecords.end()) return {};
    for (const auto &r : record->second.references) {
        if (!r.isForward || r.referenceType != hasEncoding) continue;
        auto target = nodeRecords.find(r.target);
        if (target == nodeRecords.end()) continue;
        if (target->second.browseName.namespaceUri == standardNamespaceUri && target->second.browseName.name == name)
            return r.target;
    }
    return {};
}

ModelNodeId Crawler::makeXmlEncodingId(const ModelNodeId &dataType, const std::string &text) {
    return ModelNodeId(dataType.namespaceUri, zenk::NodeId(0, zenk::String(text + ".DefaultXml")));
}

void Crawler::addXmlEncodings() {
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

} // namespace zenk::orvel::model_export::crawl
