// The crawl's custom data types, loaded from their definitions for this crawl only, and the value reads that
// end the crawl and hand the model over.
#include "CrawlerState.hpp"

namespace zenk::orvel::model_export::crawl {

// ---- Custom data types ----

void Crawler::loadCustomDataTypes(const TypeIndex &typeIndex) {
    static const ModelNodeId baseDataType = standardNodeId(ids::baseDataType);
    static const ModelNodeId enumeration = standardNodeId(ids::enumeration);
    // Structures are kept apart from the enumerations and simple types, because those are loaded
    // only if a structure has a field of that type.
    std::vector<DataTypeLoadEntry> structures;
    std::unordered_map<ModelNodeId, DataTypeLoadEntry, ModelNodeIdHash> fieldTypes;
    for (std::size_t i = 0; i < model.types.size(); ++i) {
        const ModelTypeInfo &t = model.types[i];
        if (t.id.isStandardNamespace() || !isSubtypeOf(typeIndex, t.id, baseDataType)) continue;
        DataTypeLoadEntry entry;
        entry.typeIndex = i;
        // Skips types that have no NodeId on the server, and those for which the services already
        // have a descriptor.
        if (!serverNodeIdOf(t.id, entry.typeId) || services->findDataType(entry.typeId)) continue;
        if (isScalarOf(t.definition, UA_TYPES_STRUCTUREDEFINITION)) {
            entry.kind = DataTypeLoadKind::structure;
            const ModelNodeId binary = findEncoding(t.id, "Default Binary");
            // Without an exported binary encoding this id stays null. buildDataType uses it just
            // where the definition brings no encoding id of its own.
            if (!binary.empty()) serverNodeIdOf(binary, entry.binaryEncodingId);
            auto xml = xmlEncodings.find(t.id);
            // A type that is not exported has no entry in xmlEncodings and gets the id that
            // addXmlEncodings would try first.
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
    // Field types go ahead of all structures, in the order of their first use. For a structure
    // with the fields Mode, Int32 and Mode, the custom type Mode is loaded once, since its entry
    // leaves the map when taken.
    for (const auto &s : structures) {
        const auto &sd = *static_cast<const UA_StructureDefinition *>(model.types[s.typeIndex].definition.data());
        for (std::size_t f = 0; f < sd.fieldsSize; ++f) {
            // Such an index has no URI in the server's namespace table, so it could not be
            // translated to a model id.
            if (sd.fields[f].dataType.namespaceIndex >= serverNamespaceUris.size()) continue;
            auto it = fieldTypes.find(toModelNodeId(sd.fields[f].dataType));
            if (it == fieldTypes.end()) continue;
            load.push_back(std::move(it->second));
            fieldTypes.erase(it);
        }
    }
    // Structures may use each other in any order; loadDataTypeDefinitions sorts that out by
    // repeated passes.
    for (auto &s : structures) load.push_back(std::move(s));
    loadedDataTypes = loadDataTypeDefinitions(load);
}

// The built-in descriptor of the nearest standard ancestor, or null when the type cannot be loaded.
const UA_DataType *Crawler::simpleBaseType(const TypeIndex &typeIndex, const ModelTypeInfo &type) {
    const ModelTypeInfo *current = &type;
    // The bound ends the walk if supertypes form a loop: a chain without one cannot be longer than
    // the list of types.
    for (std::size_t steps = 0; steps <= model.types.size(); ++steps) {
        if (current->supertype.empty()) return nullptr;
        if (current->supertype.isStandardNamespace()) {
            const UA_DataType *base = services->findDataType(current->supertype.nodeId);
            // DiagnosticInfo is the last built-in kind, so anything above it is no built-in type.
            // ExtensionObject is excluded because a structure cannot be described as a simple
            // type.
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

std::shared_ptr<LoadedDataTypes> Crawler::loadDataTypeDefinitions(const std::vector<DataTypeLoadEntry> &load) {
    if (load.empty()) return nullptr;
    auto loaded = std::make_shared<LoadedDataTypes>();
    // Sized once up front, because array.types points into this storage and a later resize could
    // move the descriptors.
    loaded->slots.resize(load.size());
    loaded->array.types = loaded->slots.data();
    // Chains the types that the services already know behind those of this crawl, so that fields
    // can refer to either.
    loaded->array.next = services->customDataTypes();
    // The bad status marks an entry as not built yet. It is replaced by the result of the latest
    // attempt.
    std::vector<zenk::StatusCode> status(load.size(), zenk::StatusCode(badNotFound));
    // Repeats until a pass builds nothing new, since a structure can be built only after the types
    // of its fields. If A uses B and A comes first, pass one builds B into slot 0, pass two builds
    // A into slot 1, and pass three ends the loop.
    for (bool built = true; built;) {
        built = false;
        for (std::size_t i = 0; i < load.size(); ++i) {
            if (status[i].isGood()) continue;
            UA_DataType &slot = loaded->slots[loaded->array.typesSize];
            // A failed attempt leaves the count alone, so the next entry gets the same slot and
            // must find it empty.
            std::memset(&slot, 0, sizeof slot);
            status[i] = buildDataType(load[i], slot, &loaded->array);
            if (status[i].isGood()) {
                // The descriptor becomes visible to later builds here, once it is complete.
                ++loaded->array.typesSize;
                built = true;
            }
        }
    }
    // What still fails is reported and left out; the crawl goes on, and values of those types stay
    // encoded.
    for (std::size_t i = 0; i < load.size(); ++i)
        if (status[i].isBad())
            addWarning("DataType " + model.types[load[i].typeIndex].id.toString() +
                       " cannot be loaded to decode values: " + statusText(status[i]));
    return loaded;
}

zenk::StatusCode Crawler::buildDataType(const DataTypeLoadEntry &entry, UA_DataType &slot,
                                        const UA_DataTypeArray *chain) {
    const ModelTypeInfo &info = model.types[entry.typeIndex];
    // The descriptions below borrow the bytes of this string, so it has to outlive the conversion.
    const zenk::String name(info.browseName.name);
    UA_ExtensionObject description{};
    UA_StatusCode result = UA_STATUSCODE_GOOD;
    switch (entry.kind) {
    case DataTypeLoadKind::structure: {
        UA_StructureDescription d{};
        d.dataTypeId = entry.typeId;
        d.name.name = name;
        // A shallow copy: the fields still belong to model.types, while the encoding id below can
        // be set without changing the model.
        d.structureDefinition = *static_cast<const UA_StructureDefinition *>(info.definition.data());
        if (UA_NodeId_isNull(&d.structureDefinition.defaultEncodingId))
            d.structureDefinition.defaultEncodingId = entry.binaryEncodingId;
        // The extension object borrows the local description and frees nothing. That is why the
        // conversion runs inside the case, while the description exists.
        UA_ExtensionObject_setValueNoDelete(&description, &d, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        result = UA_DataType_fromDescription(&slot, &description, chain);
        if (result == UA_STATUSCODE_GOOD) {
            // The description has no member for the XML encoding, so the id is added afterwards,
            // as a deep copy that the descriptor owns. If the copy fails, the finished descriptor
            // is cleared again.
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
        // Type kinds count from 0 and built-in type ids from 1: Int32 is kind 5 and id 6.
        d.builtInType = UA_DATATYPEKIND_INT32 + 1;
        UA_ExtensionObject_setValueNoDelete(&description, &d, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
        result = UA_DataType_fromDescription(&slot, &description, chain);
        break;
    }
    case DataTypeLoadKind::simple: {
        UA_SimpleTypeDescription d{};
        d.dataTypeId = entry.typeId;
        d.name.name = name;
        // The same shift by one gives both the built-in type and its NodeId in namespace 0:
        // Double, kind 10, becomes 11.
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
void Crawler::decodeWithLoadedTypes(zenk::Variant &value) const {
    if (!loadedDataTypes || !value.type()) return;
    const UA_DataType *t = value.type();
    // Other types cannot carry an encoded structure, so they are spared the round trip through the
    // binary encoding.
    if (t != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && t != &UA_TYPES[UA_TYPES_VARIANT] &&
        t != &UA_TYPES[UA_TYPES_DATAVALUE])
        return;
    UA_ByteString encoded{};
    if (UA_encodeBinary(&value, &UA_TYPES[UA_TYPES_VARIANT], &encoded) != UA_STATUSCODE_GOOD) return;
    UA_DecodeBinaryOptions decodeOptions{};
    decodeOptions.customTypes = &loadedDataTypes->array;
    zenk::Variant decoded;
    // If decoding fails, the value stays as it arrived. The encoded bytes are freed in either
    // case.
    if (UA_decodeBinary(&encoded, &decoded, &UA_TYPES[UA_TYPES_VARIANT], &decodeOptions) == UA_STATUSCODE_GOOD)
        value = std::move(decoded);
    UA_ByteString_clear(&encoded);
}

// ---- Values and hand-over ----

void Crawler::readValues(const ModelIdSet &typeNodes) {
    // NodeIds borrowed from serverNodeIds, as in the attribute pass; records stay in place until the hand-over.
    std::vector<UA_ReadValueId> ids;
    // Runs parallel to ids: the value read for ids[k] belongs to (*records)[k], so both are filled
    // together and skipped together.
    auto records = std::make_shared<std::vector<ModelNode *>>();
    ids.reserve(exported.size());
    records->reserve(exported.size());
    const bool allValues = options.includeTypeValues && options.includeInstanceValues;
    for (std::size_t i = 0; i < exported.size(); ++i) {
        ModelNode &r = exported.record(i);
        if (r.nodeClass != node_class::variable && r.nodeClass != node_class::variableType) continue;
        const ModelNodeId &n = exported.id(i);
        if (!allValues) {
            const bool isType = typeNodes.count(n) > 0;
            // With one of the two options set, typeNodes decides: a variable that belongs to a
            // type counts as a type value, the others as instance values.
            if (!((options.includeTypeValues && isType) || (options.includeInstanceValues && !isType))) continue;
        }
        auto serverId = serverNodeIds.find(n);
        if (serverId == serverNodeIds.end()) continue;
        UA_ReadValueId item{};
        item.nodeId = serverId->second;
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        ids.push_back(item);
        records->push_back(&r);
    }
    counters.attributesTotal += ids.size();
    // The first callback takes the values batch by batch, the second runs at the end and hands the
    // model over.
    readAllApplied(
        std::move(ids),
        [crawler = self(), records](std::uint64_t start, DataValues &values) {
            crawler->applyValues(*records, start, values);
        },
        [crawler = self()](zenk::Result<DataValues> r) {
            crawler->guarded([&] { crawler->onValuesRead(std::move(r)); });
        },
        true);
}

void Crawler::applyValues(const std::vector<ModelNode *> &records, std::uint64_t start, DataValues &values) {
    // start is the batch's offset in the whole list: with start 1000, values[3] belongs to
    // records[1003].
    for (std::size_t i = 0; i < values.size() && start + i < records.size(); ++i) {
        // Decoded before the check, so that checkValue gets the structure and not its encoded
        // form.
        decodeWithLoadedTypes(values[i].value);
        checkValue(*records[start + i], UA_ATTRIBUTEID_VALUE, values[i]);
    }
}

void Crawler::onValuesRead(zenk::Result<DataValues> result) {
    if (result.hasError()) return fail(std::move(result.error()));
    // Ends the use of the record pointers, so it must wait until the last batch is applied. The
    // remap follows because it works on model.nodes.
    model.nodes = exported.takeRecords(nodeRecords);
    remapModelValues();
    complete(zenk::Result<InformationModel>(std::move(model)));
}

void Crawler::remapModelValues() {
    // Shared with the lookup callback, which thereby keeps the list alive as long as it exists
    // itself.
    auto modelUris = std::make_shared<std::vector<std::string>>();
    for (const auto &ns : model.namespaces) modelUris->push_back(ns.uri);
    XmlValueEncoder encoder(
        serverNamespaceUris, *modelUris,
        [modelUris](const std::string &uri, std::uint16_t &index) {
            for (std::size_t i = 0; i < modelUris->size(); ++i)
                if ((*modelUris)[i] == uri) {
                    // A namespace's position in the model is its new index: a URI at index 5 on
                    // the server and third in model.namespaces becomes 2.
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
    // Decoded values point to their type descriptors, so the model must hold these for as long as
    // it lives, beyond the end of the crawl.
    model.keepAlive(loadedDataTypes);
    model.keepAlive(encoder.dataTypeCopies());
}

} // namespace zenk::orvel::model_export::crawl
