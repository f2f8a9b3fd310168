// Load of node-opcua's client on a server for the zenk server benchmark, printing one JSON document.
//
//   node zenk-server-load.mjs --endpoint URL --mode read|call --seconds S [--inflight N] [--batch B]
//
// read: B Value reads of ns=1;s=Double per request; call: ns=1;s=Add(1.5, 2.25) on Objects, one per request.
// N requests are kept in flight for S seconds; the result is "perSecond" (values read or methods called).
import { AttributeIds, DataType, MessageSecurityMode, OPCUACertificateManager, OPCUAClient, SecurityPolicy } from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const seconds = Number(args.seconds || 2);
const inflight = Number(args.inflight || 8);
const batch = Number(args.batch || 100);

try {
    const c = OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100 },
        keepSessionAlive: false,
        ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
    });
    await c.connect(args.endpoint);
    const session = await c.createSession();
    const nodes = Array.from({ length: batch }, () => ({ nodeId: "ns=1;s=Double", attributeId: AttributeIds.Value }));
    const call = {
        objectId: "i=85",
        methodId: "ns=1;s=Add",
        inputArguments: [
            { dataType: DataType.Double, value: 1.5 },
            { dataType: DataType.Double, value: 2.25 },
        ],
    };
    const once = async () => {
        if (args.mode === "call") {
            const r = await session.call(call);
            if (r.statusCode.value !== 0) throw new Error(`call failed: ${r.statusCode.toString()}`);
            return 1;
        }
        const r = await session.read(nodes);
        const bad = r.find((v) => v.statusCode.value !== 0);
        if (bad) throw new Error(`read failed: ${bad.statusCode.toString()}`);
        return r.length;
    };
    await once(); // warm-up
    let done = 0;
    const start = Date.now();
    const end = start + seconds * 1000;
    const worker = async () => {
        while (Date.now() < end) done += await once();
    };
    await Promise.all(Array.from({ length: inflight }, worker));
    const perSecond = done / ((Date.now() - start) / 1000);
    await session.close().catch(() => {});
    await c.disconnect().catch(() => {});
    writeResult(JSON.stringify({ ok: true, result: { perSecond } }) + "\n");
    process.exit(0);
} catch (e) {
    writeResult(JSON.stringify({ ok: false, error: String(e) }) + "\n");
    process.exit(1);
}
