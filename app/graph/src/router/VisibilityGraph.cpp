#include "VisibilityGraph.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "Trees.hpp"

namespace Avoid::detail {
namespace {

struct Event {
    double key;
    int order;  // tie order at equal keys
    int index;
};

// Nearest blocking obstacle edge along a ray from every point, for one of the four directions.
// horizontal: rays along x (east when forward), slots over y; otherwise along y, slots over x.
std::vector<double> castRays(const std::vector<Box>& obstacles, const std::vector<Point>& points,
                             bool horizontal, bool forward, double limit) {
    CoordSlots slots;
    for (const Box& b : obstacles) {
        slots.add(horizontal ? b.y0 : b.x0);
        slots.add(horizontal ? b.y1 : b.x1);
    }
    for (const Point& p : points) slots.add(horizontal ? p.y : p.x);
    slots.finish();

    std::vector<Event> events;
    events.reserve(obstacles.size() + points.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        const Box& b = obstacles[i];
        double edge = horizontal ? (forward ? b.x0 : b.x1) : (forward ? b.y0 : b.y1);
        events.push_back({edge, 0, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        events.push_back({horizontal ? points[i].x : points[i].y, 1, static_cast<int>(i)});
    }
    // Forward rays sweep from the far end back, so the nearest obstacle is assigned last.
    std::sort(events.begin(), events.end(), [forward](const Event& a, const Event& b) {
        if (a.key != b.key) return forward ? a.key > b.key : a.key < b.key;
        return a.order < b.order;
    });

    LatestTree tree(slots.slots());
    std::vector<double> result(points.size(), limit);
    for (const Event& e : events) {
        if (e.order == 0) {
            const Box& b = obstacles[static_cast<std::size_t>(e.index)];
            int first, last;
            if (horizontal) slots.open(b.y0, b.y1, first, last);
            else slots.open(b.x0, b.x1, first, last);
            if (first <= last) tree.assign(first, last, e.key);
        } else {
            const Point& p = points[static_cast<std::size_t>(e.index)];
            double hit;
            if (tree.query(slots.point(horizontal ? p.y : p.x), hit)) result[static_cast<std::size_t>(e.index)] = hit;
        }
    }
    return result;
}

struct Span {
    double line, lo, hi;
};

// Merges overlapping or touching spans on the same line.
std::vector<Span> mergeSpans(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.line != b.line ? a.line < b.line : a.lo < b.lo;
    });
    std::vector<Span> merged;
    for (const Span& s : spans) {
        if (!merged.empty() && merged.back().line == s.line && s.lo <= merged.back().hi) {
            merged.back().hi = std::max(merged.back().hi, s.hi);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

}  // namespace

std::vector<bool> pointsInsideObstacles(const std::vector<Box>& obstacles, const std::vector<Point>& points) {
    CoordSlots slots;
    for (const Box& b : obstacles) {
        slots.add(b.y0);
        slots.add(b.y1);
    }
    for (const Point& p : points) slots.add(p.y);
    slots.finish();
    // At equal x: obstacles closing, then points, then obstacles opening (interiors are open).
    std::vector<Event> events;
    events.reserve(obstacles.size() * 2 + points.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        events.push_back({obstacles[i].x1, 0, static_cast<int>(i)});
        events.push_back({obstacles[i].x0, 2, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < points.size(); ++i) events.push_back({points[i].x, 1, static_cast<int>(i)});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    CountTree tree(slots.slots());
    std::vector<bool> inside(points.size(), false);
    for (const Event& e : events) {
        if (e.order == 1) {
            inside[static_cast<std::size_t>(e.index)] = tree.at(slots.point(points[static_cast<std::size_t>(e.index)].y)) > 0;
        } else {
            const Box& b = obstacles[static_cast<std::size_t>(e.index)];
            int first, last;
            slots.open(b.y0, b.y1, first, last);
            tree.add(first, last, e.order == 2 ? 1 : -1);
        }
    }
    return inside;
}

VisibilityGraph buildVisibilityGraph(const std::vector<Box>& obstacles, const std::vector<Point>& requested,
                                     const Box& frame) {
    // Interesting points: corners outside every other interior, then the requested points.
    std::vector<Point> corners;
    corners.reserve(obstacles.size() * 4);
    for (const Box& b : obstacles) {
        corners.emplace_back(b.x0, b.y0);
        corners.emplace_back(b.x1, b.y0);
        corners.emplace_back(b.x0, b.y1);
        corners.emplace_back(b.x1, b.y1);
    }
    std::vector<bool> inside = pointsInsideObstacles(obstacles, corners);
    std::vector<Point> points;
    points.reserve(corners.size() + requested.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (!inside[i]) points.push_back(corners[i]);
    }
    const std::size_t firstRequested = points.size();
    points.insert(points.end(), requested.begin(), requested.end());

    std::vector<double> east = castRays(obstacles, points, true, true, frame.x1);
    std::vector<double> west = castRays(obstacles, points, true, false, frame.x0);
    std::vector<double> south = castRays(obstacles, points, false, true, frame.y1);
    std::vector<double> north = castRays(obstacles, points, false, false, frame.y0);

    std::vector<Span> hspans, vspans;
    hspans.reserve(points.size());
    vspans.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        hspans.push_back({points[i].y, std::min(west[i], points[i].x), std::max(east[i], points[i].x)});
        vspans.push_back({points[i].x, std::min(north[i], points[i].y), std::max(south[i], points[i].y)});
    }
    std::vector<Span> hs = mergeSpans(std::move(hspans));
    std::vector<Span> vs = mergeSpans(std::move(vspans));

    // Requested points are found again by their horizontal and vertical spans.
    auto findSpan = [](const std::vector<Span>& spans, double line, double at) -> int {
        auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(line, at),
                                   [](const std::pair<double, double>& key, const Span& s) {
                                       return key.first != s.line ? key.first < s.line : key.second < s.lo;
                                   });
        if (it == spans.begin()) return -1;
        --it;
        if (it->line != line || at < it->lo || at > it->hi) return -1;
        return static_cast<int>(it - spans.begin());
    };
    std::unordered_map<std::uint64_t, std::vector<int>> requestedAt;
    for (std::size_t i = firstRequested; i < points.size(); ++i) {
        int h = findSpan(hs, points[i].y, points[i].x);
        int v = findSpan(vs, points[i].x, points[i].y);
        if (h < 0 || v < 0) continue;
        requestedAt[(static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint32_t>(v)].push_back(static_cast<int>(i - firstRequested));
    }

    // Sweep over x: horizontal spans start, vertical spans meet the open ones, horizontal spans end.
    std::vector<Event> events;
    events.reserve(hs.size() * 2 + vs.size());
    for (std::size_t i = 0; i < hs.size(); ++i) {
        events.push_back({hs[i].lo, 0, static_cast<int>(i)});
        events.push_back({hs[i].hi, 2, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < vs.size(); ++i) events.push_back({vs[i].line, 1, static_cast<int>(i)});
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });

    VisibilityGraph g;
    g.pointVertex.assign(requested.size(), -1);
    std::vector<std::int32_t> lastOnH(hs.size(), -1);
    std::map<double, int> open;  // y -> horizontal span
    for (const Event& e : events) {
        if (e.order == 0) {
            open[hs[static_cast<std::size_t>(e.index)].line] = e.index;
        } else if (e.order == 2) {
            auto it = open.find(hs[static_cast<std::size_t>(e.index)].line);
            if (it != open.end() && it->second == e.index) open.erase(it);
        } else {
            const Span& v = vs[static_cast<std::size_t>(e.index)];
            std::int32_t above = -1;
            for (auto it = open.lower_bound(v.lo); it != open.end() && it->first <= v.hi; ++it) {
                auto id = static_cast<std::int32_t>(g.x.size());
                g.x.push_back(v.line);
                g.y.push_back(it->first);
                g.next.insert(g.next.end(), {-1, -1, -1, -1});
                std::int32_t& left = lastOnH[static_cast<std::size_t>(it->second)];
                if (left >= 0) {
                    g.next[static_cast<std::size_t>(left) * 4 + kEast] = id;
                    g.next[static_cast<std::size_t>(id) * 4 + kWest] = left;
                }
                left = id;
                if (above >= 0) {
                    g.next[static_cast<std::size_t>(above) * 4 + kSouth] = id;
                    g.next[static_cast<std::size_t>(id) * 4 + kNorth] = above;
                }
                above = id;
                if (!requestedAt.empty()) {
                    auto found = requestedAt.find((static_cast<std::uint64_t>(it->second) << 32) | static_cast<std::uint32_t>(e.index));
                    if (found != requestedAt.end()) {
                        for (int r : found->second) {
                            if (requested[static_cast<std::size_t>(r)].x == v.line && requested[static_cast<std::size_t>(r)].y == it->first) {
                                g.pointVertex[static_cast<std::size_t>(r)] = id;
                            }
                        }
                    }
                }
            }
        }
    }
    return g;
}

}  // namespace Avoid::detail
