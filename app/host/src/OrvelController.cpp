// One workbench: its windows and views, its bridge sessions, and the page channels sent on to the routing, the
// workspace relay, the window actions, the diagnostics and the self-test.
#include <zenk/orvel/host/OrvelController.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/BinaryClipboard.hpp>
#include <zenk/orvel/host/PageChannels.hpp>
#include <zenk/orvel/host/PageDiagnostics.hpp>
#include <zenk/orvel/host/SessionOutputRouting.hpp>
#include <zenk/orvel/host/StartupLog.hpp>
#include <zenk/orvel/host/UpdateNotice.hpp>
#include <zenk/orvel/host/WindowActions.hpp>
#include <zenk/orvel/host/WorkspaceRelay.hpp>

#include "SelfTestRunner.hpp"

#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/messages/BridgeMessages.hpp"
#include "zenk/orvel/session/BridgeSession.hpp"
#include "zenk/orvel/simulation/SimulationServerProcess.hpp"
#include "zenk/orvel/messages/PageScripts.hpp"
#include "zenk/orvel/session/SessionCommands.hpp"
#include "zenk/orvel/graph/GraphRouting.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace zenk::orvel {
namespace {

constexpr const char *kGraphExportScript = "Object.defineProperty(window,'zenkGraphExportAvailable',{value:true});";
constexpr const char *kMountProbe =
    "JSON.stringify({mounted:Boolean(document.querySelector('[data-zenk-workbench]'))||"
    "document.documentElement.dataset.zenkMounted==='true',bridge:typeof window.zenkBridge,"
    "children:document.body.children.length,readyState:document.readyState})";
constexpr const char *kLogHistoryCleared = R"({"kind":"notification","payload":[{"type":"logHistoryCleared"}]})";

// Workbench ids, from 1 on; the UI thread makes every controller, but the count costs nothing to keep atomic.
std::atomic<std::uint64_t> lastWorkbenchId{0};

bool traceWindowActions() {
    static const bool trace = std::getenv("ZENK_ORVEL_TRACE_WINDOW") != nullptr; // read once per process
    return trace;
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
void OrvelController::Window::onPageEnded(std::string_view text) {
    if (controller) controller->handlePageEnded(*this, text);
}
void OrvelController::Window::onWindowClosed() {
    if (controller) controller->handleWindowClosed(*this);
}

// Construction and teardown.

OrvelController::OrvelController(PlatformHost &host, OrvelController *parent, ControllerStores stores)
    : host_(host), primary_(parent ? parent : this), workbenchId_(++lastWorkbenchId),
      selfTest_(SelfTestRunner::fromEnvironment(host, *this, parent ? parent->selfTest_.get() : nullptr)) {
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
    if (selfTest_) settingsStore_->primaryClaimed = true;
}

OrvelController::~OrvelController() {
    lifetimeToken_.reset();
    selfTest_.reset();
    simulationProcess_.reset(); // stops the child and joins its supervisor before the host may go
    if (simulationSession_) simulationSession_->shutdown();
    simulationSession_.reset();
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
        if (primary_ != this) {
            // Another workbench failed: the first one and its session stay, the user is told why.
            startFailed_ = true;
            if (slots_[kMain] && slots_[kMain]->nativeWindow && !slots_[kMain]->closed)
                slots_[kMain]->nativeWindow->close();
            host_.showError(primary_->mainWindow(), "Unable to open a new window", e.what());
            return;
        }
        if (selfTest_) return selfTest_->report(false, e.what());
        host_.showErrorAndQuit("Unable to start Zenk\\Orvel", e.what()); // the process ends once it is read
    }
}

void OrvelController::openIndependentWindow() {
    OrvelController &primary = primaryController();
    primary.independent_.push_back(std::make_unique<OrvelController>(primary.host_, &primary));
    OrvelController &opened = *primary.independent_.back();
    opened.start();
    // Without a window nothing refers to the failed workbench any more; with one, its close still will.
    if (opened.startFailed_ && !opened.slots_[kMain]) primary.independent_.pop_back();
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
        // A view that loads afresh when opened again need not keep its page while hidden.
        if (reloadsWhenReopened(window.view) && window.nativeWindow) window.nativeWindow->releasePage();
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
        spec.width = kDetachedWidth;
        spec.height = kDetachedHeight;
        spec.minWidth = kDetachedMinWidth;
        spec.minHeight = kDetachedMinHeight;
    }
    spec.hideOnClose = window->detached;
    spec.detached = window->detached;
    spec.workbench = workbenchId_;
    const std::string viewId(view);
    spec.startupScripts = {kGraphExportScript, hostShimScript(), makeNativeArtScript("{}"),
                           makeBootstrapScript(allocateBridgeHandleBase(), viewId.c_str(), kPlatformName)};
    window->nativeWindow = host_.createWindow(spec, *window);
    window->nativeWindow->setDarkBackground(darkAppearance());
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
    window.pageLost = false;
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
        if (c.selfTest_) return c.selfTest_->report(false, message);
        c.host_.showError(w->nativeWindow.get(), "The embedded application did not start", message);
    });
}

void OrvelController::handleLoadFailed(Window &window, std::string_view text) {
    if (selfTest_ && !selfTest_->showsLoadFailures()) return selfTest_->report(false, text);
    // One box for a page that is gone: what else fails in it until it loads again goes unsaid.
    if (window.pageLost) return;
    window.pageLost = true;
    host_.showError(window.nativeWindow.get(), "Unable to load Zenk\\Orvel", text);
}

// The window says that its page ended, besides the box; every end of the main page ends the workbench's session
// as closing its window does, so the server does not keep a session nobody can use.
void OrvelController::handlePageEnded(Window &window, std::string_view text) {
    const bool first = !window.pageLost;
    handleLoadFailed(window, text);
    if (first && window.pageLost && window.nativeWindow)
        window.nativeWindow->showPageEnded(window.detached ? kDetachedPageEndedText : kPageEndedText);
    if (!window.detached && mainSession_) mainSession_->shutdown();
}

void OrvelController::handleFrontendMounted(Window &window) {
    if (window.mounted) return;
    window.mounted = true;
    offerUpdateRelease(window);
    logStartupPhase(window.detached ? "detached-react-mounted" : "react-mounted");
    showFrame(window, "frame-shown-react-mounted");
    if (window.view == "log" || window.view == "main") sendLogHistory(window);
    if (selfTest_) selfTest_->onMount(window);
}

void OrvelController::reopenDetached(WorkbenchSlot slot, bool reloadWhenClosed) {
    const std::shared_ptr<Window> &existing = slots_[slot];
    if (!existing) {
        slots_[slot] = openWindow(kSlotViews[slot]);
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
    if (!existed) return;
    // What it missed while hidden: the settings (its theme among them), the item list and their values.
    if (mainSession_)
        pushToPage(*slots_[kDataChange], kNativeReceiver,
                   makeNotificationMessage({R"({"type":"applicationSettings","settings":)" +
                                            mainSession_->session().applicationSettingsJson() + "}"}));
    if (!sharedState_.monitoringWorkspaceState().empty()) {
        pushToPage(*slots_[kDataChange], kWorkspaceReceiver, sharedState_.monitoringWorkspaceState());
        sendDataChanges(*slots_[kDataChange], true);
    }
}
bool OrvelController::reloadsWhenReopened(std::string_view view) {
    return view == kSlotViews[kEventHistory] || view == kSlotViews[kLog] || view == kSlotViews[kNodeShortcuts];
}
void OrvelController::openEventHistoryWindow() { reopenDetached(kEventHistory, true); }
void OrvelController::openLogWindow() { reopenDetached(kLog, true); }
void OrvelController::openNodeShortcutsWindow() { reopenDetached(kNodeShortcuts, true); }
// The simulation window's commands start, stop and report the child; its state changes reach the page from
// the UI thread, while this controller lives.
void OrvelController::wireSimulation(BridgeSession &session) {
    (void)sharedSimulationProcess();
    // The primary's supervisor exists from here until the primary's destruction begins.
    session.setSimulationCallbacks(
        [this] { return simulationProcess() ? simulationProcess()->stateJson() : std::string("{}"); },
        [this](const SimulationSettings &settings) {
            return simulationProcess() && simulationProcess()->start(settings);
        },
        [this] {
            if (simulationProcess()) simulationProcess()->stop();
        });
}

SimulationServerProcess &OrvelController::sharedSimulationProcess() {
    OrvelController &primary = primaryController();
    if (!primary.simulationProcess_) {
        std::weak_ptr<int> alive = primary.lifetimeToken_;
        primary.simulationProcess_ =
            std::make_unique<SimulationServerProcess>([&primary, alive] { primary.onSimulationChanged(alive); });
    }
    return *primary.simulationProcess_;
}

void OrvelController::onSimulationChanged(const std::weak_ptr<int> &alive) {
    if (alive.expired() || simulationPushPending_.exchange(true)) return;
    host_.post([this, alive] {
        if (!alive.expired()) pushSimulationState();
    });
}

void OrvelController::pushSimulationState() {
    simulationPushPending_.store(false); // a change from now on queues a new push
    if (!simulationProcess_) return;
    const std::string state = simulationProcess_->stateJson();
    forEachController([&state](OrvelController &c) {
        if (c.mainSession_ && c.slots_[kMain] && !c.slots_[kMain]->closed) c.mainSession_->sendNotification(state);
        if (c.simulationSession_) c.simulationSession_->sendNotification(state);
    });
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
    return window.nativeWindow && !window.pageLost && (!window.closed || window.view == "simulation");
}

void OrvelController::pushToPage(Window &target, std::string_view receiver, std::string_view text) {
    if (!canReceive(target)) return;
    target.nativeWindow->pushText(receiver, text);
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
            host->post([main, result = std::move(result)] {
                if (auto w = main.lock(); w && w->nativeWindow)
                    w->nativeWindow->pushText(kGraphRoutingReceiver, result);
            });
        });
    }
    if (message == "cancel")
        graphRouting_->cancel();
    else
        graphRouting_->post(message);
}

// Routing of session output and workspace messages.

void OrvelController::routeNotifications(const std::string &text) {
    NotificationParts parts = splitNotificationMessage(text);
    if (parts.isNotification) {
        if (!parts.settingsItems.empty()) applyAppearance();
        propagateToOtherControllers(parts);
        sharedState_.appendLogEntries(parts.logItems);
        const std::shared_ptr<Window> &dataChange = slots_[kDataChange];
        sharedState_.recordDataChanges(parts.dataChangeHandles, parts.dataChangeItems,
                                       dataChange && canReceive(*dataChange));
    }
    pushRouted(routeMainSessionOutput(std::move(parts)));
}

void OrvelController::routeSimulationOutput(const std::string &text) {
    const std::shared_ptr<Window> &simulation = slots_[kSimulation];
    if (!simulation || !simulation->nativeWindow) return;
    const NotificationParts parts = splitNotificationMessage(text);
    if (!parts.settingsItems.empty()) {
        NotificationParts settingsOnly;
        settingsOnly.isNotification = true;
        settingsOnly.settingsItems = parts.settingsItems;
        propagateToOtherControllers(settingsOnly);
    }
    pushRouted(routeSimulationSessionOutput(text, parts));
}

void OrvelController::pushRouted(const std::vector<RoutedOutput> &routed) {
    for (const RoutedOutput &output : routed)
        for (WorkbenchSlot slot : kVisitOrder) {
            const std::shared_ptr<Window> &window = slots_[slot];
            if (output.windows.test(slot) && window && (!output.mountedOnly || window->mounted))
                pushToPage(*window, kNativeReceiver, output.text);
        }
}

void OrvelController::propagateToOtherControllers(const NotificationParts &parts) {
    if (parts.settingsItems.empty() && parts.profileItems.empty()) return;
    forEachController([this, &parts](OrvelController &target) {
        if (&target == this || !target.slots_[kMain] || target.slots_[kMain]->closed || !target.mainSession_) return;
        if (!parts.settingsItems.empty()) {
            for (WorkbenchSlot slot : kVisitOrder) {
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

bool OrvelController::darkAppearance() const {
    const std::string &appearance = settingsStore_->appearance;
    return appearance == "dark" || (appearance == "system" && host_.prefersDarkAppearance());
}

void OrvelController::applyAppearance() {
    const bool dark = darkAppearance();
    forEachController([dark](OrvelController &c) {
        for (const auto &slot : c.slots_)
            if (slot && slot->nativeWindow) slot->nativeWindow->setDarkBackground(dark);
    });
}

void OrvelController::pushReplay(Window &target, std::size_t count,
                                 const std::function<std::string_view(std::size_t)> &item) {
    for (std::size_t first = 0; first < count; first += kLogReplayChunk) {
        const std::size_t last = std::min(count, first + kLogReplayChunk);
        std::string message = R"({"kind":"notification","payload":[)";
        for (std::size_t i = first; i < last; ++i) {
            if (i != first) message += ',';
            message += item(i);
        }
        message += "]}";
        pushToPage(target, kNativeReceiver, message);
    }
}

void OrvelController::sendLogHistory(Window &target) {
    const auto &history = sharedState_.logHistory();
    pushReplay(target, history.size(), [&history](std::size_t i) { return std::string_view(history[i]); });
}

void OrvelController::relayWorkspaceMessage(Window &sender, const std::string &text) {
    const std::optional<WorkspaceDelivery> delivery = relayWorkspace(sender.view, text, sharedState_);
    if (!delivery) return;
    Window *target = delivery->toSender ? &sender : slots_[delivery->slot].get();
    if (target) pushToPage(*target, delivery->receiver, delivery->text);
    // A data-change page that asks for the item list starts with their values, not with the next changes; one
    // that gets a new list gets the values of its new items that came before it.
    const std::shared_ptr<Window> &dataChange = slots_[kDataChange];
    if (delivery->toSender && delivery->receiver == kWorkspaceReceiver && &sender == dataChange.get())
        sendDataChanges(sender, false);
    else if (!delivery->toSender && delivery->slot == kDataChange && dataChange && canReceive(*dataChange))
        sendDataChanges(*dataChange, true);
}

void OrvelController::sendDataChanges(Window &target, bool missedOnly) {
    const std::vector<std::string_view> changes = sharedState_.takeDataChanges(missedOnly);
    pushReplay(target, changes.size(), [&changes](std::size_t i) { return changes[i]; });
}

// Window actions, the update notice and the clipboard.

void OrvelController::handleWindowAction(Window &sender, const std::string &action) {
    if (selfTest_ && selfTest_->handleScriptAction(sender, action)) return;
    ParsedWindowAction parsed = parseWindowAction(action);
    if (traceWindowActions() && parsed.traced)
        std::fprintf(stderr, "ZENK_WINDOW view=%s message=%s\n", sender.view.c_str(), action.c_str());

    NativeWindow *own = sender.nativeWindow.get();
    switch (parsed.action) {
    case WindowAction::kFocusMain:
        if (slots_[kMain] && slots_[kMain]->nativeWindow) slots_[kMain]->nativeWindow->focus();
        break;
    case WindowAction::kApplicationUpdate:
        if (sender.view == "main" && action.size() <= kMaxUpdateActionBytes) relayUpdateNotice(parsed.value);
        break;
    case WindowAction::kBinaryClipboard: handleBinaryClipboard(sender, parsed.value); break;
    case WindowAction::kNewWindow: primaryController().openIndependentWindow(); break;
    case WindowAction::kAbout: host_.showAbout(mainWindow()); break;
    case WindowAction::kExportGraph:
        if (own) own->exportGraph(std::move(parsed.value));
        break;
    case WindowAction::kExportLogCsv:
        if (own) own->exportLogCsv(std::move(parsed.value));
        break;
    case WindowAction::kExportHistoryCsv:
        if (own) own->exportHistoryCsv(std::move(parsed.value));
        break;
    case WindowAction::kOpenDataChange: openDataChangeWindow(); break;
    case WindowAction::kOpenEventHistory: openEventHistoryWindow(); break;
    case WindowAction::kOpenNodeShortcuts: openNodeShortcutsWindow(); break;
    case WindowAction::kOpenSimulation: openSimulationWindow(); break;
    case WindowAction::kOpenLog: openLogWindow(); break;
    case WindowAction::kApplicationError:
        if (!parsed.value.empty() && mainSession_) mainSession_->logApplicationError(std::move(parsed.value));
        break;
    case WindowAction::kClearLogHistory:
        sharedState_.clearLogHistory();
        for (WorkbenchSlot slot : {kMain, kLog})
            if (slots_[slot] && slots_[slot]->mounted && !slots_[slot]->closed)
                pushToPage(*slots_[slot], kNativeReceiver, kLogHistoryCleared);
        break;
    case WindowAction::kLogHistoryLimit:
        if (const std::optional<std::uint64_t> limit = parseLogHistoryLimit(parsed.value))
            sharedState_.setLogHistoryLimit(*limit);
        break;
    case WindowAction::kMinimize:
        if (own) own->minimize();
        break;
    case WindowAction::kToggleMaximize:
        if (own) own->toggleMaximize();
        break;
    case WindowAction::kClose:
        if (own) own->close();
        break;
    case WindowAction::kClipboard: {
        std::string text;
        if (base64Decode(parsed.value, text)) host_.writeClipboardText(text);
        break;
    }
    case WindowAction::kDragStart:
        if (const std::optional<ScreenPoint> point = parseDragPoint(parsed.value); own && point)
            own->beginMove(point->x, point->y);
        break;
    case WindowAction::kNone: break;
    }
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
    std::weak_ptr<int> alive = lifetimeToken_;
    std::weak_ptr<Window> weak = sender.weak_from_this();
    runBinaryClipboardRequest(host_, request, [this, alive, weak](std::string reply) {
        if (alive.expired()) return;
        auto w = weak.lock();
        if (!w || !w->controller || w->closed) return;
        pushToPage(*w, kBinaryClipboardReceiver, reply);
    });
}

// Diagnostics.

void OrvelController::handleDiagnostics(Window &sender, const std::string &message) {
    const PageDiagnostic diagnostic = readPageDiagnostic(message);
    if (diagnostic != PageDiagnostic::kFrontendError) {
        logBrowserStartupTiming(message);
        if (diagnostic == PageDiagnostic::kMounted) handleFrontendMounted(sender);
        return;
    }
    logFrontendError(message);
    if (selfTest_) return selfTest_->report(false, message);
    host_.showError(sender.nativeWindow.get(), "Zenk\\Orvel JavaScript error", message);
}

} // namespace zenk::orvel
