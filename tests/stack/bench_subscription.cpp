// Notification-rate benchmark of the subscription engine: N items sampled and published every
// interval, every sample a change, every publish response binary-encoded as the server would send
// it. Prints the notification rate against the expected rate and the CPU time it took.
//   stack_subscription_bench [items=10000] [interval_ms=100] [seconds=5] [subscriptions=1]
#include "server/subscriptions/engine.hpp"

#include <ua/encoding_binary.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace ua::subscriptions;

namespace {

// User plus system time of the whole process, all threads together: 1 s and 250000 µs user with 0
// s and 500000 µs system gives 1.75.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Stands in for both the data source and the client: sample feeds the engine values,
// sendPublishResponse counts and encodes what comes out, then queues the next request for main's
// loop to hand back.
class BenchHost : public Host {
public:
    Engine *engine = nullptr;
    int session = 0;
    uint64_t counter = 0;
    uint64_t notifications = 0;
    uint64_t responses = 0;
    uint64_t bytes = 0;
    uint64_t keepAlives = 0;
    // Encoding buffer kept between responses; it only grows, and the destructor frees it.
    UA_ByteString buffer = UA_BYTESTRING_NULL;

    ~BenchHost() override { UA_ByteString_clear(&buffer); }

    // The item is ignored, so the monitored nodes need not exist. One counter serves all items:
    // with three items sampled in turn, the first gets 1, 4, 7, so no item sees the same value
    // twice.
    bool sample(MonitoredItem &, UA_DataValue &out) override {
        UA_DataValue_init(&out);
        double x = static_cast<double>(++counter);
        UA_Variant_setScalarCopy(&out.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        out.hasValue = true;
        out.sourceTimestamp = out.serverTimestamp = UA_DateTime_now();
        out.hasSourceTimestamp = out.hasServerTimestamp = true;
        return true;
    }
    void sendPublishResponse(void *, UA_UInt32, UA_PublishResponse &resp) override {
        ++responses;
        size_t n = 0;
        for (size_t i = 0; i < resp.notificationMessage.notificationDataSize; ++i) {
            const UA_ExtensionObject &eo = resp.notificationMessage.notificationData[i];
            if (eo.content.decoded.type == &UA_TYPES[UA_TYPES_DATACHANGENOTIFICATION])
                n += static_cast<UA_DataChangeNotification *>(eo.content.decoded.data)->monitoredItemsSize;
        }
        // Only data-change entries add to n, so a response holding none of them counts as a
        // keep-alive.
        if (n == 0)
            ++keepAlives;
        notifications += n;
        size_t size = UA_calcSizeBinary(&resp, &UA_TYPES[UA_TYPES_PUBLISHRESPONSE]);
        if (buffer.length < size) {
            UA_ByteString_clear(&buffer);
            UA_ByteString_allocBuffer(&buffer, size);
        }
        // A second descriptor of the same memory: a length set by the encoder lands in out, while
        // buffer.length stays the capacity tested above. It must not be cleared separately.
        UA_ByteString out = buffer;
        if (UA_encodeBinary(&resp, &UA_TYPES[UA_TYPES_PUBLISHRESPONSE], &out) == UA_STATUSCODE_GOOD)
            bytes += out.length;
        // The client acknowledges and asks again at once.
        UA_SubscriptionAcknowledgement ack{resp.subscriptionId, resp.notificationMessage.sequenceNumber};
        UA_PublishRequest req;
        UA_PublishRequest_init(&req);
        if (n > 0) {
            req.subscriptionAcknowledgements = &ack;
            req.subscriptionAcknowledgementsSize = 1;
        }
        pendingRequests.push_back(req);
    }
    // Holds requests until main's loop passes them on after a tick, so the engine is not called
    // again from inside its own callback.
    std::vector<UA_PublishRequest> pendingRequests;
};

} // namespace

int main(int argc, char **argv) {
    const size_t items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const double interval = argc > 2 ? std::strtod(argv[2], nullptr) : 100;
    const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 5;
    // At least 1, because the item loop takes i % subscriptions.
    const size_t subscriptions = argc > 4 ? std::max<size_t>(1, std::strtoul(argv[4], nullptr, 10)) : 1;

    BenchHost host;
    Limits limits;
    limits.maxRetransmissionQueueSize = 10;
    // Declared after host and so destroyed before it.
    Engine engine(host, limits);
    host.engine = &engine;
    std::vector<Subscription *> subs;
    for (size_t s = 0; s < subscriptions; ++s)
        subs.push_back(engine.createSubscription(&host.session, SubscriptionSettings{interval, 1000, 10, 0, 0}));
    // Deals the items out in turn: 10 items over 3 subscriptions gives 4, 3 and 3.
    for (size_t i = 0; i < items; ++i) {
        UA_ReadValueId rv;
        UA_ReadValueId_init(&rv);
        rv.nodeId = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(i + 1));
        rv.attributeId = UA_ATTRIBUTEID_VALUE;
        MonitoredItem *item =
            subs[i % subscriptions]->createItem(MonitoredItem::Kind::DataChange, rv, UA_TIMESTAMPSTORETURN_BOTH);
        item->configure(ItemSettings{static_cast<UA_UInt32>(i), interval, 1, true});
        item->setMode(UA_MONITORINGMODE_REPORTING);
    }
    // Two requests per subscription to begin with. Each response queues one more, so the number in
    // circulation stays the same.
    for (size_t s = 0; s < 2 * subscriptions; ++s) {
        UA_PublishRequest req;
        UA_PublishRequest_init(&req);
        engine.publish(&host.session, nullptr, req);
    }
    // Drops whatever set-up produced, so the totals match the timed window. The sample counter
    // runs on, which keeps values distinct.
    host.notifications = host.responses = host.bytes = host.keepAlives = 0;

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const double cpuStart = cpuSeconds();
    double elapsed = 0;
    while (elapsed < seconds * 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        elapsed = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        // The engine's clock is milliseconds since start, advanced in steps of 5 ms or more.
        engine.tick(elapsed);
        // publish may answer at once and append to pendingRequests, so the loop walks a separate
        // vector; such additions wait for the next pass.
        auto reqs = std::move(host.pendingRequests);
        host.pendingRequests.clear();
        for (auto &r : reqs)
            engine.publish(&host.session, nullptr, r);
    }
    // Measured again because the last pass can overrun the requested time; the rates divide by
    // this figure.
    const double wall = std::chrono::duration<double>(clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    // With the defaults, 10000 * 1000 / 100 = 100000 notifications a second.
    const double expected = static_cast<double>(items) * 1000.0 / interval;
    std::printf("subscription engine: %zu items in %zu subscription(s), sampling and publishing every %.0f ms, %.1f s\n",
                items, subscriptions, interval, wall);
    std::printf("  notifications/s   %12.0f   (every sample a change: %.0f expected, %.1f%%)\n",
                static_cast<double>(host.notifications) / wall, expected,
                100.0 * static_cast<double>(host.notifications) / wall / expected);
    std::printf("  publish responses/s %10.1f   keep-alives %llu\n", static_cast<double>(host.responses) / wall,
                static_cast<unsigned long long>(host.keepAlives));
    std::printf("  encoded MB/s      %12.2f\n", static_cast<double>(host.bytes) / wall / 1e6);
    // Includes this host's sampling and encoding, not the engine alone: 1.5 s CPU in 5 s prints
    // 30%.
    std::printf("  CPU               %12.1f%% of one core (%.2f s CPU in %.2f s)\n", 100.0 * cpu / wall, cpu, wall);
    return 0;
}
