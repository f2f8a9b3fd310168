// The start-up the single-purpose fixture servers share: a node-opcua server on 127.0.0.1 with the standard
// nodeset, anonymous access and a PKI of its own (fixture-pki.mjs), one ready line on stdout once it listens, and shutdown on SIGTERM.
// Importing this module sends everything else written to stdout to stderr: the test that starts a fixture
// reads the ready line and then closes its end of stdout.
import { OPCUACertificateManager, OPCUAServer, nodesets } from "node-opcua";
import { fixturePkiOptions } from "./fixture-pki.mjs";

const writeReadyLine = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

// An initialized server listening on `port` once started; `options` adds to or overrides the shared options.
export async function createFixtureServer(port, options = {}) {
    const server = new OPCUAServer({
        port,
        host: "127.0.0.1",
        hostname: "127.0.0.1",
        nodesets: [nodesets.standard],
        allowAnonymous: true,
        isAuditing: false,
        ...(await fixturePkiOptions(OPCUACertificateManager)),
        ...options,
    });
    await server.initialize();
    return server;
}

// Starts the server and prints {"endpointUrl", ...fields} on one line; on SIGTERM runs `onStop`, shuts the
// server down and exits.
export async function startFixtureServer(server, port, fields = {}, onStop = () => {}) {
    await server.start();
    writeReadyLine(JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${port}`, ...fields }) + "\n");
    process.on("SIGTERM", async () => {
        onStop();
        await server.shutdown(0);
        process.exit(0);
    });
}
