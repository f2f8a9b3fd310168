// Attribute reads of a session's operations that wait at the same time, sent as one Read request per batch
// with each operation's results handed back to it alone.
#pragma once

#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zenk::orvel {

// Threading: UI thread only, no locks. Lifetime: the connection access outlives the coalescer; destroying it
// silences every answer and posted flush still on its way. Reads belong to the connection attempt they start
// in: a new attempt starts with nothing in flight and nothing queued.
class ReadCoalescer {
public:
    using Post = std::function<void(std::function<void()>)>;
    // The operation's own results in the order of its ids, or the failure of the request that carried them.
    using Done = std::function<void(Result<array<DataValue>>)>;
    // Sends one Read request with its time-out (ms); the client's readAttributeAsync unless another is given
    // (tests).
    using Reader =
        std::function<AsyncResult<array<DataValue>>(span<const ReadValueId>, TimestampsToReturn, std::uint32_t)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using PostDelayed = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // Read requests in flight at once. A read goes out at once when none is; otherwise it goes in the next
    // request, with every read that queues up in the same loop turn or while every slot is taken.
    static constexpr std::size_t maxRequestsInFlight = 2;
    // Nodes to read per request until a server answers BadTooManyOperations (then the cap halves).
    static constexpr std::size_t maxNodesPerRequest = 256;

    // A request of several reads that fails as too large or with too many operations, or answers with a count of
    // results other than asked, goes again as requests of at most half its nodes, down to each read alone: every
    // read gets what it gets alone. Any other failure (a time-out above all) answers every read of the request.
    // Each read keeps its own deadline, its time-out from the moment it was asked for: a request goes with the
    // time left to its latest read; a read whose time runs out while it queues, or while its request waits for
    // the answer, fails with BadTimeout then (through postDelayed; without it, when the answer comes).
    // timeoutMs 0 takes the client's configured time-out; clock is the steady clock unless given (tests).
    ReadCoalescer(const ConnectionAccess *connection, Post post, Reader reader = {}, Clock clock = {},
                  std::uint32_t timeoutMs = 0, PostDelayed postDelayed = {});
    ReadCoalescer(const ReadCoalescer &) = delete;
    ReadCoalescer &operator=(const ReadCoalescer &) = delete;

    // Sends the ids at once when no request is in flight, else queues them for a later request with the same
    // timestamps. done runs once, inside the client's iteration (or at once when the client refuses the
    // request), and never after the lease has died. Throws what the client throws when the request goes at once
    // ("Connection is not ready", StatusCodeException).
    void read(std::vector<ReadValueId> ids, TimestampsToReturn timestamps, OperationLease lease, Done done);

    // A read of one node: the request's failure, BadNotFound without results, BadInvalidState without either,
    // else the first result.
    static Result<DataValue> single(Result<array<DataValue>> results);

    // Reads waiting for a request (for tests).
    std::size_t queued() const { return state_ ? state_->queue.size() : 0; }

private:
    struct Entry {
        std::vector<ReadValueId> ids;
        TimestampsToReturn timestamps;
        OperationLease lease;
        Done done;
        std::size_t limit = maxNodesPerRequest; // nodes of a request that may carry it
        std::chrono::steady_clock::time_point deadline;
    };
    // One connection attempt's requests in flight and queue.
    struct State {
        const ConnectionAccess *connection;
        Post post;
        PostDelayed postDelayed;
        Reader reader;
        Clock clock;
        std::uint32_t timeoutMs = 0;
        std::weak_ptr<int> attempt;
        const int *attemptId = nullptr;
        std::size_t inFlight = 0;
        std::size_t nodesPerRequest = maxNodesPerRequest;
        bool flushPosted = false;
        std::deque<Entry> queue;
    };

    std::shared_ptr<State> currentState();
    // Takes the batch only once the client has accepted the request; throws what the client throws.
    static void send(const std::shared_ptr<State> &state, std::vector<Entry> &batch);
    static void answer(const std::shared_ptr<State> &state, std::vector<Entry> &batch, Result<array<DataValue>> result);
    // Answers the read once, while its lease lives; later calls do nothing.
    static void deliver(Entry &entry, Result<array<DataValue>> result);
    // Fails the reads of a request in flight whose own time has run out, and waits for the next one's.
    static void expireInFlight(const std::shared_ptr<State> &state, const std::shared_ptr<std::vector<Entry>> &batch,
                               std::chrono::steady_clock::time_point requestDeadline);
    static void flush(const std::shared_ptr<State> &state);
    static void postFlush(const std::shared_ptr<State> &state);
    static std::chrono::steady_clock::time_point now(const State &state);

    const ConnectionAccess *connection_;
    Post post_;
    PostDelayed postDelayed_;
    Reader reader_;
    Clock clock_;
    std::uint32_t timeoutMs_;
    std::shared_ptr<State> state_;
};

} // namespace zenk::orvel
