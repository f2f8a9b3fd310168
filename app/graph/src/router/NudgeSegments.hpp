// The route segments one nudging pass moves, the separations between them and the axis of the pass;
// with the tolerance and the shared-pin test the nudging files share.
#pragma once

#include <vector>

#include "Engine.hpp"
#include "Nudging.hpp"

namespace Avoid::detail::nudging {

inline constexpr double kEps = 1e-7;

struct Segment {
    int route;
    int index;     // the segment joins points index and index + 1
    double pos;    // coordinate across the segment (where the solver would like it)
    double origin; // coordinate across the segment on the route
    double lo, hi; // extent along the segment
    bool fixed;
    double minPos, maxPos;
};

struct Constraint {
    int left, right;
    double gap;
};

// The along-axis and across-axis coordinates of a point for one pass.
struct Axis {
    bool vertical; // pass over vertical segments: across = x, along = y
    double across(const Point &p) const { return vertical ? p.x : p.y; }
    double along(const Point &p) const { return vertical ? p.y : p.x; }
};

inline int signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The root of v in the union-find forest parent, halving the path on the way.
inline int findRoot(std::vector<int> &parent, int v) {
    while (parent[static_cast<std::size_t>(v)] != v) {
        parent[static_cast<std::size_t>(v)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
        v = parent[static_cast<std::size_t>(v)];
    }
    return v;
}

// Whether routes a and b share a pin.
inline bool shareEndRoutes(const NudgeInput &in, int a, int b) {
    const auto &ka = in.endKeys[static_cast<std::size_t>(a)];
    const auto &kb = in.endKeys[static_cast<std::size_t>(b)];
    return ka.first == kb.first || ka.first == kb.second || ka.second == kb.first || ka.second == kb.second;
}

} // namespace Avoid::detail::nudging
