// Runs the page scripts in Node with a fake window and host, and prints what the page would see as JSON.
//   node page_scripts_check.mjs <shim.js> <bootstrap.js> <art.js>
import fs from "node:fs";
import vm from "node:vm";

const [shimFile, bootstrapFile, artFile] = process.argv.slice(2);
const posted = [];
const listeners = {};
const window = {
    zenkHost: { postMessage: (text) => posted.push(JSON.parse(text)) },
    addEventListener: (name, fn) => (listeners[name] = (listeners[name] ?? 0) + 1),
};
const context = vm.createContext({ window, queueMicrotask, atob, TextDecoder, Uint8Array, JSON, Object, Error });
for (const file of [shimFile, bootstrapFile, bootstrapFile, artFile]) vm.runInContext(fs.readFileSync(file, "utf8"), context);

const out = { view: window.zenkView, platform: window.zenkPlatform, handleBase: window.zenkBridge.handleBase };
out.errorListeners = listeners.error;
out.bridgeFrozen = Object.isFrozen(window.zenkBridge);
out.artFrozen = Object.isFrozen(window.zenkArt);
out.art = window.zenkArt;
window.zenkBridge.sendCommand({ handle: 1, command: "connect" });
out.posted = posted;
for (let i = 0; i < 130; i++) window.__zenkNativeReceive(JSON.stringify({ kind: "notification", payload: [{ n: i }] }));
await new Promise((resolve) => setTimeout(resolve, 10));
const received = [];
window.zenkBridge.onNotification((payload) => received.push(payload[0].n));
out.notifications = { count: received.length, first: received[0], last: received.at(-1) };
process.stdout.write(JSON.stringify(out) + "\n");
