// Coalesced reads against a fake server that refuses requests by their size or content: every read gets what it
// gets when it goes alone, however it happened to queue.
#include <gtest/gtest.h>

#include "zenk/orvel/services/ReadCoalescer.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace zenk;
using namespace zenk::orvel;

namespace {

constexpr std::uint32_t badResponseTooLarge = 0x80B90000;
constexpr std::uint32_t badRequestTooLarge = 0x80B80000;
constexpr std::uint32_t badTimeout = 0x800A0000;
constexpr std::uint32_t badTcpMessageTooLarge = 0x80800000;

// A node's value is the number in its name ("ns=1;s=N.<i>").
std::int32_t nodeNumber(const ReadValueId &id) {
    const std::string text(reinterpret_cast<const char *>(id.nodeId.identifier.string.data),
                           id.nodeId.identifier.string.length);
    return text.rfind("N.", 0) == 0 ? std::stoi(text.substr(2)) : -1;
}

// What one Read request gets from the fake server: a failed request (status), or one value per node with some
// results left out.
struct Answer {
    std::optional<std::uint32_t> failure;
    std::size_t missing = 0;
};

struct FakeServer {
    std::function<Answer(const std::vector<std::int32_t> &nodes)> rule;
    struct Pending {
        std::shared_ptr<detail::AsyncResultControl> control;
        std::vector<std::int32_t> nodes;
        std::chrono::steady_clock::time_point due; // when the request times out
    };
    std::deque<Pending> inFlight;
    std::vector<std::size_t> requestSizes;
    const std::chrono::steady_clock::time_point *now = nullptr;

    ReadCoalescer::Reader reader() {
        return [this](span<const ReadValueId> ids, TimestampsToReturn, std::uint32_t timeoutMs) {
            Pending pending;
            pending.due = *now + std::chrono::milliseconds(timeoutMs);
            pending.control = detail::makeAsyncResultControl<array<DataValue>>(StatusCode(0x80A90000));
            for (const ReadValueId &id : ids) pending.nodes.push_back(nodeNumber(id));
            requestSizes.push_back(ids.size());
            auto result = pending.control->asyncResult<array<DataValue>>();
            inFlight.push_back(std::move(pending));
            return result;
        };
    }
    // Answers the oldest request; false when none waits.
    bool answerOne() {
        if (inFlight.empty()) return false;
        Pending pending = std::move(inFlight.front());
        inFlight.pop_front();
        answer(pending, rule(pending.nodes));
        return true;
    }
    void answer(Pending &pending, const Answer &answer) {
        auto &slot = pending.control->slot<array<DataValue>>();
        if (answer.failure) {
            slot = Result<array<DataValue>>(StatusCode(*answer.failure));
        } else {
            std::vector<DataValue> values;
            for (std::size_t i = 0; i + answer.missing < pending.nodes.size(); ++i) {
                DataValue value;
                UA_Int32 number = pending.nodes[i];
                UA_Variant_setScalarCopy(&value.value, &number, &UA_TYPES[UA_TYPES_INT32]);
                value.hasValue = true;
                values.push_back(std::move(value));
            }
            slot = Result<array<DataValue>>(array<DataValue>(span<const DataValue>(values.data(), values.size())));
        }
        pending.control->complete();
    }
};

// One read's answer in comparable form: the failure status, or the values read.
struct Outcome {
    std::uint32_t status = 0;
    std::vector<std::int32_t> values;
    bool operator==(const Outcome &) const = default;
};

Outcome outcomeOf(Result<array<DataValue>> &result) {
    Outcome out;
    if (!result.hasValue()) {
        out.status = result.hasError() ? result.error().status().code() : 0xFFFFFFFF;
        return out;
    }
    for (const DataValue &value : result.value())
        out.values.push_back(value.hasValue ? *static_cast<const UA_Int32 *>(value.value.data()) : -1);
    return out;
}

std::string describe(const Outcome &o) {
    std::string text = "status " + std::to_string(o.status) + " values";
    for (std::int32_t v : o.values) text += " " + std::to_string(v);
    return text;
}

constexpr std::uint32_t timeoutMs = 5000;

// The coalescer with the fake server, the UI thread's task queue and a clock that moves only when told.
struct Rig {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<int> attempt = std::make_shared<int>(0);
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    ConnectionAccess access{nullptr, nullptr, &attempt};
    std::deque<std::function<void()>> tasks;
    FakeServer server;
    ReadCoalescer coalescer;
    std::map<std::size_t, std::vector<Outcome>> answers;

    explicit Rig(std::function<Answer(const std::vector<std::int32_t> &)> rule)
        : coalescer(
              &access, [this](std::function<void()> task) { tasks.push_back(std::move(task)); }, server.reader(),
              [this] { return now; }, timeoutMs) {
        server.rule = std::move(rule);
        server.now = &now;
    }

    void read(std::size_t operation, const std::vector<std::int32_t> &nodes) {
        std::vector<ReadValueId> ids(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            NodeId node("ns=1;s=N." + std::to_string(nodes[i]));
            UA_NodeId_copy(&node, &ids[i].nodeId);
            ids[i].attributeId = UA_ATTRIBUTEID_VALUE;
        }
        coalescer.read(std::move(ids), UA_TIMESTAMPSTORETURN_NEITHER, access.makeLease(owner),
                       [this, operation](Result<array<DataValue>> r) { answers[operation].push_back(outcomeOf(r)); });
    }
    // Runs posted tasks and answers requests until nothing is left.
    void settle() {
        for (;;) {
            if (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                task();
            } else if (!server.answerOne()) {
                return;
            }
        }
    }
};

std::vector<std::int32_t> range(std::int32_t first, std::int32_t count) {
    std::vector<std::int32_t> nodes;
    for (std::int32_t i = 0; i < count; ++i) nodes.push_back(first + i);
    return nodes;
}

bool contains(const std::vector<std::int32_t> &nodes, std::int32_t node) {
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

struct Case {
    const char *name;
    std::function<Answer(const std::vector<std::int32_t> &)> rule;
};

TEST(ReadCoalescer, EveryReadGetsWhatItGetsAlone) {
    const Case cases[] = {
        {"response too large above 3 nodes",
         [](const auto &nodes) { return nodes.size() > 3 ? Answer{badResponseTooLarge} : Answer{}; }},
        {"message too large for the channel above 3 nodes",
         [](const auto &nodes) { return nodes.size() > 3 ? Answer{badTcpMessageTooLarge} : Answer{}; }},
        {"request too large above 5 nodes",
         [](const auto &nodes) { return nodes.size() > 5 ? Answer{badRequestTooLarge} : Answer{}; }},
        {"too many operations above 4 nodes",
         [](const auto &nodes) { return nodes.size() > 4 ? Answer{badTooManyOperations} : Answer{}; }},
        {"one node makes the server leave out a result",
         [](const auto &nodes) {
             return contains(nodes, 21) ? Answer{std::nullopt, 1} : Answer{};
         }},
        {"every request fails", [](const auto &) { return Answer{badInternalError}; }},
        {"every request succeeds", [](const auto &) { return Answer{}; }},
    };
    // Reads of one node and of several; the first goes out alone, the others queue behind it.
    const std::vector<std::vector<std::int32_t>> reads = {
        {0}, {1}, range(10, 4), {2}, {21}, range(30, 7), {3}, {13}, {4, 5}, range(40, 2), {6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Outcome> alone;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            Rig rig(c.rule);
            rig.read(i, reads[i]);
            rig.settle();
            ASSERT_EQ(rig.answers[i].size(), 1u);
            alone.push_back(rig.answers[i][0]);
        }
        Rig rig(c.rule);
        for (std::size_t i = 0; i < reads.size(); ++i) rig.read(i, reads[i]);
        rig.settle();
        EXPECT_LT(rig.server.requestSizes.size(), 4 * reads.size()); // bounded retries
        EXPECT_GT(rig.server.requestSizes.at(1), 1u);                // the queued reads did go together
        for (std::size_t i = 0; i < reads.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(rig.answers[i].size(), 1u);
            EXPECT_EQ(rig.answers[i][0], alone[i]) << describe(rig.answers[i][0]) << " alone: " << describe(alone[i]);
        }
    }
}

// A server that answers nothing in time: every request times out. No request goes again, and every read fails
// within its own time-out, also one that queued while every slot was taken.
TEST(ReadCoalescer, ASlowServerCostsEachReadOneTimeOut) {
    Rig rig([](const auto &) { return Answer{}; });
    std::map<std::size_t, std::chrono::steady_clock::time_point> asked;
    std::map<std::size_t, std::chrono::steady_clock::time_point> answered;
    auto read = [&](std::size_t operation) {
        asked[operation] = rig.now;
        rig.read(operation, {static_cast<std::int32_t>(operation)});
    };
    for (std::size_t i = 0; i < 15; ++i) read(i); // 15 page reads queued together
    auto runTasks = [&] {
        while (!rig.tasks.empty()) {
            auto task = std::move(rig.tasks.front());
            rig.tasks.pop_front();
            task();
        }
    };
    runTasks();
    rig.now += std::chrono::milliseconds(2000);
    read(15); // both requests still in flight
    runTasks();
    // Time moves to the next request's time-out, which then answers BadTimeout.
    while (!rig.server.inFlight.empty()) {
        auto next = std::min_element(rig.server.inFlight.begin(), rig.server.inFlight.end(),
                                     [](const auto &a, const auto &b) { return a.due < b.due; });
        FakeServer::Pending pending = std::move(*next);
        rig.server.inFlight.erase(next);
        rig.now = std::max(rig.now, pending.due);
        rig.server.answer(pending, Answer{badTimeout});
        for (const auto &[operation, outcomes] : rig.answers)
            if (!answered.contains(operation)) answered[operation] = rig.now;
        runTasks();
    }
    EXPECT_LE(rig.server.requestSizes.size(), 3u) << "timed-out requests went again";
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rig.answers[i].size(), 1u);
        EXPECT_EQ(rig.answers[i][0].status, badTimeout);
        EXPECT_LE(answered[i] - asked[i], std::chrono::milliseconds(timeoutMs));
    }
}

} // namespace
