// The operation schema text: the fields of every operation, with "required" and their JSON types.
#include "zenk/orvel/services/OperationRequest.hpp"

namespace zenk::orvel::requests {

namespace {

// The operation schema: for each operation in index order, its fields in order with "required"
// and the accepted JSON types.
constexpr char kOperationSchema[] = R"({"GetApplicationSettings":{"legacy":{"required":false,"types":["object"]}},)"
                                    R"("ListConnectionProfiles":{},)"
                                    R"("DeleteConnectionProfile":{"profileId":{"required":true,"types":["string"]}},)"
                                    R"("GetPerformanceStatistics":{},)"
                                    R"("GetEndpoints":{"endpointUrl":{"required":true,"types":["string"]},"trustMode":{"required":false,"types":["string"]},"pkiFolderPath":{"required":false,"types":["string"]},"localeIds":{"required":true,"types":["array"]},"profileUris":{"required":true,"types":["array"]}},)"
                                    R"("FindServers":{"endpointUrl":{"required":true,"types":["string"]},"serverUris":{"required":true,"types":["array"]},"localeIds":{"required":true,"types":["array"]}},)"
                                    R"("FindServersOnNetwork":{"endpointUrl":{"required":true,"types":["string"]},"startingRecordId":{"required":true,"types":["number"]},"maxRecordsToReturn":{"required":true,"types":["number"]},"serverCapabilityFilter":{"required":true,"types":["array"]}},)"
                                    R"("RegisterServer":{"endpointUrl":{"required":true,"types":["string"]},"server":{"required":true,"types":["object"]}},)"
                                    R"("RegisterServer2":{"endpointUrl":{"required":true,"types":["string"]},"server":{"required":true,"types":["object"]},"mdnsConfiguration":{"required":false,"types":["object"]}},)"
                                    R"("PrepareAddNodeAttributes":{"nodeClass":{"required":true,"types":["number"]},"browseName":{"required":true,"types":["string"]}},)"
                                    R"("AddNode":{"parentNodeId":{"required":true,"types":["string"]},"referenceTypeId":{"required":true,"types":["string"]},"requestedNewNodeId":{"required":true,"types":["string"]},"browseName":{"required":true,"types":["string"]},"nodeClass":{"required":true,"types":["number"]},"nodeAttributesJson":{"required":true,"types":["string"]},"typeDefinition":{"required":true,"types":["string"]}},)"
                                    R"("AddReference":{"sourceNodeId":{"required":true,"types":["string"]},"referenceTypeId":{"required":true,"types":["string"]},"isForward":{"required":true,"types":["boolean"]},"targetServerUri":{"required":true,"types":["string"]},"targetNodeId":{"required":true,"types":["string"]},"targetNodeClass":{"required":true,"types":["number"]}},)"
                                    R"("DeleteNode":{"nodeId":{"required":true,"types":["string"]},"deleteTargetReferences":{"required":true,"types":["boolean"]}},)"
                                    R"("DeleteReference":{"sourceNodeId":{"required":true,"types":["string"]},"referenceTypeId":{"required":true,"types":["string"]},"isForward":{"required":true,"types":["boolean"]},"targetNodeId":{"required":true,"types":["string"]},"deleteBidirectional":{"required":true,"types":["boolean"]}},)"
                                    R"("Browse":{"collectAll":{"required":false,"types":["boolean"]},"pageSize":{"required":false,"types":["number"]},"offset":{"required":false,"types":["number"]},"view":{"required":true,"types":["object"]},"requestedMaxReferencesPerNode":{"required":true,"types":["number"]},"nodeToBrowse":{"required":true,"types":["object"]}},)"
                                    R"("Read":{"maxAge":{"required":true,"types":["number"]},"timestampsToReturn":{"required":true,"types":["number"]},"nodeToRead":{"required":true,"types":["object"]}},)"
                                    R"("ReadTypedValue":{"nodeId":{"required":true,"types":["string"]},"attributeId":{"required":false,"types":["number"]}},)"
                                    R"("WriteTypedValue":{"nodeId":{"required":true,"types":["string"]},"attributeId":{"required":false,"types":["number"]},"dataTypeId":{"required":true,"types":["string"]},"valueJson":{"required":true,"types":["string"]}},)"
                                    R"("ResolveDataType":{"dataTypeId":{"required":false,"types":["string"]}},)"
                                    R"("NormalizeValueJson":{"valueJson":{"required":true,"types":["string"]},"format":{"required":true,"types":["string"]},"dataTypeId":{"required":true,"types":["string"]},"currentValueJson":{"required":false,"types":["string"]}},)"
                                    R"("NormalizeEventOperand":{"text":{"required":false,"types":["string"]},"operandJson":{"required":false,"types":["string"]}},)"
                                    R"("NormalizeEventWhere":{"query":{"required":false,"types":["string"]},"model":{"required":false,"types":["object","null"]}},)"
                                    R"("HistoryReadRaw":{"nodeId":{"required":true,"types":["string"]},"startTime":{"required":true,"types":["string"]},"endTime":{"required":true,"types":["string"]},"maxValues":{"required":true,"types":["number"]},"returnBounds":{"required":true,"types":["boolean"]},"timestampsToReturn":{"required":true,"types":["number"]},"indexRange":{"required":true,"types":["string"]},"continuationPoint":{"required":false,"types":["string"]},"releaseContinuationPoint":{"required":false,"types":["boolean"]}},)"
                                    R"("ReadMethodSignature":{"methodId":{"required":true,"types":["string"]}},)"
                                    R"("CallTyped":{"objectId":{"required":true,"types":["string"]},"methodId":{"required":true,"types":["string"]},"inputArguments":{"required":true,"types":["array"]}},)"
                                    R"("ResolveBrowsePath":{"path":{"required":true,"types":["string"]}},)"
                                    R"("CreateSubscription":{"subscription":{"required":true,"types":["number"]},"requestedPublishingInterval":{"required":true,"types":["number"]},"requestedLifetimeCount":{"required":true,"types":["number"]},"requestedMaxKeepAliveCount":{"required":true,"types":["number"]},"maxNotificationsPerPublish":{"required":true,"types":["number"]},"publishingEnabled":{"required":true,"types":["boolean"]},"priority":{"required":true,"types":["number"]}},)"
                                    R"("ModifySubscription":{"subscription":{"required":true,"types":["number"]},"requestedPublishingInterval":{"required":true,"types":["number"]},"requestedLifetimeCount":{"required":true,"types":["number"]},"requestedMaxKeepAliveCount":{"required":true,"types":["number"]},"maxNotificationsPerPublish":{"required":true,"types":["number"]},"priority":{"required":true,"types":["number"]}},)"
                                    R"("SetPublishingMode":{"publishingEnabled":{"required":true,"types":["boolean"]},"subscription":{"required":true,"types":["number"]}},)"
                                    R"("DeleteSubscriptions":{"subscription":{"required":true,"types":["number"]}},)"
                                    R"("CreateEventMonitoredItem":{"subscription":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]},"nodeId":{"required":true,"types":["string"]},"filterJson":{"required":true,"types":["string"]},"fieldPaths":{"required":false,"types":["array"]},"eventType":{"required":false,"types":["string"]},"minimumSeverity":{"required":false,"types":["number"]},"whereClause":{"required":false,"types":["string"]},"whereFilterJson":{"required":false,"types":["string"]},"queueSize":{"required":true,"types":["number"]},"discardOldest":{"required":true,"types":["boolean"]},"monitoringMode":{"required":false,"types":["number"]}},)"
                                    R"("ModifyEventMonitoredItem":{"subscription":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]},"nodeId":{"required":true,"types":["string"]},"filterJson":{"required":true,"types":["string"]},"fieldPaths":{"required":false,"types":["array"]},"eventType":{"required":false,"types":["string"]},"minimumSeverity":{"required":false,"types":["number"]},"whereClause":{"required":false,"types":["string"]},"whereFilterJson":{"required":false,"types":["string"]},"queueSize":{"required":true,"types":["number"]},"discardOldest":{"required":true,"types":["boolean"]},"monitoringMode":{"required":false,"types":["number"]}},)"
                                    R"("DeleteEventMonitoredItem":{"subscription":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]}},)"
                                    R"("SetEventMonitoringMode":{"subscription":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]},"monitoringMode":{"required":true,"types":["number"]}},)"
                                    R"("CreateMonitoredItems":{"subscription":{"required":true,"types":["number"]},"timestampsToReturn":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]},"itemToMonitor":{"required":true,"types":["object"]},"monitoringMode":{"required":true,"types":["number"]},"requestedParameters":{"required":true,"types":["object"]}},)"
                                    R"("ModifyMonitoredItems":{"subscription":{"required":true,"types":["number"]},"timestampsToReturn":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]},"requestedParameters":{"required":true,"types":["object"]}},)"
                                    R"("SetMonitoringMode":{"subscription":{"required":true,"types":["number"]},"monitoringMode":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]}},)"
                                    R"("DeleteMonitoredItems":{"subscription":{"required":true,"types":["number"]},"monitoredItem":{"required":true,"types":["number"]}},)"
                                    R"("InspectPkiStore":{"pkiFolderPath":{"required":true,"types":["string"]}},)"
                                    R"("TrustPkiCertificate":{"pkiFolderPath":{"required":true,"types":["string"]},"sha256":{"required":true,"types":["string"]}},)"
                                    R"("ChoosePkiFolder":{},)"
                                    R"("CreatePkiCertificate":{"pkiFolderPath":{"required":true,"types":["string"]},"options":{"required":true,"types":["any"]}},)"
                                    R"("SelectPkiCertificate":{"pkiFolderPath":{"required":true,"types":["string"]},"certificateFile":{"required":true,"types":["string"]}},)"
                                    R"("ConvertValueEncoding":{"direction":{"required":true,"types":["string"]},"encoding":{"required":true,"types":["string"]},"format":{"required":true,"types":["string"]},"value":{"required":true,"types":["string"]},"dataTypeId":{"required":true,"types":["string"]},"currentValueJson":{"required":false,"types":["string"]},"standalone":{"required":false,"types":["boolean"]}},)"
                                    R"("BeginApplicationStartup":{},)"
                                    R"("ValidatePkiConfiguration":{"pkiFolderPath":{"required":true,"types":["string"]},"certificateFile":{"required":true,"types":["string"]},"privateKeyFile":{"required":true,"types":["string"]}},)"
                                    R"("GetConnectionInfo":{}})";

} // namespace

std::string_view operationSchemaText() { return {kOperationSchema, sizeof kOperationSchema - 1}; }

} // namespace zenk::orvel::requests
