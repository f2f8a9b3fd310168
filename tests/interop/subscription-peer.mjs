// node-opcua client that exercises a server's subscriptions and prints what it saw as JSON.
//   node subscription-peer.mjs --endpoint URL --scenario NAME [--ns N]
// Scenarios (the server's test variables are ns=N;s=<name>):
//   many       200 items Many.000..Many.199 for 3 s: changes per item
//   deadband   Deadband with an absolute deadband of 5 and Percent with 10 % of its EURange: values seen
//   overflow   Fast (changes every 20 ms) with queue 5 and a 1 s publishing interval: values and statuses
//   events     events on the Server object with Severity >= 500, and an item with a bad where clause
//   history    raw history of History over all continuation points
//   lifetime   a subscription nobody publishes for: deleting it after its lifetime
//   close      a subscription with an item, then the session closes without deleting it
import {
    AttributeIds,
    ClientMonitoredItemGroup,
    DataChangeFilter,
    DataChangeTrigger,
    DataType,
    DeadbandType,
    FilterOperator,
    LiteralOperand,
    MonitoringMode,
    OPCUACertificateManager,
    OPCUAClient,
    SimpleAttributeOperand,
    TimestampsToReturn,
    ContentFilter,
    EventFilter,
    MessageSecurityMode,
    SecurityPolicy,
} from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = Object.fromEntries(
    process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const ns = Number(args.ns ?? 1);
const id = (name) => `ns=${ns};s=${name}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function severityAtLeast(min) {
    return new ContentFilter({
        elements: [
            {
                filterOperator: FilterOperator.GreaterThanOrEqual,
                filterOperands: [
                    new SimpleAttributeOperand({
                        typeDefinitionId: "i=2041",
                        browsePath: [{ name: "Severity" }],
                        attributeId: AttributeIds.Value,
                    }),
                    new LiteralOperand({ value: { dataType: DataType.UInt16, value: min } }),
                ],
            },
        ],
    });
}

function eventFilter(where) {
    return new EventFilter({
        selectClauses: ["EventId", "Severity", "Message", "SourceName"].map(
            (name) =>
                new SimpleAttributeOperand({
                    typeDefinitionId: "i=2041",
                    browsePath: [{ name }],
                    attributeId: AttributeIds.Value,
                }),
        ),
        whereClause: where,
    });
}

async function subscription(session, publishingInterval = 100) {
    return session.createSubscription2({
        requestedPublishingInterval: publishingInterval,
        requestedLifetimeCount: 600,
        requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
}

const scenarios = {
    async many(session) {
        const sub = await subscription(session, 100);
        const names = Array.from({ length: 200 }, (_, i) => `Many.${String(i).padStart(3, "0")}`);
        const group = ClientMonitoredItemGroup.create(
            sub,
            names.map((n) => ({ nodeId: id(n), attributeId: AttributeIds.Value })),
            { samplingInterval: 100, queueSize: 10, discardOldest: true },
            TimestampsToReturn.Both,
        );
        const counts = new Array(names.length).fill(0);
        group.on("changed", (item, dv, index) => { counts[index] += 1; });
        await new Promise((resolve) => group.on("initialized", resolve));
        await sleep(3000);
        await sub.terminate();
        return { counts };
    },

    async deadband(session) {
        const sub = await subscription(session, 100);
        const seen = { Deadband: [], Percent: [] };
        const filters = {
            Deadband: new DataChangeFilter({ trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Absolute, deadbandValue: 5 }),
            Percent: new DataChangeFilter({ trigger: DataChangeTrigger.StatusValue, deadbandType: DeadbandType.Percent, deadbandValue: 10 }),
        };
        for (const name of Object.keys(seen)) {
            const item = await sub.monitor(
                { nodeId: id(name), attributeId: AttributeIds.Value },
                { samplingInterval: 20, queueSize: 100, discardOldest: true, filter: filters[name] },
                TimestampsToReturn.Both,
            );
            item.on("changed", (dv) => seen[name].push(dv.value.value));
        }
        // The server steps through its sequence once it sees "Go" written.
        await session.write({ nodeId: id("Go"), attributeId: AttributeIds.Value, value: { value: { dataType: DataType.Boolean, value: true } } });
        await sleep(2500);
        await sub.terminate();
        return seen;
    },

    async overflow(session) {
        const sub = await subscription(session, 1000);
        const values = [];
        const item = await sub.monitor(
            { nodeId: id("Fast"), attributeId: AttributeIds.Value },
            { samplingInterval: 20, queueSize: 5, discardOldest: true },
            TimestampsToReturn.Both,
        );
        item.on("changed", (dv) => values.push({ value: dv.value.value, status: dv.statusCode.value }));
        await sleep(2600);
        await sub.terminate();
        return { values };
    },

    async events(session) {
        const sub = await subscription(session, 100);
        const events = [];
        const item = await sub.monitor(
            { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
            { samplingInterval: 0, queueSize: 100, discardOldest: true, filter: eventFilter(severityAtLeast(500)) },
            TimestampsToReturn.Both,
        );
        item.on("changed", (fields) => events.push({
            eventIdLength: fields[0].value?.length ?? 0,
            severity: fields[1].value,
            message: fields[2].value?.text ?? null,
            sourceName: fields[3].value,
        }));
        // A where clause with an element that lacks its operand.
        const bad = new ContentFilter({ elements: [{ filterOperator: FilterOperator.Not, filterOperands: [] }] });
        const response = await session.createMonitoredItems({
            subscriptionId: sub.subscriptionId,
            timestampsToReturn: TimestampsToReturn.Both,
            itemsToCreate: [{
                itemToMonitor: { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
                monitoringMode: MonitoringMode.Reporting,
                requestedParameters: { clientHandle: 77, samplingInterval: 0, queueSize: 10, discardOldest: true, filter: eventFilter(bad) },
            }],
        });
        const r = response.results[0];
        const fr = r.filterResult;
        await sleep(2500);
        await sub.terminate();
        return {
            events,
            badFilter: {
                status: r.statusCode.value,
                elementStatuses: (fr?.whereClauseResult?.elementResults ?? []).map((e) => e.statusCode.value),
            },
        };
    },

    async history(session) {
        const values = [];
        let continuationPoint = null;
        let calls = 0;
        do {
            const result = await session.readHistoryValue(
                { nodeId: id("History"), continuationPoint },
                new Date(Date.UTC(2024, 0, 1)),
                new Date(Date.UTC(2024, 0, 2)),
                { numValuesPerNode: 4, returnBounds: false },
            );
            calls += 1;
            if (result.statusCode.isNotGood()) return { status: result.statusCode.value, values, calls };
            for (const dv of result.historyData?.dataValues ?? [])
                values.push({ value: dv.value.value, sourceTimestamp: dv.sourceTimestamp.toISOString() });
            continuationPoint = result.continuationPoint?.length ? result.continuationPoint : null;
        } while (continuationPoint && calls < 100);
        return { values, calls };
    },

    async lifetime(session) {
        // The raw service: no Publish requests are ever sent for this subscription.
        const created = await session.createSubscription({
            requestedPublishingInterval: 100,
            requestedLifetimeCount: 6,
            requestedMaxKeepAliveCount: 2,
            maxNotificationsPerPublish: 0,
            publishingEnabled: true,
            priority: 0,
        });
        const subscriptionId = created.subscriptionId;
        const early = await session.setPublishingMode(true, [subscriptionId]);
        await sleep(2000);
        const late = await session.setPublishingMode(true, [subscriptionId]);
        return {
            revisedLifetimeCount: created.revisedLifetimeCount,
            revisedPublishingInterval: created.revisedPublishingInterval,
            before: early[0].value,
            after: late[0].value,
        };
    },

    async operations(session) {
        const sub = await subscription(session, 100);
        const subscriptionId = sub.subscriptionId;
        const item = (name, clientHandle, monitoringMode) => ({
            itemToMonitor: { nodeId: id(name), attributeId: AttributeIds.Value },
            monitoringMode,
            requestedParameters: { clientHandle, samplingInterval: 100, queueSize: 1, discardOldest: true },
        });
        const created = await session.createMonitoredItems({
            subscriptionId,
            timestampsToReturn: TimestampsToReturn.Both,
            itemsToCreate: [item("Many.000", 1001, MonitoringMode.Reporting), item("Many.001", 1002, MonitoringMode.Sampling)],
        });
        const [a, b] = created.results.map((r) => r.monitoredItemId);
        const modified = await session.modifyMonitoredItems({
            subscriptionId,
            timestampsToReturn: TimestampsToReturn.Both,
            itemsToModify: [{ monitoredItemId: a, requestedParameters: { clientHandle: 1001, samplingInterval: 200, queueSize: 4, discardOldest: true } }],
        });
        const triggering = await session.setTriggering({ subscriptionId, triggeringItemId: a, linksToAdd: [b, 4242], linksToRemove: [] });
        const mode = await session.setMonitoringMode({ subscriptionId, monitoringMode: MonitoringMode.Disabled, monitoredItemIds: [a, 4242] });
        const modifiedSub = await session.modifySubscription({
            subscriptionId, requestedPublishingInterval: 250, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 10,
            maxNotificationsPerPublish: 0, priority: 2,
        });
        const publishing = await session.setPublishingMode(false, [subscriptionId]);
        let republish;
        try {
            await session.republish({ subscriptionId, retransmitSequenceNumber: 999999 });
            republish = 0;
        } catch (err) {
            republish = String(err.message ?? err);
        }
        const deleted = await session.deleteMonitoredItems({ subscriptionId, monitoredItemIds: [a, b, 4242] });
        await sub.terminate();
        const codes = (list) => (list ?? []).map((c) => c.value);
        return {
            created: created.results.map((r) => r.statusCode.value),
            modified: modified.results.map((r) => ({ status: r.statusCode.value, samplingInterval: r.revisedSamplingInterval, queueSize: r.revisedQueueSize })),
            triggering: codes(triggering.addResults),
            mode: codes(mode.results),
            revisedPublishingInterval: modifiedSub.revisedPublishingInterval,
            publishing: publishing.map((c) => c.value),
            republish,
            deleted: codes(deleted.results),
        };
    },

    async close(session) {
        const sub = await subscription(session, 100);
        await sub.monitor({ nodeId: id("Fast"), attributeId: AttributeIds.Value }, { samplingInterval: 50, queueSize: 1 }, TimestampsToReturn.Both);
        return { subscriptionId: sub.subscriptionId, closeWithoutDelete: true };
    },
};

async function main() {
    const scenario = scenarios[args.scenario];
    if (!args.endpoint || !scenario) {
        process.stderr.write("usage: subscription-peer.mjs --endpoint URL --scenario NAME [--ns N]\n");
        process.exit(2);
    }
    const client = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 2, initialDelay: 200, maxDelay: 1000 },
        requestedSessionTimeout: 60000,
        ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
    });
    let result;
    try {
        await client.connect(args.endpoint);
        const session = await client.createSession();
        result = await scenario(session);
        await session.close(args.scenario !== "close");
        result = { ok: true, ...result };
    } catch (err) {
        result = { ok: false, error: String(err?.stack ?? err) };
    } finally {
        await client.disconnect().catch(() => {});
    }
    writeResult(JSON.stringify(result) + "\n");
    process.exit(result.ok ? 0 : 1);
}

main();
