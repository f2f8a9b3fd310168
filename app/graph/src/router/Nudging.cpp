// Nudging: route segments that share a channel are spread apart, in an order that avoids crossings. A
// pass per direction orders and separates the segments, repair passes follow, then end jogs, and last
// segments of a channel trade places where that takes crossings away.
#include "Nudging.hpp"

#include <algorithm>
#include <cmath>

#include "EndJogs.hpp"
#include "NudgePass.hpp"
#include "PathSearch.hpp"

namespace Avoid::detail {
namespace {

constexpr int kNudgeRounds = 3;   // rounds over both directions
constexpr int kRepairRounds = 3;  // final rounds that only move segments left on top of others
constexpr double kSwapCell = 128; // extent of a cell of the trades' index

} // namespace

namespace nudging {

bool Pass::run(const std::function<bool(double)> &keepGoing, bool first) {
    first_ = first;
    collect();
    if (segments_.empty()) return true;
    computeBounds();
    orderFacingEnds();
    orderSharedLines();
    buildConstraints();
    return solve(keepGoing);
}

bool Pass::repair(const std::function<bool(double)> &keepGoing, bool &moved) {
    collect();
    if (segments_.empty()) return true;
    computeBounds();
    std::vector<double> x(segments_.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = segments_[i].pos;
    if (!repairOverlaps(x, keepGoing)) return false;
    // Only segments moved off others ask for another round; moves apart are made again when one runs.
    bool repaired = false;
    for (std::size_t i = 0; i < x.size() && !repaired; ++i) repaired = x[i] != segments_[i].origin;
    bool spaced = false;
    if (!spaceApart(x, keepGoing, spaced)) return false;
    apply(x);
    moved = moved || repaired;
    return true;
}

} // namespace nudging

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
            nudging::Pass pass(input, nudging::Axis{vertical});
            if (!pass.run(keepGoing, round == 0)) return false;
            for (auto &route : routes) simplifyRoute(route);
        }
        for (std::size_t r = 0; r < routes.size(); ++r)
            if (!orthogonal(routes[r])) routes[r] = before[r];
    }
    // The last pass lengthens segments of the other direction after those were placed: the ones
    // it left on top of unrelated segments move aside, and unrelated ones left closer than the
    // distance move apart where the space allows, direction by direction, until none moves.
    for (int round = 0; round < kRepairRounds; ++round) {
        bool moved = false;
        for (bool vertical : {true, false}) {
            const std::vector<std::vector<Point>> before = routes;
            nudging::Pass pass(input, nudging::Axis{vertical});
            if (!pass.repair(keepGoing, moved)) return false;
            for (std::size_t r = 0; r < routes.size(); ++r) {
                simplifyRoute(routes[r]);
                if (!orthogonal(routes[r])) routes[r] = before[r];
            }
        }
        if (!moved) break;
    }
    if (!nudging::EndJogs(input).run(keepGoing)) return false;
    // Segments of a channel whose routes still cross beside them trade places where that takes the
    // crossings away and brings no route closer to another.
    nudging::RouteCells cells(routes, kSwapCell);
    for (bool vertical : {true, false}) {
        nudging::Pass pass(input, nudging::Axis{vertical});
        if (!pass.swapCrossings(cells, keepGoing)) return false;
    }
    for (auto &route : routes) simplifyRoute(route);
    return true;
}

std::vector<CrowdedRun> crowdedRuns(const std::vector<std::vector<Point>> &routes,
                                    const std::vector<std::pair<int, int>> &endKeys, double distance) {
    constexpr double kTolerance = 1e-6;
    struct Piece {
        double across, lo, hi;
        int route;
    };
    std::vector<CrowdedRun> runs;
    if (distance <= kTolerance) return runs;
    std::vector<Piece> pieces[2]; // horizontal, vertical
    for (std::size_t r = 0; r < routes.size(); ++r) {
        const auto &pts = routes[r];
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const Point &a = pts[k], &b = pts[k + 1];
            if (a.y == b.y && a.x != b.x)
                pieces[0].push_back({a.y, std::min(a.x, b.x), std::max(a.x, b.x), static_cast<int>(r)});
            else if (a.x == b.x && a.y != b.y)
                pieces[1].push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), static_cast<int>(r)});
        }
    }
    auto related = [&](int a, int b) {
        const auto &ka = endKeys[static_cast<std::size_t>(a)];
        const auto &kb = endKeys[static_cast<std::size_t>(b)];
        return a == b || ka.first == kb.first || ka.first == kb.second || ka.second == kb.first ||
               ka.second == kb.second;
    };
    for (int vertical = 0; vertical < 2; ++vertical) {
        auto &list = pieces[vertical];
        std::sort(list.begin(), list.end(), [](const Piece &a, const Piece &b) { return a.across < b.across; });
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (std::size_t j = i + 1; j < list.size() && list[j].across - list[i].across < distance - kTolerance;
                 ++j) {
                const Piece &a = list[i], &b = list[j];
                const double lo = std::max(a.lo, b.lo), hi = std::min(a.hi, b.hi);
                if (hi - lo <= kTolerance || related(a.route, b.route)) continue;
                const Piece &first = a.route < b.route ? a : b, &second = a.route < b.route ? b : a;
                auto at = [&](double along) {
                    return vertical ? Point(first.across, along) : Point(along, first.across);
                };
                runs.push_back({first.route, second.route, at(lo), at(hi), std::fabs(b.across - a.across)});
            }
        }
    }
    std::sort(runs.begin(), runs.end(), [](const CrowdedRun &a, const CrowdedRun &b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return a.from.x != b.from.x ? a.from.x < b.from.x : a.from.y < b.from.y;
    });
    return runs;
}

} // namespace Avoid::detail
