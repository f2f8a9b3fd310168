// A node-opcua server with namespace 0 and the given NodeSet2 files, for browse comparisons.
//
//   node nodeset-server.mjs --port N --pki DIR [--nodeset FILE]...
// Writes "listening" to standard output once the endpoint accepts connections; ends on SIGTERM.
import { MessageSecurityMode, OPCUACertificateManager, OPCUAServer, SecurityPolicy, nodesets } from "node-opcua";

const files = [nodesets.standard];
let port = 0;
let pki = "pki";
for (let i = 2; i < process.argv.length; i += 2) {
    const [key, value] = [process.argv[i], process.argv[i + 1]];
    if (key === "--port") port = Number(value);
    else if (key === "--pki") pki = value;
    else if (key === "--nodeset") files.push(value);
}
const serverCertificateManager = new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
await serverCertificateManager.initialize();
const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    nodeset_filename: files,
    serverCertificateManager,
    securityPolicies: [SecurityPolicy.None],
    securityModes: [MessageSecurityMode.None],
    allowAnonymous: true,
});
await server.start();
process.stdout.write("listening\n");
const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
