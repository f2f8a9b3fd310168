// A zenk::Server whose data source and method answer from a worker thread, under node-opcua's reader and caller at
// once: the answers complete from the server's loop and its housekeeping, under the service lock (checked where the
// server's invariant checks are built).
#include "server_test_util.hpp"

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace zenk;
using namespace zenk_server_test;

// Both values reach the script as arguments, and the first also sets its time limit: 5 + 90 = 95
// seconds, so starting Node and tearing it down has room beyond the 5 seconds of load.
constexpr int kLoadSeconds = 5;
constexpr int kInflight = 8;

// Runs jobs in order on a thread of its own.
class Worker {
public:
    // The thread starts inside the constructor and uses the lock, the queue and the flag at once,
    // so thread_ has to stay the last member: members are built in declaration order.
    Worker() : thread_([this] { run(); }) {}
    // Stopping does not drop work. Jobs queued before the flag is set still run, and the join
    // returns only after the last of them.
    ~Worker() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            // The wait ends on stop or on a job, so an empty queue here means stop. Testing the
            // queue rather than the flag is what drains the remaining jobs first.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs without the lock, so the server's loop can post further answers while
            // one is being delivered.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

// readLater is passed as a plain function pointer and cannot capture, so it reaches the worker
// through this global. It has to be set before the server starts to answer requests.
Worker *worker = nullptr;

UA_StatusCode readLater(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                        const UA_NumericRange *, UA_DataValue *value) {
    // The value pointer identifies the pending read when the answer is handed in, so it is
    // captured as it is and passed back unchanged.
    worker->post([server, value] {
        UA_DataValue answer;
        UA_DataValue_init(&answer);
        UA_Double x = 42;
        UA_Variant_setScalar(&answer.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        answer.hasValue = true;
        EXPECT_EQ(UA_Server_setAsyncReadResult(server, value, &answer), UA_STATUSCODE_GOOD);
    });
    return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
}

std::vector<Argument> doubles(std::size_t n) {
    std::vector<Argument> out(n);
    for (auto &a : out) {
        static_cast<UA_Argument &>(a).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        // A value rank of -1 means scalar in OPC UA.
        a.valueRank = -1;
    }
    return out;
}

// The nodes zenk-server-load.mjs reads and calls: ns=1;s=Double and ns=1;s=Add on the Objects folder.
void populate(Server &server) {
    VariableAttributes attributes;
    static_cast<UA_VariableAttributes &>(attributes).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    attributes.valueRank = -1;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    UA_DataSource source{readLater, nullptr};
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                  server.handle(), UA_NODEID_STRING(1, const_cast<char *>("Double")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                  UA_QUALIFIEDNAME(1, const_cast<char *>("Double")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), *attributes.raw(), source, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    auto in = doubles(2);
    auto out = doubles(1);
    server.addMethod(
        NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Add"),
        MethodAttributes(),
        [](Server &, Server::MethodCall call, span<const Variant> inputs) {
            // The sum is taken before the callback returns, because the span does not own the
            // inputs. The worker gets only the call handle and a number.
            const double sum = inputs[0].scalar<double>() + inputs[1].scalar<double>();
            worker->post([call, sum]() mutable {
                array<Variant> outputs;
                outputs.append(doubleValue(sum));
                call.complete(std::move(outputs), UA_STATUSCODE_GOOD);
            });
        },
        in, out, MethodNodeOptions(NodeId(1, String("Add"))));
}

zo::interop::ProcessResult load(const std::string &url, const char *mode) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(kLoadSeconds + 90);
    return zo::interop::runNodeScript("zenk-server-load.mjs",
                                      {"--endpoint", url, "--mode", mode, "--seconds", std::to_string(kLoadSeconds),
                                       "--inflight", std::to_string(kInflight), "--batch", "4"},
                                      options);
}

TEST(ServerWorkerAnswers, ReadsAndCallsAnsweredFromAWorkerThreadUnderNodeOpcuaLoad) {
    UA_UInt16 port = 0;
    ServerConfig config = loopbackConfig(port);
    Server server(std::move(config));
    // Locals are destroyed in reverse order, so the worker drains its jobs and joins while the
    // server they refer to still exists.
    Worker answers; // ends before the server
    worker = &answers;
    populate(server);
    server.startup();
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);

    std::atomic<int> finished{0};
    zo::interop::ProcessResult reads, calls;
    auto run = [&](zo::interop::ProcessResult &result, const char *mode) {
        try {
            result = load(url, mode);
        } catch (const std::exception &e) {
            result.err = e.what();
        }
        // This is reached after an exception too. Without it the serving loop would wait for a
        // count of 2 that never comes.
        ++finished;
    };
    // The scripts block until they end, so each gets its own thread while this one keeps iterating
    // the server that they talk to. Each thread writes its own result, which is read only after
    // the joins.
    std::thread reader(run, std::ref(reads), "read");
    std::thread caller(run, std::ref(calls), "call");
    while (finished < 2) server.runIterate(true);
    reader.join();
    caller.join();
    server.shutdown();
    worker = nullptr;

    for (const auto *r : {&reads, &calls}) {
        ASSERT_EQ(r->exitCode, 0) << r->describe();
        const nlohmann::json j = r->json();
        ASSERT_TRUE(j.value("ok", false)) << r->describe();
        EXPECT_GT(j["result"]["perSecond"].get<double>(), 0) << r->describe();
    }
}

} // namespace
