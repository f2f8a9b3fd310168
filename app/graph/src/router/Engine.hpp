// The routing engine behind Avoid::Router: plain inputs in, one polyline per connector out.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "zenk/orvel/graph/ConnectorRouter.hpp"

namespace Avoid::detail {

struct Box {
    double x0, y0, x1, y1;
};

struct PinSpec {
    int shape;         // index into the shape boxes
    double x, y;       // absolute position
    unsigned int dirs; // ConnDir flags; 0 means every direction
};

struct ConnSpec {
    std::vector<int> sourcePins; // candidate pins of each end
    std::vector<int> targetPins;
};

struct EngineOptions {
    double segmentPenalty = 10.0;
    double buffer = 0.0;
    double nudgeDistance = 4.0;
    bool nudgeSharedEnds = true;
    unsigned int threads = 1;
    std::size_t vertexBudget = std::size_t{1} << 22; // see kVertexBudget
};

// Asked on the calling thread with the phase (1-based), the phase count and the share done;
// false stops routing.
using ProgressCheck = std::function<bool(unsigned int phase, unsigned int phases, double proportion)>;

struct EngineResult {
    std::vector<std::vector<Point>> routes;
    // Where routes that share no pin still run closer than the nudging distance (the space there
    // holds no more): route indices, the stretch on the first one's route and their distance.
    struct Crowded {
        int first, second;
        Point from, to;
        double distance;
    };
    std::vector<Crowded> crowded;
    bool completed = false;
};

// Throws what the engine's threads fail with (std::bad_alloc); std::length_error when no routing
// graph fits the budget.
EngineResult routeConnectors(const std::vector<Box> &shapes, const std::vector<PinSpec> &pins,
                             const std::vector<ConnSpec> &connectors, const EngineOptions &options,
                             const ProgressCheck &progress);

// Direction indices used inside the engine: east, south, west, north (y grows downwards).
constexpr int kEast = 0, kSouth = 1, kWest = 2, kNorth = 3;
constexpr double kDirX[4] = {1, 0, -1, 0};
constexpr double kDirY[4] = {0, 1, 0, -1};
inline int opposite(int d) { return (d + 2) & 3; }

} // namespace Avoid::detail
