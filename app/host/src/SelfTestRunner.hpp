// The self-test a run under ZENK_ORVEL_SELF_TEST=<mode> goes through: by default a walk of every view, "script"
// (a page script drives the main window), "windows" (independent workbenches) or "simulation" (the Simulation
// Server window drives a run of the child). A run ends with one verdict line on standard error.
#pragma once

#include <zenk/orvel/host/OrvelController.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zenk::orvel {

/// One per controller of a self-test run, owned by it; UI thread only. It drives its controller through the
/// controller's public interface; in "windows" mode the primary's runner keeps the step. Deferred tasks and
/// script completions hold a weak reference to the runner's lifetime token, so none acts once it is gone.
class SelfTestRunner final {
public:
    static constexpr std::int64_t kProbeMs = 100; ///< between two runs of a probe
    static constexpr int kToolsProbeRuns = 80;
    static constexpr int kGraphProbeRuns = 50;
    static constexpr int kSimulationProbeRuns = 250;
    static constexpr int kRetryProbeRuns = 50;
    static constexpr int kScriptPolls = 600; ///< a minute; ZENK_ORVEL_SELF_TEST_SCRIPT_SECONDS allows longer runs
    static constexpr int kCloseChecks = 50;
    static constexpr std::int64_t kCloseCheckMs = 50;
    static constexpr int kGraphWidth = 940; ///< the main window's client size once the Graph pane is in
    static constexpr int kGraphHeight = 610;
    static constexpr int kFailExit = 1;
    static constexpr std::size_t kShotNameMax = 64;
    static constexpr std::int64_t kMaxDelayMs = 10'000; ///< the longest "self-test-delay" a script may ask for

    /// The runner of the mode ZENK_ORVEL_SELF_TEST names for `controller`, or null when it is unset or empty.
    /// `primary` is the primary controller's runner; null for the primary's own.
    [[nodiscard]] static std::unique_ptr<SelfTestRunner>
    fromEnvironment(PlatformHost &host, OrvelController &controller, SelfTestRunner *primary);

    SelfTestRunner(std::string mode, PlatformHost &host, OrvelController &controller, SelfTestRunner *primary);
    SelfTestRunner(const SelfTestRunner &) = delete;
    SelfTestRunner &operator=(const SelfTestRunner &) = delete;

    /// Takes the mode's next step once the page of `window` has mounted.
    void onMount(OrvelController::Window &window);
    /// The "script" mode's page hooks: "self-test-delay:{id,milliseconds}" (a 'zenk-self-test-tick' event with
    /// the id after the delay, at most kMaxDelayMs), "self-test-wheel:{x,y,dx,dy,phase}" (a synthetic wheel
    /// gesture in the sender's window), "self-test-evaluate:{id,view,script}" (the script run in the sender's
    /// workbench's open window of the view, answered as a 'zenk-self-test-evaluate' event {id,ok,text}) and
    /// "self-test-web-process-end:{}" (load failures show their box from now on); the host's windows, the
    /// clipboard and the copy command as well. True when `action` is one of them in "script" mode.
    [[nodiscard]] bool handleScriptAction(OrvelController::Window &sender, const std::string &action);
    /// Whether a load failure is shown as the user sees it (its box) rather than failing the run: once the script
    /// said "self-test-web-process-end:{}", that it ends a web process itself.
    [[nodiscard]] bool showsLoadFailures() { return primary().webProcessEndExpected_; }
    /// Writes the verdict line "ZENK_WEBVIEW_SELF_TEST PASS|FAIL mode=<mode> <text>" once: a failure ends the
    /// process at once with kFailExit, a pass quits the main loop.
    void report(bool passed, std::string_view text);

private:
    using Window = OrvelController::Window;

    [[nodiscard]] SelfTestRunner &primary() { return primary_ ? *primary_ : *this; }
    /// Runs `(this->*step)(runs)` after `delayMs` unless the runner is gone by then.
    void later(void (SelfTestRunner::*step)(int), int runs, std::int64_t delayMs = kProbeMs);
    /// Runs `script` in the main window unless a verdict is out or there is no main window; `answer` gets the
    /// outcome while the runner lives and no verdict is out.
    void probeMain(std::string script, ScriptCompletion answer);
    // The default mode.
    void runToolsProbe(int runsLeft);
    void runGraphProbe(int runsLeft);
    void waitForNodeShortcutsClosed(int checksLeft);
    // "windows".
    void windowsOnMount(Window &window);
    void beginRetryCheck();
    void runRetryProbe(int runsLeft);
    // "script".
    void startScript();
    void pollScript(int runsLeft);
    void runScript(std::string script, int runsLeft);
    void takeShot(std::string request, int runsLeft);
    // "simulation", in SimulationSelfTest.cpp.
    void runSimulationProbe(int runsLeft);
    void simulationReopenCheck(int runsLeft, const std::shared_ptr<Window> &record);
    void simulationTimeoutReport();

    std::string mode_;
    PlatformHost &host_;
    OrvelController &controller_;
    SelfTestRunner *primary_;
    std::shared_ptr<int> lifetimeToken_ = std::make_shared<int>(0);
    bool reported_ = false;
    bool webProcessEndExpected_ = false;
    int step_ = 0;
};

} // namespace zenk::orvel
