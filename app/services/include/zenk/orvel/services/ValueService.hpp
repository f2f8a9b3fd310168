// The value operations of a session: attribute reads, typed reads and writes, data-type resolution,
// value encoding conversions and raw history reads.
#pragma once

#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"
#include "zenk/orvel/services/ReadCoalescer.hpp"
#include "zenk/orvel/services/TypedValueResult.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zenk::orvel {

struct RemoteTypeMetadata;

// The values of one raw history read; the continuation point as Base64 text (empty: none).
struct HistoryReadRawResult {
    std::vector<std::string> values;
    std::string continuationPoint;
    bool truncated = false;
};

// Threading: UI thread only, no locks. Client continuations check the operation's lease and post a task, which
// checks it again before it completes or calls the client; destroying the service silences them all.
// Lifetime: the connection access, pending operations and the slot of the session's type metadata outlive the
// service; a connection reset puts new metadata in the slot, so each use reads the slot afresh.
class ValueService {
public:
    using Post = std::function<void(std::function<void()>)>;

    static constexpr std::uint32_t maxHistoryValues = 10000;
    static constexpr std::uint32_t maxTimestampsToReturn = 3;

    // postDelayed, when given, fails a coalesced read at its own time-out (ReadCoalescer).
    ValueService(const ConnectionAccess *connection, PendingOperations *operations,
                 const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post,
                 ReadCoalescer::PostDelayed postDelayed = {});
    ValueService(const ValueService &) = delete;
    ValueService &operator=(const ValueService &) = delete;

    // Routes kinds 15 to 19, 22 and 43; handler exceptions pass out to the session (BadDecodingError).
    void dispatch(std::uint64_t handle, const OperationRequest &request);

    // The display text of one attribute's value; throws a bare status code or a standard exception.
    static std::string valueDisplayText(std::uint32_t attributeId, const DataValue &value);
    static std::string variantDisplayText(const DataValue &value);
    static std::string dataValueJsonText(const DataValue &value);
    // The JSON text of the values of a history-read response, every value kept (see the .cpp).
    static HistoryReadRawResult historyValues(HistoryReadResult &result);

private:
    void fail(std::uint64_t handle, std::uint32_t status,
              nlohmann::ordered_json result = nlohmann::ordered_json::object());
    OperationLease lease(std::uint64_t handle);
    void postIfAlive(const OperationLease &lease, std::function<void()> task);

    // Read.
    void handleRead(std::uint64_t handle, const requests::Read &request);
    void read(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId);
    void completeRead(std::uint64_t handle, std::uint32_t status, const std::string *text);

    // Typed reads and writes.
    void handleReadTypedValue(std::uint64_t handle, const requests::ReadTypedValue &request);
    void readTypedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId, SchemaScope scope);
    void onTypeAttributesRead(std::uint64_t handle, const OperationLease &lease, const std::string &nodeId,
                              SchemaScope scope, Result<array<DataValue>> result);
    void readValueWithType(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                           const UA_DataType *type, const std::string &declaredTypeId, std::int32_t valueRank,
                           std::vector<std::uint32_t> arrayDimensions, bool noSubDataTypes, SchemaScope scope);
    void handleWriteTypedValue(std::uint64_t handle, const requests::WriteTypedValue &request);
    void writeTypedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                         const std::string &dataTypeId, const std::string &valueJson);
    void writeEncodedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                           const std::string &valueJson, bool typeKnown, std::uint32_t failureStatus,
                           const NodeId &nodeTypeId, const NodeId &requestedTypeId);
    void completeStatus(std::uint64_t handle, std::uint32_t status);

    // Data types and conversions.
    void handleResolveDataType(std::uint64_t handle, const requests::ResolveDataType &request);
    void resolveDataType(std::uint64_t handle, const NodeId &id);
    void handleNormalizeValueJson(std::uint64_t handle, const requests::NormalizeValueJson &request);
    void handleConvertValueEncoding(std::uint64_t handle, const requests::ConvertValueEncoding &request);

    // Raw history.
    void handleHistoryReadRaw(std::uint64_t handle, const requests::HistoryReadRaw &request);
    void historyReadRaw(std::uint64_t handle, const requests::HistoryReadRaw &request);
    void completeHistoryRead(std::uint64_t handle, std::uint32_t status, const HistoryReadRawResult *result);

    const ConnectionAccess *connection_;
    PendingOperations *operations_;
    const std::shared_ptr<RemoteTypeMetadata> *typeMetadata_;
    Post post_;
    ReadCoalescer reads_;
    std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
};

} // namespace zenk::orvel
