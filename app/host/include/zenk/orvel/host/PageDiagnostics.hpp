// The page's diagnostics channel: start-up timing reports and front-end errors, and their lines on standard error.
#pragma once

#include <string>

namespace zenk::orvel {

/// What a "zenkDiagnostics" message reports.
enum class PageDiagnostic {
    kFrontendError, ///< any text that is not a start-up timing report, JSON or not
    kStartupTiming, ///< {"kind":"startupTiming","payload":{"phase":...}} of a phase before the mount
    kMounted,       ///< the start-up timing report of the phase "mounted"
};

/// What `message` reports.
[[nodiscard]] PageDiagnostic readPageDiagnostic(const std::string &message);

/// Writes "ZENK_STARTUP browser=<message> native_elapsed_ms=<ms since start>" to standard error.
void logBrowserStartupTiming(const std::string &message);

/// Writes "Zenk\Orvel frontend error: <message>" to standard error.
void logFrontendError(const std::string &message);

} // namespace zenk::orvel
