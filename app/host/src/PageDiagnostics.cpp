// Reading a page's diagnostics message and writing its line.
#include <zenk/orvel/host/PageDiagnostics.hpp>

#include <zenk/orvel/host/StartupLog.hpp>

#include "zenk/orvel/json/JsonDocument.hpp"

#include <cstdio>

namespace zenk::orvel {

// Sorts a page's JSON message into three outcomes: whatever is not an object of kind
// "startupTiming" counts as a frontend error, and a startup timing whose payload phase is
// "mounted" is told apart from other timings. The two writers print the raw message to stderr, the
// timing one with the native elapsed time added.
PageDiagnostic readPageDiagnostic(const std::string &message) {
    const json::Document document(message);
    const json::Value root = document.root();
    std::string kind;
    if (!root.isObject() || !root.member("kind").getString(kind) || kind != "startupTiming")
        return PageDiagnostic::kFrontendError;
    std::string phase;
    if (root.member("payload").member("phase").getString(phase) && phase == "mounted") return PageDiagnostic::kMounted;
    return PageDiagnostic::kStartupTiming;
}

void logBrowserStartupTiming(const std::string &message) {
    std::fprintf(stderr, "ZENK_STARTUP browser=%s native_elapsed_ms=%lld\n", message.c_str(),
                 static_cast<long long>(elapsedSinceStartMs()));
}

void logFrontendError(const std::string &message) {
    std::fprintf(stderr, "Zenk\\Orvel frontend error: %s\n", message.c_str());
}

} // namespace zenk::orvel
