// A node-opcua server on loopback whose data types are hostile: a structure of 100,000 fields,
// one that holds itself inline, two that hold each other inline, and one sound structure.
// Usage: node hostile-types-server.mjs <port> <node_modules folder holding node-opcua>
// Prints {"endpointUrl", "namespaceIndex"} on one line when it listens (anything else node-opcua prints goes to
// stderr); stops on SIGTERM. Its PKI is a folder of its own (../interop/lib/fixture-pki.mjs).
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.argv[3], "resolver.js"));
const { OPCUACertificateManager, OPCUAServer, DataType } = require("node-opcua");
const { fixturePkiOptions } = await import(new URL("../interop/lib/fixture-pki.mjs", import.meta.url).href);
const writeReadyLine = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);
const port = Number(process.argv[2] ?? 0);
const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    allowAnonymous: true,
    ...(await fixturePkiOptions(OPCUACertificateManager)),
});
await server.initialize();
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const field = (name, dataType) => ({ name, dataType, valueRank: -1 });
const structure = (name, fields) =>
    ns.createDataType({ browseName: name, nodeId: `s=${name}`, isAbstract: false, subtypeOf: "Structure",
                        partialDefinition: fields });

const wide = [];
for (let i = 0; i < 100000; ++i) wide.push(field(`F${i}`, DataType.Int32));
structure("HostileWide", wide);
structure("HostileSelfInline", [field("Value", DataType.Int32), field("Self", `ns=${ns.index};s=HostileSelfInline`)]);
structure("HostileA", [field("B", `ns=${ns.index};s=HostileB`)]);
structure("HostileB", [field("A", `ns=${ns.index};s=HostileA`)]);
structure("Sound", [field("X", DataType.Int32), field("Y", DataType.Double)]);

await server.start();
const listening = server.endpoints[0].port;
writeReadyLine(JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${listening}`, port: listening, namespaceIndex: ns.index }) + "\n");
process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
});
