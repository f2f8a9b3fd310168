// The services' view of the connection: leases on the current attempt and the client's type lookups.
#include "zenk/orvel/core/ConnectionController.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

#include <stdexcept>

namespace zenk::orvel {

// Builds a lease from the caller's owner token and the current connection attempt. Both are held
// weakly, so a lease never extends the life of either.
OperationLease ConnectionAccess::makeLease(std::weak_ptr<int> owner) const {
    std::weak_ptr<int> attempt;
    // Either pointer level may be null; the lease then carries an empty attempt, which locks to
    // nothing.
    if (attemptToken && *attemptToken) attempt = *attemptToken;
    return OperationLease(std::move(owner), std::move(attempt));
}

const UA_DataTypeArray *ConnectionAccess::customDataTypes() const {
    // Null answers a disconnected state here, whereas the lookups below go through
    // connectedClient().
    if (!client || !*client) return nullptr;
    return (*client)->config().customDataTypes();
}

const UA_DataType *ConnectionAccess::findDataType(const NodeId &typeId) const {
    return connectedClient().findDataType(typeId);
}

const UA_DataType *ConnectionAccess::resolveRemoteDataType(const NodeId &typeId, RemoteTypeMetadata &metadata) const {
    return zenk::orvel::resolveRemoteDataType(connectedClient(), typeId, metadata);
}

bool ConnectionAccess::readIsAbstract(const NodeId &node) const { return connectedClient().readIsAbstract(node); }

} // namespace zenk::orvel
