// node-opcua client checks of an OPC UA server, printing one JSON document on stdout.
//
//   node server-check.mjs --endpoint opc.tcp://host:port --check NAME [--user U --password P]
//
// Checks:
//   browse-ns0   every node of namespace 0 reachable from Root over forward references, with the
//                forward references between them ("<ref>|<target>" per node), browsed in pages of 50
//   ns0-attributes  for every node of namespace 0 reachable from Root: its node class; Executable of
//                methods; DataTypeDefinition of data types (structure type, field names, display names
//                and descriptions); for the variables below Server: the value's status, built-in type and
//                whether it is null; plus the Value of a String variable read with DataEncoding
//                "Default Binary"
//   server-methods  Server.GetMonitoredItems, ResendData and SetSubscriptionDurable on a subscription of
//                the session with one data item on ServiceLevel (a value that stays), and on an unknown one;
//                a monitored item on a node that requires signing
//   types        writes and reads back ns=1;s=<Type> for every built-in type
//   call         ns=1;s=Add(1.5, 2.25) on Objects, then with a missing and a wrong argument
//   nodemgmt     AddNodes, AddReferences, DeleteReferences, DeleteNodes
//   discovery    GetEndpoints, FindServers, RegisterServer2, FindServersOnNetwork
//   disconnect   calls ns=1;s=Slow and closes the connection before the answer
//   read         one read of the Value of ns=1;s=Double (identity check)
//   readloop     --seconds S --batch N [--spread V]: reads N values per request for S seconds (of ns=1;s=V<k>
//                over V variables with --spread); prints values/s
import {
    AddNodesRequest,
    AddReferencesRequest,
    AttributeIds,
    BrowseDirection,
    DataType,
    DeleteNodesRequest,
    DeleteReferencesRequest,
    MessageSecurityMode,
    NodeClass,
    OPCUACertificateManager,
    OPCUAClient,
    RegisterServer2Request,
    FindServersOnNetworkRequest,
    SecurityPolicy,
    TimestampsToReturn,
    UserTokenType,
    Variant,
    VariantArrayType,
    coerceNodeId,
} from "node-opcua";
import { MdnsDiscoveryConfiguration, ObjectAttributes } from "node-opcua-types";
import { fixtureClientPkiOptions } from "./lib/fixture-pki.mjs";

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const pki = await fixtureClientPkiOptions(OPCUACertificateManager);

function client() {
    return OPCUAClient.create({
        endpointMustExist: false,
        securityMode: MessageSecurityMode.None,
        securityPolicy: SecurityPolicy.None,
        connectionStrategy: { maxRetry: 0, initialDelay: 100 },
        requestedSessionTimeout: 60000,
        keepSessionAlive: false,
        ...pki,
    });
}

async function withSession(fn) {
    const c = client();
    await c.connect(args.endpoint);
    const identity = args.user ? { type: UserTokenType.UserName, userName: args.user, password: args.password }
                               : undefined;
    const session = await c.createSession(identity);
    try {
        return await fn(session, c);
    } finally {
        await session.close().catch(() => {});
        await c.disconnect().catch(() => {});
    }
}

async function browseAll(session, nodeId) {
    const refs = [];
    let r = await session.browse({ nodeId, browseDirection: BrowseDirection.Forward, includeSubtypes: true,
                                   resultMask: 63, nodeClassMask: 0, referenceTypeId: null });
    refs.push(...(r.references || []));
    while (r.continuationPoint && r.continuationPoint.length) {
        const next = await session.browseNext(r.continuationPoint, false);
        r = next;
        refs.push(...(r.references || []));
    }
    return { status: r.statusCode.name, refs };
}

function transact(c, request) {
    return new Promise((resolve, reject) =>
        c.performMessageTransaction(request, (err, response) => (err ? reject(err) : resolve(response))));
}

const checks = {
    async "browse-ns0"() {
        return withSession(async (session) => {
            session.requestedMaxReferencesPerNode = 50;
            const seen = new Map();
            const queue = ["i=84"];
            seen.set("i=84", null);
            while (queue.length) {
                const batch = queue.splice(0, 100);
                for (const id of batch) {
                    const { refs } = await browseAll(session, id);
                    const list = [];
                    for (const ref of refs) {
                        const target = ref.nodeId.toString();
                        if (ref.nodeId.namespace !== 0) continue;
                        list.push(`${ref.referenceTypeId.toString()}|${target}`);
                        if (!seen.has(target)) {
                            seen.set(target, null);
                            queue.push(target);
                        }
                    }
                    seen.set(id, list.sort());
                }
            }
            const nodes = {};
            for (const [k, v] of seen) nodes[k] = v;
            return { count: seen.size, nodes };
        });
    },
    async "ns0-attributes"() {
        return withSession(async (session) => {
            session.requestedMaxReferencesPerNode = 500;
            const nodeClass = new Map([["i=84", "Object"]]);
            const underServer = new Set(["i=2253"]);
            const queue = ["i=84"];
            while (queue.length) {
                const id = queue.shift();
                const { refs } = await browseAll(session, id);
                for (const ref of refs) {
                    if (ref.nodeId.namespace !== 0) continue;
                    const target = ref.nodeId.toString().replace(/^ns=0;/, "");
                    const hierarchical = !["i=40", "i=41", "i=37", "i=38", "i=39"].includes(
                        ref.referenceTypeId.toString().replace(/^ns=0;/, ""));
                    if (underServer.has(id) && hierarchical && target !== "i=2253") underServer.add(target);
                    if (!nodeClass.has(target)) {
                        nodeClass.set(target, NodeClass[ref.nodeClass]);
                        queue.push(target);
                    }
                }
            }
            const readAll = async (ids, attributeId) => {
                const out = [];
                for (let i = 0; i < ids.length; i += 500)
                    out.push(...(await session.read(ids.slice(i, i + 500).map((nodeId) => ({ nodeId, attributeId })))));
                return out;
            };
            const text = (lt) => (lt && lt.text) || "";
            const methods = [...nodeClass].filter(([, c]) => c === "Method").map(([id]) => id);
            const executable = {};
            (await readAll(methods, AttributeIds.Executable)).forEach((dv, i) => {
                executable[methods[i]] = dv.statusCode.isGood() ? dv.value.value : dv.statusCode.name;
            });
            const dataTypes = [...nodeClass].filter(([, c]) => c === "DataType").map(([id]) => id);
            const definitions = {};
            (await readAll(dataTypes, AttributeIds.DataTypeDefinition)).forEach((dv, i) => {
                const d = dv.value && dv.value.value;
                if (!dv.statusCode.isGood() || !d) return;
                definitions[dataTypes[i]] = {
                    structureType: d.structureType !== undefined ? ["Structure", "StructureWithOptionalFields", "Union",
                        "StructureWithSubtypedValues", "UnionWithSubtypedValues"][d.structureType] : "Enumeration",
                    fields: (d.fields || []).map((f) => [f.name, text(f.displayName), text(f.description)]),
                };
            });
            const variables = [...underServer].filter((id) => nodeClass.get(id) === "Variable");
            const values = {};
            (await readAll(variables, AttributeIds.Value)).forEach((dv, i) => {
                values[variables[i]] = { status: dv.statusCode.name, type: DataType[dv.value.dataType],
                                         isNull: dv.value.dataType === DataType.Null || dv.value.value === null };
            });
            const encoded = await session.read({ nodeId: "i=2261", attributeId: AttributeIds.Value,
                                                 dataEncoding: { namespaceIndex: 0, name: "Default Binary" } });
            const nodes = {};
            for (const [id, c] of nodeClass) nodes[id] = c;
            return { count: nodeClass.size, nodes, executable, definitions, values,
                     stringWithEncoding: encoded.statusCode.name };
        });
    },
    async "server-methods"() {
        return withSession(async (session) => {
            const sub = await session.createSubscription2({ requestedPublishingInterval: 100, requestedLifetimeCount: 100,
                                                            requestedMaxKeepAliveCount: 10, publishingEnabled: true });
            const item = await sub.monitor({ nodeId: "i=2267", attributeId: AttributeIds.Value },
                                           { samplingInterval: 100, queueSize: 1 },
                                           TimestampsToReturn.Both);
            let changes = 0;
            item.on("changed", () => changes++);
            const wait = (ms) => new Promise((r) => setTimeout(r, ms));
            for (let i = 0; i < 50 && changes === 0; i++) await wait(50);
            const call = (methodId, inputs) => session.call({ objectId: "i=2253", methodId, inputArguments: inputs });
            const u32 = (v) => new Variant({ dataType: DataType.UInt32, value: v });
            const handles = await call("i=11492", [u32(sub.subscriptionId)]);
            const unknown = await call("i=11492", [u32(sub.subscriptionId + 1000)]);
            const before = changes;
            const resend = await call("i=12873", [u32(sub.subscriptionId)]);
            for (let i = 0; i < 50 && changes === before; i++) await wait(50);
            const durable = await call("i=12749", [u32(sub.subscriptionId), u32(1)]);
            // AddRole's InputArguments require signing; this channel does not sign.
            const restricted = await session.createMonitoredItems({
                subscriptionId: sub.subscriptionId, timestampsToReturn: TimestampsToReturn.Both,
                itemsToCreate: [{ itemToMonitor: { nodeId: "i=16302", attributeId: AttributeIds.Value }, monitoringMode: 2,
                                  requestedParameters: { clientHandle: 7, samplingInterval: 100, queueSize: 1 } }] });
            await sub.terminate();
            return {
                monitoredItemId: item.monitoredItemId, clientHandle: item.monitoringParameters.clientHandle,
                getMonitoredItems: { status: handles.statusCode.name,
                                     serverHandles: Array.from(handles.outputArguments[0]?.value ?? []),
                                     clientHandles: Array.from(handles.outputArguments[1]?.value ?? []) },
                unknownSubscription: unknown.statusCode.name,
                resendData: resend.statusCode.name, resent: changes > before,
                setSubscriptionDurable: durable.statusCode.name,
                restrictedItem: restricted.results[0].statusCode.name,
            };
        });
    },
    async "browse-ns"() {
        // Nodes of the namespace --uri reachable from Root, with their forward references; node ids
        // are written with the namespace URI, so servers with other namespace tables compare.
        return withSession(async (session) => {
            const nsArray = (await session.read({ nodeId: "i=2255", attributeId: AttributeIds.Value })).value.value;
            const wanted = nsArray.indexOf(args.uri);
            if (wanted < 0) throw new Error(`namespace ${args.uri} not on the server`);
            const name = (id) => (id.namespace === 0 ? id.toString() : `nsu=${nsArray[id.namespace]};${id.toString().replace(/^ns=\d+;/, "")}`);
            const nodes = {};
            const seen = new Set(["i=84"]);
            const queue = [coerceNodeId("i=84")];
            while (queue.length) {
                const id = queue.shift();
                const { refs } = await browseAll(session, id);
                const list = [];
                for (const ref of refs) {
                    const t = ref.nodeId;
                    if (t.namespace !== 0 && t.namespace !== wanted) continue;
                    list.push(`${name(ref.referenceTypeId)}|${name(t)}`);
                    const key = t.toString();
                    if (!seen.has(key)) {
                        seen.add(key);
                        queue.push(coerceNodeId(key));
                    }
                }
                if (id.namespace === wanted) nodes[name(id)] = list.sort();
            }
            return { count: Object.keys(nodes).length, nodes };
        });
    },
    async types() {
        const samples = {
            Boolean: true, SByte: -5, Byte: 200, Int16: -300, UInt16: 60000, Int32: -70000, UInt32: 4000000000,
            Int64: [0x7fff, 0xffffffff], UInt64: [1, 2], Float: 1.5, Double: -2.25, String: "grüße",
            DateTime: new Date(Date.UTC(2024, 4, 6, 7, 8, 9, 123)), Guid: "72962B91-FA75-4AE6-8D28-B404DC7DAF63",
            ByteString: Buffer.from([1, 2, 3, 255]), XmlElement: "<a>b</a>", NodeId: coerceNodeId("ns=1;s=Pump"),
            ExpandedNodeId: coerceNodeId("ns=1;i=42"), StatusCode: 0x80AB0000, QualifiedName: { namespaceIndex: 1, name: "Q" },
            LocalizedText: { locale: "de", text: "Hallo" },
        };
        return withSession(async (session) => {
            const out = {};
            for (const [type, value] of Object.entries(samples)) {
                const nodeId = `ns=1;s=${type}`;
                const variant = new Variant({ dataType: DataType[type], arrayType: VariantArrayType.Scalar, value });
                const ws = await session.write({ nodeId, attributeId: AttributeIds.Value, value: { value: variant } });
                const dv = await session.read({ nodeId, attributeId: AttributeIds.Value });
                const back = dv.value;
                const code = (v) => (typeof v === "number" ? v : v && (v.value ?? v._value));
                const same = back.dataType === DataType[type] &&
                             (type === "StatusCode" ? back.value !== undefined
                                                    : JSON.stringify(back.value) === JSON.stringify(variant.value));
                out[type] = { write: ws.name, read: dv.statusCode.name, same };
            }
            // A value of the wrong type is refused.
            const bad = await session.write({ nodeId: "ns=1;s=Int32", attributeId: AttributeIds.Value,
                                              value: { value: new Variant({ dataType: DataType.String, value: "x" }) } });
            out.wrongType = bad.name;
            const ro = await session.write({ nodeId: "ns=1;s=ReadOnly", attributeId: AttributeIds.Value,
                                             value: { value: new Variant({ dataType: DataType.Int32, value: 1 }) } });
            out.readOnly = ro.name;
            const arr = await session.read({ nodeId: "ns=1;s=Array", attributeId: AttributeIds.Value, indexRange: "1:2" });
            out.range = { status: arr.statusCode.name, value: Array.from(arr.value.value || []) };
            return out;
        });
    },
    async call() {
        return withSession(async (session) => {
            const ok = await session.call({ objectId: "i=85", methodId: "ns=1;s=Add",
                                            inputArguments: [{ dataType: DataType.Double, value: 1.5 },
                                                             { dataType: DataType.Double, value: 2.25 }] });
            const missing = await session.call({ objectId: "i=85", methodId: "ns=1;s=Add",
                                                 inputArguments: [{ dataType: DataType.Double, value: 1.5 }] });
            const wrong = await session.call({ objectId: "i=85", methodId: "ns=1;s=Add",
                                               inputArguments: [{ dataType: DataType.Double, value: 1.5 },
                                                                { dataType: DataType.String, value: "x" }] });
            const later = await session.call({ objectId: "i=85", methodId: "ns=1;s=Slow", inputArguments: [] });
            return { ok: ok.statusCode.name, sum: ok.outputArguments[0].value, missing: missing.statusCode.name,
                     wrong: wrong.statusCode.name, wrongArgs: (wrong.inputArgumentResults || []).map((s) => s.name),
                     later: later.statusCode.name };
        });
    },
    async nodemgmt() {
        return withSession(async (session) => {
            const add = await session.performMessageTransaction(new AddNodesRequest({ nodesToAdd: [{
                parentNodeId: "i=85", referenceTypeId: "i=35", requestedNewNodeId: "ns=1;s=Added",
                browseName: { namespaceIndex: 1, name: "Added" }, nodeClass: NodeClass.Object,
                nodeAttributes: new ObjectAttributes({ displayName: { text: "Added" }, eventNotifier: 0 }), typeDefinition: "i=61" }] }));
            const dup = await session.performMessageTransaction(new AddNodesRequest({ nodesToAdd: [{
                parentNodeId: "i=85", referenceTypeId: "i=35", requestedNewNodeId: "ns=1;s=Added",
                browseName: { namespaceIndex: 1, name: "Added" }, nodeClass: NodeClass.Object,
                nodeAttributes: new ObjectAttributes({ displayName: { text: "Added" } }), typeDefinition: "i=61" }] }));
            const ref = await session.performMessageTransaction(new AddReferencesRequest({ referencesToAdd: [{
                sourceNodeId: "ns=1;s=Added", referenceTypeId: "i=35", isForward: true,
                targetNodeId: "ns=1;s=Double", targetNodeClass: NodeClass.Variable }] }));
            const children = await browseAll(session, "ns=1;s=Added");
            const delRef = await session.performMessageTransaction(new DeleteReferencesRequest({ referencesToDelete: [{
                sourceNodeId: "ns=1;s=Added", referenceTypeId: "i=35", isForward: true,
                targetNodeId: "ns=1;s=Double", deleteBidirectional: true }] }));
            const del = await session.performMessageTransaction(new DeleteNodesRequest({ nodesToDelete: [{
                nodeId: "ns=1;s=Added", deleteTargetReferences: true }] }));
            const after = await session.read({ nodeId: "ns=1;s=Added", attributeId: AttributeIds.BrowseName });
            return { add: add.results[0].statusCode.name, addedNodeId: add.results[0].addedNodeId.toString(),
                     duplicate: dup.results[0].statusCode.name, addReference: ref.results[0].name,
                     children: children.refs.filter((r) => r.referenceTypeId.namespace === 0 && r.referenceTypeId.value === 35).map((r) => r.browseName.name), deleteReference: delRef.results[0].name,
                     deleteNode: del.results[0].name, readAfter: after.statusCode.name };
        });
    },
    async discovery() {
        const c = client();
        await c.connect(args.endpoint);
        const endpoints = await c.getEndpoints();
        const servers = await c.findServers();
        const reg = await transact(c, new RegisterServer2Request({
            server: { serverUri: "urn:test:registered", productUri: "urn:test", serverNames: [{ text: "Registered" }],
                      serverType: 0, discoveryUrls: ["opc.tcp://localhost:1"], isOnline: true },
            discoveryConfiguration: [new MdnsDiscoveryConfiguration({ mdnsServerName: "Registered", serverCapabilities: ["DA"] })] }));
        const onNet = await transact(c, new FindServersOnNetworkRequest({ startingRecordId: 0 }));
        const servers2 = await c.findServers();
        await c.disconnect();
        return { endpoints: endpoints.map((e) => ({ url: e.endpointUrl, mode: MessageSecurityMode[e.securityMode],
                                                     policy: e.securityPolicyUri,
                                                     tokens: e.userIdentityTokens.map((t) => UserTokenType[t.tokenType]) })),
                 servers: servers.map((s) => s.applicationUri), register: reg.responseHeader.serviceResult.name,
                 onNetwork: (onNet.servers || []).map((s) => ({ name: s.serverName, url: s.discoveryUrl,
                                                                caps: s.serverCapabilities })),
                 serversAfter: servers2.map((s) => s.applicationUri) };
    },
    async disconnect() {
        const c = client();
        await c.connect(args.endpoint);
        const session = await c.createSession();
        const pending = session.call({ objectId: "i=85", methodId: "ns=1;s=Slow", inputArguments: [] }).catch((e) => e.message);
        await new Promise((r) => setTimeout(r, 50));
        await c.disconnect(); // leaves the call unanswered
        await pending;
        return { disconnected: true };
    },
    async read() {
        return withSession(async (session) => {
            const dv = await session.read({ nodeId: args.node || "ns=1;s=Double", attributeId: AttributeIds.Value });
            return { status: dv.statusCode.name };
        });
    },
    async readloop() {
        const seconds = Number(args.seconds || 3), batch = Number(args.batch || 100), inflight = Number(args.inflight || 8);
        const nodeId = args.node || "ns=1;s=Double";
        // --spread N: each request reads the next batch of ns=1;s=V<k>, k cycling through 0..N-1.
        const spread = Number(args.spread || 0);
        let next = 0;
        const requestNodes = () => {
            if (!spread) return Array.from({ length: batch }, () => ({ nodeId, attributeId: AttributeIds.Value }));
            const list = Array.from({ length: batch }, (_, i) => ({
                nodeId: `ns=1;s=V${(next + i) % spread}`,
                attributeId: AttributeIds.Value,
            }));
            next = (next + batch) % spread;
            return list;
        };
        return withSession(async (session) => {
            const sets = Array.from({ length: spread ? Math.min(1000, Math.ceil(spread / batch)) : 1 }, requestNodes);
            await session.read(sets[0]);
            let values = 0, turn = 0;
            const end = Date.now() + seconds * 1000;
            const start = Date.now();
            const worker = async () => {
                while (Date.now() < end) {
                    const r = await session.read(sets[turn++ % sets.length]);
                    values += r.length;
                }
            };
            await Promise.all(Array.from({ length: inflight }, worker));
            return { values, seconds: (Date.now() - start) / 1000, perSecond: values / ((Date.now() - start) / 1000) };
        });
    },
};

try {
    const result = await checks[args.check]();
    writeResult(JSON.stringify({ ok: true, result }) + "\n", () => process.exit(0));
} catch (err) {
    writeResult(JSON.stringify({ ok: false, error: String(err && err.stack || err) }) + "\n", () => process.exit(1));
}
