// NodeSet2 documents: the lookup tables of a model, namespace dependencies, node elements and the frame.
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace zenk::orvel::model_export {

namespace {

// Builds the XML text of one namespace's NodeSet2 document. buildNodeSetContext first gathers
// lookup tables that the writers of a model share; each NodeSetWriter then picks and sorts the
// nodes of its namespace and writes them into a body. Writing ids, names and values along the way
// fills the writer's namespace table, alias table, dropped references and warnings. The frame,
// which lists those namespaces and aliases, is therefore produced after the nodes and put in front
// of them. The context points into the model's nodes, so the model must stay unchanged while it is
// in use.
constexpr std::int32_t scalarValueRank = -1;
constexpr std::uint32_t defaultAccessLevel = 1;
// Room reserved for a document's nodes up front, so that its text is not copied while it grows.
constexpr std::size_t reservedBytesPerNode = 640;
// Distinct (type, ancestor) pairs the writer remembers.
constexpr std::size_t maxSubtypeAnswers = 256;
// Aliased ids the writer looks up without the type table.
constexpr std::size_t maxAliasedIds = 64;

std::string joinUnsigned(const std::vector<std::uint32_t> &values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    return out;
}

std::string stringOf(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

bool isScalarOfType(const zenk::Variant &v, int typeIndex) { return v.isScalar() && v.type() == &UA_TYPES[typeIndex]; }

// The first target of a reference of this type and direction, or null.
const ModelNodeId *findTarget(const std::vector<ModelReference> &references, const ModelNodeId &type, bool isForward) {
    for (const auto &r : references)
        if (r.isForward == isForward && r.referenceType == type) return &r.target;
    return nullptr;
}

const ModelNodeId *typeDefinitionTarget(const ModelNode &node) {
    static const ModelNodeId hasTypeDefinition = standardNodeId(ids::hasTypeDefinition);
    return findTarget(node.references, hasTypeDefinition, true);
}

const ModelNodeId *supertypeTarget(const ModelNode &node) {
    static const ModelNodeId hasSubtype = standardNodeId(ids::hasSubtype);
    return findTarget(node.references, hasSubtype, false);
}

// Values of ExtensionObjects without a body carry nothing to write.
bool onlyEmptyExtensionObjects(const zenk::Variant &v) {
    if (v.type() != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) return false;
    const std::size_t n = v.isScalar() ? 1 : v.arrayLength();
    if (n == 0) return false; // an empty array is a value of its own
    const auto *items = static_cast<const UA_ExtensionObject *>(v.data());
    for (std::size_t i = 0; i < n; ++i)
        if (items[i].encoding != UA_EXTENSIONOBJECT_ENCODED_NOBODY) return false;
    return true;
}

void computeNamespaceDependencies(const InformationModel &model, NodeSetContext &context) {
    static const ModelNodeId hierarchical = standardNodeId(ids::hierarchicalReferences);
    std::unordered_map<std::string, std::set<std::string>> direct;
    for (const auto &node : model.nodes) {
        const std::string &x = node.id.namespaceUri;
        auto &deps = direct[x];
        auto add = [&](const std::string &uri) {
            if (!uri.empty() && uri != x) deps.insert(uri);
        };
        if (const ModelNodeId *t = typeDefinitionTarget(node)) add(t->namespaceUri);
        if (const ModelNodeId *t = supertypeTarget(node)) add(t->namespaceUri);
        add(node.dataType.namespaceUri);
        for (const auto &r : node.references) {
            if (r.isForward) {
                add(r.referenceType.namespaceUri);
            } else if (r.target.namespaceUri != x && r.target.namespaceUri != standardNamespaceUri &&
                       isSubtypeOf(context.typesById, r.referenceType, hierarchical)) {
                context.hierarchicalParentNamespaces[x].insert(r.target.namespaceUri);
            }
        }
    }
    // Widens direct dependencies to transitive ones: if A needs B and B needs C, A ends up with B
    // and C. The insert test skips repeated work and lets cycles end; a cycle can bring x into its
    // own set, so x is erased.
    for (const auto &[x, deps] : direct) {
        std::set<std::string> result;
        std::vector<std::string> work(deps.begin(), deps.end());
        while (!work.empty()) {
            std::string u = std::move(work.back());
            work.pop_back();
            if (!result.insert(u).second) continue;
            if (auto it = direct.find(u); it != direct.end())
                work.insert(work.end(), it->second.begin(), it->second.end());
        }
        result.erase(x);
        context.namespaceDependencies[x] = std::move(result);
    }
}

} // namespace

NodeSetContext buildNodeSetContext(const InformationModel &model) {
    NodeSetContext context;
    context.nodesById.reserve(model.nodes.size());
    // The keys refer to the ids inside model.nodes and the values point at the nodes, so nodes
    // must not be added or moved while the context lives. Of two nodes with the same id, the first
    // is kept.
    for (const auto &node : model.nodes) context.nodesById.emplace(std::cref(node.id), &node);
    context.typesById = makeTypeIndex(model.types);
    const auto uris = model.namespaceUris();
    for (std::size_t i = 0; i < uris.size(); ++i) context.namespaceOrder.emplace(uris[i], i);
    for (const auto &ns : model.namespaces) context.namespaceUris.push_back(ns.uri);
    computeNamespaceDependencies(model, context);
    return context;
}

// The encoder's callback holds this, so the writer has to stay where it was constructed.
NodeSetWriter::NodeSetWriter(const InformationModel &model, const NodeSetContext &context, std::string namespaceUri,
                             std::int64_t lastModified)
    : model_(model), context_(context), namespaceUri_(std::move(namespaceUri)), lastModified_(lastModified),
      valueEncoder_(
          context.namespaceUris, context.namespaceUris,
          [this](const std::string &uri, std::uint16_t &index) {
              // A grown table means that this value brought in the URI. It then counts as
              // value-only until an id or browse name asks for it through documentNamespaceIndex.
              const std::size_t known = documentNamespaces_.size();
              index = addDocumentNamespace(uri);
              if (documentNamespaces_.size() > known) valueOnlyNamespaces_.insert(uri);
              return true;
          },
          true),
      documentUri_(namespaceUri_) {
    // Entering the document's own URI first puts it ahead of the namespaces found while nodes are
    // written; writeDocument counts on this when it skips entry 0 among the required models.
    documentNamespaces_.push_back(namespaceUri_);
    documentUriIndex_ = documentNamespaceIndex(namespaceUri_);
}

std::uint16_t NodeSetWriter::documentNamespaceIndex(const std::string &uri) {
    const std::uint16_t index = addDocumentNamespace(uri);
    if (!valueOnlyNamespaces_.empty()) valueOnlyNamespaces_.erase(uri);
    return index;
}

std::uint16_t NodeSetWriter::addDocumentNamespace(const std::string &uri) {
    if (uri == standardNamespaceUri) return 0;
    auto it = std::find(documentNamespaces_.begin(), documentNamespaces_.end(), uri);
    if (it == documentNamespaces_.end()) {
        documentNamespaces_.push_back(uri);
        it = documentNamespaces_.end() - 1;
    }
    // Position 0 maps to index 1, because index 0 is kept for the standard namespace. Entries are
    // only appended, so an index already written into the body stays right.
    return static_cast<std::uint16_t>(1 + (it - documentNamespaces_.begin()));
}

std::uint16_t NodeSetWriter::documentNamespaceIndex(const NamespaceUri &uri) {
    static const NamespaceUri standardUri(standardNamespaceUri);
    if (uri == documentUri_) return documentUriIndex_;
    return uri == standardUri ? 0 : documentNamespaceIndex(uri.str());
}

void NodeSetWriter::appendDocumentNodeId(std::string &out, const ModelNodeId &id) {
    appendNodeIdText(out, id.nodeId, documentNamespaceIndex(id.namespaceUri));
}

// Returns the shared buffer idText_, so the text holds only until the next id is formatted.
// Callers write it out at once; documentNodeIdText gives a copy for longer use.
const std::string &NodeSetWriter::nodeIdTextRef(const ModelNodeId &id) {
    idText_.clear();
    appendDocumentNodeId(idText_, id);
    return idText_;
}

std::string NodeSetWriter::documentNodeIdText(const ModelNodeId &id) { return nodeIdTextRef(id); }

std::string NodeSetWriter::documentBrowseNameText(const ModelQualifiedName &name) {
    const std::uint16_t index = documentNamespaceIndex(name.namespaceUri);
    return index ? std::to_string(index) + ":" + name.name : name.name;
}

// Gives the browse name of a standard type in place of its id and records the alias for the
// Aliases element. The first id to claim a name keeps it; another standard id with the same name
// is written as a plain id, so an alias stays unambiguous. A plain id comes back in idText_ and
// holds only until the next one.
const std::string &NodeSetWriter::nodeIdOrAliasRef(const ModelNodeId &id) {
    if (!id.isStandardNamespace()) return nodeIdTextRef(id);
    // An id that got its alias keeps it: the table only grows.
    for (const auto &[aliased, name] : aliasedIds_)
        if (aliased == id) return *name;
    auto type = context_.typesById.find(id);
    if (type != context_.typesById.end() && !type->second->browseName.name.empty()) {
        const std::string &name = type->second->browseName.name;
        auto it = aliases_.find(name);
        if (it == aliases_.end()) it = aliases_.emplace(name, id).first;
        if (it->second == id) {
            // aliasedIds_ points at the keys of aliases_, so alias entries must stay in place
            // until the document is done.
            if (aliasedIds_.size() < maxAliasedIds) aliasedIds_.emplace_back(id, &it->first);
            return it->first;
        }
    }
    return nodeIdTextRef(id);
}

std::string NodeSetWriter::nodeIdOrAlias(const ModelNodeId &id) { return nodeIdOrAliasRef(id); }

// Scans earlier answers before asking the type table. They stay right as long as the context does
// not change; once 256 pairs are held, further ones are worked out on every call.
bool NodeSetWriter::isSubtype(const ModelNodeId &type, std::uint32_t ancestor) {
    for (const auto &a : subtypeAnswers_)
        if (a.ancestor == ancestor && a.type == type) return a.result;
    const bool result = isSubtypeOf(context_.typesById, type, standardNodeId(ancestor));
    if (subtypeAnswers_.size() < maxSubtypeAnswers) subtypeAnswers_.push_back({type, ancestor, result});
    return result;
}

void NodeSetWriter::noteRepair(const std::string &where, std::size_t at) {
    warnings_.push_back(where + ": a text that is not valid in XML was repaired (byte " + std::to_string(at) + ")");
}

// ---- Node elements ----

void NodeSetWriter::writeNode(XmlWriter &w, const ModelNode &node) {
    w.startElement(nodeClassElementName(node.nodeClass));
    w.attribute("NodeId", nodeIdTextRef(node.id));
    w.attribute("BrowseName", documentBrowseNameText(node.browseName));
    checkTypeReferences(node);
    // The selection is made before any child element because ParentNodeId is an attribute and
    // depends on it. refs is the writer's reused references_, which the next node overwrites.
    const NodeReferences &refs = selectReferences(node);
    const ModelNodeId *parent = parentNodeIdOf(node, refs);
    if (parent && !parent->namespaceUri.empty()) w.attribute("ParentNodeId", nodeIdTextRef(*parent));
    writeAttributes(w, node);
    if (!w.writeLocalizedText("DisplayName", node.displayName)) w.writeTextElement("DisplayName", node.browseName.name);
    w.writeLocalizedText("Description", node.description);
    w.startElement("References");
    for (const ModelReference *r : refs.references) {
        w.startElement("Reference");
        w.attribute("ReferenceType", nodeIdOrAliasRef(r->referenceType));
        if (!r->isForward) w.attribute("IsForward", "false");
        w.text(nodeIdTextRef(r->target));
        w.endElement();
    }
    w.endElement();
    if (!node.rolePermissions.empty()) {
        w.startElement("RolePermissions");
        for (const auto &p : node.rolePermissions) {
            w.startElement("RolePermission");
            w.attribute("Permissions", std::to_string(p.permissions));
            w.text(documentNodeIdText(p.roleId));
            w.endElement();
        }
        w.endElement();
    }
    if (node.nodeClass == node_class::referenceType) w.writeLocalizedText("InverseName", node.inverseName);
    if (node.nodeClass == node_class::dataType) writeDataTypeDefinition(w, node);
    if (node.nodeClass == node_class::variable || node.nodeClass == node_class::variableType) writeValue(w, node);
    w.endElement();
    if (auto at = w.takeRepair()) noteRepair(node.id.toString(), *at);
}

// Values equal to the schema defaults are left out, as a reader fills them in: ValueRank -1,
// AccessLevel 1, Executable true. A variable with access level 3 gets the attribute, one with 1
// does not.
void NodeSetWriter::writeAttributes(XmlWriter &w, const ModelNode &node) {
    const std::uint32_t c = node.nodeClass;
    const bool variableLike = c == node_class::variable || c == node_class::variableType;
    if (variableLike) {
        if (!node.dataType.namespaceUri.empty() && node.dataType != standardNodeId(ids::baseDataType))
            w.attribute("DataType", nodeIdOrAliasRef(node.dataType));
        if (node.valueRank != scalarValueRank) w.attribute("ValueRank", std::to_string(node.valueRank));
        if (!node.arrayDimensions.empty()) w.attribute("ArrayDimensions", joinUnsigned(node.arrayDimensions));
    }
    if ((c == node_class::object || c == node_class::view) && node.eventNotifier != 0)
        w.attribute("EventNotifier", std::to_string(node.eventNotifier));
    if (c == node_class::view && node.containsNoLoops) w.attribute("ContainsNoLoops", "true");
    if (c == node_class::method && !node.executable) w.attribute("Executable", "false");
    if (c == node_class::method && !node.methodDeclarationId.namespaceUri.empty())
        w.attribute("MethodDeclarationId", nodeIdTextRef(node.methodDeclarationId));
    if (c == node_class::variable) {
        if (node.accessLevel != defaultAccessLevel) w.attribute("AccessLevel", std::to_string(node.accessLevel));
        if (node.minimumSamplingInterval != 0 || std::isnan(node.minimumSamplingInterval))
            w.attribute("MinimumSamplingInterval", formatXmlDouble(node.minimumSamplingInterval));
        if (node.historizing) w.attribute("Historizing", "true");
    }
    if (!isInstanceNodeClass(c) && node.isAbstract) w.attribute("IsAbstract", "true");
    if (c == node_class::referenceType && node.symmetric) w.attribute("Symmetric", "true");
    if (node.accessRestrictions != 0) w.attribute("AccessRestrictions", std::to_string(node.accessRestrictions));
    if (node.writeMask != 0) w.attribute("WriteMask", std::to_string(node.writeMask));
}

// Decides which of two documents holds a reference that crosses namespaces. Both end nodes may
// list it, in opposite directions, and for two exported namespaces the tests below give true on
// one side only, so it is not stored twice. References within the namespace or to the standard one
// are written at once.
bool NodeSetWriter::shouldWriteReference(const ModelReference &r) {
    const std::string &x = namespaceUri_;
    const std::string &y = r.target.namespaceUri;
    if (y == x || y == standardNamespaceUri) return true;
    // The target's namespace is exported but the node is not in the model, so the reference would
    // point at nothing in the file set. writeDocument sums these up in one warning.
    if (context_.namespaceOrder.count(y) && !context_.nodesById.count(r.target)) {
        droppedReferenceTargets_.push_back(r.target);
        return false;
    }
    auto dependsOn = [&](const std::string &from, const std::string &to) {
        auto it = context_.namespaceDependencies.find(from);
        return it != context_.namespaceDependencies.end() && it->second.count(to) > 0;
    };
    const bool a = dependsOn(x, y);
    const bool b = dependsOn(y, x);
    // When each needs the other, the earlier namespace in the export order writes: between
    // positions 0 and 2, the document at 0 keeps the reference.
    if (a && b) {
        auto ox = context_.namespaceOrder.find(x);
        auto oy = context_.namespaceOrder.find(y);
        if (ox == context_.namespaceOrder.end() || oy == context_.namespaceOrder.end()) return true;
        return ox->second < oy->second;
    }
    // With a one-way dependency the dependent side writes, because it needs the other namespace
    // anyway.
    if (a) return true;
    if (b) return false;
    // Without a dependency, a hierarchical reference goes with the child, where it is seen as
    // inverse.
    if (isSubtype(r.referenceType, ids::hierarchicalReferences)) return !r.isForward;
    auto parents = [&](const std::string &from, const std::string &to) {
        auto it = context_.hierarchicalParentNamespaces.find(from);
        return it != context_.hierarchicalParentNamespaces.end() && it->second.count(to) > 0;
    };
    const bool c = parents(x, y);
    const bool d = parents(y, x);
    // Other references go to the side whose nodes have parents in the other namespace. If both or
    // neither do, the forward side writes.
    return c == d ? r.isForward : c;
}

// Puts references in a fixed order: type definition, parent, then the others sorted without
// duplicates. The pointers lead into node.references, so they stay valid while the candidate
// vector is rearranged; the result holds until the next call reuses references_.
const NodeSetWriter::NodeReferences &NodeSetWriter::selectReferences(const ModelNode &node) {
    static const ModelNodeId hasTypeDefinition = standardNodeId(ids::hasTypeDefinition);
    static const ModelNodeId hasSubtype = standardNodeId(ids::hasSubtype);
    NodeReferences &out = references_;
    out.references.clear();
    out.parentIsInstance = false;
    out.parentReference = nullptr;
    // Candidates go after the two chosen slots; the chosen ones are moved to the front below.
    std::vector<const ModelReference *> &candidates = out.references;
    for (const auto &r : node.references) {
        // A type would otherwise list its instances here; the forward reference at the instance
        // says the same.
        if (!r.isForward && r.referenceType == hasTypeDefinition) continue;
        if (shouldWriteReference(r)) candidates.push_back(&r);
    }
    const ModelReference *typeDefinition = nullptr;
    for (const ModelReference *r : candidates)
        if (r->isForward && r->referenceType == hasTypeDefinition) {
            typeDefinition = r;
            break;
        }
    const ModelReference *parent = nullptr;
    // The parent of an instance is the first inverse HasChild reference or, failing that, the
    // first inverse hierarchical one, such as Organizes. Other node classes take their supertype.
    if (isInstanceNodeClass(node.nodeClass)) {
        for (const ModelReference *r : candidates)
            if (!r->isForward && isSubtype(r->referenceType, ids::hierarchicalReferences) &&
                isSubtype(r->referenceType, ids::hasChild)) {
                parent = r;
                break;
            }
        if (!parent)
            for (const ModelReference *r : candidates)
                if (!r->isForward && isSubtype(r->referenceType, ids::hierarchicalReferences)) {
                    parent = r;
                    break;
                }
    } else {
        for (const ModelReference *r : candidates)
            if (!r->isForward && r->referenceType == hasSubtype) {
                parent = r;
                break;
            }
    }
    // The rest: every distinct candidate that is neither chosen one, sorted.
    auto chosen = [&](const ModelReference *r) {
        // Comparing by value, not by pointer, also drops further copies of a chosen reference.
        return (typeDefinition && *r == *typeDefinition) || (parent && *r == *parent);
    };
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(), chosen), candidates.end());
    // unique removes equal neighbours only, so the sort has to come first.
    std::sort(candidates.begin(), candidates.end(),
              [](const ModelReference *a, const ModelReference *b) { return compareReferences(*a, *b); });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const ModelReference *a, const ModelReference *b) { return *a == *b; }),
                     candidates.end());
    // front counts the chosen references: with both, the type definition takes slot 0 and the
    // parent slot 1; with a parent alone, front is 1 and the parent takes slot 0.
    std::size_t front = 0;
    if (typeDefinition) ++front;
    if (parent) ++front;
    candidates.insert(candidates.begin(), front, nullptr);
    if (typeDefinition) candidates[0] = typeDefinition;
    if (parent) {
        candidates[front - 1] = parent;
        out.parentReference = parent;
        out.parentIsInstance = isInstanceNodeClass(node.nodeClass);
    }
    return out;
}

// Finds the target for ParentNodeId, or null for none. The selected parent counts only if it is
// linked by HasChild or a subtype of it and lies in this document's namespace. Failing that, a
// node with a modelling rule takes the first selected inverse reference into this namespace other
// than HasSubtype.
const ModelNodeId *NodeSetWriter::parentNodeIdOf(const ModelNode &node, const NodeReferences &refs) {
    static const ModelNodeId hasSubtype = standardNodeId(ids::hasSubtype);
    static const ModelNodeId hasModellingRule = standardNodeId(ids::hasModellingRule);
    const ModelReference *parent = refs.parentReference;
    if (refs.parentIsInstance && parent && parent->target.namespaceUri == documentUri_ &&
        isSubtype(parent->referenceType, ids::hasChild))
        return &parent->target;
    const ModelNodeId *rule = findTarget(node.references, hasModellingRule, true);
    if (rule && !rule->empty()) {
        for (const ModelReference *r : refs.references)
            if (!r->isForward && r->referenceType != hasSubtype && r->target.namespaceUri == documentUri_)
                return &r->target;
    }
    return nullptr;
}

// Only adds warnings; the node is written all the same. It looks at node.references rather than
// the selected ones, so a type reference left out of this document does not count as missing.
void NodeSetWriter::checkTypeReferences(const ModelNode &node) {
    const std::uint32_t c = node.nodeClass;
    auto missing = [](const ModelNodeId *target) { return !target || target->empty(); };
    if ((c == node_class::object || c == node_class::variable) && missing(typeDefinitionTarget(node)))
        warnings_.push_back(node.id.toString() + ": no HasTypeDefinition");
    if (!isInstanceNodeClass(c) && missing(supertypeTarget(node)))
        warnings_.push_back(node.id.toString() + ": no supertype");
}

// ---- Definitions and values ----

void NodeSetWriter::writeDataTypeDefinition(XmlWriter &w, const ModelNode &node) {
    const zenk::Variant &d = node.dataTypeDefinition;
    if (isScalarOfType(d, UA_TYPES_STRUCTUREDEFINITION)) {
        const auto &sd = *static_cast<const UA_StructureDefinition *>(d.data());
        // Structure types 2 and 4 are unions, and 3 and 4 allow subtyped values, so 4 sets both.
        // In the subtyped forms isOptional means that subtypes are allowed, hence the choice of
        // attribute name below.
        const bool subtyped = sd.structureType == 3 || sd.structureType == 4;
        w.startElement("Definition");
        w.attribute("Name", documentBrowseNameText(node.browseName));
        if (sd.structureType == 2 || sd.structureType == 4) w.attribute("IsUnion", "true");
        for (std::size_t i = 0; i < sd.fieldsSize; ++i) {
            const UA_StructureField &f = sd.fields[i];
            w.startElement("Field");
            w.attribute("Name", stringOf(f.name));
            // The field's type carries a namespace index of the model, which can differ from the
            // one in the document; going through the URI lets the id be renumbered.
            const ModelNodeId type(model_.namespaceAt(f.dataType.namespaceIndex).uri, zenk::NodeId(f.dataType));
            if (type != standardNodeId(ids::baseDataType)) w.attribute("DataType", nodeIdOrAlias(type));
            if (f.valueRank != scalarValueRank) w.attribute("ValueRank", std::to_string(f.valueRank));
            std::vector<std::uint32_t> dims(f.arrayDimensions, f.arrayDimensions + f.arrayDimensionsSize);
            // Dimensions that are all 0 are left out, while 3 and 0 together are written as 3,0.
            if (std::any_of(dims.begin(), dims.end(), [](std::uint32_t v) { return v != 0; }))
                w.attribute("ArrayDimensions", joinUnsigned(dims));
            if (f.maxStringLength != 0) w.attribute("MaxStringLength", std::to_string(f.maxStringLength));
            if (f.isOptional) w.attribute(subtyped ? "AllowSubTypes" : "IsOptional", "true");
            w.writeLocalizedText("Description", zenk::LocalizedText(f.description));
            w.endElement();
        }
        w.endElement();
        return;
    }
    if (isScalarOfType(d, UA_TYPES_ENUMDEFINITION)) {
        const auto &ed = *static_cast<const UA_EnumDefinition *>(d.data());
        w.startElement("Definition");
        w.attribute("Name", documentBrowseNameText(node.browseName));
        // An enum definition on a type outside Enumeration describes bits rather than enumerated
        // values.
        if (!isSubtype(node.id, ids::enumeration)) w.attribute("IsOptionSet", "true");
        for (std::size_t i = 0; i < ed.fieldsSize; ++i) {
            const UA_EnumField &f = ed.fields[i];
            w.startElement("Field");
            w.attribute("Name", stringOf(f.name));
            w.attribute("Value", std::to_string(f.value));
            if (stringOf(f.displayName.text) != stringOf(f.name))
                w.writeLocalizedText("DisplayName", zenk::LocalizedText(f.displayName));
            w.writeLocalizedText("Description", zenk::LocalizedText(f.description));
            w.endElement();
        }
        w.endElement();
        return;
    }
    writeOptionSet(w, node);
}

// Builds the definition of an unsigned integer subtype from its OptionSetValues property, where
// the array position is the bit number. With the texts Run, empty and Stop, the fields are Run
// with 0 and Stop with 2: an empty text is skipped but still uses up its position. If the model
// has no such property with an array of LocalizedText, no Definition is written.
void NodeSetWriter::writeOptionSet(XmlWriter &w, const ModelNode &node) {
    static const ModelNodeId hasProperty = standardNodeId(ids::hasProperty);
    if (!isSubtype(node.id, ids::uInteger)) return;
    const ModelNode *property = nullptr;
    for (const auto &r : node.references) {
        if (!r.isForward || r.referenceType != hasProperty) continue;
        auto it = context_.nodesById.find(r.target);
        if (it == context_.nodesById.end()) continue;
        const auto &bn = it->second->browseName;
        if (bn.namespaceUri == standardNamespaceUri && bn.name == "OptionSetValues") property = it->second;
    }
    if (!property || !property->value.isArray() || property->value.type() != &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) return;
    w.startElement("Definition");
    w.attribute("Name", documentBrowseNameText(node.browseName));
    w.attribute("IsOptionSet", "true");
    const auto *texts = static_cast<const UA_LocalizedText *>(property->value.data());
    for (std::size_t i = 0; i < property->value.arrayLength(); ++i) {
        if (texts[i].text.length == 0) continue;
        w.startElement("Field");
        w.attribute("Name", stringOf(texts[i].text));
        w.attribute("Value", std::to_string(i));
        w.endElement();
    }
    w.endElement();
}

void NodeSetWriter::writeValue(XmlWriter &w, const ModelNode &node) {
    // No value is left out; an empty array is written as one, so that it loads again as an empty array.
    if (node.value.type() == nullptr || onlyEmptyExtensionObjects(node.value)) return;
    // Values of built-in types go straight into the document; the stack's encoder writes the rest and decides
    // on bad texts and unknown namespaces, with the warning they give.
    try {
        if (w.writeRawElement("Value",
                              [&](std::string &out) { return appendVariantXml(node.value, &valueEncoder_, out); }))
            return;
    } catch (const zenk::StatusCodeException &) {}
    // Reached when the direct way declined or threw. The exception there is dropped because the
    // same value is tried again here; a failure now becomes a warning, and the rest of the node is
    // still written.
    std::string xml;
    try {
        // remapVariant changes the value in place, so it gets a copy and the model keeps its own
        // indexes for the other documents.
        zenk::Variant copy(node.value);
        valueEncoder_.remapVariant(copy);
        xml = writeVariantXml(copy);
    } catch (const zenk::StatusCodeException &e) {
        warnings_.push_back(node.id.toString() + ": Value left out (" + e.what() + ")");
        return;
    }
    if (xml.empty()) return;
    w.startElement("Value");
    w.rawText(xml);
    w.endElement();
}

// ---- The document ----

void NodeSetWriter::writeModelInfo(XmlWriter &w, const char *element, const std::string &uri) {
    // The element is left open so that the caller can nest others in it; each call needs a
    // matching endElement. A URI not found in model_.namespaces gets ModelUri alone.
    w.startElement(element);
    w.attribute("ModelUri", uri);
    for (const auto &ns : model_.namespaces) {
        if (ns.uri != uri) continue;
        if (!ns.version.empty()) w.attribute("Version", ns.version);
        if (ns.publicationDate != 0) w.attribute("PublicationDate", formatDateTime(ns.publicationDate));
        break;
    }
}

NodeSetDocument NodeSetWriter::writeDocument() {
    // Node-class rank beside each node, so that sorting compares ids only within a class.
    std::vector<std::pair<std::size_t, const ModelNode *>> nodes;
    for (const auto &node : model_.nodes)
        if (node.id.namespaceUri == documentUri_) nodes.emplace_back(nodeClassOrder(node.nodeClass), &node);
    std::sort(nodes.begin(), nodes.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first) return a.first < b.first;
        return compareNodeIds(a.second->id, b.second->id);
    });
    std::string body;
    body.reserve(nodes.size() * reservedBytesPerNode);
    XmlWriter nodeWriter(body, 1);
    for (const auto &[rank, node] : nodes) writeNode(nodeWriter, *node);

    NodeSetDocument document;
    document.namespaceUri = namespaceUri_;
    std::string &text = document.text;
    text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    XmlWriter w(text, 0);
    w.startElement("UANodeSet");
    w.attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    w.attribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    w.attribute("LastModified", formatDateTime(lastModified_));
    w.attribute("xmlns", "http://opcfoundation.org/UA/2011/03/UANodeSet.xsd");
    w.startElement("NamespaceUris");
    // The list is complete by now and must not grow after this line: entry i stands for index i +
    // 1 in the ids of the body.
    for (const auto &uri : documentNamespaces_) w.writeTextElement("Uri", uri);
    w.endElement();
    w.startElement("Models");
    // Model stays open while the standard RequiredModel is written; the next endElement closes
    // only the latter. Model itself is closed after the loop, so that the required models are
    // nested in it.
    writeModelInfo(w, "Model", namespaceUri_);
    writeModelInfo(w, "RequiredModel", standardNamespaceUri);
    w.endElement();
    for (std::size_t i = 1; i < documentNamespaces_.size(); ++i) {
        // A namespace that only values name is required when the export holds its model, so that it loads first.
        if (valueOnlyNamespaces_.count(documentNamespaces_[i]) &&
            !context_.namespaceOrder.count(documentNamespaces_[i]))
            continue;
        writeModelInfo(w, "RequiredModel", documentNamespaces_[i]);
        w.endElement();
        document.requiredModels.push_back(documentNamespaces_[i]);
    }
    w.endElement();
    w.endElement();
    if (!aliases_.empty()) {
        std::vector<std::pair<std::string, ModelNodeId>> sorted(aliases_.begin(), aliases_.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto &a, const auto &b) { return compareNodeIds(a.second, b.second); });
        w.startElement("Aliases");
        for (const auto &[name, id] : sorted) {
            w.startElement("Alias");
            w.attribute("Alias", name);
            // Aliases belong to standard ids, so writing them adds no namespace to the list
            // already printed.
            w.text(documentNodeIdText(id));
            w.endElement();
        }
        w.endElement();
    }
    // The body is joined on by string operations that the writer does not see, so the start tag
    // must be complete before them.
    w.closeStartTag();
    // The frame goes in front of the nodes within the body's room instead of copying the nodes after it.
    body.insert(0, text);
    // After the swap, text is still document.text but holds frame and nodes, so w adds the end tag
    // behind the last node.
    text.swap(body);
    w.endElement();
    if (auto at = w.takeRepair()) noteRepair(namespaceUri_, *at);
    if (!droppedReferenceTargets_.empty())
        warnings_.push_back(namespaceUri_ + ": " + std::to_string(droppedReferenceTargets_.size()) +
                            " references to nodes that were not crawled are left out, e.g. to " +
                            droppedReferenceTargets_.front().toString());
    // The warnings are moved out while the other tables keep their contents, so each document
    // needs a writer of its own, as in writeNodeSetFiles.
    document.warnings = std::move(warnings_);
    return document;
}

} // namespace zenk::orvel::model_export
