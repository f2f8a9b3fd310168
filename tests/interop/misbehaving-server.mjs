// node-opcua server that misbehaves within the protocol, in ns=1 under the folder s=M:
// - s=M.<i> (i < items): ByteString variables of itemBytes bytes each. A Read whose values hold more than
//   maxResponseBytes bytes in all is answered BadResponseTooLarge without results.
// - s=M.Fewer: Int32 7. A Read that names it is answered with one result fewer than it asked for.
// - s=M.Undecodable: Int32 7. A Read of its value gets an Int32 matrix of two elements with dimensions [3]
//   instead, a response body that is framed as any other but does not decode.
// - s=M.Counter: UInt32, +1 every 100 ms.
// - s=M.Expire(): ends every subscription of the calling session as if its lifetime had run out (the client
//   gets the status change BadTimeout with its next Publish).
// Prints {"endpointUrl", "namespaceIndex"} on one line once it listens.
//   node misbehaving-server.mjs <interopDir> <port> <items> <itemBytes> <maxResponseBytes>
import { AttributeIds, DataType, StatusCodes, Variant, VariantArrayType } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

// The first argument, this folder, is not needed since node-opcua resolves from here.
const [, portText, itemsText, itemBytesText, maxBytesText] = process.argv.slice(2);
const port = Number(portText);
const maxResponseBytes = Number(maxBytesText);
const server = await createFixtureServer(port);
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "M", nodeId: "s=M" });
for (let i = 0; i < Number(itemsText); i++) {
    ns.addVariable({
        componentOf: folder,
        browseName: `M.${i}`,
        nodeId: `s=M.${i}`,
        dataType: "ByteString",
        value: new Variant({ dataType: DataType.ByteString, value: Buffer.alloc(Number(itemBytesText), i % 256) }),
    });
}
ns.addVariable({
    componentOf: folder,
    browseName: "M.Fewer",
    nodeId: "s=M.Fewer",
    dataType: "Int32",
    value: new Variant({ dataType: DataType.Int32, value: 7 }),
});
ns.addVariable({
    componentOf: folder,
    browseName: "M.Undecodable",
    nodeId: "s=M.Undecodable",
    dataType: "Int32",
    value: new Variant({ dataType: DataType.Int32, value: 7 }),
});
let counter = 0;
const counterVariable = ns.addVariable({
    componentOf: folder,
    browseName: "M.Counter",
    nodeId: "s=M.Counter",
    dataType: "UInt32",
    value: new Variant({ dataType: DataType.UInt32, value: 0 }),
});
const timer = setInterval(() => {
    counter += 1;
    counterVariable.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: counter }));
}, 100);
const expire = ns.addMethod(folder, { nodeId: "s=M.Expire", browseName: "Expire", inputArguments: [], outputArguments: [] });
expire.bindMethod(async (_inputs, context) => {
    const session = context.session;
    // After the answer: the lifetime runs out at the subscriptions' next tick.
    setTimeout(() => {
        for (const subscription of [...session.publishEngine.subscriptions]) {
            subscription.lifeTimeCount = 3;
            subscription.maxKeepAliveCount = 1;
            while (!subscription.lifeTimeHasExpired) subscription.increaseLifeTimeCounter();
        }
    }, 0);
    return { statusCode: StatusCodes.Good };
});

const valueBytes = (result) => {
    const value = result.value && result.value.value;
    if (Buffer.isBuffer(value)) return value.length;
    if (typeof value === "string") return Buffer.byteLength(value);
    return 8;
};
const namesFewer = (request) => (request.nodesToRead || []).some((id) => id.nodeId.toString() === `ns=${ns.index};s=M.Fewer`);
const readsUndecodable = (id) =>
    id.nodeId.toString() === `ns=${ns.index};s=M.Undecodable` && id.attributeId === AttributeIds.Value;
// Dimensions that do not match the elements: node-opcua encodes them as they are.
const undecodableValue = () => {
    const v = new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, value: new Int32Array([1, 2]), dimensions: [1, 2] });
    v.dimensions = [3];
    return v;
};
const pendingReads = new Map(); // request handle -> read request
server.on("request", (request) => {
    if (request.constructor.name === "ReadRequest") pendingReads.set(request.requestHeader.requestHandle, request);
});
server.on("response", (response) => {
    if (response.constructor.name !== "ReadResponse") return;
    const request = pendingReads.get(response.responseHeader.requestHandle);
    pendingReads.delete(response.responseHeader.requestHandle);
    if (!response.results) return;
    (request?.nodesToRead || []).forEach((id, i) => {
        if (readsUndecodable(id) && response.results[i]) response.results[i].value = undecodableValue();
    });
    if (response.results.reduce((sum, r) => sum + valueBytes(r), 0) > maxResponseBytes) {
        response.responseHeader.serviceResult = StatusCodes.BadResponseTooLarge;
        response.results = [];
    } else if (request && namesFewer(request)) {
        response.results = response.results.slice(0, -1);
    }
});

await startFixtureServer(server, port, { namespaceIndex: ns.index }, () => clearInterval(timer));
