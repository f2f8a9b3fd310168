// A nudging pass's separation: constraints between neighbouring segments, solved group by group within
// the segments' free ranges.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <set>
#include <unordered_set>

#include "NudgePass.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr std::size_t kCheckEvery = 8192; // segments and separations placed between two questions

} // namespace

// Scan along the segments: neighbours in the across order while both are present get a
// separation constraint.
void Pass::buildConstraints() {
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
        if (!in_.spreadSharedEnds && a.route != b.route && shareEndRoutes(in_, a.route, b.route)) gap = 0;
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
void Pass::place(const std::vector<int> &vars, const std::vector<int> &cons, std::vector<double> &x) {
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
            bool fits = !(keep.hasFixed && gone.hasFixed && std::fabs(keep.fixedPos - (gone.fixedPos - delta)) > kEps);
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

bool Pass::solve(const std::function<bool(double)> &keepGoing) {
    const std::size_t n = segments_.size();
    // Groups: segments joined by constraints.
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int v) { return findRoot(parent, v); };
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

} // namespace Avoid::detail::nudging
