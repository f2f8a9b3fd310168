// The orthogonal visibility graph between boxes, built with sweeps and rays in the four directions.
#include "VisibilityGraph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "Trees.hpp"

namespace Avoid::detail {
namespace {

// One stop of a sweep. Its order also tells what index points to: in castRays 0 is an obstacle and
// 1 a point; in pointsInsideObstacles 0 closes and 2 opens an obstacle with points as 1; in
// buildWithReach 0 opens and 2 closes a horizontal span with vertical spans as 1.
struct Event {
    double key;
    int order; // tie order at equal keys
    int index;
};

// Nearest blocking obstacle edge along a ray from every point, for one of the four directions.
// horizontal: rays along x (east when forward), slots over y; otherwise along y, slots over x.
std::vector<double> castRays(const std::vector<Box> &obstacles, const std::vector<Point> &points, bool horizontal,
                             bool forward, double limit) {
    // Box edges and point coordinates go into the same slots, so a point lying exactly on a box
    // edge can be told from one inside the box. All coordinates must be added before finish(), and
    // only then looked up.
    CoordSlots slots;
    for (const Box &b : obstacles) {
        slots.add(horizontal ? b.y0 : b.x0);
        slots.add(horizontal ? b.y1 : b.x1);
    }
    for (const Point &p : points) slots.add(horizontal ? p.y : p.x);
    slots.finish();

    std::vector<Event> events;
    events.reserve(obstacles.size() + points.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        const Box &b = obstacles[i];
        // The edge a ray meets first: an eastward ray stops at a box's x0, a westward one at its
        // x1.
        double edge = horizontal ? (forward ? b.x0 : b.x1) : (forward ? b.y0 : b.y1);
        events.push_back({edge, 0, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        events.push_back({horizontal ? points[i].x : points[i].y, 1, static_cast<int>(i)});
    }
    // Forward rays sweep from the far end back, so the nearest obstacle is assigned last.
    std::sort(events.begin(), events.end(), [forward](const Event &a, const Event &b) {
        // With boxes starting at x 10 and 30, an eastward sweep goes 30, 10, then a point at 0,
        // which reads 10; a point at 20 is reached before the box at 10 and reads 30. At equal
        // keys boxes come first, so a point on the near edge of a box it faces gets a ray of
        // length zero.
        if (a.key != b.key) return forward ? a.key > b.key : a.key < b.key;
        return a.order < b.order;
    });

    LatestTree tree(slots.slots());
    // Points whose ray meets no box keep limit, the frame side in that direction.
    std::vector<double> result(points.size(), limit);
    for (const Event &e : events) {
        if (e.order == 0) {
            const Box &b = obstacles[static_cast<std::size_t>(e.index)];
            int first, last;
            if (horizontal)
                slots.open(b.y0, b.y1, first, last);
            else
                slots.open(b.x0, b.x1, first, last);
            // Only the open range between the box's edges is covered, so a ray running exactly
            // along a side is not stopped by that box. This is what lets lines follow box borders.
            if (first <= last) tree.assign(first, last, e.key);
        } else {
            const Point &p = points[static_cast<std::size_t>(e.index)];
            double hit;
            if (tree.query(slots.point(horizontal ? p.y : p.x), hit)) result[static_cast<std::size_t>(e.index)] = hit;
        }
    }
    return result;
}

// A closed stretch lo..hi of a horizontal line (line is its y) or a vertical one (line is its x).
struct Span {
    double line, lo, hi;
};

// Merges overlapping or touching spans on the same line.
std::vector<Span> mergeSpans(std::vector<Span> spans) {
    // Callers rely on this order after merging too: findSpan searches by line and then lo, and the
    // list of distinct lines is read straight from it.
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.line != b.line ? a.line < b.line : a.lo < b.lo; });
    std::vector<Span> merged;
    for (const Span &s : spans) {
        // Spans [0,4], [4,9] and [12,15] on one line become [0,9] and [12,15], so a real gap
        // remains between any two results on a line. Lines are compared exactly, which works
        // because they are copied coordinates and not computed ones.
        if (!merged.empty() && merged.back().line == s.line && s.lo <= merged.back().hi) {
            // The maximum matters when the new span lies within the last one: [0,10] followed by
            // [2,3] must stay [0,10].
            merged.back().hi = std::max(merged.back().hi, s.hi);
        } else {
            merged.push_back(s);
        }
    }
    return merged;
}

// Renumbers the vertices tile by tile (square tiles, row by row), so that the vertices of one
// neighbourhood, and the search memory indexed by them, lie close together in memory.
void renumberByTiles(VisibilityGraph &g, const Box &frame) {
    const std::size_t n = g.size();
    if (n < 4096) return;
    constexpr double kTile = 256.0;
    // At least 1 keeps the divisions below defined and leaves one column and one row even for an
    // empty frame.
    const double width = std::max(1.0, frame.x1 - frame.x0), height = std::max(1.0, frame.y1 - frame.y0);
    // A width of 1000 gives ceil(3.9) = 4 columns, each 250 wide, and x = 600 from the left side
    // falls in column 2. Past 4096 columns the tiles grow wider instead of more numerous, which
    // bounds the size of start.
    const auto columns = static_cast<std::size_t>(std::min(4096.0, std::ceil(width / kTile)));
    const auto rows = static_cast<std::size_t>(std::min(4096.0, std::ceil(height / kTile)));
    auto tileOf = [&](std::size_t v) {
        // The clamp puts vertices on the far side of the frame, or beyond it, into the border
        // tiles; x1 itself would otherwise give the column just past the last.
        auto c =
            static_cast<std::size_t>(std::clamp((g.vertices[v].x - frame.x0) / width * static_cast<double>(columns),
                                                0.0, static_cast<double>(columns - 1)));
        auto r = static_cast<std::size_t>(std::clamp((g.vertices[v].y - frame.y0) / height * static_cast<double>(rows),
                                                     0.0, static_cast<double>(rows - 1)));
        return r * columns + c;
    };
    // A counting sort. Counts are stored one place up, so after the running sum start[t] is the
    // first id of tile t: counts 2, 0, 3 give 0, 2, 2, 5. Handing out start[t]++ then numbers each
    // tile without gaps and keeps the old order inside it.
    std::vector<std::uint32_t> start(rows * columns + 1, 0);
    for (std::size_t v = 0; v < n; ++v) ++start[tileOf(v) + 1];
    for (std::size_t t = 1; t < start.size(); ++t) start[t] += start[t - 1];
    std::vector<std::int32_t> newId(n);
    for (std::size_t v = 0; v < n; ++v) newId[v] = static_cast<std::int32_t>(start[tileOf(v)]++);
    std::vector<VisibilityGraph::Vertex> vertices(n);
    for (std::size_t v = 0; v < n; ++v) {
        VisibilityGraph::Vertex &to = vertices[static_cast<std::size_t>(newId[v])];
        const VisibilityGraph::Vertex &from = g.vertices[v];
        to.x = from.x;
        to.y = from.y;
        // Links hold vertex ids, so they go through the same map as the positions, as does
        // pointVertex below; leaving out either would make them point at unrelated vertices.
        for (std::size_t d = 0; d < 4; ++d)
            to.next[d] = from.next[d] < 0 ? -1 : newId[static_cast<std::size_t>(from.next[d])];
    }
    g.vertices.swap(vertices);
    for (std::int32_t &v : g.pointVertex) {
        if (v >= 0) v = newId[static_cast<std::size_t>(v)];
    }
}

} // namespace

// Sweeps over x while the tree counts, per y slot, the obstacles currently open there; a point is
// inside when its slot's count is above zero. Counting rather than flagging keeps overlapping
// obstacles right, since closing one leaves the others in force.
std::vector<bool> pointsInsideObstacles(const std::vector<Box> &obstacles, const std::vector<Point> &points) {
    CoordSlots slots;
    for (const Box &b : obstacles) {
        slots.add(b.y0);
        slots.add(b.y1);
    }
    for (const Point &p : points) slots.add(p.y);
    slots.finish();
    // At equal x: obstacles closing, then points, then obstacles opening (interiors are open).
    std::vector<Event> events;
    events.reserve(obstacles.size() * 2 + points.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        events.push_back({obstacles[i].x1, 0, static_cast<int>(i)});
        events.push_back({obstacles[i].x0, 2, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < points.size(); ++i) events.push_back({points[i].x, 1, static_cast<int>(i)});
    std::sort(events.begin(), events.end(),
              [](const Event &a, const Event &b) { return a.key != b.key ? a.key < b.key : a.order < b.order; });
    CountTree tree(slots.slots());
    std::vector<bool> inside(points.size(), false);
    for (const Event &e : events) {
        if (e.order == 1) {
            inside[static_cast<std::size_t>(e.index)] =
                tree.at(slots.point(points[static_cast<std::size_t>(e.index)].y)) > 0;
        } else {
            const Box &b = obstacles[static_cast<std::size_t>(e.index)];
            int first, last;
            slots.open(b.y0, b.y1, first, last);
            tree.add(first, last, e.order == 2 ? 1 : -1);
        }
    }
    return inside;
}

namespace {

// Outcomes of buildWithReach: after kOverBudget the caller tries again with a shorter reach, after
// kStopped it gives up.
constexpr int kBuilt = 0, kOverBudget = 1, kStopped = 2;
constexpr std::size_t kCheckEvery = 4096; // sweep events between two questions to keepGoing

// Builds the graph of the points' lines, each cut at reach from its point.
int buildWithReach(const std::vector<Point> &points, std::size_t firstRequested, std::size_t requestedCount,
                   const std::vector<double> &east, const std::vector<double> &west, const std::vector<double> &south,
                   const std::vector<double> &north, double reach, const std::function<bool()> &keepGoing,
                   std::size_t vertexBudget, VisibilityGraph &g) {
    // Nothing from an earlier attempt with a longer reach may remain. The graph stays empty on
    // kOverBudget, but a stop during the second pass leaves it partly linked, so it is usable only
    // after kBuilt.
    g = VisibilityGraph();
    std::vector<Span> hspans, vspans;
    hspans.reserve(points.size());
    vspans.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point &p = points[i];
        // Clamping to p.x first keeps the point inside its own span even when the frame limit lies
        // on the wrong side of it. For p.x = 100, west 20 and east 400, an infinite reach gives
        // [20,400] and a reach of 50 gives [50,150].
        hspans.push_back(
            {p.y, std::max(std::min(west[i], p.x), p.x - reach), std::min(std::max(east[i], p.x), p.x + reach)});
        vspans.push_back(
            {p.x, std::max(std::min(north[i], p.y), p.y - reach), std::min(std::max(south[i], p.y), p.y + reach)});
    }
    std::vector<Span> hs = mergeSpans(std::move(hspans));
    std::vector<Span> vs = mergeSpans(std::move(vspans));

    // Requested points are found again by their horizontal and vertical spans.
    auto findSpan = [](const std::vector<Span> &spans, double line, double at) -> int {
        // Finds the first span that starts after the position; the one before it is the only
        // candidate, because spans of one line do not overlap.
        auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(line, at),
                                   [](const std::pair<double, double> &key, const Span &s) {
                                       return key.first != s.line ? key.first < s.line : key.second < s.lo;
                                   });
        if (it == spans.begin()) return -1;
        --it;
        if (it->line != line || at < it->lo || at > it->hi) return -1;
        return static_cast<int>(it - spans.begin());
    };
    // Per vertical span, the requested points on it (by y), matched while its vertices are made.
    std::vector<std::vector<std::pair<double, int>>> requestedOn(vs.size());
    for (std::size_t i = firstRequested; i < points.size(); ++i) {
        int h = findSpan(hs, points[i].y, points[i].x);
        int v = findSpan(vs, points[i].x, points[i].y);
        if (h < 0 || v < 0) continue;
        requestedOn[static_cast<std::size_t>(v)].emplace_back(points[i].y, static_cast<int>(i - firstRequested));
    }
    // The second pass meets the lines of a vertical span in increasing y, so with this order one
    // cursor, r, can walk the list alongside it.
    for (auto &list : requestedOn) {
        if (list.size() > 1) std::sort(list.begin(), list.end());
    }

    // The distinct lines of the horizontal spans; at any x at most one span of a line is open
    // (spans of one line are disjoint), so the open spans are a set of line slots.
    std::vector<double> lines;
    lines.reserve(hs.size());
    for (const Span &h : hs) {
        if (lines.empty() || lines.back() != h.line) lines.push_back(h.line); // hs is sorted by line
    }
    std::vector<std::int32_t> lineOf(hs.size());
    for (std::size_t i = 0, k = 0; i < hs.size(); ++i) {
        while (lines[k] != hs[i].line) ++k;
        lineOf[i] = static_cast<std::int32_t>(k);
    }
    auto firstLine = [&](double y) {
        return static_cast<std::size_t>(std::lower_bound(lines.begin(), lines.end(), y) - lines.begin());
    };
    auto endLine = [&](double y) {
        return static_cast<std::size_t>(std::upper_bound(lines.begin(), lines.end(), y) - lines.begin());
    };

    // Sweep over x: horizontal spans start, vertical spans meet the open ones, horizontal spans end.
    std::vector<Event> events;
    events.reserve(hs.size() * 2 + vs.size());
    for (std::size_t i = 0; i < hs.size(); ++i) {
        events.push_back({hs[i].lo, 0, static_cast<int>(i)});
        events.push_back({hs[i].hi, 2, static_cast<int>(i)});
    }
    for (std::size_t i = 0; i < vs.size(); ++i) events.push_back({vs[i].line, 1, static_cast<int>(i)});
    // At equal x, spans open before the vertical ones are handled and close after them, so lines
    // that only touch at an end still cross. A point whose span has length zero still gets its
    // vertex this way.
    std::sort(events.begin(), events.end(),
              [](const Event &a, const Event &b) { return a.key != b.key ? a.key < b.key : a.order < b.order; });

    std::vector<std::uint64_t> openBits((lines.size() + 63) / 64, 0);
    std::vector<std::int32_t> openSpan(lines.size(), -1);
    // Calls visit(line slot) for every open line within [lo, hi], in increasing y.
    auto forOpen = [&](double lo, double hi, auto &&visit) {
        std::size_t first = firstLine(lo), end = endLine(hi);
        if (first >= end) return;
        for (std::size_t w = first / 64; w * 64 < end; ++w) {
            std::uint64_t bits = openBits[w];
            if (w == first / 64) bits &= ~std::uint64_t{0} << (first % 64);
            if ((w + 1) * 64 > end)
                bits &= (end % 64 == 0) ? ~std::uint64_t{0} : ((std::uint64_t{1} << (end % 64)) - 1);
            // Each round takes the lowest set bit and then clears it; the loop condition also
            // keeps zero away from __builtin_ctzll, whose result is undefined for it.
            while (bits) {
                visit(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
                bits &= bits - 1;
            }
        }
    };
    auto setOpen = [&](int span, bool on) {
        const auto line = static_cast<std::size_t>(lineOf[static_cast<std::size_t>(span)]);
        if (on) {
            openBits[line / 64] |= std::uint64_t{1} << (line % 64);
            openSpan[line] = span;
        } else if (openSpan[line] == span) {
            openBits[line / 64] &= ~(std::uint64_t{1} << (line % 64));
            openSpan[line] = -1;
        }
    };

    // First pass counts the vertices, so the graph is allocated once; it stops at the budget.
    std::size_t vertexCount = 0;
    std::size_t sinceCheck = 0;
    // Every span opened here is closed again by the end, so the second pass starts with no open
    // lines and replays the same events to the same count.
    for (const Event &e : events) {
        if (++sinceCheck == kCheckEvery) {
            sinceCheck = 0;
            if (!keepGoing()) return kStopped;
        }
        if (e.order == 1) {
            const Span &v = vs[static_cast<std::size_t>(e.index)];
            forOpen(v.lo, v.hi, [&](std::size_t) { ++vertexCount; });
            if (vertexCount > vertexBudget) return kOverBudget;
        } else {
            setOpen(e.index, e.order == 0);
        }
    }
    // Applies whatever budget the caller passed, because ids are stored as int32_t with -1 meaning
    // none.
    if (vertexCount > static_cast<std::size_t>(INT32_MAX / 4)) throw std::length_error("Routing graph too large");
    if (!keepGoing()) return kStopped;

    g.vertices.assign(vertexCount, VisibilityGraph::Vertex{0.0, 0.0, {-1, -1, -1, -1}});
    g.pointVertex.assign(requestedCount, -1);
    // Kept per merged span and not per line: with spans [0,10] and [20,30] on one y, the vertices
    // at 10 and 20 must not be linked across the gap.
    std::vector<std::int32_t> lastOnH(hs.size(), -1);
    std::int32_t id = 0;
    for (const Event &e : events) {
        if (++sinceCheck == kCheckEvery) {
            sinceCheck = 0;
            if (!keepGoing()) return kStopped;
        }
        if (e.order != 1) {
            setOpen(e.index, e.order == 0);
            continue;
        }
        const Span &v = vs[static_cast<std::size_t>(e.index)];
        const auto &onThis = requestedOn[static_cast<std::size_t>(e.index)];
        std::size_t r = 0;
        // Starts afresh for each vertical span, so only neighbours on the same span are linked.
        // Lines come in increasing y, which makes the previous vertex the northern one.
        std::int32_t above = -1;
        forOpen(v.lo, v.hi, [&](std::size_t line) {
            const double y = lines[line];
            g.vertices[static_cast<std::size_t>(id)].x = v.line;
            g.vertices[static_cast<std::size_t>(id)].y = y;
            std::int32_t &left = lastOnH[static_cast<std::size_t>(openSpan[line])];
            if (left >= 0) {
                g.vertices[static_cast<std::size_t>(left)].next[kEast] = id;
                g.vertices[static_cast<std::size_t>(id)].next[kWest] = left;
            }
            left = id;
            if (above >= 0) {
                g.vertices[static_cast<std::size_t>(above)].next[kSouth] = id;
                g.vertices[static_cast<std::size_t>(id)].next[kNorth] = above;
            }
            above = id;
            while (r < onThis.size() && onThis[r].first < y) ++r;
            // Requested points at the same place all get this vertex.
            for (std::size_t k = r; k < onThis.size() && onThis[k].first == y; ++k) {
                g.pointVertex[static_cast<std::size_t>(onThis[k].second)] = id;
            }
            ++id;
        });
    }
    return kBuilt;
}

} // namespace

// Rays are cast once, then the graph is built as often as needed with shorter lines. Returns false
// when keepGoing asks to stop, and graph may then be half built; throws std::length_error when
// even short lines exceed the budget.
bool buildVisibilityGraph(const std::vector<Box> &obstacles, const std::vector<Point> &requested, const Box &frame,
                          const std::function<bool()> &keepGoing, std::size_t vertexBudget, VisibilityGraph &g) {
    g = VisibilityGraph();
    // Interesting points: corners outside every other interior, then the requested points.
    std::vector<Point> corners;
    corners.reserve(obstacles.size() * 4);
    for (const Box &b : obstacles) {
        corners.emplace_back(b.x0, b.y0);
        corners.emplace_back(b.x1, b.y0);
        corners.emplace_back(b.x0, b.y1);
        corners.emplace_back(b.x1, b.y1);
    }
    std::vector<bool> inside = pointsInsideObstacles(obstacles, corners);
    std::vector<Point> points;
    points.reserve(corners.size() + requested.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // A corner covered by another box would start lines within that box's interior. A box's
        // own corners lie on its border and so pass, unless another box covers them.
        if (!inside[i]) points.push_back(corners[i]);
    }
    // Corners come first, so index minus firstRequested is the position in requested, which is how
    // pointVertex is indexed.
    const std::size_t firstRequested = points.size();
    points.insert(points.end(), requested.begin(), requested.end());

    if (!keepGoing()) return false;
    std::vector<double> east = castRays(obstacles, points, true, true, frame.x1);
    std::vector<double> west = castRays(obstacles, points, true, false, frame.x0);
    std::vector<double> south = castRays(obstacles, points, false, true, frame.y1);
    std::vector<double> north = castRays(obstacles, points, false, false, frame.y0);

    if (!keepGoing()) return false;
    // Lines reach from their points to the first box, or at most reach; shortened while the
    // graph would exceed the budget.
    double reach = HUGE_VAL;
    for (;;) {
        const int outcome = buildWithReach(points, firstRequested, requested.size(), east, west, south, north, reach,
                                           keepGoing, vertexBudget, g);
        if (outcome == kBuilt) break;
        if (outcome == kStopped) return false;
        // For a frame of 1000 by 600 the lines are first unlimited, then reach 500, 250 and so on
        // down to about 1.95; the next halving falls below 1 and ends in the exception.
        if (reach == HUGE_VAL) reach = std::max(frame.x1 - frame.x0, frame.y1 - frame.y0);
        reach *= 0.5;
        if (reach < 1.0) throw std::length_error("Routing graph too large");
    }
    // Comes last because it rewrites ids; it maps pointVertex along with the links, so callers see
    // consistent numbers.
    renumberByTiles(g, frame);
    return true;
}

} // namespace Avoid::detail
