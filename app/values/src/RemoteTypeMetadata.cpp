// Building the stack's descriptions of a server's own data types, with their field metadata and
// option-set names.
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <ua/runtime_types.h>
#include "zenk/browse.hpp"
#include "zenk/client.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel {

namespace {

// Builds data type records from a server's definitions and gathers their field metadata and
// option-set names in a RemoteTypeMetadata. The recursive steps ask a RemoteTypeSource, so the
// same code runs over blocking client calls and over answers that Prefetch collected beforehand.
// Nested types are built and registered with the client first, because the type around them is
// then looked up against the registered ones. Refusals end up in typeErrors. Metadata keys use
// namespace URIs, so the namespace table should be current before keys are made.
constexpr std::int64_t kAbsentRetryNs = 30'000'000'000;
// Both delays are nanoseconds on the monotonic clock: option-set names found to be absent are
// asked for again after 30 seconds, a failed read after 1 second.
constexpr std::int64_t kFailedRetryNs = 1'000'000'000;
// The two limits agree, as 1024 bytes hold 8192 bits. The bit limit also covers sets whose width
// comes from the number of names.
constexpr std::uint32_t kMaxOptionSetLengthBytes = 1024;
constexpr std::uint32_t kMaxOptionSetBits = 8192;
const UA_NodeId kOptionSetType = UA_NODEID_NUMERIC(0, 12755);
const UA_NodeId kHasSubtype = UA_NODEID_NUMERIC(0, 45);

// A steady clock keeps the retry times right when the system time is changed.
std::int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isNamespace0(const UA_NodeId &id) { return id.namespaceIndex == 0; }

// With these statuses complete goes on with an empty definition and tries the supertypes; any
// other status ends the resolution.
bool isIgnoredDefinitionStatus(UA_StatusCode status) {
    return status == badAttributeIdInvalid || status == badNotSupported || status == badNotFound;
}

// The stack's array record of one type, released as the stack asks.
void freeDataTypeArray(UA_DataTypeArray *types) {
    if (types == nullptr) return;
    // Each type's own contents go first, then the block of types, then the record, since each step
    // needs the next one still allocated.
    for (std::size_t i = 0; i < types->typesSize; ++i) UA_DataType_clear(&types->types[i]);
    std::free(types->types);
    std::free(types);
}

// Takes the server's namespace table as it is now. A reconnect may have renumbered it: the types
// registered with the client follow their namespace URIs to the new indices.
void adoptNamespaceTable(Client &client, RemoteTypeMetadata &metadata, std::vector<std::string> table) {
    // The old table is needed to find where each URI moved, so this runs before the new one is
    // stored. An empty old table means nothing was read before and there is nothing to compare.
    // The cast lets the registered types be changed in place, so pointers to them stay valid.
    if (!metadata.namespaceUris.empty() && table != metadata.namespaceUris)
        remapNamespaceIndices(const_cast<UA_DataTypeArray *>(client.config().customDataTypes()), metadata.namespaceUris,
                              table);
    metadata.namespaceUris = std::move(table);
}

// The blocking way to refresh the table; an exception from the read reaches the caller before the
// metadata is touched.
void refreshNamespaces(Client &client, RemoteTypeMetadata &metadata) {
    array<String> uris = client.namespaceArray();
    std::vector<std::string> table;
    for (std::size_t i = 0; i < uris.size(); ++i) table.push_back(uris[i].toStdString());
    adoptNamespaceTable(client, metadata, std::move(table));
}

// Subtype references point from parent to child, so the inverse direction leads from a type to its
// parents. The numeric reference type id owns no memory and can be assigned, while the node id may
// hold a string and is copied deeply.
BrowseDescription supertypeBrowse(const NodeId &typeId) {
    BrowseDescription description;
    UA_NodeId_copy(&typeId, &description.nodeId);
    description.browseDirection = UA_BROWSEDIRECTION_INVERSE;
    description.referenceTypeId = kHasSubtype;
    description.includeSubtypes = false;
    description.nodeClassMask = 0;
    description.resultMask = 63;
    return description;
}

// The local targets among the node's first kMaxRemoteSupertypeReferences inverse HasSubtype references.
std::vector<NodeId> browseSupertypes(Client &client, const NodeId &typeId) {
    std::vector<NodeId> targets;
    BrowseCursor cursor = client.browseCursor(supertypeBrowse(typeId), BrowseOptions{});
    std::size_t seen = 0;
    for (const ReferenceDescription &reference : cursor) {
        // The count includes references with a target on another server, so a long list of those
        // ends the loop too.
        if (seen++ >= kMaxRemoteSupertypeReferences) break;
        if (UA_ExpandedNodeId_isLocal(&reference.nodeId)) targets.emplace_back(reference.nodeId.nodeId);
    }
    return targets;
}

// Where the server's answers come from: the client's blocking calls, or the answers an
// asynchronous prefetch collected.
class RemoteTypeSource {
public:
    virtual ~RemoteTypeSource() = default;
    // A failed read is expected to throw StatusCodeException: complete catches it here to tell a
    // type without a definition from a real failure.
    virtual Variant definition(const NodeId &typeId) = 0;
    virtual QualifiedName browseName(const NodeId &typeId) = 0;
    virtual std::vector<NodeId> supertypes(const NodeId &typeId) = 0;
    // Empty when the node has no such property.
    virtual Variant property(const NodeId &typeId, const std::string &browseName) = 0;
};

// Each question becomes a blocking request at the moment it is asked. Only a reference to the
// client is held, so the source must not outlive it.
class ClientSource : public RemoteTypeSource {
public:
    explicit ClientSource(Client &client) : client_(client) {}
    Variant definition(const NodeId &typeId) override { return client_.readDataTypeDefinition(typeId); }
    QualifiedName browseName(const NodeId &typeId) override { return client_.readBrowseName(typeId); }
    std::vector<NodeId> supertypes(const NodeId &typeId) override { return browseSupertypes(client_, typeId); }
    Variant property(const NodeId &typeId, const std::string &browseName) override {
        return readRemoteMetadataProperty(client_, typeId, browseName);
    }

private:
    Client &client_;
};

// Declared ahead because the public functions below call these helpers before their bodies appear,
// and because complete calls itself for nested types.
const UA_DataType *complete(Client &client, RemoteTypeSource &source, const NodeId &typeId,
                            RemoteTypeResolution &resolution, RemoteTypeMetadata &metadata);
void loadMetadata(Client &client, RemoteTypeSource &source, const UA_DataType *type, RemoteTypeMetadata &metadata,
                  std::unordered_set<std::string> &visited);
void readOptionSet(Client &client, RemoteTypeSource &source, const NodeId &typeId, const UA_DataType *type,
                   RemoteTypeMetadata &metadata);
bool optionSetSubtype(RemoteTypeSource &source, const NodeId &typeId, std::unordered_set<std::string> &visited);

// Rethrows the stored exception to sort it by type. Anything that carries no status of its own
// becomes badUnexpectedError, so callers always have a code to put in a message.
UA_StatusCode statusOfException(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const StatusCodeException &e) {
        return e.statusCode().code();
    } catch (const Error &e) {
        return e.status().code();
    } catch (...) {
        return badUnexpectedError;
    }
}

} // namespace

// With the URI urn:demo at index 2, ns=2;s=Pump becomes nsu=urn:demo;s=Pump, so the key survives a
// reconnect that moves the URI to another index. Ids of namespace 0, or with an index the table
// does not cover, keep their plain text; such a key changes once the table is known.
std::string RemoteTypeMetadata::keyOf(const UA_NodeId &id) const {
    std::string text = nodeIdText(id);
    if (id.namespaceIndex == 0 || id.namespaceIndex >= namespaceUris.size()) return text;
    const std::size_t separator = text.find(';');
    return "nsu=" + namespaceUris[id.namespaceIndex] + text.substr(separator);
}

// width and isSigned are set only when the result is true. An enumeration counts as a signed
// 32-bit integer; Boolean and floating-point types do not count.
bool integerWidthOf(const UA_DataType *type, std::int32_t &width, bool &isSigned) {
    if (type == nullptr) return false;
    switch (type->typeKind) {
    case UA_DATATYPEKIND_SBYTE: width = 8, isSigned = true; return true;
    case UA_DATATYPEKIND_BYTE: width = 8, isSigned = false; return true;
    case UA_DATATYPEKIND_INT16: width = 16, isSigned = true; return true;
    case UA_DATATYPEKIND_UINT16: width = 16, isSigned = false; return true;
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_ENUM: width = 32, isSigned = true; return true;
    case UA_DATATYPEKIND_UINT32: width = 32, isSigned = false; return true;
    case UA_DATATYPEKIND_INT64: width = 64, isSigned = true; return true;
    case UA_DATATYPEKIND_UINT64: width = 64, isSigned = false; return true;
    default: return false;
    }
}

// Checks the shape alone: exactly two scalar ByteString members named Value and ValidBits, in that
// order. Any structure may look like this, so readOptionSet also checks the supertypes.
bool isOptionSetStructure(const UA_DataType *type) {
    if (type == nullptr || type->typeKind != UA_DATATYPEKIND_STRUCTURE || type->membersSize != 2) return false;
    static const char *const kNames[2] = {"Value", "ValidBits"};
    for (int i = 0; i < 2; ++i) {
        const UA_DataTypeMember &member = type->members[i];
        if (member.isArray || member.memberType != &UA_TYPES[UA_TYPES_BYTESTRING] || member.memberName == nullptr ||
            std::string(member.memberName) != kNames[i])
            return false;
    }
    return true;
}

// Decimal text is used because option sets may have far more than 64 bits. For "64" the last digit
// gives 8, the first gives 12, so 2 is stored with carry 1, and the result is "128".
std::string doubleDecimalText(const std::string &digits) {
    std::string out(digits.size(), '0');
    int carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        const int value = 2 * (digits[i] - '0') + carry;
        out[i] = static_cast<char>('0' + value % 10);
        carry = value / 10;
    }
    // The carry is at most 1, since the largest step is 2 * 9 + 1 = 19.
    if (carry != 0) out.insert(out.begin(), '1');
    return out;
}

// Passes ownership to the client with a deleter that knows how the record was allocated. Callers
// must not free the types afterwards, and null is simply ignored.
void adoptDataTypeArray(Client &client, UA_DataTypeArray *types) {
    if (types == nullptr) return;
    client.addCustomDataTypes(std::shared_ptr<UA_DataTypeArray>(types, freeDataTypeArray));
}

// Returns an empty text when the definition may be built, otherwise the message for typeErrors. A
// Variant that holds neither kind of definition passes as well, because complete then goes by the
// supertypes.
std::string checkRemoteDefinition(const UA_NodeId &typeId, const std::string &key, const Variant &definition,
                                  const std::unordered_set<std::string> &inProgress,
                                  const RemoteTypeMetadata &metadata) {
    const std::string name = nodeIdText(typeId);
    if (definition.isScalar() && definition.type() == &UA_TYPES[UA_TYPES_ENUMDEFINITION]) {
        const auto *enumeration = static_cast<const UA_EnumDefinition *>(definition.data());
        if (enumeration->fieldsSize > kMaxRemoteEnumValues)
            return "Data type " + name + " has " + std::to_string(enumeration->fieldsSize) +
                   " enumeration values (limit " + std::to_string(kMaxRemoteEnumValues) + ")";
        return {};
    }
    if (!definition.isScalar() || definition.type() != &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) return {};
    const auto *structure = static_cast<const UA_StructureDefinition *>(definition.data());
    if (structure->fieldsSize > kMaxRemoteTypeFields)
        return "Data type " + name + " has " + std::to_string(structure->fieldsSize) + " fields (limit " +
               std::to_string(kMaxRemoteTypeFields) + ")";
    const bool isUnion = structure->structureType == UA_STRUCTURETYPE_UNION;
    for (std::size_t i = 0; i < structure->fieldsSize; ++i) {
        const UA_StructureField &field = structure->fields[i];
        // A field held inline (not an array, optional or union choice) of a type being built
        // around it would make the value infinitely large.
        const bool inline_ = field.valueRank < 0 && !field.isOptional && !isUnion;
        if (!inline_) continue;
        const std::string fieldKey = metadata.keyOf(field.dataType);
        // inProgress catches the indirect loop: if A holds B inline and B holds A inline, the
        // check of B finds the key of A, which is still being built.
        if (fieldKey == key || inProgress.count(fieldKey) != 0)
            return "Data type " + name + " contains itself through field " +
                   std::string(reinterpret_cast<const char *>(field.name.data), field.name.length);
    }
    return {};
}

const UA_DataType *completeRemoteDataType(Client &client, const NodeId &typeId, RemoteTypeResolution &resolution,
                                          RemoteTypeMetadata &metadata) {
    ClientSource source(client);
    return complete(client, source, typeId, resolution, metadata);
}

namespace {

// Returns the type after everything it is built from has been completed, or null when it cannot be
// built. Reaching a type already in progress or the depth limit gives null without an error entry,
// because the outer call may still succeed. Other refusals leave their reason in typeErrors, and
// statuses that are not about a lacking definition are thrown to the caller.
const UA_DataType *complete(Client &client, RemoteTypeSource &source, const NodeId &typeId,
                            RemoteTypeResolution &resolution, RemoteTypeMetadata &metadata) {
    const std::string key = metadata.keyOf(typeId);
    const UA_DataType *known = client.findDataType(typeId);
    // Finding a type outside namespace 0 is not enough: unless its key is in completedTypes, its
    // definition is still read once to collect the field metadata.
    if (known != nullptr && (isNamespace0(typeId) || metadata.completedTypes.count(key) != 0)) return known;
    std::int32_t width = 0;
    bool isSigned = false;
    // A known plain integer type has no fields to collect, so the read is saved. Enumerations go
    // on to have their definition checked.
    if (known != nullptr && known->typeKind != UA_DATATYPEKIND_ENUM && integerWidthOf(known, width, isSigned))
        return known;
    // Since each level adds one key, the size of inProgress is the depth of the recursion. A type
    // that holds an array of itself ends here on the inner call, and the outer one carries on.
    if (resolution.inProgress.size() >= kMaxRemoteTypesInProgress || resolution.inProgress.count(key) != 0)
        return nullptr;
    // The count is shared by the whole resolution, so a wide tree of types is bounded as well as a
    // deep one.
    if (resolution.definitionsRead >= kMaxRemoteDefinitionsRead) {
        metadata.typeErrors[key] = "Data type " + nodeIdText(typeId) + " needs more than " +
                                   std::to_string(kMaxRemoteDefinitionsRead) + " data type definitions";
        return nullptr;
    }
    ++resolution.definitionsRead;
    resolution.inProgress.insert(key);
    // Removes the key on every return and throw. Otherwise a second field of the same type, met
    // after the first was finished, would look like a loop.
    struct InProgress {
        RemoteTypeResolution &resolution;
        const std::string &key;
        ~InProgress() { resolution.inProgress.erase(key); }
    } guard{resolution, key};

    Variant definition;
    try {
        definition = source.definition(typeId);
    } catch (const StatusCodeException &e) {
        if (!isIgnoredDefinitionStatus(e.statusCode().code())) throw;
    }
    // Comes before the browse name and the nested types, so a refused definition costs no further
    // requests.
    const std::string refusal = checkRemoteDefinition(typeId, key, definition, resolution.inProgress, metadata);
    if (!refusal.empty()) {
        metadata.typeErrors[key] = refusal;
        return nullptr;
    }
    const QualifiedName name = source.browseName(typeId);
    // The first refusal of a type this one is built from: it is also why this one cannot be built.
    std::string nestedRefusal;
    auto completeNested = [&](const NodeId &id) {
        const UA_DataType *type = complete(client, source, id, resolution, metadata);
        // Only the first message is kept. A nested null without an entry in typeErrors, such as a
        // loop, leaves the text empty.
        if (type == nullptr && nestedRefusal.empty()) {
            const auto found = metadata.typeErrors.find(metadata.keyOf(id));
            if (found != metadata.typeErrors.end()) nestedRefusal = found->second;
        }
        return type;
    };

    UA_ExtensionObject description{};
    // Clears the description on each way out, including a throw from a nested read. It starts
    // zeroed, so clearing it before a value was set does nothing.
    struct DescriptionOwner {
        UA_ExtensionObject &eo;
        ~DescriptionOwner() { UA_ExtensionObject_clear(&eo); }
    } descriptionOwner{description};
    auto setDescription = [&](void *value, const UA_DataType *type) {
        UA_ExtensionObject_setValue(&description, value, type); // takes the value over
    };

    if (definition.isScalar() && definition.type() == &UA_TYPES[UA_TYPES_ENUMDEFINITION]) {
        auto *enumDescription = UA_EnumDescription_new();
        if (enumDescription == nullptr) throwStatus(badOutOfMemory);
        UA_NodeId_copy(&typeId, &enumDescription->dataTypeId);
        UA_QualifiedName_copy(name.raw(), &enumDescription->name);
        UA_EnumDefinition_copy(static_cast<const UA_EnumDefinition *>(definition.data()),
                               &enumDescription->enumDefinition);
        // The built-in id of Int32, in line with the signed 32-bit width that integerWidthOf gives
        // an enumeration.
        enumDescription->builtInType = 6;
        setDescription(enumDescription, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
    } else if (definition.isScalar() && definition.type() == &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) {
        const auto *structure = static_cast<const UA_StructureDefinition *>(definition.data());
        // The base type is completed first because the next test looks for its key in
        // optionSetTypes. If B derives from A and A from OptionSet, completing A adds its key, and
        // B is then marked too.
        if (!UA_NodeId_isNull(&structure->baseDataType) && !isNamespace0(structure->baseDataType))
            completeNested(NodeId(structure->baseDataType));
        if (UA_NodeId_equal(&structure->baseDataType, &kOptionSetType) ||
            metadata.optionSetTypes.count(metadata.keyOf(structure->baseDataType)) != 0)
            metadata.optionSetTypes.insert(key);
        std::vector<FieldMetadata> fields;
        for (std::size_t i = 0; i < structure->fieldsSize; ++i) {
            const UA_StructureField &field = structure->fields[i];
            // The stack's strings carry a length and need no terminating zero, so the name is
            // copied by pointer and length.
            fields.push_back(
                {std::string(reinterpret_cast<const char *>(field.name.data), field.name.length), field.valueRank,
                 std::vector<std::uint32_t>(field.arrayDimensions, field.arrayDimensions + field.arrayDimensionsSize),
                 field.maxStringLength});
            // Skips the type itself, namespace 0 types and types whose fields were already
            // gathered. A null result is not checked here: the build below fails if the stack
            // cannot do without that type, and then nestedRefusal explains it.
            if (!UA_NodeId_equal(&field.dataType, &typeId) && !isNamespace0(field.dataType) &&
                metadata.fieldsByType.count(metadata.keyOf(field.dataType)) == 0)
                completeNested(NodeId(field.dataType));
        }
        metadata.fieldsByType[key] = std::move(fields);
        auto *structureDescription = UA_StructureDescription_new();
        if (structureDescription == nullptr) throwStatus(badOutOfMemory);
        UA_NodeId_copy(&typeId, &structureDescription->dataTypeId);
        UA_QualifiedName_copy(name.raw(), &structureDescription->name);
        UA_StructureDefinition_copy(structure, &structureDescription->structureDefinition);
        setDescription(structureDescription, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
    } else {
        // Without a definition the type is treated as another name for a built-in one, so the
        // first supertype that can be completed stands for it.
        const UA_DataType *super = nullptr;
        for (const NodeId &target : source.supertypes(typeId)) {
            super = completeNested(target);
            if (super != nullptr) break;
        }
        // Kinds above DiagnosticInfo, such as enumerations and structures, cannot be the base of a
        // simple type description, so the attempt ends here.
        if (super == nullptr || super->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO) {
            if (!nestedRefusal.empty()) metadata.typeErrors[key] = nestedRefusal;
            return nullptr;
        }
        auto *simple = UA_SimpleTypeDescription_new();
        if (simple == nullptr) throwStatus(badOutOfMemory);
        UA_NodeId_copy(&typeId, &simple->dataTypeId);
        UA_QualifiedName_copy(name.raw(), &simple->name);
        UA_NodeId_copy(&super->typeId, &simple->baseDataType);
        // Type kinds count from 0 and built-in type ids from 1: Double has kind 10 and id 11.
        simple->builtInType = static_cast<UA_Byte>(super->typeKind + 1);
        setDescription(simple, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
    }

    // A type the client already has is not registered a second time. Pointers handed out earlier
    // keep naming the one record, and only the metadata gathered on the way was new.
    if (known != nullptr) {
        metadata.completedTypes.insert(key);
        return known;
    }
    // Allocated with calloc because freeDataTypeArray releases both blocks with std::free, and
    // zeroed so that the link to a next array is null.
    auto *record = static_cast<UA_DataTypeArray *>(std::calloc(1, sizeof(UA_DataTypeArray)));
    if (record == nullptr) throwStatus(badOutOfMemory);
    auto *type = static_cast<UA_DataType *>(std::calloc(1, sizeof(UA_DataType)));
    if (type == nullptr) {
        std::free(record);
        throwStatus(badOutOfMemory);
    }
    // An empty array whose next link is the client's list, so the stack searches the registered
    // types, including the nested ones added moments ago.
    const UA_DataTypeArray lookup{client.config().customDataTypes(), 0, nullptr};
    const UA_StatusCode status = UA_DataType_fromDescription(type, &description, &lookup);
    if (status != UA_STATUSCODE_GOOD) {
        std::free(type);
        std::free(record);
        // A nested refusal names the real cause, while the stack's own status would only say that
        // this outer type failed.
        metadata.typeErrors[key] = !nestedRefusal.empty() ? nestedRefusal
                                                          : "Data type " + nodeIdText(typeId) +
                                                                " cannot be built: " + UA_StatusCode_name(status);
        return nullptr;
    }
    record->typesSize = 1;
    record->types = type;
    adoptDataTypeArray(client, record);
    // Marked only after registration, so a failed build is tried again on the next request. The
    // returned pointer now belongs to the client.
    metadata.completedTypes.insert(key);
    return type;
}

} // namespace

// Takes the namespace table, lets the client build the type, then runs complete for the metadata
// and for types the client could not build, and last reads option-set names. A failed definition
// read is not thrown: the result is null or the type found so far, and typeErrors holds the
// reason.
const UA_DataType *resolveRemoteDataType(Client &client, const NodeId &typeId, RemoteTypeMetadata &metadata) {
    if (!isNamespace0(typeId)) {
        try {
            refreshNamespaces(client, metadata);
        } catch (...) {
            // Keys stay those of the last table read; the reads below report the failure.
        }
    }
    const UA_DataType *type = client.findDataType(typeId);
    if (type == nullptr) {
        // A failure here can be dropped because complete reads the type again below and notes what
        // went wrong.
        try {
            const NodeId ids[1] = {typeId};
            adoptDataTypeArray(client, client.remoteDataTypes(span<const NodeId>(ids, 1)));
            type = client.findDataType(typeId);
        } catch (...) {}
    }
    try {
        RemoteTypeResolution resolution;
        ClientSource source(client);
        // A null from complete does not replace a type the client has already built, so that type
        // stays usable even if its metadata was refused.
        if (const UA_DataType *completed = complete(client, source, typeId, resolution, metadata)) type = completed;
    } catch (...) {
        // The one type fails; the error names it when the cause is known.
        const std::string key = metadata.keyOf(typeId);
        if (metadata.typeErrors.count(key) == 0)
            metadata.typeErrors[key] = "Data type " + nodeIdText(typeId) + " could not be read: " +
                                       UA_StatusCode_name(statusOfException(std::current_exception()));
    }
    std::unordered_set<std::string> visited;
    loadTypeMetadata(client, type, metadata, visited);
    return type;
}

// visited belongs to the caller: passing the same set again skips types already walked, and its
// size counts towards the limit of the walk.
void loadTypeMetadata(Client &client, const UA_DataType *type, RemoteTypeMetadata &metadata,
                      std::unordered_set<std::string> &visited) {
    ClientSource source(client);
    loadMetadata(client, source, type, metadata, visited);
}

namespace {

void loadMetadata(Client &client, RemoteTypeSource &source, const UA_DataType *type, RemoteTypeMetadata &metadata,
                  std::unordered_set<std::string> &visited) {
    // An explicit stack replaces recursion, so deeply nested members cannot exhaust the call
    // stack. Types that refer to each other end at the visited check, and null entries, such as an
    // unresolved root, are skipped.
    std::vector<const UA_DataType *> work{type};
    while (!work.empty() && visited.size() < kMaxMetadataWalk) {
        const UA_DataType *next = work.back();
        work.pop_back();
        if (next == nullptr || !visited.insert(metadata.keyOf(next->typeId)).second) continue;
        readOptionSet(client, source, NodeId(next->typeId), next, metadata);
        if (next->typeKind == UA_DATATYPEKIND_ENUM) continue;
        for (UA_UInt32 i = 0; i < next->membersSize; ++i) work.push_back(next->members[i].memberType);
    }
}

} // namespace

// An empty Variant means that the type has no such property, either through an empty target list
// or through badNoMatch. Other statuses pass to the caller, since a failed read must not be
// mistaken for a lacking property.
Variant readRemoteMetadataProperty(Client &client, const NodeId &typeId, const std::string &browseName) {
    try {
        const std::vector<QualifiedName> names{QualifiedName(0, browseName.c_str())};
        array<ExpandedNodeId> targets = client.translateBrowsePath(typeId, names);
        if (targets.size() == 0) return Variant();
        // A target on another server cannot be read through this client, so it is an error and not
        // an absent property.
        if (!targets[0].isLocal()) throw std::runtime_error("Remote metadata property");
        return client.readValue(targets[0].nodeId);
    } catch (const StatusCodeException &e) {
        if (e.statusCode().code() == badNoMatch) return Variant();
        throw;
    }
}

bool isOptionSetSubtype(Client &client, const NodeId &typeId, std::unordered_set<std::string> &visited) {
    ClientSource source(client);
    return optionSetSubtype(source, typeId, visited);
}

void readOptionSetMetadata(Client &client, const NodeId &typeId, const UA_DataType *type,
                           RemoteTypeMetadata &metadata) {
    ClientSource source(client);
    readOptionSet(client, source, typeId, type, metadata);
}

namespace {

// Climbs the supertypes until it meets OptionSet. Any other type of namespace 0 ends its branch,
// and visited both stops loops and limits how many types are asked about. The test for OptionSet
// comes first because that type is itself in namespace 0.
bool optionSetSubtype(RemoteTypeSource &source, const NodeId &typeId, std::unordered_set<std::string> &visited) {
    if (UA_NodeId_equal(&typeId, &kOptionSetType)) return true;
    if (isNamespace0(typeId) || visited.size() >= kMaxRemoteTypesInProgress) return false;
    if (!visited.insert(nodeIdText(typeId)).second) return false;
    for (const NodeId &target : source.supertypes(typeId))
        if (optionSetSubtype(source, target, visited)) return true;
    return false;
}

// Reads the bit names of one integer or option-set type and stores them as an IntegerSemantic.
// Once loading has begun, each exit sets the state to Loaded, Absent or Failed, and exceptions
// from the reads are kept inside, so one bad type does not stop the walk in loadMetadata.
void readOptionSet(Client &, RemoteTypeSource &source, const NodeId &typeId, const UA_DataType *type,
                   RemoteTypeMetadata &metadata) {
    if (isNamespace0(typeId) || type == nullptr) return;
    const bool isOptionSet = isOptionSetStructure(type);
    std::int32_t width = 0;
    bool isSigned = false;
    const bool isInteger = integerWidthOf(type, width, isSigned);
    if (!isOptionSet && !isInteger) return;
    const std::string key = metadata.keyOf(typeId);
    const std::int64_t now = monotonicNs();
    OptionSetLoad &entry = metadata.optionSetLoads[key];
    // Keeps repeated walks cheap: names already loaded are not read again, and absent or failed
    // ones wait until retryAt has passed.
    if (entry.state == OptionSetLoad::Loading || entry.state == OptionSetLoad::Loaded || now < entry.retryAt) return;
    entry.state = OptionSetLoad::Loading;
    // Used when the server answered that there are no names, which earns the long delay; failures
    // set the short one themselves.
    auto absent = [&] {
        entry.state = OptionSetLoad::Absent;
        entry.retryAt = now + kAbsentRetryNs;
    };
    try {
        // An integer type needs no such check. For a structure the shape is not proof, so the
        // supertypes decide, and the key is remembered to save the browse next time.
        if (isOptionSet && metadata.optionSetTypes.count(key) == 0) {
            std::unordered_set<std::string> visited;
            if (!optionSetSubtype(source, typeId, visited)) return absent();
            metadata.optionSetTypes.insert(key);
        }
        const Variant values = source.property(typeId, "OptionSetValues");
        if (values.isEmpty()) return absent();
        if (!values.isArray() || values.type() != &UA_TYPES[UA_TYPES_LOCALIZEDTEXT])
            throw std::runtime_error("Invalid OptionSetValues");
        IntegerSemantic semantic;
        semantic.kind = IntegerSemantic::OptionSet;
        const QualifiedName name = source.browseName(typeId);
        semantic.name = name.name.toStdString();
        const std::size_t count = values.arrayLength();
        // Without OptionSetLength the names give the width in whole bytes: 10 names give (10 + 7)
        // / 8 * 8 = 16 bits. An integer keeps the width of its type.
        semantic.bitWidth =
            isOptionSet ? static_cast<std::uint32_t>((count + 7) / 8 * 8) : static_cast<std::uint32_t>(width);
        semantic.isSigned = isOptionSet ? false : isSigned;
        semantic.byteStringStorage = isOptionSet;
        if (isOptionSet) {
            const Variant length = source.property(typeId, "OptionSetLength");
            if (!length.isEmpty()) {
                if (!length.isScalar() || length.type() != &UA_TYPES[UA_TYPES_UINT32])
                    throw std::runtime_error("Invalid OptionSetLength");
                const UA_UInt32 bytes = *static_cast<const UA_UInt32 *>(length.data());
                // Checked before the multiplication, so bytes * 8 cannot overflow.
                if (bytes > kMaxOptionSetLengthBytes) throw std::runtime_error("OptionSet exceeds editor limit");
                semantic.bitWidth = bytes * 8;
            }
        }
        // Each name stands for one bit, so more names than bits is a contradiction. The test also
        // limits the loop below to 8192 rounds.
        if (semantic.bitWidth > kMaxOptionSetBits || count > semantic.bitWidth)
            throw std::runtime_error("Invalid OptionSet width");
        std::string value = "1";
        const auto *texts = static_cast<const UA_LocalizedText *>(values.data());
        for (std::size_t i = 0; i < count; ++i) {
            // An empty text marks a bit without a name. It adds no option, but the value doubles
            // all the same: the names A, empty, C get the values 1 and 4.
            if (texts[i].text.length > 0)
                semantic.options.push_back(
                    {std::string(reinterpret_cast<const char *>(texts[i].text.data), texts[i].text.length), value, {}});
            value = doubleDecimalText(value);
        }
        metadata.integerSemantics[key] = std::move(semantic);
        entry.state = OptionSetLoad::Loaded;
    } catch (const StatusCodeException &e) {
        // No match means that the property does not exist, so it counts as absent and not as a
        // failure.
        if (e.statusCode().code() == badNoMatch) return absent();
        entry.state = OptionSetLoad::Failed;
        entry.retryAt = now + kFailedRetryNs;
    } catch (...) {
        entry.state = OptionSetLoad::Failed;
        entry.retryAt = now + kFailedRetryNs;
    }
}

} // namespace

namespace {

// The answers of one asynchronous resolution, keyed by NodeId text.
class CachedSource : public RemoteTypeSource {
public:
    struct Answer {
        Variant value;
        UA_StatusCode status = UA_STATUSCODE_GOOD; // a Bad status is thrown when asked for
    };
    // Keyed by plain NodeId text and not by keyOf, because the namespace table may arrive while
    // answers are still coming in and would change URI keys halfway. Prefetch must write with the
    // same text that the lookups below use.
    std::unordered_map<std::string, Answer> definitions;
    std::unordered_map<std::string, QualifiedName> names;
    std::unordered_map<std::string, std::vector<NodeId>> supertypeLists;
    std::unordered_map<std::string, Answer> properties; // key "<node id>|<browse name>"

    Variant definition(const NodeId &typeId) override { return answer(definitions, nodeIdText(typeId)); }
    QualifiedName browseName(const NodeId &typeId) override {
        const auto found = names.find(nodeIdText(typeId));
        // Nothing in complete catches this, so a type whose browse name could not be read ends the
        // resolution with an error.
        if (found == names.end()) throw StatusCodeException(badNotFound, "browse name not read");
        return found->second;
    }
    std::vector<NodeId> supertypes(const NodeId &typeId) override {
        const auto found = supertypeLists.find(nodeIdText(typeId));
        // A missing list counts as no supertypes; Prefetch notes the failed browse separately and
        // reports it after the build.
        return found == supertypeLists.end() ? std::vector<NodeId>() : found->second;
    }
    Variant property(const NodeId &typeId, const std::string &browseName) override {
        return answer(properties, nodeIdText(typeId) + "|" + browseName);
    }

private:
    static Variant answer(const std::unordered_map<std::string, Answer> &answers, const std::string &key) {
        const auto found = answers.find(key);
        // For a definition, badNotFound is one of the ignored statuses, so an unread one is
        // handled like a type without a definition. For a property it makes readOptionSet record a
        // failure.
        if (found == answers.end()) throw StatusCodeException(badNotFound, "not read");
        if (found->second.status != UA_STATUSCODE_GOOD)
            throw StatusCodeException(found->second.status, "remote type read failed");
        return found->second.value;
    }
};

// Must name each property that readOptionSet asks for, since one that is not collected here would
// be reported as not read.
const char *const kOptionSetProperties[] = {"OptionSetValues", "OptionSetLength"};

// Collects, with asynchronous requests, every answer the build of one type can ask for: the
// definition, browse name, supertypes and option-set properties of the type and of every
// server type its definitions and supertypes reach (bounded like the blocking reader).
class Prefetch : public std::enable_shared_from_this<Prefetch> {
public:
    Prefetch(Client &client, NodeId root, std::shared_ptr<RemoteTypeMetadata> metadata,
             std::function<void(const UA_DataType *)> done)
        : client_(client), root_(std::move(root)), metadata_(std::move(metadata)), done_(std::move(done)) {}

    // The object must be owned by a shared_ptr, as shared_from_this needs one. The callbacks hold
    // copies of it, which keep the object alive until the last answer has come.
    void start() {
        auto self = shared_from_this();
        ++pending_; // held until every request of the first round is launched
        // This second count belongs to the namespace request and is given back in its callback.
        ++pending_;
        client_.readNamespaceArrayAsync().then([self](Result<array<String>> result) {
            if (result.hasValue()) {
                array<String> uris = result.value();
                std::vector<std::string> table;
                for (std::size_t i = 0; i < uris.size(); ++i) table.push_back(uris[i].toStdString());
                adoptNamespaceTable(self->client_, *self->metadata_, std::move(table));
            } else {
                // The table stays as it was, and the resolution goes on unless the client is gone.
                self->noteFailure(result);
            }
            self->finishOne();
        });
        visit(root_);
        // Gives back the extra count. If all answers have come already, the build starts from
        // here.
        finishOne();
    }

private:
    static bool isClientGone(UA_StatusCode status) { return status == badSessionClosed || status == badShutdown; }

    // The failed result's code; a closed session or a shutdown marks the client as gone.
    template <typename T>
    UA_StatusCode noteFailure(Result<T> &result) {
        const UA_StatusCode status = result.error().status().code();
        // Stays set once a request has met a closed session or a shutdown, and build then ends
        // without touching the client.
        lost_ = lost_ || isClientGone(status);
        return status;
    }

    // Starts the requests for one type, and pending_ goes up before each of them, so an answer
    // that arrives at once cannot bring the count to zero too early.
    void visit(const NodeId &id) {
        const std::string key = nodeIdText(id);
        // insert comes last in the test, so skipped ids do not use up the limit. That limit
        // matches the number of definitions complete may read.
        if (isNamespace0(id) || visited_.size() >= kMaxRemoteDefinitionsRead || !visited_.insert(key).second) return;
        auto self = shared_from_this();
        ++pending_;
        client_.readDataTypeDefinitionAsync(id).then([self, key](Result<Variant> result) {
            CachedSource::Answer &answer = self->source_.definitions[key];
            if (result.hasValue()) {
                answer.value = result.value();
                // New visits must start before finishOne below, while this request is still
                // counted; otherwise the build could begin with nested types missing.
                self->visitDefinitionTypes(answer.value);
            } else {
                const UA_StatusCode status = self->noteFailure(result);
                // The statuses of a type without definition read as an empty one.
                if (!isIgnoredDefinitionStatus(status)) answer.status = status;
            }
            self->finishOne();
        });
        ++pending_;
        client_.readBrowseNameAsync(id).then([self, key](Result<QualifiedName> result) {
            if (result.hasValue())
                self->source_.names.emplace(key, result.value());
            else
                self->noteFailure(result);
            self->finishOne();
        });
        browseSupertypes(id, key);
        for (const char *property : kOptionSetProperties) readProperty(id, key, property);
    }

    // Asks for the base type and each field's type, the ones complete may go on to need.
    // Duplicates and namespace 0 types are dropped by visit, and an enumeration refers to no other
    // types.
    void visitDefinitionTypes(const Variant &definition) {
        if (!definition.isScalar() || definition.type() != &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) return;
        const auto *structure = static_cast<const UA_StructureDefinition *>(definition.data());
        if (structure->fieldsSize > kMaxRemoteTypeFields) return; // refused when built
        if (!UA_NodeId_isNull(&structure->baseDataType)) visit(NodeId(structure->baseDataType));
        for (std::size_t i = 0; i < structure->fieldsSize; ++i) visit(NodeId(structure->fields[i].dataType));
    }

    // Follows at most kMaxRemoteSupertypeReferences references; a browse that fails is noted as a type error.
    void browseSupertypes(const NodeId &id, const std::string &key) {
        auto self = shared_from_this();
        auto operation =
            std::make_shared<ClientBrowseOperation>(client_.browseOperation(supertypeBrowse(id), BrowseOptions{}));
        // Shared between the page callbacks, so the limit applies to the whole browse and not to
        // each page.
        auto seen = std::make_shared<std::size_t>(0);
        ++pending_;
        operation
            ->forEachPageAsync([self, key, seen](span<const ReferenceDescription> references) {
                std::vector<NodeId> &targets = self->source_.supertypeLists[key];
                for (std::size_t i = 0; i < references.size(); ++i) {
                    // Returning false ends the browse; true lets the next page be fetched.
                    if ((*seen)++ >= kMaxRemoteSupertypeReferences) return false;
                    if (UA_ExpandedNodeId_isLocal(&references[i].nodeId))
                        targets.emplace_back(references[i].nodeId.nodeId);
                }
                return true;
            })
            .then([self, id, key, operation](Result<void> result) {
                if (result.hasError()) self->supertypeFailures_.emplace_back(id, self->noteFailure(result));
                // Targets from pages that came before an error are followed as well, since
                // complete will see them in the list.
                for (const NodeId &target : self->source_.supertypeLists[key]) self->visit(target);
                self->finishOne();
            });
    }

    void readProperty(const NodeId &id, const std::string &key, const char *property) {
        auto self = shared_from_this();
        const std::string slot = key + "|" + property;
        const std::vector<QualifiedName> names{QualifiedName(0, property)};
        ++pending_;
        client_.translateBrowsePathAsync(id, span<const QualifiedName>(names))
            .then([self, slot](Result<array<ExpandedNodeId>> result) {
                // Creates an empty answer with a Good status, so a property with no match reads as
                // absent without further work.
                CachedSource::Answer &answer = self->source_.properties[slot];
                if (result.hasError()) {
                    const UA_StatusCode status = self->noteFailure(result);
                    if (status != badNoMatch) answer.status = status;
                    return self->finishOne();
                }
                array<ExpandedNodeId> targets = result.value();
                if (targets.size() == 0) return self->finishOne();
                if (!targets[0].isLocal()) {
                    // A target on another server is stored as an error, so readOptionSet tries
                    // again after a short delay and does not treat the names as absent.
                    answer.status = badNotSupported;
                    return self->finishOne();
                }
                // The value read is counted before the finishOne below ends the path request, so
                // the count cannot touch zero between the two.
                ++self->pending_;
                self->client_.readValueAsync(targets[0].nodeId).then([self, slot](Result<Variant> value) {
                    CachedSource::Answer &read = self->source_.properties[slot];
                    if (value.hasValue())
                        read.value = value.value();
                    else if (const UA_StatusCode status = self->noteFailure(value); status != badNoMatch)
                        read.status = status;
                    self->finishOne();
                });
                self->finishOne();
            });
    }

    // Each increment of pending_ needs exactly one call here: one too few and done is never
    // called, one too many and the build starts early. The counter is a plain number, so the
    // completions must not run at the same time.
    void finishOne() {
        if (--pending_ == 0) build();
    }

    // Runs inside the last answer's completion, on the client's thread.
    void build() {
        // Moved into a local, so that whatever the callback has captured is released when this
        // function ends and not with the last reference to the object.
        const auto done = std::move(done_);
        if (lost_) return done(nullptr);
        RemoteTypeMetadata &metadata = *metadata_;
        const UA_DataType *type = nullptr;
        try {
            type = client_.findDataType(root_);
            RemoteTypeResolution resolution;
            // Runs the same code as the blocking path, but over the collected answers, so no
            // request is made here. The client is used only to look up and register types.
            if (const UA_DataType *completed = complete(client_, source_, root_, resolution, metadata))
                type = completed;
        } catch (...) {
            const std::string key = metadata.keyOf(root_);
            if (metadata.typeErrors.count(key) == 0)
                metadata.typeErrors[key] = "Data type " + nodeIdText(root_) + " could not be read: " +
                                           UA_StatusCode_name(statusOfException(std::current_exception()));
        }
        // Comes after the build so that a more exact message already in typeErrors is kept. The
        // note is added even if the type could be built without its supertypes.
        for (const auto &[id, status] : supertypeFailures_) {
            const std::string key = metadata.keyOf(id);
            if (metadata.typeErrors.count(key) == 0)
                metadata.typeErrors[key] = "The supertypes of data type " + nodeIdText(id) +
                                           " could not be browsed: " + UA_StatusCode_name(status);
        }
        std::unordered_set<std::string> visited;
        // Also reached with a null type after a failure, where the walk finds nothing to do, and
        // done still gets its answer.
        loadMetadata(client_, source_, type, metadata, visited);
        done(type);
    }

    // Held by reference, so the client must live until the last completion has run.
    Client &client_;
    NodeId root_;
    std::shared_ptr<RemoteTypeMetadata> metadata_;
    std::function<void(const UA_DataType *)> done_;
    CachedSource source_;
    std::unordered_set<std::string> visited_;
    std::vector<std::pair<NodeId, UA_StatusCode>> supertypeFailures_;
    std::size_t pending_ = 0;
    bool lost_ = false;
};

} // namespace

void resolveRemoteDataTypeAsync(Client &client, const NodeId &typeId, std::shared_ptr<RemoteTypeMetadata> metadata,
                                std::function<void(const UA_DataType *)> done) {
    // Rejected before any request starts, because without a callback or a place for the metadata
    // the result would be lost.
    if (!done || !metadata) throw StatusCodeException(badInvalidArgument, "resolveRemoteDataTypeAsync");
    // Here done runs before this function returns, so the caller must be ready for its result at
    // once.
    if (isNamespace0(typeId)) return done(client.findDataType(typeId));
    std::make_shared<Prefetch>(client, typeId, std::move(metadata), std::move(done))->start();
}

void remapNamespaceIndices(UA_DataTypeArray *types, const std::vector<std::string> &from,
                           const std::vector<std::string> &to) {
    // Indexed by old namespace index. With urn:a and urn:b at 1 and 2 before and swapped now,
    // moved[1] is 2 and moved[2] is 1. A URI that is no longer listed keeps the marker, so its
    // types match no live index.
    std::vector<UA_UInt16> moved(from.size(), kVanishedNamespace);
    for (std::size_t i = 0; i < from.size(); ++i)
        for (std::size_t j = 0; j < to.size() && j < kVanishedNamespace; ++j)
            if (from[i] == to[j]) {
                moved[i] = static_cast<UA_UInt16>(j);
                break;
            }
    auto follow = [&](UA_NodeId &id) {
        // Each id is looked up once in the finished table, so a swap of two indices does not undo
        // itself. Namespace 0 is fixed, and an index outside the old table is left alone.
        if (id.namespaceIndex != 0 && id.namespaceIndex < moved.size()) id.namespaceIndex = moved[id.namespaceIndex];
    };
    // Follows the next links through all arrays in the chain; a null start does nothing. Only ids
    // are rewritten, as members refer to their types by pointer and those do not move.
    for (UA_DataTypeArray *array = types; array != nullptr; array = const_cast<UA_DataTypeArray *>(array->next))
        for (std::size_t i = 0; i < array->typesSize; ++i) {
            UA_DataType &type = array->types[i];
            follow(type.typeId);
            follow(type.binaryEncodingId);
            follow(type.xmlEncodingId);
        }
}

} // namespace zenk::orvel
