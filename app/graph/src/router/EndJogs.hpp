// End jogs, a late step of nudging: end segments of unrelated routes left on one line (facing pairs whose
// turns must come in an order that other pairs forbid) and middle segments left on one line between boxes.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "NudgeSegments.hpp"

namespace Avoid::detail::nudging {

// One of two end segments left on one line leaves its pin, steps aside and runs beside the other on a
// line of its own, where that keeps clear of obstacles and of every unrelated route.
// Lifetime: borrows the input and its routes, which it changes in place, for one run().
class EndJogs {
public:
    explicit EndJogs(const NudgeInput &in) : in_(in), routes_(*in.routes) {}

    // False when keepGoing asked to stop.
    bool run(const std::function<bool(double)> &keepGoing);

private:
    struct Piece {
        int route;
        double lo, hi;
    };
    using LineKey = std::pair<bool, double>; // (vertical, across coordinate)

    static bool vertical(const Point &a, const Point &b) { return a.x == b.x && a.y != b.y; }
    static bool horizontal(const Point &a, const Point &b) { return a.y == b.y && a.x != b.x; }
    static LineKey keyOf(const Point &a, const Point &b) {
        return vertical(a, b) ? LineKey{true, a.x} : LineKey{false, a.y};
    }
    static Piece pieceOf(int route, const Point &a, const Point &b) {
        const bool v = vertical(a, b);
        const double p = v ? a.y : a.x, q = v ? b.y : b.x;
        return {route, std::min(p, q), std::max(p, q)};
    }

    void index(int route, bool add);
    bool related(int a, int b) const { return a == b || shareEndRoutes(in_, a, b); }
    bool overlapsOthers(int route, const Point &a, const Point &b) const;
    bool nearOthers(int route, const Point &a, const Point &b) const;
    bool entersObstacle(const Point &a, const Point &b) const;
    // Pairs of routes whose end segments lie on top of each other.
    std::vector<std::pair<int, int>> overlappingEnds() const { return overlapping(true); }
    std::vector<std::pair<int, int>> overlapping(bool endsOnly) const;
    bool stillOverlapping(int a, int b) const;
    bool jog(int a, int b);
    bool endOnRoute(const std::vector<Point> &route, int b) const;
    bool step(int a, int b);
    bool soundStep(int a, const std::vector<Point> &candidate, std::size_t k) const;
    bool segmentOnRoute(const Point &p, const Point &q, int b) const;
    bool stepAside(int a, const std::vector<Point> &route, std::vector<Point> &out) const;

    const NudgeInput &in_;
    std::vector<std::vector<Point>> &routes_;
    std::map<LineKey, std::vector<Piece>> lines_;
};

} // namespace Avoid::detail::nudging
