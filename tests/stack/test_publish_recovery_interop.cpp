// The client's publish loop against node-opcua servers that misbehave in publishing (limited-server.mjs): messages
// withheld and asked for again with Republish, messages that cannot be had, few Publish requests kept, Publish
// answered BadNoSubscription, and a quiet subscription through token renewals.
#include <gtest/gtest.h>

#include <ua/client.h>

#include "interop_support.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the subscription's callbacks saw.
struct Seen {
    std::vector<UA_UInt32> values;                     // Counter values in the order delivered
    std::vector<std::pair<UA_UInt32, UA_UInt32>> gaps; // sequence number ranges reported lost
    bool deleted = false;                              // the subscription's record ended
    std::vector<UA_SecureChannelState> channelStates;  // every channel state reported after connecting
};

void onValue(UA_Client *, UA_UInt32, void *, UA_UInt32, void *context, UA_DataValue *value) {
    if (value->hasValue && value->value.type == &UA_TYPES[UA_TYPES_UINT32])
        static_cast<Seen *>(context)->values.push_back(*static_cast<UA_UInt32 *>(value->value.data));
}
void onGap(UA_Client *, UA_UInt32, void *context, UA_UInt32 first, UA_UInt32 last) {
    static_cast<Seen *>(context)->gaps.emplace_back(first, last);
}
void onDeleted(UA_Client *, UA_UInt32, void *context) { static_cast<Seen *>(context)->deleted = true; }
void onState(UA_Client *client, UA_SecureChannelState channel, UA_SessionState, UA_StatusCode) {
    if (auto *seen = static_cast<Seen *>(UA_Client_getConfig(client)->clientContext))
        seen->channelStates.push_back(channel);
}

// A limited-server.mjs with the given options, a client connected to it and a subscription with one item on
// `node` (Counter: +1 every 100 ms, or Quiet).
class Peer {
public:
    explicit Peer(std::vector<std::string> options, double publishingMs = 100, const std::string &node = "Counter")
        : server_(zo::interop::interopDir() / "limited-server.mjs", withPort(std::move(options))) {
        if (!server_.ready().contains("endpointUrl")) return;
        ns_ = server_.ready().value("namespaceIndex", 0);
        UA_ClientConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
        if (cfg.logging) cfg.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
        client_ = UA_Client_newWithConfig(&cfg);
        if (UA_Client_connect(client_, server_.ready()["endpointUrl"].get<std::string>().c_str()) != UA_STATUSCODE_GOOD)
            return;
        UA_Client_getConfig(client_)->clientContext = &seen;
        UA_Client_getConfig(client_)->stateCallback = onState;
        UA_CreateSubscriptionRequest request = UA_CreateSubscriptionRequest_default();
        request.requestedPublishingInterval = publishingMs;
        UA_CreateSubscriptionResponse created =
            UA_Client_Subscriptions_create(client_, request, &seen, nullptr, onDeleted);
        if (created.responseHeader.serviceResult != UA_STATUSCODE_GOOD) return;
        subscriptionId = created.subscriptionId;
        UA_Client_Subscriptions_setNotificationGapCallback(client_, subscriptionId, onGap);
        UA_MonitoredItemCreateRequest item =
            UA_MonitoredItemCreateRequest_default(UA_NODEID_STRING(ns_, const_cast<char *>(node.c_str())));
        item.requestedParameters.samplingInterval = 50;
        UA_MonitoredItemCreateResult result = UA_Client_MonitoredItems_createDataChange(
            client_, subscriptionId, UA_TIMESTAMPSTORETURN_NEITHER, item, &seen, onValue, nullptr);
        ready_ = result.statusCode == UA_STATUSCODE_GOOD;
        UA_MonitoredItemCreateResult_clear(&result);
    }
    ~Peer() {
        if (client_) UA_Client_delete(client_);
    }
    bool ready() const { return ready_; }
    // Runs the client until pred holds or the limit passes.
    bool until(const std::function<bool()> &pred, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            UA_Client_run_iterate(client_, 20);
        }
        return true;
    }
    // One of the server's counters (Stats.Publish, Stats.Republish, Stats.Withheld, Stats.TooMany,
    // Stats.NoSubscription, Stats.Renumbered).
    UA_UInt32 stat(const char *name) {
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = UA_NODEID_STRING(ns_, const_cast<char *>(name));
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_DataValue dv = UA_Client_read(client_, &rvi);
        UA_UInt32 n = dv.value.type == &UA_TYPES[UA_TYPES_UINT32] ? *static_cast<UA_UInt32 *>(dv.value.data) : 0;
        EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD) << name;
        UA_DataValue_clear(&dv);
        return n;
    }
    std::string log() const { return server_.log(); }

    Seen seen;
    UA_UInt32 subscriptionId = 0;

private:
    static std::vector<std::string> withPort(std::vector<std::string> options) {
        options.insert(options.begin(), {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
        return options;
    }
    zo::interop::ReadyLineProcess server_;
    UA_Client *client_ = nullptr;
    UA_UInt16 ns_ = 0;
    bool ready_ = false;
};

bool increasing(const std::vector<UA_UInt32> &values) {
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i] <= values[i - 1]) return false;
    return true;
}

// Every 5th message withheld and kept for Republish: each is asked for and delivered in its place, none is
// reported lost.
TEST(PublishRecovery, WithheldMessagesAreAskedForAndDeliveredInOrder) {
    Peer peer({"--withhold-every", "5"});
    ASSERT_TRUE(peer.ready()) << peer.log();
    ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= 40; })) << peer.log();
    const UA_UInt32 withheld = peer.stat("Stats.Withheld");
    ASSERT_GE(withheld, 5u) << "the server withheld nothing";
    ASSERT_TRUE(peer.until([&] { return peer.stat("Stats.Republish") >= withheld; }, 20s))
        << "withheld " << withheld << ", asked for " << peer.stat("Stats.Republish");
    EXPECT_TRUE(peer.seen.gaps.empty()) << peer.seen.gaps.front().first;
    EXPECT_TRUE(increasing(peer.seen.values));
    EXPECT_FALSE(peer.seen.deleted);
}

// Withheld messages that cannot be had, listed as available (Republish answers BadMessageNotAvailable) or left out
// of the list (not asked for): each is reported as a gap of its own number, and the values stay in order.
TEST(PublishRecovery, MessagesThatCannotBeHadAreReported) {
    for (const std::string withheldMode : {"unavailable", "unlisted"}) {
        SCOPED_TRACE(withheldMode);
        Peer peer({"--withhold-every", "5", "--withheld", withheldMode});
        ASSERT_TRUE(peer.ready()) << peer.log();
        ASSERT_TRUE(peer.until([&] { return peer.seen.gaps.size() >= 3 && peer.seen.values.size() >= 20; }))
            << peer.log();
        for (const auto &[first, last] : peer.seen.gaps) {
            EXPECT_EQ(first, last);
            EXPECT_EQ(first % 5, 0u) << first;
        }
        EXPECT_TRUE(increasing(peer.seen.values));
        if (withheldMode == "unavailable")
            EXPECT_GE(peer.stat("Stats.Republish"), 3u);
        else
            EXPECT_EQ(peer.stat("Stats.Republish"), 0u);
    }
}

// A server that keeps 2 Publish requests: once it has said so, no more go out than it keeps.
TEST(PublishRecovery, FewerPublishRequestsAfterTooMany) {
    Peer peer({"--max-publish-requests", "2"});
    ASSERT_TRUE(peer.ready()) << peer.log();
    ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= 10; })) << peer.log();
    const UA_UInt32 before = peer.stat("Stats.TooMany");
    const size_t values = peer.seen.values.size();
    ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= values + 20; })) << peer.log();
    EXPECT_EQ(peer.stat("Stats.TooMany"), before);
}

// Publish answered BadNoSubscription from 2 s after the subscription's creation on: a few requests with growing
// pauses, then the subscription is given up (its record ends) with the connection kept. For 2 s only: the
// subscription lives on and delivers.
TEST(PublishRecovery, NoSubscriptionIsRetriedBoundedThenGivenUp) {
    {
        Peer peer({"--no-subscription-from", "2000", "--no-subscription-for", "600000"});
        ASSERT_TRUE(peer.ready()) << peer.log();
        ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= 5; })) << peer.log();
        const UA_UInt32 before = peer.stat("Stats.Publish");
        ASSERT_TRUE(peer.until([&] { return peer.seen.deleted; }, 40s)) << peer.log();
        // Ten out at a time, a handful of rounds; without the pauses it is thousands.
        EXPECT_LT(peer.stat("Stats.Publish") - before, 100u);
        EXPECT_GT(peer.stat("Stats.NoSubscription"), 0u);
        EXPECT_EQ(peer.seen.channelStates.size(), 0u);
    }
    {
        Peer peer({"--no-subscription-from", "2000", "--no-subscription-for", "2000"});
        ASSERT_TRUE(peer.ready()) << peer.log();
        ASSERT_TRUE(peer.until([&] { return peer.stat("Stats.Publish") > 0 && peer.seen.values.size() >= 5; }));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(peer.until([&] { return std::chrono::steady_clock::now() - start > 5s; }, 10s));
        const size_t values = peer.seen.values.size();
        ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= values + 10; })) << peer.log();
        EXPECT_GT(peer.stat("Stats.NoSubscription"), 0u) << "the server never answered BadNoSubscription";
        EXPECT_FALSE(peer.seen.deleted);
        EXPECT_TRUE(increasing(peer.seen.values));
    }
}

// A server that numbers its messages anew 5 s after the subscription's creation: the messages after that are
// delivered, not taken for repeats.
TEST(PublishRecovery, MessagesNumberedAnewAreDelivered) {
    Peer peer({"--renumber-after", "5000"});
    ASSERT_TRUE(peer.ready()) << peer.log();
    ASSERT_TRUE(peer.until([&] { return peer.seen.values.size() >= 100; })) << peer.log();
    // The Counter changes every 100 ms: its 100th value comes well after the renumbering began.
    EXPECT_GE(peer.stat("Stats.Renumbered"), 10u) << "the server numbered too few messages anew";
    EXPECT_TRUE(increasing(peer.seen.values));
    // One change a message: a run of messages dropped shows as a jump of the counter.
    UA_UInt32 jump = 0;
    for (size_t i = 1; i < peer.seen.values.size(); ++i)
        jump = std::max(jump, peer.seen.values[i] - peer.seen.values[i - 1]);
    EXPECT_LT(jump, 15u);
    EXPECT_TRUE(peer.seen.gaps.empty());
}

// A subscription without changes on 5 s tokens: node-opcua answers the Publish requests it held under the token they
// came with, after the renewal; the channel and the subscription live through several renewals.
TEST(PublishRecovery, QuietSubscriptionLivesThroughTokenRenewals) {
    Peer peer({"--token-lifetime", "5000"}, 500, "Quiet");
    ASSERT_TRUE(peer.ready()) << peer.log();
    const auto start = std::chrono::steady_clock::now();
    peer.until([&] { return !peer.seen.channelStates.empty() || std::chrono::steady_clock::now() - start > 32s; }, 40s);
    EXPECT_TRUE(peer.seen.channelStates.empty())
        << "the channel changed state after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
        << " ms";
    EXPECT_FALSE(peer.seen.deleted);
    EXPECT_EQ(peer.seen.values.size(), 1u); // the first value only
}

} // namespace
