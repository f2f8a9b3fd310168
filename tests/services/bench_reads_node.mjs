// node-opcua's client doing the page-read benchmark's work: `count` reads of one Value attribute, each answer
// turned into JSON text with JSON.stringify; warmed up first with `warmUp` reads. Unbatched, at most `inFlight`
// single-node Read requests at a time; batched, one Read request of `inFlight` nodes at a time (as the session
// merges the page's concurrent reads). Prints one JSON line: {"reads", "requests", "failures", "seconds",
// "cpuSeconds"} (this process's CPU time). With a sync directory, it writes <dir>/ready after its warm-up, starts
// the timed part when <dir>/go exists and writes <dir>/done when it ends.
//   node bench_reads_node.mjs <interopDir> <endpointUrl> <nodeId> <count> <inFlight> <warmUp> [batched|single]
//        [syncDir]
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, endpointUrl, nodeId, countText, inFlightText, warmUpText, batchedText, syncDir] =
    process.argv.slice(2);
const batched = batchedText === "batched";
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, OPCUACertificateManager, OPCUAClient } = require("node-opcua");
const { fixtureClientPkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, ...pki });
await client.connect(endpointUrl);
const session = await client.createSession();
let failures = 0;
let bytes = 0;
let requests = 0;
async function readBatched(count, size) {
    for (let done = 0; done < count;) {
        const n = Math.min(size, count - done);
        done += n;
        requests++;
        try {
            const dvs = await session.read(Array.from({ length: n }, () => ({ nodeId, attributeId: AttributeIds.Value })));
            for (const dv of dvs) {
                if (dv.statusCode.value !== 0) failures++;
                bytes += JSON.stringify({ valueText: JSON.stringify(dv) }).length;
            }
        } catch {
            failures += n;
        }
    }
}
async function readAll(count, inFlight) {
    if (batched) return readBatched(count, inFlight);
    let next = 0;
    async function worker() {
        while (next < count) {
            next++;
            requests++;
            try {
                const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
                if (dv.statusCode.value !== 0) failures++;
                bytes += JSON.stringify({ valueText: JSON.stringify(dv) }).length;
            } catch {
                failures++;
            }
        }
    }
    await Promise.all(Array.from({ length: inFlight }, worker));
}
await readAll(Number(warmUpText), Number(inFlightText));
if (syncDir) {
    fs.writeFileSync(path.join(syncDir, "ready"), "");
    while (!fs.existsSync(path.join(syncDir, "go"))) await new Promise((resolve) => setTimeout(resolve, 1));
}
failures = 0;
requests = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
await readAll(Number(countText), Number(inFlightText));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const cpu = process.cpuUsage(cpuStart);
const cpuSeconds = (cpu.user + cpu.system) / 1e6;
if (syncDir) fs.writeFileSync(path.join(syncDir, "done"), "");
await session.close();
await client.disconnect();
log(JSON.stringify({ reads: Number(countText), requests, failures, seconds, cpuSeconds }) + "\n");
