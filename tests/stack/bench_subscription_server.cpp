// Notification-rate benchmark of the server: N variables, each watched by a local data-change item
// sampled every interval, all written every interval by a server timer. Prints the notifications
// per second against the expected rate and the CPU time of the whole server (writes included).
//   stack_subscription_server_bench [items=10000] [interval_ms=100] [seconds=5]
#include <ua/server.h>
#include <ua/subscriptions.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Runs a server without network endpoints and measures how many data-change notifications it
// delivers. One shared Bench ties the parts together: the repeated callback takes the item count
// and the next value from it, and the notification callback adds to its counter. Nodes, items and
// the write timer are all set up before startup, and then main drives the loop itself for the
// requested time. The CPU figure comes from the process's resource usage, so it covers writing,
// sampling and notifying together.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // User and system time are summed before scaling: 2 s + 300000 us and 1 s + 900000 us give 3 +
    // 1.2 = 4.2 s.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Bench {
    size_t items = 0;
    // The value last written to all variables. It grows by one per round, so each write differs
    // from the one before and counts as a data change.
    double round = 0;
    unsigned long long notifications = 0;
};

} // namespace

int main(int argc, char **argv) {
    // Both callbacks receive the address of b as context, so it must outlive the server.
    Bench b;
    b.items = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const double interval = argc > 2 ? std::strtod(argv[2], nullptr) : 100;
    const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 5;

    UA_ServerConfig config;
    std::memset(&config, 0, sizeof config);
    if (UA_ServerConfig_setMinimal(&config, 4840, nullptr) != UA_STATUSCODE_GOOD)
        return 1;
    // The array came from the config helper, so it is released with the matching call. Pointer and
    // size are then reset so that the config does not keep a freed array.
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = nullptr;
    config.serverUrlsSize = 0; // in process only
    // Lowers the server's limit so that short requested intervals, down to 1 ms, are not raised to
    // a larger minimum.
    config.samplingIntervalLimits.min = 1;
    UA_Server *server = UA_Server_newWithConfig(&config);
    if (!server)
        return 1;
    for (size_t i = 0; i < b.items; ++i) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        double x = 0;
        // The variant only points at x, which therefore has to stay alive until the node has been
        // added.
        UA_Variant_setScalar(&a.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        // The numeric id is the link between the three loops: variable i is 100000 + i here, in
        // the monitored items and in the writes. With the default count the ids run from 100000 to
        // 109999.
        UA_Server_addVariableNode(server, UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(100000 + i)),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                  UA_QUALIFIEDNAME(1, const_cast<char *>("v")),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr);
    }
    for (size_t i = 0; i < b.items; ++i) {
        UA_MonitoredItemCreateRequest req;
        UA_MonitoredItemCreateRequest_init(&req);
        req.itemToMonitor.nodeId = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(100000 + i));
        req.itemToMonitor.attributeId = UA_ATTRIBUTEID_VALUE;
        req.monitoringMode = UA_MONITORINGMODE_REPORTING;
        req.requestedParameters.samplingInterval = interval;
        // One slot means that only the newest sample waits for delivery.
        req.requestedParameters.queueSize = 1;
        UA_MonitoredItemCreateResult r = UA_Server_createDataChangeMonitoredItem(
            server, UA_TIMESTAMPSTORETURN_BOTH, req, &b,
            [](UA_Server *, UA_UInt32, void *ctx, const UA_NodeId *, void *, UA_UInt32, const UA_DataValue *) {
                ++static_cast<Bench *>(ctx)->notifications;
            });
        if (r.statusCode != UA_STATUSCODE_GOOD) {
            std::fprintf(stderr, "item %zu: %s\n", i, UA_StatusCode_name(r.statusCode));
            return 1;
        }
    }
    // Every interval each variable gets a new value.
    UA_Server_addRepeatedCallback(
        server,
        [](UA_Server *s, void *ctx) {
            auto *bench = static_cast<Bench *>(ctx);
            bench->round += 1;
            for (size_t i = 0; i < bench->items; ++i) {
                UA_Variant v;
                // All variables of a round share this one value. The variant borrows it from the
                // Bench, so there is nothing to clear afterwards.
                UA_Variant_setScalar(&v, &bench->round, &UA_TYPES[UA_TYPES_DOUBLE]);
                UA_Server_writeValue(s, UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(100000 + i)), v);
            }
        },
        &b, interval, nullptr);
    if (UA_Server_run_startup(server) != UA_STATUSCODE_GOOD)
        return 1;
    // Drops whatever was counted before the measured window opens.
    b.notifications = 0;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const double cpuStart = cpuSeconds();
    // The time is checked only between iterations, so the loop can overrun a little. The rates
    // below therefore divide by the measured wall time, not by the requested seconds.
    while (std::chrono::duration<double>(clock::now() - start).count() < seconds)
        UA_Server_run_iterate(server, true);
    const double wall = std::chrono::duration<double>(clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    // With the defaults this is 10000 * 1000 / 100 = 100000 notifications per second.
    const double expected = static_cast<double>(b.items) * 1000.0 / interval;
    std::printf("server, local items: %zu variables written and sampled every %.0f ms, %.1f s\n", b.items, interval,
                wall);
    std::printf("  notifications/s   %12.0f   (one change per item and interval: %.0f, %.1f%%; a sample between two writes misses one)\n", static_cast<double>(b.notifications) / wall,
                expected, 100.0 * static_cast<double>(b.notifications) / wall / expected);
    std::printf("  CPU               %12.1f%% of one core (%.2f s CPU in %.2f s, writes included)\n",
                100.0 * cpu / wall, cpu, wall);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}
