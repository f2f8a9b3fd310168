// ResolveDataType, NormalizeValueJson and ConvertValueEncoding: the typed-value editor's conversions. A server
// type is loaded without blocking and answered when its definitions are in; the rest before the handler returns.
#include "zenk/orvel/services/ValueService.hpp"

#include "zenk/orvel/json/Utf8.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include "zenk/orvel/values/ValueEncoding.hpp"
#include "zenk/orvel/values/ValueNormalization.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel {
namespace {

// Runs each conversion inside guarded, so that an exception becomes a status code, and passes the
// outcome to operations_->complete under the request's handle. Resolving a data type first tries
// what is known locally; failing that, it reads the type's IsAbstract attribute and goes on to
// resolveDataType only when that read says false. Those later steps run from callbacks and a
// posted task after the handler has returned, so a lease travels with them. Normalizing and
// converting share one result shape through normalizedJson, except that encoding answers with
// plain text.
constexpr std::uint32_t isAbstractAttribute = 8;

nlohmann::ordered_json normalizedJson(const NormalizedValue &value) {
    return nlohmann::ordered_json{{"valueJson", value.valueJson}, {"runtimeDataTypeId", value.runtimeDataTypeId}};
}

// Runs a conversion; a bare status or StatusCodeException gives its code, anything else the fallback.
template <typename F>
OperationResult guarded(std::uint32_t fallback, F &&body) {
    try {
        return body();
    } catch (std::uint32_t code) {
        return OperationResult{code, nlohmann::ordered_json::object()};
    } catch (const StatusCodeException &e) {
        return OperationResult{e.statusCode().code(), nlohmann::ordered_json::object()};
    } catch (...) {
        return OperationResult{fallback, nlohmann::ordered_json::object()};
    }
}

// Runs a step that starts a client call: 0 when started, else the status of what it threw (the fallback for
// anything but a status).
template <typename F>
std::uint32_t guardedStatus(std::uint32_t fallback, F &&step) {
    // The return value only tells whether the call was started. The outcome of a started call
    // arrives through its own callback, so a caller may complete the operation here only on a
    // non-zero status.
    try {
        step();
        return 0;
    } catch (std::uint32_t code) {
        return code;
    } catch (const StatusCodeException &e) {
        return e.statusCode().code();
    } catch (...) {
        return fallback;
    }
}

// Parses the schema text so that it is nested as JSON instead of being sent as a quoted string. A
// parse error throws, which is why the callers run this inside guarded.
OperationResult schemasResult(const std::string &schemas) {
    return OperationResult{0, nlohmann::ordered_json{{"schemas", nlohmann::ordered_json::parse(schemas)}}};
}

ReadValueId attributeOf(const NodeId &node, std::uint32_t attributeId) {
    ReadValueId id;
    // Copies the node id deeply, so the returned id owns its memory and does not depend on the
    // caller's NodeId staying alive.
    UA_NodeId_copy(&node, &id.nodeId);
    id.attributeId = attributeId;
    return id;
}

// 0 for a type that is not abstract; BadTypeMismatch for an abstract one; the read's status when it failed;
// BadDataTypeIdUnknown for a value that is not a Boolean.
std::uint32_t isAbstractStatus(const Result<DataValue> &read) {
    if (!read.hasValue()) return read.hasError() ? read.error().status().code() : badDataTypeIdUnknown;
    const DataValue &value = read.value();
    // Only a bad status ends the check here; an uncertain one still lets the value be examined.
    if (value.hasStatus && UA_StatusCode_isBad(value.status.code())) return value.status.code();
    // The type is compared before the data pointer is cast, because reading another type's memory
    // as a UA_Boolean would be meaningless.
    if (!value.hasValue || !value.value.isScalar() || value.value.type() != &UA_TYPES[UA_TYPES_BOOLEAN])
        return badDataTypeIdUnknown;
    return *static_cast<const UA_Boolean *>(value.value.data()) ? badTypeMismatch : 0;
}

} // namespace

// The local variable remote decides who answers: while it stays empty, result is final and is sent
// at once; once it is set, result is ignored and the asynchronous steps answer. A missing or empty
// type id yields the schemas of the built-in types.
void ValueService::handleResolveDataType(std::uint64_t handle, const requests::ResolveDataType &request) {
    std::optional<NodeId> remote;
    OperationResult result = guarded(badDataTypeIdUnknown, [&]() -> OperationResult {
        if (!request.dataTypeId || request.dataTypeId->empty()) return schemasResult(builtinTypeSchemas().schemas);
        NodeId id(*request.dataTypeId);
        // Types found by this lookup need no connection, so it comes before the readiness check;
        // only an id it does not find has to be asked of the server.
        if (const UA_DataType *type = UA_findDataType(&id))
            return schemasResult(typeSchemas({type}, typeMetadata_->get()).schemas);
        if (!connection_->isReady()) return OperationResult{badDataTypeIdUnknown, nlohmann::ordered_json::object()};
        remote = std::move(id);
        return {};
    });
    if (!remote) {
        operations_->complete(handle, std::move(result));
        return;
    }
    // A server type: its IsAbstract attribute, then its definitions, each read without blocking.
    const OperationLease bound = lease(handle);
    const std::uint32_t status = guardedStatus(badDataTypeIdUnknown, [&] {
        // The callback captures its own copy of the node id, since the local remote is gone by the
        // time the read completes.
        connection_->connectedClient()
            .readAttributeAsync(attributeOf(*remote, isAbstractAttribute), UA_TIMESTAMPSTORETURN_NEITHER)
            .then([this, bound, handle, id = *remote](Result<DataValue> read) {
                if (!bound.isAlive()) return;
                const std::uint32_t abstractStatus = isAbstractStatus(read);
                // The read's outcome is reduced to a plain status and handed to a posted task,
                // which checks the lease again because the operation may have ended in between.
                postIfAlive(bound, [this, handle, id, abstractStatus] {
                    if (abstractStatus != 0) {
                        fail(handle, abstractStatus);
                        return;
                    }
                    resolveDataType(handle, id);
                });
            });
    });
    // Reached with a non-zero status only when starting the read threw, so no callback is left to
    // answer this handle.
    if (status != 0) fail(handle, status);
}

void ValueService::resolveDataType(std::uint64_t handle, const NodeId &id) {
    const OperationLease bound = lease(handle);
    const std::uint32_t status = guardedStatus(badDataTypeIdUnknown, [&] {
        connection_->resolveRemoteDataType(
            id, *typeMetadata_, bound, post_, [this, handle, id](const UA_DataType *type) {
                // A null type means that the resolution failed. guarded also covers building the
                // schemas, so an exception there still gives the handle an answer.
                OperationResult result = guarded(badDataTypeIdUnknown, [&]() -> OperationResult {
                    if (!type) {
                        // The page shows why the server's type was refused, when that is known.
                        nlohmann::ordered_json reason = nlohmann::ordered_json::object();
                        // typeMetadata_ points at the owner's shared pointer, so this looks at the
                        // metadata current when the callback runs, not when the request came in.
                        const RemoteTypeMetadata &metadata = **typeMetadata_;
                        const auto found = metadata.typeErrors.find(metadata.keyOf(id));
                        // By default nlohmann::json throws when it serializes invalid UTF-8, so
                        // the message is repaired before it enters the result.
                        if (found != metadata.typeErrors.end()) reason["message"] = json::repairUtf8(found->second);
                        return OperationResult{badDataTypeIdUnknown, std::move(reason)};
                    }
                    return schemasResult(typeSchemas({type}, typeMetadata_->get()).schemas);
                });
                operations_->complete(handle, std::move(result));
            });
    });
    if (status != 0) fail(handle, status);
}

// Value text, format and type id are required, and lacking one gives badDecodingError. The current
// value is optional and counts as an empty object when absent.
void ValueService::handleNormalizeValueJson(std::uint64_t handle, const requests::NormalizeValueJson &request) {
    OperationResult result = guarded(badDecodingError, [&]() -> OperationResult {
        if (!request.valueJson || !request.format || !request.dataTypeId)
            return OperationResult{badDecodingError, nlohmann::ordered_json::object()};
        const NormalizedValue value =
            normalizeValueJson(*request.valueJson, *request.format, *request.dataTypeId,
                               request.currentValueJson.value_or("{}"), connection_->customDataTypes());
        return OperationResult{0, normalizedJson(value)};
    });
    operations_->complete(handle, std::move(result));
}

void ValueService::handleConvertValueEncoding(std::uint64_t handle, const requests::ConvertValueEncoding &request) {
    OperationResult result = guarded(badDecodingError, [&]() -> OperationResult {
        // Required fields are checked before the direction is looked at, so a request with an
        // unknown direction and no encoding gets badDecodingError, not badInvalidArgument.
        if (!request.value || !request.direction || !request.encoding || !request.format || !request.dataTypeId)
            return OperationResult{badDecodingError, nlohmann::ordered_json::object()};
        const bool standalone = request.standalone.value_or(false);
        if (*request.direction == "encode") {
            const std::string encoded =
                convertValueEncoding(*request.value, *request.format, *request.encoding, *request.dataTypeId,
                                     connection_->customDataTypes(), standalone);
            return OperationResult{0, nlohmann::ordered_json{{"encodedValue", encoded}}};
        }
        if (*request.direction == "decode") {
            const NormalizedValue value =
                decodeValueText(*request.value, *request.format, *request.encoding, *request.dataTypeId,
                                request.currentValueJson.value_or("{}"), connection_->customDataTypes(), standalone);
            return OperationResult{0, normalizedJson(value)};
        }
        // The directions are compared exactly: "Decode" with a capital letter matches neither
        // branch and ends here.
        return OperationResult{badInvalidArgument, nlohmann::ordered_json::object()};
    });
    operations_->complete(handle, std::move(result));
}

} // namespace zenk::orvel
