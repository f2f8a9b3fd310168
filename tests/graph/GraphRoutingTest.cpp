// Tests of graph routing through its page interface.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "RoutingFixtures.hpp"
#include "zenk/orvel/graph/GraphRouting.hpp"
#include "zenk/orvel/json/Base64.hpp"

using namespace zenk::orvel;
using zo_graph_test::Graph;

namespace {

// The stop checks handed to routing: a check that returns true asks the pass to give up, so kNever
// lets it finish and kAlways stops it at the first question.
const std::function<bool()> kNever = [] { return false; };
const std::function<bool()> kAlways = [] { return true; };

// Gives an empty string when the answer carries no error, which lets a table of cases use "" for a
// request that must be accepted. Text that is not JSON makes parse throw, which fails the test.
std::string errorOf(const std::string& answer) {
    auto j = nlohmann::json::parse(answer);
    return j.contains("error") ? j["error"].get<std::string>() : std::string();
}

// Builds one node as JSON text. The box argument is the bare members without braces, and port
// positions are relative to the box's top left corner, so with the default box a port on the right
// side has x 100 and one on the bottom has y 40.
std::string node(const std::string& ports = "[]", const std::string& box = R"("x":0,"y":0,"width":100,"height":40)") {
    return "{" + box + ",\"ports\":" + ports + "}";
}

// The fixed id 7 is what the refusal tests look for at the start of each answer, so changing it
// here breaks them.
std::string request(const std::string& nodes, const std::string& edges = "") {
    return R"({"id":7,"nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

TEST(RouteGraphSnapshot, ExactAnswers) {
    EXPECT_EQ(routeGraphSnapshot(R"({"id":5,"nodes":[],"edges":[]})", kNever), R"({"id":5,"routes":[],"crowded":[]})");
    EXPECT_EQ(routeGraphSnapshot(R"({ "id" : 5 , "nodes" : [ ] , "edges" : [ ] })", kNever), R"({"id":5,"routes":[],"crowded":[]})");
    // Hexadecimal numbers are read too: 0x10 comes back as 16.
    EXPECT_EQ(routeGraphSnapshot(R"({"id":0x10,"nodes":[],"edges":[]})", kNever), R"({"id":16,"routes":[],"crowded":[]})");
    const std::string invalid = R"({"id":0,"error":"Invalid routing request"})";
    EXPECT_EQ(invalid.size(), 42u);
    // None of these texts yields a usable id (absent, negative, a string, cut short, not an
    // object), so the answer falls back to id 0.
    for (const char* text : {R"({"nodes":[],"edges":[]})", R"({"id":-1,"nodes":[],"edges":[]})",
                             R"({"id":"5","nodes":[],"edges":[]})", R"({"id":5,"nodes":[)", "[1,2]", ""}) {
        EXPECT_EQ(routeGraphSnapshot(text, kNever), invalid) << text;
    }
    // A route is written with 17 significant digits and no white space.
    std::string two = node(R"([{"id":1,"direction":8,"x":100,"y":20}])") + "," +
                      node(R"([{"id":1,"direction":4,"x":0,"y":20}])", R"("x":300.5,"y":0.1,"width":100,"height":40)");
    // The second box starts at (300.5, 0.1) and its port sits at (0, 20) in it, so the route ends
    // at (300.5, 20.1). It turns at x 292.5, which is 8 before the box. 20.1 has no exact double,
    // hence the digits 20.100000000000001.
    EXPECT_EQ(routeGraphSnapshot(request(two, R"({"source":0,"target":1,"sourcePort":1,"targetPort":1})"), kNever),
              R"({"id":7,"routes":[[{"x":100,"y":20},{"x":292.5,"y":20},{"x":292.5,"y":20.100000000000001},{"x":300.5,"y":20.100000000000001}]],"crowded":[]})");
}

TEST(RouteGraphSnapshot, RefusesBadSnapshotsWithTheirReason) {
    std::string p1 = R"([{"id":1,"direction":1,"x":50,"y":0}])";
    // Ports 1 to count all sit at the same point on the top side: only their ids have to differ,
    // so the number of ports is the one thing the 64 and 65 cases test.
    auto ports = [](int count) {
        std::string s = "[";
        for (int i = 1; i <= count; ++i) s += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + R"(,"direction":1,"x":1,"y":0})";
        return s + "]";
    };
    // An empty error means the request must be routed. Limits are tested in pairs, the last
    // accepted value beside the first refused one: 64 and 65 ports, coordinates 10000000 and
    // 10000001, ids 1000000 and 1000001. A port must lie on the side its direction names (1 top, 2
    // bottom, 4 left, 8 right), so direction 1 at y 0.5 is refused, as is 3, which mixes two
    // sides. Port ids must be unique within a node but may recur on another node.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"id":7,"nodes":[]})", "Routing snapshot exceeds limits"},
        {R"({"id":7,"nodes":{},"edges":[]})", "Routing snapshot exceeds limits"},
        {request(node(ports(64))), ""},
        {request(node(ports(65))), "Invalid routing ports"},
        {request(R"({"x":0,"y":0,"width":10,"height":10})"), "Invalid routing ports"},
        {request(node("[]", R"("x":0,"y":0,"width":0,"height":40)")), "Invalid routing rectangle"},
        {request(node("[]", R"("x":-5,"y":0,"width":10,"height":40)")), ""},
        {request(node("[]", R"("x":10000001,"y":0,"width":10,"height":40)")), "Invalid routing coordinate"},
        {request(node("[]", R"("x":10000000,"y":0,"width":10,"height":40)")), ""},
        {request(node("[]", R"("x":0,"width":10,"height":40)")), "Invalid routing coordinate"},
        {request(node(p1)), ""},
        {request(node(R"([{"id":1,"direction":1,"x":50,"y":0.5}])")), "Invalid routing port"},
        {request(node(R"([{"id":1,"direction":3,"x":50,"y":0}])")), "Invalid routing port"},
        {request(node(R"([{"id":1,"direction":0,"x":50,"y":0}])")), "Invalid routing port"},
        {request(node(R"([{"id":0,"direction":1,"x":50,"y":0}])")), "Invalid routing port"},
        {request(node(R"([{"id":1,"direction":8,"x":120,"y":20}])")), "Invalid routing port"},
        {request(node(R"([{"id":1,"direction":1,"x":5,"y":0},{"id":1,"direction":2,"x":5,"y":40}])")), "Invalid routing port"},
        {request(node(p1) + "," + node(p1)), ""},
        {request(node(R"([{"id":1000000,"direction":1,"x":5,"y":0}])")), ""},
        {request(node(R"([{"id":1000001,"direction":1,"x":5,"y":0}])")), "Invalid routing identifier"},
        {request(node(R"([{"id":1,"direction":1,"x":5}])")), "Invalid routing coordinate"},
        {request(node(p1), R"({"source":1,"target":0,"sourcePort":1,"targetPort":1})"), "Missing routing node"},
        {request(node(p1) + "," + node(R"([{"id":2,"direction":1,"x":5,"y":0}])"),
                 R"({"source":0,"target":1,"sourcePort":1,"targetPort":1})"), "Missing routing port"},
        {request(node(p1), R"({"source":0,"target":0,"sourcePort":1,"targetPort":1})"), ""},
        {request(node(p1), R"({"source":0,"target":0,"sourcePort":1})"), "Invalid routing identifier"},
    };
    for (const Case& c : cases) {
        std::string answer = routeGraphSnapshot(c.text, kNever);
        EXPECT_EQ(errorOf(answer), c.error) << c.text;
        // rfind with position 0 matches only at the start, so this is a prefix test. Accepted and
        // refused requests alike must answer with their own id, so that the page can match them.
        EXPECT_EQ(answer.rfind(R"({"id":7,)", 0), 0u) << answer;
    }
}

TEST(RouteGraphSnapshot, LimitsAndCancellation) {
    std::string nodes, edges;
    // One node more than the limit of 10000; atLimit then cuts off the last node and the comma
    // before it.
    for (int i = 0; i < 10001; ++i) nodes += (i ? "," : "") + node();
    std::string atLimit = nodes.substr(0, nodes.size() - node().size() - 1);
    const std::string edge = R"({"source":0,"target":0,"sourcePort":1,"targetPort":1})";
    // The same steps for edges, whose limit is 50000.
    for (int i = 0; i < 50001; ++i) edges += (i ? "," : "") + edge;
    std::string edgesAtLimit = edges.substr(0, edges.size() - edge.size() - 1);
    // Within the limits a cancelled pass answers "cancelled"; beyond them the limit is reported.
    EXPECT_EQ(errorOf(routeGraphSnapshot(request(atLimit), kAlways)), "Routing cancelled or timed out");
    EXPECT_EQ(errorOf(routeGraphSnapshot(request(nodes), kAlways)), "Routing snapshot exceeds limits");
    // These edges name node 0 in a request without nodes. The answer is still the cancellation and
    // not "Missing routing node", so the check is asked before an edge's ends are looked up.
    EXPECT_EQ(errorOf(routeGraphSnapshot(request("", edgesAtLimit), kAlways)), "Routing cancelled or timed out");
    EXPECT_EQ(errorOf(routeGraphSnapshot(request("", edges), kAlways)), "Routing snapshot exceeds limits");
    // With no nodes and no edges the pass succeeds even under kAlways, so an empty graph must keep
    // being answered.
    EXPECT_EQ(routeGraphSnapshot(request(""), kAlways), R"({"id":7,"routes":[],"crowded":[]})");

    // The deadline cancels like the check does: before the nodes, and during the transaction.
    const std::string small = zo_graph_test::snapshotJson(zo_graph_test::generateGraph(30, 5, 3), 7);
    EXPECT_EQ(errorOf(routeGraphSnapshotWithin(small, kNever, std::chrono::seconds(0))), "Routing cancelled or timed out");
    // A graph whose routing takes far longer than 50 ms anywhere.
    const std::string large = zo_graph_test::snapshotJson(zo_graph_test::generateGraph(5000, 5, 4), 7);
    EXPECT_EQ(errorOf(routeGraphSnapshotWithin(large, kNever, std::chrono::milliseconds(50))), "Routing cancelled or timed out");
    EXPECT_EQ(errorOf(routeGraphSnapshotWithin(small, kNever, std::chrono::seconds(60))), "");

    // Cancellation during the transaction itself.
    Graph g = zo_graph_test::generateGraph(60, 5, 3);
    int asked = 0;
    // False for the first 61 calls and true from the 62nd on. The graph has 60 nodes, so one
    // question per node is not enough to set it off. It counts through a reference, so asked must
    // outlive the call.
    std::function<bool()> later = [&] { return ++asked > 61; };
    EXPECT_EQ(errorOf(routeGraphSnapshot(zo_graph_test::snapshotJson(g, 7), later)), "Routing cancelled or timed out");
}

TEST(RouteGraphSnapshot, RoutesGeneratedGraphsEndToEnd) {
    Graph g = zo_graph_test::generateGraph(120, 5, 11);
    std::string answer = routeGraphSnapshot(zo_graph_test::snapshotJson(g, 99), kNever);
    auto j = nlohmann::json::parse(answer);
    ASSERT_EQ(j["id"], 99);
    std::vector<zo_graph_test::Route> routes;
    for (const auto& r : j["routes"]) {
        zo_graph_test::Route route;
        for (const auto& p : r) route.emplace_back(p["x"].get<double>(), p["y"].get<double>());
        routes.push_back(route);
    }
    // The points have been through text, but 17 significant digits restore the same double, so a
    // fault found here comes from the route and not from rounding.
    auto faults = zo_graph_test::checkRoutes(g, routes, 8.0);
    EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
}

// Two edges that share no port squeezed through a gap narrower than the nudging distance: the
// answer lists where they run closer, by edge index and stretch.
TEST(RouteGraphSnapshot, ListsWhereUnrelatedRoutesRunCloserThanTheNudgingDistance) {
    Graph g;
    g.nodes.push_back({0, -200, 220, 40, {{1, 2, 60, 40}, {2, 2, 160, 40}}});
    // This box ends at x 100 and the next begins at x 120, leaving a gap of 20 between two walls
    // 500 wide. Keeping 8 clear of each wall leaves x 108 to 112, so two routes through the gap
    // can be at most 4 apart. Moving either box changes the distance and the range expected below.
    g.nodes.push_back({-400, 0, 500, 40, {}});
    g.nodes.push_back({120, 0, 500, 40, {}});
    g.nodes.push_back({0, 200, 220, 40, {{1, 1, 60, 0}, {2, 1, 160, 0}}});
    g.edges = {{0, 3, 1, 1}, {0, 3, 2, 2}};
    auto j = nlohmann::json::parse(routeGraphSnapshot(zo_graph_test::snapshotJson(g, 4), kNever));
    ASSERT_EQ(j["routes"].size(), 2u);
    ASSERT_EQ(j["crowded"].size(), 1u) << j.dump();
    const auto& place = j["crowded"][0];
    // Edges are named by their index in the request, not by their ports or nodes.
    EXPECT_EQ(place["edges"], nlohmann::json::array({0, 1}));
    EXPECT_DOUBLE_EQ(place["distance"].get<double>(), 4.0);
    // Equal x at both ends means that the crowded stretch is vertical, as it must be inside the
    // gap.
    EXPECT_EQ(place["from"]["x"], place["to"]["x"]);
    EXPECT_GE(place["from"]["x"].get<double>(), 108.0);
    EXPECT_LE(place["from"]["x"].get<double>(), 112.0);
}

// Answers delivered by a service, with a wait for the next one.
class Answers {
public:
    // The callback holds a plain pointer to this object, so an Answers must outlive the service it
    // is given to; the tests declare it before the block that holds the service. The lock is there
    // because answers arrive from outside the test's thread.
    std::function<void(std::string)> callback() {
        return [this](std::string a) {
            std::lock_guard<std::mutex> lock(mutex_);
            answers_.push_back(std::move(a));
            cv_.notify_all();
        };
    }
    // Counts the answers since construction, not new ones, so a second wait asks for 2. The
    // condition is tested before sleeping, so an answer that came earlier is not missed. After 60
    // seconds it returns false and the test fails instead of hanging.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return answers_.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> answers_;
};

// A snapshot that keeps a pass busy far longer than it takes to post the next request.
const std::string& slowSnapshot() {
    // Built once, on first use, and shared by the service tests. Its id 1 appears in no expected
    // list, so an answer to it shows up as a failure.
    static const std::string text = zo_graph_test::snapshotJson(zo_graph_test::generateGraph(2500, 5, 5), 1);
    return text;
}

const std::string kQuick = R"({"id":2,"nodes":[],"edges":[]})";

TEST(GraphRoutingService, OnlyTheNewestRequestIsAnswered) {
    Answers answers;
    {
        GraphRoutingService service(answers.callback());
        service.post(slowSnapshot());
        service.post(kQuick);
        // The wait must come before the next post: a newer request replaces an unanswered one, so
        // without it id 3 could push out id 2 and only one answer would arrive.
        ASSERT_TRUE(answers.waitFor(1));
        service.post(R"({"id":3,"nodes":[],"edges":[]})");
        ASSERT_TRUE(answers.waitFor(2));
    }
    EXPECT_EQ(answers.all(), (std::vector<std::string>{R"({"id":2,"routes":[],"crowded":[]})", R"({"id":3,"routes":[],"crowded":[]})"}));
}

TEST(GraphRoutingService, CancelDropsTheRunningPassAndEmptyPostsClear) {
    Answers answers;
    {
        GraphRoutingService service(answers.callback());
        service.cancel();  // idle: no effect
        service.post(slowSnapshot());
        service.cancel();
        service.post("");
        service.post(kQuick);
        ASSERT_TRUE(answers.waitFor(1));
        // Unlike a cancelled or replaced request, a malformed one does get an answer, under id 0
        // since no id can be read from it.
        service.post("not json");
        ASSERT_TRUE(answers.waitFor(2));
    }
    EXPECT_EQ(answers.all(), (std::vector<std::string>{R"({"id":2,"routes":[],"crowded":[]})", R"({"id":0,"error":"Invalid routing request"})"}));
}

TEST(GraphRoutingService, DestroyingDuringAPassDeliversNothing) {
    Answers answers;
    auto start = std::chrono::steady_clock::now();
    {
        GraphRoutingService service(answers.callback());
        // Nothing waits here, so the destructor runs at the end of the block while the slow
        // request is still unanswered.
        service.post(slowSnapshot());
    }
    EXPECT_TRUE(answers.all().empty());
    // The time includes building the snapshot if this test is the first to use it, as well as the
    // destructor, which has to stop the pass and not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// A callback that throws must not end the process: the pass ends with an error answer through the
// callback, and the service goes on answering.
TEST(GraphRoutingService, ACallbackThatThrowsEndsThePassWithAnError) {
    Answers answers;
    auto record = answers.callback();
    bool thrown = false;
    {
        GraphRoutingService service([&](std::string answer) {
            if (!thrown) {
                // Set before the throw, because the service reports the failure through this same
                // callback; if it threw again, the error answer would be lost. The answer for id 2
                // is thus never recorded, and the first one to arrive is the error.
                thrown = true;
                throw std::runtime_error("page gone");
            }
            record(std::move(answer));
        });
        service.post(kQuick);
        ASSERT_TRUE(answers.waitFor(1));
        service.post(R"({"id":3,"nodes":[],"edges":[]})");
        ASSERT_TRUE(answers.waitFor(2));
    }
    EXPECT_EQ(answers.all(), (std::vector<std::string>{R"({"id":0,"error":"Routing failed"})", R"({"id":3,"routes":[],"crowded":[]})"}));
}

// Boxes on a diagonal: the lines of every corner cross those of every other, so the routing graph
// would grow with the square of the boxes. The pass answers within its deadline. The layout takes several
// times the longer deadline to route whole, so that a fast machine does not finish it in time.
TEST(RouteGraphSnapshot, SparseLayoutsEndWithinTheDeadline) {
    Graph g;
    for (unsigned i = 0; i < 10000; ++i) {
        // Each box starts 150 right of and 97 below the one before but is only 60 by 30, so no two
        // share a row or column.
        g.nodes.push_back({i * 150.0, i * 97.0, 60, 30, {{1, 8, 60, 15}, {2, 4, 0, 15}}});
        // Links each box to up to three before it; back <= i keeps the unsigned i - back from
        // wrapping below zero. That makes 29994 edges, which with 10000 nodes stays within the
        // snapshot limits, so the deadline is what ends the pass.
        for (unsigned back = 1; back <= 3 && back <= i; ++back) g.edges.push_back({i - back, i, 1, 2});
    }
    const std::string snapshot = zo_graph_test::snapshotJson(g, 9);
    for (auto deadline : {std::chrono::milliseconds(1), std::chrono::milliseconds(300)}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(errorOf(routeGraphSnapshotWithin(snapshot, kNever, deadline)), "Routing cancelled or timed out");
        // The 2 seconds of grace bound how long the pass may work between two looks at the clock,
        // reading the snapshot included.
        EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + std::chrono::seconds(2));
    }
}

// Stands in for the UI thread: post only queues a task, from whichever thread calls it, and
// nothing runs until the test calls run.
class QueueScheduler : public UiScheduler {
public:
    void post(std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        cv_.notify_all();
    }
    // Runs queued tasks on the test thread until `count` have run.
    bool run(std::size_t count) {
        std::size_t ran = 0;
        while (ran < count) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The 60 seconds start afresh for each task. Running out returns false, so a
                // missing answer fails the test instead of blocking it.
                if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !tasks_.empty(); })) return false;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Called after the lock is released, since a task that posts another would otherwise
            // wait for ever on the mutex its own thread holds.
            task();
            ++ran;
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

// Records scripts in place of a browser window. The list has no lock, so scripts must arrive only
// through tasks that QueueScheduler::run executes on the test thread.
class Page : public ScriptTarget {
public:
    void executeScript(const std::string& script) override { scripts.push_back(script); }
    std::vector<std::string> scripts;
};

TEST(GraphRoutingChannel, RoutesMainWindowTextsAndRunsAnswersOnTheUiThread) {
    QueueScheduler scheduler;
    auto page = std::make_shared<Page>();
    GraphRoutingChannel channel(scheduler, page);
    channel.onMessage(kQuick, false);
    EXPECT_FALSE(channel.hasService()) << "detached windows are ignored";
    // A cancel from the main window creates the service but queues no answer, so the first task
    // run below belongs to the next message.
    channel.onMessage("cancel", true);
    EXPECT_TRUE(channel.hasService());
    channel.onMessage("cancel ", true);  // not the cancel text: posted, and invalid
    ASSERT_TRUE(scheduler.run(1));
    ASSERT_EQ(page->scripts.size(), 1u);
    const std::string invalid = R"({"id":0,"error":"Invalid routing request"})";
    EXPECT_EQ(page->scripts[0], graphRoutingReceiveScript(invalid));
    // Base64 keeps quotes and backslashes of the JSON out of the script's string literal. In the
    // page, atob gives one character per byte, and TextDecoder turns those bytes back into UTF-8
    // text. The ?. makes the call do nothing when the page has not defined the receiver.
    EXPECT_EQ(page->scripts[0],
              "window.__zenkGraphRoutingReceive?.(JSON.parse(new TextDecoder().decode(Uint8Array.from(atob('" +
                  base64Encode(invalid) + "'), c => c.charCodeAt(0)))));");

    // Once the window is gone, answers are dropped.
    channel.onMessage(kQuick, true);
    // The answer's task can run only inside run, so it always finds the page already released,
    // however fast the pass was. It must still be queued and finish without a page.
    page.reset();
    ASSERT_TRUE(scheduler.run(1));
}

}  // namespace
