// The self-test runner: the verdict, the default walk of every view, the "windows" and "script" modes.
#include "SelfTestRunner.hpp"

#include "SelfTestProbes.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/session/BridgeSession.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zenk::orvel {
namespace {

// Drives a self-test by evaluating scripts in pages and acting on the text they answer. onMount
// chooses the walk by mode; a probe without a result yet runs again through later with one run
// fewer, and report prints the first verdict, then quits the host or, on failure, ends the
// process. Callbacks hold a weak reference to lifetimeToken_, so that one arriving after the
// runner's end does not touch it. In "windows" mode the step lives in the runner that primary()
// returns, whichever workbench's window mounted. In "script" mode the page script steers the run
// through its result variable and the actions handled here.
constexpr const char *kRetryEndpointCommand =
    R"({"kind":"command","payload":{"handle":900001,"command":"setClientConfiguration","params":)"
    R"({"jsonConfig":"{\"endpointUrl\":\"opc.tcp://127.0.0.1:1\"}"}}})";
// The handles 900001 and 900002 are also written out in kWindowsObserver; changing them on one
// side only would make the recorder overlook the command results.
constexpr const char *kRetryConnectCommand =
    R"({"kind":"command","payload":{"handle":900002,"command":"connect","params":{}}})";
constexpr const char *kWindowsVerdict = "independent main windows, retry isolation, close-one and reopen verified";
// What follows a prefix is parsed as JSON, except for the copy and web-process-end actions, whose
// remainder is ignored.
constexpr std::string_view kDelayAction = "self-test-delay:";
constexpr std::string_view kWheelAction = "self-test-wheel:";
constexpr std::string_view kWindowsAction = "self-test-windows:";
constexpr std::string_view kClipboardAction = "self-test-clipboard:";
constexpr std::string_view kCopyAction = "self-test-copy:";
constexpr std::string_view kWebProcessEndAction = "self-test-web-process-end:";
constexpr std::string_view kEvaluateAction = "self-test-evaluate:";
constexpr std::string_view kShotRequest = "SHOT:";
// The fallback text matches no verdict and no screenshot request, so a script that has not set its
// result yet is simply polled again.
constexpr const char *kScriptResult = "window.__zenkSelfTestResult || 'running'";

// Unset and empty look the same to callers. The null check is needed because a std::string must
// not be built from a null pointer.
std::string environmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string formatFixed(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : "0.000000";
}

} // namespace

// A null result means that no self-test was asked for. The mode text is not checked here: a name
// that onMount does not know runs the default walk.
std::unique_ptr<SelfTestRunner> SelfTestRunner::fromEnvironment(PlatformHost &host, OrvelController &controller,
                                                                SelfTestRunner *primary) {
    std::string mode = environmentValue("ZENK_ORVEL_SELF_TEST");
    if (mode.empty()) return nullptr;
    return std::make_unique<SelfTestRunner>(std::move(mode), host, controller, primary);
}

SelfTestRunner::SelfTestRunner(std::string mode, PlatformHost &host, OrvelController &controller,
                               SelfTestRunner *primary)
    : mode_(std::move(mode)), host_(host), controller_(controller), primary_(primary) {}

// The first verdict wins, so late callbacks may call this again without effect. The text is
// printed with an explicit length because a string_view need not end in a null character.
void SelfTestRunner::report(bool passed, std::string_view text) {
    if (reported_) return;
    reported_ = true;
    std::fprintf(stderr, "ZENK_WEBVIEW_SELF_TEST %s mode=%s %.*s\n", passed ? "PASS" : "FAIL", mode_.c_str(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    // std::_Exit runs no destructors or exit handlers and need not flush streams, hence the flush
    // before it. A pass instead goes through the host's own quit.
    if (!passed) std::_Exit(kFailExit);
    host_.quit();
}

// Schedules one more call of a step. The lambda holds a raw this, which it may use only after the
// token shows that the runner still exists.
void SelfTestRunner::later(void (SelfTestRunner::*step)(int), int runs, std::int64_t delayMs) {
    std::weak_ptr<int> alive = lifetimeToken_;
    host_.postDelayed(delayMs, [this, alive, step, runs] {
        if (!alive.expired()) (this->*step)(runs);
    });
}

// Without a main window, or once a verdict is out, the script is not run and answer is not called,
// which ends the chain of probes without a report. Since the completion repeats the check, the
// answer callbacks need no lifetime test of their own.
void SelfTestRunner::probeMain(std::string script, ScriptCompletion answer) {
    NativeWindow *main = controller_.mainWindow();
    if (reported_ || !main) return;
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(std::move(script), [this, alive, answer = std::move(answer)](bool ok, std::string text) {
        if (alive.expired() || reported_) return;
        answer(ok, std::move(text));
    });
}

void SelfTestRunner::onMount(Window &window) {
    if (mode_ == "script") {
        if (window.view == "main") startScript();
        return;
    }
    if (mode_ == "windows") return windowsOnMount(window);
    if (mode_ == "simulation") {
        if (window.view == "main") runSimulationProbe(kSimulationProbeRuns);
        return;
    }
    // The default mode walks the main window, then every detached view in turn.
    if (window.view == "datachange") return controller_.openLogWindow();
    if (window.view == "log") return controller_.openEventHistoryWindow();
    if (window.view == "event-history") return controller_.openNodeShortcutsWindow();
    if (window.view == "node-shortcuts") {
        // The first mount finds step_ at 0, raises it to 1 and closes the window; the mount after
        // reopening finds 1 and passes the test.
        if (step_++ != 0) return report(true, "all detached frontends mounted; node shortcuts closed and reopened");
        if (window.nativeWindow) window.nativeWindow->close();
        return waitForNodeShortcutsClosed(kCloseChecks);
    }
    if (window.view == "main") runToolsProbe(kToolsProbeRuns);
}

// The default mode.

void SelfTestRunner::runToolsProbe(int runsLeft) {
    probeMain(probes::kTools, [this, runsLeft](bool ok, std::string text) {
        if (!ok || text.starts_with("ERROR:")) return report(false, text);
        if (text == "passed") {
            std::fputs("ZENK_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n",
                       stderr);
            return runGraphProbe(kGraphProbeRuns);
        }
        // Tested after the answer, so a pass on the last run still counts. Starting with N runs
        // gives N + 1 evaluations. A stage that succeeds also answers "waiting" and uses up a run:
        // the script's 17 stages, 0 to 16, need at least 17 evaluations, so N must be 16 or more.
        if (runsLeft <= 0) return report(false, "Tools navigation timed out");
        later(&SelfTestRunner::runToolsProbe, runsLeft - 1);
    });
}

void SelfTestRunner::runGraphProbe(int runsLeft) {
    probeMain(probes::kGraph, [this, runsLeft](bool ok, std::string text) {
        if (ok && text == "graph-loaded") {
            // GTK windows keep the system frame: the chrome is always where the system put it.
            if (NativeWindow *w = controller_.mainWindow()) w->resizeClient(kGraphWidth, kGraphHeight);
            // The probe chain ends here; the mount of this window carries the walk on through
            // onMount.
            return controller_.openDataChangeWindow();
        }
        // Unlike the tools probe, this stops at 1, so N runs give exactly N evaluations. A script
        // that could not run fails at once, without another try.
        if (!ok || runsLeft <= 1) return report(false, "Graph View lazy chunk did not mount within 5 seconds");
        later(&SelfTestRunner::runGraphProbe, runsLeft - 1);
    });
}

void SelfTestRunner::waitForNodeShortcutsClosed(int checksLeft) {
    if (reported_) return;
    const std::shared_ptr<Window> &shortcuts = controller_.window(kNodeShortcuts);
    // The slot may be empty or still hold a window marked closed; both count as gone. Opening only
    // then makes the next mount a new window's mount, which onMount takes as the second one.
    if (!shortcuts || shortcuts->closed) return controller_.openNodeShortcutsWindow();
    if (checksLeft <= 0) return report(false, "Node shortcuts window did not close");
    later(&SelfTestRunner::waitForNodeShortcutsClosed, checksLeft - 1, kCloseCheckMs);
}

// "windows": the primary opens an independent workbench, its session retries a refused connection unseen by the
// other, then its main window closes and the independent one opens a third; the primary's runner keeps the step.

void SelfTestRunner::windowsOnMount(Window &window) {
    if (window.view != "main") return;
    // A further workbench's window may mount through its own runner, whose step_ takes no part in
    // this test, so the shared step is read and written in the primary runner.
    SelfTestRunner &primaryRunner = primary();
    // Step 0 is the first main window's mount, 1 the independent one's, and 3 the third one's.
    // During step 2 the page checks run, and a main window mounting then is ignored. The step is
    // raised before the call that follows, so a mount arriving during that call already meets the
    // new value.
    switch (primaryRunner.step_) {
    case 0: primaryRunner.step_ = 1; return primaryRunner.controller_.openIndependentWindow();
    case 1: primaryRunner.step_ = 2; return primaryRunner.beginRetryCheck();
    case 3: {
        const std::shared_ptr<Window> &primaryMain = primaryRunner.controller_.window(kMain);
        const auto &others = primaryRunner.controller_.independentControllers();
        // Two entries are expected: the workbench opened first, whose main window must have
        // outlived the primary's, and the one it opened, whose window has just mounted.
        const bool passed = primaryMain && primaryMain->closed && others.size() == 2 && others[0]->window(kMain) &&
                            !others[0]->window(kMain)->closed && !window.closed;
        return primaryRunner.report(passed, kWindowsVerdict);
    }
    default: return;
    }
}

void SelfTestRunner::beginRetryCheck() {
    // Both main pages record first; then the primary's session gets the two commands as if its page sent them.
    NativeWindow *main = controller_.mainWindow();
    const auto &independent = controller_.independentControllers();
    NativeWindow *other = independent.empty() ? nullptr : independent.front()->mainWindow();
    if (!main || !other || !controller_.mainSession()) return report(false, "First window did not respond");
    std::weak_ptr<int> alive = lifetimeToken_;
    // The completion is copied into both executeScript calls, so the count is shared through a
    // pointer. Whichever page answers last takes it from 2 to 0 and sends the commands; sent
    // earlier, their results could pass a page that is not recording yet.
    auto pending = std::make_shared<int>(2);
    auto observed = [this, alive, pending](bool ok, std::string) {
        if (alive.expired() || reported_) return;
        if (!ok) return report(false, "First window did not respond");
        BridgeSession *session = controller_.mainSession();
        if (--*pending != 0 || !session) return;
        // The endpoint has to be set before connect, which carries no address of its own.
        session->receiveWebMessage(kRetryEndpointCommand);
        session->receiveWebMessage(kRetryConnectCommand);
        host_.requestTicks();
        runRetryProbe(kRetryProbeRuns);
    };
    main->executeScript(probes::kWindowsObserver, observed);
    other->executeScript(probes::kWindowsObserver, observed);
}

// Does not go through probeMain, so its callbacks test the token themselves. A second report is
// harmless, as report keeps only the first.
void SelfTestRunner::runRetryProbe(int runsLeft) {
    NativeWindow *main = controller_.mainWindow();
    if (!main) return;
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(probes::kRetry, [this, alive, runsLeft](bool ok, std::string text) {
        if (alive.expired()) return;
        if (!ok) return report(false, "First window did not respond");
        if (text == "waiting") {
            if (runsLeft <= 0) return report(false, "First window did not retry");
            return later(&SelfTestRunner::runRetryProbe, runsLeft - 1);
        }
        // Past "waiting", a text other than "retrying" names what is wrong with the button and
        // becomes the failure text.
        if (text != "retrying") return report(false, text);
        const auto &independent = controller_.independentControllers();
        NativeWindow *other = independent.empty() ? nullptr : independent.front()->mainWindow();
        if (!other) return report(false, "Main window isolation or layout failed: no independent window");
        // Asked only after the primary's page has seen the retry; before that, an untouched record
        // in the other page would prove nothing.
        other->executeScript(probes::kIsolation, [this, alive](bool ok, std::string answer) {
            if (alive.expired()) return;
            if (!ok || answer != "independent")
                return report(false, "Main window isolation or layout failed: " + answer);
            // Must be set before the new window is asked for, because windowsOnMount judges the
            // third main window only at step 3.
            step_ = 3;
            if (NativeWindow *own = controller_.mainWindow()) own->close();
            // Here "first" is the first independent workbench, not the primary. The new window is
            // requested through it after the primary's main window was told to close, which shows
            // that it works on its own.
            OrvelController &first = *controller_.independentControllers().front();
            if (const std::shared_ptr<Window> &firstMain = first.window(kMain))
                first.handleWindowAction(*firstMain, "new-window");
        });
    });
}

// "script": the page script ZENK_ORVEL_SELF_TEST_SCRIPT names sets window.__zenkSelfTestResult, polled until it
// says "PASS: ..." or "FAIL: ..." or asks for a screenshot.

bool SelfTestRunner::handleScriptAction(Window &sender, const std::string &action) {
    // False means the action is not one of these and is left to the caller. Once a prefix matches,
    // the result is true even if the JSON lacks a field; such a request is dropped without an
    // answer to the page.
    if (mode_ != "script") return false;
    if (action.starts_with(kDelayAction)) {
        const json::Document document(action.substr(kDelayAction.size()));
        double id = 0;
        double ms = 0;
        // The range is checked before the conversion to an integer below, which would be undefined
        // for a double that does not fit.
        if (document.root().member("id").getNumber(id) && document.root().member("milliseconds").getNumber(ms) &&
            ms >= 0 && ms <= static_cast<double>(kMaxDelayMs)) {
            std::weak_ptr<Window> weak = sender.weak_from_this();
            // Captures the window weakly and not the runner, so no token is needed; if the window
            // has gone when the delay ends, the tick is dropped.
            host_.postDelayed(static_cast<std::int64_t>(ms), [weak, id] {
                auto w = weak.lock();
                if (!w || !w->nativeWindow) return;
                w->nativeWindow->executeScript(
                    "window.dispatchEvent(new CustomEvent('zenk-self-test-tick',{detail:" + formatFixed(id) + "}))",
                    {});
            });
        }
        return true;
    }
    if (action.starts_with(kWebProcessEndAction)) {
        // Kept in the primary runner, so the flag is in one place whichever workbench's page sends
        // the action.
        primary().webProcessEndExpected_ = true;
        return true;
    }
    // A script of the sender's workbench's open window of a view, its string result answered to the sender.
    if (action.starts_with(kEvaluateAction)) {
        const json::Document document(action.substr(kEvaluateAction.size()));
        const json::Value root = document.root();
        double id = 0;
        std::string view;
        std::string script;
        if (!root.member("id").getNumber(id) || !root.member("view").getString(view) ||
            !root.member("script").getString(script))
            return true;
        std::weak_ptr<Window> weak = sender.weak_from_this();
        // The id goes back with the result, so the page can match answers to requests that
        // overlap. The text is quoted because it becomes part of a script.
        auto answer = [weak, id](bool ok, const std::string &text) {
            auto w = weak.lock();
            if (!w || !w->nativeWindow) return;
            w->nativeWindow->executeScript(
                "window.dispatchEvent(new CustomEvent('zenk-self-test-evaluate',{detail:{id:" + formatFixed(id) +
                    ",ok:" + (ok ? "true" : "false") + ",text:" + json::quote(text) + "}}))",
                {});
        };
        NativeWindow *target = nullptr;
        // The loop does not stop at a match, so the last open window in kVisitOrder that shows the
        // view is taken. One without a native window leaves the target null and is answered as not
        // open.
        for (WorkbenchSlot slot : kVisitOrder) {
            const std::shared_ptr<Window> &window = controller_.window(slot);
            if (window && window->view == view && !window->closed) target = window->nativeWindow.get();
        }
        if (!target) {
            answer(false, "no open window shows the view " + view);
            return true;
        }
        std::weak_ptr<int> alive = lifetimeToken_;
        target->executeScript(script, [alive, answer](bool ok, std::string text) {
            if (!alive.expired()) answer(ok, text);
        });
        return true;
    }
    if (action.starts_with(kCopyAction)) {
        if (sender.nativeWindow) sender.nativeWindow->copySelection();
        return true;
    }
    // What the page cannot see itself, answered as a window event with the request's id: the host's top-level
    // windows, and the text on the clipboard.
    if (action.starts_with(kWindowsAction) || action.starts_with(kClipboardAction)) {
        const bool windows = action.starts_with(kWindowsAction);
        const json::Document document(action.substr((windows ? kWindowsAction : kClipboardAction).size()));
        double id = 0;
        if (!document.root().member("id").getNumber(id)) return true;
        std::weak_ptr<Window> weak = sender.weak_from_this();
        // The detail is pasted in as ready-made object members, so callers must quote their values
        // first. Id 7 with the clipboard text a gives {id:7.000000,"text":"a"}.
        auto answer = [weak, id](const char *event, const std::string &detail) {
            auto w = weak.lock();
            if (!w || !w->nativeWindow) return;
            w->nativeWindow->executeScript(std::string("window.dispatchEvent(new CustomEvent('") + event +
                                               "',{detail:{id:" + formatFixed(id) + "," + detail + "}}))",
                                           {});
        };
        if (windows) {
            std::string list;
            for (const TopLevelWindow &window : host_.topLevelWindows()) {
                if (!list.empty()) list += ',';
                // Workbench 0 stands for a window that belongs to none; other numbers are compared
                // with this runner's own workbench, so the page sees a relation and not the
                // number.
                list += "{\"title\":" + json::quote(window.title) + ",\"text\":" + json::quote(window.text) +
                        ",\"visible\":" + (window.visible ? "true" : "false") + ",\"workbench\":\"" +
                        (window.workbench == 0                           ? "none"
                         : window.workbench == controller_.workbenchId() ? "own"
                                                                         : "other") +
                        "\"}";
            }
            answer("zenk-self-test-windows",
                   "\"windows\":[" + list + "],\"firstWorkbench\":" + (primary_ == nullptr ? "true" : "false"));
        } else {
            // The answer may come later, so the lambda keeps its own copy of answer. A failed read
            // is sent as null, which the page can tell from an empty clipboard.
            host_.readClipboardText([answer](bool ok, std::string text) {
                answer("zenk-self-test-clipboard", ok ? "\"text\":" + json::quote(text) : "\"text\":null");
            });
        }
        return true;
    }
    if (action.starts_with(kWheelAction)) {
        const json::Document document(action.substr(kWheelAction.size()));
        const json::Value root = document.root();
        double x = 0, y = 0, dx = 0, dy = 0, phase = 0;
        // The chain stops at the first field that is not a number, so the wheel is simulated only
        // with all five values present. The phase travels as a double and is cut to an integer.
        if (sender.nativeWindow && root.member("x").getNumber(x) && root.member("y").getNumber(y) &&
            root.member("dx").getNumber(dx) && root.member("dy").getNumber(dy) && root.member("phase").getNumber(phase))
            (void)sender.nativeWindow->simulateWheel(x, y, dx, dy, static_cast<int>(phase));
        return true;
    }
    return false;
}

void SelfTestRunner::startScript() {
    if (reported_ || !controller_.mainWindow()) return;
    std::ifstream file(environmentValue("ZENK_ORVEL_SELF_TEST_SCRIPT"), std::ios::binary);
    if (!file) return report(false, "Missing UI test script");
    // Long runs (benchmarks) name their own time, at most a day.
    int polls = kScriptPolls;
    if (const std::string seconds = environmentValue("ZENK_ORVEL_SELF_TEST_SCRIPT_SECONDS"); !seconds.empty()) {
        char *end = nullptr;
        const long value = std::strtol(seconds.c_str(), &end, 10);
        // The test on end rejects trailing text such as "10s". The upper bound also keeps the
        // product small: 86,400 * 1000 is 86,400,000, which fits a 32-bit long. A rejected value
        // leaves the default number of polls in force without a message.
        if (end && *end == '\0' && value > 0 && value <= 86'400) polls = static_cast<int>(value * 1000 / kProbeMs);
    }
    runScript(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), polls);
}

// Later rounds evaluate only the result expression, so the test script itself runs once.
void SelfTestRunner::pollScript(int runsLeft) { runScript(kScriptResult, runsLeft); }

// Also judges the value of the script's first evaluation: a script whose last expression is
// already "PASS: ..." ends the test without polling.
void SelfTestRunner::runScript(std::string script, int runsLeft) {
    probeMain(std::move(script), [this, runsLeft](bool ok, std::string text) {
        // A further workbench whose page the script ends leaves the verdict to the first one.
        if (!ok && primary_ && showsLoadFailures()) return;
        if (!ok) return report(false, text);
        if (text.starts_with("PASS:")) return report(true, text);
        if (text.starts_with("FAIL:")) return report(false, text);
        // Comes after the verdicts, so one that arrives on the last run still counts, but before
        // screenshots, which use up a run like a poll.
        if (runsLeft <= 0) return report(false, "UI script timed out");
        if (text.starts_with(kShotRequest)) return takeShot(text.substr(kShotRequest.size()), runsLeft - 1);
        later(&SelfTestRunner::pollScript, runsLeft - 1);
    });
}

// A script asks for a screenshot by setting its result to "SHOT:<name>" (the main window) or
// "SHOT:<name>@<view>" (an open detached window); the picture goes to
// ZENK_ORVEL_SELF_TEST_SCREENSHOTS/<name>.png (when set), then window.__zenkSelfTestShotDone names the request.
void SelfTestRunner::takeShot(std::string request, int runsLeft) {
    NativeWindow *main = controller_.mainWindow();
    // "login@log" asks for the name "login" and the view "log"; without an @ the main window is
    // meant.
    const std::size_t at = request.find('@');
    const std::string name = request.substr(0, at);
    const std::string view = at == std::string::npos ? "main" : request.substr(at + 1);
    // The name becomes a file name, so only letters, digits, hyphen and underscore pass, which
    // also keeps path separators out. The parameter is unsigned char because std::isalnum is
    // undefined for negative values.
    const bool valid =
        !name.empty() && name.size() <= kShotNameMax &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!main) return;
    if (!valid) return report(false, "Bad screenshot name");
    NativeWindow *target = nullptr;
    for (WorkbenchSlot slot : kVisitOrder) {
        const std::shared_ptr<Window> &window = controller_.window(slot);
        if (window && window->view == view && !window->closed) target = window->nativeWindow.get();
    }
    if (!target) return report(false, "No open window shows the view " + view);
    std::weak_ptr<int> alive = lifetimeToken_;
    // Tells the page that the shot is done and clears the result only if it still holds this
    // request. Left in place, it would make the next poll take the same picture again; cleared
    // without the comparison, a newer result set meanwhile would be lost. Polling goes on whatever
    // this script returns.
    auto resume = [this, alive, request, runsLeft] {
        if (alive.expired() || reported_) return;
        NativeWindow *window = controller_.mainWindow();
        if (!window) return;
        window->executeScript("window.__zenkSelfTestShotDone='" + request +
                                  "';if(window.__zenkSelfTestResult==='SHOT:" + request +
                                  "')window.__zenkSelfTestResult=undefined;'ok'",
                              [this, alive, runsLeft](bool, std::string) {
                                  if (!alive.expired()) later(&SelfTestRunner::pollScript, runsLeft);
                              });
    };
    const std::string folder = environmentValue("ZENK_ORVEL_SELF_TEST_SCREENSHOTS");
    // Without a folder the request is still acknowledged, so a script that waits for its shot runs
    // the same with or without pictures.
    if (folder.empty()) return resume();
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, and the code is not
    // looked at.
    std::filesystem::create_directories(folder, ignored);
    const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
    // The page is told only after the snapshot has finished, so a script that waits for this does
    // not change the view too early. A failed snapshot fails the whole test.
    target->snapshotPng(path, [this, alive, resume](bool ok, std::string text) {
        if (alive.expired()) return;
        if (!ok) return report(false, text);
        std::fprintf(stderr, "screenshot: %s\n", text.c_str());
        resume();
    });
}

} // namespace zenk::orvel
