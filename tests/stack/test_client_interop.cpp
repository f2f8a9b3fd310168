// The client against node-opcua: connection, services, subscriptions, discovery, failures.
#include <gtest/gtest.h>

#include <ua/client.h>
#include <ua/nodeids.h>

#include "interop_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <functional>
#include <string>
#include <vector>

namespace {

using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

// Entries are appended in the order the reports come in, so back() is the latest one, and a test
// that clears the vector first sees just what happened after that point.
struct StateLog {
    // The order channel state, session state, status is what the std::make_tuple expectations and
    // the structured bindings further down rely on.
    std::vector<std::tuple<UA_SecureChannelState, UA_SessionState, UA_StatusCode>> entries;
};

// The callback gets no user pointer of its own, so it finds its log through the clientContext of
// the client's configuration, where the Client constructor put the address of its StateLog.
void stateCallback(UA_Client *client, UA_SecureChannelState cs, UA_SessionState ss, UA_StatusCode status) {
    auto *log = static_cast<StateLog *>(UA_Client_getConfig(client)->clientContext);
    // A tweak may replace or clear clientContext, as it runs after the constructor set it. A null
    // context switches the recording off; a non-null one must point to a StateLog.
    if (log) log->entries.emplace_back(cs, ss, status);
}

// A client with quiet logging, a state log and the given tweaks to its configuration.
struct Client {
    // Owned by this object and null until the end of the constructor, where the finished
    // configuration is turned into a client.
    UA_Client *c = nullptr;
    // Its address is stored in the client's configuration, so a Client must stay where it was
    // built: a copy or a move would leave the callback writing to the old object. As a member it
    // is destroyed after the destructor's body, so reports made during UA_Client_delete still find
    // it alive.
    StateLog log;
    // Without an argument the std::function is empty, which is tested before the call below. A
    // tweak sees the configuration with the defaults, the quiet logging and the state log already
    // in place and has the last word on them.
    explicit Client(const std::function<void(UA_ClientConfig &)> &tweak = nullptr) {
        UA_ClientConfig cfg;
        // A local struct starts with indeterminate fields. Zeroing it comes before setDefault so
        // that whatever that call looks at is a plain zero or null.
        std::memset(&cfg, 0, sizeof cfg);
        EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
        if (cfg.logging) {
            // The minimum level travels inside the context pointer itself, as a number cast to a
            // pointer, not as the address of a level. Code that installs another log function must
            // therefore install its own context with it.
            cfg.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_ERROR));
        }
        // Context and callback go in before the client exists, so that its first state change is
        // already recorded.
        cfg.clientContext = &log;
        cfg.stateCallback = stateCallback;
        if (tweak) tweak(cfg);
        // The configuration is handed over here. No clear of cfg follows, because the client goes
        // on using what its fields point to.
        c = UA_Client_newWithConfig(&cfg);
    }
    // Tests that leave early through an ASSERT still release their client here, as do those that
    // end without a disconnect of their own.
    ~Client() { UA_Client_delete(c); }
    // Lets a Client be passed straight to the UA_Client_ functions. Ownership stays with the
    // object, so the pointer must not outlive it and must not be deleted by the caller.
    operator UA_Client *() const { return c; }

    // Drives the client's event loop by hand until the condition holds. A condition that is true
    // at the start returns at once without touching the network. One that is constantly false
    // turns the call into a timed pump: several tests use it for 0.3 to 2 seconds to give an
    // unwanted event the chance to show itself.
    bool iterateUntil(const std::function<bool()> &pred, double seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // The condition is looked at before the clock, so something that arrives in the last
        // iteration still counts even when the deadline passed meanwhile.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // The returned status is ignored on purpose: while a connection is down an iteration
            // can report an error, and the restart test needs the loop to go on until the client
            // has reconnected. The deadline is checked between iterations, so the wait can run
            // over by about one of them.
            UA_Client_run_iterate(c, 20);
        }
        return true;
    }
    UA_StatusCode connectStatus() {
        UA_StatusCode s;
        // The outputs that are not wanted are passed as null. The two helpers below do the same
        // with the other positions.
        UA_Client_getState(c, nullptr, nullptr, &s);
        return s;
    }
    UA_SecureChannelState channelState() {
        UA_SecureChannelState s;
        UA_Client_getState(c, &s, nullptr, nullptr);
        return s;
    }
    UA_SessionState sessionState() {
        UA_SessionState s;
        UA_Client_getState(c, nullptr, &s, nullptr);
        return s;
    }
};

// The caller owns the result and clears it with UA_NodeId_clear, since a string identifier lives
// on the heap. A text that does not parse is recorded as a failure that names the text, and the
// function still returns.
UA_NodeId parseNodeId(const std::string &text) {
    UA_NodeId id;
    // UA_STRING only wraps the characters and wants a non-const pointer, hence the cast. The text
    // outlives the parse, so nothing has to be copied for it.
    EXPECT_EQ(UA_NodeId_parse(&id, UA_STRING(const_cast<char *>(text.c_str()))), UA_STATUSCODE_GOOD) << text;
    return id;
}

// Reads one attribute and reports failures in the returned value's status, including those found
// before anything is sent, such as a missing connection. The caller owns the value and clears it.
UA_DataValue readValue(UA_Client *c, const UA_NodeId &id, UA_AttributeId attr = UA_ATTRIBUTEID_VALUE) {
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    // A shallow copy: the identifier's memory still belongs to the caller, which is why rvi is not
    // cleared here.
    rvi.nodeId = id;
    rvi.attributeId = attr;
    return UA_Client_read(c, &rvi);
}

// A variant without a value has a null type. The placeholder cannot be mistaken for a type name,
// so comparisons with it fail with a readable message instead of a crash.
std::string typeName(const UA_Variant &v) { return v.type ? v.type->typeName : "(empty)"; }

// ----------------------------------------------------------------------------------------------
// Against the shared server

class ClientInterop : public ::testing::Test {
protected:
    // googletest calls this once before the first test of the suite, so the tests below use one
    // description of the shared server.
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() {
        delete info;
        info = nullptr;
    }
    // Static because googletest builds a new fixture object for each test; a plain member would be
    // lost between them.
    static ServerInfo *info;
};
ServerInfo *ClientInterop::info = nullptr;

// The log lines of info level and above, as "category: text".
struct LogLines {
    std::vector<std::string> lines;
    // Installed as the client's log function, with a LogLines object as its context. The two have
    // to be set together, as the cast below trusts the pointer.
    static void log(void *context, UA_LogLevel level, UA_LogCategory category, const char *format, va_list args) {
        if (level < UA_LOGLEVEL_INFO) return;
        char text[512];
        // vsnprintf cuts a longer message at 511 characters plus the terminator, so an expected
        // line has to fit in that to be compared in full.
        std::vsnprintf(text, sizeof text, format, args);
        // The category is written as its number, so a message of category 1 becomes "1:
        // SecureChannel closed".
        static_cast<LogLines *>(context)->lines.push_back(std::to_string(category) + ": " + text);
    }
};

// Follows one client through a whole connection: connect, inspect the channel and the session,
// renew the channel, disconnect. After the disconnect it checks the states, the log and what a
// further call returns.
TEST_F(ClientInterop, ConnectsReadsAndDisconnectsWithStateReports) {
    // Declared before the client so that it is destroyed after it: messages logged while the
    // client is deleted still have somewhere to go.
    LogLines logLines;
    Client client([&](UA_ClientConfig &cfg) {
        // Function and context are replaced as a pair. The context set by the constructor is a
        // level number and not an address, so the new function would crash on it.
        cfg.logging->log = LogLines::log;
        cfg.logging->context = &logLines;
    });
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    ASSERT_FALSE(client.log.entries.empty());
    // Just the final report is pinned. How many intermediate states come before it is left open.
    EXPECT_EQ(client.log.entries.back(),
              std::make_tuple(UA_SECURECHANNELSTATE_OPEN, UA_SESSIONSTATE_ACTIVATED, UA_STATUSCODE_GOOD));
    EXPECT_TRUE(UA_Client_isConnectionReady(client));

    // Starts at a value the server is not expected to send, so that the 0 checked below proves the
    // read wrote to it.
    UA_Int32 state = -1;
    UA_NodeId stateId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
    // The generic form of the attribute read: it stores the decoded value straight into the
    // variable, so the variable has to match the size of the given type, here a 32-bit
    // enumeration.
    ASSERT_EQ(
        __UA_Client_readAttribute(client, &stateId, UA_ATTRIBUTEID_VALUE, &state, &UA_TYPES[UA_TYPES_SERVERSTATE]),
        UA_STATUSCODE_GOOD);
    EXPECT_EQ(state, 0); // Running

    UA_ClientChannelInfo ci;
    ASSERT_EQ(UA_Client_getChannelInfo(client, &ci), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ci.state, UA_SECURECHANNELSTATE_OPEN);
    EXPECT_EQ(ci.securityMode, UA_MESSAGESECURITYMODE_NONE);
    EXPECT_NE(ci.securityToken.channelId, 0u);
    // Shows that the token's renewal has been scheduled for later and is not already due.
    EXPECT_GT(ci.nextRenewal, UA_DateTime_now());
    UA_ClientChannelInfo_clear(&ci);
    UA_ClientSessionInfo si;
    ASSERT_EQ(UA_Client_getSessionInfo(client, &si), UA_STATUSCODE_GOOD);
    EXPECT_EQ(si.state, UA_SESSIONSTATE_ACTIVATED);
    EXPECT_FALSE(UA_NodeId_isNull(&si.authenticationToken));
    UA_ClientSessionInfo_clear(&si);

    // The attribute is returned as a copy that belongs to the test and has to be cleared. The
    // second lookup, with an unknown name, is expected to fail, and no clear follows it.
    UA_Variant mode;
    ASSERT_EQ(
        UA_Client_getConnectionAttributeCopy(client, UA_QUALIFIEDNAME(0, const_cast<char *>("securityMode")), &mode),
        UA_STATUSCODE_GOOD);
    EXPECT_EQ(*static_cast<UA_MessageSecurityMode *>(mode.data), UA_MESSAGESECURITYMODE_NONE);
    UA_Variant_clear(&mode);
    EXPECT_EQ(UA_Client_getConnectionAttributeCopy(client, UA_QUALIFIEDNAME(0, const_cast<char *>("nothing")), &mode),
              UA_STATUSCODE_BADINTERNALERROR);

    // Renewing replaces the channel's token under the running session. The read after it shows
    // that both sides use the new token and that the session did not have to be activated again.
    ASSERT_EQ(UA_Client_renewSecureChannel(client), UA_STATUSCODE_GOOD);
    UA_DataValue dv = readValue(client, stateId); // answered on the renewed token
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);

    // The states are checked right after the return, without iterating, so the disconnect is
    // expected to finish within the call.
    ASSERT_EQ(UA_Client_disconnect(client), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.channelState(), UA_SECURECHANNELSTATE_CLOSED);
    EXPECT_EQ(client.sessionState(), UA_SESSIONSTATE_CLOSED);
    // The milestones reach the log at info level: channel (category 1) and session (category 2). The
    // endpoint discovery opens and closes a channel of its own first.
    const std::string opened =
        "1: SecureChannel opened to " + info->endpointUrl +
        " with SecurityPolicy http://opcfoundation.org/UA/SecurityPolicy#None and SecurityMode None";
    // Checked before end() - 4 is formed, as stepping back past the beginning is undefined.
    // Comparing just the last four lines leaves out those of the discovery channel that came
    // first.
    ASSERT_GE(logLines.lines.size(), 4u);
    const std::vector<std::string> tail(logLines.lines.end() - 4, logLines.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{opened, "2: Session activated", "2: Session closed",
                                              "1: SecureChannel closed"}));
    // With a timeout of 0 this does not wait; it asks what an idle, disconnected client reports.
    EXPECT_EQ(UA_Client_run_iterate(client, 0), UA_STATUSCODE_BADCONNECTIONCLOSED);
    // A read after the disconnect is answered, not lost.
    dv = readValue(client, stateId);
    EXPECT_EQ(dv.status, UA_STATUSCODE_BADSERVERNOTCONNECTED);
    UA_DataValue_clear(&dv);
}

// The fixture's document drives the test: the part of a variable's key after the dot is also the
// type name its value is expected to have.
TEST_F(ClientInterop, ReadsEveryBuiltinTypeScalarAndArray) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    int checked = 0;
    for (auto &[key, var] : info->document["variables"].items()) {
        // rfind with position 0 matches just at the start of the string, which makes it a prefix
        // test. Other variables of the fixture are skipped.
        const bool scalar = key.rfind("Scalar.", 0) == 0, array = key.rfind("Array.", 0) == 0;
        if (!scalar && !array) continue;
        SCOPED_TRACE(key);
        // For "Scalar.UInt32" the dot is at index 6, so the name is the text from index 7 on,
        // "UInt32".
        const std::string name = key.substr(key.find('.') + 1);
        UA_NodeId id = parseNodeId(var["nodeId"].get<std::string>());
        UA_DataValue dv = readValue(client, id);
        EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
        // An assertion that ends the test, because the lines below look into the value and the
        // array branch dereferences its data.
        ASSERT_TRUE(dv.hasValue);
        EXPECT_EQ(UA_Variant_isScalar(&dv.value), scalar);
        // An extension object whose type is known is unwrapped when it is a scalar, so the variant
        // itself has the type Range. In an array the elements stay extension objects, and the
        // decoded type has to be looked up inside the first of them.
        if (name == "ExtensionObject" && scalar)
            EXPECT_EQ(typeName(dv.value), "Range"); // decoded by its encoding id
        else if (name == "ExtensionObject")
            EXPECT_EQ(static_cast<UA_ExtensionObject *>(dv.value.data)[0].content.decoded.type,
                      &UA_TYPES[UA_TYPES_RANGE]);
        else
            EXPECT_EQ(typeName(dv.value), name);
        UA_DataValue_clear(&dv);
        UA_NodeId_clear(&id);
        checked++;
    }
    // Keeps the test from passing on a document whose keys no longer match the two prefixes: the
    // loop would then check nothing and still succeed.
    EXPECT_GE(checked, 48);
}

// Browse with a small maximum, then BrowseNext through all children; release a continuation point.
TEST_F(ClientInterop, BrowsesThreeThousandChildrenWithContinuationPoints) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    UA_BrowseDescription bd;
    UA_BrowseDescription_init(&bd);
    // The one field of the description that owns memory here. It is cleared at the very end, after
    // the second browse, which uses the same request.
    bd.nodeId = parseNodeId(info->nodeId("BigFolder"));
    bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    bd.includeSubtypes = true;
    bd.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest req;
    UA_BrowseRequest_init(&req);
    // With 3000 children and at most 250 references in an answer, a server that fills its answers
    // needs 12 of them: the browse and 11 calls of BrowseNext.
    req.requestedMaxReferencesPerNode = 250;
    // The request borrows the description from the stack, so the request itself must not be
    // cleared.
    req.nodesToBrowse = &bd;
    req.nodesToBrowseSize = 1;
    UA_BrowseResponse resp = UA_Client_Service_browse(client, req);
    ASSERT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(resp.resultsSize, 1u);
    size_t total = resp.results[0].referencesSize;
    UA_ByteString cp;
    // Copied out because the response that holds the continuation point is cleared on the next
    // line.
    UA_ByteString_copy(&resp.results[0].continuationPoint, &cp);
    UA_BrowseResponse_clear(&resp);
    int calls = 0;
    // An empty continuation point means that nothing is left. It is also how the loop leaves cp,
    // so there is nothing to free afterwards.
    while (cp.length > 0) {
        UA_BrowseNextRequest next;
        UA_BrowseNextRequest_init(&next);
        next.continuationPoints = &cp;
        next.continuationPointsSize = 1;
        UA_BrowseNextResponse nr = UA_Client_Service_browseNext(client, next);
        // The outcome is checked at two levels: the service result for the call as a whole, then
        // the status of the single continuation point. The references are counted once both are
        // Good.
        ASSERT_EQ(nr.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        ASSERT_EQ(nr.resultsSize, 1u);
        ASSERT_EQ(nr.results[0].statusCode, UA_STATUSCODE_GOOD);
        total += nr.results[0].referencesSize;
        // The used point is freed before the next one is copied over it, and that copy has to be
        // made while the response it comes from is still alive.
        UA_ByteString_clear(&cp);
        UA_ByteString_copy(&nr.results[0].continuationPoint, &cp);
        UA_BrowseNextResponse_clear(&nr);
        // Ends the test if the server keeps returning continuation points. About 11 rounds are
        // needed, so 100 leaves room for smaller answers.
        ASSERT_LT(++calls, 100);
    }
    EXPECT_EQ(total, 3000u);

    // A new browse, and its continuation point released at once.
    resp = UA_Client_Service_browse(client, req);
    // The browse stops at 250 of the 3000 children, so a point must be there. Without one the
    // release below would have nothing to release.
    ASSERT_GT(resp.results[0].continuationPoint.length, 0u);
    UA_BrowseNextRequest rel;
    UA_BrowseNextRequest_init(&rel);
    rel.releaseContinuationPoints = true;
    // Borrowed from resp, which therefore stays alive until the point has been used for the second
    // time.
    rel.continuationPoints = &resp.results[0].continuationPoint;
    rel.continuationPointsSize = 1;
    UA_BrowseNextResponse rr = UA_Client_Service_browseNext(client, rel);
    EXPECT_EQ(rr.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(rr.resultsSize, 1u);
    EXPECT_EQ(rr.results[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(rr.results[0].referencesSize, 0u);
    UA_BrowseNextResponse_clear(&rr);
    // Using the released point again fails.
    rr = UA_Client_Service_browseNext(client, rel);
    ASSERT_EQ(rr.resultsSize, 1u);
    EXPECT_EQ(rr.results[0].statusCode, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
    UA_BrowseNextResponse_clear(&rr);
    UA_BrowseResponse_clear(&resp);
    UA_NodeId_clear(&bd.nodeId);
}

// Runs four services against the same small part of the address space. The id of the Methods
// object, once parsed, is the expected target of the path, the object of the calls and the parent
// for the child iteration, so it is cleared at the end.
TEST_F(ClientInterop, TranslatesCallsReadsHistoryAndIteratesChildren) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    const UA_UInt16 ns = static_cast<UA_UInt16>(info->namespaceIndex);

    // Objects / Interop / Methods
    UA_RelativePathElement elems[2];
    for (auto &e : elems) {
        UA_RelativePathElement_init(&e);
        // Each step of the path accepts hierarchical references and their subtypes, so it does not
        // depend on which kind of hierarchical reference the fixture uses.
        e.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        e.includeSubtypes = true;
    }
    // The names point to string literals and the elements own nothing, which is why neither the
    // elements nor the path are cleared.
    elems[0].targetName = UA_QUALIFIEDNAME(ns, const_cast<char *>("Interop"));
    elems[1].targetName = UA_QUALIFIEDNAME(ns, const_cast<char *>("Methods"));
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    path.startingNode = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    path.relativePath.elements = elems;
    path.relativePath.elementsSize = 2;
    UA_TranslateBrowsePathsToNodeIdsRequest treq;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&treq);
    treq.browsePaths = &path;
    treq.browsePathsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsResponse tresp = UA_Client_Service_translateBrowsePathsToNodeIds(client, treq);
    ASSERT_EQ(tresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(tresp.resultsSize, 1u);
    ASSERT_EQ(tresp.results[0].statusCode, UA_STATUSCODE_GOOD);
    // The path must lead to exactly one node before the first target is looked at.
    ASSERT_EQ(tresp.results[0].targetsSize, 1u);
    UA_NodeId methods = parseNodeId(info->nodeId("Methods"));
    EXPECT_TRUE(UA_NodeId_equal(&tresp.results[0].targets[0].targetId.nodeId, &methods));
    UA_TranslateBrowsePathsToNodeIdsResponse_clear(&tresp);

    // One path: its result moved out, or only a status
    UA_RelativePathElement missing[2] = {elems[0], elems[1]};
    // The copy shares its first element with the good path and differs in the last name, so the
    // translation gets as far as the Interop object and fails at the final step.
    missing[1].targetName = UA_QUALIFIEDNAME(ns, const_cast<char *>("NoSuchChild"));
    // Stays without a connection on purpose, for the case in which the call has to report that by
    // itself.
    Client unconnected;
    // One row for each outcome, with the client, the path and the expected status and number of
    // targets. The name goes into the failure messages.
    struct OnePathCase {
        const char *name;
        UA_Client *client;
        UA_RelativePathElement *elements;
        UA_StatusCode status;
        size_t targets;
    } onePathCases[] = {
        {"found", client, elems, UA_STATUSCODE_GOOD, 1},
        {"no match", client, missing, UA_STATUSCODE_BADNOMATCH, 0},
        {"not connected", unconnected, elems, UA_STATUSCODE_BADSERVERNOTCONNECTED, 0},
    };
    UA_NodeId methodsId = parseNodeId(info->nodeId("Methods"));
    for (const OnePathCase &c : onePathCases) {
        // The cases share one path object, and just its elements are exchanged. The starting node
        // and the length of two stay valid for both element arrays.
        path.relativePath.elements = c.elements;
        UA_BrowsePathResult one = UA_Client_translateBrowsePathToNodeIds(c.client, &path);
        EXPECT_EQ(one.statusCode, c.status) << c.name;
        EXPECT_EQ(one.targetsSize, c.targets) << c.name;
        if (one.targetsSize > 0) {
            EXPECT_TRUE(UA_NodeId_equal(&one.targets[0].targetId.nodeId, &methodsId)) << c.name;
        }
        // Runs for the failing cases too; a result with just a status has no targets to free, so
        // clearing it does no harm.
        UA_BrowsePathResult_clear(&one);
    }
    UA_NodeId_clear(&methodsId);
    path.relativePath.elements = elems;

    // Methods.Add(2, 3.5) = 5.5; Methods.Fail() = BadInvalidState
    UA_NodeId add = parseNodeId(info->nodeId("Methods.Add"));
    UA_NodeId fail = parseNodeId(info->nodeId("Methods.Fail"));
    UA_Variant in[2];
    UA_Double a = 2, b = 3.5;
    // The variants refer to a and b without copying them. The two doubles must live until the call
    // has been sent, and the variants are not cleared.
    UA_Variant_setScalar(&in[0], &a, &UA_TYPES[UA_TYPES_DOUBLE]);
    UA_Variant_setScalar(&in[1], &b, &UA_TYPES[UA_TYPES_DOUBLE]);
    // Both methods go out in a single Call. Results come back in the order of the requests, and
    // the failing method shows in its own result while the service result stays Good.
    UA_CallMethodRequest calls[2];
    UA_CallMethodRequest_init(&calls[0]);
    UA_CallMethodRequest_init(&calls[1]);
    calls[0].objectId = methods;
    calls[0].methodId = add;
    calls[0].inputArguments = in;
    calls[0].inputArgumentsSize = 2;
    calls[1].objectId = methods;
    calls[1].methodId = fail;
    UA_CallRequest creq;
    UA_CallRequest_init(&creq);
    creq.methodsToCall = calls;
    creq.methodsToCallSize = 2;
    UA_CallResponse cresp = UA_Client_Service_call(client, creq);
    ASSERT_EQ(cresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(cresp.resultsSize, 2u);
    ASSERT_EQ(cresp.results[0].statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(cresp.results[0].outputArgumentsSize, 1u);
    EXPECT_EQ(*static_cast<UA_Double *>(cresp.results[0].outputArguments[0].data), 5.5);
    EXPECT_EQ(cresp.results[1].statusCode, UA_STATUSCODE_BADINVALIDSTATE);
    UA_CallResponse_clear(&cresp);

    // Raw history: the ten stored values
    UA_ReadRawModifiedDetails details;
    UA_ReadRawModifiedDetails_init(&details);
    // The window spans two days and has to enclose the stored values. A narrower one would change
    // the count of ten checked below.
    UA_DateTime_parse(&details.startTime, UA_STRING(const_cast<char *>("2023-12-31T00:00:00Z")));
    UA_DateTime_parse(&details.endTime, UA_STRING(const_cast<char *>("2024-01-02T00:00:00Z")));
    UA_HistoryReadValueId hrv;
    UA_HistoryReadValueId_init(&hrv);
    hrv.nodeId = parseNodeId(info->nodeId("History"));
    UA_HistoryReadRequest hreq;
    UA_HistoryReadRequest_init(&hreq);
    // Wraps the details without taking ownership, so clearing the extension object would not free
    // the stack variable it points to. The details must outlive the service call.
    UA_ExtensionObject_setValueNoDelete(&hreq.historyReadDetails, &details, &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
    hreq.timestampsToReturn = UA_TIMESTAMPSTORETURN_SOURCE;
    hreq.nodesToRead = &hrv;
    hreq.nodesToReadSize = 1;
    UA_HistoryReadResponse hresp = UA_Client_Service_historyRead(client, hreq);
    ASSERT_EQ(hresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(hresp.resultsSize, 1u);
    // The cast below is valid only for this type, so a mismatch has to end the test here.
    ASSERT_EQ(hresp.results[0].historyData.content.decoded.type, &UA_TYPES[UA_TYPES_HISTORYDATA]);
    auto *hd = static_cast<UA_HistoryData *>(hresp.results[0].historyData.content.decoded.data);
    ASSERT_EQ(hd->dataValuesSize, 10u);
    // Index 9 is the last of the ten values whose count was just asserted.
    EXPECT_EQ(*static_cast<UA_Double *>(hd->dataValues[9].value.data), 13.5);
    UA_HistoryReadResponse_clear(&hresp);
    UA_NodeId_clear(&hrv.nodeId);

    // The children of the Methods object
    struct Count {
        int forward = 0;
    } count;
    // The callback gets the address of count as its handle, as a lambda that captures nothing is
    // needed for the plain function pointer. References in the inverse direction are passed to it
    // as well, so it filters them out before counting.
    ASSERT_EQ(UA_Client_forEachChildNodeCall(
                  client, methods,
                  [](UA_NodeId, UA_Boolean isInverse, UA_NodeId, void *h) -> UA_StatusCode {
                      if (!isInverse) static_cast<Count *>(h)->forward++;
                      return UA_STATUSCODE_GOOD;
                  },
                  &count),
              UA_STATUSCODE_GOOD);
    EXPECT_GE(count.forward, 4); // Add, Echo, Fail, RaiseEvent

    // Callbacks failing with different codes: every child is still visited and the first failure is
    // returned as it stands (not a bitwise mix of the codes).
    struct Failing {
        int calls = 0;
    } failing;
    ASSERT_EQ(UA_Client_forEachChildNodeCall(
                  client, methods,
                  [](UA_NodeId, UA_Boolean, UA_NodeId, void *h) -> UA_StatusCode {
                      // The counter is read before it is incremented: the first visit sees 0 and
                      // fails with BadNotFound, the second sees 1 and fails with
                      // BadInvalidArgument, and later visits succeed.
                      const int call = static_cast<Failing *>(h)->calls++;
                      if (call == 0) return UA_STATUSCODE_BADNOTFOUND;
                      return call == 1 ? UA_STATUSCODE_BADINVALIDARGUMENT : UA_STATUSCODE_GOOD;
                  },
                  &failing),
              UA_STATUSCODE_BADNOTFOUND);
    // At least four visits show that the iteration did not end at the first failure.
    EXPECT_GE(failing.calls, 4);
    // Released last because the method calls above borrowed these identifiers without copying
    // them.
    UA_NodeId_clear(&methods);
    UA_NodeId_clear(&add);
    UA_NodeId_clear(&fail);
}

// Many asynchronous reads in flight: every one answered exactly once, with the service-processed
// notification after each.
TEST_F(ClientInterop, AnswersEveryAsyncRequestExactlyOnce) {
    // Static so that the notification lambda can reach it: it is stored as a plain function
    // pointer and so cannot capture a local variable.
    static int notifications;
    // The static keeps its value when the test is repeated in the same process, so the count
    // starts afresh here.
    notifications = 0;
    Client client([](UA_ClientConfig &cfg) {
        cfg.globalNotificationCallback = [](UA_Client *, UA_ApplicationNotificationType type, const UA_KeyValueMap) {
            if (type == UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED) notifications++;
        };
    });
    // Refused without a channel: no callback, the reason returned.
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = &rvi;
    req.nodesToReadSize = 1;
    // Counts the answers by request id, so a request answered twice shows up as a count of 2 and
    // an unknown id as an extra key.
    std::map<UA_UInt32, int> answers;
    // Counts through operator[], which starts a new id at 0. The answer's service result is
    // checked here because the response is not kept.
    auto cb = [](UA_Client *, void *ud, UA_UInt32 id, void *r) {
        auto *m = static_cast<std::map<UA_UInt32, int> *>(ud);
        EXPECT_EQ(static_cast<UA_ReadResponse *>(r)->responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        (*m)[id]++;
    };
    // The refused request must leave no trace: a callback for it would add to the answers and
    // break the exact count of 300 further down.
    EXPECT_EQ(__UA_Client_AsyncService(client, &req, &UA_TYPES[UA_TYPES_READREQUEST], cb,
                                       &UA_TYPES[UA_TYPES_READRESPONSE], &answers, nullptr),
              UA_STATUSCODE_BADSERVERNOTCONNECTED);
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    std::set<UA_UInt32> ids;
    // The loop sends without iterating the client, so the requests pile up and are outstanding
    // together before the wait begins.
    for (int i = 0; i < 300; ++i) {
        UA_UInt32 id = 0;
        ASSERT_EQ(__UA_Client_AsyncService(client, &req, &UA_TYPES[UA_TYPES_READREQUEST], cb,
                                           &UA_TYPES[UA_TYPES_READRESPONSE], &answers, &id),
                  UA_STATUSCODE_GOOD);
        // Equal ids would collapse in the set, so its size of 300 proves that they are distinct.
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 300u);
    // The map grows with distinct ids and not with callbacks, so a duplicate answer cannot stand
    // in for a missing one.
    ASSERT_TRUE(client.iterateUntil([&] { return answers.size() == 300; }));
    for (auto &[id, n] : answers) {
        EXPECT_TRUE(ids.count(id));
        EXPECT_EQ(n, 1);
    }
    // An exact count: a missing notification, an extra one or one for the refused request would
    // change it.
    EXPECT_EQ(notifications, 300);
}

// The request is looked up by two numbers: the id given out at sending, which is the client's own
// key, and the request handle, which the Cancel service refers to.
TEST_F(ClientInterop, CancelIsAnsweredAndRequestsStillComplete) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = &rvi;
    req.nodesToReadSize = 1;
    int answered = 0;
    UA_UInt32 id = 0, handle = 0;
    ASSERT_EQ(__UA_Client_AsyncService(
                  client, &req, &UA_TYPES[UA_TYPES_READREQUEST],
                  [](UA_Client *, void *ud, UA_UInt32, void *) { ++*static_cast<int *>(ud); },
                  &UA_TYPES[UA_TYPES_READRESPONSE], &answered, &id),
              UA_STATUSCODE_GOOD);
    // Asked for right after sending, with no iteration in between, so the request is still pending
    // and its handle can be found.
    ASSERT_EQ(UA_Client_getAsyncRequestHandle(client, id, &handle), UA_STATUSCODE_GOOD);
    EXPECT_NE(handle, 0u);
    UA_UInt32 cancelled = 99;
    const UA_StatusCode res = UA_Client_cancelByRequestHandle(client, handle, &cancelled);
    // The server answers the Cancel (whether it could still cancel the read is its business).
    EXPECT_NE(res, UA_STATUSCODE_BADTIMEOUT);
    EXPECT_NE(res, UA_STATUSCODE_BADSERVERNOTCONNECTED);
    // The read has to be answered whether or not it was cancelled, so the wait accepts any
    // outcome. The count after it checks that there was a single answer.
    ASSERT_TRUE(client.iterateUntil([&] { return answered > 0; }));
    EXPECT_EQ(answered, 1);
    // Once it is answered, the client has forgotten the request and its id leads nowhere.
    EXPECT_EQ(UA_Client_getAsyncRequestHandle(client, id, &handle), UA_STATUSCODE_BADNOTFOUND);
}

// A session survives its channel: activated again on a new channel, and taken over by another client.
TEST_F(ClientInterop, SessionOutlivesItsChannelAndCanBeTakenOver) {
    Client a;
    ASSERT_EQ(UA_Client_connect(a, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    UA_ClientSessionInfo before;
    ASSERT_EQ(UA_Client_getSessionInfo(a, &before), UA_STATUSCODE_GOOD);
    // Closes the channel and leaves the session alone, which is why its state falls back to
    // created and not to closed.
    ASSERT_EQ(UA_Client_disconnectSecureChannel(a), UA_STATUSCODE_GOOD);
    EXPECT_EQ(a.channelState(), UA_SECURECHANNELSTATE_CLOSED);
    EXPECT_EQ(a.sessionState(), UA_SESSIONSTATE_CREATED);
    // Opens a channel without creating a session. A normal connect could make a new one, and the
    // comparison of the ids below would then fail.
    ASSERT_EQ(UA_Client_connectSecureChannel(a, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_activateCurrentSession(a), UA_STATUSCODE_GOOD);
    UA_ClientSessionInfo after;
    ASSERT_EQ(UA_Client_getSessionInfo(a, &after), UA_STATUSCODE_GOOD);
    // Equal ids prove that the old session was activated again and not replaced by a new one.
    EXPECT_TRUE(UA_NodeId_equal(&before.sessionId, &after.sessionId));
    UA_DataValue dv = readValue(a, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE));
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);

    // Client b takes the session over with its token and last nonce.
    UA_NodeId token;
    UA_ByteString nonce;
    // Both values are handed out as copies that belong to the test and are cleared at the end.
    // They are taken after the last activation by a, so the nonce is the one the next activation
    // has to use.
    ASSERT_EQ(UA_Client_getSessionAuthenticationToken(a, &token, &nonce), UA_STATUSCODE_GOOD);
    Client b;
    ASSERT_EQ(UA_Client_connectSecureChannel(b, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_activateSession(b, token, nonce), UA_STATUSCODE_GOOD);
    EXPECT_EQ(b.sessionState(), UA_SESSIONSTATE_ACTIVATED);
    dv = readValue(b, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE));
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);
    UA_NodeId_clear(&token);
    UA_ByteString_clear(&nonce);
    UA_ClientSessionInfo_clear(&before);
    UA_ClientSessionInfo_clear(&after);
}

// ----------------------------------------------------------------------------------------------
// Subscriptions against the shared server

struct SubLog {
    // The counts show how often something ended, and the order vector shows in which sequence. One
    // SubLog serves as the context of the subscription and of its items, so their callbacks write
    // into the same record.
    int subDeleted = 0;
    std::vector<UA_UInt32> counterValues;
    std::vector<UA_UInt16> severities;
    int itemsDeleted = 0;
    std::vector<std::string> order;
};

// Builds one subscription with a data change item and an event item, waits until both deliver,
// then takes it apart step by step: the event item first, then the subscription with the remaining
// item.
TEST_F(ClientInterop, SubscriptionsWithDataChangesEventsModifyAndDelete) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    SubLog log;
    UA_CreateSubscriptionRequest sreq = UA_CreateSubscriptionRequest_default();
    sreq.requestedPublishingInterval = 100;
    // The address of log is the subscription's context and comes back as ctx in the delete
    // callback. The null in between leaves out the callback for status changes.
    UA_CreateSubscriptionResponse sresp =
        UA_Client_Subscriptions_create(client, sreq, &log, nullptr, [](UA_Client *, UA_UInt32, void *ctx) {
            static_cast<SubLog *>(ctx)->subDeleted++;
            static_cast<SubLog *>(ctx)->order.push_back("subscription");
        });
    ASSERT_EQ(sresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    const UA_UInt32 subId = sresp.subscriptionId;
    ASSERT_NE(subId, 0u);

    // Data changes of Counter
    UA_NodeId counter = parseNodeId(info->nodeId("Counter"));
    UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(counter);
    // Sampling at 50 ms is twice as fast as publishing at 100 ms, so a publish can find a fresh
    // value of the counter.
    item.requestedParameters.samplingInterval = 50;
    UA_MonitoredItemCreateResult dres = UA_Client_MonitoredItems_createDataChange(
        client, subId, UA_TIMESTAMPSTORETURN_BOTH, item, &log,
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, UA_DataValue *v) {
            // A notification may carry a status without a value. The check keeps the callback from
            // dereferencing data of another type or none at all.
            if (UA_Variant_hasScalarType(&v->value, &UA_TYPES[UA_TYPES_UINT32]))
                static_cast<SubLog *>(ctx)->counterValues.push_back(*static_cast<UA_UInt32 *>(v->value.data));
        },
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx) {
            static_cast<SubLog *>(ctx)->itemsDeleted++;
            static_cast<SubLog *>(ctx)->order.push_back("item");
        });
    ASSERT_EQ(dres.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_TRUE(client.iterateUntil([&] { return log.counterValues.size() >= 3; }));
    // First and last are compared, not neighbours, so the check asks just for progress over the
    // values received.
    EXPECT_GT(log.counterValues.back(), log.counterValues.front());

    // Events from the Server object with a Where clause built by hand: OfType(InteropEventType)
    // AND Severity >= 500.
    UA_NodeId eventType = parseNodeId(info->nodeId("EventType"));
    // The order of the select clauses fixes the order of the fields in the callback: index 0 is
    // the severity and index 1 the message. Swapping them would make the type check there fail and
    // no severity would be recorded.
    UA_SimpleAttributeOperand select[2];
    UA_QualifiedName severityName = UA_QUALIFIEDNAME(0, const_cast<char *>("Severity"));
    UA_QualifiedName messageName = UA_QUALIFIEDNAME(0, const_cast<char *>("Message"));
    for (auto &s : select) {
        UA_SimpleAttributeOperand_init(&s);
        s.typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
        s.attributeId = UA_ATTRIBUTEID_VALUE;
        s.browsePathSize = 1;
    }
    select[0].browsePath = &severityName;
    select[1].browsePath = &messageName;
    UA_ContentFilterElement elements[3];
    for (auto &e : elements) UA_ContentFilterElement_init(&e);
    // Element operands name other elements of the filter by index. The AND sits at index 0, the
    // root of the clause, and points to 1, the OfType test, and 2, the severity comparison, so the
    // positions in the elements array must not change.
    UA_ElementOperand op1{1}, op2{2};
    UA_ExtensionObject andOps[2];
    UA_ExtensionObject_setValueNoDelete(&andOps[0], &op1, &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);
    UA_ExtensionObject_setValueNoDelete(&andOps[1], &op2, &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);
    elements[0].filterOperator = UA_FILTEROPERATOR_AND;
    elements[0].filterOperands = andOps;
    elements[0].filterOperandsSize = 2;
    UA_LiteralOperand typeLit;
    // The literal borrows eventType, so the identifier has to stay alive until the item has been
    // created.
    UA_Variant_setScalar(&typeLit.value, &eventType, &UA_TYPES[UA_TYPES_NODEID]);
    UA_ExtensionObject ofTypeOps[1];
    UA_ExtensionObject_setValueNoDelete(&ofTypeOps[0], &typeLit, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    elements[1].filterOperator = UA_FILTEROPERATOR_OFTYPE;
    elements[1].filterOperands = ofTypeOps;
    elements[1].filterOperandsSize = 1;
    // Held as a UInt16, the type in which the severity arrives in the callback, so both sides of
    // the comparison have the same type.
    UA_UInt16 minSeverity = 500;
    UA_LiteralOperand sevLit;
    UA_Variant_setScalar(&sevLit.value, &minSeverity, &UA_TYPES[UA_TYPES_UINT16]);
    UA_ExtensionObject geOps[2];
    // The select clause for the severity is used a second time, as the left operand of the
    // comparison. Both places point to the same stack object.
    UA_ExtensionObject_setValueNoDelete(&geOps[0], &select[0], &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    UA_ExtensionObject_setValueNoDelete(&geOps[1], &sevLit, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    elements[2].filterOperator = UA_FILTEROPERATOR_GREATERTHANOREQUAL;
    elements[2].filterOperands = geOps;
    elements[2].filterOperandsSize = 2;
    UA_EventFilter filter;
    UA_EventFilter_init(&filter);
    filter.selectClauses = select;
    filter.selectClausesSize = 2;
    filter.whereClause.elements = elements;
    filter.whereClause.elementsSize = 3;
    UA_MonitoredItemCreateRequest eitem;
    UA_MonitoredItemCreateRequest_init(&eitem);
    eitem.itemToMonitor.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    // Events are monitored through the EventNotifier attribute of an object. The Value attribute
    // used for data changes would not deliver them.
    eitem.itemToMonitor.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    eitem.monitoringMode = UA_MONITORINGMODE_REPORTING;
    // Several events may happen between two publishes. A queue of 100 holds them, and on overflow
    // the oldest are dropped.
    eitem.requestedParameters.queueSize = 100;
    eitem.requestedParameters.discardOldest = true;
    // The filter, its operands and their literals form a web of borrowed pointers into this
    // function's stack, so the request is not cleared, and the locals must live until the create
    // call returns.
    UA_ExtensionObject_setValueNoDelete(&eitem.requestedParameters.filter, &filter, &UA_TYPES[UA_TYPES_EVENTFILTER]);
    UA_MonitoredItemCreateResult eres = UA_Client_MonitoredItems_createEvent(
        client, subId, UA_TIMESTAMPSTORETURN_NEITHER, eitem, &log,
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, size_t n, UA_Variant *fields) {
            // Two select clauses give two fields. The count is tested before the first field is
            // touched.
            if (n == 2 && UA_Variant_hasScalarType(&fields[0], &UA_TYPES[UA_TYPES_UINT16]))
                static_cast<SubLog *>(ctx)->severities.push_back(*static_cast<UA_UInt16 *>(fields[0].data));
        },
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx) {
            static_cast<SubLog *>(ctx)->itemsDeleted++;
            static_cast<SubLog *>(ctx)->order.push_back("item");
        });
    ASSERT_EQ(eres.statusCode, UA_STATUSCODE_GOOD);
    // Saved before the result is cleared, as the deletion further down needs it.
    const UA_UInt32 eventItemId = eres.monitoredItemId;
    UA_MonitoredItemCreateResult_clear(&eres);
    const double interval = info->document.value("eventIntervalMs", 500);
    // The waiting time grows with the fixture's event interval: with the default of 500 ms it is
    // 20 + 500 * 10 / 1000 = 25 seconds.
    ASSERT_TRUE(client.iterateUntil([&] { return log.severities.size() >= 2; }, 20 + interval * 10 / 1000));
    // The callback stores what it gets without filtering, so a value below 500 would mean that the
    // Where clause was not applied.
    for (UA_UInt16 s : log.severities) EXPECT_GE(s, 500);

    // Modify the subscription
    UA_ModifySubscriptionRequest mreq;
    UA_ModifySubscriptionRequest_init(&mreq);
    mreq.subscriptionId = subId;
    mreq.requestedPublishingInterval = 200;
    mreq.requestedLifetimeCount = 1000;
    mreq.requestedMaxKeepAliveCount = 5;
    UA_ModifySubscriptionResponse mresp = UA_Client_Subscriptions_modify(client, mreq);
    EXPECT_EQ(mresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    EXPECT_EQ(mresp.revisedPublishingInterval, 200);
    UA_ModifySubscriptionResponse_clear(&mresp);

    // Deleting the event item: its delete callback runs within the call.
    EXPECT_EQ(UA_Client_MonitoredItems_deleteSingle(client, subId, eventItemId), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log.itemsDeleted, 1);
    // A second deletion of the same item must fail without running the delete callback again,
    // hence the unchanged count after it.
    EXPECT_EQ(UA_Client_MonitoredItems_deleteSingle(client, subId, eventItemId),
              UA_STATUSCODE_BADMONITOREDITEMIDINVALID);
    EXPECT_EQ(log.itemsDeleted, 1);

    // Deleting the subscription: the remaining item first, then the subscription, once each.
    log.order.clear();
    EXPECT_EQ(UA_Client_Subscriptions_deleteSingle(client, subId), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log.order, (std::vector<std::string>{"item", "subscription"}));
    EXPECT_EQ(log.subDeleted, 1);
    EXPECT_EQ(UA_Client_Subscriptions_deleteSingle(client, subId), UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
    UA_MonitoredItemCreateResult_clear(&dres);
    UA_CreateSubscriptionResponse_clear(&sresp);
    UA_NodeId_clear(&counter);
    UA_NodeId_clear(&eventType);
}

// Values a per-item callback takes stay its own: read after many later publishes (each decoded into the
// block the previous one used), they still hold what they held in the callback.
TEST_F(ClientInterop, PerItemCallbackKeepsTakenValuesPastTheResponse) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    // Holds the values taken from the notifications next to the plain numbers read from them at
    // that time. The two vectors grow together, so one index fits both.
    struct Kept {
        std::vector<UA_DataValue> values;
        std::vector<UA_UInt32> seen; // each value's number as read in the callback
    } kept;
    UA_CreateSubscriptionRequest sreq = UA_CreateSubscriptionRequest_default();
    sreq.requestedPublishingInterval = 50;
    UA_CreateSubscriptionResponse sresp = UA_Client_Subscriptions_create(client, sreq, nullptr, nullptr, nullptr);
    ASSERT_EQ(sresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    UA_NodeId counter = parseNodeId(info->nodeId("Counter"));
    UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(counter);
    item.requestedParameters.samplingInterval = 20;
    UA_MonitoredItemCreateResult res = UA_Client_MonitoredItems_createDataChange(
        client, sresp.subscriptionId, UA_TIMESTAMPSTORETURN_BOTH, item, &kept,
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, UA_DataValue *v) {
            auto *k = static_cast<Kept *>(ctx);
            // Returns before either vector is touched, so that they keep the same length.
            if (!UA_Variant_hasScalarType(&v->value, &UA_TYPES[UA_TYPES_UINT32])) return;
            k->seen.push_back(*static_cast<UA_UInt32 *>(v->value.data));
            k->values.push_back(*v); // taken: the response frees nothing of it
            // The push above copied just the struct, so both copies point to the same data.
            // Emptying the original completes the hand-over; without it the data would be freed
            // with the response and again by the test.
            UA_DataValue_init(v);
        },
        nullptr);
    ASSERT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    // Twelve values, so that the early ones have lived through further notifications before they
    // are compared.
    ASSERT_TRUE(client.iterateUntil([&] { return kept.values.size() >= 12; }));
    ASSERT_EQ(kept.values.size(), kept.seen.size());
    for (size_t i = 0; i < kept.values.size(); ++i) {
        const UA_DataValue &v = kept.values[i];
        // The ordinary storage type marks data that the variant owns. A borrowed value would have
        // another type and would not be freed by the clear at the end.
        EXPECT_EQ(v.value.storageType, UA_VARIANT_DATA) << i;
        EXPECT_EQ(*static_cast<UA_UInt32 *>(v.value.data), kept.seen[i]) << i;
    }
    EXPECT_GT(kept.seen.back(), kept.seen.front());
    EXPECT_EQ(UA_Client_Subscriptions_deleteSingle(client, sresp.subscriptionId), UA_STATUSCODE_GOOD);
    // The counterpart to taking the values in the callback: from then on nobody else frees them.
    for (UA_DataValue &v : kept.values) UA_DataValue_clear(&v);
    UA_CreateSubscriptionResponse_clear(&sresp);
    UA_NodeId_clear(&counter);
}

// The batch callback of one subscription: its DataChangeNotifications whole, the other subscription's
// items still through their own callbacks, values taken by the callback, an item deleted from within it.
TEST_F(ClientInterop, DataChangeBatchCallbackTakesItsSubscriptionsNotifications) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    // One record for both subscriptions and the three kinds of callback. The separate counters
    // tell whether a value came through the batch callback, an item's own callback or the other
    // subscription.
    struct BatchLog {
        std::vector<std::vector<std::pair<UA_UInt32, UA_UInt32>>> batches; // (client handle, counter)
        int perItemCalls = 0;
        int otherSubscriptionCalls = 0;
        // A one-shot order from the test to the callback: the test stores an item id, the next
        // batch requests its deletion and sets it back to 0, which means that nothing is to be
        // deleted.
        UA_UInt32 deleteFromCallback = 0; // the item id the next batch deletes
        UA_UInt32 subId = 0;
        bool deleteDone = false;
    } log;
    UA_NodeId counter = parseNodeId(info->nodeId("Counter"));
    auto makeSubscription = [&]() {
        UA_CreateSubscriptionRequest sreq = UA_CreateSubscriptionRequest_default();
        sreq.requestedPublishingInterval = 50;
        UA_CreateSubscriptionResponse r = UA_Client_Subscriptions_create(client, sreq, &log, nullptr, nullptr);
        EXPECT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        return r.subscriptionId;
    };
    const UA_UInt32 batched = makeSubscription(), other = makeSubscription();
    log.subId = batched;
    // Set before the items exist, so that none of their values reaches the items' own callbacks.
    ASSERT_EQ(UA_Client_Subscriptions_setDataChangeBatchCallback(
                  client, batched,
                  [](UA_Client *c, UA_UInt32 subId, void *ctx, size_t n, UA_MonitoredItemNotification *items) {
                      auto *log = static_cast<BatchLog *>(ctx);
                      EXPECT_EQ(subId, log->subId);
                      // A new inner vector for each call, so the number of batches is also the
                      // number of callbacks. The reference stays valid because nothing else is
                      // appended to the outer vector during the call.
                      auto &batch = log->batches.emplace_back();
                      for (size_t i = 0; i < n; ++i) {
                          UA_DataValue taken = items[i].value; // taken: the response frees nothing of it
                          // As with a single value, the original is emptied after the shallow
                          // copy. The copy then has one owner, which clears it a few lines down.
                          UA_DataValue_init(&items[i].value);
                          UA_UInt32 value = 0;
                          if (UA_Variant_hasScalarType(&taken.value, &UA_TYPES[UA_TYPES_UINT32]))
                              value = *static_cast<UA_UInt32 *>(taken.value.data);
                          // The number has been read out by now. Clearing earlier would free the
                          // memory it is read from.
                          UA_DataValue_clear(&taken);
                          batch.emplace_back(items[i].clientHandle, value);
                      }
                      // The deletion is sent in its asynchronous form, so the callback returns
                      // without waiting for the answer. The answer is handled in a later iteration
                      // and sets deleteDone.
                      if (log->deleteFromCallback != 0) {
                          UA_DeleteMonitoredItemsRequest req;
                          UA_DeleteMonitoredItemsRequest_init(&req);
                          req.subscriptionId = subId;
                          // The request points straight at the field in the log, which is why the
                          // field is set to 0 after the call has returned and not before.
                          req.monitoredItemIds = &log->deleteFromCallback;
                          req.monitoredItemIdsSize = 1;
                          EXPECT_EQ(UA_Client_MonitoredItems_delete_async(
                                        c, req,
                                        [](UA_Client *, void *userdata, UA_UInt32, void *) {
                                            static_cast<BatchLog *>(userdata)->deleteDone = true;
                                        },
                                        log, nullptr),
                                    UA_STATUSCODE_GOOD);
                          log->deleteFromCallback = 0;
                      }
                  }),
              UA_STATUSCODE_GOOD);
    // Adds an item on the counter node. The items of the batched subscription get a callback of
    // their own as well, so that the test can show it stays silent while the batch callback is
    // set.
    auto addItem = [&](UA_UInt32 subId, UA_Client_DataChangeNotificationCallback callback) {
        UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(counter);
        item.requestedParameters.samplingInterval = 20;
        UA_MonitoredItemCreateResult r = UA_Client_MonitoredItems_createDataChange(
            client, subId, UA_TIMESTAMPSTORETURN_BOTH, item, &log, callback, nullptr);
        EXPECT_EQ(r.statusCode, UA_STATUSCODE_GOOD);
        return r.monitoredItemId;
    };
    const auto perItem = [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, UA_DataValue *) {
        static_cast<BatchLog *>(ctx)->perItemCalls++;
    };
    const auto otherItem = [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, UA_DataValue *) {
        static_cast<BatchLog *>(ctx)->otherSubscriptionCalls++;
    };
    // Three items on the same node in one subscription: they differ in their handles alone, which
    // is what the batches have to tell apart.
    const UA_UInt32 ids[3] = {addItem(batched, perItem), addItem(batched, perItem), addItem(batched, perItem)};
    addItem(other, otherItem);
    std::set<UA_UInt32> handles;
    for (UA_UInt32 id : ids) {
        UA_UInt32 handle = 0;
        // Batches name the items by client handle, while creation and deletion use the server's
        // item id. The handles are fetched here so that the two can be matched.
        ASSERT_EQ(UA_Client_MonitoredItems_getClientHandle(client, batched, id, &handle), UA_STATUSCODE_GOOD);
        handles.insert(handle);
    }
    ASSERT_EQ(handles.size(), 3u);
    UA_UInt32 none = 0;
    // A large id that neither the items nor the subscriptions are expected to have. The lookup and
    // the setter must reject it with different codes.
    EXPECT_EQ(UA_Client_MonitoredItems_getClientHandle(client, batched, 0xFFFFFFF0u, &none),
              UA_STATUSCODE_BADMONITOREDITEMIDINVALID);
    EXPECT_EQ(UA_Client_Subscriptions_setDataChangeBatchCallback(client, 0xFFFFFFF0u, nullptr),
              UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
    ASSERT_TRUE(client.iterateUntil([&] { return log.batches.size() >= 3 && log.otherSubscriptionCalls >= 3; }));
    EXPECT_EQ(log.perItemCalls, 0);
    std::map<UA_UInt32, UA_UInt32> last;
    for (const auto &batch : log.batches)
        for (auto [handle, value] : batch) {
            EXPECT_TRUE(handles.count(handle)) << handle; // only this subscription's items
            // A handle not seen before starts at 0 in the map, so its first value passes. Equal
            // values are accepted and a step back is not.
            EXPECT_GE(value, last[handle]);               // each item's values in the server's order
            last[handle] = value;
        }
    // Each of the three items must have appeared in some batch, not just one of them.
    EXPECT_EQ(last.size(), 3u);

    // The first item deleted from within the callback: later batches no longer carry it.
    UA_UInt32 deletedHandle = 0;
    // Taken before the deletion, because the same lookup fails afterwards, as is checked below.
    ASSERT_EQ(UA_Client_MonitoredItems_getClientHandle(client, batched, ids[0], &deletedHandle), UA_STATUSCODE_GOOD);
    log.deleteFromCallback = ids[0];
    ASSERT_TRUE(client.iterateUntil([&] { return log.deleteDone; }));
    EXPECT_EQ(UA_Client_MonitoredItems_getClientHandle(client, batched, ids[0], &none),
              UA_STATUSCODE_BADMONITOREDITEMIDINVALID);
    // With 10 batches so far, the wait lasts until there are 13 and the loop checks indexes 11 and
    // 12. The batch at index 10 is passed over, as it may have been under way when the item was
    // deleted.
    const size_t after = log.batches.size();
    ASSERT_TRUE(client.iterateUntil([&] { return log.batches.size() >= after + 3; }));
    for (size_t b = after + 1; b < log.batches.size(); ++b)
        for (auto [handle, value] : log.batches[b]) EXPECT_NE(handle, deletedHandle);

    // Cleared: the items' own callbacks again.
    ASSERT_EQ(UA_Client_Subscriptions_setDataChangeBatchCallback(client, batched, nullptr), UA_STATUSCODE_GOOD);
    // The counter was still 0 while the batch callback was set, so these calls come from the time
    // after it was cleared.
    ASSERT_TRUE(client.iterateUntil([&] { return log.perItemCalls >= 2; }));
    EXPECT_EQ(UA_Client_Subscriptions_deleteSingle(client, batched), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_Subscriptions_deleteSingle(client, other), UA_STATUSCODE_GOOD);
    UA_NodeId_clear(&counter);
}

TEST_F(ClientInterop, AsyncSubscriptionCallsAndDropOnDisconnect) {
    Client client;
    ASSERT_EQ(UA_Client_connect(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    SubLog log;
    // Collects what the completion callbacks report. It writes into the same order vector as the
    // delete callbacks, so that the sequence between the two kinds becomes visible.
    struct Done {
        UA_UInt32 subId = 0;
        int created = 0;
        int itemsCreated = 0;
        std::vector<std::string> *order;
    } done;
    done.order = &log.order;
    UA_CreateSubscriptionRequest sreq = UA_CreateSubscriptionRequest_default();
    ASSERT_EQ(
        UA_Client_Subscriptions_create_async(
            client, sreq, &log, nullptr,
            [](UA_Client *, UA_UInt32, void *ctx) { static_cast<SubLog *>(ctx)->order.push_back("subscription"); },
            [](UA_Client *, void *ud, UA_UInt32, void *r) {
                auto *d = static_cast<Done *>(ud);
                // The id comes with the response and is copied out in the callback, as the items
                // can be created once it is known.
                d->subId = static_cast<UA_CreateSubscriptionResponse *>(r)->subscriptionId;
                d->created++;
            },
            &done, nullptr),
        UA_STATUSCODE_GOOD);
    // Waiting on the counter makes sure the callback has run. The id is tested separately, as a
    // failed creation would also call back.
    ASSERT_TRUE(client.iterateUntil([&] { return done.created == 1; }));
    ASSERT_NE(done.subId, 0u);

    // Two items, one of them on a node that does not exist: that one ends with its delete callback.
    UA_MonitoredItemCreateRequest items[2] = {
        UA_MonitoredItemCreateRequest_default(parseNodeId(info->nodeId("Counter"))),
        UA_MonitoredItemCreateRequest_default(UA_NODEID_STRING(1, const_cast<char *>("no-such-node")))};
    UA_CreateMonitoredItemsRequest creq;
    UA_CreateMonitoredItemsRequest_init(&creq);
    creq.subscriptionId = done.subId;
    creq.itemsToCreate = items;
    creq.itemsToCreateSize = 2;
    // Contexts, data callbacks and delete callbacks are parallel arrays: the entry at an index
    // belongs to the item at the same index in the request.
    void *contexts[2] = {&log, &log};
    UA_Client_DataChangeNotificationCallback callbacks[2] = {
        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx, UA_DataValue *) {
            // The pushed number has no meaning of its own; the size of the vector serves as a
            // count of notifications.
            static_cast<SubLog *>(ctx)->counterValues.push_back(0);
        },
        nullptr};
    // The two callbacks write different words, so the log tells the failed item from the one that
    // was created.
    UA_Client_DeleteMonitoredItemCallback deletes[2] = {[](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx) {
                                                            static_cast<SubLog *>(ctx)->order.push_back("item");
                                                        },
                                                        [](UA_Client *, UA_UInt32, void *, UA_UInt32, void *ctx) {
                                                            static_cast<SubLog *>(ctx)->order.push_back("failed item");
                                                        }};
    ASSERT_EQ(UA_Client_MonitoredItems_createDataChanges_async(
                  client, creq, contexts, callbacks, deletes,
                  [](UA_Client *, void *ud, UA_UInt32, void *r) {
                      auto *d = static_cast<Done *>(ud);
                      auto *resp = static_cast<UA_CreateMonitoredItemsResponse *>(r);
                      // Entered when the completion callback starts, so that the comparison below
                      // can tell whether the failed item's delete callback came before it.
                      d->order->push_back("created");
                      for (size_t i = 0; i < resp->resultsSize; ++i)
                          if (resp->results[i].statusCode == UA_STATUSCODE_GOOD) d->itemsCreated++;
                  },
                  &done, nullptr),
              UA_STATUSCODE_GOOD);
    // Waits for data as well, which shows that the good item works although its neighbour in the
    // same request failed.
    ASSERT_TRUE(client.iterateUntil([&] { return done.itemsCreated == 1 && log.counterValues.size() >= 2; }));
    EXPECT_EQ(log.order, (std::vector<std::string>{"failed item", "created"}));
    UA_NodeId_clear(&items[0].itemToMonitor.nodeId); // the second is a literal

    // The session closes: the item and the subscription end.
    log.order.clear();
    // The test deletes nothing itself: the disconnect has to run the delete callbacks before it
    // returns, the item's before the subscription's. The failed item ended earlier and must not
    // appear again.
    ASSERT_EQ(UA_Client_disconnect(client), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log.order, (std::vector<std::string>{"item", "subscription"}));
}

// Discovery on a channel without a session.
TEST_F(ClientInterop, DiscoveryWithoutSession) {
    // Not connected yet, so the two discovery calls that take a URL have to bring up a connection
    // by themselves.
    Client client;
    size_t n = 0;
    UA_EndpointDescription *eps = nullptr;
    ASSERT_EQ(UA_Client_getEndpoints(client, info->endpointUrl.c_str(), &n, &eps), UA_STATUSCODE_GOOD);
    // One endpoint for None plus five policies times two modes gives 11.
    EXPECT_GE(n, 11u); // None and five policies in two modes
    bool none = false;
    for (size_t i = 0; i < n; ++i) none |= eps[i].securityMode == UA_MESSAGESECURITYMODE_NONE;
    EXPECT_TRUE(none);
    // The array and its elements belong to the caller and are freed with the count that came with
    // them. The count variable is then used again for the list of servers.
    UA_Array_delete(eps, n, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    EXPECT_EQ(client.channelState(), UA_SECURECHANNELSTATE_CLOSED); // closed again afterwards

    UA_ApplicationDescription *servers = nullptr;
    ASSERT_EQ(UA_Client_findServers(client, info->endpointUrl.c_str(), 0, nullptr, 0, nullptr, &n, &servers),
              UA_STATUSCODE_GOOD);
    ASSERT_GE(n, 1u);
    // An OPC UA string has a length and no terminator, so the text is built from the pointer and
    // the length.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(servers[0].applicationUri.data), servers[0].applicationUri.length),
              info->applicationUri);
    UA_Array_delete(servers, n, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);

    // FindServersOnNetwork, RegisterServer and RegisterServer2 go out without a session; this server
    // is no discovery server, so it answers them with a status of its own.
    ASSERT_EQ(UA_Client_connectSecureChannel(client, info->endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.sessionState(), UA_SESSIONSTATE_CLOSED);
    UA_FindServersOnNetworkRequest fon;
    UA_FindServersOnNetworkRequest_init(&fon);
    UA_FindServersOnNetworkResponse fonr;
    __UA_Client_Service(client, &fon, &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKREQUEST], &fonr,
                        &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKRESPONSE]);
    // The status itself is left to the server. The two excluded codes would mean that the client
    // refused the request for lack of a session, or that no answer came.
    EXPECT_NE(fonr.responseHeader.serviceResult, UA_STATUSCODE_BADSESSIONNOTACTIVATED);
    EXPECT_NE(fonr.responseHeader.serviceResult, UA_STATUSCODE_BADTIMEOUT);
    UA_FindServersOnNetworkResponse_clear(&fonr);
    UA_RegisterServerRequest reg;
    UA_RegisterServerRequest_init(&reg);
    // A string literal, borrowed. The request is therefore not cleared, and its server description
    // can be copied as it is into the second request further down.
    reg.server.serverUri = UA_STRING(const_cast<char *>("urn:test:registered"));
    reg.server.serverType = UA_APPLICATIONTYPE_SERVER;
    reg.server.isOnline = true;
    UA_RegisterServerResponse regr;
    __UA_Client_Service(client, &reg, &UA_TYPES[UA_TYPES_REGISTERSERVERREQUEST], &regr,
                        &UA_TYPES[UA_TYPES_REGISTERSERVERRESPONSE]);
    EXPECT_NE(regr.responseHeader.serviceResult, UA_STATUSCODE_BADSESSIONNOTACTIVATED);
    EXPECT_NE(regr.responseHeader.serviceResult, UA_STATUSCODE_BADTIMEOUT);
    UA_RegisterServerResponse_clear(&regr);
    UA_RegisterServer2Request reg2;
    UA_RegisterServer2Request_init(&reg2);
    reg2.server = reg.server;
    UA_RegisterServer2Response reg2r;
    __UA_Client_Service(client, &reg2, &UA_TYPES[UA_TYPES_REGISTERSERVER2REQUEST], &reg2r,
                        &UA_TYPES[UA_TYPES_REGISTERSERVER2RESPONSE]);
    EXPECT_NE(reg2r.responseHeader.serviceResult, UA_STATUSCODE_BADSESSIONNOTACTIVATED);
    EXPECT_NE(reg2r.responseHeader.serviceResult, UA_STATUSCODE_BADTIMEOUT);
    UA_RegisterServer2Response_clear(&reg2r);
    // A session service on this channel is refused at send.
    UA_DataValue dv = readValue(client, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE));
    // The counterpart to the requests above: the channel is open, but a Read needs a session, and
    // the client says so in the value's status.
    EXPECT_EQ(dv.status, UA_STATUSCODE_BADSESSIONNOTACTIVATED);
    UA_DataValue_clear(&dv);
}

// Two clients try to log in with a user name over an unencrypted channel, and both must fail: the
// first because the policy for the password is not available, the second because its configuration
// asks for none at all.
TEST_F(ClientInterop, PasswordsTravelOnlyEncrypted) {
    // at throws if the fixture lists no user, which ends the test with a clear failure.
    const auto &user = info->users.at(0);
    // The server wants the password encrypted with a signing policy this client does not have.
    Client plain;
    EXPECT_EQ(UA_Client_connectUsername(plain, info->endpointUrl.c_str(), user.userName.c_str(), user.password.c_str()),
              UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
    // Asked to send it without encryption over an unencrypted channel: refused here, nothing sent.
    Client clear([](UA_ClientConfig &cfg) {
        // Creates a heap copy of the text, which passes to the client together with the rest of
        // the configuration.
        cfg.authSecurityPolicyUri = UA_String_fromChars("http://opcfoundation.org/UA/SecurityPolicy#None");
    });
    EXPECT_EQ(UA_Client_connectUsername(clear, info->endpointUrl.c_str(), user.userName.c_str(), user.password.c_str()),
              UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT);
    EXPECT_EQ(clear.sessionState(), UA_SESSIONSTATE_CLOSED);
}

// ----------------------------------------------------------------------------------------------
// A response that does not decode

// Reads and a browse queued behind a read whose response does not decode (misbehaving-server.mjs answers it with
// a matrix whose dimensions do not match its elements): that read alone fails with BadDecodingError, the others in
// flight complete, and the channel and the session stay as they were.
TEST(ClientUndecodable, AResponseThatDoesNotDecodeFailsOnlyItsRequest) {
    // A server process of its own, started from a script on a free port. The line it prints when
    // ready tells the test its address and namespace index.
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "misbehaving-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort()), "0", "0", "1000000"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    // As text, because the node ids are put together as strings: an index of 2 gives
    // "ns=2;s=M.Counter".
    const std::string n = std::to_string(server.ready()["namespaceIndex"].get<int>());
    Client client;
    ASSERT_EQ(UA_Client_connect(client, server.ready()["endpointUrl"].get<std::string>().c_str()), UA_STATUSCODE_GOOD);
    // Channel and session are recorded before the bad answer, so that their ids can be compared
    // afterwards.
    UA_ClientChannelInfo channelBefore;
    UA_ClientSessionInfo sessionBefore;
    ASSERT_EQ(UA_Client_getChannelInfo(client, &channelBefore), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_getSessionInfo(client, &sessionBefore), UA_STATUSCODE_GOOD);
    // Drops the reports of the connect. Whatever is in the log at the end was caused by the
    // requests below.
    client.log.entries.clear();

    // The status fields start with a value that no check expects, so a field that a callback did
    // not fill cannot pass for Good.
    struct Answer {
        UA_StatusCode service = 0xFFFFFFFF;
        UA_StatusCode operation = 0xFFFFFFFF;
        std::string type;
        size_t references = 0;
        int count = 0;
    };
    // The callbacks get the address of an entry in this map. A std::map does not move its entries
    // when others are added, so the addresses stay valid; a vector would not guarantee that.
    std::map<std::string, Answer> answers;
    auto read = [&](const std::string &name, const std::string &node) {
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = parseNodeId(node);
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.nodesToRead = &rvi;
        req.nodesToReadSize = 1;
        EXPECT_EQ(__UA_Client_AsyncService(
                      client, &req, &UA_TYPES[UA_TYPES_READREQUEST],
                      [](UA_Client *, void *ud, UA_UInt32, void *r) {
                          auto *a = static_cast<Answer *>(ud);
                          auto *resp = static_cast<UA_ReadResponse *>(r);
                          a->service = resp->responseHeader.serviceResult;
                          // A response without exactly one result leaves the operation status, the
                          // type and the references untouched.
                          if (resp->resultsSize == 1) {
                              a->operation = resp->results[0].status;
                              a->type = typeName(resp->results[0].value);
                          }
                          a->count++;
                      },
                      &UA_TYPES[UA_TYPES_READRESPONSE], &answers[name], nullptr),
                  UA_STATUSCODE_GOOD)
            << name;
        // The identifier can be freed while the request is still unanswered, because the request
        // was written out during the call.
        UA_NodeId_clear(&rvi.nodeId);
    };
    auto browse = [&](const std::string &name, const std::string &node) {
        UA_BrowseDescription bd;
        UA_BrowseDescription_init(&bd);
        bd.nodeId = parseNodeId(node);
        bd.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        bd.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        bd.includeSubtypes = true;
        bd.resultMask = UA_BROWSERESULTMASK_ALL;
        UA_BrowseRequest req;
        UA_BrowseRequest_init(&req);
        req.nodesToBrowse = &bd;
        req.nodesToBrowseSize = 1;
        EXPECT_EQ(__UA_Client_AsyncService(
                      client, &req, &UA_TYPES[UA_TYPES_BROWSEREQUEST],
                      [](UA_Client *, void *ud, UA_UInt32, void *r) {
                          auto *a = static_cast<Answer *>(ud);
                          auto *resp = static_cast<UA_BrowseResponse *>(r);
                          a->service = resp->responseHeader.serviceResult;
                          if (resp->resultsSize == 1) {
                              a->operation = resp->results[0].statusCode;
                              a->references = resp->results[0].referencesSize;
                          }
                          a->count++;
                      },
                      &UA_TYPES[UA_TYPES_BROWSERESPONSE], &answers[name], nullptr),
                  UA_STATUSCODE_GOOD)
            << name;
        UA_NodeId_clear(&bd.nodeId);
    };
    // Held back by the stopped server, the answers arrive together: the undecodable one first.
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    read("undecodable", "ns=" + n + ";s=M.Undecodable");
    read("counter", "ns=" + n + ";s=M.Counter");
    browse("folder", "ns=" + n + ";s=M");
    read("fewer", "ns=" + n + ";s=M.Fewer");
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
    // The entries were made when the requests were sent, so the loop covers the four of them and
    // is not satisfied by an empty map.
    ASSERT_TRUE(client.iterateUntil([&] {
        for (auto &[name, a] : answers)
            if (a.count == 0) return false;
        return true;
    }));
    // Keeps the client running for a moment longer, so that a second callback for one of the
    // requests would show up in the counts below.
    client.iterateUntil([] { return false; }, 0.3);
    EXPECT_EQ(answers["undecodable"].service, UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(answers["counter"].service, UA_STATUSCODE_GOOD);
    EXPECT_EQ(answers["counter"].operation, UA_STATUSCODE_GOOD);
    EXPECT_EQ(answers["counter"].type, "UInt32");
    EXPECT_EQ(answers["folder"].service, UA_STATUSCODE_GOOD);
    EXPECT_EQ(answers["folder"].operation, UA_STATUSCODE_GOOD);
    // The browse shares the connection with the reads and is of another response type, so a mix-up
    // of the answers would show here.
    EXPECT_GE(answers["folder"].references, 4u);
    EXPECT_EQ(answers["fewer"].service, UA_STATUSCODE_GOOD); // its one result left out
    for (auto &[name, a] : answers) EXPECT_EQ(a.count, 1) << name;

    // Nothing happened to the channel or the session; they keep serving, the undecodable value too fails alone.
    EXPECT_TRUE(client.log.entries.empty()) << "the connection state changed";
    UA_ClientChannelInfo channelAfter;
    UA_ClientSessionInfo sessionAfter;
    ASSERT_EQ(UA_Client_getChannelInfo(client, &channelAfter), UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_getSessionInfo(client, &sessionAfter), UA_STATUSCODE_GOOD);
    EXPECT_EQ(channelAfter.state, UA_SECURECHANNELSTATE_OPEN);
    // A client that had quietly reconnected would also be open and activated by now. The unchanged
    // channel and session ids rule that out.
    EXPECT_EQ(channelAfter.securityToken.channelId, channelBefore.securityToken.channelId);
    EXPECT_EQ(sessionAfter.state, UA_SESSIONSTATE_ACTIVATED);
    EXPECT_TRUE(UA_NodeId_equal(&sessionAfter.sessionId, &sessionBefore.sessionId));
    UA_NodeId counter = parseNodeId("ns=" + n + ";s=M.Counter");
    UA_DataValue dv = readValue(client, counter);
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);
    UA_NodeId_clear(&counter);
    UA_ClientChannelInfo_clear(&channelBefore);
    UA_ClientChannelInfo_clear(&channelAfter);
    UA_ClientSessionInfo_clear(&sessionBefore);
    UA_ClientSessionInfo_clear(&sessionAfter);
}

// ----------------------------------------------------------------------------------------------
// Failures: timeouts, a silent server, a server killed and restarted

TEST(ClientFailures, SilentServerTimesOutTheConnect) {
    // The listening socket never accepts. The operating system completes the TCP connection all
    // the same, so the client gets through to the first message and then waits for an answer that
    // does not come.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0 from the initialization, so bind picks a free one. getsockname below reads
    // back which one it was.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    // The configured time in milliseconds is what has to end the attempt.
    Client client([](UA_ClientConfig &cfg) { cfg.timeout = 1000; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UA_Client_connect(client, url.c_str()), UA_STATUSCODE_BADTIMEOUT);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The bounds are loose on purpose: slightly less than the second allows for rounding in the
    // timers, and ten seconds leaves room for a busy machine.
    EXPECT_GE(secs, 0.9);
    EXPECT_LT(secs, 10);
    EXPECT_EQ(client.connectStatus(), UA_STATUSCODE_BADTIMEOUT);
    // From here on nothing listens on the port, and the same URL serves for the second case.
    close(fd);

    // Nobody listening at all.
    Client refused([](UA_ClientConfig &cfg) { cfg.timeout = 2000; });
    const UA_StatusCode res = UA_Client_connect(refused, url.c_str());
    // The top bit marks a status of severity Bad. Any such code is accepted, as how a refused
    // connection is reported can depend on the system.
    EXPECT_TRUE(res & 0x80000000u);
}

// The steps build on each other: the first client survives a stopped server, then a killed and
// restarted one, and a second client shows the same loss without automatic reconnection. A private
// server is used because stopping or killing the shared one would disturb other tests.
TEST(ClientFailures, RequestTimeoutKillAndRestart) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    Client client([](UA_ClientConfig &cfg) { cfg.timeout = 3000; });
    ASSERT_EQ(UA_Client_connect(client, info.endpointUrl.c_str()), UA_STATUSCODE_GOOD);

    // Writes of every built-in type (a server of our own): write what was read, read it back.
    for (auto &[key, var] : info.document["variables"].items()) {
        if (key.rfind("Scalar.", 0) != 0 && key.rfind("Array.", 0) != 0) continue;
        SCOPED_TRACE(key);
        UA_NodeId id = parseNodeId(var["nodeId"].get<std::string>());
        UA_DataValue before = readValue(client, id);
        ASSERT_EQ(before.status, UA_STATUSCODE_GOOD);
        // The type passed is Variant, so the value read before is written back whole, with its own
        // type and array shape. Naming the inner type would need a separate call for each kind of
        // value.
        EXPECT_EQ(UA_Client_writeValueAttribute_scalar(client, id, &before.value, &UA_TYPES[UA_TYPES_VARIANT]),
                  UA_STATUSCODE_GOOD);
        UA_DataValue after = readValue(client, id);
        EXPECT_TRUE(UA_equal(&before.value, &after.value, &UA_TYPES[UA_TYPES_VARIANT]));
        UA_DataValue_clear(&before);
        UA_DataValue_clear(&after);
        UA_NodeId_clear(&id);
    }

    // The server stops answering: an asynchronous read times out (answered once), the
    // synchronous read too; after it continues, the channel works again.
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = &rvi;
    req.nodesToReadSize = 1;
    std::vector<UA_StatusCode> results;
    // The last argument gives this one request 500 ms, much less than the 3000 ms set for the
    // client, so the timeout comes quickly.
    ASSERT_EQ(__UA_Client_AsyncServiceEx(
                  client, &req, &UA_TYPES[UA_TYPES_READREQUEST],
                  [](UA_Client *, void *ud, UA_UInt32, void *r) {
                      static_cast<std::vector<UA_StatusCode> *>(ud)->push_back(
                          static_cast<UA_ReadResponse *>(r)->responseHeader.serviceResult);
                  },
                  &UA_TYPES[UA_TYPES_READRESPONSE], &results, nullptr, 500),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(client.iterateUntil([&] { return !results.empty(); }));
    // Compares the whole vector, so a second answer would fail here as well as a wrong code.
    EXPECT_EQ(results, std::vector<UA_StatusCode>{UA_STATUSCODE_BADTIMEOUT});
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
    client.iterateUntil([] { return false; }, 0.5); // the late answer arrives and is dropped
    // The late answer belongs to a request that was already answered with a timeout. If it were
    // passed on, the size would be 2.
    EXPECT_EQ(results.size(), 1u);
    UA_DataValue dv = readValue(client, rvi.nodeId);
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);

    // Killed: the loss is reported; the client reconnects by itself once the server is back.
    client.log.entries.clear();
    server.kill();
    ASSERT_TRUE(client.iterateUntil([&] { return client.channelState() == UA_SECURECHANNELSTATE_CLOSED; }));
    // A single iteration without waiting has to report the loss as a Bad status while the server
    // is still away.
    EXPECT_TRUE(UA_Client_run_iterate(client, 0) & 0x80000000u);
    bool lossReported = false;
    // Looks for a report that has both a closed channel and a Bad status, wherever it is in the
    // log, as reports of reconnection attempts may follow it.
    for (auto &[cs, ss, st] : client.log.entries)
        lossReported |= cs == UA_SECURECHANNELSTATE_CLOSED && (st & 0x80000000u);
    EXPECT_TRUE(lossReported);
    server.restart();
    // The wait drives the reconnection, for no connect is called here. It gets 40 seconds, twice
    // the usual, since the server has to start up first.
    ASSERT_TRUE(client.iterateUntil([&] { return UA_Client_isConnectionReady(client); }, 40));
    EXPECT_EQ(client.connectStatus(), UA_STATUSCODE_GOOD);
    EXPECT_EQ(client.log.entries.back(),
              std::make_tuple(UA_SECURECHANNELSTATE_OPEN, UA_SESSIONSTATE_ACTIVATED, UA_STATUSCODE_GOOD));
    // The session counts as ready, but a read is what shows that the new connection carries
    // requests.
    dv = readValue(client, rvi.nodeId);
    EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&dv);

    // With noReconnect the client stays down after a loss.
    Client once([](UA_ClientConfig &cfg) {
        // The one setting that makes this client differ from the first in how it treats a loss.
        cfg.noReconnect = true;
        cfg.timeout = 3000;
    });
    // Uses the address from the first start again, so the restarted server has to be reachable
    // under it.
    ASSERT_EQ(UA_Client_connect(once, info.endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    server.kill();
    // Just this client is iterated from here on. The first one is not driven any more and plays no
    // part in the checks.
    ASSERT_TRUE(once.iterateUntil([&] { return once.channelState() == UA_SECURECHANNELSTATE_CLOSED; }));
    EXPECT_EQ(once.sessionState(), UA_SESSIONSTATE_CLOSED);
    server.restart();
    // The server is back, so a client that tried would get through. Two seconds of iterating give
    // it the opportunity, and the channel must still be closed afterwards.
    once.iterateUntil([] { return false; }, 2);
    EXPECT_EQ(once.channelState(), UA_SECURECHANNELSTATE_CLOSED);
    // The Bad status of the loss is kept, so a caller can tell this state from an orderly
    // disconnect.
    EXPECT_TRUE(once.connectStatus() & 0x80000000u);
}

} // namespace
