// Reads data-type definitions and values from the node-opcua fixture server and prints each in the
// OPC UA binary encoding, as node-opcua's own encoder writes it: one JSON document
// { "<name>": "<hex>", ... }. Definitions are the DataTypeDefinition attribute's structure alone,
// values the Variant of the Value attribute.
//
//   node test_runtime_fixture.mjs --endpoint URL [--pki DIR] name=attribute:nodeId ...
// attribute is "definition" or "value".
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'interop', 'package.json'));
const ua = await import(pathToFileURL(require.resolve('node-opcua')).href);
const { AttributeIds, BinaryStream, MessageSecurityMode, OPCUACertificateManager, OPCUAClient, SecurityPolicy } = ua;
const { fixtureClientPkiOptions } = await import(new URL('../interop/lib/fixture-pki.mjs', import.meta.url).href);

const writeResult = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

const args = process.argv.slice(2);
let endpoint = null;
let pki = null;
const wanted = [];
for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--endpoint') endpoint = args[++i];
    else if (args[i] === '--pki') pki = args[++i];
    else {
        const m = /^([^=]+)=(definition|value):(.+)$/.exec(args[i]);
        if (!m) throw new Error(`bad argument ${args[i]}`);
        wanted.push({ name: m[1], attribute: m[2], nodeId: m[3] });
    }
}

function hexOf(obj) {
    const size = obj.binaryStoreSize ? obj.binaryStoreSize() : 65536;
    const stream = new BinaryStream(Buffer.alloc(size + 1024));
    obj.encode(stream);
    return stream.buffer.subarray(0, stream.length).toString('hex');
}

// Without --pki, the folder of lib/fixture-pki.mjs.
const { clientCertificateManager } = pki
    ? { clientCertificateManager: new OPCUACertificateManager({
          rootFolder: pki, automaticallyAcceptUnknownCertificate: true, disableFileWatchers: true,
      }) }
    : await fixtureClientPkiOptions(OPCUACertificateManager);
const client = OPCUAClient.create({
    applicationName: 'Zenk Orvel runtime type test',
    applicationUri: `urn:${os.hostname()}:zenk-orvel:runtime-types`,
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    clientCertificateManager,
});
const out = {};
let failed = null;
try {
    await client.connect(endpoint);
    const session = await client.createSession();
    for (const w of wanted) {
        const attributeId = w.attribute === 'definition' ? AttributeIds.DataTypeDefinition : AttributeIds.Value;
        const dv = await session.read({ nodeId: w.nodeId, attributeId });
        if (dv.statusCode.value !== 0) {
            out[w.name] = null;
            continue;
        }
        out[w.name] = hexOf(w.attribute === 'definition' ? dv.value.value : dv.value);
    }
    await session.close();
} catch (err) {
    failed = err && err.message ? err.message : String(err);
}
try {
    await client.disconnect();
} catch {
    // the result is decided
}
if (failed) {
    process.stderr.write(`test_runtime_fixture: ${failed}\n`);
    process.exit(1);
}
writeResult(JSON.stringify(out) + '\n', () => process.exit(0));
