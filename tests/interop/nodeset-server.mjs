// A node-opcua server with namespace 0 and the given NodeSet2 files, for browse comparisons and exports.
//
//   node nodeset-server.mjs --port N --pki DIR [--nodeset FILE]... [--undecodable] [--subtyped-values] [--empty-array]
// --undecodable adds, in the server's own namespace, the ObjectType UndecodableType with the properties
// Undecodable (a ByteString whose every Read answer the client cannot decode: its Variant type byte goes out
// as 0x3F, no built-in type) and Readable (Int32 42).
// --subtyped-values (with PA-DIM loaded) gives PA-DIM's PatMeasurandDescription and PatMatrixDescription
// declarations values of ChemicalSubstanceDataType, a structure whose PatDictionary field allows subtypes.
// --empty-array adds, in the server's own namespace, the ObjectType EmptyArrayType with the property Empty, an
// Int32 array without elements.
// Writes "listening" to standard output once the endpoint accepts connections; ends on SIGTERM.
import net from "node:net";
import path from "node:path";
import { DataType, MessageSecurityMode, OPCUACertificateManager, OPCUAServer, SecurityPolicy, Variant, VariantArrayType, nodesets } from "node-opcua";

const files = [nodesets.standard];
let port = 0;
let pki = "pki";
let undecodable = false;
let subtypedValues = false;
let emptyArray = false;
for (let i = 2; i < process.argv.length; i += 2) {
    const [key, value] = [process.argv[i], process.argv[i + 1]];
    if (key === "--undecodable") {
        undecodable = true;
        i -= 1;
    } else if (key === "--empty-array") {
        emptyArray = true;
        i -= 1;
    } else if (key === "--subtyped-values") {
        subtypedValues = true;
        i -= 1;
    } else if (key === "--port") port = Number(value);
    else if (key === "--pki") pki = value;
    else if (key === "--nodeset") files.push(value);
}
const serverCertificateManager = new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
await serverCertificateManager.initialize();
// X.509 user certificates would go to a folder in the user's home otherwise.
const userCertificateManager = new OPCUACertificateManager({ rootFolder: path.join(pki, "users"), automaticallyAcceptUnknownCertificate: true });
await userCertificateManager.initialize();
const server = new OPCUAServer({
    port,
    host: "127.0.0.1",
    nodeset_filename: files,
    serverCertificateManager,
    userCertificateManager,
    securityPolicies: [SecurityPolicy.None],
    securityModes: [MessageSecurityMode.None],
    allowAnonymous: true,
});
// The server is initialized once, before the first option that adds to it.
let initialized = false;
const initialize = async () => {
    if (!initialized) await server.initialize();
    initialized = true;
};
if (undecodable) {
    await initialize();
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const marker = Buffer.from("zenk-orvel:undecodable-value");
    const type = ns.addObjectType({ browseName: "UndecodableType", nodeId: "s=UndecodableType" });
    ns.addVariable({ propertyOf: type, browseName: "Undecodable", nodeId: "s=UndecodableType.Undecodable", dataType: "ByteString",
        modellingRule: "Mandatory", value: new Variant({ dataType: DataType.ByteString, value: marker }) });
    ns.addVariable({ propertyOf: type, browseName: "Readable", nodeId: "s=UndecodableType.Readable", dataType: "Int32",
        modellingRule: "Mandatory", value: new Variant({ dataType: DataType.Int32, value: 42 }) });
    // The encoded scalar ByteString: type byte 0x0F, Int32 length, bytes.
    const length = Buffer.alloc(4);
    length.writeInt32LE(marker.length);
    const encoded = Buffer.concat([Buffer.from([0x0f]), length, marker]);
    const write = net.Socket.prototype.write;
    net.Socket.prototype.write = function (data, ...rest) {
        if (Buffer.isBuffer(data)) {
            for (let at = data.indexOf(encoded); at >= 0; at = data.indexOf(encoded, at + 1)) {
                data = Buffer.from(data);
                data[at] = 0x3f;
            }
        }
        return write.call(this, data, ...rest);
    };
}
if (emptyArray) {
    await initialize();
    const ns = server.engine.addressSpace.getOwnNamespace();
    const type = ns.addObjectType({ browseName: "EmptyArrayType", nodeId: "s=EmptyArrayType" });
    ns.addVariable({ propertyOf: type, browseName: "Empty", nodeId: "s=EmptyArrayType.Empty", dataType: "Int32", valueRank: 1,
        arrayDimensions: [0], modellingRule: "Mandatory",
        value: new Variant({ dataType: DataType.Int32, arrayType: VariantArrayType.Array, value: new Int32Array(0) }) });
}
if (subtypedValues) {
    await initialize();
    const addressSpace = server.engine.addressSpace;
    const padim = addressSpace.getNamespaceIndex("http://opcfoundation.org/UA/PADIM/");
    const type = addressSpace.findNode(`ns=${padim};i=1275`);
    const substance = (dictionary, label, id) =>
        addressSpace.constructExtensionObject(type, {
            patDictionary: dictionary,
            label: { locale: "en", text: label },
            id: { locale: "en", text: id },
        });
    addressSpace.findNode(`ns=${padim};i=1563`).setValueFromSource(
        new Variant({ dataType: DataType.ExtensionObject, value: substance(0, "Water", "7732-18-5") }));
    addressSpace.findNode(`ns=${padim};i=1562`).setValueFromSource(
        new Variant({
            dataType: DataType.ExtensionObject,
            arrayType: VariantArrayType.Array,
            value: [substance(0, "Ethanol", "64-17-5"), substance(2, "Mash", "M-1")],
        }));
}
await server.start();
process.stdout.write("listening\n");
const stop = async () => {
    await server.shutdown(0);
    process.exit(0);
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
