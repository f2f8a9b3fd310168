// A nudging pass's separation: constraints between neighbouring segments, solved group by group within
// the segments' free ranges.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "NudgePass.hpp"
#include "PairTable.hpp"
#include "Trees.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr std::size_t kCheckEvery = 8192;     // segments and separations placed between two questions
constexpr double kMinSqueeze = 1.0 / 6;       // share of the separations a block too wide for its room keeps at least
constexpr double kLostBelow = 1.0 / 16;       // share of the distance below which a separation given up counts as lost
constexpr int kSqueezeSteps = 10;             // halvings of the search for the share that fits
constexpr std::size_t kSqueezeOneIn = 3;      // see solve()
constexpr std::size_t kFirstSqueezeOneIn = 1; // the same on the first pass over a direction

} // namespace

// Scan along the segments: neighbours in the across order while both are present get a
// separation constraint.
void Pass::buildConstraints() { sweepConstraints(order_, rank_, nullptr); }

// The scan over the segments atRank (in their across order; rankOf gives each one's place there):
// appends the constraints it makes, and their indices to added when given. A pair that becomes
// neighbours again is kept once.
void Pass::sweepConstraints(const std::vector<int> &atRank, const std::vector<int> &rankOf, std::vector<int> *added) {
    struct Ev {
        double key;
        int kind; // 0 start, 1 end
        int segment;
    };
    // Events are made in the segments' own order, so that events at one place come out of the sort the
    // same way whatever the across order.
    std::vector<int> byIndex(atRank.size());
    if (atRank.size() == segments_.size()) {
        std::iota(byIndex.begin(), byIndex.end(), 0);
    } else {
        byIndex = atRank;
        std::sort(byIndex.begin(), byIndex.end());
    }
    std::vector<Ev> events;
    events.reserve(atRank.size() * 2);
    for (int v : byIndex) {
        events.push_back({segments_[static_cast<std::size_t>(v)].lo, 0, v});
        events.push_back({segments_[static_cast<std::size_t>(v)].hi, 1, v});
    }
    std::sort(events.begin(), events.end(),
              [](const Ev &a, const Ev &b) { return a.key != b.key ? a.key < b.key : a.kind < b.kind; });
    RankSet active(atRank.size()); // by rank
    PairTable seen(atRank.size() * 2);
    auto add = [&](std::size_t rankLeft, std::size_t rankRight) {
        const int l = atRank[rankLeft], r = atRank[rankRight];
        const std::uint64_t key = PairTable::key(l, r);
        if (seen.find(key) != nullptr) return;
        seen.insert(key, 0);
        const Segment &a = segments_[static_cast<std::size_t>(l)];
        const Segment &b = segments_[static_cast<std::size_t>(r)];
        if (a.fixed && b.fixed) return;
        double gap = in_.distance;
        if (!in_.spreadSharedEnds && a.route != b.route && shareEndRoutes(in_, a.route, b.route)) gap = 0;
        if (a.maxPos + gap <= b.minPos) return; // the space between them keeps them apart anyway
        if (added != nullptr) added->push_back(static_cast<int>(constraints_.size()));
        constraints_.push_back({l, r, gap});
    };
    for (const Ev &e : events) {
        const auto rank = static_cast<std::size_t>(rankOf[static_cast<std::size_t>(e.segment)]);
        if (e.kind == 0) {
            active.insert(rank);
            const std::size_t before = active.previous(rank), after = active.next(rank);
            if (before != RankSet::kNone) add(before, rank);
            if (after != RankSet::kNone) add(rank, after);
        } else {
            if (!active.contains(rank)) continue;
            const std::size_t before = active.previous(rank), after = active.next(rank);
            if (before != RankSet::kNone && after != RankSet::kNone) add(before, after);
            active.erase(rank);
        }
    }
}

// Where two blocks joined by a separation do not fit their segments' free ranges together (an
// overfull channel), giving the separation up would leave the segments on top of each other or
// crossing: the merged block keeps its order with its separations shrunk instead, to the largest
// share of them (down to kMinSqueeze) that fits. Offsets shrink towards the block's fixed segment, if
// any. Returns the share (merged set for it), or 0 when none fits. Sets squeezeFrom_ for squeezed().
double Pass::squeeze(const Block &keep, const Block &gone, double delta, Block &merged) {
    squeezeFrom_ = 0;
    int fixedCount = 0;
    auto visit = [&](auto &&f) {
        for (int m : keep.members) f(m, offset_[static_cast<std::size_t>(m)]);
        for (int m : gone.members) f(m, offset_[static_cast<std::size_t>(m)] + delta);
    };
    visit([&](int m, double off) {
        if (!segments_[static_cast<std::size_t>(m)].fixed) return;
        if (fixedCount++ > 0 && std::fabs(off - squeezeFrom_) > kEps) fixedCount = 1 << 20;
        squeezeFrom_ = off;
    });
    if (fixedCount > 1) return 0;
    auto tryShare = [&](double share) {
        merged.lo = -HUGE_VAL;
        merged.hi = HUGE_VAL;
        merged.sum = 0;
        visit([&](int m, double off) {
            const Segment &s = segments_[static_cast<std::size_t>(m)];
            if (s.fixed) return;
            const double o = squeezeFrom_ + share * (off - squeezeFrom_);
            merged.lo = std::max(merged.lo, s.minPos - o);
            merged.hi = std::min(merged.hi, s.maxPos - o);
            merged.sum += s.pos - o;
        });
        if (merged.hasFixed) merged.fixedPos = keep.hasFixed ? keep.fixedPos : gone.fixedPos - delta;
        return merged.lo <= merged.hi + kEps &&
               (!merged.hasFixed || (merged.fixedPos >= merged.lo - kEps && merged.fixedPos <= merged.hi + kEps));
    };
    const double before = std::min(keep.share, gone.share), least = kMinSqueeze / before;
    if (least >= 1 || !tryShare(least)) return 0;
    double lo = least, hi = 1;
    for (int step = 0; step < kSqueezeSteps; ++step) {
        const double mid = (lo + hi) / 2;
        (tryShare(mid) ? lo : hi) = mid;
    }
    tryShare(lo);
    merged.share = before * lo;
    return settleBlock(merged) ? lo : 0;
}

double Pass::squeezed(int m, double share) const {
    return squeezeFrom_ + share * (offset_[static_cast<std::size_t>(m)] - squeezeFrom_);
}

// Where a block with these sums goes; false when it has no room.
bool Pass::settleBlock(Block &b) {
    if (b.lo > b.hi + kEps) return false;
    if (b.hasFixed) {
        if (b.fixedPos < b.lo - kEps || b.fixedPos > b.hi + kEps) return false;
        b.pos = b.fixedPos;
    } else {
        b.pos = std::clamp(b.sum / b.weight, b.lo, std::max(b.lo, b.hi));
    }
    return true;
}

// Places one group of connected segments. Blocks of segments are merged along violated
// separations in scan order; a separation whose merge cannot fit (between fixed segments, or
// beyond the free space) is given up at the distance the placement leaves, so one tight spot
// never collapses the rest of the group. When squeezing, two blocks that do not fit together merge
// with their separations shrunk (squeeze()) instead, so the segments keep their order.
std::size_t Pass::place(const std::vector<int> &vars, const std::vector<int> &cons, std::vector<double> &x,
                        bool squeezing) {
    std::size_t lost = 0;
    // vars are in scan order, which every constraint follows, so it is a topological order.
    if (blocks_.size() < vars.size()) blocks_.resize(vars.size());
    std::size_t used = 0;
    auto &blocks = blocks_;
    for (std::size_t i = 0; i < vars.size(); ++i) {
        blockOf_[static_cast<std::size_t>(vars[i])] = -1;
        offset_[static_cast<std::size_t>(vars[i])] = 0;
        localRank_[static_cast<std::size_t>(vars[i])] = static_cast<int>(i);
    }
    // Each segment's incoming separations, in the order of cons.
    inStart_.assign(vars.size() + 1, 0);
    auto rightOf = [&](int c) {
        return static_cast<std::size_t>(
            localRank_[static_cast<std::size_t>(constraints_[static_cast<std::size_t>(c)].right)]);
    };
    for (int c : cons) ++inStart_[rightOf(c) + 1];
    for (std::size_t i = 0; i < vars.size(); ++i) inStart_[i + 1] += inStart_[i];
    inList_.resize(cons.size());
    inFill_.assign(inStart_.begin(), inStart_.end() - 1);
    for (int c : cons) inList_[inFill_[rightOf(c)]++] = c;
    auto position = [&](int v) {
        return blocks[static_cast<std::size_t>(blockOf_[static_cast<std::size_t>(v)])].pos +
               offset_[static_cast<std::size_t>(v)];
    };
    auto settle = [](Block &b) { return settleBlock(b); };
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const int v = vars[i];
        auto id = static_cast<int>(used);
        Block &nb = blocks[used++];
        nb.members.assign(1, v);
        nb.weight = nb.sum = nb.pos = nb.fixedPos = 0;
        nb.lo = -HUGE_VAL;
        nb.hi = HUGE_VAL;
        nb.hasFixed = false;
        nb.share = 1;
        blockOf_[static_cast<std::size_t>(v)] = id;
        const Segment &s = segments_[static_cast<std::size_t>(v)];
        if (s.fixed) {
            nb.hasFixed = true;
            nb.fixedPos = s.pos;
        } else {
            nb.weight = 1;
            nb.sum = s.pos;
            nb.lo = s.minPos;
            nb.hi = s.maxPos;
        }
        nb.incoming.assign(inList_.begin() + inStart_[i], inList_.begin() + inStart_[i + 1]);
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
            double share = 1;
            merged.share = std::min(keep.share, gone.share);
            if (fits && !settle(merged)) {
                share = squeezing ? squeeze(keep, gone, delta, merged) : 0;
                fits = share > 0;
            }
            if (!fits) {
                k.gap = position(k.right) - position(k.left);
                lost += k.gap < kLostBelow * in_.distance;
                continue;
            }
            for (int m : gone.members) {
                blockOf_[static_cast<std::size_t>(m)] = keepId;
                offset_[static_cast<std::size_t>(m)] += delta;
            }
            if (share < 1) {
                for (int m : keep.members) offset_[static_cast<std::size_t>(m)] = squeezed(m, share);
                for (int m : gone.members) offset_[static_cast<std::size_t>(m)] = squeezed(m, share);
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
            keep.share = merged.share;
            gone.members.clear();
            gone.incoming.clear();
        }
    }
    for (int v : vars) x[static_cast<std::size_t>(v)] = position(v);
    return lost;
}

bool Pass::solve(const std::function<bool(double)> &keepGoing) {
    const std::size_t n = segments_.size();
    // Groups: segments joined by constraints.
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int v) { return findRoot(parent, v); };
    for (const Constraint &c : constraints_) parent[static_cast<std::size_t>(find(c.left))] = find(c.right);
    // Per group (by its root), its segments in scan order and its constraints, one after another.
    std::vector<std::size_t> varStart(n + 1, 0), conStart(n + 1, 0);
    for (int r : order_) ++varStart[static_cast<std::size_t>(find(r)) + 1];
    for (const Constraint &c : constraints_) ++conStart[static_cast<std::size_t>(find(c.left)) + 1];
    for (std::size_t g = 0; g < n; ++g) {
        varStart[g + 1] += varStart[g];
        conStart[g + 1] += conStart[g];
    }
    std::vector<int> groupVars(n), groupCons(constraints_.size());
    {
        std::vector<std::size_t> fill(varStart.begin(), varStart.end() - 1);
        for (int r : order_) groupVars[fill[static_cast<std::size_t>(find(r))]++] = r;
        fill.assign(conStart.begin(), conStart.end() - 1);
        for (std::size_t c = 0; c < constraints_.size(); ++c)
            groupCons[fill[static_cast<std::size_t>(find(constraints_[c].left))]++] = static_cast<int>(c);
    }

    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = segments_[i].pos;
    blockOf_.assign(n, -1);
    offset_.assign(n, 0);
    localRank_.assign(n, -1);
    std::size_t work = 0; // segments placed since the last question to keepGoing
    std::vector<int> vars, cons;
    std::vector<double> gaps;
    for (std::size_t g = 0; g < n; ++g) {
        if (conStart[g] == conStart[g + 1]) continue;
        work += (varStart[g + 1] - varStart[g]) + (conStart[g + 1] - conStart[g]);
        if (work >= kCheckEvery) {
            work = 0;
            if (!keepGoing(static_cast<double>(g) / static_cast<double>(n))) return false;
        }
        vars.assign(groupVars.begin() + static_cast<std::ptrdiff_t>(varStart[g]),
                    groupVars.begin() + static_cast<std::ptrdiff_t>(varStart[g + 1]));
        cons.assign(groupCons.begin() + static_cast<std::ptrdiff_t>(conStart[g]),
                    groupCons.begin() + static_cast<std::ptrdiff_t>(conStart[g + 1]));
        reorder(vars, cons);
        gaps.clear();
        for (int c : cons) gaps.push_back(constraints_[static_cast<std::size_t>(c)].gap);
        // A group whose placement gave up so many separations (more than one per kSqueezeOneIn of
        // its segments) that far, leaving segments (nearly) on top of each other or turned round, fills
        // an overfull channel: it is placed again with its blocks squeezed where too wide. Where fewer
        // are given up, the repair moves those apart and the rest keep the full distance. On the first
        // pass over a direction its segments still lie where the search put them, many on one line:
        // groups there give up separations that later passes keep, while a squeezed block keeps its
        // routes closer than the distance on those passes too, so there only a group that gives up
        // more separations than it has segments is squeezed.
        const std::size_t oneIn = first_ ? kFirstSqueezeOneIn : kSqueezeOneIn;
        if (place(vars, cons, x, false) * oneIn > vars.size()) {
            for (std::size_t c = 0; c < cons.size(); ++c) constraints_[static_cast<std::size_t>(cons[c])].gap = gaps[c];
            place(vars, cons, x, true);
        }
    }
    for (std::size_t i = 0; i < n; ++i) x[i] = std::clamp(x[i], segments_[i].minPos, segments_[i].maxPos);
    if (!repairOverlaps(x, keepGoing)) return false;
    apply(x);
    return true;
}

} // namespace Avoid::detail::nudging
