// Prints the routing time and route quality of the graph routing pass for generated graphs of
// 100, 1,000 and 10,000 nodes (5 edges per node), beside libavoid-js on the same graphs.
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

// Routes that hold every invariant. libavoid-js nudges the end segments of routes along their
// nodes' sides (routing option 0), moving their ends off the pins, so its routes are judged with
// loose ends (anywhere on the pin's side); ours must end exactly at the pins.
std::vector<bool> soundRoutes(const Graph& g, const std::vector<Route>& routes, bool looseEnds) {
    std::vector<bool> sound(routes.size());
    for (std::size_t e = 0; e < routes.size(); ++e) sound[e] = checkRoute(g, e, routes[e], 8.0, looseEnds).empty();
    return sound;
}

// Sound routes whose ends are not exactly at their pins.
std::size_t movedEnds(const Graph& g, const std::vector<Route>& routes, const std::vector<bool>& sound) {
    std::size_t moved = 0;
    for (std::size_t e = 0; e < routes.size(); ++e) {
        if (sound[e] && !checkRoute(g, e, routes[e], 8.0).empty()) ++moved;
    }
    return moved;
}

std::size_t count(const std::vector<bool>& v) { return static_cast<std::size_t>(std::count(v.begin(), v.end(), true)); }

void printRow(const char* who, double seconds, const Quality& q, const std::vector<bool>& sound) {
    std::printf("  %-12s %9.3f s  bends %8zu  length %12.0f  crossings %9zu  unsound routes %zu\n", who, seconds,
                q.bends, q.length, q.crossings, sound.size() - count(sound));
}

// The routes of the edges that both routers routed soundly.
std::vector<Route> common(const std::vector<Route>& routes, const std::vector<bool>& a, const std::vector<bool>& b) {
    std::vector<Route> out;
    for (std::size_t e = 0; e < routes.size(); ++e) {
        if (a[e] && b[e]) out.push_back(routes[e]);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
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

        auto t0 = std::chrono::steady_clock::now();
        std::string answer = zenk::orvel::routeGraphSnapshot(snapshot, [] { return false; });
        double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto parsed = nlohmann::json::parse(answer);
        if (parsed.contains("error")) {
            std::printf("  zo_graph: error %s after %.3f s\n", parsed["error"].get<std::string>().c_str(), ours);
            continue;
        }
        auto routes = parseRoutes(parsed["routes"]);
        auto sound = soundRoutes(g, routes, false);
        printRow("zo_graph", ours, measure(routes), sound);
        if (!peer) continue;

        char path[] = "/tmp/zo-graph-benchmark-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return 1;
        close(fd);
        std::ofstream(path) << snapshot;
        std::string out = std::string(path) + ".out";
        std::string command = "cd '" ZO_INTEROP_DIR "' && timeout " + std::to_string(peerTimeout) +
                              " node libavoid-route.mjs '" + path + "' > '" + out + "'";
        auto p0 = std::chrono::steady_clock::now();
        int status = std::system(command.c_str());
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(path);
        std::remove(out.c_str());
        if (status != 0 || text.empty()) {
            std::printf("  %-12s did not finish within %d s (stopped after %.0f s)\n", "libavoid-js", peerTimeout, wall);
            continue;
        }
        auto peerJson = nlohmann::json::parse(text);
        auto theirs = parseRoutes(peerJson["routes"]);
        auto theirSound = soundRoutes(g, theirs, true);
        printRow("libavoid-js", peerJson["seconds"].get<double>(), measure(theirs), theirSound);
        std::printf("  %-12s sound routes with ends moved off their pins: %zu\n", "libavoid-js", movedEnds(g, theirs, theirSound));
        std::size_t both = 0;
        for (std::size_t e = 0; e < sound.size(); ++e) both += sound[e] && theirSound[e];
        std::printf("  on the %zu edges both routed soundly:\n", both);
        Quality a = measure(common(routes, sound, theirSound));
        Quality b = measure(common(theirs, sound, theirSound));
        std::printf("  %-12s              bends %8zu  length %12.0f  crossings %9zu\n", "zo_graph", a.bends, a.length, a.crossings);
        std::printf("  %-12s              bends %8zu  length %12.0f  crossings %9zu\n", "libavoid-js", b.bends, b.length, b.crossings);
    }
    return 0;
}
