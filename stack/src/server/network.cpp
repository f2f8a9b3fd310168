// The server's network side. Listeners and secure channels arrive with the channel layer.
#include "server/server_internal.hpp"

namespace ua::server {

UA_StatusCode networkStart(UA_Server *) { return UA_STATUSCODE_GOOD; }
void networkStop(UA_Server *) {}
void networkFree(UA_Server *) {}
void sendPendingResponse(UA_Server *, PendingResponse *pending) { delete pending; }
void removeSession(UA_Server *server, Session *session, bool) {
    server->sessionsByToken.erase(session->authenticationToken);
    server->sessions.erase(session->sessionId);
    delete session;
}
void sessionHousekeeping(UA_Server *, UA_DateTime) {}
void discoveryHousekeeping(UA_Server *, UA_DateTime) {}
void registerSessionServices(UA_Server *) {}
void registerDiscoveryServices(UA_Server *) {}

} // namespace ua::server
