// node-opcua server with namespace 0 and the companion models DI, IRDI, PA-DIM and PackML from node-opcua's
// own NodeSet2 files, as a server that loads them serves their variables (among them matrices without a value).
// Its PKI lives in the given folder. Prints {"endpointUrl", "namespaces": {uri: index}} on one line once it listens.
//   node companion-server.mjs <port> <pkiDir>
import path from "node:path";
import { OPCUACertificateManager, nodesets } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

const [portText, pki] = process.argv.slice(2);
const port = Number(portText);
// Test fixture only: unknown client and user certificates are trusted on first sight.
const certificateManager = (folder) =>
    new OPCUACertificateManager({ rootFolder: path.join(pki, folder), automaticallyAcceptUnknownCertificate: true, disableFileWatchers: true });
const serverCertificateManager = certificateManager("server");
const userCertificateManager = certificateManager("users");
await serverCertificateManager.initialize();
await userCertificateManager.initialize();
const server = await createFixtureServer(port, {
    nodesets: [nodesets.standard, nodesets.di, nodesets.irdi, nodesets.padim, nodesets.packML],
    serverCertificateManager,
    userCertificateManager,
});
const namespaces = Object.fromEntries(server.engine.addressSpace.getNamespaceArray().map((n) => [n.namespaceUri, n.index]));
await startFixtureServer(server, port, { namespaces });
