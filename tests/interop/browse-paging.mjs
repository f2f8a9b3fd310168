// node-opcua's client pages through a server's folder with Browse and BrowseNext while changing the folder
// between pages: after every page it unlinks the earliest child returned so far (DeleteReferences, both
// directions) and adds a new child (AddNodes, ns=1;s=New<k>). Prints one JSON document:
// {"ok": true, "result": {"returned": [browse names in order], "unlinked": [...], "added": [...], "pages"}}
// or {"ok": false, "error": "..."}.
//
//   node browse-paging.mjs --endpoint opc.tcp://host:port --folder NODEID --page N
import {
    AddNodesRequest,
    BrowseDirection,
    DeleteReferencesRequest,
    MessageSecurityMode,
    NodeClass,
    OPCUACertificateManager,
    OPCUAClient,
    SecurityPolicy,
} from "node-opcua";
import { ObjectAttributes } from "node-opcua-types";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const MAX_PAGES = 100000; // bounds the loop should continuation points never end

async function run() {
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100 },
        keepSessionAlive: false,
        ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
    });
    await client.connect(args.endpoint);
    const session = await client.createSession();
    session.requestedMaxReferencesPerNode = Number(args.page);
    const transact = (request) =>
        new Promise((resolve, reject) =>
            session.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response))));
    const returned = [];
    const linked = [];
    const unlinked = [];
    const added = [];
    let pages = 1;
    try {
        let r = await session.browse({
            nodeId: args.folder,
            browseDirection: BrowseDirection.Forward,
            referenceTypeId: "i=33",
            includeSubtypes: true,
            nodeClassMask: 0,
            resultMask: 63,
        });
        for (;;) {
            if (r.statusCode.value !== 0) throw new Error(`page ${pages}: ${r.statusCode.toString()}`);
            for (const ref of r.references || []) {
                returned.push(ref.browseName.name);
                linked.push(ref.nodeId.toString());
            }
            if (!r.continuationPoint || !r.continuationPoint.length) break;
            if (pages >= MAX_PAGES) throw new Error("continuation points do not end");
            const first = linked.shift();
            if (first) {
                const del = await transact(new DeleteReferencesRequest({ referencesToDelete: [{
                    sourceNodeId: args.folder, referenceTypeId: "i=35", isForward: true, targetNodeId: first,
                    deleteBidirectional: true }] }));
                if (del.results[0].value !== 0) throw new Error(`DeleteReferences: ${del.results[0].toString()}`);
                unlinked.push(first);
            }
            const name = `New${added.length}`;
            const add = await transact(new AddNodesRequest({ nodesToAdd: [{
                parentNodeId: args.folder, referenceTypeId: "i=35", requestedNewNodeId: `ns=1;s=${name}`,
                browseName: { namespaceIndex: 1, name }, nodeClass: NodeClass.Object,
                nodeAttributes: new ObjectAttributes({ displayName: { text: name }, eventNotifier: 0 }),
                typeDefinition: "i=58" }] }));
            if (add.results[0].statusCode.value !== 0) throw new Error(`AddNodes: ${add.results[0].statusCode.toString()}`);
            added.push(name);
            r = await session.browseNext(r.continuationPoint, false);
            pages++;
        }
    } finally {
        await session.close().catch(() => {});
        await client.disconnect().catch(() => {});
    }
    return { returned, unlinked, added, pages };
}

run().then(
    (result) => {
        writeResult(JSON.stringify({ ok: true, result }) + "\n");
        process.exit(0);
    },
    (err) => {
        writeResult(JSON.stringify({ ok: false, error: String(err && err.stack ? err.stack : err) }) + "\n");
        process.exit(1);
    });
