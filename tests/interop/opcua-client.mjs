// node-opcua client that runs a JSON list of actions against a server and prints JSON results.
//
//   node --security-revert=CVE-2023-46809 opcua-client.mjs --endpoint opc.tcp://host:port
//        [--mode None|Sign|SignAndEncrypt] [--policy None|Basic256Sha256|...]
//        [--user NAME --password PW | --user-cert FILE --user-key FILE]
//        [--pki DIR (default: lib/fixture-pki.mjs)] [--timeout MS] (--actions JSON | --actions-file FILE, - for stdin)
//
// Prints one JSON document on stdout: { ok, endpointUrl, securityMode, securityPolicy, results: [...] }
// with one result per action (README.md lists the actions and their results). Exit code 0 when the
// session was opened and every action ran (an action's own Bad status is a result, not a failure);
// 1 with { ok: false, error } when the connection or an action failed; 2 for bad arguments.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
    AttributeIds,
    BrowseDirection,
    DataType,
    HistoryReadRequest,
    LocalizedText,
    MessageSecurityMode,
    NodeClass,
    OPCUACertificateManager,
    OPCUAClient,
    QualifiedName,
    ReadRawModifiedDetails,
    SecurityPolicy,
    TimestampsToReturn,
    UserTokenType,
    Variant,
    VariantArrayType,
    coerceExpandedNodeId,
    coerceNodeId,
    constructEventFilter,
    getStatusCodeFromCode,
    resolveNodeId,
} from "node-opcua";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";
import { dataValueToJson, plainToJson, variantToJson } from "./lib/ua-json.mjs";

// stdout carries the result document alone: everything else that is written there (node-opcua's
// own messages) goes to stderr.
const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

function usage(message) {
    process.stderr.write(`opcua-client: ${message}\n`);
    process.exit(2);
}

function parseArgs(argv) {
    const o = { mode: "None", policy: "None", timeout: 20000 };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        const next = () => (i + 1 < argv.length ? argv[++i] : usage(`missing value after ${a}`));
        switch (a) {
            case "--endpoint": o.endpoint = next(); break;
            case "--mode": o.mode = next(); break;
            case "--policy": o.policy = next(); break;
            case "--user": o.user = next(); break;
            case "--password": o.password = next(); break;
            case "--user-cert": o.userCert = next(); break;
            case "--user-key": o.userKey = next(); break;
            case "--pki": o.pki = path.resolve(next()); break;
            case "--timeout": o.timeout = Number(next()); break;
            case "--actions": o.actions = next(); break;
            case "--actions-file": {
                const file = next();
                o.actions = fs.readFileSync(file === "-" ? 0 : file, "utf8");
                break;
            }
            default: usage(`unknown argument: ${a}`);
        }
    }
    if (!o.endpoint) usage("--endpoint is required");
    if (!(o.mode in MessageSecurityMode) || typeof MessageSecurityMode[o.mode] !== "number") usage(`unknown mode ${o.mode}`);
    if (!SecurityPolicy[o.policy] || o.policy === "Invalid") usage(`unknown policy ${o.policy}`);
    if ((o.user === undefined) !== (o.password === undefined)) usage("--user and --password go together");
    if ((o.userCert === undefined) !== (o.userKey === undefined)) usage("--user-cert and --user-key go together");
    try {
        o.actions = JSON.parse(o.actions ?? "[]");
    } catch (err) {
        usage(`actions are not JSON: ${err.message}`);
    }
    if (!Array.isArray(o.actions)) usage("actions must be a JSON array");
    return o;
}

function pemToDer(file) {
    const text = fs.readFileSync(file, "utf8");
    const m = /-----BEGIN CERTIFICATE-----([\s\S]*?)-----END CERTIFICATE-----/.exec(text);
    if (!m) throw new Error(`${file}: no PEM certificate`);
    return Buffer.from(m[1].replace(/\s+/g, ""), "base64");
}

function identity(o) {
    if (o.user !== undefined) return { type: UserTokenType.UserName, userName: o.user, password: o.password };
    if (o.userCert !== undefined) {
        return {
            type: UserTokenType.Certificate,
            certificateData: pemToDer(o.userCert),
            privateKey: fs.readFileSync(o.userKey, "utf8"),
        };
    }
    return { type: UserTokenType.Anonymous };
}

// ---------------------------------------------------------------------------------------------
// JSON value -> Variant (the inverse of lib/ua-json.mjs for the types a test writes or passes)

function scalarFromJson(dataType, v) {
    switch (dataType) {
        case DataType.Int64:
        case DataType.UInt64: {
            const big = BigInt(v);
            const raw = BigInt.asUintN(64, big);
            return [Number(raw >> 32n), Number(raw & 0xFFFFFFFFn)];
        }
        case DataType.Float:
        case DataType.Double:
            return typeof v === "string" ? Number(v) : v;
        case DataType.DateTime: return new Date(v);
        case DataType.ByteString: return Buffer.from(v, "base64");
        case DataType.NodeId: return coerceNodeId(v);
        case DataType.StatusCode: return getStatusCodeFromCode(v);
        case DataType.ExpandedNodeId: return coerceExpandedNodeId(v);
        case DataType.ExtensionObject:
        case DataType.DataValue:
        case DataType.DiagnosticInfo:
            throw new Error(`values of type ${DataType[dataType]} cannot be given as JSON here`);
        case DataType.QualifiedName: return new QualifiedName(v);
        case DataType.LocalizedText: return new LocalizedText(v);
        case DataType.Variant: return variantFromJson(v);
        default: return v;
    }
}

function variantFromJson(j) {
    const dataType = DataType[j.type];
    if (typeof dataType !== "number") throw new Error(`unknown value type ${j.type}`);
    if (!j.array) return new Variant({ dataType, value: scalarFromJson(dataType, j.value) });
    const value = j.value.map((x) => scalarFromJson(dataType, x));
    if (j.dimensions) return new Variant({ dataType, arrayType: VariantArrayType.Matrix, dimensions: j.dimensions, value });
    return new Variant({ dataType, arrayType: VariantArrayType.Array, value });
}

function attributeId(name) {
    const id = AttributeIds[name ?? "Value"];
    if (typeof id !== "number") throw new Error(`unknown attribute ${name}`);
    return id;
}

const status = (sc) => ({ statusCode: sc.value, status: sc.name });

// ---------------------------------------------------------------------------------------------
// actions

async function browseAll(session, nodeId, a, stats) {
    const refs = [];
    let result = await session.browse({
        nodeId,
        browseDirection: BrowseDirection.Forward,
        referenceTypeId: a.referenceTypeId ?? "HierarchicalReferences",
        includeSubtypes: true,
        nodeClassMask: 0,
        resultMask: 0x3f,
    });
    stats.browseCalls += 1;
    for (;;) {
        if (result.statusCode.isNotGood()) throw new Error(`browse ${nodeId}: ${result.statusCode.name}`);
        refs.push(...(result.references ?? []));
        const cp = result.continuationPoint;
        if (!cp || cp.length === 0) break;
        stats.browseNextCalls += 1;
        const next = await session.browseNext(cp, false);
        result = Array.isArray(next) ? next[0] : next;
    }
    return refs;
}

async function doBrowse(session, a) {
    if (a.maxReferencesPerNode !== undefined) session.requestedMaxReferencesPerNode = a.maxReferencesPerNode;
    const stats = { browseCalls: 0, browseNextCalls: 0 };
    const root = resolveNodeId(a.nodeId);
    const refs = await browseAll(session, root, a, stats);
    const out = { op: "browse", nodeId: a.nodeId, references: refs.length, ...stats };
    if (a.list) {
        out.list = refs.map((r) => ({
            nodeId: r.nodeId.toString(), browseName: r.browseName.toString(), nodeClass: NodeClass[r.nodeClass],
        }));
    }
    if (a.recursive) {
        // Breadth first over forward hierarchical references, each node once.
        const seen = new Set([root.toString()]);
        let frontier = refs.map((r) => r.nodeId.toString()).filter((id) => !seen.has(id));
        let total = refs.length;
        const maxDepth = a.maxDepth ?? 16;
        for (const id of frontier) seen.add(id);
        for (let depth = 1; frontier.length > 0 && depth < maxDepth; ++depth) {
            const next = [];
            for (const id of frontier) {
                const children = await browseAll(session, resolveNodeId(id), a, stats);
                total += children.length;
                for (const c of children) {
                    const cid = c.nodeId.toString();
                    if (!seen.has(cid)) {
                        seen.add(cid);
                        next.push(cid);
                    }
                }
            }
            frontier = next;
        }
        out.nodes = seen.size - 1;
        out.totalReferences = total;
        Object.assign(out, stats);
    }
    return out;
}

async function doRead(session, a) {
    const nodeIds = a.nodeIds ?? [a.nodeId];
    const attr = attributeId(a.attribute);
    const dvs = await session.read(nodeIds.map((n) => ({ nodeId: n, attributeId: attr })));
    return { op: "read", attribute: a.attribute ?? "Value", values: dvs.map(dataValueToJson) };
}

async function doWrite(session, a) {
    const sc = await session.write({
        nodeId: a.nodeId,
        attributeId: attributeId(a.attribute),
        value: { value: variantFromJson(a.value) },
    });
    return { op: "write", nodeId: a.nodeId, ...status(sc) };
}

async function doCall(session, a) {
    const r = await session.call({
        objectId: a.objectId,
        methodId: a.methodId,
        inputArguments: (a.inputArguments ?? []).map(variantFromJson),
    });
    return {
        op: "call",
        methodId: a.methodId,
        ...status(r.statusCode),
        inputArgumentResults: (r.inputArgumentResults ?? []).map((s) => s.name),
        outputArguments: (r.outputArguments ?? []).map(variantToJson),
    };
}

async function doHistory(session, a) {
    const values = [];
    let continuationPoint = null;
    let calls = 0;
    for (;;) {
        const request = new HistoryReadRequest({
            historyReadDetails: new ReadRawModifiedDetails({
                isReadModified: false,
                startTime: a.start ? new Date(a.start) : null,
                endTime: a.end ? new Date(a.end) : null,
                numValuesPerNode: a.numValuesPerNode ?? 0,
                returnBounds: false,
            }),
            timestampsToReturn: TimestampsToReturn.Source,
            releaseContinuationPoints: false,
            nodesToRead: [{ nodeId: a.nodeId, continuationPoint }],
        });
        const response = await session.historyRead(request);
        calls += 1;
        const r = response.results[0];
        if (r.statusCode.isNotGood()) return { op: "history", nodeId: a.nodeId, ...status(r.statusCode), calls, values };
        for (const dv of r.historyData?.dataValues ?? []) {
            values.push({ sourceTimestamp: dv.sourceTimestamp?.toISOString() ?? null, value: variantToJson(dv.value) });
        }
        continuationPoint = r.continuationPoint && r.continuationPoint.length > 0 ? r.continuationPoint : null;
        if (!continuationPoint || calls > 10000) break;
    }
    return { op: "history", nodeId: a.nodeId, statusCode: 0, status: "Good", calls, values };
}

async function doSubscribe(session, a, runActions) {
    const subscription = await session.createSubscription2({
        requestedPublishingInterval: a.publishingInterval ?? 100,
        requestedLifetimeCount: 600,
        requestedMaxKeepAliveCount: 10,
        maxNotificationsPerPublish: 0,
        publishingEnabled: true,
        priority: 1,
    });
    const dataChanges = [];
    const events = [];
    try {
        for (const nodeId of a.nodeIds ?? []) {
            const item = await subscription.monitor(
                { nodeId, attributeId: AttributeIds.Value },
                { samplingInterval: a.samplingInterval ?? 100, queueSize: 100, discardOldest: true },
                TimestampsToReturn.Both,
            );
            item.on("changed", (dv) => dataChanges.push({ nodeId, ...dataValueToJson(dv) }));
        }
        if (a.events) {
            const fields = a.events.fields ?? ["EventType", "SourceName", "Severity", "Message", "Time"];
            const item = await subscription.monitor(
                { nodeId: a.events.nodeId ?? "i=2253", attributeId: AttributeIds.EventNotifier },
                { samplingInterval: 0, queueSize: 1000, discardOldest: true, filter: constructEventFilter(fields) },
                TimestampsToReturn.Both,
            );
            item.on("changed", (variants) => {
                const e = {};
                fields.forEach((f, i) => { e[f] = plainToJson(variants[i]?.value ?? null); });
                if (!a.events.eventTypeId || e.EventType === resolveNodeId(a.events.eventTypeId).toString()) events.push(e);
            });
        }
        const during = a.then ? await runActions(a.then) : undefined;
        await new Promise((r) => setTimeout(r, Math.round((a.seconds ?? 1) * 1000)));
        const out = { op: "subscribe", dataChanges, events };
        if (during) out.then = during;
        return out;
    } finally {
        await subscription.terminate();
    }
}

async function runAction(session, a, runActions) {
    switch (a.op) {
        case "browse": return doBrowse(session, a);
        case "read": return doRead(session, a);
        case "write": return doWrite(session, a);
        case "call": return doCall(session, a);
        case "history": return doHistory(session, a);
        case "subscribe": return doSubscribe(session, a, runActions);
        case "sleep":
            await new Promise((r) => setTimeout(r, Math.round((a.seconds ?? 0) * 1000)));
            return { op: "sleep" };
        default: throw new Error(`unknown action ${JSON.stringify(a.op)}`);
    }
}

async function main() {
    const o = parseArgs(process.argv.slice(2));
    const { clientCertificateManager } = o.pki
        ? {
              clientCertificateManager: new OPCUACertificateManager({
                  rootFolder: o.pki,
                  // Test peer only: the server certificate of whatever server is under test is trusted.
                  automaticallyAcceptUnknownCertificate: true,
                  disableFileWatchers: true,
              }),
          }
        : await fixtureClientPkiOptions(OPCUACertificateManager);
    const client = OPCUAClient.create({
        applicationName: "Zenk Orvel interop client",
        applicationUri: `urn:${os.hostname()}:zenk-orvel:interop:client`,
        securityMode: MessageSecurityMode[o.mode],
        securityPolicy: SecurityPolicy[o.policy],
        endpointMustExist: false,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        clientCertificateManager,
        requestedSessionTimeout: 60000,
        defaultTransactionTimeout: o.timeout,
    });
    const output = { ok: false, endpointUrl: o.endpoint, securityMode: o.mode, securityPolicy: o.policy, results: [] };
    const timer = setTimeout(() => {
        output.error = `timed out after ${o.timeout} ms`;
        writeResult(JSON.stringify(output) + "\n", () => process.exit(1));
    }, o.timeout * 3);
    let session = null;
    try {
        await client.connect(o.endpoint);
        session = await client.createSession(identity(o));
        const runActions = async (list) => {
            const results = [];
            for (const a of list) results.push(await runAction(session, a, runActions));
            return results;
        };
        output.results = await runActions(o.actions);
        output.ok = true;
    } catch (err) {
        output.error = err && err.message ? err.message : String(err);
    } finally {
        try {
            if (session) await session.close();
            await client.disconnect();
        } catch {
            // the result is already decided
        }
        clearTimeout(timer);
    }
    writeResult(JSON.stringify(output) + "\n", () => process.exit(output.ok ? 0 : 1));
}

main();
