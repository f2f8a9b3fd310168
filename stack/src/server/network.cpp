// The server's network side: listeners on the configured URLs, one secure channel per accepted
// connection, decoding of requests and dispatch to the session, discovery and service handlers.
#include "server/server_internal.hpp"

#include "channel/SecureChannel.hpp"
#include "encoding/binary_common.hpp"

#include <ua/encoding_binary.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace ua::server {

// Accepts TCP connections for the server, wraps each in a Channel and turns the messages it
// delivers into responses or faults. networkStart opens the listeners; their events arrive in
// connectionCallback, which builds a Channel and makes its SecureChannel the context of the
// connection. Message bodies then reach handleMessage, which picks the service, checks the session
// and either answers through sendPendingResponse or parks a PendingResponse on the channel until
// the service finishes. Network holds the state these steps share. networkHousekeeping closes
// channels that stall, networkStop closes listeners and channels, and networkFree releases the
// rest.
struct Channel {
    UA_Server *server = nullptr;
    std::unique_ptr<ua::SecureChannel> sc;
    // Responses still owed by services that did not finish at once. The list does not own them:
    // channelClosed only nulls each record's channel, and sendPendingResponse frees the record
    // later, so a deferred service must still finish its answer after the channel is gone.
    std::vector<PendingResponse *> pending;
    // Set to false by channelClosed and not set again. From then on sendResponse drops what it is
    // given, even while the object still exists.
    bool open = true;
    UA_UInt64 acceptOrder = 0;    // smaller: accepted earlier
    UA_DateTime waitingSince = 0; // monotonic: accept, ACK, or the last time an activated session was seen
};

struct Network {
    // Read requests are decoded into it (a request of another type, or one decoded while it is in use,
    // goes to the heap).
    ua::binary_detail::BumpArena requestArena;
    bool requestArenaBusy = false;
    UA_ConnectionManager *cm = nullptr;
    std::vector<uintptr_t> listeners;
    // Owns the channels. The key is the same pointer as the value, so onClosed can erase its
    // channel knowing nothing but the raw pointer.
    std::unordered_map<Channel *, std::unique_ptr<Channel>> channels;
    std::vector<UA_UInt16> listenPorts;
    // Incremented before use, so the first connection gets 1. It breaks ties in makeRoom.
    UA_UInt64 accepted = 0;
    // While set, connectionCallback closes newly established connections instead of giving them a
    // channel. networkStart clears it.
    bool stopping = false;
};

namespace {

// The ERR message of a connection refused before it got a channel.
constexpr char kRefusedReason[] = "Every channel is in use";

// True as soon as closing has begun, not only when it is complete. So makeRoom does not count a
// channel it has just closed, and networkHousekeeping does not close one twice.
bool channelClosing(const Channel *ch) {
    if (!ch->open || !ch->sc) return true;
    const UA_SecureChannelState st = ch->sc->state();
    return st == UA_SECURECHANNELSTATE_CLOSING || st == UA_SECURECHANNELSTATE_CLOSED;
}

// Channels that carry an activated session.
std::unordered_set<const Channel *> channelsInUse(UA_Server *server) {
    // Collected in one pass over the sessions, so callers can test each channel with a lookup. A
    // session that was created but not yet activated does not protect its channel.
    std::unordered_set<const Channel *> used;
    for (auto &kv : server->sessions)
        if (kv.second->activated && kv.second->channel) used.insert(kv.second->channel);
    return used;
}

// Sends ERR with the status and closes a connection that has no channel.
void refuseConnection(UA_ConnectionManager *cm, uintptr_t connectionId, UA_StatusCode status, const char *reason) {
    const size_t reasonLen = std::strlen(reason);
    // An ERR message is an 8 byte header (type, chunk flag, total size), then the status and the
    // length of the reason with 4 bytes each, then the text. With the 23 characters of
    // kRefusedReason that makes 8 + 4 + 4 + 23 = 39 bytes.
    const size_t total = 8 + 4 + 4 + reasonLen;
    UA_ByteString buf = UA_BYTESTRING_NULL;
    if (cm->allocNetworkBuffer(cm, connectionId, &buf, total) == UA_STATUSCODE_GOOD) {
        // Writes the low byte first whatever the byte order of the host, as the binary protocol
        // requires: 39 goes out as 27 00 00 00 in hex.
        auto putU32 = [](UA_Byte *p, UA_UInt32 v) {
            for (int i = 0; i < 4; i++) p[i] = static_cast<UA_Byte>(v >> (8 * i));
        };
        std::memcpy(buf.data, "ERRF", 4);
        putU32(buf.data + 4, static_cast<UA_UInt32>(total));
        putU32(buf.data + 8, status);
        putU32(buf.data + 12, static_cast<UA_UInt32>(reasonLen));
        std::memcpy(buf.data + 16, reason, reasonLen);
        buf.length = total;
        cm->sendWithConnection(cm, connectionId, &UA_KEYVALUEMAP_NULL, &buf);
    }
    cm->closeConnection(cm, connectionId);
}

// Makes room for a new connection when every slot is taken. Of the channels without an activated
// session, the oldest connection that never sent a byte is closed, else the one that has been silent
// longest: a client in the middle of its handshake outlives a burst of idle connections that arrive
// after it. False when every channel carries an activated session.
bool makeRoom(UA_Server *server) {
    Network *net = server->network;
    size_t live = 0;
    // A closing channel keeps its place in the map until onClosed erases it, so the size of the
    // map would overstate the load. With maxSecureChannels 3 and three entries of which one is
    // closing, live is 2 and nothing has to go.
    for (auto &kv : net->channels) live += channelClosing(kv.first) ? 0 : 1;
    if (live < server->config.maxSecureChannels) return true;
    const auto used = channelsInUse(server);
    Channel *oldest = nullptr;
    for (auto &kv : net->channels) {
        Channel *ch = kv.first;
        if (channelClosing(ch) || used.count(ch)) continue;
        // The smallest lastReceived wins, and on a tie the smaller acceptOrder. Among
        // (lastReceived, acceptOrder) pairs (0, 7), (0, 5) and (90, 1) the choice is (0, 5),
        // although the third was accepted first.
        if (!oldest || ch->sc->lastReceived() < oldest->sc->lastReceived() ||
            (ch->sc->lastReceived() == oldest->sc->lastReceived() && ch->acceptOrder < oldest->acceptOrder))
            oldest = ch;
    }
    if (!oldest) return false;
    logf(server, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SERVER,
         "Closing the longest idle channel without an activated session to make room for a new connection");
    // Called after the loop, not in it, because closing can run onClosed, which erases an entry of
    // the map that was being walked.
    oldest->sc->closeWithError(UA_STATUSCODE_BADMAXCONNECTIONSREACHED, "Channel closed for a new connection");
    return true;
}

// Stamps and sends one response. The cast relies on response types beginning with their
// UA_ResponseHeader. The caller keeps ownership of response, and on a channel that is gone the
// call does nothing.
void sendResponse(Channel *ch, UA_UInt32 requestId, void *response, const UA_DataType *type) {
    if (!ch || !ch->open || !ch->sc) return;
    auto *rh = static_cast<UA_ResponseHeader *>(response);
    rh->timestamp = UA_DateTime_now();
    UA_StatusCode res = ch->sc->sendMessage(requestId, response, type);
    // A response that cannot go out (it does not encode, or is too large) is answered with a fault carrying why,
    // so that the client is not left to its own time-out; on a channel that can no longer send, nothing is.
    if (res != UA_STATUSCODE_GOOD && type != &UA_TYPES[UA_TYPES_SERVICEFAULT] &&
        ch->sc->state() == UA_SECURECHANNELSTATE_OPEN) {
        // Carries the handle and time of the failed response, so the client can match it to its
        // request. A ServiceFault that fails to go out does not get here, so one failure cannot
        // lead to a chain of faults.
        UA_ServiceFault fault;
        UA_ServiceFault_init(&fault);
        fault.responseHeader.requestHandle = rh->requestHandle;
        fault.responseHeader.timestamp = rh->timestamp;
        fault.responseHeader.serviceResult = res;
        ch->sc->sendMessage(requestId, &fault, &UA_TYPES[UA_TYPES_SERVICEFAULT]);
    }
}

// requestHandle is 0 where the request was not decoded and its handle is unknown; the client can
// still match the fault by requestId.
void sendFault(Channel *ch, UA_UInt32 requestId, UA_UInt32 requestHandle, UA_StatusCode status) {
    UA_ServiceFault fault;
    UA_ServiceFault_init(&fault);
    fault.responseHeader.requestHandle = requestHandle;
    fault.responseHeader.serviceResult = status;
    sendResponse(ch, requestId, &fault, &UA_TYPES[UA_TYPES_SERVICEFAULT]);
}

bool isType(const UA_DataType *t, int idx) { return t == &UA_TYPES[idx]; }

// Turns one message body into one answer, now or later. The body starts with the NodeId of the
// request's binary encoding, followed by the request itself. Each early return sends its fault or
// response first; once the PendingResponse exists, that duty passes to sendPendingResponse. The
// onMessage handler calls it with the server's lock held.
void handleMessage(Channel *ch, UA_UInt32 requestId, const UA_ByteString &body) {
    UA_Server *server = ch->server;
    size_t offset = 0;
    UA_NodeId encodingId;
    if (UA_decodeBinaryInternal(&body, &offset, &encodingId, &UA_TYPES[UA_TYPES_NODEID], nullptr) !=
        UA_STATUSCODE_GOOD) {
        sendFault(ch, requestId, 0, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    const UA_DataType *reqType = UA_findDataTypeByBinaryEncodingId(&encodingId, nullptr);
    UA_NodeId_clear(&encodingId);
    if (!reqType) {
        sendFault(ch, requestId, 0, UA_STATUSCODE_BADSERVICEUNSUPPORTED);
        return;
    }
    // The map is keyed by the number of the type id alone, so the entry's requestType is compared
    // as well before the entry is used.
    auto entryIt = server->services.find(reqType->typeId.identifier.numeric);
    const ServiceEntry *entry =
        entryIt != server->services.end() && entryIt->second.requestType == reqType ? &entryIt->second : nullptr;
    bool isCancel = isType(reqType, UA_TYPES_CANCELREQUEST);
    if (!entry && !isCancel) {
        sendFault(ch, requestId, 0, UA_STATUSCODE_BADSERVICEUNSUPPORTED);
        return;
    }
    void *request = UA_new(reqType);
    if (!request) {
        sendFault(ch, requestId, 0, UA_STATUSCODE_BADOUTOFMEMORY);
        return;
    }
    UA_DecodeBinaryOptions opts{};
    opts.customTypes = server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
    // A view of what follows the encoding id, without a copy: after a 4 byte id in a 100 byte body
    // it starts at byte 4 and is 96 bytes long.
    UA_ByteString rest{body.length - offset, body.data + offset};
    // A Read request's handler only reads it: its NodeIds and strings go to the arena, given back at once.
    Network *net = server->network;
    const bool inArena = net && !net->requestArenaBusy && isType(reqType, UA_TYPES_READREQUEST);
    // Frees the request on every way out, a failed decode included. In the arena case only the top
    // struct came from the heap, so it is freed alone and its members go with the reset; UA_delete
    // would try to free members that were not allocated one by one. The request is gone once
    // handleMessage returns, so a service that defers its answer must not keep pointers into it.
    struct RequestGuard {
        void *request;
        const UA_DataType *type;
        Network *arenaOwner;
        ~RequestGuard() {
            if (arenaOwner) {
                std::free(request);
                arenaOwner->requestArena.reset();
                arenaOwner->requestArenaBusy = false;
            } else {
                UA_delete(request, type);
            }
        }
    } guard{request, reqType, inArena ? net : nullptr};
    // Marked before decoding. A Read decoded while this one is still being handled must see the
    // arena as taken, or its guard's reset would pull the members out from under the outer
    // request.
    if (inArena) net->requestArenaBusy = true;
    const UA_StatusCode decoded =
        inArena ? ua::binary_detail::decodeBinaryInArena(&rest, request, reqType, &opts, net->requestArena)
                : UA_decodeBinary(&rest, request, reqType, &opts);
    if (decoded != UA_STATUSCODE_GOOD) {
        sendFault(ch, requestId, 0, UA_STATUSCODE_BADDECODINGERROR);
        return;
    }
    auto *qh = static_cast<UA_RequestHeader *>(request);
    if (isCancel) {
        UA_CancelResponse resp;
        UA_CancelResponse_init(&resp);
        resp.responseHeader.requestHandle = qh->requestHandle;
        sendResponse(ch, requestId, &resp, &UA_TYPES[UA_TYPES_CANCELRESPONSE]);
        return;
    }
    Session *session = nullptr;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    // The token must belong to a known session. ActivateSession and CloseSession skip the channel
    // and activation checks, since activation is what makes a session usable on a channel. A
    // request that passes extends the session: a timeout of 60000 ms puts validTill 600,000,000
    // ticks of 100 ns after now.
    if (entry->requiresSession) {
        auto it = server->sessionsByToken.find(qh->authenticationToken);
        if (it == server->sessionsByToken.end())
            status = UA_STATUSCODE_BADSESSIONIDINVALID;
        else {
            session = it->second;
            bool sessionService =
                isType(reqType, UA_TYPES_ACTIVATESESSIONREQUEST) || isType(reqType, UA_TYPES_CLOSESESSIONREQUEST);
            if (!sessionService && session->channel != ch)
                status = UA_STATUSCODE_BADSECURECHANNELIDINVALID;
            else if (!sessionService && !session->activated)
                status = UA_STATUSCODE_BADSESSIONNOTACTIVATED;
            else
                session->validTill =
                    nowMonotonic(server) + static_cast<UA_DateTime>(session->timeout * UA_DATETIME_MSEC);
        }
    }
    if (status != UA_STATUSCODE_GOOD) {
        sendFault(ch, requestId, qh->requestHandle, status);
        return;
    }
    // Lives on the heap because the service may finish long after this call. A service that needs
    // no session runs with the admin session in its place.
    auto *pending = new PendingResponse;
    pending->channel = ch;
    pending->requestId = requestId;
    pending->requestHandle = qh->requestHandle;
    pending->responseType = entry->responseType;
    pending->response = UA_new(entry->responseType);
    if (!pending->response) {
        delete pending;
        sendFault(ch, requestId, qh->requestHandle, UA_STATUSCODE_BADOUTOFMEMORY);
        return;
    }
    // Channel-level services get the channel through the pending record.
    bool done =
        dispatchService(server, session ? session : &server->adminSession, pending, *entry, request, pending->response);
    // True means the response is complete. Otherwise the record waits on the channel, where
    // channelClosed can detach it, until the service calls sendPendingResponse.
    if (done) {
        sendPendingResponse(server, pending);
    } else {
        ch->pending.push_back(pending);
    }
}

// Cuts the ties to the channel: deferred responses and sessions lose their pointer to it but live
// on. It is reached from onStateChange, onClosed and networkStop, so one channel can come here
// more than once; the open flag lets only the first call through, and one notification goes out.
void channelClosed(UA_Server *server, Channel *ch) {
    if (!ch->open) return;
    ch->open = false;
    for (PendingResponse *p : ch->pending) p->channel = nullptr;
    ch->pending.clear();
    for (auto &kv : server->sessions)
        if (kv.second->channel == ch) kv.second->channel = nullptr;
    notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL_CLOSED, UA_KEYVALUEMAP_NULL);
}

// Handles events of listeners and of connections that have no channel yet. Once attach has
// supplied the context, events go straight to the SecureChannel without the lock; the channel's
// own handlers take it when they call back.
void connectionCallback(UA_ConnectionManager *cm, uintptr_t connectionId, void *application, void **connectionContext,
                        UA_ConnectionState state, const UA_KeyValueMap *params, UA_ByteString msg) {
    auto *server = static_cast<UA_Server *>(application);
    if (*connectionContext) {
        ua::SecureChannel::connectionCallback(cm, connectionId, application, connectionContext, state, params, msg);
        return;
    }
    Lock lock(server);
    Network *net = server->network;
    if (!net) {
        if (state != UA_CONNECTIONSTATE_CLOSING) cm->closeConnection(cm, connectionId);
        return;
    }
    const UA_UInt16 *port =
        params ? static_cast<const UA_UInt16 *>(UA_KeyValueMap_getScalar(
                     params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-port")), &UA_TYPES[UA_TYPES_UINT16]))
               : nullptr;
    bool isListener = false;
    for (uintptr_t id : net->listeners) isListener |= id == connectionId;
    if (state == UA_CONNECTIONSTATE_CLOSING) {
        for (size_t i = 0; i < net->listeners.size(); i++)
            if (net->listeners[i] == connectionId) net->listeners.erase(net->listeners.begin() + static_cast<long>(i));
        return;
    }
    if (port) {
        if (!isListener) net->listeners.push_back(connectionId);
        net->listenPorts.push_back(*port);
        return;
    }
    if (isListener || state != UA_CONNECTIONSTATE_ESTABLISHED) return;
    // A new connection.
    if (net->stopping) {
        cm->closeConnection(cm, connectionId);
        return;
    }
    if (!makeRoom(server)) {
        logf(server, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_SERVER,
             "Refusing a connection: every channel carries an activated session");
        refuseConnection(cm, connectionId, UA_STATUSCODE_BADMAXCONNECTIONSREACHED, kRefusedReason);
        return;
    }
    ua::SecureChannelConfig cfg;
    cfg.logger = server->config.logging;
    cfg.limits.recvBufferSize = server->config.tcpBufSize;
    cfg.limits.sendBufferSize = server->config.tcpBufSize;
    cfg.limits.localMaxMessageSize = server->config.tcpMaxMsgSize;
    cfg.limits.localMaxChunkCount = server->config.tcpMaxChunks;
    cfg.policies = server->config.securityPolicies;
    cfg.policiesSize = server->config.securityPoliciesSize;
    cfg.maxTokenLifetime = server->config.maxSecurityTokenLifetime;
    cfg.certificateVerification = &server->config.secureChannelPKI;
    auto ch = std::make_unique<Channel>();
    ch->server = server;
    ch->acceptOrder = ++net->accepted;
    ch->waitingSince = nowMonotonic(server);
    ch->sc = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Server, server->config.eventLoop, cfg);
    Channel *raw = ch.get();
    // The handlers capture the raw pointer because ch is moved into the map below. The Channel
    // object stays at the same address, and it owns the SecureChannel that holds these handlers.
    ch->sc->onMessage = [raw](UA_UInt32 requestId, const UA_ByteString &body) {
        Lock l(raw->server);
        handleMessage(raw, requestId, body);
    };
    // ACK_SENT and OPEN each restart the wait that networkHousekeeping measures, so every step of
    // the handshake gets its own deadline.
    ch->sc->onStateChange = [raw](UA_SecureChannelState st, UA_StatusCode) {
        Lock l(raw->server);
        if (st == UA_SECURECHANNELSTATE_ACK_SENT || st == UA_SECURECHANNELSTATE_OPEN)
            raw->waitingSince = nowMonotonic(raw->server);
        if (st == UA_SECURECHANNELSTATE_OPEN)
            notify(raw->server, UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL_OPENED, UA_KEYVALUEMAP_NULL);
        else if (st == UA_SECURECHANNELSTATE_CLOSED)
            channelClosed(raw->server, raw);
    };
    ch->sc->onClosed = [raw]() {
        // Copied out first because the erase below destroys the Channel that raw points to.
        // Nothing may use raw after it, and the lock is released through s.
        UA_Server *s = raw->server;
        Lock l(s);
        channelClosed(s, raw);
        if (s->network) s->network->channels.erase(raw); // deletes the channel
    };
    *connectionContext = ch->sc->attach(cm, connectionId);
    net->channels.emplace(raw, std::move(ch));
}

} // namespace

namespace {

// The host a server URL listens on ("0.0.0.0": every interface); false for a URL that is no endpoint URL.
bool listenHostOf(const std::string &url, std::string &host, UA_UInt16 &port) {
    // "opc.tcp://:4840" listens on every interface.
    std::string probe = url;
    if (probe.rfind("opc.tcp://:", 0) == 0) probe.insert(10, "0.0.0.0");
    std::string path;
    return ua::parseEndpointUrl(probe, host, port, path);
}

bool isNumericHost(const std::string &host) {
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

ListenAddresses resolveListenNames(UA_Server *server) {
    ListenAddresses resolved;
    if (!server->config.tcpEnabled) return resolved;
    for (size_t i = 0; i < server->config.serverUrlsSize; i++) {
        const UA_String &u = server->config.serverUrls[i];
        std::string host;
        UA_UInt16 port = 0;
        if (!listenHostOf(std::string(reinterpret_cast<const char *>(u.data), u.length), host, port)) continue;
        if (host == "0.0.0.0" || isNumericHost(host) || resolved.count(host)) continue;
        // The entry is created before the lookup. If the lookup fails it stays empty, which tells
        // networkStart that this is a name without an address.
        std::vector<std::string> &addresses = resolved[host];
        // "localhost" is the loopback interface of both families, whatever the hosts file says.
        if (::strcasecmp(host.c_str(), "localhost") == 0) {
            addresses = {"::1", "127.0.0.1"};
            continue;
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a fixed socket type getaddrinfo may list each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo *list = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) continue; // no address: listening fails
        for (addrinfo *a = list; a; a = a->ai_next) {
            char text[NI_MAXHOST];
            if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) continue;
            if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
        }
        ::freeaddrinfo(list);
    }
    return resolved;
}

// Opens the URLs one by one and goes on after a failure. The result is good as soon as one URL is
// listening, else it is the status of the last failure. No URLs, or TCP switched off, counts as
// success. names must come from resolveListenNames for the same configuration.
UA_StatusCode networkStart(UA_Server *server, const ListenAddresses &names) {
    if (!server->config.tcpEnabled || server->config.serverUrlsSize == 0) return UA_STATUSCODE_GOOD;
    UA_EventLoop *el = server->config.eventLoop;
    UA_ConnectionManager *cm = nullptr;
    for (UA_EventSource *es = el->eventSources; es; es = es->next) {
        if (es->eventSourceType != UA_EVENTSOURCETYPE_CONNECTIONMANAGER) continue;
        auto *c = reinterpret_cast<UA_ConnectionManager *>(es);
        if (c->protocol.length == 3 && std::memcmp(c->protocol.data, "tcp", 3) == 0) cm = c;
    }
    if (!cm) return UA_STATUSCODE_BADINTERNALERROR;
    if (!server->network) server->network = new Network;
    Network *net = server->network;
    net->cm = cm;
    net->stopping = false;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    size_t opened = 0;
    for (size_t i = 0; i < server->config.serverUrlsSize; i++) {
        const UA_String &u = server->config.serverUrls[i];
        std::string url(reinterpret_cast<const char *>(u.data), u.length);
        std::string host;
        UA_UInt16 port = 0;
        if (!listenHostOf(url, host, port)) {
            logf(server, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_SERVER, "Invalid server URL %s", url.c_str());
            res = UA_STATUSCODE_BADINTERNALERROR;
            continue;
        }
        UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
        UA_Boolean listen = true, reuse = server->config.tcpReuseAddr;
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("port")), &port,
                                 &UA_TYPES[UA_TYPES_UINT16]);
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen")), &listen,
                                 &UA_TYPES[UA_TYPES_BOOLEAN]);
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("reuse")), &reuse,
                                 &UA_TYPES[UA_TYPES_BOOLEAN]);
        // A name goes as the addresses it was resolved to, so the connection manager looks nothing up while
        // the loop's lock is held.
        std::vector<UA_String> addresses;
        auto named = names.find(host);
        if (named != names.end()) {
            for (const std::string &a : named->second) addresses.push_back(UA_STRING(const_cast<char *>(a.c_str())));
        } else if (host != "0.0.0.0") {
            addresses.push_back(UA_STRING(const_cast<char *>(host.c_str())));
        }
        UA_StatusCode r = UA_STATUSCODE_BADINTERNALERROR; // a name that resolved to no address
        if (!addresses.empty() || named == names.end()) {
            if (!addresses.empty()) {
                UA_Variant list;
                UA_Variant_setArray(&list, addresses.data(), addresses.size(), &UA_TYPES[UA_TYPES_STRING]);
                UA_KeyValueMap_set(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("address")), &list); // copies
            }
            r = cm->openConnection(cm, &params, server, nullptr, connectionCallback);
        }
        UA_KeyValueMap_clear(&params);
        if (r != UA_STATUSCODE_GOOD) {
            logf(server, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_SERVER, "Cannot listen on %s (%s)", url.c_str(),
                 UA_StatusCode_name(r));
            res = r;
        } else {
            logf(server, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_NETWORK, "TCP network layer listening on %s", url.c_str());
            opened++;
        }
    }
    return opened > 0 ? UA_STATUSCODE_GOOD : res;
}

void networkStop(UA_Server *server) {
    Network *net = server->network;
    if (!net) return;
    net->stopping = true;
    // Walks a copy of the ids, because closing a listener leads to connectionCallback, which
    // erases the id from net->listeners.
    if (net->cm)
        for (uintptr_t id : std::vector<uintptr_t>(net->listeners)) net->cm->closeConnection(net->cm, id);
    for (auto &kv : net->channels) {
        channelClosed(server, kv.first);
        if (kv.first->sc) kv.first->sc->close(UA_STATUSCODE_BADSHUTDOWN);
    }
}

// Closes channels that stay too long in one phase. now must come from the same monotonic clock as
// waitingSince.
void networkHousekeeping(UA_Server *server, UA_DateTime now) {
    Lock lock(server);
    Network *net = server->network;
    if (!net) return;
    const UA_ServerConfig &c = server->config;
    const auto used = channelsInUse(server);
    struct Expired {
        Channel *channel;
        const char *reason;
    };
    std::vector<Expired> expired;
    for (auto &kv : net->channels) {
        Channel *ch = kv.first;
        if (channelClosing(ch)) continue;
        UA_UInt32 limit = 0;
        const char *reason = nullptr;
        switch (ch->sc->state()) {
        case UA_SECURECHANNELSTATE_CONNECTED:
        case UA_SECURECHANNELSTATE_HEL_RECEIVED:
            limit = c.helloTimeout;
            reason = "No Hello within the deadline";
            break;
        case UA_SECURECHANNELSTATE_ACK_SENT:
            limit = c.openSecureChannelTimeout;
            reason = "No OpenSecureChannel within the deadline";
            break;
        case UA_SECURECHANNELSTATE_OPEN:
            if (used.count(ch)) {
                // Pushed forward on each call that sees an activated session, so the time without
                // one counts from the last such call.
                ch->waitingSince = now;
                continue;
            }
            limit = c.channelWithoutSessionTimeout;
            reason = "No activated session within the deadline";
            break;
        default: continue;
        }
        // A limit of 0 switches the deadline off. With helloTimeout 5000 the wait must exceed
        // 50,000,000 ticks of 100 ns; reaching it exactly is not enough. The cast widens the limit
        // before the multiplication, which could overflow 32 bits.
        if (limit > 0 && now - ch->waitingSince > static_cast<UA_DateTime>(limit) * UA_DATETIME_MSEC)
            expired.push_back({ch, reason});
    }
    // Closing may erase a channel at once (when its connection is already gone).
    for (const Expired &e : expired) e.channel->sc->closeWithError(UA_STATUSCODE_BADTIMEOUT, e.reason);
}

void networkFree(UA_Server *server) {
    Network *net = server->network;
    if (!net) return;
    networkStop(server);
    // Cleared before the delete, so an onClosed that runs while the channels are destroyed finds
    // no network and leaves the dying map alone.
    server->network = nullptr;
    delete net; // deleting a channel drops its connection's remaining events
}

// Takes ownership of pending and its response, sent or not. If the channel closed in the meantime,
// channelClosed has nulled the pointer and the response is freed unsent. A record that was
// answered at once is not on the channel's list, and the search then finds nothing.
void sendPendingResponse([[maybe_unused]] UA_Server *server, PendingResponse *pending) {
    ZO_INVARIANT(lockHeld(server)); // a Read response may share values with nodes until it is encoded
    if (pending->channel) {
        Channel *ch = pending->channel;
        auto &list = ch->pending;
        for (size_t i = 0; i < list.size(); i++)
            if (list[i] == pending) list.erase(list.begin() + static_cast<long>(i));
        auto *rh = static_cast<UA_ResponseHeader *>(pending->response);
        rh->requestHandle = pending->requestHandle;
        sendResponse(ch, pending->requestId, pending->response, pending->responseType);
    }
    UA_delete(pending->response, pending->responseType);
    delete pending;
}

Channel *channelOf(PendingResponse *pending) { return pending ? pending->channel : nullptr; }
ua::SecureChannel *secureChannelOf(Channel *ch) { return ch ? ch->sc.get() : nullptr; }
std::vector<UA_UInt16> listenPorts(UA_Server *server) {
    return server->network ? server->network->listenPorts : std::vector<UA_UInt16>{};
}

} // namespace ua::server
