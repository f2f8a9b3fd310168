// The "simulation" self-test: the main window opens the Simulation Server window, whose probe drives a whole
// run of the simulation child (settings, start, speed, manual control, resize, close and reopen, restarts).
#include "SelfTestRunner.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/simulation/SimulationServerProcess.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zenk::orvel {
namespace {

// Drives the Simulation Server window through a whole run by executing a probe script in its page
// again and again. The page keeps its own stage number, so each execution looks at one stage and
// answers with a word: most answers mean run again later, while a few ask the host to resize,
// close and reopen, or finish. Until that window exists, the main window's menu is probed instead.
// One run count, passed along and lowered at each step, bounds the whole chain; when it is used
// up, diagnostics are gathered before the failing verdict.
constexpr int kCompactWidth = 680;
constexpr int kCompactHeight = 420;
// Gives the page time to lay itself out at the new size before the next look. Stage 13 is patient
// beyond that: it answers "waiting" for 20 looks at clipped controls and fails on the 21st.
constexpr std::int64_t kResizeSettleMs = 150;
// The wait between asking the window to close and checking that it has closed while the server
// still runs.
constexpr std::int64_t kReopenDelayMs = 400;
constexpr std::size_t kReportLogLines = 30;

// Needs two runs when the menu is shut: the first clicks Tools and answers "waiting-menu", the
// next finds the entry, clicks it and answers "opened". The other answers name a layout that is
// not as expected and end the test.
constexpr const char *kSimulationMenuProbe = R"JS((() => {
  if (!document.querySelector('[role=tablist]')) return 'missing-tabs';
  if ([...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.trim() === 'Simulation Server'))
    return 'simulation-still-a-tab';
  const entry = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === 'Simulation Server');
  if (entry) { entry.click(); return 'opened'; }
  const tools = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Tools');
  if (!tools) return 'missing-tools-menu';
  tools.click();
  return 'waiting-menu';
})())JS";

// An enabled Connect button is taken as the sign that the main client is still disconnected, so
// running the simulation has not connected it.
constexpr const char *kMainConnectionCheck = R"JS((() => {
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Connect');
  return button && !button.disabled ? 'independent' : 'ERROR: simulation changed the main client connection';
})())JS";

// Runs after "window.__zenkSimulationPort=<port>;". Each run looks at one stage and answers "waiting" until the
// stage's condition holds.
constexpr const char *kSimulationProbe = R"JS((() => {
  const w = window;
  const $ = (s) => document.querySelector(s);
  const $$ = (s) => [...document.querySelectorAll(s)];
  const text = (e) => (e ? e.textContent.trim() : '');
  const box = (e) => e.getBoundingClientRect();
  if (!$('.zenk-simulation')) return 'waiting';
  const stage = w.__zenkSimulationStage || 0;
  const go = (next) => { w.__zenkSimulationStage = next; w.__zenkSimPolls = 0; return 'waiting'; };
  const status = () => text($('.zenk-sim-status b'));
  const startStop = () => $('.zenk-sim-startstop');
  const setInput = (input, value) => {
    const proto = Object.getPrototypeOf(input);
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, String(value));
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const slider = () => $('.zenk-sim-speed-slider');
  const speed = () => text($('.zenk-sim-speed-value'));
  const settingsOpen = () => Boolean($('.zenk-sim-settings'));
  const toggleSettings = () => $('.zenk-sim-settings-button').click();
  const logHeight = () => box($('.zenk-sim-log')).height;
  const gaugesLive = () => {
    const gauges = $$('.zenk-sim-gauge');
    return gauges.length === 3 && gauges.every((g) => g.dataset.value !== '' && Number.isFinite(Number(g.dataset.value)));
  };
  const inside = (inner, outer) => inner.left >= outer.left - 1 && inner.right <= outer.right + 1 &&
    inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1;
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const operatingControls = () => [slider(), $('.zenk-sim-mode'), ...$$('.zenk-sim-actuator'), startStop()];
  const clipped = (elements) => {
    const pane = box($('.zenk-sim-readings'));
    return elements.filter((e) => !e || !inside(box(e), view) ||
      (e.closest('.zenk-sim-readings') && !inside(box(e), pane))).length;
  };
  const scrollSeparately = () => {
    const readings = $('.zenk-sim-readings');
    const scroller = $('.zenk-sim-log .MuiDataGrid-virtualScroller');
    if (!scroller || readings.contains(scroller)) return 'ERROR: the log does not scroll on its own';
    if (!['auto', 'scroll'].includes(getComputedStyle(readings).overflowY)) return 'ERROR: the controls do not scroll';
    return '';
  };
  const actuator = (label) => $$('.zenk-sim-actuator').find((b) => text(b) === label);
  const pressed = (b) => b && b.getAttribute('aria-pressed') === 'true';
  const poll = () => (w.__zenkSimPolls = (w.__zenkSimPolls || 0) + 1);
  const toggleTwice = (label, next) => {
    const button = actuator(label);
    if (!button || button.disabled) return 'waiting';
    if (!w.__zenkSimToggle) { w.__zenkSimToggle = 'on'; if (!pressed(button)) button.click(); return 'waiting'; }
    if (w.__zenkSimToggle === 'on') {
      if (!pressed(button)) return 'waiting';
      w.__zenkSimToggle = 'off';
      button.click();
      return 'waiting';
    }
    if (pressed(button)) return 'waiting';
    w.__zenkSimToggle = null;
    return go(next);
  };
  try {
  switch (stage) {
  case 0:
    if (!settingsOpen()) toggleSettings();
    return go(1);
  case 1: {
    if (!settingsOpen()) return 'waiting';
    if (!['stopped', 'failed'].includes(status())) return 'waiting';
    const port = $('.zenk-sim-settings input[aria-label=Port]');
    if (!port || port.disabled) return 'ERROR: the settings are not usable while disconnected';
    const readings = $('.zenk-sim-readings'), divider = $('.zenk-sim-divider'), log = $('.zenk-sim-log');
    if (!readings || !divider || !log) return 'ERROR: no separate readings and log panes with a divider';
    if (!(box(readings).bottom <= box(divider).top + 1 && box(divider).bottom <= box(log).top + 1))
      return 'ERROR: the divider does not separate the readings from the log';
    const server = $('.zenk-sim-server'), process = $('.zenk-sim-process');
    if (!server || !process || !text(process).startsWith('Process Simulation')) return 'ERROR: no Process Simulation frame';
    const diagram = process.querySelector('.zenk-sim-diagram');
    if (!diagram || box(diagram).width < 40 || box(diagram).height < 20) return 'ERROR: the process diagram is not visible';
    if (!(box(server).right <= box(process).left + 1 && box(server).top < box(process).bottom && box(process).top < box(server).bottom))
      return 'ERROR: the server and process frames are not side by side';
    if ($$('.zenk-sim-startstop').length !== 1) return 'ERROR: more than one start/stop button';
    const obsolete = $$('.zenk-simulation button').map(text).filter((t) => ['Connect', 'Disconnect', 'Start', 'Stop'].includes(t));
    if (obsolete.length) return 'ERROR: obsolete controls: ' + obsolete.join(', ');
    const separate = scrollSeparately();
    if (separate) return separate;
    setInput(port, w.__zenkSimulationPort);
    setInput(slider(), 0);
    w.__zenkSimLogHeight = logHeight();
    const from = box(divider), y = from.top + from.height / 2, x = from.left + from.width / 2;
    const pointer = (type, clientY) => divider.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY, pointerId: 1, isPrimary: true }));
    try { pointer('pointerdown', y); } catch (e) { /* capture may be refused for synthetic pointers */ }
    pointer('pointermove', y - 40);
    pointer('pointerup', y - 40);
    return go(2);
  }
  case 2:
    if (!w.__zenkSimStartClicked) {
      if (logHeight() <= w.__zenkSimLogHeight + 10) return 'ERROR: the log pane did not grow';
      const port = $('.zenk-sim-settings input[aria-label=Port]');
      if (!port || port.value !== String(w.__zenkSimulationPort)) return 'waiting';
      if (settingsOpen()) toggleSettings();
      if (text(startStop()) !== 'Start server') return 'waiting';
      startStop().click();
      w.__zenkSimStartClicked = true;
      return 'waiting';
    }
    if (status() === 'failed') return 'ERROR: the server failed to start: ' + text($('.zenk-sim-error'));
    if (!['starting', 'running'].includes(status())) return 'waiting';
    setInput(slider(), 2);
    return go(3);
  case 3: {
    const headers = $$('.zenk-sim-log [role=columnheader]').map((h) => text(h.querySelector('.MuiDataGrid-columnHeaderTitle') || h));
    for (const name of ['Time', 'Level', 'Category'])
      if (!headers.includes(name)) return 'ERROR: the server log has no ' + name + ' column';
    const message = $$('.zenk-sim-log [role=columnheader]').find((h) => text(h).startsWith('Message'));
    if (!message || !['Log settings', 'Export CSV', 'Clear'].every((l) => message.querySelector('[aria-label="' + l + '"]')))
      return 'ERROR: the log controls are not in the message header';
    if (status() === 'failed') return 'ERROR: the server failed: ' + text($('.zenk-sim-error'));
    if ($$('.zenk-sim-log .MuiDataGrid-row').length === 0 || text(startStop()) !== 'Stop server') return 'waiting';
    return go(4);
  }
  case 4:
  case 6: {
    if (status() !== 'running' || !gaugesLive()) return 'waiting';
    if (!text($('.zenk-sim-setpoint')).includes('85.0 °C')) return 'waiting';
    const separate = scrollSeparately();
    if (separate) return separate;
    if (clipped(operatingControls())) return 'ERROR: an operating control is clipped';
    const rows = ['speed', 'mode', 'actuators'].map((r) => $('.zenk-sim-row[data-row=' + r + ']'));
    if (rows.some((r) => !r) || !(box(rows[0]).top < box(rows[1]).top && box(rows[1]).top < box(rows[2]).top))
      return 'ERROR: the rows are not speed, mode, actuators';
    setInput(slider(), 1);
    return go(7);
  }
  case 7: {
    if (speed() !== '10×') return 'waiting';
    const mode = $('.zenk-sim-mode');
    if (!mode || mode.disabled || text(mode) !== 'Manual Control') return 'waiting';
    mode.click();
    return go(12);
  }
  case 12:
    w.__zenkSimulationStage = 13;
    w.__zenkSimPolls = 0;
    return 'resize-compact';
  case 13: {
    if (text($('.zenk-sim-mode')) !== 'Automatic Control') return 'waiting';
    const logActions = ['Log settings', 'Export CSV', 'Clear'].map((l) => $('.zenk-sim-log [aria-label="' + l + '"]'));
    if (clipped(operatingControls()) || logActions.some((a) => !a || !inside(box(a), view)))
      return poll() > 20 ? 'ERROR: controls are clipped at the minimum size' : 'waiting';
    return go(14);
  }
  case 14: return toggleTwice('Fill valve', 15);
  case 15: return toggleTwice('Heater', 16);
  case 16: return toggleTwice('Drain valve', 17);
  case 17: {
    const mode = $('.zenk-sim-mode');
    if (text(mode) === 'Automatic Control') mode.click();
    return go(18);
  }
  case 18:
    return text($('.zenk-sim-mode')) === 'Manual Control' ? (go(18), 'reopen') : 'waiting';
  case 8: {
    if (!settingsOpen()) { toggleSettings(); return 'waiting'; }
    const port = $('.zenk-sim-settings input[aria-label=Port]');
    if (!port || port.value !== String(w.__zenkSimulationPort)) return 'ERROR: the port did not survive the reopening';
    if (!text($('.zenk-sim-setpoint')).includes('85.0 °C')) return 'waiting';
    if (speed() !== '10×') return poll() > 40 ? 'ERROR: the speed did not survive the reopening: ' + speed() : 'waiting';
    toggleSettings();
    return go(20);
  }
  case 20:
    if (text(startStop()) !== 'Stop server') return 'waiting';
    startStop().click();
    return go(9);
  case 9: {
    const button = startStop();
    if (text(button) !== 'Start server' || button.disabled || status() !== 'stopped') return 'waiting';
    if ((w.__zenkSimulationRestarts || 0) >= 2) return 'passed';
    button.click();
    return go(10);
  }
  case 10:
    if (status() === 'failed') return 'ERROR: the restart failed: ' + text($('.zenk-sim-error'));
    if (status() !== 'running' || !gaugesLive() || text(startStop()) !== 'Stop server') return 'waiting';
    return go(11);
  case 11:
    startStop().click();
    w.__zenkSimulationRestarts = (w.__zenkSimulationRestarts || 0) + 1;
    return go(9);
  default:
    return 'ERROR: unknown simulation test stage';
  }
  } catch (error) {
    return 'ERROR: stage ' + stage + ': ' + error;
  }
})())JS";

// The port the probe enters: 1024..65535, else 0.
int simulationTestPort() {
    const char *text = std::getenv("ZENK_ORVEL_SIMULATION_TEST_PORT");
    if (!text || !*text) return 0;
    const std::string_view view(text);
    unsigned port = 0;
    // The whole text has to be the number: "5000x" parses as 5000 but stops before the x and gives
    // 0. A sign, a leading space or a value too large for unsigned is an error, and "70000" parses
    // but falls outside the range.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), port);
    if (error != std::errc() || end != view.data() + view.size() || port < 1024 || port > 65535) return 0;
    return static_cast<int>(port);
}

} // namespace

// One link of the polling chain: it starts a script and returns, and the script's completion
// schedules the next link or reports. Nothing else keeps the chain going, so each path through a
// completion has to do one of the two, or the test would end without a verdict. The count is
// shared by the menu phase and the window phase.
void SelfTestRunner::runSimulationProbe(int runsLeft) {
    if (reported_ || !controller_.window(kMain)) return;
    if (!controller_.window(kSimulation)) {
        // By its declaration, probeMain drops the answer once the runner is gone or a verdict is
        // out, which is why this completion has no such check, unlike the ones below.
        return probeMain(kSimulationMenuProbe, [this, runsLeft](bool ok, std::string text) {
            // "opened" also leads to another run: the click only asks for the window, and the next
            // run sees whether the controller has it.
            if (!ok || (text != "opened" && text != "waiting-menu")) return report(false, text);
            if (runsLeft <= 0) return report(false, "Simulation Server menu timed out");
            later(&SelfTestRunner::runSimulationProbe, runsLeft - 1);
        });
    }
    // Read only after the window exists, so an unusable port shows up as a failure at this point
    // and not at the start of the test.
    const int port = simulationTestPort();
    if (port == 0) return report(false, "Invalid simulation test port");
    // The completions below hold this pointer, which keeps the record alive while they are
    // pending. Its nativeWindow can go away in the meantime, so they test it again before each
    // use.
    const std::shared_ptr<Window> record = controller_.window(kSimulation);
    if (!record->nativeWindow) return report(false, "Simulation GUI failed");
    std::weak_ptr<int> alive = lifetimeToken_;
    // The port is set anew in front of every run, so no stage relies on an earlier run having left
    // it in the page. Stage 1 types it into the settings, and stages 2 and 8 compare the field
    // with it.
    std::string script = "window.__zenkSimulationPort=" + std::to_string(port) + ";" + kSimulationProbe;
    // The stages run 0, 1, 2, 3, 4, 7, 12 to 18, then 8 after the reopening, then 20, 9, 10, 11
    // and back to 9.
    record->nativeWindow->executeScript(std::move(script), [this, alive, record, runsLeft](bool ok, std::string text) {
        // The token is tested first, because reported_ is a member and may be read only while the
        // runner lives.
        if (alive.expired() || reported_) return;
        // A script that failed without a text still needs a reason in the verdict line. Exceptions
        // inside the stages are caught in the page and arrive here as "ERROR:" texts.
        if (!ok || text.starts_with("ERROR:")) return report(false, text.empty() ? "Simulation GUI failed" : text);
        // Stage 9 gives this answer once the server is stopped and two restarts are counted. Stage
        // 11 counts a restart as it clicks stop, so the server has been started three times by
        // then: once in stage 2 and twice in stage 9.
        if (text == "passed") {
            NativeWindow *main = controller_.mainWindow();
            if (!main) return report(false, "ERROR: simulation changed the main client connection");
            // The page of the simulation window cannot see the main client, so the last condition
            // is asked of the main window, and the verdict waits for that answer.
            main->executeScript(kMainConnectionCheck, [this, alive](bool checked, std::string answer) {
                if (alive.expired() || reported_) return;
                report(checked && answer == "independent",
                       "Simulation controls work while the main client stays disconnected, including speed, "
                       "actuators, close/reopen and two restarts: " +
                           answer);
            });
            return;
        }
        // Stage 12 moves the page on to 13 before it answers, so this request comes once and the
        // next run already checks the small layout.
        if (text == "resize-compact") {
            // Captures by value, since with a screenshot it is called from the snapshot's
            // completion, after this function has returned.
            auto resize = [this, record, runsLeft] {
                if (record->nativeWindow) record->nativeWindow->resizeClient(kCompactWidth, kCompactHeight);
                // Scheduled without looking at the count, so a run can start with -1; the timeout
                // tests use <= 0 and still stop it. The same holds after the reopening.
                later(&SelfTestRunner::runSimulationProbe, runsLeft - 1, kResizeSettleMs);
            };
            // With a screenshot folder, the running view is pictured before it is made small.
            const char *folder = std::getenv("ZENK_ORVEL_SELF_TEST_SCREENSHOTS");
            if (!folder || !*folder || !record->nativeWindow) return resize();
            std::error_code ignored;
            // A folder that cannot be created does not fail the test; the error is dropped and the
            // run goes on.
            std::filesystem::create_directories(folder, ignored);
            const std::string path = (std::filesystem::path(folder) / "web-simulation.png").string();
            record->nativeWindow->snapshotPng(path, [alive, resize](bool ok, std::string written) {
                if (alive.expired()) return;
                if (ok) std::fprintf(stderr, "screenshot: %s\n", written.c_str());
                // Called whether or not the picture was written, because the next probe run is
                // scheduled in there.
                resize();
            });
            return;
        }
        // The page stays at stage 18 while it is closed; simulationReopenCheck moves it to 8 and
        // resumes the polling, so no run is scheduled here.
        if (text == "reopen") {
            if (record->nativeWindow) record->nativeWindow->close();
            host_.postDelayed(kReopenDelayMs, [this, alive, record, runsLeft] {
                if (!alive.expired()) simulationReopenCheck(runsLeft, record);
            });
            return;
        }
        // Reached by "waiting", and equally by an answer that none of the branches above knows.
        if (runsLeft <= 0) return simulationTimeoutReport();
        later(&SelfTestRunner::runSimulationProbe, runsLeft - 1);
    });
}

// Checks that closing the window left the server running, then that opening it again brings back
// the same record, and hands over to the probe at stage 8, where the page must still show the port
// and the speed.
void SelfTestRunner::simulationReopenCheck(int runsLeft, const std::shared_ptr<Window> &record) {
    if (reported_) return;
    // The state is read from the process held by the primary's controller and not from the page,
    // whose window should be closed at this moment.
    const SimulationServerProcess *process = primary().controller_.simulationProcess();
    std::string status;
    if (process) {
        const json::Document state(process->stateJson());
        state.root().member("status").getString(status);
    }
    // Without a process the status is still empty, so that case fails here too.
    if (!record->closed || status != "running") return report(false, "Closing controls changed the running server");
    controller_.openSimulationWindow();
    // Reuse means the same record object, no longer marked closed and with a native window again;
    // a new record for the slot fails even if it works.
    if (controller_.window(kSimulation) != record || record->closed || !record->nativeWindow)
        return report(false, "Simulation window was not reused");
    // Has to come before the next probe: a page still at 18 would ask for the reopening again, and
    // a freshly loaded one would begin at 0.
    record->nativeWindow->executeScript("window.__zenkSimulationStage=8", {});
    runSimulationProbe(runsLeft - 1);
}

// Collects what is known before the failure is reported, since a failing report ends the process
// at once. Log lines and server state are written directly; the texts of the two windows come from
// scripts, one after the other, and the verdict is given in the last completion.
void SelfTestRunner::simulationTimeoutReport() {
    const auto &history = controller_.sharedState().logHistory();
    // The comparison keeps the unsigned subtraction from wrapping: 45 lines start at 15, while 12
    // lines start at 0.
    const std::size_t first = history.size() > kReportLogLines ? history.size() - kReportLogLines : 0;
    for (std::size_t i = first; i < history.size(); ++i)
        std::fprintf(stderr, "ZENK_SIMULATION_CLIENT_LOG %s\n", history[i].c_str());
    const SimulationServerProcess *process = primary().controller_.simulationProcess();
    const std::string state = process ? process->stateJson() : std::string();
    std::fprintf(stderr, "ZENK_SIMULATION_FINAL_STATE %s\n", state.c_str());
    std::weak_ptr<int> alive = lifetimeToken_;
    const std::shared_ptr<Window> record = controller_.window(kSimulation);
    // Takes the simulation window's text, or an empty one, and adds the main window's. It can run
    // long after this function has returned, hence its own copy of the token.
    auto finish = [this, alive](std::string simulationText) {
        if (alive.expired() || reported_) return;
        NativeWindow *main = controller_.mainWindow();
        if (!main) return report(false, "Simulation GUI timed out: " + simulationText);
        // The success flag is ignored here and in the script below: whatever text came back goes
        // into the verdict.
        main->executeScript(
            "document.body.innerText.slice(0,5000)", [this, alive, simulationText](bool, std::string mainText) {
                if (alive.expired() || reported_) return;
                report(false, "Simulation GUI timed out: " + simulationText + " Main window: " + mainText +
                                  " Workspace: " + controller_.sharedState().simulationWorkspaceState());
            });
    };
    if (!record || !record->nativeWindow) return finish("");
    // JSON.stringify leaves out undefined values, so a result without "restarts" means that stage
    // 11 was not reached in this page. The text is cut to its last 10000 characters.
    record->nativeWindow->executeScript("JSON.stringify({stage:window.__zenkSimulationStage,restarts:window.__"
                                        "zenkSimulationRestarts,text:document.body.innerText.slice(-10000)})",
                                        [finish](bool, std::string text) { finish(std::move(text)); });
}

} // namespace zenk::orvel
