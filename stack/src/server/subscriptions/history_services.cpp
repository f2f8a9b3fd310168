// The HistoryRead and HistoryUpdate services over the configured history database, and the history
// capability nodes.
#include "server/subscriptions/state.hpp"

using namespace ua::server;

namespace ua::subscriptions {
namespace {

template <typename Record>
void historyRead(UA_Server *server, Session *session, const UA_HistoryReadRequest &req, UA_HistoryReadResponse &resp,
                 int recordType, auto &&call) {
    const size_t n = req.nodesToReadSize;
    std::vector<Record *> records(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        UA_HistoryReadResult &r = resp.results[i];
        Node *node = server->nodes.get(req.nodesToRead[i].nodeId);
        if (!node) {
            r.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
            continue;
        }
        if (recordType != UA_TYPES_HISTORYEVENT) {
            if (node->nodeClass != UA_NODECLASS_VARIABLE) {
                r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
                continue;
            }
            if (!accessRestrictionsMet(session, node)) {
                r.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
                continue;
            }
            if (!(userAccessLevel(server, session, node) & UA_ACCESSLEVELMASK_HISTORYREAD)) {
                r.statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
                continue;
            }
        } else if (!(node->eventNotifier & 0x04)) { // HistoryRead bit of EventNotifier
            r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            continue;
        }
        records[i] = static_cast<Record *>(UA_new(&UA_TYPES[recordType]));
        if (!records[i])
            r.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
        else
            r.statusCode = UA_STATUSCODE_GOODCALLAGAIN; // marks the nodes handed to the database
    }
    // The database sees every node; the ones refused above keep their status.
    std::vector<UA_StatusCode> refused(n);
    for (size_t i = 0; i < n; ++i) refused[i] = records[i] ? UA_STATUSCODE_GOOD : resp.results[i].statusCode;
    std::vector<Record *> dummy(n);
    for (size_t i = 0; i < n; ++i)
        dummy[i] = records[i] ? records[i] : static_cast<Record *>(UA_new(&UA_TYPES[recordType]));
    call(dummy.data());
    for (size_t i = 0; i < n; ++i) {
        UA_HistoryReadResult &r = resp.results[i];
        if (!records[i]) {
            r.statusCode = refused[i];
            UA_ByteString_clear(&r.continuationPoint);
            UA_delete(dummy[i], &UA_TYPES[recordType]);
            continue;
        }
        if (r.statusCode == UA_STATUSCODE_GOODCALLAGAIN) r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
        UA_ExtensionObject_setValue(&r.historyData, records[i], &UA_TYPES[recordType]);
    }
}

void historyReadService(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_HistoryReadRequest *>(request);
    auto *resp = static_cast<UA_HistoryReadResponse *>(response);
    UA_HistoryDatabase &db = server->config.historyDatabase;
    if (req->timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    const UA_UInt32 limit = server->config.maxNodesPerRead;
    if (limit && req->nodesToReadSize > limit) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    if (!allocResults(&resp->results, &resp->resultsSize, req->nodesToReadSize, UA_TYPES_HISTORYREADRESULT,
                      resp->responseHeader))
        return;
    const UA_ExtensionObject &d = req->historyReadDetails;
    const UA_NodeId *sid = &session->sessionId;
    void *sctx = session->context;
    auto unsupported = [&] {
        for (size_t i = 0; i < resp->resultsSize; ++i)
            resp->results[i].statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
    };
    try {
        if (auto *raw = decodedAs<UA_ReadRawModifiedDetails>(d, UA_TYPES_READRAWMODIFIEDDETAILS)) {
            if (raw->isReadModified) {
                if (!db.readModified) return unsupported();
                historyRead<UA_HistoryModifiedData>(
                    server, session, *req, *resp, UA_TYPES_HISTORYMODIFIEDDATA, [&](UA_HistoryModifiedData **records) {
                        db.readModified(server, db.context, sid, sctx, &req->requestHeader, raw,
                                        req->timestampsToReturn, req->releaseContinuationPoints, req->nodesToReadSize,
                                        req->nodesToRead, resp, records);
                    });
            } else {
                if (!db.readRaw) return unsupported();
                historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                            [&](UA_HistoryData **records) {
                                                db.readRaw(server, db.context, sid, sctx, &req->requestHeader, raw,
                                                           req->timestampsToReturn, req->releaseContinuationPoints,
                                                           req->nodesToReadSize, req->nodesToRead, resp, records);
                                            });
            }
        } else if (auto *proc = decodedAs<UA_ReadProcessedDetails>(d, UA_TYPES_READPROCESSEDDETAILS)) {
            if (!db.readProcessed) return unsupported();
            historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                        [&](UA_HistoryData **records) {
                                            db.readProcessed(server, db.context, sid, sctx, &req->requestHeader, proc,
                                                             req->timestampsToReturn, req->releaseContinuationPoints,
                                                             req->nodesToReadSize, req->nodesToRead, resp, records);
                                        });
        } else if (auto *at = decodedAs<UA_ReadAtTimeDetails>(d, UA_TYPES_READATTIMEDETAILS)) {
            if (!db.readAtTime) return unsupported();
            historyRead<UA_HistoryData>(server, session, *req, *resp, UA_TYPES_HISTORYDATA,
                                        [&](UA_HistoryData **records) {
                                            db.readAtTime(server, db.context, sid, sctx, &req->requestHeader, at,
                                                          req->timestampsToReturn, req->releaseContinuationPoints,
                                                          req->nodesToReadSize, req->nodesToRead, resp, records);
                                        });
        } else if (auto *ev = decodedAs<UA_ReadEventDetails>(d, UA_TYPES_READEVENTDETAILS)) {
            if (!db.readEvent) return unsupported();
            historyRead<UA_HistoryEvent>(
                server, session, *req, *resp, UA_TYPES_HISTORYEVENT, [&](UA_HistoryEvent **records) {
                    db.readEvent(server, db.context, sid, sctx, &req->requestHeader, ev, req->timestampsToReturn,
                                 req->releaseContinuationPoints, req->nodesToReadSize, req->nodesToRead, resp, records);
                });
        } else {
            resp->responseHeader.serviceResult = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
        }
    } catch (...) {
        resp->responseHeader.serviceResult = UA_STATUSCODE_BADINTERNALERROR;
    }
}

void historyUpdateService(UA_Server *server, Session *session, const void *request, void *response) {
    auto *req = static_cast<const UA_HistoryUpdateRequest *>(request);
    auto *resp = static_cast<UA_HistoryUpdateResponse *>(response);
    UA_HistoryDatabase &db = server->config.historyDatabase;
    if (!allocResults(&resp->results, &resp->resultsSize, req->historyUpdateDetailsSize, UA_TYPES_HISTORYUPDATERESULT,
                      resp->responseHeader))
        return;
    const UA_NodeId *sid = &session->sessionId;
    for (size_t i = 0; i < req->historyUpdateDetailsSize; ++i) {
        const UA_ExtensionObject &d = req->historyUpdateDetails[i];
        UA_HistoryUpdateResult &r = resp->results[i];
        const UA_NodeId *nodeId = nullptr;
        auto *upd = decodedAs<UA_UpdateDataDetails>(d, UA_TYPES_UPDATEDATADETAILS);
        auto *delRaw = decodedAs<UA_DeleteRawModifiedDetails>(d, UA_TYPES_DELETERAWMODIFIEDDETAILS);
        auto *delAt = decodedAs<UA_DeleteAtTimeDetails>(d, UA_TYPES_DELETEATTIMEDETAILS);
        nodeId = upd ? &upd->nodeId : delRaw ? &delRaw->nodeId : delAt ? &delAt->nodeId : nullptr;
        if (!nodeId) {
            r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            continue;
        }
        Node *node = server->nodes.get(*nodeId);
        if (!node) {
            r.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
            continue;
        }
        if (!accessRestrictionsMet(session, node)) {
            r.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
            continue;
        }
        if (!(userAccessLevel(server, session, node) & UA_ACCESSLEVELMASK_HISTORYWRITE)) {
            r.statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        try {
            if (upd && db.updateData)
                db.updateData(server, db.context, sid, session->context, &req->requestHeader, upd, &r);
            else if (delRaw && db.deleteRawModified)
                db.deleteRawModified(server, db.context, sid, session->context, &req->requestHeader, delRaw, &r);
            else if (delAt && db.deleteAtTime)
                db.deleteAtTime(server, db.context, sid, session->context, &req->requestHeader, delAt, &r);
            else
                r.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
        } catch (...) {
            r.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        }
    }
}

} // namespace

void registerHistoryServices(UA_Server *server) {
    addService(server, UA_TYPES_HISTORYREADREQUEST, UA_TYPES_HISTORYREADRESPONSE, historyReadService);
    addService(server, UA_TYPES_HISTORYUPDATEREQUEST, UA_TYPES_HISTORYUPDATERESPONSE, historyUpdateService);
}

void writeCapabilities(UA_Server *server) {
    const UA_ServerConfig &c = server->config;
    struct Flag {
        UA_UInt32 id;
        UA_Boolean value;
    } flags[] = {
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_ACCESSHISTORYDATACAPABILITY, c.accessHistoryDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_ACCESSHISTORYEVENTSCAPABILITY, c.accessHistoryEventsCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTDATACAPABILITY, c.insertDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_REPLACEDATACAPABILITY, c.replaceDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_UPDATEDATACAPABILITY, c.updateDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETERAWCAPABILITY, c.deleteRawCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETEATTIMECAPABILITY, c.deleteAtTimeDataCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTEVENTCAPABILITY, c.insertEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_REPLACEEVENTCAPABILITY, c.replaceEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_UPDATEEVENTCAPABILITY, c.updateEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_DELETEEVENTCAPABILITY, c.deleteEventCapability},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_INSERTANNOTATIONCAPABILITY, c.insertAnnotationsCapability},
    };
    for (const Flag &f : flags) {
        UA_NodeId id = UA_NODEID_NUMERIC(0, f.id);
        if (!server->nodes.get(id)) continue;
        UA_Variant v;
        UA_Variant_setScalar(&v, const_cast<UA_Boolean *>(&f.value), &UA_TYPES[UA_TYPES_BOOLEAN]);
        __UA_Server_write(server, &id, UA_ATTRIBUTEID_VALUE, &UA_TYPES[UA_TYPES_VARIANT], &v);
    }
    struct Count {
        UA_UInt32 id;
        UA_UInt32 value;
    } counts[] = {
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_MAXRETURNDATAVALUES, c.maxReturnDataValues},
        {UA_NS0ID_HISTORYSERVERCAPABILITIES_MAXRETURNEVENTVALUES, c.maxReturnEventValues},
    };
    for (const Count &k : counts) {
        UA_NodeId id = UA_NODEID_NUMERIC(0, k.id);
        if (!server->nodes.get(id)) continue;
        UA_Variant v;
        UA_Variant_setScalar(&v, const_cast<UA_UInt32 *>(&k.value), &UA_TYPES[UA_TYPES_UINT32]);
        __UA_Server_write(server, &id, UA_ATTRIBUTEID_VALUE, &UA_TYPES[UA_TYPES_VARIANT], &v);
    }
    // The aggregates the default database computes.
    const UA_NodeId folder = UA_NODEID_NUMERIC(0, UA_NS0ID_HISTORYSERVERCAPABILITIES_AGGREGATEFUNCTIONS);
    if (server->nodes.get(folder)) {
        const UA_NodeId organizes = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
        for (UA_UInt32 agg :
             {UA_NS0ID_AGGREGATEFUNCTION_COUNT, UA_NS0ID_AGGREGATEFUNCTION_AVERAGE, UA_NS0ID_AGGREGATEFUNCTION_MINIMUM,
              UA_NS0ID_AGGREGATEFUNCTION_MAXIMUM, UA_NS0ID_AGGREGATEFUNCTION_RANGE, UA_NS0ID_AGGREGATEFUNCTION_START,
              UA_NS0ID_AGGREGATEFUNCTION_END, UA_NS0ID_AGGREGATEFUNCTION_DELTA}) {
            UA_ExpandedNodeId target = UA_EXPANDEDNODEID_NUMERIC(0, agg);
            if (server->nodes.get(target.nodeId)) addReference(server, folder, organizes, target, true);
        }
    }
}

} // namespace ua::subscriptions
