// A workbench session connected to a node-opcua fixture server, driven as the host tick drives it.
#pragma once

#include "ConnectionTestSupport.hpp"
#include "interop_support.hpp"

#include <chrono>
#include <optional>
#include <thread>

namespace zo_core_test {

struct LiveSession : SessionHarness {
    std::uint64_t nextHandle = 100;

    // Connects without security; false when the session is not Connected within the limit.
    bool connect(const std::string &endpointUrl) {
        session->configuration().endpointUrl = endpointUrl;
        session->connection().connect(1);
        return pollUntil([&] { return session->connection().phase() == ConnectionPhase::Connected; });
    }

    bool pollUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            session->poll();
            drain();
            if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Submits one operation; the reply, or none when nothing came within the limit.
    std::optional<OperationResult> call(const std::string &operation, nlohmann::ordered_json arguments,
                                        std::chrono::seconds limit = std::chrono::seconds(30)) {
        arguments["operation"] = operation;
        arguments["handle"] = nextHandle++;
        std::optional<OperationResult> out;
        session->submit(OperationRequest::fromJson(arguments), [&](OperationResult r) { out = std::move(r); });
        if (!pollUntil([&] { return out.has_value(); }, limit)) return std::nullopt;
        return out;
    }
};

} // namespace zo_core_test
