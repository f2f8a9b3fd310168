// zenk::Subscription and zenk::MonitoredItem against the node-opcua fixture: creation, notifications, filters,
// operations, batches and the server going away.
#include <gtest/gtest.h>

#include <zenk/monitored_item.hpp>

#include "zenk_test_util.hpp"

#include <ua/encoding_binary.h>
#include <ua/nodeids.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace zenk_test;
using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

namespace {

// The status of an operation on an item handle that is no longer active, as expectInvalidItem
// checks it.
constexpr UA_StatusCode badInvalidState = 0x80AF0000;
constexpr UA_StatusCode badInvalidArgument = 0x80AB0000;

// Gives each test its own connected client on a server shared by the whole suite. State left on
// that server can be seen by other tests, so a test that depends on a value it writes starts a
// private server instead.
class ZenkSubscription : public ::testing::Test {
protected:
    // One heap copy of the server's description serves the suite and is freed in
    // TearDownTestSuite. The tests reach it through the static pointer.
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    // Tests may replace this client with one that goes through a relay or to another server; the
    // assignment destroys the one made here.
    void SetUp() override { client = std::make_unique<Client>(connectedClient(*info)); }
    // Closes the client when the test's locals that its callbacks capture are about to go (declare it after them).
    std::shared_ptr<void> closeAtEnd() {
        // A shared_ptr runs its deleter even when the pointer it holds is null, unlike unique_ptr,
        // so this works as a scope guard. Locals are destroyed in reverse order, hence a guard
        // declared last closes the client while the captured variables still exist.
        return std::shared_ptr<void>(nullptr, [this](void *) { client.reset(); });
    }
    static ServerInfo *info;
    // Held by pointer so that a test can destroy the client in the middle of its body and look at
    // what remains.
    std::unique_ptr<Client> client;
};
ServerInfo *ZenkSubscription::info = nullptr;

// Builds the id of what an item watches, by default the node's Value attribute. The node id is
// copied deeply, so a temporary NodeId may be passed. Event items must pass another attribute,
// because creation refuses Value for them.
ReadValueId valueOf(const NodeId &node, UInt32 attribute = UA_ATTRIBUTEID_VALUE) {
    ReadValueId id;
    UA_NodeId_copy(&node, &id.nodeId);
    id.attributeId = attribute;
    return id;
}

// Waits for a result whose error type is not zenk::Error.
template <typename T, typename E>
Result<T, E> awaitResult(Client &client, AsyncResult<T, E> &&pending) {
    // The control reports readiness without consuming the result, which leaves pending.get() to
    // take it once the client has been iterated long enough.
    auto control = pending.sharedControl();
    iterateUntil(client, [&] { return control->isReady(); });
    return pending.get();
}

// A TCP relay in front of a server that gives every monitored item it creates after the first the first one's id,
// as a server does that reuses an id it still holds. Security None only: it rewrites the CreateMonitoredItems
// responses in their single chunks, whose bodies are in clear.
class IdReusingRelay {
public:
    // Splits the server's URL into host and port, then listens on a loopback port of its own. With
    // host:4840/x after the scheme, the colon is at 4 and the slash at 9, so the port is the 9 - 4
    // - 1 = 4 characters after the colon. Without a slash, find returns npos and substr stops at
    // the end of the string.
    explicit IdReusingRelay(const std::string &upstreamUrl) {
        const std::string rest = upstreamUrl.substr(std::strlen("opc.tcp://"));
        const size_t colon = rest.rfind(':');
        host_ = rest.substr(0, colon);
        port_ = rest.substr(colon + 1, rest.find('/', colon) - colon - 1);
        // SOCK_CLOEXEC keeps the descriptor out of programs that this process starts while the
        // relay is up.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one. The address is read back afterwards
        // to learn which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        // The port comes back in network byte order and is converted before url() prints it.
        localPort_ = ntohs(a.sin_port);
        ::listen(listener_, 8);
        // Started last: the new thread uses the listening socket, the host and the port text,
        // which have to be in place before it runs.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Order matters here. The flag and the shutdown end the accept loop, and joining that thread
    // first means that relays_ can no longer grow while it is walked. The listener is closed at
    // the very end, so its descriptor number cannot be reused while a thread may still use it.
    ~IdReusingRelay() {
        // Set before the shutdown, so that relay threads sitting in poll leave at their next
        // timeout, at most 100 ms later.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread &t : relays_) t.join();
        ::close(listener_);
    }
    // Carries no path, whatever the upstream URL had. Valid as soon as the constructor returns.
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(localPort_); }
    // How many ids were replaced so far. Tests read it to make sure that the collision they are
    // about really took place.
    int rewritten() const { return rewritten_.load(); }

private:
    // Runs on the acceptor thread and starts one relay thread per connection, so a client that
    // connects again is served as well.
    void acceptLoop() {
        while (!stopping_) {
            const int downstream = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting the listener down in the destructor makes accept4 fail, and this return is
            // how the thread gets out of a blocking accept.
            if (downstream < 0) return;
            // Just the acceptor thread appends here, and the destructor reads the vector after
            // joining it, so no lock is needed. The descriptor is captured by value because the
            // loop variable is gone by the time the thread uses it.
            relays_.emplace_back([this, downstream] { relay(downstream); });
        }
    }
    // Resolves the host and returns a socket connected to the first address that accepts, or -1
    // when resolving fails or none does. A name that resolves to an IPv6 and an IPv4 address works
    // even if the server listens on one of them.
    int connectUpstream() const {
        addrinfo hints{};
        // Limits the answer to stream sockets; otherwise the same address would be listed again
        // for other socket types.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) return -1;
        int s = -1;
        // Ends at the first connected socket, as s is then no longer negative, or at the end of
        // the address list.
        for (addrinfo *ai = found; ai && s < 0; ai = ai->ai_next) {
            s = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s >= 0 && ::connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
                ::close(s);
                // Back to -1 so that the loop goes on to the next address, and so that the
                // function does not return a closed descriptor if this was the last one.
                s = -1;
            }
        }
        ::freeaddrinfo(found);
        return s;
    }
    // Sends the n bytes in as many calls as it takes, since send may accept fewer than it was
    // given. False means that the connection is finished and the relay should end.
    static bool sendAll(int s, const UA_Byte *p, size_t n) {
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
            // SIGPIPE would kill the test process.
            const ssize_t k = ::send(s, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }
    // Whole messages of the server, CreateMonitoredItems responses rewritten, go on to the client.
    bool forwardFromServer(std::vector<UA_Byte> &pending, int downstream) {
        // The sum is 8 bytes of header plus four fields of 4 bytes each, 8 + 16 = 24. The body
        // that follows starts with the type id of the message.
        constexpr size_t kBodyStart = 24; // header, channel id, token id, sequence number, request id
        // TCP does not keep message borders: one read may bring half a message or several. The
        // loop sends on the complete ones and leaves the rest for the next read. Eight bytes are
        // needed before the size field can be read.
        while (pending.size() >= 8) {
            UA_UInt32 size = 0;
            // The size sits at offset 4, after the three-letter type and the chunk letter, and
            // counts the header too. It is copied out because the buffer gives no alignment
            // guarantee; the bytes are taken in host order, which fits the protocol's
            // little-endian encoding on a little-endian machine.
            std::memcpy(&size, pending.data() + 4, 4);
            // A message of 100 bytes of which 60 have arrived stays here untouched until a later
            // read completes it.
            if (pending.size() < size) break;
            // MSG with the letter F is a service message in one final chunk. The handshake and
            // channel-opening messages have other type letters and are passed on unread.
            if (size > kBodyStart && std::memcmp(pending.data(), "MSGF", 4) == 0)
                rewrite(pending.data() + kBodyStart, size - kBodyStart);
            if (!sendAll(downstream, pending.data(), size)) return false;
            // Leaves the start of the next message, if there is one, at the front of the buffer,
            // where the loop expects a header.
            pending.erase(pending.begin(), pending.begin() + size);
        }
        return true;
    }
    // Changes a message body in place. It reads the type id, leaves bodies of other types alone,
    // decodes the response, replaces the ids and encodes the result over the same bytes. A body
    // that cannot be decoded goes on to the client unchanged.
    void rewrite(UA_Byte *body, size_t length) {
        // Refers to the relay's buffer without copying or owning it, so it must not be cleared.
        UA_ByteString in{length, body};
        size_t offset = 0;
        UA_NodeId typeId;
        // Moves offset past the type id, whose length depends on how the node id is encoded; the
        // response begins where it stops.
        if (UA_decodeBinaryInternal(&in, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr) != UA_STATUSCODE_GOOD)
            return;
        // On the wire a message is named by the node id of its binary encoding, which is why the
        // comparison uses binaryEncodingId.
        const bool create = UA_NodeId_equal(&typeId, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE].binaryEncodingId);
        // Cleared before the early return, so that both ways out release what decoding may have
        // allocated.
        UA_NodeId_clear(&typeId);
        if (!create) return;
        UA_ByteString rest{length - offset, body + offset};
        UA_CreateMonitoredItemsResponse response;
        if (UA_decodeBinary(&rest, &response, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE], nullptr) !=
            UA_STATUSCODE_GOOD)
            return;
        {
            // Connections are served by separate threads that share firstId_, so finding and
            // setting the first id has to be one step.
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < response.resultsSize; ++i) {
                UA_MonitoredItemCreateResult &r = response.results[i];
                // A failed result has created no item, so its id must neither become the first one
                // nor be counted.
                if (!UA_StatusCode_isGood(r.statusCode)) continue;
                // Zero stands for "no item seen yet". If the server hands out 5, 6 and 7, the
                // client gets 5, 5 and 5, and the counter ends at 2.
                if (firstId_ == 0) {
                    firstId_ = r.monitoredItemId;
                } else if (r.monitoredItemId != firstId_) {
                    r.monitoredItemId = firstId_;
                    ++rewritten_;
                }
            }
        }
        // The same length: only fixed-size fields changed.
        UA_ByteString out{rest.length, rest.data};
        // With a buffer supplied, the encoder writes into it, here the message that is about to be
        // sent. The ids are 4-byte integers, so the size in the message header stays right.
        EXPECT_EQ(UA_encodeBinary(&response, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE], &out),
                  UA_STATUSCODE_GOOD);
        // Frees the decoded copy; the message bytes belong to the relay and remain.
        UA_CreateMonitoredItemsResponse_clear(&response);
    }
    // Serves one client connection until either side closes, an error occurs or the destructor
    // asks for the end. Bytes from the client pass straight through, while those of the server are
    // gathered into whole messages first, as rewriting needs a full body.
    void relay(int downstream) {
        const int upstream = connectUpstream();
        // Survives from one read to the next, because a message may arrive in pieces.
        std::vector<UA_Byte> fromServer;
        UA_Byte buffer[65536];
        // If the server could not be reached, the loop is skipped and the client's connection is
        // simply closed, which the client sees as a lost connection.
        while (upstream >= 0 && !stopping_) {
            pollfd fds[2] = {{downstream, POLLIN, 0}, {upstream, POLLIN, 0}};
            // The timeout of 100 ms limits how long the destructor waits for an idle connection,
            // since stopping_ is looked at between polls.
            if (::poll(fds, 2, 100) < 0) break;
            // Tests for any event, not just POLLIN. After a hang-up or an error recv returns 0 or
            // less and the loop ends; ignoring those events would make poll return at once over
            // and over.
            if (fds[0].revents) {
                const ssize_t n = ::recv(downstream, buffer, sizeof buffer, 0);
                if (n <= 0 || !sendAll(upstream, buffer, static_cast<size_t>(n))) break;
            }
            if (fds[1].revents) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                fromServer.insert(fromServer.end(), buffer, buffer + n);
                if (!forwardFromServer(fromServer, downstream)) break;
            }
        }
        // Closing both sockets passes the end of one connection on to the other side.
        if (upstream >= 0) ::close(upstream);
        ::close(downstream);
    }

    // Written by the constructor before the threads start and read-only afterwards, so they need
    // no lock.
    std::string host_, port_;
    int listener_ = -1;
    UA_UInt16 localPort_ = 0;
    // Atomic because the destructor sets it on one thread while the acceptor and the relays read
    // it on theirs.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> relays_; // joined by the destructor, after the acceptor
    // Guards firstId_, which all connections of this relay share.
    std::mutex mutex_;
    UA_UInt32 firstId_ = 0;
    // Atomic on top of the lock, since rewritten() reads it from the test's thread without taking
    // the mutex.
    std::atomic<int> rewritten_{0};
};

// A publishing interval of 50 ms keeps the waits of these tests short; the other parameters keep
// their defaults.
SubscriptionParameters fastParameters() {
    SubscriptionParameters p;
    p.publishingInterval = 50.0;
    return p;
}

// Settings that report a change of status or value, with no deadband unless the caller adds one.
// An interval of 0 asks the server for the fastest rate it offers. The queue holds the samples
// taken between two publishes, so with the default of 1 just one of them is kept.
DataChangeSettings sampling(double interval, UInt32 queue = 1) {
    DataChangeSettings s;
    s.samplingInterval = interval;
    s.queueSize = queue;
    s.filter.trigger = UA_DATACHANGETRIGGER_STATUSVALUE;
    return s;
}

// Wraps a deep copy of value in an extension object, so the caller still owns the original and has
// to clear it. The const_cast serves the C signature; the value is copied and not changed.
UA_ExtensionObject operandOf(const void *value, const UA_DataType *type) {
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    UA_ExtensionObject_setValueCopy(&eo, const_cast<void *>(value), type);
    return eo;
}

// Names a property of the base event type by a browse path of one step. The path and its name are
// allocated on the heap, because the clearing functions of the C library free them.
UA_SimpleAttributeOperand eventField(const char *name) {
    UA_SimpleAttributeOperand op;
    UA_SimpleAttributeOperand_init(&op);
    op.typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    op.browsePathSize = 1;
    op.browsePath = static_cast<UA_QualifiedName *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]));
    op.browsePath[0] = UA_QUALIFIEDNAME_ALLOC(0, name);
    op.attributeId = UA_ATTRIBUTEID_VALUE;
    return op;
}

// Severity and Message of every event whose severity is at least `minSeverity` (no where clause for 0).
EventFilter severityFilter(UA_UInt16 minSeverity) {
    EventFilter filter;
    // Two fields per event. The array made below has to be exactly this long, since the library
    // walks it by this count when it copies or frees the filter.
    filter.selectClausesSize = 2;
    filter.selectClauses =
        static_cast<UA_SimpleAttributeOperand *>(UA_Array_new(2, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]));
    filter.selectClauses[0] = eventField("Severity");
    filter.selectClauses[1] = eventField("Message");
    // Room for a burst of events between two publishes.
    filter.queueSize = 100;
    // Returns with the where clause still empty, so events pass whatever their severity. Tests use
    // this form to widen a filter and then check that elementsSize is 0.
    if (minSeverity == 0) return filter;
    // The clause is one comparison. Its first operand is the left side: Severity >= minSeverity.
    // With 500, an event of severity 100 is dropped and one of 900 passes.
    auto *element = static_cast<UA_ContentFilterElement *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]));
    element->filterOperator = UA_FILTEROPERATOR_GREATERTHANOREQUAL;
    element->filterOperandsSize = 2;
    element->filterOperands = static_cast<UA_ExtensionObject *>(UA_Array_new(2, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
    UA_SimpleAttributeOperand severity = eventField("Severity");
    element->filterOperands[0] = operandOf(&severity, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    // operandOf has copied the operand, so this temporary is released here; leaving it out would
    // leak the browse path.
    UA_SimpleAttributeOperand_clear(&severity);
    UA_LiteralOperand literal;
    UA_LiteralOperand_init(&literal);
    // The literal is a UInt16, the type of the Severity field, so the server compares like with
    // like.
    UA_Variant_setScalarCopy(&literal.value, &minSeverity, &UA_TYPES[UA_TYPES_UINT16]);
    element->filterOperands[1] = operandOf(&literal, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    UA_LiteralOperand_clear(&literal);
    // Count and pointer are set together. From here on the element belongs to the filter and is
    // freed with it.
    filter.whereClause.elementsSize = 1;
    filter.whereClause.elements = element;
    return filter;
}

// Status calls of items; the record is shared so that calls made while the client tears down stay valid.
struct StatusLog {
    using Calls = std::vector<std::pair<HandleState, MonitoringMode>>;
    // Has to be declared before the reference below it, because members are initialised in order
    // of declaration and that reference binds to this vector.
    std::shared_ptr<Calls> shared = std::make_shared<Calls>();
    Calls &calls = *shared;
    // The lambda holds its own shared pointer to the record and no reference to the StatusLog. A
    // status call that comes after the log has gone out of scope therefore still writes to live
    // memory.
    Client::ItemStatusCallback callback() {
        return [calls = shared](std::shared_ptr<MonitoredItem>, HandleState s, MonitoringMode m) {
            calls->emplace_back(s, m);
        };
    }
    // Adds up the comparison results, each 0 or 1, so repeated calls for one item show up as a
    // larger count.
    int count(HandleState s) const {
        int n = 0;
        for (auto &c : calls) n += c.first == s;
        return n;
    }
};

// Runs an operation on an ended item and expects it to throw at the call, with both the status and
// the text of the handle check. An answer from the server would bring a different text.
void expectInvalidItem(const std::function<void()> &call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().value, badInvalidState);
        EXPECT_STREQ(e.what(), "invalid monitored item handle: BadInvalidState");
    }
}

} // namespace

// ---- Subscriptions ----

TEST_F(ZenkSubscription, CreateModifyDeleteBlockingAndAsync) {
    std::vector<HandleState> states;
    // Records the states in order, so that a missing, repeated or late call changes the vector
    // compared below.
    auto statusCallback = [&](std::shared_ptr<Subscription>, HandleState s) { states.push_back(s); };
    SubscriptionParameters requested = fastParameters();
    requested.maxNotificationsPerPublish = 7;
    requested.priority = 3;
    auto sub = client->createSubscription(requested, true, statusCallback);
    ASSERT_TRUE(sub->isActive());
    EXPECT_NE(sub->subscriptionId(), 0u);
    EXPECT_EQ(client->findSubscription(sub->subscriptionId()), sub);
    EXPECT_EQ(sub->parameters().maxNotificationsPerPublish, 7u);
    EXPECT_EQ(sub->parameters().priority, 3);
    // The Active call has already been made when the blocking creation returns, without a further
    // iteration of the client.
    EXPECT_EQ(states, std::vector<HandleState>{HandleState::Active});

    SubscriptionParameters changed = fastParameters();
    changed.publishingInterval = 200.0;
    changed.maxKeepAliveCount = 5;
    // OPC UA wants the lifetime count to be at least three times the keep-alive count. 100 is well
    // above 3 * 5 = 15, so the server has no ground to revise these values and they can be
    // compared exactly.
    changed.lifetimeCount = 100;
    sub->modifySubscription(changed);
    EXPECT_EQ(sub->parameters().publishingInterval, 200.0);
    EXPECT_EQ(sub->parameters().maxKeepAliveCount, 5u);

    // Read before the deletion, because the handle is expected to go on reporting the same id
    // afterwards while the client no longer finds a subscription under it.
    UInt32 id = sub->subscriptionId();
    sub->deleteSubscription();
    EXPECT_EQ(sub->handleState(), HandleState::Deleted);
    EXPECT_EQ(sub->subscriptionId(), id);
    EXPECT_EQ(client->findSubscription(id), nullptr);
    EXPECT_EQ(states, (std::vector<HandleState>{HandleState::Active, HandleState::Deleted}));
    try {
        // The handle is already deleted, so the modification throws from the handle check.
        sub->modifySubscription(changed);
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_STREQ(e.what(), "invalid subscription handle: BadInvalidState");
    }

    // Asynchronous: the status callback runs before the continuation, for creation and deletion.
    std::vector<std::string> order;
    auto created = await(*client, client->createSubscriptionAsync(
                                      fastParameters(), true, [&](std::shared_ptr<Subscription>, HandleState s) {
                                          // Writes to the same vector as the continuation of the
                                          // deletion further down, which makes the order of the
                                          // two visible.
                                          order.push_back(s == HandleState::Active ? "active" : "deleted");
                                      }));
    ASSERT_TRUE(created.hasValue());
    auto async = created.value();
    EXPECT_TRUE(async->isActive());
    auto modified = await(*client, async->modifySubscriptionAsync(changed));
    EXPECT_TRUE(modified.hasValue());
    EXPECT_EQ(async->parameters().publishingInterval, 200.0);
    bool continued = false;
    auto pending = async->deleteSubscriptionsAsync();
    // Uses a continuation instead of await, because the moment at which it runs, relative to the
    // status callback, is what the test is about.
    pending.then([&](Result<void> r) {
        EXPECT_TRUE(r.hasValue());
        order.push_back("continuation");
        continued = true;
    });
    // A fatal check: without the continuation the comparison of the order below would say little.
    ASSERT_TRUE(iterateUntil(*client, [&] { return continued; }));
    EXPECT_EQ(order, (std::vector<std::string>{"active", "deleted", "continuation"}));
    EXPECT_TRUE(client->subscriptions().empty());
}

// ---- Data-change items ----

TEST_F(ZenkSubscription, ManyDataChangeItemsEachDeliverTheirValue) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    // Keyed by item id, so its size is the number of different items that have delivered
    // something, however many values each one sent.
    std::map<UInt32, int> notified;
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> items;
    StatusLog log;
    // Declared after the map and the log that the callbacks refer to, so the client is gone before
    // they are.
    auto closing = closeAtEnd();
    // One item for each variable that the server's description lists, which covers their different
    // data types without naming them here.
    for (auto &[name, variable] : info->document["variables"].items()) {
        items.push_back(client->monitorDataChange(
            valueOf(NodeId(variable["nodeId"].get<std::string>())), sampling(0.0, 4), UA_TIMESTAMPSTORETURN_BOTH,
            [&](std::shared_ptr<DataChangeMonitoredItem> item, const DataValue &v) {
                EXPECT_TRUE(v.hasValue);
                ++notified[item->monitoredItemId()];
            },
            sub, MonitoringMode::Reporting, log.callback()));
    }
    // Stops the test if the description lists few variables; with none, the checks after this line
    // would pass without testing anything.
    ASSERT_GT(items.size(), 20u);
    // One Active call per item has been made by the time the creating calls have returned.
    EXPECT_EQ(log.count(HandleState::Active), static_cast<int>(items.size()));
    EXPECT_EQ(sub->monitoredItems().size(), items.size());
    for (auto &item : items) {
        EXPECT_TRUE(item->isActive());
        // The lookup by id has to give back the same handle and not a second object for the item.
        EXPECT_EQ(sub->monitoredItem(item->monitoredItemId()), item);
        EXPECT_EQ(item->settings().queueSize, 4u); // as revised by the server
    }
    // Compares the number of items heard from, not of values, so a fast-changing variable cannot
    // make up for a silent one.
    ASSERT_TRUE(iterateUntil(*client, [&] { return notified.size() == items.size(); }));
}

// A server that gives an item the id of one it created before: the earlier item ends then, so that neither it nor
// its subscription outlives the client.
TEST_F(ZenkSubscription, AnItemIdGivenAgainEndsTheEarlierItem) {
    IdReusingRelay relay(info->endpointUrl);
    // Replaces the fixture's direct client by one that connects through the relay. The constructor
    // of the relay has returned, so its port is known.
    client = std::make_unique<Client>(relay.url().c_str(), quietConfig());
    client->connect();
    std::vector<NodeId> variables;
    // Takes the first two variables; the item on the second one is the one whose id gets
    // rewritten.
    for (auto &[name, variable] : info->document["variables"].items())
        if (variables.size() < 2) variables.emplace_back(variable["nodeId"].get<std::string>());
    ASSERT_EQ(variables.size(), 2u);
    // Weak pointers do not keep their objects alive, so after the block they tell whether
    // something else still does.
    std::weak_ptr<Subscription> subscription;
    std::weak_ptr<DataChangeMonitoredItem> earlier;
    {
        auto sub = client->createSubscription(fastParameters(), true, nullptr);
        auto ignore = [](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &) {};
        auto first = client->monitorDataChange(valueOf(variables[0]), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
                                               ignore, sub, MonitoringMode::Reporting, nullptr);
        // The server's answer has an id of its own, which the relay replaces by that of the first
        // item before the client sees it.
        auto second = client->monitorDataChange(valueOf(variables[1]), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
                                                ignore, sub, MonitoringMode::Reporting, nullptr);
        // Without exactly one rewritten id there is no collision and the rest of the test would
        // mean nothing, hence a fatal check.
        ASSERT_EQ(relay.rewritten(), 1);
        EXPECT_EQ(second->monitoredItemId(), first->monitoredItemId());
        // The creation of the second item has to end the first one by itself; nothing here deletes
        // it.
        EXPECT_FALSE(first->isActive());
        EXPECT_TRUE(second->isActive());
        subscription = sub;
        earlier = first;
    }
    // The handles of the block are gone by now, so with the client destroyed no owner should be
    // left. A reference kept to the replaced item would show in the two checks below.
    client.reset();
    EXPECT_TRUE(earlier.expired());
    EXPECT_TRUE(subscription.expired());
}

// A loaded client reads an item's first value in the same turn as the answer that created it, before the creating
// call has returned; the relay joins the two to make it so. The value comes under the item's own id.
TEST_F(ZenkSubscription, ValueReadWithItsCreateAnswerComesUnderTheItemsId) {
    const zo::interop::FaultRelay relay(info->port);
    client = std::make_unique<Client>(relay.endpointUrl().c_str(), quietConfig());
    client->connect();
    // Created before the relay is told to join answers, so that the command applies to the
    // creation of the item and not to this exchange.
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    std::vector<UInt32> ids;
    auto closing = closeAtEnd();
    // Has to come right before the creation whose answer it concerns.
    relay.command("joinCreateAnswer");
    auto item = client->monitorDataChange(
        valueOf(nodeOf(*info, "ReadOnly")), sampling(0.0), UA_TIMESTAMPSTORETURN_BOTH,
        [&](std::shared_ptr<DataChangeMonitoredItem> notified, const DataValue &) {
            // Reads the id from the handle passed in. The variable item is not assigned yet if the
            // value arrives during the creating call.
            ids.push_back(notified->monitoredItemId());
        },
        sub, MonitoringMode::Reporting, nullptr);
    ASSERT_TRUE(iterateUntil(*client, [&] { return !ids.empty(); }));
    EXPECT_NE(item->monitoredItemId(), 0u);
    // Exactly one entry with the final id. A callback that ran before the id was set would have
    // recorded something else here.
    EXPECT_EQ(ids, std::vector<UInt32>{item->monitoredItemId()});
}

TEST_F(ZenkSubscription, AbsoluteDeadbandSuppressesSmallChanges) {
    // A server of its own: other tests write the shared fixture's Writable at the same time.
    PrivateServer server;
    // The description belongs to the server object, which has to stay in scope as long as the
    // client uses it.
    const ServerInfo &own = server.start();
    client = std::make_unique<Client>(connectedClient(own));
    NodeId writable = nodeOf(own, "Writable");
    // Written before the item exists, so the first notification is known to be 0.0 and the
    // deadband is measured from there.
    client->writeValue(writable, Variant(0.0));
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    // A queue of 10 leaves room for several samples per publish, so a missing value points to the
    // deadband and not to an overflow.
    DataChangeSettings settings = sampling(0.0, 10);
    settings.filter.deadbandType = UA_DEADBANDTYPE_ABSOLUTE;
    settings.filter.deadbandValue = 5.0;
    std::vector<double> values;
    auto closing = closeAtEnd();
    auto item = client->monitorDataChange(
        valueOf(writable), settings, UA_TIMESTAMPSTORETURN_SOURCE,
        [&](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &v) {
            values.push_back(v.value.scalar<double>());
        },
        sub, MonitoringMode::Reporting, nullptr);
    // Waits for the initial value, so that the first write cannot take its place as the starting
    // point.
    ASSERT_TRUE(iterateUntil(*client, [&] { return values.size() == 1; }));
    // Each value is compared with the last one reported. 1 and 2 are within 5 of 0 and are
    // dropped, 10 is reported, 12 is 2 away from 10 and is dropped, and 20 is 10 away and is
    // reported.
    for (double v : {1.0, 2.0, 10.0, 12.0, 20.0}) {
        client->writeValue(writable, Variant(v));
        // 150 ms cover three publishing intervals of 50 ms, so the server can sample one value
        // before the next overwrites it.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        // The condition is nothing but a deadline. This is how these tests wait for a fixed time
        // while the client goes on handling its connection.
        iterateUntil(*client, [&] { return std::chrono::steady_clock::now() > until; });
    }
    ASSERT_TRUE(iterateUntil(*client, [&] { return values.size() >= 3; }));
    EXPECT_EQ(values, (std::vector<double>{0.0, 10.0, 20.0}));
}

TEST_F(ZenkSubscription, ModeChangesModifyAndDeleteOneItem) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    int changes = 0;
    StatusLog log;
    auto closing = closeAtEnd();
    auto item = client->monitorDataChange(
        valueOf(nodeOf(*info, "Counter")), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
        [&](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &) { ++changes; }, sub, MonitoringMode::Reporting,
        log.callback());
    // Two changes show that Counter moves without the test writing it; without that, the silence
    // checked later would prove nothing.
    ASSERT_TRUE(iterateUntil(*client, [&] { return changes >= 2; }));

    item->setMonitoringMode(MonitoringMode::Disabled);
    EXPECT_EQ(item->monitoringMode(), MonitoringMode::Disabled);
    client->runIterate(100); // a notification already on its way may still come
    // Taken after the extra iteration, so that a late notification counts as having come before
    // the pause.
    int frozen = changes;
    // 500 ms are five sampling intervals of 100 ms, enough for a running item to report.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    iterateUntil(*client, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(changes, frozen);
    item->setMonitoringMode(MonitoringMode::Disabled); // unchanged: no status call
    item->setMonitoringMode(MonitoringMode::Reporting);
    // Asks for more than one new value, so that a single one sent on switching back to Reporting
    // is not enough: sampling itself must have resumed.
    ASSERT_TRUE(iterateUntil(*client, [&] { return changes > frozen + 1; }));

    item->modifyMonitoredItem(sampling(500.0, 2), UA_TIMESTAMPSTORETURN_SERVER);
    EXPECT_EQ(item->settings().samplingInterval, 500.0);
    // The timestamp choice is part of the modification and is stored in the handle along with the
    // settings.
    EXPECT_EQ(item->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SERVER);

    UInt32 id = item->monitoredItemId();
    item->deleteMonitoredItem();
    EXPECT_EQ(item->handleState(), HandleState::Deleted);
    EXPECT_EQ(item->monitoredItemId(), id);
    EXPECT_EQ(sub->monitoredItem(id), nullptr);
    using P = std::pair<HandleState, MonitoringMode>;
    // The full history of four calls. The repeated Disabled has added none, neither has the
    // modification of the settings, and the deletion reports the mode that the item had last.
    EXPECT_EQ(log.calls, (std::vector<P>{{HandleState::Active, MonitoringMode::Reporting},
                                         {HandleState::Active, MonitoringMode::Disabled},
                                         {HandleState::Active, MonitoringMode::Reporting},
                                         {HandleState::Deleted, MonitoringMode::Reporting}}));
    // Watches for 300 ms after the deletion, three of the item's first sampling intervals, for
    // values that should no longer come.
    int after = changes;
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    iterateUntil(*client, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(changes, after);
    expectInvalidItem([&] { item->deleteMonitoredItem(); });
    expectInvalidItem([&] { item->setMonitoringMode(MonitoringMode::Sampling); });
    // Even replacing the callback is refused on a deleted item, with the same text as the
    // operations that need the server.
    expectInvalidItem([&] { item->setStatusCallback(nullptr); });
}

TEST_F(ZenkSubscription, CallbacksThatThrowOrDeleteTheirItemAreContained) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    int thrown = 0;
    int selfDeleting = 0;
    StatusLog log;
    auto closing = closeAtEnd();
    auto throwing = client->monitorDataChange(
        valueOf(nodeOf(*info, "Counter")), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
        [&](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &) {
            ++thrown;
            // The exception is thrown inside the client's iteration. Were it to get out,
            // iterateUntil would throw and the test would fail at that point.
            throw std::runtime_error("user code");
        },
        sub, MonitoringMode::Reporting, [](auto, auto, auto) { throw std::runtime_error("status"); });
    // Values go on arriving after the first exceptions, so a throwing callback neither stops the
    // delivery nor ends the item. Its status callback has thrown as well, and creation still
    // returned a handle.
    ASSERT_TRUE(iterateUntil(*client, [&] { return thrown >= 3; }));
    EXPECT_TRUE(throwing->isActive());

    auto item = client->monitorDataChange(
        valueOf(nodeOf(*info, "Counter")), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
        [&](std::shared_ptr<DataChangeMonitoredItem> self, const DataValue &) {
            // Deletes on the first value alone; further samples just count, so no second deletion
            // is started. The empty continuation takes the result because nobody waits for it
            // here.
            if (++selfDeleting == 1) self->deleteMonitoredItemsAsync().then([](Result<void>) {});
        },
        sub, MonitoringMode::Reporting, log.callback());
    item.reset(); // the stack's record keeps it alive
    // The deletion has to be carried out and reported although the test no longer holds a handle
    // to the item.
    ASSERT_TRUE(iterateUntil(*client, [&] { return log.count(HandleState::Deleted) == 1; }));
    // Samples already in flight may still arrive before the deletion completes; none after it.
    const int atDeletion = selfDeleting;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    iterateUntil(*client, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_GE(atDeletion, 1);
    EXPECT_EQ(selfDeleting, atDeletion);
    // Checked again after the wait, so a second Deleted call that came late would be noticed.
    EXPECT_EQ(log.count(HandleState::Deleted), 1);
}

TEST_F(ZenkSubscription, AsynchronousDataChangeCreation) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    StatusLog log;
    // Shared with the callback, which owns a copy of the pointer. The client may therefore outlive
    // this function without writing to dead memory, and no closing guard is needed.
    auto values = std::make_shared<int>(0);
    auto result = await(*client, client->monitorDataChangeAsync(
                                     valueOf(nodeOf(*info, "Counter")), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
                                     [values](auto, const DataValue &) { ++*values; }, sub, MonitoringMode::Reporting,
                                     log.callback()));
    ASSERT_TRUE(result.hasValue());
    auto item = result.value();
    EXPECT_TRUE(item->isActive());
    ASSERT_TRUE(iterateUntil(*client, [&] { return *values >= 2; }));
    // Two values have arrived by now and there has still been a single Active call: values do not
    // trigger status calls.
    EXPECT_EQ(log.count(HandleState::Active), 1);

    // A node the server does not know: the item ends Deleted and the error names the operation.
    StatusLog failedLog;
    // The value callback is null, which the asynchronous form lets through: the error expected is
    // the server's answer about the node, not an argument error. Compare the blocking form in
    // CreationArgumentChecks.
    auto failed = await(*client, client->monitorDataChangeAsync(valueOf(NodeId(info->namespaceIndex, 987654u)),
                                                                sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH, nullptr,
                                                                sub, MonitoringMode::Reporting, failedLog.callback()));
    ASSERT_TRUE(failed.hasError());
    Error error = failed.error();
    EXPECT_EQ(error.status().value, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(error.operation(), "Monitor");
    using P = std::pair<HandleState, MonitoringMode>;
    // One Deleted call and no Active one before it, since the item never came into being on the
    // server.
    EXPECT_EQ(failedLog.calls, (std::vector<P>{{HandleState::Deleted, MonitoringMode::Reporting}}));
}

TEST_F(ZenkSubscription, CreationArgumentChecks) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    // A second client on the same server. Its subscription is valid there, so a refusal can just
    // come from the check that the subscription belongs to the client being called.
    Client other = connectedClient(*info);
    auto foreign = other.createSubscription(fastParameters(), true, nullptr);
    struct Case {
        const char *name;
        std::function<void()> call;
        UA_StatusCode status;
        const char *text;
    };
    // The generic parameters let one lambda serve as the callback of both data-change and event
    // items.
    auto noop = [](auto, const auto &) {};
    // The calls are stored as functions so that they run one by one inside the try block below;
    // running them while the table is built would throw out of the initialiser.
    std::vector<Case> cases{
        {"foreign subscription",
         [&] {
             client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH,
                                       noop, foreign, MonitoringMode::Reporting, nullptr);
         },
         badInvalidArgument, "invalid subscription handle: BadInvalidArgument"},
        {"async without subscription",
         [&] {
             (void)client->monitorDataChangeAsync(valueOf(nodeOf(*info, "Counter")), sampling(100),
                                                  UA_TIMESTAMPSTORETURN_BOTH, noop, nullptr, MonitoringMode::Reporting,
                                                  nullptr);
         },
         badInvalidArgument, "invalid subscription handle: BadInvalidArgument"},
        {"null callback",
         [&] {
             // The subscription is valid here, so the callback is the one bad argument and the
             // text has to name it.
             client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH,
                                       nullptr, sub, MonitoringMode::Reporting, nullptr);
         },
         badInvalidArgument, "createMonitoredItem callback is null: BadInvalidArgument"},
        {"event item on Value",
         [&] {
             // valueOf is called without an attribute and so selects Value, which an event item
             // cannot watch.
             client->monitorEvents(valueOf(NodeId(0, UA_NS0ID_SERVER)), severityFilter(0), noop, sub,
                                   MonitoringMode::Reporting, nullptr);
         },
         badInvalidArgument, "event monitored item requires EventNotifier attribute: BadInvalidArgument"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const StatusCodeException &e) {
            EXPECT_EQ(e.statusCode().value, c.status);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // None of the refused calls may leave a half-made item behind in the subscription.
    EXPECT_TRUE(sub->monitoredItems().empty());

    // Without a subscription the blocking form makes and reuses the client's default one.
    auto a = client->monitorDataChange(nodeOf(*info, "Counter"), noop, nullptr, sampling(100), nullptr);
    // The same call as the one before; both must end up in one subscription, not in one each.
    auto b = client->monitorDataChange(nodeOf(*info, "Counter"), noop, nullptr, sampling(100), nullptr);
    EXPECT_EQ(a->subscription(), b->subscription());
    // The client's default of 500 ms, not the 50 ms of fastParameters, which shows that the
    // subscription is not the one made above.
    EXPECT_EQ(a->subscription()->parameters().publishingInterval, 500.0);
}

// ---- Event items ----

TEST_F(ZenkSubscription, EventItemsSelectFieldsAndApplyTheWhereClause) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    std::vector<std::pair<UA_UInt16, std::string>> events;
    auto closing = closeAtEnd();
    auto item = client->monitorEvents(
        NodeId(0, UA_NS0ID_SERVER),
        [&](std::shared_ptr<EventMonitoredItem>, const KeyValueMap &fields) {
            // The fields are looked up by the browse name that the select clause asked for. find
            // gives a pointer, null for a field that is absent.
            const Variant *severity = fields.find(QualifiedName(0, "Severity"));
            const Variant *message = fields.find(QualifiedName(0, "Message"));
            // Inside a lambda a fatal check returns from the lambda alone. That is enough here, as
            // the next line would read through the pointers.
            ASSERT_TRUE(severity && message);
            events.emplace_back(severity->scalar<UA_UInt16>(), message->scalar<LocalizedText>().text.toStdString());
        },
        severityFilter(500), sub, nullptr);
    EXPECT_TRUE(item->isActive());
    EXPECT_EQ(item->filter().selectClausesSize, 2u);
    NodeId methods = nodeOf(*info, "Methods");
    NodeId raise = nodeOf(*info, "Methods.RaiseEvent");
    // The low event is raised first. Once the high one has arrived, the low one would have been
    // delivered too if the filter had let it through.
    for (auto [severity, text] : {std::pair<UA_UInt16, const char *>{100, "low-marker"}, {900, "high-marker"}}) {
        // The inputs are severity and text, in the order in which the method takes them; the
        // vector has to outlive the call because the span merely points into it.
        std::vector<Variant> inputs{Variant(severity), Variant(String(text))};
        client->callMethod(methods, raise, span<const Variant>(inputs.data(), inputs.size()));
    }
    ASSERT_TRUE(iterateUntil(*client, [&] {
        for (auto &e : events)
            if (e.second == "high-marker") return true;
        return false;
    }));
    // The server is shared, so events raised by others may be in the list. The loop therefore
    // checks the rule for each event and does not expect an exact number.
    for (auto &[severity, text] : events) {
        EXPECT_GE(severity, 500) << text;
        EXPECT_NE(text, "low-marker");
    }

    // A node that is no event notifier is refused with the server's status; the handle never becomes active.
    try {
        client->monitorEvents(
            NodeId(info->namespaceIndex, 987654u), [](auto, const auto &) {}, severityFilter(500), sub, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const EventMonitoredItem::EventFilterException &e) {
        EXPECT_TRUE(StatusCode(e.statusCode()).isBad());
        // rfind with start position 0 can match at the beginning alone, so a result of 0 means
        // that the text starts with the prefix. The rest depends on the server's answer and is not
        // pinned.
        EXPECT_EQ(std::string(e.what()).rfind("zenk::StatusCodeException: ", 0), 0u) << e.what();
    }
    // Just the first item is registered; the refused one has been taken out again.
    EXPECT_EQ(sub->monitoredItems().size(), 1u);
    EventFilterResult accepted = item->modifyMonitoredItem(severityFilter(0));
    // After the modification the handle shows the new filter, whose where clause is empty, instead
    // of the one it was created with.
    EXPECT_EQ(item->filter().whereClause.elementsSize, 0u);
    (void)accepted;
}

TEST_F(ZenkSubscription, AsynchronousEventCreation) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    // Owned jointly with the callback, so values that arrive after this function has returned do
    // no harm.
    auto severities = std::make_shared<std::vector<UA_UInt16>>();
    // Goes through awaitResult because the error type of an event creation carries the filter
    // result. The explicit attribute replaces the default Value, which event items refuse.
    auto created = awaitResult(*client, client->monitorEventsAsync(
                                            valueOf(NodeId(0, UA_NS0ID_SERVER), 12), severityFilter(0),
                                            [severities](auto, const KeyValueMap &fields) {
                                                if (auto *v = fields.find(QualifiedName(0, "Severity")))
                                                    severities->push_back(v->scalar<UA_UInt16>());
                                            },
                                            sub, MonitoringMode::Reporting, nullptr));
    ASSERT_TRUE(created.hasValue());
    auto item = created.value();
    EXPECT_TRUE(item->isActive());
    // The test raises no event of its own, so this relies on events that reach the server object
    // without it. The filter without a where clause lets them through whatever their severity.
    ASSERT_TRUE(iterateUntil(*client, [&] { return !severities->empty(); }));

    StatusLog log;
    auto failed = awaitResult(*client, client->monitorEventsAsync(valueOf(NodeId(info->namespaceIndex, 987654u), 12),
                                                                  severityFilter(500), nullptr, sub,
                                                                  MonitoringMode::Reporting, log.callback()));
    ASSERT_TRUE(failed.hasError());
    EventFilterException error = failed.error();
    EXPECT_TRUE(StatusCode(error.statusCode()).isBad());
    // A refused creation ends the item with one Deleted call, as it does for data-change items.
    EXPECT_EQ(log.count(HandleState::Deleted), 1);
}

// ---- Batches ----

TEST_F(ZenkSubscription, BatchOperationsReportPerItemResults) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> items;
    for (const char *name : {"Counter", "Writable", "ReadOnly"})
        items.push_back(client->monitorDataChange(valueOf(nodeOf(*info, name)), sampling(100),
                                                  UA_TIMESTAMPSTORETURN_BOTH, noop, sub, MonitoringMode::Reporting,
                                                  nullptr));

    // A percent deadband on a variable without an EU range fails for that item alone.
    DataChangeSettings percent = sampling(200);
    // The server has to know the range of a variable to work out a percentage, so this setting
    // turns a valid request into one that fails for a single item.
    percent.filter.deadbandType = UA_DEADBANDTYPE_PERCENT;
    percent.filter.deadbandValue = 10.0;
    // The bad entry stands in the middle. Good results on both sides show that a failure does not
    // stop the entries after it, and that results keep the order of the batch.
    std::vector<Subscription::DataChangeModification> changes{
        {items[0], sampling(300, 3)}, {items[1], percent}, {items[2], sampling(400)}};
    auto modified = sub->modifyMonitoredItems(span<const Subscription::DataChangeModification>(changes.data(), 3),
                                              UA_TIMESTAMPSTORETURN_SOURCE);
    ASSERT_EQ(modified.size(), 3u);
    EXPECT_TRUE(modified[0].isGood());
    EXPECT_TRUE(modified[1].isBad());
    EXPECT_TRUE(modified[2].isGood());
    EXPECT_EQ(items[0]->settings().samplingInterval, 300.0);
    // Still the 100 it was created with, not the requested 200: the handle takes over new settings
    // for accepted items alone.
    EXPECT_EQ(items[1]->settings().samplingInterval, 100.0); // unchanged
    EXPECT_EQ(items[2]->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SOURCE);

    // The mode and deletion calls take pointers to the base class, so the list is converted once
    // and used for both. The handles are shared, not copied.
    std::vector<std::shared_ptr<MonitoredItem>> all(items.begin(), items.end());
    auto modes = sub->setMonitoringMode(MonitoringMode::Sampling,
                                        span<const std::shared_ptr<MonitoredItem>>(all.data(), all.size()));
    ASSERT_EQ(modes.size(), 3u);
    for (auto &item : items) EXPECT_EQ(item->monitoringMode(), MonitoringMode::Sampling);

    // A listed item of another subscription refuses the whole batch before anything is sent.
    auto other = client->createSubscription(fastParameters(), true, nullptr);
    auto stranger =
        client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH, noop,
                                  other, MonitoringMode::Reporting, nullptr);
    // The first entry is valid on purpose. It would be deleted if the batch were worked through
    // one by one before the check had seen the second.
    std::vector<std::shared_ptr<MonitoredItem>> mixed{items[0], stranger};
    try {
        sub->deleteMonitoredItems(span<const std::shared_ptr<MonitoredItem>>(mixed.data(), mixed.size()));
        ADD_FAILURE();
    } catch (const StatusCodeException &e) {
        EXPECT_STREQ(e.what(), "invalid monitored item in batch deletion: BadInvalidArgument");
    }
    // Proves that the refusal came before any effect on the valid entry.
    EXPECT_TRUE(items[0]->isActive());

    auto removed = sub->deleteMonitoredItems(span<const std::shared_ptr<MonitoredItem>>(all.data(), all.size()));
    ASSERT_EQ(removed.size(), 3u);
    for (auto &status : removed) EXPECT_TRUE(status.isGood());
    for (auto &item : items) EXPECT_EQ(item->handleState(), HandleState::Deleted);
    // The items leave the subscription's list as well as changing state. The stranger is not
    // affected, as it belongs to the other subscription.
    EXPECT_TRUE(sub->monitoredItems().empty());
}

// ---- Lifetime ----

TEST(ZenkSubscriptionLifetime, ServerGoingAwayEndsEveryItemOnce) {
    PrivateServer server;
    const ServerInfo &info = server.start();
    ClientConfig config = quietConfig();
    Client client = connectedClient(info, std::move(config));
    std::vector<HandleState> subscriptionStates;
    auto sub = client.createSubscription(fastParameters(), true,
                                         [&](auto, HandleState s) { subscriptionStates.push_back(s); });
    StatusLog log;
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> items;
    int values = 0;
    // Five items on the same variable are separate items with ids of their own, so five Deleted
    // calls are expected and not one.
    for (int i = 0; i < 5; ++i)
        items.push_back(client.monitorDataChange(
            valueOf(NodeId(info.nodeId("Counter"))), sampling(100), UA_TIMESTAMPSTORETURN_BOTH,
            [&](auto, const auto &) { ++values; }, sub, MonitoringMode::Reporting, log.callback()));
    // Counts the values of the five items together. It shows that notifications were flowing
    // before the server is stopped.
    ASSERT_TRUE(iterateUntil(client, [&] { return values >= 5; }));
    // The server comes back without the session: the client's reconnection finds it gone.
    server.kill();
    // The items are not expected to be carried over to the new server process: the session they
    // belonged to no longer exists there.
    server.restart();
    // Reconnecting can take a while, so the limit is set to 30 seconds instead of the helper's
    // default.
    ASSERT_TRUE(iterateUntil(
        client, [&] { return log.count(HandleState::Deleted) == 5; }, std::chrono::seconds(30)));
    // The subscription may end a little after its items. The result is not looked at because the
    // comparison of the states below fails anyway if the Deleted call is missing.
    iterateUntil(client,
                 [&] { return !subscriptionStates.empty() && subscriptionStates.back() == HandleState::Deleted; });
    // Counted a second time after more iterations, so that an item which ends twice, once for the
    // lost session and once for its subscription, would be caught.
    EXPECT_EQ(log.count(HandleState::Deleted), 5);
    EXPECT_EQ(subscriptionStates, (std::vector<HandleState>{HandleState::Active, HandleState::Deleted}));
    // The handles stay usable as objects and refuse operations with the ordinary error text, as
    // after an explicit deletion.
    for (auto &item : items) expectInvalidItem([&] { item->setMonitoringMode(MonitoringMode::Disabled); });
    EXPECT_TRUE(client.subscriptions().empty());
}

TEST(ZenkSubscriptionLifetime, HandlesOutliveTheirClient) {
    ServerInfo info = ServerInfo::shared();
    // Declared outside the block, so that both handles are still held when the client is destroyed
    // at its end.
    std::shared_ptr<Subscription> sub;
    std::shared_ptr<DataChangeMonitoredItem> item;
    UInt32 id = 0;
    {
        Client client = connectedClient(info);
        sub = client.createSubscription(fastParameters(), true, nullptr);
        item = client.monitorDataChange(
            valueOf(NodeId(info.nodeId("Counter"))), sampling(100), UA_TIMESTAMPSTORETURN_BOTH,
            [](auto, const auto &) {}, sub, MonitoringMode::Reporting, nullptr);
        // Read while the subscription is active, to be compared with what the handle says once the
        // client is gone.
        id = sub->subscriptionId();
    }
    // Destroying the client has to mark its handles as deleted, since nothing else will do so
    // afterwards.
    EXPECT_EQ(sub->handleState(), HandleState::Deleted);
    EXPECT_EQ(sub->subscriptionId(), id);
    EXPECT_EQ(item->handleState(), HandleState::Deleted);
    EXPECT_TRUE(sub->monitoredItems().empty());
    // The handle has to look at its own state before it turns to the client, which no longer
    // exists here.
    expectInvalidItem([&] { item->deleteMonitoredItem(); });
}

// ---- Triggering and asynchronous modification ----

TEST_F(ZenkSubscription, TriggeringLinksReportPerLinkResults) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    auto trigger = client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100),
                                             UA_TIMESTAMPSTORETURN_BOTH, noop, sub, MonitoringMode::Reporting, nullptr);
    // In Sampling mode an item collects values without reporting them by itself, which is the
    // usual role of an item linked to a trigger.
    auto linked = client->monitorDataChange(valueOf(nodeOf(*info, "Writable")), sampling(100),
                                            UA_TIMESTAMPSTORETURN_BOTH, noop, sub, MonitoringMode::Sampling, nullptr);
    std::vector<std::shared_ptr<MonitoredItem>> links{linked};
    // An empty list for the side of the call that has nothing to do; one request carries additions
    // and removals together.
    std::vector<std::shared_ptr<MonitoredItem>> none;

    auto added = trigger->setTriggering(links, none);
    ASSERT_EQ(added.addResults.size(), 1u);
    EXPECT_TRUE(added.addResults[0].isGood());
    // The result lists match the request lists in length, so an empty list of removals gives no
    // results.
    EXPECT_EQ(added.removeResults.size(), 0u);

    // Removes the link that the blocking call has added, which shows that both forms work on the
    // same state of the server.
    auto removed = await(*client, trigger->setTriggeringAsync(none, links));
    ASSERT_TRUE(removed.hasValue());
    ASSERT_EQ(removed.value().removeResults.size(), 1u);
    EXPECT_TRUE(removed.value().removeResults[0].isGood());

    // Removing a link that no longer exists is refused per link; the call itself succeeds.
    auto again = await(*client, trigger->setTriggeringAsync(none, links));
    ASSERT_TRUE(again.hasValue());
    ASSERT_EQ(again.value().removeResults.size(), 1u);
    EXPECT_TRUE(again.value().removeResults[0].isBad());

    // A link of another subscription is refused before anything is sent.
    auto other = client->createSubscription(fastParameters(), true, nullptr);
    // The item is active and would be valid on its own subscription; owning subscription and
    // trigger differ, and that is what is refused.
    std::vector<std::shared_ptr<MonitoredItem>> stranger{
        client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH, noop,
                                  other, MonitoringMode::Reporting, nullptr)};
    try {
        // Throws at the call instead of returning a result with an error, so the try block needs
        // no await.
        trigger->setTriggeringAsync(stranger, none);
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_STREQ(e.what(), "invalid monitored item in triggering additions: BadInvalidArgument");
    }

    // From here on the trigger itself is invalid. The linked item is still active, so the error
    // can just stem from the trigger.
    trigger->deleteMonitoredItem();
    expectInvalidItem([&] { trigger->setTriggering(links, none); });
    expectInvalidItem([&] { trigger->setTriggeringAsync(links, none); });
}

TEST_F(ZenkSubscription, AsynchronousModifyOfOneItem) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    auto item = client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH,
                                          noop, sub, MonitoringMode::Reporting, nullptr);
    auto modified = await(*client, item->modifyMonitoredItemsAsync(sampling(400, 3), UA_TIMESTAMPSTORETURN_SOURCE));
    ASSERT_TRUE(modified.hasValue());
    // Looser than an exact 400 because a server may revise the interval; a value above the
    // original 100 shows that the change has arrived.
    EXPECT_GT(item->settings().samplingInterval, 100.0);
    EXPECT_GE(item->settings().queueSize, 1u);
    EXPECT_EQ(item->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SOURCE);

    // A percent deadband on a variable without an EU range is refused for the item; nothing changes.
    DataChangeSettings percent = sampling(900);
    percent.filter.deadbandType = UA_DEADBANDTYPE_PERCENT;
    percent.filter.deadbandValue = 10.0;
    // A copy, not a reference, or the comparison after the refusal would compare the settings with
    // themselves.
    auto before = item->settings();
    auto refused = await(*client, item->modifyMonitoredItemsAsync(percent, UA_TIMESTAMPSTORETURN_BOTH));
    ASSERT_TRUE(refused.hasError());
    EXPECT_TRUE(refused.error().status().isBad());
    EXPECT_EQ(item->settings().samplingInterval, before.samplingInterval);
    EXPECT_EQ(item->settings().filter.deadbandType, UA_DEADBANDTYPE_NONE);
    // The refused request asked for both timestamps. The handle still says source, as set by the
    // modification that succeeded.
    EXPECT_EQ(item->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SOURCE);

    auto events = client->monitorEvents(NodeId(0, UA_NS0ID_SERVER), noop, severityFilter(500), sub, nullptr);
    // Replaces the filter with one that has no where clause; the select clauses are sent again and
    // stay at two.
    auto widened = awaitResult(*client, events->modifyMonitoredItemsAsync(severityFilter(0)));
    ASSERT_TRUE(widened.hasValue());
    EXPECT_EQ(events->filter().whereClause.elementsSize, 0u);
    EXPECT_EQ(events->filter().selectClausesSize, 2u);

    item->deleteMonitoredItem();
    // The asynchronous form checks the handle at the call too, so there is no pending result to
    // wait for.
    expectInvalidItem([&] { item->modifyMonitoredItemsAsync(sampling(100), UA_TIMESTAMPSTORETURN_BOTH); });
    events->deleteMonitoredItem();
    expectInvalidItem([&] { events->modifyMonitoredItemsAsync(severityFilter(0)); });
}

TEST_F(ZenkSubscription, EventBatchModifyReportsPerItemResults) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    std::vector<std::shared_ptr<EventMonitoredItem>> items;
    // The two items watch the same node with the same filter and differ by handle alone.
    for (int i = 0; i < 2; ++i)
        items.push_back(client->monitorEvents(NodeId(0, UA_NS0ID_SERVER), noop, severityFilter(500), sub, nullptr));

    // Starts from filters with one where element, so that a count of 0 afterwards can just come
    // from this batch.
    std::vector<Subscription::EventModification> changes{{items[0], severityFilter(0)}, {items[1], severityFilter(0)}};
    auto results = sub->modifyMonitoredItems(span<const Subscription::EventModification>(changes));
    ASSERT_EQ(results.size(), 2u);
    for (auto &result : results) EXPECT_TRUE(result.hasValue());
    for (auto &item : items) EXPECT_EQ(item->filter().whereClause.elementsSize, 0u);

    // An item of another subscription refuses the batch before anything is sent.
    auto other = client->createSubscription(fastParameters(), true, nullptr);
    auto stranger = client->monitorEvents(NodeId(0, UA_NS0ID_SERVER), noop, severityFilter(0), other, nullptr);
    // The new filters have a where clause, unlike the current one of items[0]. A batch applied in
    // part would therefore raise its element count from 0 to 1.
    std::vector<Subscription::EventModification> mixed{{items[0], severityFilter(700)},
                                                       {stranger, severityFilter(700)}};
    try {
        sub->modifyMonitoredItems(span<const Subscription::EventModification>(mixed));
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_STREQ(e.what(), "invalid event monitored item in batch modification: BadInvalidArgument");
    }
    // Still without a where clause: the valid entry was not touched by the refused batch.
    EXPECT_EQ(items[0]->filter().whereClause.elementsSize, 0u);

    // An empty batch is sent; the server's service result decides.
    try {
        sub->modifyMonitoredItems(span<const Subscription::EventModification>());
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        // Checks the start of the text alone, since the rest names the status that the server
        // chose.
        EXPECT_EQ(std::string(e.what()).rfind("modifyMonitoredItems failed: ", 0), 0u) << e.what();
    }
}

TEST_F(ZenkSubscription, AsynchronousBatchModifyAppliesAcceptedItems) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    std::vector<std::shared_ptr<DataChangeMonitoredItem>> items;
    for (const char *name : {"Counter", "Writable"})
        items.push_back(client->monitorDataChange(valueOf(nodeOf(*info, name)), sampling(100),
                                                  UA_TIMESTAMPSTORETURN_BOTH, noop, sub, MonitoringMode::Reporting,
                                                  nullptr));
    DataChangeSettings percent = sampling(200);
    percent.filter.deadbandType = UA_DEADBANDTYPE_PERCENT;
    percent.filter.deadbandValue = 10.0;
    // The entry that fails comes first, so the success of the second shows that the results are
    // handled one by one.
    std::vector<Subscription::DataChangeModification> changes{{items[0], percent}, {items[1], sampling(300, 3)}};
    auto pending = sub->modifyMonitoredItemsAsync(span<const Subscription::DataChangeModification>(changes),
                                                  UA_TIMESTAMPSTORETURN_SERVER);
    changes.clear(); // the operation keeps its own copy of the batch
    // await takes over the pending operation, hence the move; it must not be used after this line.
    auto modified = await(*client, std::move(pending));
    ASSERT_TRUE(modified.hasValue());
    ASSERT_EQ(modified.value().size(), 2u);
    EXPECT_TRUE(modified.value()[0].isBad());
    EXPECT_TRUE(modified.value()[1].isGood());
    // The refused item keeps its timestamp choice even though the choice was made for the batch as
    // a whole, while the accepted one below takes it over.
    EXPECT_EQ(items[0]->timestampsToReturn(), UA_TIMESTAMPSTORETURN_BOTH);
    EXPECT_EQ(items[0]->settings().filter.deadbandType, UA_DEADBANDTYPE_NONE);
    EXPECT_EQ(items[1]->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SERVER);

    auto events = client->monitorEvents(NodeId(0, UA_NS0ID_SERVER), noop, severityFilter(500), sub, nullptr);
    std::vector<Subscription::EventModification> eventChanges{{events, severityFilter(0)}};
    auto widened =
        await(*client, sub->modifyMonitoredItemsAsync(span<const Subscription::EventModification>(eventChanges)));
    ASSERT_TRUE(widened.hasValue());
    ASSERT_EQ(widened.value().size(), 1u);
    EXPECT_TRUE(widened.value()[0].hasValue());
    EXPECT_EQ(events->filter().whereClause.elementsSize, 0u);

    // A refused batch throws at the call and returns no result.
    std::vector<Subscription::DataChangeModification> withNull{{items[1], sampling(500)}, {nullptr, sampling(500)}};
    try {
        sub->modifyMonitoredItemsAsync(span<const Subscription::DataChangeModification>(withNull),
                                       UA_TIMESTAMPSTORETURN_BOTH);
        ADD_FAILURE() << "no exception";
    } catch (const StatusCodeException &e) {
        EXPECT_STREQ(e.what(), "invalid monitored item in batch modification: BadInvalidArgument");
    }
    // Neither the timestamps of the refused batch nor its settings have reached the valid entry;
    // the value is that of the earlier batch.
    EXPECT_EQ(items[1]->timestampsToReturn(), UA_TIMESTAMPSTORETURN_SERVER);
}

TEST_F(ZenkSubscription, AsynchronousBatchModeChangeAndDeletion) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    auto noop = [](auto, const auto &) {};
    // Keeps the item along with the mode, so the handles stay referenced from here until the test
    // ends.
    std::vector<std::pair<std::shared_ptr<MonitoredItem>, MonitoringMode>> modeCalls;
    auto record = [&](std::shared_ptr<MonitoredItem> item, HandleState, MonitoringMode mode) {
        modeCalls.emplace_back(std::move(item), mode);
    };
    std::vector<std::shared_ptr<MonitoredItem>> items;
    for (const char *name : {"Counter", "Writable"})
        items.push_back(client->monitorDataChange(valueOf(nodeOf(*info, name)), sampling(100),
                                                  UA_TIMESTAMPSTORETURN_BOTH, noop, sub, MonitoringMode::Reporting,
                                                  record));
    // The span points into the vector it is given and owns nothing. The vector has to live until
    // the called function has taken what it needs.
    auto batch = [](const std::vector<std::shared_ptr<MonitoredItem>> &v) {
        return span<const std::shared_ptr<MonitoredItem>>(v.data(), v.size());
    };

    // Checks run at the call: a refused batch sends nothing and changes nothing.
    auto other = client->createSubscription(fastParameters(), true, nullptr);
    auto stranger =
        client->monitorDataChange(valueOf(nodeOf(*info, "Counter")), sampling(100), UA_TIMESTAMPSTORETURN_BOTH, noop,
                                  other, MonitoringMode::Reporting, nullptr);
    std::vector<std::shared_ptr<MonitoredItem>> mixed{items[0], stranger};
    // Both operations are refused for the same mixed list; the rows differ in the call and in the
    // text that names the operation.
    struct Refusal {
        const char *name;
        std::function<void()> call;
        const char *text;
    } refusals[] = {
        {"mode change", [&] { (void)sub->setMonitoringModeAsync(MonitoringMode::Disabled, batch(mixed)); },
         "invalid monitored item in batch mode change: BadInvalidArgument"},
        {"deletion", [&] { (void)sub->deleteMonitoredItemsAsync(batch(mixed)); },
         "invalid monitored item in batch deletion: BadInvalidArgument"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        try {
            r.call();
            ADD_FAILURE() << "no exception";
        } catch (const StatusCodeException &e) {
            EXPECT_STREQ(e.what(), r.text);
        }
    }
    // The mode requested for the refused batch was Disabled, so Reporting shows that it had no
    // effect on the valid entry.
    EXPECT_EQ(items[0]->monitoringMode(), MonitoringMode::Reporting);

    // The completion switches each accepted item once; the operation keeps its own copy of the batch.
    std::size_t before = modeCalls.size();
    // A separate copy that can be emptied while the operation is pending, so that items stays
    // intact for the checks.
    std::vector<std::shared_ptr<MonitoredItem>> list = items;
    auto pending = sub->setMonitoringModeAsync(MonitoringMode::Sampling, batch(list));
    list.clear();
    auto modes = await(*client, std::move(pending));
    ASSERT_TRUE(modes.hasValue());
    ASSERT_EQ(modes.value().size(), 2u);
    for (auto &status : modes.value()) EXPECT_TRUE(status.isGood());
    for (auto &item : items) EXPECT_EQ(item->monitoringMode(), MonitoringMode::Sampling);
    // Two items, two calls. A third one would mean that an item was switched both by the batch and
    // by something else.
    ASSERT_EQ(modeCalls.size(), before + 2);
    EXPECT_EQ(modeCalls.back().second, MonitoringMode::Sampling);
    auto again = await(*client, sub->setMonitoringModeAsync(MonitoringMode::Sampling, batch(items)));
    ASSERT_TRUE(again.hasValue());
    EXPECT_EQ(modeCalls.size(), before + 2); // unchanged modes call no status callback

    auto removed = await(*client, sub->deleteMonitoredItemsAsync(batch(items)));
    ASSERT_TRUE(removed.hasValue());
    ASSERT_EQ(removed.value().size(), 2u);
    for (auto &status : removed.value()) EXPECT_TRUE(status.isGood());
    for (auto &item : items) EXPECT_EQ(item->handleState(), HandleState::Deleted);
    EXPECT_TRUE(sub->monitoredItems().empty());
    // The item on the other subscription was in both refused batches and has come through them
    // unharmed.
    EXPECT_TRUE(stranger->isActive());
}

namespace {

// Items of one subscription created with batch keys; the map gives each key's item.
std::map<UInt64, std::shared_ptr<DataChangeMonitoredItem>> keyedItems(Client &client, const ServerInfo &info,
                                                                      const std::shared_ptr<Subscription> &sub,
                                                                      UInt64 firstKey,
                                                                      const std::function<void()> &perItem) {
    // Ordered by key, which lets a caller find the item created last at the end of the map.
    std::map<UInt64, std::shared_ptr<DataChangeMonitoredItem>> items;
    // Moves on after a successful creation alone, so the keys have no gaps. With a first key of
    // 1000 and 30 variables, the variables get 1000 to 1029 and the two Counter items 1030 and
    // 1031.
    UInt64 key = firstKey;
    for (auto &[name, variable] : info.document["variables"].items()) {
        auto created = await(client, client.monitorDataChangeAsync(
                                         valueOf(NodeId(variable["nodeId"].get<std::string>())), sampling(0.0),
                                         UA_TIMESTAMPSTORETURN_BOTH, [perItem](auto, const DataValue &) { perItem(); },
                                         sub, MonitoringMode::Reporting, nullptr, key));
        // Not fatal, because the function returns a value; a failed creation is reported with the
        // variable's name and left out of the map.
        EXPECT_TRUE(created.hasValue()) << name;
        if (created.hasValue()) items[key++] = created.value();
    }
    for (int i = 0; i < 2; ++i) { // two items on the changing Counter, last
        // These two change without any help, so a caller can delete one of them and still expect
        // notifications from the other.
        auto counter = await(client, client.monitorDataChangeAsync(
                                         valueOf(nodeOf(info, "Counter")), sampling(50.0), UA_TIMESTAMPSTORETURN_BOTH,
                                         [perItem](auto, const DataValue &) { perItem(); }, sub,
                                         MonitoringMode::Reporting, nullptr, key));
        EXPECT_TRUE(counter.hasValue());
        if (counter.hasValue()) items[key++] = counter.value();
    }
    return items;
}

} // namespace

TEST_F(ZenkSubscription, DataChangeBatchCallbackDeliversItsSubscriptionsItemsByKey) {
    auto batched = client->createSubscription(fastParameters(), true, nullptr);
    auto other = client->createSubscription(fastParameters(), true, nullptr);
    // Separate counts for the two subscriptions: the first has to stay at zero while the batch
    // callback is set, the second must grow as usual.
    int batchedPerItem = 0, otherPerItem = 0;
    std::vector<std::vector<UInt64>> batches;
    std::map<UInt64, UA_DateTime> lastSource;
    // Empty until the test arms it; the callback acts on it once and empties it again.
    std::shared_ptr<DataChangeMonitoredItem> deleteFromCallback;
    auto closing = closeAtEnd();
    batched->setDataChangeBatchCallback([&](span<const DataChangeNotice> notices) {
        // One list of keys per call, so the test can tell later which batches came after the
        // deletion.
        auto &keys = batches.emplace_back();
        for (const DataChangeNotice &n : notices) {
            keys.push_back(n.key);
            // Taken values leave the response's value empty.
            DataValue taken;
            // Moves the value by copying its bytes, including the pointers to its data. The
            // original must then be reset by the next statement, or both owners would free the
            // same memory.
            std::memcpy(static_cast<void *>(taken.raw()), n.value, sizeof(UA_DataValue));
            UA_DataValue_init(n.value);
            EXPECT_TRUE(taken.hasValue);
            // A key seen for the first time gets a default entry of 0, which any real timestamp
            // exceeds, so the check starts to matter with an item's second value.
            EXPECT_GE(taken.sourceTimestamp, lastSource[n.key]); // each item's changes in order
            lastSource[n.key] = taken.sourceTimestamp;
        }
        // Starts a deletion from inside the delivery, the situation in which the subscription's
        // items change while their notices are being handed out.
        if (deleteFromCallback) {
            deleteFromCallback->deleteMonitoredItemsAsync().then([](Result<void>) {});
            // Emptied at once, so that the next batch does not ask for the same deletion again.
            deleteFromCallback.reset();
        }
    });
    // Set before the items exist: their first values come through it too.
    auto items = keyedItems(*client, *info, batched, 1000, [&] { ++batchedPerItem; });
    // The keys start at 5000, clear of those from 1000 on, so a notice that went to the wrong
    // subscription shows by its key.
    auto otherItems = keyedItems(*client, *info, other, 5000, [&] { ++otherPerItem; });
    ASSERT_GT(items.size(), 20u);
    // Waits until each item of the first subscription has a timestamp entry, and until the other
    // subscription has used its per-item callback.
    ASSERT_TRUE(iterateUntil(*client, [&] { return lastSource.size() == items.size() && otherPerItem > 0; }));
    // The notices went to the batch callback instead of the items' own callbacks, not in addition
    // to them.
    EXPECT_EQ(batchedPerItem, 0);
    for (const auto &keys : batches)
        for (UInt64 key : keys) EXPECT_TRUE(items.count(key)) << key; // none of the other subscription's

    // The Counter item deleted from within the callback: no change of it once the deletion is done.
    const UInt64 counterKey = items.rbegin()->first;
    std::shared_ptr<DataChangeMonitoredItem> counter = items.rbegin()->second;
    // Arms the callback. A separate pointer is kept in counter, because this one is emptied when
    // the deletion starts.
    deleteFromCallback = counter;
    ASSERT_TRUE(iterateUntil(*client, [&] { return !counter->isActive(); }));
    // Batches up to this index may still contain the deleted item, as they came before its
    // deletion was complete.
    const std::size_t done = batches.size();
    // Three more batches prove that delivery is still running, so the absence of the deleted key
    // is not mere silence.
    ASSERT_TRUE(iterateUntil(*client, [&] { return batches.size() >= done + 3; })); // the other Counter item
    for (std::size_t b = done; b < batches.size(); ++b)
        for (UInt64 key : batches[b]) EXPECT_NE(key, counterKey);

    // Cleared: the items' own callbacks again.
    batched->setDataChangeBatchCallback(nullptr);
    // Was 0 until now, so any increase comes from after the batch callback was removed.
    ASSERT_TRUE(iterateUntil(*client, [&] { return batchedPerItem > 0; }));
}

TEST_F(ZenkSubscription, DataChangeBatchCallbackThatDeletesItsSubscription) {
    auto sub = client->createSubscription(fastParameters(), true, nullptr);
    int calls = 0;
    bool deleted = false;
    auto closing = closeAtEnd();
    auto items = keyedItems(*client, *info, sub, 1, [] {});
    // The subscription stores the callback; a strong pointer captured in it would make the
    // subscription keep itself alive.
    std::weak_ptr<Subscription> weak = sub;
    sub->setDataChangeBatchCallback([&, weak](span<const DataChangeNotice>) {
        // Later batches may come in before the deletion is answered. They are counted but do not
        // start a second deletion.
        if (++calls == 1)
            if (auto self = weak.lock())
                self->deleteSubscriptionsAsync().then([&](Result<void> r) { deleted = r.hasValue(); });
    });
    // Gives up the test's own handle, so the callback runs and deletes without relying on this
    // variable.
    sub.reset();
    ASSERT_TRUE(iterateUntil(*client, [&] { return deleted; }));
    // Taken when the deletion is complete; notices in flight before that are allowed, later ones
    // are not.
    const int atDeletion = calls;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    iterateUntil(*client, [&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(calls, atDeletion);
    // Deleting the subscription has to end its items too, although none of them was deleted
    // singly.
    for (auto &[key, item] : items) EXPECT_FALSE(item->isActive());
}

// ---- A server whose subscription services answer GoodOverload instead of Good ----

namespace {
// Iterates the client until the condition holds; an exception out of an iteration is recorded, since nothing
// the client's completions do may leave the stack's callback.
bool driveUntil(Client &client, const std::function<bool()> &done, std::vector<std::string> &escaped) {
    // A steady clock is not affected by changes of the system time during the wait.
    auto end = std::chrono::steady_clock::now() + iterateLimit;
    // The condition is looked at before the deadline, so one that already holds succeeds without
    // an iteration.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        try {
            client.runIterate(10);
        } catch (const std::exception &e) {
            // Stored rather than rethrown, so the wait goes on and the step can report both the
            // exception and its outcome.
            escaped.push_back(e.what());
        }
    }
    return true;
}
} // namespace

TEST(ZenkGoodSeverity, EverySubscriptionServiceSucceedsWithGoodOverload) {
    // Starts the special server on a port that was free a moment ago; the process object ends with
    // the test, after the client declared below it.
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "good-overload-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    Client client(server.ready()["endpointUrl"].get<std::string>().c_str(), quietConfig());
    client.connect();
    const NodeId valueNode(static_cast<UA_UInt16>(server.ready()["namespaceIndex"].get<int>()), String("Value"));
    std::vector<std::string> escaped;
    auto values = std::make_shared<int>(0);
    // Filled by the first two steps and used by the later ones, so the order of the table is also
    // the order in which the objects are built and taken down.
    std::shared_ptr<Subscription> sub;
    std::shared_ptr<DataChangeMonitoredItem> item;
    SubscriptionParameters slower = fastParameters();
    // 200 ms against the 50 ms of creation, so the modification can be seen in the stored
    // parameters.
    slower.publishingInterval = 200.0;

    // Each step waits for its result; a Good-severity answer is success and never an exception in the stack.
    struct Step {
        const char *name;
        // Starts the operation and reports its end through the function it is given, as success or
        // not and a status. This hides that the operations have different result types.
        std::function<std::shared_ptr<detail::AsyncResultControl>(std::function<void(bool, StatusCode)>)> start;
        // Looks at the client's own objects after success, as an answer that was accepted but not
        // applied would otherwise go unnoticed.
        std::function<bool()> applied;
    };
    // Turns a pending operation of whatever type into the two calls of a step. onValue runs with a
    // good result before done, so sub and item are set by the time the step counts as finished.
    auto track = [](auto &&pending, std::function<void(bool, StatusCode)> done, auto onValue) {
        // Fetched before the continuation is attached and handed back to the caller of the step.
        auto control = pending.sharedControl();
        pending.then([done, onValue](auto r) {
            if (r.hasValue()) onValue(r);
            // An error's status is read just when there is an error; a success is reported with a
            // default StatusCode.
            done(r.hasValue(), r.hasValue() ? StatusCode() : r.error().status());
        });
        return control;
    };
    // For operations whose result holds nothing that later steps need.
    auto none = [](auto &) {};
    std::vector<Step> steps{
        {"CreateSubscription",
         [&](auto done) {
             return track(client.createSubscriptionAsync(fastParameters(), true, nullptr), done,
                          [&](auto &r) { sub = r.value(); });
         },
         [&] { return sub && sub->isActive() && client.findSubscription(sub->subscriptionId()) == sub; }},
        {"CreateMonitoredItems",
         [&](auto done) {
             return track(client.monitorDataChangeAsync(
                              valueOf(valueNode), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH,
                              [values](auto, const DataValue &) { ++*values; }, sub, MonitoringMode::Reporting,
                              nullptr),
                          done, [&](auto &r) { item = r.value(); });
         },
         [&] {
             // An active item is not enough here: the client is driven until two values have come,
             // which shows that publishing works with this server as well.
             return item && item->isActive() &&
                    driveUntil(
                        client, [&] { return *values >= 2; }, escaped);
         }},
        {"ModifySubscription", [&](auto done) { return track(sub->modifySubscriptionAsync(slower), done, none); },
         [&] { return sub->parameters().publishingInterval > fastParameters().publishingInterval; }},
        {"ModifyMonitoredItems (one item)",
         [&](auto done) {
             return track(item->modifyMonitoredItemsAsync(sampling(400.0, 3), UA_TIMESTAMPSTORETURN_SOURCE), done,
                          none);
         },
         [&] { return item->timestampsToReturn() == UA_TIMESTAMPSTORETURN_SOURCE; }},
        {"SetMonitoringMode (one item)",
         [&](auto done) { return track(item->setMonitoringModeAsync(MonitoringMode::Sampling), done, none); },
         [&] { return item->monitoringMode() == MonitoringMode::Sampling; }},
        {"SetMonitoringMode (batch)",
         [&](auto done) {
             // A list of one; the call takes its own copy of the batch, so the vector may end with
             // this function while the operation is pending.
             std::vector<std::shared_ptr<MonitoredItem>> items{item};
             return track(sub->setMonitoringModeAsync(MonitoringMode::Reporting, items), done, none);
         },
         [&] { return item->monitoringMode() == MonitoringMode::Reporting; }},
        {"DeleteMonitoredItems (one item)",
         [&](auto done) { return track(item->deleteMonitoredItemsAsync(), done, none); },
         [&] { return !item->isActive(); }},
        {"DeleteSubscriptions", [&](auto done) { return track(sub->deleteSubscriptionsAsync(), done, none); },
         [&] { return !sub->isActive() && client.subscriptions().empty(); }},
    };
    for (Step &step : steps) {
        SCOPED_TRACE(step.name);
        bool finished = false, succeeded = false;
        StatusCode status;
        // The outcome is stored in locals of the loop body, which stay in scope while the client
        // is driven below.
        step.start([&](bool ok, StatusCode s) {
            finished = true;
            succeeded = ok;
            status = s;
        });
        ASSERT_TRUE(driveUntil(
            client, [&] { return finished; }, escaped))
            << "no answer";
        EXPECT_TRUE(succeeded) << std::hex << status.value;
        // gtest evaluates the streamed part just when the check fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(escaped.empty()) << escaped.front();
        // Fatal, because the following steps dereference the subscription and the item that this
        // one may have had to create.
        ASSERT_TRUE(succeeded && step.applied());
        // Exceptions are accounted to the step in which they occurred.
        escaped.clear();
    }

    // The blocking forms take the same answers as success.
    auto blocking = client.createSubscription(fastParameters(), true, nullptr);
    // Goes through creation, modification, mode change and both deletions once more; an answer
    // taken for a failure would throw out of one of these calls and fail the test.
    ASSERT_TRUE(blocking->isActive());
    blocking->modifySubscription(slower);
    auto blockingItem = client.monitorDataChange(
        valueOf(valueNode), sampling(100.0), UA_TIMESTAMPSTORETURN_BOTH, [](auto, const DataValue &) {}, blocking,
        MonitoringMode::Reporting, nullptr);
    EXPECT_TRUE(blockingItem->isActive());
    blockingItem->setMonitoringMode(MonitoringMode::Sampling);
    blockingItem->deleteMonitoredItem();
    EXPECT_FALSE(blockingItem->isActive());
    blocking->deleteSubscription();
    EXPECT_FALSE(blocking->isActive());
    // Nothing is left registered: the subscription of the steps and the one of the blocking calls
    // have both been taken out.
    EXPECT_TRUE(client.subscriptions().empty());
}
