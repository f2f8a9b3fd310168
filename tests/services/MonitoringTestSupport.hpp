// A workbench session driven as the host drives it (posted tasks, delayed tasks, the tick's poll), with
// its operation answers and page notifications recorded.
#pragma once

#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace zo_core_test {

using namespace zenk::orvel;

// Plays the host around one WorkbenchSession: the session's callbacks queue tasks, delayed tasks
// and outputs here, and tick runs what is due on the calling thread. until repeats tick until a
// condition holds, and run and connect wait through it, so queued work moves only while the test
// is inside one of these calls. Answers are filed by id in results, while outputs keeps growing
// for notifications and batchesWith to search. The callbacks capture this, so the harness must
// stay at its address while the session lives.
struct MonitorHarness {
    using Clock = std::chrono::steady_clock;
    std::deque<std::function<void()>> tasks;
    std::vector<std::pair<Clock::time_point, std::function<void()>>> delayed;
    std::vector<SessionOutput> outputs;
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::unique_ptr<WorkbenchSession> session;
    std::map<int, OperationResult> results;
    int nextId = 0;

    MonitorHarness() {
        settings->serverTrustMode = "acceptAll";
        session = std::make_unique<WorkbenchSession>(
            [this](SessionOutput output) { outputs.push_back(std::move(output)); },
            [this](std::function<void()> task) { tasks.push_back(std::move(task)); }, nullptr, profiles, settings,
            [this](std::chrono::milliseconds delay, std::function<void()> task) {
                delayed.emplace_back(Clock::now() + delay, std::move(task));
            },
            nullptr);
    }
    ~MonitorHarness() {
        // The session goes first, while the containers its callbacks write to still exist: results
        // is declared after session and would otherwise be destroyed before it. Tasks still queued
        // are then dropped without running.
        session.reset();
        tasks.clear();
    }

    void drain() {
        while (!tasks.empty()) {
            // Taken off the queue before it runs, so a task may post more; those run in the same
            // call, which ends once the queue is empty.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // One host tick: due delayed tasks, the session's poll, then the posted tasks.
    void tick() {
        // Read once per tick: a delayed task that arms itself again for 5 ms falls due after this
        // time and waits for a later tick.
        const auto now = Clock::now();
        for (std::size_t i = 0; i < delayed.size();) {
            if (delayed[i].first <= now) {
                // Moved out and erased before the call, because the task may append to delayed and
                // reallocate it. The erase shifts the next entry to i, so i advances only past
                // entries that are not yet due.
                auto task = std::move(delayed[i].second);
                delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(i));
                task();
            } else {
                ++i;
            }
        }
        session->poll();
        drain();
    }
    bool until(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = Clock::now() + limit;
        // A condition that already holds returns true without a tick. The limit is checked between
        // ticks, so one long task can overrun it.
        while (!done()) {
            if (Clock::now() > end) return false;
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Submits without waiting; the answer lands in results[id].
    int submit(const std::string &operation, nlohmann::ordered_json arguments) {
        const int id = ++nextId;
        arguments["operation"] = operation;
        arguments["handle"] = id;
        session->submit(OperationRequest::fromJson(std::move(arguments)),
                        [this, id](OperationResult r) { results[id] = std::move(r); });
        return id;
    }
    OperationResult run(const std::string &operation, nlohmann::ordered_json arguments,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const int id = submit(operation, std::move(arguments));
        // On timeout the status is 0xFFFFFFFF with an empty result; the request is not withdrawn,
        // so a late answer can still land in results.
        if (!until([&] { return results.count(id) > 0; }, limit)) return OperationResult{0xFFFFFFFFu, {}};
        return results[id];
    }
    bool connect(const std::string &endpointUrl) {
        session->configuration().endpointUrl = endpointUrl;
        session->connection().connect(1);
        return until([&] { return session->connection().phase() == ConnectionPhase::Connected; });
    }

    template <typename T>
    std::vector<T> notifications() const {
        // Searches everything recorded since construction, in order of arrival.
        std::vector<T> out;
        for (const auto &output : outputs) {
            const auto *batch = std::get_if<NotificationBatch>(&output);
            if (!batch) continue;
            if constexpr (std::is_same_v<T, DataChanged>) { // runs included
                for (DataChanged &d : dataChangesOf(*batch)) out.push_back(std::move(d));
            } else {
                for (const auto &n : *batch)
                    if (const auto *item = std::get_if<T>(&n)) out.push_back(*item);
            }
        }
        return out;
    }
    // Each matching change adds one, so a batch holding two changes of the item adds 2.
    std::size_t batchesWith(std::uint64_t item) const {
        std::size_t count = 0;
        for (const auto &output : outputs)
            if (const auto *batch = std::get_if<NotificationBatch>(&output))
                for (const DataChanged &d : dataChangesOf(*batch))
                    if (d.monitoredItem == item) ++count;
        return count;
    }
};

} // namespace zo_core_test
