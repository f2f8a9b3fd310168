// node-opcua's client on the monitoring benchmark's work: one subscription at the interval with N items
// (sampling at the interval, queue 1), warmed up, then timed. Prints one JSON line:
// {"changes", "missed", "seconds", "cpuSeconds", "systemSeconds"}: changes received, counter steps not seen, and
// this process's CPU (all of it, and the part spent in the kernel).
//   node bench_monitor_node.mjs <interopDir> <endpointUrl> <namespaceIndex> <items> <intervalMs> <seconds> <warmUp>
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [interopDir, endpointUrl, nsText, itemsText, intervalText, secondsText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, ClientMonitoredItemGroup, ClientSubscription, OPCUACertificateManager, OPCUAClient, TimestampsToReturn } =
    require("node-opcua");
const { fixtureClientPkiOptions } = await import(pathToFileURL(path.join(interopDir, "lib", "fixture-pki.mjs")).href);
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const interval = Number(intervalText);
const client = OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 }, ...pki });
await client.connect(endpointUrl);
const session = await client.createSession();
const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: interval,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
    priority: 0,
});
const items = [];
for (let i = 0; i < Number(itemsText); i++)
    items.push({ nodeId: `ns=${nsText};s=B.${i}`, attributeId: AttributeIds.Value });
const group = ClientMonitoredItemGroup.create(subscription, items,
    { samplingInterval: interval, queueSize: 1, discardOldest: true }, TimestampsToReturn.Both);
let changes = 0;
let missed = 0;
const last = new Map();
group.on("changed", (item, dataValue, index) => {
    changes++;
    const v = dataValue.value.value;
    const before = last.get(index);
    if (before !== undefined && v > before + 1) missed += v - before - 1;
    last.set(index, v);
});
await new Promise((r) => group.on("initialized", r));
await new Promise((r) => setTimeout(r, Number(warmUpText) * 1000));
changes = 0;
missed = 0;
const cpu0 = process.cpuUsage();
const t0 = process.hrtime.bigint();
await new Promise((r) => setTimeout(r, Number(secondsText) * 1000));
const cpu = process.cpuUsage(cpu0);
const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
const result = { changes, missed, seconds, cpuSeconds: (cpu.user + cpu.system) / 1e6, systemSeconds: cpu.system / 1e6 };
await subscription.terminate();
await session.close();
await client.disconnect();
log(JSON.stringify(result) + "\n");
