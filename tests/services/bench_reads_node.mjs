// node-opcua's client doing the page-read benchmark's work: `count` Reads of one Value attribute, at most
// `inFlight` at a time, each answer turned into JSON text with JSON.stringify; warmed up first with `warmUp`
// reads. Prints one JSON line: {"reads", "failures", "seconds", "cpuSeconds"} (this process's CPU time).
//   node bench_reads_node.mjs <interopDir> <endpointUrl> <nodeId> <count> <inFlight> <warmUp>
import { createRequire } from "node:module";
import path from "node:path";

const [interopDir, endpointUrl, nodeId, countText, inFlightText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, OPCUAClient } = require("node-opcua");
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
await client.connect(endpointUrl);
const session = await client.createSession();
let failures = 0;
let bytes = 0;
async function readAll(count, inFlight) {
    let next = 0;
    async function worker() {
        while (next < count) {
            next++;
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
failures = 0;
const cpuStart = process.cpuUsage();
const start = process.hrtime.bigint();
await readAll(Number(countText), Number(inFlightText));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const cpu = process.cpuUsage(cpuStart);
const cpuSeconds = (cpu.user + cpu.system) / 1e6;
await session.close();
await client.disconnect();
log(JSON.stringify({ reads: Number(countText), failures, seconds, cpuSeconds }) + "\n");
