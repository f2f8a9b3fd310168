// Helpers of the connection tests: a recording session side (callbacks, log sink, task queue, fake clock).
#pragma once

#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace zo_core_test {

using namespace zenk::orvel;

struct RecordingSink final : LogSink {
    std::mutex mutex;
    std::vector<std::string> lines; // warnings and errors only: the stack's info lines are noise here
    void write(std::int32_t level, std::int32_t, std::string message) override {
        if (level < 400) return;
        std::lock_guard lock(mutex);
        lines.push_back(std::move(message));
    }
    void clear() override {}
    bool contains(const std::string &text) {
        std::lock_guard lock(mutex);
        for (const auto &line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

struct Completion {
    std::uint64_t handle;
    std::uint32_t status;
    bool retrying;
};

// The session side of one controller: tasks run in posting order by drain(), time comes from `now`.
struct Harness {
    std::deque<std::function<void()>> tasks;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::vector<Completion> completions;
    std::vector<ClientStateChanged> states;
    std::vector<std::uint32_t> resets;
    int profilesChanged = 0;
    int snapshots = 0;
    std::function<void()> onReset; // runs inside the connection-reset callback
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    ConnectionCallbacks callbacks() {
        ConnectionCallbacks c;
        c.commandCompleted = [this](std::uint64_t h, std::uint32_t s, bool r) { completions.push_back({h, s, r}); };
        c.stateChanged = [this](ClientStateChanged s) { states.push_back(std::move(s)); };
        c.connectionReset = [this](std::uint32_t s) {
            resets.push_back(s);
            if (onReset) onReset();
        };
        c.disconnectRequested = [] {};
        c.connectionEnded = [](bool) {};
        c.profilesChanged = [this] { ++profilesChanged; };
        c.serviceProcessed = [] {};
        c.snapshotChanged = [this](ConnectionSnapshot) { ++snapshots; };
        return c;
    }

    std::unique_ptr<ConnectionController> controller(SessionConfiguration &configuration,
                                                     ConnectionController::KnownEndpoints endpoints = {}) {
        return std::make_unique<ConnectionController>(
            [this](std::function<void()> task) { tasks.push_back(std::move(task)); }, nullptr, nullptr, sink,
            &configuration, std::move(endpoints), callbacks(), [this] { return now; });
    }

    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }

    // Polls (as the host tick does) until the condition holds; false after the wall-clock limit.
    bool pollUntil(ConnectionController &controller, const std::function<bool()> &done,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            controller.poll();
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool completed(std::uint64_t handle) const {
        for (const auto &c : completions)
            if (c.handle == handle) return true;
        return false;
    }
    Completion completion(std::uint64_t handle) const {
        for (const auto &c : completions)
            if (c.handle == handle) return c;
        return {0, 0xFFFFFFFF, false};
    }
};

// A workbench session over in-memory stores whose outputs are recorded. With timers, delayed tasks run once due,
// when the posted tasks are drained; without, the session has no delayed tasks.
struct SessionHarness {
    std::deque<std::function<void()>> tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed;
    std::vector<SessionOutput> outputs;
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<WorkbenchSession> session;
    bool answeredInsideSubmit = false;

    explicit SessionHarness(bool timers = false) {
        settings->serverTrustMode = "acceptAll";
        WorkbenchSession::PostDelayed postDelayed;
        if (timers)
            postDelayed = [this](std::chrono::milliseconds delay, std::function<void()> task) {
                delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
            };
        session =
            std::make_unique<WorkbenchSession>([this](SessionOutput output) { outputs.push_back(std::move(output)); },
                                               [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                                               nullptr, profiles, settings, std::move(postDelayed), sink);
    }
    void drain() {
        for (;;) {
            while (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                task();
            }
            if (delayed.empty() || delayed.begin()->first > std::chrono::steady_clock::now()) return;
            auto task = std::move(delayed.begin()->second);
            delayed.erase(delayed.begin());
            task();
        }
    }
    // Submits one operation and returns its reply after the posted tasks ran.
    OperationResult run(const std::string &operation,
                        nlohmann::ordered_json arguments = nlohmann::ordered_json::object()) {
        arguments["operation"] = operation;
        arguments["handle"] = 1;
        OperationResult out{0xFFFFFFFF, {}};
        session->submit(OperationRequest::fromJson(arguments), [&](OperationResult r) { out = std::move(r); });
        answeredInsideSubmit |= out.statusCode != 0xFFFFFFFFu;
        drain();
        return out;
    }
};

} // namespace zo_core_test
