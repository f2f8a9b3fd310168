// OPC UA TCP connection with its secure channel, for both roles.
//
// A SecureChannel sits on one connection of a UA_ConnectionManager. It speaks HEL/ACK/ERR, cuts and
// reassembles chunks within the negotiated limits, protects chunks through a UA_SecurityPolicy,
// numbers them, and runs the OpenSecureChannel exchanges (issue and renew) and the close. What it
// delivers to its owner are whole service messages: the request id and the body (the binary encoding
// id of the message type followed by the encoded structure).
//
// Client role: connectTcp (or attach to an already connected connection) sends HEL, then OPN; the
// token is renewed at 75 % of its lifetime; the one before it is accepted until the next renewal, and older ones
// while requests sent under them await their answers (a server answers under the token a request came with, a
// Publish it held for keep-alive periods too). Server role: attach an accepted connection; the channel answers HEL with ACK, OPN with a token
// (renewals included) and closes on CLO or token expiry.
//
// Threading: everything runs inside the event loop's callbacks (or under its lock; under the owner's lock
// when the owner gives one, for a loop whose callbacks other threads run). The owner routes
// the connection manager's callbacks to the channel with SecureChannel::connectionCallback (the
// connection context must be what attach returned). The channel may be destroyed at any time, also
// inside its own callbacks: an open connection is then closed and its remaining events are dropped.
#pragma once

#include <ua/encoding_binary.h>
#include <ua/eventloop.h>
#include <ua/securitypolicy.h>
#include <ua/transport.h>

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ua {

enum class ChannelRole { Client, Server };

// An owner's lock, which outlives its channels and their connections' events.
struct ChannelOwnerLock {
    void (*lock)(void *context) = nullptr;
    void (*unlock)(void *context) = nullptr;
    void *context = nullptr;
};

struct SecureChannelConfig {
    UA_ConnectionConfig limits = UA_ConnectionConfig_default;
    const UA_Logger *logger = nullptr;

    // Client role: the policy and mode to open the channel with, the server's certificate (DER; empty
    // for None) and the requested token lifetime.
    UA_SecurityPolicy *policy = nullptr;
    UA_MessageSecurityMode securityMode = UA_MESSAGESECURITYMODE_NONE;
    UA_ByteString remoteCertificate = {0, nullptr}; // borrowed; copied by connect
    UA_UInt32 requestedLifetime = 600000;           // ms
    std::string endpointUrl;

    // Server role: the policies on offer, the largest lifetime granted, and an optional check of
    // the requested policy and mode (Good to accept). Clients' certificates are judged by
    // certificateVerification (a group without verifyCertificate trusts nothing).
    UA_SecurityPolicy *policies = nullptr;
    size_t policiesSize = 0;
    UA_UInt32 maxTokenLifetime = 3600000; // ms
    UA_UInt32 minTokenLifetime = 10000;   // ms
    std::function<UA_StatusCode(const UA_SecurityPolicy *, UA_MessageSecurityMode)> acceptSecurity;
    UA_CertificateGroup *certificateVerification = nullptr;

    // Both roles: the peer's certificate must be accepted by certificateVerification; the client
    // checks the server certificate it got in the OPN response against the one it expected.

    // Both roles, optional: taken around every event the loop delivers to the channel (its connection's
    // events and its timer), which run without the loop's lock, so that they and the owner's own calls
    // into the channel take turns. Borrowed.
    const ChannelOwnerLock *ownerLock = nullptr;
};

class SecureChannel {
public:
    // A whole MSG arrived: its request id and body (borrowed for the duration of the call).
    std::function<void(UA_UInt32 requestId, const UA_ByteString &body)> onMessage;
    // A message could not be received whole (abort chunk from the peer, or, client role, too large /
    // too many chunks here): the request id and the reason. The channel stays open. The server role
    // answers a request over its limits with ERR BadTcpMessageTooLarge and closes.
    std::function<void(UA_UInt32 requestId, UA_StatusCode status)> onAbort;
    // The channel's state changed. status says why it closes (Good for an orderly close).
    std::function<void(UA_SecureChannelState state, UA_StatusCode status)> onStateChange;
    // The connection is gone (after CLOSED was reported); the owner may now delete the channel.
    std::function<void()> onClosed;
    // Client role: a token was issued or renewed.
    std::function<void()> onTokenRenewed;

    SecureChannel(ChannelRole role, UA_EventLoop *el, SecureChannelConfig config);
    ~SecureChannel();
    SecureChannel(const SecureChannel &) = delete;
    SecureChannel &operator=(const SecureChannel &) = delete;

    // Client role: open a TCP connection to an opc.tcp:// URL through the loop's "tcp" connection
    // manager; HEL follows once it is connected.
    UA_StatusCode connectTcp(const std::string &url);
    // Use an established connection (server: an accepted one; client: HEL is sent at once). Returns
    // the connection context to store for the connection (for connectionCallback).
    void *attach(UA_ConnectionManager *cm, uintptr_t connectionId);

    // The callback to give the connection manager for this channel's connection (context = what
    // attach returned).
    static void connectionCallback(UA_ConnectionManager *cm, uintptr_t connectionId, void *application,
                                   void **connectionContext, UA_ConnectionState state, const UA_KeyValueMap *params,
                                   UA_ByteString msg);
    // The same events, for owners that route them themselves.
    void connectionEvent(UA_ConnectionManager *cm, uintptr_t connectionId, UA_ConnectionState state,
                         const UA_ByteString &msg);

    // Sends a service message (MSG) of the given type. Client: BadRequestTooLarge when it exceeds
    // the peer's limits; server: BadResponseTooLarge. BadSecureChannelClosed when not open.
    UA_StatusCode sendMessage(UA_UInt32 requestId, const void *message, const UA_DataType *type);
    // The same for a body that is already encoded (encoding NodeId followed by the structure).
    UA_StatusCode sendMessageBody(UA_UInt32 requestId, const UA_ByteString &body);
    // Client role: renew the token now (also done by the channel itself at 75 % of the lifetime).
    UA_StatusCode renew();
    // Orderly close: the client sends CLO first. status is reported with the CLOSED state.
    void close(UA_StatusCode status = UA_STATUSCODE_GOOD);
    // Send ERR with the status and close (server role, or a protocol error).
    void closeWithError(UA_StatusCode status, const char *reason);

    UA_UInt32 nextRequestId();
    // Client: the request was given up (timed out, abandoned); a late answer may still come under its token.
    void requestAbandoned(UA_UInt32 requestId) { requestTokens_.erase(requestId); }
    // Client: requests sent and neither answered nor given up.
    size_t awaitedRequests() const { return requestTokens_.size(); }

    ChannelRole role() const { return role_; }
    UA_SecureChannelState state() const { return state_; }
    UA_StatusCode closeStatus() const { return closeStatus_; }
    // The reason text of the ERR the peer closed the channel with (its first kMaxErrorReasonBytes); empty without.
    const std::string &errorReason() const { return errorReason_; }
    static constexpr size_t kMaxErrorReasonBytes = 4096;
    const UA_ChannelSecurityToken &securityToken() const { return current_.token; }
    // Monotonic time (DateTime scale) of the last bytes received; 0 while none came.
    UA_DateTime lastReceived() const { return lastReceived_; }
    // The same for the last bytes of a chunk or a message that was not yet whole (an answer still arriving).
    UA_DateTime lastUnfinishedReceived() const { return lastUnfinishedReceived_; }
    // Monotonic time (DateTime scale) of the planned renewal; 0 when none is planned.
    UA_DateTime nextRenewal() const { return renewAt_; }
    UA_SecurityPolicy *policy() const { return policy_; }
    UA_MessageSecurityMode securityMode() const { return mode_; }
    const UA_ByteString &remoteCertificate() const { return remoteCertificate_; }
    const UA_ByteString &localNonce() const { return localNonce_; }
    const UA_ByteString &remoteNonce() const { return remoteNonce_; }
    const UA_ConnectionConfig &negotiated() const { return config_.limits; }
    const std::string &endpointUrl() const { return config_.endpointUrl; }
    UA_ConnectionManager *connectionManager() const { return cm_; }
    uintptr_t connectionId() const { return connectionId_; }
    // A channel context for asymmetric operations towards the peer (session signatures).
    void *channelContext() const { return current_.context; }

private:
    // The connection's context: outlives the channel until the connection's final callback.
    struct ConnectionLink {
        SecureChannel *channel;
        std::atomic<const ChannelOwnerLock *> ownerLock; // cleared with channel
    };
    struct TokenState {
        UA_ChannelSecurityToken token{};
        void *context = nullptr;
        UA_DateTime expiresAt = 0; // monotonic
    };
    struct Incoming {
        bool active = false;
        bool discarding = false;
        UA_UInt32 requestId = 0;
        size_t chunks = 0;
        std::vector<UA_Byte> body;
    };

    void setState(UA_SecureChannelState state, UA_StatusCode status = UA_STATUSCODE_GOOD);
    void connectionClosed();
    void receive(const UA_ByteString &data);
    bool processChunk(UA_Byte *chunk, size_t length);
    bool processHello(const UA_ByteString &body);
    bool processAck(const UA_ByteString &body);
    bool processError(const UA_ByteString &body);
    bool processOpn(UA_Byte *chunk, size_t length);
    bool processSymmetric(UA_Byte *chunk, size_t length, const char *type, bool isFinal, bool isAbort);
    bool checkSequenceNumber(UA_UInt32 seq);
    void deliverOpn(UA_UInt32 requestId, const UA_ByteString &body);
    void handleOpnRequest(UA_UInt32 requestId, const UA_OpenSecureChannelRequest &req);
    void handleOpnResponse(const UA_OpenSecureChannelResponse &resp);
    UA_StatusCode sendHello();
    UA_StatusCode sendOpn(UA_SecurityTokenRequestType type);
    UA_StatusCode sendRaw(const char *type, const UA_ByteString &body);
    UA_StatusCode sendChunks(const char *type, UA_UInt32 requestId, const UA_ByteString &body, bool asymmetric);
    UA_StatusCode sendChunk(const char *type, char flag, UA_UInt32 requestId, const UA_Byte *body, size_t bodyLen,
                            bool asymmetric);
    UA_StatusCode encodeAndSend(const char *type, UA_UInt32 requestId, const void *message, const UA_DataType *dataType,
                                bool asymmetric);
    UA_StatusCode deriveKeys(TokenState &ts);
    void releaseToken(TokenState &ts);
    size_t maxBodyPerChunk(bool asymmetric, size_t securityHeaderLength) const;
    void scheduleTimer(UA_DateTime at);
    static void timerCallback(void *application, void *data);
    void onTimer();
    UA_SecurityPolicy *findPolicy(const UA_String &uri) const;
    UA_StatusCode verifyPeerCertificate(const UA_ByteString &certificate);
    void log(UA_LogLevel level, const char *fmt, ...) const;

    ChannelRole role_;
    UA_EventLoop *el_;
    SecureChannelConfig config_;
    UA_ConnectionManager *cm_ = nullptr;
    uintptr_t connectionId_ = 0;
    ConnectionLink *link_ = nullptr;
    bool connected_ = false;
    bool closingConnection_ = false;
    UA_SecureChannelState state_ = UA_SECURECHANNELSTATE_CLOSED;
    UA_StatusCode closeStatus_ = UA_STATUSCODE_GOOD;
    std::string errorReason_;

    UA_SecurityPolicy *policy_ = nullptr;
    UA_MessageSecurityMode mode_ = UA_MESSAGESECURITYMODE_NONE;
    UA_ByteString remoteCertificate_{0, nullptr};
    UA_ByteString localNonce_{0, nullptr};
    UA_ByteString remoteNonce_{0, nullptr};
    TokenState current_;
    TokenState previous_; // still accepted for receiving
    TokenState next_;     // server: issued by a renewal, not yet used by the client
    // Client: tokens before previous_ with requests out (at most kMaxRetiredTokens), and the token each request
    // went out under until its answer.
    std::vector<TokenState> retired_;
    std::unordered_map<UA_UInt32, UA_UInt32> requestTokens_;
    void retirePrevious(); // before previous_ is replaced
    void requestAnswered(UA_UInt32 requestId);
    UA_UInt32 nextTokenId_ = 1;

    UA_UInt32 sendSequence_ = 0;
    UA_UInt32 recvSequence_ = 0;
    bool recvSequenceKnown_ = false;
    UA_UInt32 requestIdCounter_ = 0;
    UA_UInt32 opnRequestId_ = 0;
    bool opnPending_ = false;

    std::vector<UA_Byte> inbuf_;
    Incoming incoming_;
    UA_UInt64 timerId_ = 0;
    UA_DateTime renewAt_ = 0;
    UA_DateTime expiryAt_ = 0;
    UA_DateTime lastReceived_ = 0;
    UA_DateTime lastUnfinishedReceived_ = 0;
};

// Splits "opc.tcp://host:port/path" (IPv6 hosts in brackets). Port 4840 when none is given.
bool parseEndpointUrl(const std::string &url, std::string &host, UA_UInt16 &port, std::string &path);

} // namespace ua
