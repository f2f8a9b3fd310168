// Orthogonal path search over the visibility graph: cost is length plus a penalty for every bend.
#include "PathSearch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace Avoid::detail {
namespace {

// Fewest bends from travelling in direction d to arriving in direction f at a target whose offset
// has the given signs, with segments of any length (zero included): a lower bound on real routes.
struct BendTable {
    // Indexed by travel direction, arrival direction, and the signs of dx and dy as sign3 gives
    // them: 0 negative, 1 zero, 2 positive. A positive dy lies to the south.
    int value[4][4][3][3];
    BendTable() {
        for (int d = 0; d < 4; ++d) {
            for (int f = 0; f < 4; ++f) {
                for (int sx = 0; sx < 3; ++sx) {
                    for (int sy = 0; sy < 3; ++sy) {
                        // One bit per direction the route must use at some point to cover the
                        // offset; a zero offset asks for none.
                        unsigned need = 0;
                        if (sx == 2) need |= 1u << kEast;
                        if (sx == 0) need |= 1u << kWest;
                        if (sy == 2) need |= 1u << kSouth;
                        if (sy == 0) need |= 1u << kNorth;
                        value[d][f][sx][sy] = search(d, f, need);
                    }
                }
            }
        }
    }
    // Returns the first depth at which the route travels in direction f and has used the needed
    // directions. Travelling and arriving east takes 0 bends for a target straight ahead, 2 for
    // one due north (east, north, east) and 4 for one straight behind (east, north, west, north,
    // east).
    static int search(int d, int f, unsigned need) {
        // Breadth-first over (direction, directions used).
        std::array<int, 64> depth;
        depth.fill(-1);
        // A state enters the queue at most once, when its depth is set, so 64 places suffice
        // without wrapping round.
        std::array<int, 64> queue{};
        int head = 0, tail = 0;
        // A state packs the direction above a four-bit mask of directions used. The starting
        // direction counts as used, which makes a target straight ahead free of bends.
        int start = d * 16 + static_cast<int>(1u << d);
        depth[static_cast<std::size_t>(start)] = 0;
        queue[static_cast<std::size_t>(tail++)] = start;
        while (head < tail) {
            int s = queue[static_cast<std::size_t>(head++)];
            int dir = s / 16;
            unsigned used = static_cast<unsigned>(s % 16);
            if (dir == f && (used & need) == need) return depth[static_cast<std::size_t>(s)];
            for (int turn : {1, 3}) {
                int nd = (dir + turn) & 3;
                int ns = nd * 16 + static_cast<int>(used | (1u << nd));
                if (depth[static_cast<std::size_t>(ns)] < 0) {
                    depth[static_cast<std::size_t>(ns)] = depth[static_cast<std::size_t>(s)] + 1;
                    queue[static_cast<std::size_t>(tail++)] = ns;
                }
            }
        }
        return 4;
    }
};

// Filled during static initialisation and only read afterwards, so searches on different threads
// can share it.
const BendTable kBends;

// Expansions after which findRoute raises the weight of the remaining estimate from 1 to
// kGreedyWeight.
constexpr std::size_t kSearchBudget = 2000;
constexpr double kGreedyWeight = 1.1;
// kMaxExpansions must stay a multiple of this, since the limit is tested only when this count
// comes round: 2^21 is 512 times 4096.
constexpr std::size_t kCheckEvery = 4096; // expansions between two questions to keepSearching

int sign3(double v) { return v > 0 ? 2 : (v < 0 ? 0 : 1); }

} // namespace

// At least one slot is requested because calloc may return null for a size of zero, which would
// look like a failed allocation.
SearchScratch::SearchScratch(std::size_t vertices)
    : slots_(static_cast<Slot *>(std::calloc(std::max<std::size_t>(1, vertices * 4), sizeof(Slot)))),
      size_(vertices * 4) {
    if (slots_ == nullptr) throw std::bad_alloc();
}

SearchScratch::~SearchScratch() { std::free(slots_); }

// The scratch must have been sized for at least this graph's vertices, as states (vertex * 4 +
// direction) index its slots unchecked. The route stays empty unless the outcome is found.
SearchOutcome findRoute(const VisibilityGraph &graph, const std::vector<RouteEnd> &sources,
                        const std::vector<RouteEnd> &targets, double penalty, SearchScratch &s,
                        const std::function<bool()> &keepSearching, std::vector<Point> &route) {
    route.clear();
    if (sources.empty() || targets.empty()) return SearchOutcome::none;
    // A new stamp makes the slots of earlier searches count as unreached without clearing them.
    // The stamp has 30 bits above the two for how; when they run out, the tags are zeroed and
    // counting restarts at 1, as 0 means never reached.
    if (++s.current_ == (1u << 30)) {
        for (std::size_t i = 0; i < s.size_; ++i) s.slots_[i].tag = 0;
        s.current_ = 1;
    }
    const std::uint32_t now = s.current_;
    constexpr std::uint32_t kFromSource = 3; // how codes 0, 1 and 2 are reached: turns 0, 1 and 3
    const auto stateCount = static_cast<std::int32_t>(graph.size() * 4);
    std::vector<float> finalCost(targets.size(), std::numeric_limits<float>::infinity());
    std::vector<std::int32_t> finalParent(targets.size(), -1);

    // Lower bound on the cost still to come, taken over the targets. With penalty 50, travelling
    // east towards a target entered eastwards at dx 30, dy 10 with stub 5, two bends are needed:
    // 30 + 10 + 100 + 5 = 145.
    auto heuristic = [&](int v, int d) {
        double best = std::numeric_limits<double>::infinity();
        for (const RouteEnd &t : targets) {
            const auto &a = graph.vertices[static_cast<std::size_t>(t.vertex)];
            const auto &b = graph.vertices[static_cast<std::size_t>(v)];
            double dx = a.x - b.x;
            double dy = a.y - b.y;
            int bends = kBends.value[d][opposite(t.direction)][sign3(dx)][sign3(dy)];
            best = std::min(best, std::fabs(dx) + std::fabs(dy) + penalty * bends + t.stub);
        }
        return best;
    };
    // The standard heap keeps its greatest item on top, so the comparison on f is reversed. On
    // equal f the larger g wins, which favours states nearer the end and lets a finished route,
    // whose f equals its g, beat open states.
    auto less = [](const SearchScratch::Item &a, const SearchScratch::Item &b) {
        return a.f != b.f ? a.f > b.f : a.g < b.g;
    };
    auto push = [&](std::int32_t state, double g, double h) {
        s.heap_.push_back({static_cast<float>(g + h), static_cast<float>(g), state});
        std::push_heap(s.heap_.begin(), s.heap_.end(), less);
    };
    // Arriving at a target's vertex moving in direction d: the cost of finishing there.
    auto reachTargets = [&](int v, int d, double g, std::int32_t from) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const RouteEnd &t = targets[i];
            if (t.vertex != v) continue;
            // The last stretch runs from the vertex to the pin, against the target's direction.
            // Moving that way costs no bend, moving across it costs one, and moving directly away
            // from the pin would need a reversal, so it is skipped.
            int arrive = opposite(t.direction);
            double extra;
            if (d == arrive)
                extra = 0;
            else if (d != t.direction)
                extra = penalty;
            else
                continue;
            double total = g + extra + t.stub;
            if (total < finalCost[i]) {
                finalCost[i] = static_cast<float>(total);
                finalParent[i] = from;
                // A finish is queued as a pseudo-state numbered after the real ones instead of
                // ending the search, because a cheaper way may still be open.
                push(stateCount + static_cast<std::int32_t>(i), total, 0);
            }
        }
    };
    double weight = 1.0;
    auto relax = [&](std::int32_t state, double g, std::uint32_t how) {
        SearchScratch::Slot &slot = s.slots_[static_cast<std::size_t>(state)];
        // Both sides are rounded to float, so a cost that merely differs by rounding is not taken
        // for an improvement. A better cost overwrites the slot and pushes a second entry; the
        // older one is dropped when popped.
        if ((slot.tag >> 2) == now && slot.cost <= static_cast<float>(g)) return false;
        slot = {(now << 2) | how, static_cast<float>(g)};
        push(state, g, weight * heuristic(state / 4, state % 4));
        return true;
    };

    s.heap_.clear();
    for (const RouteEnd &src : sources) {
        std::int32_t state = src.vertex * 4 + src.direction;
        if (relax(state, src.stub, kFromSource)) reachTargets(src.vertex, src.direction, src.stub, state);
    }
    std::int32_t goal = -1;
    std::size_t expanded = 0;
    while (!s.heap_.empty()) {
        std::pop_heap(s.heap_.begin(), s.heap_.end(), less);
        SearchScratch::Item item = s.heap_.back();
        s.heap_.pop_back();
        if (item.state >= stateCount) {
            // With the finish on top of the heap, no open entry has a lower estimate, so this
            // target's route is accepted.
            goal = item.state - stateCount;
            break;
        }
        const float stored = s.slots_[static_cast<std::size_t>(item.state)].cost;
        if (stored < item.g) continue; // stale entry
        ++expanded;
        if (expanded % kCheckEvery == 0) {
            if (expanded >= kMaxExpansions) return SearchOutcome::gaveUp;
            if (!keepSearching()) return SearchOutcome::stopped;
        }
        if (expanded == kSearchBudget) {
            // A long search (a route across much of the graph): finish it greedier, with the
            // remaining estimate weighted, so it ends quickly with a route close to the best.
            weight = kGreedyWeight;
            // Entries already queued are rated anew so that they compare fairly with those relax
            // pushes from now on. Finishes keep their f, which is an exact total with nothing left
            // to estimate. The changed values break the heap order, hence the rebuild.
            for (SearchScratch::Item &open : s.heap_) {
                if (open.state < stateCount)
                    open.f = static_cast<float>(open.g + weight * heuristic(open.state / 4, open.state % 4));
            }
            std::make_heap(s.heap_.begin(), s.heap_.end(), less);
        }
        const int v = item.state / 4, d = item.state % 4;
        const double g = stored;
        const VisibilityGraph::Vertex &from = graph.vertices[static_cast<std::size_t>(v)];
        for (std::uint32_t how = 0; how < 3; ++how) {
            // Straight on, then the two turns; going back is never tried. These offsets must match
            // the ones the walk back subtracts.
            const int nd = (d + (how == 0 ? 0 : how == 1 ? 1 : 3)) & 3;
            const std::int32_t u = from.next[nd];
            if (u < 0) continue;
            const VisibilityGraph::Vertex &to = graph.vertices[static_cast<std::size_t>(u)];
            double ng = g + std::fabs(to.x - from.x) + std::fabs(to.y - from.y) + (how ? penalty : 0.0);
            std::int32_t ns = u * 4 + nd;
            if (relax(ns, ng, how)) reachTargets(u, nd, ng, ns);
        }
    }
    if (goal < 0) return SearchOutcome::none;

    const RouteEnd &target = targets[static_cast<std::size_t>(goal)];
    // The route is collected from the target pin back to the source pin and reversed at the end.
    route.push_back(target.pin);
    std::int32_t state = finalParent[static_cast<std::size_t>(goal)];
    std::int32_t last = state;
    while (state >= 0) {
        const int v = state / 4, d = state % 4;
        const VisibilityGraph::Vertex &at = graph.vertices[static_cast<std::size_t>(v)];
        route.emplace_back(at.x, at.y);
        last = state;
        const std::uint32_t how = s.slots_[static_cast<std::size_t>(state)].tag & 3;
        if (how == kFromSource) break;
        // Reached from the neighbour behind, which was travelling straight on or before a turn.
        const int previousDirection = (d - (how == 0 ? 0 : how == 1 ? 1 : 3)) & 3;
        // The walk back stores no parent: it relies on links between neighbours being mutual and
        // on the recorded turn. For d = 0 reached by how 1, the previous direction is (0 - 1) & 3
        // = 3, and 3 + 1 wraps to 0 again.
        state = at.next[opposite(d)] * 4 + previousDirection;
    }
    // The first state belongs to the source whose vertex and direction it has.
    const RouteEnd *source = &sources.front();
    for (const RouteEnd &src : sources) {
        if (src.vertex * 4 + src.direction == last) source = &src;
    }
    route.push_back(source->pin);
    std::reverse(route.begin(), route.end());
    simplifyRoute(route);
    return SearchOutcome::found;
}

// Keeps the output free of straight middle points as it grows: (0,0), (5,0), (9,0), (9,4) becomes
// (0,0), (9,0), (9,4). Coordinates are compared exactly, so nearly straight runs keep their
// points.
void simplifyRoute(std::vector<Point> &route) {
    std::vector<Point> out;
    out.reserve(route.size());
    for (const Point &p : route) {
        if (!out.empty() && out.back() == p) continue;
        while (out.size() >= 2) {
            const Point &a = out[out.size() - 2];
            const Point &b = out.back();
            bool collinear = (a.x == b.x && b.x == p.x) || (a.y == b.y && b.y == p.y);
            if (!collinear) break;
            // Keep a reversal (a route that doubles back on itself) as a bend point.
            bool reverses = (a.x == b.x) ? ((b.y - a.y) * (p.y - b.y) < 0) : ((b.x - a.x) * (p.x - b.x) < 0);
            if (reverses) break;
            out.pop_back();
        }
        out.push_back(p);
    }
    route.swap(out);
}

} // namespace Avoid::detail
