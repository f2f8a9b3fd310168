// The PKI of a single-purpose fixture server: a folder of its own, never node-opcua's default one in the
// user's home (there a certificate made for another application URI makes node-opcua print warnings, and
// tests that start at the same time race to create it). The folder is ZO_FIXTURE_PKI, which the test harness
// sets to a folder of the fixture's own in the build tree, or else a new temporary folder.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// Server options for `new OPCUAServer`: its own and its user certificate managers, initialised, in the folder.
// OPCUACertificateManager is node-opcua's class, passed in by scripts that load node-opcua from elsewhere.
export async function fixturePkiOptions(OPCUACertificateManager) {
    const folder = process.env.ZO_FIXTURE_PKI || fs.mkdtempSync(path.join(os.tmpdir(), "zo-fixture-pki-"));
    fs.mkdirSync(folder, { recursive: true });
    // Test fixtures only: unknown client and user certificates are accepted on first sight.
    const manager = (name) =>
        new OPCUACertificateManager({
            rootFolder: path.join(folder, name),
            automaticallyAcceptUnknownCertificate: true,
            disableFileWatchers: true,
        });
    const serverCertificateManager = manager("server");
    const userCertificateManager = manager("users");
    await serverCertificateManager.initialize();
    await userCertificateManager.initialize();
    return { serverCertificateManager, userCertificateManager };
}
