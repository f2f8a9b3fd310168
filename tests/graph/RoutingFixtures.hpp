// Generated graphs for the router's tests and benchmark, and the measures taken of their routes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zenk/orvel/graph/ConnectorRouter.hpp"

namespace zo_graph_test {

struct Port {
    unsigned int id;
    unsigned int direction;  // 1 up, 2 down, 4 left, 8 right
    double x, y;             // relative to the node's corner
};

struct Node {
    double x, y, width, height;
    std::vector<Port> ports;
};

struct Edge {
    unsigned int source, target, sourcePort, targetPort;
};

struct Graph {
    std::vector<Node> nodes;
    std::vector<Edge> edges;
};

// Nodes of varied sizes jittered on a grid, six ports each (two right, two left, one top, one
// bottom), edgesPerNode edges from each node to nearby nodes, a few to far ones and a few loops.
Graph generateGraph(std::size_t nodes, std::size_t edgesPerNode, std::uint32_t seed);
// The same on a plain grid: every node 100 x 40 at the same place in its cell.
Graph generateGridGraph(std::size_t nodes, std::size_t edgesPerNode, std::uint32_t seed);
// A plain grid of 100 x 40 nodes with one port on each side; every edge leaves its node on the right
// and enters its target on the left, edgesPerNode of them from each node to targets in any column up
// to two rows away.
Graph generatePinGridGraph(std::size_t nodes, std::size_t edgesPerNode, std::uint32_t seed);

// The routing snapshot text of a graph.
std::string snapshotJson(const Graph& graph, std::uint64_t id);

using Route = std::vector<Avoid::Point>;

// A crowded place the router reported: two edges that share no pin running side by side closer
// than the nudging distance, over the stretch from..to.
struct Crowded {
    std::size_t first, second;  // edge indices
    double distance;
    Avoid::Point from, to;
};

// Sets the router up as the graph view sets it up and adds the graph's boxes, pins and edges; the
// connectors come back in edge order, ready for processTransaction.
std::vector<Avoid::ConnRef*> addGraph(Avoid::Router& router, const Graph& graph, double buffer = 8.0,
                                      double nudging = 6.0);

// Routes a graph with the router set up as the graph view sets it up; the crowded places it
// reports go to crowded when given.
std::vector<Route> routeWithRouter(const Graph& graph, double buffer = 8.0, double nudging = 6.0,
                                   std::vector<Crowded>* crowded = nullptr);

struct Quality {
    std::size_t bends = 0;
    double length = 0;
    std::size_t crossings = 0;   // proper crossings between segments of different routes
    std::size_t emptyRoutes = 0;
};
Quality measure(const std::vector<Route>& routes);

// Routes with a segment lying on top of (collinear with, overlapping by a positive length) a
// segment of a route that shares no pin with them; the first such pair is described in first.
std::size_t overlappingRoutes(const Graph& graph, const std::vector<Route>& routes, std::string* first = nullptr);
struct NearOverlaps {
    std::size_t routes = 0;             // routes with such a segment
    double closestGap = -1;             // smallest non-zero distance across between them (-1: none)
    std::string first;                  // the first such pair, described
};
// Routes with a segment parallel to a segment of a route that shares no pin with them, closer than
// distance across it (on top of it included) and overlapping it along by a positive length: at less
// than the nudging distance the two read as one line.
NearOverlaps nearOverlappingRoutes(const Graph& graph, const std::vector<Route>& routes, double distance);
// Points where routes that share no pin touch: a bend or end of one route lying on a segment of the
// other (its ends included), such as a route ending on another or two crossing exactly at a bend;
// each point counted once per pair of routes. Where the two run on top of each other from the
// point on, it is not a touch (overlappingRoutes counts those).
std::size_t touchPoints(const Graph& graph, const std::vector<Route>& routes);
// Proper crossings between the segments of two routes (as measure() counts them).
std::size_t crossingsBetween(const Route& a, const Route& b);
// Whether an edge is a loop (both ends on the same node).
bool isSelfLoop(const Graph& graph, std::size_t edge);

// The first fault of one edge's route, as text (empty when the route is sound). With loose ends a
// route may end anywhere on its pin's side of the node instead of exactly at the pin.
std::string checkRoute(const Graph& graph, std::size_t edge, const Route& route, double buffer, bool looseEnds = false);
// Every fault of the routes against the graph, as text (empty when all hold).
std::vector<std::string> checkRoutes(const Graph& graph, const std::vector<Route>& routes, double buffer);

}  // namespace zo_graph_test
