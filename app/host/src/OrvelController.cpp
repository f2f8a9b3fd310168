// One workbench: windows and views, bridge sessions, page channels and push, routing, actions, self-test.
#include <zenk/orvel/host/OrvelController.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/PageChannels.hpp>
#include <zenk/orvel/host/StartupLog.hpp>
#include <zenk/orvel/host/UpdateNotice.hpp>

#include "SelfTestProbes.hpp"

#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/messages/BridgeMessages.hpp"
#include "zenk/orvel/session/BridgeSession.hpp"
#include "zenk/orvel/simulation/SimulationServerProcess.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/messages/PageScripts.hpp"
#include "zenk/orvel/session/SessionCommands.hpp"
#include "zenk/orvel/graph/GraphRouting.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zenk::orvel {
namespace {

constexpr std::string_view kViews[OrvelController::kSlotCount] = {"main", "datachange",     "event-history",
                                                                  "log",  "node-shortcuts", "simulation"};
// Where windows are visited in turn: main, data change, log, event history, node shortcuts, simulation.
constexpr OrvelController::Slot kVisitOrder[] = {OrvelController::kMain,          OrvelController::kDataChange,
                                                 OrvelController::kLog,           OrvelController::kEventHistory,
                                                 OrvelController::kNodeShortcuts, OrvelController::kSimulation};
constexpr const char *kGraphExportScript = "Object.defineProperty(window,'zenkGraphExportAvailable',{value:true});";
constexpr const char *kMountProbe =
    "JSON.stringify({mounted:Boolean(document.querySelector('[data-zenk-workbench]'))||"
    "document.documentElement.dataset.zenkMounted==='true',bridge:typeof window.zenkBridge,"
    "children:document.body.children.length,readyState:document.readyState})";
constexpr const char *kRetryEndpointCommand =
    R"({"kind":"command","payload":{"handle":900001,"command":"setClientConfiguration","params":)"
    R"({"jsonConfig":"{\"endpointUrl\":\"opc.tcp://127.0.0.1:1\"}"}}})";
constexpr const char *kRetryConnectCommand =
    R"({"kind":"command","payload":{"handle":900002,"command":"connect","params":{}}})";
constexpr const char *kWindowsVerdict = "independent main windows, retry isolation, close-one and reopen verified";
constexpr const char *kLogHistoryCleared = R"({"kind":"notification","payload":[{"type":"logHistoryCleared"}]})";

std::string environmentValue(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

bool traceWindowActions() {
    static const bool trace = std::getenv("ZENK_ORVEL_TRACE_WINDOW") != nullptr; // read once per process
    return trace;
}

// Parses an unsigned decimal as strtoull does (leading space and sign allowed), the whole text consumed.
bool parseUnsignedWhole(const std::string &text, std::uint64_t &out) {
    if (text.empty()) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
    out = value;
    return true;
}

// "x:y" as two 32-bit decimal integers (strtol style), nothing after the second.
bool parsePoint(const std::string &text, int &x, int &y) {
    errno = 0;
    char *end = nullptr;
    const long first = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ':' || errno == ERANGE) return false;
    const char *second = end + 1;
    const long other = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno == ERANGE) return false;
    if (first < INT32_MIN || first > INT32_MAX || other < INT32_MIN || other > INT32_MAX) return false;
    x = static_cast<int>(first);
    y = static_cast<int>(other);
    return true;
}

std::string formatFixed(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : "0.000000";
}

} // namespace

// Window records: forward only while linked to a controller.

void OrvelController::Window::onWebMessage(std::string_view text) {
    if (controller) controller->handleWebMessage(*this, std::string(text));
}
void OrvelController::Window::onWebViewLoaded() {
    if (controller) controller->handleWebViewLoaded(*this);
}
void OrvelController::Window::onLoadFailed(std::string_view text) {
    if (controller) controller->handleLoadFailed(*this, text);
}
void OrvelController::Window::onWindowClosed() {
    if (controller) controller->handleWindowClosed(*this);
}

// Construction and teardown.

OrvelController::OrvelController(PlatformHost &host, OrvelController *parent, ControllerStores stores)
    : host_(host), primary_(parent ? parent : this), selfTestMode_(environmentValue("ZENK_ORVEL_SELF_TEST")) {
    if (parent) {
        profileStore_ = parent->profileStore_;
        settingsStore_ = parent->settingsStore_;
    } else {
        profileStore_ = stores.profiles ? std::move(stores.profiles)
                                        : std::make_shared<ConnectionProfileStore>(
                                              nativePasswordStore(), connectionsFilePath(), legacyProfilesPath());
        settingsStore_ =
            stores.settings ? std::move(stores.settings) : std::make_shared<SettingsStore>(settingsFilePath());
    }
    // No page of a self-test run is told that it is the primary start.
    if (!selfTestMode_.empty()) settingsStore_->primaryClaimed = true;
}

OrvelController::~OrvelController() {
    lifetimeToken_.reset();
    if (simulationSession_) simulationSession_->shutdown();
    simulationSession_.reset();
    simulationProcess_.reset(); // stops the child and joins its supervisor before the host may go
    if (mainSession_) mainSession_->shutdown();
    mainSession_.reset();
    graphRouting_.reset();
    for (auto &slot : slots_)
        if (slot) slot->controller = nullptr;
    for (auto &slot : slots_) slot.reset();
}

NativeWindow *OrvelController::mainWindow() const {
    return slots_[kMain] ? slots_[kMain]->nativeWindow.get() : nullptr;
}

std::unique_ptr<BridgeSession> OrvelController::makeSession(bool simulation) {
    auto post = [this](std::function<void()> task) { host_.post(std::move(task)); };
    auto postDelayed = [this](std::chrono::milliseconds delay, std::function<void()> task) {
        host_.postDelayed(delay.count(), std::move(task));
    };
    BridgeSession::Sender sender;
    std::shared_ptr<ConnectionProfileStore> profiles = profileStore_;
    if (simulation) {
        sender = [this](const std::string &text) { routeSimulationOutput(text); };
        profiles = std::make_shared<ConnectionProfileStore>(nativePasswordStore(), "", "");
    } else {
        sender = [this](const std::string &text) { routeNotifications(text); };
    }
    // The Linux host leaves the client configuration as the session makes it.
    return std::make_unique<BridgeSession>(std::move(sender), std::move(post), nullptr, std::move(profiles),
                                           settingsStore_, std::move(postDelayed));
}

void OrvelController::start() {
    logStartupPhase("event-loop-started");
    try {
        slots_[kMain] = openWindow("main");
        submitWebApplication(slots_[kMain]);
        mainSession_ = makeSession(false);
        auto chooseFolder = [this](const std::string &title, std::function<void(std::string)> done) {
            const std::shared_ptr<Window> &main = slots_[kMain];
            if (!main || main->closed || !main->nativeWindow) return done("");
            main->nativeWindow->chooseFolder(title, std::move(done));
        };
        mainSession_->session().commands().setFolderPicker(chooseFolder);
        mainSession_->session().commands().setExportCallbacks(
            chooseFolder, [this](const std::string &path) { host_.openFolder(path); });
        if (primary_ == this) {
            host_.setTickHandler([this] { return tick(); });
            host_.setTickDescriptors([this] { return tickDescriptors(); });
        }
    } catch (const std::exception &e) {
        if (!selfTestMode_.empty()) return reportSelfTest(false, e.what());
        host_.showError(nullptr, "Unable to start Zenk\\Orvel", e.what());
        host_.quit();
    }
}

void OrvelController::openIndependentWindow() {
    OrvelController &primary = primaryController();
    primary.independent_.push_back(std::make_unique<OrvelController>(primary.host_, &primary));
    primary.independent_.back()->start();
}

template <typename Visit>
void OrvelController::forEachController(Visit visit) {
    OrvelController &primary = primaryController();
    visit(primary);
    for (auto &other : primary.independent_) visit(*other);
}

bool OrvelController::hasOpenMainWindow() const {
    auto open = [](const OrvelController &c) { return c.slots_[kMain] && !c.slots_[kMain]->closed; };
    if (open(*primary_)) return true;
    for (const auto &other : primary_->independent_)
        if (open(*other)) return true;
    return false;
}

void OrvelController::handleWindowClosed(Window &window) {
    window.closed = true;
    if (window.detached) {
        if (window.view == "event-history" && slots_[kMain])
            pushToPage(*slots_[kMain], kEventWorkspaceReceiver, R"({"kind":"action","payload":{"type":"suspend"}})");
        return;
    }
    if (mainSession_) mainSession_->shutdown();
    if (simulationSession_) simulationSession_->shutdown();
    for (auto &slot : slots_) {
        if (!slot) continue;
        if (slot->detached && !slot->closed && slot->nativeWindow) slot->nativeWindow->close();
        slot->closed = true;
        slot->controller = nullptr;
    }
    std::weak_ptr<int> alive = lifetimeToken_;
    host_.post([this, alive] {
        if (!alive.expired()) releaseWindows();
    });
    if (!primaryController().hasOpenMainWindow()) host_.quit();
}

void OrvelController::releaseWindows() {
    graphRouting_.reset();
    for (auto &slot : slots_)
        if (slot) slot->nativeWindow.reset();
}

// Windows and views.

std::shared_ptr<OrvelController::Window> OrvelController::openWindow(std::string_view view) {
    auto window = std::make_shared<Window>();
    window->controller = this;
    window->view = std::string(view);
    window->detached = view != "main";
    WindowSpec spec;
    spec.view = window->view;
    spec.title = std::string(viewTitle(view));
    if (window->detached) {
        spec.width = 960;
        spec.height = 620;
        spec.minWidth = 680;
        spec.minHeight = 420;
    }
    spec.hideOnClose = window->detached;
    spec.detached = window->detached;
    const std::string viewId(view);
    spec.startupScripts = {kGraphExportScript, hostShimScript(), makeNativeArtScript("{}"),
                           makeBootstrapScript(allocateBridgeHandleBase(), viewId.c_str(), kPlatformName)};
    window->nativeWindow = host_.createWindow(spec, *window);
    logStartupPhase(window->detached ? "detached-window-created" : "native-window-created");
    return window;
}

void OrvelController::submitWebApplication(const std::shared_ptr<Window> &window) {
    window->nativeWindow->loadApplication();
    logStartupPhase(window->detached ? "detached-web-submitted" : "web-application-submitted");
    std::weak_ptr<Window> weak = window;
    host_.postDelayed(kFrameFallbackMs, [weak] {
        if (auto w = weak.lock(); w && w->controller) w->controller->showFrame(*w, "frame-shown-fallback");
    });
}

void OrvelController::showFrame(Window &window, std::string_view reason) {
    if (window.frameShown || !window.nativeWindow) return;
    window.frameShown = true;
    window.nativeWindow->show();
    logStartupPhase(reason);
}

void OrvelController::handleWebViewLoaded(Window &window) {
    logStartupPhase(window.detached ? "detached-webview-loaded" : "webview-loaded");
    showFrame(window, "frame-shown-first-load");
    std::weak_ptr<Window> weak = window.weak_from_this();
    host_.postDelayed(kMountProbeDelayMs, [weak] {
        if (auto w = weak.lock(); w && w->controller) w->controller->probeMount(*w);
    });
}

void OrvelController::probeMount(Window &window) {
    if (window.mounted || !window.nativeWindow) return;
    std::weak_ptr<Window> weak = window.weak_from_this();
    window.nativeWindow->executeScript(kMountProbe, [weak](bool ok, std::string text) {
        auto w = weak.lock();
        if (!w || !w->controller) return;
        OrvelController &c = *w->controller;
        if (ok && text.find("\"mounted\":true") != std::string::npos) return c.handleFrontendMounted(*w);
        const std::string message = text.empty() ? "The embedded application did not mount" : text;
        if (!c.selfTestMode_.empty()) return c.reportSelfTest(false, message);
        c.host_.showError(w->nativeWindow.get(), "The embedded application did not start", message);
    });
}

void OrvelController::handleLoadFailed(Window &window, std::string_view text) {
    if (!selfTestMode_.empty()) return reportSelfTest(false, text);
    host_.showError(window.nativeWindow.get(), "Unable to load Zenk\\Orvel", text);
}

void OrvelController::handleFrontendMounted(Window &window) {
    if (window.mounted) return;
    window.mounted = true;
    offerUpdateRelease(window);
    logStartupPhase(window.detached ? "detached-react-mounted" : "react-mounted");
    showFrame(window, "frame-shown-react-mounted");
    if (window.view == "log" || window.view == "main") sendLogHistory(window);
    if (!selfTestMode_.empty()) selfTestOnMount(window);
}

void OrvelController::reopenDetached(Slot slot, bool reloadWhenClosed) {
    const std::shared_ptr<Window> &existing = slots_[slot];
    if (!existing) {
        slots_[slot] = openWindow(kViews[slot]);
        if (slot == kSimulation) {
            simulationSession_ = makeSession(true);
            wireSimulation(*simulationSession_);
        }
        submitWebApplication(slots_[slot]);
        return;
    }
    if (!existing->nativeWindow) return;
    if (reloadWhenClosed && existing->closed) {
        existing->closed = false;
        existing->mounted = false;
        submitWebApplication(existing);
    }
    existing->closed = false;
    existing->nativeWindow->focus();
}

void OrvelController::openDataChangeWindow() {
    const bool existed = slots_[kDataChange] != nullptr;
    reopenDetached(kDataChange, false);
    if (existed && !sharedState_.monitoringWorkspaceState().empty())
        pushToPage(*slots_[kDataChange], kWorkspaceReceiver, sharedState_.monitoringWorkspaceState());
}
void OrvelController::openEventHistoryWindow() { reopenDetached(kEventHistory, true); }
void OrvelController::openLogWindow() { reopenDetached(kLog, true); }
void OrvelController::openNodeShortcutsWindow() { reopenDetached(kNodeShortcuts, true); }
// The simulation window's commands start, stop and report the child; its state changes reach the page from
// the UI thread, while this controller lives.
void OrvelController::wireSimulation(BridgeSession &session) {
    if (!simulationProcess_) {
        std::weak_ptr<int> alive = lifetimeToken_;
        simulationProcess_ = std::make_unique<SimulationServerProcess>([this, alive] {
            host_.post([this, alive] {
                if (alive.expired() || !simulationSession_) return;
                simulationSession_->session().commands().publishSimulationState();
            });
        });
    }
    session.setSimulationCallbacks(
        [this] { return simulationProcess_->stateJson(); },
        [this](const SimulationSettings &settings) { return simulationProcess_->start(settings); },
        [this] { simulationProcess_->stop(); });
}

void OrvelController::openSimulationWindow() { reopenDetached(kSimulation, false); }

// Page channels and push.

void OrvelController::handleWebMessage(Window &sender, std::string text) {
    PageMessage message;
    if (!admitPageMessage(text, message)) return;
    dispatchChannel(sender, message.channel, std::move(message.message));
}

void OrvelController::dispatchChannel(Window &sender, const std::string &channel, std::string message) {
    if (divertedTo_ && sender.nativeWindow && (channel == "zenkNative" || channel == "zenkWorkspaceNative")) {
        divertedTo_->onPageMessage(*sender.nativeWindow, sender.view, channel, message);
        if (channel == "zenkNative") return;
    }
    if (channel == "zenkNative") {
        BridgeSession *session = sender.view == "simulation" ? simulationSession_.get() : mainSession_.get();
        if (!session) return;
        try {
            session->receiveWebMessage(message);
        } catch (const std::exception &e) {
            // One bad command never ends the process; the session answers what it can.
            std::fprintf(stderr, "Zenk\\Orvel: a page message failed: %s\n", e.what());
        }
        host_.requestTicks();
    } else if (channel == "zenkWindow") {
        handleWindowAction(sender, message);
    } else if (channel == "zenkWorkspaceNative") {
        relayWorkspaceMessage(sender, message);
    } else if (channel == "zenkGraphRouting") {
        routeGraphMessage(sender, message);
    } else if (channel == "zenkDiagnostics") {
        handleDiagnostics(sender, message);
    }
}

bool OrvelController::canReceive(const Window &window) const {
    return window.nativeWindow && (!window.closed || window.view == "simulation");
}

void OrvelController::pushToPage(Window &target, std::string_view receiver, std::string_view text) {
    if (!canReceive(target)) return;
    target.nativeWindow->executeScript(makePushScript(receiver, text), {});
}

bool OrvelController::tick() {
    bool more = false;
    forEachController([&more](OrvelController &c) {
        if (!c.slots_[kMain] || c.slots_[kMain]->closed || !c.mainSession_) return;
        c.mainSession_->poll();
        more = c.mainSession_->hasPendingWork() || more;
        if (c.simulationSession_) {
            c.simulationSession_->poll();
            more = c.simulationSession_->hasPendingWork() || more;
        }
    });
    return more;
}

std::vector<int> OrvelController::tickDescriptors() {
    std::vector<int> fds;
    forEachController([&fds](OrvelController &c) {
        if (!c.slots_[kMain] || c.slots_[kMain]->closed || !c.mainSession_) return;
        c.mainSession_->appendPollDescriptors(fds);
        if (c.simulationSession_) c.simulationSession_->appendPollDescriptors(fds);
    });
    return fds;
}

void OrvelController::routeGraphMessage(Window &sender, const std::string &message) {
    if (sender.detached) return;
    if (!graphRouting_) {
        std::weak_ptr<Window> main = slots_[kMain];
        PlatformHost *host = &host_;
        graphRouting_ = std::make_unique<GraphRoutingService>([host, main](std::string result) {
            host->post([main, script = makeGraphRoutingScript(result)]() mutable {
                if (auto w = main.lock(); w && w->nativeWindow) w->nativeWindow->executeScript(std::move(script), {});
            });
        });
    }
    if (message == "cancel")
        graphRouting_->cancel();
    else
        graphRouting_->post(message);
}

// Routing of session output.

void OrvelController::routeNotifications(const std::string &text) {
    const NotificationParts parts = splitNotificationMessage(text);
    if (!parts.isNotification) {
        for (Slot slot : kVisitOrder)
            if (slot != kSimulation && slots_[slot]) pushToPage(*slots_[slot], kNativeReceiver, text);
        return;
    }
    propagateToOtherControllers(parts);
    sharedState_.appendLogEntries(parts.logItems);
    if (!parts.settingsItems.empty()) {
        const std::string settings = makeNotificationMessage(parts.settingsItems);
        for (Slot slot : kVisitOrder)
            if (slots_[slot]) pushToPage(*slots_[slot], kNativeReceiver, settings);
    }
    if (!parts.generalItems.empty() && slots_[kMain])
        pushToPage(*slots_[kMain], kNativeReceiver, makeNotificationMessage(parts.generalItems));
    if (!parts.dataChangeItems.empty() && slots_[kDataChange] && !slots_[kDataChange]->closed)
        pushToPage(*slots_[kDataChange], kNativeReceiver, makeNotificationMessage(parts.dataChangeItems));
    if (!parts.logItems.empty()) {
        const std::string logs = makeNotificationMessage(parts.logItems);
        for (Slot slot : {kMain, kLog})
            if (slots_[slot] && slots_[slot]->mounted && !slots_[slot]->closed)
                pushToPage(*slots_[slot], kNativeReceiver, logs);
    }
}

void OrvelController::propagateToOtherControllers(const NotificationParts &parts) {
    if (parts.settingsItems.empty() && parts.profileItems.empty()) return;
    forEachController([this, &parts](OrvelController &target) {
        if (&target == this || !target.slots_[kMain] || target.slots_[kMain]->closed || !target.mainSession_) return;
        if (!parts.settingsItems.empty()) {
            for (Slot slot : kVisitOrder) {
                if (!target.slots_[slot] || !target.canReceive(*target.slots_[slot])) continue;
                const std::string item = R"({"type":"applicationSettings","settings":)" +
                                         target.mainSession_->session().applicationSettingsJson() + "}";
                target.pushToPage(*target.slots_[slot], kNativeReceiver, makeNotificationMessage({item}));
            }
        }
        if (!parts.profileItems.empty())
            target.pushToPage(*target.slots_[kMain], kNativeReceiver, makeNotificationMessage(parts.profileItems));
    });
}

void OrvelController::routeSimulationOutput(const std::string &text) {
    const std::shared_ptr<Window> &simulation = slots_[kSimulation];
    if (!simulation || !simulation->nativeWindow) return;
    pushToPage(*simulation, kNativeReceiver, text);
    const NotificationParts split = splitNotificationMessage(text);
    if (split.settingsItems.empty()) return;
    NotificationParts settingsOnly;
    settingsOnly.isNotification = true;
    settingsOnly.settingsItems = split.settingsItems;
    propagateToOtherControllers(settingsOnly);
    const std::string settings = makeNotificationMessage(split.settingsItems);
    for (Slot slot : kVisitOrder)
        if (slot != kSimulation && slots_[slot] && slots_[slot]->nativeWindow && !slots_[slot]->closed)
            pushToPage(*slots_[slot], kNativeReceiver, settings);
}

void OrvelController::sendLogHistory(Window &target) {
    const auto &history = sharedState_.logHistory();
    for (std::size_t first = 0; first < history.size(); first += kLogReplayChunk) {
        const std::size_t last = std::min(history.size(), first + kLogReplayChunk);
        std::string message = R"({"kind":"notification","payload":[)";
        for (std::size_t i = first; i < last; ++i) {
            if (i != first) message += ',';
            message += history[i];
        }
        message += "]}";
        pushToPage(target, kNativeReceiver, message);
    }
}

void OrvelController::pushToMainWorkspace(const std::string &text) {
    if (slots_[kMain]) pushToPage(*slots_[kMain], kWorkspaceReceiver, text);
}

void OrvelController::relayWorkspaceMessage(Window &sender, const std::string &text) {
    const json::Document document(text);
    const json::Value root = document.root();
    std::string kind;
    if (!root.isObject() || !root.member("kind").getString(kind)) return;
    std::string workspace;
    if (!root.member("workspace").getString(workspace)) workspace.clear();
    const bool fromMain = !sender.detached;
    auto pushIfOpen = [this, &text](Slot slot, std::string_view receiver) {
        if (slots_[slot] && !slots_[slot]->closed) pushToPage(*slots_[slot], receiver, text);
    };

    if (workspace == "simulation") {
        if (sender.view == "simulation") {
            if (kind == "requestState" && !simulationWorkspaceState_.empty())
                pushToPage(sender, kSimulationWorkspaceReceiver, simulationWorkspaceState_);
        } else if (fromMain && kind == "state") {
            simulationWorkspaceState_ = text;
            if (slots_[kSimulation] && slots_[kSimulation]->nativeWindow)
                pushToPage(*slots_[kSimulation], kSimulationWorkspaceReceiver, text);
        }
        return;
    }
    if (workspace == "nodeShortcuts") {
        if (sender.view == "node-shortcuts") {
            if (kind == "requestState" && !sharedState_.shortcutsWorkspaceState().empty())
                pushToPage(sender, kShortcutsWorkspaceReceiver, sharedState_.shortcutsWorkspaceState());
            else if (kind == "action" && slots_[kMain])
                pushToPage(*slots_[kMain], kShortcutsWorkspaceReceiver, text);
        } else if (fromMain && kind == "state") {
            sharedState_.setShortcutsWorkspaceState(text);
            pushIfOpen(kNodeShortcuts, kShortcutsWorkspaceReceiver);
        }
        return;
    }
    if (workspace == "eventHistory") {
        if (sender.view == "event-history" && kind == "action" && slots_[kMain])
            pushToPage(*slots_[kMain], kEventWorkspaceReceiver, text);
        else if (fromMain && kind == "state")
            pushIfOpen(kEventHistory, kEventWorkspaceReceiver);
        return;
    }
    if (sender.detached && kind == "requestState") {
        if (!sharedState_.monitoringWorkspaceState().empty())
            pushToPage(sender, kWorkspaceReceiver, sharedState_.monitoringWorkspaceState());
    } else if (sender.detached && kind == "action") {
        pushToMainWorkspace(text);
    } else if (fromMain && kind == "state") {
        sharedState_.setMonitoringWorkspaceState(text);
        pushIfOpen(kDataChange, kWorkspaceReceiver);
    }
}

// Window actions.

void OrvelController::handleWindowAction(Window &sender, const std::string &action) {
    if (selfTestMode_ == "script" && action.starts_with("self-test-delay:")) {
        const json::Document document(action.substr(16));
        double id = 0;
        double ms = 0;
        if (document.root().member("id").getNumber(id) && document.root().member("milliseconds").getNumber(ms) &&
            ms >= 0 && ms <= static_cast<double>(kMaxSelfTestDelayMs)) {
            std::weak_ptr<Window> weak = sender.weak_from_this();
            host_.postDelayed(static_cast<std::int64_t>(ms), [weak, id] {
                auto w = weak.lock();
                if (!w || !w->nativeWindow) return;
                w->nativeWindow->executeScript(
                    "window.dispatchEvent(new CustomEvent('zenk-self-test-tick',{detail:" + formatFixed(id) + "}))",
                    {});
            });
        }
        return;
    }
    if (selfTestMode_ == "script" && action.starts_with("self-test-wheel:")) {
        const json::Document document(action.substr(16));
        const json::Value root = document.root();
        double x = 0, y = 0, dx = 0, dy = 0, phase = 0;
        if (sender.nativeWindow && root.member("x").getNumber(x) && root.member("y").getNumber(y) &&
            root.member("dx").getNumber(dx) && root.member("dy").getNumber(dy) && root.member("phase").getNumber(phase))
            (void)sender.nativeWindow->simulateWheel(x, y, dx, dy, static_cast<int>(phase));
        return;
    }
    if (traceWindowActions() && !action.starts_with("binary-clipboard:") && !action.starts_with("clipboard:") &&
        !action.starts_with("export-graph:") && !action.starts_with("export-log-csv:"))
        std::fprintf(stderr, "ZENK_WINDOW view=%s message=%s\n", sender.view.c_str(), action.c_str());

    auto parameter = [&action](std::string_view prefix) { return action.substr(prefix.size()); };
    NativeWindow *own = sender.nativeWindow.get();
    if (action == "focus-main") {
        if (slots_[kMain] && slots_[kMain]->nativeWindow) slots_[kMain]->nativeWindow->focus();
    } else if (action.starts_with("application-update:")) {
        if (sender.view == "main" && action.size() <= kMaxUpdateActionBytes)
            relayUpdateNotice(parameter("application-update:"));
    } else if (action.starts_with("binary-clipboard:")) {
        handleBinaryClipboard(sender, parameter("binary-clipboard:"));
    } else if (action == "new-window") {
        primaryController().openIndependentWindow();
    } else if (action == "about") {
        host_.showAbout(mainWindow());
    } else if (action.starts_with("export-graph:")) {
        if (own) own->exportGraph(parameter("export-graph:"));
    } else if (action.starts_with("export-log-csv:")) {
        if (own) own->exportLogCsv(parameter("export-log-csv:"));
    } else if (action == "open-datachange") {
        openDataChangeWindow();
    } else if (action == "open-event-history") {
        openEventHistoryWindow();
    } else if (action == "open-node-shortcuts") {
        openNodeShortcutsWindow();
    } else if (action == "open-simulation") {
        openSimulationWindow();
    } else if (action == "open-log") {
        openLogWindow();
    } else if (action.starts_with("application-error:")) {
        std::string text = parameter("application-error:");
        if (!text.empty() && mainSession_) mainSession_->logApplicationError(std::move(text));
    } else if (action == "clear-log-history") {
        sharedState_.clearLogHistory();
        for (Slot slot : {kMain, kLog})
            if (slots_[slot] && slots_[slot]->mounted && !slots_[slot]->closed)
                pushToPage(*slots_[slot], kNativeReceiver, kLogHistoryCleared);
    } else if (action.starts_with("log-history-limit:")) {
        std::uint64_t limit = 0;
        if (parseUnsignedWhole(parameter("log-history-limit:"), limit) && limit >= kMinLogHistoryLimit &&
            limit <= kMaxLogHistoryLimit)
            sharedState_.setLogHistoryLimit(limit);
    } else if (action == "minimize") {
        if (own) own->minimize();
    } else if (action == "toggle-maximize") {
        if (own) own->toggleMaximize();
    } else if (action == "close") {
        if (own) own->close();
    } else if (action.starts_with("clipboard:")) {
        std::string text;
        if (base64Decode(parameter("clipboard:"), text)) host_.writeClipboardText(text);
    } else if (action.starts_with("drag-start:")) {
        int x = 0;
        int y = 0;
        if (own && parsePoint(parameter("drag-start:"), x, y)) own->beginMove(x, y);
    }
    // "pin-to-taskbar" has no Linux counterpart.
}

void OrvelController::relayUpdateNotice(const std::string &notice) {
    if (primary_ != this) return primary_->relayUpdateNotice(notice);
    std::optional<std::string> release = makeReleaseText(notice);
    if (!release || *release == updateNotice_) return;
    updateNotice_ = std::move(*release);
    forEachController([](OrvelController &c) {
        if (c.slots_[kMain]) c.offerUpdateRelease(*c.slots_[kMain]);
    });
}

void OrvelController::offerUpdateRelease(Window &window) {
    const std::string &release = primary_->updateNotice_;
    if (release.empty() || window.closed || !window.mounted || window.view != "main") return;
    pushToPage(window, kUpdateReleaseReceiver, release);
}

void OrvelController::handleBinaryClipboard(Window &sender, const std::string &request) {
    const json::Document document(request);
    const json::Value root = document.root();
    std::string id;
    std::string kind;
    if (!root.member("id").getString(id) || id.size() > kMaxClipboardIdBytes || !root.member("action").getString(kind))
        return;
    std::weak_ptr<Window> weak = sender.weak_from_this();
    if (kind == "read") {
        std::weak_ptr<int> alive = lifetimeToken_;
        host_.readClipboardBinary([this, alive, weak, id](bool ok, std::string bytes) {
            if (!alive.expired()) replyBinaryClipboard(weak, id, ok, bytes);
        });
        return;
    }
    bool success = false;
    std::string base64;
    std::string bytes;
    if ((kind == "write" || kind == "writeText") && root.member("base64").getString(base64) &&
        base64.size() <= kMaxClipboardBase64 && base64Decode(base64, bytes)) {
        if (kind == "writeText" && bytes.size() <= kMaxClipboardText) {
            host_.writeClipboardText(bytes);
            success = true;
        } else if (kind == "write" && bytes.size() <= kMaxClipboardBinary) {
            success = host_.writeClipboardBinary(bytes);
        }
    }
    replyBinaryClipboard(weak, id, success, {});
}

void OrvelController::replyBinaryClipboard(const std::weak_ptr<Window> &window, const std::string &id, bool success,
                                           const std::string &bytes) {
    auto w = window.lock();
    if (!w || !w->controller || w->closed) return;
    const std::string reply = "{\"id\":" + json::quote(id) + ",\"success\":" + (success ? "true" : "false") +
                              ",\"base64\":" + json::quote(base64Encode(bytes)) + "}";
    pushToPage(*w, kBinaryClipboardReceiver, reply);
}

// Diagnostics and the self-test.

void OrvelController::handleDiagnostics(Window &sender, const std::string &message) {
    const json::Document document(message);
    const json::Value root = document.root();
    std::string kind;
    if (root.isObject() && root.member("kind").getString(kind) && kind == "startupTiming") {
        std::fprintf(stderr, "ZENK_STARTUP browser=%s native_elapsed_ms=%lld\n", message.c_str(),
                     static_cast<long long>(elapsedSinceStartMs()));
        std::string phase;
        if (root.member("payload").member("phase").getString(phase) && phase == "mounted")
            handleFrontendMounted(sender);
        return;
    }
    std::fprintf(stderr, "Zenk\\Orvel frontend error: %s\n", message.c_str());
    if (!selfTestMode_.empty()) return reportSelfTest(false, message);
    host_.showError(sender.nativeWindow.get(), "Zenk\\Orvel JavaScript error", message);
}

void OrvelController::runSelfTestScript(bool load, int runsLeft) {
    NativeWindow *main = mainWindow();
    if (selfTestReported_ || !main) return;
    std::string script = "window.__zenkSelfTestResult || 'running'";
    if (load) {
        std::ifstream file(environmentValue("ZENK_ORVEL_SELF_TEST_SCRIPT"), std::ios::binary);
        if (!file) return reportSelfTest(false, "Missing UI test script");
        script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(std::move(script), [this, alive, runsLeft](bool ok, std::string text) {
        if (alive.expired() || selfTestReported_) return;
        if (!ok) return reportSelfTest(false, text);
        if (text.starts_with("PASS:")) return reportSelfTest(true, text);
        if (text.starts_with("FAIL:")) return reportSelfTest(false, text);
        if (runsLeft <= 0) return reportSelfTest(false, "UI script timed out");
        if (text.starts_with("SHOT:")) return takeSelfTestShot(text.substr(5), runsLeft - 1);
        host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
            if (!alive.expired()) runSelfTestScript(false, runsLeft - 1);
        });
    });
}

// A script asks for a screenshot by setting its result to "SHOT:<name>" (the main window) or
// "SHOT:<name>@<view>" (an open detached window); the picture goes to
// ZENK_ORVEL_SELF_TEST_SCREENSHOTS/<name>.png (when set), then window.__zenkSelfTestShotDone names the request.
void OrvelController::takeSelfTestShot(std::string request, int runsLeft) {
    NativeWindow *main = mainWindow();
    const std::size_t at = request.find('@');
    const std::string name = request.substr(0, at);
    const std::string view = at == std::string::npos ? "main" : request.substr(at + 1);
    const bool valid =
        !name.empty() && name.size() <= kShotNameMax &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!main) return;
    if (!valid) return reportSelfTest(false, "Bad screenshot name");
    NativeWindow *target = nullptr;
    for (const auto &slot : slots_)
        if (slot && slot->view == view && !slot->closed) target = slot->nativeWindow.get();
    if (!target) return reportSelfTest(false, "No open window shows the view " + view);
    std::weak_ptr<int> alive = lifetimeToken_;
    auto resume = [this, alive, request, runsLeft] {
        if (alive.expired() || selfTestReported_) return;
        NativeWindow *window = mainWindow();
        if (!window) return;
        window->executeScript("window.__zenkSelfTestShotDone='" + request +
                                  "';if(window.__zenkSelfTestResult==='SHOT:" + request +
                                  "')window.__zenkSelfTestResult=undefined;'ok'",
                              [this, alive, runsLeft](bool, std::string) {
                                  if (alive.expired()) return;
                                  host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
                                      if (!alive.expired()) runSelfTestScript(false, runsLeft);
                                  });
                              });
    };
    const std::string folder = environmentValue("ZENK_ORVEL_SELF_TEST_SCREENSHOTS");
    if (folder.empty()) return resume();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::string path = (std::filesystem::path(folder) / (name + ".png")).string();
    target->snapshotPng(path, [this, alive, resume](bool ok, std::string text) {
        if (alive.expired()) return;
        if (!ok) return reportSelfTest(false, text);
        std::fprintf(stderr, "screenshot: %s\n", text.c_str());
        resume();
    });
}

void OrvelController::selfTestOnMount(Window &window) {
    if (selfTestMode_ == "script") {
        if (window.view == "main") runSelfTestScript(true, kScriptPolls);
        return;
    }
    if (selfTestMode_ == "windows") return windowsSelfTestOnMount(window);
    if (selfTestMode_ == "simulation") {
        if (window.view == "main") runSimulationProbe(kSimulationProbeRuns);
        return;
    }
    // The default mode walks the main window, then every detached view in turn.
    if (window.view == "datachange") return openLogWindow();
    if (window.view == "log") return openEventHistoryWindow();
    if (window.view == "event-history") return openNodeShortcutsWindow();
    if (window.view == "node-shortcuts") {
        if (selfTestStep_++ != 0)
            return reportSelfTest(true, "all detached frontends mounted; node shortcuts closed and reopened");
        if (window.nativeWindow) window.nativeWindow->close();
        return waitForNodeShortcutsClosed(kCloseChecks);
    }
    if (window.view == "main") runToolsProbe(kToolsProbeRuns);
}

void OrvelController::windowsSelfTestOnMount(Window &window) {
    OrvelController &primary = primaryController();
    if (window.view != "main") return;
    switch (primary.selfTestStep_) {
    case 0: primary.selfTestStep_ = 1; return primary.openIndependentWindow();
    case 1: primary.selfTestStep_ = 2; return primary.beginRetryCheck();
    case 3: {
        const auto &others = primary.independent_;
        const bool passed = primary.slots_[kMain] && primary.slots_[kMain]->closed && others.size() == 2 &&
                            others[0]->slots_[kMain] && !others[0]->slots_[kMain]->closed && !window.closed;
        return primary.reportSelfTest(passed, kWindowsVerdict);
    }
    default: return;
    }
}

void OrvelController::beginRetryCheck() {
    // Both main pages record first; then the primary's session gets the two commands as if its page sent them.
    NativeWindow *main = mainWindow();
    NativeWindow *other = independent_.empty() ? nullptr : independent_.front()->mainWindow();
    if (!main || !other || !mainSession_) return reportSelfTest(false, "First window did not respond");
    std::weak_ptr<int> alive = lifetimeToken_;
    auto pending = std::make_shared<int>(2);
    auto observed = [this, alive, pending](bool ok, std::string) {
        if (alive.expired() || selfTestReported_) return;
        if (!ok) return reportSelfTest(false, "First window did not respond");
        if (--*pending != 0 || !mainSession_) return;
        mainSession_->receiveWebMessage(kRetryEndpointCommand);
        mainSession_->receiveWebMessage(kRetryConnectCommand);
        host_.requestTicks();
        runRetryProbe(kRetryProbeRuns);
    };
    main->executeScript(probes::kWindowsObserver, observed);
    other->executeScript(probes::kWindowsObserver, observed);
}

void OrvelController::runRetryProbe(int runsLeft) {
    NativeWindow *main = mainWindow();
    if (!main) return;
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(probes::kRetry, [this, alive, runsLeft](bool ok, std::string text) {
        if (alive.expired()) return;
        if (!ok) return reportSelfTest(false, "First window did not respond");
        if (text == "waiting") {
            if (runsLeft <= 0) return reportSelfTest(false, "First window did not retry");
            host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
                if (!alive.expired()) runRetryProbe(runsLeft - 1);
            });
            return;
        }
        if (text != "retrying") return reportSelfTest(false, text);
        NativeWindow *other = independent_.empty() ? nullptr : independent_.front()->mainWindow();
        if (!other) return reportSelfTest(false, "Main window isolation or layout failed: no independent window");
        other->executeScript(probes::kIsolation, [this, alive](bool ok, std::string answer) {
            if (alive.expired()) return;
            if (!ok || answer != "independent")
                return reportSelfTest(false, "Main window isolation or layout failed: " + answer);
            selfTestStep_ = 3;
            if (NativeWindow *own = mainWindow()) own->close();
            OrvelController &first = *independent_.front();
            if (first.slots_[kMain]) first.handleWindowAction(*first.slots_[kMain], "new-window");
        });
    });
}

void OrvelController::runToolsProbe(int runsLeft) {
    NativeWindow *main = mainWindow();
    if (selfTestReported_ || !main) return;
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(probes::kTools, [this, alive, runsLeft](bool ok, std::string text) {
        if (alive.expired() || selfTestReported_) return;
        if (!ok || text.starts_with("ERROR:")) return reportSelfTest(false, text);
        if (text == "passed") {
            std::fputs("ZENK_WEBVIEW_TOOLS_TEST PASS menu, tab order, retained contents, close and keyboard close\n",
                       stderr);
            return runGraphProbe(kGraphProbeRuns);
        }
        if (runsLeft <= 0) return reportSelfTest(false, "Tools navigation timed out");
        host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
            if (!alive.expired()) runToolsProbe(runsLeft - 1);
        });
    });
}

void OrvelController::runGraphProbe(int runsLeft) {
    NativeWindow *main = mainWindow();
    if (selfTestReported_ || !main) return;
    std::weak_ptr<int> alive = lifetimeToken_;
    main->executeScript(probes::kGraph, [this, alive, runsLeft](bool ok, std::string text) {
        if (alive.expired() || selfTestReported_) return;
        if (ok && text == "graph-loaded") {
            // GTK windows keep the system frame: the chrome is always where the system put it.
            if (NativeWindow *w = mainWindow()) w->resizeClient(kSelfTestWidth, kSelfTestHeight);
            return openDataChangeWindow();
        }
        if (!ok || runsLeft <= 1) return reportSelfTest(false, "Graph View lazy chunk did not mount within 5 seconds");
        host_.postDelayed(kSelfTestProbeMs, [this, alive, runsLeft] {
            if (!alive.expired()) runGraphProbe(runsLeft - 1);
        });
    });
}

void OrvelController::waitForNodeShortcutsClosed(int checksLeft) {
    if (selfTestReported_) return;
    const std::shared_ptr<Window> &shortcuts = slots_[kNodeShortcuts];
    if (!shortcuts || shortcuts->closed) return openNodeShortcutsWindow();
    if (checksLeft <= 0) return reportSelfTest(false, "Node shortcuts window did not close");
    std::weak_ptr<int> alive = lifetimeToken_;
    host_.postDelayed(kCloseCheckMs, [this, alive, checksLeft] {
        if (!alive.expired()) waitForNodeShortcutsClosed(checksLeft - 1);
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
