// The node-opcua side of stack_server_bench, in two roles.
//
//   node bench_server_node.mjs <interopDir> serve <port> <variables> <pkiDir> [objects]
//     node-opcua's server with the benchmark's address space: ns=1;s=Double (a Double), and the folder
//     ns=1;s=Big under Objects organizing <variables> Double variables ns=1;s=V<i>. Security None only.
//     With "objects" the variables sit directly below Objects (the folder stays empty).
//     Listens on 127.0.0.1:<port> once everything is built; ends on SIGTERM.
//   node bench_server_node.mjs <interopDir> page <endpointUrl> <folderNodeId> <perPage>
//     node-opcua's client pages through the folder's forward hierarchical references with Browse and
//     BrowseNext, <perPage> references a request: once to warm up, then timed. Prints one JSON line:
//     {"references", "pages", "seconds"}.
// node-opcua is loaded from the interop folder's node_modules.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, role, ...rest] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const {
    BrowseDirection,
    DataType,
    MessageSecurityMode,
    OPCUACertificateManager,
    OPCUAClient,
    OPCUAServer,
    SecurityPolicy,
} = require("node-opcua");
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

async function serve([portText, variablesText, pki, layout]) {
    const variables = Number(variablesText);
    fs.mkdirSync(pki, { recursive: true });
    const serverCertificateManager = new OPCUACertificateManager({ rootFolder: pki, disableFileWatchers: true });
    const userCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(pki, "users"),
        disableFileWatchers: true,
    });
    const server = new OPCUAServer({
        port: Number(portText),
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        serverCertificateManager,
        userCertificateManager,
        securityPolicies: [SecurityPolicy.None],
        securityModes: [MessageSecurityMode.None],
        allowAnonymous: true,
        isAuditing: false,
    });
    await server.initialize();
    const namespace = server.engine.addressSpace.getOwnNamespace();
    const objects = server.engine.addressSpace.rootFolder.objects;
    namespace.addVariable({
        organizedBy: objects,
        nodeId: "s=Double",
        browseName: "Double",
        dataType: "Double",
        value: { dataType: DataType.Double, value: 42 },
    });
    const folder = namespace.addFolder(objects, { nodeId: "s=Big", browseName: "Big" });
    for (let i = 0; i < variables; i++) {
        namespace.addVariable({
            organizedBy: layout === "objects" ? objects : folder,
            nodeId: `s=V${i}`,
            browseName: `V${i}`,
            dataType: "Double",
            value: { dataType: DataType.Double, value: i },
        });
    }
    await server.start();
    const stop = async () => {
        const guard = setTimeout(() => process.exit(0), 5000);
        guard.unref();
        await server.shutdown(0).catch(() => {});
        process.exit(0);
    };
    process.on("SIGTERM", stop);
    process.on("SIGINT", stop);
}

async function page([endpointUrl, folder, perPageText]) {
    const { fixtureClientPkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
    const client = OPCUAClient.create({
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0 },
        ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
    });
    await client.connect(endpointUrl);
    const session = await client.createSession();
    session.requestedMaxReferencesPerNode = Number(perPageText);
    const pass = async () => {
        let references = 0;
        let pages = 1;
        let r = await session.browse({
            nodeId: folder,
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: "i=33",
            includeSubtypes: true,
            nodeClassMask: 0,
            resultMask: 63,
        });
        references += (r.references || []).length;
        while (r.continuationPoint && r.continuationPoint.length) {
            r = await session.browseNext(r.continuationPoint, false);
            if (r.statusCode.value !== 0) throw new Error(`BrowseNext: ${r.statusCode.toString()}`);
            references += (r.references || []).length;
            pages++;
        }
        return { references, pages };
    };
    await pass();
    const start = process.hrtime.bigint();
    const result = await pass();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    await session.close();
    await client.disconnect();
    log(JSON.stringify({ ...result, seconds }) + "\n");
}

const roles = { serve, page };
if (!roles[role]) {
    process.stderr.write("usage: bench_server_node.mjs <interopDir> serve|page ...\n");
    process.exit(2);
}
roles[role](rest).catch((err) => {
    process.stderr.write(`bench_server_node: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
