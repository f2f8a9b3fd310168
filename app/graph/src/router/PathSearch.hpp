// Cheapest route between pins over the visibility graph: cost is length plus the segment penalty
// for every bend, and a route leaves and enters its pins in their directions.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Engine.hpp"
#include "VisibilityGraph.hpp"

namespace Avoid::detail {

enum class SearchOutcome { found, none, gaveUp, stopped };

struct RouteEnd {
    int vertex;    // graph vertex where the route leaves (enters) the pin's buffer
    int direction; // direction from the pin towards that vertex
    Point pin;     // the pin itself
    double stub;   // distance from the pin to the vertex
};

// Per-thread search memory, sized for one graph and reused across searches. It is taken zeroed
// from the system, so only the pages of the states a search reaches are ever touched.
class SearchScratch {
public:
    explicit SearchScratch(std::size_t vertices);
    ~SearchScratch();
    SearchScratch(const SearchScratch &) = delete;
    SearchScratch &operator=(const SearchScratch &) = delete;

private:
    friend SearchOutcome findRoute(const VisibilityGraph &, const std::vector<RouteEnd> &,
                                   const std::vector<RouteEnd> &, double, SearchScratch &,
                                   const std::function<bool()> &, std::vector<Point> &);
    struct Item {
        float f;
        float g;
        std::int32_t state;
    };
    // A state's search record: the search's stamp above two bits telling how the state was
    // reached (straight on, after a left or a right turn, or as a source), and its cost.
    struct Slot {
        std::uint32_t tag;
        float cost;
    };
    Slot *slots_; // one per state, all zero at first (stamp 0: never reached)
    std::size_t size_;
    std::uint32_t current_ = 0;
    std::vector<Item> heap_;
};

// States a search may expand before it gives up (its route then falls back).
constexpr std::size_t kMaxExpansions = std::size_t{1} << 21;

// Writes the route (pin to pin, bends only) when found. keepSearching is asked every few thousand
// expansions; false stops the search.
SearchOutcome findRoute(const VisibilityGraph &graph, const std::vector<RouteEnd> &sources,
                        const std::vector<RouteEnd> &targets, double penalty, SearchScratch &scratch,
                        const std::function<bool()> &keepSearching, std::vector<Point> &route);

// Removes repeated points and points in the middle of straight runs.
void simplifyRoute(std::vector<Point> &route);

} // namespace Avoid::detail
