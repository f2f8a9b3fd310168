// node-opcua server for the monitoring benchmark: N UInt32 variables ns=1;s=B.<i> (Objects/Bench), all
// incremented together every interval; prints {"endpointUrl"} on one line once it listens.
//   node bench_monitor_server.mjs <interopDir> <port> <items> <intervalMs>
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, portText, itemsText, intervalText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { OPCUACertificateManager, OPCUAServer, DataType, Variant, nodesets } = require("node-opcua");
const { fixturePkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const port = Number(portText);
const items = Number(itemsText);
const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    nodesets: [nodesets.standard],
    allowAnonymous: true,
    maxConnectionsPerEndpoint: 10,
    serverCapabilities: { maxSessions: 10, maxMonitoredItemsPerCall: 100000 },
    isAuditing: false,
    ...(await fixturePkiOptions(OPCUACertificateManager)),
});
await server.initialize();
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Bench", nodeId: "s=Bench" });
let counter = 0;
const variables = [];
for (let i = 0; i < items; i++) {
    const v = ns.addVariable({
        componentOf: folder,
        browseName: `B.${i}`,
        nodeId: `s=B.${i}`,
        dataType: "UInt32",
        value: new Variant({ dataType: DataType.UInt32, value: 0 }),
    });
    variables.push(v);
}
setInterval(() => {
    counter++;
    const value = new Variant({ dataType: DataType.UInt32, value: counter });
    for (const v of variables) v.setValueFromSource(value);
}, Number(intervalText));
await server.start();
log(JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${port}`, namespaceIndex: ns.index }) + "\n");
process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
});
