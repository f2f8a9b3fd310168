// The server's subscriptions in process: local data-change and event items with their deletion
// notification, events with recipient restrictions, subscription and monitored-item services on the
// server's own session, HistoryRead / HistoryUpdate and the history capabilities.
#include <gtest/gtest.h>

#include <ua/history.h>
#include <ua/server.h>
#include <ua/subscriptions.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Base instant for timestamps given to writes and history. UA_DateTime counts 100 ns ticks, so T0
// + UA_DATETIME_SEC is one second later and T0 + 1 is 100 ns later.
constexpr UA_DateTime T0 = UA_DATETIME_UNIX_EPOCH + 1700000000LL * UA_DATETIME_SEC;

// Collects what the callbacks report, in order of arrival. Item callbacks receive a Seen as their
// context pointer and cast it back, so the context given when an item is created must be a Seen
// whenever its callback uses it.
struct Seen {
    std::vector<double> values;
    std::vector<std::string> events; // "Severity=..;Message=.."
    std::vector<std::pair<UA_UInt32, UA_UInt32>> deleted; // subscription id, item id
};

// Builds a fresh server for each test, with one historized variable and a component that records
// deleted monitored items. Nothing runs in the background: timed work happens only while a test
// iterates the server, so tests decide when sampling and polling advance.
class ServerSubscriptions : public ::testing::Test {
protected:
    UA_Server *server = nullptr;
    UA_HistoryDataBackend backend{};
    UA_HistoryDataGathering gathering{};
    // The server is handed the address of this member, so it has to outlive the server. TearDown
    // deletes the server while the fixture still exists.
    UA_ServerComponent watcher{};
    // The notification callback is a lambda without captures, converted to a plain function
    // pointer, so it cannot reach the fixture through this. It goes through this static pointer,
    // which SetUp aims at the current test's state.
    static Seen *seen;
    Seen state;

    void SetUp() override {
        seen = &state;
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof config);
        ASSERT_EQ(UA_ServerConfig_setMinimal(&config, 4840, nullptr), UA_STATUSCODE_GOOD);
        // The array is released before its pointer and size are reset, because the deletion needs
        // both. With no URLs left, the port passed above is not listened on.
        UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        config.serverUrls = nullptr;
        config.serverUrlsSize = 0; // in process only
        // The arguments are initial capacities, for nodes and for values per node. The backend
        // stays a member because the tests read it directly and TearDown has to clear it.
        backend = UA_HistoryDataBackend_Memory(4, 16);
        // The struct is passed on by value below, but both copies hold the same context pointer.
        // Calls through this member therefore act on the registrations the server's history
        // database uses.
        gathering = UA_HistoryDataGathering_Default(4);
        config.historyDatabase = UA_HistoryDatabase_default(gathering); // owns the gathering
        config.accessHistoryDataCapability = true;
        // Both lower limits are 10 ms, so the 20 ms intervals requested by the tests are granted
        // unchanged, while a request of 0.001 ms is raised.
        config.samplingIntervalLimits.min = 10;
        config.publishingIntervalLimits.min = 10;
        config.insertDataCapability = true;
        // The server takes over the contents of config, so config is not cleared here afterwards.
        server = UA_Server_newWithConfig(&config);
        ASSERT_NE(server, nullptr);

        watcher.name = UA_STRING(const_cast<char *>("watcher"));
        // This interest covers the whole group of monitored item notifications. The callback has
        // to pick out the deletions itself.
        watcher.notificationInterest = UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM;
        watcher.notificationCallback = [](UA_ServerComponent *, UA_ApplicationNotificationType type,
                                          const UA_KeyValueMap payload) {
            if (type != UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM_DELETED)
                return;
            // Looks up a UInt32 entry of the payload by name. A missing key or one of another type
            // gives 0, which then fails the comparison with the real ids in the tests.
            auto get = [&](const char *k) {
                auto *v = static_cast<const UA_UInt32 *>(UA_KeyValueMap_getScalar(
                    &payload, UA_QUALIFIEDNAME(0, const_cast<char *>(k)), &UA_TYPES[UA_TYPES_UINT32]));
                return v ? *v : 0u;
            };
            seen->deleted.emplace_back(get("subscription-id"), get("monitoreditem-id"));
        };
        ASSERT_EQ(UA_Server_addServerComponent(server, &watcher, nullptr), UA_STATUSCODE_GOOD);

        UA_VariableAttributes a = UA_VariableAttributes_default;
        double x = 1;
        UA_Variant_setScalar(&a.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        // The history bits allow HistoryRead and HistoryUpdate on this node, and the plain read
        // and write bits allow ordinary access. The history test needs all four: it fills the
        // history by writing values and then reads and updates it through the services.
        a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE | UA_ACCESSLEVELMASK_HISTORYREAD |
                        UA_ACCESSLEVELMASK_HISTORYWRITE;
        a.historizing = true;
        ASSERT_EQ(UA_Server_addVariableNode(server, variable, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(1, const_cast<char *>("Level")),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        // With the VALUESET strategy a value is stored when it is written to the node, without any
        // polling. The polling test later swaps the strategy on this same registration.
        UA_HistorizingNodeIdSettings s{};
        s.historizingBackend = backend;
        s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
        // Registration follows the creation of the node, so the initial value 1 is not recorded as
        // a write and the history starts empty.
        ASSERT_EQ(gathering.registerNodeId(server, gathering.context, &variable, s), UA_STATUSCODE_GOOD);
        ASSERT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
    }
    // The server goes first, since its history database still refers to the backend through the
    // registered settings. The backend is not owned by the gathering and needs its own clear. The
    // check on the function pointer covers a SetUp that stopped before the backend was created.
    void TearDown() override {
        UA_Server_delete(server);
        if (backend.clear)
            backend.clear(&backend);
    }

    // Runs the server until the condition holds (generous limit for a loaded machine).
    template <typename F>
    bool runUntil(F &&done, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The condition is tested before the clock. If it already holds, the server is not
        // iterated at all, and if it becomes true in an iteration that overruns the limit, the
        // result is still true.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The argument true lets an iteration wait for the next due event instead of spinning.
            UA_Server_run_iterate(server, true);
        }
        return true;
    }

    // Writes through the server so that both the monitored items and the history gathering see the
    // value. The source timestamp is set explicitly because the history is ordered and queried by
    // it. The data value only borrows the address of x and must not be cleared. A failing ASSERT
    // leaves this helper, not the calling test.
    void write(double x, UA_DateTime t) {
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        dv.hasValue = true;
        dv.sourceTimestamp = t;
        dv.hasSourceTimestamp = true;
        ASSERT_EQ(UA_Server_writeDataValue(server, variable, dv), UA_STATUSCODE_GOOD);
    }

    // Builds a filter that selects Severity and Message where Severity >= *min. The filter owns
    // nothing: it points into the caller's arrays, which must outlive it and have room for two
    // entries in sel, ops and names. Later changes to that storage show through the returned
    // filter, and the filter must not be cleared.
    static UA_EventFilter severityFilter(UA_SimpleAttributeOperand *sel, UA_ContentFilterElement *el,
                                         UA_ExtensionObject *ops, UA_LiteralOperand *lit, UA_UInt16 *min,
                                         UA_QualifiedName *names) {
        names[0] = UA_QUALIFIEDNAME(0, const_cast<char *>("Severity"));
        names[1] = UA_QUALIFIEDNAME(0, const_cast<char *>("Message"));
        for (int i = 0; i < 2; ++i) {
            UA_SimpleAttributeOperand_init(&sel[i]);
            sel[i].typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
            sel[i].browsePath = &names[i];
            sel[i].browsePathSize = 1;
            sel[i].attributeId = UA_ATTRIBUTEID_VALUE;
        }
        UA_ContentFilterElement_init(el);
        el->filterOperator = UA_FILTEROPERATOR_GREATERTHANOREQUAL;
        // The left operand is the same object as the first select clause, so Severity is both
        // reported and compared. With *min at 500, an event of severity 100 is dropped and one of
        // 700 passes.
        UA_ExtensionObject_setValueNoDelete(&ops[0], &sel[0], &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
        // The literal is a UInt16, the type of an event's Severity field, so the two operands
        // compare without conversion.
        UA_Variant_setScalar(&lit->value, min, &UA_TYPES[UA_TYPES_UINT16]);
        UA_ExtensionObject_setValueNoDelete(&ops[1], lit, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
        el->filterOperands = ops;
        el->filterOperandsSize = 2;
        UA_EventFilter f;
        UA_EventFilter_init(&f);
        f.selectClauses = sel;
        f.selectClausesSize = 2;
        f.whereClause.elements = el;
        f.whereClause.elementsSize = 1;
        return f;
    }

    UA_NodeId variable = UA_NODEID_NUMERIC(1, 5000);
};
Seen *ServerSubscriptions::seen = nullptr;

// Follows one local item from creation through a sampled write to its deletion. The item lives in
// the server's internal subscription, whose id is what the deletion notification has to carry.
TEST_F(ServerSubscriptions, LocalDataChangeItemSamplesWritesAndAnnouncesItsDeletion) {
    UA_MonitoredItemCreateRequest req;
    UA_MonitoredItemCreateRequest_init(&req);
    req.itemToMonitor.nodeId = variable;
    req.itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
    req.monitoringMode = UA_MONITORINGMODE_REPORTING;
    req.requestedParameters.samplingInterval = 20;
    req.requestedParameters.queueSize = 1;
    // The address of state becomes the item's context and comes back as ctx in the callback. No
    // iteration happens before the check of the first value, so that sample has to be delivered
    // inside this call.
    UA_MonitoredItemCreateResult res = UA_Server_createDataChangeMonitoredItem(
        server, UA_TIMESTAMPSTORETURN_BOTH, req, &state,
        [](UA_Server *, UA_UInt32, void *ctx, const UA_NodeId *, void *, UA_UInt32, const UA_DataValue *v) {
            static_cast<Seen *>(ctx)->values.push_back(*static_cast<double *>(v->value.data));
        });
    ASSERT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(res.revisedSamplingInterval, 20);
    ASSERT_EQ(state.values, (std::vector<double>{1})); // the first sample at creation
    // The new value is picked up by the item's cyclic sampling, so the server has to be iterated
    // before the callback sees it.
    write(2, T0);
    ASSERT_TRUE(runUntil([&] { return state.values.size() == 2; }));
    EXPECT_EQ(state.values.back(), 2);

    const UA_UInt32 localSub = UA_Server_getLocalSubscriptionId(server);
    EXPECT_NE(localSub, 0u);
    EXPECT_EQ(UA_Server_deleteMonitoredItem(server, res.monitoredItemId), UA_STATUSCODE_GOOD);
    // The server is not iterated between the deletion and this check, so the notification has to
    // come from within the delete call.
    ASSERT_EQ(state.deleted.size(), 1u);
    EXPECT_EQ(state.deleted[0], std::make_pair(localSub, res.monitoredItemId));
    EXPECT_EQ(UA_Server_deleteMonitoredItem(server, res.monitoredItemId), UA_STATUSCODE_BADMONITOREDITEMIDINVALID);
    // The item is gone, so this changed value must not reach the callback. The count stays at the
    // two samples 1 and 2.
    write(3, T0 + 1);
    for (int i = 0; i < 10; ++i)
        UA_Server_run_iterate(server, false);
    EXPECT_EQ(state.values.size(), 2u);

    // The request is reused with only the node changed, so the node id alone accounts for the
    // refusal. The failure is reported in the result's status code.
    req.itemToMonitor.nodeId = UA_NODEID_NUMERIC(1, 999999);
    UA_MonitoredItemCreateResult bad = UA_Server_createDataChangeMonitoredItem(
        server, UA_TIMESTAMPSTORETURN_BOTH, req, nullptr,
        [](UA_Server *, UA_UInt32, void *, const UA_NodeId *, void *, UA_UInt32, const UA_DataValue *) {});
    EXPECT_EQ(bad.statusCode, UA_STATUSCODE_BADNODEIDUNKNOWN);
}

// Two items share one request and one filter and differ only in their context. An event restricted
// to the first item must therefore show up in state and not in other.
TEST_F(ServerSubscriptions, LocalEventItemsAndRecipientRestrictions) {
    UA_SimpleAttributeOperand sel[2];
    UA_ContentFilterElement el;
    UA_ExtensionObject ops[2];
    UA_LiteralOperand lit;
    UA_UInt16 min = 500;
    UA_QualifiedName names[2];
    UA_EventFilter filter = severityFilter(sel, &el, ops, &lit, &min, names);

    UA_MonitoredItemCreateRequest req;
    UA_MonitoredItemCreateRequest_init(&req);
    req.itemToMonitor.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    req.itemToMonitor.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    req.monitoringMode = UA_MONITORINGMODE_REPORTING;
    // The request refers to the filter without copying or owning it. That is why the request is
    // not cleared and why the edit of el near the end of the test takes effect without rebuilding
    // anything.
    UA_ExtensionObject_setValueNoDelete(&req.requestedParameters.filter, &filter, &UA_TYPES[UA_TYPES_EVENTFILTER]);
    // Turns the field map into one string so that names, values and order can be compared at once.
    // The keys come from the select clauses, giving for example "Severity=700;Message=high;". A
    // value of any other type leaves the part after the equals sign empty.
    auto onEvent = [](UA_Server *, UA_UInt32, void *ctx, const UA_KeyValueMap fields) {
        std::string text;
        for (size_t i = 0; i < fields.mapSize; ++i) {
            const UA_Variant &v = fields.map[i].value;
            // UA_String data is not null-terminated, so the length has to be passed along.
            text += std::string(reinterpret_cast<char *>(fields.map[i].key.name.data), fields.map[i].key.name.length) + "=";
            if (UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_UINT16]))
                text += std::to_string(*static_cast<UA_UInt16 *>(v.data));
            else if (UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT])) {
                auto *lt = static_cast<UA_LocalizedText *>(v.data);
                text += std::string(reinterpret_cast<char *>(lt->text.data), lt->text.length);
            }
            text += ";";
        }
        static_cast<Seen *>(ctx)->events.push_back(text);
    };
    UA_MonitoredItemCreateResult res = UA_Server_createEventMonitoredItemEx(server, req, &state, onEvent);
    ASSERT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    Seen other;
    UA_MonitoredItemCreateResult res2 = UA_Server_createEventMonitoredItemEx(server, req, &other, onEvent);
    ASSERT_EQ(res2.statusCode, UA_STATUSCODE_GOOD);

    const UA_NodeId source = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    const UA_NodeId type = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    UA_ByteString eventId = UA_BYTESTRING_NULL;
    // Severity 100 is below the 500 of the where clause, so neither item reports this event. It is
    // still created and returns an id, which the caller owns and has to clear.
    ASSERT_EQ(UA_Server_createEvent(server, source, type, 100, UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("low")),
                                    nullptr, nullptr, &eventId),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(eventId.length, 16u);
    UA_ByteString_clear(&eventId);
    ASSERT_EQ(UA_Server_createEvent(server, source, type, 700, UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("high")),
                                    nullptr, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // Only the event of severity 700 arrived, and without iterating the server: events reach local
    // items during the create call.
    EXPECT_EQ(state.events, (std::vector<std::string>{"Severity=700;Message=high;"}));
    EXPECT_EQ(other.events.size(), 1u);

    // Restricted to the server's own session, its internal subscription and the first item.
    UA_NodeId adminSession = UA_NODEID_NUMERIC(0, 1);
    UA_UInt32 subId = UA_Server_getLocalSubscriptionId(server);
    // The last three pointers narrow the recipients step by step: session, then subscription, then
    // item. Both items belong to the same internal subscription, so only the item id keeps this
    // event from the second one.
    UA_EventDescription d{source, type, 800, UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("only")),
                          nullptr, nullptr, &adminSession, &subId, &res.monitoredItemId};
    ASSERT_EQ(UA_Server_createEventEx(server, &d, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(state.events.size(), 2u);
    EXPECT_EQ(other.events.size(), 1u);

    // Each variant copies d and alters one field, so the status code can be traced to that field.
    // A subscription id without a session is refused, and so is an item id without a subscription.
    UA_EventDescription noSession = d;
    noSession.sessionId = nullptr;
    EXPECT_EQ(UA_Server_createEventEx(server, &noSession, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_EventDescription noSubscription = d;
    noSubscription.subscriptionId = nullptr;
    EXPECT_EQ(UA_Server_createEventEx(server, &noSubscription, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_NodeId stranger = UA_NODEID_NUMERIC(1, 424242);
    UA_EventDescription unknownSession = d;
    unknownSession.sessionId = &stranger;
    EXPECT_EQ(UA_Server_createEventEx(server, &unknownSession, nullptr), UA_STATUSCODE_BADSESSIONIDINVALID);
    // The session is valid here again, so the check reaches the source node and reports that as
    // unknown.
    UA_EventDescription unknownSource = d;
    unknownSource.sourceNode = stranger;
    EXPECT_EQ(UA_Server_createEventEx(server, &unknownSource, nullptr), UA_STATUSCODE_BADNODEIDUNKNOWN);

    // Event fields given by the caller reach the select clauses.
    UA_KeyValueMap fields = UA_KEYVALUEMAP_NULL;
    UA_UInt16 sev = 999;
    UA_KeyValueMap_setScalar(&fields, UA_QUALIFIEDNAME(0, const_cast<char *>("Severity")), &sev, &UA_TYPES[UA_TYPES_UINT16]);
    // Null recipient pointers mean no restriction. Severity is given twice, as 999 in the field
    // map and as 600 in the description, and 600 passes the limit of 500, so the event arrives and
    // shows which value was used.
    UA_EventDescription withFields{source, type, 600, UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("f")),
                                   &fields, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(UA_Server_createEventEx(server, &withFields, nullptr), UA_STATUSCODE_GOOD);
    UA_KeyValueMap_clear(&fields);
    EXPECT_EQ(state.events.back(), "Severity=600;Message=f;"); // the description's severity wins

    // A where clause the server cannot use is refused with its EventFilterResult.
    el.filterOperandsSize = 1;
    // GreaterThanOrEqual takes two operands. The request still points to el through the filter, so
    // lowering the count there is enough to make this creation fail.
    UA_MonitoredItemCreateResult refused = UA_Server_createEventMonitoredItemEx(server, req, &state, onEvent);
    EXPECT_EQ(refused.statusCode, UA_STATUSCODE_BADEVENTFILTERINVALID);
    // The decoded type is checked before the cast below, because an extension object carries its
    // content as an untyped pointer.
    ASSERT_EQ(refused.filterResult.content.decoded.type, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
    auto *fr = static_cast<UA_EventFilterResult *>(refused.filterResult.content.decoded.data);
    ASSERT_EQ(fr->whereClauseResult.elementResultsSize, 1u);
    EXPECT_EQ(fr->whereClauseResult.elementResults[0].statusCode, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH);
    // The refused result owns the decoded filter result, so it is cleared after the last use of
    // fr.
    UA_MonitoredItemCreateResult_clear(&refused);
}

// Sends complete service requests through the server in process, where they run on its own
// session. The requests borrow local storage and are not cleared, while the responses own their
// arrays and are.
TEST_F(ServerSubscriptions, SubscriptionServicesOnTheServersOwnSession) {
    UA_CreateSubscriptionRequest csr;
    UA_CreateSubscriptionRequest_init(&csr);
    csr.requestedPublishingInterval = 0.001; // raised to the lower limit
    csr.requestedMaxKeepAliveCount = 5;
    // If the keep-alive count of 5 is kept, the lifetime count has to come back as at least 15
    // instead of 2.
    csr.requestedLifetimeCount = 2; // raised to three keep-alive periods
    csr.publishingEnabled = true;
    UA_CreateSubscriptionResponse cs;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONREQUEST], &csr,
                                    &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONRESPONSE], &cs);
    ASSERT_EQ(cs.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    EXPECT_GT(cs.revisedPublishingInterval, 0.001);
    EXPECT_GE(cs.revisedLifetimeCount, 3 * cs.revisedMaxKeepAliveCount);

    UA_MonitoredItemCreateRequest items[3];
    // The items start out identical. The second then gets an unknown node and the third an
    // unusable filter, so each result shows one cause.
    for (auto &it : items) {
        UA_MonitoredItemCreateRequest_init(&it);
        it.itemToMonitor.nodeId = variable;
        it.itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
        it.monitoringMode = UA_MONITORINGMODE_REPORTING;
        it.requestedParameters.samplingInterval = -1;
        // A queue cannot hold zero values, so the server raises the size to 1, as checked below.
        it.requestedParameters.queueSize = 0;
    }
    items[1].itemToMonitor.nodeId = UA_NODEID_NUMERIC(1, 777777);
    // A percent deadband of 10 means a tenth of the variable's EURange. The Level variable has no
    // such property, so the server cannot work out an absolute width and refuses the item.
    UA_DataChangeFilter percent{UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_PERCENT, 10};
    UA_ExtensionObject_setValueNoDelete(&items[2].requestedParameters.filter, &percent,
                                        &UA_TYPES[UA_TYPES_DATACHANGEFILTER]);
    UA_CreateMonitoredItemsRequest cmr;
    UA_CreateMonitoredItemsRequest_init(&cmr);
    cmr.subscriptionId = cs.subscriptionId;
    cmr.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    cmr.itemsToCreate = items;
    cmr.itemsToCreateSize = 3;
    UA_CreateMonitoredItemsResponse cm;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSREQUEST], &cmr,
                                    &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE], &cm);
    // There is one result per requested item, in request order. The two refused items do not stop
    // the first from being created.
    ASSERT_EQ(cm.resultsSize, 3u);
    EXPECT_EQ(cm.results[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(cm.results[0].revisedSamplingInterval, cs.revisedPublishingInterval); // -1: the publishing interval
    EXPECT_EQ(cm.results[0].revisedQueueSize, 1u);
    EXPECT_EQ(cm.results[1].statusCode, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(cm.results[2].statusCode, UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED); // no EURange

    UA_DeleteSubscriptionsRequest dsr;
    UA_DeleteSubscriptionsRequest_init(&dsr);
    // The second id was never handed out, which shows that deletion too is judged per entry.
    UA_UInt32 ids[] = {cs.subscriptionId, cs.subscriptionId + 1000};
    dsr.subscriptionIds = ids;
    dsr.subscriptionIdsSize = 2;
    UA_DeleteSubscriptionsResponse ds;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSREQUEST], &dsr,
                                    &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSRESPONSE], &ds);
    ASSERT_EQ(ds.resultsSize, 2u);
    EXPECT_EQ(ds.results[0], UA_STATUSCODE_GOOD);
    EXPECT_EQ(ds.results[1], UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
    // A single notification also shows that the two refused items are not announced as deleted.
    ASSERT_EQ(state.deleted.size(), 1u); // the item went with its subscription
    EXPECT_EQ(state.deleted[0].first, cs.subscriptionId);
    UA_CreateSubscriptionResponse_clear(&cs);
    UA_CreateMonitoredItemsResponse_clear(&cm);
    UA_DeleteSubscriptionsResponse_clear(&ds);
}

// Fills the history through ordinary writes, reads it back, inserts a value between two stored
// ones and reads again. The stored series is 10, 20 and 30 at one, two and three seconds after T0.
TEST_F(ServerSubscriptions, HistoryReadAndUpdateThroughTheServices) {
    for (int i = 1; i <= 3; ++i)
        write(i * 10, T0 + i * UA_DATETIME_SEC);

    UA_ReadRawModifiedDetails details;
    UA_ReadRawModifiedDetails_init(&details);
    // The range of 100 seconds covers all the written values. The limit on values per node stays 0
    // from the init, which means no limit, so a single read returns the whole series.
    details.startTime = T0;
    details.endTime = T0 + 100 * UA_DATETIME_SEC;
    UA_HistoryReadValueId nodes[2];
    UA_HistoryReadValueId_init(&nodes[0]);
    UA_HistoryReadValueId_init(&nodes[1]);
    nodes[0].nodeId = variable;
    nodes[1].nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME); // not historized
    UA_HistoryReadRequest hr;
    UA_HistoryReadRequest_init(&hr);
    UA_ExtensionObject_setValueNoDelete(&hr.historyReadDetails, &details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
    hr.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    hr.nodesToRead = nodes;
    hr.nodesToReadSize = 2;
    // Appends the first node's values to out and returns the status of the second node. It uses
    // EXPECT because gtest's ASSERT macros need a function returning void. The request is captured
    // by reference and sent unchanged on each call.
    auto readAll = [&](std::vector<double> &out) {
        UA_HistoryReadResponse resp;
        UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_HISTORYREADREQUEST], &hr,
                                        &UA_TYPES[UA_TYPES_HISTORYREADRESPONSE], &resp);
        EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        EXPECT_EQ(resp.resultsSize, 2u);
        // With a result missing, the 0 returned here equals the good status, so the caller's check
        // for a failure status catches that case as well.
        UA_StatusCode second = resp.resultsSize > 1 ? resp.results[1].statusCode : 0;
        // The payload is cast only if it was decoded as HistoryData. Otherwise out stays as it was
        // and the comparison of the values fails instead of the cast.
        if (resp.resultsSize > 0 && resp.results[0].historyData.content.decoded.type == &UA_TYPES[UA_TYPES_HISTORYDATA]) {
            auto *hd = static_cast<UA_HistoryData *>(resp.results[0].historyData.content.decoded.data);
            for (size_t i = 0; i < hd->dataValuesSize; ++i)
                out.push_back(*static_cast<double *>(hd->dataValues[i].value.data));
        }
        UA_HistoryReadResponse_clear(&resp);
        return second;
    };
    std::vector<double> values;
    EXPECT_NE(readAll(values), UA_STATUSCODE_GOOD);
    EXPECT_EQ(values, (std::vector<double>{10, 20, 30}));

    UA_DataValue inserted;
    UA_DataValue_init(&inserted);
    double x = 15;
    UA_Variant_setScalar(&inserted.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    inserted.hasValue = true;
    // Multiplying before dividing keeps the half second: 15 seconds divided by 10 is T0 + 1.5 s,
    // between 10 at one second and 20 at two.
    inserted.sourceTimestamp = T0 + 15 * UA_DATETIME_SEC / 10;
    inserted.hasSourceTimestamp = true;
    UA_UpdateDataDetails upd;
    UA_UpdateDataDetails_init(&upd);
    upd.nodeId = variable;
    // Insert accepts a value only where no entry with that timestamp exists. The time of 1.5 s is
    // free, hence the status for an inserted entry instead of plain good.
    upd.performInsertReplace = UA_PERFORMUPDATETYPE_INSERT;
    upd.updateValues = &inserted;
    upd.updateValuesSize = 1;
    UA_ExtensionObject ud;
    UA_ExtensionObject_setValueNoDelete(&ud, &upd, &UA_TYPES[UA_TYPES_UPDATEDATADETAILS]);
    UA_HistoryUpdateRequest hu;
    UA_HistoryUpdateRequest_init(&hu);
    // The request takes an array of extension objects, and the single object ud serves as an array
    // of one. The response nests accordingly: one result per object, and in it one operation
    // result per value.
    hu.historyUpdateDetails = &ud;
    hu.historyUpdateDetailsSize = 1;
    UA_HistoryUpdateResponse hur;
    UA_Server_processServiceRequest(server, &UA_TYPES[UA_TYPES_HISTORYUPDATEREQUEST], &hu,
                                    &UA_TYPES[UA_TYPES_HISTORYUPDATERESPONSE], &hur);
    ASSERT_EQ(hur.resultsSize, 1u);
    ASSERT_EQ(hur.results[0].operationResultsSize, 1u);
    EXPECT_EQ(hur.results[0].operationResults[0], UA_STATUSCODE_GOODENTRYINSERTED);
    UA_HistoryUpdateResponse_clear(&hur);
    // readAll appends, so the earlier values have to go first. The inserted 15 must then come back
    // in time order, although it was stored last.
    values.clear();
    readAll(values);
    EXPECT_EQ(values, (std::vector<double>{10, 15, 20, 30}));

    // The capabilities the configuration announces.
    UA_Variant v;
    // The value read from the server belongs to the caller and is cleared at the end.
    ASSERT_EQ(UA_Server_readValue(server, UA_NODEID_NUMERIC(0, UA_NS0ID_HISTORYSERVERCAPABILITIES_ACCESSHISTORYDATACAPABILITY),
                                  &v),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_BOOLEAN]));
    EXPECT_TRUE(*static_cast<UA_Boolean *>(v.data));
    UA_Variant_clear(&v);
}

// Switches the registered variable from storing on write to polling. The test writes nothing to
// the variable, so growth of the history can only come from the poll.
TEST_F(ServerSubscriptions, PolledNodesAreStoredEveryInterval) {
    // Works on a copy of the current setting, so the backend registered in SetUp is kept and only
    // the strategy and the interval change.
    UA_HistorizingNodeIdSettings s = *gathering.getHistorizingSetting(server, gathering.context, &variable);
    s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_POLL;
    s.pollingInterval = 20;
    ASSERT_TRUE(gathering.updateNodeIdSetting(server, gathering.context, &variable, s));
    ASSERT_EQ(gathering.startPoll(server, gathering.context, &variable), UA_STATUSCODE_GOOD);
    // A poll that is already running is not started a second time.
    EXPECT_EQ(gathering.startPoll(server, gathering.context, &variable), UA_STATUSCODE_BADINVALIDSTATE);
    // The backend's end index lies one past the last stored value, so in this memory backend it
    // serves as the number of values.
    auto stored = [&] { return backend.getEnd(server, backend.context, nullptr, nullptr, &variable); };
    ASSERT_TRUE(runUntil([&] { return stored() >= 3; }));
    ASSERT_EQ(gathering.stopPoll(server, gathering.context, &variable), UA_STATUSCODE_GOOD);
    // The count is taken after the poll has stopped. Values stored before that do not matter, only
    // that further iterations add none.
    size_t after = stored();
    for (int i = 0; i < 5; ++i)
        UA_Server_run_iterate(server, true);
    EXPECT_EQ(stored(), after);
}

// Watches Area and raises events at three objects. An event reaches the item if its source is Area
// itself or hangs below it by an event source reference.
TEST_F(ServerSubscriptions, EventsRiseThroughTheNotifiersAboveTheSource) {
    // Area (a notifier) -HasEventSource-> Pump; Valve is elsewhere.
    auto addObject = [&](UA_UInt32 id, const char *name, UA_Byte notifier) {
        UA_ObjectAttributes a = UA_ObjectAttributes_default;
        // Bit 0 of the event notifier lets clients subscribe to the object's events. Area sets it
        // with the value 1, while Pump and Valve leave it at 0.
        a.eventNotifier = notifier;
        ASSERT_EQ(UA_Server_addObjectNode(server, UA_NODEID_NUMERIC(1, id), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                          UA_QUALIFIEDNAME(1, const_cast<char *>(name)),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    };
    addObject(100, "Area", 1);
    addObject(101, "Pump", 0);
    addObject(102, "Valve", 0);
    // The final argument true makes this a forward reference, from Area to Pump. All three objects
    // also sit under the Objects folder, but that Organizes link does not carry events to Area.
    ASSERT_EQ(UA_Server_addReference(server, UA_NODEID_NUMERIC(1, 100), UA_NODEID_NUMERIC(0, UA_NS0ID_HASEVENTSOURCE),
                                     UA_EXPANDEDNODEID_NUMERIC(1, 101), true),
              UA_STATUSCODE_GOOD);

    UA_SimpleAttributeOperand sel;
    UA_SimpleAttributeOperand_init(&sel);
    UA_QualifiedName name = UA_QUALIFIEDNAME(0, const_cast<char *>("SourceName"));
    sel.browsePath = &name;
    sel.browsePathSize = 1;
    sel.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_EventFilter filter;
    UA_EventFilter_init(&filter);
    // There is no where clause, so the severity of an event plays no part here.
    filter.selectClauses = &sel;
    filter.selectClausesSize = 1;
    UA_MonitoredItemCreateRequest req;
    UA_MonitoredItemCreateRequest_init(&req);
    req.itemToMonitor.nodeId = UA_NODEID_NUMERIC(1, 100);
    req.itemToMonitor.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    req.monitoringMode = UA_MONITORINGMODE_REPORTING;
    UA_ExtensionObject_setValueNoDelete(&req.requestedParameters.filter, &filter, &UA_TYPES[UA_TYPES_EVENTFILTER]);
    // With a single select clause the map has one entry, the source's name as a String, so the
    // callback reads entry 0 directly.
    auto onEvent = [](UA_Server *, UA_UInt32, void *ctx, const UA_KeyValueMap fields) {
        const UA_Variant &v = fields.map[0].value;
        auto *s = static_cast<UA_String *>(v.data);
        static_cast<Seen *>(ctx)->events.emplace_back(reinterpret_cast<char *>(s->data), s->length);
    };
    UA_MonitoredItemCreateResult res = UA_Server_createEventMonitoredItemEx(server, req, &state, onEvent);
    ASSERT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    // An object that is no notifier cannot be watched for events.
    req.itemToMonitor.nodeId = UA_NODEID_NUMERIC(1, 101);
    EXPECT_EQ(UA_Server_createEventMonitoredItemEx(server, req, &state, onEvent).statusCode, UA_STATUSCODE_BADNOTSUPPORTED);

    const UA_NodeId type = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    const UA_LocalizedText msg = UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("m"));
    // The events are raised at Pump, Valve and Area in turn. Valve has no event source path to
    // Area, so its event is the one absent from the list below.
    for (UA_UInt32 source : {101u, 102u, 100u})
        ASSERT_EQ(UA_Server_createEvent(server, UA_NODEID_NUMERIC(1, source), type, 500, msg, nullptr, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    EXPECT_EQ(state.events, (std::vector<std::string>{"Pump", "Area"}));
    // Pump is a valid source, so the type alone causes the refusal. BaseObjectType is the parent
    // of BaseEventType, not one of its subtypes.
    EXPECT_EQ(UA_Server_createEvent(server, UA_NODEID_NUMERIC(1, 101), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), 500,
                                    msg, nullptr, nullptr, nullptr),
              UA_STATUSCODE_BADTYPEDEFINITIONINVALID); // not an event type
}

// A data source that answers later: the sample arrives through the asynchronous read result.
TEST_F(ServerSubscriptions, SamplesOfSourcesThatAnswerLater) {
    // The read callback has no captures, so the list has to be static to be reachable from it. It
    // outlives the test body and is therefore emptied at the start.
    static std::vector<UA_DataValue *> pending;
    pending.clear();
    UA_DataSource source{};
    // Returns without a value and keeps the pointer to the server's data value. That pointer later
    // identifies the read being answered, so it is stored and not copied from.
    source.read = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                     const UA_NumericRange *, UA_DataValue *value) -> UA_StatusCode {
        pending.push_back(value);
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    };
    UA_VariableAttributes a = UA_VariableAttributes_default;
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    a.accessLevel = UA_ACCESSLEVELMASK_READ;
    const UA_NodeId node = UA_NODEID_NUMERIC(1, 6000);
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(server, node, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                                  UA_QUALIFIEDNAME(1, const_cast<char *>("Remote")),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, source, nullptr,
                                                  nullptr),
              UA_STATUSCODE_GOOD);
    UA_MonitoredItemCreateRequest req;
    UA_MonitoredItemCreateRequest_init(&req);
    req.itemToMonitor.nodeId = node;
    req.itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
    req.monitoringMode = UA_MONITORINGMODE_REPORTING;
    req.requestedParameters.samplingInterval = 20;
    UA_MonitoredItemCreateResult res = UA_Server_createDataChangeMonitoredItem(
        server, UA_TIMESTAMPSTORETURN_BOTH, req, &state,
        [](UA_Server *, UA_UInt32, void *ctx, const UA_NodeId *, void *, UA_UInt32, const UA_DataValue *v) {
            // A sample may come without a value, in which case there is no data to dereference.
            if (v->hasValue)
                static_cast<Seen *>(ctx)->values.push_back(*static_cast<double *>(v->value.data));
        });
    ASSERT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    // Creating the item already starts the first read, but since the source has not answered, no
    // value has been reported yet.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(state.values.empty());
    for (int i = 0; i < 5; ++i)
        UA_Server_run_iterate(server, false);
    EXPECT_EQ(pending.size(), 1u); // one read at a time
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    double x = 7;
    UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    dv.hasValue = true;
    // Completes the first read by its stored pointer. The sample is then delivered while the
    // server is iterated, hence the wait that follows.
    ASSERT_EQ(UA_Server_setAsyncReadResult(server, pending[0], &dv), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil([&] { return !state.values.empty(); }));
    EXPECT_EQ(state.values, (std::vector<double>{7}));
    ASSERT_TRUE(runUntil([&] { return pending.size() >= 2; })); // sampling resumes
    // Only the first read was answered, so the item is deleted here while a later read is still
    // outstanding.
    EXPECT_EQ(UA_Server_deleteMonitoredItem(server, res.monitoredItemId), UA_STATUSCODE_GOOD);
}

} // namespace
