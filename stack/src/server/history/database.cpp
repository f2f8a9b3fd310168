// The default history database: answers HistoryRead (raw, processed, at time) and HistoryUpdate
// for data from the back end each registered node was given by the gathering.
#include "history_util.hpp"

#include <ua/nodeids.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace ua::history {
namespace {

// Calculated and interpolated values carry the historian bits with the DataValue info type.
constexpr UA_StatusCode kInfoDataValue = 0x00000400;
// Comes to 0x401. These bits lie in the low half of the code and the severity in the top two bits,
// so a value marked this way still counts as Good.
constexpr UA_StatusCode kCalculated = kInfoDataValue | 0x1;
// Comes to 0x402. It is OR-ed onto a base status whose low 16 bits must be clear, or older info
// bits would mix with these.
constexpr UA_StatusCode kInterpolated = kInfoDataValue | 0x2;
// Values per response when neither the node nor the request sets a smaller page.
constexpr size_t kMaxPage = 100000;

// Stands behind the context pointer of the callbacks. The gathering is held by value and is
// cleared together with the database in clearDatabase.
struct Database {
    UA_HistoryDataGathering gathering;
};

Database *db(void *ctx) { return static_cast<Database *>(ctx); }

// Owned DataValue list handed over to a HistoryData record at the end.
class Values {
public:
    Values() = default;
    // A copy would share the pointers inside the variants, and both destructors would clear them.
    Values(const Values &) = delete;
    ~Values() {
        for (auto &v : items_) UA_DataValue_clear(&v);
    }
    // Makes a deep copy, so that trimming timestamps on the result does not alter the back end's
    // entry. Failures are thrown here and become a status in forEachNode.
    void pushCopy(const UA_DataValue &v) {
        UA_DataValue c;
        UA_DataValue_init(&c);
        if (UA_DataValue_copy(&v, &c) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        pushMove(c);
    }
    // Takes over v in every case: on success the list owns the contents, on a failed push they are
    // cleared. The reset at the end leaves the caller's variable empty.
    void pushMove(UA_DataValue &v) {
        try {
            items_.push_back(v);
        } catch (...) {
            UA_DataValue_clear(&v);
            throw;
        }
        UA_DataValue_init(&v);
    }
    size_t size() const { return items_.size(); }
    UA_DataValue &operator[](size_t i) { return items_[i]; }
    // Moves the values into the record (which must be empty).
    void moveInto(UA_HistoryData &out) {
        // Returning early leaves dataValuesSize at 0, which pageOut reads as "nothing delivered".
        if (items_.empty()) return;
        auto *arr = static_cast<UA_DataValue *>(UA_Array_new(items_.size(), &UA_TYPES[UA_TYPES_DATAVALUE]));
        if (!arr) throw std::bad_alloc();
        std::memcpy(static_cast<void *>(arr), items_.data(), items_.size() * sizeof(UA_DataValue));
        out.dataValues = arr;
        out.dataValuesSize = items_.size();
        // Just empties the vector. The contents now belong to the record, and without this step
        // the destructor would clear them as well.
        items_.clear();
    }

private:
    std::vector<UA_DataValue> items_;
};

// Bundles the arguments that the back end callbacks repeat, for one node of one request. The
// members are borrowed, and settings must be non-null before a method is called, since backend()
// dereferences it.
struct NodeAccess {
    UA_Server *server;
    const UA_NodeId *sessionId;
    void *sessionContext;
    const UA_NodeId *nodeId;
    const UA_HistorizingNodeIdSettings *settings;
    const UA_HistoryDataBackend &backend() const { return settings->historizingBackend; }

    // The index past the data, which doubles as the "no match" answer: results of match() are
    // compared with it before they are used as an index.
    size_t end() const { return backend().getEnd(server, backend().context, sessionId, sessionContext, nodeId); }
    size_t match(UA_DateTime t, MatchStrategy s) const {
        return backend().getDateTimeMatch(server, backend().context, sessionId, sessionContext, nodeId, t, s);
    }
    const UA_DataValue *at(size_t i) const {
        return backend().getDataValue(server, backend().context, sessionId, sessionContext, nodeId, i);
    }
    size_t first() const { return backend().firstIndex(server, backend().context, sessionId, sessionContext, nodeId); }
    size_t last() const { return backend().lastIndex(server, backend().context, sessionId, sessionContext, nodeId); }
    // Names the callbacks the other methods call without a check. Optional ones, such as
    // boundSupported, are tested where they are used.
    bool usable() const {
        const UA_HistoryDataBackend &b = backend();
        return b.getEnd && b.getDateTimeMatch && b.getDataValue && b.firstIndex && b.lastIndex;
    }
};

// ---- continuation points: "ZOHC" and the number of entries already delivered -----------------

void writeContinuation(UA_ByteString &out, uint64_t offset) {
    // Writes the offset lowest byte first whatever the machine's byte order: 300 gives 2C 01
    // followed by six zero bytes.
    if (UA_ByteString_allocBuffer(&out, 12) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    std::memcpy(out.data, "ZOHC", 4);
    for (int i = 0; i < 8; ++i) out.data[4 + i] = static_cast<UA_Byte>(offset >> (8 * i));
}

bool readContinuation(const UA_ByteString &cp, uint64_t &offset) {
    // An empty continuation point marks the first request for a node, so delivery starts at entry
    // 0.
    if (cp.length == 0) {
        offset = 0;
        return true;
    }
    // Length and marker are checked before the number is read. The offset itself is not checked
    // here; one past the end simply produces an empty page.
    if (cp.length != 12 || std::memcmp(cp.data, "ZOHC", 4) != 0) return false;
    offset = 0;
    for (int i = 0; i < 8; ++i) offset |= static_cast<uint64_t>(cp.data[4 + i]) << (8 * i);
    return true;
}

// The smallest of the limits that are set applies. A node limit of 500 and a request for 200 give
// 200; with both at 0, kMaxPage remains.
size_t pageSize(const UA_HistorizingNodeIdSettings &s, UA_UInt32 numValuesPerNode) {
    size_t page = kMaxPage;
    if (s.maxHistoryDataResponseSize > 0) page = std::min(page, s.maxHistoryDataResponseSize);
    if (numValuesPerNode > 0) page = std::min<size_t>(page, numValuesPerNode);
    return page;
}

// Removes the timestamp that was not asked for, picoseconds included. For BOTH nothing changes;
// other choices were turned down earlier by timestampsValid.
void applyTimestamps(UA_DataValue &v, UA_TimestampsToReturn ttr) {
    if (ttr == UA_TIMESTAMPSTORETURN_SOURCE) {
        v.hasServerTimestamp = false;
        v.serverTimestamp = 0;
        v.hasServerPicoseconds = false;
        v.serverPicoseconds = 0;
    } else if (ttr == UA_TIMESTAMPSTORETURN_SERVER) {
        v.hasSourceTimestamp = false;
        v.sourceTimestamp = 0;
        v.hasSourcePicoseconds = false;
        v.sourcePicoseconds = 0;
    }
}

// Sets both timestamps, so that whichever one applyTimestamps leaves still holds the time. No
// value is present unless the caller adds one.
UA_DataValue statusAt(UA_StatusCode status, UA_DateTime t) {
    UA_DataValue v;
    UA_DataValue_init(&v);
    v.hasStatus = true;
    v.status = status;
    v.hasSourceTimestamp = true;
    v.sourceTimestamp = t;
    v.hasServerTimestamp = true;
    v.serverTimestamp = t;
    return v;
}

// Common frame of the read callbacks: nodes without history settings get
// BadHistoryOperationUnsupported, failures inside BadInternalError.
template <typename Record, typename PerNode>
void forEachNode(Database *d, UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                 size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead, UA_HistoryReadResponse *response,
                 Record *const *const historyData, PerNode &&perNode) {
    if (!response) return;
    // The shorter of the two lists limits the loop, which keeps both indexes in range.
    size_t n = std::min(nodesToReadSize, response->resultsSize);
    for (size_t i = 0; i < n; ++i) {
        UA_HistoryReadResult &result = response->results[i];
        // The try block sits inside the loop, so an exception costs one node its result while the
        // remaining nodes are still read.
        try {
            const UA_HistoryReadValueId &item = nodesToRead[i];
            const UA_HistorizingNodeIdSettings *settings =
                d->gathering.getHistorizingSetting
                    ? d->gathering.getHistorizingSetting(server, d->gathering.context, &item.nodeId)
                    : nullptr;
            NodeAccess access{server, sessionId, sessionContext, &item.nodeId, settings};
            // The order matters: access holds the settings pointer, and usable() may follow it
            // only after the null test.
            if (!settings || !access.usable()) {
                result.statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
                continue;
            }
            if (!historyData || !historyData[i]) {
                result.statusCode = UA_STATUSCODE_BADINTERNALERROR;
                continue;
            }
            // perNode gets a reference to the element in nodesToRead itself, not a copy.
            // readProcessed derives the node's position from that address.
            result.statusCode = perNode(access, item, result, *historyData[i]);
        } catch (...) {
            result.statusCode = UA_STATUSCODE_BADINTERNALERROR;
        }
    }
}

// Pages a list that is built from scratch for every request: skips what the continuation point
// says was delivered, keeps one page and sets a new continuation point when more remain.
template <typename Produce>
UA_StatusCode pageOut(const UA_HistoryReadValueId &item, UA_HistoryReadResult &result, UA_HistoryData &out, size_t page,
                      UA_Boolean release, Produce &&produce) {
    uint64_t offset = 0;
    // Checked even for a release, so a malformed point is reported in that case too.
    if (!readContinuation(item.continuationPoint, offset)) return UA_STATUSCODE_BADCONTINUATIONPOINTINVALID;
    // The offset inside the point is the whole state of a paged read. No resources are held
    // between requests, and releasing has nothing to free.
    if (release) return UA_STATUSCODE_GOOD;
    Values values;
    bool more = produce(values, static_cast<size_t>(offset), page);
    // Has to precede the continuation point, because dataValuesSize is set here and goes into the
    // new offset: offset 200 and a page of 100 values lead to 300.
    values.moveInto(out);
    if (more) writeContinuation(result.continuationPoint, offset + out.dataValuesSize);
    // GoodNoData is reserved for an empty page with nothing behind it.
    return out.dataValuesSize == 0 && !more ? UA_STATUSCODE_GOODNODATA : UA_STATUSCODE_GOOD;
}

// ---- raw ---------------------------------------------------------------------------------------

UA_StatusCode readRawNode(const NodeAccess &a, const UA_ReadRawModifiedDetails &d, UA_TimestampsToReturn ttr,
                          UA_Boolean release, const UA_HistoryReadValueId &item, UA_HistoryReadResult &result,
                          UA_HistoryData &out) {
    const UA_HistoryDataBackend &b = a.backend();
    // This callback is optional; without it the timestamp choice is taken as supported.
    if (b.timestampsToReturnSupported &&
        !b.timestampsToReturnSupported(a.server, b.context, a.sessionId, a.sessionContext, a.nodeId, ttr))
        return UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
    if (item.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGENODATA;
    const UA_DateTime start = d.startTime, endTime = d.endTime;
    // Two of start time, end time and value count are needed to limit a read. With both times open
    // there is no place to begin, and with one open the count has to be given.
    if (start == 0 && endTime == 0) return UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT;
    if ((start == 0 || endTime == 0) && d.numValuesPerNode == 0) return UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT;
    // Bounds need the client's request and a back end that does not object; a missing
    // boundSupported counts as consent.
    const bool bounds = d.returnBounds && (!b.boundSupported || b.boundSupported(a.server, b.context, a.sessionId,
                                                                                 a.sessionContext, a.nodeId));
    const size_t end = a.end();
    const bool empty = end == 0 || a.first() >= end;

    // The selected index span [lo, hi] in time order and the direction of reading. The start time
    // is inclusive and the end time exclusive in both directions.
    bool reverse = false;
    // Starting both at end means "no span", which stays so for an empty history because the
    // matches below are then skipped.
    size_t lo = end, hi = end;
    UA_DateTime leadTime = 0, tailTime = 0;
    // Equal times ask for the entry at exactly that time. If there is none, the first match lies
    // after it and the second before it, so lo exceeds hi and nothing is selected. The lead and
    // tail times stay 0, which suppresses bounds.
    if (start != 0 && endTime != 0 && start == endTime) {
        if (!empty) {
            lo = a.match(start, MATCH_EQUAL_OR_AFTER);
            hi = a.match(start, MATCH_EQUAL_OR_BEFORE);
        }
    } else if (start != 0 && (endTime == 0 || start < endTime)) {
        leadTime = start;
        tailTime = endTime;
        if (!empty) {
            // With entries at 10, 20, 30 and 40 in slots 0 to 3, start 20 and end 40 select slots
            // 1 to 2: 20 is included and 40 is not.
            lo = a.match(start, MATCH_EQUAL_OR_AFTER);
            hi = endTime == 0 ? a.last() : a.match(endTime, MATCH_BEFORE);
        }
    } else {
        // Reached when the start lies after the end or is not given. With only an end time,
        // reading begins there and goes back to the oldest entry.
        reverse = true;
        leadTime = start == 0 ? endTime : start;
        tailTime = start == 0 ? 0 : endTime;
        if (!empty) {
            // For entries at 10, 20, 30 and 40, start 40 and end 20 give hi at 40 and lo at 30, so
            // 40 and 30 are delivered.
            hi = a.match(leadTime, MATCH_EQUAL_OR_BEFORE);
            lo = tailTime == 0 ? a.first() : a.match(tailTime, MATCH_AFTER);
        }
    }
    // A failed match is an index at or past end. lo above hi means that both times fall into the
    // same gap between two entries.
    const bool haveSpan = lo < end && hi < end && lo <= hi;

    // Entries in delivery order: an index, or a bound that was not found (its time).
    struct Entry {
        // An index equal to end marks a bound without an entry; missingBound then holds its time
        // and is otherwise 0.
        size_t index;
        UA_DateTime missingBound;
    };
    std::vector<Entry> seq;
    auto boundEntry = [&](UA_DateTime t, MatchStrategy s, size_t spanEdge, bool lead) {
        // A time of 0 is an open side of the range, which has no bound.
        if (t == 0) return;
        // Finds the entry at the bound or the next one outside the range. It is left out if it is
        // already the edge of the span: for entries at 10, 20 and 30, a start of 20 finds the
        // first selected entry again, while a start of 15 adds the one at 10.
        size_t i = empty ? end : a.match(t, s);
        if (i >= end) {
            seq.push_back({end, t});
        } else if (!(haveSpan && i == spanEdge)) {
            (void)lead;
            seq.push_back({i, 0});
        }
    };
    // The order of these three steps is the delivery order: leading bound, span, trailing bound. A
    // continuation offset counts positions in this sequence, so changing it would break reads that
    // are under way.
    if (bounds) boundEntry(leadTime, reverse ? MATCH_EQUAL_OR_AFTER : MATCH_EQUAL_OR_BEFORE, reverse ? hi : lo, true);
    // Counting k up from 0 also serves the reverse direction. A size_t index counted down could
    // never fall below 0 when the span begins at slot 0.
    if (haveSpan)
        for (size_t k = 0; k <= hi - lo; ++k) seq.push_back({reverse ? hi - k : lo + k, 0});
    if (bounds) boundEntry(tailTime, reverse ? MATCH_EQUAL_OR_BEFORE : MATCH_EQUAL_OR_AFTER, reverse ? lo : hi, false);

    // numValuesPerNode bounds one response; a continuation point leads to the rest.
    const size_t page = pageSize(*a.settings, d.numValuesPerNode);
    // Entries become values only from the offset on and up to the page length. Bounds are part of
    // the sequence and count towards the page.
    return pageOut(item, result, out, page, release, [&](Values &values, size_t offset, size_t pageLen) {
        const size_t total = seq.size();
        for (size_t i = offset; i < total && values.size() < pageLen; ++i) {
            // A bound without an entry is still delivered, as BadBoundNotFound with the requested
            // time, so the client can see which side is missing.
            if (seq[i].index >= end) {
                UA_DataValue missing = statusAt(UA_STATUSCODE_BADBOUNDNOTFOUND, seq[i].missingBound);
                values.pushMove(missing);
            } else if (const UA_DataValue *v = a.at(seq[i].index)) {
                values.pushCopy(*v);
            } else {
                continue;
            }
            applyTimestamps(values[values.size() - 1], ttr);
        }
        return offset + values.size() < total;
    });
}

// ---- numbers for processed and at-time values ----------------------------------------------------

std::optional<double> numeric(const UA_Variant &v) {
    // Arrays and types outside the list, such as Boolean or String, give no number. Callers then
    // leave the value out or fall back to a stepped result.
    if (!UA_Variant_isScalar(&v)) return std::nullopt;
    const UA_DataType *t = v.type;
    const void *p = v.data;
    if (t == &UA_TYPES[UA_TYPES_DOUBLE]) return *static_cast<const UA_Double *>(p);
    if (t == &UA_TYPES[UA_TYPES_FLOAT]) return *static_cast<const UA_Float *>(p);
    if (t == &UA_TYPES[UA_TYPES_SBYTE]) return *static_cast<const UA_SByte *>(p);
    if (t == &UA_TYPES[UA_TYPES_BYTE]) return *static_cast<const UA_Byte *>(p);
    if (t == &UA_TYPES[UA_TYPES_INT16]) return *static_cast<const UA_Int16 *>(p);
    if (t == &UA_TYPES[UA_TYPES_UINT16]) return *static_cast<const UA_UInt16 *>(p);
    if (t == &UA_TYPES[UA_TYPES_INT32]) return *static_cast<const UA_Int32 *>(p);
    if (t == &UA_TYPES[UA_TYPES_UINT32]) return *static_cast<const UA_UInt32 *>(p);
    // Beyond 2^53 a double no longer holds every integer, so large 64-bit values can be rounded.
    if (t == &UA_TYPES[UA_TYPES_INT64]) return static_cast<double>(*static_cast<const UA_Int64 *>(p));
    if (t == &UA_TYPES[UA_TYPES_UINT64]) return static_cast<double>(*static_cast<const UA_UInt64 *>(p));
    return std::nullopt;
}

// A value without a status counts as Good, and Uncertain values are not accepted.
bool goodValue(const UA_DataValue &v) { return v.hasValue && (!v.hasStatus || UA_StatusCode_isGood(v.status)); }

// The variant receives its own copy of x, since the parameter is gone when the function returns.
UA_DataValue doubleAt(double x, UA_DateTime t, UA_StatusCode status) {
    UA_DataValue v = statusAt(status, t);
    if (UA_Variant_setScalarCopy(&v.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    v.hasValue = true;
    return v;
}

// ---- processed ---------------------------------------------------------------------------------

enum class Aggregate { Count, Average, Minimum, Maximum, Range, Start, End, Delta, Unsupported };

// Only numeric ids of namespace 0 can name an aggregate here. Others become Unsupported, which
// readProcessedNode turns into a status before it looks at any data.
Aggregate aggregateOf(const UA_NodeId &id) {
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return Aggregate::Unsupported;
    switch (id.identifier.numeric) {
    case UA_NS0ID_AGGREGATEFUNCTION_COUNT: return Aggregate::Count;
    case UA_NS0ID_AGGREGATEFUNCTION_AVERAGE: return Aggregate::Average;
    case UA_NS0ID_AGGREGATEFUNCTION_MINIMUM: return Aggregate::Minimum;
    case UA_NS0ID_AGGREGATEFUNCTION_MAXIMUM: return Aggregate::Maximum;
    case UA_NS0ID_AGGREGATEFUNCTION_RANGE: return Aggregate::Range;
    case UA_NS0ID_AGGREGATEFUNCTION_START: return Aggregate::Start;
    case UA_NS0ID_AGGREGATEFUNCTION_END: return Aggregate::End;
    case UA_NS0ID_AGGREGATEFUNCTION_DELTA: return Aggregate::Delta;
    default: return Aggregate::Unsupported;
    }
}

// One interval's result from the good raw values of [t, t + width).
UA_DataValue aggregateInterval(Aggregate agg, const std::vector<const UA_DataValue *> &raw, UA_DateTime t) {
    // Collects time and number of the usable values. They keep the order of raw, which is
    // ascending in time, and the Start, End and Delta results depend on that.
    std::vector<std::pair<UA_DateTime, double>> xs;
    size_t goodCount = 0;
    for (const UA_DataValue *v : raw) {
        if (!goodValue(*v)) continue;
        ++goodCount;
        if (auto x = numeric(v->value)) xs.emplace_back(valueTime(*v), *x);
    }
    // Count works on the good values whether or not they are numbers, and an interval without data
    // gives 0. It therefore has to come before the test for an empty list.
    if (agg == Aggregate::Count) {
        UA_DataValue v = statusAt(kCalculated, t);
        UA_UInt32 c = static_cast<UA_UInt32>(goodCount);
        if (UA_Variant_setScalarCopy(&v.value, &c, &UA_TYPES[UA_TYPES_UINT32]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        v.hasValue = true;
        return v;
    }
    // The other aggregates need at least one number, and from here on front(), back() and the
    // division are valid.
    if (xs.empty()) return statusAt(UA_STATUSCODE_BADNODATA, t);
    double result = 0;
    // For the values 2, 5 and 3 in time order, Range is 5 - 2 = 3, Delta is 3 - 2 = 1, Start is 2,
    // End is 3 and Average is 10 / 3.
    switch (agg) {
    case Aggregate::Average: {
        double sum = 0;
        for (auto &p : xs) sum += p.second;
        result = sum / static_cast<double>(xs.size());
        break;
    }
    case Aggregate::Minimum:
        result = std::min_element(xs.begin(), xs.end(), [](auto &l, auto &r) { return l.second < r.second; })->second;
        break;
    case Aggregate::Maximum:
        result = std::max_element(xs.begin(), xs.end(), [](auto &l, auto &r) { return l.second < r.second; })->second;
        break;
    case Aggregate::Range: {
        auto [mn, mx] = std::minmax_element(xs.begin(), xs.end(), [](auto &l, auto &r) { return l.second < r.second; });
        result = mx->second - mn->second;
        break;
    }
    case Aggregate::Start: result = xs.front().second; break;
    case Aggregate::End: result = xs.back().second; break;
    case Aggregate::Delta: result = xs.back().second - xs.front().second; break;
    default: break;
    }
    return doubleAt(result, t, kCalculated);
}

UA_StatusCode readProcessedNode(const NodeAccess &a, const UA_ReadProcessedDetails &d, const UA_NodeId &aggregate,
                                UA_TimestampsToReturn ttr, UA_Boolean release, const UA_HistoryReadValueId &item,
                                UA_HistoryReadResult &result, UA_HistoryData &out) {
    Aggregate agg = aggregateOf(aggregate);
    if (agg == Aggregate::Unsupported) return UA_STATUSCODE_BADAGGREGATENOTSUPPORTED;
    // Both times are required and must run forwards. Writing the interval test as !(x >= 0) also
    // turns down NaN, for which every ordered comparison is false.
    if (d.startTime == 0 || d.endTime == 0 || d.startTime >= d.endTime || !(d.processingInterval >= 0) ||
        !std::isfinite(d.processingInterval))
        return UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT;
    if (item.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGENODATA;
    const UA_DateTime span = d.endTime - d.startTime;
    double widthTicks = d.processingInterval * UA_DATETIME_MSEC;
    // An interval of 0, or one at least as long as the range, gives a single interval over the
    // whole range. The comparison is made in double, before a very large number could be cast to
    // an integer. Fractions of a tick become one tick, so width is never 0.
    UA_DateTime width = (widthTicks <= 0 || widthTicks >= static_cast<double>(span))
                            ? span
                            : std::max<UA_DateTime>(1, static_cast<UA_DateTime>(widthTicks));
    // Rounds up so that the remainder gets an interval of its own: 10 s in steps of 3 s make 4
    // intervals, the last one covering 9 s to 10 s.
    const uint64_t intervals = static_cast<uint64_t>((span + width - 1) / width);

    const size_t end = a.end();
    // Returns the entries of [from, to) as pointers obtained from the back end. They must remain
    // valid until aggregateInterval has read them; nothing is copied.
    auto rawIn = [&](UA_DateTime from, UA_DateTime to) {
        std::vector<const UA_DataValue *> raw;
        if (end == 0) return raw;
        size_t lo = a.match(from, MATCH_EQUAL_OR_AFTER);
        size_t hi = a.match(to, MATCH_BEFORE);
        if (lo >= end || hi >= end || lo > hi) return raw;
        for (size_t i = lo; i <= hi; ++i)
            if (const UA_DataValue *v = a.at(i)) raw.push_back(v);
        return raw;
    };
    // This request type has no value count of its own, so 0 is passed and the page depends on the
    // node's limit and kMaxPage.
    return pageOut(item, result, out, pageSize(*a.settings, 0), release,
                   [&](Values &values, size_t offset, size_t pageLen) {
                       // The offset is also the interval number, because each interval yields
                       // exactly one value, even when it has no data.
                       uint64_t i = offset;
                       for (; i < intervals && values.size() < pageLen; ++i) {
                           UA_DateTime from = d.startTime + static_cast<UA_DateTime>(i) * width;
                           // Cuts the last interval at the end time, so entries outside the
                           // requested range do not enter it.
                           UA_DateTime to = std::min(d.endTime, from + width);
                           UA_DataValue v = aggregateInterval(agg, rawIn(from, to), from);
                           applyTimestamps(v, ttr);
                           values.pushMove(v);
                       }
                       return i < intervals;
                   });
}

// ---- at time -----------------------------------------------------------------------------------

UA_DataValue valueAtTime(const NodeAccess &a, UA_DateTime t, bool simpleBounds) {
    // Tries an exact entry first, then linear interpolation between two good numbers, and finally
    // the earlier value held until t. The returned value belongs to the caller.
    const size_t end = a.end();
    if (end == 0) return statusAt(UA_STATUSCODE_BADNODATA, t);
    size_t exact = a.match(t, MATCH_EQUAL);
    // An entry at exactly this time is returned with its own status and timestamps, even when that
    // status is bad.
    if (exact < end) {
        UA_DataValue c;
        UA_DataValue_init(&c);
        if (UA_DataValue_copy(a.at(exact), &c) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        return c;
    }
    // The nearest good values on either side (a bad one in between is skipped unless simple
    // bounds ask for the direct neighbours).
    auto neighbour = [&](MatchStrategy s) -> const UA_DataValue * {
        size_t i = a.match(t, s);
        while (i < end) {
            const UA_DataValue *v = a.at(i);
            if (!v) return nullptr;
            if (simpleBounds || goodValue(*v)) return v;
            if (s == MATCH_BEFORE) {
                // Tested before the decrement: i is unsigned, and stepping below the first entry
                // at slot 0 would wrap around.
                if (i == a.first()) return nullptr;
                --i;
            } else {
                ++i;
            }
        }
        return nullptr;
    };
    const UA_DataValue *before = neighbour(MATCH_BEFORE);
    const UA_DataValue *after = neighbour(MATCH_AFTER);
    // Without an earlier value there is nothing to interpolate from or to hold, even if a later
    // one exists.
    if (!before) return statusAt(UA_STATUSCODE_BADNODATA, t);
    auto x0 = numeric(before->value);
    auto x1 = after ? numeric(after->value) : std::nullopt;
    // The statuses are tested again because simple bounds may return a bad neighbour. Such a pair,
    // or one that is not numeric, goes on to the stepped result.
    if (after && x0 && x1 && goodValue(*before) && goodValue(*after)) {
        double t0 = static_cast<double>(valueTime(*before)), t1 = static_cast<double>(valueTime(*after));
        // With 5.0 at time 10 and 9.0 at time 20, time 15 gives 5 + 4 * 5 / 10 = 7.
        double x = *x0 + (*x1 - *x0) * (static_cast<double>(t) - t0) / (t1 - t0);
        return doubleAt(x, t, UA_STATUSCODE_GOOD | kInterpolated);
    }
    // Stepped: the earlier value holds; past the last value it is only an extrapolation.
    UA_DataValue v;
    UA_DataValue_init(&v);
    if (UA_DataValue_copy(before, &v) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    // Keeps severity and code of the earlier value and drops its low 16 bits, which makes room for
    // the interpolated bits set below.
    UA_StatusCode base = after ? (before->hasStatus ? before->status & 0xFFFF0000u : UA_STATUSCODE_GOOD)
                               : UA_STATUSCODE_UNCERTAINDATASUBNORMAL;
    v.hasStatus = true;
    v.status = base | kInterpolated;
    // The copy still carries the time of the earlier entry; the client asked for the value at t.
    v.hasSourceTimestamp = v.hasServerTimestamp = true;
    v.sourceTimestamp = v.serverTimestamp = t;
    return v;
}

UA_StatusCode readAtTimeNode(const NodeAccess &a, const UA_ReadAtTimeDetails &d, UA_TimestampsToReturn ttr,
                             UA_Boolean release, const UA_HistoryReadValueId &item, UA_HistoryReadResult &result,
                             UA_HistoryData &out) {
    if (item.indexRange.length > 0) return UA_STATUSCODE_BADINDEXRANGENODATA;
    // At least one time is required. Each requested time then yields one value in the order of the
    // request, so the offset is an index into reqTimes.
    if (d.reqTimesSize == 0) return UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT;
    return pageOut(item, result, out, pageSize(*a.settings, 0), release,
                   [&](Values &values, size_t offset, size_t pageLen) {
                       size_t i = offset;
                       for (; i < d.reqTimesSize && values.size() < pageLen; ++i) {
                           UA_DataValue v = valueAtTime(a, d.reqTimes[i], d.useSimpleBounds);
                           applyTimestamps(v, ttr);
                           values.pushMove(v);
                       }
                       return i < d.reqTimesSize;
                   });
}

// ---- callbacks ---------------------------------------------------------------------------------

void setValue(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *nodeId,
              UA_Boolean historizing, const UA_DataValue *value) {
    // Passes a new value on to the gathering. Without a context, callback, node id or value the
    // call does nothing.
    Database *d = db(ctx);
    if (d && d->gathering.setValue && nodeId && value)
        d->gathering.setValue(server, d->gathering.context, sessionId, sessionContext, nodeId, historizing, value);
}

// Does nothing, so events are not stored; readEvent accordingly answers that the operation is
// unsupported.
void setEvent(UA_Server *, void *, const UA_NodeId *, const UA_NodeId *, const UA_EventFilter *, UA_EventFieldList *) {}

// Listing the accepted choices turns down NEITHER as well as numbers outside the enumeration.
bool timestampsValid(UA_TimestampsToReturn ttr) {
    return ttr == UA_TIMESTAMPSTORETURN_SOURCE || ttr == UA_TIMESTAMPSTORETURN_SERVER ||
           ttr == UA_TIMESTAMPSTORETURN_BOTH;
}

// Gives every node the same status, for errors that concern the request as a whole.
void failAll(UA_HistoryReadResponse *response, UA_StatusCode status) {
    if (!response) return;
    for (size_t i = 0; i < response->resultsSize; ++i) response->results[i].statusCode = status;
}

void readRaw(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext, const UA_RequestHeader *,
             const UA_ReadRawModifiedDetails *details, UA_TimestampsToReturn ttr, UA_Boolean release,
             size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead, UA_HistoryReadResponse *response,
             UA_HistoryData *const *const historyData) {
    if (!response) return;
    if (!details || !timestampsValid(ttr)) {
        // Missing details take precedence over a wrong timestamp choice when the status is picked.
        failAll(response,
                details ? UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID : UA_STATUSCODE_BADHISTORYOPERATIONINVALID);
        return;
    }
    forEachNode(db(ctx), server, sessionId, sessionContext, nodesToReadSize, nodesToRead, response, historyData,
                [&](const NodeAccess &a, const UA_HistoryReadValueId &item, UA_HistoryReadResult &result,
                    UA_HistoryData &out) -> UA_StatusCode {
                    const UA_HistoryDataBackend &b = a.backend();
                    // A back end with its own getHistoryData does the whole read, paging and
                    // bounds included. Both continuation points go straight to it, so their format
                    // is then its own and not the one written by writeContinuation.
                    if (b.getHistoryData) {
                        UA_NumericRange range{};
                        return b.getHistoryData(a.server, a.sessionId, a.sessionContext, &b, details->startTime,
                                                details->endTime, a.nodeId, a.settings->maxHistoryDataResponseSize,
                                                details->numValuesPerNode, details->returnBounds, ttr, range, release,
                                                &item.continuationPoint, &result.continuationPoint, &out);
                    }
                    return readRawNode(a, *details, ttr, release, item, result, out);
                });
}

void readModified(UA_Server *, void *, const UA_NodeId *, void *, const UA_RequestHeader *,
                  const UA_ReadRawModifiedDetails *, UA_TimestampsToReturn, UA_Boolean, size_t,
                  const UA_HistoryReadValueId *, UA_HistoryReadResponse *response,
                  UA_HistoryModifiedData *const *const) {
    // Modified values are not served, so every node gets this status regardless of its settings.
    failAll(response, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);
}

void readEvent(UA_Server *, void *, const UA_NodeId *, void *, const UA_RequestHeader *, const UA_ReadEventDetails *,
               UA_TimestampsToReturn, UA_Boolean, size_t, const UA_HistoryReadValueId *,
               UA_HistoryReadResponse *response, UA_HistoryEvent *const *const) {
    failAll(response, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);
}

void readProcessed(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext,
                   const UA_RequestHeader *, const UA_ReadProcessedDetails *details, UA_TimestampsToReturn ttr,
                   UA_Boolean release, size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                   UA_HistoryReadResponse *response, UA_HistoryData *const *const historyData) {
    if (!response) return;
    if (!details) {
        failAll(response, UA_STATUSCODE_BADHISTORYOPERATIONINVALID);
        return;
    }
    if (!timestampsValid(ttr)) {
        failAll(response, UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
        return;
    }
    // aggregateType is indexed by node position further down, so the two lists must have the same
    // length.
    if (details->aggregateTypeSize != nodesToReadSize) {
        failAll(response, UA_STATUSCODE_BADAGGREGATELISTMISMATCH);
        return;
    }
    size_t index = 0;
    forEachNode(db(ctx), server, sessionId, sessionContext, nodesToReadSize, nodesToRead, response, historyData,
                [&](const NodeAccess &a, const UA_HistoryReadValueId &item, UA_HistoryReadResult &result,
                    UA_HistoryData &out) -> UA_StatusCode {
                    // forEachNode does not pass an index. The item is an element of nodesToRead,
                    // so the distance from the start of the array is its position, even after
                    // earlier nodes were skipped.
                    size_t i = static_cast<size_t>(&item - nodesToRead);
                    (void)index;
                    return readProcessedNode(a, *details, details->aggregateType[i], ttr, release, item, result, out);
                });
}

void readAtTime(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext,
                const UA_RequestHeader *, const UA_ReadAtTimeDetails *details, UA_TimestampsToReturn ttr,
                UA_Boolean release, size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                UA_HistoryReadResponse *response, UA_HistoryData *const *const historyData) {
    if (!response) return;
    if (!details) {
        failAll(response, UA_STATUSCODE_BADHISTORYOPERATIONINVALID);
        return;
    }
    if (!timestampsValid(ttr)) {
        failAll(response, UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
        return;
    }
    forEachNode(db(ctx), server, sessionId, sessionContext, nodesToReadSize, nodesToRead, response, historyData,
                [&](const NodeAccess &a, const UA_HistoryReadValueId &item, UA_HistoryReadResult &result,
                    UA_HistoryData &out) -> UA_StatusCode {
                    return readAtTimeNode(a, *details, ttr, release, item, result, out);
                });
}

// Settings of the node of an update, or the status the whole update gets.
const UA_HistorizingNodeIdSettings *updateTarget(Database *d, UA_Server *server, const UA_NodeId &nodeId,
                                                 UA_StatusCode &status) {
    // Returns null together with BadHistoryOperationUnsupported when no settings are found, and
    // sets status in both cases.
    const UA_HistorizingNodeIdSettings *s =
        d->gathering.getHistorizingSetting ? d->gathering.getHistorizingSetting(server, d->gathering.context, &nodeId)
                                           : nullptr;
    status = s ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
    return s;
}

UA_StatusCode allocResults(UA_HistoryUpdateResult &result, size_t n) {
    // Without operations the result array stays unset and the update still counts as Good.
    if (n == 0) return UA_STATUSCODE_GOOD;
    result.operationResults = static_cast<UA_StatusCode *>(UA_Array_new(n, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!result.operationResults) return UA_STATUSCODE_BADOUTOFMEMORY;
    result.operationResultsSize = n;
    return UA_STATUSCODE_GOOD;
}

void updateData(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext,
                const UA_RequestHeader *, const UA_UpdateDataDetails *details, UA_HistoryUpdateResult *result) {
    if (!result) return;
    // Keeps exceptions from leaving a function that is called through a C function pointer.
    try {
        if (!details) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
            return;
        }
        UA_StatusCode status;
        const UA_HistorizingNodeIdSettings *s = updateTarget(db(ctx), server, details->nodeId, status);
        if (!s) {
            result->statusCode = status;
            return;
        }
        const UA_HistoryDataBackend &b = s->historizingBackend;
        const UA_PerformUpdateType mode = details->performInsertReplace;
        if (mode != UA_PERFORMUPDATETYPE_INSERT && mode != UA_PERFORMUPDATETYPE_REPLACE &&
            mode != UA_PERFORMUPDATETYPE_UPDATE) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
            return;
        }
        // Insert and replace are both required whatever the mode, since Update decides between
        // them value by value.
        if (!b.getDateTimeMatch || !b.getEnd || !b.insertDataValue || !b.replaceDataValue) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            return;
        }
        // Sets the overall status and makes room for one result per value. From here on, failures
        // of single values appear only in operationResults.
        if ((result->statusCode = allocResults(*result, details->updateValuesSize)) != UA_STATUSCODE_GOOD) return;
        for (size_t i = 0; i < details->updateValuesSize; ++i) {
            const UA_DataValue &v = details->updateValues[i];
            UA_StatusCode &op = result->operationResults[i];
            // The entry's time is its key, so a value without any timestamp cannot be placed. The
            // others are still processed.
            if (!v.hasSourceTimestamp && !v.hasServerTimestamp) {
                op = UA_STATUSCODE_BADINVALIDTIMESTAMP;
                continue;
            }
            // Asked anew for each value because earlier ones may have added entries. If two values
            // for the same new time are inserted in one request, the second finds the first and
            // gets BadEntryExists.
            size_t end = b.getEnd(server, b.context, sessionId, sessionContext, &details->nodeId);
            bool exists = end > 0 && b.getDateTimeMatch(server, b.context, sessionId, sessionContext, &details->nodeId,
                                                        valueTime(v), MATCH_EQUAL) < end;
            if (mode == UA_PERFORMUPDATETYPE_INSERT && exists) {
                op = UA_STATUSCODE_BADENTRYEXISTS;
            } else if (mode == UA_PERFORMUPDATETYPE_REPLACE && !exists) {
                op = UA_STATUSCODE_BADNOENTRYEXISTS;
            } else if (exists) {
                op = b.replaceDataValue(server, b.context, sessionId, sessionContext, &details->nodeId, &v);
                if (op == UA_STATUSCODE_GOOD) op = UA_STATUSCODE_GOODENTRYREPLACED;
            } else {
                op = b.insertDataValue(server, b.context, sessionId, sessionContext, &details->nodeId, &v);
                if (op == UA_STATUSCODE_GOOD) op = UA_STATUSCODE_GOODENTRYINSERTED;
            }
        }
    } catch (...) {
        result->statusCode = UA_STATUSCODE_BADINTERNALERROR;
    }
}

void deleteRawModified(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext,
                       const UA_RequestHeader *, const UA_DeleteRawModifiedDetails *details,
                       UA_HistoryUpdateResult *result) {
    if (!result) return;
    try {
        if (!details) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
            return;
        }
        UA_StatusCode status;
        const UA_HistorizingNodeIdSettings *s = updateTarget(db(ctx), server, details->nodeId, status);
        if (!s) {
            result->statusCode = status;
            return;
        }
        // Goes with readModified: modified values are not offered for reading, nor for deletion.
        if (details->isDeleteModified) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            return;
        }
        // Both times must be given and run forwards. An open side is refused, so a request that
        // leaves out a time cannot delete everything up to one end of the history.
        if (details->startTime == 0 || details->endTime == 0 || details->startTime >= details->endTime) {
            result->statusCode = UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT;
            return;
        }
        const UA_HistoryDataBackend &b = s->historizingBackend;
        if (!b.removeDataValue) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            return;
        }
        UA_StatusCode rc = b.removeDataValue(server, b.context, sessionId, sessionContext, &details->nodeId,
                                             details->startTime, details->endTime);
        // Finding nothing to delete in the range is reported as a success without data.
        result->statusCode = rc == UA_STATUSCODE_BADNODATA ? UA_STATUSCODE_GOODNODATA : rc;
    } catch (...) {
        result->statusCode = UA_STATUSCODE_BADINTERNALERROR;
    }
}

void deleteAtTime(UA_Server *server, void *ctx, const UA_NodeId *sessionId, void *sessionContext,
                  const UA_RequestHeader *, const UA_DeleteAtTimeDetails *details, UA_HistoryUpdateResult *result) {
    if (!result) return;
    try {
        if (!details) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONINVALID;
            return;
        }
        UA_StatusCode status;
        const UA_HistorizingNodeIdSettings *s = updateTarget(db(ctx), server, details->nodeId, status);
        if (!s) {
            result->statusCode = status;
            return;
        }
        const UA_HistoryDataBackend &b = s->historizingBackend;
        // Checked before the loop, which uses all three callbacks without further tests.
        if (!b.removeDataValue || !b.getDateTimeMatch || !b.getEnd) {
            result->statusCode = UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED;
            return;
        }
        if ((result->statusCode = allocResults(*result, details->reqTimesSize)) != UA_STATUSCODE_GOOD) return;
        for (size_t i = 0; i < details->reqTimesSize; ++i) {
            UA_DateTime t = details->reqTimes[i];
            size_t end = b.getEnd(server, b.context, sessionId, sessionContext, &details->nodeId);
            bool exists = end > 0 && b.getDateTimeMatch(server, b.context, sessionId, sessionContext, &details->nodeId,
                                                        t, MATCH_EQUAL) < end;
            // Deletes through a range of one tick, from t to t + 1. The largest time is excluded
            // beforehand, because adding 1 to it would overflow.
            result->operationResults[i] =
                !exists || t == UA_DATETIME_MAX
                    ? UA_STATUSCODE_BADNOENTRYEXISTS
                    : b.removeDataValue(server, b.context, sessionId, sessionContext, &details->nodeId, t, t + 1);
        }
    } catch (...) {
        result->statusCode = UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Clears the gathering while the Database that holds it still exists, then frees it. Resetting the
// context makes a second call harmless.
void clearDatabase(UA_HistoryDatabase *hdb) {
    if (!hdb) return;
    if (Database *d = db(hdb->context)) {
        if (d->gathering.clear) d->gathering.clear(&d->gathering);
        delete d;
    }
    hdb->context = nullptr;
}

} // namespace
} // namespace ua::history

// Takes ownership of the gathering, also on failure, so the caller must not clear it afterwards.
// The returned struct is released through its clear callback.
extern "C" UA_HistoryDatabase UA_HistoryDatabase_default(UA_HistoryDataGathering gathering) {
    using namespace ua::history;
    UA_HistoryDatabase hdb{};
    // The nothrow form reports lack of memory as null, so no exception crosses the C interface.
    auto *d = new (std::nothrow) Database{gathering};
    if (!d) {
        if (gathering.clear) gathering.clear(&gathering);
        // Still zeroed at this point: a null context and null callbacks tell the caller that no
        // database was created.
        return hdb;
    }
    hdb.context = d;
    hdb.clear = clearDatabase;
    hdb.setValue = setValue;
    hdb.setEvent = setEvent;
    hdb.readRaw = readRaw;
    hdb.readModified = readModified;
    hdb.readEvent = readEvent;
    hdb.readProcessed = readProcessed;
    hdb.readAtTime = readAtTime;
    hdb.updateData = updateData;
    hdb.deleteRawModified = deleteRawModified;
    hdb.deleteAtTime = deleteAtTime;
    return hdb;
}
