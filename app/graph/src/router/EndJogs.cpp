// End jogs: end segments of unrelated routes left on one line step aside, and middle segments left on one
// line between two boxes take a step between them.
#include <algorithm>

#include "EndJogs.hpp"
#include "PathSearch.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr std::size_t kStepEdges = 64; // box edges beside a segment beyond which no step is tried

} // namespace

bool EndJogs::run(const std::function<bool(double)> &keepGoing) {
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

void EndJogs::index(int route, bool add) {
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

// Whether a segment would lie on top of a segment of a route unrelated to route (or of route
// itself, other than the segments it replaces).
bool EndJogs::overlapsOthers(int route, const Point &a, const Point &b) const {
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

// Whether a segment would run beside a segment of a route unrelated to route, overlapping it along,
// closer than the nudging distance (on top of it included).
bool EndJogs::nearOthers(int route, const Point &a, const Point &b) const {
    if (!vertical(a, b) && !horizontal(a, b)) return false;
    const LineKey line = keyOf(a, b);
    const Piece me = pieceOf(route, a, b);
    for (auto it = lines_.lower_bound({line.first, line.second - in_.distance + kEps});
         it != lines_.end() && it->first.first == line.first && it->first.second < line.second + in_.distance - kEps;
         ++it) {
        for (const Piece &o : it->second) {
            if (o.route == route || related(o.route, route)) continue;
            if (me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
        }
    }
    return false;
}

// Whether a segment runs through the inside of a buffered box.
bool EndJogs::entersObstacle(const Point &a, const Point &b) const {
    const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    for (const Box &o : *in_.obstacles)
        if (x0 < o.x1 - kEps && x1 > o.x0 + kEps && y0 < o.y1 - kEps && y1 > o.y0 + kEps) return true;
    return false;
}

// Pairs of routes with a segment (an end segment when endsOnly) on top of one of the other.
std::vector<std::pair<int, int>> EndJogs::overlapping(bool endsOnly) const {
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
                if (o.route > static_cast<int>(r) && !related(o.route, static_cast<int>(r)) && me.lo < o.hi - kEps &&
                    o.lo < me.hi - kEps)
                    out.emplace_back(static_cast<int>(r), o.route);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool EndJogs::stillOverlapping(int a, int b) const {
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
bool EndJogs::jog(int a, int b) {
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
bool EndJogs::endOnRoute(const std::vector<Point> &route, int b) const {
    auto found = lines_.find(keyOf(route[0], route[1]));
    if (found == lines_.end()) return false;
    const Piece me = pieceOf(-1, route[0], route[1]);
    for (const Piece &o : found->second)
        if (o.route == b && me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
    return false;
}

// Replaces a middle segment of route a that lies on one of route b by two parts on either
// side of its line, joined by a short step where no box holds the line on either side.
bool EndJogs::step(int a, int b) {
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
            // Parts half or a quarter of the distance off the line first; one and a half distances off
            // where routes beside leave no room nearer.
            for (double first : {-d * 0.5, d * 0.5, 0.0, -d * 0.25, d * 0.25, -d * 1.5, d * 1.5}) {
                for (double second : {d * 0.5, -d * 0.5, 0.0, d * 0.25, -d * 0.25, d * 1.5, -d * 1.5}) {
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
bool EndJogs::soundStep(int a, const std::vector<Point> &candidate, std::size_t k) const {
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
bool EndJogs::segmentOnRoute(const Point &p, const Point &q, int b) const {
    auto found = lines_.find(keyOf(p, q));
    if (found == lines_.end()) return false;
    const Piece me = pieceOf(-1, p, q);
    for (const Piece &o : found->second)
        if (o.route == b && me.lo < o.hi - kEps && o.lo < me.hi - kEps) return true;
    return false;
}

// route: pin p, turn t, then next. The end leaves p along its line, past the pin's buffered
// box, steps aside by delta and runs on to the turn, which moves by delta along itself. Of the
// steps that keep clear of boxes and of unrelated routes, the first whose new pieces also keep the
// nudging distance from unrelated routes beside them is taken, else the first.
bool EndJogs::stepAside(int a, const std::vector<Point> &route, std::vector<Point> &out) const {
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
    const double turnFrom = along ? t.y : t.x, turnTo = along ? next.y : next.x;
    auto at = [&](double u, double v) { return along ? Point(u, v) : Point(v, u); };
    const double line = along ? p.y : p.x;
    bool found = false;
    for (double beyond : {d * 0.5, d, d * 1.5}) {
        const double step = exit + direction * beyond;
        if ((to - step) * direction <= d * 0.5) break; // no room before the turn
        for (double delta : {d, -d, d * 0.5, -d * 0.5, d * 1.5, -d * 1.5, d * 2, -d * 2}) {
            // The turn keeps its direction: it may grow, or shrink but not vanish.
            const double newTurn = turnFrom + delta;
            if ((turnTo - newTurn) * (turnTo - turnFrom) <= 0) continue;
            const Point q = at(step, line), q2 = at(step, line + delta), t2 = at(to, line + delta);
            std::vector<Point> candidate = {p, q, q2, t2};
            candidate.insert(candidate.end(), route.begin() + 2, route.end());
            bool ok = true, clear = true;
            for (std::size_t k = 1; k <= 3 && ok; ++k) { // q-q2, q2-t2, t2-next
                const Point &u = candidate[k], &v = candidate[k + 1];
                // The turn lies where it did but for its end at t2: only a part it grows by may enter a
                // box (it may be the route's last segment, which runs into its own pin's buffered box).
                const bool enters =
                    k < 3 ? entersObstacle(u, v) : delta * (turnTo - turnFrom) < 0 && entersObstacle(t2, t);
                ok = !enters && !overlapsOthers(a, u, v);
                clear = clear && !nearOthers(a, u, v);
            }
            // The stub left on the old line must not lie on the other route any more.
            ok = ok && !overlapsOthers(a, p, q);
            if (!ok || (found && !clear)) continue;
            if (!found || clear) {
                out = std::move(candidate);
                simplifyRoute(out);
                found = true;
            }
            if (clear) return true;
        }
    }
    return found;
}

} // namespace Avoid::detail::nudging
