// node-opcua's client under the workbench benchmark's load: one process with N sessions (one client each), each
// keeping K Read requests in flight, warmed up first, then timed. The benchmark starts one such process per
// session, so that node-opcua's clients have as many threads as the workbench's.
// With a sync directory, the process writes <dir>/ready-<index> after its warm-up, starts the timed part when
// <dir>/go exists and writes <dir>/done-<index> when it ends, so the processes run their timed parts together.
// Prints one JSON line: {"reads", "failures", "seconds", "cpuSeconds", "latenciesUs": [each completed Read's]}
// (cpuSeconds: this process's CPU time over the timed part).
//   node bench_sessions_node.mjs <interopDir> <endpointUrl> <nodeId> <sessions> <inFlight> <seconds>
//        [warmUpSeconds] [syncDir index]
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, endpointUrl, nodeId, sessionsText, inFlightText, secondsText, warmUpText, syncDir, index] =
    process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, OPCUACertificateManager, OPCUAClient } = require("node-opcua");
const { fixtureClientPkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);
const sessions = Number(sessionsText);
const inFlight = Number(inFlightText);
const seconds = Number(secondsText);
const warmUpSeconds = Number(warmUpText ?? 1);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const pairs = [];
for (let i = 0; i < sessions; i++) {
    const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, ...pki });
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
if (syncDir) {
    fs.writeFileSync(path.join(syncDir, `ready-${index}`), "");
    while (!fs.existsSync(path.join(syncDir, "go"))) await new Promise((resolve) => setTimeout(resolve, 1));
}
latencies = [];
reads = 0;
failures = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
await runFor(seconds);
const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
const cpu = process.cpuUsage(cpuStart);
if (syncDir) fs.writeFileSync(path.join(syncDir, `done-${index}`), "");
const result = JSON.stringify({
    reads, failures, seconds: elapsed, cpuSeconds: (cpu.user + cpu.system) / 1e6,
    latenciesUs: latencies.map((us) => Math.round(us * 10) / 10),
});
for (const { client, session } of pairs) {
    await session.close();
    await client.disconnect();
}
log(result + "\n");
