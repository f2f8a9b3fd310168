// node-opcua server that answers every service with GoodOverload (0x002F0000) where it would answer Good: the
// service result of every response. The per-operation results stay as the server gives them, except that the
// subscription and monitored-item services (CreateSubscription, ModifySubscription, SetPublishingMode,
// DeleteSubscriptions, SetMonitoringMode, CreateMonitoredItems, ModifyMonitoredItems, DeleteMonitoredItems) also
// answer each Good operation result with GoodOverload. Nodes (namespace in the ready line):
//   s=Value     Double, changes every 100 ms; its history is kept, and HistoryRead answers a node's Good result
//               with GoodMoreData when it hands back a continuation point and with GoodNoData when it found no
//               values, as historians do
//   s=Setpoint  Double, writable
//   s=ReadOnly  Double, read only: a write is refused with BadNotWritable
//   s=Methods   object with the method s=Methods.Double (x: Double) -> 2x, whose own status is GoodOverload too
//   s=Forced    Double whose value and whose DisplayName read ("Forced") carry GoodLocalOverride, as a forced
//               value's do on some servers
// Prints {"endpointUrl", "namespaceIndex"} on one line once it listens; ends on SIGTERM.
//   node good-overload-server.mjs --port N
//
// With --relay-to PORT it starts no server of its own: it listens on --port and relays every connection to
// 127.0.0.1:PORT (a server without security), answering each response whose service result is Good with
// GoodOverload the same way (for services node-opcua does not offer, such as NodeManagement). Prints
// {"endpointUrl"} once it listens.
import fs from "node:fs";
import net from "node:net";
import { DataType, StatusCodes, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
let relayTo = 0;
for (let i = 2; i < process.argv.length; i += 2) {
    if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);
    if (process.argv[i] === "--relay-to") relayTo = Number(process.argv[i + 1]);
}
const GOOD_OVERLOAD = StatusCodes.GoodOverload.value;

if (relayTo) {
    await relay();
} else {
    await serve();
}

async function serve() {
    const server = await createFixtureServer(port);
    const ns = server.engine.addressSpace.getOwnNamespace();
    const objects = server.engine.addressSpace.rootFolder.objects;
    let value = 0;
    const variable = ns.addVariable({
        organizedBy: objects,
        browseName: "Value",
        nodeId: "s=Value",
        dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value }),
    });
    server.engine.addressSpace.installHistoricalDataNode(variable);
    const ticker = setInterval(() => variable.setValueFromSource(new Variant({ dataType: DataType.Double, value: ++value })), 100);
    ns.addVariable({
        organizedBy: objects,
        browseName: "Setpoint",
        nodeId: "s=Setpoint",
        dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value: new Variant({ dataType: DataType.Double, value: 1.5 }),
    });
    ns.addVariable({
        organizedBy: objects,
        browseName: "ReadOnly",
        nodeId: "s=ReadOnly",
        dataType: "Double",
        accessLevel: "CurrentRead",
        userAccessLevel: "CurrentRead",
        value: new Variant({ dataType: DataType.Double, value: 7 }),
    });
    const forced = ns.addVariable({
        organizedBy: objects,
        browseName: "Forced",
        nodeId: "s=Forced",
        dataType: "Double",
    });
    forced.setValueFromSource(new Variant({ dataType: DataType.Double, value: 3 }), StatusCodes.GoodLocalOverride);
    const methods = ns.addObject({ organizedBy: objects, browseName: "Methods", nodeId: "s=Methods" });
    const double = ns.addMethod(methods, {
        nodeId: "s=Methods.Double",
        browseName: "Double",
        inputArguments: [{ name: "x", dataType: DataType.Double, valueRank: -1 }],
        outputArguments: [{ name: "twice", dataType: DataType.Double, valueRank: -1 }],
    });
    double.bindMethod(async (inputs, _context) => ({
        statusCode: StatusCodes.GoodOverload,
        outputArguments: [{ dataType: DataType.Double, value: 2 * inputs[0].value }],
    }));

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
        if (name === "ServiceFault" || !response.responseHeader) return;
        if (good(response.responseHeader.serviceResult)) response.responseHeader.serviceResult = StatusCodes.GoodOverload;
        if (name === "ReadResponse") {
            for (const result of response.results || []) {
                const value = result.value && result.value.value;
                if (good(result.statusCode) && value && value.text === "Forced") result.statusCode = StatusCodes.GoodLocalOverride;
            }
            return;
        }
        if (name === "HistoryReadResponse") {
            for (const result of response.results || []) {
                if (!good(result.statusCode)) continue;
                if (result.continuationPoint && result.continuationPoint.length > 0) result.statusCode = StatusCodes.GoodMoreData;
                else if (!result.historyData || !(result.historyData.dataValues || []).length) result.statusCode = StatusCodes.GoodNoData;
            }
            return;
        }
        if (!overloaded.has(name)) return;
        const results = response.results || [];
        for (let i = 0; i < results.length; i++) {
            if (good(results[i])) results[i] = StatusCodes.GoodOverload;
            else if (results[i] && good(results[i].statusCode)) results[i].statusCode = StatusCodes.GoodOverload;
        }
    });

    await startFixtureServer(server, port, { namespaceIndex: ns.index }, () => clearInterval(ticker));
}

// Relays byte streams; in the server's direction it rewrites the service result in the first chunk of every
// MSG message. Without security a response's first chunk is: header (8), channel id (4), token id (4),
// sequence number (4), request id (4), the type's four-byte node id (24..27), then the response header:
// timestamp (28), request handle (36), service result (40).
async function relay() {
    const listener = net.createServer((client) => {
        const upstream = net.connect(relayTo, "127.0.0.1");
        let pending = Buffer.alloc(0);
        let midMessage = false;
        client.on("data", (data) => upstream.write(data));
        upstream.on("data", (data) => {
            pending = Buffer.concat([pending, data]);
            while (pending.length >= 8) {
                const size = pending.readUInt32LE(4);
                if (size < 8 || pending.length < size) break;
                const chunk = Buffer.from(pending.subarray(0, size));
                pending = pending.subarray(size);
                const type = chunk.toString("latin1", 0, 3);
                const chunkType = chunk.toString("latin1", 3, 4);
                if (type === "MSG") {
                    const first = !midMessage;
                    midMessage = chunkType === "C";
                    const fourByteId = chunk.length >= 44 && chunk[24] === 0x01 && chunk[25] === 0;
                    const serviceFault = fourByteId && chunk.readUInt16LE(26) === 397;
                    if (first && fourByteId && !serviceFault && chunk.readUInt32LE(40) === 0)
                        chunk.writeUInt32LE(GOOD_OVERLOAD, 40);
                }
                client.write(chunk);
            }
        });
        const end = () => {
            client.destroy();
            upstream.destroy();
        };
        client.on("close", end);
        upstream.on("close", end);
        client.on("error", end);
        upstream.on("error", end);
    });
    await new Promise((resolve) => listener.listen(port, "127.0.0.1", resolve));
    // The shared start-up sends what goes to process.stdout to stderr: the ready line goes to fd 1 itself.
    fs.writeSync(1, JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${port}` }) + "\n");
    process.on("SIGTERM", () => process.exit(0));
}
