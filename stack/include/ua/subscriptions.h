/* Server-side monitoring without a client: local monitored items in the server's internal
 * subscription, and the emission of events. */
#ifndef UA_SUBSCRIPTIONS_H_
#define UA_SUBSCRIPTIONS_H_

#include <ua/server.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A sampled value of a local data-change item. */
typedef void (*UA_Server_DataChangeNotificationCallback)(UA_Server *server, UA_UInt32 monitoredItemId,
                                                         void *monitoredItemContext, const UA_NodeId *nodeId,
                                                         void *nodeContext, UA_UInt32 attributeId,
                                                         const UA_DataValue *value);
/* An event of a local event item: its selected fields by browse path ("Severity", "a/b"). */
typedef void (*UA_Server_EventNotificationCallback)(UA_Server *server, UA_UInt32 monitoredItemId,
                                                    void *monitoredItemContext, const UA_KeyValueMap eventFields);

/* Local items live in the server's internal subscription. Their deletion (by
 * UA_Server_deleteMonitoredItem or with the server) is announced to the components as
 * UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM_DELETED with the UInt32 scalars "subscription-id" and
 * "monitoreditem-id". The result carries the item id and the revised sampling interval and queue
 * size; an event item refused for its filter carries the EventFilterResult. */
UA_MonitoredItemCreateResult UA_Server_createDataChangeMonitoredItem(UA_Server *server,
                                                                     UA_TimestampsToReturn timestampsToReturn,
                                                                     const UA_MonitoredItemCreateRequest item,
                                                                     void *monitoredItemContext,
                                                                     UA_Server_DataChangeNotificationCallback callback);
UA_MonitoredItemCreateResult UA_Server_createEventMonitoredItemEx(UA_Server *server,
                                                                  const UA_MonitoredItemCreateRequest item,
                                                                  void *monitoredItemContext,
                                                                  UA_Server_EventNotificationCallback callback);
UA_StatusCode UA_Server_deleteMonitoredItem(UA_Server *server, UA_UInt32 monitoredItemId);
/* The id of the internal subscription (0 before the first local item). */
UA_UInt32 UA_Server_getLocalSubscriptionId(UA_Server *server);

/* An event emitted from sourceNode. Besides the fields given, the event gets EventId (16 random
 * bytes), EventType, SourceNode, SourceName, Time, ReceiveTime, Message and Severity; the values
 * of the eventInstance node's properties fill fields not given. Recipients: every event item on
 * the source node, the notifiers above it (HasEventSource, HasNotifier) and the Server object,
 * optionally restricted to one session, one subscription of it and one item of that. */
typedef struct {
    UA_NodeId sourceNode;
    UA_NodeId eventType;
    UA_UInt16 severity;
    UA_LocalizedText message;
    const UA_KeyValueMap *eventFields;
    const UA_NodeId *eventInstance;
    const UA_NodeId *sessionId;
    const UA_UInt32 *subscriptionId;
    const UA_UInt32 *monitoredItemId;
} UA_EventDescription;

UA_StatusCode UA_Server_createEventEx(UA_Server *server, const UA_EventDescription *description,
                                      UA_ByteString *outEventId);
UA_StatusCode UA_Server_createEvent(UA_Server *server, const UA_NodeId sourceNode, const UA_NodeId eventType,
                                    UA_UInt16 severity, const UA_LocalizedText message,
                                    const UA_KeyValueMap *eventFields, const UA_NodeId *eventInstance,
                                    UA_ByteString *outEventId);

#ifdef __cplusplus
}
#endif

#endif /* UA_SUBSCRIPTIONS_H_ */
