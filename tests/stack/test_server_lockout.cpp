// Connections that hold channel slots without using them, and oversized requests, against our
// server: raw sockets play the attacker; our client and node-opcua's client play the real clients.
#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/encoding_binary.h>
#include <ua/server.h>

#include "interop_support.hpp"
#include "server_session_util.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using srvtest::OurClient;

// Our server that logs nothing: thousands of refused connections would flood the output.
struct OurServer : srvtest::OurServer {
    explicit OurServer(const std::function<void(UA_ServerConfig &)> &adjust)
        : srvtest::OurServer([&](UA_ServerConfig &c) {
              c.logging->log = nullptr;
              adjust(c);
          }) {}
};

void putU32(std::string &out, UA_UInt32 v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}
UA_UInt32 getU32(const std::string &s, size_t pos) {
    UA_UInt32 v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<UA_UInt32>(static_cast<UA_Byte>(s[pos + i])) << (8 * i);
    return v;
}
std::string chunk(const char *typeAndFlag, const std::string &body) {
    std::string c(typeAndFlag, 4);
    putU32(c, static_cast<UA_UInt32>(8 + body.size()));
    return c + body;
}
std::string hello(UA_UInt32 recv = 65536, UA_UInt32 send = 65536, UA_UInt32 maxMsg = 0, UA_UInt32 maxChunks = 0) {
    std::string b;
    for (UA_UInt32 v : {UA_UInt32(0), recv, send, maxMsg, maxChunks}) putU32(b, v);
    const std::string url = "opc.tcp://127.0.0.1";
    putU32(b, static_cast<UA_UInt32>(url.size()));
    return chunk("HELF", b + url);
}
std::string encoded(const void *value, const UA_DataType *type) {
    UA_ByteString out = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(value, type, &out), UA_STATUSCODE_GOOD);
    std::string s(reinterpret_cast<const char *>(out.data), out.length);
    UA_ByteString_clear(&out);
    return s;
}
// An OpenSecureChannel request over the None policy.
std::string openRequest() {
    std::string b;
    putU32(b, 0); // channel id
    const std::string uri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    putU32(b, static_cast<UA_UInt32>(uri.size()));
    b += uri;
    putU32(b, 0xFFFFFFFFu); // no certificate
    putU32(b, 0xFFFFFFFFu); // no thumbprint
    putU32(b, 1);           // sequence number
    putU32(b, 1);           // request id
    const UA_DataType *t = &UA_TYPES[UA_TYPES_OPENSECURECHANNELREQUEST];
    b += encoded(&t->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID]);
    UA_OpenSecureChannelRequest req;
    UA_OpenSecureChannelRequest_init(&req);
    req.requestType = UA_SECURITYTOKENREQUESTTYPE_ISSUE;
    req.securityMode = UA_MESSAGESECURITYMODE_NONE;
    req.requestedLifetime = 600000;
    b += encoded(&req, t);
    return chunk("OPNF", b);
}

// A raw TCP peer of the server.
struct RawPeer {
    int fd = -1;
    UA_UInt32 channelId = 0, tokenId = 0, sequence = 1;
    std::string received;

    explicit RawPeer(UA_UInt16 port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0) << std::strerror(errno);
    }
    ~RawPeer() {
        if (fd >= 0) ::close(fd);
    }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // False once the server has closed the connection.
    bool send(const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until a whole message is there; nullopt at EOF or when the time is up.
    std::optional<std::string> message(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (received.size() < 8 || received.size() < getU32(received, 4)) {
            if (!readSome(end)) return std::nullopt;
        }
        const size_t size = getU32(received, 4);
        std::string m = received.substr(0, size);
        received.erase(0, size);
        return m;
    }
    bool readSome(Clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        received.append(buf, static_cast<size_t>(n));
        return true;
    }
    // HEL, then OPN; the channel's id and token from the answer.
    bool open() {
        if (!send(hello())) return false;
        auto ack = message(5s);
        if (!ack || ack->compare(0, 4, "ACKF") != 0) return false;
        if (!send(openRequest())) return false;
        auto opn = message(5s);
        if (!opn || opn->compare(0, 4, "OPNF") != 0) return false;
        size_t pos = 12;
        for (int i = 0; i < 3; i++) { // policy, certificate, thumbprint
            const UA_Int32 len = static_cast<UA_Int32>(getU32(*opn, pos));
            pos += 4 + (len > 0 ? static_cast<size_t>(len) : 0);
        }
        pos += 8; // sequence header
        UA_ByteString body{opn->size(), reinterpret_cast<UA_Byte *>(opn->data())};
        UA_NodeId typeId;
        if (UA_decodeBinaryInternal(&body, &pos, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr) != UA_STATUSCODE_GOOD)
            return false;
        UA_NodeId_clear(&typeId);
        UA_OpenSecureChannelResponse resp;
        UA_OpenSecureChannelResponse_init(&resp);
        if (UA_decodeBinaryInternal(&body, &pos, &resp, &UA_TYPES[UA_TYPES_OPENSECURECHANNELRESPONSE], nullptr) !=
            UA_STATUSCODE_GOOD)
            return false;
        channelId = resp.securityToken.channelId;
        tokenId = resp.securityToken.tokenId;
        UA_OpenSecureChannelResponse_clear(&resp);
        return channelId != 0;
    }
    // One MSG chunk ('C' intermediate, 'F' final) of request 7 with a body of the given size.
    bool sendChunk(char flag, size_t bodySize) {
        std::string b;
        putU32(b, channelId);
        putU32(b, tokenId);
        putU32(b, ++sequence);
        putU32(b, 7);
        b.append(bodySize, '\0');
        const char type[4] = {'M', 'S', 'G', flag};
        return send(chunk(type, b));
    }
    // A one-chunk request; the service result of the answer (nullopt when none came).
    std::optional<UA_StatusCode> request(const void *req, const UA_DataType *type) {
        std::string b;
        putU32(b, channelId);
        putU32(b, tokenId);
        putU32(b, ++sequence);
        putU32(b, sequence);
        b += encoded(&type->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID]);
        b += encoded(req, type);
        if (!send(chunk("MSGF", b))) return std::nullopt;
        auto answer = message(5s);
        if (!answer || answer->compare(0, 4, "MSGF") != 0) return std::nullopt;
        UA_ByteString body{answer->size(), reinterpret_cast<UA_Byte *>(answer->data())};
        size_t pos = 24;
        UA_NodeId typeId;
        UA_ResponseHeader header;
        if (UA_decodeBinaryInternal(&body, &pos, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr) != UA_STATUSCODE_GOOD)
            return std::nullopt;
        UA_NodeId_clear(&typeId);
        if (UA_decodeBinaryInternal(&body, &pos, &header, &UA_TYPES[UA_TYPES_RESPONSEHEADER], nullptr) !=
            UA_STATUSCODE_GOOD)
            return std::nullopt;
        const UA_StatusCode result = header.serviceResult;
        UA_ResponseHeader_clear(&header);
        return result;
    }
    // Waits for the server to close; the status of its ERR message (Good when none came).
    std::optional<UA_StatusCode> closedWith(std::chrono::milliseconds timeout) {
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        const auto end = Clock::now() + timeout;
        for (;;) {
            auto m = message(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!m) break;
            if (m->compare(0, 4, "ERRF") == 0 && m->size() >= 12) status = getU32(*m, 8);
        }
        // EOF, not the end of the time.
        if (Clock::now() >= end) return std::nullopt;
        return status;
    }
};

// node-opcua's client: connects, opens a session and reads the server state.
std::string nodeOpcuaRead(const std::string &url) {
    zo::interop::ClientOptions options;
    options.timeout = 20000ms;
    auto r = zo::interop::runOpcuaClient(url, nlohmann::json::array({{{"op", "read"}, {"nodeId", "i=2259"}}}), options);
    try {
        nlohmann::json j = r.json();
        if (!j.value("ok", false)) return "failed: " + r.describe();
        return j["results"][0]["values"][0]["status"].get<std::string>();
    } catch (const std::exception &e) {
        return std::string("failed: ") + e.what() + "\n" + r.describe();
    }
}

// ---- deadlines ----------------------------------------------------------------------------------

TEST(ServerLockout, ConnectionsWaitingPastTheirDeadlineAreClosed) {
    constexpr UA_UInt32 kDeadlineMs = 300;
    OurServer ours([](UA_ServerConfig &c) {
        c.helloTimeout = kDeadlineMs;
        c.openSecureChannelTimeout = kDeadlineMs;
        c.channelWithoutSessionTimeout = kDeadlineMs;
    });
    const std::string hel = hello();
    struct Case {
        const char *name;
        std::function<bool(RawPeer &)> act; // what the peer does before it waits
    } cases[] = {
        {"nothing sent", [](RawPeer &) { return true; }},
        {"half a Hello", [&](RawPeer &p) { return p.send(hel.substr(0, hel.size() / 2)); }},
        {"a Hello one byte at a time",
         [&](RawPeer &p) {
             // 60 ms a byte: the whole Hello would take about two seconds.
             for (char b : hel) {
                 pollfd answer{p.fd, POLLIN, 0};
                 if (::poll(&answer, 1, 0) > 0 || !p.send(std::string(1, b))) return true; // ERR came
                 std::this_thread::sleep_for(60ms);
             }
             return true;
         }},
        {"a Hello, no OpenSecureChannel", [&](RawPeer &p) { return p.send(hel) && p.message(2s).has_value(); }},
        {"an open channel, no session", [](RawPeer &p) { return p.open(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        RawPeer peer(ours.port);
        ASSERT_TRUE(c.act(peer));
        auto status = peer.closedWith(5s);
        ASSERT_TRUE(status.has_value()) << "still open after 5 s";
        EXPECT_EQ(*status, UA_STATUSCODE_BADTIMEOUT) << UA_StatusCode_name(*status);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kDeadlineMs));
    }
    // A session keeps its channel past the deadline.
    OurClient client;
    ASSERT_EQ(UA_Client_connect(client.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kDeadlineMs));
    EXPECT_EQ(client.readState(), UA_STATUSCODE_GOOD);
}

// ---- message limits -------------------------------------------------------------------------------

TEST(ServerLockout, RequestsOverTheLimitsGetErrAndClose) {
    constexpr UA_UInt32 kMaxChunks = 300;
    OurServer ours([](UA_ServerConfig &c) { c.tcpMaxChunks = kMaxChunks; });
    struct Case {
        const char *name;
        size_t chunks;
        size_t chunkBody;
    } cases[] = {
        {"320 chunks of 64 KiB against 16 MiB", 320, 65536 - 24},
        {"301 small chunks against 300", kMaxChunks + 1, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer(ours.port);
        ASSERT_TRUE(peer.open());
        for (size_t i = 0; i < c.chunks; i++)
            if (!peer.sendChunk('C', c.chunkBody)) break; // closed by the server
        auto status = peer.closedWith(5s);
        ASSERT_TRUE(status.has_value()) << "still open after 5 s";
        EXPECT_EQ(*status, UA_STATUSCODE_BADTCPMESSAGETOOLARGE) << UA_StatusCode_name(*status);
    }
    // A message within the limits still passes (the server answers the unknown body with a fault).
    RawPeer peer(ours.port);
    ASSERT_TRUE(peer.open());
    ASSERT_TRUE(peer.sendChunk('C', 16));
    ASSERT_TRUE(peer.sendChunk('F', 16));
    auto answer = peer.message(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->substr(0, 4), "MSGF");
}

TEST(ServerLockout, HelloWithAbsurdSizesGetsTheServersLimits) {
    OurServer ours([](UA_ServerConfig &) {});
    RawPeer peer(ours.port);
    ASSERT_TRUE(peer.send(hello(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu)));
    auto ack = peer.message(5s);
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(ack->substr(0, 4), "ACKF");
    EXPECT_EQ(getU32(*ack, 12), 65536u);   // receive buffer
    EXPECT_EQ(getU32(*ack, 16), 65536u);   // send buffer
    EXPECT_EQ(getU32(*ack, 20), 1u << 24); // max message size
}

// ---- full slots -----------------------------------------------------------------------------------

// Every slot held by peers that never use it: a real client still gets in at once (the deadlines
// are far longer than the test), and a channel with an activated session is never the one that goes.
TEST(ServerLockout, ARealClientGetsASlotFromIdleConnections) {
    OurServer ours([](UA_ServerConfig &c) {
        c.helloTimeout = 600000;
        c.openSecureChannelTimeout = 600000;
        c.channelWithoutSessionTimeout = 600000;
    });
    const std::string hel = hello();
    struct Case {
        const char *name;
        size_t count;
        std::function<bool(RawPeer &)> act;
        bool nodeOpcua; // node-opcua's client too (our client always)
    } cases[] = {
        {"100 connections without a Hello", 100, [](RawPeer &) { return true; }, true},
        {"100 connections with half a Hello", 100, [&](RawPeer &p) { return p.send(hel.substr(0, 10)); }, false},
        {"150 channels without a session", 150, [](RawPeer &p) { return p.open(); }, true},
    };
    OurClient early; // the oldest channel, with a session
    ASSERT_EQ(UA_Client_connect(early.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawPeer>> idle;
        for (size_t i = 0; i < c.count; i++) {
            idle.push_back(std::make_unique<RawPeer>(ours.port));
            c.act(*idle.back());
        }
        if (c.nodeOpcua) EXPECT_EQ(nodeOpcuaRead(ours.url), "Good");
        OurClient late;
        EXPECT_EQ(UA_Client_connect(late.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
        EXPECT_EQ(early.readState(), UA_STATUSCODE_GOOD);
    }
}

// Every session slot held by sessions that are never activated: a real client still gets one.
TEST(ServerLockout, ARealClientGetsASessionFromSessionsNeverActivated) {
    OurServer ours([](UA_ServerConfig &c) { c.channelWithoutSessionTimeout = 600000; });
    OurClient early; // an activated session, older than the others
    ASSERT_EQ(UA_Client_connect(early.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    RawPeer peer(ours.port);
    ASSERT_TRUE(peer.open());
    UA_CreateSessionRequest req;
    UA_CreateSessionRequest_init(&req);
    req.requestedSessionTimeout = 3600000;
    req.endpointUrl = UA_STRING(const_cast<char *>("opc.tcp://127.0.0.1"));
    for (int i = 0; i < 100; i++) {
        auto result = peer.request(&req, &UA_TYPES[UA_TYPES_CREATESESSIONREQUEST]);
        ASSERT_TRUE(result.has_value());
        if (i == 0) ASSERT_EQ(*result, UA_STATUSCODE_GOOD) << UA_StatusCode_name(*result);
    }
    EXPECT_EQ(nodeOpcuaRead(ours.url), "Good");
    OurClient late;
    EXPECT_EQ(UA_Client_connect(late.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(early.readState(), UA_STATUSCODE_GOOD);
}

// A peer that sends requests without reading the answers: the server stops reading it once its
// answers pile up, serves others meanwhile, and answers every request once the peer reads again.
TEST(ServerLockout, APeerThatDoesNotReadIsNotReadEither) {
    OurServer ours([](UA_ServerConfig &c) { c.channelWithoutSessionTimeout = 600000; });
    RawPeer peer(ours.port);
    ASSERT_TRUE(peer.open());
    const UA_DataType *type = &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST];
    UA_GetEndpointsRequest req;
    UA_GetEndpointsRequest_init(&req);
    req.endpointUrl = UA_STRING(const_cast<char *>("opc.tcp://127.0.0.1"));
    std::string request;
    putU32(request, peer.channelId);
    putU32(request, peer.tokenId);
    putU32(request, 0); // sequence number, set per request
    putU32(request, 0); // request id
    request += encoded(&type->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID]);
    request += encoded(&req, type);
    request = chunk("MSGF", request);

    // Send until the server has not taken a byte for a second (at most 10 s, 1 GiB).
    ASSERT_EQ(::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL) | O_NONBLOCK), 0);
    std::string batch;
    size_t written = 0;
    bool blocked = false;
    const auto end = Clock::now() + 10s;
    while (!blocked && Clock::now() < end && written < (size_t(1) << 30)) {
        if (batch.empty())
            for (int i = 0; i < 100; i++) {
                std::string r = request;
                const UA_UInt32 seq = ++peer.sequence;
                std::memcpy(&r[16], &seq, 4);
                std::memcpy(&r[20], &seq, 4);
                batch += r;
            }
        const ssize_t n = ::send(peer.fd, batch.data(), batch.size(), MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<size_t>(n);
            batch.erase(0, static_cast<size_t>(n));
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
        pollfd p{peer.fd, POLLOUT, 0};
        blocked = ::poll(&p, 1, 1000) == 0;
    }
    ASSERT_TRUE(blocked) << "the server kept reading " << written << " bytes of requests";
    // Others are served meanwhile.
    OurClient other;
    ASSERT_EQ(UA_Client_connect(other.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(other.readState(), UA_STATUSCODE_GOOD);
    // Every whole request is answered once the peer reads.
    ASSERT_EQ(::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL) & ~O_NONBLOCK), 0);
    const size_t requests = written / request.size();
    size_t answers = 0;
    while (answers < requests) {
        auto m = peer.message(10s);
        if (!m) break;
        if (m->compare(0, 4, "MSGF") == 0) answers++;
    }
    EXPECT_EQ(answers, requests);
}

// Connections while the process has no descriptor left: the server keeps listening.
TEST(ServerLockout, RunningOutOfDescriptorsKeepsTheListener) {
    OurServer ours([](UA_ServerConfig &) {});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (int fd = 0; fd < 65536 && fd < static_cast<int>(saved.rlim_cur); fd++)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1 + 20);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Every descriptor left goes to a socket first; then they connect, and the server cannot accept.
    std::vector<int> fds;
    for (int fd; (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) >= 0;) fds.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    for (int fd : fds) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(ours.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    std::this_thread::sleep_for(300ms);
    for (int fd : fds) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    OurClient client;
    EXPECT_EQ(UA_Client_connect(client.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
}

// A burst of connections, more than there are slots, arriving at once.
TEST(ServerLockout, ARealClientGetsInAfterABurstOfConnections) {
    OurServer ours([](UA_ServerConfig &) {});
    std::vector<int> fds;
    for (int i = 0; i < 1000; i++) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(ours.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        fds.push_back(fd);
    }
    OurClient client;
    EXPECT_EQ(UA_Client_connect(client.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.readState(), UA_STATUSCODE_GOOD);
    for (int fd : fds) ::close(fd);
}

} // namespace
