// node-opcua's client under the workbench benchmark's load: one process, N sessions (one client each), each
// keeping K Read requests in flight, warmed up first, then timed. Prints one JSON line:
// {"reads", "failures", "seconds", "latenciesUs": [p50, p90, p99]}.
//   node bench_sessions_node.mjs <interopDir> <endpointUrl> <nodeId> <sessions> <inFlight> <seconds> [warmUpSeconds]
import { createRequire } from "node:module";
import path from "node:path";

const [interopDir, endpointUrl, nodeId, sessionsText, inFlightText, secondsText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, OPCUAClient } = require("node-opcua");
const sessions = Number(sessionsText);
const inFlight = Number(inFlightText);
const seconds = Number(secondsText);
const warmUpSeconds = Number(warmUpText ?? 1);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const pairs = [];
for (let i = 0; i < sessions; i++) {
    const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
    await client.connect(endpointUrl);
    pairs.push({ client, session: await client.createSession() });
}
let latencies = [];
let reads = 0;
let failures = 0;
async function worker(session, end) {
    while (process.hrtime.bigint() < end) {
        const t0 = process.hrtime.bigint();
        try {
            const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
            if (dv.statusCode.value !== 0) { failures++; continue; }
        } catch { failures++; continue; }
        latencies.push(Number(process.hrtime.bigint() - t0) / 1e3);
        reads++;
    }
}
const runFor = (s) => {
    const end = process.hrtime.bigint() + BigInt(Math.round(s * 1e9));
    return Promise.all(pairs.flatMap(({ session }) => Array.from({ length: inFlight }, () => worker(session, end))));
};
await runFor(warmUpSeconds);
latencies = [];
reads = 0;
failures = 0;
const start = process.hrtime.bigint();
await runFor(seconds);
const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
latencies.sort((a, b) => a - b);
const pct = (p) => latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))] : 0;
for (const { client, session } of pairs) {
    await session.close();
    await client.disconnect();
}
log(JSON.stringify({ reads, failures, seconds: elapsed, latenciesUs: [pct(0.5), pct(0.9), pct(0.99)] }) + "\n");
