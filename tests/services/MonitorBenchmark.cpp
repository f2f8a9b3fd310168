// Benchmark (prints figures; not a test): N data-change items at one interval end to end, from a node-opcua
// server through a workbench session to the page's batched notification messages, beside node-opcua's client
// subscribing the same items on the same server in the same run (rounds interleaved, both warmed up).
//   zo_monitor_bench [--items N] [--interval MS] [--seconds S] [--rounds R]
// Node's side is bench_monitor_node.mjs; the server is bench_monitor_server.mjs.
#include "MonitoringTestSupport.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/messages/SessionOutput.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

// Upper bounds for the command line values, applied by clamping in main.
constexpr int maxItems = 20000;
constexpr int maxSeconds = 60;
constexpr int maxRounds = 6;
// Size of the window of unanswered create requests in runOurs; it keeps a large item count from
// being queued in one go.
constexpr int createsInFlight = 200;
constexpr auto tickPeriod = std::chrono::milliseconds(4); // the host's tick

// This process's CPU seconds: all of it, and the part spent in the kernel.
std::pair<double, double> cpuSeconds() {
    // RUSAGE_SELF covers the threads of this process but not its children, so the Node processes
    // stay out of the figure. The times add up from process start, so a caller takes two readings
    // and subtracts.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Joins the two parts of a timeval: 2 s and 500000 µs give 2.5.
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(ru.ru_utime) + seconds(ru.ru_stime), seconds(ru.ru_stime)};
}

// The result of one side in one round, filled alike by runOurs and runNode. A run that fails early
// leaves the numbers at 0 and says why in note, so readers check seconds before dividing by it.
struct Figures {
    double changesPerSecond = 0;
    double cpuSeconds = 0;
    // Part of cpuSeconds, not in addition to it.
    double systemSeconds = 0;
    // Measured length of the timed part, which runs slightly over the requested one.
    double seconds = 0;
    // Counter steps that were skipped between two samples of the same item.
    std::uint64_t missed = 0;
    std::string note;
};

// The counter in a sample's text: the number after its "Value" member (the text is the codec's own, so no
// parse is needed to find it; a sample in the JSON form is read as JSON).
// A plain scan: the member comes early in the text, mostly right after "UaType" and its number.
std::uint64_t counterOfText(std::string_view text) {
    constexpr std::string_view key = "\"Value\":";
    constexpr std::string_view type = "{\"UaType\":";
    std::uint64_t n = 0;
    // The common shape, checked without a search. In {"UaType":8,"Value":41} the prefix ends at
    // index 10, the digit scan stops at 11, the nine characters of ,"Value": follow, and the
    // number is read from index 20. The scan stops at the text's end at the latest, so substr does
    // not throw.
    if (text.substr(0, type.size()) == type) {
        std::size_t i = type.size();
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        if (text.substr(i, key.size() + 1) == ",\"Value\":") {
            // Reads digits up to the first other character. If there is no digit, n keeps its 0.
            std::from_chars(text.data() + i + key.size() + 1, text.data() + text.size(), n);
            return n;
        }
    }
    // For other shapes, looks for the letter V and compares the whole key from the quote before
    // it, so most positions cost one character test. The first match wins; without one the result
    // is 0.
    for (std::size_t i = 0; i + key.size() <= text.size(); ++i)
        if (text[i] == 'V' && i > 0 && text.compare(i - 1, key.size(), key) == 0) {
            std::from_chars(text.data() + i - 1 + key.size(), text.data() + text.size(), n);
            break;
        }
    return n;
}

std::uint64_t counterOf(const DataChanged &d) {
    // An empty text means that the sample came as JSON. The variant may sit directly in value or
    // one level down under a "value" member; anything without a numeric Value counts as 0.
    if (d.valueJson.empty()) {
        const Json *v = &d.value;
        if (v->contains("value") && (*v)["value"].is_object()) v = &(*v)["value"];
        return v->contains("Value") && (*v)["Value"].is_number() ? (*v)["Value"].get<std::uint64_t>() : 0;
    }
    return counterOfText(d.valueJson);
}

Figures runOurs(const std::string &url, int ns, int items, int intervalMs, int seconds, int warmUp) {
    Figures f;
    MonitorHarness h;
    // Item numbers start at 1, so slot 0 stays unused. A stored 0 means that no sample has been
    // seen yet.
    std::vector<std::uint64_t> last(static_cast<std::size_t>(items) + 1, 0);
    std::uint64_t changes = 0, missed = 0, bytes = 0;
    // Off while items are created and during warm-up. Samples still update last in that time, but
    // do not enter the totals.
    bool counting = false;
    // The session's outputs become page messages as the bridge writes them; nothing is kept.
    h.session = std::make_unique<WorkbenchSession>(
        [&](SessionOutput output) {
            // Handles notification batches and ignores the session's other outputs.
            if (const auto *batch = std::get_if<NotificationBatch>(&output)) {
                const auto count = [&](std::uint64_t item, std::uint64_t v) {
                    // The number is used as an index into last, so one outside 1 to items is
                    // dropped.
                    if (item == 0 || item > static_cast<std::uint64_t>(items)) return;
                    std::uint64_t &before = last[item];
                    if (counting) {
                        ++changes;
                        // From 5 to 8 two steps were missed, 8 - 5 - 1. A repeated or lower value
                        // adds none, and the comparison also keeps the unsigned subtraction from
                        // wrapping.
                        if (before != 0 && v > before + 1) missed += v - before - 1;
                    }
                    // Stored outside the counting branch, so the first timed sample is compared
                    // with the last one of the warm-up.
                    before = v;
                };
                // Samples arrive singly or packed into runs of many entries; both have to be
                // counted or the rate would be too low.
                for (const auto &n : *batch) {
                    if (const auto *d = std::get_if<DataChanged>(&n)) count(d->monitoredItem, counterOf(*d));
                    if (const auto *run = std::get_if<DataChangeRun>(&n))
                        for (const DataChangeRun::Entry &e : run->entries())
                            count(e.monitoredItem, counterOfText(run->valueJson(e)));
                }
                // Building the page's message is part of the work being measured, so it is done
                // for each batch although the text is thrown away.
                bytes += notificationBatchMessage(*batch).size();
            }
        },
        [&](std::function<void()> task) { h.tasks.push_back(std::move(task)); }, nullptr, h.profiles, h.settings,
        [&](std::chrono::milliseconds delay, std::function<void()> task) {
            // Stores the due time rather than the delay, so time spent before the next tick does
            // not postpone the task.
            h.delayed.emplace_back(MonitorHarness::Clock::now() + delay, std::move(task));
        },
        nullptr);
    if (!h.connect(url)) {
        f.note = "connect failed";
        return f;
    }
    if (h.run("CreateSubscription", Json{{"subscription", 1},
                                         {"requestedPublishingInterval", intervalMs},
                                         {"requestedLifetimeCount", 600},
                                         {"requestedMaxKeepAliveCount", 10},
                                         {"maxNotificationsPerPublish", 0},
                                         {"publishingEnabled", true},
                                         {"priority", 0}})
            .statusCode != 0) {
        f.note = "CreateSubscription failed";
        return f;
    }
    int next = 1, failed = 0;
    std::vector<int> inFlight;
    // Keeps up to 200 creates open and refills as answers arrive. With 10000 items the first pass
    // submits 1 to 200, and the loop ends when the last item is submitted and no answer is
    // outstanding.
    while (next <= items || !inFlight.empty()) {
        while (next <= items && static_cast<int>(inFlight.size()) < createsInFlight) {
            // Item n watches node B.(n-1), because the server's names start at 0. With a queue of
            // 1 that discards the oldest, a sample not sent in time is replaced by the next and
            // shows up as a missed step.
            inFlight.push_back(h.submit(
                "CreateMonitoredItems",
                Json{{"subscription", 1},
                     {"timestampsToReturn", 2},
                     {"monitoredItem", next},
                     {"itemToMonitor", Json{{"nodeId", "ns=" + std::to_string(ns) + ";s=B." + std::to_string(next - 1)},
                                            {"attributeId", 13}}},
                     {"monitoringMode", 2},
                     {"requestedParameters",
                      Json{{"samplingInterval", intervalMs}, {"queueSize", 1}, {"discardOldest", true}}}}));
            ++next;
        }
        h.tick();
        // Drops answered requests from the window. Their results are erased too, so the map does
        // not grow with the item count.
        std::erase_if(inFlight, [&](int id) {
            if (!h.results.count(id)) return false;
            failed += h.results[id].statusCode != 0;
            h.results.erase(id);
            return true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The run goes on with the items that exist; the note tells the reader that the rate is for
    // fewer.
    if (failed) f.note = std::to_string(failed) + " items not created";
    // Drives the session by ticking and sleeping. The last sleep may pass the end, which is why
    // the caller measures the time itself.
    auto runFor = [&](int s) {
        const auto end = MonitorHarness::Clock::now() + std::chrono::seconds(s);
        while (MonitorHarness::Clock::now() < end) {
            h.tick();
            std::this_thread::sleep_for(tickPeriod);
        }
    };
    runFor(warmUp);
    // Switched on after the warm-up and before the first CPU reading, so changes and CPU time
    // cover the same span.
    counting = true;
    const auto [cpu0, system0] = cpuSeconds();
    const auto t0 = MonitorHarness::Clock::now();
    runFor(seconds);
    const auto [cpu1, system1] = cpuSeconds();
    // Differences of running totals, so connecting, creating items and earlier rounds are left
    // out.
    f.cpuSeconds = cpu1 - cpu0;
    f.systemSeconds = system1 - system0;
    f.seconds = std::chrono::duration<double>(MonitorHarness::Clock::now() - t0).count();
    f.changesPerSecond = static_cast<double>(changes) / f.seconds;
    f.missed = missed;
    (void)bytes;
    return f;
}

Figures runNode(const std::string &url, int ns, int items, int intervalMs, int seconds, int warmUp) {
    zo::interop::NodeRunOptions options;
    // The 120 s on top leave room for starting Node and creating the items: 10 s timed after 3 s
    // of warm-up gives 133 s.
    options.timeout = std::chrono::seconds(seconds + warmUp + 120);
    auto result =
        zo::interop::runNodeScript(std::string(ZO_BENCH_DIR) + "/bench_monitor_node.mjs",
                                   {zo::interop::interopDir().string(), url, std::to_string(ns), std::to_string(items),
                                    std::to_string(intervalMs), std::to_string(seconds), std::to_string(warmUp)},
                                   options);
    Figures f;
    // Output that is not JSON, or a missing field, throws and ends up in the note. Seconds is read
    // first because the rate divides by it; fields read before the failure keep their values.
    try {
        auto j = result.json();
        f.seconds = j["seconds"];
        f.changesPerSecond = j["changes"].get<double>() / f.seconds;
        // Reported by the script, since this process's own usage does not include it.
        f.cpuSeconds = j["cpuSeconds"];
        f.systemSeconds = j["systemSeconds"];
        f.missed = j["missed"];
    } catch (const std::exception &e) {
        f.note = std::string("node-opcua run failed: ") + e.what();
    }
    return f;
}

void print(const char *side, const Figures &f) {
    // 2.5 CPU seconds in 10 s print as 25 % of a core, and 0.5 of them in the kernel as 20 %.
    // Several busy threads can exceed 100 %. A failed run has zeros here, so both divisions are
    // guarded.
    std::printf("  %-22s %9.0f changes/s   CPU %6.3f s in %5.1f s (%5.1f %% of a core, %3.0f %% of it in the kernel)"
                "   missed steps %llu %s\n",
                side, f.changesPerSecond, f.cpuSeconds, f.seconds,
                f.seconds > 0 ? 100.0 * f.cpuSeconds / f.seconds : 0.0,
                f.cpuSeconds > 0 ? 100.0 * f.systemSeconds / f.cpuSeconds : 0.0,
                static_cast<unsigned long long>(f.missed), f.note.c_str());
}

} // namespace

int main(int argc, char **argv) {
    int items = 10000, intervalMs = 100, seconds = 10, rounds = 2;
    const int warmUp = 3;
    // Options come in pairs of name and value; a last name without a value is not looked at, and
    // an unknown name is skipped with its value. atoi yields 0 for text that is no number, which
    // the clamp lifts to the lower bound.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--items")) items = std::clamp(std::atoi(argv[i + 1]), 1, maxItems);
        if (!std::strcmp(argv[i], "--interval")) intervalMs = std::clamp(std::atoi(argv[i + 1]), 10, 10000);
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::clamp(std::atoi(argv[i + 1]), 1, maxSeconds);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::clamp(std::atoi(argv[i + 1]), 1, maxRounds);
    }
    // The node-opcua server in its own process; its ready line names the endpoint.
    const zo::interop::ReadyLineProcess server(std::filesystem::path(ZO_BENCH_DIR) / "bench_monitor_server.mjs",
                                               {zo::interop::interopDir().string(),
                                                std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                std::to_string(items), std::to_string(intervalMs)});
    if (!server.ready().contains("endpointUrl")) throw std::runtime_error("the benchmark server did not start");
    const std::string url = server.ready()["endpointUrl"];
    const int ns = server.ready()["namespaceIndex"];
    // Stays at zeros if the file cannot be opened; a first value of -1 means that it could not be
    // read in full.
    double load[3] = {0, 0, 0};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    // The expected rate is one change per item and interval: 10000 items every 100 ms make 100000
    // changes per second.
    std::printf(
        "Monitoring benchmark: %d items changing every %d ms, one subscription at %d ms, %d s timed after %d s "
        "warm-up, %d rounds; server: node-opcua in its own process (expected %.0f changes/s; when it cannot "
        "keep up, it limits both sides); the workbench is driven by the program's 4 ms tick, whose sleeps and "
        "wake-ups count in its kernel share\nmachine load average %.2f %.2f %.2f (%u cores shared with other work)\n",
        items, intervalMs, intervalMs, seconds, warmUp, rounds, items * 1000.0 / intervalMs, load[0], load[1], load[2],
        std::thread::hardware_concurrency());
    double ours = 0, theirs = 0;
    std::vector<double> oursPerSecond, theirsPerSecond;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        Figures a, b;
        // The sides take turns at going first, so a drift in the machine's load or in the server
        // does not fall on the same side in each round.
        if (round % 2 == 0) {
            a = runOurs(url, ns, items, intervalMs, seconds, warmUp);
            b = runNode(url, ns, items, intervalMs, seconds, warmUp);
        } else {
            b = runNode(url, ns, items, intervalMs, seconds, warmUp);
            a = runOurs(url, ns, items, intervalMs, seconds, warmUp);
        }
        print("workbench session", a);
        print("node-opcua client", b);
        // CPU seconds per second of run, because the two sides' timed parts differ slightly in
        // length. A failed run contributes 0 and so pulls the summary figures down; its note is
        // printed with the round.
        ours += a.seconds > 0 ? a.cpuSeconds / a.seconds : 0;
        theirs += b.seconds > 0 ? b.cpuSeconds / b.seconds : 0;
        oursPerSecond.push_back(a.seconds > 0 ? a.cpuSeconds / a.seconds : 0);
        theirsPerSecond.push_back(b.seconds > 0 ? b.cpuSeconds / b.seconds : 0);
    }
    // Takes a copy, since it sorts. An odd count gives the middle value and an even one the mean
    // of the middle two: 0.2 and 0.4 give 0.3.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::printf("median CPU per second: workbench %.3f s, node-opcua %.3f s\n", median(oursPerSecond),
                median(theirsPerSecond));
    // Both sums run over the same rounds, so their ratio equals the ratio of the means. It is left
    // out when the Node side has no figures to divide by.
    if (theirs > 0) std::printf("CPU ratio (mean over rounds): workbench / node-opcua = %.2f\n", ours / theirs);
    return 0;
}
