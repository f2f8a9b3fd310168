// Generated graphs for the routing tests and benchmarks.
#include "RoutingFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

namespace zo_graph_test {

namespace {

// Works in two passes, nodes first and edges second, because choosing an edge's ports needs the
// final position and size of both nodes. count must be at least 1, since the column count derived
// from it is used as a divisor. The random draws share one engine seeded here, so their order is
// part of the result: adding, dropping or moving a draw changes the graph that a given seed
// produces.
Graph generate(std::size_t count, std::size_t edgesPerNode, std::uint32_t seed, bool jitter) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Graph g;
    // Near-square layout filled row by row: 10 nodes give 4 columns and, rounded up, 3 rows, the
    // last holding only 2 nodes.
    const auto cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    const double cellW = 220, cellH = 170;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t c = i % cols, r = i / cols;
        Node n;
        n.width = jitter ? uniform(60, 120) : 100;
        n.height = jitter ? uniform(30, 60) : 40;
        // The jitter range shrinks as the node grows, which keeps the right edge within 180 of the
        // 220-wide cell and, below, the bottom edge within 130 of the 170-high one. A width of 60
        // allows offsets 0 to 120, a width of 120 only 0 to 60. Nodes in neighbouring cells thus
        // stay at least 40 apart, leaving a channel for routes.
        n.x = static_cast<double>(c) * cellW + (jitter ? uniform(0, static_cast<int>(cellW - n.width - 40)) : 40);
        n.y = static_cast<double>(r) * cellH + (jitter ? uniform(0, static_cast<int>(cellH - n.height - 40)) : 40);
        double w = n.width, h = n.height;
        // facing() and the edge draws below refer to these ids by number, so the order of sides
        // (1-2 right, 3-4 left, 5 top, 6 bottom) must change together with them. Rounding down
        // keeps port offsets whole: a height of 40 puts the side ports at 13 and 26.
        n.ports = {{1, 8, w, std::floor(h / 3)}, {2, 8, w, std::floor(2 * h / 3)},
                   {3, 4, 0, std::floor(h / 3)}, {4, 4, 0, std::floor(2 * h / 3)},
                   {5, 1, std::floor(w / 2), 0},  {6, 2, std::floor(w / 2), h}};
        g.nodes.push_back(n);
    }
    const auto rows = (count + cols - 1) / cols;
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<long>(i % cols), r = static_cast<long>(i / cols);
        for (std::size_t k = 0; k < edgesPerNode; ++k) {
            std::size_t target;
            // Out of 100 values, 0-1 make a loop, 2-4 pick any node and the other 95 pick a node
            // nearby.
            int kind = uniform(0, 99);
            if (kind < 2) {
                target = i;  // a loop
            } else if (kind < 5) {
                target = static_cast<std::size_t>(uniform(0, static_cast<int>(count) - 1));
            } else {
                // Offsets of up to two cells are clamped to the grid, so nodes at the border are
                // drawn more often. Two zero offsets give the node itself, which means loops also
                // come from this branch and not only from the first one.
                long tc = std::clamp<long>(c + uniform(-2, 2), 0, static_cast<long>(cols) - 1);
                long tr = std::clamp<long>(r + uniform(-2, 2), 0, static_cast<long>(rows) - 1);
                target = static_cast<std::size_t>(tr) * cols + static_cast<std::size_t>(tc);
                // The last row can be partly filled: with 10 nodes in 4 columns, row 2 and column
                // 3 give index 11, which has no node, so any existing node is drawn instead.
                if (target >= count) target = static_cast<std::size_t>(uniform(0, static_cast<int>(count) - 1));
            }
            // Mostly the ports that face the other node, as a layout would pick them.
            const Node& a = g.nodes[i];
            const Node& b = g.nodes[target];
            // Picks a port of from on the side towards to by comparing the centres; the larger
            // distance decides, and a tie goes to left or right. Both distances are 0 for a loop,
            // which therefore gets port 1 or 2. Only the horizontal case consumes a random draw,
            // as top and bottom have a single port each.
            auto facing = [&](const Node& from, const Node& to) -> unsigned int {
                double dx = (to.x + to.width / 2) - (from.x + from.width / 2);
                double dy = (to.y + to.height / 2) - (from.y + from.height / 2);
                if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? static_cast<unsigned>(uniform(1, 2)) : static_cast<unsigned>(uniform(3, 4));
                return dy >= 0 ? 6u : 5u;
            };
            // Seven draws in ten take a facing port. The rest take any of the six, so some routes
            // have to go around their own node.
            unsigned int sp = uniform(0, 9) < 7 ? facing(a, b) : static_cast<unsigned>(uniform(1, 6));
            unsigned int tp = uniform(0, 9) < 7 ? facing(b, a) : static_cast<unsigned>(uniform(1, 6));
            g.edges.push_back({static_cast<unsigned>(i), static_cast<unsigned>(target), sp, tp});
        }
    }
    return g;
}

}  // namespace

Graph generateGraph(std::size_t count, std::size_t edgesPerNode, std::uint32_t seed) {
    return generate(count, edgesPerNode, seed, true);
}

// The same seed does not give the same edges as generateGraph: without jitter the four draws per
// node are not made, so the edge pass starts at an earlier point of the random sequence.
Graph generateGridGraph(std::size_t count, std::size_t edgesPerNode, std::uint32_t seed) {
    return generate(count, edgesPerNode, seed, false);
}

// Ports are numbered differently here than in generate(): 1 right, 2 left, 3 top, 4 bottom. With
// edges requested, count must be at least 2, because a target other than the node itself has to
// exist for the draw to end.
Graph generatePinGridGraph(std::size_t count, std::size_t edgesPerNode, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); };
    Graph g;
    const auto cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    const auto rows = (count + cols - 1) / cols;
    const double cellW = 220, cellH = 170, w = 100, h = 40;
    for (std::size_t i = 0; i < count; ++i) {
        Node n{static_cast<double>(i % cols) * cellW + 40, static_cast<double>(i / cols) * cellH + 40, w, h, {}};
        n.ports = {{1, 8, w, h / 2}, {2, 4, 0, h / 2}, {3, 1, w / 2, 0}, {4, 2, w / 2, h}};
        g.nodes.push_back(n);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto r = static_cast<long>(i / cols);
        for (std::size_t k = 0; k < edgesPerNode; ++k) {
            std::size_t target = i;
            // Starting from target = i forces a first draw. Drawing again, instead of falling back
            // to any node as generate() does, keeps the target within two rows even when the last
            // row is partly filled. The same target may come up twice for a node, giving parallel
            // edges.
            while (target == i || target >= count) {
                const long tr = std::clamp<long>(r + uniform(-2, 2), 0, static_cast<long>(rows) - 1);
                target = static_cast<std::size_t>(tr) * cols +
                         static_cast<std::size_t>(uniform(0, static_cast<long>(cols) - 1));
            }
            // Edges leaving one node share its pin 1 and edges entering one node share its pin 2.
            // The overlap and touch measures skip pairs that share a pin, so they judge only edges
            // with both different sources and different targets here.
            g.edges.push_back({static_cast<unsigned>(i), static_cast<unsigned>(target), 1, 2});
        }
    }
    return g;
}

// Nodes are written in index order and carry no id of their own; an edge's source and target are
// positions in that array, so the order must be kept.
std::string snapshotJson(const Graph& g, std::uint64_t id) {
    std::ostringstream out;
    // 17 significant digits are enough for a double to be read back to exactly the same value; the
    // default of 6 would move jittered or computed coordinates.
    out.precision(17);
    out << "{\"id\":" << id << ",\"nodes\":[";
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        const Node& n = g.nodes[i];
        if (i) out << ',';
        out << "{\"x\":" << n.x << ",\"y\":" << n.y << ",\"width\":" << n.width << ",\"height\":" << n.height << ",\"ports\":[";
        for (std::size_t k = 0; k < n.ports.size(); ++k) {
            const Port& p = n.ports[k];
            if (k) out << ',';
            out << "{\"id\":" << p.id << ",\"direction\":" << p.direction << ",\"x\":" << p.x << ",\"y\":" << p.y << '}';
        }
        out << "]}";
    }
    out << "],\"edges\":[";
    for (std::size_t i = 0; i < g.edges.size(); ++i) {
        const Edge& e = g.edges[i];
        if (i) out << ',';
        out << "{\"source\":" << e.source << ",\"target\":" << e.target << ",\"sourcePort\":" << e.sourcePort
            << ",\"targetPort\":" << e.targetPort << '}';
    }
    out << "]}";
    return out.str();
}

// Shapes and connectors are created with new and handed to the router, which owns them and deletes
// them when it is destroyed. The returned pointers must not be deleted by the caller or used after
// the router is gone. Nothing is routed yet when this returns.
std::vector<Avoid::ConnRef*> addGraph(Avoid::Router& router, const Graph& g, double buffer, double nudging) {
    // A cost for each additional segment makes a somewhat longer route with fewer bends win over a
    // short staircase.
    router.setRoutingParameter(Avoid::segmentPenalty, 20.0);
    router.setRoutingParameter(Avoid::shapeBufferDistance, buffer);
    router.setRoutingParameter(Avoid::idealNudgingDistance, nudging);
    router.setRoutingOption(Avoid::performUnifyingNudgingPreprocessingStep, false);
    router.setRoutingOption(Avoid::nudgeSharedPathsWithCommonEndPoint, true);
    router.setRoutingOption(Avoid::nudgeOrthogonalSegmentsConnectedToShapes, true);
    // The switch depends on size: a graph of 64 edges is routed with this option off, one of 65
    // with it on. A test meant to cover the concurrent search needs more than 64 edges.
    router.setRoutingOption(Avoid::searchRoutesConcurrently, g.edges.size() > 64);
    std::vector<Avoid::ShapeRef*> shapes;
    for (const Node& n : g.nodes) {
        Avoid::Rectangle rect(Avoid::Point(n.x, n.y), Avoid::Point(n.x + n.width, n.y + n.height));
        // Id 0 lets the router assign a unique id itself. The shapes are collected in node order
        // because edges look them up by node index.
        auto* shape = new Avoid::ShapeRef(&router, rect, 0);
        for (const Port& p : n.ports) {
            // With proportional set to false the offsets are distances from the shape's top-left
            // corner, which is how ports store them. The port's direction goes in unchanged, as
            // its flags have the same values as the library's direction flags.
            auto* pin = new Avoid::ShapeConnectionPin(shape, p.id, p.x, p.y, false, 0.0, p.direction);
            // An exclusive pin accepts a single connector, while these graphs attach several edges
            // to one port.
            pin->setExclusive(false);
        }
        shapes.push_back(shape);
    }
    std::vector<Avoid::ConnRef*> conns;
    for (const Edge& e : g.edges) {
        conns.push_back(new Avoid::ConnRef(&router, Avoid::ConnEnd(shapes[e.source], e.sourcePort),
                                           Avoid::ConnEnd(shapes[e.target], e.targetPort), 0));
    }
    return conns;
}

// The router lives only in this call, so points and crowded places are copied out before it is
// destroyed. The result has one route per edge, in edge order, which is what lets the measures and
// checks below use a route's index as its edge index.
std::vector<Route> routeWithRouter(const Graph& g, double buffer, double nudging, std::vector<Crowded>* crowded) {
    Avoid::Router router(Avoid::OrthogonalRouting);
    const std::vector<Avoid::ConnRef*> conns = addGraph(router, g, buffer, nudging);
    router.processTransaction();
    std::vector<Route> routes;
    for (Avoid::ConnRef* c : conns) routes.push_back(c->displayRoute().ps);
    if (crowded != nullptr) {
        // The router names connectors by the ids it assigned, so they are mapped back to edge
        // indices. The at() calls throw if a reported id belongs to none of the connectors added
        // here.
        std::map<unsigned int, std::size_t> edgeOf;
        for (std::size_t e = 0; e < conns.size(); ++e) edgeOf[conns[e]->id()] = e;
        crowded->clear();
        for (const Avoid::CrowdedPlace& place : router.crowdedPlaces())
            crowded->push_back({edgeOf.at(place.firstConnector), edgeOf.at(place.secondConnector), place.distance,
                                place.from, place.to});
    }
    return routes;
}

namespace {

// An axis-parallel segment reduced to one line coordinate and a range along it. Zero-length
// segments are left out wherever these are built, so lo < hi holds.
struct Seg {
    double fixed, lo, hi;  // horizontal: y, x-range; vertical: x, y-range
    std::size_t route;
};

}  // namespace

// Crossings are found with a sweep instead of comparing each pair of segments, which keeps large
// benchmark graphs affordable. Crossings of a route with itself are not counted.
Quality measure(const std::vector<Route>& routes) {
    Quality q;
    std::vector<Seg> hs, vs;
    for (std::size_t r = 0; r < routes.size(); ++r) {
        const Route& pts = routes[r];
        if (pts.size() < 2) {
            ++q.emptyRoutes;
            continue;
        }
        // Inner points are counted as bends without checking that the direction changes: 4 points
        // make 3 segments and 2 bends.
        q.bends += pts.size() - 2;
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const auto& a = pts[k];
            const auto& b = pts[k + 1];
            q.length += std::fabs(b.x - a.x) + std::fabs(b.y - a.y);
            // Coordinates are compared exactly. A slanted segment still adds to the length, as the
            // sum of its two distances, but takes no part in the crossings.
            if (a.y == b.y && a.x != b.x) hs.push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x), r});
            else if (a.x == b.x && a.y != b.y) vs.push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), r});
        }
    }
    // Sweep over x: horizontals are open strictly between their ends; each vertical counts the
    // open horizontals strictly inside its y-range.
    struct Ev {
        double x;
        int kind;  // 0 close horizontal, 1 vertical, 2 open horizontal
        std::size_t index;
    };
    std::vector<Ev> events;
    for (std::size_t i = 0; i < hs.size(); ++i) {
        events.push_back({hs[i].lo, 2, i});
        events.push_back({hs[i].hi, 0, i});
    }
    for (std::size_t i = 0; i < vs.size(); ++i) events.push_back({vs[i].fixed, 1, i});
    // At equal x, closing comes before verticals and verticals before opening. For a horizontal
    // from 0 to 10, a vertical at x = 0 is handled before it opens and one at x = 10 after it
    // closes, so merely touching an end is not a crossing.
    std::sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) {
        return a.x != b.x ? a.x < b.x : a.kind < b.kind;
    });
    // Open horizontals are keyed by y, and several may share one y. Erasing by key would remove
    // them all, so where remembers the entry of each; multimap iterators stay valid while other
    // entries come and go.
    std::multimap<double, std::size_t> open;
    std::map<std::size_t, std::multimap<double, std::size_t>::iterator> where;
    for (const Ev& e : events) {
        if (e.kind == 2) {
            where[e.index] = open.emplace(hs[e.index].fixed, e.index);
        } else if (e.kind == 0) {
            auto it = where.find(e.index);
            if (it != where.end()) {
                open.erase(it->second);
                where.erase(it);
            }
        } else {
            const Seg& v = vs[e.index];
            // upper_bound skips horizontals exactly at the vertical's lower end and the strict
            // comparison skips those at its upper end, so T-shaped contacts stay out.
            for (auto it = open.upper_bound(v.lo); it != open.end() && it->first < v.hi; ++it) {
                if (hs[it->second].route != v.route) ++q.crossings;
            }
        }
    }
    return q;
}

std::size_t crossingsBetween(const Route& a, const Route& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < a.size(); ++i) {
        for (std::size_t j = 0; j + 1 < b.size(); ++j) {
            Avoid::Point p = a[i], q = a[i + 1], u = b[j], v = b[j + 1];
            // If the first segment is vertical the pairs trade places, so one test covers both
            // orientations. Parallel, slanted and zero-length segments are then rejected by the
            // next line.
            if (p.x == q.x) std::swap(p, u), std::swap(q, v);  // p-q horizontal, u-v vertical
            if (p.y != q.y || p.x == q.x || u.x != v.x || u.y == v.y) continue;
            // The strict comparisons add 1 or 0: y = 5 from x 0 to 10 against x = 4 from y 0 to 9
            // adds 1, but with the vertical ending at y = 5 it adds 0.
            n += u.x > std::min(p.x, q.x) && u.x < std::max(p.x, q.x) && p.y > std::min(u.y, v.y) && p.y < std::max(u.y, v.y);
        }
    }
    return n;
}

// Compares the nodes only; the two ports may differ.
bool isSelfLoop(const Graph& g, std::size_t e) { return g.edges[e].source == g.edges[e].target; }

// Counts routes, not pairs: three mutually unrelated routes lying on one stretch count as 3.
// Routes beyond the number of edges are ignored, because sharePin looks up edges by route index.
// Text already in first is kept, so pass an empty string to get a description.
std::size_t overlappingRoutes(const Graph& g, const std::vector<Route>& routes, std::string* first) {
    auto sharePin = [&](std::size_t a, std::size_t b) {
        const Edge& x = g.edges[a];
        const Edge& y = g.edges[b];
        auto same = [](unsigned n1, unsigned p1, unsigned n2, unsigned p2) { return n1 == n2 && p1 == p2; };
        return same(x.source, x.sourcePort, y.source, y.sourcePort) || same(x.source, x.sourcePort, y.target, y.targetPort) ||
               same(x.target, x.targetPort, y.source, y.sourcePort) || same(x.target, x.targetPort, y.target, y.targetPort);
    };
    // Grouping by orientation and exact coordinate means only collinear segments are compared. The
    // order puts horizontal lines first, by rising y, which decides the pair that gets described.
    struct Line {
        bool vertical;
        double at;
        bool operator<(const Line& o) const { return vertical != o.vertical ? vertical < o.vertical : at < o.at; }
    };
    std::map<Line, std::vector<Seg>> lines;
    for (std::size_t r = 0; r < routes.size() && r < g.edges.size(); ++r) {
        const Route& pts = routes[r];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const auto& a = pts[k];
            const auto& b = pts[k + 1];
            if (a.y == b.y && a.x != b.x) lines[{false, a.y}].push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x), r});
            else if (a.x == b.x && a.y != b.y) lines[{true, a.x}].push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), r});
        }
    }
    std::vector<bool> overlapping(routes.size(), false);
    for (auto& [line, segs] : lines) {
        // Sorted by start, the inner loop can stop at the first segment that begins at or after
        // the end of segment i. Ranges 0 to 10 and 4 to 20 overlap from 4 to 10; one starting at
        // 10 only meets the end and is not counted.
        std::sort(segs.begin(), segs.end(), [](const Seg& a, const Seg& b) { return a.lo < b.lo; });
        for (std::size_t i = 0; i < segs.size(); ++i) {
            for (std::size_t j = i + 1; j < segs.size() && segs[j].lo < segs[i].hi; ++j) {
                const Seg& a = segs[i];
                const Seg& b = segs[j];
                if (a.route == b.route || sharePin(a.route, b.route)) continue;
                if (first != nullptr && first->empty() && !overlapping[a.route] && !overlapping[b.route]) {
                    std::ostringstream out;
                    out << "edges " << a.route << " and " << b.route << " overlap along " << (line.vertical ? "x = " : "y = ")
                        << line.at << " from " << b.lo << " to " << std::min(a.hi, b.hi);
                    *first = out.str();
                }
                overlapping[a.route] = overlapping[b.route] = true;
            }
        }
    }
    return static_cast<std::size_t>(std::count(overlapping.begin(), overlapping.end(), true));
}

NearOverlaps nearOverlappingRoutes(const Graph& g, const std::vector<Route>& routes, double distance) {
    auto pinOf = [&](std::size_t r, bool source) {
        const Edge& e = g.edges[r];
        return source ? std::make_pair(e.source, e.sourcePort) : std::make_pair(e.target, e.targetPort);
    };
    auto related = [&](std::size_t a, std::size_t b) {
        return a == b || pinOf(a, true) == pinOf(b, true) || pinOf(a, true) == pinOf(b, false) ||
               pinOf(a, false) == pinOf(b, true) || pinOf(a, false) == pinOf(b, false);
    };
    // Absorbs rounding in the router's coordinates: with a distance of 6, a gap of 5.9999999
    // counts as 6 and is not reported.
    constexpr double kTolerance = 1e-6;
    std::vector<Seg> segs[2];  // horizontal, vertical
    for (std::size_t r = 0; r < routes.size() && r < g.edges.size(); ++r) {
        const Route& pts = routes[r];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const auto& a = pts[k];
            const auto& b = pts[k + 1];
            if (a.y == b.y && a.x != b.x) segs[0].push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x), r});
            else if (a.x == b.x && a.y != b.y) segs[1].push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), r});
        }
    }
    NearOverlaps out;
    std::vector<bool> near(routes.size(), false);
    for (int vertical = 0; vertical < 2; ++vertical) {
        auto& list = segs[vertical];
        // Sorting by the coordinate across lets the inner loop stop at the first segment too far
        // away, and makes the gap b.fixed - a.fixed non-negative.
        std::sort(list.begin(), list.end(), [](const Seg& a, const Seg& b) { return a.fixed < b.fixed; });
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size() && list[j].fixed - list[i].fixed < distance - kTolerance; ++j) {
                const Seg& a = list[i];
                const Seg& b = list[j];
                if (std::min(a.hi, b.hi) - std::max(a.lo, b.lo) <= kTolerance || related(a.route, b.route)) continue;
                const double gap = b.fixed - a.fixed;
                if (out.first.empty()) {
                    std::ostringstream text;
                    text << "edges " << a.route << " and " << b.route << " run " << gap << " apart along "
                         << (vertical ? "x = " : "y = ") << a.fixed << " from " << std::max(a.lo, b.lo) << " to "
                         << std::min(a.hi, b.hi);
                    out.first = text.str();
                }
                // Gaps within the tolerance mean the segments lie on top of each other and are
                // left out, so closestGap can still be -1 although routes is above 0.
                if (gap > kTolerance && (out.closestGap < 0 || gap < out.closestGap)) out.closestGap = gap;
                near[a.route] = near[b.route] = true;
            }
        }
    }
    out.routes = static_cast<std::size_t>(std::count(near.begin(), near.end(), true));
    return out;
}

// Looks up each point of each route among the horizontal segments at its y and the vertical ones
// at its x, using exact coordinates.
std::size_t touchPoints(const Graph& g, const std::vector<Route>& routes) {
    auto pinOf = [&](std::size_t r, bool source) {
        const Edge& e = g.edges[r];
        return source ? std::make_pair(e.source, e.sourcePort) : std::make_pair(e.target, e.targetPort);
    };
    auto related = [&](std::size_t a, std::size_t b) {
        return a == b || pinOf(a, true) == pinOf(b, true) || pinOf(a, true) == pinOf(b, false) ||
               pinOf(a, false) == pinOf(b, true) || pinOf(a, false) == pinOf(b, false);
    };
    std::map<double, std::vector<Seg>> lines[2];  // horizontal by y, vertical by x
    for (std::size_t r = 0; r < routes.size() && r < g.edges.size(); ++r) {
        const Route& pts = routes[r];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const auto& a = pts[k];
            const auto& b = pts[k + 1];
            if (a.y == b.y && a.x != b.x) lines[0][a.y].push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x), r});
            else if (a.x == b.x && a.y != b.y) lines[1][a.x].push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), r});
        }
    }
    // One contact can be found several times, from either route or on both lines through the
    // point. With the smaller route index first, routes 3 and 7 both bending at (10, 20) give a
    // single entry.
    std::set<std::tuple<double, double, std::size_t, std::size_t>> touches;
    for (std::size_t r = 0; r < routes.size() && r < g.edges.size(); ++r) {
        const Route& pts = routes[r];
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const auto& p = pts[k];
            for (int vertical = 0; vertical < 2; ++vertical) {
                auto line = lines[vertical].find(vertical ? p.x : p.y);
                if (line == lines[vertical].end()) continue;
                const double along = vertical ? p.y : p.x;
                // Where a segment of this route at the point runs on the same line, the two lie on
                // top of each other there: that is counted as such, not as a touch.
                auto onLine = [&](std::size_t other, const Seg& s) {
                    if (other >= pts.size()) return false;
                    const auto& q = pts[other];
                    if ((vertical ? q.x : q.y) != line->first) return false;
                    const double a = vertical ? q.y : q.x;
                    return std::min(std::max(a, along), s.hi) - std::max(std::min(a, along), s.lo) > 0;
                };
                for (const Seg& s : line->second) {
                    if (along < s.lo || along > s.hi || related(r, s.route)) continue;
                    if ((k > 0 && onLine(k - 1, s)) || onLine(k + 1, s)) continue;
                    touches.emplace(p.x, p.y, std::min(r, s.route), std::max(r, s.route));
                }
            }
        }
    }
    return touches.size();
}

// Checks run in a fixed order (ends, segment shape, directions at the pins, buffers) and only the
// first fault is kept, so a later one shows up once the earlier one is gone.
std::string checkRoute(const Graph& g, std::size_t e, const Route& r, double buffer, bool looseEnds) {
    std::string first;
    auto fault = [&](std::size_t, const std::string& text) {
        if (first.empty()) first = text;
    };
    auto portPoint = [&](unsigned node, unsigned port, unsigned& dir) {
        const Node& n = g.nodes[node];
        for (const Port& p : n.ports) {
            if (p.id == port) {
                dir = p.direction;
                return Avoid::Point(n.x + p.x, n.y + p.y);
            }
        }
        dir = 0;
        return Avoid::Point();
    };
    // Direction of travel from a to b as a port direction flag.
    auto flag = [](const Avoid::Point& a, const Avoid::Point& b) -> unsigned {
        if (b.y < a.y) return 1;
        if (b.y > a.y) return 2;
        if (b.x < a.x) return 4;
        return 8;
    };
    auto opposite = [](unsigned d) -> unsigned { return d == 1 ? 2 : d == 2 ? 1 : d == 4 ? 8 : 4; };
    const Edge& edge = g.edges[e];
    // Must come first: the direction checks below read the first two and last two points.
    if (r.size() < 2) return "no route";
    unsigned sd, td;
    Avoid::Point sp = portPoint(edge.source, edge.sourcePort, sd);
    Avoid::Point tp = portPoint(edge.target, edge.targetPort, td);
    auto onSide = [&](unsigned node, unsigned dir, const Avoid::Point& p) {
        const Node& n = g.nodes[node];
        bool inX = p.x >= n.x && p.x <= n.x + n.width, inY = p.y >= n.y && p.y <= n.y + n.height;
        switch (dir) {
            case 1: return inX && p.y == n.y;
            case 2: return inX && p.y == n.y + n.height;
            case 4: return inY && p.x == n.x;
            default: return inY && p.x == n.x + n.width;
        }
    };
    if (looseEnds ? !onSide(edge.source, sd, r.front()) : r.front() != sp) fault(e, "does not start at its source pin");
    if (looseEnds ? !onSide(edge.target, td, r.back()) : r.back() != tp) fault(e, "does not end at its target pin");
    for (std::size_t k = 0; k + 1 < r.size(); ++k) {
        if (r[k].x != r[k + 1].x && r[k].y != r[k + 1].y) fault(e, "segment " + std::to_string(k) + " is not orthogonal");
        if (r[k] == r[k + 1]) fault(e, "segment " + std::to_string(k) + " has no length");
    }
    if (flag(r[0], r[1]) != sd) fault(e, "leaves its source pin in the wrong direction");
    // The last segment travels against the pin's own direction: a left pin (4) is entered moving
    // right (8).
    if (flag(r[r.size() - 2], r.back()) != opposite(td)) fault(e, "enters its target pin in the wrong direction");
    // No segment may run through the open inside of a buffered box, except the pieces from
    // each pin straight out through its own node's buffer.
    for (std::size_t k = 0; k + 1 < r.size(); ++k) {
        Avoid::Point a = r[k], b = r[k + 1];
        for (std::size_t n = 0; n < g.nodes.size(); ++n) {
            const Node& node = g.nodes[n];
            double x0 = node.x - buffer, y0 = node.y - buffer, x1 = node.x + node.width + buffer, y1 = node.y + node.height + buffer;
            Avoid::Point p = a, q = b;
            // Cut away the stub inside the pin's own buffered node.
            auto cut = [&](Avoid::Point& from, const Avoid::Point& to) {
                if (from.x == to.x) from.y = to.y > from.y ? std::max(from.y, std::min(to.y, y1)) : std::min(from.y, std::max(to.y, y0));
                else from.x = to.x > from.x ? std::max(from.x, std::min(to.x, x1)) : std::min(from.x, std::max(to.x, x0));
            };
            if (k == 0 && n == edge.source) cut(p, q);
            // A route of one segment is both first and last, so it can be cut at both ends.
            if (k + 2 == r.size() && n == edge.target) cut(q, p);
            double lx = std::min(p.x, q.x), hx = std::max(p.x, q.x), ly = std::min(p.y, q.y), hy = std::max(p.y, q.y);
            // Strict comparisons allow a route to run exactly along the edge of the buffered box.
            // A segment cut down to a single point is exempt.
            bool crosses = lx < x1 && hx > x0 && ly < y1 && hy > y0 && !(p == q);
            if (crosses) {
                fault(e, "segment " + std::to_string(k) + " runs inside the buffer of node " + std::to_string(n));
                break;
            }
        }
    }
    return first;
}

// Gives at most one text per edge and stops after 20, so 20 entries may stand for more faulty
// edges. Ends are held to the exact pins, as looseEnds keeps its default.
std::vector<std::string> checkRoutes(const Graph& g, const std::vector<Route>& routes, double buffer) {
    std::vector<std::string> faults;
    // Routes are matched to edges by index, so with differing counts the individual checks would
    // mean nothing.
    if (routes.size() != g.edges.size()) {
        faults.push_back("route count " + std::to_string(routes.size()) + " for " + std::to_string(g.edges.size()) + " edges");
        return faults;
    }
    for (std::size_t e = 0; e < routes.size() && faults.size() < 20; ++e) {
        std::string f = checkRoute(g, e, routes[e], buffer);
        if (!f.empty()) faults.push_back("edge " + std::to_string(e) + ": " + f);
    }
    return faults;
}

}  // namespace zo_graph_test
