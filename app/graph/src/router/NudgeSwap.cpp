// The nudging's last step over a direction: two segments of a channel whose routes cross each other
// beside them trade places where that takes crossings away and brings no route closer to another.
#include "NudgeSwap.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "NudgePass.hpp"
#include "PairTable.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr double kSwapReach = 8;          // distances apart beyond which two segments do not trade places
constexpr std::size_t kSwapPartners = 16; // segments, nearest first, a segment may trade places with
constexpr std::size_t kSwapCheckEvery = 4096;

// What the pieces of the routes a trade moves meet: proper crossings, touches and stretches closer
// than the distance beside unrelated routes, and stretches on top of any other route.
struct Tally {
    // A stretch of unrelated routes r and s closer than the distance (on top of each other at gap 0).
    void add(int r, int s, double gap, double distance) {
        if (gap > 0) {
            ++near;
            shortfall += distance - gap;
        }
        close.emplace_back(PairTable::key(std::min(r, s), std::max(r, s)), gap);
    }
    // Whether every stretch closer than the distance here runs between routes that ran at least as
    // close before.
    bool noCloserThan(Tally &before) {
        std::sort(before.close.begin(), before.close.end());
        for (const auto &[routes, gap] : close) {
            auto at = std::lower_bound(before.close.begin(), before.close.end(), std::make_pair(routes, -HUGE_VAL));
            if (at == before.close.end() || at->first != routes || at->second > gap + kEps) return false;
        }
        return true;
    }
    int crossings = 0, touches = 0, near = 0, onTop = 0;
    double shortfall = 0; // of the distance, over the stretches closer than it
    // Per stretch closer than the distance: its two routes (the smaller first) and how far apart.
    std::vector<std::pair<std::uint64_t, double>> close;
};

} // namespace

RouteCells::RouteCells(const std::vector<std::vector<Point>> &routes, double cell) : routes_(routes), cell_(cell) {
    start_.resize(routes.size() + 1, 0);
    for (std::size_t r = 0; r < routes.size(); ++r)
        start_[r + 1] = start_[r] + static_cast<int>(routes[r].size() > 1 ? routes[r].size() - 1 : 0);
    routeOf_.resize(static_cast<std::size_t>(start_.back()));
    for (std::size_t r = 0; r < routes.size(); ++r)
        std::fill(routeOf_.begin() + start_[r], routeOf_.begin() + start_[r + 1], static_cast<int>(r));
    stamp_.assign(routeOf_.size(), 0u);
    cells_[0].reserve(routeOf_.size());
    cells_[1].reserve(routeOf_.size());
    for (int v = 0; v < start_.back(); ++v) add(v);
}

const Point &RouteCells::from(int id) const {
    const int r = routeOf(id);
    return routes_[static_cast<std::size_t>(r)][static_cast<std::size_t>(id - start_[static_cast<std::size_t>(r)])];
}

const Point &RouteCells::to(int id) const {
    const int r = routeOf(id);
    return routes_[static_cast<std::size_t>(r)][static_cast<std::size_t>(id - start_[static_cast<std::size_t>(r)] + 1)];
}

void RouteCells::place(int id, bool add) {
    const Point &a = from(id), &b = to(id);
    auto &cells = cells_[a.x == b.x ? 1 : 0];
    for (std::int64_t cx = cellOf(std::min(a.x, b.x)), lastX = cellOf(std::max(a.x, b.x)); cx <= lastX; ++cx) {
        for (std::int64_t cy = cellOf(std::min(a.y, b.y)), lastY = cellOf(std::max(a.y, b.y)); cy <= lastY; ++cy) {
            auto &list = cells[key(cx, cy)];
            if (add) {
                list.push_back(id);
            } else {
                auto at = std::find(list.begin(), list.end(), id);
                if (at != list.end()) {
                    *at = list.back();
                    list.pop_back();
                }
            }
        }
    }
}

// Segments beside each other across this direction, a few distances apart at most and sharing some of
// their extent, whose routes cross each other at the pieces joining them, trade places: each moves to
// the other's place within its free range, the pieces joining it lengthen or shorten. A trade is kept
// where the moved pieces then cross fewer routes and touch, run on top of or closer than the distance
// beside none they did not before.
bool Pass::swapCrossings(RouteCells &cells, const std::function<bool(double)> &keepGoing) {
    collect();
    if (segments_.empty()) return true;
    computeBounds();
    const double distance = in_.distance;
    if (distance <= 0) return true;
    std::vector<int> movable;
    for (std::size_t i = 0; i < segments_.size(); ++i)
        if (!segments_[i].fixed) movable.push_back(static_cast<int>(i));
    std::sort(movable.begin(), movable.end(), [&](int a, int b) {
        const Segment &sa = segments_[static_cast<std::size_t>(a)], &sb = segments_[static_cast<std::size_t>(b)];
        return sa.pos != sb.pos ? sa.pos < sb.pos : a < b;
    });
    auto related = [&](int a, int b) { return a == b || shareEndRoutes(in_, a, b); };
    struct Piece {
        Point a, b;
        int route;
        unsigned reach = 0; // of a segment met: bit k set where it reaches piece k's changed box
    };
    // What piece p meets of piece q (of another route).
    auto meet = [&](const Piece &p, const Piece &q, Tally &t) {
        Point a = p.a, b = p.b, c = q.a, d = q.b;
        if ((a.x == b.x && a.y == b.y) || (c.x == d.x && c.y == d.y)) return;
        const bool pv = a.x == b.x, qv = c.x == d.x;
        if (pv != qv) {
            if (pv) std::swap(a, c), std::swap(b, d); // a-b horizontal, c-d vertical
            const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
            const double y0 = std::min(c.y, d.y), y1 = std::max(c.y, d.y);
            if (c.x < x0 || c.x > x1 || a.y < y0 || a.y > y1) return;
            if (c.x > x0 && c.x < x1 && a.y > y0 && a.y < y1)
                ++t.crossings;
            else if (!related(p.route, q.route))
                ++t.touches;
            return;
        }
        const double gap = pv ? std::fabs(a.x - c.x) : std::fabs(a.y - c.y);
        if (gap >= distance - kEps) return;
        const double lo =
            std::max(pv ? std::min(a.y, b.y) : std::min(a.x, b.x), pv ? std::min(c.y, d.y) : std::min(c.x, d.x));
        const double hi =
            std::min(pv ? std::max(a.y, b.y) : std::max(a.x, b.x), pv ? std::max(c.y, d.y) : std::max(c.x, d.x));
        if (hi - lo > kEps) {
            if (gap < kEps) ++t.onTop;
            if (!related(p.route, q.route)) t.add(p.route, q.route, gap < kEps ? 0.0 : gap, distance);
        } else if (gap < kEps && hi - lo > -kEps && !related(p.route, q.route)) {
            ++t.touches;
        }
    };
    int pieces[6];
    Piece now[6], traded[6];
    auto isPiece = [&](int id) { return std::find(pieces, pieces + 6, id) != pieces + 6; };
    auto pieceOf = [&](int id) { return Piece{cells.from(id), cells.to(id), cells.routeOf(id)}; };
    // A trade changes the pieces only within the band each moved segment sweeps (with the pieces
    // joining it, which lengthen or shorten across it). Per piece, the box its changed part lies in,
    // widened by the distance: what it meets outside is the same before and after the trade.
    struct Area {
        double x0, y0, x1, y1;
    } changed[6];
    std::vector<int> aroundIds;
    std::vector<Piece> around;
    // Segments of this direction by place across (trades swap two of them, which keeps the order).
    std::vector<int> line(segments_.size());
    std::iota(line.begin(), line.end(), 0);
    std::sort(line.begin(), line.end(), [&](int a, int b) {
        const Segment &sa = segments_[static_cast<std::size_t>(a)], &sb = segments_[static_cast<std::size_t>(b)];
        return sa.pos != sb.pos ? sa.pos < sb.pos : a < b;
    });
    std::vector<std::size_t> placeInLine(segments_.size());
    for (std::size_t k = 0; k < line.size(); ++k) placeInLine[static_cast<std::size_t>(line[k])] = k;
    auto gather = [&](const Segment &a, const Segment &b, bool across) {
        aroundIds.clear();
        const double from = std::min(a.pos, b.pos) - distance, to = std::max(a.pos, b.pos) + distance;
        const double lo = std::min(a.lo, b.lo) - distance, hi = std::max(a.hi, b.hi) + distance;
        // Of this direction: those within the distance of the band the two sweep, along them.
        auto first = std::lower_bound(line.begin(), line.end(), from, [&](int v, double at) {
            return segments_[static_cast<std::size_t>(v)].pos < at;
        });
        for (auto it = first; it != line.end(); ++it) {
            const Segment &q = segments_[static_cast<std::size_t>(*it)];
            if (q.pos > to) break;
            if (q.hi < lo || q.lo > hi) continue;
            const int id = cells.id(q.route, q.index);
            if (!isPiece(id)) aroundIds.push_back(id);
        }
        // Of the other direction: those the box of the band reaches, which holds every changed piece's
        // box (each segment is met once: the two directions keep apart).
        const double x0 = axis_.vertical ? from : lo, x1 = axis_.vertical ? to : hi;
        const double y0 = axis_.vertical ? lo : from, y1 = axis_.vertical ? hi : to;
        if (across)
            cells.near(!axis_.vertical, x0, y0, x1, y1, [&](int q) {
                if (isPiece(q)) return;
                const Point &u = cells.from(q), &v = cells.to(q);
                for (const Area &c : changed) {
                    if (std::max(u.x, v.x) < c.x0 || std::min(u.x, v.x) > c.x1 || std::max(u.y, v.y) < c.y0 ||
                        std::min(u.y, v.y) > c.y1)
                        continue;
                    aroundIds.push_back(q);
                    return;
                }
            });
        around.clear();
        for (int q : aroundIds) {
            Piece piece = pieceOf(q);
            const double qx0 = std::min(piece.a.x, piece.b.x), qx1 = std::max(piece.a.x, piece.b.x);
            const double qy0 = std::min(piece.a.y, piece.b.y), qy1 = std::max(piece.a.y, piece.b.y);
            for (int k = 0; k < 6; ++k) {
                const Area &c = changed[k];
                if (qx1 >= c.x0 && qx0 <= c.x1 && qy1 >= c.y0 && qy0 <= c.y1 && piece.route != now[k].route)
                    piece.reach |= 1u << k;
            }
            if (piece.reach != 0) around.push_back(piece);
        }
    };
    auto tallyLocal = [&](const Piece *ps) {
        Tally t;
        for (int k = 0; k < 3; ++k)
            for (int l = 3; l < 6; ++l) meet(ps[k], ps[l], t);
        return t;
    };
    // What the pieces ps meet; stops early once it holds more touches, stretches on top or closer
    // stretches than bound (which only grow).
    auto tally = [&](const Piece *ps, const Tally *bound) {
        Tally t = tallyLocal(ps);
        for (const Piece &q : around) {
            for (unsigned m = q.reach; m != 0; m &= m - 1) meet(ps[__builtin_ctz(m)], q, t);
            if (bound != nullptr && (t.touches > bound->touches || t.onTop > bound->onTop || t.near > bound->near))
                break;
        }
        return t;
    };
    auto setPieces = [&](const Segment &a, const Segment &b) {
        for (int k = 0; k < 3; ++k) {
            pieces[k] = cells.id(a.route, a.index - 1 + k);
            pieces[3 + k] = cells.id(b.route, b.index - 1 + k);
        }
        for (int k = 0; k < 6; ++k) now[k] = traded[k] = pieceOf(pieces[k]);
        // Points index and index + 1 of each segment take the other's place: the end of the piece
        // before it, both ends of its own, the start of the one after it.
        auto set = [&](Piece *ps, double p) {
            for (Point *pt : {&ps[0].b, &ps[1].a, &ps[1].b, &ps[2].a}) (axis_.vertical ? pt->x : pt->y) = p;
        };
        set(traded, b.pos);
        set(traded + 3, a.pos);
        for (int k = 0; k < 6; ++k) {
            // The moved segment's whole sweep; of the pieces joining it, the stretch across the sweep.
            const Segment &s = k < 3 ? a : b;
            const double lo = k == 1 || k == 4 ? s.lo : axis_.along(k % 3 == 0 ? now[k].b : now[k].a);
            const double hi = k == 1 || k == 4 ? s.hi : lo;
            const double from = std::min(a.pos, b.pos), to = std::max(a.pos, b.pos);
            changed[k] = axis_.vertical ? Area{from - distance, lo - distance, to + distance, hi + distance}
                                        : Area{lo - distance, from - distance, hi + distance, to + distance};
        }
    };
    auto moveTo = [&](Segment &s, double p) {
        auto &pts = routes_[static_cast<std::size_t>(s.route)];
        for (int k : {s.index, s.index + 1})
            (axis_.vertical ? pts[static_cast<std::size_t>(k)].x : pts[static_cast<std::size_t>(k)].y) = p;
        s.pos = p;
    };
    std::size_t work = 0;
    for (std::size_t i = 0; i < movable.size(); ++i) {
        std::size_t partners = 0;
        for (std::size_t j = i + 1; j < movable.size() && partners < kSwapPartners; ++j) {
            Segment &a = segments_[static_cast<std::size_t>(movable[i])];
            Segment &b = segments_[static_cast<std::size_t>(movable[j])];
            if (b.pos - a.pos > kSwapReach * distance) break;
            if (a.route == b.route || b.hi <= a.lo || a.hi <= b.lo || a.pos == b.pos) continue;
            ++partners;
            if (b.pos < a.minPos || b.pos > a.maxPos || a.pos < b.minPos || a.pos > b.maxPos) continue;
            // A piece joining one crosses the other only where it joins inside the other's extent.
            auto inside = [](double v, const Segment &s) { return v > s.lo && v < s.hi; };
            if (!inside(a.lo, b) && !inside(a.hi, b) && !inside(b.lo, a) && !inside(b.hi, a)) continue;
            setPieces(a, b);
            // Only a trade that takes away a crossing of the two routes beside them is looked at further.
            {
                const Tally was = tallyLocal(now), will = tallyLocal(traded);
                if (will.crossings >= was.crossings) continue;
                if (will.touches > was.touches || will.onTop > was.onTop || will.near > was.near) continue;
            }
            if (++work % kSwapCheckEvery == 0 &&
                !keepGoing(static_cast<double>(i) / static_cast<double>(movable.size())))
                return false;
            auto spaced = [&](Tally &before, Tally &after) {
                return after.touches <= before.touches && after.near <= before.near &&
                       after.shortfall <= before.shortfall + kEps && after.onTop <= before.onTop &&
                       after.noCloserThan(before);
            };
            // The segments of this direction beside them first: most trades that bring routes closer
            // do it there, and few segments are met.
            gather(a, b, false);
            {
                Tally before = tally(now, nullptr), after = tally(traded, &before);
                if (!spaced(before, after)) continue;
            }
            gather(a, b, true);
            Tally before = tally(now, nullptr), after = tally(traded, &before);
            if (after.crossings < before.crossings && spaced(before, after)) {
                for (int p : pieces) cells.remove(p);
                const double pa = a.pos;
                moveTo(a, b.pos);
                moveTo(b, pa);
                for (int p : pieces) cells.add(p);
                std::swap(line[placeInLine[static_cast<std::size_t>(movable[i])]],
                          line[placeInLine[static_cast<std::size_t>(movable[j])]]);
                std::swap(placeInLine[static_cast<std::size_t>(movable[i])],
                          placeInLine[static_cast<std::size_t>(movable[j])]);
            }
        }
    }
    return true;
}

} // namespace Avoid::detail::nudging
