// Prints the routing time, CPU and route quality of the graph routing pass beside libavoid-js on the
// same graphs, both warmed up on the graph before the timed pass. Three families: generated graphs of
// 100, 1,000 and 10,000 nodes (jittered boxes of varied sizes), plain grids of 100, 300 and 1,000
// equal boxes, and pin grids of 100, 300 and 1,000 equal boxes with one pin on each side (every edge
// out on the right, in on the left; three seeds each), 5 edges per node. Both keep route ends on their pins and are judged alike; libavoid-js
// is also run as the graph view would set it up (routing option 0, which moves route ends along their
// nodes' sides), judged with ends anywhere on their pin's side. Loops (both ends on one node) are
// counted apart, since libavoid-js leaves some of them unrouted. Besides routes on top of unrelated
// routes, routes closer than the nudging distance to an unrelated route are counted: they read as one.
// Our crossings are split into those the routes' paths make (routed again with room in every channel)
// and those the spreading adds where channels are too narrow to keep the nudging distance in order.
//   zo_graph_routing_benchmark [--peer-timeout SECONDS] [--no-peer] [--hash] [generated N...] [grid N...]
//                              [--seed S] [pins N...]
// With --hash it only prints a hash of our routes of each graph (to show a change keeps them); --seed
// routes only the pin grids of that seed.
// The peer runs tests/interop/libavoid-route.mjs (npm ci in tests/interop first); it is given up on
// after the timeout (default 300 s) for each graph.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "RoutingFixtures.hpp"
#include "zenk/orvel/graph/GraphRouting.hpp"

using namespace zo_graph_test;

namespace {

constexpr double kNudging = 6.0;  // the nudging distance the graph view sets
std::vector<std::uint32_t> kPinGridSeeds = {1, 2, 3};

// FNV-1a over every route's points.
std::uint64_t routesHash(const std::vector<Route>& routes) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    };
    for (const Route& r : routes) {
        const std::size_t n = r.size();
        mix(&n, sizeof n);
        for (const Avoid::Point& p : r) {
            mix(&p.x, sizeof p.x);
            mix(&p.y, sizeof p.y);
        }
    }
    return h;
}

std::vector<Route> parseRoutes(const nlohmann::json& routes) {
    std::vector<Route> out;
    for (const auto& r : routes) {
        Route route;
        for (const auto& p : r) route.emplace_back(p["x"].get<double>(), p["y"].get<double>());
        out.push_back(std::move(route));
    }
    return out;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Edges that are not loops, whose route holds every invariant (ends exactly on the pins, or with
// loose ends anywhere on their pin's side).
std::vector<bool> soundRoutes(const Graph& g, const std::vector<Route>& routes, bool looseEnds = false) {
    std::vector<bool> sound(routes.size());
    for (std::size_t e = 0; e < routes.size(); ++e)
        sound[e] = !isSelfLoop(g, e) && checkRoute(g, e, routes[e], 8.0, looseEnds).empty();
    return sound;
}

// Loops whose route holds every invariant.
std::size_t soundLoops(const Graph& g, const std::vector<Route>& routes, bool looseEnds = false) {
    std::size_t n = 0;
    for (std::size_t e = 0; e < routes.size(); ++e)
        n += isSelfLoop(g, e) && checkRoute(g, e, routes[e], 8.0, looseEnds).empty();
    return n;
}

std::size_t count(const std::vector<bool>& v) { return static_cast<std::size_t>(std::count(v.begin(), v.end(), true)); }

// The graph and routes of the edges selected.
std::pair<Graph, std::vector<Route>> subset(const Graph& g, const std::vector<Route>& routes, const std::vector<bool>& keep) {
    Graph sub;
    sub.nodes = g.nodes;
    std::vector<Route> out;
    for (std::size_t e = 0; e < routes.size(); ++e) {
        if (!keep[e]) continue;
        sub.edges.push_back(g.edges[e]);
        out.push_back(routes[e]);
    }
    return {std::move(sub), std::move(out)};
}

void printRow(const char* who, const Graph& g, const std::vector<Route>& routes, const std::vector<bool>& keep) {
    auto [sub, chosen] = subset(g, routes, keep);
    Quality q = measure(chosen);
    NearOverlaps near = nearOverlappingRoutes(sub, chosen, kNudging);
    NearOverlaps touching = nearOverlappingRoutes(sub, chosen, 1.0);
    char gap[32] = "-";
    if (near.closestGap >= 0) std::snprintf(gap, sizeof gap, "%.4g", near.closestGap);
    std::printf("  %-12s bends %7zu  length %10.0f  crossings %7zu  routes on unrelated %5zu  closer than %.0f %5zu"
                " (closest %s, closer than 1 %zu)  touch points %5zu\n",
                who, q.bends, q.length, q.crossings, overlappingRoutes(sub, chosen), kNudging, near.routes, gap,
                touching.routes, touchPoints(sub, chosen));
}

// A router that notes when each phase of its transaction starts (graph, search, two nudging passes).
class PhaseRouter : public Avoid::Router {
public:
    PhaseRouter() : Avoid::Router(Avoid::OrthogonalRouting) {}
    bool shouldContinueTransactionWithProgress(unsigned int, unsigned int phase, unsigned int phases, double) override {
        if (starts.size() < phases + 1u) starts.resize(phases + 1u, -1);
        if (phase < starts.size() && starts[phase] < 0)
            starts[phase] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        return true;
    }
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    std::vector<double> starts;  // by phase number, seconds from begin
};

// Our time per phase, from one more transaction set up as the graph view sets it up.
std::string ourPhases(const Graph& g) {
    PhaseRouter router;
    addGraph(router, g);
    router.begin = std::chrono::steady_clock::now();
    router.processTransaction();
    const double end = std::chrono::duration<double>(std::chrono::steady_clock::now() - router.begin).count();
    const auto& t = router.starts;
    if (t.size() < 5 || t[1] < 0 || t[2] < 0 || t[3] < 0) return "phases not reported";
    char text[160];
    std::snprintf(text, sizeof text, "graph %.3f s, search %.3f s (threads), nudging %.3f s (one thread)", t[2] - t[1],
                  t[3] - t[2], end - t[3]);
    return text;
}

// Where our crossings come from: the same graph routed with a nudging distance a sixtieth as large,
// so that every channel has room for its routes in the order that avoids crossings. What crossings
// remain there come from the routes' paths; the rest from channels too narrow to hold their routes
// the nudging distance apart in that order, where the spreading lets routes cross rather than close up.
std::string crossingsWithRoom(const Graph& g, const std::vector<bool>& keep, std::size_t crossings) {
    const double roomy = kNudging / 60;
    const std::size_t paths = measure(subset(g, routeWithRouter(g, 8.0, roomy), keep).second).crossings;
    char text[240];
    std::snprintf(text, sizeof text,
                  "crossings with room in every channel (nudging distance %.1f) %zu: %zd more come from channels too "
                  "narrow to keep their routes %.0f apart in crossing-free order",
                  roomy, paths, static_cast<std::ptrdiff_t>(crossings) - static_cast<std::ptrdiff_t>(paths), kNudging);
    return text;
}

void runGraph(const char* family, const Graph& g, bool peer, int peerTimeout) {
    std::string snapshot = snapshotJson(g, 1);
    std::size_t loops = 0;
    for (std::size_t e = 0; e < g.edges.size(); ++e) loops += isSelfLoop(g, e);
    std::printf("%s: %zu nodes, %zu edges (%zu loops)\n", family, g.nodes.size(), g.edges.size(), loops);

    zenk::orvel::routeGraphSnapshot(snapshot, [] { return false; });  // warm-up
    const double c0 = processCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::string answer = zenk::orvel::routeGraphSnapshot(snapshot, [] { return false; });
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double ourCpu = processCpuSeconds() - c0;
    auto parsed = nlohmann::json::parse(answer);
    if (parsed.contains("error")) {
        std::printf("  zo_graph: error %s after %.3f s\n", parsed["error"].get<std::string>().c_str(), ours);
        return;
    }
    auto routes = parseRoutes(parsed["routes"]);
    auto sound = soundRoutes(g, routes);
    std::printf("  %-12s wall %8.3f s  CPU %8.3f s (%.1f cores)  unsound routes %zu of %zu  loops routed soundly %zu of %zu\n",
                "zo_graph", ours, ourCpu, ourCpu / std::max(ours, 1e-9), g.edges.size() - loops - count(sound),
                g.edges.size() - loops, soundLoops(g, routes), loops);
    std::printf("  %-12s %s; crowded places it reports %zu\n", "", ourPhases(g).c_str(),
                parsed.contains("crowded") ? parsed["crowded"].size() : std::size_t{0});
    std::vector<bool> all(g.edges.size());
    for (std::size_t e = 0; e < all.size(); ++e) all[e] = !isSelfLoop(g, e);
    printRow("zo_graph", g, routes, all);
    std::printf("  %-12s %s\n", "", crossingsWithRoom(g, all, measure(subset(g, routes, all).second).crossings).c_str());
    if (!peer) return;

    char path[] = "/tmp/zo-graph-benchmark-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    close(fd);
    std::ofstream(path) << snapshot;
    for (bool moveEnds : {false, true}) {
        const char* who = moveEnds ? "libavoid-js*" : "libavoid-js";
        std::string out = std::string(path) + ".out";
        std::string command = "cd '" ZO_INTEROP_DIR "' && timeout " + std::to_string(peerTimeout) +
                              " node libavoid-route.mjs '" + path + "'" + (moveEnds ? " --move-ends" : "") + " > '" +
                              out + "'";
        auto p0 = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(out.c_str());
        if (status != 0 || text.empty()) {
            std::printf("  %-12s did not finish within %d s (stopped after %.0f s)\n", who, peerTimeout, wall);
            continue;
        }
        auto peerJson = nlohmann::json::parse(text);
        auto theirs = parseRoutes(peerJson["routes"]);
        auto theirSound = soundRoutes(g, theirs, moveEnds);
        const double theirWall = peerJson["seconds"].get<double>();
        const double theirCpu = peerJson["cpuSeconds"].get<double>();
        std::printf("  %-12s wall %8.3f s  CPU %8.3f s (%.1f cores)  unsound routes %zu of %zu  loops routed soundly %zu of %zu\n",
                    who, theirWall, theirCpu, theirCpu / std::max(theirWall, 1e-9), g.edges.size() - loops - count(theirSound),
                    g.edges.size() - loops, soundLoops(g, theirs, moveEnds), loops);
        printRow(who, g, theirs, all);
        std::printf("  %-12s CPU %.0fx ours, wall %.0fx ours\n", who, theirCpu / std::max(ourCpu, 1e-9),
                    theirWall / std::max(ours, 1e-9));
        std::vector<bool> both(g.edges.size());
        for (std::size_t e = 0; e < both.size(); ++e) both[e] = sound[e] && theirSound[e];
        std::printf("  on the %zu edges (loops aside) both routed soundly:\n", count(both));
        printRow("zo_graph", g, routes, both);
        printRow(who, g, theirs, both);
    }
    std::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int peerTimeout = 300;
    bool peer = true, hash = false;
    std::vector<std::size_t> generated, grid, pins;
    std::vector<std::size_t>* family = &generated;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--peer-timeout" && i + 1 < argc) peerTimeout = std::atoi(argv[++i]);
        else if (a == "--no-peer") peer = false;
        else if (a == "--hash") hash = true;
        else if (a == "--seed" && i + 1 < argc) kPinGridSeeds = {static_cast<std::uint32_t>(std::atoi(argv[++i]))};
        else if (a == "generated") family = &generated, chosen = true;
        else if (a == "grid") family = &grid, chosen = true;
        else if (a == "pins") family = &pins, chosen = true;
        else family->push_back(static_cast<std::size_t>(std::strtoul(a.c_str(), nullptr, 10))), chosen = true;
    }
    if (!chosen) {
        generated = {100, 1000, 10000};
        grid = {100, 300, 1000};
        pins = {100, 300, 1000};
    }
    if (hash) {
        // One hash of our routes per graph chosen: a change meant to keep the routes keeps these.
        auto print = [](const char* name, std::size_t n, std::uint32_t seed, const Graph& g) {
            std::printf("%-9s %6zu seed %u  routes %016llx\n", name, n, seed,
                        static_cast<unsigned long long>(routesHash(routeWithRouter(g))));
        };
        for (std::size_t n : generated) print("generated", n, 1, generateGraph(n, 5, 1));
        for (std::size_t n : grid) print("grid", n, 1, generateGridGraph(n, 5, 1));
        for (std::size_t n : pins)
            for (std::uint32_t seed : kPinGridSeeds) print("pins", n, seed, generatePinGridGraph(n, 5, seed));
        return 0;
    }
    for (std::size_t n : generated) runGraph("generated", generateGraph(n, 5, 1), peer, peerTimeout);
    for (std::size_t n : grid) runGraph("grid", generateGridGraph(n, 5, 1), peer, peerTimeout);
    for (std::size_t n : pins) {
        for (std::uint32_t seed : kPinGridSeeds) {
            const std::string name = "pin grid, seed " + std::to_string(seed);
            runGraph(name.c_str(), generatePinGridGraph(n, 5, seed), peer, peerTimeout);
        }
    }
    std::printf(
        "Headline: per graph, crossings and routes closer than the nudging distance to an unrelated route (%.0f\n"
        "units), both sides, and the CPU each spends. Limits: one run of each side on each graph after one warm-up\n"
        "pass (no repetitions, so the times carry the machine's noise). Work: every edge of the graph routed in one\n"
        "transaction. Ours is timed from the snapshot text to the answer text; its search runs on up to 4 threads,\n"
        "the graph and nudging on one (the phase line shows which part limits it), so CPU can exceed wall.\n"
        "libavoid-js is timed inside node from building its router to reading its routes and runs on one thread\n"
        "(its CPU is its wall time: one core is its limit). Loops are left out of every quality figure; routes on\n"
        "unrelated ones count routes with a segment on top of a route that shares no pin with them, routes closer\n"
        "than the nudging distance those with a parallel segment less than that distance from one (on top\n"
        "included, closest: the smallest non-zero gap), touch points the points where a bend or end of one route\n"
        "lies on a segment of an unrelated route (one ending on another, or two crossing exactly at a bend) without\n"
        "running on top of it, which no crossing count sees and which read as a junction; the graphs are generated, not taken from real address\n"
        "spaces. libavoid-js* is set up as the graph view sets it up (routing option 0): its route ends may lie\n"
        "anywhere on their pin's side, which ours may not, and its figures count those moved ends as they lie.\n"
        "What limits our crossings: the line under our figures routes the graph again with a nudging distance a\n"
        "sixtieth as large, where every channel holds its routes in the order that avoids crossings; the crossings\n"
        "beyond that count are made where a channel is too narrow to hold its routes the full distance apart in\n"
        "that order, and the spreading keeps the distance and lets them cross instead of closing up.\n",
        kNudging);
    return 0;
}
