// node-opcua server that pages without end: every Browse that reaches one of its trap nodes answers an empty
// page with a continuation point, and every BrowseNext on such a point answers another empty page with one,
// until the client releases it. Prints {"endpointUrl", "namespaceIndex", "namespaceUri"} on one line once it
// listens.
//
//   node endless-paging-server.mjs <interopDir> <port>
//
// Nodes (ns = namespaceIndex, string ids):
//   s=Endless        folder; its forward references page without end (it organizes s=EndlessChild)
//   s=EndlessType    DataType, subtype of s=EndlessBase (a subtype of Int32); its inverse references page
//                    without end, so its supertypes cannot be browsed
//   s=EndlessValue   Int32 variable of DataType s=EndlessType, value 7
//   s=EndlessStats   String variable: JSON {"trapped", "browseNexts", "released", "open"}; "open" counts the
//                    endless continuation points the clients have not released
import { ContinuationPointManager, DataType, StatusCodes, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

// The first argument, this folder, is not needed since node-opcua resolves from here.
const [, portText] = process.argv.slice(2);

const stats = { trapped: 0, browseNexts: 0, released: 0 };
const open = new Set();
let next = 0;

// A page that reaches a trap node: a forward reference to EndlessChild (the folder's own browse) or an
// inverse one to EndlessBase (the supertype browse of EndlessType).
function isTrap(references) {
    return (references || []).some((r) => {
        const name = r.browseName && r.browseName.name;
        return (name === "EndlessChild" && r.isForward) || (name === "EndlessBase" && !r.isForward);
    });
}

const registerReferences = ContinuationPointManager.prototype.registerReferences;
ContinuationPointManager.prototype.registerReferences = function (maxElements, values, data) {
    if (!isTrap(values)) return registerReferences.call(this, maxElements, values, data);
    const point = Buffer.from(`endless-${++next}`);
    open.add(point.toString("hex"));
    stats.trapped++;
    return { statusCode: StatusCodes.Good, continuationPoint: point, values: [] };
};
const getNextReferences = ContinuationPointManager.prototype.getNextReferences;
ContinuationPointManager.prototype.getNextReferences = function (numValues, data) {
    const key = data && data.continuationPoint ? Buffer.from(data.continuationPoint).toString("hex") : "";
    if (!open.has(key)) return getNextReferences.call(this, numValues, data);
    if (data.releaseContinuationPoints) {
        open.delete(key);
        stats.released++;
        return { statusCode: StatusCodes.Good, continuationPoint: undefined, values: [] };
    }
    stats.browseNexts++;
    return { statusCode: StatusCodes.Good, continuationPoint: Buffer.from(data.continuationPoint), values: [] };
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
ns.addVariable({
    organizedBy: addressSpace.rootFolder.objects,
    browseName: "EndlessStats",
    nodeId: "s=EndlessStats",
    dataType: "String",
    minimumSamplingInterval: 10,
    value: {
        get: () => new Variant({ dataType: DataType.String, value: JSON.stringify({ ...stats, open: open.size }) }),
    },
});
await startFixtureServer(server, port, { namespaceIndex: ns.index, namespaceUri: ns.namespaceUri });
