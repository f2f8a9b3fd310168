// Start-up clock and phase lines.
#include <zenk/orvel/host/StartupLog.hpp>

#include <chrono>
#include <cstdio>

namespace zenk::orvel {
namespace {
// Read while static objects are initialised, before main runs.
const std::chrono::steady_clock::time_point processStart = std::chrono::steady_clock::now();
} // namespace

std::int64_t elapsedSinceStartMs() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - processStart);
    return static_cast<std::int64_t>(ns.count() / 1'000'000);
}

void logStartupPhase(std::string_view phase) {
    std::fprintf(stderr, "ZENK_STARTUP phase=%.*s elapsed_ms=%lld\n", static_cast<int>(phase.size()), phase.data(),
                 static_cast<long long>(elapsedSinceStartMs()));
}

} // namespace zenk::orvel
