/* The public headers compile as C. */
#include <ua/ua.h>

int zo_c_header_check(void) {
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    UA_NodeId id = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    return (int)(req.nodesToReadSize + id.identifier.numeric + (UA_StatusCode_isBad(UA_STATUSCODE_BADTIMEOUT) ? 1 : 0));
}
