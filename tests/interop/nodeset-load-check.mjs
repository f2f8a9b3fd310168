// Loads NodeSet2 files into a fresh node-opcua server after the standard nodeset and prints one JSON line:
// {"ok":true,"namespaces":{uri: node count}} for every namespace but the standard one, or {"ok":false,"error"}.
//   node nodeset-load-check.mjs [--pki DIR] FILE...   (without --pki: the folder of lib/fixture-pki.mjs)
import path from "node:path";
import { OPCUACertificateManager, OPCUAServer, nodesets } from "node-opcua";
import { fixturePkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);
const args = process.argv.slice(2);
const pki = args[0] === "--pki" ? args[1] : null;
const files = args[0] === "--pki" ? args.slice(2) : args;
try {
    const server = new OPCUAServer({
        port: 0,
        nodeset_filename: [nodesets.standard, ...files],
        ...(pki
            ? {
                  serverCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "server") }),
                  userCertificateManager: new OPCUACertificateManager({ rootFolder: path.join(pki, "users") }),
              }
            : await fixturePkiOptions(OPCUACertificateManager)),
    });
    await server.initialize();
    const namespaces = {};
    for (const ns of server.engine.addressSpace.getNamespaceArray()) {
        if (ns.index === 0) continue;
        let count = 0;
        for (const _node of ns.nodeIterator()) count += 1;
        namespaces[ns.namespaceUri] = count;
    }
    writeResult(JSON.stringify({ ok: true, namespaces }) + "\n");
} catch (error) {
    writeResult(JSON.stringify({ ok: false, error: String(error && error.stack ? error.stack : error) }) + "\n");
}
process.exit(0);
