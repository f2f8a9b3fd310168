// Timed and repeated callbacks of a client whose allocations fail at every step of the registration: the client's
// table owns every record the stack may call, so a failed registration leaves nothing the stack still runs. Blocks
// freed during the test are filled with a pattern whose words point nowhere and kept, so a record the stack calls
// after it was freed crashes the test instead of running by chance.
#include <gtest/gtest.h>

#include <zenk/client.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {
// Counts down the allocations of the thread that armed it; the one at zero fails.
thread_local long allocationsLeft = -1;
thread_local bool poisonFrees = false;

void release(void *p, std::size_t n) noexcept {
    if (!p) return;
    if (!poisonFrees) return std::free(p);
    constexpr std::uint64_t nowhere = 0x00000000DEAD0000ull; // low byte 0: flags read false, pointers fault
    auto *words = static_cast<std::uint64_t *>(p);
    for (std::size_t i = 0; i < n / sizeof(std::uint64_t); ++i) words[i] = nowhere;
}

void *allocate(std::size_t n) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) --allocationsLeft;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t n) noexcept { release(p, n); }
void operator delete[](void *p, std::size_t n) noexcept { release(p, n); }

namespace {

using namespace zenk;

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

TEST(ClientCallbacks, AFailedRegistrationLeavesNothingTheStackStillCalls) {
    struct Case {
        const char *name;
        UA_UInt64 (*add)(Client &, std::function<void()>);
    } cases[] = {
        {"timed",
         [](Client &c, std::function<void()> f) {
             return c.addTimedCallback(std::move(f), UA_DateTime_now() + 5 * UA_DATETIME_MSEC);
         }},
        {"repeated", [](Client &c, std::function<void()> f) { return c.addRepeatedCallback(std::move(f), 5.0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig config;
        config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
        Client client(std::move(config));
        client.runIterate(0);
        int failures = 0;
        poisonFrees = true;
        for (long step = 0; step < 200; ++step) {
            auto ran = std::make_shared<int>(0);
            std::weak_ptr<int> alive = ran;
            bool added = false;
            allocationsLeft = step;
            try {
                UA_UInt64 id = c.add(client, [ran] { ++*ran; });
                added = true;
                allocationsLeft = -1;
                client.removeCallback(id);
            } catch (const std::bad_alloc &) {
                ++failures;
            } catch (const StatusCodeException &) {
                ++failures;
            }
            allocationsLeft = -1;
            ran.reset();
            // Whatever the outcome, nothing of this attempt runs any more and its callback is gone.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (std::chrono::steady_clock::now() < until) client.runIterate(1);
            EXPECT_TRUE(alive.expired()) << "step " << step;
            if (added) break;
        }
        poisonFrees = false;
        EXPECT_GT(failures, 0);
    }
}

} // namespace
