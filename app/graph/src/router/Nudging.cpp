// Nudging: route segments that share a channel are spread apart, in an order that avoids crossings.
#include "Nudging.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "PathSearch.hpp"
#include "Trees.hpp"

namespace Avoid::detail {
namespace {

constexpr double kEps = 1e-7;
constexpr std::size_t kFacingPairsPerSegment = 4; // facing end pairs kept, per segment of a pass
constexpr int kRepairSteps = 32;
constexpr int kFacingRounds = 4;       // rounds over the facing pairs in the repair
constexpr int kNudgeRounds = 3;        // rounds over both directions
constexpr int kRepairRounds = 3;       // final rounds that only move segments left on top of others
constexpr std::size_t kStepEdges = 64; // box edges beside a segment beyond which no step is tried
constexpr double kRepairCell =
    128.0; // extent covered by one cell of the repair's index                  // half distances tried each way for a segment left on top of another
constexpr std::size_t kCheckEvery = 8192; // segments and separations placed between two questions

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

int signOf(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Walks two coinciding routes from the end of a shared segment in travel direction (dx, dy) until
// they part. Returns +1 when the first should run on the positive side of the travel direction
// (the side its direction turned by a quarter towards +y lies on), -1 for the negative side, 0 when
// the walk cannot tell.
int partingSide(const std::vector<Point> &r1, int end1, int step1, const std::vector<Point> &r2, int end2, int step2,
                double dx, double dy) {
    for (int guard = 0; guard < 64; ++guard) {
        const Point &e1 = r1[static_cast<std::size_t>(end1)];
        const Point &e2 = r2[static_cast<std::size_t>(end2)];
        int n1 = end1 + step1, n2 = end2 + step2;
        bool more1 = n1 >= 0 && n1 < static_cast<int>(r1.size());
        bool more2 = n2 >= 0 && n2 < static_cast<int>(r2.size());
        double t1 = e1.x * dx + e1.y * dy, t2 = e2.x * dx + e2.y * dy;
        const double nx = -dy, ny = dx;
        auto side = [&](const Point &from, const Point &to) {
            return signOf((to.x - from.x) * nx + (to.y - from.y) * ny);
        };
        if (t1 < t2) return more1 ? side(e1, r1[static_cast<std::size_t>(n1)]) : 0;
        if (t2 < t1) return more2 ? -side(e2, r2[static_cast<std::size_t>(n2)]) : 0;
        if (!more1 || !more2) return 0;
        int s1 = side(e1, r1[static_cast<std::size_t>(n1)]);
        int s2 = side(e2, r2[static_cast<std::size_t>(n2)]);
        if (s1 == 0 || s2 == 0) return 0; // a reversal: nothing to learn
        if (s1 != s2) return s1;
        // Both turn the same way: the side relative to the travel direction carries over.
        const Point &p1 = r1[static_cast<std::size_t>(n1)];
        double len = std::fabs(p1.x - e1.x) + std::fabs(p1.y - e1.y);
        if (len <= 0) return 0;
        dx = (p1.x - e1.x) / len;
        dy = (p1.y - e1.y) / len;
        end1 = n1;
        end2 = n2;
    }
    return 0;
}

class Pass {
public:
    Pass(const NudgeInput &in, Axis axis) : in_(in), axis_(axis), routes_(*in.routes) {}

    bool run(const std::function<bool(double)> &keepGoing) {
        collect();
        if (segments_.empty()) return true;
        computeBounds();
        orderFacingEnds();
        orderSharedLines();
        buildConstraints();
        return solve(keepGoing);
    }

    // Moves only the segments left on top of an unrelated one (the other direction's pass can
    // lengthen a segment onto another after this direction was placed); sets moved when one did.
    bool repair(const std::function<bool(double)> &keepGoing, bool &moved) {
        collect();
        if (segments_.empty()) return true;
        computeBounds();
        std::vector<double> x(segments_.size());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = segments_[i].pos;
        if (!repairOverlaps(x, keepGoing)) return false;
        moved = apply(x) || moved;
        return true;
    }

private:
    void collect() {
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
                s.fixed = k == 0 || k == last;
                s.origin = s.pos;
                s.minPos = s.maxPos = s.pos;
                segments_.push_back(s);
            }
        }
    }

    // Side-by-side order of segments on the same line; writes rank_ (the scan order of all segments).
    void orderSharedLines() {
        std::vector<int> idx(segments_.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::sort(idx.begin(), idx.end(), [&](int a, int b) {
            const Segment &sa = segments_[static_cast<std::size_t>(a)];
            const Segment &sb = segments_[static_cast<std::size_t>(b)];
            if (sa.pos != sb.pos) return sa.pos < sb.pos;
            if (sa.lo != sb.lo) return sa.lo < sb.lo;
            return a < b;
        });
        std::vector<int> scratch;
        std::size_t i = 0;
        while (i < idx.size()) {
            std::size_t j = i + 1;
            double reach = segments_[static_cast<std::size_t>(idx[i])].hi;
            while (j < idx.size()) {
                const Segment &s = segments_[static_cast<std::size_t>(idx[j])];
                if (s.pos != segments_[static_cast<std::size_t>(idx[i])].pos || s.lo > reach) break;
                reach = std::max(reach, s.hi);
                ++j;
            }
            if (j - i > 1) sortShared(idx, i, j, scratch);
            i = j;
        }
        order_ = idx;
        rank_.assign(segments_.size(), 0);
        for (std::size_t k = 0; k < order_.size(); ++k)
            rank_[static_cast<std::size_t>(order_[k])] = static_cast<int>(k);
    }

    // End segments of unrelated routes that face each other on one line across this pass (one
    // leaving its pin towards the other's pin, which the other enters or leaves towards the
    // first) overlap unless the segments they turn into keep that order: the turn of the one
    // from the smaller coordinate comes first. Where the routes have them the other way round,
    // both turns are given one common wish, and their order on it is the facing one.
    void orderFacingEnds() {
        {
            std::vector<int> firstOf(routes_.size(), -1);
            for (std::size_t i = 0; i < segments_.size(); ++i) {
                int &f = firstOf[static_cast<std::size_t>(segments_[i].route)];
                if (f < 0) f = static_cast<int>(i);
            }
            firstOf_.swap(firstOf);
        }
        auto segmentOf = [&](int route, int index) -> int {
            const int first = firstOf_[static_cast<std::size_t>(route)];
            if (first < 0) return -1;
            for (auto i = static_cast<std::size_t>(first);
                 i < segments_.size() && segments_[i].route == route && segments_[i].index <= index; ++i) {
                if (segments_[i].index == index) return static_cast<int>(i);
            }
            return -1;
        };
        struct End {
            double line;   // along coordinate of the end segment
            double pin;    // across coordinate of its pin
            bool positive; // it runs from its pin towards larger coordinates
            int turn;      // the segment of this pass it turns into
            int route;
        };
        std::vector<End> ends;
        for (std::size_t r = 0; r < routes_.size(); ++r) {
            const auto &pts = routes_[r];
            if (pts.size() < 3) continue;
            const int last = static_cast<int>(pts.size()) - 2;
            for (int k : {0, last}) {
                const Point &pin = pts[static_cast<std::size_t>(k == 0 ? 0 : last + 1)];
                const Point &other = pts[static_cast<std::size_t>(k == 0 ? 1 : last)];
                // The end segment runs across this pass: same along coordinate, different across.
                if (axis_.along(pin) != axis_.along(other) || axis_.across(pin) == axis_.across(other)) continue;
                const int turn = segmentOf(static_cast<int>(r), k == 0 ? 1 : last - 1);
                if (turn < 0) continue;
                ends.push_back({axis_.along(pin), axis_.across(pin), axis_.across(other) > axis_.across(pin), turn,
                                static_cast<int>(r)});
            }
        }
        if (ends.empty()) return;
        std::sort(ends.begin(), ends.end(),
                  [](const End &a, const End &b) { return a.line != b.line ? a.line < b.line : a.pin < b.pin; });
        std::vector<int> parent(segments_.size());
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int v) {
            while (parent[static_cast<std::size_t>(v)] != v) {
                parent[static_cast<std::size_t>(v)] =
                    parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
                v = parent[static_cast<std::size_t>(v)];
            }
            return v;
        };
        // Per end, the first end of the nearest larger pin on its line that has a negative end:
        // pins taken from the right, one group of equal pins at a time.
        std::vector<std::size_t> facingStart(ends.size(), ends.size());
        for (std::size_t groupEnd = ends.size(), next = ends.size(); groupEnd > 0;) {
            std::size_t groupBegin = groupEnd - 1;
            while (groupBegin > 0 && ends[groupBegin - 1].line == ends[groupEnd - 1].line &&
                   ends[groupBegin - 1].pin == ends[groupEnd - 1].pin)
                --groupBegin;
            if (groupEnd == ends.size() || ends[groupEnd].line != ends[groupBegin].line) next = ends.size();
            bool negative = false;
            for (std::size_t k = groupBegin; k < groupEnd; ++k) {
                facingStart[k] = next;
                negative = negative || !ends[k].positive;
            }
            if (negative) next = groupBegin;
            groupEnd = groupBegin;
        }
        const std::size_t maxPairs = kFacingPairsPerSegment * segments_.size();
        bool any = false;
        for (std::size_t i = 0; i < ends.size();) {
            std::size_t j = i;
            while (j < ends.size() && ends[j].line == ends[i].line) ++j;
            // On one line: each positive end faces the negative ends at the nearest larger pin.
            for (std::size_t a = i; a < j && facingList_.size() < maxPairs; ++a) {
                if (!ends[a].positive) continue;
                const std::size_t b = facingStart[a];
                if (b >= j) continue;
                for (std::size_t c = b; c < j && ends[c].pin == ends[b].pin && facingList_.size() < maxPairs; ++c) {
                    if (ends[c].positive) continue;
                    const Segment &first = segments_[static_cast<std::size_t>(ends[a].turn)];
                    const Segment &second = segments_[static_cast<std::size_t>(ends[c].turn)];
                    if (ends[a].route == ends[c].route || shareEndRoutes(ends[a].route, ends[c].route)) continue;
                    if (first.fixed && second.fixed) continue;
                    facing_.insert(pairKey(ends[a].turn, ends[c].turn));
                    facingList_.emplace_back(ends[a].turn, ends[c].turn);
                    if (first.pos >= second.pos) {
                        parent[static_cast<std::size_t>(find(ends[a].turn))] = find(ends[c].turn);
                        any = true;
                    }
                }
            }
            i = j;
        }
        if (!any) return;
        // One wish per joined set: its fixed segment's place, else the mean within every range.
        struct Wish {
            double sum = 0, lo = -HUGE_VAL, hi = HUGE_VAL, fixedPos = 0;
            int count = 0, fixedCount = 0;
        };
        std::unordered_map<int, Wish> wishes;
        std::vector<bool> joined(segments_.size(), false);
        for (std::size_t v = 0; v < segments_.size(); ++v) {
            if (parent[v] != static_cast<int>(v))
                joined[v] = joined[static_cast<std::size_t>(find(static_cast<int>(v)))] = true;
        }
        for (std::size_t v = 0; v < segments_.size(); ++v) {
            if (!joined[v]) continue;
            const int root = find(static_cast<int>(v));
            Wish &w = wishes[root];
            const Segment &s = segments_[v];
            if (s.fixed) {
                if (w.fixedCount == 0 || s.pos != w.fixedPos) ++w.fixedCount;
                w.fixedPos = s.pos;
            }
            w.sum += s.pos;
            ++w.count;
            w.lo = std::max(w.lo, s.minPos);
            w.hi = std::min(w.hi, s.maxPos);
        }
        for (std::size_t v = 0; v < segments_.size(); ++v) {
            auto found = wishes.find(find(static_cast<int>(v)));
            if (found == wishes.end() || found->second.count < 2 || found->second.fixedCount > 1) continue;
            Segment &s = segments_[v];
            if (s.fixed) continue;
            const Wish &w = found->second;
            double at = w.fixedCount == 1 ? w.fixedPos : w.sum / w.count;
            if (w.lo <= w.hi) at = std::clamp(at, w.lo, w.hi);
            s.pos = std::clamp(at, s.minPos, s.maxPos);
        }
    }

    static std::uint64_t pairKey(int a, int b) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
    }

    bool shareEndRoutes(int a, int b) const {
        const auto &ka = in_.endKeys[static_cast<std::size_t>(a)];
        const auto &kb = in_.endKeys[static_cast<std::size_t>(b)];
        return ka.first == kb.first || ka.first == kb.second || ka.second == kb.first || ka.second == kb.second;
    }

    // Sorts idx[begin, end) by before(): a merge sort, which stays within bounds and takes
    // n log n questions even where the pairwise answers are not transitive.
    void sortShared(std::vector<int> &idx, std::size_t begin, std::size_t end, std::vector<int> &scratch) const {
        const std::size_t n = end - begin;
        scratch.resize(n);
        for (std::size_t width = 1; width < n; width *= 2) {
            for (std::size_t lo = 0; lo < n; lo += 2 * width) {
                const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
                std::size_t a = lo, b = mid, out = lo;
                while (a < mid && b < hi) {
                    // Take from the right run only when it belongs strictly before.
                    if (before(idx[begin + b], idx[begin + a]))
                        scratch[out++] = idx[begin + b++];
                    else
                        scratch[out++] = idx[begin + a++];
                }
                while (a < mid) scratch[out++] = idx[begin + a++];
                while (b < hi) scratch[out++] = idx[begin + b++];
            }
            std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n),
                      idx.begin() + static_cast<std::ptrdiff_t>(begin));
        }
    }

    // True when segment a should lie at a smaller coordinate than segment b on their shared line.
    bool before(int a, int b) const {
        if (!facing_.empty()) {
            if (facing_.count(pairKey(a, b))) return true;
            if (facing_.count(pairKey(b, a))) return false;
        }
        const Segment &sa = segments_[static_cast<std::size_t>(a)];
        const Segment &sb = segments_[static_cast<std::size_t>(b)];
        const auto &r1 = routes_[static_cast<std::size_t>(sa.route)];
        const auto &r2 = routes_[static_cast<std::size_t>(sb.route)];
        // Ends of each segment in increasing along-axis order, with the step that continues past them.
        auto ends = [&](const Segment &s, const std::vector<Point> &r, int &upEnd, int &upStep, int &downEnd,
                        int &downStep) {
            bool increasing = axis_.along(r[static_cast<std::size_t>(s.index + 1)]) >
                              axis_.along(r[static_cast<std::size_t>(s.index)]);
            if (increasing) {
                upEnd = s.index + 1;
                upStep = 1;
                downEnd = s.index;
                downStep = -1;
            } else {
                upEnd = s.index;
                upStep = -1;
                downEnd = s.index + 1;
                downStep = 1;
            }
        };
        int u1, us1, d1, ds1, u2, us2, d2, ds2;
        ends(sa, r1, u1, us1, d1, ds1);
        ends(sb, r2, u2, us2, d2, ds2);
        double ax = axis_.vertical ? 0 : 1, ay = axis_.vertical ? 1 : 0;
        int forward = partingSide(r1, u1, us1, r2, u2, us2, ax, ay);
        int backward = -partingSide(r1, d1, ds1, r2, d2, ds2, -ax, -ay);
        int side = forward != 0 ? forward : backward;
        if (side == 0) return sa.route != sb.route ? sa.route < sb.route : sa.index < sb.index;
        // The positive side of +y travel is -x; of +x travel it is +y.
        return axis_.vertical ? side > 0 : side < 0;
    }

    // The free range of every movable segment: how far it can slide before it meets an obstacle.
    void computeBounds() {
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
                    double m = tree.max(slots.point(s.lo), slots.point(s.hi));
                    if (direction == 0)
                        s.minPos = m == MaxTree::kLow ? (axis_.vertical ? in_.frame.x0 : in_.frame.y0) : m;
                    else
                        s.maxPos = m == MaxTree::kLow ? (axis_.vertical ? in_.frame.x1 : in_.frame.y1) : -m;
                }
            }
        }
        for (Segment &s : segments_) {
            s.minPos = std::min(s.minPos, s.pos);
            s.maxPos = std::max(s.maxPos, s.pos);
        }
    }

    bool shareEnd(const Segment &a, const Segment &b) const {
        const auto &ka = in_.endKeys[static_cast<std::size_t>(a.route)];
        const auto &kb = in_.endKeys[static_cast<std::size_t>(b.route)];
        return ka.first == kb.first || ka.first == kb.second || ka.second == kb.first || ka.second == kb.second;
    }

    // Scan along the segments: neighbours in the across order while both are present get a
    // separation constraint.
    void buildConstraints() {
        struct Ev {
            double key;
            int kind; // 0 start, 1 end
            int segment;
        };
        std::vector<Ev> events;
        events.reserve(segments_.size() * 2);
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            events.push_back({segments_[i].lo, 0, static_cast<int>(i)});
            events.push_back({segments_[i].hi, 1, static_cast<int>(i)});
        }
        std::sort(events.begin(), events.end(),
                  [](const Ev &a, const Ev &b) { return a.key != b.key ? a.key < b.key : a.kind < b.kind; });
        std::set<int> active; // by rank
        std::unordered_set<std::uint64_t> seen;
        auto add = [&](int rankLeft, int rankRight) {
            int l = order_[static_cast<std::size_t>(rankLeft)], r = order_[static_cast<std::size_t>(rankRight)];
            const Segment &a = segments_[static_cast<std::size_t>(l)];
            const Segment &b = segments_[static_cast<std::size_t>(r)];
            if (a.fixed && b.fixed) return;
            double gap = in_.distance;
            if (!in_.spreadSharedEnds && a.route != b.route && shareEnd(a, b)) gap = 0;
            if (a.maxPos + gap <= b.minPos) return; // the space between them keeps them apart anyway
            std::uint64_t key = (static_cast<std::uint64_t>(l) << 32) | static_cast<std::uint32_t>(r);
            if (!seen.insert(key).second) return;
            constraints_.push_back({l, r, gap});
        };
        for (const Ev &e : events) {
            int rank = rank_[static_cast<std::size_t>(e.segment)];
            if (e.kind == 0) {
                auto it = active.insert(rank).first;
                if (it != active.begin()) add(*std::prev(it), rank);
                if (std::next(it) != active.end()) add(rank, *std::next(it));
            } else {
                auto it = active.find(rank);
                if (it == active.end()) continue;
                auto next = std::next(it);
                if (it != active.begin() && next != active.end()) add(*std::prev(it), *next);
                active.erase(it);
            }
        }
    }

    // Places one group of connected segments. Blocks of segments are merged along violated
    // separations in scan order; a separation whose merge cannot fit (between fixed segments, or
    // beyond the free space) is given up at the distance the placement leaves, so one tight spot
    // never collapses the rest of the group.
    void place(const std::vector<int> &vars, const std::vector<int> &cons, std::vector<double> &x) {
        // vars are in scan order, which every constraint follows, so it is a topological order.
        struct Block {
            std::vector<int> members;
            std::vector<int> incoming;
            double weight = 0, sum = 0, lo = -HUGE_VAL, hi = HUGE_VAL, pos = 0, fixedPos = 0;
            bool hasFixed = false;
        };
        std::vector<Block> blocks;
        blocks.reserve(vars.size());
        for (int v : vars) {
            blockOf_[static_cast<std::size_t>(v)] = -1;
            offset_[static_cast<std::size_t>(v)] = 0;
        }
        for (int c : cons)
            incoming_[static_cast<std::size_t>(constraints_[static_cast<std::size_t>(c)].right)].push_back(c);
        auto position = [&](int v) {
            return blocks[static_cast<std::size_t>(blockOf_[static_cast<std::size_t>(v)])].pos +
                   offset_[static_cast<std::size_t>(v)];
        };
        // Where a block with these sums goes; false when it has no room.
        auto settle = [](Block &b) -> bool {
            if (b.lo > b.hi + kEps) return false;
            if (b.hasFixed) {
                if (b.fixedPos < b.lo - kEps || b.fixedPos > b.hi + kEps) return false;
                b.pos = b.fixedPos;
            } else {
                b.pos = std::clamp(b.sum / b.weight, b.lo, std::max(b.lo, b.hi));
            }
            return true;
        };
        for (int v : vars) {
            auto id = static_cast<int>(blocks.size());
            blocks.emplace_back();
            Block &nb = blocks.back();
            blockOf_[static_cast<std::size_t>(v)] = id;
            const Segment &s = segments_[static_cast<std::size_t>(v)];
            nb.members.push_back(v);
            if (s.fixed) {
                nb.hasFixed = true;
                nb.fixedPos = s.pos;
            } else {
                nb.weight = 1;
                nb.sum = s.pos;
                nb.lo = s.minPos;
                nb.hi = s.maxPos;
            }
            nb.incoming = incoming_[static_cast<std::size_t>(v)];
            settle(nb);
            for (;;) {
                Block &b = blocks[static_cast<std::size_t>(blockOf_[static_cast<std::size_t>(v)])];
                int worst = -1;
                double worstViolation = kEps;
                for (std::size_t i = 0; i < b.incoming.size();) {
                    const Constraint &k = constraints_[static_cast<std::size_t>(b.incoming[i])];
                    if (blockOf_[static_cast<std::size_t>(k.left)] == blockOf_[static_cast<std::size_t>(k.right)]) {
                        b.incoming[i] = b.incoming.back();
                        b.incoming.pop_back();
                        continue;
                    }
                    double violation = position(k.left) + k.gap - position(k.right);
                    if (violation > worstViolation) {
                        worstViolation = violation;
                        worst = b.incoming[i];
                    }
                    ++i;
                }
                if (worst < 0) break;
                Constraint &k = constraints_[static_cast<std::size_t>(worst)];
                int keepId = blockOf_[static_cast<std::size_t>(k.right)];
                int goneId = blockOf_[static_cast<std::size_t>(k.left)];
                // Offsets of the left block's members in the right block's frame.
                double delta =
                    offset_[static_cast<std::size_t>(k.right)] - k.gap - offset_[static_cast<std::size_t>(k.left)];
                if (blocks[static_cast<std::size_t>(goneId)].members.size() >
                    blocks[static_cast<std::size_t>(keepId)].members.size()) {
                    std::swap(keepId, goneId);
                    delta = -delta;
                }
                Block &keep = blocks[static_cast<std::size_t>(keepId)];
                Block &gone = blocks[static_cast<std::size_t>(goneId)];
                Block merged;
                merged.weight = keep.weight + gone.weight;
                merged.sum = keep.sum + gone.sum - delta * gone.weight;
                merged.lo = std::max(keep.lo, gone.lo - delta);
                merged.hi = std::min(keep.hi, gone.hi - delta);
                merged.hasFixed = keep.hasFixed || gone.hasFixed;
                merged.fixedPos = keep.hasFixed ? keep.fixedPos : gone.fixedPos - delta;
                bool fits =
                    !(keep.hasFixed && gone.hasFixed && std::fabs(keep.fixedPos - (gone.fixedPos - delta)) > kEps);
                if (!fits || !settle(merged)) {
                    k.gap = position(k.right) - position(k.left);
                    continue;
                }
                for (int m : gone.members) {
                    blockOf_[static_cast<std::size_t>(m)] = keepId;
                    offset_[static_cast<std::size_t>(m)] += delta;
                }
                keep.members.insert(keep.members.end(), gone.members.begin(), gone.members.end());
                keep.incoming.insert(keep.incoming.end(), gone.incoming.begin(), gone.incoming.end());
                keep.weight = merged.weight;
                keep.sum = merged.sum;
                keep.lo = merged.lo;
                keep.hi = merged.hi;
                keep.hasFixed = merged.hasFixed;
                keep.fixedPos = merged.fixedPos;
                keep.pos = merged.pos;
                gone.members.clear();
                gone.members.shrink_to_fit();
                gone.incoming.clear();
                gone.incoming.shrink_to_fit();
            }
        }
        for (int v : vars) x[static_cast<std::size_t>(v)] = position(v);
        for (int v : vars) incoming_[static_cast<std::size_t>(v)].clear();
    }

    // Where the space between fixed segments was too tight for the separations, a movable
    // segment can be left on top of an unrelated one: it moves to the nearest place within its
    // free range that is the nudging distance clear of every segment beside it (or a half or a quarter
    // of it where the space is tight).
    bool repairOverlaps(std::vector<double> &x, const std::function<bool(double)> &keepGoing) {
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
                        if (unrelatedOnly && (o.route == me.route || shareEnd(o, me))) continue;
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

    bool solve(const std::function<bool(double)> &keepGoing) {
        const std::size_t n = segments_.size();
        // Groups: segments joined by constraints.
        std::vector<int> parent(n);
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int v) {
            while (parent[static_cast<std::size_t>(v)] != v) {
                parent[static_cast<std::size_t>(v)] =
                    parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])];
                v = parent[static_cast<std::size_t>(v)];
            }
            return v;
        };
        for (const Constraint &c : constraints_) parent[static_cast<std::size_t>(find(c.left))] = find(c.right);
        std::vector<std::vector<int>> groupVars(n), groupCons(n);
        for (int r : order_) {
            if (!segments_[static_cast<std::size_t>(r)].fixed || true)
                groupVars[static_cast<std::size_t>(find(r))].push_back(r);
        }
        for (std::size_t c = 0; c < constraints_.size(); ++c)
            groupCons[static_cast<std::size_t>(find(constraints_[c].left))].push_back(static_cast<int>(c));

        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = segments_[i].pos;
        blockOf_.assign(n, -1);
        offset_.assign(n, 0);
        incoming_.assign(n, {});
        std::size_t work = 0; // segments placed since the last question to keepGoing
        for (std::size_t g = 0; g < n; ++g) {
            if (groupCons[g].empty()) continue;
            work += groupVars[g].size() + groupCons[g].size();
            if (work >= kCheckEvery) {
                work = 0;
                if (!keepGoing(static_cast<double>(g) / static_cast<double>(n))) return false;
            }
            place(groupVars[g], groupCons[g], x);
        }
        for (std::size_t i = 0; i < n; ++i) x[i] = std::clamp(x[i], segments_[i].minPos, segments_[i].maxPos);
        if (!repairOverlaps(x, keepGoing)) return false;
        apply(x);
        return true;
    }

    // Moves the movable segments to x on their routes; true when one moved.
    bool apply(const std::vector<double> &x) {
        bool moved = false;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const Segment &s = segments_[i];
            if (s.fixed || x[i] == s.origin) continue;
            double v = std::clamp(x[i], s.minPos, s.maxPos);
            if (v == s.origin) continue;
            moved = true;
            auto &pts = routes_[static_cast<std::size_t>(s.route)];
            for (int k : {s.index, s.index + 1}) {
                Point &p = pts[static_cast<std::size_t>(k)];
                (axis_.vertical ? p.x : p.y) = v;
            }
        }
        return moved;
    }

    const NudgeInput &in_;
    Axis axis_;
    std::vector<std::vector<Point>> &routes_;
    std::vector<Segment> segments_;
    std::vector<int> order_;
    std::vector<int> rank_;
    std::vector<Constraint> constraints_;
    std::vector<int> blockOf_;
    std::vector<double> offset_;
    std::vector<std::vector<int>> incoming_;
    std::vector<int> firstOf_;
    std::unordered_set<std::uint64_t> facing_; // (turn of the end from the smaller pin, the other's turn)
    std::vector<std::pair<int, int>> facingList_;
};

// End segments of unrelated routes left on one line (facing pairs whose turns must come in an
// order that other pairs forbid): one of them leaves its pin, steps aside and runs beside the
// other on a line of its own, where that keeps clear of obstacles and of every unrelated route.
class EndJogs {
public:
    explicit EndJogs(const NudgeInput &in) : in_(in), routes_(*in.routes) {}

    bool run(const std::function<bool(double)> &keepGoing) {
        if (in_.distance <= 0) return true;
        for (std::size_t r = 0; r < routes_.size(); ++r) index(static_cast<int>(r), true);
        std::vector<std::pair<int, int>> pairs = overlappingEnds();
        std::size_t work = 0;
        for (const auto &[a, b] : pairs) {
            if (++work % 64 == 0 && !keepGoing(1.0)) return false;
            // Either may still overlap the other (an earlier jog may have settled it).
            if (!stillOverlapping(a, b)) continue;
            if (!jog(a, b) && !jog(b, a)) continue;
        }
        // Middle segments left on one line where it passes between two boxes, one on each side
        // (no room to move across as a whole): one of them takes a step between the boxes.
        for (const auto &[a, b] : overlapping(false)) {
            if (++work % 64 == 0 && !keepGoing(1.0)) return false;
            if (!stillOverlapping(a, b)) continue;
            if (!step(a, b)) step(b, a);
        }
        return true;
    }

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

    void index(int route, bool add) {
        const auto &pts = routes_[static_cast<std::size_t>(route)];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            if (!vertical(pts[k], pts[k + 1]) && !horizontal(pts[k], pts[k + 1])) continue;
            auto &list = lines_[keyOf(pts[k], pts[k + 1])];
            if (add) {
                list.push_back(pieceOf(route, pts[k], pts[k + 1]));
            } else {
                list.erase(std::remove_if(list.begin(), list.end(), [&](const Piece &p) { return p.route == route; }),
                           list.end());
            }
        }
    }

    bool related(int a, int b) const {
        if (a == b) return true;
        const auto &ka = in_.endKeys[static_cast<std::size_t>(a)];
        const auto &kb = in_.endKeys[static_cast<std::size_t>(b)];
        return ka.first == kb.first || ka.first == kb.second || ka.second == kb.first || ka.second == kb.second;
    }

    // Whether a segment would lie on top of a segment of a route unrelated to route (or of route
    // itself, other than the segments it replaces).
    bool overlapsOthers(int route, const Point &a, const Point &b) const {
        if (!vertical(a, b) && !horizontal(a, b)) return false;
        auto found = lines_.find(keyOf(a, b));
        if (found == lines_.end()) return false;
        const Piece me = pieceOf(route, a, b);
        for (const Piece &o : found->second) {
            if (o.route == route || related(o.route, route)) continue;
            if (me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
        }
        return false;
    }

    // Whether a segment runs through the inside of a buffered box.
    bool entersObstacle(const Point &a, const Point &b) const {
        const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        for (const Box &o : *in_.obstacles)
            if (x0 < o.x1 - kEps && x1 > o.x0 + kEps && y0 < o.y1 - kEps && y1 > o.y0 + kEps) return true;
        return false;
    }

    // Pairs of routes whose end segments lie on top of each other.
    std::vector<std::pair<int, int>> overlappingEnds() const { return overlapping(true); }

    // Pairs of routes with a segment (an end segment when endsOnly) on top of one of the other.
    std::vector<std::pair<int, int>> overlapping(bool endsOnly) const {
        std::vector<std::pair<int, int>> out;
        for (std::size_t r = 0; r < routes_.size(); ++r) {
            const auto &pts = routes_[r];
            if (pts.size() < 3) continue;
            for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
                if (endsOnly && k != 0 && k != pts.size() - 2) continue;
                auto found = lines_.find(keyOf(pts[k], pts[k + 1]));
                if (found == lines_.end()) continue;
                const Piece me = pieceOf(static_cast<int>(r), pts[k], pts[k + 1]);
                for (const Piece &o : found->second)
                    if (o.route > static_cast<int>(r) && !related(o.route, static_cast<int>(r)) &&
                        me.lo < o.hi - kEps && o.lo < me.hi - kEps)
                        out.emplace_back(static_cast<int>(r), o.route);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    bool stillOverlapping(int a, int b) const {
        const auto &pts = routes_[static_cast<std::size_t>(a)];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            auto found = lines_.find(keyOf(pts[k], pts[k + 1]));
            if (found == lines_.end()) continue;
            const Piece me = pieceOf(a, pts[k], pts[k + 1]);
            for (const Piece &o : found->second)
                if (o.route == b && me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
        }
        return false;
    }

    // Steps an end segment of route a that lies on one of route b aside; true when one moved.
    bool jog(int a, int b) {
        auto &pts = routes_[static_cast<std::size_t>(a)];
        if (pts.size() < 3) return false;
        for (bool atStart : {true, false}) {
            std::vector<Point> route = pts;
            if (!atStart) std::reverse(route.begin(), route.end());
            if (!endOnRoute(route, b)) continue;
            std::vector<Point> moved;
            if (!stepAside(a, route, moved)) continue;
            if (!atStart) std::reverse(moved.begin(), moved.end());
            index(a, false);
            pts = std::move(moved);
            index(a, true);
            return true;
        }
        return false;
    }

    // Whether the first segment of route lies on a segment of route b.
    bool endOnRoute(const std::vector<Point> &route, int b) const {
        auto found = lines_.find(keyOf(route[0], route[1]));
        if (found == lines_.end()) return false;
        const Piece me = pieceOf(-1, route[0], route[1]);
        for (const Piece &o : found->second)
            if (o.route == b && me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
        return false;
    }

    // Replaces a middle segment of route a that lies on one of route b by two parts on either
    // side of its line, joined by a short step where no box holds the line on either side.
    bool step(int a, int b) {
        auto &pts = routes_[static_cast<std::size_t>(a)];
        const double d = in_.distance;
        for (std::size_t k = 1; k + 2 < pts.size(); ++k) {
            const Point p = pts[k], q = pts[k + 1];
            const bool along = horizontal(p, q);
            if (!along && !vertical(p, q)) continue;
            if (!segmentOnRoute(p, q, b)) continue;
            const double line = along ? p.y : p.x;
            const double from = along ? p.x : p.y, to = along ? q.x : q.y;
            const double lo = std::min(from, to), hi = std::max(from, to);
            // Where the step may go: between the edges of the boxes beside the line.
            std::vector<double> edges = {lo, hi};
            for (const Box &o : *in_.obstacles) {
                const double a0 = along ? o.y0 : o.x0, a1 = along ? o.y1 : o.x1;
                if (a0 > line + d || a1 < line - d) continue;
                for (double e : {along ? o.x0 : o.y0, along ? o.x1 : o.y1})
                    if (e > lo && e < hi) edges.push_back(e);
            }
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
            auto at = [&](double u, double v) { return along ? Point(u, v) : Point(v, u); };
            for (std::size_t e = 0; e + 1 < edges.size() && edges.size() <= kStepEdges; ++e) {
                const double split = (edges[e] + edges[e + 1]) * 0.5;
                for (double first : {-d * 0.5, d * 0.5, 0.0, -d * 0.25, d * 0.25}) {
                    for (double second : {d * 0.5, -d * 0.5, 0.0, d * 0.25, -d * 0.25}) {
                        if (first == second) continue;
                        std::vector<Point> candidate(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(k));
                        candidate.push_back(at(from, line + first));
                        candidate.push_back(at(split, line + first));
                        candidate.push_back(at(split, line + second));
                        candidate.push_back(at(to, line + second));
                        candidate.insert(candidate.end(), pts.begin() + static_cast<std::ptrdiff_t>(k + 2), pts.end());
                        if (!soundStep(a, candidate, k)) continue;
                        simplifyRoute(candidate);
                        index(a, false);
                        pts = std::move(candidate);
                        index(a, true);
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Whether the segments a step changed (from k - 1 to k + 4 of the candidate) keep their
    // direction, stay out of boxes and off unrelated routes.
    bool soundStep(int a, const std::vector<Point> &candidate, std::size_t k) const {
        const auto &old = routes_[static_cast<std::size_t>(a)];
        const std::size_t lastOld = old.size() - 1, last = candidate.size() - 1;
        for (std::size_t j = k - 1; j <= k + 3 && j < last; ++j) {
            const Point &u = candidate[j], &v = candidate[j + 1];
            if (!vertical(u, v) && !horizontal(u, v)) return false;
            if (overlapsOthers(a, u, v)) return false;
            const bool endSegment = j == 0 || j + 1 == last;
            if (!endSegment && entersObstacle(u, v)) return false;
        }
        // The segments before and after keep their direction (they may grow or shrink).
        auto sameDirection = [](const Point &u, const Point &v, const Point &u2, const Point &v2) {
            return signOf(v.x - u.x) == signOf(v2.x - u2.x) && signOf(v.y - u.y) == signOf(v2.y - u2.y);
        };
        if (!sameDirection(old[k - 1], old[k], candidate[k - 1], candidate[k])) return false;
        if (!sameDirection(old[k + 1], old[k + 2], candidate[k + 3], candidate[k + 4])) return false;
        // An end segment that grew or shrank ends outside every box.
        for (std::size_t j : {k, k + 3}) {
            const bool endTurn = (j == k && k == 1) || (j == k + 3 && k + 2 == lastOld);
            if (!endTurn) continue;
            const Point &t = candidate[j];
            for (const Box &o : *in_.obstacles)
                if (t.x > o.x0 + kEps && t.x < o.x1 - kEps && t.y > o.y0 + kEps && t.y < o.y1 - kEps) return false;
        }
        return true;
    }

    // Whether the segment from p to q lies on a segment of route b.
    bool segmentOnRoute(const Point &p, const Point &q, int b) const {
        auto found = lines_.find(keyOf(p, q));
        if (found == lines_.end()) return false;
        const Piece me = pieceOf(-1, p, q);
        for (const Piece &o : found->second)
            if (o.route == b && me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
        return false;
    }

    // route: pin p, turn t, then next. The end leaves p along its line, past the pin's buffered
    // box, steps aside by delta and runs on to the turn, which moves by delta along itself.
    bool stepAside(int a, const std::vector<Point> &route, std::vector<Point> &out) const {
        const Point p = route[0], t = route[1], next = route[2];
        const bool along = horizontal(p, t); // the end runs along x
        if (!along && !vertical(p, t)) return false;
        const double from = along ? p.x : p.y, to = along ? t.x : t.y;
        const double direction = to > from ? 1.0 : -1.0;
        // Where the end leaves the buffered box its pin sits on.
        double exit = from;
        for (const Box &o : *in_.obstacles) {
            const bool holds = p.x >= o.x0 - kEps && p.x <= o.x1 + kEps && p.y >= o.y0 - kEps && p.y <= o.y1 + kEps;
            if (!holds) continue;
            const double edge = along ? (direction > 0 ? o.x1 : o.x0) : (direction > 0 ? o.y1 : o.y0);
            if ((edge - exit) * direction > 0) exit = edge;
        }
        const double d = in_.distance;
        const double step = exit + direction * d * 0.5;
        if ((to - step) * direction <= d * 0.5) return false; // no room before the turn
        const double turnFrom = along ? t.y : t.x, turnTo = along ? next.y : next.x;
        for (double delta : {d, -d, d * 0.5, -d * 0.5, d * 1.5, -d * 1.5, d * 2, -d * 2}) {
            // The turn keeps its direction: it may grow, or shrink but not vanish.
            const double newTurn = turnFrom + delta;
            if ((turnTo - newTurn) * (turnTo - turnFrom) <= 0) continue;
            auto at = [&](double u, double v) { return along ? Point(u, v) : Point(v, u); };
            const double line = along ? p.y : p.x;
            const Point q = at(step, line), q2 = at(step, line + delta), t2 = at(to, line + delta);
            std::vector<Point> candidate = {p, q, q2, t2};
            candidate.insert(candidate.end(), route.begin() + 2, route.end());
            bool ok = true;
            for (std::size_t k = 1; k <= 3 && ok; ++k) { // q-q2, q2-t2, t2-next
                const Point &u = candidate[k], &v = candidate[k + 1];
                ok = !entersObstacle(u, v) && !overlapsOthers(a, u, v);
            }
            // The stub left on the old line must not lie on the other route any more.
            ok = ok && !overlapsOthers(a, p, q);
            if (!ok) continue;
            out = std::move(candidate);
            simplifyRoute(out);
            return true;
        }
        return false;
    }

    const NudgeInput &in_;
    std::vector<std::vector<Point>> &routes_;
    std::map<LineKey, std::vector<Piece>> lines_;
};

} // namespace

bool nudgeRoutes(const NudgeInput &input, const std::function<bool(double)> &keepGoing) {
    auto &routes = *input.routes;
    auto orthogonal = [](const std::vector<Point> &route) {
        for (std::size_t k = 0; k + 1 < route.size(); ++k)
            if (route[k].x != route[k + 1].x && route[k].y != route[k + 1].y) return false;
        return true;
    };
    // A round over both directions moves segments across, which lengthens or shortens the segments
    // of the other direction that join them: the second round separates what the first brought
    // together. A route a round would leave with a slanted segment keeps its shape from before it.
    for (int round = 0; round < kNudgeRounds; ++round) {
        const std::vector<std::vector<Point>> before = routes;
        for (bool vertical : {true, false}) {
            Pass pass(input, Axis{vertical});
            if (!pass.run(keepGoing)) return false;
            for (auto &route : routes) simplifyRoute(route);
        }
        for (std::size_t r = 0; r < routes.size(); ++r)
            if (!orthogonal(routes[r])) routes[r] = before[r];
    }
    // The last pass lengthens segments of the other direction after those were placed: the ones
    // it left on top of unrelated segments move aside, direction by direction, until none moves.
    for (int round = 0; round < kRepairRounds; ++round) {
        bool moved = false;
        for (bool vertical : {true, false}) {
            const std::vector<std::vector<Point>> before = routes;
            Pass pass(input, Axis{vertical});
            if (!pass.repair(keepGoing, moved)) return false;
            for (std::size_t r = 0; r < routes.size(); ++r) {
                simplifyRoute(routes[r]);
                if (!orthogonal(routes[r])) routes[r] = before[r];
            }
        }
        if (!moved) break;
    }
    return EndJogs(input).run(keepGoing);
}

} // namespace Avoid::detail
