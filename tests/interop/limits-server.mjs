// node-opcua server whose limits and timing differ from the shared fixture's the way real servers do, in its own
// namespace under the folder s=L:
// - --max-message-size N, --max-chunk-count N: the message size and chunk count it announces and keeps to
//   (node-opcua answers a request whose response would not fit with BadTcpMessageTooLarge).
// - --children N: the folder s=Wide with N objects s=Wide.<i> (browse name Child<i>, a long display name), each
//   with a Description of --description-bytes N characters when given.
// - --read-delay-ms N: the Double variable s=Slow (value 2.5): a Read that names it is answered after N ms.
// Prints {"endpointUrl", "namespaceIndex", "namespaceUri"} on one line once it listens.
//   node limits-server.mjs <port> [options]
import net from "node:net";
import { DataType, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

const [portText, ...rest] = process.argv.slice(2);
const options = {};
for (let i = 0; i < rest.length; i += 2) options[rest[i].replace(/^--/, "")] = Number(rest[i + 1]);
const port = Number(portText);
// The limits of each connection: the smaller of the client's and these (0 in a Hello means no limit).
const smaller = (a, b) => (b ? (a ? Math.min(a, b) : b) : a);
const server = await createFixtureServer(port, {
    transportSettings: {
        adjustTransportLimits: (hello) => ({
            ...hello,
            maxMessageSize: smaller(hello.maxMessageSize, options["max-message-size"]),
            maxChunkCount: smaller(hello.maxChunkCount, options["max-chunk-count"]),
        }),
    },
});
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "L", nodeId: "s=L" });
if (options.children) {
    const wide = ns.addFolder(folder, { browseName: "Wide", nodeId: "s=Wide" });
    const padding = "x".repeat(40);
    const description = options["description-bytes"] ? "d".repeat(options["description-bytes"]) : undefined;
    for (let i = 0; i < options.children; i++)
        ns.addObject({ organizedBy: wide, browseName: `Child${i}`, nodeId: `s=Wide.${i}`, displayName: `Child ${i} ${padding}`, description });
}
if (options["read-delay-ms"]) {
    const delay = options["read-delay-ms"];
    ns.addVariable({
        componentOf: folder,
        browseName: "Slow",
        nodeId: "s=Slow",
        dataType: "Double",
        value: new Variant({ dataType: DataType.Double, value: 2.5 }),
    });
    // The answer of a Read that names s=Slow leaves after the delay; what the connection sends meanwhile waits
    // behind it, so that the chunks keep their order.
    const slowRequests = new Set();
    let slowAnswers = 0;
    server.on("request", (request) => {
        if (request.constructor.name !== "ReadRequest") return;
        if ((request.nodesToRead || []).some((id) => id.nodeId.toString() === `ns=${ns.index};s=Slow`))
            slowRequests.add(request.requestHeader.requestHandle);
    });
    server.on("response", (response) => {
        if (response.constructor.name === "ReadResponse" && slowRequests.delete(response.responseHeader.requestHandle))
            slowAnswers += 1;
    });
    // A MSG chunk of a ReadResponse: its body starts with the encoding id i=634 (security None).
    const isReadResponse = (data) =>
        Buffer.isBuffer(data) && data.length > 28 && data.toString("latin1", 0, 3) === "MSG" && data.readUInt8(24) === 1 &&
        data.readUInt16LE(26) === 634;
    const write = net.Socket.prototype.write;
    net.Socket.prototype.write = function (data, ...rest) {
        const slow = slowAnswers > 0 && isReadResponse(data);
        if (slow) slowAnswers -= 1;
        if (this.zoHeld) {
            this.zoHeld.push([data, rest]);
            return true;
        }
        if (!slow) return write.call(this, data, ...rest);
        this.zoHeld = [[data, rest]];
        setTimeout(() => {
            const held = this.zoHeld;
            this.zoHeld = null;
            if (!this.destroyed) for (const [d, r] of held) write.call(this, d, ...r);
        }, delay);
        return true;
    };
}
await startFixtureServer(server, port, { namespaceIndex: ns.index, namespaceUri: ns.namespaceUri });
