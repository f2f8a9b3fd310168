// The orthogonal visibility graph: from every interesting point (box corners and the points where
// routes leave pins) lines run each way until they meet a box; the graph's vertices are the
// crossings of those lines and its edges the free pieces between neighbouring vertices.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Engine.hpp"

namespace Avoid::detail {

struct VisibilityGraph {
    struct Vertex {
        double x, y;
        std::int32_t next[4]; // neighbour by direction index; -1 where none
    };
    std::vector<Vertex> vertices;
    std::vector<std::int32_t> pointVertex; // vertex of each requested point, -1 when it has none

    std::size_t size() const { return vertices.size(); }
};

// Vertices a graph may have (32 bytes each, and the search memory of every thread grows with it).
constexpr std::size_t kVertexBudget = std::size_t{1} << 22;

// Obstacles are the buffered boxes (their open interiors are blocked); points must lie outside
// every interior. Lines that meet no box end at the frame. Sparse layouts can make the crossings of
// the lines grow with the square of the boxes: beyond vertexBudget the lines are cut shorter
// around their points until the graph fits (routes may then need more bends, or fall back).
// keepGoing is asked every little while; false when it asked to stop.
bool buildVisibilityGraph(const std::vector<Box> &obstacles, const std::vector<Point> &points, const Box &frame,
                          const std::function<bool()> &keepGoing, std::size_t vertexBudget, VisibilityGraph &graph);

// Which points lie strictly inside at least one obstacle.
std::vector<bool> pointsInsideObstacles(const std::vector<Box> &obstacles, const std::vector<Point> &points);

} // namespace Avoid::detail
