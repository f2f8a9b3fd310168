// Data-change notifications through zenk::Subscription beside node-opcua's client, against one node-opcua
// server in one run: <items> items on the fixture's Counter (it changes every 100 ms) at the same interval for
// sampling and publishing, queue 1, in one subscription. Each client creates its items, warms up, then counts
// the notifications of a timed window; the rounds interleave the two clients.
//
//   zenk_bench_subscription [--items N] [--seconds S] [--rounds R]
//
// "expected" sums, per item, the distinct Counter values of the window (last - first + 1 of what the item
// delivered), so a notification the server sampled and sent but the client lost, or a value the server's sampling
// skipped, shows as delivered < expected; "silent" items delivered nothing in the window. node-opcua's
// single-threaded server samples and publishes every item itself, which limits both clients alike: the client
// CPU time (user and kernel, this process only, against node-opcua's own process) is the figure that compares
// the clients, not the rates.
#include <zenk/monitored_item.hpp>
#include <zenk/subscription.hpp>

#include "interop_support.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace zenk;

constexpr double intervalMs = 100;
constexpr double warmUpSeconds = 2;
constexpr std::chrono::seconds creationLimit{120};

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

double cpuSecondsNow() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

struct Figure {
    std::size_t items = 0, created = 0, notifications = 0, expected = 0, silent = 0;
    double seconds = 0, cpuSeconds = 0;
    double cpuUsPerNotification() const { return notifications ? 1e6 * cpuSeconds / notifications : 0; }
};

void iterateFor(Client &client, double seconds) {
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) client.runIterate(5);
}

// ---- zenk ----
Figure runZenk(const std::string &endpoint, const NodeId &counter, std::size_t items, double seconds) {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(endpoint.c_str(), std::move(config));
    client.connect();
    SubscriptionParameters parameters;
    parameters.publishingInterval = intervalMs;
    parameters.lifetimeCount = 1000;
    auto subscription = client.createSubscription(parameters, true, nullptr);

    bool counting = false;
    Figure f;
    f.items = items;
    std::vector<std::optional<UInt32>> first(items), last(items);
    ReadValueId item;
    UA_NodeId_copy(&counter, &item.nodeId);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    DataChangeSettings settings;
    settings.samplingInterval = intervalMs;
    settings.queueSize = 1;
    std::vector<AsyncResult<std::shared_ptr<DataChangeMonitoredItem>>> pending;
    pending.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
        auto callback = [&, i](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &value) {
            if (!counting || !value.hasValue) return;
            UInt32 v = value.value.scalar<UA_UInt32>();
            if (!first[i]) first[i] = v;
            last[i] = v;
            ++f.notifications;
        };
        pending.push_back(client.monitorDataChangeAsync(item, settings, UA_TIMESTAMPSTORETURN_NEITHER, callback,
                                                        subscription, MonitoringMode::Reporting, nullptr));
    }
    auto creationEnd = Clock::now() + creationLimit;
    auto allReady = [&] { return std::all_of(pending.begin(), pending.end(), [](auto &p) { return p.isReady(); }); };
    while (!allReady() && Clock::now() < creationEnd) client.runIterate(5);
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> kept;
    for (auto &p : pending)
        if (p.isReady()) {
            auto r = p.get();
            if (r.hasValue()) kept.push_back(std::move(r).value());
        }
    f.created = kept.size();

    iterateFor(client, warmUpSeconds);
    double cpu0 = cpuSecondsNow();
    auto t0 = Clock::now();
    counting = true;
    iterateFor(client, seconds);
    counting = false;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpuSeconds = cpuSecondsNow() - cpu0;
    for (std::size_t i = 0; i < items; ++i) {
        if (!first[i])
            ++f.silent;
        else
            f.expected += *last[i] - *first[i] + 1;
    }
    subscription->deleteSubscription();
    client.disconnect();
    return f;
}

// ---- node-opcua's client ----
Figure runNode(const std::string &endpoint, const std::string &counter, std::size_t items, double seconds) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 180000);
    auto result =
        zo::interop::runNodeScript("subscription-bench-node.mjs",
                                   {zo::interop::interopDir().string(), endpoint, counter, std::to_string(items),
                                    std::to_string(intervalMs), std::to_string(seconds), std::to_string(warmUpSeconds)},
                                   options);
    Figure f;
    f.items = items;
    if (result.exitCode != 0) {
        std::fprintf(stderr, "node-opcua client failed: %s\n", result.describe().c_str());
        return f;
    }
    auto doc = nlohmann::json::parse(result.out);
    f.created = doc.at("created").get<std::size_t>();
    f.seconds = doc.at("seconds").get<double>();
    f.notifications = doc.at("notifications").get<std::size_t>();
    f.expected = doc.at("expected").get<std::size_t>();
    f.silent = doc.at("silent").get<std::size_t>();
    f.cpuSeconds = doc.at("cpuUs").get<double>() / 1e6;
    return f;
}

void print(const char *name, const Figure &f) {
    std::printf("  %-10s %zu/%zu items, %8.0f notifications/s, delivered %zu of %zu expected (%.2f%%), %zu silent, "
                "client CPU %.2f s = %.2f us per notification\n",
                name, f.created, f.items, f.seconds > 0 ? f.notifications / f.seconds : 0.0, f.notifications,
                f.expected, f.expected ? 100.0 * f.notifications / f.expected : 0.0, f.silent, f.cpuSeconds,
                f.cpuUsPerNotification());
}

} // namespace

int main(int argc, char **argv) {
    std::size_t items = 10000;
    double seconds = 5;
    int rounds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--items")
            items = std::stoul(argv[i + 1]);
        else if (a == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::stoi(argv[i + 1]);
    }
    zo::interop::PrivateServer server;
    const auto &info = server.start();
    std::string counter = info.nodeId("Counter");
    std::printf("%zu data-change items on Counter at %g ms against node-opcua %s (%g s windows after %g s warm-up)\n",
                items, intervalMs, info.endpointUrl.c_str(), seconds, warmUpSeconds);
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d\n", r + 1);
        print("zenk", runZenk(info.endpointUrl, NodeId(counter), items, seconds));
        print("node-opcua", runNode(info.endpointUrl, counter, items, seconds));
        std::fflush(stdout);
    }
    return 0;
}
