// node-opcua's client doing the subscription benchmark's work: <items> data-change items on one node at
// <intervalMs> (sampling and publishing, queue 1) in one subscription; after a warm-up it counts the
// notifications of the timed window. Prints one JSON line: {"items", "created", "seconds", "notifications",
// "expected", "silent", "cpuUs"}; expected sums, per item, the distinct values the node took in the window
// (last - first + 1 of the item's values), silent counts items without any notification in the window, and
// cpuUs is this process's user and kernel time in the window.
//   node subscription-bench-node.mjs <interopDir> <endpointUrl> <nodeId> <items> <intervalMs> <seconds> [warmUp]
import { createRequire } from "node:module";
import path from "node:path";

const [interopDir, endpointUrl, nodeId, itemsText, intervalText, secondsText, warmUpText] = process.argv.slice(2);
const require = createRequire(path.join(interopDir, "package.json"));
const { AttributeIds, ClientMonitoredItemGroup, ClientSubscription, OPCUACertificateManager, OPCUAClient, TimestampsToReturn } =
    require("node-opcua");
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";
const items = Number(itemsText);
const interval = Number(intervalText);
const seconds = Number(secondsText);
const warmUpSeconds = Number(warmUpText ?? 2);
const CREATE_BATCH = 1000; // items per CreateMonitoredItems request
const log = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const client = OPCUAClient.create({
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0 },
    ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
});
await client.connect(endpointUrl);
const session = await client.createSession();
const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: interval,
    requestedLifetimeCount: 1000,
    requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 0,
    publishingEnabled: true,
    priority: 1,
});
await new Promise((resolve) => subscription.on("started", resolve));

let counting = false;
let notifications = 0;
const first = new Array(items).fill(null);
const last = new Array(items).fill(null);
let created = 0;
for (let base = 0; base < items; base += CREATE_BATCH) {
    const n = Math.min(CREATE_BATCH, items - base);
    const group = ClientMonitoredItemGroup.create(
        subscription,
        Array.from({ length: n }, () => ({ nodeId, attributeId: AttributeIds.Value })),
        { samplingInterval: interval, queueSize: 1, discardOldest: true },
        TimestampsToReturn.Neither,
    );
    group.on("changed", (_item, dataValue, index) => {
        if (!counting) return;
        const i = base + index;
        const v = Number(dataValue.value.value);
        if (first[i] === null) first[i] = v;
        last[i] = v;
        notifications++;
    });
    await new Promise((resolve) => group.on("initialized", resolve));
    created += n;
}

await sleep(warmUpSeconds * 1000);
const cpu0 = process.cpuUsage();
const t0 = process.hrtime.bigint();
counting = true;
await sleep(seconds * 1000);
counting = false;
const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
const cpu = process.cpuUsage(cpu0);
let expected = 0;
let silent = 0;
for (let i = 0; i < items; i++) {
    if (first[i] === null) silent++;
    else expected += last[i] - first[i] + 1;
}

await subscription.terminate();
await session.close();
await client.disconnect();
log(JSON.stringify({ items, created, seconds: elapsed, notifications, expected, silent, cpuUs: cpu.user + cpu.system }) + "\n");
