// Attribute access: reading and writing every attribute with the checks a client sees (access
// levels, write masks, role permissions, data type and value rank, index ranges). The Read and Write
// services are in attribute_services.cpp.
#include "server/server_internal.hpp"

#include <cstdlib>
#include <cstring>

using namespace ua::server;

namespace {

// Bits of a role's permissions field, tested against the mask that sessionPermissions returns. Two
// further bits, 0x4 and 0x1000, are tested as plain numbers in writeAttribute and in the
// UserExecutable read.
constexpr UA_UInt32 permRead = 0x20, permWrite = 0x40, permBrowse = 0x1;
// AccessRestrictions bits.
constexpr UA_UInt16 restrictSigning = 0x1, restrictEncryption = 0x2, restrictBrowse = 0x8;

// Matches one exact numeric id in namespace 0. Subtypes do not match, so callers that accept
// derived types use isSubtypeOf instead.
bool isNs0(const UA_NodeId &id, UA_UInt32 num) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == num;
}

// ---- index ranges -----------------------------------------------------------------------------

struct RangeGuard {
    // Starts with a null dimensions pointer, so the destructor has nothing to free when no range
    // was parsed. A copy of the guard would free the same array twice, so it is passed by
    // reference only.
    UA_NumericRange range{};
    ~RangeGuard() {
        if (range.dimensions) std::free(range.dimensions); // most reads have no range
    }
};

// Whatever the parser reports, the caller gets one status code. The parsed dimensions belong to g,
// so they are released when the caller returns, on early exits too.
UA_StatusCode parseRange(const UA_String &text, RangeGuard &g) {
    return UA_NumericRange_parse(&g.range, text) == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD
                                                                       : UA_STATUSCODE_BADINDEXRANGEINVALID;
}

// Dimensions of the array value (one dimension of arrayLength when none are given).
std::vector<size_t> dimsOf(const UA_Variant &v) {
    // A matrix is stored flat, with its shape in arrayDimensions. An array without a shape counts
    // as one dimension, so an empty array gives {0} and any lower bound then falls outside it.
    if (v.arrayDimensionsSize > 0)
        return std::vector<size_t>(v.arrayDimensions, v.arrayDimensions + v.arrayDimensionsSize);
    return {v.arrayLength};
}

// Calls f(sourceIndex) for every element the range selects, row-major.
template <typename F>
void forEachIndex(const std::vector<size_t> &dims, const std::vector<size_t> &lo, const std::vector<size_t> &hi,
                  F &&f) {
    size_t n = dims.size();
    // idx works like an odometer: it starts at the lower bounds, the last dimension turns fastest,
    // and both bounds are inclusive. With dims {3,4}, lo {1,1} and hi {2,2} the callback gets 5,
    // 6, 9 and 10.
    std::vector<size_t> idx(lo);
    for (;;) {
        size_t flat = 0;
        // Row-major position by Horner's scheme: index {2,1} in dims {3,4} becomes (0 * 3 + 2) * 4
        // + 1 = 9.
        for (size_t d = 0; d < n; d++) flat = flat * dims[d] + idx[d];
        f(flat);
        size_t d = n;
        while (d > 0) {
            d--;
            // Finds the rightmost index that can still grow, raises it and resets those to its
            // right to their lower bounds. When even dimension 0 is at its upper bound, the walk
            // is over.
            if (idx[d] < hi[d]) {
                idx[d]++;
                for (size_t e = d + 1; e < n; e++) idx[e] = lo[e];
                break;
            }
            if (d == 0) return;
        }
        // Without dimensions the inner loop does not run and nothing else would end the outer one.
        // The callback has then been called once, with index 0.
        if (n == 0) return;
    }
}

// Builds in dst an independent copy of the selected part. An upper bound past the end is cut to
// the last element, while a lower bound past the end is an error. setRange, used for writes, is
// stricter about the upper bound.
UA_StatusCode copyRange(const UA_Variant &src, UA_Variant *dst, const UA_NumericRange &range) {
    const UA_DataType *type = src.type;
    if (!type) return UA_STATUSCODE_BADINDEXRANGENODATA;
    if (UA_Variant_isScalar(&src)) {
        // A range of a String or ByteString scalar selects characters / bytes.
        if ((type->typeKind == UA_DATATYPEKIND_STRING || type->typeKind == UA_DATATYPEKIND_BYTESTRING) &&
            range.dimensionsSize == 1) {
            auto *s = static_cast<const UA_String *>(src.data);
            UA_UInt32 lo = range.dimensions[0].min, hi = range.dimensions[0].max;
            // An empty string has no valid lower bound, so any range on it ends here. This also
            // keeps length - 1 below from wrapping around.
            if (lo >= s->length) return UA_STATUSCODE_BADINDEXRANGENODATA;
            if (hi >= s->length) hi = static_cast<UA_UInt32>(s->length - 1);
            // part only points into the source string, and the scalar copy below makes the owned
            // result. For "hello" and range 1:3 it has length 3 and starts at the first 'e',
            // giving "ell". The positions count bytes, not characters of a multi-byte encoding.
            UA_String part{hi - lo + 1, s->data + lo};
            return UA_Variant_setScalarCopy(dst, &part, type);
        }
        return UA_STATUSCODE_BADINDEXRANGENODATA;
    }
    std::vector<size_t> dims = dimsOf(src);
    // The range needs one entry for each dimension of the value: a matrix cannot be addressed by a
    // flat index.
    if (range.dimensionsSize != dims.size()) return UA_STATUSCODE_BADINDEXRANGENODATA;
    std::vector<size_t> lo(dims.size()), hi(dims.size());
    size_t count = 1;
    for (size_t d = 0; d < dims.size(); d++) {
        lo[d] = range.dimensions[d].min;
        hi[d] = range.dimensions[d].max;
        // Checked before hi is cut to size: with lo inside the dimension, the cut value cannot
        // drop below lo and the count stays positive. For length 5, range 3:9 becomes 3:4 and adds
        // a factor of 2.
        if (lo[d] >= dims[d]) return UA_STATUSCODE_BADINDEXRANGENODATA;
        if (hi[d] >= dims[d]) hi[d] = dims[d] - 1;
        count *= hi[d] - lo[d] + 1;
    }
    auto *out = static_cast<UA_Byte *>(UA_Array_new(count, type));
    if (!out) return UA_STATUSCODE_BADOUTOFMEMORY;
    size_t k = 0;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // flat jumps through the source while k counts upwards without gaps, so the selected elements
    // end up packed in out. The walk goes on after a failed copy, and only the first error is
    // kept.
    forEachIndex(dims, lo, hi, [&](size_t flat) {
        const UA_StatusCode r =
            UA_copy(static_cast<const UA_Byte *>(src.data) + flat * type->memSize, out + (k++) * type->memSize, type);
        if (res == UA_STATUSCODE_GOOD) res = r;
    });
    if (res != UA_STATUSCODE_GOOD) {
        UA_Array_delete(out, count, type);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // From here dst owns out, so the error path below clears the variant instead of deleting the
    // array itself.
    UA_Variant_setArray(dst, out, count, type);
    // The result of a matrix range stays a matrix with the reduced shape: range 1:2,1:2 on a 3 by
    // 4 matrix gives dimensions {2,2}. A one-dimensional result needs only arrayLength.
    if (dims.size() > 1) {
        dst->arrayDimensions = static_cast<UA_UInt32 *>(UA_Array_new(dims.size(), &UA_TYPES[UA_TYPES_UINT32]));
        if (!dst->arrayDimensions) {
            UA_Variant_clear(dst);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        dst->arrayDimensionsSize = dims.size();
        for (size_t d = 0; d < dims.size(); d++) dst->arrayDimensions[d] = static_cast<UA_UInt32>(hi[d] - lo[d] + 1);
    }
    return UA_STATUSCODE_GOOD;
}

// Writes the elements of src into the range of target (same type, exactly the range's size).
UA_StatusCode setRange(UA_Variant *target, const UA_Variant &src, const UA_NumericRange &range) {
    // Substrings can be read through a range but not written: a scalar target is refused, String
    // and ByteString included. A target without a value has no elements to replace either.
    if (!target->type || UA_Variant_isScalar(target)) return UA_STATUSCODE_BADINDEXRANGENODATA;
    // Types are compared by descriptor pointer, so there is no conversion and no subtype matching
    // here. The elements are copied using the target's memSize, which is only valid when both
    // sides share the type.
    if (src.type != target->type || UA_Variant_isScalar(&src)) return UA_STATUSCODE_BADTYPEMISMATCH;
    std::vector<size_t> dims = dimsOf(*target);
    if (range.dimensionsSize != dims.size()) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    std::vector<size_t> lo(dims.size()), hi(dims.size());
    size_t count = 1;
    for (size_t d = 0; d < dims.size(); d++) {
        lo[d] = range.dimensions[d].min;
        hi[d] = range.dimensions[d].max;
        // No cutting to size as in copyRange: a range that reaches past the end is refused, since
        // writing cannot enlarge the array and dropping some of the client's elements would go
        // unnoticed.
        if (hi[d] >= dims[d]) return UA_STATUSCODE_BADINDEXRANGENODATA;
        count *= hi[d] - lo[d] + 1;
    }
    // Only the total is compared, not the shape of src. A 2 by 2 range takes any source array of
    // four elements, which are read in flat order.
    if (count != src.arrayLength) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    const UA_DataType *type = target->type;
    size_t k = 0;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    forEachIndex(dims, lo, hi, [&](size_t flat) {
        void *dst = static_cast<UA_Byte *>(target->data) + flat * type->memSize;
        // The old element may own memory, which UA_copy would overwrite without freeing. After a
        // failure part of the target has been replaced, so the caller works on its own copy of the
        // node's value and discards it on error.
        UA_clear(dst, type);
        const UA_StatusCode r = UA_copy(static_cast<const UA_Byte *>(src.data) + (k++) * type->memSize, dst, type);
        if (res == UA_STATUSCODE_GOOD) res = r;
    });
    return res == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// ---- attribute values --------------------------------------------------------------------------

bool attributeExists(UA_NodeClass nc, UA_UInt32 attr) {
    // Decides by node class alone. readAttribute can still report an attribute as invalid later,
    // as it does for a DataTypeDefinition that is not set.
    switch (attr) {
    case UA_ATTRIBUTEID_NODEID:
    case UA_ATTRIBUTEID_NODECLASS:
    case UA_ATTRIBUTEID_BROWSENAME:
    case UA_ATTRIBUTEID_DISPLAYNAME:
    case UA_ATTRIBUTEID_DESCRIPTION:
    case UA_ATTRIBUTEID_WRITEMASK:
    case UA_ATTRIBUTEID_USERWRITEMASK:
    case UA_ATTRIBUTEID_ROLEPERMISSIONS:
    case UA_ATTRIBUTEID_USERROLEPERMISSIONS:
    case UA_ATTRIBUTEID_ACCESSRESTRICTIONS: return true;
    case UA_ATTRIBUTEID_ISABSTRACT:
        return nc == UA_NODECLASS_OBJECTTYPE || nc == UA_NODECLASS_VARIABLETYPE || nc == UA_NODECLASS_REFERENCETYPE ||
               nc == UA_NODECLASS_DATATYPE;
    case UA_ATTRIBUTEID_SYMMETRIC:
    case UA_ATTRIBUTEID_INVERSENAME: return nc == UA_NODECLASS_REFERENCETYPE;
    case UA_ATTRIBUTEID_CONTAINSNOLOOPS: return nc == UA_NODECLASS_VIEW;
    case UA_ATTRIBUTEID_EVENTNOTIFIER: return nc == UA_NODECLASS_OBJECT || nc == UA_NODECLASS_VIEW;
    case UA_ATTRIBUTEID_VALUE:
    case UA_ATTRIBUTEID_DATATYPE:
    case UA_ATTRIBUTEID_VALUERANK:
    // Variable types carry these four as well, for the default value and its shape, but none of
    // the access level attributes below.
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS: return nc == UA_NODECLASS_VARIABLE || nc == UA_NODECLASS_VARIABLETYPE;
    case UA_ATTRIBUTEID_ACCESSLEVEL:
    case UA_ATTRIBUTEID_USERACCESSLEVEL:
    case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
    case UA_ATTRIBUTEID_HISTORIZING:
    case UA_ATTRIBUTEID_ACCESSLEVELEX: return nc == UA_NODECLASS_VARIABLE;
    case UA_ATTRIBUTEID_EXECUTABLE:
    case UA_ATTRIBUTEID_USEREXECUTABLE: return nc == UA_NODECLASS_METHOD;
    case UA_ATTRIBUTEID_DATATYPEDEFINITION: return nc == UA_NODECLASS_DATATYPE;
    default: return false;
    }
}

template <typename T>
UA_StatusCode scalar(UA_DataValue *out, const T &v, const UA_DataType *type) {
    // Makes a deep copy, so the result does not depend on the node afterwards. hasValue is set
    // only if the copy worked; readAttribute turns a failure into a status.
    UA_StatusCode res = UA_Variant_setScalarCopy(&out->value, &v, type);
    out->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

bool sessionHasRole(const Session *session, const UA_NodeId &role) {
    for (auto &r : session->roles)
        if (UA_NodeId_equal(&r, &role)) return true;
    return false;
}

// The write-mask bit of a (non-value) attribute.
UA_UInt32 writeMaskBit(UA_UInt32 attr) {
    // The values are those of the OPC UA AttributeWriteMask. An attribute that maps to 0 (the node
    // id, the node class and the per-user attributes) cannot be written by anyone, as
    // writeAttribute refuses it before it looks at the session.
    switch (attr) {
    case UA_ATTRIBUTEID_ACCESSLEVEL: return 0x1;
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS: return 0x2;
    case UA_ATTRIBUTEID_BROWSENAME: return 0x4;
    case UA_ATTRIBUTEID_CONTAINSNOLOOPS: return 0x8;
    case UA_ATTRIBUTEID_DATATYPE: return 0x10;
    case UA_ATTRIBUTEID_DESCRIPTION: return 0x20;
    case UA_ATTRIBUTEID_DISPLAYNAME: return 0x40;
    case UA_ATTRIBUTEID_EVENTNOTIFIER: return 0x80;
    case UA_ATTRIBUTEID_EXECUTABLE: return 0x100;
    case UA_ATTRIBUTEID_HISTORIZING: return 0x200;
    case UA_ATTRIBUTEID_INVERSENAME: return 0x400;
    case UA_ATTRIBUTEID_ISABSTRACT: return 0x800;
    case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL: return 0x1000;
    case UA_ATTRIBUTEID_SYMMETRIC: return 0x8000;
    case UA_ATTRIBUTEID_VALUERANK: return 0x80000;
    case UA_ATTRIBUTEID_WRITEMASK: return 0x100000;
    case UA_ATTRIBUTEID_VALUE: return 0x200000; // ValueForVariableType
    case UA_ATTRIBUTEID_DATATYPEDEFINITION: return 0x400000;
    case UA_ATTRIBUTEID_ROLEPERMISSIONS: return 0x800000;
    case UA_ATTRIBUTEID_ACCESSRESTRICTIONS: return 0x1000000;
    case UA_ATTRIBUTEID_ACCESSLEVELEX: return 0x2000000;
    default: return 0;
    }
}

// The access control callback can only take bits away from the node's own mask, since its answer
// is combined by AND. Without a callback, or for an admin session, the node's mask applies
// unchanged.
UA_UInt32 userWriteMask(UA_Server *server, Session *session, const Node *node) {
    if (session->admin) return node->writeMask;
    UA_UInt32 mask = node->writeMask;
    UA_AccessControl &ac = server->config.accessControl;
    if (ac.getUserRightsMask)
        mask &= ac.getUserRightsMask(server, &ac, &session->sessionId, session->context, &node->nodeId, node->context);
    return mask;
}

// perms: the session's permissions on the node (sessionPermissions).
void readValue(UA_Server *server, Session *session, Node *node, const UA_ReadValueId &item, UA_TimestampsToReturn ts,
               UA_DataValue *out, AsyncArm *async, ReadBorrows *borrows, UA_UInt32 perms) {
    // Errors go into out as a status and are not returned. readAttribute therefore still treats
    // the read as answered and applies the timestamp rules to it.
    RangeGuard rg;
    bool hasRange = item.indexRange.length > 0;
    if (hasRange && parseRange(item.indexRange, rg) != UA_STATUSCODE_GOOD) {
        out->hasStatus = true;
        out->status = UA_STATUSCODE_BADINDEXRANGEINVALID;
        return;
    }
    // Only variables have access levels. The value of a variable type is readable to whoever
    // passed the checks in readAttribute.
    if (node->nodeClass == UA_NODECLASS_VARIABLE && !session->admin) {
        if (!(userAccessLevel(server, session, node, perms) & UA_ACCESSLEVELMASK_CURRENTREAD)) {
            out->hasStatus = true;
            // If the node itself does not allow reading, the client learns that nobody can read
            // it. If only this session is held back, the answer is an access denial.
            out->status = (node->accessLevel & UA_ACCESSLEVELMASK_CURRENTREAD) ? UA_STATUSCODE_BADUSERACCESSDENIED
                                                                               : UA_STATUSCODE_BADNOTREADABLE;
            return;
        }
        if (!(perms & permRead)) {
            out->hasStatus = true;
            out->status = UA_STATUSCODE_BADUSERACCESSDENIED;
            return;
        }
    }
    bool sourceTs = ts == UA_TIMESTAMPSTORETURN_SOURCE || ts == UA_TIMESTAMPSTORETURN_BOTH;
    if (node->nodeClass == UA_NODECLASS_VARIABLE && node->hasDataSource) {
        if (!node->dataSource.read) {
            out->hasStatus = true;
            out->status = UA_STATUSCODE_BADNOTREADABLE;
            return;
        }
        // User code may change or delete nodes whose values earlier results still point at. The
        // borrowed results have to be dealt with before the callback runs, not after it.
        ReadBorrows::beforeUserCode(borrows);
        UA_NodeId nodeId = node->nodeId;
        // Arming comes before the callback and settling after it, so the operation is already
        // prepared while the callback runs. Both work on the same out.
        if (async) armAsync(server, *async, out);
        UA_StatusCode res = node->dataSource.read(server, &session->sessionId, session->context, &nodeId, node->context,
                                                  sourceTs, hasRange ? &rg.range : nullptr, out);
        if (async && settleAsync(server, *async, out, res)) return; // the answer comes later, into out
        // Reached when the source wants to answer later but the caller offers no way to wait for
        // it, for example when async is null. The result becomes a plain error, so out is not left
        // half filled.
        if (res == UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY) {
            UA_DataValue_clear(out);
            out->hasStatus = true;
            out->status = UA_STATUSCODE_BADWAITINGFORRESPONSE;
            return;
        }
        // Drops whatever the source put into out before it failed, so that the client sees the
        // status alone.
        if (res != UA_STATUSCODE_GOOD) {
            UA_DataValue_clear(out);
            out->hasStatus = true;
            out->status = res;
        }
        // A data source fills in value, status and timestamps itself and has been given the range.
        // Nothing from node->value is mixed in.
        return;
    }
    if (node->nodeClass == UA_NODECLASS_VARIABLE && node->valueCallback.onRead) {
        ReadBorrows::beforeUserCode(borrows);
        UA_NodeId nodeId;
        // A deep copy, because the callback may delete the node and the id inside it. The copy is
        // still needed to look the node up again.
        UA_NodeId_copy(&node->nodeId, &nodeId);
        node->valueCallback.onRead(server, &session->sessionId, session->context, &nodeId, node->context,
                                   hasRange ? &rg.range : nullptr, &node->value);
        // The old pointer must not be used after the callback. The fresh lookup gives the current
        // node, or null if the callback removed it.
        node = server->nodes.get(nodeId);
        UA_NodeId_clear(&nodeId);
        if (!node) {
            out->hasStatus = true;
            out->status = UA_STATUSCODE_BADNODEIDUNKNOWN;
            return;
        }
    }
    const UA_DataValue &v = node->value;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // A range produces a new, smaller value and cannot be borrowed. A node without a value fails
    // here with BadIndexRangeNoData, because its variant has no type.
    if (hasRange) {
        res = copyRange(v.value, &out->value, rg.range);
        out->hasValue = res == UA_STATUSCODE_GOOD;
    } else if (v.hasValue && borrows) {
        // Avoids the deep copy, which matters for large arrays: the result points into the node
        // until the answer is finished or materialize is called.
        borrows->share(out, v.value);
    } else if (v.hasValue) {
        res = UA_Variant_copy(&v.value, &out->value);
        out->hasValue = res == UA_STATUSCODE_GOOD;
    }
    if (res != UA_STATUSCODE_GOOD) {
        out->hasStatus = true;
        out->status = res;
        return;
    }
    // Status and source timestamp are passed on even when the node holds no value. The server
    // timestamp is left to readAttribute, which sets it when the client asks for it.
    if (v.hasStatus) {
        out->hasStatus = true;
        out->status = v.status;
    }
    if (v.hasSourceTimestamp) {
        out->hasSourceTimestamp = true;
        out->sourceTimestamp = v.sourceTimestamp;
        out->hasSourcePicoseconds = v.hasSourcePicoseconds;
        out->sourcePicoseconds = v.sourcePicoseconds;
    }
}

// Whether the variable holds structures (by its data type, or by the value when that is abstract).
bool isStructured(UA_Server *server, const Node *node, const UA_Variant &value) {
    if (isSubtypeOf(server, node->dataType, UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE))) return true;
    // An empty value tells nothing about an abstract data type, so it does not count as
    // structured.
    if (!value.type) return false;
    switch (value.type->typeKind) {
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION:
    case UA_DATATYPEKIND_EXTENSIONOBJECT: return true;
    default: return false;
    }
}

} // namespace

namespace ua::server {

bool accessRestrictionsMet(const Session *session, const Node *node) {
    if (session->admin) return true;
    UA_UInt16 r = node->accessRestrictions;
    // Signing and encryption are tested separately: mode Sign satisfies 0x1 but not 0x2, while
    // SignAndEncrypt satisfies both.
    if ((r & restrictEncryption) && session->securityMode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) return false;
    if ((r & restrictSigning) && session->securityMode != UA_MESSAGESECURITYMODE_SIGN &&
        session->securityMode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT)
        return false;
    return true; // SessionRequired: every access here is through a session
}

// Combines the grants of all the session's matching roles by OR: 0x21 from one role and 0x41 from
// another give 0x61. A session with no matching role gets 0, which hides the node, as
// readAttribute and writeAttribute then answer that it is unknown.
UA_UInt32 sessionPermissions(UA_Server *server, Session *session, const Node *node) {
    if (session->admin) return 0xFFFFFFFF;
    UA_UInt32 perms = 0;
    // A null pointer means that the node has no permission list and everything is granted. The
    // size is not looked at, so a non-null list with no entries grants nothing.
    if (!node->rolePermissions || (session->anonymous && server->config.allPermissionsForAnonymous))
        perms = 0xFFFFFFFF;
    else
        for (size_t i = 0; i < node->rolePermissionsSize; i++)
            if (sessionHasRole(session, node->rolePermissions[i].roleId)) perms |= node->rolePermissions[i].permissions;
    // Unmet restrictions leave Browse alone, unless they apply to browsing too.
    if (!accessRestrictionsMet(session, node)) perms &= (node->accessRestrictions & restrictBrowse) ? 0u : permBrowse;
    // With unmet restrictions at most Browse is left. The node then stays visible, and its value
    // is refused because of the security mode instead of appearing not to exist.
    return perms;
}

// For callers that have not worked out the permissions yet. The admin test comes first and saves
// the role lookup.
UA_Byte userAccessLevel(UA_Server *server, Session *session, const Node *node) {
    return session->admin ? node->accessLevel
                          : userAccessLevel(server, session, node, sessionPermissions(server, session, node));
}

// Starts from the node's level and only removes bits, through the callback and then through
// missing permissions. Level 0x03 with permissions 0x21 ends as 0x01, readable but not writable,
// if the callback leaves it alone. Bits other than current read and write do not depend on perms.
UA_Byte userAccessLevel(UA_Server *server, Session *session, const Node *node, UA_UInt32 perms) {
    UA_Byte level = node->accessLevel;
    if (session->admin) return level;
    UA_AccessControl &ac = server->config.accessControl;
    if (ac.getUserAccessLevel)
        level &=
            ac.getUserAccessLevel(server, &ac, &session->sessionId, session->context, &node->nodeId, node->context);
    if (!(perms & permRead)) level &= static_cast<UA_Byte>(~UA_ACCESSLEVELMASK_CURRENTREAD);
    if (!(perms & permWrite)) level &= static_cast<UA_Byte>(~UA_ACCESSLEVELMASK_CURRENTWRITE);
    return level;
}

// Tests the type first, then the number of dimensions, then their lengths. It serves writes of a
// value as well as changes of DataType and ValueRank, where the stored value is tested against the
// new setting.
UA_StatusCode checkValueType(UA_Server *server, const UA_NodeId &dataType, UA_Int32 valueRank,
                             const std::vector<UA_UInt32> &arrayDimensions, bool hasArrayDimensions,
                             const UA_Variant &value) {
    // An empty variant fits any type and rank. This also guards the use of value.type below.
    if (UA_Variant_isEmpty(&value)) return UA_STATUSCODE_GOOD;
    const UA_NodeId &vt = value.type->typeId;
    // The direction matters: the value's type must be the declared type or derived from it. The
    // cases that follow are exceptions for values whose own type does not show this relation.
    bool typeOk = isNs0(dataType, UA_NS0ID_BASEDATATYPE) || isSubtypeOf(server, vt, dataType);
    if (!typeOk && vt.namespaceIndex == 0 && vt.identifier.numeric == UA_NS0ID_INT32 &&
        isSubtypeOf(server, dataType, UA_NODEID_NUMERIC(0, UA_NS0ID_ENUMERATION)))
        typeOk = true; // enumerations travel as Int32
    if (!typeOk && value.type == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] &&
        isSubtypeOf(server, dataType, UA_NODEID_NUMERIC(0, UA_NS0ID_STRUCTURE)))
        typeOk = true; // structures of types the server has no descriptor for
    if (!typeOk && value.type == &UA_TYPES[UA_TYPES_BYTESTRING] && isNs0(dataType, UA_NS0ID_BYTE) && valueRank >= 0)
        typeOk = true; // a ByteString stands for a Byte array
    if (!typeOk) {
        // A simple subtype of a built-in type is written with its base type.
        const UA_DataType *known = findType(server, dataType);
        if (known && known->typeKind == value.type->typeKind && UA_DataType_isBuiltin(known)) typeOk = true;
    }
    if (!typeOk) return UA_STATUSCODE_BADTYPEMISMATCH;
    bool isScalar = UA_Variant_isScalar(&value);
    // 0 stands for a scalar. An array without explicit dimensions counts as 1, so a flat array
    // does not match rank 2 even if its length would fit.
    size_t dims = isScalar ? 0 : (value.arrayDimensionsSize > 0 ? value.arrayDimensionsSize : 1);
    // The ByteString is a scalar variant but stands for a Byte array, so it has to count as one
    // dimension or the ranks 0 and 1 would reject it.
    if (value.type == &UA_TYPES[UA_TYPES_BYTESTRING] && isNs0(dataType, UA_NS0ID_BYTE)) dims = 1;
    // Negative ranks and 0 are classes of shapes: -3 is scalar or one dimension, -2 anything, -1
    // scalar only, 0 any array. A positive rank is the exact number of dimensions.
    switch (valueRank) {
    case -3:
        if (dims > 1) return UA_STATUSCODE_BADTYPEMISMATCH;
        break;
    case -2: break;
    case -1:
        if (dims != 0) return UA_STATUSCODE_BADTYPEMISMATCH;
        break;
    case 0:
        if (dims == 0) return UA_STATUSCODE_BADTYPEMISMATCH;
        break;
    default:
        if (valueRank > 0 && dims != static_cast<size_t>(valueRank)) return UA_STATUSCODE_BADTYPEMISMATCH;
    }
    // The node's dimensions are upper limits, and 0 means no limit. With limits {3,0} a value of
    // shape {2,9} passes and one of {4,1} fails. If the number of limits differs from the value's
    // dimensions, they are not applied.
    if (hasArrayDimensions && dims > 0 && arrayDimensions.size() == dims) {
        std::vector<size_t> vd =
            value.arrayDimensionsSize
                ? std::vector<size_t>(value.arrayDimensions, value.arrayDimensions + value.arrayDimensionsSize)
                : std::vector<size_t>{value.arrayLength};
        for (size_t d = 0; d < dims; d++)
            if (arrayDimensions[d] != 0 && vd[d] > arrayDimensions[d]) return UA_STATUSCODE_BADTYPEMISMATCH;
    }
    return UA_STATUSCODE_GOOD;
}

void ReadBorrows::share(UA_DataValue *out, const UA_Variant &value) {
    // Member by member: a copy of the whole variant compiles to a string move that costs more.
    out->value.type = value.type;
    // Marks the data as not owned, so clearing the result leaves the node's memory alone. It is
    // also how materialize and verify recognise an entry that is still borrowed.
    out->value.storageType = UA_VARIANT_DATA_NODELETE;
    out->value.arrayLength = value.arrayLength;
    out->value.data = value.data;
    out->value.arrayDimensionsSize = value.arrayDimensionsSize;
    out->value.arrayDimensions = value.arrayDimensions;
    out->hasValue = true;
    // Keeps the address of the result, so the result must not move or be freed while it is listed
    // here.
    shared_.push_back(out);
}

// Replaces the borrowed values by deep copies of their own, after which the nodes may change
// freely. It has to run while the nodes are still unchanged, since it reads through the borrowed
// pointers.
void ReadBorrows::materialize() {
    for (UA_DataValue *dv : shared_) {
        if (dv->value.storageType != UA_VARIANT_DATA_NODELETE) continue; // cleared since it was shared
        UA_Variant copy;
        if (UA_Variant_copy(&dv->value, &copy) != UA_STATUSCODE_GOOD) {
            UA_DataValue_clear(dv); // borrowed: frees nothing of the node's
            dv->hasStatus = true;
            dv->status = UA_STATUSCODE_BADOUTOFMEMORY;
            continue;
        }
        // Plain assignment is enough: the old variant owned nothing, and the new one takes over
        // the copy along with its ownership.
        dv->value = copy;
    }
    // Forgets the entries, so results shared later start a new list and a second call has nothing
    // to do.
    shared_.clear();
}

void ReadBorrows::verify([[maybe_unused]] UA_Server *server, [[maybe_unused]] const UA_ReadValueId *items,
                         [[maybe_unused]] const UA_DataValue *results) const {
#if ZO_CHECK_INVARIANTS
    for (const UA_DataValue *dv : shared_) {
        if (dv->value.storageType != UA_VARIANT_DATA_NODELETE) continue;
        // The distance from results gives the matching item, so items and results must be parallel
        // arrays and the shared results must be elements of results.
        const Node *node = server->nodes.get(items[dv - results].nodeId);
        // A node changed while its value was shared: user code ran without materialize().
        ZO_INVARIANT(node && node->value.value.data == dv->value.data &&
                     node->value.value.arrayDimensions == dv->value.arrayDimensions &&
                     node->value.value.arrayLength == dv->value.arrayLength);
    }
#endif
}

// Runs all checks first, then fills out by attribute, then adjusts the timestamps. Failures end up
// in out as a status. now may be 0, in which case the clock is read here; a caller with many items
// can pass one time for all of them. hash, if given, must be the hash of item.nodeId.
void readAttribute(UA_Server *server, Session *session, const UA_ReadValueId &item, UA_TimestampsToReturn ts,
                   UA_DataValue *out, AsyncArm *async, UA_DateTime now, ReadBorrows *borrows, const uint64_t *hash) {
    // Reset up front because the caller looks at kept to see whether the answer is still to come,
    // and the early returns below do not touch it.
    if (async) async->kept = false;
    Node *node = hash ? server->nodes.get(item.nodeId, *hash) : server->nodes.get(item.nodeId);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // Assigned inside the chain of conditions below, at the Browse test. Any check that fails
    // earlier returns before perms is used.
    UA_UInt32 perms = 0;
    if (!node)
        res = UA_STATUSCODE_BADNODEIDUNKNOWN;
    else if (!attributeExists(node->nodeClass, item.attributeId))
        res = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    else if (item.attributeId != UA_ATTRIBUTEID_VALUE && item.indexRange.length > 0)
        res = UA_STATUSCODE_BADINDEXRANGENODATA;
    else if (item.dataEncoding.name.length > 0 &&
             (item.attributeId != UA_ATTRIBUTEID_VALUE || item.dataEncoding.namespaceIndex != 0 ||
              !(item.dataEncoding.name.length == 14 &&
                std::memcmp(item.dataEncoding.name.data, "Default Binary", 14) == 0)))
        res = item.attributeId != UA_ATTRIBUTEID_VALUE ? UA_STATUSCODE_BADDATAENCODINGINVALID
                                                       : UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED;
    // Nearly every node has neither role permissions nor access restrictions: all is permitted.
    else if (!((perms = session->admin || (!node->rolePermissions && !node->accessRestrictions)
                            ? 0xFFFFFFFFu
                            : sessionPermissions(server, session, node)) &
               permBrowse))
        res = UA_STATUSCODE_BADNODEIDUNKNOWN;
    else if ((item.attributeId == UA_ATTRIBUTEID_VALUE || item.attributeId == UA_ATTRIBUTEID_ROLEPERMISSIONS) &&
             node->accessRestrictions && !accessRestrictionsMet(session, node))
        res = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT; // what Browse alone does not grant
    // These failures carry a status only, without a server timestamp, since the function returns
    // before the timestamps are handled.
    if (res != UA_STATUSCODE_GOOD) {
        out->hasStatus = true;
        out->status = res;
        return;
    }
    switch (item.attributeId) {
    case UA_ATTRIBUTEID_NODEID: res = scalar(out, node->nodeId, &UA_TYPES[UA_TYPES_NODEID]); break;
    case UA_ATTRIBUTEID_NODECLASS: res = scalar(out, node->nodeClass, &UA_TYPES[UA_TYPES_NODECLASS]); break;
    case UA_ATTRIBUTEID_BROWSENAME: res = scalar(out, node->browseName, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]); break;
    case UA_ATTRIBUTEID_DISPLAYNAME: res = scalar(out, node->displayName, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]); break;
    case UA_ATTRIBUTEID_DESCRIPTION:
        res = scalar(out, node->rare().description, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        break;
    case UA_ATTRIBUTEID_WRITEMASK: res = scalar(out, node->writeMask, &UA_TYPES[UA_TYPES_UINT32]); break;
    case UA_ATTRIBUTEID_USERWRITEMASK:
        res = scalar(out, userWriteMask(server, session, node), &UA_TYPES[UA_TYPES_UINT32]);
        break;
    case UA_ATTRIBUTEID_ISABSTRACT: res = scalar(out, node->isAbstract, &UA_TYPES[UA_TYPES_BOOLEAN]); break;
    case UA_ATTRIBUTEID_SYMMETRIC: res = scalar(out, node->symmetric, &UA_TYPES[UA_TYPES_BOOLEAN]); break;
    case UA_ATTRIBUTEID_INVERSENAME:
        res = scalar(out, node->rare().inverseName, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        break;
    case UA_ATTRIBUTEID_CONTAINSNOLOOPS: res = scalar(out, node->containsNoLoops, &UA_TYPES[UA_TYPES_BOOLEAN]); break;
    case UA_ATTRIBUTEID_EVENTNOTIFIER: res = scalar(out, node->eventNotifier, &UA_TYPES[UA_TYPES_BYTE]); break;
    case UA_ATTRIBUTEID_VALUE:
        readValue(server, session, node, item, ts, out, async, borrows, perms);
        // The operation now owns the right to fill out, possibly later. Neither the encoding check
        // nor the timestamp code may touch it any more.
        if (async && async->kept) return;
        // Applies only if the client named an encoding. A bad status from readValue is kept, and
        // the test also skips the node in the case where a read callback deleted it.
        if (item.dataEncoding.name.length > 0 && !(out->hasStatus && UA_StatusCode_isBad(out->status)) &&
            !isStructured(server, node, out->value)) {
            UA_DataValue_clear(out); // an encoding is chosen for structures only
            res = UA_STATUSCODE_BADDATAENCODINGINVALID;
        }
        break;
    case UA_ATTRIBUTEID_DATATYPE: res = scalar(out, node->dataType, &UA_TYPES[UA_TYPES_NODEID]); break;
    case UA_ATTRIBUTEID_VALUERANK: res = scalar(out, node->valueRank, &UA_TYPES[UA_TYPES_INT32]); break;
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
        if (node->hasArrayDimensions) {
            res = UA_Variant_setArrayCopy(&out->value, node->arrayDimensions.data(), node->arrayDimensions.size(),
                                          &UA_TYPES[UA_TYPES_UINT32]);
            // The sentinel marks an array that exists but has length 0. It keeps dimensions that
            // were set to an empty list apart from dimensions that were not set, which are
            // returned as a null array below.
            if (res == UA_STATUSCODE_GOOD && node->arrayDimensions.empty()) out->value.data = UA_EMPTY_ARRAY_SENTINEL;
            out->hasValue = res == UA_STATUSCODE_GOOD;
        } else {
            res = UA_Variant_setArrayCopy(&out->value, nullptr, 0, &UA_TYPES[UA_TYPES_UINT32]);
            out->hasValue = res == UA_STATUSCODE_GOOD;
        }
        break;
    case UA_ATTRIBUTEID_ACCESSLEVEL: res = scalar(out, node->accessLevel, &UA_TYPES[UA_TYPES_BYTE]); break;
    case UA_ATTRIBUTEID_USERACCESSLEVEL:
        res = scalar(out, userAccessLevel(server, session, node), &UA_TYPES[UA_TYPES_BYTE]);
        break;
    case UA_ATTRIBUTEID_ACCESSLEVELEX: {
        // The low eight bits come from accessLevel and the rest from the extended field: 0x103
        // with accessLevel 0x01 is reported as 0x101.
        UA_UInt32 ex = (node->accessLevelEx & 0xFFFFFF00u) | node->accessLevel;
        res = scalar(out, ex, &UA_TYPES[UA_TYPES_UINT32]);
        break;
    }
    case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
        res = scalar(out, node->minimumSamplingInterval, &UA_TYPES[UA_TYPES_DOUBLE]);
        break;
    case UA_ATTRIBUTEID_HISTORIZING: res = scalar(out, node->historizing, &UA_TYPES[UA_TYPES_BOOLEAN]); break;
    case UA_ATTRIBUTEID_EXECUTABLE: {
        bool ex = node->executable && node->rare().method; // without an implementation nothing runs
        res = scalar(out, ex, &UA_TYPES[UA_TYPES_BOOLEAN]);
        break;
    }
    case UA_ATTRIBUTEID_USEREXECUTABLE: {
        // The checks go from cheap to costly and stop at the first refusal, so the callback is not
        // asked about a method that cannot run anyway. An admin session skips the callback and the
        // permission bit, but not the need for an implementation.
        bool ex = node->executable && node->rare().method;
        if (!session->admin) {
            UA_AccessControl &ac = server->config.accessControl;
            if (ac.getUserExecutable)
                ex = ex && ac.getUserExecutable(server, &ac, &session->sessionId, session->context, &node->nodeId,
                                                node->context);
            ex = ex && (sessionPermissions(server, session, node) & 0x1000);
        }
        res = scalar(out, ex, &UA_TYPES[UA_TYPES_BOOLEAN]);
        break;
    }
    case UA_ATTRIBUTEID_DATATYPEDEFINITION:
        // The node class allows the attribute, but this data type has no definition. It is
        // reported like an attribute that does not exist.
        if (UA_Variant_isEmpty(&node->rare().dataTypeDefinition))
            res = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
        else {
            res = UA_Variant_copy(&node->rare().dataTypeDefinition, &out->value);
            out->hasValue = res == UA_STATUSCODE_GOOD;
        }
        break;
    case UA_ATTRIBUTEID_ROLEPERMISSIONS:
    case UA_ATTRIBUTEID_USERROLEPERMISSIONS: {
        // The list holds plain copies of the entries that still share memory with the node. It
        // frees nothing itself, and the array copy below makes the deep copy. The per-user
        // attribute is narrowed to the session's roles, except for an admin.
        std::vector<UA_RolePermissionType> list;
        for (size_t i = 0; i < node->rolePermissionsSize; i++)
            if (item.attributeId == UA_ATTRIBUTEID_ROLEPERMISSIONS || session->admin ||
                sessionHasRole(session, node->rolePermissions[i].roleId))
                list.push_back(node->rolePermissions[i]);
        res = UA_Variant_setArrayCopy(&out->value, list.data(), list.size(), &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        out->hasValue = res == UA_STATUSCODE_GOOD;
        break;
    }
    case UA_ATTRIBUTEID_ACCESSRESTRICTIONS:
        res = scalar(out, node->accessRestrictions, &UA_TYPES[UA_TYPES_UINT16]);
        break;
    default: res = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    }
    if (res != UA_STATUSCODE_GOOD) {
        // Removes a partly filled result so that the status stands alone.
        UA_DataValue_clear(out);
        out->hasStatus = true;
        out->status = res;
        return;
    }
    if (ts == UA_TIMESTAMPSTORETURN_SERVER || ts == UA_TIMESTAMPSTORETURN_BOTH) {
        out->hasServerTimestamp = true;
        out->serverTimestamp = now ? now : UA_DateTime_now();
    }
    // A value read has copied the source timestamp regardless of ts, and a data source may set
    // what it likes. Timestamps the client did not ask for are taken out here.
    if (ts == UA_TIMESTAMPSTORETURN_SERVER || ts == UA_TIMESTAMPSTORETURN_NEITHER) {
        out->hasSourceTimestamp = false;
        out->hasSourcePicoseconds = false;
    }
    if (ts == UA_TIMESTAMPSTORETURN_SOURCE || ts == UA_TIMESTAMPSTORETURN_NEITHER) {
        out->hasServerTimestamp = false;
        out->hasServerPicoseconds = false;
    }
}

namespace {

// The typed value of a write, or null for a type mismatch.
const void *scalarOf(const UA_DataValue &dv, const UA_DataType *type) {
    // The type must match exactly. The pointer returned leads into dv and is valid only as long as
    // the write request, so callers copy what they keep.
    if (!dv.hasValue || !UA_Variant_hasScalarType(&dv.value, type)) return nullptr;
    return dv.value.data;
}

// Checks access, then hands the value to the data source or builds the new value aside and swaps
// it in, and finally informs history and callback. A failure before the swap leaves the stored
// value as it was.
UA_StatusCode writeValueAttribute(UA_Server *server, Session *session, Node *node, const UA_WriteValue &wv,
                                  AsyncArm *async) {
    RangeGuard rg;
    bool hasRange = wv.indexRange.length > 0;
    if (hasRange && parseRange(wv.indexRange, rg) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    if (node->nodeClass == UA_NODECLASS_VARIABLE && !session->admin) {
        // As with reading, a node that is not writable for anyone gets a different answer from one
        // that is closed to this session.
        if (!(node->accessLevel & UA_ACCESSLEVELMASK_CURRENTWRITE)) return UA_STATUSCODE_BADNOTWRITABLE;
        if (!(userAccessLevel(server, session, node) & UA_ACCESSLEVELMASK_CURRENTWRITE))
            return UA_STATUSCODE_BADUSERACCESSDENIED;
        // Writing a status or a timestamp along with the value needs its own access level bit.
        // Without it the whole write is refused, not just that part.
        if ((wv.value.hasStatus && !(node->accessLevel & UA_ACCESSLEVELMASK_STATUSWRITE)) ||
            ((wv.value.hasSourceTimestamp || wv.value.hasServerTimestamp) &&
             !(node->accessLevel & UA_ACCESSLEVELMASK_TIMESTAMPWRITE)))
            return UA_STATUSCODE_BADWRITENOTSUPPORTED;
    }
    // Variable types have no access level, so their value is governed by the write mask.
    if (node->nodeClass == UA_NODECLASS_VARIABLETYPE && !session->admin &&
        !(userWriteMask(server, session, node) & writeMaskBit(UA_ATTRIBUTEID_VALUE)))
        return UA_STATUSCODE_BADNOTWRITABLE;
    if (!wv.value.hasValue) return UA_STATUSCODE_BADTYPEMISMATCH;
    // With a range the written piece alone says little about rank and length. For a stored value
    // the check is made below, on the merged result.
    if (!hasRange) {
        UA_StatusCode res = checkValueType(server, node->dataType, node->valueRank, node->arrayDimensions,
                                           node->hasArrayDimensions, wv.value.value);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    UA_NodeId nodeId;
    // The callbacks below get this copy, and the node is looked up by it after the history call.
    // It has to outlive the node, as user code may delete that.
    if (UA_NodeId_copy(&node->nodeId, &nodeId) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    struct IdGuard {
        UA_NodeId &id;
        ~IdGuard() { UA_NodeId_clear(&id); }
    } idGuard{nodeId};
    if (node->hasDataSource) {
        if (!node->dataSource.write) return UA_STATUSCODE_BADNOTWRITABLE;
        // On the heap because a write that completes later needs the value after this function,
        // and the client's request, are gone.
        UA_DataValue *copy = UA_DataValue_new();
        if (!copy || UA_DataValue_copy(&wv.value, copy) != UA_STATUSCODE_GOOD) {
            UA_DataValue_delete(copy);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        if (async) armAsync(server, *async, copy); // the operation frees the copy when it completes
        UA_StatusCode res = node->dataSource.write(server, &session->sessionId, session->context, &nodeId,
                                                   node->context, hasRange ? &rg.range : nullptr, copy);
        // True means that the operation has taken over the copy, so it must not be deleted here.
        // On the other path it is still ours and is freed just below.
        if (async && settleAsync(server, *async, copy, res)) return res;
        UA_DataValue_delete(copy);
        // The source wants to finish later, but there is no operation to wait for it. The copy has
        // already been freed, so the client gets an error instead of a pending result.
        if (res == UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY) return UA_STATUSCODE_BADWAITINGFORRESPONSE;
        return res;
    }
    UA_DataValue nv{};
    UA_StatusCode res;
    if (hasRange) {
        // The range is applied to a copy of the whole value. setRange may stop halfway, and the
        // check below may refuse the result; in both cases the node still has its old value.
        res = UA_DataValue_copy(&node->value, &nv);
        if (res == UA_STATUSCODE_GOOD) res = setRange(&nv.value, wv.value.value, rg.range);
        if (res == UA_STATUSCODE_GOOD)
            res = checkValueType(server, node->dataType, node->valueRank, node->arrayDimensions,
                                 node->hasArrayDimensions, nv.value);
        if (res == UA_STATUSCODE_GOOD) {
            // Status and source timestamp describe this write, so they replace what was copied
            // from the old value.
            nv.hasStatus = wv.value.hasStatus;
            nv.status = wv.value.status;
            nv.hasSourceTimestamp = wv.value.hasSourceTimestamp;
            nv.sourceTimestamp = wv.value.sourceTimestamp;
        }
    } else {
        res = UA_DataValue_copy(&wv.value, &nv);
    }
    if (res != UA_STATUSCODE_GOOD) {
        UA_DataValue_clear(&nv);
        return res;
    }
    UA_DateTime now = UA_DateTime_now();
    // A stored value carries both timestamps, and those the client left out get the time of the
    // write. The same reading of the clock is used, so the two agree when both are missing.
    if (!nv.hasSourceTimestamp) {
        nv.hasSourceTimestamp = true;
        nv.sourceTimestamp = now;
    }
    if (!nv.hasServerTimestamp) {
        nv.hasServerTimestamp = true;
        nv.serverTimestamp = now;
    }
    UA_DataValue_clear(&node->value);
    // Moves ownership of nv into the node. nv must not be cleared after this point.
    node->value = nv;
    node->inlineValue();
    if (UA_HistoryDatabase &hdb = server->config.historyDatabase; hdb.setValue) {
        hdb.setValue(server, hdb.context, &session->sessionId, session->context, &nodeId, node->historizing,
                     &node->value);
        // The history backend is user code and may have removed the node, so the pointer is
        // fetched again. If the node is gone the write still counts as done, since the value had
        // been stored.
        node = server->nodes.get(nodeId);
        if (!node) return UA_STATUSCODE_GOOD;
    }
    // Comes last, and node is not used after it, so the callback may delete the node. It sees the
    // whole stored value, with the range telling which part changed.
    if (node->valueCallback.onWrite)
        node->valueCallback.onWrite(server, &session->sessionId, session->context, &nodeId, node->context,
                                    hasRange ? &rg.range : nullptr, &node->value);
    return UA_STATUSCODE_GOOD;
}

} // namespace

// The order of checks decides what a client learns: a node it may not browse looks unknown, and
// one with unmet restrictions asks for a better security mode. Values then take their own path,
// while the other attributes go through the write mask.
UA_StatusCode writeAttribute(UA_Server *server, Session *session, const UA_WriteValue &wv, AsyncArm *async) {
    if (async) async->kept = false;
    Node *node = server->nodes.get(wv.nodeId);
    if (!node) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (!attributeExists(node->nodeClass, wv.attributeId)) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
    if (!session->admin && !(sessionPermissions(server, session, node) & permBrowse))
        return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (!accessRestrictionsMet(session, node)) return UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
    if (wv.attributeId == UA_ATTRIBUTEID_VALUE) return writeValueAttribute(server, session, node, wv, async);
    if (wv.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGENODATA;
    UA_UInt32 bit = writeMaskBit(wv.attributeId);
    // Holds for admin sessions too: an attribute without a mask bit is fixed or computed.
    if (bit == 0) return UA_STATUSCODE_BADNOTWRITABLE;
    if (!session->admin) {
        // The node's own mask is tested before the user's, so the client can tell an attribute
        // that is closed to everyone from one that is closed to it. The permission bit 0x4 is
        // required on top of both.
        if (!(node->writeMask & bit)) return UA_STATUSCODE_BADNOTWRITABLE;
        if (!(userWriteMask(server, session, node) & bit)) return UA_STATUSCODE_BADUSERACCESSDENIED;
        if (!(sessionPermissions(server, session, node) & 0x4)) return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    const UA_DataValue &dv = wv.value;
    auto get = [&](const UA_DataType *t) { return scalarOf(dv, t); };
    const void *p = nullptr;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    switch (wv.attributeId) {
    case UA_ATTRIBUTEID_BROWSENAME: {
        if (!(p = get(&UA_TYPES[UA_TYPES_QUALIFIEDNAME]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        auto *qn = static_cast<const UA_QualifiedName *>(p);
        if (qn->name.length == 0) return UA_STATUSCODE_BADBROWSENAMEINVALID;
        UA_QualifiedName copy;
        // The copy is made before the old name is released. If memory runs out, the node keeps its
        // name. The cases below follow the same order.
        if ((res = UA_QualifiedName_copy(qn, &copy)) != UA_STATUSCODE_GOOD) return res;
        UA_QualifiedName_clear(&node->browseName);
        node->browseName = copy;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_DISPLAYNAME:
    case UA_ATTRIBUTEID_DESCRIPTION:
    case UA_ATTRIBUTEID_INVERSENAME: {
        if (!(p = get(&UA_TYPES[UA_TYPES_LOCALIZEDTEXT]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        UA_LocalizedText *target = &node->displayName;
        if (wv.attributeId != UA_ATTRIBUTEID_DISPLAYNAME) {
            // Description and inverse name live in a separate part of the node that may have to be
            // allocated for writing, hence the null check. The display name is stored in the node
            // itself.
            Node::Rare *rare = node->rareForWrite();
            if (!rare) return UA_STATUSCODE_BADOUTOFMEMORY;
            target = wv.attributeId == UA_ATTRIBUTEID_DESCRIPTION ? &rare->description : &rare->inverseName;
        }
        UA_LocalizedText copy;
        if ((res = UA_LocalizedText_copy(static_cast<const UA_LocalizedText *>(p), &copy)) != UA_STATUSCODE_GOOD)
            return res;
        UA_LocalizedText_clear(target);
        *target = copy;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_WRITEMASK:
        if (!(p = get(&UA_TYPES[UA_TYPES_UINT32]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->writeMask = *static_cast<const UA_UInt32 *>(p);
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_ISABSTRACT:
    case UA_ATTRIBUTEID_SYMMETRIC:
    case UA_ATTRIBUTEID_CONTAINSNOLOOPS:
    case UA_ATTRIBUTEID_HISTORIZING:
    case UA_ATTRIBUTEID_EXECUTABLE: {
        if (!(p = get(&UA_TYPES[UA_TYPES_BOOLEAN]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        bool b = *static_cast<const UA_Boolean *>(p);
        switch (wv.attributeId) {
        case UA_ATTRIBUTEID_ISABSTRACT: node->isAbstract = b; break;
        case UA_ATTRIBUTEID_SYMMETRIC: node->symmetric = b; break;
        case UA_ATTRIBUTEID_CONTAINSNOLOOPS: node->containsNoLoops = b; break;
        case UA_ATTRIBUTEID_HISTORIZING: node->historizing = b; break;
        // The outer case list admits five attributes, so only Executable is left for the default.
        default: node->executable = b; break;
        }
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_EVENTNOTIFIER:
        if (!(p = get(&UA_TYPES[UA_TYPES_BYTE]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->eventNotifier = *static_cast<const UA_Byte *>(p);
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_ACCESSLEVEL:
        if (!(p = get(&UA_TYPES[UA_TYPES_BYTE]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->accessLevel = *static_cast<const UA_Byte *>(p);
        // Keeps the low byte of the extended level equal to accessLevel; the case below does it
        // the other way round. Both must be updated together, because access checks read
        // accessLevel only.
        node->accessLevelEx = (node->accessLevelEx & 0xFFFFFF00u) | node->accessLevel;
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_ACCESSLEVELEX:
        if (!(p = get(&UA_TYPES[UA_TYPES_UINT32]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->accessLevelEx = *static_cast<const UA_UInt32 *>(p);
        node->accessLevel = static_cast<UA_Byte>(node->accessLevelEx & 0xFF);
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
        if (!(p = get(&UA_TYPES[UA_TYPES_DOUBLE]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->minimumSamplingInterval = *static_cast<const UA_Double *>(p);
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_DATATYPE: {
        if (!(p = get(&UA_TYPES[UA_TYPES_NODEID]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        auto *id = static_cast<const UA_NodeId *>(p);
        Node *dt = server->nodes.get(*id);
        // The id must name an existing node of class DataType, or later type checks would have
        // nothing to compare with.
        if (!dt || dt->nodeClass != UA_NODECLASS_DATATYPE) return UA_STATUSCODE_BADTYPEMISMATCH;
        // A change of type must not leave a stored value that no longer fits. With a data source
        // there is no stored value to test.
        if (!node->hasDataSource && node->value.hasValue &&
            checkValueType(server, *id, node->valueRank, node->arrayDimensions, node->hasArrayDimensions,
                           node->value.value) != UA_STATUSCODE_GOOD)
            return UA_STATUSCODE_BADTYPEMISMATCH;
        UA_NodeId copy;
        if ((res = UA_NodeId_copy(id, &copy)) != UA_STATUSCODE_GOOD) return res;
        UA_NodeId_clear(&node->dataType);
        node->dataType = copy;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_VALUERANK: {
        if (!(p = get(&UA_TYPES[UA_TYPES_INT32]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        UA_Int32 rank = *static_cast<const UA_Int32 *>(p);
        if (rank < -3) return UA_STATUSCODE_BADOUTOFRANGE;
        // The stored value must fit the new rank. The dimension limits are left out by passing
        // false, so only the number of dimensions counts here.
        if (!node->hasDataSource && node->value.hasValue &&
            checkValueType(server, node->dataType, rank, node->arrayDimensions, false, node->value.value) !=
                UA_STATUSCODE_GOOD)
            return UA_STATUSCODE_BADTYPEMISMATCH;
        node->valueRank = rank;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS: {
        if (!dv.hasValue || UA_Variant_isScalar(&dv.value) || dv.value.type != &UA_TYPES[UA_TYPES_UINT32])
            return UA_STATUSCODE_BADTYPEMISMATCH;
        auto *d = static_cast<const UA_UInt32 *>(dv.value.data);
        // assign copies the numbers, so nothing points into the request. An empty array is
        // accepted and is then read back as an empty array, not as a null one.
        node->arrayDimensions.assign(d, d + dv.value.arrayLength);
        node->hasArrayDimensions = true;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_ACCESSRESTRICTIONS:
        if (!(p = get(&UA_TYPES[UA_TYPES_UINT16]))) return UA_STATUSCODE_BADTYPEMISMATCH;
        node->accessRestrictions = *static_cast<const UA_UInt16 *>(p);
        node->hasAccessRestrictions = true;
        return UA_STATUSCODE_GOOD;
    case UA_ATTRIBUTEID_ROLEPERMISSIONS: {
        if (!dv.hasValue || dv.value.type != &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE] || UA_Variant_isScalar(&dv.value))
            return UA_STATUSCODE_BADTYPEMISMATCH;
        void *copy = nullptr;
        if ((res = UA_Array_copy(dv.value.data, dv.value.arrayLength, &copy, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE])) !=
            UA_STATUSCODE_GOOD)
            return res;
        // The old list is freed with the old size, so the size may only be updated afterwards. The
        // new permissions apply from the next access on.
        UA_Array_delete(node->rolePermissions, node->rolePermissionsSize, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        node->rolePermissions = static_cast<UA_RolePermissionType *>(copy);
        node->rolePermissionsSize = dv.value.arrayLength;
        return UA_STATUSCODE_GOOD;
    }
    case UA_ATTRIBUTEID_DATATYPEDEFINITION: {
        // Only these two definition types are accepted, matched by descriptor pointer, and the
        // definition must be a single scalar.
        if (!dv.hasValue || !UA_Variant_isScalar(&dv.value) ||
            (dv.value.type != &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION] &&
             dv.value.type != &UA_TYPES[UA_TYPES_ENUMDEFINITION]))
            return UA_STATUSCODE_BADTYPEMISMATCH;
        Node::Rare *rare = node->rareForWrite();
        if (!rare) return UA_STATUSCODE_BADOUTOFMEMORY;
        UA_Variant copy;
        if ((res = UA_Variant_copy(&dv.value, &copy)) != UA_STATUSCODE_GOOD) return res;
        UA_Variant_clear(&rare->dataTypeDefinition);
        rare->dataTypeDefinition = copy;
        return UA_STATUSCODE_GOOD;
    }
    default: return UA_STATUSCODE_BADNOTWRITABLE;
    }
}

} // namespace ua::server
