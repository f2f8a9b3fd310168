// node-opcua server with tight limits: secure channel tokens of --token-lifetime ms at most and --max-subscriptions
// subscriptions a session (more are refused with BadTooManySubscriptions), with s=Counter (UInt32, +1 every 100 ms)
// in its own namespace. Prints {"endpointUrl", "namespaceIndex"} on one line once it listens. SIGUSR2 shuts it down
// as an operator would: it announces the shutdown (ServerState Shutdown, SecondsTillShutdown, ShutdownReason) for
// 4 s, then closes and exits.
//   node limited-server.mjs --port N [--token-lifetime MS] [--max-subscriptions N]
import { DataType, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

let port = 0;
let tokenLifetime = 600000;
let maxSubscriptions = 100;
for (let i = 2; i < process.argv.length; i += 2) {
    if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);
    if (process.argv[i] === "--token-lifetime") tokenLifetime = Number(process.argv[i + 1]);
    if (process.argv[i] === "--max-subscriptions") maxSubscriptions = Number(process.argv[i + 1]);
}
const server = await createFixtureServer(port, {
    defaultSecureTokenLifetime: tokenLifetime,
    serverCapabilities: { maxSubscriptionsPerSession: maxSubscriptions },
});
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
let counter = 0;
const variable = ns.addVariable({
    organizedBy: addressSpace.rootFolder.objects,
    browseName: "Counter",
    nodeId: "s=Counter",
    dataType: "UInt32",
    value: new Variant({ dataType: DataType.UInt32, value: 0 }),
});
const timer = setInterval(() => {
    counter += 1;
    variable.setValueFromSource(new Variant({ dataType: DataType.UInt32, value: counter }));
}, 100);
await startFixtureServer(server, port, { namespaceIndex: ns.index }, () => clearInterval(timer));
process.on("SIGUSR2", async () => {
    clearInterval(timer);
    await server.shutdown(4000);
    process.exit(0);
});
