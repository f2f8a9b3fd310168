// node-opcua server with a MaxNodesPerRead operation limit: N UInt32 variables ns=1;s=L.<i> holding i;
// prints {"endpointUrl", "namespaceIndex"} on one line once it listens.
//   node read_limit_server.mjs <interopDir> <port> <items> <maxNodesPerRead>
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, portText, itemsText, limitText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { OPCUACertificateManager, OPCUAServer, DataType, Variant, nodesets } = require("node-opcua");
const { fixturePkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const port = Number(portText);
const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    hostname: "127.0.0.1",
    nodesets: [nodesets.standard],
    allowAnonymous: true,
    serverCapabilities: { maxSessions: 10, operationLimits: { maxNodesPerRead: Number(limitText) } },
    isAuditing: false,
    ...(await fixturePkiOptions(OPCUACertificateManager)),
});
await server.initialize();
const ns = server.engine.addressSpace.getOwnNamespace();
const folder = ns.addFolder(server.engine.addressSpace.rootFolder.objects, { browseName: "Limited", nodeId: "s=L" });
for (let i = 0; i < Number(itemsText); i++) {
    ns.addVariable({
        componentOf: folder,
        browseName: `L.${i}`,
        nodeId: `s=L.${i}`,
        dataType: "UInt32",
        value: new Variant({ dataType: DataType.UInt32, value: i }),
    });
}
await server.start();
log(JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${port}`, namespaceIndex: ns.index }) + "\n");
process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
});
