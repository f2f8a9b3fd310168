/* Client subscriptions and monitored items. Included by <ua/client.h>.
 *
 * The client keeps a record of every subscription and monitored item it created, with the context
 * pointer and callbacks given at creation, and sends Publish requests while it has subscriptions
 * (outStandingPublishRequests at a time). Every record ends with exactly one delete callback: when
 * the server confirmed its deletion (result Good, or BadSubscriptionIdInvalid /
 * BadMonitoredItemIdInvalid), when the session is closed or lost, when the server reports that the
 * subscription is gone, and when the client is deleted. The items of a subscription are dropped (their
 * delete callbacks run) before the subscription. Delete callbacks of confirmed deletions run before
 * the response callback of the deleting request. A monitored item whose creation failed (or whose
 * creation request got no answer) gets its delete callback too; a subscription whose creation failed
 * keeps no record and gets none.
 *
 * Threads and the lock (see <ua/client.h>): data change, event, status change, batch, inactivity and
 * delete callbacks run without the client lock, on the thread that delivers the client's queue, in the
 * order the client received what they report. The notifications of one response are delivered
 * together, with the callbacks and contexts their records had when it arrived; a context stays valid
 * until its delete callback, which comes after every notification queued before the deletion. */
#ifndef UA_CLIENT_SUBSCRIPTIONS_H_
#define UA_CLIENT_SUBSCRIPTIONS_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*UA_Client_DeleteSubscriptionCallback)(UA_Client *client, UA_UInt32 subId, void *subContext);
typedef void (*UA_Client_StatusChangeNotificationCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                           UA_StatusChangeNotification *notification);

/* Default request: publishing interval 500 ms, lifetime count 10000, keep-alive count 10,
 * publishing enabled. */
static inline UA_CreateSubscriptionRequest UA_CreateSubscriptionRequest_default(void) {
    UA_CreateSubscriptionRequest request;
    UA_CreateSubscriptionRequest_init(&request);
    request.requestedPublishingInterval = 500.0;
    request.requestedLifetimeCount = 10000;
    request.requestedMaxKeepAliveCount = 10;
    request.maxNotificationsPerPublish = 0;
    request.publishingEnabled = true;
    request.priority = 0;
    return request;
}

UA_CreateSubscriptionResponse
UA_Client_Subscriptions_create(UA_Client *client, const UA_CreateSubscriptionRequest request, void *subscriptionContext,
                               UA_Client_StatusChangeNotificationCallback statusChangeCallback,
                               UA_Client_DeleteSubscriptionCallback deleteCallback);
UA_StatusCode UA_Client_Subscriptions_create_async(UA_Client *client, const UA_CreateSubscriptionRequest request,
                                                   void *subscriptionContext,
                                                   UA_Client_StatusChangeNotificationCallback statusChangeCallback,
                                                   UA_Client_DeleteSubscriptionCallback deleteCallback,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId);
UA_ModifySubscriptionResponse UA_Client_Subscriptions_modify(UA_Client *client,
                                                             const UA_ModifySubscriptionRequest request);
UA_StatusCode UA_Client_Subscriptions_modify_async(UA_Client *client, const UA_ModifySubscriptionRequest request,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId);
UA_DeleteSubscriptionsResponse UA_Client_Subscriptions_delete(UA_Client *client,
                                                              const UA_DeleteSubscriptionsRequest request);
UA_StatusCode UA_Client_Subscriptions_delete_async(UA_Client *client, const UA_DeleteSubscriptionsRequest request,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId);
UA_StatusCode UA_Client_Subscriptions_deleteSingle(UA_Client *client, UA_UInt32 subscriptionId);
UA_SetPublishingModeResponse UA_Client_Subscriptions_setPublishingMode(UA_Client *client,
                                                                       const UA_SetPublishingModeRequest request);

/* Monitored items */

typedef void (*UA_Client_DeleteMonitoredItemCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                      UA_UInt32 monId, void *monContext);
/* The value lives in the response being processed and owns its data; the callback may take its contents
 * and leave it zeroed (UA_DataValue_init), the response's clear then frees nothing of it. */
typedef void (*UA_Client_DataChangeNotificationCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                         UA_UInt32 monId, void *monContext, UA_DataValue *value);
typedef void (*UA_Client_EventNotificationCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                    UA_UInt32 monId, void *monContext, size_t nEventFields,
                                                    UA_Variant *eventFields);

/* One DataChangeNotification of a subscription: its notifications as the server sent them, in order. The
 * client handles are not checked against the subscription's items: the callback maps them itself (an item
 * it deletes meanwhile is simply no longer found). The values live in the response being processed and are
 * valid during the call: a scalar of a fixed-size type may lie in a block freed with the response (its
 * Variant marked UA_VARIANT_DATA_NODELETE), so a value kept past the call is copied (UA_DataValue_copy);
 * taking the contents (leaving UA_DataValue_init) keeps only what the Variant owns. */
typedef void (*UA_Client_DataChangeBatchCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                  size_t notificationsSize,
                                                  UA_MonitoredItemNotification *notifications);

/* Sets (or with NULL clears) the subscription's batch callback: while set, it receives the subscription's
 * data changes once per DataChangeNotification and the items' own data-change callbacks are not called. */
UA_StatusCode UA_Client_Subscriptions_setDataChangeBatchCallback(UA_Client *client, UA_UInt32 subscriptionId,
                                                                 UA_Client_DataChangeBatchCallback callback);

/* Notification messages of the subscription that could not be had: the server did not deliver the sequence
 * numbers first to last (inclusive, in the server's numbering, which wraps from 4294967295 to 1), and they were
 * neither in its list of messages available for Republish nor returned by Republish. The client asks for every
 * missing message that the server lists and delivers messages in sequence order, a later one held back (at most
 * 64) until those before it are in or reported here. */
typedef void (*UA_Client_NotificationGapCallback)(UA_Client *client, UA_UInt32 subId, void *subContext,
                                                  UA_UInt32 firstSequenceNumber, UA_UInt32 lastSequenceNumber);

/* Sets (or with NULL clears) the subscription's gap callback. */
UA_StatusCode UA_Client_Subscriptions_setNotificationGapCallback(UA_Client *client, UA_UInt32 subscriptionId,
                                                                 UA_Client_NotificationGapCallback callback);

/* The client handle the client gave a monitored item of the subscription. */
UA_StatusCode UA_Client_MonitoredItems_getClientHandle(UA_Client *client, UA_UInt32 subscriptionId,
                                                       UA_UInt32 monitoredItemId, UA_UInt32 *clientHandle);

/* Value attribute, sampling 250 ms, queue 1, discard oldest, reporting. */
static inline UA_MonitoredItemCreateRequest UA_MonitoredItemCreateRequest_default(UA_NodeId nodeId) {
    UA_MonitoredItemCreateRequest request;
    UA_MonitoredItemCreateRequest_init(&request);
    request.itemToMonitor.nodeId = nodeId;
    request.itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
    request.monitoringMode = UA_MONITORINGMODE_REPORTING;
    request.requestedParameters.samplingInterval = 250;
    request.requestedParameters.discardOldest = true;
    request.requestedParameters.queueSize = 1;
    return request;
}

/* The client sets each item's clientHandle itself. contexts, callbacks and deleteCallbacks have one
 * entry per item to create. */
UA_CreateMonitoredItemsResponse
UA_Client_MonitoredItems_createDataChanges(UA_Client *client, const UA_CreateMonitoredItemsRequest request,
                                           void **contexts, UA_Client_DataChangeNotificationCallback *callbacks,
                                           UA_Client_DeleteMonitoredItemCallback *deleteCallbacks);
UA_StatusCode UA_Client_MonitoredItems_createDataChanges_async(
    UA_Client *client, const UA_CreateMonitoredItemsRequest request, void **contexts,
    UA_Client_DataChangeNotificationCallback *callbacks, UA_Client_DeleteMonitoredItemCallback *deleteCallbacks,
    UA_ClientAsyncServiceCallback createCallback, void *userdata, UA_UInt32 *requestId);
UA_MonitoredItemCreateResult UA_Client_MonitoredItems_createDataChange(
    UA_Client *client, UA_UInt32 subscriptionId, UA_TimestampsToReturn timestampsToReturn,
    const UA_MonitoredItemCreateRequest item, void *context, UA_Client_DataChangeNotificationCallback callback,
    UA_Client_DeleteMonitoredItemCallback deleteCallback);

UA_CreateMonitoredItemsResponse
UA_Client_MonitoredItems_createEvents(UA_Client *client, const UA_CreateMonitoredItemsRequest request, void **contexts,
                                      UA_Client_EventNotificationCallback *callbacks,
                                      UA_Client_DeleteMonitoredItemCallback *deleteCallbacks);
UA_StatusCode UA_Client_MonitoredItems_createEvents_async(UA_Client *client,
                                                          const UA_CreateMonitoredItemsRequest request, void **contexts,
                                                          UA_Client_EventNotificationCallback *callbacks,
                                                          UA_Client_DeleteMonitoredItemCallback *deleteCallbacks,
                                                          UA_ClientAsyncServiceCallback createCallback, void *userdata,
                                                          UA_UInt32 *requestId);
UA_MonitoredItemCreateResult UA_Client_MonitoredItems_createEvent(UA_Client *client, UA_UInt32 subscriptionId,
                                                                  UA_TimestampsToReturn timestampsToReturn,
                                                                  const UA_MonitoredItemCreateRequest item,
                                                                  void *context,
                                                                  UA_Client_EventNotificationCallback callback,
                                                                  UA_Client_DeleteMonitoredItemCallback deleteCallback);

UA_DeleteMonitoredItemsResponse UA_Client_MonitoredItems_delete(UA_Client *client,
                                                                const UA_DeleteMonitoredItemsRequest request);
UA_StatusCode UA_Client_MonitoredItems_delete_async(UA_Client *client, const UA_DeleteMonitoredItemsRequest request,
                                                    UA_ClientAsyncServiceCallback callback, void *userdata,
                                                    UA_UInt32 *requestId);
UA_StatusCode UA_Client_MonitoredItems_deleteSingle(UA_Client *client, UA_UInt32 subscriptionId,
                                                    UA_UInt32 monitoredItemId);

/* The client keeps each item's clientHandle: the handles in the request are replaced by it. */
UA_ModifyMonitoredItemsResponse UA_Client_MonitoredItems_modify(UA_Client *client,
                                                                const UA_ModifyMonitoredItemsRequest request);
UA_StatusCode UA_Client_MonitoredItems_modify_async(UA_Client *client, const UA_ModifyMonitoredItemsRequest request,
                                                    UA_ClientAsyncServiceCallback callback, void *userdata,
                                                    UA_UInt32 *requestId);
UA_SetMonitoringModeResponse UA_Client_MonitoredItems_setMonitoringMode(UA_Client *client,
                                                                        const UA_SetMonitoringModeRequest request);
UA_StatusCode UA_Client_MonitoredItems_setMonitoringMode_async(UA_Client *client,
                                                               const UA_SetMonitoringModeRequest request,
                                                               UA_ClientAsyncServiceCallback callback, void *userdata,
                                                               UA_UInt32 *requestId);
UA_SetTriggeringResponse UA_Client_MonitoredItems_setTriggering(UA_Client *client,
                                                                const UA_SetTriggeringRequest request);
UA_StatusCode UA_Client_MonitoredItems_setTriggering_async(UA_Client *client, const UA_SetTriggeringRequest request,
                                                           UA_ClientAsyncServiceCallback callback, void *userdata,
                                                           UA_UInt32 *requestId);

#ifdef __cplusplus
}
#endif

#endif /* UA_CLIENT_SUBSCRIPTIONS_H_ */
