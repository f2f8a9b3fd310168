// HistoryReadRaw: one page of a node's raw history, with the server's continuation point handed to the page.
#include "zenk/orvel/services/ValueService.hpp"

#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

namespace zenk::orvel {
namespace {

// A continuation point from the page is at most this long as Base64 text.
constexpr std::size_t maxContinuationPointText = 64 * 1024;

// Strict Base64 (the alphabet of toBase64, padded to a multiple of 4); the stack's decoder is not relied on
// to refuse every malformed text.
bool isBase64(const std::string &text) {
    // An empty text passes, since 0 is a multiple of 4, and historyReadRaw takes it as no
    // continuation point. The limit itself is a multiple of 4, so a text of exactly 65536
    // characters is still accepted.
    if (text.size() % 4 != 0 || text.size() > maxContinuationPointText) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a '=' has been seen, any other character ends the check: "QQ==" passes, "QQ=A" does
        // not.
        if (!alphabet || padding != 0) return false;
    }
    // Padding of three or more is refused here, because the loop lets a run of '=' through: "Q==="
    // and "====" both reach this line.
    return padding <= 2;
}

// Parses a date-time text; false when it does not parse.
bool parseDateTime(const std::string &text, DateTime &out) {
    // The exception is turned into false because historyReadRaw parses its times before its own
    // try block, where a throw would leave the operation uncompleted.
    try {
        out = DateTime::parse(text);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Converts one node's history result into JSON texts, one per value and in the server's order. A
// body of another type is reported by throwing a status, which the caller's catch turns into the
// status of the operation.
HistoryReadRawResult ValueService::historyValues(HistoryReadResult &result) {
    // Every value of the response reaches the page: the server resumes after the last value it sent, so a
    // value dropped here could never be read through the continuation point.
    HistoryReadRawResult out;
    // truncated follows from the continuation point, not from the number of values: a full page
    // without a point counts as the last one.
    if (result.continuationPoint.length > 0) {
        out.continuationPoint =
            ByteString(result.continuationPoint.data, result.continuationPoint.length).toBase64().toStdString();
        out.truncated = true;
    }
    const UA_ExtensionObject &body = result.historyData;
    // A result without a body is an empty page, not an error, and it keeps the continuation point
    // set above.
    if (body.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY) return out;
    const bool decoded =
        body.encoding == UA_EXTENSIONOBJECT_DECODED || body.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE;
    // The type has to be compared before the cast below, because the decoded pointer is untyped. A
    // body that is still encoded is refused as well.
    if (!decoded || body.content.decoded.type != &UA_TYPES[UA_TYPES_HISTORYDATA]) throw badTypeMismatch;
    const auto *data = static_cast<const UA_HistoryData *>(body.content.decoded.data);
    out.values.reserve(data->dataValuesSize);
    for (std::size_t i = 0; i < data->dataValuesSize; ++i) {
        DataValue value;
        UA_DataValue_copy(&data->dataValues[i], value.raw());
        out.values.push_back(dataValueToJson(value));
    }
    return out;
}

void ValueService::handleHistoryReadRaw(std::uint64_t handle, const requests::HistoryReadRaw &request) {
    const auto nonEmpty = [](const std::optional<std::string> &text) { return text && !text->empty(); };
    // historyReadRaw dereferences these optionals without looking again, so a new required field
    // must be tested here. indexRange has to be present but may be empty, and returnBounds may be
    // false. maxValues of 0 is refused because OPC UA reads it as no limit. A release needs a
    // point to release.
    const bool valid = nonEmpty(request.nodeId) && nonEmpty(request.startTime) && nonEmpty(request.endTime) &&
                       request.indexRange && request.maxValues && *request.maxValues >= 1 &&
                       *request.maxValues <= maxHistoryValues && request.returnBounds && request.timestampsToReturn &&
                       *request.timestampsToReturn <= maxTimestampsToReturn &&
                       (!request.releaseContinuationPoint.value_or(false) || nonEmpty(request.continuationPoint));
    if (!valid) {
        completeHistoryRead(handle, badDecodingError, nullptr);
        return;
    }
    historyReadRaw(handle, request);
}

void ValueService::historyReadRaw(std::uint64_t handle, const requests::HistoryReadRaw &request) {
    if (!connection_->isReady()) {
        completeHistoryRead(handle, badNotConnected, nullptr);
        return;
    }
    const OperationLease bound = lease(handle);
    DateTime start;
    DateTime end;
    if (!parseDateTime(*request.startTime, start) || !parseDateTime(*request.endTime, end)) {
        completeHistoryRead(handle, badDecodingError, nullptr);
        return;
    }
    // Equal times are refused along with reversed ones, so a read from 10:00 to 10:00 ends here
    // with badInvalidArgument.
    if (!(start.value < end.value)) {
        completeHistoryRead(handle, badInvalidArgument, nullptr);
        return;
    }
    // An absent continuation point and an empty one mean the same: read from the start of the
    // range.
    const std::string continuation = request.continuationPoint.value_or("");
    if (!isBase64(continuation)) {
        completeHistoryRead(handle, badDecodingError, nullptr);
        return;
    }
    // Set only when building or sending the request throws. After a successful send the function
    // returns from the try block, and the callback completes the operation instead.
    std::uint32_t status = 0;
    try {
        HistoryReadRequest read;
        UA_ReadRawModifiedDetails details{};
        details.isReadModified = false;
        details.startTime = start;
        details.endTime = end;
        details.numValuesPerNode = static_cast<UA_UInt32>(*request.maxValues);
        details.returnBounds = *request.returnBounds;
        // The details are copied into the request, so the local structure may go out of scope
        // while the read is under way.
        UA_ExtensionObject_setValueCopy(&read.historyReadDetails, &details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
        read.timestampsToReturn = static_cast<UA_TimestampsToReturn>(*request.timestampsToReturn);
        read.releaseContinuationPoints = request.releaseContinuationPoint.value_or(false);
        // Allocated with the stack's own allocator, as arrays inside a request must be, and
        // attached to the request before the NodeId constructor below can throw on a malformed
        // text.
        auto *node = static_cast<UA_HistoryReadValueId *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_HISTORYREADVALUEID]));
        if (!node) throw std::bad_alloc();
        read.nodesToRead = node;
        read.nodesToReadSize = 1;
        const NodeId id(*request.nodeId);
        UA_NodeId_copy(&id, &node->nodeId);
        UA_String_copy(String(*request.indexRange).raw(), &node->indexRange);
        if (!continuation.empty()) {
            ByteString point = ByteString::fromBase64(continuation);
            UA_ByteString_copy(&point, &node->continuationPoint);
        }
        connection_->connectedClient().historyReadAsync(read).then(
            [this, bound, handle](Result<HistoryReadResponse> result) {
                // The lease is asked before anything of this object is used, as the response may
                // arrive after the operation has ended.
                if (!bound.isAlive()) return;
                std::uint32_t status = serviceResultOrErrorStatus(result);
                auto values = std::make_shared<HistoryReadRawResult>();
                if (result.hasValue()) {
                    HistoryReadResponse &response = result.value();
                    // Historians answer a page with more to come as GoodMoreData and an empty range as GoodNoData:
                    // any Good status carries the values, and the page gets the status with them.
                    if (UA_StatusCode_isGood(status) && response.results.size() != 1) status = badUnexpectedError;
                    // Index 0 is reached only after the size check above, which turns a response
                    // with no result or several into a Bad status.
                    if (UA_StatusCode_isGood(status)) status = response.results[0].statusCode;
                    if (UA_StatusCode_isGood(status)) {
                        try {
                            *values = historyValues(response.results[0]);
                        } catch (...) {
                            status = currentExceptionStatus(badUnexpectedError);
                        }
                    }
                }
                // The shared pointer is captured so that the values outlive this callback until
                // the posted task has run.
                postIfAlive(bound, [this, handle, status, values] {
                    completeHistoryRead(handle, status, UA_StatusCode_isGood(status) ? values.get() : nullptr);
                });
            });
        return;
    } catch (...) {
        status = currentExceptionStatus(badDecodingError);
    }
    completeHistoryRead(handle, status, nullptr);
}

void ValueService::completeHistoryRead(std::uint64_t handle, std::uint32_t status, const HistoryReadRawResult *values) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (UA_StatusCode_isGood(status) && values) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // The values are JSON texts; parsing them nests real JSON in the answer instead of quoted
        // strings.
        for (const std::string &text : values->values) list.push_back(nlohmann::ordered_json::parse(text));
        result["values"] = std::move(list);
        result["truncated"] = values->truncated;
        result["continuationPoint"] = values->continuationPoint;
    }
    // Good outcomes leave through fail too: the status tells them apart, and without values the
    // result stays an empty object.
    fail(handle, status, std::move(result));
}

} // namespace zenk::orvel
