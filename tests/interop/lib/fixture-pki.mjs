// The PKI of a node-opcua fixture server or test client: a folder of its own, never node-opcua's default one in
// the user's home (there a certificate made for another application URI makes node-opcua print warnings, and
// tests that start at the same time race to create it). The folder is ZO_FIXTURE_PKI, which the test harness
// sets to a folder in the build tree that no other process uses at the same time (and removes), or else a new
// temporary folder that is removed when the process exits.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

let temporaryFolder = null;

function pkiFolder() {
    if (process.env.ZO_FIXTURE_PKI) {
        fs.mkdirSync(process.env.ZO_FIXTURE_PKI, { recursive: true });
        return process.env.ZO_FIXTURE_PKI;
    }
    if (!temporaryFolder) {
        const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zo-fixture-pki-"));
        temporaryFolder = folder;
        process.once("exit", () => fs.rmSync(folder, { recursive: true, force: true }));
        // A signal nobody else handles would end the process without "exit": end it through exit instead.
        for (const [signal, number] of [["SIGTERM", 15], ["SIGINT", 2], ["SIGHUP", 1]]) {
            process.once(signal, () => {
                if (process.listenerCount(signal) === 0) process.exit(128 + number);
            });
        }
    }
    return temporaryFolder;
}

// A certificate manager in the folder's subfolder `name`, initialised. Test peers only: unknown certificates
// (the clients', the users', the servers' under test) are accepted on first sight.
async function manager(OPCUACertificateManager, name) {
    const m = new OPCUACertificateManager({
        rootFolder: path.join(pkiFolder(), name),
        automaticallyAcceptUnknownCertificate: true,
        disableFileWatchers: true,
    });
    await m.initialize();
    return m;
}

// Server options for `new OPCUAServer`: its own and its user certificate managers.
// OPCUACertificateManager is node-opcua's class, passed in by scripts that load node-opcua from elsewhere.
export async function fixturePkiOptions(OPCUACertificateManager) {
    return {
        serverCertificateManager: await manager(OPCUACertificateManager, "server"),
        userCertificateManager: await manager(OPCUACertificateManager, "users"),
    };
}

// Client options for `OPCUAClient.create`: its certificate manager, which also holds the client's own certificate.
export async function fixtureClientPkiOptions(OPCUACertificateManager) {
    return { clientCertificateManager: await manager(OPCUACertificateManager, "client") };
}
