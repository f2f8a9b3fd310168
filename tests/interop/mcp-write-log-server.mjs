// node-opcua server that logs every request it receives, for tests that show which writes reach a server. Each
// request is one JSON line appended to the log file: {"service": "<request type>"}, and for a WriteRequest also
// "writes": [{"nodeId", "attributeId", "dataType", "arrayType", "value"}]. Writable variables (namespace in the
// ready line), each under Objects:
//   s=Setpoint  Double scalar          s=Period   Duration scalar    s=Level   Byte scalar
//   s=Bytes     Byte one-dimensional   s=Blob     ByteString scalar  s=Count   UInt32 scalar
//   s=Name      String scalar          s=Samples  Double one-dimensional
// Prints {"endpointUrl", "namespaceIndex"} on one line once it listens; ends on SIGTERM.
//   node mcp-write-log-server.mjs --port N --log FILE
import fs from "node:fs";
import { DataType, Variant, VariantArrayType } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
let logFile = "";
for (let i = 2; i < process.argv.length; i += 2) {
    if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);
    if (process.argv[i] === "--log") logFile = process.argv[i + 1];
}
if (!logFile) throw new Error("--log FILE is required");
fs.writeFileSync(logFile, "");

const server = await createFixtureServer(port);
const ns = server.engine.addressSpace.getOwnNamespace();
const objects = server.engine.addressSpace.rootFolder.objects;
const variables = [
    ["Setpoint", "Double", -1, new Variant({ dataType: DataType.Double, value: 1.5 })],
    ["Period", "Duration", -1, new Variant({ dataType: DataType.Double, value: 250 })],
    ["Level", "Byte", -1, new Variant({ dataType: DataType.Byte, value: 7 })],
    ["Bytes", "Byte", 1,
        new Variant({ dataType: DataType.Byte, arrayType: VariantArrayType.Array, value: new Uint8Array([1, 2, 3]) })],
    ["Blob", "ByteString", -1, new Variant({ dataType: DataType.ByteString, value: Buffer.from([1, 2]) })],
    ["Count", "UInt32", -1, new Variant({ dataType: DataType.UInt32, value: 3 })],
    ["Name", "String", -1, new Variant({ dataType: DataType.String, value: "pump" })],
    ["Samples", "Double", 1,
        new Variant({ dataType: DataType.Double, arrayType: VariantArrayType.Array, value: new Float64Array([1, 2]) })],
];
for (const [name, dataType, valueRank, value] of variables) {
    ns.addVariable({
        organizedBy: objects,
        browseName: name,
        nodeId: `s=${name}`,
        dataType,
        valueRank,
        arrayDimensions: valueRank === 1 ? [0] : undefined,
        accessLevel: "CurrentRead | CurrentWrite",
        userAccessLevel: "CurrentRead | CurrentWrite",
        value,
    });
}

server.on("request", (request) => {
    const entry = { service: request.constructor.name };
    if (entry.service === "WriteRequest") {
        entry.writes = (request.nodesToWrite || []).map((w) => ({
            nodeId: w.nodeId.toString(),
            attributeId: w.attributeId,
            dataType: DataType[w.value?.value?.dataType] ?? null,
            arrayType: VariantArrayType[w.value?.value?.arrayType] ?? null,
            value: w.value?.value?.value === undefined ? null : String(w.value.value.value),
        }));
    }
    fs.appendFileSync(logFile, JSON.stringify(entry) + "\n");
});

await startFixtureServer(server, port, { namespaceIndex: ns.index });
