// Main window start-up, diagnostics channel and the default self-test.
#include <zenk/orvel/host/OrvelController.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/StartupLog.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace zenk::orvel {
namespace {

constexpr std::string_view kDiagnosticsChannel = "zenkDiagnostics";
constexpr const char *kMountProbe =
    "document.documentElement.dataset.zenkMounted==='true'&&"
    "(document.querySelector('.zenk-graph-pane')||document.querySelector('.zenk-empty-pane'))?'mounted':'waiting'";

std::string selfTestModeFromEnvironment() {
    const char *value = std::getenv("ZENK_ORVEL_SELF_TEST");
    return value ? value : "";
}

} // namespace

OrvelController::OrvelController(PlatformHost &host, PageMessageSink *sink)
    : host_(host), sink_(sink), selfTestMode_(selfTestModeFromEnvironment()) {}

OrvelController::~OrvelController() {
    *alive_ = false;
    main_.reset();
}

void OrvelController::start() {
    logStartupPhase("event-loop-started");
    try {
        WindowSpec spec;
        spec.view = "main";
        spec.title = std::string(viewTitle("main"));
        main_ = host_.createWindow(spec, *this);
        logStartupPhase("native-window-created");
        main_->loadApplication();
        logStartupPhase("web-application-submitted");
        std::weak_ptr<bool> alive = alive_;
        host_.postDelayed(kFrameFallbackMs, [this, alive] {
            if (alive.lock()) showFrame("frame-shown-fallback");
        });
    } catch (const std::exception &e) {
        if (!selfTestMode_.empty()) return reportSelfTest(false, e.what());
        host_.showError(nullptr, "Unable to start Zenk\\Orvel", e.what());
        host_.quit();
    }
}

void OrvelController::showFrame(std::string_view phase) {
    if (frameShown_ || !main_) return;
    frameShown_ = true;
    main_->show();
    logStartupPhase(phase);
}

void OrvelController::onWebViewLoaded() {
    logStartupPhase("webview-loaded");
    showFrame("frame-shown-first-load");
}

void OrvelController::onLoadFailed(std::string_view text) {
    if (!selfTestMode_.empty()) return reportSelfTest(false, text);
    host_.showError(main_.get(), "Zenk\\Orvel", text);
}

void OrvelController::onWindowClosed() { host_.quit(); }

void OrvelController::onWebMessage(std::string_view text) {
    // The envelope {"channel","message"}: anything else is dropped silently.
    const nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
    if (!envelope.is_object()) return;
    const auto channel = envelope.find("channel");
    const auto message = envelope.find("message");
    if (channel == envelope.end() || message == envelope.end() || !channel->is_string() || !message->is_string())
        return;
    const std::string &name = channel->get_ref<const std::string &>();
    const std::string &body = message->get_ref<const std::string &>();
    if (name == kDiagnosticsChannel) return handleDiagnostics(body);
    if (sink_ && main_) sink_->onPageMessage(*main_, "main", name, body);
}

void OrvelController::handleDiagnostics(std::string_view message) {
    const nlohmann::json report = nlohmann::json::parse(message, nullptr, false);
    if (!report.is_object() || report.value("kind", "") != "startupTiming") return;
    std::fprintf(stderr, "ZENK_BROWSER %.*s elapsed_ms=%lld\n", static_cast<int>(message.size()), message.data(),
                 static_cast<long long>(elapsedSinceStartMs()));
    const auto payload = report.find("payload");
    if (payload != report.end() && payload->is_object() && payload->value("phase", "") == "mounted")
        handleFrontendMounted();
}

void OrvelController::handleFrontendMounted() {
    if (mounted_) return;
    mounted_ = true;
    logStartupPhase("react-mounted");
    showFrame("frame-shown-react-mounted");
    if (selfTestMode_ == "script")
        runSelfTestScript(true, kScriptPolls);
    else if (!selfTestMode_.empty())
        runSelfTestProbe(kSelfTestProbeRuns);
}

void OrvelController::runSelfTestScript(bool load, int runsLeft) {
    if (selfTestReported_ || !main_) return;
    std::string script = "window.__zenkSelfTestResult || 'running'";
    if (load) {
        const char *name = std::getenv("ZENK_ORVEL_SELF_TEST_SCRIPT");
        std::ifstream file(name ? name : "", std::ios::binary);
        if (!file) return reportSelfTest(false, "Missing UI test script");
        script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::weak_ptr<bool> alive = alive_;
    main_->executeScript(std::move(script), [this, alive, runsLeft](bool ok, std::string text) {
        if (!alive.lock() || selfTestReported_) return;
        if (!ok) return reportSelfTest(false, text);
        if (text.starts_with("PASS:")) return reportSelfTest(true, text);
        if (text.starts_with("FAIL:")) return reportSelfTest(false, text);
        if (runsLeft <= 0) return reportSelfTest(false, "UI script timed out");
        host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
            if (alive.lock()) runSelfTestScript(false, runsLeft - 1);
        });
    });
}

void OrvelController::runSelfTestProbe(int runsLeft) {
    if (selfTestReported_ || !main_) return;
    std::weak_ptr<bool> alive = alive_;
    main_->executeScript(kMountProbe, [this, alive, runsLeft](bool ok, std::string text) {
        if (!alive.lock() || selfTestReported_) return;
        if (!ok) return reportSelfTest(false, "Main window did not answer the probe");
        if (text == "mounted") return reportSelfTest(true, "main window mounted from the zenk-orvel scheme");
        if (runsLeft <= 1) return reportSelfTest(false, "Main window did not mount within 5 seconds");
        host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
            if (alive.lock()) runSelfTestProbe(runsLeft - 1);
        });
    });
}

void OrvelController::reportSelfTest(bool passed, std::string_view text) {
    if (selfTestReported_) return;
    selfTestReported_ = true;
    std::fprintf(stderr, "ZENK_WEBVIEW_SELF_TEST %s mode=%s %.*s\n", passed ? "PASS" : "FAIL", selfTestMode_.c_str(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (!passed) std::_Exit(kSelfTestFailExit);
    host_.quit();
}

} // namespace zenk::orvel
