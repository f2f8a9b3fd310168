// The stack client's heap allocations per read against the node-opcua fixture: what a read costs in its first
// responses is what it costs after a long run.
#include <gtest/gtest.h>

#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/nodeids.h>

#include "interop_support.hpp"
#include "test_util.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace {

using zo::interop::ServerInfo;

// A Read of 100 values: the fixture's scalars of every built-in type, over and over.
class HundredValueRead {
public:
    explicit HundredValueRead(const ServerInfo &info) {
        std::vector<UA_NodeId> scalars;
        for (auto &[key, var] : info.document["variables"].items()) {
            if (key.rfind("Scalar.", 0) != 0) continue;
            UA_NodeId id;
            const std::string text = var["nodeId"].get<std::string>();
            EXPECT_EQ(UA_NodeId_parse(&id, UA_STRING(const_cast<char *>(text.c_str()))), UA_STATUSCODE_GOOD) << text;
            scalars.push_back(id);
        }
        EXPECT_FALSE(scalars.empty());
        items_.resize(100);
        for (size_t i = 0; i < items_.size(); ++i) {
            UA_ReadValueId_init(&items_[i]);
            UA_NodeId_copy(&scalars[i % scalars.size()], &items_[i].nodeId);
            items_[i].attributeId = UA_ATTRIBUTEID_VALUE;
        }
        for (UA_NodeId &id : scalars) UA_NodeId_clear(&id);
    }
    ~HundredValueRead() {
        for (UA_ReadValueId &item : items_) UA_ReadValueId_clear(&item);
    }
    // Reads once; false unless every value came back Good.
    bool read(UA_Client *client, size_t count = 100) {
        UA_ReadRequest request;
        UA_ReadRequest_init(&request);
        request.nodesToRead = items_.data();
        request.nodesToReadSize = count;
        UA_ReadResponse response = UA_Client_Service_read(client, request);
        bool good = response.responseHeader.serviceResult == UA_STATUSCODE_GOOD && response.resultsSize == count;
        for (size_t i = 0; good && i < response.resultsSize; ++i)
            good = response.results[i].status == UA_STATUSCODE_GOOD;
        UA_ReadResponse_clear(&response);
        return good;
    }

private:
    std::vector<UA_ReadValueId> items_;
};

// Heap allocations of `reads` reads of 100 values.
long allocationsOf(UA_Client *client, HundredValueRead &read, int reads) {
    const long before = heapAllocations();
    for (int i = 0; i < reads; ++i)
        if (!read.read(client)) return -1;
    return heapAllocations() - before;
}

// The blocks a response's values and the response itself were decoded into come back to the thread's cache when
// the response is freed and serve the next decode: after 100,000 reads a read allocates no more than in the first
// few hundred.
TEST(ClientAllocations, StayFlatOverAHundredThousandReads) {
    const ServerInfo info = ServerInfo::shared();
    UA_Client *client = UA_Client_new();
    ASSERT_NE(client, nullptr);
    UA_ClientConfig *config = UA_Client_getConfig(client);
    if (config->logging) config->logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_ERROR));
    ASSERT_EQ(UA_Client_connect(client, info.endpointUrl.c_str()), UA_STATUSCODE_GOOD);
    HundredValueRead read(info);
    ASSERT_GE(allocationsOf(client, read, 200), 0); // warmed up
    const long early = allocationsOf(client, read, 100);
    ASSERT_GE(early, 0);
    for (int i = 0; i < 100000; ++i)
        if (!read.read(client, 1)) FAIL() << "read " << i << " failed";
    const long late = allocationsOf(client, read, 100);
    ASSERT_GE(late, 0);
    // A tenth of room for what a loaded machine adds now and then (a late answer, a renewal); a cache that fills
    // with blocks it never hands out again costs ten times as many.
    EXPECT_LE(late, early + early / 10) << "heap allocations of 100 reads of 100 values, early " << early
                                        << ", after 100,000 reads " << late;
    UA_Client_disconnect(client);
    UA_Client_delete(client);
}

} // namespace
