// The client's reader of a server's data types: DataTypeDefinitions, BrowseNames and supertypes
// read from the server, dependencies ordered, descriptors built into one new UA_DataTypeArray.
#include <ua/client.h>
#include <ua/runtime_types.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "types/text.hpp"

namespace {

// Simple is also the fallback for a type whose definition could not be read as a structure or an
// enumeration.
enum class Kind { Structure, Enumeration, Simple };

// There is no destructor, and copying an element, as the vector does when it grows, copies only
// the pointers. The elements in the vector are the owners, and the release lambda of
// UA_Client_getRemoteDataTypes frees them once.
struct Pending {
    UA_NodeId id;
    Kind kind = Kind::Simple;
    UA_QualifiedName name;
    UA_ExtensionObject definition; // StructureDefinition or EnumDefinition, decoded (owned)
    UA_Byte builtIn = 0;           // simple types: the built-in type number
    bool usable = false;
};

// Turns the NodeId into text so that it can be hashed and compared as a set element.
std::string key(const UA_NodeId &id) { return ua::detail::nodeIdText(id); }

// Reads DataTypeDefinition and BrowseName of the given types in one request.
UA_StatusCode readDefinitions(UA_Client *client, std::vector<Pending> &types, size_t from) {
    size_t n = types.size() - from;
    if (n == 0) return UA_STATUSCODE_GOOD;
    // Each type takes two neighbouring entries: the definition at 2 * i and the browse name at 2 *
    // i + 1. Three types give six entries, and the results are taken apart by the same positions.
    std::vector<UA_ReadValueId> ids(2 * n);
    for (size_t i = 0; i < n; ++i) {
        UA_ReadValueId_init(&ids[2 * i]);
        // The NodeId is borrowed from types, and the node array belongs to the vector. For both
        // reasons the request must not be cleared after the call.
        ids[2 * i].nodeId = types[from + i].id;
        ids[2 * i].attributeId = UA_ATTRIBUTEID_DATATYPEDEFINITION;
        UA_ReadValueId_init(&ids[2 * i + 1]);
        ids[2 * i + 1].nodeId = types[from + i].id;
        ids[2 * i + 1].attributeId = UA_ATTRIBUTEID_BROWSENAME;
    }
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = ids.data();
    req.nodesToReadSize = ids.size();
    req.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    UA_ReadResponse resp = UA_Client_Service_read(client, req);
    UA_StatusCode res = resp.responseHeader.serviceResult;
    // The results are indexed by position below, so a reply with a different number of entries is
    // rejected before the loop can touch it.
    if (res == UA_STATUSCODE_GOOD && resp.resultsSize != ids.size()) res = UA_STATUSCODE_BADUNEXPECTEDERROR;
    for (size_t i = 0; res == UA_STATUSCODE_GOOD && i < n; ++i) {
        Pending &p = types[from + i];
        UA_DataValue &def = resp.results[2 * i];
        UA_DataValue &name = resp.results[2 * i + 1];
        if (name.hasValue && UA_Variant_hasScalarType(&name.value, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]))
            UA_QualifiedName_copy(static_cast<UA_QualifiedName *>(name.value.data), &p.name);
        if (def.hasValue && UA_Variant_hasScalarType(&def.value, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION])) {
            p.kind = Kind::Structure;
            UA_ExtensionObject_setValue(&p.definition, def.value.data, def.value.type);
            // The decoded definition now belongs to p.definition. Without detaching it here,
            // UA_ReadResponse_clear would free it as well and leave p with a dangling pointer.
            def.value.data = nullptr;
            def.value.type = nullptr;
        } else if (def.hasValue && UA_Variant_hasScalarType(&def.value, &UA_TYPES[UA_TYPES_ENUMDEFINITION])) {
            p.kind = Kind::Enumeration;
            UA_ExtensionObject_setValue(&p.definition, def.value.data, def.value.type);
            def.value.data = nullptr;
            def.value.type = nullptr;
        } else {
            p.kind = Kind::Simple;
        }
    }
    UA_ReadResponse_clear(&resp);
    return res;
}

// The supertype of a data type (the inverse HasSubtype reference), or the null NodeId.
UA_StatusCode supertypeOf(UA_Client *client, const UA_NodeId &id, UA_NodeId *out) {
    UA_BrowseDescription bd;
    UA_BrowseDescription_init(&bd);
    bd.nodeId = id;
    bd.browseDirection = UA_BROWSEDIRECTION_INVERSE;
    bd.referenceTypeId = UA_NODEID_NUMERIC(0, 45);
    bd.includeSubtypes = false;
    // Only the target NodeId of a reference is used, so no further fields are requested.
    bd.resultMask = UA_BROWSERESULTMASK_NONE;
    UA_BrowseRequest req;
    UA_BrowseRequest_init(&req);
    req.nodesToBrowse = &bd;
    req.nodesToBrowseSize = 1;
    req.requestedMaxReferencesPerNode = 8;
    UA_BrowseResponse resp = UA_Client_Service_browse(client, req);
    UA_StatusCode res = resp.responseHeader.serviceResult;
    *out = UA_NODEID_NULL;
    if (res == UA_STATUSCODE_GOOD && resp.resultsSize == 1) {
        const UA_BrowseResult &r = resp.results[0];
        for (size_t i = 0; i < r.referencesSize; ++i) {
            // The first reference to a node on this server wins; targets on other servers are
            // passed over because they could not be browsed here.
            if (UA_ExpandedNodeId_isLocal(&r.references[i].nodeId)) {
                res = UA_NodeId_copy(&r.references[i].nodeId.nodeId, out);
                break;
            }
        }
    }
    UA_BrowseResponse_clear(&resp);
    return res;
}

// The built-in type a simple type is carried as: its supertype chain up to a known type.
UA_StatusCode builtInOf(UA_Client *client, const UA_NodeId &id, UA_Byte *out) {
    *out = 0;
    UA_NodeId current;
    UA_StatusCode res = UA_NodeId_copy(&id, &current);
    // The step limit ends the walk even if the server's supertype references form a loop. In that
    // case out stays 0, as it does when the chain ends without a known type.
    for (int step = 0; res == UA_STATUSCODE_GOOD && step < 32; ++step) {
        UA_NodeId super;
        res = supertypeOf(client, current, &super);
        UA_NodeId_clear(&current);
        if (res != UA_STATUSCODE_GOOD || UA_NodeId_isNull(&super)) return res;
        if (const UA_DataType *known = UA_Client_findDataType(client, &super)) {
            UA_NodeId_clear(&super);
            // Built-in type numbers start at 1 while the kinds start at 0, hence the added one: a
            // type derived from Double has kind 10 and gets number 11. A known supertype of
            // another kind, such as a structure, leaves out at 0.
            if (known->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO && known->typeKind != UA_DATATYPEKIND_EXTENSIONOBJECT)
                *out = static_cast<UA_Byte>(known->typeKind + 1);
            return UA_STATUSCODE_GOOD;
        }
        // Ownership moves from super to current, whose former content was cleared above, so each
        // NodeId of the chain is released once.
        current = super;
    }
    UA_NodeId_clear(&current);
    return res;
}

// Wraps the collected data in the description that fits the kind and hands it to
// UA_DataType_fromDescription. The description is a shallow view of p on the stack and the
// extension object does not own it, so neither is cleared here. The chain supplies the types that
// members may refer to.
UA_StatusCode buildOne(const Pending &p, UA_DataType *slot, const UA_DataTypeArray *chain) {
    UA_ExtensionObject eo;
    if (p.kind == Kind::Structure) {
        UA_StructureDescription d;
        UA_StructureDescription_init(&d);
        d.dataTypeId = p.id;
        d.name = p.name;
        d.structureDefinition = *static_cast<UA_StructureDefinition *>(p.definition.content.decoded.data);
        UA_ExtensionObject_setValueNoDelete(&eo, &d, &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]);
        return UA_DataType_fromDescription(slot, &eo, chain);
    }
    if (p.kind == Kind::Enumeration) {
        UA_EnumDescription d;
        UA_EnumDescription_init(&d);
        d.dataTypeId = p.id;
        d.name = p.name;
        d.enumDefinition = *static_cast<UA_EnumDefinition *>(p.definition.content.decoded.data);
        // The builtIn field is filled in for simple types only, so enumerations arrive with 0 and
        // are described as Int32, whose number is its type index plus one.
        d.builtInType = p.builtIn ? p.builtIn : UA_TYPES_INT32 + 1;
        UA_ExtensionObject_setValueNoDelete(&eo, &d, &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]);
        return UA_DataType_fromDescription(slot, &eo, chain);
    }
    UA_SimpleTypeDescription d;
    UA_SimpleTypeDescription_init(&d);
    d.dataTypeId = p.id;
    d.name = p.name;
    // In namespace 0 the built-in types have their type number as NodeId, so the number serves for
    // both fields.
    d.baseDataType = UA_NODEID_NUMERIC(0, p.builtIn);
    d.builtInType = p.builtIn;
    UA_ExtensionObject_setValueNoDelete(&eo, &d, &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]);
    return UA_DataType_fromDescription(slot, &eo, chain);
}

} // namespace

extern "C" UA_StatusCode UA_Client_getRemoteDataTypes(UA_Client *client, size_t requestedTypesSize,
                                                      const UA_NodeId *requestedTypes, UA_DataTypeArray **dataTypes) {
    // A null requestedTypes is accepted together with a count of 0; the result is then an
    // allocated array without types.
    if (!client || !dataTypes || (requestedTypesSize > 0 && !requestedTypes)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    *dataTypes = nullptr;
    std::vector<Pending> types;
    std::unordered_set<std::string> seen;
    // Queues a type for reading unless it is in namespace 0, null, already known to the client or
    // queued before. Such ids count as success, so callers can pass any field type without
    // checking it first.
    auto want = [&](const UA_NodeId &id) -> UA_StatusCode {
        if (id.namespaceIndex == 0 || UA_NodeId_isNull(&id) || UA_Client_findDataType(client, &id))
            return UA_STATUSCODE_GOOD;
        if (!seen.insert(key(id)).second) return UA_STATUSCODE_GOOD;
        // Checked after the duplicate test, so a repeated id passes even when the list is full.
        // One new type beyond the limit fails the whole call.
        if (types.size() >= UA_REMOTEDATATYPES_MAXTYPES) return UA_STATUSCODE_BADOUTOFRANGE;
        Pending p;
        UA_QualifiedName_init(&p.name);
        UA_ExtensionObject_init(&p.definition);
        UA_StatusCode res = UA_NodeId_copy(&id, &p.id);
        // The element is added even if copying the NodeId failed, which leaves all cleanup to
        // release.
        types.push_back(p);
        return res;
    };
    auto release = [&]() {
        for (Pending &p : types) {
            UA_NodeId_clear(&p.id);
            UA_QualifiedName_clear(&p.name);
            UA_ExtensionObject_clear(&p.definition);
        }
    };

    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (size_t i = 0; res == UA_STATUSCODE_GOOD && i < requestedTypesSize; ++i) res = want(requestedTypes[i]);
    // Read in rounds: each round's structures name the field types of the next.
    size_t done = 0;
    while (res == UA_STATUSCODE_GOOD && done < types.size()) {
        size_t from = done;
        res = readDefinitions(client, types, from);
        // Fixed before the loop, since want appends to types while it runs. If A has a field of
        // type B and B one of type C, the rounds read A, then B, then C, and the loop ends once a
        // round adds nothing.
        done = types.size();
        for (size_t i = from; res == UA_STATUSCODE_GOOD && i < done; ++i) {
            if (types[i].kind == Kind::Structure) {
                // The definition lives on the heap, so def stays valid when want makes the vector
                // grow. A reference to types[i] would not, which is why the elements are indexed
                // anew each time.
                auto *def = static_cast<UA_StructureDefinition *>(types[i].definition.content.decoded.data);
                for (size_t f = 0; res == UA_STATUSCODE_GOOD && f < def->fieldsSize; ++f)
                    if (!UA_NodeId_equal(&def->fields[f].dataType, &types[i].id)) res = want(def->fields[f].dataType);
            } else if (types[i].kind == Kind::Simple) {
                res = builtInOf(client, types[i].id, &types[i].builtIn);
            }
        }
    }
    if (res != UA_STATUSCODE_GOOD) {
        release();
        return res;
    }

    auto *array = static_cast<UA_DataTypeArray *>(std::calloc(1, sizeof(UA_DataTypeArray)));
    // For an empty list no slots are allocated, because calloc with a count of 0 may return null
    // and would look like a lack of memory. Otherwise there is room for every type, so slots never
    // move and built types can be pointed to.
    auto *slots = types.empty() ? nullptr : static_cast<UA_DataType *>(std::calloc(types.size(), sizeof(UA_DataType)));
    if (!array || (!types.empty() && !slots)) {
        std::free(array);
        std::free(slots);
        release();
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    array->types = slots;
    // The built types first, then the client's own custom types resolve member types.
    UA_DataTypeArray chain = {UA_Client_getConfig(client)->customDataTypes, 0, slots};
    std::vector<bool> built(types.size(), false);
    bool progress = true;
    // Repeats passes until one builds nothing. For A, B where A needs B, the first pass fails on A
    // and puts B in slot 0, and the second puts A in slot 1. The finished array thus has
    // dependencies ahead of their users.
    while (progress) {
        progress = false;
        for (size_t i = 0; i < types.size(); ++i) {
            // A simple type without a built-in number cannot be described and is left out of the
            // result.
            if (built[i] || (types[i].kind == Kind::Simple && types[i].builtIn == 0)) continue;
            // Limits lookups to the slots already built. A failed attempt does not advance
            // typesSize, so the next type is built in the same slot.
            chain.typesSize = array->typesSize;
            if (buildOne(types[i], &slots[array->typesSize], &chain) == UA_STATUSCODE_GOOD) {
                built[i] = true;
                ++array->typesSize;
                progress = true;
            }
        }
    }
    // The descriptions borrowed names and definitions from types, so this may run only after the
    // last buildOne.
    release();
    *dataTypes = array;
    // Types that could not be built do not fail the call. The array may hold fewer types than were
    // requested, and the caller has to look up what it needs.
    return UA_STATUSCODE_GOOD;
}
