// ResolveDataType, NormalizeValueJson and ConvertValueEncoding: the typed-value editor's conversions,
// answered before the handler returns.
#include "zenk/orvel/core/ValueService.hpp"

#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include "zenk/orvel/values/ValueEncoding.hpp"
#include "zenk/orvel/values/ValueNormalization.hpp"

namespace zenk::orvel {
namespace {

constexpr std::uint32_t badDecodingError = 0x80070000;
constexpr std::uint32_t badDataTypeIdUnknown = 0x80110000;
constexpr std::uint32_t badTypeMismatch = 0x80740000;
constexpr std::uint32_t badInvalidArgument = 0x80AB0000;

nlohmann::ordered_json normalizedJson(const NormalizedValue &value) {
    return nlohmann::ordered_json{{"valueJson", value.valueJson}, {"runtimeDataTypeId", value.runtimeDataTypeId}};
}

// Runs a conversion; a bare status or StatusCodeException gives its code, anything else the fallback.
template <typename F>
OperationResult guarded(std::uint32_t fallback, F &&body) {
    // The conversions report failure by throwing either a bare status number or an exception
    // object, so both are caught. The catch-all comes last, as the language requires, and keeps
    // parse and allocation errors from leaving the handler. Every failure carries an empty object
    // as its result.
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

} // namespace

void ValueService::handleResolveDataType(std::uint64_t handle, const requests::ResolveDataType &request) {
    OperationResult result = guarded(badDataTypeIdUnknown, [&]() -> OperationResult {
        std::string schemas;
        // An absent id and an empty one both ask for the built-in schemas, which needs no
        // connection.
        if (!request.dataTypeId || request.dataTypeId->empty()) {
            schemas = builtinTypeSchemas().schemas;
        } else {
            const NodeId id(*request.dataTypeId);
            // Types known to the stack are found locally, so they resolve even while disconnected.
            const UA_DataType *type = UA_findDataType(&id);
            if (!type) {
                // The remaining steps query the server, hence the readiness test first. An
                // abstract type is turned away before its definition is resolved and gets its own
                // status, so the caller can tell it from an unknown type.
                if (!connection_->isReady())
                    return OperationResult{badDataTypeIdUnknown, nlohmann::ordered_json::object()};
                if (connection_->readIsAbstract(id))
                    return OperationResult{badTypeMismatch, nlohmann::ordered_json::object()};
                type = connection_->resolveRemoteDataType(id, *typeMetadata_);
                if (!type) return OperationResult{badDataTypeIdUnknown, nlohmann::ordered_json::object()};
            }
            schemas = typeSchemas({type}, typeMetadata_).schemas;
        }
        // The schemas arrive as text and are parsed so that the result holds nested JSON instead
        // of one quoted string. A parse error falls to the guarded fallback, badDataTypeIdUnknown.
        return OperationResult{0, nlohmann::ordered_json{{"schemas", nlohmann::ordered_json::parse(schemas)}}};
    });
    // Placed after guarded so that success and failure alike complete the handle; an early return
    // inside the lambda leaves only the lambda.
    operations_->complete(handle, std::move(result));
}

void ValueService::handleNormalizeValueJson(std::uint64_t handle, const requests::NormalizeValueJson &request) {
    OperationResult result = guarded(badDecodingError, [&]() -> OperationResult {
        // The members are optionals and are dereferenced below, so a record filled by other means
        // than from_json is answered with an error status.
        if (!request.valueJson || !request.format || !request.dataTypeId)
            return OperationResult{badDecodingError, nlohmann::ordered_json::object()};
        // customDataTypes() is null without a client, so the conversion still runs while
        // disconnected, with no custom types supplied. The current value defaults to an empty
        // object.
        const NormalizedValue value =
            normalizeValueJson(*request.valueJson, *request.format, *request.dataTypeId,
                               request.currentValueJson.value_or("{}"), connection_->customDataTypes());
        return OperationResult{0, normalizedJson(value)};
    });
    operations_->complete(handle, std::move(result));
}

void ValueService::handleConvertValueEncoding(std::uint64_t handle, const requests::ConvertValueEncoding &request) {
    OperationResult result = guarded(badDecodingError, [&]() -> OperationResult {
        if (!request.value || !request.direction || !request.encoding || !request.format || !request.dataTypeId)
            return OperationResult{badDecodingError, nlohmann::ordered_json::object()};
        const bool standalone = request.standalone.value_or(false);
        // The directions return different shapes: encoding gives only encodedValue, while decoding
        // gives valueJson and runtimeDataTypeId, as normalization does.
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
        // Reached for any other direction; the comparison is exact, so "Encode" ends here too.
        return OperationResult{badInvalidArgument, nlohmann::ordered_json::object()};
    });
    operations_->complete(handle, std::move(result));
}

} // namespace zenk::orvel
