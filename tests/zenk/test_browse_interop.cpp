// Browsing, browse paths, typed attributes and node handles against the node-opcua fixture.
#include <gtest/gtest.h>

#include "zenk_test_util.hpp"

#include <ua/nodeids.h>

#include <set>

using namespace zenk_test;
using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

namespace {

constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UA_StatusCode badInvalidState = 0x80AF0000;

// The server description is shared by the whole suite, while each test gets a newly connected
// client. The shared server is only read here; the test that writes starts a PrivateServer of its
// own.
class BrowseInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    void SetUp() override { client = std::make_unique<Client>(connectedClient(*info)); }
    static ServerInfo *info;
    std::unique_ptr<Client> client;

    BrowseDescription forwardChildren(const NodeId &node) {
        BrowseDescription d;
        // A deep copy, because the description owns its node id and may outlive the argument. The
        // numeric reference type below holds no heap memory and can be assigned directly.
        UA_copy(&node, &d.nodeId, &UA_TYPES[UA_TYPES_NODEID]);
        d.browseDirection = UA_BROWSEDIRECTION_FORWARD;
        d.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        d.includeSubtypes = true;
        d.resultMask = UA_BROWSERESULTMASK_ALL;
        return d;
    }
    // Sets only the page size asked of the server; the bounds on pages and references keep their
    // defaults.
    BrowseOptions pageOf(UInt32 n) {
        BrowseOptions o;
        o.requestedMaxReferencesPerNode = n;
        return o;
    }
    std::size_t bigFolderChildren() { return info->document.at("bigFolderChildren").get<std::size_t>(); }
};
ServerInfo *BrowseInterop::info = nullptr;

// The name is not null-terminated, so its length is passed along. The returned string is a copy
// and stays valid after the page it came from is gone.
std::string nameOf(const ReferenceDescription &r) {
    return std::string(reinterpret_cast<const char *>(r.browseName.name.data), r.browseName.name.length);
}

} // namespace

// ---- Browse cursor and pages ----

TEST_F(BrowseInterop, IteratesThreeThousandChildrenAcrossPages) {
    BrowseCursor cursor = client->browseCursor(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(100));
    // A set holds each name once, so its size is the number of distinct children seen over all
    // pages. At 100 references a page, 3,000 children need at least 30 pages.
    std::set<std::string> names;
    for (const ReferenceDescription &ref : cursor) names.insert(nameOf(ref));
    EXPECT_EQ(names.size(), bigFolderChildren());
    EXPECT_TRUE(names.count("Child0000") && names.count("Child2999"));
    EXPECT_TRUE(cursor.exhausted());
    // A cursor can be walked once. Calling begin() again throws rather than restarting or going on
    // from the current position.
    EXPECT_EQ(thrownBy([&] { (void)cursor.begin(); }).message(), "Browse iteration was already started");
}

TEST_F(BrowseInterop, IteratorRules) {
    // One reference a page makes every increment cross a page boundary, which is where a reference
    // to the old page could be lost.
    BrowseCursor cursor = client->browseCursor(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(1));
    auto it = cursor.begin();
    auto other = it;
    EXPECT_TRUE(it == other);
    std::string first = nameOf(*it);
    auto before = it++; // fetches the next page (one reference per page)
    // The value returned by the post-increment still reads the old reference, although the cursor
    // has already moved on to another page.
    EXPECT_EQ(nameOf(*before), first);
    EXPECT_NE(nameOf(*it), first);
    EXPECT_TRUE(it == other); // iterators of one cursor share the position
    // Both misuses of the end iterator throw with a message of their own instead of being
    // undefined behaviour.
    EXPECT_EQ(thrownBy([&] { (void)*cursor.end(); }).message(), "cannot dereference end Browse iterator");
    EXPECT_EQ(thrownBy([&] { ++cursor.end(); }).message(), "cannot increment end Browse iterator");
}

TEST_F(BrowseInterop, EmptyAndFailingBrowses) {
    // Writable has no forward hierarchical references, so begin() equals end() on the first page
    // and the cursor is exhausted without an error.
    BrowseCursor empty = client->browseCursor(forwardChildren(nodeOf(*info, "Writable")), BrowseOptions{});
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_TRUE(empty.exhausted());

    // Creating the cursor reports nothing about the unknown node. The failure comes out of
    // begin(), which is why only that call stands in the try block.
    BrowseCursor unknown = client->browseCursor(forwardChildren(NodeId(2, String("NoSuchNode"))), BrowseOptions{});
    try {
        (void)unknown.begin();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.status(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    }
    // A failed traversal counts as exhausted, so a caller that looks at this flag will not try to
    // go on.
    EXPECT_TRUE(unknown.exhausted());
}

// A Browse that fails while a loop iterates the cursor: the Error itself, which a handler of std::exception
// catches as well.
TEST_F(BrowseInterop, AFailedBrowseInALoopIsCaughtAsStdException) {
    BrowseCursor unknown = client->browseCursor(forwardChildren(NodeId(2, String("NoSuchNode"))), BrowseOptions{});
    try {
        // The loop calls begin() before its body, so the body must not run at all. If it does, the
        // failure prints the name it was given.
        for (const ReferenceDescription &ref : unknown) ADD_FAILURE() << nameOf(ref);
        ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
        const auto *error = dynamic_cast<const Error *>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->status(), UA_STATUSCODE_BADNODEIDUNKNOWN);
        // Error and StatusCodeException are separate branches below std::exception: a handler for
        // StatusCodeException would not catch this failed Browse.
        EXPECT_EQ(dynamic_cast<const StatusCodeException *>(&e), nullptr);
        EXPECT_NE(std::string(e.what()).find("BadNodeIdUnknown"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(unknown.exhausted());
}

TEST_F(BrowseInterop, CursorOfAGoneClient) {
    auto owner = std::make_unique<Client>(connectedClient(*info));
    BrowseCursor cursor = owner->browseCursor(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(10));
    // The cursor outlives its client. It has to notice that at begin() and throw badShutdown,
    // rather than use the destroyed object.
    owner.reset();
    auto e = thrownBy([&] { (void)cursor.begin(); });
    EXPECT_EQ(e.statusCode(), badShutdown);
    EXPECT_EQ(e.message(), "Browse cursor owner no longer exists");
}

TEST_F(BrowseInterop, PagesOneByOne) {
    ClientBrowseOperation op = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(500));
    std::size_t total = 0, pages = 0;
    bool more = true;
    while (more) {
        auto pending = op.nextPageAsync();
        auto second = op.nextPageAsync(); // a request is in flight: refused at once
        // The refusal is ready without any waiting, so get() can be called directly. The first
        // request is not disturbed: its page still arrives through pending below.
        ASSERT_TRUE(second.isReady());
        Result<BrowsePage> refused = second.get();
        ASSERT_TRUE(refused.hasError());
        EXPECT_EQ(refused.error().status(), badInvalidState);
        Result<BrowsePage> page = await(*client, std::move(pending));
        // Ends the test on a failed page, since value() is read next and more would otherwise
        // never turn false.
        ASSERT_TRUE(page.hasValue()) << StatusCodeException(page.error()).what();
        total += page.value().references.size();
        more = page.value().hasMore;
        ++pages;
    }
    EXPECT_EQ(total, bigFolderChildren());
    // 3,000 children at no more than 500 a page make at least 6 pages. The server may send smaller
    // ones, so only the lower bound is checked.
    EXPECT_GE(pages, 6u);
    EXPECT_TRUE(op.exhausted());
    // Asking for a page after the last one gives an error result at once, not an exception and not
    // an empty page.
    EXPECT_TRUE(op.nextPageAsync().get().hasError());
    // get() is called without driving the client, so this would not return if closing had to send
    // a request. After the last page no continuation point is left to release.
    Result<void> closed = op.closeAsync().get(); // nothing held: success at once
    EXPECT_TRUE(closed.hasValue());
    EXPECT_TRUE(op.closed());
    // The first nextPageAsync() fixed the style of this operation. Changing to page visits throws
    // from the call itself, even though the operation is already closed.
    EXPECT_EQ(
        thrownBy([&] { (void)op.forEachPageAsync([](span<const ReferenceDescription>) { return true; }); }).message(),
        "Browse traversal styles cannot be mixed");
}

TEST_F(BrowseInterop, CloseHandsTheContinuationPointBack) {
    ClientBrowseOperation op = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(100));
    Result<BrowsePage> page = await(*client, op.nextPageAsync());
    ASSERT_TRUE(page.hasValue());
    // The test needs an unfinished traversal: only then does the server hold a continuation point
    // for closeAsync() to release.
    ASSERT_TRUE(page.value().hasMore);
    // Here closing does send a request, so it is awaited, unlike the close after the last page in
    // PagesOneByOne.
    Result<void> closed = await(*client, op.closeAsync());
    EXPECT_TRUE(closed.hasValue());
    EXPECT_TRUE(op.closed());
    EXPECT_TRUE(op.exhausted());
}

TEST_F(BrowseInterop, VisitsEveryPageAndStopsEarly) {
    std::size_t seen = 0, visits = 0;
    ClientBrowseOperation all = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(700));
    // The visitor captures locals by reference. That holds because await() returns only after the
    // traversal has ended, while they are still in scope.
    Result<void> done = await(*client, all.forEachPageAsync([&](span<const ReferenceDescription> refs) {
        seen += refs.size();
        ++visits;
        return true;
    }));
    EXPECT_TRUE(done.hasValue());
    EXPECT_EQ(seen, bigFolderChildren());

    visits = 0;
    ClientBrowseOperation early = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(700));
    // Returning false is a normal way to stop: the result is a success, no second page is visited
    // and the operation is closed when the result arrives.
    Result<void> stopped = await(*client, early.forEachPageAsync([&](span<const ReferenceDescription>) {
        ++visits;
        return false;
    }));
    EXPECT_TRUE(stopped.hasValue());
    EXPECT_EQ(visits, 1u);
    EXPECT_TRUE(early.closed());

    ClientBrowseOperation throwing = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(700));
    // What the visitor throws does not escape from await(); it becomes the error of the result.
    Result<void> failed = await(*client, throwing.forEachPageAsync([&](span<const ReferenceDescription>) -> bool {
        throw std::runtime_error("visitor failed");
    }));
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(failed.error().status(), 0x80010000u);
    // The failed result may arrive before the operation has finished closing, so the client is
    // driven until closed() turns true.
    EXPECT_TRUE(iterateUntil(*client, [&] { return throwing.closed(); })); // its continuation point went back
}

TEST_F(BrowseInterop, DroppingAnOperationMidRequestStillDeliversThePage) {
    // Declared outside the block so that it survives the operation. The result must stay usable
    // after the object that started the request is destroyed.
    AsyncResult<BrowsePage> pending;
    {
        ClientBrowseOperation op = client->browseOperation(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(100));
        pending = op.nextPageAsync();
    } // cancelled while the request is in flight: the page still arrives, its continuation point goes back
    Result<BrowsePage> page = await(*client, std::move(pending));
    ASSERT_TRUE(page.hasValue());
    EXPECT_EQ(page.value().references.size(), 100u);
    // The page is delivered as the server sent it, so hasMore is still true, although the
    // operation that could have fetched the rest no longer exists.
    EXPECT_TRUE(page.value().hasMore);

    BrowseCursor a = client->browseCursor(forwardChildren(nodeOf(*info, "BigFolder")), pageOf(100));
    auto it = a.begin(); // holds a continuation point now
    EXPECT_FALSE(a.exhausted());
    BrowseCursor b = client->browseCursor(forwardChildren(nodeOf(*info, "Methods")), BrowseOptions{});
    // Move assignment replaces the whole traversal state. That is why begin() may be called on a
    // again below, although its earlier traversal had been started.
    a = std::move(b); // the old traversal is cancelled first
    std::size_t methods = 0;
    for (auto i = a.begin(); i != a.end(); ++i) ++methods;
    EXPECT_GE(methods, 4u);
    // The iterator shares ownership of its page, so the reference it points at outlives the
    // traversal that a has dropped.
    EXPECT_NO_THROW((void)nameOf(*it)); // the old page can still be read
}

// A server that answers every page of one node empty, each with a continuation point: iteration and page visits
// give up after maxEmptyBrowsePagesInARow such pages with BadEncodingLimitsExceeded and hand the point back.
TEST(BrowseEndlessPaging, IterationAndVisitsGiveUpAndHandTheContinuationPointBack) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "endless-paging-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort())});
    // The ready line is checked before it is indexed: without an endpoint URL there is no server
    // to connect to, and the text says so.
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the endless paging server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const UInt16 ns = server.ready()["namespaceIndex"].get<UInt16>();
    // The server publishes its counters as JSON text in a String variable: "open" is the number of
    // continuation points it holds, "browseNexts" the number of BrowseNext requests. The Variant
    // is kept in a local because data() points into it.
    auto stats = [&] {
        const Variant value = client.readValue(NodeId(ns, String("EndlessStats")));
        return nlohmann::json::parse(static_cast<const String *>(value.data())->toStdString());
    };
    BrowseDescription endless;
    const NodeId folder(ns, String("Endless"));
    UA_copy(&folder, &endless.nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    endless.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    endless.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    endless.includeSubtypes = true;
    endless.resultMask = UA_BROWSERESULTMASK_ALL;

    // Both ways to traverse are reduced to the error they end with, so that the same checks apply
    // to each.
    struct Case {
        const char *name;
        std::function<Error()> run; // the error the traversal ends with
    };
    const Case cases[] = {
        {"iterator",
         [&] {
             BrowseCursor cursor = client.browseCursor(endless, BrowseOptions{});
             try {
                 // Every page is empty, so the body never runs. The loop stays inside begin()
                 // until the cursor gives up and throws.
                 for (const ReferenceDescription &reference : cursor) (void)reference;
             } catch (const StatusCodeException &e) {
                 return Error(e.statusCode(), e.message());
             }
             // Reached only if the traversal ends by itself. The status differs from the expected
             // one, so the comparison below fails with this text at hand.
             return Error(StatusCode(0x80010000), "the traversal ended without an error");
         }},
        {"page visit",
         [&] {
             std::size_t visits = 0;
             ClientBrowseOperation op = client.browseOperation(endless, BrowseOptions{});
             Result<void> done = await(client, op.forEachPageAsync([&](span<const ReferenceDescription>) {
                 ++visits;
                 return true;
             }));
             // Empty pages are handed to the visitor too, so it is called once for each of the 100
             // pages before the traversal gives up.
             EXPECT_EQ(visits, maxEmptyBrowsePagesInARow);
             return done.hasError() ? done.error()
                                    : Error(StatusCode(0x80010000), "the traversal ended without an error");
         }},
    };
    std::size_t browseNexts = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Error error = c.run();
        EXPECT_EQ(error.status(), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
        EXPECT_EQ(error.message(), "Browse gave up after 100 empty pages in a row");
        nlohmann::json now;
        // The point is released by a further request that may still be under way when the error
        // arrives, so the counters are polled. The last answer stays in now for the failure text
        // and the next check.
        EXPECT_TRUE(iterateUntil(client, [&] { return (now = stats())["open"] == 0; })) << now.dump();
        // Of the 100 pages the first comes from Browse and the other 99 from BrowseNext. The
        // server's counter runs on over both cases, so 99 is expected after the first and 198
        // after the second; releasing a point is not counted.
        browseNexts += maxEmptyBrowsePagesInARow - 1;
        EXPECT_EQ(now["browseNexts"], browseNexts);
    }
}

// A server that answers every page of one node with one reference and a continuation point, without end: the
// iterator and page visits stop at their bound of pages or references with BadEncodingLimitsExceeded, having seen
// every page up to it, and hand the point back.
TEST(BrowseEndlessPaging, NonEmptyPagesStopAtTheTraversalsBound) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "endless-paging-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the endless paging server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const UInt16 ns = server.ready()["namespaceIndex"].get<UInt16>();
    // Reads only the number of continuation points the server still holds; zero means that nothing
    // of a traversal is left there.
    auto openPoints = [&] {
        const Variant value = client.readValue(NodeId(ns, String("EndlessStats")));
        return nlohmann::json::parse(static_cast<const String *>(value.data())->toStdString())["open"];
    };
    BrowseDescription dripping;
    const NodeId folder(ns, String("Dripping"));
    UA_copy(&folder, &dripping.nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    dripping.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    dripping.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    dripping.includeSubtypes = true;
    dripping.resultMask = UA_BROWSERESULTMASK_ALL;
    // A page bound of 0 stands for no page bound, as the first two cases use it; it does not mean
    // that no page may be read.
    auto bounded = [](std::size_t pages, std::size_t references) {
        BrowseOptions options;
        options.maxPages = pages;
        options.maxReferences = references;
        return options;
    };

    // Each page carries one reference, so the number of pages and the number of references seen
    // are the same, and one field serves for both.
    struct Case {
        const char *name;
        BrowseOptions options;
        bool iterate;     // else a page visit
        std::size_t seen; // references seen before the traversal gave up
    };
    // The bound reached first ends the traversal: bounded(1000, 7) stops after 7 references, far
    // below its page bound, and bounded(5, 1000) stops after 5 pages, far below its reference
    // bound.
    const Case cases[] = {
        // Pages are no bound of their own: more of them than a thousand come under the reference bound.
        {"iterator, no page bound", bounded(0, 2500), true, 2500},
        {"page visit, no page bound", bounded(0, 2500), false, 2500},
        {"iterator, reference bound", bounded(1000, 7), true, 7},
        {"page visit, page bound", bounded(5, 1000), false, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t seen = 0;
        // Starts as a failure, so a traversal that ends without an error is caught by the status
        // check below.
        Error error(StatusCode(0x80010000), "the traversal ended without an error");
        if (c.iterate) {
            BrowseCursor cursor = client.browseCursor(dripping, c.options);
            try {
                for (const ReferenceDescription &reference : cursor) {
                    (void)reference;
                    ++seen;
                }
            } catch (const StatusCodeException &e) {
                error = Error(e.statusCode(), e.message());
            }
        } else {
            ClientBrowseOperation op = client.browseOperation(dripping, c.options);
            Result<void> done = await(client, op.forEachPageAsync([&](span<const ReferenceDescription> page) {
                seen += page.size();
                return true;
            }));
            if (done.hasError()) error = done.error();
        }
        EXPECT_EQ(error.status(), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED) << error.message();
        // The message counts pages, which can be compared with c.seen only because this folder
        // gives one reference a page.
        EXPECT_NE(error.message().find("Browse gave up after " + std::to_string(c.seen) + " pages"), std::string::npos)
            << error.message();
        // All references up to the bound are delivered before the error comes, so giving up does
        // not drop the last page.
        EXPECT_EQ(seen, c.seen);
        EXPECT_TRUE(iterateUntil(client, [&] { return openPoints() == 0; })); // the point went back
    }

    // Behind Node::children the default bound holds: empty pages in a row.
    Node<Client> node = client.node(NodeId(ns, String("Endless")));
    // The name matches no child, so the lookup cannot end on a match and keeps paging until the
    // bound of empty pages stops it.
    try {
        (void)node.children(QualifiedName(ns, "NoSuchChild"));
        ADD_FAILURE() << "children of an endless folder did not give up";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode(), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    }
    EXPECT_TRUE(iterateUntil(client, [&] { return openPoints() == 0; }));
}

// A server that sends 100 references a page whatever was asked (OPC UA allows fewer): a folder of 150,000
// children takes 1,500 pages, and the iterator and a page visit reach every child under the reference bound.
TEST(BrowseEndlessPaging, SmallPagesReachEveryChildOfALargeFolder) {
    constexpr std::size_t children = 150000;
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "endless-paging-server.mjs",
                                               {zo::interop::interopDir().string(),
                                                std::to_string(zo::interop::freeLoopbackTcpPort()), "--hundreds",
                                                std::to_string(children)});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the endless paging server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const UInt16 ns = server.ready()["namespaceIndex"].get<UInt16>();
    BrowseDescription hundreds;
    const NodeId folder(ns, String("Hundreds"));
    UA_copy(&folder, &hundreds.nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    hundreds.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    hundreds.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    hundreds.includeSubtypes = true;
    hundreds.resultMask = UA_BROWSERESULTMASK_ALL;
    for (const bool iterate : {true, false}) {
        SCOPED_TRACE(iterate ? "iterator" : "page visit");
        // The count and the last name check different things: that the right number arrived, and
        // that the walk got to the end of the folder, here "Child149999".
        std::size_t seen = 0;
        std::string last;
        if (iterate) {
            // The cursor is a temporary, but a range-based for keeps its range expression alive
            // until the loop ends.
            for (const ReferenceDescription &reference : client.browseCursor(hundreds, BrowseOptions{})) {
                ++seen;
                last = nameOf(reference);
            }
        } else {
            ClientBrowseOperation op = client.browseOperation(hundreds, BrowseOptions{});
            Result<void> done = await(client, op.forEachPageAsync([&](span<const ReferenceDescription> page) {
                seen += page.size();
                // An empty page has no last element, and size() - 1 would wrap around to a huge
                // index, so the earlier name is kept.
                if (page.size() > 0) last = nameOf(page[page.size() - 1]);
                return true;
            }));
            ASSERT_FALSE(done.hasError()) << done.error().message();
        }
        EXPECT_EQ(seen, children);
        EXPECT_EQ(last, "Child" + std::to_string(children - 1));
    }
}

// A node-opcua server that announces messages of at most 64 KiB, whose folder's references in one page are larger:
// the first Browse, asked without a limit (node-opcua answers all at once) or with 1,000 references a node, is
// refused BadTcpMessageTooLarge and goes again asking fewer; every child arrives, through the iterator, a page
// visit and Node::children, and the channel stays.
TEST(BrowseSmallMessages, AFirstPageTooLargeGoesAgainWithFewerReferences) {
    constexpr int children = 3000;
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limits-server.mjs",
                                               {std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                "--max-message-size", "65536", "--children", std::to_string(children)});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the limited server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const UInt16 ns = server.ready()["namespaceIndex"].get<UInt16>();
    BrowseDescription wide;
    const NodeId folder(ns, String("Wide"));
    UA_copy(&folder, &wide.nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    wide.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    wide.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    wide.includeSubtypes = true;
    wide.resultMask = UA_BROWSERESULTMASK_ALL;
    // The helper of the same name belongs to the BrowseInterop fixture, which a plain TEST does
    // not have.
    auto pageOf = [](UInt32 n) {
        BrowseOptions options;
        options.requestedMaxReferencesPerNode = n;
        return options;
    };
    {
        // First proves the premise with a plain Browse service call: one page of all children
        // really is refused. Otherwise the cases below could pass without any second attempt being
        // made.
        BrowseRequest request;
        request.requestedMaxReferencesPerNode = 0;
        // The request owns its array, which open62541 releases with its own allocator, so the
        // single element comes from UA_new and not from the stack or from new.
        request.nodesToBrowse = static_cast<UA_BrowseDescription *>(UA_new(&UA_TYPES[UA_TYPES_BROWSEDESCRIPTION]));
        request.nodesToBrowseSize = 1;
        UA_copy(&wide, request.nodesToBrowse, &UA_TYPES[UA_TYPES_BROWSEDESCRIPTION]);
        const BrowseResponse alone = client.browse(request);
        // The plain service call reports the refusal in the response header and does not ask again
        // with fewer references, as the traversals below have to.
        ASSERT_EQ(alone.responseHeader.serviceResult, UA_STATUSCODE_BADTCPMESSAGETOOLARGE)
            << "the server answers one page of all children: " << alone.responseHeader.serviceResult.name();
    }
    // Two page sizes for each way to traverse: 0 leaves the size to the server, while 1000 is a
    // limit that still gives a page above 64 KiB. The first attempt fails either way.
    struct Case {
        const char *name;
        UInt32 perPage;
        bool iterate; // else a page visit
    } const cases[] = {{"iterator, no limit", 0, true},
                       {"iterator, 1000 a page", 1000, true},
                       {"page visit, no limit", 0, false},
                       {"page visit, 1000 a page", 1000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Names are collected in a set, so the check below counts distinct children: none may be
        // missing after the first page was asked for again.
        std::set<std::string> names;
        if (c.iterate) {
            BrowseCursor cursor = client.browseCursor(wide, pageOf(c.perPage));
            for (const ReferenceDescription &ref : cursor) names.insert(nameOf(ref));
        } else {
            ClientBrowseOperation op = client.browseOperation(wide, pageOf(c.perPage));
            Result<void> done = await(client, op.forEachPageAsync([&](span<const ReferenceDescription> page) {
                for (const ReferenceDescription &ref : page) names.insert(nameOf(ref));
                return true;
            }));
            ASSERT_FALSE(done.hasError()) << done.error().status().name();
        }
        EXPECT_EQ(names.size(), static_cast<std::size_t>(children));
    }
    std::size_t found = 0;
    // The first and the last child are looked up, so the listing has to be right at its start and
    // still be complete at its end. Each name must match exactly one node, 2 in all.
    for (int i : {0, children - 1})
        found += client.node(folder).children(QualifiedName(ns, "Child" + std::to_string(i))).size();
    EXPECT_EQ(found, 2u);
    // An ordinary read after the refusals shows that the connection still serves requests.
    EXPECT_NO_THROW((void)client.readValue(NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME)));
}

// Node::children pages by its own small page size; a folder of 70,000 children, more pages than the page bound,
// is listed whole: the bound that counts is the one of references.
TEST(BrowseLargeFolders, ChildrenOfAFolderOfSeventyThousand) {
    constexpr int children = 70000;
    zo::interop::ReadyLineProcess::Options options;
    // The ready line comes only when the server is up with its 70,000 nodes, so it is given three
    // minutes to start.
    options.startTimeout = std::chrono::milliseconds(180000);
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "limits-server.mjs",
        {std::to_string(zo::interop::freeLoopbackTcpPort()), "--children", std::to_string(children)}, options);
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const UInt16 ns = server.ready()["namespaceIndex"].get<UInt16>();
    Node<Client> folder = client.node(NodeId(ns, String("Wide")));
    // Child0 is at the start of the folder and Child69999 at its end; finding the second shows
    // that the listing was not cut off on the way.
    for (int i : {0, children - 1}) {
        SCOPED_TRACE(i);
        std::vector<Node<Client>> found;
        // The assignment is made inside the macro, so found is declared before it and can be
        // checked afterwards.
        ASSERT_NO_THROW(found = folder.children(QualifiedName(ns, "Child" + std::to_string(i))));
        ASSERT_EQ(found.size(), 1u);
        // Browse name and node id are formed differently: Child0 has the id "Wide.0". Comparing
        // the id shows that the right node was found and not merely some single node.
        EXPECT_EQ(found[0].id().nodeId, NodeId(ns, String("Wide." + std::to_string(i))));
    }
}

// ---- Browse paths ----

TEST(BrowsePathText, ParserTable) {
    // The message decides how a row is checked. Without one the text must parse into the given
    // number of steps; with one it must throw that message, and a nonzero error is compared as
    // well. So a row with a message and error 0 leaves the status code open.
    struct Case {
        const char *text;
        UA_StatusCode error; // 0: parses
        const char *message;
        std::size_t steps;
    } cases[] = {
        {"", 0, nullptr, 0},
        {"/2:Boiler/2:Pipe", 0, nullptr, 2},
        {"ns=2;s=Line1/2:Pump", 0, nullptr, 1},
        {"/2:Boiler#Value", 0, nullptr, 1},
        {"/2:Boiler#DisplayName", 0x80070000, "BrowsePath must not select an attribute", 0},
        {"/2:Boiler[0:3]", 0x80070000, "BrowsePath must not select an attribute", 0},
        {"/2:Boiler#Colour", 0, "BrowsePath parsing failed", 0},
        {"2:Boiler", 0, "BrowsePath parsing failed", 0},
        {".2:Boiler", 0, "BrowsePath parsing failed", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Rows that must parse are finished here; what follows the continue is for failing rows
        // only.
        if (!c.message) {
            BrowsePath path = parseBrowsePath(String(c.text));
            EXPECT_EQ(path.relativePath.size(), c.steps);
            continue;
        }
        auto e = thrownBy([&] { (void)parseBrowsePath(String(c.text)); });
        EXPECT_EQ(e.message(), c.message);
        if (c.error) {
            EXPECT_EQ(e.statusCode(), c.error);
        }
    }
    BrowsePath objects = parseBrowsePath(String(""));
    // Empty text is valid: it names the default starting node, 85, and has no steps.
    EXPECT_EQ(objects.startingNode, NodeId(85));
    BrowsePath two = parseBrowsePath(String("/2:Boiler/2:Pipe"));
    // A step written with "/" follows reference type 33 and its subtypes in the forward direction.
    // The step built from plain names below gets the same type, so both ways of building a path
    // agree.
    EXPECT_EQ(two.relativePath[1].referenceTypeId.identifier.numeric, 33u);
    EXPECT_TRUE(two.relativePath[1].includeSubtypes);
    EXPECT_FALSE(two.relativePath[1].isInverse);
    // Text before the first "/" is read as the starting node, so "ns=2;s=Line1/2:Pump" starts at
    // Line1 and has the one step Pump.
    EXPECT_EQ(parseBrowsePath(String("ns=2;s=Line1/2:Pump")).startingNode, NodeId(2, String("Line1")));
    std::vector<QualifiedName> names{QualifiedName(2, "A"), QualifiedName(2, "B")};
    RelativePath built = detail::makeRelativePath(span<const QualifiedName>(names));
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[0].referenceTypeId.identifier.numeric, 33u);
    // No names give an empty path and no error, matching the empty text above.
    EXPECT_EQ(detail::makeRelativePath(span<const QualifiedName>()).size(), 0u);
}

TEST_F(BrowseInterop, TranslatesPaths) {
    UA_UInt16 ns = static_cast<UA_UInt16>(info->namespaceIndex);
    std::vector<QualifiedName> names{QualifiedName(ns, "Interop"), QualifiedName(ns, "BigFolder")};
    array<ExpandedNodeId> ids = client->translateBrowsePath(NodeId(85), names);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].nodeId, nodeOf(*info, "BigFolder"));
    // The namespace index is put in at run time because the server assigns it; with index 2 the
    // text would read "/2:Interop/2:Methods".
    std::string text = "/" + std::to_string(ns) + ":Interop/" + std::to_string(ns) + ":Methods";
    EXPECT_EQ(client->translateBrowsePath(String(text))[0].nodeId, nodeOf(*info, "Methods"));
    Result<array<ExpandedNodeId>> async = await(*client, client->translateBrowsePathAsync(String(text)));
    ASSERT_TRUE(async.hasValue());
    EXPECT_EQ(async.value()[0].nodeId, nodeOf(*info, "Methods"));

    NodeId unknown(2, String("NoSuchStart"));
    // The try form returns the failure instead of throwing it. The error names the operation and
    // carries the starting node as its detail, so a log entry can tell which path failed.
    auto failed = client->tryTranslateBrowsePath(BrowsePath(unknown, detail::makeRelativePath(names)));
    ASSERT_TRUE(failed.hasError());
    EXPECT_TRUE(failed.error().status().isBad());
    EXPECT_EQ(failed.error().message(), "Browse path translation failed");
    EXPECT_EQ(failed.error().operation(), "TranslateBrowsePath");
    EXPECT_EQ(failed.error().detail(), unknown.toString().toStdString());

    std::vector<BrowsePath> paths;
    paths.emplace_back(NodeId(85), detail::makeRelativePath(names));
    paths.emplace_back(unknown, detail::makeRelativePath(names));
    // A bad path does not fail the whole call: each result has a status of its own and stands at
    // the index of its path.
    array<BrowsePathResult> results = client->translateBrowsePaths(paths);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(StatusCode(results[1].statusCode).isBad());
    // Text that cannot be parsed throws from the call itself, before there is an AsyncResult, so
    // callers of the async form need a handler there too.
    EXPECT_THROW((void)client->translateBrowsePathAsync(String("no path")), StatusCodeException);
}

// ---- Typed attributes ----

TEST_F(BrowseInterop, TypedAttributeReads) {
    NodeId writable = nodeOf(*info, "Writable"), readOnly = nodeOf(*info, "ReadOnly");
    EXPECT_EQ(client->readNodeClass(writable), NodeClass::Variable);
    EXPECT_EQ(client->readBrowseName(writable).name, "Writable");
    EXPECT_EQ(client->readDataType(writable), NodeId(0, UA_NS0ID_DOUBLE));
    EXPECT_EQ(client->readValueRank(readOnly), ValueRank::Scalar);
    EXPECT_EQ(static_cast<int>(client->readAccessLevel(readOnly)), 1);
    EXPECT_EQ(client->readNodeId(writable), writable);
    EXPECT_FALSE(client->readIsAbstract(NodeId(0, UA_NS0ID_BASEOBJECTTYPE)));
    // Only the lowest bit is tested, so the server may set others without breaking the check.
    EXPECT_EQ(client->readEventNotifier(NodeId(0, UA_NS0ID_SERVER)) & 1, 1);
    EXPECT_EQ(client->readValue(readOnly).scalar<UA_Int32>(), 7);

    Result<NodeClass> nodeClass = await(*client, client->readNodeClassAsync(writable));
    ASSERT_TRUE(nodeClass.hasValue());
    EXPECT_EQ(nodeClass.value(), NodeClass::Variable);
    Result<QualifiedName> name = await(*client, client->readBrowseNameAsync(readOnly));
    EXPECT_EQ(name.value().name, "ReadOnly");
    // The node exists but is a Variable, which has no EventNotifier attribute. The async form puts
    // the server's refusal into the result, while the plain form further down throws it.
    Result<std::uint8_t> wrongType = await(*client, client->readEventNotifierAsync(writable));
    ASSERT_TRUE(wrongType.hasError());
    EXPECT_TRUE(wrongType.error().status().isBad());
    Result<Variant> value = await(*client, client->readValueAsync(readOnly));
    EXPECT_EQ(value.value().scalar<UA_Int32>(), 7);

    auto unknown = thrownBy([&] { (void)client->readValue(NodeId(2, String("NoSuchNode"))); });
    EXPECT_EQ(unknown.statusCode(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    // readValue() unpacks a DataValue and so reports a missing value in words of its own; the
    // other attribute reads share the message "Attribute read failed".
    EXPECT_EQ(unknown.message(), "No value in DataValue");
    EXPECT_EQ(unknown.operation(), "ReadValue");
    auto attribute = thrownBy([&] { (void)client->readBrowseName(NodeId(2, String("NoSuchNode"))); });
    EXPECT_EQ(attribute.message(), "Attribute read failed");
    EXPECT_THROW((void)client->readEventNotifier(writable), StatusCodeException); // no such attribute
    Result<DataValue> dv = client->tryReadDataValue(readOnly, UA_TIMESTAMPSTORETURN_BOTH);
    ASSERT_TRUE(dv.hasValue());
    EXPECT_TRUE(dv.value().hasServerTimestamp);
}

TEST_F(BrowseInterop, EveryBuiltInTypeReadsAsTheFixtureDescribes) {
    int read = 0;
    for (auto &[key, variable] : info->document.at("variables").items()) {
        // rfind with position 0 can match only at the start, so this keeps the keys with one of
        // the three prefixes and skips the other variables of the fixture.
        if (key.rfind("Scalar.", 0) != 0 && key.rfind("Array.", 0) != 0 && key.rfind("Matrix.", 0) != 0) continue;
        SCOPED_TRACE(key);
        Variant v = client->readValue(NodeId(variable.at("nodeId").get<std::string>()));
        EXPECT_FALSE(v.isEmpty());
        int rank = variable.at("valueRank").get<int>();
        // In OPC UA a value rank of -1 means scalar, and a positive rank is the number of
        // dimensions.
        EXPECT_EQ(v.isScalar(), rank == -1);
        if (rank == 2) {
            EXPECT_EQ(v.dimensionCount(), 2u);
            // Matrices are stored row by row, so element {1, 1} comes after one full row and one
            // more element: with 3 columns its index is 1 * 3 + 1 = 4.
            EXPECT_EQ(v.flatIndex({1, 1}), v.dimension(1) + 1);
        }
        ++read;
    }
    // Without this check the test would pass with nothing read, should the key prefixes in the
    // fixture's document change.
    EXPECT_GT(read, 50);
}

TEST_F(BrowseInterop, WritesOfEveryBuiltInTypeRoundTrip) {
    // Writing needs a server of its own, since the shared one also serves the other tests, which
    // expect its values unchanged.
    PrivateServer server;
    const ServerInfo &own = server.start();
    Client writer = connectedClient(own);
    int written = 0;
    for (auto &[key, variable] : own.document.at("variables").items()) {
        if (key.rfind("Scalar.", 0) != 0 && key.rfind("Array.", 0) != 0 && key.rfind("Matrix.", 0) != 0) continue;
        SCOPED_TRACE(key);
        NodeId node(variable.at("nodeId").get<std::string>());
        Variant original = writer.readValue(node);
        // The value just read is written back, so its type and dimensions fit the node whatever
        // the variable holds. The blocking and the async write are both used before it is read
        // again.
        writer.writeValue(node, original);
        Result<void> async = await(writer, writer.writeValueAsync(node, original));
        EXPECT_TRUE(async.hasValue()) << (async.hasError() ? StatusCodeException(async.error()).what() : "");
        Variant back = writer.readValue(node);
        // Compares the whole Variant, so the type and the array dimensions must survive as well as
        // the elements.
        EXPECT_TRUE(UA_equal(&original, &back, &UA_TYPES[UA_TYPES_VARIANT]));
        ++written;
    }
    EXPECT_GT(written, 50);

    NodeId writable = nodeOf(own, "Writable");
    auto wrongType = writer.tryWriteValue(writable, Variant(String("not a double")));
    ASSERT_TRUE(wrongType.hasError());
    EXPECT_EQ(wrongType.error().status(), UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(wrongType.error().message(), "Write failed");
    EXPECT_EQ(wrongType.error().operation(), "Write");
    // The detail is the id of the node written to, which tells a caller with many writes which one
    // failed.
    EXPECT_EQ(wrongType.error().detail(), writable.toString().toStdString());
    auto readOnly = thrownBy([&] { writer.writeValue(nodeOf(own, "ReadOnly"), Variant(UA_Int32(8))); });
    EXPECT_TRUE(readOnly.statusCode().isBad());
    auto attribute = thrownBy([&] { writer.writeDisplayName(nodeOf(own, "ReadOnly"), LocalizedText(String("x"))); });
    // Attribute writes name their own method in the message, unlike a failed value write, which
    // says "Write failed".
    EXPECT_EQ(attribute.message(), "writeDisplayName failed");
}

// ---- Node handles ----

TEST_F(BrowseInterop, NodeHandlesLookupsAndCalls) {
    UA_UInt16 ns = static_cast<UA_UInt16>(info->namespaceIndex);
    Node<Client> interop = client->node(nodeOf(*info, "Interop"));
    Node<Client> methods = interop.child(QualifiedName(ns, "Methods"));
    EXPECT_EQ(methods.id().nodeId, nodeOf(*info, "Methods"));
    ASSERT_NE(methods.cachedNodeClass(), nullptr);
    EXPECT_EQ(*methods.cachedNodeClass(), NodeClass::Object);
    Node<Client> add = methods.child(QualifiedName(ns, "Add"));
    // child() went from the Methods object to Add, so the handle remembers that object. A Call in
    // OPC UA needs the object as well as the method, and this is where call() gets it.
    ASSERT_NE(add.objectContext(), nullptr);
    std::vector<Variant> inputs{Variant(UA_Double(2)), Variant(UA_Double(3))};
    CallResult sum = add.call(inputs);
    EXPECT_EQ(sum.statusCode, UA_STATUSCODE_GOOD);
    ASSERT_EQ(sum.outputArguments.size(), 1u);
    EXPECT_EQ(sum.outputArguments[0].scalar<UA_Double>(), 5.0);

    // The vector of names is gone at the end of this statement, while path is used in the next
    // one, so path has to hold its own copies by then.
    RelativePath path = detail::makeRelativePath(
        span<const QualifiedName>(std::vector<QualifiedName>{QualifiedName(ns, "Methods"), QualifiedName(ns, "Add")}));
    Node<Client> viaPath = interop.child(span<const RelativePathElement>(path.data(), path.size()));
    // A lookup over several steps does not know the object directly above the method. It keeps the
    // lookup instead, and call() uses that to find the object when it is needed.
    EXPECT_EQ(viaPath.objectContext(), nullptr);
    ASSERT_NE(viaPath.methodContextLookup(), nullptr);
    EXPECT_EQ(viaPath.cachedBrowseName()->name, "Add");
    EXPECT_EQ(viaPath.call(inputs).outputArguments[0].scalar<UA_Double>(), 5.0);

    auto none = thrownBy([&] { (void)interop.child(QualifiedName(ns, "Nothing")); });
    EXPECT_EQ(none.message(), "Node lookup returned no match");
    // A handle can be made for a node elsewhere; the refusal comes only when the handle is used.
    Node<Client> remote = client->node(ExpandedNodeId("nsu=urn:elsewhere;s=x"));
    EXPECT_EQ(thrownBy([&] { (void)remote.readNodeClass(); }).message(),
              "Remote node is not accessible through this owner");
    // This handle was made from an id alone, with no parent and no path to find one, so call()
    // throws instead of guessing an object.
    auto noObject = thrownBy([&] { (void)client->node(nodeOf(*info, "Methods.Add")).call(); });
    EXPECT_EQ(noObject.message(), "Method node has no object context");
}

TEST_F(BrowseInterop, HandlesFollowTheirOwner) {
    auto owner = std::make_unique<Client>(connectedClient(*info));
    Node<Client> writable = owner->node(nodeOf(*info, "Writable"));
    EXPECT_EQ(writable.readNodeClass(), NodeClass::Variable);
    // Handles refer to the client through state that moves with it, so owner() now gives the new
    // address, not that of the moved-from object.
    Client moved(std::move(*owner));
    EXPECT_EQ(&writable.owner(), &moved);
    // Destroying the moved-from client must not cut the handles off: their owner is now moved.
    owner.reset();
    Node<Client> copy = writable;
    {
        // The client moves a second time and is destroyed at the end of this block. Only then do
        // the handles lose their owner, including the copy taken between the two moves.
        Client gone(std::move(moved));
        EXPECT_EQ(&copy.owner(), &gone);
    }
    auto e = thrownBy([&] { (void)copy.readNodeClass(); }); // cached, and still refused
    EXPECT_EQ(e.statusCode(), badShutdown);
    EXPECT_EQ(e.message(), "Node owner no longer exists");
}
