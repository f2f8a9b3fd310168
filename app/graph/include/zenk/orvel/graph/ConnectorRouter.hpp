// Orthogonal connector router: shapes are boxes that routes keep a buffer distance from, pins are
// points on shapes with the directions a route may leave or enter them, connectors join two pins.
// All connectors are routed together by processTransaction(); routes have fewer bends and shorter
// length where possible, and segments that share a channel are spread apart.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace Avoid {

class Router;
class ShapeRef;
class ConnRef;
class ShapeConnectionPin;

enum RouterFlag : unsigned int {
    PolyLineRouting = 1,
    OrthogonalRouting = 2,
};

enum RoutingParameter : unsigned int {
    segmentPenalty = 0, // cost of each segment after the first (each bend)
    anglePenalty = 1,
    crossingPenalty = 2,
    clusterCrossingPenalty = 3,
    fixedSharedPathPenalty = 4,
    portDirectionPenalty = 5,
    shapeBufferDistance = 6,  // space kept free around every shape
    idealNudgingDistance = 7, // spacing of segments that share a channel
    reverseDirectionPenalty = 8,
    lastRoutingParameterMarker = 9,
};

enum RoutingOption : unsigned int {
    nudgeOrthogonalSegmentsConnectedToShapes = 0,
    improveHyperedgeRoutesMovingJunctions = 1,
    penaliseOrthogonalSharedPathsAtConnEnds = 2,
    nudgeOrthogonalTouchingColinearSegments = 3,
    performUnifyingNudgingPreprocessingStep = 4,
    improveHyperedgeRoutesMovingAddingAndDeletingJunctions = 5,
    nudgeSharedPathsWithCommonEndPoint = 6, // also spread routes that end on the same pin
    searchRoutesConcurrently = 7,           // search the routes on several threads (same result)
    lastRoutingOptionMarker = 8,
};

enum ConnDirFlag : unsigned int {
    ConnDirNone = 0,
    ConnDirUp = 1,
    ConnDirDown = 2,
    ConnDirLeft = 4,
    ConnDirRight = 8,
    ConnDirAll = 15,
};
using ConnDirFlags = unsigned int;

struct Point {
    Point() = default;
    Point(double px, double py) : x(px), y(py) {}
    bool operator==(const Point &other) const { return x == other.x && y == other.y; }
    bool operator!=(const Point &other) const { return !(*this == other); }
    double x = 0.0;
    double y = 0.0;
};

class Polygon {
public:
    Polygon() = default;
    explicit Polygon(std::size_t count) : ps(count) {}
    virtual ~Polygon() = default;
    std::size_t size() const { return ps.size(); }
    bool empty() const { return ps.empty(); }
    const Point &at(std::size_t index) const { return ps.at(index); }

    std::vector<Point> ps;
};
using PolyLine = Polygon;

class Rectangle : public Polygon {
public:
    Rectangle(const Point &topLeft, const Point &bottomRight);
};

// A box connectors are routed around. Created with new on a router, which owns and frees it.
// Any polygon is treated as its bounding box.
class ShapeRef {
public:
    ShapeRef(Router *router, Polygon &polygon, unsigned int id = 0);
    ShapeRef(const ShapeRef &) = delete;
    ShapeRef &operator=(const ShapeRef &) = delete;
    ~ShapeRef();

    unsigned int id() const { return id_; }
    Router *router() const { return router_; }
    const Polygon &polygon() const { return polygon_; }

private:
    friend class Router;
    friend class ShapeConnectionPin;
    Router *router_;
    Polygon polygon_;
    unsigned int id_;
    std::vector<ShapeConnectionPin *> pins_;
};

// A point on a shape that connectors attach to by the pin's class id. Created with new on a
// shape, which owns and frees it. Offsets are from the shape's top-left corner, as fractions of its
// size when proportional; insideOffset moves the pin into the shape against its directions.
class ShapeConnectionPin {
public:
    ShapeConnectionPin(ShapeRef *shape, unsigned int classId, double xOffset, double yOffset, bool proportional,
                       double insideOffset, ConnDirFlags visDirs);
    ShapeConnectionPin(const ShapeConnectionPin &) = delete;
    ShapeConnectionPin &operator=(const ShapeConnectionPin &) = delete;

    // Pins are always shared: any number of connectors may use one. The flag is kept for callers.
    void setExclusive(bool exclusive) { exclusive_ = exclusive; }
    bool isExclusive() const { return exclusive_; }

    unsigned int classId() const { return classId_; }
    ConnDirFlags directions() const { return visDirs_; }
    Point position() const;

private:
    friend class Router;
    ShapeRef *shape_;
    unsigned int classId_;
    double xOffset_;
    double yOffset_;
    bool proportional_;
    double insideOffset_;
    ConnDirFlags visDirs_;
    bool exclusive_ = false;
};

// One end of a connector: the pins of a class on a shape (the best of them is used).
class ConnEnd {
public:
    ConnEnd(ShapeRef *shape, unsigned int connectionPinClassId) : shape_(shape), classId_(connectionPinClassId) {}
    ShapeRef *shape() const { return shape_; }
    unsigned int pinClassId() const { return classId_; }

private:
    ShapeRef *shape_;
    unsigned int classId_;
};

// A connector between two ends. Created with new on a router, which owns it until
// Router::deleteConnector or the router's destruction.
class ConnRef {
public:
    ConnRef(Router *router, const ConnEnd &source, const ConnEnd &destination, unsigned int id = 0);
    ConnRef(const ConnRef &) = delete;
    ConnRef &operator=(const ConnRef &) = delete;
    ~ConnRef();

    unsigned int id() const { return id_; }
    // The route of the last transaction, from source to destination; empty when none was found.
    const PolyLine &displayRoute() const { return route_; }

private:
    friend class Router;
    Router *router_;
    ConnEnd source_;
    ConnEnd destination_;
    unsigned int id_;
    PolyLine route_;
};

// Where the routes of two connectors that share no pin run side by side closer than the nudging
// distance after a transaction: the space between the boxes there holds no more routes at that
// distance. The stretch lies on the first connector's route.
struct CrowdedPlace {
    unsigned int firstConnector, secondConnector; // connector ids
    Point from, to;
    double distance; // how far apart the two routes run there
};

class Router {
public:
    // Routes are always orthogonal; the flags are kept for callers.
    explicit Router(unsigned int flags);
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;
    virtual ~Router();

    // The id given to the next object created with id 0.
    virtual unsigned int newObjectId() const;
    // Asked repeatedly during processTransaction (on the calling thread); false stops the
    // transaction, leaving the routes of connectors not yet finished empty.
    virtual bool shouldContinueTransactionWithProgress(unsigned int elapsedTime, unsigned int phaseNumber,
                                                       unsigned int totalPhases, double proportion);

    void setRoutingParameter(RoutingParameter parameter, double value);
    double routingParameter(RoutingParameter parameter) const;
    void setRoutingOption(RoutingOption option, bool value);
    bool routingOption(RoutingOption option) const;

    // Routes every connector. False when nothing changed since the last transaction.
    bool processTransaction();
    void deleteConnector(ConnRef *connector);
    // The crowded places of the last transaction (none when it was stopped).
    const std::vector<CrowdedPlace> &crowdedPlaces() const { return crowded_; }

    unsigned int flags() const { return flags_; }

private:
    friend class ShapeRef;
    friend class ConnRef;
    friend class ShapeConnectionPin;
    unsigned int registerId(unsigned int requested);

    unsigned int flags_;
    double parameters_[lastRoutingParameterMarker];
    bool options_[lastRoutingOptionMarker];
    unsigned int largestId_ = 0;
    bool changed_ = false;
    std::vector<ShapeRef *> shapes_;
    std::vector<ConnRef *> connectors_;
    std::vector<CrowdedPlace> crowded_;
};

} // namespace Avoid
