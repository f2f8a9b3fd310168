// Client service calls and cancellation, channel and session information, timed callbacks and the namespace table.
#include "client/ClientImpl.hpp"

#include <ua/certificategroup.h>
#include <ua/encoding_binary.h>
#include <ua/log_stdout.h>

#include <csignal>
#include <cstddef>
#include <ua/nodeids.h>
#include <cstdarg>
#include <cstring>

using namespace ua::client;

extern "C" {

// Channel and session internals

UA_StatusCode UA_Client_getChannelInfo(UA_Client *c, UA_ClientChannelInfo *info) {
    // The lock is held for the whole copy, so the state, policy, certificate and token reported
    // together come from one channel and not from two either side of a reconnect.
    ClientLock lock(c);
    std::memset(info, 0, sizeof *info);
    ua::SecureChannel *ch = c->channel.get();
    info->state = ch ? ch->state() : UA_SECURECHANNELSTATE_CLOSED;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // The URL is taken from the most specific source there is: the endpoint picked from the
    // server, else the address being connected to, else the configured one.
    if (c->endpointSelected && c->selectedEndpoint.endpointUrl.length > 0)
        res = UA_String_copy(&c->selectedEndpoint.endpointUrl, &info->endpointUrl);
    else if (!c->endpointUrl.empty())
        info->endpointUrl = UA_String_fromChars(c->endpointUrl.c_str());
    else
        res = UA_String_copy(&c->config.endpointUrl, &info->endpointUrl);
    if (ch) {
        info->securityMode = ch->securityMode();
        if (res == UA_STATUSCODE_GOOD && ch->policy())
            res = UA_String_copy(&ch->policy()->policyUri, &info->securityPolicyUri);
        // Each copy runs only while res is still good, so res keeps the first failure and the
        // single check at the end covers them all.
        if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&ch->remoteCertificate(), &info->serverCertificate);
        info->securityToken = ch->securityToken();
        if (ch->nextRenewal() != 0 && c->config.eventLoop) {
            UA_EventLoop *el = c->config.eventLoop;
            // The renewal time is monotonic, while the caller gets wall-clock time, so only the
            // remaining span is carried over. With a renewal at tick 5,000,000 and the monotonic
            // clock at 2,000,000, left is 3,000,000 ticks (300 ms), and the wall clock plus 300 ms
            // is reported. An overdue renewal is reported as now, and the field stays 0 when none
            // is set.
            const UA_DateTime left = ch->nextRenewal() - el->dateTime_nowMonotonic(el);
            info->nextRenewal = el->dateTime_now(el) + (left > 0 ? left : 0);
        }
    }
    // A failed copy may leave earlier fields filled, so they are freed here and the caller gets a
    // zeroed record with nothing to clear.
    if (res != UA_STATUSCODE_GOOD) UA_ClientChannelInfo_clear(info);
    return res;
}

// Frees the members that the getter deep-copied and zeroes the rest, so clearing the same record
// twice does no harm.
void UA_ClientChannelInfo_clear(UA_ClientChannelInfo *info) {
    UA_String_clear(&info->endpointUrl);
    UA_String_clear(&info->securityPolicyUri);
    UA_ByteString_clear(&info->serverCertificate);
    std::memset(info, 0, sizeof *info);
}

UA_StatusCode UA_Client_getSessionInfo(UA_Client *c, UA_ClientSessionInfo *info) {
    ClientLock lock(c);
    std::memset(info, 0, sizeof *info);
    info->state = c->sessionState;
    UA_StatusCode res = UA_NodeId_copy(&c->sessionId, &info->sessionId);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&c->authenticationToken, &info->authenticationToken);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&c->serverNonce, &info->serverNonce);
    // The token policy and its security policy as the identity token is made (see makeIdentityToken).
    const UA_ClientConfig &cfg = c->config;
    // Only a reference into the client's own data, used while the lock is held; the copy for the
    // caller is made below.
    const UA_String &policyId =
        c->selectedTokenPolicy.policyId.length > 0 ? c->selectedTokenPolicy.policyId : cfg.userTokenPolicy.policyId;
    // A shallow copy that borrows its bytes from the client, so it must not be cleared here. Later
    // assignments win: the token policy's URI comes first, the channel's policy fills in when that
    // is empty, and a configured URI overrides both. With an empty token policy URI, policy A on
    // the channel and B configured, B is reported.
    UA_String authUri = c->selectedTokenPolicy.securityPolicyUri;
    if (authUri.length == 0 && c->channel && c->channel->policy()) authUri = c->channel->policy()->policyUri;
    if (cfg.authSecurityPolicyUri.length > 0) authUri = cfg.authSecurityPolicyUri;
    if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&policyId, &info->userTokenPolicyId);
    if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&authUri, &info->authSecurityPolicyUri);
    if (res != UA_STATUSCODE_GOOD) UA_ClientSessionInfo_clear(info);
    return res;
}

void UA_ClientSessionInfo_clear(UA_ClientSessionInfo *info) {
    UA_NodeId_clear(&info->sessionId);
    UA_NodeId_clear(&info->authenticationToken);
    UA_ByteString_clear(&info->serverNonce);
    UA_String_clear(&info->userTokenPolicyId);
    UA_String_clear(&info->authSecurityPolicyUri);
    std::memset(info, 0, sizeof *info);
}

// Shared body of the attribute getters. With copy false the variant mostly points into the
// client's data; with copy true it owns its value. The variant is initialised first, so it is
// empty when a key is unknown or the channel is missing.
static UA_StatusCode connectionAttribute(UA_Client *c, const UA_QualifiedName &key, UA_Variant *out, bool copy) {
    ClientLock lock(c);
    UA_Variant_init(out);
    const UA_String name = key.name;
    // Keys match only in namespace 0; the same name under another namespace index falls through to
    // BadInternalError.
    auto is = [&](const char *k) {
        UA_String s = UA_STRING(const_cast<char *>(k));
        return key.namespaceIndex == 0 && UA_String_equal(&name, &s);
    };
    void *p = nullptr;
    const UA_DataType *type = nullptr;
    if (is("serverDescription")) {
        p = &c->selectedEndpoint.server;
        type = &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION];
    } else if (is("securityPolicyUri")) {
        if (!c->channel || !c->channel->policy()) return UA_STATUSCODE_BADNOTCONNECTED;
        p = &c->channel->policy()->policyUri;
        type = &UA_TYPES[UA_TYPES_STRING];
    } else if (is("securityMode")) {
        if (!c->channel) return UA_STATUSCODE_BADNOTCONNECTED;
        // The mode comes back by value, so a borrowed variant needs storage that outlives this
        // call. The slot is per thread and is overwritten the next time the same thread asks for
        // the mode, for whichever client.
        static thread_local UA_MessageSecurityMode mode;
        mode = c->channel->securityMode();
        if (copy) return UA_Variant_setScalarCopy(out, &mode, &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE]);
        p = &mode;
        type = &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE];
    } else if (is("errorReason")) {
        // A view over the std::string, with no bytes of its own. The client holds no UA_String to
        // point to, so this attribute is deep-copied even for the borrowing getter, whose caller
        // then has to clear the variant.
        UA_String reason{c->errorReason.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(c->errorReason.data()))};
        return UA_Variant_setScalarCopy(out, &reason, &UA_TYPES[UA_TYPES_STRING]);
    } else {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    if (copy) return UA_Variant_setScalarCopy(out, p, type);
    UA_Variant_setScalar(out, p, type);
    // Marks the value as borrowed, so that UA_Variant_clear leaves the client's memory alone.
    // Without it, clearing the variant would free the selected endpoint's or the policy's data.
    out->storageType = UA_VARIANT_DATA_NODELETE;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_getConnectionAttribute(UA_Client *client, const UA_QualifiedName key, UA_Variant *outValue) {
    // Except for errorReason the result is borrowed: it holds only as long as the client keeps
    // that endpoint or channel. A value to be kept longer comes from the Copy getter.
    return connectionAttribute(client, key, outValue, false);
}

UA_StatusCode UA_Client_getConnectionAttributeCopy(UA_Client *client, const UA_QualifiedName key,
                                                   UA_Variant *outValue) {
    return connectionAttribute(client, key, outValue, true);
}

UA_StatusCode UA_Client_getConnectionAttribute_scalar(UA_Client *client, const UA_QualifiedName key,
                                                      const UA_DataType *type, void *outValue) {
    UA_Variant v;
    // An owned copy is requested because its content is moved to the caller below, which a
    // borrowed value would not allow.
    UA_StatusCode res = connectionAttribute(client, key, &v, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    // On a type mismatch the copy is released and outValue stays untouched.
    if (!UA_Variant_hasScalarType(&v, type)) {
        UA_Variant_clear(&v);
        return UA_STATUSCODE_BADTYPEMISMATCH;
    }
    // Moves the value: its bytes go to outValue, then the source is zeroed, so the clear frees
    // only the variant's own block and not the strings that outValue now points to. The old
    // content of outValue is overwritten without being freed, so it must own nothing on entry.
    std::memcpy(outValue, v.data, type->memSize);
    std::memset(v.data, 0, type->memSize);
    UA_Variant_clear(&v);
    return UA_STATUSCODE_GOOD;
}

// Services

void __UA_Client_Service(UA_Client *client, const void *request, const UA_DataType *requestType, void *response,
                         const UA_DataType *responseType) {
    syncService(client, request, requestType, response, responseType);
}

UA_StatusCode __UA_Client_AsyncServiceEx(UA_Client *c, const void *request, const UA_DataType *requestType,
                                         UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                         void *userdata, UA_UInt32 *requestId, UA_UInt32 timeout) {
    // Held until the slot below is filled. The channel's events take the same lock, so an answer
    // that arrives on another thread waits until the id is in place.
    ClientLock lock(c);
    ensureLoop(c);
    UA_UInt32 id = 0;
    // The request id is known only after sending; keep it in a shared slot the callback reads.
    std::shared_ptr<UA_UInt32> slot = std::make_shared<UA_UInt32>(0);
    UA_StatusCode res =
        sendRequest(c, request, requestType, responseType,
                    [c, callback, userdata, slot, responseType](void *r) {
                        // The slot is read when the answer comes, not when the lambda is made. The
                        // callback is only queued here and runs after the lock is let go.
                        queueServiceCallback(c, callback, userdata, *slot, r, responseType);
                    },
                    &id, {.timeoutMs = timeout, .needsSession = needsSession(requestType), .notify = true});
    if (res != UA_STATUSCODE_GOOD) return res;
    *slot = id;
    if (requestId) *requestId = id;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode __UA_Client_AsyncService(UA_Client *client, const void *request, const UA_DataType *requestType,
                                       UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                       void *userdata, UA_UInt32 *requestId) {
    // A timeout of 0 selects the configured one.
    return __UA_Client_AsyncServiceEx(client, request, requestType, callback, responseType, userdata, requestId, 0);
}

UA_StatusCode UA_Client_getAsyncRequestHandle(UA_Client *c, UA_UInt32 requestId, UA_UInt32 *requestHandle) {
    ClientLock lock(c);
    // Only outstanding requests are in the table, so one already answered gives BadNotFound.
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) return UA_STATUSCODE_BADNOTFOUND;
    *requestHandle = it->second.requestHandle;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_cancelByRequestHandle(UA_Client *c, UA_UInt32 requestHandle, UA_UInt32 *cancelCount) {
    UA_CancelRequest req;
    UA_CancelRequest_init(&req);
    req.requestHandle = requestHandle;
    UA_CancelResponse resp;
    __UA_Client_Service(c, &req, &UA_TYPES[UA_TYPES_CANCELREQUEST], &resp, &UA_TYPES[UA_TYPES_CANCELRESPONSE]);
    // The result and the count are read before the response is cleared, as clearing zeroes them.
    // The count is handed out even when the service failed.
    const UA_StatusCode res = resp.responseHeader.serviceResult;
    if (cancelCount) *cancelCount = resp.cancelCount;
    UA_CancelResponse_clear(&resp);
    return res;
}

UA_StatusCode UA_Client_cancelByRequestId(UA_Client *c, UA_UInt32 requestId, UA_UInt32 *cancelCount) {
    UA_UInt32 handle = 0;
    // The lookup takes and releases the lock by itself, and the Cancel then blocks without it. The
    // request may therefore be answered in between; the Cancel is sent all the same.
    UA_StatusCode res = UA_Client_getAsyncRequestHandle(c, requestId, &handle);
    if (res != UA_STATUSCODE_GOOD) return res;
    return UA_Client_cancelByRequestHandle(c, handle, cancelCount);
}

// Timed and repeated callbacks

static void userCallbackTrampoline(void *application, void *data) {
    auto *c = static_cast<UA_Client *>(application);
    ClientLock lock(c);
    auto *rec = static_cast<UA_Client::UserCallback *>(data);
    // The record may already have been removed: look it up by address.
    UA_UInt64 id = 0;
    // The pointer is only compared and not followed, since its record may be gone. The table is
    // keyed by timer id, hence the linear search, and an id of 0 stands for not found.
    for (auto &[k, v] : c->userCallbacks)
        if (v.get() == rec) {
            id = k;
            break;
        }
    if (!id) return;
    // Run without the lock; one removed meanwhile does not run.
    toApplication(c, [c, id] {
        UA_ClientCallback cb;
        void *d;
        {
            // The callback and its data are copied out under the lock and called after it, so the
            // callback may itself add, change or remove callbacks. A one-time record is erased
            // before its callback runs; removing its id from inside the callback then does
            // nothing.
            ClientLock relock(c);
            auto it = c->userCallbacks.find(id);
            if (it == c->userCallbacks.end()) return;
            cb = it->second->callback;
            d = it->second->data;
            if (it->second->once) c->userCallbacks.erase(it);
        }
        cb(c, d);
    });
}

static UA_StatusCode addUserCallback(UA_Client *c, UA_ClientCallback callback, void *data, double interval, bool once,
                                     UA_UInt64 *callbackId) {
    if (!callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    if (!el || c->deleting) return UA_STATUSCODE_BADINTERNALERROR;
    ensureLoop(c);
    auto rec = std::make_unique<UA_Client::UserCallback>(UA_Client::UserCallback{callback, data, once});
    UA_UInt64 id = 0;
    // The timer gets the record's address before the table owns it. Moving the unique_ptr keeps
    // that address, and a timer firing on another thread waits in the trampoline for the lock held
    // here, by which time the record is in the table.
    UA_StatusCode res = el->addTimer(el, userCallbackTrampoline, c, rec.get(), interval, nullptr,
                                     once ? UA_TIMERPOLICY_ONCE : UA_TIMERPOLICY_CURRENTTIME, &id);
    if (res != UA_STATUSCODE_GOOD) return res;
    // Inserting may throw, and an exception must not leave through the C interface, so it becomes
    // a status code.
    try {
        c->userCallbacks.emplace(id, std::move(rec));
    } catch (...) {
        el->removeTimer(el, id); // the timer must not outlive its record
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (callbackId) *callbackId = id;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_addTimedCallback(UA_Client *c, UA_ClientCallback callback, void *data, UA_DateTime date,
                                         UA_UInt64 *callbackId) {
    const UA_DateTime now = UA_DateTime_now();
    // The date becomes a delay once, here, in milliseconds. A date 25,000 ticks ahead gives 2.5
    // ms, the cast keeping the fraction; a date already past gives 0, so the callback is due at
    // once.
    const double ms = date > now ? static_cast<double>(date - now) / kMsec : 0.0;
    return addUserCallback(c, callback, data, ms, true, callbackId);
}

UA_StatusCode UA_Client_addRepeatedCallback(UA_Client *c, UA_ClientCallback callback, void *data, UA_Double interval_ms,
                                            UA_UInt64 *callbackId) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(interval_ms > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return addUserCallback(c, callback, data, interval_ms, false, callbackId);
}

UA_StatusCode UA_Client_changeRepeatedCallbackInterval(UA_Client *c, UA_UInt64 callbackId, UA_Double interval_ms) {
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    auto it = c->userCallbacks.find(callbackId);
    // One-time callbacks share the table but have no interval to change, so they are reported as
    // not found. This check comes before the interval's, so an unknown id gives BadNotFound
    // whatever the interval.
    if (!el || it == c->userCallbacks.end() || it->second->once) return UA_STATUSCODE_BADNOTFOUND;
    if (!(interval_ms > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return el->modifyTimer(el, callbackId, interval_ms, nullptr, UA_TIMERPOLICY_CURRENTTIME);
}

void UA_Client_removeCallback(UA_Client *c, UA_UInt64 callbackId) {
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    auto it = c->userCallbacks.find(callbackId);
    if (it == c->userCallbacks.end()) return;
    // The timer goes first, then its record. A delivery already queued looks the id up again,
    // finds nothing and does not run; one that has already copied its callback out still
    // completes. Unknown ids are ignored.
    if (el) el->removeTimer(el, callbackId);
    c->userCallbacks.erase(it);
}

// Namespaces and data types

UA_StatusCode UA_Client_getNamespaceUri(UA_Client *c, UA_UInt16 index, UA_String *nsUri) {
    ClientLock lock(c);
    // Index 0 is the OPC UA namespace. The caller receives its own copy of the URI and has to
    // clear it.
    if (index >= c->namespaces.size()) return UA_STATUSCODE_BADNOTFOUND;
    *nsUri = UA_String_fromChars(c->namespaces[index].c_str());
    return nsUri->data ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

UA_StatusCode UA_Client_getNamespaceIndex(UA_Client *c, const UA_String nsUri, UA_UInt16 *outIndex) {
    ClientLock lock(c);
    const std::string uri = toStd(nsUri);
    // An exact, case-sensitive comparison from the front, so the lowest index wins. outIndex is
    // left alone when nothing matches.
    for (size_t i = 0; i < c->namespaces.size(); ++i)
        if (c->namespaces[i] == uri) {
            *outIndex = static_cast<UA_UInt16>(i);
            return UA_STATUSCODE_GOOD;
        }
    return UA_STATUSCODE_BADNOTFOUND;
}

UA_StatusCode UA_Client_addNamespace(UA_Client *c, const UA_String nsUri, UA_UInt16 *outIndex) {
    ClientLock lock(c);
    // The lock is recursive, so the nested call may take it again, and holding it across both
    // steps keeps two threads from adding the same URI twice. A known URI yields its existing
    // index; a new one in a table of three gets index 3. Only the client's table changes; nothing
    // is sent to the server.
    if (UA_Client_getNamespaceIndex(c, nsUri, outIndex) == UA_STATUSCODE_GOOD) return UA_STATUSCODE_GOOD;
    // Keeps each index within UA_UInt16: the last entry accepted gets index 65534.
    if (c->namespaces.size() >= 0xFFFF) return UA_STATUSCODE_BADOUTOFRANGE;
    c->namespaces.push_back(toStd(nsUri));
    *outIndex = static_cast<UA_UInt16>(c->namespaces.size() - 1);
    return UA_STATUSCODE_GOOD;
}

const UA_DataType *UA_Client_findDataType(UA_Client *c, const UA_NodeId *typeId) {
    // Looks in the built-in types as well as the configured custom ones. The result points into
    // those tables and is not the caller's to free. No client lock is taken, so the custom list
    // must not change while lookups may run.
    return UA_findDataTypeWithCustom(typeId, c->config.customDataTypes);
}

} // extern "C"
