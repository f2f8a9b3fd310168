// node-opcua server used as the real peer of the interop tests.
//
//   node --security-revert=CVE-2023-46809 opcua-server.mjs
//        [--port N] [--host 127.0.0.1] [--info FILE] [--pki DIR] [--event-interval MS] [--watch-pid PID]
//        [--log-requests]
//
// --port 0 (the default) takes a free port on --host. Once the server listens, the info file is
// written atomically (JSON: endpoint, accounts, PKI paths, fixture node ids and initial values;
// see README.md). SIGTERM or SIGINT shut the server down and remove the info file; so does the end
// of process PID when --watch-pid is given (the launcher passes the test runner's pid, so no server
// outlives an interrupted test run). With --log-requests every service request that reaches the server is
// written to standard error as one line: "request: <RequestType> <node ids it names>".
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
    DataType,
    DataValue,
    DiagnosticInfo,
    LocalizedText,
    MessageSecurityMode,
    nodesets,
    OPCUACertificateManager,
    OPCUAServer,
    QualifiedName,
    Range,
    SecurityPolicy,
    StatusCodes,
    Variant,
    VariantArrayType,
    coerceExpandedNodeId,
    makeNodeId,
} from "node-opcua";
import { variantToJson } from "./lib/ua-json.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const NAMESPACE_URI = "urn:zenk-orvel:interop";
const APPLICATION_URI = "urn:zenk-orvel:interop:server";

// ---------------------------------------------------------------------------------------------
// command line

function parseArgs(argv) {
    const opts = { port: 0, host: "127.0.0.1", info: null, pki: null, eventInterval: 500, watchPid: 0,
                   logRequests: false };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        const next = () => {
            if (i + 1 >= argv.length) fail(`missing value after ${a}`);
            return argv[++i];
        };
        switch (a) {
            case "--port": opts.port = toInt(a, next(), 0, 65535); break;
            case "--host": opts.host = next(); break;
            case "--info": opts.info = path.resolve(next()); break;
            case "--pki": opts.pki = path.resolve(next()); break;
            case "--event-interval": opts.eventInterval = toInt(a, next(), 10, 3600000); break;
            case "--watch-pid": opts.watchPid = toInt(a, next(), 1, 2 ** 31 - 1); break;
            case "--log-requests": opts.logRequests = true; break;
            case "-h":
            case "--help":
                process.stdout.write("usage: opcua-server.mjs [--port N] [--host H] [--info FILE] [--pki DIR] [--event-interval MS] [--watch-pid PID] [--log-requests]\n");
                process.exit(0);
            default: fail(`unknown argument: ${a}`);
        }
    }
    if (!opts.pki) opts.pki = path.join(opts.info ? path.dirname(opts.info) : process.cwd(), "opcua-server-pki");
    return opts;
}

function toInt(name, s, min, max) {
    const n = Number(s);
    if (!Number.isInteger(n) || n < min || n > max) fail(`${name}: expected an integer in [${min}, ${max}], got "${s}"`);
    return n;
}

function fail(message) {
    process.stderr.write(`opcua-server: ${message}\n`);
    process.exit(2);
}

// A free port on host, found by binding port 0. The port is released before the server binds it;
// the caller retries with a new one if another process took it in between.
function freePort(host) {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.unref();
        s.on("error", reject);
        s.listen({ host, port: 0, exclusive: true }, () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

// ---------------------------------------------------------------------------------------------
// fixture content

// Test accounts of this fixture only; they are listed in the info file for the tests.
const USERS = [
    { userName: "user1", password: "password1" },
    { userName: "admin", password: "admin-pw" },
];

const POLICIES = [
    ["None", SecurityPolicy.None],
    ["Basic128Rsa15", SecurityPolicy.Basic128Rsa15],
    ["Basic256", SecurityPolicy.Basic256],
    ["Basic256Sha256", SecurityPolicy.Basic256Sha256],
    ["Aes128_Sha256_RsaOaep", SecurityPolicy.Aes128_Sha256_RsaOaep],
    ["Aes256_Sha256_RsaPss", SecurityPolicy.Aes256_Sha256_RsaPss],
];

const BIG_FOLDER_CHILDREN = 3000;
const COUNTER_INTERVAL_MS = 100;
const HISTORY_START = Date.UTC(2024, 0, 1, 0, 0, 0);
const HISTORY_STEP_MS = 60 * 1000;
const HISTORY_COUNT = 10;
// A longer history that takes several pages to read: one value a second from 2024-02-01 on.
const LARGE_HISTORY_START = Date.UTC(2024, 1, 1, 0, 0, 0);
const LARGE_HISTORY_STEP_MS = 1000;
const LARGE_HISTORY_COUNT = 2500;
const FAIL_STATUS = StatusCodes.BadInvalidState;

// Built-in types: [name, DataType, scalar value, array value]. Values are chosen to be exact in
// their type (floats representable, 64-bit values beyond 2^53).
function builtinTypeTable(ns) {
    const guid = "72962B91-FA75-4AE6-8D28-B404DC7DAF63";
    const nodeId = makeNodeId("Target", ns);
    const range = (low, high) => new Range({ low, high });
    return [
        ["Boolean", DataType.Boolean, true, [true, false, true]],
        ["SByte", DataType.SByte, -100, [-128, 0, 127]],
        ["Byte", DataType.Byte, 200, [0, 128, 255]],
        ["Int16", DataType.Int16, -30000, [-32768, 0, 32767]],
        ["UInt16", DataType.UInt16, 60000, [0, 1, 65535]],
        ["Int32", DataType.Int32, -2000000000, [-2147483648, 0, 2147483647]],
        ["UInt32", DataType.UInt32, 4000000000, [0, 1, 4294967295]],
        ["Int64", DataType.Int64, [0xFFFFFFFE, 0xFFFFFFFE] /* -4294967298 */, [[0x80000000, 0], [0, 0], [0x7FFFFFFF, 0xFFFFFFFF]]],
        ["UInt64", DataType.UInt64, [0x12345678, 0x9ABCDEF0], [[0, 0], [0, 1], [0xFFFFFFFF, 0xFFFFFFFF]]],
        ["Float", DataType.Float, 3.5, [-1.25, 0, 1024.5]],
        ["Double", DataType.Double, 2.718281828459045, [-1e300, 0, 6.02214076e23]],
        ["String", DataType.String, "Grüße, Zenk\\Orvel", ["alpha", "", "ω"]],
        ["DateTime", DataType.DateTime, new Date(Date.UTC(2024, 1, 29, 12, 34, 56, 789)),
            [new Date(Date.UTC(2000, 0, 1)), new Date(Date.UTC(2024, 5, 30, 23, 59, 59)), new Date(Date.UTC(2038, 0, 19, 3, 14, 8))]],
        ["Guid", DataType.Guid, guid, [guid, "00000000-0000-0000-0000-000000000001", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"]],
        ["ByteString", DataType.ByteString, Buffer.from([0, 1, 2, 253, 254, 255]), [Buffer.from("abc"), Buffer.alloc(0), Buffer.from([255])]],
        ["XmlElement", DataType.XmlElement, "<a b=\"1\">text</a>", ["<x/>", "<y>1</y>", "<z/>"]],
        ["NodeId", DataType.NodeId, nodeId, [makeNodeId(2253, 0), nodeId, makeNodeId(42, ns)]],
        ["ExpandedNodeId", DataType.ExpandedNodeId, coerceExpandedNodeId("ns=0;i=85"), [coerceExpandedNodeId("ns=0;i=84"), coerceExpandedNodeId("ns=0;i=85"), coerceExpandedNodeId("ns=0;i=86")]],
        ["StatusCode", DataType.StatusCode, StatusCodes.BadNodeIdUnknown, [StatusCodes.Good, StatusCodes.UncertainInitialValue, StatusCodes.BadTimeout]],
        ["QualifiedName", DataType.QualifiedName, new QualifiedName({ namespaceIndex: ns, name: "Qualified" }),
            [new QualifiedName({ namespaceIndex: 0, name: "Zero" }), new QualifiedName({ namespaceIndex: ns, name: "One" }), new QualifiedName({ namespaceIndex: ns, name: "Two" })]],
        ["LocalizedText", DataType.LocalizedText, new LocalizedText({ locale: "de-DE", text: "Hallo" }),
            [new LocalizedText({ locale: "en", text: "Hello" }), new LocalizedText({ locale: "", text: "no locale" }), new LocalizedText({ locale: "fr", text: "Bonjour" })]],
        ["ExtensionObject", DataType.ExtensionObject, range(1.5, 9.5), [range(0, 1), range(-1, 1), range(10, 20)]],
        ["DataValue", DataType.DataValue,
            new DataValue({ value: new Variant({ dataType: DataType.Int32, value: 7 }), statusCode: StatusCodes.Good, sourceTimestamp: new Date(Date.UTC(2024, 0, 1)) }),
            [new DataValue({ value: new Variant({ dataType: DataType.String, value: "a" }), sourceTimestamp: new Date(Date.UTC(2024, 0, 2)) }),
                new DataValue({ value: new Variant({ dataType: DataType.Double, value: 1.5 }), statusCode: StatusCodes.UncertainLastUsableValue, sourceTimestamp: new Date(Date.UTC(2024, 0, 3)) })]],
        ["Variant", DataType.Variant, null,
            [new Variant({ dataType: DataType.Int32, value: 1 }), new Variant({ dataType: DataType.String, value: "two" }), new Variant({ dataType: DataType.Double, value: 3.5 })]],
        ["DiagnosticInfo", DataType.DiagnosticInfo, new DiagnosticInfo({ additionalInfo: "fixture diagnostic", innerStatusCode: StatusCodes.BadTimeout }),
            [new DiagnosticInfo({ additionalInfo: "first" }), new DiagnosticInfo({ additionalInfo: "second", innerStatusCode: StatusCodes.BadInternalError })]],
    ];
}

// DataType node of a built-in type name as it appears in the standard address space.
const DATA_TYPE_NODE = {
    ExtensionObject: "Range",
    Variant: "BaseDataType",
};

class FixedHistorian {
    // In-memory history: the seeded values plus every later change of the variable.
    constructor(values) {
        this.values = values.slice();
    }
    async push(dataValue) {
        this.values.push(new DataValue(dataValue));
    }
    extractDataValues(details, maxNumberToExtract, isReversed, reverseDataValue, callback) {
        const t = (d) => (d ? d.getTime() : null);
        let start = t(details.startTime);
        let end = t(details.endTime);
        if (start !== null && start <= 0) start = null;
        if (end !== null && end <= 0) end = null;
        let lo = start;
        let hi = end;
        if (isReversed && lo !== null && hi !== null) [lo, hi] = [hi, lo];
        let found = this.values.filter((dv) => {
            const ts = dv.sourceTimestamp.getTime();
            if (lo !== null && ts < lo) return false;
            if (hi !== null && ts >= hi) return false;
            return true;
        });
        if (isReversed) found = found.reverse();
        if (maxNumberToExtract > 0) found = found.slice(0, maxNumberToExtract);
        if (reverseDataValue) found = found.reverse();
        callback(null, found.map((dv) => new DataValue(dv)));
    }
}

function buildAddressSpace(server, opts) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getNamespace(NAMESPACE_URI);
    const nsIndex = ns.index;
    const objects = addressSpace.rootFolder.objects;
    const sid = (s) => `ns=${nsIndex};s=${s}`;
    const info = { variables: {}, nodes: {} };

    const root = ns.addFolder(objects, { browseName: "Interop", nodeId: sid("Interop") });
    info.nodes.Interop = sid("Interop");

    const addVar = (key, parent, options) => {
        const v = ns.addVariable({
            componentOf: parent,
            accessLevel: "CurrentRead | CurrentWrite",
            userAccessLevel: "CurrentRead | CurrentWrite",
            ...options,
            nodeId: sid(key),
        });
        return v;
    };
    const describe = (key, v, variant) => {
        info.variables[key] = {
            nodeId: sid(key),
            dataType: v.dataType.toString(),
            valueRank: v.valueRank,
            arrayDimensions: v.arrayDimensions ? Array.from(v.arrayDimensions) : null,
            value: variantToJson(variant),
        };
    };

    // Every built-in type, scalar and array.
    const scalars = ns.addFolder(root, { browseName: "Scalars", nodeId: sid("Scalars") });
    const arrays = ns.addFolder(root, { browseName: "Arrays", nodeId: sid("Arrays") });
    info.nodes.Scalars = sid("Scalars");
    info.nodes.Arrays = sid("Arrays");
    for (const [name, dataType, scalar, array] of builtinTypeTable(nsIndex)) {
        const typeName = DATA_TYPE_NODE[name] || name;
        if (scalar !== null) {
            const variant = new Variant({ dataType, arrayType: VariantArrayType.Scalar, value: scalar });
            const v = addVar(`Scalar.${name}`, scalars, { browseName: name, dataType: typeName, valueRank: -1, value: variant });
            describe(`Scalar.${name}`, v, variant);
        }
        const variant = new Variant({ dataType, arrayType: VariantArrayType.Array, value: array });
        const v = addVar(`Array.${name}`, arrays, {
            browseName: name, dataType: typeName, valueRank: 1, arrayDimensions: [0], value: variant,
        });
        describe(`Array.${name}`, v, variant);
    }

    // Matrices.
    const matrices = ns.addFolder(root, { browseName: "Matrices", nodeId: sid("Matrices") });
    info.nodes.Matrices = sid("Matrices");
    {
        const variant = new Variant({
            dataType: DataType.Int32, arrayType: VariantArrayType.Matrix, dimensions: [2, 3],
            value: new Int32Array([1, 2, 3, 4, 5, 6]),
        });
        const v = addVar("Matrix.Int32", matrices, { browseName: "Int32", dataType: "Int32", valueRank: 2, arrayDimensions: [2, 3], value: variant });
        describe("Matrix.Int32", v, variant);
    }
    {
        const variant = new Variant({
            dataType: DataType.String, arrayType: VariantArrayType.Matrix, dimensions: [2, 2],
            value: ["r0c0", "r0c1", "r1c0", "r1c1"],
        });
        const v = addVar("Matrix.String", matrices, { browseName: "String", dataType: "String", valueRank: 2, arrayDimensions: [2, 2], value: variant });
        describe("Matrix.String", v, variant);
    }

    // Custom data types (loaded from zenk-orvel-interop.NodeSet2.xml) and variables holding them.
    const custom = ns.addFolder(root, { browseName: "CustomTypes", nodeId: sid("CustomTypes") });
    info.nodes.CustomTypes = sid("CustomTypes");
    for (const t of ["InteropRecord", "InteropLevel", "InteropFlags", "InteropOptionSet"]) info.nodes[`DataType.${t}`] = sid(t);
    info.nodes["DataType.InteropRecord.DefaultBinary"] = sid("InteropRecord.DefaultBinary");
    info.nodes["DataType.InteropOptionSet.DefaultBinary"] = sid("InteropOptionSet.DefaultBinary");
    for (const p of ["InteropLevel.EnumValues", "InteropFlags.OptionSetValues", "InteropOptionSet.OptionSetValues",
        "InteropOptionSet.OptionSetLength"]) {
        info.nodes[`DataType.${p}`] = sid(p);
    }
    {
        const recordType = addressSpace.findDataType("InteropRecord", nsIndex);
        const record = (id, name, value, samples, level) =>
            addressSpace.constructExtensionObject(recordType, { id, name, value, samples, level });
        const scalar = new Variant({ dataType: DataType.ExtensionObject, value: record(7, "seven", 7.5, [1, 2, 3], 5) });
        const v1 = addVar("Custom.Record", custom, { browseName: "Record", dataType: recordType, valueRank: -1, value: scalar });
        describe("Custom.Record", v1, scalar);
        const arr = new Variant({
            dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array,
            value: [record(1, "one", 1.25, [], 0), record(2, "two", -2.5, [42], 1)],
        });
        const v2 = addVar("Custom.RecordArray", custom, { browseName: "RecordArray", dataType: recordType, valueRank: 1, arrayDimensions: [0], value: arr });
        describe("Custom.RecordArray", v2, arr);

        const levelType = addressSpace.findDataType("InteropLevel", nsIndex);
        const level = new Variant({ dataType: DataType.Int32, value: 5 });
        const v3 = addVar("Custom.Level", custom, { browseName: "Level", dataType: levelType, valueRank: -1, value: level });
        describe("Custom.Level", v3, level);

        const optionSetType = addressSpace.findDataType("InteropOptionSet", nsIndex);
        const optionSet = new Variant({
            dataType: DataType.ExtensionObject,
            // Bit0 | Bit2 | Bit9 set, all 10 bits valid
            value: addressSpace.constructExtensionObject(optionSetType, {
                value: Buffer.from([0x05, 0x02]), validBits: Buffer.from([0xFF, 0x03]),
            }),
        });
        const v5 = addVar("Custom.OptionSet", custom, { browseName: "OptionSet", dataType: optionSetType, valueRank: -1, value: optionSet });
        describe("Custom.OptionSet", v5, optionSet);

        const flagsType = addressSpace.findDataType("InteropFlags", nsIndex);
        const flags = new Variant({ dataType: DataType.UInt32, value: 0b1010 }); // Beta | Delta
        const v4 = addVar("Custom.Flags", custom, { browseName: "Flags", dataType: flagsType, valueRank: -1, value: flags });
        describe("Custom.Flags", v4, flags);
    }

    // A writable and a read-only variable.
    {
        const w = new Variant({ dataType: DataType.Double, value: 1.0 });
        describe("Writable", addVar("Writable", root, { browseName: "Writable", dataType: "Double", value: w }), w);
        info.nodes.Writable = sid("Writable");
        info.nodes.ReadOnly = sid("ReadOnly");
        const r = new Variant({ dataType: DataType.Int32, value: 7 });
        describe("ReadOnly", addVar("ReadOnly", root, {
            browseName: "ReadOnly", dataType: "Int32", value: r,
            accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        }), r);
    }

    // Writable variables that only the page scenarios write (tests/web/scenarios).
    {
        const scenario = ns.addFolder(root, { browseName: "Scenario", nodeId: sid("Scenario") });
        info.nodes.Scenario = sid("Scenario");
        const recordType = addressSpace.findDataType("InteropRecord", nsIndex);
        const optionSetType = addressSpace.findDataType("InteropOptionSet", nsIndex);
        const record = (id, name, value, samples, level) =>
            addressSpace.constructExtensionObject(recordType, { id, name, value, samples, level });
        const scalar = (dataType, value) => new Variant({ dataType, value });
        const table = [
            ["Boolean", "Boolean", -1, scalar(DataType.Boolean, false)],
            ["Double", "Double", -1, scalar(DataType.Double, 0.5)],
            ["UInt16", "UInt16", -1, scalar(DataType.UInt16, 1)],
            ["String", "String", -1, scalar(DataType.String, "initial")],
            ["DateTime", "DateTime", -1, scalar(DataType.DateTime, new Date(Date.UTC(2024, 0, 1)))],
            ["Int32Array", "Int32", 1, new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: [1, 2, 3] })],
            ["Record", recordType, -1, scalar(DataType.ExtensionObject, record(1, "one", 1.5, [1], 0))],
            ["RecordArray", recordType, 1, new Variant({
                dataType: DataType.ExtensionObject, arrayType: VariantArrayType.Array,
                value: [record(1, "one", 1.25, [], 0), record(2, "two", 2.5, [4, 2], 1)],
            })],
            ["OptionSet", optionSetType, -1, scalar(DataType.ExtensionObject, addressSpace.constructExtensionObject(optionSetType, {
                value: Buffer.from([0x01, 0x00]), validBits: Buffer.from([0xFF, 0x03]),
            }))],
        ];
        for (const [name, dataType, valueRank, value] of table) {
            const key = `Scenario.${name}`;
            const options = { browseName: name, dataType, valueRank, value };
            if (valueRank === 1) options.arrayDimensions = [0];
            describe(key, addVar(key, scenario, options), value);
            info.nodes[key] = sid(key);
        }
    }

    // Counter: changes every COUNTER_INTERVAL_MS, for subscriptions.
    const counter = addVar("Counter", root, {
        browseName: "Counter", dataType: "UInt32", accessLevel: "CurrentRead", userAccessLevel: "CurrentRead",
        minimumSamplingInterval: COUNTER_INTERVAL_MS,
        value: new Variant({ dataType: DataType.UInt32, value: 0 }),
    });
    info.nodes.Counter = sid("Counter");
    let count = 0;
    const counterTimer = setInterval(() => {
        count = (count + 1) >>> 0;
        counter.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: count }));
    }, COUNTER_INTERVAL_MS);

    // Folder with many children, for browse continuation points.
    const big = ns.addFolder(root, { browseName: "BigFolder", nodeId: sid("BigFolder") });
    info.nodes.BigFolder = sid("BigFolder");
    info.bigFolderChildren = BIG_FOLDER_CHILDREN;
    for (let i = 0; i < BIG_FOLDER_CHILDREN; ++i) {
        const name = `Child${String(i).padStart(4, "0")}`;
        ns.addObject({ organizedBy: big, browseName: name, nodeId: sid(`BigFolder.${name}`) });
    }

    // Historizing variable with stored values at known timestamps.
    {
        const seeded = [];
        for (let i = 0; i < HISTORY_COUNT; ++i) {
            seeded.push(new DataValue({
                value: new Variant({ dataType: DataType.Double, value: i * 1.5 }),
                statusCode: StatusCodes.Good,
                sourceTimestamp: new Date(HISTORY_START + i * HISTORY_STEP_MS),
                serverTimestamp: new Date(HISTORY_START + i * HISTORY_STEP_MS),
            }));
        }
        const last = seeded[seeded.length - 1];
        const hist = ns.addVariable({
            componentOf: root, nodeId: sid("History"), browseName: "History", dataType: "Double",
            accessLevel: "CurrentRead | HistoryRead", userAccessLevel: "CurrentRead | HistoryRead",
            historizing: true,
            value: new Variant({ dataType: DataType.Double, value: last.value.value }),
        });
        addressSpace.installHistoricalDataNode(hist, { historian: new FixedHistorian(seeded) });
        info.nodes.History = sid("History");
        info.history = seeded.map((dv) => ({ sourceTimestamp: dv.sourceTimestamp.toISOString(), value: variantToJson(dv.value) }));
    }

    // A second historizing variable with many stored values, for paged reads; its own node, so what
    // other tests read of History stays as it is.
    {
        const seeded = [];
        for (let i = 0; i < LARGE_HISTORY_COUNT; ++i) {
            const at = new Date(LARGE_HISTORY_START + i * LARGE_HISTORY_STEP_MS);
            seeded.push(new DataValue({
                value: new Variant({ dataType: DataType.Double, value: Math.round((50 + 40 * Math.sin(i / 100)) * 1000) / 1000 }),
                statusCode: StatusCodes.Good,
                sourceTimestamp: at,
                serverTimestamp: at,
            }));
        }
        const large = ns.addVariable({
            componentOf: root, nodeId: sid("HistoryLarge"), browseName: "HistoryLarge", dataType: "Double",
            accessLevel: "CurrentRead | HistoryRead", userAccessLevel: "CurrentRead | HistoryRead",
            historizing: true,
            value: new Variant({ dataType: DataType.Double, value: seeded[seeded.length - 1].value.value }),
        });
        addressSpace.installHistoricalDataNode(large, { historian: new FixedHistorian(seeded) });
        info.nodes.HistoryLarge = sid("HistoryLarge");
        info.historyLarge = {
            start: new Date(LARGE_HISTORY_START).toISOString(),
            stepMs: LARGE_HISTORY_STEP_MS,
            count: LARGE_HISTORY_COUNT,
        };
    }

    // Events: a custom event type, an event source under Server, periodic events and a method.
    const eventType = addressSpace.findEventType("InteropEventType", nsIndex);
    const source = ns.addObject({
        organizedBy: root, browseName: "EventSource", nodeId: sid("EventSource"),
        eventSourceOf: addressSpace.rootFolder.objects.server, eventNotifier: 1,
    });
    info.nodes.EventType = eventType.nodeId.toString();
    info.nodes.EventSource = sid("EventSource");
    info.eventIntervalMs = opts.eventInterval;
    let sequence = 0;
    const raise = (severity, message) => {
        sequence = (sequence + 1) >>> 0;
        source.raiseEvent(eventType, {
            severity: { dataType: DataType.UInt16, value: severity },
            message: { dataType: DataType.LocalizedText, value: { text: message } },
            sequence: { dataType: DataType.UInt32, value: sequence },
        });
    };
    const severities = [100, 300, 500, 700, 900];
    const eventTimer = setInterval(() => {
        const severity = severities[sequence % severities.length];
        raise(severity, `Periodic event ${sequence + 1} (severity ${severity})`);
    }, opts.eventInterval);

    // Methods.
    const methods = ns.addObject({ organizedBy: root, browseName: "Methods", nodeId: sid("Methods") });
    info.nodes.Methods = sid("Methods");
    const arg = (name, dataType, description) => ({ name, dataType, valueRank: -1, description: { text: description } });
    const add = ns.addMethod(methods, {
        nodeId: sid("Methods.Add"), browseName: "Add",
        inputArguments: [arg("a", DataType.Double, "first addend"), arg("b", DataType.Double, "second addend")],
        outputArguments: [arg("sum", DataType.Double, "a + b")],
    });
    add.bindMethod(async (inputs, _context) => ({
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.Double, value: inputs[0].value + inputs[1].value }],
    }));
    const echo = ns.addMethod(methods, {
        nodeId: sid("Methods.Echo"), browseName: "Echo",
        inputArguments: [arg("text", DataType.String, "text to return")],
        outputArguments: [arg("text", DataType.String, "the same text")],
    });
    echo.bindMethod(async (inputs, _context) => ({
        statusCode: StatusCodes.Good,
        outputArguments: [{ dataType: DataType.String, value: inputs[0].value }],
    }));
    const failing = ns.addMethod(methods, { nodeId: sid("Methods.Fail"), browseName: "Fail", inputArguments: [], outputArguments: [] });
    failing.bindMethod(async (_inputs, _context) => ({ statusCode: FAIL_STATUS }));
    const raiseMethod = ns.addMethod(methods, {
        nodeId: sid("Methods.RaiseEvent"), browseName: "RaiseEvent",
        inputArguments: [arg("severity", DataType.UInt16, "event severity 1..1000"), arg("message", DataType.String, "event message")],
        outputArguments: [],
    });
    raiseMethod.bindMethod(async (inputs, _context) => {
        const severity = inputs[0].value;
        if (severity < 1 || severity > 1000) return { statusCode: StatusCodes.BadOutOfRange };
        raise(severity, inputs[1].value);
        return { statusCode: StatusCodes.Good };
    });
    // A method whose argument is a server structure: its signature needs the server's type definitions.
    const store = ns.addMethod(methods, {
        nodeId: sid("Methods.Store"), browseName: "Store",
        inputArguments: [arg("record", addressSpace.findDataType("InteropRecord", nsIndex).nodeId, "record to keep")],
        outputArguments: [],
    });
    store.bindMethod(async (_inputs, _context) => ({ statusCode: StatusCodes.Good }));
    for (const m of ["Add", "Echo", "Fail", "RaiseEvent", "Store"]) info.nodes[`Methods.${m}`] = sid(`Methods.${m}`);
    info.failStatus = { code: FAIL_STATUS.value, name: FAIL_STATUS.name };

    return { info, nsIndex, timers: [counterTimer, eventTimer] };
}

// ---------------------------------------------------------------------------------------------
// start-up

function writeFileAtomic(file, text) {
    const tmp = `${file}.tmp-${process.pid}`;
    const fd = fs.openSync(tmp, "w", 0o600);
    try {
        fs.writeSync(fd, text);
        fs.fsyncSync(fd);
    } finally {
        fs.closeSync(fd);
    }
    fs.renameSync(tmp, file);
}

async function makeUserIdentityCertificate(folder) {
    // An X.509 user identity for the tests (its own key pair, separate from the server's).
    const certificate = path.join(folder, "own", "certs", "user_certificate.pem");
    const cm = new OPCUACertificateManager({ rootFolder: folder, disableFileWatchers: true });
    await cm.initialize();
    if (!fs.existsSync(certificate)) {
        await cm.createSelfSignedCertificate({
            outputFile: certificate,
            subject: "/CN=interop-user/O=Zenk Orvel tests",
            applicationUri: "urn:zenk-orvel:interop:user",
            dns: [],
            startDate: new Date(Date.now() - 24 * 3600 * 1000),
            validity: 3650,
        });
    }
    await cm.dispose();
    return { certificate, privateKey: cm.privateKey };
}

// The server's own certificate, made once per PKI folder: its subject alternative names hold the
// loopback names the tests connect with, so host-name checks of a client pass.
async function ensureServerCertificate(cm, host) {
    const certificateFile = path.join(cm.rootDir, "own", "certs", "server_certificate.pem");
    if (!fs.existsSync(certificateFile)) {
        await cm.createSelfSignedCertificate({
            outputFile: certificateFile,
            subject: "/CN=Zenk Orvel interop fixture/O=Zenk Orvel tests",
            applicationUri: APPLICATION_URI,
            dns: ["localhost", os.hostname()],
            ip: [...new Set(["127.0.0.1", host].filter((h) => net.isIP(h)))],
            startDate: new Date(Date.now() - 24 * 3600 * 1000),
            validity: 3650,
        });
    }
    return { certificateFile, privateKeyFile: cm.privateKey };
}

async function startServer(opts, port) {
    fs.mkdirSync(opts.pki, { recursive: true });
    // Test fixture only: unknown client and user certificates are trusted on first sight so tests
    // need no trust-list set-up. Never do this outside a test peer.
    const serverCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(opts.pki, "server"),
        automaticallyAcceptUnknownCertificate: true,
        disableFileWatchers: true,
    });
    const userCertificateManager = new OPCUACertificateManager({
        rootFolder: path.join(opts.pki, "users"),
        automaticallyAcceptUnknownCertificate: true,
        disableFileWatchers: true,
    });
    await serverCertificateManager.initialize();
    const { certificateFile, privateKeyFile } = await ensureServerCertificate(serverCertificateManager, opts.host);
    const server = new OPCUAServer({
        port,
        certificateFile,
        privateKeyFile,
        host: opts.host,
        hostname: opts.host,
        nodesets: [nodesets.standard, path.join(here, "zenk-orvel-interop.NodeSet2.xml")],
        serverInfo: {
            applicationUri: APPLICATION_URI,
            productUri: "urn:zenk-orvel:interop",
            applicationName: { text: "Zenk Orvel interop fixture" },
        },
        buildInfo: { productName: "Zenk Orvel interop fixture", manufacturerName: "Zenk Orvel tests" },
        securityPolicies: POLICIES.map(([, p]) => p),
        securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
        allowAnonymous: true,
        userManager: {
            isValidUser: (userName, password) => USERS.some((u) => u.userName === userName && u.password === password),
        },
        serverCertificateManager,
        userCertificateManager,
        maxConnectionsPerEndpoint: 100,
        serverCapabilities: { maxSessions: 100, maxBrowseContinuationPoints: 10, maxHistoryContinuationPoints: 10 },
        isAuditing: false,
    });
    await server.initialize();
    if (opts.logRequests) {
        server.on("request", (request) => {
            const named = [...(request.nodesToRead ?? []), ...(request.nodesToWrite ?? [])].map((n) => n.nodeId);
            for (const call of request.methodsToCall ?? []) named.push(call.objectId, call.methodId);
            const ids = named.map((id) => id.toString()).join(" ");
            process.stderr.write(`request: ${request.constructor.name} ${ids}\n`);
        });
    }
    const built = buildAddressSpace(server, opts);
    await server.start();
    return { server, ...built };
}

async function main() {
    const opts = parseArgs(process.argv.slice(2));
    let started = null;
    for (let attempt = 0; !started; ++attempt) {
        const port = opts.port || (await freePort(opts.host));
        try {
            started = await startServer(opts, port);
            started.port = port;
        } catch (err) {
            const inUse = err && (err.code === "EADDRINUSE" || /EADDRINUSE/.test(String(err.message)));
            if (!inUse || opts.port || attempt >= 5) throw err;
        }
    }
    const { server, info, nsIndex, port, timers } = started;
    const userIdentity = await makeUserIdentityCertificate(path.join(opts.pki, "user-identity"));
    const endpointUrl = `opc.tcp://${opts.host}:${port}`;
    const document = {
        endpointUrl,
        host: opts.host,
        port,
        pid: process.pid,
        namespaceUri: NAMESPACE_URI,
        namespaceIndex: nsIndex,
        applicationUri: APPLICATION_URI,
        pkiFolder: opts.pki,
        serverCertificate: server.certificateFile,
        securityPolicies: POLICIES.map(([name, uri]) => ({ name, uri })),
        securityModes: ["None", "Sign", "SignAndEncrypt"],
        users: USERS,
        x509User: userIdentity,
        ...info,
    };
    if (opts.info) writeFileAtomic(opts.info, JSON.stringify(document, null, 2) + "\n");
    process.stdout.write(`opcua-server: listening on ${endpointUrl} (pid ${process.pid})\n`);

    let stopping = false;
    const stop = async (signal) => {
        if (stopping) return;
        stopping = true;
        for (const t of timers) clearInterval(t);
        if (opts.info) fs.rmSync(opts.info, { force: true });
        const guard = setTimeout(() => process.exit(0), 5000);
        guard.unref();
        try {
            await server.shutdown(0);
        } catch (err) {
            process.stderr.write(`opcua-server: shutdown after ${signal}: ${err}\n`);
        }
        process.exit(0);
    };
    process.on("SIGTERM", () => stop("SIGTERM"));
    process.on("SIGINT", () => stop("SIGINT"));
    if (opts.watchPid) {
        setInterval(() => {
            try {
                process.kill(opts.watchPid, 0);
            } catch (err) {
                if (err.code === "ESRCH") stop(`the end of process ${opts.watchPid}`);
            }
        }, 1000);
    }
}

main().catch((err) => {
    process.stderr.write(`opcua-server: ${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
});
