// The page as the bridge session's tests play it: records every message the native side sends, runs the tasks
// it posts when the test drains them, and has a clock that starts at one hour and moves only when the test moves
// it, so the reconnect back-off is the test's to release.
#pragma once

#include "zenk/orvel/session/BridgeSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zo::session_test {

using Json = nlohmann::ordered_json;
using namespace zenk::orvel;

/// What `commandStatus` gives before the command's answer came.
constexpr std::uint32_t noAnswer = 0xFFFFFFFF;

struct FakePage {
    std::deque<std::function<void()>> tasks;
    std::vector<Json> messages;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::unique_ptr<BridgeSession> bridge;

    explicit FakePage(std::function<void(zenk::ClientConfig &)> configure = nullptr) {
        settings->serverTrustMode = "acceptAll";
        bridge =
            std::make_unique<BridgeSession>([this](const std::string &text) { messages.push_back(Json::parse(text)); },
                                            [this](std::function<void()> task) { tasks.push_back(std::move(task)); },
                                            std::move(configure), profiles, settings, nullptr, [this] { return now; });
    }
    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    void command(std::uint64_t handle, const std::string &name, Json params = Json::object()) {
        bridge->receiveWebMessage(
            Json{{"kind", "command"}, {"payload", {{"handle", handle}, {"command", name}, {"params", params}}}}.dump());
        drain();
    }
    void operation(std::uint64_t handle, const std::string &name, Json arguments = Json::object()) {
        arguments["operation"] = name;
        arguments["handle"] = handle;
        bridge->receiveWebMessage(Json{{"kind", "operations"}, {"payload", Json::array({arguments})}}.dump());
        drain();
    }
    // The last message of the kind whose payload carries the handle; null when none.
    Json answer(const std::string &kind, std::uint64_t handle) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if ((*it)["kind"] == kind && (*it)["payload"].is_object() &&
                (*it)["payload"].value("handle", 0ull) == handle)
                return *it;
        return nullptr;
    }
    std::uint32_t commandStatus(std::uint64_t handle) const {
        Json a = answer("commandResult", handle);
        return a.is_null() ? noAnswer : a["payload"]["statusCode"].get<std::uint32_t>();
    }
    // The operation's answer payload once it came (null before).
    Json result(std::uint64_t handle) const {
        Json a = answer("result", handle);
        return a.is_null() ? a : a["payload"];
    }
    // Every notification item of the type, in order.
    std::vector<Json> items(const std::string &type) const {
        std::vector<Json> found;
        for (const auto &m : messages)
            if (m["kind"] == "notification")
                for (const auto &item : m["payload"])
                    if (item.value("type", "") == type) found.push_back(item);
        return found;
    }
    bool notified(const std::string &type) const { return !items(type).empty(); }
    bool pollUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            bridge->poll();
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Configures the endpoint and connects; true when the session came up.
    bool connectTo(const std::string &endpoint) {
        command(1, "setClientConfiguration", Json{{"jsonConfig", Json{{"endpointUrl", endpoint}}.dump()}});
        command(2, "connect");
        return pollUntil([&] { return commandStatus(2) != noAnswer; }) && commandStatus(2) == good;
    }
};

} // namespace zo::session_test
