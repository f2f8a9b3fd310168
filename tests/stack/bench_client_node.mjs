// node-opcua's client doing the same reads as bench_client: a fixed number of Read requests in
// flight, first for the warm-up time (not counted: the JIT compiles the read path here, as our client
// is warmed up before its window), then for the timed seconds. Prints one JSON line: {"reads",
// "seconds", "latenciesMs": [p50, p99], "cpuUsPerRead", "writesPerRead"} of the timed window (writes: the socket
// writes and writevs Node's streams make).
//   node bench_client_node.mjs <interopDir> <endpointUrl> <nodeId> <inFlight> <seconds> [warmUpSeconds]
// node-opcua is loaded from the interop folder's node_modules.
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, endpointUrl, nodeId, inFlightText, secondsText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, OPCUACertificateManager, OPCUAClient } = require("node-opcua");
const { fixtureClientPkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);
const inFlight = Number(inFlightText);
const seconds = Number(secondsText);
const warmUpSeconds = Number(warmUpText ?? 1);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

let writes = 0;
for (const name of ["_write", "_writev"]) {
    const original = net.Socket.prototype[name];
    net.Socket.prototype[name] = function (...args) {
        writes++;
        return original.apply(this, args);
    };
}

const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, ...pki });
await client.connect(endpointUrl);
const session = await client.createSession();
let latencies = [];
let reads = 0;
async function worker(end) {
    while (process.hrtime.bigint() < end) {
        const t0 = process.hrtime.bigint();
        const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
        if (dv.statusCode.value !== 0) throw new Error(`read failed: ${dv.statusCode.toString()}`);
        latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
        reads++;
    }
}
const runFor = (s) => {
    const end = process.hrtime.bigint() + BigInt(Math.round(s * 1e9));
    return Promise.all(Array.from({ length: inFlight }, () => worker(end)));
};
await runFor(warmUpSeconds);
latencies = [];
reads = 0;
writes = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
await runFor(seconds);
const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
const cpu = process.cpuUsage(cpuStart);
const cpuUsPerRead = reads ? (cpu.user + cpu.system) / reads : 0;
const writesPerRead = reads ? writes / reads : 0;
latencies.sort((a, b) => a - b);
const pct = (p) => latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))] : 0;
await session.close();
await client.disconnect();
log(JSON.stringify({ reads, seconds: elapsed, latenciesMs: [pct(0.5), pct(0.99)], cpuUsPerRead, writesPerRead }) + "\n");
