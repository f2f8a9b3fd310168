// Edge routing for the reference-graph view: one pass turns a routing snapshot (node boxes, their
// ports and the edges, as JSON) into one orthogonal route per edge, or an error; the service runs
// the passes on a worker thread of its own, newest snapshot first. Beside the routes the answer lists
// as "crowded" the places where two edges that share no port still run closer than the nudging
// distance, the space between the boxes there holding no more: {"edges":[i,j],"distance":d,
// "from":{x,y},"to":{x,y}}, the stretch lying on edge i's route.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

// Routes a snapshot; never throws for bad input (every failure is an error answer). isCancelled is
// asked many times on the calling thread; true stops the pass.
std::string routeGraphSnapshot(const std::string &request, const std::function<bool()> &isCancelled);
// The same pass with a deadline other than 15 seconds (for tests).
std::string routeGraphSnapshotWithin(const std::string &request, const std::function<bool()> &isCancelled,
                                     std::chrono::steady_clock::duration deadline);

// An identifier member (0..1000000); throws std::runtime_error "Invalid routing identifier".
std::uint32_t readRoutingIdentifier(const json::Value &object, const char *name);
// A finite coordinate member of magnitude at most 10000000; throws "Invalid routing coordinate".
double readRoutingCoordinate(const json::Value &object, const char *name);

class GraphRoutingService {
public:
    // Starts the worker; throws std::system_error when it cannot.
    explicit GraphRoutingService(std::function<void(std::string)> resultCallback);
    GraphRoutingService(const GraphRoutingService &) = delete;
    GraphRoutingService &operator=(const GraphRoutingService &) = delete;
    GraphRoutingService(GraphRoutingService &&) = delete;
    GraphRoutingService &operator=(GraphRoutingService &&) = delete;
    // Stops and joins the worker; the callback is never called after it returns.
    ~GraphRoutingService();

    // Replaces any unrouted request and abandons the pass in progress.
    void post(std::string request);
    // Drops the unrouted request and abandons the pass in progress.
    void cancel();

private:
    void runWorker();

    std::function<void(std::string)> resultCallback;
    std::atomic<std::uint32_t> generation{0};
    std::mutex mutex;
    std::condition_variable requestReady;
    bool stopping = false;
    std::string pendingRequest;
    std::thread worker;
};

// Runs tasks on the UI thread, in the order they were posted, from any thread.
class UiScheduler {
public:
    virtual ~UiScheduler() = default;
    virtual void post(std::function<void()> task) = 0;
};

// A page that scripts can run in (the controller's main window).
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;
    virtual void executeScript(const std::string &script) = 0;
};

// The script that hands a routing answer to the page.
std::string graphRoutingReceiveScript(const std::string &answer);

// The "zenkGraphRouting" page channel: creates the service on the first message from the main
// window, passes "cancel" on as a cancel and every other text as a request, and posts each answer
// to the UI thread, where it runs in the main window's page while that page still exists.
class GraphRoutingChannel {
public:
    GraphRoutingChannel(UiScheduler &scheduler, std::weak_ptr<ScriptTarget> mainWindow);
    void onMessage(const std::string &text, bool fromMainWindow);
    bool hasService() const { return service_ != nullptr; }

private:
    UiScheduler &scheduler_;
    std::weak_ptr<ScriptTarget> mainWindow_;
    std::unique_ptr<GraphRoutingService> service_;
};

} // namespace zenk::orvel
