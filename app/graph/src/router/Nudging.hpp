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

} // namespace Avoid::detail
