// Spreads route segments that share a channel: every segment may move across its own direction
// within the free space around it, segments that run side by side keep an order chosen to avoid
// crossings, and neighbours are kept the nudging distance apart where the space allows.
#pragma once

#include <functional>
#include <vector>

#include "Engine.hpp"

namespace Avoid::detail {

struct NudgeInput {
    std::vector<std::vector<Point>> *routes;  // simplified routes; first and last segments stay put
    const std::vector<Box> *obstacles;        // buffered boxes
    std::vector<std::pair<int, int>> endKeys; // per route: identities of its two pins
    Box frame;
    double distance = 4.0;
    bool spreadSharedEnds = true;
};

// Returns false when the check asked to stop.
bool nudgeRoutes(const NudgeInput &input, const std::function<bool(double)> &keepGoing);

// A stretch where segments of two routes that share no pin run side by side closer than the distance.
struct CrowdedRun {
    int first, second; // the routes, first < second
    Point from, to;    // the stretch on the first route's segment
    double distance;   // how far apart the two run there
};

// Every such stretch of the routes (pins identified by endKeys as in NudgeInput).
std::vector<CrowdedRun> crowdedRuns(const std::vector<std::vector<Point>> &routes,
                                    const std::vector<std::pair<int, int>> &endKeys, double distance);

} // namespace Avoid::detail
