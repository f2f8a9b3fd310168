// node-opcua server that pages without end: every Browse that reaches one of its trap nodes answers a page with
// a continuation point, and every BrowseNext on such a point answers another page with one, until the client
// releases it. The empty traps answer pages without references, the dripping traps pages of one reference each
// (the same one every time). With --hundreds N, besides, a folder whose pages hold 100 references each whatever
// the client asked, N in all. Prints {"endpointUrl", "namespaceIndex", "namespaceUri"} on one line once it
// listens.
//
//   node endless-paging-server.mjs <interopDir> <port> [--hundreds N]
//
// Nodes (ns = namespaceIndex, string ids):
//   s=Endless        folder; its forward references page without end (it organizes s=EndlessChild)
//   s=EndlessType    DataType, subtype of s=EndlessBase (a subtype of Int32); its inverse references page
//                    without end, so its supertypes cannot be browsed
//   s=EndlessValue   Int32 variable of DataType s=EndlessType, value 7
//   s=Dripping       folder; its forward references page without end, one reference (to s=DrippingChild) a page
//   s=Dripping.Method  method (no arguments) whose HasOptionalInputArgumentDescription references page without
//                    end, one reference (to s=DrippingArgument) a page
//   s=Hundreds       (with --hundreds N) folder of N children s=Hundreds.<i> (browse name Child<i>, i from 0), 100 a page; only
//                    its first child s=Hundreds.0 exists as a node
//   s=EndlessStats   String variable: JSON {"trapped", "browseNexts", "released", "open"}; "open" counts the
//                    endless continuation points the clients have not released
// The same JSON is in stats.json beside the fixture's PKI folder (ZO_FIXTURE_PKI), written anew at every change, so
// a test can look at it as often as it likes without a client of its own.
import { renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import {
    ContinuationPointManager,
    DataType,
    QualifiedName,
    ReferenceDescription,
    StatusCodes,
    Variant,
    coerceExpandedNodeId,
} from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

// The first argument, this folder, is not needed since node-opcua resolves from here.
const [, portText, ...options] = process.argv.slice(2);
const hundredsIndex = options.indexOf("--hundreds");
const HUNDREDS = hundredsIndex >= 0 ? Number(options[hundredsIndex + 1]) : 0;
const HUNDREDS_PAGE = 100;

const stats = { trapped: 0, browseNexts: 0, released: 0 };
let next = 0;
const statsFile = process.env.ZO_FIXTURE_PKI ? join(dirname(process.env.ZO_FIXTURE_PKI), "stats.json") : "";
const statsText = () => JSON.stringify({ ...stats, open: open.size });
function statsChanged() {
    if (!statsFile) return;
    writeFileSync(`${statsFile}.tmp`, statsText());
    renameSync(`${statsFile}.tmp`, statsFile);
}

// A page that reaches a trap node: a forward reference to EndlessChild (the folder's own browse) or an
// inverse one to EndlessBase (the supertype browse of EndlessType) traps with empty pages; a forward reference to
// DrippingChild or DrippingArgument traps with pages of that one reference. Answers the page to repeat, or null.
function trapPage(references) {
    for (const r of references || []) {
        const name = r.browseName && r.browseName.name;
        if ((name === "EndlessChild" && r.isForward) || (name === "EndlessBase" && !r.isForward)) return [];
        if ((name === "DrippingChild" || name === "DrippingArgument") && r.isForward) return [r];
    }
    return null;
}

// The references of the Hundreds folder from `first` on, at most one page, made like its one real child's.
function hundredsPage(model, first) {
    const page = [];
    for (let i = first; i < Math.min(first + HUNDREDS_PAGE, HUNDREDS); i++)
        page.push(
            new ReferenceDescription({
                referenceTypeId: model.referenceTypeId,
                isForward: true,
                nodeId: coerceExpandedNodeId(`ns=${model.nodeId.namespace};s=Hundreds.${i}`),
                browseName: new QualifiedName({ namespaceIndex: model.browseName.namespaceIndex, name: `Child${i}` }),
                displayName: { text: `Child${i}` },
                nodeClass: model.nodeClass,
                typeDefinition: model.typeDefinition,
            }),
        );
    return page;
}

// continuation point (hex) -> the page every BrowseNext on it answers
const open = new Map();
// continuation point (hex) of the Hundreds folder -> {model, next}
const hundreds = new Map();
const registerReferences = ContinuationPointManager.prototype.registerReferences;
ContinuationPointManager.prototype.registerReferences = function (maxElements, values, data) {
    const model = (values || []).find((r) => r.isForward && r.browseName && r.browseName.name === "Child0");
    if (model) {
        const point = Buffer.from(`hundreds-${++next}`);
        hundreds.set(point.toString("hex"), { model, next: HUNDREDS_PAGE });
        return { statusCode: StatusCodes.Good, continuationPoint: point, values: hundredsPage(model, 0) };
    }
    const page = trapPage(values);
    if (!page) return registerReferences.call(this, maxElements, values, data);
    const point = Buffer.from(`endless-${++next}`);
    open.set(point.toString("hex"), page);
    stats.trapped++;
    statsChanged();
    return { statusCode: StatusCodes.Good, continuationPoint: point, values: page };
};
const getNextReferences = ContinuationPointManager.prototype.getNextReferences;
ContinuationPointManager.prototype.getNextReferences = function (numValues, data) {
    const key = data && data.continuationPoint ? Buffer.from(data.continuationPoint).toString("hex") : "";
    const paging = hundreds.get(key);
    if (paging) {
        const values = data.releaseContinuationPoints ? [] : hundredsPage(paging.model, paging.next);
        paging.next += HUNDREDS_PAGE;
        const done = data.releaseContinuationPoints || paging.next >= HUNDREDS;
        if (done) hundreds.delete(key);
        return { statusCode: StatusCodes.Good, continuationPoint: done ? undefined : Buffer.from(data.continuationPoint), values };
    }
    if (!open.has(key)) return getNextReferences.call(this, numValues, data);
    if (data.releaseContinuationPoints) {
        open.delete(key);
        stats.released++;
        statsChanged();
        return { statusCode: StatusCodes.Good, continuationPoint: undefined, values: [] };
    }
    stats.browseNexts++;
    statsChanged();
    return { statusCode: StatusCodes.Good, continuationPoint: Buffer.from(data.continuationPoint), values: open.get(key) };
};

const port = Number(portText);
const server = await createFixtureServer(port, { serverCapabilities: { maxSessions: 10 } });
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const folder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Endless", nodeId: "s=Endless" });
ns.addObject({ organizedBy: folder, browseName: "EndlessChild", nodeId: "s=EndlessChild" });
const base = ns.createDataType({ browseName: "EndlessBase", nodeId: "s=EndlessBase", isAbstract: false, subtypeOf: "Int32" });
const type = ns.createDataType({ browseName: "EndlessType", nodeId: "s=EndlessType", isAbstract: false, subtypeOf: base });
ns.addVariable({
    componentOf: folder,
    browseName: "EndlessValue",
    nodeId: "s=EndlessValue",
    dataType: type,
    value: new Variant({ dataType: DataType.Int32, value: 7 }),
});
const dripping = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Dripping", nodeId: "s=Dripping" });
ns.addObject({ organizedBy: dripping, browseName: "DrippingChild", nodeId: "s=DrippingChild" });
const method = ns.addMethod(dripping, { browseName: "DrippingMethod", nodeId: "s=Dripping.Method" });
method.bindMethod((inputs, context, callback) => callback(null, { statusCode: StatusCodes.Good, outputArguments: [] }));
const argument = ns.addObject({ componentOf: dripping, browseName: "DrippingArgument", nodeId: "s=DrippingArgument" });
method.addReference({ referenceType: "HasOptionalInputArgumentDescription", nodeId: argument.nodeId });
if (HUNDREDS > 0) {
    const hundredsFolder = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Hundreds", nodeId: "s=Hundreds" });
    ns.addObject({ organizedBy: hundredsFolder, browseName: "Child0", nodeId: "s=Hundreds.0" });
}
ns.addVariable({
    organizedBy: addressSpace.rootFolder.objects,
    browseName: "EndlessStats",
    nodeId: "s=EndlessStats",
    dataType: "String",
    minimumSamplingInterval: 10,
    value: {
        get: () => new Variant({ dataType: DataType.String, value: statsText() }),
    },
});
await startFixtureServer(server, port, { namespaceIndex: ns.index, namespaceUri: ns.namespaceUri });
