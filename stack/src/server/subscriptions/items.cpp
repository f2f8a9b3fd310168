// Monitored items: the checks and creation of an item, the monitored-item services, and the local
// data-change and event items of the server's own subscription.
#include "server/subscriptions/state.hpp"

using namespace ua::server;

namespace ua::subscriptions {
namespace {

// ---- filter checks against the address space ------------------------------------------------------

class AddressSpaceChecker : public FilterChecker {
public:
    explicit AddressSpaceChecker(UA_Server *s) : server(s) {}
    UA_StatusCode checkOperand(const UA_SimpleAttributeOperand &op) override {
        if (UA_NodeId_isNull(&op.typeDefinitionId)) return UA_STATUSCODE_GOOD;
        Node *n = server->nodes.get(op.typeDefinitionId);
        if (!n || n->nodeClass != UA_NODECLASS_OBJECTTYPE) return UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
        return UA_STATUSCODE_GOOD;
    }
    bool isDataType(const UA_NodeId &id) override {
        Node *n = server->nodes.get(id);
        return n && n->nodeClass == UA_NODECLASS_DATATYPE;
    }
    bool isEventType(const UA_NodeId &id) override {
        Node *n = server->nodes.get(id);
        return n && n->nodeClass == UA_NODECLASS_OBJECTTYPE;
    }
    UA_Server *server;
};

// The EURange property of a variable, for percent deadbands.
std::optional<EuRange> euRangeOf(UA_Server *server, const Node &node) {
    const UA_NodeId hasProperty = UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY);
    const ReferenceKind *k = node.findKind(hasProperty, false);
    if (!k) return std::nullopt;
    for (const UA_ExpandedNodeId &t : k->targets) {
        Node *p = server->nodes.get(t.nodeId);
        if (!p || p->browseName.namespaceIndex != 0 || p->browseName.name.length != 7 ||
            std::memcmp(p->browseName.name.data, "EURange", 7) != 0)
            continue;
        UA_Variant v;
        UA_Variant_init(&v);
        if (__UA_Server_read(server, &p->nodeId, UA_ATTRIBUTEID_VALUE, &v) != UA_STATUSCODE_GOOD) return std::nullopt;
        std::optional<EuRange> r;
        if (UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_RANGE])) {
            auto *range = static_cast<UA_Range *>(v.data);
            r = EuRange{range->low, range->high};
        }
        UA_Variant_clear(&v);
        return r;
    }
    return std::nullopt;
}

void createMonitoredItems(ServerState &st, Session *session, const UA_CreateMonitoredItemsRequest &req,
                          UA_CreateMonitoredItemsResponse &resp) {
    UA_Server *server = st.server;
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    if (req.timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    const UA_UInt32 perCall = server->config.maxMonitoredItemsPerCall;
    if (perCall && req.itemsToCreateSize > perCall) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    if (!allocResults(&resp.results, &resp.resultsSize, req.itemsToCreateSize, UA_TYPES_MONITOREDITEMCREATERESULT,
                      resp.responseHeader))
        return;
    size_t total = 0;
    st.engine.forEachSubscription([&](Subscription &s) { total += s.itemCount(); });
    for (size_t i = 0; i < req.itemsToCreateSize; ++i) {
        if (server->config.maxMonitoredItems && total >= server->config.maxMonitoredItems) {
            resp.results[i].statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            continue;
        }
        createItem(st, *sub, session, req.timestampsToReturn, req.itemsToCreate[i], resp.results[i], nullptr);
        total += resp.results[i].statusCode == UA_STATUSCODE_GOOD;
    }
}

void modifyMonitoredItems(ServerState &st, Session *session, const UA_ModifyMonitoredItemsRequest &req,
                          UA_ModifyMonitoredItemsResponse &resp) {
    UA_Server *server = st.server;
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    if (req.timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return;
    }
    if (!allocResults(&resp.results, &resp.resultsSize, req.itemsToModifySize, UA_TYPES_MONITOREDITEMMODIFYRESULT,
                      resp.responseHeader))
        return;
    for (size_t i = 0; i < req.itemsToModifySize; ++i) {
        const UA_MonitoredItemModifyRequest &m = req.itemsToModify[i];
        UA_MonitoredItemModifyResult &r = resp.results[i];
        MonitoredItem *item = sub->item(m.monitoredItemId);
        if (!item) {
            r.statusCode = UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
            continue;
        }
        const UA_MonitoringParameters &p = m.requestedParameters;
        if (item->kind() == MonitoredItem::Kind::Event) {
            const UA_EventFilter *filter = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER);
            if (!filter) {
                r.statusCode = UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID;
                continue;
            }
            AddressSpaceChecker checker(server);
            auto *fr = UA_EventFilterResult_new();
            UA_StatusCode rc = fr ? validateEventFilter(*filter, &checker, *fr) : UA_STATUSCODE_BADOUTOFMEMORY;
            if (fr && (rc != UA_STATUSCODE_GOOD || fr->selectClauseResultsSize > 0))
                UA_ExtensionObject_setValue(&r.filterResult, fr, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
            else if (fr)
                UA_EventFilterResult_delete(fr);
            if (rc != UA_STATUSCODE_GOOD) {
                r.statusCode = rc;
                continue;
            }
            item->setEventFilter(*filter);
        } else if (!filterEmpty(p.filter)) {
            const UA_DataChangeFilter *f = decodedAs<UA_DataChangeFilter>(p.filter, UA_TYPES_DATACHANGEFILTER);
            Node *node = server->nodes.get(item->target().nodeId);
            if (!f || !node) {
                r.statusCode = f ? UA_STATUSCODE_BADNODEIDUNKNOWN : UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
                continue;
            }
            std::optional<EuRange> range;
            if (f->deadbandType == UA_DEADBANDTYPE_PERCENT) range = euRangeOf(server, *node);
            UA_StatusCode rc = validateDataChangeFilter(*f, node->value.value, range);
            if (rc != UA_STATUSCODE_GOOD) {
                r.statusCode = rc;
                continue;
            }
            item->setDataChangeFilter(*f, range);
        }
        item->configure(ItemSettings{p.clientHandle, p.samplingInterval, p.queueSize, p.discardOldest});
        r.statusCode = UA_STATUSCODE_GOOD;
        r.revisedSamplingInterval = item->settings().samplingInterval;
        r.revisedQueueSize = item->settings().queueSize;
    }
}

void setMonitoringMode(ServerState &st, Session *session, const UA_SetMonitoringModeRequest &req,
                       UA_SetMonitoringModeResponse &resp) {
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    if (req.monitoringMode > UA_MONITORINGMODE_REPORTING) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADMONITORINGMODEINVALID;
        return;
    }
    if (!allocResults(&resp.results, &resp.resultsSize, req.monitoredItemIdsSize, UA_TYPES_STATUSCODE,
                      resp.responseHeader))
        return;
    for (size_t i = 0; i < req.monitoredItemIdsSize; ++i) {
        MonitoredItem *item = sub->item(req.monitoredItemIds[i]);
        if (item) item->setMode(req.monitoringMode);
        resp.results[i] = item ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    }
}

void setTriggering(ServerState &st, Session *session, const UA_SetTriggeringRequest &req,
                   UA_SetTriggeringResponse &resp) {
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    if (req.linksToAddSize == 0 && req.linksToRemoveSize == 0) {
        resp.responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    std::vector<UA_StatusCode> added, removed;
    UA_StatusCode rc = sub->setTriggering(req.triggeringItemId, req.linksToAdd, req.linksToAddSize, req.linksToRemove,
                                          req.linksToRemoveSize, added, removed);
    if (rc != UA_STATUSCODE_GOOD) {
        resp.responseHeader.serviceResult = rc;
        return;
    }
    auto fill = [](const std::vector<UA_StatusCode> &v, UA_StatusCode **arr, size_t *size) {
        if (v.empty()) return;
        *arr = static_cast<UA_StatusCode *>(UA_Array_new(v.size(), &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (!*arr) return;
        std::copy(v.begin(), v.end(), *arr);
        *size = v.size();
    };
    fill(added, &resp.addResults, &resp.addResultsSize);
    fill(removed, &resp.removeResults, &resp.removeResultsSize);
}

void deleteMonitoredItems(ServerState &st, Session *session, const UA_DeleteMonitoredItemsRequest &req,
                          UA_DeleteMonitoredItemsResponse &resp) {
    Subscription *sub = ownSubscriptionOrFail(st, session, req.subscriptionId, resp.responseHeader);
    if (!sub) return;
    if (!allocResults(&resp.results, &resp.resultsSize, req.monitoredItemIdsSize, UA_TYPES_STATUSCODE,
                      resp.responseHeader))
        return;
    for (size_t i = 0; i < req.monitoredItemIdsSize; ++i) resp.results[i] = sub->deleteItem(req.monitoredItemIds[i]);
}

} // namespace

void createItem(ServerState &st, Subscription &sub, Session *session, UA_TimestampsToReturn ttr,
                const UA_MonitoredItemCreateRequest &req, UA_MonitoredItemCreateResult &res, MonitoredItem **created) {
    UA_Server *server = st.server;
    UA_MonitoredItemCreateResult_init(&res);
    if (created) *created = nullptr;
    const UA_ReadValueId &rv = req.itemToMonitor;
    if (rv.attributeId < UA_ATTRIBUTEID_NODEID || rv.attributeId > UA_ATTRIBUTEID_ACCESSLEVELEX) {
        res.statusCode = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
        return;
    }
    if (req.monitoringMode > UA_MONITORINGMODE_REPORTING) {
        res.statusCode = UA_STATUSCODE_BADMONITORINGMODEINVALID;
        return;
    }
    Node *node = server->nodes.get(rv.nodeId);
    if (!node) {
        res.statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
        return;
    }
    if (rv.indexRange.length > 0) {
        UA_NumericRange range{};
        UA_StatusCode rc = UA_NumericRange_parse(&range, rv.indexRange);
        std::free(range.dimensions);
        if (rc != UA_STATUSCODE_GOOD) {
            res.statusCode = UA_STATUSCODE_BADINDEXRANGEINVALID;
            return;
        }
    }
    if (rv.dataEncoding.name.length > 0) {
        res.statusCode = rv.attributeId == UA_ATTRIBUTEID_VALUE ? UA_STATUSCODE_BADDATAENCODINGUNSUPPORTED
                                                                : UA_STATUSCODE_BADDATAENCODINGINVALID;
        return;
    }
    const UA_MonitoringParameters &p = req.requestedParameters;
    const bool eventItem = rv.attributeId == UA_ATTRIBUTEID_EVENTNOTIFIER;
    MonitoredItem *item = nullptr;
    if (eventItem) {
        if ((node->nodeClass != UA_NODECLASS_OBJECT && node->nodeClass != UA_NODECLASS_VIEW) ||
            !(node->eventNotifier & 0x01)) {
            res.statusCode = UA_STATUSCODE_BADNOTSUPPORTED;
            return;
        }
        const UA_EventFilter *filter = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER);
        if (!filter) {
            res.statusCode =
                filterEmpty(p.filter) ? UA_STATUSCODE_BADMONITOREDITEMFILTERINVALID : UA_STATUSCODE_BADFILTERNOTALLOWED;
            return;
        }
        AddressSpaceChecker checker(server);
        auto *fr = UA_EventFilterResult_new();
        if (!fr) {
            res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
            return;
        }
        UA_StatusCode rc = validateEventFilter(*filter, &checker, *fr);
        bool hasDetail = fr->selectClauseResultsSize > 0 || fr->whereClauseResult.elementResultsSize > 0;
        if (hasDetail || rc != UA_STATUSCODE_GOOD)
            UA_ExtensionObject_setValue(&res.filterResult, fr, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
        else
            UA_EventFilterResult_delete(fr);
        if (rc != UA_STATUSCODE_GOOD) {
            res.statusCode = rc;
            return;
        }
        item = sub.createItem(MonitoredItem::Kind::Event, rv, UA_TIMESTAMPSTORETURN_NEITHER);
        if (!item) {
            res.statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            return;
        }
        item->setEventFilter(*filter);
    } else {
        UA_DataChangeFilter dcf{UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_NONE, 0};
        std::optional<EuRange> range;
        if (!filterEmpty(p.filter)) {
            const UA_DataChangeFilter *f = decodedAs<UA_DataChangeFilter>(p.filter, UA_TYPES_DATACHANGEFILTER);
            if (!f) {
                res.statusCode = decodedAs<UA_EventFilter>(p.filter, UA_TYPES_EVENTFILTER)
                                     ? UA_STATUSCODE_BADFILTERNOTALLOWED
                                     : UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED;
                return;
            }
            dcf = *f;
            if (dcf.deadbandType != UA_DEADBANDTYPE_NONE && rv.attributeId != UA_ATTRIBUTEID_VALUE) {
                res.statusCode = UA_STATUSCODE_BADFILTERNOTALLOWED;
                return;
            }
        }
        if (rv.attributeId == UA_ATTRIBUTEID_VALUE) {
            if (node->nodeClass != UA_NODECLASS_VARIABLE && node->nodeClass != UA_NODECLASS_VARIABLETYPE) {
                res.statusCode = UA_STATUSCODE_BADATTRIBUTEIDINVALID;
                return;
            }
            if (!accessRestrictionsMet(session, node)) {
                res.statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
                return;
            }
            if (node->nodeClass == UA_NODECLASS_VARIABLE && !(userAccessLevel(server, session, node) & 0x01)) {
                res.statusCode = UA_STATUSCODE_BADNOTREADABLE;
                return;
            }
            if (dcf.deadbandType == UA_DEADBANDTYPE_PERCENT) range = euRangeOf(server, *node);
            UA_StatusCode rc = validateDataChangeFilter(dcf, node->value.value, range);
            if (rc != UA_STATUSCODE_GOOD) {
                res.statusCode = rc;
                return;
            }
        }
        item = sub.createItem(MonitoredItem::Kind::DataChange, rv, ttr);
        if (!item) {
            res.statusCode = UA_STATUSCODE_BADTOOMANYMONITOREDITEMS;
            return;
        }
        item->setDataChangeFilter(dcf, range);
    }
    ItemSettings s{p.clientHandle, p.samplingInterval, p.queueSize, p.discardOldest};
    if (!eventItem && node->nodeClass == UA_NODECLASS_VARIABLE && s.samplingInterval >= 0 &&
        s.samplingInterval < node->minimumSamplingInterval)
        s.samplingInterval = node->minimumSamplingInterval;
    item->configure(s);
    item->setMode(req.monitoringMode);
    res.statusCode = UA_STATUSCODE_GOOD;
    res.monitoredItemId = item->id();
    res.revisedSamplingInterval = item->settings().samplingInterval;
    res.revisedQueueSize = item->settings().queueSize;
    if (created) *created = item;
}

void registerMonitoredItemServices(UA_Server *server) {
    addService(
        server, UA_TYPES_CREATEMONITOREDITEMSREQUEST, UA_TYPES_CREATEMONITOREDITEMSRESPONSE,
        subscriptionService<UA_CreateMonitoredItemsRequest, UA_CreateMonitoredItemsResponse, createMonitoredItems>);
    addService(
        server, UA_TYPES_MODIFYMONITOREDITEMSREQUEST, UA_TYPES_MODIFYMONITOREDITEMSRESPONSE,
        subscriptionService<UA_ModifyMonitoredItemsRequest, UA_ModifyMonitoredItemsResponse, modifyMonitoredItems>);
    addService(server, UA_TYPES_SETMONITORINGMODEREQUEST, UA_TYPES_SETMONITORINGMODERESPONSE,
               subscriptionService<UA_SetMonitoringModeRequest, UA_SetMonitoringModeResponse, setMonitoringMode>);
    addService(server, UA_TYPES_SETTRIGGERINGREQUEST, UA_TYPES_SETTRIGGERINGRESPONSE,
               subscriptionService<UA_SetTriggeringRequest, UA_SetTriggeringResponse, setTriggering>);
    addService(
        server, UA_TYPES_DELETEMONITOREDITEMSREQUEST, UA_TYPES_DELETEMONITOREDITEMSRESPONSE,
        subscriptionService<UA_DeleteMonitoredItemsRequest, UA_DeleteMonitoredItemsResponse, deleteMonitoredItems>);
}

} // namespace ua::subscriptions

using namespace ua::subscriptions;

extern "C" {

UA_MonitoredItemCreateResult
UA_Server_createDataChangeMonitoredItem(UA_Server *server, UA_TimestampsToReturn timestampsToReturn,
                                        const UA_MonitoredItemCreateRequest item, void *monitoredItemContext,
                                        UA_Server_DataChangeNotificationCallback callback) {
    UA_MonitoredItemCreateResult res;
    UA_MonitoredItemCreateResult_init(&res);
    if (!server || !callback) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) {
        res.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        return res;
    }
    if (item.itemToMonitor.attributeId == UA_ATTRIBUTEID_EVENTNOTIFIER) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    try {
        st->refreshLimits();
        MonitoredItem *created = nullptr;
        auto *li = new LocalItem{callback, nullptr, monitoredItemContext};
        Subscription &sub = st->localSubscription();
        // The first sample is taken while the item is created: attach the callback first.
        UA_MonitoringMode mode = item.monitoringMode;
        UA_MonitoredItemCreateRequest disabled = item;
        disabled.monitoringMode = UA_MONITORINGMODE_DISABLED;
        createItem(*st, sub, &server->adminSession, timestampsToReturn, disabled, res, &created);
        if (!created) {
            delete li;
            return res;
        }
        created->context = li;
        created->setMode(mode);
    } catch (...) {
        UA_MonitoredItemCreateResult_clear(&res);
        res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return res;
}

UA_MonitoredItemCreateResult UA_Server_createEventMonitoredItemEx(UA_Server *server,
                                                                  const UA_MonitoredItemCreateRequest item,
                                                                  void *monitoredItemContext,
                                                                  UA_Server_EventNotificationCallback callback) {
    UA_MonitoredItemCreateResult res;
    UA_MonitoredItemCreateResult_init(&res);
    if (!server || !callback || item.itemToMonitor.attributeId != UA_ATTRIBUTEID_EVENTNOTIFIER) {
        res.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return res;
    }
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) {
        res.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        return res;
    }
    try {
        st->refreshLimits();
        MonitoredItem *created = nullptr;
        createItem(*st, st->localSubscription(), &server->adminSession, UA_TIMESTAMPSTORETURN_NEITHER, item, res,
                   &created);
        if (created) created->context = new LocalItem{nullptr, callback, monitoredItemContext};
    } catch (...) {
        UA_MonitoredItemCreateResult_clear(&res);
        res.statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return res;
}

UA_StatusCode UA_Server_deleteMonitoredItem(UA_Server *server, UA_UInt32 monitoredItemId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st || !st->local) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    return st->local->deleteItem(monitoredItemId);
}

UA_UInt32 UA_Server_getLocalSubscriptionId(UA_Server *server) {
    if (!server) return 0;
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    return st && st->local ? st->local->id() : 0;
}

} // extern "C"
