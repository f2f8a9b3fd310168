// node-opcua server whose subscription and monitored-item services succeed with GoodOverload (0x002F0000)
// instead of Good: the service result of CreateSubscription, ModifySubscription, SetPublishingMode,
// DeleteSubscriptions, SetMonitoringMode, CreateMonitoredItems, ModifyMonitoredItems and DeleteMonitoredItems,
// and every Good operation result of those responses. One Double variable ns=1;s=Value changes every 100 ms; its
// history is kept, and HistoryRead answers a node's Good result with GoodMoreData when it hands back a continuation
// point and with GoodNoData when it found no values, as historians do.
// Prints {"endpointUrl", "namespaceIndex"} on one line once it listens; ends on SIGTERM.
//   node good-overload-server.mjs --port N
import { DataType, StatusCodes, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
for (let i = 2; i < process.argv.length; i += 2) if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);

const server = await createFixtureServer(port);
const ns = server.engine.addressSpace.getOwnNamespace();
let value = 0;
const variable = ns.addVariable({
    organizedBy: server.engine.addressSpace.rootFolder.objects,
    browseName: "Value",
    nodeId: "s=Value",
    dataType: "Double",
    value: new Variant({ dataType: DataType.Double, value }),
});
server.engine.addressSpace.installHistoricalDataNode(variable);
const ticker = setInterval(() => variable.setValueFromSource(new Variant({ dataType: DataType.Double, value: ++value })), 100);

const overloaded = new Set([
    "CreateSubscriptionResponse",
    "ModifySubscriptionResponse",
    "SetPublishingModeResponse",
    "DeleteSubscriptionsResponse",
    "SetMonitoringModeResponse",
    "CreateMonitoredItemsResponse",
    "ModifyMonitoredItemsResponse",
    "DeleteMonitoredItemsResponse",
]);
const good = (code) => code && code.value === 0;
server.on("response", (response) => {
    const name = response.constructor.name;
    if (name === "HistoryReadResponse") {
        for (const result of response.results || []) {
            if (!good(result.statusCode)) continue;
            if (result.continuationPoint && result.continuationPoint.length > 0) result.statusCode = StatusCodes.GoodMoreData;
            else if (!result.historyData || !(result.historyData.dataValues || []).length) result.statusCode = StatusCodes.GoodNoData;
        }
        return;
    }
    if (!overloaded.has(name) || !good(response.responseHeader.serviceResult)) return;
    response.responseHeader.serviceResult = StatusCodes.GoodOverload;
    const results = response.results || [];
    for (let i = 0; i < results.length; i++) {
        if (good(results[i])) results[i] = StatusCodes.GoodOverload;
        else if (results[i] && good(results[i].statusCode)) results[i].statusCode = StatusCodes.GoodOverload;
    }
});

await startFixtureServer(server, port, { namespaceIndex: ns.index }, () => clearInterval(ticker));
