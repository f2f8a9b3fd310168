// The services' view of the connection: leases on the current attempt and the client's type lookups.
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

#include <stdexcept>

namespace zenk::orvel {

OperationLease ConnectionAccess::makeLease(std::weak_ptr<int> owner) const {
    std::weak_ptr<int> attempt;
    if (attemptToken && *attemptToken) attempt = *attemptToken;
    return OperationLease(std::move(owner), std::move(attempt));
}

const UA_DataTypeArray *ConnectionAccess::customDataTypes() const {
    if (!client || !*client) return nullptr;
    return (*client)->config().customDataTypes();
}

const UA_DataType *ConnectionAccess::findDataType(const NodeId &typeId) const {
    return connectedClient().findDataType(typeId);
}

void ConnectionAccess::resolveRemoteDataType(const NodeId &typeId, std::shared_ptr<RemoteTypeMetadata> metadata,
                                             const OperationLease &lease,
                                             const std::function<void(std::function<void()>)> &post,
                                             std::function<void(const UA_DataType *)> done) const {
    // The resolution answers inside runIterate, at once for a namespace-0 type, or while the client is destroyed:
    // in each case the answer only posts.
    zenk::orvel::resolveRemoteDataTypeAsync(connectedClient(), typeId, std::move(metadata),
                                            [lease, post, done = std::move(done)](const UA_DataType *type) {
                                                if (!lease.isAlive()) return;
                                                post([lease, done, type] {
                                                    if (lease.isAlive()) done(type);
                                                });
                                            });
}

} // namespace zenk::orvel
