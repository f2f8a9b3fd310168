// The start-up phase log: one line per phase on standard error, timed from process start.
#pragma once

#include <cstdint>
#include <string_view>

namespace zenk::orvel {

/// Milliseconds since the process's static initialisation (steady clock, truncated).
[[nodiscard]] std::int64_t elapsedSinceStartMs();

/// Writes "ZENK_STARTUP phase=<phase> elapsed_ms=<ms>" to standard error (not flushed). UI thread.
void logStartupPhase(std::string_view phase);

} // namespace zenk::orvel
