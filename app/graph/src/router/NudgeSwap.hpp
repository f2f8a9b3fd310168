// The segments of every route in both directions by square cells of the plane, for the nudging's last
// step: two segments of a channel that trade places where that takes crossings away.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Engine.hpp"

namespace Avoid::detail::nudging {

// A segment is named by its route and the index of its first point; its points may move (the routes
// keep their point counts meanwhile) between remove() and add().
// Lifetime: borrows the routes.
class RouteCells {
public:
    RouteCells(const std::vector<std::vector<Point>> &routes, double cell);

    int id(int route, int index) const { return start_[static_cast<std::size_t>(route)] + index; }
    int routeOf(int id) const { return routeOf_[static_cast<std::size_t>(id)]; }
    const Point &from(int id) const;
    const Point &to(int id) const;
    void add(int id) { place(id, true); }
    void remove(int id) { place(id, false); }

    // Calls visit(id) once for every segment of the orientation (vertical ones include those of no
    // length) in the cells the box [x0, x1] x [y0, y1] touches.
    template <typename Visit>
    void near(bool vertical, double x0, double y0, double x1, double y1, Visit &&visit) const {
        const auto &cells = cells_[vertical ? 1 : 0];
        if (++epoch_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0u);
            epoch_ = 1;
        }
        for (std::int64_t cx = cellOf(x0), lastX = cellOf(x1); cx <= lastX; ++cx) {
            for (std::int64_t cy = cellOf(y0), lastY = cellOf(y1); cy <= lastY; ++cy) {
                auto found = cells.find(key(cx, cy));
                if (found == cells.end()) continue;
                for (int v : found->second) {
                    if (stamp_[static_cast<std::size_t>(v)] == epoch_) continue;
                    stamp_[static_cast<std::size_t>(v)] = epoch_;
                    visit(v);
                }
            }
        }
    }

private:
    std::int64_t cellOf(double v) const { return static_cast<std::int64_t>(std::floor(v / cell_)); }
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint64_t>(y & 0xffffffff);
    }
    void place(int id, bool add);

    const std::vector<std::vector<Point>> &routes_;
    double cell_;
    std::vector<int> start_;                                       // per route, the id of its first segment
    std::vector<int> routeOf_;                                     // per id
    std::unordered_map<std::uint64_t, std::vector<int>> cells_[2]; // horizontal, vertical
    mutable std::vector<std::uint32_t> stamp_;
    mutable std::uint32_t epoch_ = 0;
};

} // namespace Avoid::detail::nudging
