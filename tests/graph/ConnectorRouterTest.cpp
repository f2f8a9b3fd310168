// Tests of the connector router: route invariants on generated graphs and known layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "EndJogs.hpp"
#include "Nudging.hpp"
#include "RoutingFixtures.hpp"
#include "VisibilityGraph.hpp"
#include "zenk/orvel/graph/ConnectorRouter.hpp"

using namespace zo_graph_test;

namespace {

std::string joined(const std::vector<std::string> &faults) {
    std::string s;
    for (const auto &f : faults) s += f + "\n";
    return s;
}

TEST(ConnectorRouter, GeneratedGraphsKeepEveryRouteInvariant) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        for (std::size_t nodes : {4u, 30u, 150u}) {
            Graph g = generateGraph(nodes, 5, seed);
            std::vector<Route> routes = routeWithRouter(g);
            EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << "seed " << seed << ", " << nodes << " nodes\n"
                                                             << joined(checkRoutes(g, routes, 8.0));
        }
    }
}

// Two boxes side by side, the route must leave right and enter left: one straight line.
Graph pair(double gapY) {
    Graph g;
    g.nodes.push_back({0, 0, 100, 40, {{1, 8, 100, 20}, {2, 1, 50, 0}, {3, 8, 100, 10}}});
    g.nodes.push_back({300, gapY, 100, 40, {{1, 4, 0, 20}, {2, 1, 50, 0}}});
    return g;
}

TEST(ConnectorRouter, PrefersStraightAndFewBends) {
    Graph g = pair(0);
    g.edges = {{0, 1, 1, 1}};
    auto routes = routeWithRouter(g);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].size(), 2u) << "aligned pins need no bend";

    Graph h = pair(100);
    h.edges = {{0, 1, 1, 1}};
    routes = routeWithRouter(h);
    ASSERT_EQ(routes[0].size(), 4u) << "offset pins need exactly two bends";
}

TEST(ConnectorRouter, GoesAroundABoxInTheWay) {
    Graph g = pair(0);
    g.nodes.push_back({150, -40, 60, 120, {}});
    g.edges = {{0, 1, 1, 1}};
    auto routes = routeWithRouter(g);
    EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
    EXPECT_EQ(routes[0].size(), 6u) << "around the blocker: four bends";
}

TEST(ConnectorRouter, SelfLoopsAndSharedPinsAreRoutedAndSpread) {
    Graph g = pair(0);
    // A loop from a node's right pin to its top pin, a loop on one pin, and five edges on one pin.
    g.edges = {{0, 0, 1, 2}, {0, 0, 3, 3}};
    for (int i = 0; i < 5; ++i) g.edges.push_back({0, 1, 1, 2});
    auto routes = routeWithRouter(g);
    EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
    // The five parallel edges leave the shared pin together but must not lie on top of each other
    // afterwards: their second segments are distinct and at least the nudging distance apart.
    std::vector<double> seconds;
    for (std::size_t i = 2; i < routes.size(); ++i) {
        ASSERT_GE(routes[i].size(), 3u);
        seconds.push_back(routes[i][1].x);
    }
    std::sort(seconds.begin(), seconds.end());
    for (std::size_t i = 1; i < seconds.size(); ++i) EXPECT_GE(seconds[i] - seconds[i - 1], 6.0 - 1e-9);
}

// The benchmark's count of points where unrelated routes touch, on hand-made pairs of routes.
TEST(ConnectorRouter, TouchPointsCountWhereUnrelatedRoutesMeetWithoutCrossing) {
    struct Case {
        const char *name;
        Route first, second;
        bool sharePin;
        std::size_t touches;
    };
    const std::vector<Case> cases = {
        {"one ends on the other", {{0, 0}, {100, 0}}, {{50, 50}, {50, 0}}, false, 1},
        {"one ends at the other's bend", {{0, 0}, {50, 0}, {50, 50}}, {{50, -50}, {50, 0}}, false, 1},
        {"both bend at one point", {{0, 0}, {50, 0}, {50, 50}}, {{50, -50}, {50, 0}, {100, 0}}, false, 1},
        {"end to end on one line", {{0, 0}, {50, 0}}, {{50, 0}, {100, 0}}, false, 1},
        {"a proper crossing", {{0, 0}, {100, 0}}, {{50, -50}, {50, 50}}, false, 0},
        {"on top of each other", {{0, 0}, {100, 0}}, {{50, 0}, {150, 0}, {150, 50}}, false, 0},
        {"apart", {{0, 0}, {100, 0}}, {{0, 10}, {100, 10}}, false, 0},
        {"routes that share a pin", {{0, 0}, {100, 0}}, {{50, 50}, {50, 0}}, true, 0},
    };
    for (const Case &c : cases) {
        Graph g;
        for (int i = 0; i < 4; ++i) g.nodes.push_back({i * 200.0, 300, 40, 40, {{1, 1, 20, 0}}});
        g.edges.push_back({0, 1, 1, 1});
        g.edges.push_back({c.sharePin ? 0u : 2u, 3, 1, 1});
        EXPECT_EQ(touchPoints(g, {c.first, c.second}), c.touches) << c.name;
    }
}

TEST(ConnectorRouter, SegmentsSharingAChannelAreSpreadApart) {
    // Four edges from a column of left boxes to a column of right boxes all pass one gap.
    Graph g;
    for (int i = 0; i < 4; ++i) {
        g.nodes.push_back({0, i * 60.0, 80, 40, {{1, 8, 80, 20}}});
        g.nodes.push_back({400, 300 + i * 60.0, 80, 40, {{1, 4, 0, 20}}});
    }
    for (unsigned i = 0; i < 4; ++i) g.edges.push_back({2 * i, 2 * i + 1, 1, 1});
    auto routes = routeWithRouter(g);
    EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
    std::vector<double> verticals;
    for (const Route &r : routes) {
        ASSERT_EQ(r.size(), 4u);
        verticals.push_back(r[1].x);
    }
    std::sort(verticals.begin(), verticals.end());
    for (std::size_t i = 1; i < verticals.size(); ++i) EXPECT_GE(verticals[i] - verticals[i - 1], 6.0 - 1e-9);
    EXPECT_EQ(measure(routes).crossings, 0u) << "the order in the channel avoids crossings";
}

// Routes that share no pin should not lie on top of each other. A tight spot (two fixed end
// segments on one line) must stay local: it used to collapse every separation of its group, leaving
// 46 of these 500 routes on top of others. (On other graphs a few remain where two routes cross
// each other within a narrow gap between facing pins.)
TEST(ConnectorRouter, TightSpotsDoNotPileUpUnrelatedRoutes) {
    Graph g = generateGraph(100, 5, 1);
    std::vector<Route> routes = routeWithRouter(g);
    std::string first;
    EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << first;
}

// Two pins face each other across a gap on one line: a route leaving the left pin and turning
// down, and a route coming up and entering the right pin, must turn in that order, or their end
// segments lie on top of each other along the line.
TEST(ConnectorRouter, FacingEndSegmentsOnOneLineDoNotOverlap) {
    for (double below : {0.0, 60.0, 200.0}) {
        Graph g;
        g.nodes.push_back({0, 0, 100, 40, {{1, 8, 100, 20}}});
        g.nodes.push_back({220, 0, 100, 40, {{1, 4, 0, 20}}});
        g.nodes.push_back({200 + below, 150, 100, 40, {{1, 1, 50, 0}}});
        g.nodes.push_back({below - 80, 150, 100, 40, {{1, 1, 50, 0}}});
        g.edges = {{0, 2, 1, 1}, {3, 1, 1, 1}};
        auto routes = routeWithRouter(g);
        EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << "offset " << below << ": " << first;
    }
}

// Facing pairs chain: a turn that must come before one route's turn on one line can also have to
// come after another's on the next. Settling one pair used to undo an earlier one, leaving routes
// on top of each other on these small plain grids.
TEST(ConnectorRouter, FacingTurnsSettleAlongChains) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } cases[] = {{12, 7}, {20, 5}, {20, 15}, {24, 5}, {24, 15}, {30, 13}};
    for (const auto &c : cases) {
        Graph g = generateGridGraph(c.nodes, 3, c.seed);
        auto routes = routeWithRouter(g);
        EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << c.nodes << " nodes, seed " << c.seed << ": " << first;
    }
}

// Moving horizontal segments lengthens the vertical ones that join them (and the other way round),
// after those were separated: these grids had segments brought onto each other that way.
TEST(ConnectorRouter, SegmentsLengthenedByTheOtherDirectionAreSeparatedToo) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } cases[] = {{12, 4}, {16, 19}, {20, 4}, {24, 12}, {40, 5}};
    for (const auto &c : cases) {
        Graph g = generateGridGraph(c.nodes, 3, c.seed);
        auto routes = routeWithRouter(g);
        EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << c.nodes << " nodes, seed " << c.seed << ": " << first;
    }
}

// The last pass (over horizontal segments) lengthens vertical ones after those were placed, which
// left a vertical segment a few units along another route's at a corner on these graphs: the
// segments left on top of unrelated ones are moved aside after the last pass.
TEST(ConnectorRouter, SegmentsLengthenedByTheLastPassAreSeparatedToo) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } cases[] = {{70, 15}, {70, 18}};
    for (const auto &c : cases) {
        Graph g = generateGraph(c.nodes, 5, c.seed);
        auto routes = routeWithRouter(g);
        EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << c.nodes << " nodes, seed " << c.seed << ": " << first;
    }
}

// Two routes on one line where it passes between two boxes, one on each side and apart along it,
// have no room to move across as a whole and were left on top of each other on these graphs: one
// of them steps from one side of the line to the other between the boxes.
TEST(ConnectorRouter, SegmentsPinnedBetweenOffsetBoxesStepApart) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } cases[] = {{20, 16}, {50, 19}, {80, 30}};
    for (const auto &c : cases) {
        Graph g = generateGraph(c.nodes, 5, c.seed);
        auto routes = routeWithRouter(g);
        EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << c.nodes << " nodes, seed " << c.seed << ": " << first;
    }
}

// Facing pairs whose orders contradict each other (a cycle of turns) cannot all be kept by moving
// turns: one end steps aside onto a line of its own. No unrelated routes lie on top of each other
// on these plain grids (12, 13, 14 and 20 of 12 nodes needed such a step).
TEST(ConnectorRouter, PlainGridsKeepUnrelatedRoutesApart) {
    for (std::size_t nodes : {12, 16, 20, 24, 30, 40}) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            Graph g = generateGridGraph(nodes, 3, seed);
            auto routes = routeWithRouter(g);
            EXPECT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
            std::string first;
            EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << nodes << " nodes, seed " << seed << ": " << first;
        }
    }
}

// Pin grids (one pin on each side, every edge out on the right and in on the left) fill the channels
// between rows beyond the room for their routes at the nudging distance. Separations given up there
// left long segments piled on the edge of the channel, on top of unrelated ones (along y = 202 for up
// to 2,000 units in these): the segments now keep their order, closer together but no closer than a
// sixteenth of the distance, and every route left closer than the distance to an unrelated one is
// reported.
TEST(ConnectorRouter, OverfullChannelsOfPinGridsKeepUnrelatedRoutesOffEachOther) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } grids[] = {{186, 13}, {198, 13}};
    for (const auto &c : grids) {
        Graph g = generatePinGridGraph(c.nodes, 5, c.seed);
        std::vector<Crowded> crowded;
        auto routes = routeWithRouter(g, 8.0, 6.0, &crowded);
        ASSERT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << c.nodes << " nodes, seed " << c.seed << ": " << first;
        // Nor so close to one (a sixteenth of the distance) that the two read as one line.
        const NearOverlaps touching = nearOverlappingRoutes(g, routes, 6.0 / 16);
        EXPECT_EQ(touching.routes, 0u) << c.nodes << " nodes, seed " << c.seed << ": " << touching.first;
        std::vector<bool> listed(routes.size(), false);
        for (const Crowded &place : crowded) listed[place.first] = listed[place.second] = true;
        const NearOverlaps near = nearOverlappingRoutes(g, routes, 6.0);
        EXPECT_EQ(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), true)), near.routes)
            << c.nodes << " nodes, seed " << c.seed;
    }
}

// On the first pass over a direction the segments still lie where the search put them, and channels
// of plain grids give up separations there that later passes keep. Squeezing those channels (as
// overfull ones are) left routes closer than the nudging distance for good (2 and 14 routes on these
// grids): there only channels that give up more separations than they hold segments are squeezed.
TEST(ConnectorRouter, ChannelsCrowdedOnlyOnTheFirstPassKeepTheNudgingDistance) {
    const struct {
        std::size_t nodes;
        std::uint32_t seed;
    } grids[] = {{50, 6}, {100, 9}};
    for (const auto &c : grids) {
        Graph g = generateGridGraph(c.nodes, 5, c.seed);
        auto routes = routeWithRouter(g);
        ASSERT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        const NearOverlaps near = nearOverlappingRoutes(g, routes, 6.0);
        EXPECT_EQ(near.routes, 0u) << c.nodes << " nodes, seed " << c.seed << ": " << near.first;
    }
}

// Two unrelated routes jog from their pins into the gap between two wide boxes and back: where the
// gap is wide enough they run the nudging distance apart through it and nothing is reported; where
// it is narrower the router reports the stretch where they run closer. On plain grids the separation
// used to give up in full channels and leave routes 1 to 5 units apart where moving the segments in
// their way made room (37, 30 and 12 of these routes; gaps down to 0.75): few remain, each reported.
TEST(ConnectorRouter, UnrelatedRoutesKeepTheNudgingDistanceWhereTheSpaceAllows) {
    const struct {
        double gap; // between the boxes, buffers included
        bool crowded;
    } corridors[] = {{34, false}, {4, true}};
    for (const auto &c : corridors) {
        Graph g;
        g.nodes.push_back({0, -200, 220, 40, {{1, 2, 60, 40}, {2, 2, 160, 40}}});
        g.nodes.push_back({-400, 0, 500, 40, {}});
        g.nodes.push_back({116 + c.gap, 0, 500, 40, {}});
        g.nodes.push_back({0, 200, 220, 40, {{1, 1, 60, 0}, {2, 1, 160, 0}}});
        g.edges = {{0, 3, 1, 1}, {0, 3, 2, 2}};
        std::vector<Crowded> crowded;
        auto routes = routeWithRouter(g, 8.0, 6.0, &crowded);
        ASSERT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        const NearOverlaps near = nearOverlappingRoutes(g, routes, 6.0);
        if (!c.crowded) {
            EXPECT_EQ(near.routes, 0u) << "gap " << c.gap << ": " << near.first;
            EXPECT_TRUE(crowded.empty()) << "gap " << c.gap;
            continue;
        }
        ASSERT_EQ(crowded.size(), 1u) << "gap " << c.gap;
        EXPECT_EQ(crowded[0].first, 0u);
        EXPECT_EQ(crowded[0].second, 1u);
        EXPECT_NEAR(crowded[0].distance, c.gap, 1e-9);
        // The stretch runs down through the gap, at least along the boxes.
        EXPECT_EQ(crowded[0].from.x, crowded[0].to.x);
        EXPECT_GE(crowded[0].from.x, 108.0);
        EXPECT_LE(crowded[0].from.x, 108.0 + c.gap);
        EXPECT_LE(std::min(crowded[0].from.y, crowded[0].to.y), -8.0);
        EXPECT_GE(std::max(crowded[0].from.y, crowded[0].to.y), 48.0);
    }
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        Graph g = generateGridGraph(100, 5, seed);
        std::vector<Crowded> crowded;
        auto routes = routeWithRouter(g, 8.0, 6.0, &crowded);
        // Loops are left out of the count, as in the benchmark's figures.
        Graph sub;
        sub.nodes = g.nodes;
        std::vector<Route> kept;
        std::vector<bool> loop(g.edges.size());
        for (std::size_t e = 0; e < g.edges.size(); ++e) {
            loop[e] = isSelfLoop(g, e);
            if (loop[e]) continue;
            sub.edges.push_back(g.edges[e]);
            kept.push_back(routes[e]);
        }
        const NearOverlaps near = nearOverlappingRoutes(sub, kept, 6.0);
        EXPECT_LE(near.routes, 10u) << "seed " << seed << ": " << near.first;
        // Every route left closer than the distance to an unrelated one is reported.
        std::vector<bool> listed(routes.size(), false);
        for (const Crowded &place : crowded) {
            if (loop[place.first] || loop[place.second]) continue;
            listed[place.first] = listed[place.second] = true;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(listed.begin(), listed.end(), true)), near.routes)
            << "seed " << seed;
    }
}

// Turns of facing end segments that already lie on one line were given a common place with the
// turns they were joined to, which moved them across the routes sharing that line: here route 0's
// turn, which leaves and enters its line on the left, was moved to the right of route 3 (running
// along the same line and parting right), so the two crossed twice. On one line the facing order
// alone is kept; route 1's turn, facing route 2's the wrong way round, still moves.
TEST(ConnectorRouter, FacingTurnsOnOneLineKeepTheirPlaceAmongTheLinesRoutes) {
    using Avoid::Point;
    std::vector<std::vector<Point>> routes = {
        {{0, 0}, {100, 0}, {100, 100}, {-50, 100}},        // 0: faces route 1 on y = 0
        {{250, -100}, {100, -100}, {100, 0}, {200, 0}},    // 1
        {{50, -100}, {150, -100}, {150, -300}, {300, -300}}, // 2: faces route 1 the wrong way on y = -100
        {{300, -50}, {100, -50}, {100, 250}, {300, 250}},  // 3: along x = 100, parting right
    };
    Avoid::detail::NudgeInput input;
    std::vector<Avoid::detail::Box> obstacles;
    input.routes = &routes;
    input.obstacles = &obstacles;
    input.endKeys = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
    input.frame = {-1000, -1000, 1000, 1000};
    input.distance = 6.0;
    ASSERT_TRUE(Avoid::detail::nudgeRoutes(input, [](double) { return true; }));
    auto crossings = [&](std::size_t a, std::size_t b) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < routes[a].size(); ++i) {
            for (std::size_t j = 0; j + 1 < routes[b].size(); ++j) {
                Point p = routes[a][i], q = routes[a][i + 1], u = routes[b][j], v = routes[b][j + 1];
                if (p.x == q.x) std::swap(p, u), std::swap(q, v);  // p-q horizontal, u-v vertical
                if (p.y != q.y || u.x != v.x) continue;
                n += u.x > std::min(p.x, q.x) && u.x < std::max(p.x, q.x) && p.y > std::min(u.y, v.y) &&
                     p.y < std::max(u.y, v.y);
            }
        }
        return n;
    };
    EXPECT_EQ(crossings(0, 3), 0u) << "route 0's turn at x = " << routes[0][1].x;
    EXPECT_LT(routes[0][1].x, routes[1][2].x) << "facing turns keep their order";
}

// Segments sharing one line across a channel: route i runs down it and leaves it towards +x, the even
// ones come into it from -x, the odd ones from +x, and each overlaps the next one. An even route and the
// odd one below it cross once whichever way round they lie; an odd route and the even one below it keep
// the even one on the -x side, or they cross twice. Ordered by their wishes alone the segments made one
// chain as long as the staircase, wider than these channels, and links given up crossed routes twice;
// stacked in tracks they need two tracks.
TEST(ConnectorRouter, SegmentsSharingALineKeepOnlyTheOrderTheirRoutesNeed) {
    using Avoid::Point;
    const struct {
        double width; // of the channel
        int routes;
    } cases[] = {{20, 8}, {20, 10}, {30, 12}, {8, 12}, {14, 6}};
    for (const auto &c : cases) {
        std::vector<std::vector<Point>> routes;
        for (int i = 0; i < c.routes; ++i) {
            const double top = 10.0 * i, bottom = top + 15;
            routes.push_back({{i % 2 == 0 ? -50 : c.width + 50, top}, {0, top}, {0, bottom}, {c.width + 50, bottom}});
        }
        const double depth = 10.0 * c.routes + 20;
        std::vector<Avoid::detail::Box> obstacles = {{-100, -20, 0, depth}, {c.width, -20, c.width + 100, depth}};
        Avoid::detail::NudgeInput input;
        input.routes = &routes;
        input.obstacles = &obstacles;
        for (int i = 0; i < c.routes; ++i) input.endKeys.emplace_back(2 * i, 2 * i + 1);
        input.frame = {-1000, -1000, 1000, 1000};
        input.distance = 6.0;
        ASSERT_TRUE(Avoid::detail::nudgeRoutes(input, [](double) { return true; }));
        for (int i = 0; i < c.routes; ++i) {
            for (int j = i + 1; j < c.routes; ++j) {
                const std::size_t once = j == i + 1 && i % 2 == 0 ? 1 : 0;
                EXPECT_EQ(crossingsBetween(routes[i], routes[j]), once)
                    << "width " << c.width << ", " << c.routes << " routes: routes " << i << " and " << j;
            }
            if (i + 1 < c.routes) {
                ASSERT_EQ(routes[i].size(), 4u);
                ASSERT_EQ(routes[i + 1].size(), 4u);
                EXPECT_GE(std::fabs(routes[i][1].x - routes[i + 1][1].x), 6.0 - 1e-9)
                    << "width " << c.width << ", " << c.routes << " routes: routes " << i << " and " << i + 1;
            }
        }
    }
}

// The layout turned over its diagonal: boxes, pins and directions with x and y swapped.
Graph transposed(Graph g) {
    for (Node &n : g.nodes) {
        std::swap(n.x, n.y);
        std::swap(n.width, n.height);
        for (Port &p : n.ports) {
            std::swap(p.x, p.y);
            p.direction = p.direction == 8 ? 2 : p.direction == 2 ? 8 : p.direction == 4 ? 1 : 4;
        }
    }
    return g;
}

// Route 0 leaves a box's right pin, crosses the channel beside it and turns down along the channel's
// far side; route 1 leaves the next box's left pin, crosses the channel the other way and turns up along
// its near side. Each turn lies on the side of the channel the other one comes from, so their segments
// along the channel, on two lines, crossed twice in the order of their lines; they change sides, apart
// by the nudging distance. The second case is the same layout turned over its diagonal.
TEST(ConnectorRouter, SegmentsOnTwoLinesOfAChannelChangeSidesWhereTheirRoutesAskForIt) {
    auto box = [](double x, double y) {
        return Node{x, y, 100, 40, {{1, 8, 100, 13}, {2, 8, 100, 26}, {3, 4, 0, 13}, {4, 4, 0, 26}}};
    };
    Graph g;
    g.nodes = {box(40, 40), box(260, 40), box(480, 40), box(700, 380)};
    g.edges = {{1, 3, 1, 4}, {2, 0, 4, 1}};
    for (const Graph &layout : {g, transposed(g)}) {
        std::vector<Crowded> crowded;
        auto routes = routeWithRouter(layout, 8.0, 6.0, &crowded);
        ASSERT_TRUE(checkRoutes(layout, routes, 8.0).empty()) << joined(checkRoutes(layout, routes, 8.0));
        EXPECT_EQ(crossingsBetween(routes[0], routes[1]), 0u);
        const NearOverlaps near = nearOverlappingRoutes(layout, routes, 6.0);
        EXPECT_EQ(near.routes, 0u) << near.first;
        EXPECT_TRUE(crowded.empty());
    }
}

// Segments of a channel that the nudging left in an order that crosses their routes twice, beside each
// other and each free to take the other's place: in the six-box pin grid route 0 ran down the channel
// right of the box's right pin at x = 160, route 10 up it at x = 154, and each route's turn out of the
// channel crossed the other's segment. The two trade places, which takes both crossings away and keeps
// every route the nudging distance from the others. The plain grids show the same in their channels.
TEST(ConnectorRouter, SegmentsOfAChannelTradePlacesWhereThatTakesCrossingsAway) {
    const struct {
        const char *family;
        std::size_t nodes;
        std::uint32_t seed;
        std::size_t first, second; // routes that crossed twice
    } cases[] = {{"pins", 6, 8, 0, 10}, {"grid", 6, 3, 12, 16}, {"grid", 8, 13, 3, 19}};
    for (const auto &c : cases) {
        const std::string name = std::string(c.family) + " " + std::to_string(c.nodes) + ", seed " +
                                 std::to_string(c.seed) + ": routes " + std::to_string(c.first) + " and " +
                                 std::to_string(c.second);
        Graph g = std::string(c.family) == "pins" ? generatePinGridGraph(c.nodes, 3, c.seed)
                                                  : generateGridGraph(c.nodes, 3, c.seed);
        auto routes = routeWithRouter(g);
        ASSERT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        EXPECT_EQ(crossingsBetween(routes[c.first], routes[c.second]), 0u) << name;
        std::string first;
        EXPECT_EQ(overlappingRoutes(g, routes, &first), 0u) << name << ": " << first;
        const NearOverlaps near = nearOverlappingRoutes(g, routes, 6.0);
        EXPECT_EQ(near.routes, 0u) << name << ": " << near.first;
    }
}

// A box of the graph as end jogs see it: grown by the 8-unit buffer around it.
Avoid::detail::Box bufferedBox(double x0, double y0, double x1, double y1) {
    return Avoid::detail::Box{x0 - 8, y0 - 8, x1 + 8, y1 + 8};
}

// Runs end jogs over the routes at a distance of 6 and checks that every route stays orthogonal.
Avoid::detail::NudgeInput runEndJogs(std::vector<std::vector<Avoid::Point>> &routes,
                                     const std::vector<Avoid::detail::Box> &obstacles,
                                     std::vector<std::pair<int, int>> endKeys) {
    Avoid::detail::NudgeInput input;
    input.routes = &routes;
    input.obstacles = &obstacles;
    input.endKeys = std::move(endKeys);
    input.frame = {-1000, -1000, 1000, 1000};
    input.distance = 6.0;
    EXPECT_TRUE(Avoid::detail::nudging::EndJogs(input).run([](double) { return true; }));
    for (const auto &route : routes)
        for (std::size_t k = 0; k + 1 < route.size(); ++k)
            EXPECT_TRUE(route[k].x == route[k + 1].x || route[k].y == route[k + 1].y) << "orthogonal";
    return input;
}

// Two boxes side by side with facing pins at one height: route 0 leaves the left box's pin, runs right
// along the pins' line and turns up into a box above, its two segments both end segments; route 1 comes
// down between the boxes and runs along the same line into the right box's pin. Left so by the nudging
// (as in the generated graph of 10,000 boxes), their end segments lay on top of each other: route 1 has
// no room to step aside between the other's turn and a third route, and the step of route 0 was refused
// because its turn, lengthened or not, still runs into its own pin's buffered box. Route 0 now steps
// aside, the nudging distance from route 1.
TEST(ConnectorRouter, AnEndSegmentWhoseTurnEndsAtAPinStepsAside) {
    using Avoid::Point;
    std::vector<std::vector<Point>> routes = {
        {{304, 447}, {403, 447}, {403, 307}},
        {{54, 73}, {348, 73}, {348, 447}, {414, 447}},
        {{403, 449}, {403, 700}}, // beside the boxes, where route 1 would step aside
    };
    std::vector<Avoid::detail::Box> obstacles = {bufferedBox(233, 419, 304, 461), bufferedBox(414, 436, 519, 470),
                                                 bufferedBox(360, 267, 460, 307), bufferedBox(-46, 53, 54, 93)};
    const Avoid::detail::NudgeInput input = runEndJogs(routes, obstacles, {{0, 1}, {2, 3}, {4, 5}});
    EXPECT_EQ(routes[0].front(), Point(304, 447));
    EXPECT_EQ(routes[0].back(), Point(403, 307));
    // No stretch of one runs closer than the distance beside the other (on top of it included).
    const auto runs = Avoid::detail::crowdedRuns(routes, input.endKeys, 6.0);
    EXPECT_TRUE(runs.empty()) << runs.size() << " crowded stretches, the first from (" << runs[0].from.x << ", "
                              << runs[0].from.y << ") to (" << runs[0].to.x << ", " << runs[0].to.y << "), "
                              << runs[0].distance << " apart";
}

// Route 0 leaves the top pin of a box, turns right along the box's buffered top and passes below a
// second box, along its buffered bottom; route 1 comes up from below, turns left along that same line
// under the second box and runs on above the pin into a box above. Neither middle segment can move as
// a whole (each passes along a box on each side), and route 2, which shares route 0's pin and turns
// left of it three units higher, left route 1 no place for the step it takes between the boxes within
// half the distance: the two lay on top of each other (as in the generated graph of 10,000 boxes).
// Steps of one and a half distances are tried as well.
TEST(ConnectorRouter, MiddleSegmentsHeldByBoxesOnBothSidesStepFurtherApart) {
    using Avoid::Point;
    std::vector<std::vector<Point>> routes = {
        {{111, 202}, {111, 194}, {575, 194}, {575, 300}},
        {{381, 306}, {381, 194}, {111, 194}, {111, 78}},
        {{111, 202}, {111, 188}, {152, 188}, {152, -2}, {333, -2}},
    };
    std::vector<Avoid::detail::Box> obstacles = {bufferedBox(53, 202, 170, 251),  bufferedBox(333, 131, 419, 186),
                                                 bufferedBox(70, 38, 130, 78),    bufferedBox(330, 306, 440, 350),
                                                 bufferedBox(525, 300, 625, 340), bufferedBox(333, -20, 400, 20)};
    const Avoid::detail::NudgeInput input = runEndJogs(routes, obstacles, {{0, 1}, {2, 3}, {0, 4}});
    for (std::size_t r = 0; r < routes.size(); ++r)
        for (std::size_t k = 0; k + 1 < routes[r].size(); ++k)
            for (const auto &o : obstacles) {
                const Point &a = routes[r][k], &b = routes[r][k + 1];
                const bool end = k == 0 || k + 2 == routes[r].size();
                const bool inside = std::min(a.x, b.x) < o.x1 - 1e-9 && std::max(a.x, b.x) > o.x0 + 1e-9 &&
                                    std::min(a.y, b.y) < o.y1 - 1e-9 && std::max(a.y, b.y) > o.y0 + 1e-9;
                EXPECT_TRUE(end || !inside) << "route " << r << ", segment " << k << " enters a box";
            }
    const auto onTop = Avoid::detail::crowdedRuns(routes, input.endKeys, 1e-3);
    EXPECT_TRUE(onTop.empty()) << "routes " << onTop[0].first << " and " << onTop[0].second << " on top from ("
                               << onTop[0].from.x << ", " << onTop[0].from.y << ") to (" << onTop[0].to.x << ", "
                               << onTop[0].to.y << ")";
}

// Three routes from one box's bottom pins through the gap between two wide boxes to the next box's top
// pins, the middle one straight. Where the gap holds them the nudging distance apart nothing is reported;
// where it is narrower they keep their order (no crossing) and the router reports both pairs of
// neighbours, along the gap.
TEST(ConnectorRouter, RoutesThroughACorridorTooNarrowKeepTheirOrderAndAreReported) {
    const struct {
        double gap; // between the boxes, buffers included
        bool crowded;
    } corridors[] = {{40, false}, {14, false}, {6, true}};
    for (const auto &c : corridors) {
        const double middle = 108 + c.gap / 2;
        Graph g;
        g.nodes.push_back({0, -200, 220, 40, {{1, 2, 40, 40}, {2, 2, middle, 40}, {3, 2, 200, 40}}});
        g.nodes.push_back({-400, 0, 500, 40, {}});
        g.nodes.push_back({116 + c.gap, 0, 500, 40, {}});
        g.nodes.push_back({0, 200, 220, 40, {{1, 1, 40, 0}, {2, 1, middle, 0}, {3, 1, 200, 0}}});
        g.edges = {{0, 3, 1, 1}, {0, 3, 2, 2}, {0, 3, 3, 3}};
        std::vector<Crowded> crowded;
        auto routes = routeWithRouter(g, 8.0, 6.0, &crowded);
        ASSERT_TRUE(checkRoutes(g, routes, 8.0).empty()) << joined(checkRoutes(g, routes, 8.0));
        EXPECT_EQ(measure(routes).crossings, 0u) << "gap " << c.gap;
        if (!c.crowded) {
            const NearOverlaps near = nearOverlappingRoutes(g, routes, 6.0);
            EXPECT_EQ(near.routes, 0u) << "gap " << c.gap << ": " << near.first;
            EXPECT_TRUE(crowded.empty()) << "gap " << c.gap;
            continue;
        }
        std::set<std::pair<std::size_t, std::size_t>> pairs;
        for (const Crowded &place : crowded) {
            pairs.emplace(place.first, place.second);
            EXPECT_LT(place.distance, 6.0);
            EXPECT_EQ(place.from.x, place.to.x) << "a stretch along the gap";
            EXPECT_GE(place.from.x, 108.0);
            EXPECT_LE(place.from.x, 108.0 + c.gap);
        }
        EXPECT_EQ(pairs, (std::set<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}})) << "gap " << c.gap;
    }
}

class StoppingRouter : public Avoid::Router {
public:
    explicit StoppingRouter(int allowed) : Avoid::Router(Avoid::OrthogonalRouting), allowed_(allowed) {}
    bool shouldContinueTransactionWithProgress(unsigned, unsigned phase, unsigned phases, double proportion) override {
        ++calls;
        EXPECT_GE(phase, 1u);
        EXPECT_LE(phase, phases);
        EXPECT_GE(proportion, 0.0);
        EXPECT_LE(proportion, 1.0);
        return allowed_-- > 0;
    }
    int calls = 0;

private:
    int allowed_;
};

TEST(ConnectorRouter, ProgressHookCanStopTheTransaction) {
    Graph g = generateGraph(40, 5, 7);
    for (int allowed : {0, 1, 1000000}) {
        StoppingRouter router(allowed);
        std::vector<Avoid::ShapeRef *> shapes;
        for (const Node &n : g.nodes) {
            Avoid::Rectangle rect(Avoid::Point(n.x, n.y), Avoid::Point(n.x + n.width, n.y + n.height));
            auto *shape = new Avoid::ShapeRef(&router, rect);
            for (const Port &p : n.ports) new Avoid::ShapeConnectionPin(shape, p.id, p.x, p.y, false, 0.0, p.direction);
            shapes.push_back(shape);
        }
        std::vector<Avoid::ConnRef *> conns;
        for (const Edge &e : g.edges) {
            conns.push_back(new Avoid::ConnRef(&router, Avoid::ConnEnd(shapes[e.source], e.sourcePort),
                                               Avoid::ConnEnd(shapes[e.target], e.targetPort)));
        }
        EXPECT_TRUE(router.processTransaction());
        EXPECT_GT(router.calls, 0);
        std::size_t routed = 0;
        for (auto *c : conns) routed += c->displayRoute().empty() ? 0 : 1;
        if (allowed < 1000)
            EXPECT_EQ(routed, 0u) << "a stopped transaction leaves no routes";
        else
            EXPECT_EQ(routed, conns.size());
        EXPECT_FALSE(router.processTransaction()) << "nothing changed since";
    }
}

// Boxes on a diagonal: every corner's lines cross those of every other box.
Graph diagonal(unsigned count) {
    Graph g;
    for (unsigned i = 0; i < count; ++i) {
        g.nodes.push_back({i * 150.0, i * 97.0, 60, 30, {{1, 8, 60, 15}, {2, 4, 0, 15}, {3, 2, 30, 30}}});
        if (i > 0) g.edges.push_back({i - 1, i, 1, 2});
        if (i > 5 && i % 50 == 0) g.edges.push_back({i - 5, i, 3, 2});
    }
    return g;
}

TEST(ConnectorRouter, SparseLayoutsKeepTheGraphWithinItsBudget) {
    Graph g = diagonal(2000);
    std::vector<Avoid::detail::Box> boxes;
    for (const Node &n : g.nodes) boxes.push_back({n.x - 8, n.y - 8, n.x + n.width + 8, n.y + n.height + 8});
    const Avoid::detail::Box frame{-100, -100, 2000 * 150.0 + 100, 2000 * 97.0 + 100};
    Avoid::detail::VisibilityGraph graph;
    std::size_t asked = 0;
    ASSERT_TRUE(Avoid::detail::buildVisibilityGraph(
        boxes, {}, frame, [&] { return ++asked > 0; }, Avoid::detail::kVertexBudget, graph));
    EXPECT_GT(graph.size(), 0u);
    EXPECT_LE(graph.size(), Avoid::detail::kVertexBudget);
    EXPECT_GT(asked, 1u) << "the build asks whether to go on while it works";

    // Asked to stop, the build stops at once.
    asked = 0;
    EXPECT_FALSE(Avoid::detail::buildVisibilityGraph(
        boxes, {}, frame, [&] { return ++asked < 2; }, Avoid::detail::kVertexBudget, graph));
    EXPECT_EQ(asked, 2u);

    // With the lines cut short the routes still hold every invariant.
    Graph small = diagonal(400);
    std::vector<Route> routes = routeWithRouter(small);
    EXPECT_TRUE(checkRoutes(small, routes, 8.0).empty()) << joined(checkRoutes(small, routes, 8.0));
}

// What the progress hook throws while the routes are searched on several threads comes out of
// processTransaction once the threads are joined (it does not end the process).
class ThrowingRouter : public Avoid::Router {
public:
    ThrowingRouter() : Avoid::Router(Avoid::OrthogonalRouting) {}
    bool shouldContinueTransactionWithProgress(unsigned, unsigned phase, unsigned, double) override {
        if (phase == 2) throw std::runtime_error("hook failed");
        return true;
    }
};

TEST(ConnectorRouter, FailuresDuringTheSearchReachTheCaller) {
    Graph g = generateGraph(100, 5, 3);
    ThrowingRouter router;
    router.setRoutingOption(Avoid::searchRoutesConcurrently, true);
    std::vector<Avoid::ShapeRef *> shapes;
    for (const Node &n : g.nodes) {
        Avoid::Rectangle rect(Avoid::Point(n.x, n.y), Avoid::Point(n.x + n.width, n.y + n.height));
        auto *shape = new Avoid::ShapeRef(&router, rect);
        for (const Port &p : n.ports) new Avoid::ShapeConnectionPin(shape, p.id, p.x, p.y, false, 0.0, p.direction);
        shapes.push_back(shape);
    }
    for (const Edge &e : g.edges) {
        new Avoid::ConnRef(&router, Avoid::ConnEnd(shapes[e.source], e.sourcePort),
                           Avoid::ConnEnd(shapes[e.target], e.targetPort));
    }
    EXPECT_THROW(router.processTransaction(), std::runtime_error);
}

TEST(ConnectorRouter, ObjectIdsAndMissingPins) {
    Avoid::Router router(Avoid::OrthogonalRouting);
    Avoid::Rectangle rect(Avoid::Point(0, 0), Avoid::Point(10, 10));
    auto *a = new Avoid::ShapeRef(&router, rect, 0);
    auto *b = new Avoid::ShapeRef(&router, rect, 40);
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 40u);
    EXPECT_EQ(router.newObjectId(), 41u);
    auto *c = new Avoid::ConnRef(&router, Avoid::ConnEnd(a, 5), Avoid::ConnEnd(b, 6));
    router.processTransaction();
    EXPECT_TRUE(c->displayRoute().empty()) << "no pin of the class: no route";
    router.deleteConnector(c);
}

} // namespace
