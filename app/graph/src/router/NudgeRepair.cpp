// A nudging pass's repair: segments left on top of unrelated ones, and turns of facing ends left the wrong
// way round, move to the nearest clear place within their free ranges; unrelated segments left closer
// than the nudging distance move apart, pushing the segments in their way, where the space allows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "NudgePass.hpp"
#include "PairTable.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr double kOnTop = 1.0 / 16;             // share of the distance closer than which unrelated segments lie on top
constexpr double kMaxWidestSpan = 64;           // free ranges (in distances) beyond which no widest space is sought
constexpr int kRepairSteps = 32;                // half distances tried each way for a segment left on top of another
constexpr int kFacingRounds = 4;                // rounds over the facing pairs in the repair
constexpr double kRepairCell = 128.0;           // extent covered by one cell of the repair's index
constexpr double kAlongOverlap = 1e-6;          // segments sharing less of their extent do not run alongside
constexpr std::size_t kMaxPushed = 64;          // segments one move apart may push
constexpr std::size_t kCellSlotsPerSegment = 4; // slots of the cell index's table, per segment (twice its cells)
constexpr std::size_t kMinCellSlots = 1024;

// Segments by cells of their place (the nudging distance wide) and of their extent. The cells are
// at least as long as the mean segment, so the index holds at most two entries per segment on average;
// most cells hold one or two, kept in the cell itself, so filling the index allocates little.
class SegmentCells {
public:
    SegmentCells(const std::vector<Segment> &segments, const std::vector<double> &x, double gap)
        : segments_(segments), x_(x), gap_(gap) {
        double total = 0;
        for (const Segment &s : segments) total += s.hi - s.lo;
        along_ = std::max({kRepairCell, gap, total / static_cast<double>(segments.size())});
        std::size_t size = kMinCellSlots;
        while (size < kCellSlotsPerSegment * segments.size()) size *= 2;
        slots_.assign(size, Slot{});
        for (std::size_t i = 0; i < segments.size(); ++i) place(static_cast<int>(i), true);
    }

    void add(int v) { place(v, true); }
    void remove(int v) { place(v, false); }
    std::int64_t alongCell(double v) const { return cellOf(v, along_); }

    // Calls visit(u, a) for every entry in the cells across [from, to] and along me's extent (a is
    // the cell along; a segment spanning several cells is met once per shared cell).
    template <typename Visit>
    void near(const Segment &me, double from, double to, Visit &&visit) const {
        for (std::int64_t across = cellOf(from, gap_), acrossLast = cellOf(to, gap_); across <= acrossLast; ++across) {
            for (std::int64_t a = alongCell(me.lo), last = alongCell(me.hi); a <= last; ++a) {
                const Cell *cell = find(key(across, a));
                if (cell == nullptr) continue;
                for (std::size_t k = 0; k < cell->count; ++k)
                    if (!visit(cell->at(k), a)) return;
            }
        }
    }

private:
    // The segments of one cell in the order they came (one taken out leaves the last in its place):
    // the first few in the cell, the rest beside it.
    struct Cell {
        static constexpr std::size_t kInside = 3;
        std::size_t count = 0;
        int inside[kInside] = {};
        std::vector<int> more;
        int at(std::size_t k) const { return k < kInside ? inside[k] : more[k - kInside]; }
        int &at(std::size_t k) { return k < kInside ? inside[k] : more[k - kInside]; }
        void push(int v) {
            if (count < kInside)
                inside[count] = v;
            else
                more.push_back(v);
            ++count;
        }
        void erase(int v) {
            for (std::size_t k = 0; k < count; ++k) {
                if (at(k) != v) continue;
                at(k) = at(count - 1);
                if (count > kInside) more.pop_back();
                --count;
                return;
            }
        }
    };
    struct Slot {
        bool used = false;
        std::uint64_t key = 0;
        std::size_t cell = 0;
    };
    static std::int64_t cellOf(double v, double size) { return static_cast<std::int64_t>(std::floor(v / size)); }
    static std::uint64_t key(std::int64_t across, std::int64_t along) {
        return (static_cast<std::uint64_t>(across) << 32) ^ static_cast<std::uint64_t>(along & 0xffffffff);
    }
    std::size_t slotOf(std::uint64_t k) const {
        std::size_t at = static_cast<std::size_t>(mixBits(k)) & (slots_.size() - 1);
        while (slots_[at].used && slots_[at].key != k) at = (at + 1) & (slots_.size() - 1);
        return at;
    }
    const Cell *find(std::uint64_t k) const {
        const Slot &slot = slots_[slotOf(k)];
        return slot.used ? &cells_[slot.cell] : nullptr;
    }
    Cell &cellAt(std::uint64_t k) {
        if (2 * (cells_.size() + 1) > slots_.size()) {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            for (const Slot &s : old)
                if (s.used) slots_[slotOf(s.key)] = s;
        }
        Slot &slot = slots_[slotOf(k)];
        if (!slot.used) {
            slot = {true, k, cells_.size()};
            cells_.emplace_back();
        }
        return cells_[slot.cell];
    }
    void place(int v, bool add) {
        const Segment &s = segments_[static_cast<std::size_t>(v)];
        const std::int64_t across = cellOf(x_[static_cast<std::size_t>(v)], gap_);
        for (std::int64_t a = alongCell(s.lo), last = alongCell(s.hi); a <= last; ++a) {
            Cell &cell = cellAt(key(across, a));
            if (add)
                cell.push(v);
            else
                cell.erase(v);
        }
    }

    const std::vector<Segment> &segments_;
    const std::vector<double> &x_;
    double gap_;
    double along_ = 0;
    std::vector<Slot> slots_;
    std::vector<Cell> cells_;
};

} // namespace

// Where the space between fixed segments was too tight for the separations, a movable
// segment can be left on top of an unrelated one (or closer to it than kOnTop of the distance, which
// reads the same): it moves to the nearest place within its
// free range that is the nudging distance clear of every segment beside it (or a half or a quarter
// of it where the space is tight).
bool Pass::repairOverlaps(std::vector<double> &x, const std::function<bool(double)> &keepGoing) {
    const double gap = in_.distance;
    if (gap <= 0) return true;
    SegmentCells cells(segments_, x, gap);
    // Whether segment v placed at p keeps clear by more than the distance d (at most the
    // nudging distance) of the others beside it.
    auto clear = [&](int v, double p, double d, bool unrelatedOnly) {
        const Segment &me = segments_[static_cast<std::size_t>(v)];
        bool isClear = true;
        cells.near(me, p - d, p + d, [&](int u, std::int64_t) {
            const Segment &o = segments_[static_cast<std::size_t>(u)];
            if (u == v || !(me.lo < o.hi && o.lo < me.hi)) return true;
            if (std::fabs(x[static_cast<std::size_t>(u)] - p) >= d - kEps) return true;
            if (unrelatedOnly && (o.route == me.route || shareEndRoutes(in_, o.route, me.route))) return true;
            isClear = false;
            return false;
        });
        return isClear;
    };
    auto moveTo = [&](std::size_t i, double p) {
        cells.remove(static_cast<int>(i));
        x[i] = p;
        cells.add(static_cast<int>(i));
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
    // Where no place is clear even at the smallest spacing (a channel fuller still), the middle of
    // the widest space between the segments beside it within its free range (or a bound of that range)
    // serves, where that is further from them than it is now.
    std::vector<double> places;
    auto widestGap = [&](std::size_t i, double &found) {
        const Segment &me = segments_[i];
        if (me.maxPos - me.minPos > kMaxWidestSpan * gap) return false;
        places.clear();
        double now = HUGE_VAL;
        cells.near(me, me.minPos - gap, me.maxPos + gap, [&](int u, std::int64_t) {
            const Segment &o = segments_[static_cast<std::size_t>(u)];
            if (static_cast<std::size_t>(u) == i || !(me.lo < o.hi && o.lo < me.hi)) return true;
            const double at = x[static_cast<std::size_t>(u)];
            places.push_back(at);
            now = std::min(now, std::fabs(at - x[i]));
            return true;
        });
        if (places.empty()) return false;
        std::sort(places.begin(), places.end());
        double best = now, bestAt = x[i];
        auto consider = [&](double at, double room) {
            if (at < me.minPos || at > me.maxPos || room <= best + kEps) return;
            best = room;
            bestAt = at;
        };
        consider(me.minPos, places.front() - me.minPos);
        consider(me.maxPos, me.maxPos - places.back());
        for (std::size_t k = 0; k + 1 < places.size(); ++k) {
            const double lo = std::max(places[k], me.minPos), hi = std::min(places[k + 1], me.maxPos);
            if (hi > lo)
                consider((lo + hi) / 2, std::min(lo + (hi - lo) / 2 - places[k], places[k + 1] - (lo + hi) / 2));
        }
        if (bestAt == x[i]) return false;
        found = bestAt;
        return true;
    };
    std::size_t work = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const Segment &s = segments_[i];
        if (s.fixed || clear(static_cast<int>(i), x[i], gap * kOnTop, true)) continue;
        if (++work % 256 == 0 && !keepGoing(1.0)) return false;
        double p;
        if (nearestClear(i, -HUGE_VAL, HUGE_VAL, p) || widestGap(i, p)) moveTo(i, p);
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

namespace Avoid::detail::nudging {

// Unrelated segments side by side closer than the nudging distance (the separation gave up there,
// or the other direction's pass lengthened one beside the other) move apart: one of the two moves
// to the distance, and the segments in its way on that side move on ahead of it, each kept its
// separation from the one behind. No segment passes another, so their routes keep their order; a
// move that would take a segment out of its free range, move a fixed one or too many is not made.
bool Pass::spaceApart(std::vector<double> &x, const std::function<bool(double)> &keepGoing, bool &moved) {
    const double gap = in_.distance;
    if (gap <= 0) return true;
    SegmentCells cells(segments_, x, gap);
    // Calls visit(u) for every segment that runs alongside v and lies within [from, to].
    auto beside = [&](int v, double from, double to, auto &&visit) {
        const Segment &me = segments_[static_cast<std::size_t>(v)];
        cells.near(me, from, to, [&](int u, std::int64_t a) {
            const Segment &o = segments_[static_cast<std::size_t>(u)];
            const double at = x[static_cast<std::size_t>(u)];
            if (u == v || at < from || at > to) return true;
            if (std::min(me.hi, o.hi) - std::max(me.lo, o.lo) <= kAlongOverlap) return true;
            // A segment spans several cells along: visit it once, from its first shared cell.
            if (a != std::max(cells.alongCell(me.lo), cells.alongCell(o.lo))) return true;
            visit(u);
            return true;
        });
    };
    auto separation = [&](int a, int b) {
        const int ra = segments_[static_cast<std::size_t>(a)].route, rb = segments_[static_cast<std::size_t>(b)].route;
        return !in_.spreadSharedEnds && ra != rb && shareEndRoutes(in_, ra, rb) ? 0.0 : gap;
    };
    // Moves start to target (direction dir), pushing what lies ahead of it; anchor stays.
    std::unordered_map<int, double> at;
    std::vector<int> stack;
    auto push = [&](int start, double target, int dir, int anchor) {
        at.clear();
        stack.assign(1, start);
        at[start] = target;
        bool ok = true;
        while (ok && !stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            const Segment &s = segments_[static_cast<std::size_t>(v)];
            const double p = at[v], old = x[static_cast<std::size_t>(v)];
            if (s.fixed || p < s.minPos - kEps || p > s.maxPos + kEps || at.size() > kMaxPushed) {
                ok = false;
                break;
            }
            beside(v, dir > 0 ? old : p - gap, dir > 0 ? p + gap : old, [&](int u) {
                if (u == anchor || (x[static_cast<std::size_t>(u)] - old) * dir <= kEps) return;
                auto found = at.find(u);
                const double now = found == at.end() ? x[static_cast<std::size_t>(u)] : found->second;
                const double need = p + dir * separation(v, u);
                if ((need - now) * dir <= kEps) return;
                at[u] = need;
                stack.push_back(u);
            });
        }
        double cost = 0;
        for (const auto &[v, p] : at) cost += std::fabs(p - x[static_cast<std::size_t>(v)]);
        return ok ? cost : -1.0;
    };
    std::vector<std::pair<int, double>> best;
    std::size_t work = 0;
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const int v = static_cast<int>(i);
        const Segment &me = segments_[i];
        // The nearest unrelated segment closer than the distance on the larger side (or on its place).
        int other = -1;
        beside(v, x[i], x[i] + gap - kAlongOverlap, [&](int u) {
            const Segment &o = segments_[static_cast<std::size_t>(u)];
            if (o.route == me.route || shareEndRoutes(in_, o.route, me.route)) return;
            if (x[static_cast<std::size_t>(u)] == x[i] && u < v) return;
            if (other < 0 || x[static_cast<std::size_t>(u)] < x[static_cast<std::size_t>(other)]) other = u;
        });
        if (other < 0) continue;
        if (++work % 256 == 0 && !keepGoing(1.0)) return false;
        const double right = push(other, x[i] + gap, 1, v);
        best.assign(at.begin(), at.end());
        const double left = push(v, x[static_cast<std::size_t>(other)] - gap, -1, other);
        if (left >= 0 && (right < 0 || left < right))
            best.assign(at.begin(), at.end());
        else if (right < 0)
            continue;
        for (const auto &[u, p] : best) {
            cells.remove(u);
            x[static_cast<std::size_t>(u)] = p;
            cells.add(u);
        }
        moved = true;
    }
    return true;
}

} // namespace Avoid::detail::nudging
