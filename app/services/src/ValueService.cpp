// The value service: its dispatch, the shared helpers and the Read operation with its display texts.
#include "zenk/orvel/services/ValueService.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/values/IntegerSemantic.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <ua/encoding_json.h>

#include <cstring>

namespace zenk::orvel {
namespace {

// Routes each request by its index to a handler and supplies the lease, posting and failure
// helpers that the handlers share. A Read passes through handleRead and read to the coalescer
// reads_, whose callback builds the display text and then posts a task that completes the
// operation. The text depends on the attribute: the Value attribute is shown as a whole DataValue,
// described integer attributes go through their descriptor, and the rest are shown as a bare
// value. Errors raised before the read is under way are answered directly.
constexpr std::uint64_t maxUInt32 = 0xFFFFFFFFu;
constexpr std::uint32_t valueAttribute = 13;

// Starts with an empty output so that the encoder allocates the buffer, which is released before
// throwing and again after the text has been copied out. A failure is thrown as a bare status
// code, which the callback in read turns into display text.
std::string encodeStackJson(const void *value, const UA_DataType *type) {
    UA_EncodeJsonOptions options{};
    UA_ByteString out{};
    const UA_StatusCode status = UA_encodeJson(value, type, &out, &options);
    if (status != UA_STATUSCODE_GOOD) {
        UA_ByteString_clear(&out);
        throw static_cast<std::uint32_t>(status);
    }
    std::string text(reinterpret_cast<const char *>(out.data), out.length);
    UA_ByteString_clear(&out);
    return text;
}

// Booleans and floating-point kinds are left out on purpose of the switch, since integerBits would
// return their raw bits; enumerations count as integers.
bool isIntegerKind(const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE:
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16:
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_ENUM:
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64: return true;
    default: return false;
    }
}

// The scalar at its own width, zero-extended.
std::uint64_t integerBits(const void *data, std::size_t width) {
    // Starting from zero leaves the unread upper bytes clear, so an SByte of -1 gives 255 and not
    // a 64-bit -1. The width must not exceed 8, which holds for the kinds accepted by
    // isIntegerKind.
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, width); // little-endian host
    return bits;
}

} // namespace

// reads_ is given the member post_ because the parameter has already been moved from, so post_ has
// to be declared before reads_. The metadata comes as a pointer to a shared pointer, which lets
// the service see a replacement made by its owner.
ValueService::ValueService(const ConnectionAccess *connection, PendingOperations *operations,
                           const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post,
                           ReadCoalescer::PostDelayed postDelayed)
    : connection_(connection), operations_(operations), typeMetadata_(typeMetadata), post_(std::move(post)),
      reads_(connection, post_, {}, {}, 0, std::move(postDelayed)) {}

void ValueService::dispatch(std::uint64_t handle, const OperationRequest &request) {
    // The case numbers are positions in OperationRequest and must match the index given to get;
    // reordering the request types would route requests to the wrong handler.
    switch (request.index()) {
    case 15: handleRead(handle, request.get<15>()); break;
    case 16: handleReadTypedValue(handle, request.get<16>()); break;
    case 17: handleWriteTypedValue(handle, request.get<17>()); break;
    case 18: handleResolveDataType(handle, request.get<18>()); break;
    case 19: handleNormalizeValueJson(handle, request.get<19>()); break;
    case 22: handleHistoryReadRaw(handle, request.get<22>()); break;
    case 43: handleConvertValueEncoding(handle, request.get<43>()); break;
    default: fail(handle, badServiceUnsupported); break;
    }
}

void ValueService::fail(std::uint64_t handle, std::uint32_t status, nlohmann::ordered_json result) {
    operations_->complete(handle, OperationResult{status, std::move(result)});
}

OperationLease ValueService::lease(std::uint64_t handle) {
    return operations_->acquireLease(handle, connection_->makeLease(anchor_));
}

void ValueService::postIfAlive(const OperationLease &lease, std::function<void()> task) {
    // The lease is checked when the task runs, not when it is posted, so work for an operation
    // that ended in between is dropped.
    post_([lease, task = std::move(task)] {
        if (lease.isAlive()) task();
    });
}

void ValueService::handleRead(std::uint64_t handle, const requests::Read &request) {
    const requests::ReadValueId &node = request.nodeToRead.value();
    // The range check must precede the cast to 32 bits: 4294967296 would otherwise be narrowed to
    // 0 and name a different attribute.
    if (!node.nodeId || !node.attributeId || *node.attributeId > maxUInt32) {
        completeRead(handle, badDecodingError, nullptr);
        return;
    }
    read(handle, *node.nodeId, static_cast<std::uint32_t>(*node.attributeId));
}

void ValueService::read(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId) {
    if (!connection_->isReady()) {
        completeRead(handle, badNotConnected, nullptr);
        return;
    }
    const OperationLease bound = lease(handle);
    std::uint32_t status = 0;
    // Covers both parsing the node id and starting the read, so text that cannot be parsed is
    // answered with a status as well.
    try {
        std::vector<ReadValueId> ids(1);
        NodeId node(nodeId);
        UA_NodeId_copy(&node, &ids.front().nodeId);
        ids.front().attributeId = attributeId;
        reads_.read(std::move(ids), UA_TIMESTAMPSTORETURN_NEITHER, bound,
                    [this, bound, handle, attributeId](Result<array<DataValue>> results) {
                        if (!bound.isAlive()) return;
                        Result<DataValue> result = ReadCoalescer::single(std::move(results));
                        const bool ok = result.hasValue();
                        const std::uint32_t status = errorStatusOrGood(result);
                        std::string text;
                        if (ok) {
                            // An encoding failure changes only the text: the read itself
                            // succeeded, so the status stays as it was and the page sees the
                            // message in place of a value.
                            try {
                                text = valueDisplayText(attributeId, result.value());
                            } catch (std::uint32_t code) {
                                text = "JSON encode failed: " + statusCodeText(code);
                            } catch (const std::exception &e) {
                                text = std::string("JSON encode failed: ") + e.what();
                            }
                        }
                        // The text moves into the task, so the pointer given to completeRead stays
                        // valid for the whole call.
                        postIfAlive(bound, [this, handle, ok, status, text = std::move(text)] {
                            completeRead(handle, status, ok ? &text : nullptr);
                        });
                    });
        // From here the callback owns the answer; falling through would complete the same handle a
        // second time.
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    completeRead(handle, status, nullptr);
}

// Sends valueText only for status 0 with a text, otherwise an empty object. Successful reads also
// leave through fail, which simply completes with the status it is given.
void ValueService::completeRead(std::uint64_t handle, std::uint32_t status, const std::string *text) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == 0 && text) result["valueText"] = *text;
    fail(handle, status, std::move(result));
}

std::string ValueService::valueDisplayText(std::uint32_t attributeId, const DataValue &value) {
    // A bad status wins over any value sent along with it, and the reader sees the status text
    // instead.
    if (value.hasStatus && UA_StatusCode_isBad(value.status.code())) return statusCodeText(value.status.code());
    if (!value.hasValue) return "No value";
    if (attributeId == valueAttribute) return dataValueJsonText(value);
    const IntegerSemantic *descriptor = attributeValueDescriptor(attributeId);
    const Variant &variant = value.value;
    // Arrays, null data and non-integer types skip the descriptor, because integerBits copies a
    // single integer straight from the data pointer.
    if (descriptor && variant.isScalar() && variant.data() && isIntegerKind(variant.type()))
        return describeAttributeValue(integerBits(variant.data(), variant.type()->memSize), *descriptor);
    return variantDisplayText(value);
}

std::string ValueService::variantDisplayText(const DataValue &value) {
    const Variant &variant = value.value;
    if (variant.isScalar()) {
        if (variant.type() == &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) {
            const auto *text = static_cast<const UA_LocalizedText *>(variant.data());
            const std::string body(reinterpret_cast<const char *>(text->text.data), text->text.length);
            // Without a locale the text stands alone: "Pump" stays "Pump", while locale "en" gives
            // "en:Pump".
            if (text->locale.length == 0) return body;
            return std::string(reinterpret_cast<const char *>(text->locale.data), text->locale.length) + ":" + body;
        }
        return encodeStackJson(variant.data(), variant.type());
    }
    UA_EncodeJsonOptions options{};
    const ByteString encoded = encodeVariantJson(variant, &options);
    json::Document document{std::string(encoded.view())};
    // A non-scalar is encoded as a whole Variant, and only its Value member is shown, without the
    // surrounding type information.
    const json::Value member = document.root().member("Value");
    if (!member.exists()) throw badEncodingError;
    return member.rawText();
}

std::string ValueService::dataValueJsonText(const DataValue &value) {
    return encodeStackJson(value.raw(), DataValue::dataType());
}

} // namespace zenk::orvel
