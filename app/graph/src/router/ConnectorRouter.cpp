// The connector router's public objects (shapes, pins, connectors) and the transaction that routes them.
#include "zenk/orvel/graph/ConnectorRouter.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "Engine.hpp"

namespace Avoid {

// Holds the shapes, pins and connectors that callers create and turns them into plain indexed
// input for the routing engine, then copies its results back. Objects enter themselves in the
// router or shape given to their constructor and are deleted by it, so they must be created with
// new. Each change sets a shared flag, and a transaction does work only when that flag is set.
// Routes and crowded places are therefore valid after a transaction and reflect the state it saw.
Rectangle::Rectangle(const Point &topLeft, const Point &bottomRight) : Polygon(4) {
    ps[0] = Point(bottomRight.x, topLeft.y);
    ps[1] = Point(bottomRight.x, bottomRight.y);
    ps[2] = Point(topLeft.x, bottomRight.y);
    ps[3] = Point(topLeft.x, topLeft.y);
}

namespace {

detail::Box boundsOf(const Polygon &polygon) {
    detail::Box b{0, 0, 0, 0};
    if (polygon.ps.empty()) return b;
    // Starts from the first point, not from zero, which would pull the origin into the box: a
    // shape from 100 to 220 must not get a left edge of 0.
    b = {polygon.ps[0].x, polygon.ps[0].y, polygon.ps[0].x, polygon.ps[0].y};
    for (const Point &p : polygon.ps) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

} // namespace

// The null check comes before the router is touched. From here on the router owns the shape and
// deletes it in its destructor.
ShapeRef::ShapeRef(Router *router, Polygon &polygon, unsigned int id) : router_(router), polygon_(polygon), id_(0) {
    if (router == nullptr) throw std::invalid_argument("ShapeRef needs a router");
    id_ = router->registerId(id);
    router->shapes_.push_back(this);
    router->changed_ = true;
}

// Frees the pins but does not take the shape off the router's list, so deleting it is left to the
// router.
ShapeRef::~ShapeRef() {
    for (ShapeConnectionPin *pin : pins_) delete pin;
}

// Direction bits outside ConnDirAll are dropped. The shape owns the pin from here on, and adding
// one marks the router as changed.
ShapeConnectionPin::ShapeConnectionPin(ShapeRef *shape, unsigned int classId, double xOffset, double yOffset,
                                       bool proportional, double insideOffset, ConnDirFlags visDirs)
    : shape_(shape), classId_(classId), xOffset_(xOffset), yOffset_(yOffset), proportional_(proportional),
      insideOffset_(insideOffset), visDirs_(visDirs & ConnDirAll) {
    if (shape == nullptr) throw std::invalid_argument("ShapeConnectionPin needs a shape");
    shape->pins_.push_back(this);
    shape->router_->changed_ = true;
}

// Offsets count from the top left of the shape's bounds. For a shape from x 100 to 220, a
// proportional offset of 0.5 gives 160 and a plain offset of 120 gives 220; an inside offset of 5
// with the right direction moves the latter to 215. Opposite directions cancel each other out.
Point ShapeConnectionPin::position() const {
    detail::Box b = boundsOf(shape_->polygon_);
    double x = proportional_ ? b.x0 + xOffset_ * (b.x1 - b.x0) : b.x0 + xOffset_;
    double y = proportional_ ? b.y0 + yOffset_ * (b.y1 - b.y0) : b.y0 + yOffset_;
    // Inside offset: into the shape, against the pin's directions.
    if (visDirs_ & ConnDirUp) y += insideOffset_;
    if (visDirs_ & ConnDirDown) y -= insideOffset_;
    if (visDirs_ & ConnDirLeft) x += insideOffset_;
    if (visDirs_ & ConnDirRight) x -= insideOffset_;
    return Point(x, y);
}

// Only registers the connector; its route is filled in by the next processTransaction that does
// work.
ConnRef::ConnRef(Router *router, const ConnEnd &source, const ConnEnd &destination, unsigned int id)
    : router_(router), source_(source), destination_(destination), id_(0) {
    if (router == nullptr) throw std::invalid_argument("ConnRef needs a router");
    id_ = router->registerId(id);
    router->connectors_.push_back(this);
    router->changed_ = true;
}

ConnRef::~ConnRef() = default;

// Parameters and options not named here start at zero and false, so shapes have no buffer until
// one is set.
Router::Router(unsigned int flags) : flags_(flags) {
    std::fill(std::begin(parameters_), std::end(parameters_), 0.0);
    std::fill(std::begin(options_), std::end(options_), false);
    parameters_[segmentPenalty] = 10.0;
    parameters_[idealNudgingDistance] = 4.0;
    options_[nudgeSharedPathsWithCommonEndPoint] = true;
}

Router::~Router() {
    for (ConnRef *c : connectors_) delete c;
    for (ShapeRef *s : shapes_) delete s;
}

// Counts from the largest id so far, leaving gaps unused: after a requested id of 40 the next is
// 41.
unsigned int Router::newObjectId() const { return largestId_ + 1; }

bool Router::shouldContinueTransactionWithProgress(unsigned int, unsigned int, unsigned int, double) { return true; }

// Zero asks for a fresh id. A requested id is taken as it is, without a check for duplicates, so
// keeping it unique is up to the caller.
unsigned int Router::registerId(unsigned int requested) {
    unsigned int id = requested != 0 ? requested : newObjectId();
    largestId_ = std::max(largestId_, id);
    return id;
}

// Marks the router as changed even when the value stays the same, so the next transaction routes
// again.
void Router::setRoutingParameter(RoutingParameter parameter, double value) {
    if (parameter >= lastRoutingParameterMarker) throw std::out_of_range("Unknown routing parameter");
    parameters_[parameter] = value;
    changed_ = true;
}

double Router::routingParameter(RoutingParameter parameter) const {
    if (parameter >= lastRoutingParameterMarker) throw std::out_of_range("Unknown routing parameter");
    return parameters_[parameter];
}

void Router::setRoutingOption(RoutingOption option, bool value) {
    if (option >= lastRoutingOptionMarker) throw std::out_of_range("Unknown routing option");
    options_[option] = value;
    changed_ = true;
}

bool Router::routingOption(RoutingOption option) const {
    if (option >= lastRoutingOptionMarker) throw std::out_of_range("Unknown routing option");
    return options_[option];
}

// A pointer that is not in the list is ignored. Otherwise the connector is destroyed and the
// caller's pointer is no longer usable.
void Router::deleteConnector(ConnRef *connector) {
    auto it = std::find(connectors_.begin(), connectors_.end(), connector);
    if (it == connectors_.end()) return;
    connectors_.erase(it);
    delete connector;
    changed_ = true;
}

// Returns false without touching the routes when nothing changed since the last run. True means
// that the engine ran, not that it ran to the end, since the hook may have stopped it.
bool Router::processTransaction() {
    if (!changed_) return false;
    changed_ = false;
    crowded_.clear();

    std::vector<detail::Box> boxes;
    std::vector<detail::PinSpec> pins;
    std::unordered_map<const ShapeRef *, int> shapeIndex;
    // Per shape: pin class id -> pin indices.
    std::vector<std::unordered_map<unsigned int, std::vector<int>>> classes(shapes_.size());
    boxes.reserve(shapes_.size());
    for (std::size_t i = 0; i < shapes_.size(); ++i) {
        const ShapeRef *s = shapes_[i];
        shapeIndex.emplace(s, static_cast<int>(i));
        boxes.push_back(boundsOf(s->polygon_));
        for (const ShapeConnectionPin *pin : s->pins_) {
            Point p = pin->position();
            // Stores the index the pin is about to get, so it must come before the push_back. Pins
            // of one shape may share a class id and are then listed together.
            classes[i][pin->classId_].push_back(static_cast<int>(pins.size()));
            pins.push_back({static_cast<int>(i), p.x, p.y, pin->visDirs_});
        }
    }
    std::vector<detail::ConnSpec> conns(connectors_.size());
    // An unknown shape or pin class gives an empty list rather than an error.
    auto endPins = [&](const ConnEnd &end) {
        auto found = shapeIndex.find(end.shape());
        if (found == shapeIndex.end()) return std::vector<int>{};
        auto &map = classes[static_cast<std::size_t>(found->second)];
        auto pinsOfClass = map.find(end.pinClassId());
        return pinsOfClass == map.end() ? std::vector<int>{} : pinsOfClass->second;
    };
    for (std::size_t i = 0; i < connectors_.size(); ++i) {
        conns[i].sourcePins = endPins(connectors_[i]->source_);
        conns[i].targetPins = endPins(connectors_[i]->destination_);
    }

    detail::EngineOptions options;
    // Negative settings count as zero.
    options.segmentPenalty = std::max(0.0, parameters_[segmentPenalty]);
    options.buffer = std::max(0.0, parameters_[shapeBufferDistance]);
    options.nudgeDistance = std::max(0.0, parameters_[idealNudgingDistance]);
    options.nudgeSharedEnds = options_[nudgeSharedPathsWithCommonEndPoint];
    // hardware_concurrency may return 0 when the number is unknown, which the outer maximum turns
    // into one thread; 2 stays 2, and 16 is capped at 4.
    options.threads =
        options_[searchRoutesConcurrently] ? std::max(1u, std::min(4u, std::thread::hardware_concurrency())) : 1u;

    const auto start = std::chrono::steady_clock::now();
    // Adds the milliseconds since the start to what the engine reports; a false from the hook asks
    // the engine to stop.
    auto progress = [&](unsigned int phase, unsigned int phases, double proportion) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return shouldContinueTransactionWithProgress(static_cast<unsigned int>(elapsed), phase, phases, proportion);
    };
    detail::EngineResult result = detail::routeConnectors(boxes, pins, conns, options, progress);
    // The engine's routes are in the order of conns, which was built in connector order.
    for (std::size_t i = 0; i < connectors_.size(); ++i) connectors_[i]->route_.ps = std::move(result.routes[i]);
    // The engine names connectors by position, which shifts when one is deleted, so the ids are
    // stored instead.
    for (const auto &c : result.crowded) {
        crowded_.push_back({connectors_[static_cast<std::size_t>(c.first)]->id_,
                            connectors_[static_cast<std::size_t>(c.second)]->id_, c.from, c.to, c.distance});
    }
    return true;
}

} // namespace Avoid
