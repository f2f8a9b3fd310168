// The method operations of a session: method signatures and typed calls.
#pragma once

#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zenk::orvel {

struct RemoteTypeMetadata;

// Threading: UI thread only, no locks. Each server round trip is started from a posted task; continuations and
// tasks check the operation's lease first, and destroying the service silences them all.
// Lifetime: the connection access, pending operations and the slot of the session's type metadata outlive the
// service; a connection reset puts new metadata in the slot, so each use reads the slot afresh.
class MethodService {
public:
    using Post = std::function<void(std::function<void()>)>;

    struct MethodArgument {
        std::string name;
        std::string description;
        std::string dataTypeId;
        std::int32_t valueRank = -1;
        std::vector<std::uint32_t> arrayDimensions;
        bool optional = false;
    };
    struct MethodSignatureEntry {
        std::vector<MethodArgument> inputArguments;
        std::vector<MethodArgument> outputArguments;
        std::string schemas = "[]";
        bool schemaComplete = false;
    };
    struct CallTypedArguments {
        std::string objectId;
        std::string methodId;
        std::vector<std::string> inputArguments;
    };
    struct OutputValue {
        std::string valueJson;
        std::string runtimeDataTypeId;
    };
    struct MethodCallEntry {
        std::uint32_t statusCode = 0;
        std::vector<std::uint32_t> inputArgumentResults;
        std::vector<OutputValue> outputArguments;
        std::string schemas = "[]";
        bool schemaComplete = false;
    };

    MethodService(const ConnectionAccess *connection, PendingOperations *operations,
                  const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post);
    MethodService(const MethodService &) = delete;
    MethodService &operator=(const MethodService &) = delete;

    // Routes kinds 23 and 24; handler exceptions pass out to the session (BadDecodingError).
    void dispatch(std::uint64_t handle, const OperationRequest &request);

    // The argument objects of a list, keyed prefix + position.
    static nlohmann::ordered_json argumentSchemaJson(const std::vector<MethodArgument> &arguments,
                                                     const std::string &prefix);

private:
    void fail(std::uint64_t handle, std::uint32_t status,
              nlohmann::ordered_json result = nlohmann::ordered_json::object());
    OperationLease lease(std::uint64_t handle);
    void postIfAlive(const OperationLease &lease, std::function<void()> task);
    // Runs a step that starts a client call; StatusCodeException gives its code, anything else the fallback.
    void guardedStep(std::uint32_t fallback, const std::function<void()> &step,
                     const std::function<void(std::uint32_t)> &complete);

    void handleReadMethodSignature(std::uint64_t handle, const requests::ReadMethodSignature &request);
    void readMethodSignature(std::uint64_t handle, const std::string &methodId);
    void findArgumentProperties(std::uint64_t handle, const NodeId &method, std::uint64_t optionalCount);
    void readArgumentValues(std::uint64_t handle, const std::optional<NodeId> &input,
                            const std::optional<NodeId> &output, std::uint64_t optionalCount);
    // A signature whose argument data types are being loaded, one after the other.
    struct SignatureTypes {
        MethodSignatureEntry entry;
        std::vector<NodeId> typeIds;            // of the input, then the output arguments
        std::vector<const UA_DataType *> types; // those resolved so far (null: unknown)
    };
    // Fills the list from an InputArguments or OutputArguments value and appends each argument's data type id;
    // throws BadTypeMismatch as a bare status.
    static void decodeArguments(std::vector<NodeId> &typeIds, const DataValue &value,
                                std::vector<MethodArgument> &arguments);
    // Resolves the next unresolved type without blocking, or completes with the schemas once all are in.
    void resolveArgumentTypes(std::uint64_t handle, const std::shared_ptr<SignatureTypes> &run);
    void completeSignature(std::uint64_t handle, std::uint32_t status, const MethodSignatureEntry *entry);

    void handleCallTyped(std::uint64_t handle, const requests::CallTyped &request);
    void callTyped(std::uint64_t handle, const CallTypedArguments &arguments);
    void completeCall(std::uint64_t handle, std::uint32_t status, const MethodCallEntry *entry);

    const ConnectionAccess *connection_;
    PendingOperations *operations_;
    const std::shared_ptr<RemoteTypeMetadata> *typeMetadata_;
    Post post_;
    std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
};

} // namespace zenk::orvel
