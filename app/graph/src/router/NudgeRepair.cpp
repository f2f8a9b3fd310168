// A nudging pass's repair: segments left on top of unrelated ones, and turns of facing ends left the wrong
// way round, move to the nearest clear place within their free ranges.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "NudgePass.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr int kRepairSteps = 32;      // half distances tried each way for a segment left on top of another
constexpr int kFacingRounds = 4;      // rounds over the facing pairs in the repair
constexpr double kRepairCell = 128.0; // extent covered by one cell of the repair's index

} // namespace

// Where the space between fixed segments was too tight for the separations, a movable
// segment can be left on top of an unrelated one: it moves to the nearest place within its
// free range that is the nudging distance clear of every segment beside it (or a half or a quarter
// of it where the space is tight).
bool Pass::repairOverlaps(std::vector<double> &x, const std::function<bool(double)> &keepGoing) {
    const double gap = in_.distance;
    if (gap <= 0) return true;
    // Segments by cells of their place (the distance wide) and of their extent.
    // The cells are at least as long as the mean segment, so the index holds at most two
    // entries per segment on average.
    double total = 0;
    for (const Segment &s : segments_) total += s.hi - s.lo;
    const double cellAlong = std::max({kRepairCell, gap, total / static_cast<double>(segments_.size())});
    auto cellOf = [](double v, double size) { return static_cast<std::int64_t>(std::floor(v / size)); };
    auto key = [](std::int64_t across, std::int64_t along) {
        return (static_cast<std::uint64_t>(across) << 32) ^ static_cast<std::uint64_t>(along & 0xffffffff);
    };
    std::unordered_map<std::uint64_t, std::vector<int>> cells;
    auto place = [&](int v, bool add) {
        const Segment &s = segments_[static_cast<std::size_t>(v)];
        const std::int64_t across = cellOf(x[static_cast<std::size_t>(v)], gap);
        for (std::int64_t a = cellOf(s.lo, cellAlong), last = cellOf(s.hi, cellAlong); a <= last; ++a) {
            auto &list = cells[key(across, a)];
            if (add) {
                list.push_back(v);
            } else {
                auto it = std::find(list.begin(), list.end(), v);
                if (it != list.end()) {
                    *it = list.back();
                    list.pop_back();
                }
            }
        }
    };
    for (std::size_t i = 0; i < segments_.size(); ++i) place(static_cast<int>(i), true);
    // Whether segment v placed at p keeps clear by more than the distance d (at most the
    // nudging distance) of the others beside it.
    auto clear = [&](int v, double p, double d, bool unrelatedOnly) {
        const Segment &me = segments_[static_cast<std::size_t>(v)];
        for (std::int64_t across = cellOf(p - d, gap), acrossLast = cellOf(p + d, gap); across <= acrossLast;
             ++across) {
            for (std::int64_t a = cellOf(me.lo, cellAlong), last = cellOf(me.hi, cellAlong); a <= last; ++a) {
                auto found = cells.find(key(across, a));
                if (found == cells.end()) continue;
                for (int u : found->second) {
                    const Segment &o = segments_[static_cast<std::size_t>(u)];
                    if (u == v || !(me.lo < o.hi && o.lo < me.hi)) continue;
                    if (std::fabs(x[static_cast<std::size_t>(u)] - p) >= d - kEps) continue;
                    if (unrelatedOnly && (o.route == me.route || shareEndRoutes(in_, o.route, me.route))) continue;
                    return false;
                }
            }
        }
        return true;
    };
    auto moveTo = [&](std::size_t i, double p) {
        place(static_cast<int>(i), false);
        x[i] = p;
        place(static_cast<int>(i), true);
    };
    // The nearest clear place for segment i within [lo, hi], searched outwards in half
    // distances (only downwards or upwards when one bound is its own place).
    auto nearestClear = [&](std::size_t i, double lo, double hi, double &found) {
        const Segment &s = segments_[i];
        lo = std::max(lo, s.minPos);
        hi = std::min(hi, s.maxPos);
        for (double d : {gap, gap * 0.5, gap * 0.25, gap * 0.125, gap * 0.0625}) {
            for (int step = 0; step <= kRepairSteps; ++step) {
                for (double sign : {-1.0, 1.0}) {
                    const double p = std::clamp(x[i], lo, hi) + sign * step * d * 0.5;
                    if (p < lo || p > hi || !clear(static_cast<int>(i), p, d, false)) continue;
                    found = p;
                    return true;
                }
            }
        }
        return false;
    };
    std::size_t work = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment &s = segments_[i];
        if (s.fixed || clear(static_cast<int>(i), x[i], kEps * 10, true)) continue;
        if (++work % 256 == 0 && !keepGoing(1.0)) return false;
        double p;
        if (nearestClear(i, -HUGE_VAL, HUGE_VAL, p)) moveTo(i, p);
    }
    // Turns of facing end segments left the wrong way round: one of them moves past the other.
    // Facing pairs chain (a turn can face one end on each of its lines), so a move can undo
    // an earlier pair: a few rounds settle the chains.
    for (int round = 0; round < kFacingRounds; ++round) {
        bool moved = false;
        for (const auto &[l, r] : facingList_) {
            const auto left = static_cast<std::size_t>(l), right = static_cast<std::size_t>(r);
            if (x[left] + kEps < x[right]) continue;
            if (++work % 256 == 0 && !keepGoing(1.0)) return false;
            double p;
            if (!segments_[left].fixed && nearestClear(left, -HUGE_VAL, x[right] - gap * 0.5, p)) {
                moveTo(left, p);
                moved = true;
            } else if (!segments_[right].fixed && nearestClear(right, x[left] + gap * 0.5, HUGE_VAL, p)) {
                moveTo(right, p);
                moved = true;
            }
        }
        if (!moved) break;
    }
    return true;
}

} // namespace Avoid::detail::nudging
