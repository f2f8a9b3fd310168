// Prints the routing time and route quality of the graph routing pass for generated graphs of
// 100, 1,000 and 10,000 nodes (5 edges per node), beside libavoid-js on the same graphs, both warmed
// up on the graph before the timed pass. Both keep route ends on their pins and are judged alike;
// libavoid-js is also run as the graph view would set it up (routing option 0, which moves route ends
// along their nodes' sides), judged with ends anywhere on their pin's side. Loops (both ends on one
// node) are counted apart, since libavoid-js leaves some of them unrouted.
//   zo_graph_routing_benchmark [--peer-timeout SECONDS] [--no-peer] [node counts...]
// The peer runs tests/interop/libavoid-route.mjs (npm ci in tests/interop first); it is given up on
// after the timeout (default 300 s) for each graph.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::vector<Route> parseRoutes(const nlohmann::json& routes) {
    std::vector<Route> out;
    for (const auto& r : routes) {
        Route route;
        for (const auto& p : r) route.emplace_back(p["x"].get<double>(), p["y"].get<double>());
        out.push_back(std::move(route));
    }
    return out;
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
    std::printf("  %-12s bends %8zu  length %12.0f  crossings %9zu  overlapping routes %6zu\n", who, q.bends, q.length,
                q.crossings, overlappingRoutes(sub, chosen));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int peerTimeout = 300;
    bool peer = true;
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--peer-timeout" && i + 1 < argc) peerTimeout = std::atoi(argv[++i]);
        else if (a == "--no-peer") peer = false;
        else sizes.push_back(static_cast<std::size_t>(std::strtoul(a.c_str(), nullptr, 10)));
    }
    if (sizes.empty()) sizes = {100, 1000, 10000};

    for (std::size_t n : sizes) {
        Graph g = generateGraph(n, 5, 1);
        std::string snapshot = snapshotJson(g, 1);
        std::printf("%zu nodes, %zu edges\n", g.nodes.size(), g.edges.size());

        std::size_t loops = 0;
        for (std::size_t e = 0; e < g.edges.size(); ++e) loops += isSelfLoop(g, e);
        zenk::orvel::routeGraphSnapshot(snapshot, [] { return false; });  // warm-up
        auto t0 = std::chrono::steady_clock::now();
        std::string answer = zenk::orvel::routeGraphSnapshot(snapshot, [] { return false; });
        double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto parsed = nlohmann::json::parse(answer);
        if (parsed.contains("error")) {
            std::printf("  zo_graph: error %s after %.3f s\n", parsed["error"].get<std::string>().c_str(), ours);
            continue;
        }
        auto routes = parseRoutes(parsed["routes"]);
        auto sound = soundRoutes(g, routes);
        std::printf("  %-12s %9.3f s  unsound routes %zu of %zu  loops routed soundly %zu of %zu\n", "zo_graph", ours,
                    g.edges.size() - loops - count(sound), g.edges.size() - loops, soundLoops(g, routes), loops);
        std::vector<bool> all(g.edges.size());
        for (std::size_t e = 0; e < all.size(); ++e) all[e] = !isSelfLoop(g, e);
        printRow("zo_graph", g, routes, all);
        if (!peer) continue;

        char path[] = "/tmp/zo-graph-benchmark-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 1;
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
            std::printf("  %-12s %9.3f s  unsound routes %zu of %zu  loops routed soundly %zu of %zu\n", who,
                        peerJson["seconds"].get<double>(), g.edges.size() - loops - count(theirSound),
                        g.edges.size() - loops, soundLoops(g, theirs, moveEnds), loops);
            printRow(who, g, theirs, all);
            std::vector<bool> both(g.edges.size());
            for (std::size_t e = 0; e < both.size(); ++e) both[e] = sound[e] && theirSound[e];
            std::printf("  on the %zu edges (loops aside) both routed soundly:\n", count(both));
            printRow("zo_graph", g, routes, both);
            printRow(who, g, theirs, both);
        }
        std::remove(path);
    }
    std::printf("Limits: one run of each side on each graph after one warm-up pass (no repetitions, so the times\n"
                "carry the machine's noise); our pass is timed from the snapshot text to the answer text, on up to\n"
                "4 threads, libavoid-js's inside node from building its router to reading its routes, on one thread;\n"
                "loops are left out of every quality figure; overlapping routes count routes with a segment on top of\n"
                "a route that shares no pin with them; the graphs are generated, not taken from real address spaces.\n"
                "libavoid-js* is set up as the graph view sets it up (routing option 0): its route ends may lie anywhere\n"
                "on their pin's side, which ours may not, and its overlap figure counts those moved ends as they lie.\n");
    return 0;
}
