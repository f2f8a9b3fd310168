// A nudging pass's order within a group of segments, looked at again before the group is placed: segments
// on different lines whose routes ask for the other order change sides where the group keeps its room,
// and the chain of separations too long for the free ranges is broken where that makes no crossing.
#include <algorithm>
#include <cmath>
#include <utility>

#include "NudgePass.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr int kNever = 1 << 20;                      // the cost of turning facing turns round
constexpr std::size_t kFitMoves = 16;                // moves tried, per group, to break chains too long for the room
constexpr int kMaxFitCost = 0;                       // crossings a move that breaks a chain may add
constexpr std::size_t kReorderStepsPerSegment = 200; // steps the room may take in a pass, per segment
constexpr std::size_t kReorderSteps = 100000;        // and beyond those, in any pass

} // namespace

// Crossings that putting b before a adds where a comes first: per end of the stretch they share, one
// where their routes part with a on the smaller side, minus one where with b. Facing turns keep the
// facing order.
int Pass::swapCost(int a, int b) const {
    // The cost for b before a is the opposite: one entry per pair, kept for the pass.
    if (a > b) return -swapCost(b, a);
    const std::uint64_t key = PairTable::key(a, b);
    if (const int *known = swapCosts_.find(key)) return *known;
    int cost;
    if (const int facing = facingOrder(a, b)) {
        cost = facing > 0 ? kNever : -kNever;
    } else {
        const Wish w = wish(a, b);
        cost = (w.forward > 0) + (w.backward > 0) - (w.forward < 0) - (w.backward < 0);
    }
    swapCosts_.insert(key, cost);
    return cost;
}

// The crossings that moving the segment at place from to place to (past the one there) adds: it turns
// round with every segment it passes that it overlaps.
int Pass::moveCost(const std::vector<int> &order, std::size_t from, std::size_t to) const {
    const int mover = order[from];
    const Segment &m = segments_[static_cast<std::size_t>(mover)];
    int cost = 0;
    const std::size_t first = std::min(from, to), last = std::max(from, to);
    for (std::size_t c = first; c <= last && std::abs(cost) < kNever; ++c) {
        if (c == from) continue;
        const Segment &o = segments_[static_cast<std::size_t>(order[c])];
        if (o.lo > m.hi || m.lo > o.hi) continue;
        cost += from > to ? swapCost(order[c], mover) : swapCost(mover, order[c]);
    }
    return cost;
}

// The cheaper, by the crossings it adds, of moving the segment at place i before the one at j (j < i)
// and moving that one after it; from and to describe it.
int Pass::cheaperMove(const std::vector<int> &order, std::size_t j, std::size_t i, std::size_t &from,
                      std::size_t &to) const {
    const int early = moveCost(order, i, j), late = moveCost(order, j, i);
    from = early <= late ? i : j;
    to = early <= late ? j : i;
    return std::min(early, late);
}

// The separations of a group in the order vars: cons is made again.
void Pass::remakeConstraints(const std::vector<int> &vars, std::vector<int> &cons) {
    cons.clear();
    for (std::size_t i = 0; i < vars.size(); ++i) localRank_[static_cast<std::size_t>(vars[i])] = static_cast<int>(i);
    sweepConstraints(vars, localRank_, &cons);
}

// Looks at a group's order again (cons holds its separations in the order vars). Neighbours on
// different lines, whose order follows their places, and whose routes part the other way round at both
// ends of the stretch they share (or at one, the other telling nothing), cross there: one of them
// moves past the other, and past the segments between them that it overlaps, where that takes
// crossings away and leaves the group no less room (uncross()). Then, while some segment has no place,
// the chain of separations that leaves it none is broken where that adds no crossing (fit()). The work
// of a pass is bounded in proportion to its segments. True when vars changed; cons is then made again.
bool Pass::reorder(std::vector<int> &vars, std::vector<int> &cons) {
    const std::size_t n = vars.size();
    if (n < 2) return false;
    if (reorderSteps_ == 0) reorderSteps_ = kReorderStepsPerSegment * segments_.size() + kReorderSteps;
    if (room_.work() > reorderSteps_) return false;
    links_.clear();
    for (int c : cons) {
        const Constraint &k = constraints_[static_cast<std::size_t>(c)];
        if (segments_[static_cast<std::size_t>(k.left)].pos != segments_[static_cast<std::size_t>(k.right)].pos &&
            swapCost(k.left, k.right) < 0)
            links_.emplace_back(k.left, k.right);
    }
    if (links_.empty()) {
        // Without such links only a group whose chain of separations may be longer than its narrowest
        // free range is looked at.
        double narrowest = HUGE_VAL;
        for (int v : vars) {
            const Segment &s = segments_[static_cast<std::size_t>(v)];
            narrowest = std::min(narrowest, s.fixed ? 0.0 : s.maxPos - s.minPos);
        }
        if (static_cast<double>(n - 1) * in_.distance <= narrowest) return false;
    }
    room_.reset(vars);
    bool changed = !links_.empty() && uncross(links_);
    if (room_.overshoot() > kEps) changed = fit() || changed;
    if (!changed) return false;
    vars = room_.order();
    remakeConstraints(vars, cons);
    return true;
}

// The moves that take crossings away, over the links (pairs of segments, the first one placed before the
// second) of the group in room_; true when one was made.
bool Pass::uncross(const std::vector<std::pair<int, int>> &links) {
    const std::vector<int> &order = room_.order();
    bool changed = false;
    for (const auto &[a, b] : links) {
        const std::size_t j = room_.placeOf(a), i = room_.placeOf(b);
        if (j > i) continue; // an earlier move turned them round already
        if (room_.work() > reorderSteps_) break;
        std::size_t from, to;
        if (cheaperMove(order, j, i, from, to) >= 0) continue;
        const double before = room_.overshoot();
        room_.move(from, to);
        if (room_.overshoot() > before + kEps)
            room_.undo();
        else
            changed = true;
    }
    return changed;
}

// The moves that break the chain through the segment with least room, in the group in room_: of the
// chain's links, the move that adds fewest crossings (and none) and leaves more room; true when one was
// made.
bool Pass::fit() {
    const std::vector<int> &order = room_.order();
    bool changed = false;
    struct Move {
        int cost;
        std::size_t from, to;
    };
    std::vector<Move> moves;
    for (std::size_t tries = 0; room_.overshoot() > kEps && tries < kFitMoves && room_.work() <= reorderSteps_;) {
        const int tightest = room_.tightest();
        if (tightest < 0) break;
        moves.clear();
        auto consider = [&](int u, int v) {
            std::size_t from, to;
            const int cost = cheaperMove(order, room_.placeOf(u), room_.placeOf(v), from, to);
            if (cost <= kMaxFitCost) moves.push_back({cost, from, to});
        };
        for (int v = tightest, u; (u = room_.pushedFromBelowBy(v)) >= 0; v = u) consider(u, v);
        for (int v = tightest, u; (u = room_.pushedFromAboveBy(v)) >= 0; v = u) consider(v, u);
        std::stable_sort(moves.begin(), moves.end(), [](const Move &a, const Move &b) { return a.cost < b.cost; });
        bool improved = false;
        for (const Move &m : moves) {
            if (++tries > kFitMoves) break;
            const double before = room_.overshoot();
            room_.move(m.from, m.to);
            if (room_.overshoot() < before - kEps) {
                improved = changed = true;
                break;
            }
            room_.undo();
        }
        if (!improved) break;
    }
    return changed;
}

} // namespace Avoid::detail::nudging
