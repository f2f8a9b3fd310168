// In-memory history back ends: per node a time-ordered list of values, growing or bounded (ring).
#include "history_util.hpp"

#include <algorithm>
#include <deque>
#include <new>
#include <unordered_map>

namespace ua::history {
namespace {

// Owns a deep copy of one data value. It can be moved but not copied, so each copy that may run
// out of memory is made explicitly by the constructor, which throws.
class StoredValue {
public:
    explicit StoredValue(const UA_DataValue &v) {
        UA_DataValue_init(&dv_);
        if (UA_DataValue_copy(&v, &dv_) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    }
    StoredValue(const StoredValue &) = delete;
    // The source is reset to an empty value; otherwise both destructors would free the same
    // memory.
    StoredValue(StoredValue &&o) noexcept : dv_(o.dv_) { UA_DataValue_init(&o.dv_); }
    // Swapping hands the old value to the source object, whose destructor then frees it.
    StoredValue &operator=(StoredValue &&o) noexcept {
        std::swap(dv_, o.dv_);
        return *this;
    }
    ~StoredValue() { UA_DataValue_clear(&dv_); }
    const UA_DataValue &get() const { return dv_; }
    // Derived from the value's timestamps each time. A value with neither timestamp has time 0 and
    // sorts before those with positive times.
    UA_DateTime time() const { return valueTime(dv_); }

private:
    UA_DataValue dv_;
};

using Series = std::deque<StoredValue>;

// Each series stays sorted by time, which the binary searches in this file depend on. Positions in
// a series serve as the indexes passed through the back end interface, so an insert or removal can
// shift the indexes a caller already holds.
struct MemoryStore {
    size_t capacity = 0; // 0: unbounded
    size_t initialDataStoreSize = 0;
    std::unordered_map<NodeKey, Series, NodeKeyHash> nodes;

    // The result may point to an empty series, left by a removal or by an insert that failed after
    // creating the node's entry. Callers therefore check the size as well as the pointer.
    Series *find(const UA_NodeId *nodeId) {
        if (!nodeId) return nullptr;
        auto it = nodes.find(NodeKey(*nodeId));
        return it == nodes.end() ? nullptr : &it->second;
    }

    // Inserts in time order; values with an equal time keep their arrival order.
    UA_StatusCode insert(const UA_NodeId *nodeId, const UA_DataValue &value) {
        // Creates the series on the first value of a node. nodeId is dereferenced unchecked, so
        // setHistoryData and insertDataValue reject null first.
        auto &series = nodes[NodeKey(*nodeId)];
        UA_DateTime t = valueTime(value);
        // upper_bound gives the place after equal times: with 10, 20, 20, 30 a new 20 goes to
        // index 3, behind the older two.
        auto pos = std::upper_bound(series.begin(), series.end(), t,
                                    [](UA_DateTime v, const StoredValue &s) { return v < s.time(); });
        series.emplace(pos, value);
        // The front holds the earliest time, not the earliest arrival. With capacity 3 and times
        // 10, 20, 30, adding 40 drops 10, while adding 5 drops the 5 itself.
        if (capacity > 0)
            while (series.size() > capacity) series.pop_front();
        return UA_STATUSCODE_GOOD;
    }
};

MemoryStore *store(void *context) { return static_cast<MemoryStore *>(context); }

// These functions are called through C function pointers, so no exception may leave them. onError
// must have exactly the type that f returns, which is why callers write size_t{0} or cast nullptr.
template <typename F>
auto guarded(F &&f, decltype(f()) onError) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        return onError;
    }
}

UA_StatusCode setHistoryData(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                             UA_Boolean historizing, const UA_DataValue *value) {
    // Not an error: a value written while the node is not historizing is skipped and reported as
    // good. This path accepts repeated timestamps, unlike insertDataValue.
    if (!historizing) return UA_STATUSCODE_GOOD;
    if (!nodeId || !value) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return guarded([&] { return store(context)->insert(nodeId, *value); }, UA_STATUSCODE_BADOUTOFMEMORY);
}

// One past the last index, which getDateTimeMatch also uses to say that nothing matched. An
// unknown node gives 0 in both.
size_t getEnd(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId) {
    return guarded(
        [&]() -> size_t {
            Series *s = store(context)->find(nodeId);
            return s ? s->size() : 0;
        },
        size_t{0});
}

// Returns 0 for an empty series as well as for one with a single value; getEnd tells them apart.
size_t lastIndex(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId) {
    return guarded(
        [&]() -> size_t {
            Series *s = store(context)->find(nodeId);
            return (s && !s->empty()) ? s->size() - 1 : 0;
        },
        size_t{0});
}

// The series is a deque indexed from its front, so this holds even after a ring has dropped old
// values.
size_t firstIndex(UA_Server *, void *, const UA_NodeId *, void *, const UA_NodeId *) { return 0; }

// Turns a time into an index with two binary searches. For times 10, 20, 20, 30 and timestamp 20,
// lo is 1 and up is 3: equal and equal-or-after give 1, after gives 3, before gives 0 and
// equal-or-before gives 2.
size_t getDateTimeMatch(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                        const UA_DateTime timestamp, const MatchStrategy strategy) {
    return guarded(
        [&]() -> size_t {
            Series *s = store(context)->find(nodeId);
            if (!s) return 0;
            const size_t end = s->size();
            auto lower = std::lower_bound(s->begin(), s->end(), timestamp,
                                          [](const StoredValue &v, UA_DateTime t) { return v.time() < t; });
            auto upper = std::upper_bound(s->begin(), s->end(), timestamp,
                                          [](UA_DateTime t, const StoredValue &v) { return t < v.time(); });
            size_t lo = static_cast<size_t>(lower - s->begin()); // first >= t
            size_t up = static_cast<size_t>(upper - s->begin()); // first > t
            switch (strategy) {
            case MATCH_EQUAL: return (lo < end && (*s)[lo].time() == timestamp) ? lo : end;
            case MATCH_AFTER: return up;
            case MATCH_EQUAL_OR_AFTER: return lo;
            // Without this test lo - 1 would wrap around. Timestamp 5 against 10, 20, 30 has
            // nothing before it and gives end, here 3.
            case MATCH_BEFORE: return lo == 0 ? end : lo - 1;
            case MATCH_EQUAL_OR_BEFORE: return up == 0 ? end : up - 1;
            }
            // Reached for a strategy value outside the listed cases, which is answered as no
            // match.
            return end;
        },
        size_t{0});
}

size_t resultSize(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId, size_t startIndex,
                  size_t endIndex) {
    return guarded(
        [&]() -> size_t {
            Series *s = store(context)->find(nodeId);
            // Rejects the end index that getDateTimeMatch returns for no match, so such a range
            // counts as empty.
            if (!s || startIndex >= s->size() || endIndex >= s->size()) return 0;
            // Both ends are included and either order works: 2 to 5 and 5 to 2 both give 4.
            return (startIndex <= endIndex ? endIndex - startIndex : startIndex - endIndex) + 1;
        },
        size_t{0});
}

// Copies from startIndex up to and including endIndex, or until valueSize values are filled.
// reverse has to agree with the order of the indexes: 5 to 2 with reverse set copies 5, 4, 3, 2.
UA_StatusCode copyDataValues(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                             size_t startIndex, size_t endIndex, UA_Boolean reverse, size_t valueSize, UA_NumericRange,
                             UA_Boolean, const UA_ByteString *, UA_ByteString *outContinuationPoint,
                             size_t *providedValues, UA_DataValue *values) {
    return guarded(
        [&]() -> UA_StatusCode {
            // Outputs are reset before the first check, so a caller sees an empty continuation
            // point and a count of 0 on the error returns below.
            if (outContinuationPoint) UA_ByteString_init(outContinuationPoint);
            if (providedValues) *providedValues = 0;
            Series *s = store(context)->find(nodeId);
            if (!s || startIndex >= s->size() || endIndex >= s->size()) return UA_STATUSCODE_BADNODATA;
            if (!values && valueSize > 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
            size_t n = 0;
            size_t i = startIndex;
            while (n < valueSize) {
                UA_StatusCode rc = UA_DataValue_copy(&(*s)[i].get(), &values[n]);
                if (rc != UA_STATUSCODE_GOOD) return rc;
                ++n;
                // The test comes before the step, so endIndex itself is copied and a reverse walk
                // ending at 0 does not go below it.
                if (i == endIndex) break;
                i = reverse ? i - 1 : i + 1;
            }
            if (providedValues) *providedValues = n;
            return UA_STATUSCODE_GOOD;
        },
        UA_STATUSCODE_BADOUTOFMEMORY);
}

// Returns a pointer into the store, not a copy. It must not be freed, and it may become invalid
// with the next change to the node's series.
const UA_DataValue *getDataValue(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                                 size_t index) {
    return guarded(
        [&]() -> const UA_DataValue * {
            Series *s = store(context)->find(nodeId);
            return (s && index < s->size()) ? &(*s)[index].get() : nullptr;
        },
        static_cast<const UA_DataValue *>(nullptr));
}

UA_Boolean boundSupported(UA_Server *, void *, const UA_NodeId *, void *, const UA_NodeId *) { return true; }

UA_Boolean timestampsSupported(UA_Server *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                               const UA_TimestampsToReturn ttr) {
    return ttr == UA_TIMESTAMPSTORETURN_SOURCE || ttr == UA_TIMESTAMPSTORETURN_SERVER ||
           ttr == UA_TIMESTAMPSTORETURN_BOTH;
}

// Index of the value stored at exactly the value's time, or the series size.
size_t exactIndex(Series &s, const UA_DataValue &value) {
    UA_DateTime t = valueTime(value);
    // lower_bound finds the first of several values with the same time, so replaceDataValue
    // changes the oldest arrival and leaves the others.
    auto it =
        std::lower_bound(s.begin(), s.end(), t, [](const StoredValue &v, UA_DateTime ts) { return v.time() < ts; });
    if (it != s.end() && it->time() == t) return static_cast<size_t>(it - s.begin());
    return s.size();
}

UA_StatusCode insertDataValue(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                              const UA_DataValue *value) {
    if (!nodeId || !value) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return guarded(
        [&]() -> UA_StatusCode {
            MemoryStore *st = store(context);
            Series *s = st->find(nodeId);
            // A node without a series has no clash; the insert below then creates the series.
            if (s && exactIndex(*s, *value) < s->size()) return UA_STATUSCODE_BADENTRYEXISTS;
            return st->insert(nodeId, *value);
        },
        UA_STATUSCODE_BADOUTOFMEMORY);
}

UA_StatusCode replaceDataValue(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                               const UA_DataValue *value) {
    if (!nodeId || !value) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return guarded(
        [&]() -> UA_StatusCode {
            Series *s = store(context)->find(nodeId);
            if (!s) return UA_STATUSCODE_BADNOENTRYEXISTS;
            size_t i = exactIndex(*s, *value);
            if (i >= s->size()) return UA_STATUSCODE_BADNOENTRYEXISTS;
            (*s)[i] = StoredValue(*value);
            return UA_STATUSCODE_GOOD;
        },
        UA_STATUSCODE_BADOUTOFMEMORY);
}

// Replaces the value at that time or, if there is none, inserts it. Other errors, such as a null
// argument or lack of memory, are returned without trying the insert.
UA_StatusCode updateDataValue(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                              const UA_NodeId *nodeId, const UA_DataValue *value) {
    UA_StatusCode rc = replaceDataValue(server, context, sessionId, sessionContext, nodeId, value);
    if (rc == UA_STATUSCODE_BADNOENTRYEXISTS)
        return insertDataValue(server, context, sessionId, sessionContext, nodeId, value);
    return rc;
}

// Removes the half-open range from startTimestamp up to but not including endTimestamp: 10 to 30
// on times 10, 20, 30 removes 10 and 20. An empty or backward range finds nothing and gives
// BADNODATA.
UA_StatusCode removeDataValue(UA_Server *, void *context, const UA_NodeId *, void *, const UA_NodeId *nodeId,
                              UA_DateTime startTimestamp, UA_DateTime endTimestamp) {
    return guarded(
        [&]() -> UA_StatusCode {
            Series *s = store(context)->find(nodeId);
            if (!s) return UA_STATUSCODE_BADNODATA;
            auto first = std::lower_bound(s->begin(), s->end(), startTimestamp,
                                          [](const StoredValue &v, UA_DateTime t) { return v.time() < t; });
            // The search starts at first, so last cannot come before it and erase gets a valid
            // range even when the end time is earlier than the start.
            auto last = std::lower_bound(first, s->end(), endTimestamp,
                                         [](const StoredValue &v, UA_DateTime t) { return v.time() < t; });
            if (first == last) return UA_STATUSCODE_BADNODATA;
            s->erase(first, last);
            return UA_STATUSCODE_GOOD;
        },
        UA_STATUSCODE_BADINTERNALERROR);
}

void clearBackend(UA_HistoryDataBackend *backend) {
    if (!backend) return;
    // Frees the stored values of all nodes. Clearing the context afterwards makes a second call
    // harmless.
    delete store(backend->context);
    backend->context = nullptr;
}

UA_HistoryDataBackend makeMemoryBackend(size_t nodeStoreSize, size_t dataStoreSize, bool circular) {
    UA_HistoryDataBackend b{};
    auto *st = new (std::nothrow) MemoryStore();
    if (!st) return b;
    try {
        st->nodes.reserve(nodeStoreSize);
    } catch (...) {}
    st->initialDataStoreSize = dataStoreSize;
    // A ring holds at least one value, because a capacity of 0 stands for unbounded: a requested
    // size of 0 would otherwise turn the ring into a growing list.
    st->capacity = circular ? std::max<size_t>(dataStoreSize, 1) : 0;
    b.context = st;
    b.clear = clearBackend;
    b.serverSetHistoryData = setHistoryData;
    // No direct query function is offered; values are reached through the index functions set
    // below.
    b.getHistoryData = nullptr;
    b.getDateTimeMatch = getDateTimeMatch;
    b.getEnd = getEnd;
    b.lastIndex = lastIndex;
    b.firstIndex = firstIndex;
    b.resultSize = resultSize;
    b.copyDataValues = copyDataValues;
    b.getDataValue = getDataValue;
    b.boundSupported = boundSupported;
    b.timestampsToReturnSupported = timestampsSupported;
    b.insertDataValue = insertDataValue;
    b.replaceDataValue = replaceDataValue;
    b.updateDataValue = updateDataValue;
    b.removeDataValue = removeDataValue;
    return b;
}

} // namespace
} // namespace ua::history

extern "C" UA_HistoryDataBackend UA_HistoryDataBackend_Memory(size_t initialNodeIdStoreSize,
                                                              size_t initialDataStoreSize) {
    return ua::history::makeMemoryBackend(initialNodeIdStoreSize, initialDataStoreSize, false);
}

extern "C" UA_HistoryDataBackend UA_HistoryDataBackend_Memory_Circular(size_t initialNodeIdStoreSize,
                                                                       size_t initialDataStoreSize) {
    return ua::history::makeMemoryBackend(initialNodeIdStoreSize, initialDataStoreSize, true);
}
