// node-opcua server whose namespace table a restart can reorder: namespaces urn:zenk-orvel:padding (2) and
// urn:world (3), each with s=Double (Double: -2 and 1.5); with --moved, urn:zenk-orvel:other takes index 3 with
// an s=Double of its own (-7.25) and urn:world moves to 4. Each namespace also has an event type s=EventType whose
// events ("<uri> event", severity 500) the Server object raises every 200 ms. Prints {"endpointUrl", "worldIndex"}
// once it listens (and to the file --info names); other options are taken and ignored.
//   node reordered-namespaces-server.mjs --port N [--moved] [--info FILE]
import { renameSync, writeFileSync } from "node:fs";
import { DataType, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
let moved = false;
let info = "";
for (let i = 2; i < process.argv.length; i++) {
    if (process.argv[i] === "--port") port = Number(process.argv[++i]);
    else if (process.argv[i] === "--moved") moved = true;
    else if (process.argv[i] === "--info") info = process.argv[++i];
}
const server = await createFixtureServer(port);
const addressSpace = server.engine.addressSpace;
const namespaces = [
    ["urn:zenk-orvel:padding", -2],
    ...(moved ? [["urn:zenk-orvel:other", -7.25]] : []),
    ["urn:world", 1.5],
];
let worldIndex = 0;
const eventTypes = [];
for (const [uri, value] of namespaces) {
    const ns = addressSpace.registerNamespace(uri);
    eventTypes.push([uri, ns.addEventType({ browseName: `EventType (${uri})`, nodeId: "s=EventType", subtypeOf: "BaseEventType" })]);
    if (uri === "urn:world") worldIndex = ns.index;
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: `Double (${uri})`,
        nodeId: "s=Double",
        dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value }),
    });
}
const serverObject = addressSpace.rootFolder.objects.server;
const eventTimer = setInterval(() => {
    for (const [uri, type] of eventTypes)
        serverObject.raiseEvent(type, {
            severity: { dataType: DataType.UInt16, value: 500 },
            message: { dataType: DataType.LocalizedText, value: { text: `${uri} event` } },
        });
}, 200);
await startFixtureServer(server, port, { worldIndex }, () => clearInterval(eventTimer));
if (info) {
    writeFileSync(`${info}.tmp`, JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${port}`, worldIndex }));
    renameSync(`${info}.tmp`, info);
}
