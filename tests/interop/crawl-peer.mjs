// node-opcua's client crawler over one server, for export benchmarks; prints one JSON document.
//
//   node crawl-peer.mjs --endpoint opc.tcp://host:port --start NODEID
// Prints {"ok":true,"result":{"nodes":N,"namespaceNodes":M,"ms":T}}: the nodes the crawler visited from
// START (it follows every reference, so standard type nodes too), those of START's namespace, and its time.
import { MessageSecurityMode, OPCUACertificateManager, OPCUAClient, SecurityPolicy, resolveNodeId } from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

// The deprecated crawler prints a banner on load: keep stdout for the one JSON document.
console.log = () => {};
const { NodeCrawler } = await import("node-opcua-client-crawler");

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const client = OPCUAClient.create({
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 1 },
    ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
});
try {
    await client.connect(args.endpoint);
    const session = await client.createSession();
    const crawler = new NodeCrawler(session);
    let nodes = 0;
    let namespaceNodes = 0;
    const namespace = resolveNodeId(args.start).namespace;
    crawler.on("browsed", (cacheNode) => {
        ++nodes;
        if (cacheNode.nodeId.namespace === namespace) ++namespaceNodes;
    });
    const started = process.hrtime.bigint();
    await crawler.crawl(args.start, { onBrowse: NodeCrawler.follow });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    crawler.dispose();
    await session.close();
    await client.disconnect();
    process.stdout.write(JSON.stringify({ ok: true, result: { nodes, namespaceNodes, ms } }) + "\n");
} catch (e) {
    process.stdout.write(JSON.stringify({ ok: false, error: String(e && e.stack || e) }) + "\n");
    process.exit(1);
}
