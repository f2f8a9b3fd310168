// The routing engine behind Avoid::Router: stubs out of the pins, the search of each route, then nudging.
#include "Engine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "Nudging.hpp"
#include "PathSearch.hpp"
#include "VisibilityGraph.hpp"

namespace Avoid::detail {
namespace {

// Turns shapes, pins and connectors into one polyline per connector. Shapes grow by the buffer
// into obstacles, and each pin in use gets stubs, points outside the obstacles where a route may
// start or end. A graph over obstacles and stubs is then searched for each connector by several
// threads that share an atomic chunk counter and a stop flag, and the finished routes are nudged
// together on the calling thread. The steps must run in this order, because pin, stub and graph
// vertex are tied together by index. A stop at any step returns empty routes with completed left
// false.
constexpr unsigned int kPhases = 4; // graph, search, two nudging passes

// The order matters beyond the search: the first direction pushed gives the pin's first stub,
// which the fallback route uses. A pin with up and right flags falls back through north, one
// without flags through east.
std::vector<int> directionsOf(unsigned int flags) {
    std::vector<int> dirs;
    if (flags & ConnDirUp) dirs.push_back(kNorth);
    if (flags & ConnDirDown) dirs.push_back(kSouth);
    if (flags & ConnDirLeft) dirs.push_back(kWest);
    if (flags & ConnDirRight) dirs.push_back(kEast);
    if (dirs.empty()) dirs = {kEast, kSouth, kWest, kNorth};
    return dirs;
}

// Distance from p along d to the edge of box b (0 when p is already past it).
double exitDistance(const Box &b, const Point &p, int d) {
    // North is the default case. Clamping at 0 keeps a stub from running backwards when the pin
    // lies beyond the edge it faces.
    switch (d) {
    case kEast: return std::max(0.0, b.x1 - p.x);
    case kWest: return std::max(0.0, p.x - b.x0);
    case kSouth: return std::max(0.0, b.y1 - p.y);
    default: return std::max(0.0, p.y - b.y0);
    }
}

// Points on the border count as outside, so a stub moved exactly onto an obstacle's edge is done
// with that obstacle.
bool strictlyInside(const Box &b, const Point &p) { return p.x > b.x0 && p.x < b.x1 && p.y > b.y0 && p.y < b.y1; }

struct Stub {
    int pin;
    int direction;
    Point point;
    // Total distance from the pin to point; it must grow whenever point is pushed further out.
    double length;
};

// Straight fallback when no route exists: out of the source's buffer, across, into the target's.
std::vector<Point> fallbackRoute(const Stub &s, const Stub &t, const std::vector<PinSpec> &pins) {
    // Obstacles are not consulted here. The single corner follows the source's direction: leaving
    // east at (10, 5) towards a target stub at (40, 30) turns at (40, 5), while leaving south
    // turns at (10, 30).
    const PinSpec &a = pins[static_cast<std::size_t>(s.pin)];
    const PinSpec &b = pins[static_cast<std::size_t>(t.pin)];
    std::vector<Point> route{Point(a.x, a.y), s.point};
    if (s.direction == kEast || s.direction == kWest)
        route.emplace_back(t.point.x, s.point.y);
    else
        route.emplace_back(s.point.x, t.point.y);
    route.push_back(t.point);
    route.emplace_back(b.x, b.y);
    simplifyRoute(route);
    return route;
}

} // namespace

EngineResult routeConnectors(const std::vector<Box> &shapes, const std::vector<PinSpec> &pins,
                             const std::vector<ConnSpec> &connectors, const EngineOptions &options,
                             const ProgressCheck &progress) {
    // Indices are used without range checks: each pin's shape must index shapes, and each
    // connector's pins must index pins.
    EngineResult result;
    result.routes.resize(connectors.size());
    if (connectors.empty()) {
        result.completed = true;
        return result;
    }
    // A negative buffer counts as 0, so obstacles are never smaller than their shapes.
    const double buffer = std::max(0.0, options.buffer);
    std::vector<Box> obstacles;
    obstacles.reserve(shapes.size());
    for (const Box &s : shapes) obstacles.push_back({s.x0 - buffer, s.y0 - buffer, s.x1 + buffer, s.y1 + buffer});

    // Where routes leave each used pin: straight out in each of its directions to the edge of its
    // buffered shape, and further on through any other buffered shape that covers that point.
    std::vector<std::vector<int>> pinStubs(pins.size());
    std::vector<Stub> stubs;
    std::vector<bool> used(pins.size(), false);
    for (const ConnSpec &c : connectors) {
        for (int p : c.sourcePins) used[static_cast<std::size_t>(p)] = true;
        for (int p : c.targetPins) used[static_cast<std::size_t>(p)] = true;
    }
    for (std::size_t i = 0; i < pins.size(); ++i) {
        // Unused pins keep an empty stub list and add no points to the graph.
        if (!used[i]) continue;
        const PinSpec &pin = pins[i];
        Point p(pin.x, pin.y);
        for (int d : directionsOf(pin.dirs)) {
            // For a pin at x = 10 on the right side of a shape with buffer 4, the edge is at 14
            // and the east stub is 4 long.
            double len = exitDistance(obstacles[static_cast<std::size_t>(pin.shape)], p, d);
            // Records the stub's index before it is appended. The order of stubs must not change
            // afterwards, since the inside flags and graph.pointVertex use the same index.
            pinStubs[i].push_back(static_cast<int>(stubs.size()));
            stubs.push_back({static_cast<int>(i), d, Point(p.x + kDirX[d] * len, p.y + kDirY[d] * len), len});
        }
    }
    {
        std::vector<Point> points;
        points.reserve(stubs.size());
        for (const Stub &s : stubs) points.push_back(s.point);
        // One batch test finds the covered stubs, so the scan over all obstacles below runs just
        // for those.
        std::vector<bool> inside = pointsInsideObstacles(obstacles, points);
        std::size_t movedStubs = 0;
        for (std::size_t i = 0; i < stubs.size(); ++i) {
            if (!inside[i]) continue;
            if (++movedStubs % 64 == 0 && !progress(1, kPhases, 0.0)) return result;
            Stub &s = stubs[i];
            // Leaving one obstacle can land the point inside another that this pass has already
            // checked, so passes repeat until one moves nothing. With obstacles ending at 14 and
            // spanning 12 to 20, an east stub at 14 goes on to 20. The guard bounds the number of
            // passes.
            for (int guard = 0; guard < 1000; ++guard) {
                bool moved = false;
                for (const Box &o : obstacles) {
                    if (!strictlyInside(o, s.point)) continue;
                    double step = exitDistance(o, s.point, s.direction);
                    s.point.x += kDirX[s.direction] * step;
                    s.point.y += kDirY[s.direction] * step;
                    s.length += step;
                    moved = true;
                }
                if (!moved) break;
            }
        }
    }

    // Starts inverted, so the first box or point replaces every side.
    Box frame{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Box &o : obstacles) {
        frame = {std::min(frame.x0, o.x0), std::min(frame.y0, o.y0), std::max(frame.x1, o.x1),
                 std::max(frame.y1, o.y1)};
    }
    for (const Stub &s : stubs) {
        frame = {std::min(frame.x0, s.point.x), std::min(frame.y0, s.point.y), std::max(frame.x1, s.point.x),
                 std::max(frame.y1, s.point.y)};
    }
    // With buffer 4 and nudging distance 4 the margin is 4 + 16 + 16 = 36 on each side. The same
    // frame later goes to nudging.
    const double margin = buffer + 4 * std::max(0.0, options.nudgeDistance) + 16;
    frame = {frame.x0 - margin, frame.y0 - margin, frame.x1 + margin, frame.y1 + margin};

    std::vector<Point> stubPoints;
    stubPoints.reserve(stubs.size());
    for (const Stub &s : stubs) stubPoints.push_back(s.point);
    VisibilityGraph graph;
    // The closing progress call is made only if the graph was built; either one failing ends
    // routing with empty routes.
    if (!buildVisibilityGraph(
            obstacles, stubPoints, frame, [&] { return progress(1, kPhases, 0.5); }, options.vertexBudget, graph) ||
        !progress(1, kPhases, 1.0)) {
        return result;
    }

    // Collects the search ends for all candidate pins of one side, one per stub. The stub's length
    // goes along because that stretch lies outside the graph.
    auto ends = [&](const std::vector<int> &pinList) {
        std::vector<RouteEnd> list;
        for (int p : pinList) {
            for (int si : pinStubs[static_cast<std::size_t>(p)]) {
                const Stub &s = stubs[static_cast<std::size_t>(si)];
                int v = graph.pointVertex[static_cast<std::size_t>(si)];
                // A negative vertex means the stub has no place in the graph, so the list can end
                // up empty even when there are pins.
                if (v < 0) continue;
                const PinSpec &pin = pins[static_cast<std::size_t>(p)];
                list.push_back({v, s.direction, Point(pin.x, pin.y), s.length});
            }
        }
        return list;
    };
    std::atomic<bool> stop{false};
    // Threads need no lock here: each call writes only its own element of result.routes, which was
    // sized beforehand, and uses its thread's own scratch.
    auto routeOne = [&](std::size_t i, SearchScratch &scratch, const std::function<bool()> &keepSearching) {
        const ConnSpec &c = connectors[i];
        std::vector<Point> &route = result.routes[i];
        const SearchOutcome outcome = findRoute(graph, ends(c.sourcePins), ends(c.targetPins), options.segmentPenalty,
                                                scratch, keepSearching, route);
        // A stopped search needs no fallback, since all routes are cleared once the threads are
        // joined.
        if (outcome == SearchOutcome::found || outcome == SearchOutcome::stopped) return;
        route.clear();
        // A connector lacking pins on either side keeps an empty route; front() below needs both
        // lists filled.
        if (c.sourcePins.empty() || c.targetPins.empty()) return;
        const auto &a = pinStubs[static_cast<std::size_t>(c.sourcePins.front())];
        const auto &b = pinStubs[static_cast<std::size_t>(c.targetPins.front())];
        if (!a.empty() && !b.empty())
            route = fallbackRoute(stubs[static_cast<std::size_t>(a.front())],
                                  stubs[static_cast<std::size_t>(b.front())], pins);
    };

    // Routes are independent of each other, so they are searched in chunks by any number of threads;
    // only the calling thread asks the progress check.
    const std::size_t count = connectors.size();
    const std::size_t chunk = 32;
    std::atomic<std::size_t> nextChunk{0};
    std::atomic<std::size_t> finished{0};
    // Long searches ask in between: the calling thread asks the progress check, the others
    // whether it said stop. A worker that fails (out of memory) stops the others; the failure
    // is rethrown on the calling thread once they are joined.
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto work = [&](bool caller) {
        try {
            const std::function<bool()> keepSearching = [&] {
                // Once stop is set, the progress check is not asked again from here.
                if (caller && !stop.load(std::memory_order_relaxed) &&
                    !progress(2, kPhases,
                              static_cast<double>(finished.load(std::memory_order_relaxed)) /
                                  static_cast<double>(count))) {
                    stop = true;
                }
                return !stop.load(std::memory_order_relaxed);
            };
            SearchScratch scratch(graph.size());
            if (caller && !progress(2, kPhases, 0.0)) stop = true;
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                // The atomic add hands each chunk to one thread. With 70 connectors the chunks
                // start at 0, 32 and 64, the last holding 6, and a thread that draws 96 is
                // finished.
                std::size_t begin = nextChunk.fetch_add(1) * chunk;
                if (begin >= count) return;
                std::size_t end = std::min(count, begin + chunk);
                for (std::size_t i = begin; i < end; ++i) routeOne(i, scratch, keepSearching);
                // fetch_add returns the count before the addition, so this thread's own chunk is
                // added again.
                std::size_t total = finished.fetch_add(end - begin) + (end - begin);
                if (caller && !progress(2, kPhases, static_cast<double>(total) / static_cast<double>(count))) {
                    stop = true;
                    return;
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            // Only the first failure is kept. Catching here also matters because an exception
            // leaving a thread's function would terminate the program.
            if (!failure) failure = std::current_exception();
            stop = true;
        }
    };
    unsigned int threads = std::max(1u, options.threads);
    // No more threads than chunks: 70 connectors give (70 + 31) / 32 = 3 at most.
    threads = static_cast<unsigned int>(std::min<std::size_t>(threads, (count + chunk - 1) / chunk));
    std::vector<std::thread> workers;
    try {
        // Starts at 1 because the calling thread is one of the workers.
        for (unsigned int t = 1; t < threads; ++t) workers.emplace_back(work, false);
    } catch (const std::exception &) {
        // Fewer threads than asked for (std::system_error, std::bad_alloc): the ones started and
        // the calling thread do the work.
    }
    // Exceptions are caught inside work, including those from the progress check, so the joins
    // below are reached.
    work(true);
    for (std::thread &w : workers) w.join();
    // Comes before the stop test, because a failure sets stop too and would otherwise look like a
    // cancelled run.
    if (failure) std::rethrow_exception(failure);
    if (stop) {
        for (auto &r : result.routes) r.clear();
        return result;
    }

    NudgeInput nudge;
    nudge.routes = &result.routes;
    nudge.obstacles = &obstacles;
    nudge.frame = frame;
    nudge.distance = std::max(0.0, options.nudgeDistance);
    nudge.spreadSharedEnds = options.nudgeSharedEnds;
    nudge.endKeys.reserve(count);
    for (const ConnSpec &c : connectors) {
        // Pin indices start at 0, so -1 and -2 match no pin and differ from each other. With
        // several candidates the first one stands for the end, whichever the search used.
        nudge.endKeys.emplace_back(c.sourcePins.empty() ? -1 : c.sourcePins.front(),
                                   c.targetPins.empty() ? -2 : c.targetPins.front());
    }
    unsigned int phase = 3;
    if (!progress(phase, kPhases, 0.0)) {
        for (auto &r : result.routes) r.clear();
        return result;
    }
    bool ok = nudgeRoutes(nudge, [&](double share) {
        if (share >= 1.0) ++phase;
        return progress(std::min(phase, kPhases), kPhases, share);
    });
    if (!ok) {
        // Nudging works on result.routes in place, so a stop may leave them half changed.
        for (auto &r : result.routes) r.clear();
        return result;
    }
    // Measured on the final routes, after nudging has moved them.
    for (const CrowdedRun &run : crowdedRuns(result.routes, nudge.endKeys, nudge.distance))
        result.crowded.push_back({run.first, run.second, run.from, run.to, run.distance});
    result.completed = true;
    return result;
}

} // namespace Avoid::detail
