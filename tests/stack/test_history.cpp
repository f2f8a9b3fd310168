// History database over the in-memory back ends: gathering, raw, processed and at-time reads with
// continuation points, data updates and deletes.
#include <gtest/gtest.h>

#include <ua/history.h>
#include <ua/nodeids.h>
#include <ua/types.h>

#include <vector>

namespace {

// The tests drive a history database through its function pointers, passing null for server and
// session. store() sends a sample through hdb.setValue to the gathering, which writes it to the
// in-memory back end set for the node. The read helpers run a query against the same database and
// copy the answer into a Read, which the tests compare with the expected values. make() builds
// back end, gathering and database in that order, and teardown() releases them. Settings such as
// pageLimit are handed over in make(), so they must be set before it is called.
constexpr UA_DateTime T0 = UA_DATETIME_UNIX_EPOCH + 1700000000LL * UA_DATETIME_SEC;
// at(0) is T0 and not the DateTime 0, which matters because raw reads take 0 as "no time given".
UA_DateTime at(int seconds) { return T0 + seconds * UA_DATETIME_SEC; }

// The caller must clear the result, since the variant holds a copy of x. The server timestamp is
// one tick after the source timestamp, so the two can be told apart. A good status is left out
// altogether, and readers must treat a missing status as good.
UA_DataValue sample(double x, UA_DateTime t, UA_StatusCode status = UA_STATUSCODE_GOOD) {
    UA_DataValue v;
    UA_DataValue_init(&v);
    UA_Variant_setScalarCopy(&v.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    v.hasValue = true;
    v.sourceTimestamp = t;
    v.hasSourceTimestamp = true;
    v.serverTimestamp = t + 1;
    v.hasServerTimestamp = true;
    if (status != UA_STATUSCODE_GOOD) {
        v.status = status;
        v.hasStatus = true;
    }
    return v;
}

// Reads the two numeric types the tests expect. Another type marks the test as failed but does not
// stop it, and the -1 is only a filler.
double number(const UA_DataValue &v) {
    if (v.value.type == &UA_TYPES[UA_TYPES_DOUBLE])
        return *static_cast<double *>(v.value.data);
    if (v.value.type == &UA_TYPES[UA_TYPES_UINT32])
        return *static_cast<UA_UInt32 *>(v.value.data);
    ADD_FAILURE() << "no number";
    return -1;
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override { make(false, 0); }
    void TearDown() override { teardown(); }

    // May run at any time and more than once: resetting each struct nulls its clear pointer, so a
    // second call does nothing. The database goes first because the gathering it owns still holds
    // settings that refer to the back end.
    void teardown() {
        if (hdb.clear)
            hdb.clear(&hdb);
        hdb = {};
        if (backend.clear)
            backend.clear(&backend);
        backend = {};
    }

    // Replaces whatever SetUp or an earlier call built, so stored samples are lost. ring matters
    // only for the circular back end.
    void make(bool circular, size_t ring) {
        teardown();
        backend = circular ? UA_HistoryDataBackend_Memory_Circular(4, ring) : UA_HistoryDataBackend_Memory(4, 16);
        UA_HistoryDataGathering g = circular ? UA_HistoryDataGathering_Circular(4) : UA_HistoryDataGathering_Default(4);
        gathering = g; // the database owns it; this copy only calls into it
        UA_HistorizingNodeIdSettings s{};
        // This copies the struct, but both copies carry the same context, so a write through the
        // fixture's backend is visible to reads through hdb.
        s.historizingBackend = backend;
        s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
        s.maxHistoryDataResponseSize = pageLimit;
        // The node is registered before the database takes over the gathering. If this fails,
        // make() returns early and hdb stays empty.
        ASSERT_EQ(g.registerNodeId(nullptr, g.context, &node, s), UA_STATUSCODE_GOOD);
        hdb = UA_HistoryDatabase_default(g);
    }

    // v is cleared straight after the call, so the test relies on the back end keeping its own
    // copy.
    void store(double x, UA_DateTime t, UA_StatusCode status = UA_STATUSCODE_GOOD, bool historizing = true) {
        UA_DataValue v = sample(x, t, status);
        hdb.setValue(nullptr, hdb.context, nullptr, nullptr, &node, historizing, &v);
        UA_DataValue_clear(&v);
    }

    // Holds one answer, with entry i of each vector describing the same data value. It owns raw
    // and cp, so pass it by reference: a plain copy would share their pointers and free them
    // twice.
    struct Read {
        UA_StatusCode status = 0;
        std::vector<UA_DateTime> times;
        std::vector<double> values;
        std::vector<UA_StatusCode> statuses;
        // Deep copies of the data values, kept for checks on flags that the flattened vectors
        // lose.
        std::vector<UA_DataValue> raw;
        UA_ByteString cp = UA_BYTESTRING_NULL;
        ~Read() {
            for (auto &v : raw)
                UA_DataValue_clear(&v);
            UA_ByteString_clear(&cp);
        }
    };

    // fn is a pointer to a member of UA_HistoryDatabase that is itself a function pointer, such as
    // &UA_HistoryDatabase::readRaw, so one helper serves each read call that takes these
    // arguments. It always asks for one node and copies the answer to out before freeing the
    // response. Details, cp and target are only borrowed.
    template <typename Details, typename Fn>
    void read(Fn fn, const Details &details, Read &out, const UA_ByteString *cp = nullptr,
              UA_TimestampsToReturn ttr = UA_TIMESTAMPSTORETURN_BOTH, bool release = false,
              const UA_NodeId *target = nullptr) {
        UA_HistoryReadValueId id;
        UA_HistoryReadValueId_init(&id);
        id.nodeId = target ? *target : node;
        // This is a shallow copy, so id must not be cleared: the bytes still belong to the caller.
        if (cp)
            id.continuationPoint = *cp;
        UA_HistoryReadResponse resp;
        UA_HistoryReadResponse_init(&resp);
        // The array comes from the library's allocator because clearing the response below frees
        // it.
        resp.results = static_cast<UA_HistoryReadResult *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_HISTORYREADRESULT]));
        resp.resultsSize = 1;
        UA_HistoryData data;
        UA_HistoryData_init(&data);
        // The call takes an array with one result pointer per node, and for a single node the
        // address of this pointer serves as that array.
        UA_HistoryData *dataPtr = &data;
        (hdb.*fn)(nullptr, hdb.context, nullptr, nullptr, nullptr, &details, ttr, release, 1, &id, &resp, &dataPtr);
        out.status = resp.results[0].statusCode;
        // The continuation point needs a copy of its own, since the response is cleared before the
        // caller sees out.
        UA_ByteString_copy(&resp.results[0].continuationPoint, &out.cp);
        for (size_t i = 0; i < data.dataValuesSize; ++i) {
            const UA_DataValue &v = data.dataValues[i];
            // Falls back to the server timestamp, so times alone cannot show which timestamps were
            // returned.
            out.times.push_back(v.hasSourceTimestamp ? v.sourceTimestamp : v.serverTimestamp);
            // A missing value becomes -1 without a test failure, so the vectors stay aligned.
            out.values.push_back(v.hasValue ? number(v) : -1);
            out.statuses.push_back(v.hasStatus ? v.status : UA_STATUSCODE_GOOD);
            UA_DataValue c;
            UA_DataValue_copy(&v, &c);
            out.raw.push_back(c);
        }
        UA_HistoryData_clear(&data);
        UA_HistoryReadResponse_clear(&resp);
    }

    // A zero start or end means that time is not given, and n = 0 sets no count limit. The
    // remaining fields stay zero, so this asks for raw and not modified data.
    void readRaw(UA_DateTime start, UA_DateTime end, UA_UInt32 n, bool bounds, Read &out,
                 const UA_ByteString *cp = nullptr, UA_TimestampsToReturn ttr = UA_TIMESTAMPSTORETURN_BOTH,
                 bool release = false) {
        UA_ReadRawModifiedDetails d{};
        d.startTime = start;
        d.endTime = end;
        d.numValuesPerNode = n;
        d.returnBounds = bounds;
        read(&UA_HistoryDatabase::readRaw, d, out, cp, ttr, release);
    }

    UA_NodeId node = UA_NODEID_STRING(1, const_cast<char *>("Temperature"));
    // Zero means no limit on the response size. A change takes effect only with the next make().
    size_t pageLimit = 0;
    UA_HistoryDataBackend backend{};
    UA_HistoryDataGathering gathering{};
    UA_HistoryDatabase hdb{};
};

// Writes at 3, 1 and 2 s come back as 1, 2, 3. The write at 9 s is dropped because its historizing
// flag is false, although the node is registered.
TEST_F(HistoryTest, ValueSetGatheringStoresHistorizingWritesInTimeOrder) {
    store(3, at(3));
    store(1, at(1));
    store(2, at(2));
    store(9, at(9), UA_STATUSCODE_GOOD, /*historizing=*/false);
    UA_NodeId other = UA_NODEID_NUMERIC(1, 77);
    UA_DataValue v = sample(5, at(5));
    hdb.setValue(nullptr, hdb.context, nullptr, nullptr, &other, true, &v); // not registered
    UA_DataValue_clear(&v);

    Read r;
    readRaw(at(0), at(100), 0, false, r);
    EXPECT_EQ(r.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(r.cp.length, 0u);

    Read unknown;
    UA_ReadRawModifiedDetails d{};
    d.startTime = at(0);
    d.endTime = at(100);
    // Calls read() directly because readRaw() always asks for the registered node. A node without
    // settings gives an error, not an empty result.
    read(&UA_HistoryDatabase::readRaw, d, unknown, nullptr, UA_TIMESTAMPSTORETURN_BOTH, false, &other);
    EXPECT_EQ(unknown.status, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);
}

TEST_F(HistoryTest, UserStrategyLeavesStoringToTheApplication) {
    // Copies the current settings so that the update changes the strategy alone and keeps the back
    // end.
    UA_HistorizingNodeIdSettings s = *gathering.getHistorizingSetting(nullptr, gathering.context, &node);
    s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_USER;
    // gathering shares its context with the copy the database owns, so the database sees the new
    // strategy at once.
    ASSERT_TRUE(gathering.updateNodeIdSetting(nullptr, gathering.context, &node, s));
    // Under the user strategy this write is ignored. Only the direct back end write below is
    // stored, hence the single value 2.
    store(1, at(1));
    UA_DataValue v = sample(2, at(2));
    ASSERT_EQ(backend.serverSetHistoryData(nullptr, backend.context, nullptr, nullptr, &node, true, &v),
              UA_STATUSCODE_GOOD);
    UA_DataValue_clear(&v);
    Read r;
    readRaw(at(0), at(10), 0, false, r);
    EXPECT_EQ(r.values, (std::vector<double>{2}));
}

// The samples sit at positions 0 to 3 with times 10, 20, 20, 30. The end position 4 doubles as "no
// match".
TEST_F(HistoryTest, BackendMatchStrategies) {
    for (int s : {10, 20, 20, 30})
        store(s, at(s));
    const size_t end = backend.getEnd(nullptr, backend.context, nullptr, nullptr, &node);
    ASSERT_EQ(end, 4u);
    // With the duplicate at 20 s, an equal match takes the first copy (1) and equal-or-before the
    // last (2), while strict before and after skip both copies and give 0 and 3. No sample lies
    // before 10 or after 30, so those cases give end.
    struct Case {
        int t;
        MatchStrategy strategy;
        size_t expected;
    } cases[] = {
        {20, MATCH_EQUAL, 1},          {25, MATCH_EQUAL, end},       {20, MATCH_AFTER, 3},
        {30, MATCH_AFTER, end},        {20, MATCH_EQUAL_OR_AFTER, 1}, {21, MATCH_EQUAL_OR_AFTER, 3},
        {20, MATCH_BEFORE, 0},         {10, MATCH_BEFORE, end},       {20, MATCH_EQUAL_OR_BEFORE, 2},
        {5, MATCH_EQUAL_OR_BEFORE, end}, {99, MATCH_EQUAL_OR_BEFORE, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(backend.getDateTimeMatch(nullptr, backend.context, nullptr, nullptr, &node, at(c.t), c.strategy),
                  c.expected)
            << "t=" << c.t << " strategy=" << c.strategy;
    // Both ends count and the order may be reversed: positions 3 down to 1 are three values.
    EXPECT_EQ(backend.resultSize(nullptr, backend.context, nullptr, nullptr, &node, 3, 1), 3u);
}

// Five writes into a ring of three push out the samples of 1 and 2 s.
TEST_F(HistoryTest, CircularBackendKeepsTheNewestValues) {
    make(true, 3);
    for (int s = 1; s <= 5; ++s)
        store(s, at(s));
    Read r;
    readRaw(at(0), at(100), 0, false, r);
    EXPECT_EQ(r.values, (std::vector<double>{3, 4, 5}));
}

TEST_F(HistoryTest, RawReadDirectionsAndBounds) {
    for (int s : {10, 20, 30, 40})
        store(s, at(s));
    // The first time is included and the second is not, in both directions: 10 to 40 drops 40, and
    // 40 to 10 drops 10. With bounds, 15 to 35 also takes the nearest samples outside, 10 and 40,
    // but a sample exactly at 20 is its own bound. With one time missing a count is required, and
    // giving only the end reads backwards from it: 35 with count 2 gives 30, 20.
    struct Case {
        const char *name;
        int start, end;
        UA_UInt32 n;
        bool bounds;
        std::vector<double> values;
        UA_StatusCode status;
    } cases[] = {
        {"forward, end exclusive", 10, 40, 0, false, {10, 20, 30}, UA_STATUSCODE_GOOD},
        {"reverse, start inclusive", 40, 10, 0, false, {40, 30, 20}, UA_STATUSCODE_GOOD},
        {"exact time", 20, 20, 0, false, {20}, UA_STATUSCODE_GOOD},
        {"only start", 15, 0, 2, false, {20, 30}, UA_STATUSCODE_GOOD},
        {"only end reads backwards", 0, 35, 2, false, {30, 20}, UA_STATUSCODE_GOOD},
        {"bounds outside the range", 15, 35, 0, true, {10, 20, 30, 40}, UA_STATUSCODE_GOOD},
        {"bound at the start is not repeated", 20, 35, 0, true, {20, 30, 40}, UA_STATUSCODE_GOOD},
        {"reverse bounds", 35, 15, 0, true, {40, 30, 20, 10}, UA_STATUSCODE_GOOD},
        {"no data", 50, 60, 0, false, {}, UA_STATUSCODE_GOODNODATA},
        {"no times", 0, 0, 5, false, {}, UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT},
        {"one time without a count", 10, 0, 0, false, {}, UA_STATUSCODE_BADINVALIDTIMESTAMPARGUMENT},
    };
    for (const Case &c : cases) {
        Read r;
        // A zero in the table must reach the call as DateTime 0, meaning not given. at(0) would be
        // a real time.
        readRaw(c.start ? at(c.start) : 0, c.end ? at(c.end) : 0, c.n, c.bounds, r);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.values, c.values) << c.name;
    }

    Read missing;
    // Nothing lies outside 5 to 45 s, so each missing bound is filled by an entry that carries the
    // requested time and a bad status: 4 samples + 2 = 6.
    readRaw(at(5), at(45), 0, true, missing);
    ASSERT_EQ(missing.statuses.size(), 6u);
    EXPECT_EQ(missing.statuses.front(), UA_STATUSCODE_BADBOUNDNOTFOUND);
    EXPECT_EQ(missing.times.front(), at(5));
    EXPECT_EQ(missing.statuses.back(), UA_STATUSCODE_BADBOUNDNOTFOUND);
    EXPECT_EQ(missing.times.back(), at(45));
}

TEST_F(HistoryTest, ContinuationPointsPageThroughAQuery) {
    pageLimit = 2;
    // The fixture was built with no limit, so it is rebuilt to hand the new one to the node's
    // settings.
    make(false, 0);
    for (int s = 1; s <= 5; ++s)
        store(s, at(s));
    std::vector<double> all;
    UA_ByteString cp = UA_BYTESTRING_NULL;
    int responses = 0;
    // The same query is repeated with the last continuation point, which is empty in the first
    // round. Five values at two per response arrive as 2, 2 and 1, so the third response ends the
    // loop.
    do {
        Read r;
        readRaw(at(0), at(100), 0, false, r, &cp);
        ASSERT_EQ(r.status, UA_STATUSCODE_GOOD);
        EXPECT_LE(r.values.size(), 2u);
        all.insert(all.end(), r.values.begin(), r.values.end());
        UA_ByteString_clear(&cp);
        // r is destroyed at the end of each round and takes its continuation point with it, so cp
        // needs its own copy.
        UA_ByteString_copy(&r.cp, &cp);
        // Stops a continuation point that never runs out from looping forever.
        ASSERT_LT(++responses, 10);
    } while (cp.length > 0);
    EXPECT_EQ(all, (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(responses, 3);

    // numValuesPerNode bounds each response too; the rest follows the continuation point.
    pageLimit = 0;
    make(false, 0);
    for (int s = 1; s <= 5; ++s)
        store(s, at(s));
    Read first;
    readRaw(at(0), at(100), 3, false, first);
    EXPECT_EQ(first.values, (std::vector<double>{1, 2, 3}));
    Read second;
    readRaw(at(0), at(100), 3, false, second, &first.cp);
    EXPECT_EQ(second.values, (std::vector<double>{4, 5}));
    EXPECT_EQ(second.cp.length, 0u);

    Read released;
    // With release set, the continuation point is given up and no data is read, so the answer is
    // good but empty.
    readRaw(at(0), at(100), 0, false, released, &first.cp, UA_TIMESTAMPSTORETURN_BOTH, true);
    EXPECT_EQ(released.status, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(released.values.empty());
    EXPECT_EQ(released.cp.length, 0u);

    UA_ByteString bogus = UA_BYTESTRING(const_cast<char *>("not a continuation point"));
    Read invalid;
    // A continuation point that the database cannot interpret gives an error and does not restart
    // the query.
    readRaw(at(0), at(100), 0, false, invalid, &bogus);
    EXPECT_EQ(invalid.status, UA_STATUSCODE_BADCONTINUATIONPOINTINVALID);
}

// The checks use raw because times falls back from one timestamp to the other and would hide a
// missing one. Asking for neither is refused, since a history value needs a time.
TEST_F(HistoryTest, TimestampsToReturn) {
    store(1, at(1));
    Read source;
    readRaw(at(0), at(10), 0, false, source, nullptr, UA_TIMESTAMPSTORETURN_SOURCE);
    ASSERT_EQ(source.raw.size(), 1u);
    EXPECT_TRUE(source.raw[0].hasSourceTimestamp);
    EXPECT_FALSE(source.raw[0].hasServerTimestamp);
    Read server;
    readRaw(at(0), at(10), 0, false, server, nullptr, UA_TIMESTAMPSTORETURN_SERVER);
    ASSERT_EQ(server.raw.size(), 1u);
    EXPECT_FALSE(server.raw[0].hasSourceTimestamp);
    EXPECT_TRUE(server.raw[0].hasServerTimestamp);
    Read neither;
    readRaw(at(0), at(10), 0, false, neither, nullptr, UA_TIMESTAMPSTORETURN_NEITHER);
    EXPECT_EQ(neither.status, UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID);
}

TEST_F(HistoryTest, ProcessedAggregatesPerInterval) {
    // 0..9 s: 1, 3, bad 100; 10..19 s: nothing; 20..29 s: 7
    store(1, at(1));
    store(3, at(4));
    store(100, at(6), UA_STATUSCODE_BADSENSORFAILURE);
    store(7, at(25));
    // The bad sample of 100 is left out: the first interval averages (1 + 3) / 2 = 2, counts 2 and
    // has delta 3 - 1 = 2. In the empty interval the count is a good 0, while the others have no
    // data. A single sample, as in the last interval, gives delta 0.
    struct Case {
        UA_UInt32 aggregate;
        std::vector<UA_StatusCode> statuses; // severity part only
        std::vector<double> values;          // -1: no value
    } cases[] = {
        {UA_NS0ID_AGGREGATEFUNCTION_AVERAGE, {0, UA_STATUSCODE_BADNODATA, 0}, {2, -1, 7}},
        {UA_NS0ID_AGGREGATEFUNCTION_COUNT, {0, 0, 0}, {2, 0, 1}},
        {UA_NS0ID_AGGREGATEFUNCTION_MINIMUM, {0, UA_STATUSCODE_BADNODATA, 0}, {1, -1, 7}},
        {UA_NS0ID_AGGREGATEFUNCTION_MAXIMUM, {0, UA_STATUSCODE_BADNODATA, 0}, {3, -1, 7}},
        {UA_NS0ID_AGGREGATEFUNCTION_DELTA, {0, UA_STATUSCODE_BADNODATA, 0}, {2, -1, 0}},
    };
    for (const Case &c : cases) {
        UA_ReadProcessedDetails d;
        UA_ReadProcessedDetails_init(&d);
        d.startTime = at(0);
        d.endTime = at(30);
        // The interval is in milliseconds, so 30 s splits into three intervals, each stamped with
        // its start time.
        d.processingInterval = 10000;
        UA_NodeId agg = UA_NODEID_NUMERIC(0, c.aggregate);
        // aggregateType borrows a local node id, so d must not be cleared.
        d.aggregateType = &agg;
        d.aggregateTypeSize = 1;
        Read r;
        read(&UA_HistoryDatabase::readProcessed, d, r);
        EXPECT_EQ(r.status, UA_STATUSCODE_GOOD) << c.aggregate;
        EXPECT_EQ(r.times, (std::vector<UA_DateTime>{at(0), at(10), at(20)})) << c.aggregate;
        std::vector<UA_StatusCode> severities;
        // The low 16 bits carry details on how a value was obtained, and masking them leaves the
        // code to compare.
        for (UA_StatusCode s : r.statuses)
            severities.push_back(s & 0xFFFF0000u);
        EXPECT_EQ(severities, c.statuses) << c.aggregate;
        EXPECT_EQ(r.values, c.values) << c.aggregate;
    }

    UA_ReadProcessedDetails d;
    UA_ReadProcessedDetails_init(&d);
    d.startTime = at(0);
    d.endTime = at(30);
    UA_NodeId unsupported = UA_NODEID_NUMERIC(0, UA_NS0ID_AGGREGATEFUNCTION_TIMEAVERAGE);
    d.aggregateType = &unsupported;
    d.aggregateTypeSize = 1;
    Read r;
    read(&UA_HistoryDatabase::readProcessed, d, r);
    EXPECT_EQ(r.status, UA_STATUSCODE_BADAGGREGATENOTSUPPORTED);
    // One aggregate is needed for each node read. One node with no aggregates is a mismatch, found
    // before any data is returned.
    d.aggregateTypeSize = 0;
    Read mismatch;
    read(&UA_HistoryDatabase::readProcessed, d, mismatch);
    EXPECT_EQ(mismatch.status, UA_STATUSCODE_BADAGGREGATELISTMISMATCH);
}

TEST_F(HistoryTest, AtTimeExactInterpolatedAndMissing) {
    store(10, at(10));
    store(20, at(20));
    // The times are out of order on purpose, as results must follow the request order and not be
    // sorted.
    UA_DateTime times[] = {at(10), at(15), at(5), at(30)};
    UA_ReadAtTimeDetails d;
    UA_ReadAtTimeDetails_init(&d);
    d.reqTimes = times;
    d.reqTimesSize = 4;
    Read r;
    read(&UA_HistoryDatabase::readAtTime, d, r);
    ASSERT_EQ(r.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.times, (std::vector<UA_DateTime>{at(10), at(15), at(5), at(30)}));
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[0], 10);
    // 15 s lies halfway between the samples, so 10 + (20 - 10) * 5 / 10 = 15.
    EXPECT_DOUBLE_EQ(r.values[1], 15);
    EXPECT_EQ(r.statuses[1], 0x00000402u); // Good, interpolated
    // There is no sample before 5 s to start from, so no value can be formed.
    EXPECT_EQ(r.statuses[2], UA_STATUSCODE_BADNODATA);
    // After the last sample its value is held, but the status turns uncertain because no later
    // sample confirms it.
    EXPECT_EQ(r.values[3], 20);
    EXPECT_EQ(r.statuses[3] & 0xFFFF0000u, UA_STATUSCODE_UNCERTAINDATASUBNORMAL);
}

// This cannot go through read(), because readModified fills a UA_HistoryModifiedData and not a
// UA_HistoryData.
TEST_F(HistoryTest, ModifiedAndEventHistoryAreNotKept) {
    UA_ReadRawModifiedDetails d{};
    d.isReadModified = true;
    d.startTime = at(0);
    d.endTime = at(10);
    UA_HistoryReadValueId id;
    UA_HistoryReadValueId_init(&id);
    id.nodeId = node;
    UA_HistoryReadResponse resp;
    UA_HistoryReadResponse_init(&resp);
    resp.results = static_cast<UA_HistoryReadResult *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_HISTORYREADRESULT]));
    resp.resultsSize = 1;
    UA_HistoryModifiedData md;
    UA_HistoryModifiedData_init(&md);
    UA_HistoryModifiedData *mdp = &md;
    hdb.readModified(nullptr, hdb.context, nullptr, nullptr, nullptr, &d, UA_TIMESTAMPSTORETURN_BOTH, false, 1, &id,
                     &resp, &mdp);
    EXPECT_EQ(resp.results[0].statusCode, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);
    UA_HistoryReadResponse_clear(&resp);
}

TEST_F(HistoryTest, UpdateDataInsertReplaceUpdate) {
    store(1, at(1));
    // The cases run in order on the same store, so each depends on those before it: the update at
    // 2 s replaces only because the insert at 2 s succeeded. Insert needs a free time, replace
    // needs a taken one, and update accepts both.
    struct Case {
        UA_PerformUpdateType mode;
        int t;
        UA_StatusCode expected;
    } cases[] = {
        {UA_PERFORMUPDATETYPE_INSERT, 1, UA_STATUSCODE_BADENTRYEXISTS},
        {UA_PERFORMUPDATETYPE_INSERT, 2, UA_STATUSCODE_GOODENTRYINSERTED},
        {UA_PERFORMUPDATETYPE_REPLACE, 3, UA_STATUSCODE_BADNOENTRYEXISTS},
        {UA_PERFORMUPDATETYPE_REPLACE, 1, UA_STATUSCODE_GOODENTRYREPLACED},
        {UA_PERFORMUPDATETYPE_UPDATE, 2, UA_STATUSCODE_GOODENTRYREPLACED},
        {UA_PERFORMUPDATETYPE_UPDATE, 4, UA_STATUSCODE_GOODENTRYINSERTED},
    };
    for (const Case &c : cases) {
        // The value encodes the time, so the final read shows which writes took effect: 101, 102
        // and 104, with nothing at 3 s.
        UA_DataValue v = sample(100 + c.t, at(c.t));
        UA_UpdateDataDetails d;
        UA_UpdateDataDetails_init(&d);
        d.nodeId = node;
        d.performInsertReplace = c.mode;
        d.updateValues = &v;
        d.updateValuesSize = 1;
        UA_HistoryUpdateResult res;
        UA_HistoryUpdateResult_init(&res);
        hdb.updateData(nullptr, hdb.context, nullptr, nullptr, nullptr, &d, &res);
        // The overall status stays good even when the single operation is refused, so callers must
        // look at operationResults.
        EXPECT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
        ASSERT_EQ(res.operationResultsSize, 1u);
        EXPECT_EQ(res.operationResults[0], c.expected) << c.mode << " t=" << c.t;
        UA_HistoryUpdateResult_clear(&res);
        UA_DataValue_clear(&v);
    }
    Read r;
    readRaw(at(0), at(10), 0, false, r);
    EXPECT_EQ(r.values, (std::vector<double>{101, 102, 104}));

    UA_UpdateDataDetails bad;
    UA_UpdateDataDetails_init(&bad);
    bad.nodeId = node;
    // Remove is not a mode for updating data, so the request as a whole fails and not just one
    // operation.
    bad.performInsertReplace = UA_PERFORMUPDATETYPE_REMOVE;
    UA_HistoryUpdateResult res;
    UA_HistoryUpdateResult_init(&res);
    hdb.updateData(nullptr, hdb.context, nullptr, nullptr, nullptr, &bad, &res);
    EXPECT_EQ(res.statusCode, UA_STATUSCODE_BADHISTORYOPERATIONINVALID);
    UA_HistoryUpdateResult_clear(&res);
}

TEST_F(HistoryTest, DeleteRawAndAtTime) {
    for (int s = 1; s <= 6; ++s)
        store(s, at(s));
    UA_DeleteRawModifiedDetails raw;
    UA_DeleteRawModifiedDetails_init(&raw);
    raw.nodeId = node;
    raw.startTime = at(2);
    raw.endTime = at(4); // exclusive
    // Used for both deletes, so it is cleared after the first and initialized again before the
    // second.
    UA_HistoryUpdateResult res;
    UA_HistoryUpdateResult_init(&res);
    hdb.deleteRawModified(nullptr, hdb.context, nullptr, nullptr, nullptr, &raw, &res);
    EXPECT_EQ(res.statusCode, UA_STATUSCODE_GOOD);
    UA_HistoryUpdateResult_clear(&res);

    // Each time gets its own result: 5 s is deleted, while 7 s was never stored and reports a
    // missing entry.
    UA_DateTime times[] = {at(5), at(7)};
    UA_DeleteAtTimeDetails atTime;
    UA_DeleteAtTimeDetails_init(&atTime);
    atTime.nodeId = node;
    atTime.reqTimes = times;
    atTime.reqTimesSize = 2;
    UA_HistoryUpdateResult_init(&res);
    hdb.deleteAtTime(nullptr, hdb.context, nullptr, nullptr, nullptr, &atTime, &res);
    ASSERT_EQ(res.operationResultsSize, 2u);
    EXPECT_EQ(res.operationResults[0], UA_STATUSCODE_GOOD);
    EXPECT_EQ(res.operationResults[1], UA_STATUSCODE_BADNOENTRYEXISTS);
    UA_HistoryUpdateResult_clear(&res);

    Read r;
    readRaw(at(0), at(10), 0, false, r);
    // The range removed 2 and 3 but spared 4 at its end, and the second delete removed 5.
    EXPECT_EQ(r.values, (std::vector<double>{1, 4, 6}));
}

// The checks separate three refusals: a node whose strategy is not polling, a polling node without
// a server to run the timer, and a node that was never registered.
TEST_F(HistoryTest, PollingNeedsARunningServer) {
    UA_HistorizingNodeIdSettings s = *gathering.getHistorizingSetting(nullptr, gathering.context, &node);
    EXPECT_EQ(gathering.startPoll(nullptr, gathering.context, &node), UA_STATUSCODE_BADINVALIDARGUMENT);
    s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_POLL;
    // The strategy must be changed first, or the next call would stop at the same error as the one
    // above.
    gathering.updateNodeIdSetting(nullptr, gathering.context, &node, s);
    EXPECT_EQ(gathering.startPoll(nullptr, gathering.context, &node), UA_STATUSCODE_BADNOTSUPPORTED);
    UA_NodeId other = UA_NODEID_NUMERIC(1, 5);
    EXPECT_EQ(gathering.startPoll(nullptr, gathering.context, &other), UA_STATUSCODE_BADNODEIDUNKNOWN);
}

} // namespace
