// A relay in front of a server without security that fails the way networks and peers do, on command. It listens
// on --port and relays every connection to 127.0.0.1:--to; commands come one a line on its control port, each
// answered "ok" (or "unknown" for anything else) once it is in force:
//   halfOpen        the connections open now carry nothing more in either direction, and stay open
//   stallMidAnswer  the next message from the server reaches the client only in part, then nothing more
//   badToken        the next message from the server names a security token that the client was never given
//   delayPublish MS every Publish response is held MS ms while the other messages pass (0: none held); the
//                   sequence numbers of what reaches the client are renumbered to stay in order
//   joinCreateAnswer the next CreateMonitoredItems response, and what follows it, is held until a Publish
//                   response with notifications: all reach the client in one piece, read in one turn
//   delay MS        every byte takes MS ms longer each way, in order (0: none)
//   bandwidth BPS   each way carries at most BPS bytes a second, in pieces of 1 KiB (0: no limit)
//   swallow TYPE    requests whose type's binary encoding id is TYPE (CreateSession: 461) never reach the
//                   server (0: none swallowed)
//   err CODE TEXT   the connections open now get an ERR with the status code and the reason text (the rest of
//                   the line), as a server sends one, and are closed
// Connections opened after halfOpen or stallMidAnswer relay as before. Prints {"endpointUrl", "controlPort"} on
// one line once it listens; ends on SIGTERM.
//   node fault-relay.mjs --port N --to PORT
import fs from "node:fs";
import net from "node:net";

let port = 0;
let upstreamPort = 0;
for (let i = 2; i < process.argv.length; i += 2) {
    if (process.argv[i] === "--port") port = Number(process.argv[i + 1]);
    if (process.argv[i] === "--to") upstreamPort = Number(process.argv[i + 1]);
}

const PUBLISH_RESPONSE = 829; // PublishResponse_Encoding_DefaultBinary
const CREATE_ITEMS_RESPONSE = 754; // CreateMonitoredItemsResponse_Encoding_DefaultBinary
const connections = new Set();
let stallNext = false;
let corruptNext = false;
let publishDelayMs = 0;
let joinNextCreate = false;
let delayMs = 0;
let bytesPerSecond = 0;
let swallowType = 0;
const PIECE_BYTES = 1024;

// A writer to the socket through the link's delay and bandwidth; what it was given reaches the socket in order.
function shapedWriter(socket) {
    let releaseAt = 0;
    let queued = 0;
    return (data) => {
        if (delayMs === 0 && bytesPerSecond === 0 && queued === 0) {
            socket.write(data);
            return;
        }
        const pieceBytes = bytesPerSecond > 0 ? PIECE_BYTES : data.length;
        for (let offset = 0; offset < data.length; offset += pieceBytes) {
            const piece = Buffer.from(data.subarray(offset, offset + pieceBytes));
            const now = Date.now();
            releaseAt = Math.max(now + delayMs, releaseAt) + (bytesPerSecond > 0 ? (piece.length * 1000) / bytesPerSecond : 0);
            queued++;
            setTimeout(() => {
                queued--;
                if (!socket.destroyed) socket.write(piece);
            }, Math.max(0, Math.round(releaseAt - now)));
        }
    };
}

// The offset of the sequence number in a chunk of the secure conversation; -1 for HEL, ACK and ERR.
function sequenceOffset(chunk) {
    const type = chunk.toString("latin1", 0, 3);
    if (type === "MSG" || type === "CLO") return 16;
    if (type !== "OPN") return -1;
    let pos = 12; // header and channel id, then policy URI, sender certificate and thumbprint
    for (let i = 0; i < 3; i++) {
        const length = chunk.readInt32LE(pos);
        pos += 4 + Math.max(length, 0);
    }
    return pos;
}

// Whether the chunk is a message of the type (either way): a four-byte NodeId (0x01, namespace 0, UInt16 id) after the
// sequence header.
function isMessage(chunk, typeId) {
    return chunk.toString("latin1", 0, 3) === "MSG" && chunk.length >= 28 && chunk[24] === 0x01 && chunk[25] === 0 &&
        chunk.readUInt16LE(26) === typeId;
}

// Whether a Publish response carries notifications (a keep-alive carries none). Read up to the notification
// array of its NotificationMessage; a layout it does not know counts as carrying some.
function carriesNotifications(chunk) {
    let pos = 28 + 8 + 4 + 4; // headers and type id, then timestamp, request handle, service result
    if (chunk[pos++] !== 0) return true; // diagnostics
    const strings = chunk.readInt32LE(pos);
    pos += 4;
    for (let i = 0; i < strings; i++) pos += 4 + Math.max(chunk.readInt32LE(pos), 0);
    const idEncoding = chunk[pos] & 0x3f; // the additional header's type id: two- or four-byte NodeId
    if (idEncoding > 1) return true;
    pos += idEncoding === 0 ? 2 : 4;
    if (chunk[pos++] !== 0) return true; // the additional header has a body
    pos += 4; // subscription id
    pos += 4 + 4 * Math.max(chunk.readInt32LE(pos), 0); // available sequence numbers
    pos += 1 + 4 + 8; // more notifications, sequence number, publish time
    return chunk.readInt32LE(pos) > 0;
}

function relayConnection(client) {
    const upstream = net.connect(upstreamPort, "127.0.0.1");
    const link = { client, upstream, frozen: false, stalled: false };
    const toClient = shapedWriter(client);
    const toServer = shapedWriter(upstream);
    let pendingUp = Buffer.alloc(0);
    connections.add(link);
    let pending = Buffer.alloc(0);
    let nextSequence = -1;
    let held = null; // the chunks behind a held CreateMonitoredItems response, in order
    // Chunks reach the client in the order they are sent here, renumbered; several chunks in one write.
    const send = (...chunks) => {
        if (link.frozen || link.stalled) return;
        const ready = [];
        for (const chunk of chunks) {
            const part = prepare(chunk);
            if (part) ready.push(part);
            if (link.stalled) break;
        }
        if (ready.length) toClient(Buffer.concat(ready));
    };
    // The chunk as it goes to the client, or what part of it goes; null for nothing.
    const prepare = (chunk) => {
        const offset = sequenceOffset(chunk);
        if (offset >= 0) {
            if (nextSequence < 0) nextSequence = chunk.readUInt32LE(offset);
            chunk.writeUInt32LE(nextSequence >>> 0, offset);
            nextSequence = (nextSequence + 1) % 0x100000000;
        }
        if (corruptNext && chunk.toString("latin1", 0, 3) === "MSG") {
            corruptNext = false;
            chunk.writeUInt32LE((chunk.readUInt32LE(12) + 1000) >>> 0, 12);
        }
        if (stallNext && chunk.toString("latin1", 0, 3) === "MSG") {
            stallNext = false;
            link.stalled = true;
            return chunk.subarray(0, Math.floor(chunk.length / 2));
        }
        return chunk;
    };
    client.on("data", (data) => {
        if (link.frozen || link.stalled) return;
        pendingUp = Buffer.concat([pendingUp, data]);
        while (pendingUp.length >= 8) {
            const size = pendingUp.readUInt32LE(4);
            if (size < 8 || pendingUp.length < size) break;
            const chunk = Buffer.from(pendingUp.subarray(0, size));
            pendingUp = pendingUp.subarray(size);
            if (swallowType === 0 || !isMessage(chunk, swallowType)) toServer(chunk);
        }
    });
    upstream.on("data", (data) => {
        pending = Buffer.concat([pending, data]);
        while (pending.length >= 8) {
            const size = pending.readUInt32LE(4);
            if (size < 8 || pending.length < size) break;
            const chunk = Buffer.from(pending.subarray(0, size));
            pending = pending.subarray(size);
            if (joinNextCreate && isMessage(chunk, CREATE_ITEMS_RESPONSE)) {
                joinNextCreate = false;
                held = [chunk];
            } else if (held) {
                held.push(chunk);
                if (isMessage(chunk, PUBLISH_RESPONSE) && carriesNotifications(chunk)) {
                    send(...held);
                    held = null;
                }
            } else if (publishDelayMs > 0 && isMessage(chunk, PUBLISH_RESPONSE)) {
                setTimeout(() => send(chunk), publishDelayMs);
            } else {
                send(chunk);
            }
        }
    });
    const end = () => {
        connections.delete(link);
        client.destroy();
        upstream.destroy();
    };
    client.on("close", end);
    upstream.on("close", end);
    client.on("error", end);
    upstream.on("error", end);
}

// An ERR message: header, status code, reason as a String.
function errorMessage(code, reason) {
    const text = Buffer.from(reason, "utf8");
    const message = Buffer.alloc(16 + text.length);
    message.write("ERRF", 0, "latin1");
    message.writeUInt32LE(message.length, 4);
    message.writeUInt32LE(code >>> 0, 8);
    message.writeInt32LE(text.length, 12);
    text.copy(message, 16);
    return message;
}

function command(line) {
    const [name, argument] = line.trim().split(/\s+/);
    if (name === "err") {
        const reason = line.trim().split(/\s+/).slice(2).join(" ");
        for (const link of connections) {
            link.frozen = true;
            link.client.end(errorMessage(Number(argument), reason));
        }
    } else if (name === "halfOpen") {
        for (const link of connections) link.frozen = true;
    } else if (name === "stallMidAnswer") {
        stallNext = true;
    } else if (name === "badToken") {
        corruptNext = true;
    } else if (name === "joinCreateAnswer") {
        joinNextCreate = true;
    } else if (name === "delay") {
        delayMs = Number(argument) || 0;
    } else if (name === "bandwidth") {
        bytesPerSecond = Number(argument) || 0;
    } else if (name === "swallow") {
        swallowType = Number(argument) || 0;
    } else if (name === "delayPublish") {
        publishDelayMs = Number(argument) || 0;
    } else {
        return "unknown";
    }
    return "ok";
}

const listener = net.createServer(relayConnection);
await new Promise((resolve) => listener.listen(port, "127.0.0.1", resolve));
const control = net.createServer((socket) => {
    let text = "";
    socket.on("data", (data) => {
        text += data.toString("utf8");
        let newline;
        while ((newline = text.indexOf("\n")) >= 0) {
            const line = text.slice(0, newline);
            text = text.slice(newline + 1);
            socket.write(command(line) + "\n");
        }
    });
    socket.on("error", () => {});
});
await new Promise((resolve) => control.listen(0, "127.0.0.1", resolve));
fs.writeSync(1, JSON.stringify({ endpointUrl: `opc.tcp://127.0.0.1:${listener.address().port}`, controlPort: control.address().port }) + "\n");
process.on("SIGTERM", () => process.exit(0));
