// The crawler core over a scripted server: batch limits, requests in flight, BadTooManyOperations, failures
// of any kind and cancellation, each ending the crawl exactly once.
#include <gtest/gtest.h>

#include "zenk/orvel/export/Crawler.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <algorithm>
#include <deque>
#include <optional>

namespace zenk::orvel::model_export {
namespace {

// The index matches the position of "urn:scripted" in the namespace array that ScriptedServices
// returns, so these nodes appear in warnings as nsu=urn:scripted.
constexpr UA_UInt16 modelNamespace = 1;

// A server with `objects` objects organized below Root in namespace 1; answers are queued until pumped.
struct ScriptedServer {
    // The objects are numbered from 1 to this count; tests derive node class, value and
    // readability from that number.
    std::uint32_t objects = 0;
    zenk::OperationLimits limits;
    std::size_t tooManyAbove = 0; // reads larger than this answer BadTooManyOperations (0: never)
    // The chosen call throws directly when it is made, before anything is recorded or queued.
    enum class Throw { none, browse, read } throwIn = Throw::none;
    bool newestFirst = false;           // answers the requests in flight last-sent first
    bool unreadableWriteMasks = false;  // WriteMask of every seventh object is BadNotReadable
    bool unreadableBrowseNames = false; // BrowseName of every eleventh node is BadNotReadable
    bool variables = false; // odd nodes are Variables whose Value is their number, unreadable for every fifth
    // A Read that holds attribute `undecodableAttribute` of node `undecodableNode` fails as `undecodable` says.
    enum class Undecodable { none, clientError, serviceResult, channelClosed } undecodable = Undecodable::none;
    // No scripted object has number 0, so the default matches none of them.
    std::uint32_t undecodableNode = 0;
    std::uint32_t undecodableAttribute = UA_ATTRIBUTEID_VALUE;

    // One entry per answer not yet delivered. The content is fixed when the request is sent; only
    // the delivery waits for pump().
    std::deque<std::function<void()>> pending;
    // Counts reads sent whose answer has not been delivered; maxReadsInFlight keeps the highest
    // count seen.
    std::size_t readsInFlight = 0;
    std::size_t maxReadsInFlight = 0;
    // Sizes are recorded in sending order and include requests that are answered with an error.
    std::vector<std::size_t> readSizes;
    std::vector<std::size_t> browseSizes;

    // Delivers one answer and returns false once none is waiting. Since a delivery may send new
    // requests, "while (server.pump()) {}" runs the crawl until it sends nothing more.
    bool pump() {
        if (pending.empty()) return false;
        // The answer is taken out of the queue before it runs, because its callback may queue
        // further answers. With newestFirst, a pop_back after the call would remove one of those
        // new answers instead of this one.
        auto next = std::move(newestFirst ? pending.back() : pending.front());
        if (newestFirst)
            pending.pop_back();
        else
            pending.pop_front();
        next();
        return true;
    }

    static zenk::Variant valueFor(const UA_ReadValueId &id) {
        switch (id.attributeId) {
        case UA_ATTRIBUTEID_BROWSENAME: return zenk::Variant(zenk::QualifiedName(modelNamespace, "Node"));
        case UA_ATTRIBUTEID_DISPLAYNAME: return zenk::Variant(zenk::LocalizedText(zenk::String("Node")));
        case UA_ATTRIBUTEID_DESCRIPTION: return zenk::Variant(zenk::LocalizedText());
        case UA_ATTRIBUTEID_WRITEMASK: return zenk::Variant(UA_UInt32(0));
        case UA_ATTRIBUTEID_EVENTNOTIFIER: return zenk::Variant(UA_Byte(0));
        // The value is the node's own number, so a value stored on the wrong node is noticed.
        case UA_ATTRIBUTEID_VALUE: return zenk::Variant(UA_UInt32(id.nodeId.identifier.numeric));
        // An empty variant marks an attribute that this server does not supply; readResponse turns
        // it into BadAttributeIdInvalid.
        default: return {};
        }
    }

    // A single matching item is enough to spoil the whole request. The namespace is compared as
    // well, because nodes of namespace 0 can carry the same number.
    bool holdsUndecodable(const UA_ReadRequest &request) const {
        for (std::size_t i = 0; i < request.nodesToReadSize; ++i) {
            const UA_ReadValueId &id = request.nodesToRead[i];
            if (id.nodeId.namespaceIndex == modelNamespace && id.nodeId.identifier.numeric == undecodableNode &&
                id.attributeId == undecodableAttribute)
                return true;
        }
        return false;
    }

    // Failures of the whole request are decided first and return without results. Otherwise there
    // is one result per requested item, in request order, since a Read answer is matched to its
    // items by position.
    zenk::ReadResponse readResponse(const UA_ReadRequest &request) {
        zenk::ReadResponse response;
        if (undecodable != Undecodable::none && holdsUndecodable(request)) {
            // clientError and serviceResult are the same at this point; ScriptedServices::read
            // tells them apart by how it delivers the answer.
            response.responseHeader.serviceResult =
                undecodable == Undecodable::channelClosed ? badSecureChannelClosed : badDecodingError;
            return response;
        }
        // The comparison is strict: with tooManyAbove = 250 a read of 250 items is answered and
        // one of 251 is refused.
        if (tooManyAbove && request.nodesToReadSize > tooManyAbove) {
            response.responseHeader.serviceResult = badTooManyOperations;
            return response;
        }
        std::vector<zenk::DataValue> values;
        for (std::size_t i = 0; i < request.nodesToReadSize; ++i) {
            zenk::DataValue dv(valueFor(request.nodesToRead[i]));
            const UA_ReadValueId &id = request.nodesToRead[i];
            if (dv.value.isEmpty()) {
                dv.status = 0x80350000; // BadAttributeIdInvalid
                dv.hasStatus = true;
            } else if ((unreadableWriteMasks && id.attributeId == UA_ATTRIBUTEID_WRITEMASK &&
                        id.nodeId.identifier.numeric % 7 == 0) ||
                       (id.attributeId == UA_ATTRIBUTEID_VALUE && id.nodeId.identifier.numeric % 5 == 0) ||
                       (unreadableBrowseNames && id.attributeId == UA_ATTRIBUTEID_BROWSENAME &&
                        id.nodeId.namespaceIndex == modelNamespace && id.nodeId.identifier.numeric % 11 == 0)) {
                // Starting from a fresh DataValue drops the value, so the item carries a bad
                // status and nothing else.
                dv = zenk::DataValue();
                dv.status = badNotReadable;
                dv.hasStatus = true;
            }
            values.push_back(std::move(dv));
        }
        response.results = zenk::array<zenk::DataValue>(zenk::span<const zenk::DataValue>(values));
        return response;
    }

    // One result per browsed node, in request order. Nodes other than Root keep an empty result,
    // so the address space is a single level deep. No continuation point is set, however many
    // references are returned.
    zenk::BrowseResponse browseResponse(const UA_BrowseRequest &request) {
        zenk::BrowseResponse response;
        std::vector<zenk::BrowseResult> results(request.nodesToBrowseSize);
        for (std::size_t i = 0; i < request.nodesToBrowseSize; ++i) {
            const UA_BrowseDescription &d = request.nodesToBrowse[i];
            // i=84 is the Root folder and direction 0 is Forward; any other request gets no
            // references.
            if (d.nodeId.namespaceIndex != 0 || d.nodeId.identifier.numeric != 84 || d.browseDirection != 0) continue;
            std::vector<zenk::ReferenceDescription> refs(objects);
            for (std::uint32_t k = 0; k < objects; ++k) {
                // i=35 is the Organizes reference type.
                refs[k].referenceTypeId = UA_NODEID_NUMERIC(0, 35);
                refs[k].isForward = true;
                refs[k].nodeId.nodeId = UA_NODEID_NUMERIC(modelNamespace, k + 1);
                // The condition groups as (variables && odd number), so without the flag the nodes
                // are all Objects.
                refs[k].nodeClass = variables && (k + 1) % 2 ? UA_NODECLASS_VARIABLE : UA_NODECLASS_OBJECT;
            }
            // The result needs an array of its own allocated by open62541, because the local
            // vector is destroyed at the end of this round.
            UA_Array_copy(refs.data(), refs.size(), reinterpret_cast<void **>(&results[i].references),
                          &UA_TYPES[UA_TYPES_REFERENCEDESCRIPTION]);
            results[i].referencesSize = refs.size();
        }
        response.results = zenk::array<zenk::BrowseResult>(zenk::span<const zenk::BrowseResult>(results));
        return response;
    }
};

// Connects the crawler to a ScriptedServer. It holds a reference, so the server has to outlive the
// crawl; the tests declare the server before the CrawlRun for that reason. Namespaces and limits
// are answered within the call, while reads and browses wait in the queue for pump().
class ScriptedServices final : public CrawlServices {
public:
    explicit ScriptedServices(ScriptedServer &s) : s_(s) {}
    bool isConnected() override { return true; }
    // Only the standard namespace is known here. The URI of namespace 1 comes from
    // readNamespaceArray, and asking for it here throws.
    zenk::String namespaceUri(std::uint16_t index) override {
        if (index == 0) return zenk::String(standardNamespaceUri);
        throw zenk::StatusCodeException(badNotFound, "namespaceUri failed");
    }
    const UA_DataType *findDataType(const zenk::NodeId &id) override { return UA_findDataType(&id); }
    const UA_DataTypeArray *customDataTypes() override { return nullptr; }
    // The callback runs before this call returns, so the crawler gets its answer while it is still
    // inside its own request.
    void readNamespaceArray(Callback<zenk::array<zenk::String>> callback) override {
        std::vector<zenk::String> uris{zenk::String(standardNamespaceUri), zenk::String("urn:scripted")};
        callback(zenk::array<zenk::String>(zenk::span<const zenk::String>(uris)));
    }
    void readOperationLimits(Callback<zenk::OperationLimits> callback) override { callback(s_.limits); }
    void read(const UA_ReadRequest &request, Callback<zenk::ReadResponse> callback) override {
        // A plain runtime_error carries no status code, which is the point of the failure tests.
        if (s_.throwIn == ScriptedServer::Throw::read) throw std::runtime_error("scripted failure");
        s_.readSizes.push_back(request.nodesToReadSize);
        // The counter is raised before it is compared, so the maximum includes the request being
        // sent.
        s_.maxReadsInFlight = std::max(s_.maxReadsInFlight, ++s_.readsInFlight);
        // The answer is built now, so the queued function does not depend on the request after
        // this call. It is held by shared_ptr because std::function has to be copyable, and copies
        // then share one response.
        auto response = std::make_shared<zenk::ReadResponse>(s_.readResponse(request));
        // The client's own failure to decode the answer comes as an error, not as a response.
        const bool clientError = s_.undecodable == ScriptedServer::Undecodable::clientError &&
                                 response->responseHeader.serviceResult.value == badDecodingError;
        s_.pending.push_back([this, response, callback, clientError] {
            // The count drops before the callback runs, because the callback may send the next
            // read at once. Lowering it afterwards would show five reads in flight where the
            // crawler keeps to four.
            --s_.readsInFlight;
            if (clientError)
                callback(zenk::Result<zenk::ReadResponse>(zenk::Error(zenk::StatusCode(badDecodingError))));
            else
                callback(std::move(*response));
        });
    }
    void browse(const UA_BrowseRequest &request, Callback<zenk::BrowseResponse> callback) override {
        if (s_.throwIn == ScriptedServer::Throw::browse) throw std::logic_error("Connection is not ready");
        s_.browseSizes.push_back(request.nodesToBrowseSize);
        auto response = std::make_shared<zenk::BrowseResponse>(s_.browseResponse(request));
        s_.pending.push_back([response, callback] { callback(std::move(*response)); });
    }
    void browseNext(const UA_BrowseNextRequest &, Callback<zenk::BrowseNextResponse> callback) override {
        s_.pending.push_back([callback] { callback(zenk::BrowseNextResponse()); });
    }

private:
    ScriptedServer &s_;
};

// Collects every completion in a list, so a crawl that reported twice would show up as two
// results. The completion callback captures this, so a CrawlRun must stay in place until its crawl
// is over.
struct CrawlRun {
    std::vector<zenk::Result<InformationModel>> results;
    std::function<void()> cancel;

    void start(ScriptedServer &server, CrawlOptions options = {}) {
        // Set on whatever options a test passes, because the scripted nodes are Objects and
        // Variables, not types.
        options.includeInstances = true;
        cancel = startCrawl(std::make_unique<ScriptedServices>(server), std::move(options),
                            [this](zenk::Result<InformationModel> r) { results.push_back(std::move(r)); });
    }
};

TEST(Crawler, ReadsStayWithinTheServerLimitAndFourInFlight) {
    ScriptedServer server;
    server.objects = 1200;
    server.limits.maxNodesPerRead = 100;
    server.limits.maxNodesPerBrowse = 300;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasValue()) << run.results[0].error().message();
    // Root belongs to namespace 0 and is not part of the model, so the count equals the number of
    // scripted objects.
    EXPECT_EQ(run.results[0].value().nodes.size(), 1200u);
    for (std::size_t n : server.readSizes) EXPECT_LE(n, 100u);
    for (std::size_t n : server.browseSizes) EXPECT_LE(n, 300u);
    // The exact value shows that the crawler reaches four parallel reads and not merely that it
    // stays below a cap.
    EXPECT_EQ(server.maxReadsInFlight, 4u);
}

TEST(Crawler, BadTooManyOperationsHalvesTheReadBatch) {
    ScriptedServer server;
    server.objects = 400;
    // Half of a 500-item read is 250, which the strict comparison accepts, so one halving is
    // enough.
    server.tooManyAbove = 250;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasValue()) << run.results[0].error().message();
    EXPECT_EQ(run.results[0].value().nodes.size(), 400u);
    // 2,000 attribute reads: four requests of 500 go out before the first answer, later ones are halved.
    ASSERT_GT(server.readSizes.size(), 4u);
    std::size_t refused = 0;
    // The comparison adds 1 for each read above 250 items and 0 otherwise.
    for (std::size_t n : server.readSizes) refused += n > 250;
    EXPECT_EQ(refused, 4u) << "only the requests sent before the first refusal may be too large";
}

// The name becomes part of the generated test name, so it has to consist of letters, digits and
// underscores.
struct FailureCase {
    const char *name;
    ScriptedServer::Throw where;
};

class CrawlerFailure : public ::testing::TestWithParam<FailureCase> {};

// Any exception of a step, not only StatusCodeException, ends the crawl once with a status.
TEST_P(CrawlerFailure, EndsTheCrawlOnceWithBadUnexpectedError) {
    ScriptedServer server;
    server.objects = 10;
    // The scripted exception is thrown inside a call made by the crawler. It must be turned into a
    // result and must not escape from start() or pump().
    server.throwIn = GetParam().where;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasError());
    EXPECT_EQ(run.results[0].error().status().value, badUnexpectedError);
}

INSTANTIATE_TEST_SUITE_P(Steps, CrawlerFailure,
                         ::testing::Values(FailureCase{"browse_logic_error", ScriptedServer::Throw::browse},
                                           FailureCase{"read_runtime_error", ScriptedServer::Throw::read}),
                         [](const auto &info) { return std::string(info.param.name); });

// Browses and reads in flight are applied in the order sent: answers arriving newest first give the same
// nodes, values and warnings, in the same order.
TEST(Crawler, AnswersInAnyOrderGiveTheSameModelAndWarnings) {
    // Runs the same crawl with one delivery order or the other. The lambda returns a value, so it
    // cannot use ASSERT; at(0) throws if no result arrived, which fails the test instead of
    // reading past the end.
    auto crawl = [](bool newestFirst) {
        ScriptedServer server;
        server.objects = 1200;
        server.limits.maxNodesPerRead = 100;
        // 1,200 nodes at 50 per request need at least 24 browse requests, so the order of browse
        // answers matters as well as that of reads.
        server.limits.maxNodesPerBrowse = 50;
        server.unreadableWriteMasks = true;
        server.variables = true;
        server.newestFirst = newestFirst;
        CrawlRun run;
        run.start(server);
        while (server.pump()) {}
        EXPECT_EQ(server.maxReadsInFlight, 4u);
        EXPECT_EQ(run.results.size(), 1u);
        return std::move(run.results.at(0));
    };
    auto inOrder = crawl(false);
    auto newestFirst = crawl(true);
    ASSERT_TRUE(inOrder.hasValue()) << inOrder.error().message();
    ASSERT_TRUE(newestFirst.hasValue()) << newestFirst.error().message();
    const InformationModel &a = inOrder.value();
    const InformationModel &b = newestFirst.value();
    ASSERT_EQ(a.nodes.size(), 1200u);
    ASSERT_EQ(b.nodes.size(), a.nodes.size());
    // The ids are compared by index, so the same set of nodes in another order would not pass.
    for (std::size_t i = 0; i < a.nodes.size(); ++i) ASSERT_EQ(b.nodes[i].id, a.nodes[i].id) << i;
    // Each variable's value lands on its own node, whichever answer brought it.
    for (const InformationModel *m : {&a, &b}) {
        std::size_t withValue = 0;
        for (const auto &node : m->nodes) {
            const std::uint32_t number = node.id.nodeId.identifier.numeric;
            // Objects have no value, and variables with a number divisible by five are unreadable;
            // both must end up empty.
            if (node.nodeClass != UA_NODECLASS_VARIABLE || number % 5 == 0) {
                EXPECT_TRUE(node.value.isEmpty()) << number;
                continue;
            }
            // The type is checked before the cast below reads the data as a UInt32.
            ASSERT_TRUE(node.value.isScalar() && node.value.type() == &UA_TYPES[UA_TYPES_UINT32]) << number;
            EXPECT_EQ(*static_cast<const UA_UInt32 *>(node.value.data()), number);
            ++withValue;
        }
        // The odd numbers up to 1,200 are the 600 variables. The odd multiples of five, from 5 to
        // 1,195, are 120 of them, which leaves 480.
        EXPECT_EQ(withValue, 480u); // 600 variables, a fifth of them unreadable
    }
    // Unreadable write masks (every seventh) and values (every fifth variable).
    EXPECT_EQ(a.warnings.size(), 1200u / 7 + 120u);
    // The lists are compared as a whole, so the order counts too. Each holds 171 warnings for
    // write masks and 120 for values, 291 together.
    EXPECT_EQ(b.warnings, a.warnings);
}

// Nodes without a readable BrowseName are left out; every other node keeps its own record and value, in
// discovery order.
TEST(Crawler, NodesWithoutReadableBrowseNameAreLeftOutAndTheOthersKeepTheirRecords) {
    ScriptedServer server;
    server.objects = 300;
    server.limits.maxNodesPerRead = 100;
    server.unreadableBrowseNames = true;
    server.variables = true;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasValue()) << run.results[0].error().message();
    const InformationModel &model = run.results[0].value();
    // The numbers that should remain, in discovery order. 11 is left out, so index 10 holds node
    // 12, and from there on index and number drift apart.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t k = 1; k <= 300; ++k)
        if (k % 11 != 0) expected.push_back(k);
    ASSERT_EQ(model.nodes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ModelNode &node = model.nodes[i];
        // ASSERT stops at the first node out of place; otherwise one shifted record would produce
        // an error for every later node.
        ASSERT_EQ(node.id.nodeId.identifier.numeric, expected[i]) << i;
        EXPECT_EQ(node.browseName.name, "Node");
        EXPECT_EQ(node.nodeClass, expected[i] % 2 ? UA_NODECLASS_VARIABLE : UA_NODECLASS_OBJECT);
        // A value equal to the node's number shows that dropping a node did not move later values
        // onto their neighbours.
        if (node.nodeClass == UA_NODECLASS_VARIABLE && expected[i] % 5 != 0)
            EXPECT_EQ(*static_cast<const UA_UInt32 *>(node.value.data()), expected[i]);
    }
    std::size_t leftOut = 0;
    // Unreadable values add warnings of their own, so the messages are filtered by their text. The
    // comparison adds 1 for each match.
    for (const auto &w : model.warnings) leftOut += w.find("has no readable BrowseName") != std::string::npos;
    // Integer division gives 27, the multiples of 11 from 11 to 297.
    EXPECT_EQ(leftOut, 300u / 11);
}

// mode selects how the failure reaches the crawler and attribute selects the item of node 21 that
// causes it.
struct UndecodableCase {
    const char *name;
    ScriptedServer::Undecodable mode;
    std::uint32_t attribute;
};

class CrawlerUndecodable : public ::testing::TestWithParam<UndecodableCase> {};

// A batch Read that fails with BadDecodingError is read again item by item: the one item that cannot be
// decoded is left out with a warning naming the node, the attribute and the status; everything else is kept.
TEST_P(CrawlerUndecodable, LeavesOutTheOneItemWithAWarningAndKeepsTheRest) {
    ScriptedServer server;
    server.objects = 300;
    server.limits.maxNodesPerRead = 100;
    server.variables = true;
    server.undecodable = GetParam().mode;
    server.undecodableNode = 21; // a Variable whose Value is readable otherwise
    server.undecodableAttribute = GetParam().attribute;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasValue()) << run.results[0].error().message();
    const InformationModel &model = run.results[0].value();
    // No node may be missing: losing a Value or a DisplayName costs that attribute, not the node.
    ASSERT_EQ(model.nodes.size(), 300u);
    const std::string expected = std::string(UA_AttributeId_name(static_cast<UA_AttributeId>(GetParam().attribute))) +
                                 " of nsu=urn:scripted;i=21 is not readable: BadDecodingError (0x80070000)";
    // The count must be exactly one, so a second warning for the same item would also fail the
    // test.
    EXPECT_EQ(std::count(model.warnings.begin(), model.warnings.end(), expected), 1) << expected;
    std::size_t withValue = 0;
    for (const auto &node : model.nodes) {
        if (node.nodeClass != UA_NODECLASS_VARIABLE || node.value.isEmpty()) continue;
        EXPECT_EQ(*static_cast<const UA_UInt32 *>(node.value.data()), node.id.nodeId.identifier.numeric);
        ++withValue;
    }
    const bool valueLost = GetParam().attribute == UA_ATTRIBUTEID_VALUE;
    // 150 nodes have odd numbers and 30 of those are multiples of five, leaving 120 values. Node
    // 21 is not among the 30, so losing its Value leaves 119.
    EXPECT_EQ(withValue, valueLost ? 119u : 120u); // 150 variables, a fifth of them unreadable
    // All nodes are present, so index 20 is node 21. Its display name must be empty exactly when
    // DisplayName is the attribute that was lost.
    EXPECT_EQ(model.nodes[20].displayName.text.length == 0, !valueLost);
    // Only the failed request is read again, one item at a time.
    std::size_t singles = 0;
    // Adds 1 for each read of a single item. A failed request holds at most 100 items here, which
    // bounds the number of repeated reads.
    for (std::size_t n : server.readSizes) singles += n == 1;
    EXPECT_LE(singles, 101u); // the re-read items and the limit read of the crawl's start
}

// DisplayName stands for the attributes besides Value. BrowseName would not do, because a node
// without a readable one is left out altogether. The closed channel has its own test below, since
// it must end the crawl.
INSTANTIATE_TEST_SUITE_P(
    Reads, CrawlerUndecodable,
    ::testing::Values(
        UndecodableCase{"value_client_error", ScriptedServer::Undecodable::clientError, UA_ATTRIBUTEID_VALUE},
        UndecodableCase{"value_service_result", ScriptedServer::Undecodable::serviceResult, UA_ATTRIBUTEID_VALUE},
        UndecodableCase{"attribute_client_error", ScriptedServer::Undecodable::clientError,
                        UA_ATTRIBUTEID_DISPLAYNAME}),
    [](const auto &info) { return std::string(info.param.name); });

// A lost channel is no undecodable value: the crawl ends with the channel's status.
TEST(Crawler, ClosedChannelStillEndsTheCrawl) {
    ScriptedServer server;
    server.objects = 300;
    // Makes node 21 a Variable; its Value is the attribute that fails by default.
    server.variables = true;
    server.undecodable = ScriptedServer::Undecodable::channelClosed;
    server.undecodableNode = 21;
    CrawlRun run;
    run.start(server);
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasError());
    // The status has to come through unchanged, neither replaced by BadUnexpectedError nor reduced
    // to a warning.
    EXPECT_EQ(run.results[0].error().status().value, badSecureChannelClosed);
}

TEST(Crawler, CancelWithReadsInFlightEndsOnceAndDropsLaterAnswers) {
    ScriptedServer server;
    // Enough nodes to keep four reads outstanding with more work left, so that a crawl that
    // continued after the cancel would send further requests.
    server.objects = 3000;
    CrawlRun run;
    run.start(server);
    // Delivers answers until four reads are open. The second condition ends the loop if the queue
    // runs dry, and the ASSERT below then reports it.
    while (server.readsInFlight < 4 && server.pump()) {}
    ASSERT_EQ(server.readsInFlight, 4u);
    run.cancel();
    // Taken right after the cancel, this is the number of reads that must not grow while the
    // remaining answers are delivered.
    const std::size_t sent = server.readSizes.size();
    // The queued answers still arrive after the crawl has ended. Their callbacks must neither
    // report a second result nor send a request.
    while (server.pump()) {}
    ASSERT_EQ(run.results.size(), 1u);
    ASSERT_TRUE(run.results[0].hasError());
    EXPECT_EQ(run.results[0].error().status().value, badRequestCancelledByClient);
    EXPECT_EQ(run.results[0].error().message(), "Information model export was cancelled");
    EXPECT_EQ(server.readSizes.size(), sent) << "a request was sent after the cancel";
    run.cancel(); // after the end: nothing happens
    EXPECT_EQ(run.results.size(), 1u);
}

} // namespace
} // namespace zenk::orvel::model_export
