// A node-opcua server with a large generated address space, for export benchmarks.
//
//   node large-server.mjs --port N --pki DIR [--folders 100] [--objects 100] [--variables 9]
// Under Objects/Large (namespace urn:zenk-orvel:large): `folders` folders, each with `objects` objects of
// `variables` Double variables: 100 x 100 x (1 + 9) + 100 + 1 = 100,101 nodes by default.
// Writes "listening" to standard output once the endpoint accepts connections; ends on SIGTERM.
import path from "node:path";
import { DataType, MessageSecurityMode, OPCUACertificateManager, OPCUAServer, SecurityPolicy, nodesets } from "node-opcua";

const args = { port: 0, pki: "pki", folders: 100, objects: 100, variables: 9 };
for (let i = 2; i < process.argv.length; i += 2) {
    const key = process.argv[i].replace(/^--/, "");
    args[key] = key === "pki" ? process.argv[i + 1] : Number(process.argv[i + 1]);
}
const serverCertificateManager = new OPCUACertificateManager({ rootFolder: args.pki, automaticallyAcceptUnknownCertificate: true });
await serverCertificateManager.initialize();
const userCertificateManager = new OPCUACertificateManager({ rootFolder: path.join(args.pki, "users") });
await userCertificateManager.initialize();
const server = new OPCUAServer({
    port: args.port,
    host: "127.0.0.1",
    nodeset_filename: [nodesets.standard],
    serverCertificateManager,
    userCertificateManager,
    securityPolicies: [SecurityPolicy.None],
    securityModes: [MessageSecurityMode.None],
    allowAnonymous: true,
});
await server.initialize();
const addressSpace = server.engine.addressSpace;
const namespace = addressSpace.registerNamespace("urn:zenk-orvel:large");
const root = namespace.addFolder(addressSpace.rootFolder.objects, { nodeId: "s=Large", browseName: "Large" });
for (let f = 0; f < args.folders; ++f) {
    const folder = namespace.addFolder(root, { nodeId: `s=F${f}`, browseName: `F${f}` });
    for (let o = 0; o < args.objects; ++o) {
        const object = namespace.addObject({ organizedBy: folder, nodeId: `s=F${f}.O${o}`, browseName: `O${o}` });
        for (let v = 0; v < args.variables; ++v) {
            namespace.addVariable({
                componentOf: object,
                nodeId: `s=F${f}.O${o}.V${v}`,
                browseName: `V${v}`,
                dataType: DataType.Double,
                value: { dataType: DataType.Double, value: f + o / 100 + v / 10000 },
            });
        }
    }
}
await server.start();
process.stdout.write("listening\n");
const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
