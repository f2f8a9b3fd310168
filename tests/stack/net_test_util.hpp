// Helpers of the event-loop tests: running a loop until something happened, recording connection
// callbacks, building parameter maps.
#pragma once

#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nettest {

// Runs the loop until pred holds; false when it does not within the time limit (generous: the
// tests must not depend on the machine's speed).
inline bool runUntil(UA_EventLoop *el, const std::function<bool()> &pred, double seconds = 20.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        el->run(el, 50);
    }
    return true;
}

inline UA_QualifiedName key(const char *name) { return UA_QUALIFIEDNAME(0, const_cast<char *>(name)); }

// An owning parameter map.
class Params {
public:
    Params() = default;
    Params(const Params &) = delete;
    Params &operator=(const Params &) = delete;
    ~Params() { UA_KeyValueMap_clear(&map_); }

    Params &u16(const char *k, UA_UInt16 v) { return scalar(k, &v, &UA_TYPES[UA_TYPES_UINT16]); }
    Params &u32(const char *k, UA_UInt32 v) { return scalar(k, &v, &UA_TYPES[UA_TYPES_UINT32]); }
    Params &i32(const char *k, UA_Int32 v) { return scalar(k, &v, &UA_TYPES[UA_TYPES_INT32]); }
    Params &flag(const char *k, bool v) {
        UA_Boolean b = v;
        return scalar(k, &b, &UA_TYPES[UA_TYPES_BOOLEAN]);
    }
    Params &str(const char *k, const char *v) {
        UA_String s = UA_STRING(const_cast<char *>(v));
        return scalar(k, &s, &UA_TYPES[UA_TYPES_STRING]);
    }
    Params &strings(const char *k, std::vector<std::string> values) {
        std::vector<UA_String> items;
        for (auto &v : values) items.push_back(UA_STRING(const_cast<char *>(v.c_str())));
        UA_Variant var;
        UA_Variant_setArray(&var, items.empty() ? UA_EMPTY_ARRAY_SENTINEL : items.data(), items.size(),
                            &UA_TYPES[UA_TYPES_STRING]);
        EXPECT_EQ(UA_KeyValueMap_set(&map_, key(k), &var), UA_STATUSCODE_GOOD);
        return *this;
    }
    const UA_KeyValueMap *get() const { return &map_; }
    UA_KeyValueMap *get() { return &map_; }

private:
    Params &scalar(const char *k, void *v, const UA_DataType *type) {
        EXPECT_EQ(UA_KeyValueMap_setScalar(&map_, key(k), v, type), UA_STATUSCODE_GOOD);
        return *this;
    }
    UA_KeyValueMap map_{0, nullptr};
};

// One connection callback as it arrived.
struct ConnEvent {
    uintptr_t id;
    UA_ConnectionState state;
    std::map<std::string, std::string> params; // String and UInt16 values as text
    std::string data;
    void *context;
};

// Records every connection callback; hook (optional) runs inside the callback.
struct Recorder {
    std::vector<ConnEvent> events;
    std::function<void(UA_ConnectionManager *, uintptr_t, void **, UA_ConnectionState, const UA_ByteString &)> hook;

    static void callback(UA_ConnectionManager *cm, uintptr_t id, void *application, void **context,
                         UA_ConnectionState state, const UA_KeyValueMap *params, UA_ByteString msg) {
        auto *self = static_cast<Recorder *>(application);
        ConnEvent ev{id, state, {}, {}, *context};
        for (size_t i = 0; params && i < params->mapSize; ++i) {
            const UA_KeyValuePair &p = params->map[i];
            std::string k(reinterpret_cast<const char *>(p.key.name.data), p.key.name.length);
            if (p.value.type == &UA_TYPES[UA_TYPES_STRING]) {
                auto *s = static_cast<const UA_String *>(p.value.data);
                ev.params[k] = std::string(reinterpret_cast<const char *>(s->data), s->length);
            } else if (p.value.type == &UA_TYPES[UA_TYPES_UINT16]) {
                ev.params[k] = std::to_string(*static_cast<const UA_UInt16 *>(p.value.data));
            } else {
                ev.params[k] = "?";
            }
        }
        if (msg.length > 0) ev.data.assign(reinterpret_cast<const char *>(msg.data), msg.length);
        self->events.push_back(ev);
        if (self->hook) self->hook(cm, id, context, state, msg);
    }

    size_t count(uintptr_t id, UA_ConnectionState state) const {
        size_t n = 0;
        for (auto &e : events) n += e.id == id && e.state == state;
        return n;
    }
    size_t countState(UA_ConnectionState state) const {
        size_t n = 0;
        for (auto &e : events) n += e.state == state;
        return n;
    }
    // Bytes received on a connection, in order.
    std::string received(uintptr_t id) const {
        std::string all;
        for (auto &e : events)
            if (e.id == id && e.state == UA_CONNECTIONSTATE_ESTABLISHED) all += e.data;
        return all;
    }
    std::vector<uintptr_t> ids(UA_ConnectionState state) const {
        std::vector<uintptr_t> out;
        for (auto &e : events)
            if (e.state == state) out.push_back(e.id);
        return out;
    }
};

// A buffer of the manager holding the bytes.
inline UA_ByteString bufferOf(UA_ConnectionManager *cm, uintptr_t id, const std::string &bytes) {
    UA_ByteString buf;
    EXPECT_EQ(cm->allocNetworkBuffer(cm, id, &buf, bytes.size()), UA_STATUSCODE_GOOD);
    if (!bytes.empty()) std::memcpy(buf.data, bytes.data(), bytes.size());
    return buf;
}

inline UA_StatusCode sendText(UA_ConnectionManager *cm, uintptr_t id, const std::string &bytes) {
    UA_ByteString buf = bufferOf(cm, id, bytes);
    return cm->sendWithConnection(cm, id, nullptr, &buf);
}

// A started event loop with one connection manager of the kind the factory makes; the loop is stopped
// and freed after the test. open() opens a connection whose events go to the recorder.
class LoopWithManager : public ::testing::Test {
protected:
    using Factory = UA_ConnectionManager *(*)(const UA_String);
    LoopWithManager(Factory factory, const char *name) : factory_(factory), name_(name) {}

    void SetUp() override {
        el = UA_EventLoop_new_POSIX(nullptr);
        ASSERT_NE(el, nullptr);
        cm = factory_(UA_STRING(const_cast<char *>(name_)));
        ASSERT_NE(cm, nullptr);
        ASSERT_EQ(el->registerEventSource(el, &cm->eventSource), UA_STATUSCODE_GOOD);
        ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    }
    void TearDown() override {
        if (!el) return;
        beforeStop();
        el->stop(el);
        EXPECT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
    // Runs before the loop stops (for example to drop hooks that capture the test body's locals).
    virtual void beforeStop() {}

    UA_StatusCode open(const Params &p, Recorder &rec, void *context = nullptr) {
        return cm->openConnection(cm, p.get(), &rec, context, Recorder::callback);
    }

    // A parameter map and the status openConnection answers it with.
    struct OpenCase {
        const char *name;
        std::function<void(Params &)> fill;
        UA_StatusCode expected;
    };
    void expectOpenResults(const std::vector<OpenCase> &cases, Recorder &rec) {
        for (const OpenCase &c : cases) {
            SCOPED_TRACE(c.name);
            Params p;
            c.fill(p);
            EXPECT_EQ(open(p, rec), c.expected);
        }
    }

    UA_EventLoop *el = nullptr;
    UA_ConnectionManager *cm = nullptr;

private:
    Factory factory_;
    const char *name_;
};

} // namespace nettest
