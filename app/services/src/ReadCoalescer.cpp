// Coalesced attribute reads: the queue of one connection attempt, its batches and the sharing out of answers.
#include "zenk/orvel/services/ReadCoalescer.hpp"
#include "zenk/orvel/services/RequestSplitting.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace zenk::orvel {
namespace {

// Moves count results from first on out of all into an array of their own.
array<DataValue> takeResults(array<DataValue> &all, std::size_t first, std::size_t count) {
    if (count == 0) return {};
    void *out = UA_Array_new(count, DataValue::dataType());
    if (!out) throw std::bad_alloc();
    std::memcpy(out, &all[first], count * sizeof(DataValue));
    std::memset(static_cast<void *>(&all[first]), 0, count * sizeof(DataValue));
    return array<DataValue>(static_cast<DataValue *>(out), count);
}

std::size_t nodeCount(const std::vector<ReadValueId> &ids) { return std::max<std::size_t>(ids.size(), 1); }

// A read's time-out when the client has none configured (the stack's default).
constexpr std::uint32_t fallbackTimeoutMs = 5000;

} // namespace

ReadCoalescer::ReadCoalescer(const ConnectionAccess *connection, Post post, Reader reader, Clock clock,
                             std::uint32_t timeoutMs, PostDelayed postDelayed)
    : connection_(connection), post_(std::move(post)), postDelayed_(std::move(postDelayed)), reader_(std::move(reader)),
      clock_(std::move(clock)), timeoutMs_(timeoutMs) {}

std::chrono::steady_clock::time_point ReadCoalescer::now(const State &state) {
    return state.clock ? state.clock() : std::chrono::steady_clock::now();
}

std::shared_ptr<ReadCoalescer::State> ReadCoalescer::currentState() {
    std::shared_ptr<int> token;
    if (connection_->attemptToken) token = *connection_->attemptToken;
    if (!state_ || state_->attempt.expired() || state_->attemptId != token.get()) {
        state_ = std::make_shared<State>();
        state_->connection = connection_;
        state_->post = post_;
        state_->postDelayed = postDelayed_;
        state_->reader = reader_;
        state_->clock = clock_;
        state_->timeoutMs = timeoutMs_;
        state_->attempt = token;
        state_->attemptId = token.get();
    }
    return state_;
}

Result<DataValue> ReadCoalescer::single(Result<array<DataValue>> results) {
    if (results.hasError()) return Result<DataValue>(std::move(results.error()));
    if (!results.hasValue()) return Result<DataValue>(StatusCode(badInvalidState));
    array<DataValue> &all = results.value();
    if (all.empty()) return Result<DataValue>(StatusCode(badNotFound));
    return Result<DataValue>(std::move(all[0]));
}

void ReadCoalescer::read(std::vector<ReadValueId> ids, TimestampsToReturn timestamps, OperationLease lease, Done done) {
    const std::shared_ptr<State> state = currentState();
    std::uint32_t timeoutMs = state->timeoutMs;
    if (timeoutMs == 0 && state->connection->client && *state->connection->client)
        timeoutMs = (*state->connection->client)->config().timeout();
    if (timeoutMs == 0) timeoutMs = fallbackTimeoutMs;
    Entry entry{std::move(ids), timestamps, std::move(lease), std::move(done)};
    entry.deadline = now(*state) + std::chrono::milliseconds(timeoutMs);
    if (state->inFlight == 0 && state->queue.empty()) {
        std::vector<Entry> batch;
        batch.push_back(std::move(entry));
        send(state, batch);
        return;
    }
    // Goes with what else queues up in this loop turn, or with the next answer when every slot is taken.
    state->queue.push_back(std::move(entry));
    if (state->inFlight < maxRequestsInFlight) postFlush(state);
}

void ReadCoalescer::send(const std::shared_ptr<State> &state, std::vector<Entry> &batch) {
    const TimestampsToReturn timestamps = batch.front().timestamps;
    std::vector<ReadValueId> joined;
    const std::vector<ReadValueId> *ids = &batch.front().ids;
    if (batch.size() > 1) {
        for (const Entry &entry : batch) joined.insert(joined.end(), entry.ids.begin(), entry.ids.end());
        ids = &joined;
    }
    const span<const ReadValueId> nodes(*ids);
    // The time left to the batch's latest read, so that none is cut short by another's; 0 would mean the
    // configured time-out, so at least 1 ms.
    auto deadline = batch.front().deadline;
    for (const Entry &entry : batch) deadline = std::max(deadline, entry.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now(*state)).count();
    const auto timeoutMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0xFFFFFFFF));
    AsyncResult<array<DataValue>> pending =
        state->reader ? state->reader(nodes, timestamps, timeoutMs)
                      : state->connection->connectedClient().readAttributeAsync(nodes, timestamps, timeoutMs);
    ++state->inFlight;
    auto held = std::make_shared<std::vector<Entry>>(std::move(batch));
    std::weak_ptr<State> weak = state;
    pending.then([weak, held](Result<array<DataValue>> result) {
        const std::shared_ptr<State> owner = weak.lock();
        if (owner) --owner->inFlight;
        answer(owner, *held, std::move(result));
        if (owner) postFlush(owner);
    });
    expireInFlight(state, held, deadline);
}

void ReadCoalescer::expireInFlight(const std::shared_ptr<State> &state,
                                   const std::shared_ptr<std::vector<Entry>> &batch,
                                   std::chrono::steady_clock::time_point requestDeadline) {
    if (!state->postDelayed) return;
    const auto at = now(*state);
    auto next = requestDeadline; // the request's own time-out answers the reads that end with it
    for (Entry &entry : *batch) {
        if (!entry.done) continue;
        if (entry.deadline <= at)
            deliver(entry, Result<array<DataValue>>(StatusCode(badTimeout)));
        else
            next = std::min(next, entry.deadline);
    }
    if (next >= requestDeadline) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - at);
    std::weak_ptr<State> weakState = state;
    std::weak_ptr<std::vector<Entry>> weakBatch = batch;
    state->postDelayed(wait, [weakState, weakBatch, requestDeadline] {
        const std::shared_ptr<State> owner = weakState.lock();
        const std::shared_ptr<std::vector<Entry>> held = weakBatch.lock();
        if (owner && held) expireInFlight(owner, held, requestDeadline);
    });
}

void ReadCoalescer::deliver(Entry &entry, Result<array<DataValue>> result) {
    Done done = std::move(entry.done);
    entry.done = nullptr;
    if (done && entry.lease.isAlive()) done(std::move(result));
}

void ReadCoalescer::answer(const std::shared_ptr<State> &state, std::vector<Entry> &batch,
                           Result<array<DataValue>> result) {
    if (batch.size() == 1) {
        deliver(batch.front(), std::move(result));
        return;
    }
    std::size_t expected = 0;
    for (const Entry &entry : batch) expected += entry.ids.size();
    const bool split =
        result.hasValue()
            ? result.value().size() != expected
            : result.hasError() && request_splitting::curedBySmallerRequests(result.error().status().code());
    if (split && state) {
        // What made the request fail (too large, too many operations, a value that did not decode, results that
        // cannot be told apart) may be one read's own or the size of the whole: it goes again in requests of at
        // most half its nodes, in the same order, ahead of what queued meanwhile. A read alone gets its own answer.
        std::size_t nodes = 0;
        for (const Entry &entry : batch) nodes += nodeCount(entry.ids);
        const std::size_t half = request_splitting::smallerRequestSize(nodes);
        if (result.hasError() && request_splitting::lowersOperationLimit(result.error().status().code()))
            state->nodesPerRequest = request_splitting::smallerRequestSize(std::min(state->nodesPerRequest, nodes));
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            if (!it->done) continue; // already failed with its own time-out
            it->limit = std::min(it->limit, half);
            state->queue.push_front(std::move(*it));
        }
        return;
    }
    // A failure splitting cannot cure, or the coalescer is gone: nothing goes again.
    if (!result.hasValue()) {
        for (Entry &entry : batch)
            deliver(entry, result.hasError() ? Result<array<DataValue>>(result.error())
                                             : Result<array<DataValue>>(StatusCode(badInvalidState)));
        return;
    }
    array<DataValue> &all = result.value();
    if (all.size() != expected) {
        for (Entry &entry : batch) deliver(entry, Result<array<DataValue>>(StatusCode(badUnexpectedError)));
        return;
    }
    // A read whose own time ran out before the answer came fails as it would have alone.
    const auto at = state ? now(*state) : std::chrono::steady_clock::now();
    std::size_t first = 0;
    for (Entry &entry : batch) {
        const std::size_t count = entry.ids.size();
        if (entry.done)
            deliver(entry, entry.deadline <= at ? Result<array<DataValue>>(StatusCode(badTimeout))
                                                : Result<array<DataValue>>(takeResults(all, first, count)));
        first += count;
    }
}

void ReadCoalescer::postFlush(const std::shared_ptr<State> &state) {
    if (state->flushPosted || state->queue.empty()) return;
    state->flushPosted = true;
    std::weak_ptr<State> weak = state;
    state->post([weak] {
        if (const std::shared_ptr<State> state = weak.lock()) flush(state);
    });
}

void ReadCoalescer::flush(const std::shared_ptr<State> &state) {
    state->flushPosted = false;
    while (state->inFlight < maxRequestsInFlight) {
        // A dead lease means the operation was answered elsewhere (connection reset, session closed): drop it.
        // A read whose time ran out while it queued fails as it would have alone.
        const auto at = now(*state);
        std::vector<Entry> expired;
        std::erase_if(state->queue, [&](Entry &entry) {
            if (!entry.lease.isAlive()) return true;
            if (entry.deadline > at) return false;
            expired.push_back(std::move(entry));
            return true;
        });
        for (Entry &entry : expired)
            if (entry.lease.isAlive()) entry.done(Result<array<DataValue>>(StatusCode(badTimeout)));
        if (state->queue.empty()) return;
        const TimestampsToReturn timestamps = state->queue.front().timestamps;
        std::vector<Entry> batch;
        std::size_t nodes = 0;
        std::size_t cap = state->nodesPerRequest; // the smallest limit of the batch's reads
        for (auto it = state->queue.begin(); it != state->queue.end();) {
            const std::size_t count = nodeCount(it->ids);
            const std::size_t joinedCap = std::min(cap, it->limit);
            if (it->timestamps != timestamps || (!batch.empty() && nodes + count > joinedCap)) {
                ++it;
                continue;
            }
            cap = joinedCap;
            nodes += count;
            batch.push_back(std::move(*it));
            it = state->queue.erase(it);
        }
        std::uint32_t status = 0;
        try {
            send(state, batch);
            continue;
        } catch (const StatusCodeException &e) {
            status = e.statusCode().code();
        } catch (...) {
            status = badUnexpectedError;
        }
        // The client refused the request (not connected any more): every operation of the batch answers alike.
        if (!UA_StatusCode_isBad(status)) status = badUnexpectedError;
        for (Entry &entry : batch)
            if (entry.lease.isAlive()) entry.done(Result<array<DataValue>>(StatusCode(status)));
    }
}

} // namespace zenk::orvel
