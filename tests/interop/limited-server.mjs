// node-opcua server with tight limits: secure channel tokens of --token-lifetime ms at most and --max-subscriptions
// subscriptions a session (more are refused with BadTooManySubscriptions), with s=Counter (UInt32, +1 every 100 ms)
// and s=Quiet (UInt32, never changes) in its own namespace. Publishing can be made to misbehave:
// - --max-publish-requests N: a session's server keeps at most N Publish requests (the oldest of more is answered
//   BadTooManyPublishRequests).
// - --withhold-every N: every NotificationMessage whose sequence number is a multiple of N goes out as a keep-alive
//   instead (the message stays in the retransmission queue); --withheld says what Republish then gets: "kept"
//   (default) the message, "unavailable" BadMessageNotAvailable although the number is listed as available,
//   "unlisted" BadMessageNotAvailable and the number is left out of availableSequenceNumbers.
// - --no-subscription-from MS --no-subscription-for MS: in that window after the first subscription's creation every
//   Publish is answered BadNoSubscription (the subscriptions stay on the server).
// - --renumber-after MS: from that time after the first subscription's creation, sequence numbers go out counted
//   anew from 1 (a server that numbers anew; its own numbering goes on underneath).
// s=Stats.Publish, s=Stats.Republish, s=Stats.Withheld, s=Stats.TooMany, s=Stats.NoSubscription and
// s=Stats.Renumbered (UInt32) count Publish and Republish requests received, the messages withheld, the answers
// BadTooManyPublishRequests and BadNoSubscription, and the notification messages given other numbers. Prints
// {"endpointUrl", "namespaceIndex"} on one line once it listens. SIGUSR2 shuts it down as an operator would: it
// announces the shutdown (ServerState Shutdown, SecondsTillShutdown, ShutdownReason) for 4 s, then closes and exits.
//   node limited-server.mjs --port N [--token-lifetime MS] [--max-subscriptions N] [options above]
import { DataType, NotificationMessage, StatusCodes, Variant } from "node-opcua";
import { createFixtureServer, startFixtureServer } from "./lib/fixture-server.mjs";

const options = {
    port: 0,
    tokenLifetime: 600000,
    maxSubscriptions: 100,
    maxPublishRequests: 0,
    withholdEvery: 0,
    withheld: "kept",
    noSubscriptionFrom: 0,
    noSubscriptionFor: 0,
    renumberAfter: 0,
};
const names = {
    "--port": "port",
    "--token-lifetime": "tokenLifetime",
    "--max-subscriptions": "maxSubscriptions",
    "--max-publish-requests": "maxPublishRequests",
    "--withhold-every": "withholdEvery",
    "--withheld": "withheld",
    "--no-subscription-from": "noSubscriptionFrom",
    "--no-subscription-for": "noSubscriptionFor",
    "--renumber-after": "renumberAfter",
};
for (let i = 2; i + 1 < process.argv.length; i += 2) {
    const name = names[process.argv[i]];
    if (!name) throw new Error(`unknown option ${process.argv[i]}`);
    options[name] = name === "withheld" ? process.argv[i + 1] : Number(process.argv[i + 1]);
}
const server = await createFixtureServer(options.port, {
    defaultSecureTokenLifetime: options.tokenLifetime,
    serverCapabilities: { maxSubscriptionsPerSession: options.maxSubscriptions },
});
const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const uint32 = (name, value) =>
    ns.addVariable({
        organizedBy: addressSpace.rootFolder.objects,
        browseName: name,
        nodeId: `s=${name}`,
        dataType: "UInt32",
        value: new Variant({ dataType: DataType.UInt32, value }),
    });
const setUInt32 = (variable, value) => variable.setValueFromSource(new Variant({ dataType: DataType.UInt32, value }));
let counter = 0;
const variable = uint32("Counter", 0);
uint32("Quiet", 7);
const stats = { publish: 0, republish: 0, withheld: 0, tooMany: 0, noSubscription: 0, renumbered: 0 };
const statsVariables = {
    publish: uint32("Stats.Publish", 0),
    republish: uint32("Stats.Republish", 0),
    withheld: uint32("Stats.Withheld", 0),
    tooMany: uint32("Stats.TooMany", 0),
    noSubscription: uint32("Stats.NoSubscription", 0),
    renumbered: uint32("Stats.Renumbered", 0),
};
const count = (name) => setUInt32(statsVariables[name], ++stats[name]);
const timer = setInterval(() => {
    counter += 1;
    setUInt32(variable, counter);
}, 100);

if (options.maxPublishRequests > 0) {
    server.on("create_session", (session) => {
        session.publishEngine.maxPublishRequestInQueue = options.maxPublishRequests;
    });
}
// The misbehaviour windows count from the first subscription's creation, whenever a client gets that far.
let subscribedAt = null;
const sinceSubscribed = () => (subscribedAt === null ? -1 : Date.now() - subscribedAt);
const noSubscriptionNow = () => {
    const t = sinceSubscribed();
    return options.noSubscriptionFor > 0 && t >= options.noSubscriptionFrom &&
        t < options.noSubscriptionFrom + options.noSubscriptionFor;
};
// The own number before the first renumbered message, once renumbering began.
let renumberBase = null;
const renumber = (response) => {
    if (options.renumberAfter <= 0 || sinceSubscribed() < options.renumberAfter) return;
    const message = response.notificationMessage;
    if (!message || !message.sequenceNumber) return;
    if (renumberBase === null) renumberBase = message.sequenceNumber - 1;
    response.notificationMessage = new NotificationMessage({
        sequenceNumber: message.sequenceNumber - renumberBase,
        publishTime: message.publishTime,
        notificationData: message.notificationData,
    });
    response.availableSequenceNumbers = (response.availableSequenceNumbers || [])
        .filter((n) => n > renumberBase)
        .map((n) => n - renumberBase);
    if (renumberBase > 0 && message.notificationData && message.notificationData.length > 0) count("renumbered");
};
const withholds = (sequenceNumber) => options.withholdEvery > 0 && sequenceNumber % options.withholdEvery === 0;
server.on("request", (request) => {
    const type = request.constructor.name;
    if (type === "PublishRequest") count("publish");
    if (type === "RepublishRequest") count("republish");
});
server.on("response", (response) => {
    const type = response.constructor.name;
    if (response.responseHeader.serviceResult === StatusCodes.BadTooManyPublishRequests) count("tooMany");
    if (type === "CreateSubscriptionResponse" && subscribedAt === null &&
        response.responseHeader.serviceResult.value === StatusCodes.Good.value)
        subscribedAt = Date.now();
    if (type === "PublishResponse") {
        if (noSubscriptionNow()) {
            response.responseHeader.serviceResult = StatusCodes.BadNoSubscription;
            count("noSubscription");
            return;
        }
        renumber(response);
        if (options.withheld === "unlisted" && response.availableSequenceNumbers)
            response.availableSequenceNumbers = response.availableSequenceNumbers.filter((n) => !withholds(n));
        const message = response.notificationMessage;
        if (!message || !message.notificationData || message.notificationData.length === 0) return;
        if (!withholds(message.sequenceNumber)) return;
        // A new object: the one in the retransmission queue keeps its data for Republish.
        response.notificationMessage = new NotificationMessage({
            sequenceNumber: message.sequenceNumber,
            publishTime: message.publishTime,
            notificationData: [],
        });
        count("withheld");
    } else if (type === "RepublishResponse" && options.withheld !== "kept") {
        response.responseHeader.serviceResult = StatusCodes.BadMessageNotAvailable;
        response.notificationMessage = new NotificationMessage({});
    }
});
await startFixtureServer(server, options.port, { namespaceIndex: ns.index }, () => clearInterval(timer));
process.on("SIGUSR2", async () => {
    clearInterval(timer);
    await server.shutdown(4000);
    process.exit(0);
});
