// The orthogonal visibility graph: from every interesting point (box corners and the points where
// routes leave pins) lines run each way until they meet a box; the graph's vertices are the
// crossings of those lines and its edges the free pieces between neighbouring vertices.
#pragma once

#include <cstdint>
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

// Obstacles are the buffered boxes (their open interiors are blocked); points must lie outside
// every interior. Lines that meet no box end at the frame.
VisibilityGraph buildVisibilityGraph(const std::vector<Box> &obstacles, const std::vector<Point> &points,
                                     const Box &frame);

// Which points lie strictly inside at least one obstacle.
std::vector<bool> pointsInsideObstacles(const std::vector<Box> &obstacles, const std::vector<Point> &points);

} // namespace Avoid::detail
