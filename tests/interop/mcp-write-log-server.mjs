// node-opcua server that logs every request it receives, for tests that show which writes and calls reach a
// server. Each request is one JSON line appended to the log file: {"service": "<request type>"}, for a WriteRequest
// also "writes": [{"nodeId", "attributeId", "dataType", "arrayType", "value"}], for a CallRequest "calls":
// [{"methodId", "inputs": [data type names]}]. Writable variables (namespace in the ready line), each under Objects:
//   s=Setpoint  Double scalar          s=Period   Duration scalar    s=Level   Byte scalar
//   s=Bytes     Byte one-dimensional   s=Blob     ByteString scalar  s=Count   UInt32 scalar
//   s=Name      String scalar          s=Samples  Double one-dimensional
//   s=Ratio     Float scalar           s=Limits   Range scalar       s=State   ServerState scalar
//   s=Counter   Int64 scalar
//   s=Mode      PumpMode scalar (an enumeration of the server's own: Manual 1, Auto 5, Service 10)
// and s=Tools.Configure, a method of s=Tools with inputs Count (Int32), State (ServerState) and Limits (Range)
// and output Done (Boolean).
// With --children N, the folder s=Big under Objects organizes N objects (s=Big.0 ...); a BrowseRequest's line
// holds its "nodes" and a BrowseNextRequest's "release". With --browse-continuation-points N, a session holds at
// most N Browse continuation points.
// Prints {"endpointUrl", "namespaceIndex"} on one line once it listens; ends on SIGTERM.
//   node mcp-write-log-server.mjs --port N --log FILE [--children N] [--browse-continuation-points N]
import fs from "node:fs";
import { DataType, Range, StatusCodes, Variant, VariantArrayType } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
let logFile = "";
let children = 0;
let continuationPoints = 0;
for (let i = 2; i < process.argv.length; i += 2) {
    if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);
    if (process.argv[i] === "--log") logFile = process.argv[i + 1];
    if (process.argv[i] === "--children") children = Number(process.argv[i + 1]);
    if (process.argv[i] === "--browse-continuation-points") continuationPoints = Number(process.argv[i + 1]);
}
if (!logFile) throw new Error("--log FILE is required");
fs.writeFileSync(logFile, "");

const server = await createFixtureServer(
    port, continuationPoints > 0 ? { serverCapabilities: { maxBrowseContinuationPoints: continuationPoints } } : {});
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
const pumpMode = ns.addEnumerationType({
    browseName: "PumpMode",
    enumeration: [
        { displayName: "Manual", value: 1 },
        { displayName: "Auto", value: 5 },
        { displayName: "Service", value: 10 },
    ],
});
variables.push(
    ["Ratio", "Float", -1, new Variant({ dataType: DataType.Float, value: 0.5 })],
    ["Counter", "Int64", -1,
        new Variant({ dataType: DataType.Int64, arrayType: VariantArrayType.Scalar, value: [0, 7] })],
    ["Limits", "Range", -1, new Variant({ dataType: DataType.ExtensionObject, value: new Range({ low: 0, high: 100 }) })],
    ["State", "ServerState", -1, new Variant({ dataType: DataType.Int32, value: 0 })],
    ["Mode", pumpMode.nodeId, -1, new Variant({ dataType: DataType.Int32, value: 1 })],
);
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

const tools = ns.addObject({ organizedBy: objects, browseName: "Tools", nodeId: "s=Tools" });
const configure = ns.addMethod(tools, {
    nodeId: "s=Tools.Configure",
    browseName: "Configure",
    inputArguments: [
        { name: "Count", dataType: DataType.Int32, valueRank: -1 },
        { name: "State", dataType: "ServerState", valueRank: -1 },
        { name: "Limits", dataType: "Range", valueRank: -1 },
    ],
    outputArguments: [{ name: "Done", dataType: DataType.Boolean, valueRank: -1 }],
});
configure.bindMethod(async (_inputs, _context) => ({
    statusCode: StatusCodes.Good,
    outputArguments: [{ dataType: DataType.Boolean, value: true }],
}));

if (children > 0) {
    const big = ns.addFolder(objects, { browseName: "Big", nodeId: "s=Big" });
    for (let k = 0; k < children; ++k) ns.addObject({ organizedBy: big, browseName: `Child${k}`, nodeId: `s=Big.${k}` });
}

server.on("request", (request) => {
    const entry = { service: request.constructor.name };
    if (entry.service === "BrowseRequest") entry.nodes = (request.nodesToBrowse || []).map((b) => b.nodeId.toString());
    if (entry.service === "BrowseNextRequest") entry.release = request.releaseContinuationPoints;
    if (entry.service === "WriteRequest") {
        entry.writes = (request.nodesToWrite || []).map((w) => ({
            nodeId: w.nodeId.toString(),
            attributeId: w.attributeId,
            dataType: DataType[w.value?.value?.dataType] ?? null,
            arrayType: VariantArrayType[w.value?.value?.arrayType] ?? null,
            value: w.value?.value?.value === undefined ? null : String(w.value.value.value),
        }));
    }
    if (entry.service === "CallRequest") {
        entry.calls = (request.methodsToCall || []).map((c) => ({
            methodId: c.methodId.toString(),
            inputs: (c.inputArguments || []).map((v) => DataType[v.dataType] ?? null),
        }));
    }
    fs.appendFileSync(logFile, JSON.stringify(entry) + "\n");
});

await startFixtureServer(server, port, { namespaceIndex: ns.index });
