// Read operations that wait while a Read request is in flight go out together: each still answers once with its
// own result, a lone read goes out at once, and a lost connection leaves nothing queued behind.
#include <gtest/gtest.h>

#include "ServicesTestSupport.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zo_core_test;
using Json = nlohmann::ordered_json;
using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

namespace {

Json readArgs(const std::string &node, std::uint64_t attribute) {
    return Json{
        {"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", node}, {"attributeId", attribute}}}};
}

// Bytes waiting unread in the receive queues of the server's connections on the port (its process stopped).
std::uint64_t bytesWaitingAtServer(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    std::uint64_t total = 0;
    while (std::getline(table, line)) {
        unsigned slot = 0, localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
        unsigned long txQueue = 0, rxQueue = 0;
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %lx:%lx", &slot, &localAddress, &localPort, &remoteAddress,
                        &remotePort, &state, &txQueue, &rxQueue) != 8)
            continue;
        if (localPort == port && state == 1) total += rxQueue; // established
    }
    return total;
}

struct ReadCase {
    std::string name;
    Json arguments;
    std::uint32_t status;
    Json expected;
};

// Good and bad node ids, several attributes, the same node twice and a node id that does not parse.
std::vector<ReadCase> mixedReads(const ServerInfo &info) {
    const std::string n = std::to_string(info.namespaceIndex);
    return {
        {"int32 value", readArgs("ns=" + n + ";s=Scalar.Int32", 13), good,
         Json{{"valueText", R"({"UaType":6,"Value":-2000000000})"}}},
        {"unknown node", readArgs("ns=" + n + ";s=Nope", 13), good,
         Json{{"valueText", "BadNodeIdUnknown (0x80340000)"}}},
        {"display name", readArgs("ns=" + n + ";s=Methods", 4), good, Json{{"valueText", "Methods"}}},
        {"no value attribute", readArgs("ns=" + n + ";s=Methods", 13), good,
         Json{{"valueText", "BadAttributeIdInvalid (0x80350000)"}}},
        {"int32 again", readArgs("ns=" + n + ";s=Scalar.Int32", 13), good,
         Json{{"valueText", R"({"UaType":6,"Value":-2000000000})"}}},
        {"unparsable node id", readArgs("not a node id", 13), badUnexpectedError, Json::object()},
        {"array dimensions", readArgs("ns=" + n + ";s=Matrix.Int32", 16), good, Json{{"valueText", "[2,3]"}}},
        {"access level", readArgs("ns=" + n + ";s=Scalar.Int32", 17), good,
         Json{{"valueText", "CurrentRead, CurrentWrite \xC2\xB7 0x03"}}},
        {"browse name", readArgs("ns=" + n + ";s=Methods", 3), good, Json{{"valueText", "\"" + n + ":Methods\""}}},
        {"attribute 0", readArgs("ns=" + n + ";s=Methods", 0), good,
         Json{{"valueText", "BadAttributeIdInvalid (0x80350000)"}}},
    };
}

void submitAll(LiveSession &s, Replies &replies, const std::vector<ReadCase> &cases) {
    for (const ReadCase &c : cases) submit(s, replies, c.name, "Read", c.arguments);
}

// While the first read waits for a stopped server, the reads submitted together go out as one more request and
// those after them wait; once the server answers, each answers once with what a read of its own gives.
TEST(ReadCoalescing, QueuedReadsAnswerEachWithItsOwnResult) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    const std::vector<ReadCase> cases = mixedReads(info);
    for (const ReadCase &c : cases) { // each alone first: the same results
        SCOPED_TRACE(c.name);
        const auto r = s.call("Read", c.arguments);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->statusCode, c.status) << statusCodeText(r->statusCode);
        EXPECT_EQ(r->result, c.expected);
    }
    std::vector<ReadCase> later = cases;
    for (ReadCase &c : later) c.name += " later";
    Replies replies;
    {
        PausedServer paused(server.pid());
        submit(s, replies, "first", "Read", cases.front().arguments);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (bytesWaitingAtServer(server.port()) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint64_t first = bytesWaitingAtServer(server.port()); // one request of one node
        ASSERT_GT(first, 0u);
        submitAll(s, replies, cases);
        tickFor(s, std::chrono::milliseconds(50));
        const std::uint64_t second = bytesWaitingAtServer(server.port());
        EXPECT_GT(second, first);
        EXPECT_LT(second - first, first * cases.size() / 2); // one request, not one per read
        submitAll(s, replies, later);
        tickFor(s, std::chrono::milliseconds(50));
        EXPECT_EQ(bytesWaitingAtServer(server.port()), second); // every slot taken: queued
    }
    const std::size_t total = 2 * cases.size() + 1;
    ASSERT_TRUE(s.pollUntil([&] { return replies.order.size() == total; }));
    tickFor(s, std::chrono::milliseconds(100)); // no second answers
    ASSERT_EQ(replies.order.size(), total);
    EXPECT_EQ(replies.first("first").result, cases.front().expected);
    for (const std::vector<ReadCase> *group : {&cases, static_cast<const std::vector<ReadCase> *>(&later)}) {
        for (const ReadCase &c : *group) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(replies.results[c.name].size(), 1u);
            EXPECT_EQ(replies.first(c.name).statusCode, c.status) << statusCodeText(replies.first(c.name).statusCode);
            EXPECT_EQ(replies.first(c.name).result, c.expected);
        }
    }
}

// A typed read without its timestamps, which differ from read to read.
Json withoutTimestamps(Json result) {
    if (!result.contains("valueJson")) return result;
    Json value = Json::parse(result["valueJson"].get<std::string>());
    for (const char *key : {"SourceTimestamp", "ServerTimestamp", "SourcePicoseconds", "ServerPicoseconds"})
        value.erase(key);
    result["valueJson"] = value.dump();
    return result;
}

// Typed reads queue beside Read operations (their attribute reads share requests, their value reads ask for
// timestamps and go apart): each answers as it does alone.
TEST(ReadCoalescing, TypedReadsQueuedWithReadsAnswerAsAlone) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    const std::string n = std::to_string(info.namespaceIndex);
    struct Case {
        std::string name;
        std::string operation;
        Json arguments;
    } const cases[] = {
        {"typed int32", "ReadTypedValue", Json{{"nodeId", info.variable("Scalar.Int32")["nodeId"]}}},
        {"read double", "Read", readArgs(info.variable("Scalar.Double")["nodeId"], 13)},
        {"typed matrix", "ReadTypedValue", Json{{"nodeId", info.variable("Matrix.Int32")["nodeId"]}}},
        {"typed unknown", "ReadTypedValue", Json{{"nodeId", "ns=" + n + ";s=Nope"}}},
        {"typed display name", "ReadTypedValue", Json{{"nodeId", info.nodeId("Methods")}, {"attributeId", 4}}},
        {"read unknown", "Read", readArgs("ns=" + n + ";s=Nope", 13)},
        {"typed string", "ReadTypedValue", Json{{"nodeId", info.variable("Scalar.String")["nodeId"]}}},
    };
    std::map<std::string, OperationResult> alone;
    for (const Case &c : cases) {
        const auto r = s.call(c.operation, c.arguments);
        ASSERT_TRUE(r.has_value()) << c.name;
        alone[c.name] = *r;
    }
    for (const char *name : {"typed int32", "typed matrix", "typed display name", "typed string"})
        ASSERT_EQ(alone[name].statusCode, good) << name << " " << alone[name].result.dump();
    Replies replies;
    {
        PausedServer paused(server.pid());
        submit(s, replies, "first", "Read", readArgs(info.variable("Scalar.Double")["nodeId"], 13));
        for (const Case &c : cases) submit(s, replies, c.name, c.operation, c.arguments);
        tickFor(s, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(s.pollUntil([&] { return replies.order.size() == std::size(cases) + 1; }));
    tickFor(s, std::chrono::milliseconds(100));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(replies.results[c.name].size(), 1u);
        const OperationResult &r = replies.first(c.name);
        EXPECT_EQ(r.statusCode, alone[c.name].statusCode) << statusCodeText(r.statusCode);
        EXPECT_EQ(withoutTimestamps(r.result), withoutTimestamps(alone[c.name].result));
    }
}

// A read with nothing in flight goes out inside submit: the response arrives before the session is polled.
TEST(ReadCoalescing, ALoneReadGoesOutAtOnce) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    LiveSession s;
    ASSERT_TRUE(s.connect(info.endpointUrl));
    std::vector<int> fds;
    s.session->appendPollDescriptors(fds);
    ASSERT_EQ(fds.size(), 1u);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tickFor(s, std::chrono::milliseconds(20)); // idle
        ASSERT_FALSE(readableWithin(fds, 0));
        Replies replies;
        submit(s, replies, "read", "Read", readArgs(info.variable("Scalar.Double")["nodeId"], 13));
        EXPECT_TRUE(readableWithin(fds, 5000)); // neither polled nor drained meanwhile
        ASSERT_TRUE(s.pollUntil([&] { return replies.has("read"); }));
        EXPECT_EQ(replies.first("read").statusCode, good);
    }
}

// The connection goes while one read is in flight and others queue behind it: each answers once with a bad
// status and {}, and the next connection reads again (nothing of the old one stays queued or in flight).
TEST(ReadCoalescing, ReadsQueuedWhenTheConnectionGoesAnswerOnce) {
    enum class Loss { disconnect, serverKilled };
    struct Case {
        const char *name;
        Loss loss;
    } const losses[] = {{"disconnect", Loss::disconnect}, {"server killed", Loss::serverKilled}};
    PrivateServer server;
    server.start();
    for (const Case &loss : losses) {
        SCOPED_TRACE(loss.name);
        const ServerInfo &info = server.running() ? server.info() : server.restart();
        LiveSession s;
        ASSERT_TRUE(s.connect(info.endpointUrl));
        const std::vector<ReadCase> cases = mixedReads(info);
        Replies replies;
        {
            PausedServer paused(server.pid());
            submitAll(s, replies, cases);
            if (loss.loss == Loss::disconnect) {
                s.session->connection().disconnect(2);
                s.drain();
            } else {
                server.kill();
            }
        }
        ASSERT_TRUE(s.pollUntil([&] { return replies.order.size() == cases.size(); }));
        tickFor(s, std::chrono::milliseconds(300)); // late answers change nothing
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(replies.results[c.name].size(), 1u);
            const OperationResult &r = replies.first(c.name);
            if (c.status != good) {
                EXPECT_EQ(r.statusCode, c.status); // refused before any request
            } else if (loss.loss == Loss::disconnect) {
                EXPECT_EQ(r.statusCode, badRequestCancelledByClient) << statusCodeText(r.statusCode);
            } else {
                EXPECT_TRUE(r.statusCode & 0x80000000u) << statusCodeText(r.statusCode);
            }
            EXPECT_EQ(r.result, Json::object());
        }
        if (loss.loss == Loss::serverKilled) server.restart();
        s.session->connection().disconnect(3);
        ASSERT_TRUE(s.pollUntil([&] { return !s.session->connection().hasClient(); }));
        ASSERT_TRUE(s.connect(server.info().endpointUrl));
        Replies again;
        submitAll(s, again, cases);
        ASSERT_TRUE(s.pollUntil([&] { return again.order.size() == cases.size(); }));
        for (const ReadCase &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(again.first(c.name).statusCode, c.status) << statusCodeText(again.first(c.name).statusCode);
            EXPECT_EQ(again.first(c.name).result, c.expected);
        }
    }
}

// A node-opcua server with a MaxNodesPerRead limit in its own process.
zo::interop::ReadyLineProcess limitedServer(int items, int maxNodesPerRead) {
    return zo::interop::ReadyLineProcess(std::filesystem::path(ZO_TEST_DIR) / "read_limit_server.mjs",
                                         {zo::interop::interopDir().string(),
                                          std::to_string(zo::interop::freeLoopbackTcpPort()), std::to_string(items),
                                          std::to_string(maxNodesPerRead)});
}

// Reads queued beyond the server's MaxNodesPerRead: the refused request goes again in smaller ones, and each
// operation answers once with its own value.
TEST(ReadCoalescing, ReadsBeyondTheServersLimitGoAgainInSmallerRequests) {
    constexpr int limit = 4;
    constexpr int reads = 11;
    const zo::interop::ReadyLineProcess server = limitedServer(reads + 1, limit);
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the limited server did not start";
    LiveSession s;
    ASSERT_TRUE(s.connect(server.ready()["endpointUrl"]));
    const std::string n = std::to_string(server.ready()["namespaceIndex"].get<int>());
    auto node = [&](int i) { return "ns=" + n + ";s=L." + std::to_string(i); };
    Replies replies;
    {
        PausedServer paused(server.pid());
        submit(s, replies, "0", "Read", readArgs(node(0), 13));
        for (int i = 1; i <= reads; ++i) submit(s, replies, std::to_string(i), "Read", readArgs(node(i), 13));
        tickFor(s, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(s.pollUntil([&] { return replies.order.size() == reads + 1; }));
    tickFor(s, std::chrono::milliseconds(100));
    for (int i = 0; i <= reads; ++i) {
        SCOPED_TRACE(i);
        const std::string name = std::to_string(i);
        ASSERT_EQ(replies.results[name].size(), 1u);
        EXPECT_EQ(replies.first(name).statusCode, good) << statusCodeText(replies.first(name).statusCode);
        const Json expected{{"valueText", R"({"UaType":7,"Value":)" + std::to_string(i) + "}"}};
        EXPECT_EQ(replies.first(name).result, expected);
    }
}

// Reads queued behind one in flight against a server that answers BadResponseTooLarge when the values of one
// request exceed three of its large variables, and leaves out a result of any request that names one node: each
// read answers as it does alone.
TEST(ReadCoalescing, ReadsQueuedWithOnesTheServerRefusesAnswerAsAlone) {
    constexpr int large = 10;
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "misbehaving-server.mjs",
                                               {zo::interop::interopDir().string(),
                                                std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                std::to_string(large), "100000", "350000"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    LiveSession s;
    ASSERT_TRUE(s.connect(server.ready()["endpointUrl"]));
    const std::string n = std::to_string(server.ready()["namespaceIndex"].get<int>());
    std::vector<std::pair<std::string, Json>> reads;
    for (int i = 0; i < large; ++i)
        reads.emplace_back("large " + std::to_string(i), readArgs("ns=" + n + ";s=M." + std::to_string(i), 13));
    reads.emplace_back("fewer", readArgs("ns=" + n + ";s=M.Fewer", 13));
    reads.emplace_back("counter", readArgs("ns=" + n + ";s=M.Counter", 4));
    reads.emplace_back("unknown", readArgs("ns=" + n + ";s=Nope", 13));
    std::map<std::string, OperationResult> alone;
    for (const auto &[name, arguments] : reads) {
        const auto r = s.call("Read", arguments);
        ASSERT_TRUE(r.has_value()) << name;
        alone[name] = *r;
    }
    EXPECT_EQ(alone["large 0"].statusCode, good) << statusCodeText(alone["large 0"].statusCode);
    Replies replies;
    {
        PausedServer paused(server.pid());
        submit(s, replies, "first", "Read", readArgs("ns=" + n + ";s=M.Counter", 4));
        for (const auto &[name, arguments] : reads) submit(s, replies, name, "Read", arguments);
        tickFor(s, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(s.pollUntil([&] { return replies.order.size() == reads.size() + 1; }));
    tickFor(s, std::chrono::milliseconds(100));
    for (const auto &[name, arguments] : reads) {
        SCOPED_TRACE(name);
        ASSERT_EQ(replies.results[name].size(), 1u);
        const OperationResult &r = replies.first(name);
        EXPECT_EQ(r.statusCode, alone[name].statusCode) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, alone[name].result);
    }
}

// A server that answers every Read of one variable after 3 s, against the client's 5 s time-out: a read queued
// while both requests are in flight waits 3 s, and fresh reads asked 2 s later go out with it. Each keeps its own
// deadline: the queued one fails BadTimeout at its own time-out, the fresh ones get their values, as alone.
TEST(ReadCoalescing, FreshReadsBatchedWithAQueuedOneKeepTheirOwnTimeOut) {
    constexpr int delayMs = 3000;
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "limits-server.mjs",
        {std::to_string(zo::interop::freeLoopbackTcpPort()), "--read-delay-ms", std::to_string(delayMs)});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the slow server did not start";
    LiveSession s(true);
    ASSERT_TRUE(s.connect(server.ready()["endpointUrl"]));
    const std::string slow = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=Slow";
    const Json value{{"valueText", R"({"UaType":11,"Value":2.5})"}};
    const auto alone = s.call("Read", readArgs(slow, 13));
    ASSERT_TRUE(alone.has_value());
    ASSERT_EQ(alone->result, value) << statusCodeText(alone->statusCode);

    Replies replies;
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, std::chrono::steady_clock::duration> answeredAfter;
    auto tickUntil = [&](std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end && replies.order.size() < 5) {
            s.session->poll();
            s.drain();
            for (const std::string &name : replies.order)
                if (!answeredAfter.contains(name)) answeredAfter[name] = std::chrono::steady_clock::now() - start;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    submit(s, replies, "first", "Read", readArgs(slow, 13));  // goes at once
    submit(s, replies, "second", "Read", readArgs(slow, 13)); // the second request, at the next turn
    tickUntil(start + std::chrono::milliseconds(20));
    submit(s, replies, "queued", "Read", readArgs(slow, 13)); // both requests in flight: it waits
    tickUntil(start + std::chrono::milliseconds(delayMs - 1000));
    ASSERT_TRUE(replies.order.empty());
    submit(s, replies, "fresh 1", "Read", readArgs(slow, 13));
    submit(s, replies, "fresh 2", "Read", readArgs(slow, 13));
    tickUntil(start + std::chrono::seconds(30));
    ASSERT_EQ(replies.order.size(), 5u);
    for (const char *name : {"first", "second", "fresh 1", "fresh 2"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(replies.results[name].size(), 1u);
        EXPECT_EQ(replies.first(name).statusCode, good) << statusCodeText(replies.first(name).statusCode);
        EXPECT_EQ(replies.first(name).result, value);
    }
    EXPECT_EQ(replies.first("queued").statusCode, badTimeout) << statusCodeText(replies.first("queued").statusCode);
    // At its own time-out, not when the request that carried it was answered.
    EXPECT_LT(answeredAfter["queued"], std::chrono::milliseconds(2 * delayMs - 500));
}

} // namespace
