// A nudging pass's segments: taken from the routes, given their free ranges, and moved back onto the routes.
#include <algorithm>

#include "NudgePass.hpp"
#include "Trees.hpp"

namespace Avoid::detail::nudging {

// Takes each leg of each route that runs along this pass's axis. The comparisons are exact, so a
// slanted or zero-length leg is left out, and a route of fewer than two points gives none.
void Pass::collect() {
    for (std::size_t r = 0; r < routes_.size(); ++r) {
        const auto &pts = routes_[r];
        const int last = static_cast<int>(pts.size()) - 2;
        for (int k = 0; k <= last; ++k) {
            const Point &a = pts[static_cast<std::size_t>(k)];
            const Point &b = pts[static_cast<std::size_t>(k + 1)];
            bool vertical = a.x == b.x && a.y != b.y;
            bool horizontal = a.y == b.y && a.x != b.x;
            if (axis_.vertical ? !vertical : !horizontal) continue;
            Segment s;
            s.route = static_cast<int>(r);
            s.index = k;
            s.pos = axis_.across(a);
            s.lo = std::min(axis_.along(a), axis_.along(b));
            s.hi = std::max(axis_.along(a), axis_.along(b));
            // The first and last legs hold the route's end points, so they must stay; the single
            // leg of a two-point route is both.
            s.fixed = k == 0 || k == last;
            s.origin = s.pos;
            // An empty range at pos, which stays as it is for fixed segments because
            // computeBounds() sweeps only the movable ones.
            s.minPos = s.maxPos = s.pos;
            segments_.push_back(s);
        }
    }
}

// The free range of every movable segment: how far it can slide before it meets an obstacle.
void Pass::computeBounds() {
    const auto &obstacles = *in_.obstacles;
    CoordSlots slots;
    for (const Box &b : obstacles) {
        slots.add(axis_.vertical ? b.y0 : b.x0);
        slots.add(axis_.vertical ? b.y1 : b.x1);
    }
    for (const Segment &s : segments_) {
        slots.add(s.lo);
        slots.add(s.hi);
    }
    slots.finish();
    struct Ev {
        double key;
        int kind; // 0 obstacle, 1 segment
        int index;
    };
    auto obstacleLow = [&](const Box &b) { return axis_.vertical ? b.x0 : b.y0; };
    auto obstacleHigh = [&](const Box &b) { return axis_.vertical ? b.x1 : b.y1; };
    auto extentOf = [&](const Box &b, int &first, int &last) {
        if (axis_.vertical)
            slots.open(b.y0, b.y1, first, last);
        else
            slots.open(b.x0, b.x1, first, last);
    };
    // Direction 0 finds minPos from the obstacles' high sides, direction 1 maxPos from their low
    // sides. The second negates its coordinates so that the same ascending sweep and maximum serve
    // both: a low side at 40 and a segment at 30 become -40 and -30, the obstacle comes first, and
    // maxPos is 40.
    for (int direction : {0, 1}) {
        std::vector<Ev> events;
        for (std::size_t i = 0; i < obstacles.size(); ++i) {
            double key = direction == 0 ? obstacleHigh(obstacles[i]) : -obstacleLow(obstacles[i]);
            events.push_back({key, 0, static_cast<int>(i)});
        }
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].fixed) continue;
            events.push_back({direction == 0 ? segments_[i].pos : -segments_[i].pos, 1, static_cast<int>(i)});
        }
        // At equal keys obstacles come first, so one that just touches a segment still limits it.
        std::sort(events.begin(), events.end(),
                  [](const Ev &a, const Ev &b) { return a.key != b.key ? a.key < b.key : a.kind < b.kind; });
        MaxTree tree(slots.slots());
        for (const Ev &e : events) {
            if (e.kind == 0) {
                int first, last;
                extentOf(obstacles[static_cast<std::size_t>(e.index)], first, last);
                tree.raise(first, last, e.key);
            } else {
                Segment &s = segments_[static_cast<std::size_t>(e.index)];
                // Only obstacles wholly on this side have been raised by now; one the segment runs
                // through limits neither direction. With none along its extent, the frame is the
                // limit.
                double m = tree.max(slots.point(s.lo), slots.point(s.hi));
                if (direction == 0)
                    s.minPos = m == MaxTree::kLow ? (axis_.vertical ? in_.frame.x0 : in_.frame.y0) : m;
                else
                    s.maxPos = m == MaxTree::kLow ? (axis_.vertical ? in_.frame.x1 : in_.frame.y1) : -m;
            }
        }
    }
    // A segment lying outside the frame would otherwise get a range without its own position; this
    // also keeps minPos <= maxPos, which the clamps on it need.
    for (Segment &s : segments_) {
        s.minPos = std::min(s.minPos, s.pos);
        s.maxPos = std::max(s.maxPos, s.pos);
    }
}

// Moves the movable segments to x on their routes; true when one moved.
bool Pass::apply(const std::vector<double> &x) {
    bool moved = false;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment &s = segments_[i];
        if (s.fixed || x[i] == s.origin) continue;
        double v = std::clamp(x[i], s.minPos, s.maxPos);
        // A target clamped back to where the segment already lies is no move.
        if (v == s.origin) continue;
        moved = true;
        auto &pts = routes_[static_cast<std::size_t>(s.route)];
        // Both ends move together, so the segment stays parallel to the axis.
        for (int k : {s.index, s.index + 1}) {
            Point &p = pts[static_cast<std::size_t>(k)];
            (axis_.vertical ? p.x : p.y) = v;
        }
    }
    return moved;
}

} // namespace Avoid::detail::nudging
