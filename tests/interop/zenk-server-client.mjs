// node-opcua's client against a zenk::Server of tests/zenk/server_interop_test.cpp, printing one JSON document.
//
//   node zenk-server-client.mjs --endpoint opc.tcp://host:port
//
// Result: "classes" (node class of each node below ns=1;s=Plant, found by browsing), "calls" (status and
// outputs of Add, of Add with a missing and a wrong argument, and of Late, which the server completes later),
// "access" (status of reading ns=1;s=Secret as alice, who holds the Operator role, and as bob, who does not),
// "history" (the values of a raw history read of ns=1;s=Level), "write" (status of writing 11 to ns=1;s=Speed,
// which a local monitored item of the server watches) and "event" (Severity and Message of the first event that
// a subscription on the Server object receives; the server emits one every 200 ms).
import {
    AttributeIds,
    BrowseDirection,
    ClientMonitoredItem,
    ClientSubscription,
    constructEventFilter,
    DataType,
    MessageSecurityMode,
    OPCUACertificateManager,
    OPCUAClient,
    SecurityPolicy,
    TimestampsToReturn,
    UserTokenType,
} from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);

async function withSession(user, fn) {
    const c = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100 },
        requestedSessionTimeout: 60000,
        keepSessionAlive: false,
        ...pki,
    });
    await c.connect(args.endpoint);
    const identity = user ? { type: UserTokenType.UserName, userName: user, password: `${user}-secret` } : undefined;
    const session = await c.createSession(identity);
    try {
        return await fn(session);
    } finally {
        await session.close().catch(() => {});
        await c.disconnect().catch(() => {});
    }
}

const double = (value) => ({ dataType: DataType.Double, value });

async function classes(session) {
    const out = {};
    const result = await session.browse({
        nodeId: "ns=1;s=Plant",
        browseDirection: BrowseDirection.Forward,
        includeSubtypes: true,
        resultMask: 63,
    });
    for (const r of result.references) out[r.browseName.name] = r.nodeClass;
    return out;
}

async function calls(session) {
    const call = async (methodId, inputArguments) => {
        const r = await session.call({ objectId: "ns=1;s=Plant", methodId, inputArguments });
        return {
            status: r.statusCode.value,
            outputs: (r.outputArguments || []).map((v) => v.value),
        };
    };
    return {
        add: await call("ns=1;s=Add", [double(1.5), double(2.25)]),
        missing: await call("ns=1;s=Add", [double(1.5)]),
        wrong: await call("ns=1;s=Add", [double(1.5), { dataType: DataType.String, value: "x" }]),
        late: await call("ns=1;s=Late", [double(4), double(5)]),
    };
}

async function read(session, nodeId) {
    const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
    return { status: dv.statusCode.value, value: dv.value.value };
}

async function history(session) {
    const r = await session.readHistoryValue("ns=1;s=Level", new Date(Date.now() - 3600e3), new Date(Date.now() + 3600e3));
    return {
        status: r.statusCode.value,
        // Bounds the server could not find come back as Bad values; only stored values count.
        values: ((r.historyData && r.historyData.dataValues) || [])
            .filter((dv) => dv.statusCode.value < 0x40000000)
            .map((dv) => dv.value.value),
    };
}

async function event(session) {
    const subscription = ClientSubscription.create(session, {
        requestedPublishingInterval: 100,
        requestedLifetimeCount: 100,
        requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 100,
        publishingEnabled: true,
        priority: 1,
    });
    const item = ClientMonitoredItem.create(
        subscription,
        { nodeId: "i=2253", attributeId: AttributeIds.EventNotifier },
        { samplingInterval: 0, filter: constructEventFilter(["Severity", "Message"]), queueSize: 100, discardOldest: true },
        TimestampsToReturn.Both,
    );
    const fields = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no event within 10 s")), 10000);
        item.on("changed", (values) => {
            clearTimeout(timer);
            resolve(values);
        });
    });
    await subscription.terminate().catch(() => {});
    return { severity: fields[0].value, message: fields[1].value.text };
}

try {
    const result = {};
    await withSession(undefined, async (s) => {
        result.classes = await classes(s);
        result.calls = await calls(s);
        result.history = await history(s);
        const written = await s.write({
            nodeId: "ns=1;s=Speed",
            attributeId: AttributeIds.Value,
            value: { value: double(11) },
        });
        result.write = written.value;
        result.event = await event(s);
    });
    result.access = {
        alice: await withSession("alice", (s) => read(s, "ns=1;s=Secret")),
        bob: await withSession("bob", (s) => read(s, "ns=1;s=Secret")),
    };
    writeResult(JSON.stringify({ ok: true, result }) + "\n");
    process.exit(0);
} catch (e) {
    writeResult(JSON.stringify({ ok: false, error: String(e && e.stack ? e.stack : e) }) + "\n");
    process.exit(1);
}
