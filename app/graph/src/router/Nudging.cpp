// Nudging: route segments that share a channel are spread apart, in an order that avoids crossings. A
// pass per direction orders and separates the segments, repair passes follow, and end jogs come last.
#include "Nudging.hpp"

#include "EndJogs.hpp"
#include "NudgePass.hpp"
#include "PathSearch.hpp"

namespace Avoid::detail {
namespace {

constexpr int kNudgeRounds = 3;  // rounds over both directions
constexpr int kRepairRounds = 3; // final rounds that only move segments left on top of others

} // namespace

namespace nudging {

bool Pass::run(const std::function<bool(double)> &keepGoing) {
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
    moved = apply(x) || moved;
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
            nudging::Pass pass(input, nudging::Axis{vertical});
            if (!pass.repair(keepGoing, moved)) return false;
            for (std::size_t r = 0; r < routes.size(); ++r) {
                simplifyRoute(routes[r]);
                if (!orthogonal(routes[r])) routes[r] = before[r];
            }
        }
        if (!moved) break;
    }
    return nudging::EndJogs(input).run(keepGoing);
}

} // namespace Avoid::detail
