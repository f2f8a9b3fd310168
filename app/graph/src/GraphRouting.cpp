// Graph routing for the page: a snapshot of boxes and edges in, orthogonal routes out, within a deadline.
#include "zenk/orvel/graph/GraphRouting.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zenk/orvel/graph/ConnectorRouter.hpp"
#include "zenk/orvel/json/Base64.hpp"

namespace zenk::orvel {
namespace {

// Turns a JSON snapshot of nodes and edges into a JSON answer holding one route per edge and the
// places where routes run too close, or an error text. A message from the main window reaches the
// channel, which starts the service on first use; its single worker thread takes the newest
// request, routes it and hands the answer back as a script posted to the UI scheduler. The request
// slot, stop flag and pass counter are written under one mutex, while a running pass reads the
// counter without it to notice that it was superseded.
constexpr std::size_t kMaxNodes = 10000;
constexpr std::size_t kMaxEdges = 50000;
constexpr std::size_t kMaxPorts = 64;
// Bounds node indices, port ids and directions, but not the request id, which is read as a full
// 64-bit number.
constexpr std::uint64_t kMaxIdentifier = 1000000;
// Applies to widths and heights too, so the right or bottom edge of a node reaches at most
// 20000000.
constexpr double kMaxCoordinate = 10000000.0;
constexpr auto kDeadline = std::chrono::seconds(15);
constexpr const char *kFailedText = "Routing failed";
constexpr const char *kFailedAnswer = R"({"id":0,"error":"Routing failed"})";

// The router of one pass: its progress hook stops the transaction once the pass is cancelled.
class Router : public Avoid::Router {
public:
    // Keeps only the pointer, so the function it points to must outlive the router.
    Router(const std::function<bool()> *cancelled) : Avoid::Router(Avoid::OrthogonalRouting), cancelled_(cancelled) {}

    // Returns true to go on. The arguments can be ignored because the deadline is already part of
    // the cancelled function.
    bool shouldContinueTransactionWithProgress(unsigned int, unsigned int, unsigned int, double) override {
        return !(*cancelled_)();
    }

private:
    const std::function<bool()> *cancelled_;
};

// Seventeen significant digits are enough to read the same double back, and to_chars ignores the
// locale, so the separator stays a point as JSON needs. 20.0 becomes 20 and 0.1 becomes
// 0.10000000000000001.
void appendNumber(std::string &out, double value) {
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    out.append(buffer, result.ptr);
}

[[noreturn]] void fail(const char *text) { throw std::runtime_error(text); }

std::string routeDocument(const json::Document &document, std::uint64_t id, const std::function<bool()> &isCancelled,
                          std::chrono::steady_clock::duration deadlineAfter);

// The error answer of a request that could not be routed at all.
std::string failureAnswer(const std::string &request) {
    json::Document document(request);
    std::uint64_t id = 0;
    // Text that does not parse has no id to echo, so the answer keeps id 0.
    if (document.isValid()) document.root().member("id").getUnsigned(id);
    return "{\"id\":" + std::to_string(id) + ",\"error\":\"" + kFailedText + "\"}";
}

} // namespace

// The range is checked on the 64-bit value before the cast, so a large number cannot wrap into a
// valid index: 1000000 passes, 1000001 throws. routeDocument puts the exception text into the
// answer.
std::uint32_t readRoutingIdentifier(const json::Value &object, const char *name) {
    std::uint64_t value = 0;
    if (!object.member(name).getUnsigned(value) || value > kMaxIdentifier) fail("Invalid routing identifier");
    return static_cast<std::uint32_t>(value);
}

// Negative values down to the limit pass; stricter rules, such as a positive width, are up to the
// caller.
double readRoutingCoordinate(const json::Value &object, const char *name) {
    double value = 0;
    if (!object.member(name).getNumber(value) || !std::isfinite(value) || std::fabs(value) > kMaxCoordinate) {
        fail("Invalid routing coordinate");
    }
    return value;
}

std::string routeGraphSnapshot(const std::string &request, const std::function<bool()> &isCancelled) {
    return routeGraphSnapshotWithin(request, isCancelled, kDeadline);
}

std::string routeGraphSnapshotWithin(const std::string &request, const std::function<bool()> &isCancelled,
                                     std::chrono::steady_clock::duration deadlineAfter) {
    // Declared outside the try block so that the handler can still echo the id after routeDocument
    // has thrown.
    std::uint64_t id = 0;
    try {
        json::Document document(request);
        if (!document.isValid() || !document.root().member("id").getUnsigned(id)) {
            return R"({"id":0,"error":"Invalid routing request"})";
        }
        return routeDocument(document, id, isCancelled, deadlineAfter);
    } catch (...) {
        // Out of memory, or threads that could not start: the pass fails, the process goes on.
        try {
            // Building this text allocates and may throw in turn, hence the second handler with a
            // fixed text that gives up the id.
            return "{\"id\":" + std::to_string(id) + ",\"error\":\"" + kFailedText + "\"}";
        } catch (...) {
            return kFailedAnswer;
        }
    }
}

namespace {

// Validates while it builds: a bad node, port or edge throws, and the handlers at the end turn the
// text into an error answer. Exceptions other than runtime_error and length_error pass on to
// routeGraphSnapshotWithin, which answers with the general failure text.
std::string routeDocument(const json::Document &document, std::uint64_t id, const std::function<bool()> &isCancelled,
                          std::chrono::steady_clock::duration deadlineAfter) {
    // Left open on purpose: a success adds routes and crowded to it, an error adds only the error.
    // Routes collect in a separate string, so a failure halfway leaves no partial output in the
    // answer.
    std::string prefix = "{\"id\":" + std::to_string(id);
    try {
        const json::Value root = document.root();
        const json::Value nodesValue = root.member("nodes");
        const json::Value edgesValue = root.member("edges");
        if (!nodesValue.isArray() || !edgesValue.isArray()) fail("Routing snapshot exceeds limits");
        const std::vector<json::Value> nodes = nodesValue.elements();
        const std::vector<json::Value> edges = edgesValue.elements();
        if (nodes.size() > kMaxNodes || edges.size() > kMaxEdges) fail("Routing snapshot exceeds limits");

        // The clock starts after parsing and listing the elements, so that time is not counted
        // against the deadline.
        const auto deadline = std::chrono::steady_clock::now() + deadlineAfter;
        const std::function<bool()> cancelled = [&isCancelled, deadline] {
            return isCancelled() || std::chrono::steady_clock::now() >= deadline;
        };

        // Declared after the cancelled function and therefore destroyed before it, which keeps the
        // router's pointer valid for its whole life.
        Router router(&cancelled);
        router.setRoutingParameter(Avoid::segmentPenalty, 20.0);
        router.setRoutingParameter(Avoid::shapeBufferDistance, 8.0);
        router.setRoutingParameter(Avoid::idealNudgingDistance, 6.0);
        router.setRoutingOption(Avoid::performUnifyingNudgingPreprocessingStep, false);
        router.setRoutingOption(Avoid::nudgeSharedPathsWithCommonEndPoint, true);
        router.setRoutingOption(Avoid::nudgeOrthogonalSegmentsConnectedToShapes, true);
        // From 65 edges on, the transaction may use several threads; up to 64 it runs on one.
        router.setRoutingOption(Avoid::searchRoutesConcurrently, edges.size() > 64);

        // Position in this list is the node's index in the snapshot, which is how edges name their
        // ends. The pointers do not own: the router deletes its shapes.
        std::vector<Avoid::ShapeRef *> shapes;
        // Runs parallel to shapes and serves both to refuse duplicate port ids and to check the
        // ports that edges name.
        std::vector<std::unordered_set<std::uint32_t>> portIds;
        shapes.reserve(nodes.size());
        portIds.reserve(nodes.size());
        for (const json::Value &node : nodes) {
            if (cancelled()) fail("Routing cancelled or timed out");
            const double x = readRoutingCoordinate(node, "x");
            const double y = readRoutingCoordinate(node, "y");
            const double width = readRoutingCoordinate(node, "width");
            const double height = readRoutingCoordinate(node, "height");
            if (width <= 0 || height <= 0) fail("Invalid routing rectangle");
            Avoid::Rectangle rectangle(Avoid::Point(x, y), Avoid::Point(x + width, y + height));
            // The shape enters itself in the router's list, so a throw further down does not leak
            // it. Id 0 lets the router choose one.
            Avoid::ShapeRef *shape = new Avoid::ShapeRef(&router, rectangle, 0);
            shapes.push_back(shape);
            portIds.emplace_back();
            const json::Value portsValue = node.member("ports");
            if (!portsValue.isArray()) fail("Invalid routing ports");
            const std::vector<json::Value> ports = portsValue.elements();
            if (ports.size() > kMaxPorts) fail("Invalid routing ports");
            for (const json::Value &port : ports) {
                const std::uint32_t portId = readRoutingIdentifier(port, "id");
                const std::uint32_t direction = readRoutingIdentifier(port, "direction");
                const double px = readRoutingCoordinate(port, "x");
                const double py = readRoutingCoordinate(port, "y");
                // Port positions are relative to the node's top left corner, and the direction
                // must be exactly one of the four values, matching the side the port sits on. For
                // a 120 by 40 node, direction 2 needs y equal to 40 and direction 8 needs x equal
                // to 120. The comparison is exact, so 39.9 is refused, as is a combined direction
                // such as 3.
                const bool onSide = (direction == 1 && py == 0) || (direction == 2 && py == height) ||
                                    (direction == 4 && px == 0) || (direction == 8 && px == width);
                // The insert records the id and detects a duplicate in one step, so it must run
                // once per port. Ids need to be unique only within their node.
                if (portId == 0 || !portIds.back().insert(portId).second || px < 0 || px > width || py < 0 ||
                    py > height || !onSide) {
                    fail("Invalid routing port");
                }
                // The shape takes ownership of the pin. The offsets are plain distances, not
                // fractions of the size, because proportional is false.
                auto *pin = new Avoid::ShapeConnectionPin(shape, portId, px, py, false, 0.0, direction);
                pin->setExclusive(false);
            }
        }

        std::string out;
        // An estimate to save reallocations, not a limit: 100 edges reserve 9664 bytes, and longer
        // routes let the string grow.
        out.reserve(64 + edges.size() * 96);
        out += prefix;
        out += ",\"routes\":[";
        if (!edges.empty()) {
            if (cancelled()) fail("Routing cancelled or timed out");
            std::vector<Avoid::ConnRef *> connectors;
            connectors.reserve(edges.size());
            for (const json::Value &edge : edges) {
                const std::uint32_t source = readRoutingIdentifier(edge, "source");
                const std::uint32_t target = readRoutingIdentifier(edge, "target");
                // Checked before the indexing below; with three nodes, 0 to 2 are valid.
                if (source >= shapes.size() || target >= shapes.size()) fail("Missing routing node");
                const std::uint32_t sourcePort = readRoutingIdentifier(edge, "sourcePort");
                const std::uint32_t targetPort = readRoutingIdentifier(edge, "targetPort");
                // The router itself would accept an unknown port and simply find no pins for that
                // end, so the mistake has to be caught here.
                if (!portIds[source].count(sourcePort) || !portIds[target].count(targetPort))
                    fail("Missing routing port");
                // Connectors are created in edge order, so the route at position i belongs to edge
                // i.
                connectors.push_back(new Avoid::ConnRef(&router, Avoid::ConnEnd(shapes[source], sourcePort),
                                                        Avoid::ConnEnd(shapes[target], targetPort), 0));
            }
            router.processTransaction();
            // The transaction's result does not tell whether the hook stopped it, so the question
            // is asked again before any route is written.
            if (cancelled()) fail("Routing cancelled or timed out");
            for (std::size_t i = 0; i < connectors.size(); ++i) {
                if (i) out += ',';
                out += '[';
                const Avoid::PolyLine &route = connectors[i]->displayRoute();
                for (std::size_t k = 0; k < route.size(); ++k) {
                    if (k) out += ',';
                    out += "{\"x\":";
                    appendNumber(out, route.ps[k].x);
                    out += ",\"y\":";
                    appendNumber(out, route.ps[k].y);
                    out += '}';
                }
                out += ']';
            }
            out += ']';
            // Where unrelated routes still run closer than the nudging distance: the edges and the stretch.
            std::unordered_map<unsigned int, std::size_t> edgeOf;
            // Shapes and connectors draw ids from the same counter, so a connector's id is not its
            // edge index and needs this map.
            for (std::size_t i = 0; i < connectors.size(); ++i) edgeOf.emplace(connectors[i]->id(), i);
            out += ",\"crowded\":[";
            bool first = true;
            auto appendPoint = [&out](const Avoid::Point &p) {
                out += "{\"x\":";
                appendNumber(out, p.x);
                out += ",\"y\":";
                appendNumber(out, p.y);
                out += '}';
            };
            for (const Avoid::CrowdedPlace &place : router.crowdedPlaces()) {
                if (!first) out += ',';
                first = false;
                // An id missing from the map makes at throw out_of_range, which the handlers below
                // do not catch; the request then ends with the general failure text.
                out += "{\"edges\":[" + std::to_string(edgeOf.at(place.firstConnector)) + ',' +
                       std::to_string(edgeOf.at(place.secondConnector)) + "],\"distance\":";
                appendNumber(out, place.distance);
                out += ",\"from\":";
                appendPoint(place.from);
                out += ",\"to\":";
                appendPoint(place.to);
                out += '}';
            }
            // Comes after the output is written, since the routes are read from the connectors
            // themselves.
            for (Avoid::ConnRef *connector : connectors) router.deleteConnector(connector);
        } else {
            // Closes routes and opens crowded, so that the shared ending fits both branches. An
            // empty graph with id 7 gives {"id":7,"routes":[],"crowded":[]}.
            out += ']';
            out += ",\"crowded\":[";
        }
        out += "]}";
        return out;
    } catch (const std::runtime_error &e) {
        return prefix + ",\"error\":" + json::quote(e.what()) + "}";
    } catch (const std::length_error &e) {
        // length_error is a logic_error, not a runtime_error, and so needs its own handler.
        return prefix + ",\"error\":" + json::quote(e.what()) + "}";
    }
}

} // namespace

GraphRoutingService::GraphRoutingService(std::function<void(std::string)> callback)
    : resultCallback(std::move(callback)) {
    // Started in the body, once the members are constructed, because the worker uses them at once.
    // A thread that cannot start throws, which onMessage handles.
    worker = std::thread([this] { runWorker(); });
}

// Raising the generation makes a running pass see itself as cancelled, so the join waits only
// until that pass next asks. It must not run on the worker thread, which cannot join itself.
GraphRoutingService::~GraphRoutingService() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        ++generation;
        pendingRequest.clear();
    }
    requestReady.notify_one();
    if (worker.joinable()) worker.join();
}

// There is one slot and no queue: a new request replaces a waiting one and cancels the running
// pass. An empty request does not wake the worker and so acts like a cancel.
void GraphRoutingService::post(std::string request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation;
        pendingRequest = std::move(request);
    }
    requestReady.notify_one();
}

// No notification is needed: a waiting worker has nothing to do, and a running one polls the
// generation.
void GraphRoutingService::cancel() {
    std::lock_guard<std::mutex> lock(mutex);
    ++generation;
    pendingRequest.clear();
}

void GraphRoutingService::runWorker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        requestReady.wait(lock, [this] { return stopping || !pendingRequest.empty(); });
        if (stopping) return;
        // Read under the same lock as the request, so the number belongs to exactly this request.
        const std::uint32_t pass = generation.load();
        std::string request = std::move(pendingRequest);
        // A moved-from string has unspecified contents, and the wait condition relies on the slot
        // being empty.
        pendingRequest.clear();
        // Released while routing, so that post and cancel can get in and stop the pass.
        lock.unlock();
        std::function<bool()> cancelled = [this, pass] { return generation.load() != pass; };
        // Nothing a pass or the callback throws may leave the worker (it would end the process):
        // the pass ends with an error answer instead.
        std::string answer;
        try {
            answer = routeGraphSnapshot(request, cancelled);
        } catch (...) {
            answer = kFailedAnswer;
        }
        // The answer of a superseded pass is dropped without a callback, including its error
        // answer.
        if (generation.load() == pass) {
            try {
                resultCallback(std::move(answer));
            } catch (...) {
                try {
                    resultCallback(kFailedAnswer);
                } catch (...) {}
            }
        }
        lock.lock();
    }
}

// Base64 keeps quotes and line breaks in the answer from ending the script's string literal. atob
// yields one character per byte, so the bytes are decoded as UTF-8 afterwards; otherwise an é, two
// bytes long, would arrive as two characters. The optional call does nothing if the page has not
// defined the receiver.
std::string graphRoutingReceiveScript(const std::string &answer) {
    return "window.__zenkGraphRoutingReceive?.(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob('" +
           base64Encode(answer) + "'), c => c.charCodeAt(0)))));";
}

GraphRoutingChannel::GraphRoutingChannel(UiScheduler &scheduler, std::weak_ptr<ScriptTarget> mainWindow)
    : scheduler_(scheduler), mainWindow_(std::move(mainWindow)) {}

void GraphRoutingChannel::onMessage(const std::string &text, bool fromMainWindow) {
    if (!fromMainWindow) return;
    // The callback captures this pointer and the weak window rather than the channel; the
    // scheduler must therefore outlive the worker.
    UiScheduler *scheduler = &scheduler_;
    std::weak_ptr<ScriptTarget> window = mainWindow_;
    auto deliver = [scheduler, window](const std::string &answer) {
        std::string script = graphRoutingReceiveScript(answer);
        // The script is built on the calling thread, usually the worker, and only its execution is
        // posted. A window closed in the meantime makes the task do nothing.
        scheduler->post([window, script = std::move(script)] {
            if (auto target = window.lock()) target->executeScript(script);
        });
    };
    if (!service_) {
        try {
            service_ = std::make_unique<GraphRoutingService>([deliver](std::string answer) { deliver(answer); });
        } catch (const std::exception &) {
            // No worker thread: the request fails with an error answer, the next one tries again.
            if (text != "cancel") deliver(failureAnswer(text));
            return;
        }
    }
    if (text == "cancel")
        service_->cancel();
    else
        service_->post(text);
}

} // namespace zenk::orvel
