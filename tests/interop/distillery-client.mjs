// node-opcua's client against the distillery simulation server, printing one JSON document.
//
//   node distillery-client.mjs --endpoint opc.tcp://localhost:port [--observe <ms>]
//
// With --observe only "moved" is produced: the samples taken <ms> apart; nothing is written or called.
// Result: "children" (browse names below DistillingSystem), "types" (type definition of each named node as
// "<namespace URI>|<numeric id>"), "moved" (Temperature, Kettle Level, State and EventCount read twice, 1.5 s
// apart), "writes" (status codes and read-back values of the writes), "calls" (status of Start and Shutdown),
// "instruments" (serial numbers below DeviceSet and the transmitter's signal with its units).
import {
    AttributeIds,
    BrowseDirection,
    DataType,
    MessageSecurityMode,
    OPCUACertificateManager,
    OPCUAClient,
    SecurityPolicy,
} from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ns1 = (id) => `ns=1;i=${id}`;

const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100 },
    keepSessionAlive: false,
    ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
});
await client.connect(args.endpoint);
const session = await client.createSession();
const out = {};
async function exercise() {
    const namespaces = await session.readNamespaceArray();
    const value = async (nodeId) => (await session.read({ nodeId, attributeId: AttributeIds.Value })).value.value;
    const browse = async (nodeId, referenceTypeId) =>
        (await session.browse({ nodeId, referenceTypeId, browseDirection: BrowseDirection.Forward, includeSubtypes: true, resultMask: 63 }))
            .references || [];

    out.children = (await browse(ns1(1000), "HierarchicalReferences")).map((r) => r.browseName.name);

    const named = {
        DistillingSystem: 1000, Identification: 1100, Setpoint: 1204, Kettle: 1300, KettleLevel: 1301, Temperature: 1302,
        Distillate: 1400, FillValveDevice: 1511, HeaterDevice: 1513, KettleTemperatureTransmitter: 1701, SignalSet: 1711,
        Measurement: 1721,
    };
    out.types = {};
    for (const [name, id] of Object.entries(named)) {
        const refs = await browse(ns1(id), "HasTypeDefinition");
        const t = refs[0].nodeId;
        out.types[name] = `${namespaces[t.namespace]}|${t.value}`;
    }
    out.types.SimulatedTemperatureTypeSuper = await (async () => {
        const r = await session.browse({ nodeId: ns1(3001), referenceTypeId: "HasSubtype", browseDirection: BrowseDirection.Inverse, resultMask: 63 });
        const t = r.references[0].nodeId;
        return `${namespaces[t.namespace]}|${t.value}`;
    })();

    const sample = async () => ({
        temperature: await value(ns1(1302)), level: await value(ns1(1301)), state: await value(ns1(1201)),
        eventCount: await value(ns1(1601)), cycle: await value(ns1(1202)),
    });
    if (args.observe) {
        const first = await sample();
        await sleep(Number(args.observe));
        out.moved = { first, second: await sample() };
        return;
    }
    const first = await sample();
    await sleep(1500);
    out.moved = { first, second: await sample() };

    const write = async (id, dataType, v) =>
        (await session.write({ nodeId: ns1(id), attributeId: AttributeIds.Value, value: { value: { dataType, value: v } } })).name;
    out.writes = {};
    out.writes.state = await write(1201, DataType.String, "Hacked");
    out.writes.speed5 = await write(1206, DataType.Double, 5);
    await sleep(400);
    out.writes.speedAfter5 = await value(ns1(1206));
    out.writes.speedTiny = await write(1206, DataType.Double, 0.05);
    await sleep(400);
    out.writes.speedAfterTiny = await value(ns1(1206));
    out.writes.manual = await write(1205, DataType.Boolean, true);
    out.writes.heater = await write(1503, DataType.Boolean, true);
    out.writes.drain = await write(1502, DataType.Boolean, false);
    out.writes.fill = await write(1501, DataType.Boolean, false);
    await sleep(400);
    out.writes.manualAfter = await value(ns1(1205));
    out.writes.heaterAfter = await value(ns1(1503));
    out.writes.stateFrozen1 = await value(ns1(1201));
    await sleep(500);
    out.writes.stateFrozen2 = await value(ns1(1201));

    const deviceSet = (await session.translateBrowsePath({
        startingNode: "i=85",
        relativePath: { elements: [{ referenceTypeId: "i=35", isInverse: false, includeSubtypes: true,
            targetName: { namespaceIndex: namespaces.indexOf("http://opcfoundation.org/UA/DI/"), name: "DeviceSet" } }] },
    })).targets[0].targetId;
    const devices = await browse(deviceSet, "Organizes");
    out.instruments = { serials: {} };
    for (const d of devices.filter((r) => r.nodeId.namespace === 1)) {
        const serial = await session.translateBrowsePath({
            startingNode: d.nodeId,
            relativePath: { elements: [{ referenceTypeId: "i=33", isInverse: false, includeSubtypes: true,
                targetName: { namespaceIndex: namespaces.indexOf("http://opcfoundation.org/UA/DI/"), name: "SerialNumber" } }] },
        });
        out.instruments.serials[d.browseName.name] = await value(serial.targets[0].targetId);
    }
    const padim = namespaces.indexOf("http://opcfoundation.org/UA/PADIM/");
    const signal = (await session.translateBrowsePath({
        startingNode: ns1(1721),
        relativePath: { elements: [{ referenceTypeId: "i=33", isInverse: false, includeSubtypes: true, targetName: { namespaceIndex: padim, name: "AnalogSignal" } }] },
    })).targets[0].targetId;
    const signalRead = await session.read({ nodeId: signal, attributeId: AttributeIds.Value });
    out.instruments.signal = { dataType: signalRead.value.dataType, status: signalRead.statusCode.name, value: signalRead.value.value };
    out.instruments.temperatureNow = await value(ns1(1302));

    out.calls = {};
    out.calls.start = (await session.call({ objectId: ns1(1000), methodId: ns1(2001), inputArguments: [] })).statusCode.name;
    out.calls.shutdown = (await session.call({ objectId: ns1(1000), methodId: ns1(2002), inputArguments: [] })).statusCode.name;
}
try {
    await exercise();
} finally {
    await session.close().catch(() => {});
    await client.disconnect().catch(() => {});
}
writeResult(JSON.stringify(out) + "\n");
