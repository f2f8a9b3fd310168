// Loads NodeSet2 files into a fresh node-opcua server after the standard nodeset and prints one JSON line:
// {"ok":true,"namespaces":{uri: node count}} for every namespace but the standard one, or {"ok":false,"error"}.
//   node nodeset-load-check.mjs [--pki DIR] [--show NODEID]... FILE...   (without --pki: the folder of
//   lib/fixture-pki.mjs)
import path from "node:path";
import { OPCUACertificateManager, OPCUAServer, nodesets } from "node-opcua";
import { fixturePkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);
const args = process.argv.slice(2);
// --show NODEID (nsu=URI;...), repeatable, adds "nodes": {NODEID: {"found", "methodDeclarationId", "value"}} with
// a method's declaration (nsu form) and a variable's value as {"dataType", "isArray", "length"}.
const shown = [];
for (let i = args.indexOf("--show"); i >= 0; i = args.indexOf("--show")) shown.push(...args.splice(i, 2).slice(1));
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
    const addressSpace = server.engine.addressSpace;
    const nsuText = (nodeId) => {
        const text = nodeId.toString();
        return `nsu=${addressSpace.getNamespaceUri(nodeId.namespace)};${text.replace(/^ns=\d+;/, "")}`;
    };
    const nodes = {};
    for (const id of shown) {
        const [, uri, rest] = /^nsu=([^;]+);(.*)$/.exec(id);
        const node = addressSpace.findNode(`ns=${addressSpace.getNamespaceIndex(uri)};${rest}`);
        if (!node) {
            nodes[id] = { found: false };
            continue;
        }
        const entry = { found: true };
        if (node.methodDeclarationId) entry.methodDeclarationId = nsuText(node.methodDeclarationId);
        if (typeof node.readValue === "function") {
            const variant = node.readValue().value;
            entry.value = { dataType: variant.dataType, isArray: variant.arrayType !== 0, length: variant.value ? variant.value.length : null };
        }
        nodes[id] = entry;
    }
    writeResult(JSON.stringify({ ok: true, namespaces, nodes }) + "\n");
} catch (error) {
    writeResult(JSON.stringify({ ok: false, error: String(error && error.stack ? error.stack : error) }) + "\n");
}
process.exit(0);
