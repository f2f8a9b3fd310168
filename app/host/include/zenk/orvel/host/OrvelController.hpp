// The application controller: one workbench's windows and views, its two bridge sessions, and the page channels
// it sends to the routing, the workspace relay, the window actions, the diagnostics and the self-test.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zenk/orvel/host/NativeWindow.hpp>
#include <zenk/orvel/host/PageMessageSink.hpp>
#include <zenk/orvel/host/PlatformHost.hpp>
#include <zenk/orvel/host/SharedWindowState.hpp>
#include <zenk/orvel/host/WorkbenchViews.hpp>

namespace zenk::orvel {

class BridgeSession;
class ConnectionProfileStore;
class GraphRoutingService;
class SelfTestRunner;
class SettingsStore;
class SimulationServerProcess;
struct NotificationParts;
struct RoutedOutput;

/// The persistent stores a primary controller uses; empty members are built from the user's files.
struct ControllerStores {
    std::shared_ptr<ConnectionProfileStore> profiles;
    std::shared_ptr<SettingsStore> settings;
};

/// UI thread only. The primary controller owns the independent ones ("new-window"); all share the host and
/// the stores. Deferred tasks and completions hold weak references (the lifetime token or a window record).
class OrvelController final {
public:
    static constexpr std::int64_t kFrameFallbackMs = 2000;   ///< the frame shows by then even before a load
    static constexpr std::int64_t kMountProbeDelayMs = 5000; ///< after a load, when the page is asked if it mounted
    static constexpr std::size_t kLogReplayChunk = 256;      ///< items a replayed notification carries
    static constexpr int kDetachedWidth = 960;               ///< a detached window's client size and minimum
    static constexpr int kDetachedHeight = 620;
    static constexpr int kDetachedMinWidth = 680;
    static constexpr int kDetachedMinHeight = 420;
    /// What a window shows in place of its page once the page's web process ended.
    static constexpr const char *kPageEndedText =
        "The page of this workbench has ended: its web content process exited, and its connection to the server "
        "was closed. Close this window and go on in another workbench.";
    static constexpr const char *kDetachedPageEndedText =
        "The page of this window has ended: its web content process exited. Close this window; its workbench opens "
        "it again.";
    /// The platform name the bootstrap gives the page.
    static constexpr const char *kPlatformName = "linux";

    /// One window of the controller; forwards its native window's events while `controller` is set.
    struct Window final : WindowListener, std::enable_shared_from_this<Window> {
        OrvelController *controller = nullptr;
        std::string view;
        bool detached = false;
        std::unique_ptr<NativeWindow> nativeWindow;
        bool closed = false;
        bool frameShown = false;
        bool mounted = false;
        /// Its page failed (its web process ended, say) and nothing loaded since: no pushes, no further box.
        bool pageLost = false;

        void onWebMessage(std::string_view text) override;
        void onWebViewLoaded() override;
        void onLoadFailed(std::string_view text) override;
        void onPageEnded(std::string_view text) override;
        void onWindowClosed() override;
    };

    /// A primary controller (no parent; stores as given or from the user's files) or an independent one.
    explicit OrvelController(PlatformHost &host, OrvelController *parent = nullptr, ControllerStores stores = {});
    ~OrvelController();
    OrvelController(const OrvelController &) = delete;
    OrvelController &operator=(const OrvelController &) = delete;

    /// Opens the main window, submits the page and builds the main bridge session; a failure shows
    /// "Unable to start Zenk\Orvel" and quits.
    void start();
    /// The "new-window" action: a further workbench owned by the primary.
    void openIndependentWindow();

    [[nodiscard]] NativeWindow *mainWindow() const;
    /// The id its windows' specs carry (WindowSpec::workbench); unique in the process.
    [[nodiscard]] std::uint64_t workbenchId() const { return workbenchId_; }
    /// Page tests: the page's session messages go to the sink instead of the sessions (null restores them).
    void divertPageMessages(PageMessageSink *sink) { divertedTo_ = sink; }
    [[nodiscard]] bool mounted() const { return slots_[kMain] && slots_[kMain]->mounted; }
    [[nodiscard]] const std::shared_ptr<Window> &window(WorkbenchSlot slot) const { return slots_[slot]; }
    [[nodiscard]] BridgeSession *mainSession() const { return mainSession_.get(); }
    /// The simulation child's one supervisor, the primary's for every workbench; null until a simulation window
    /// first opens.
    [[nodiscard]] SimulationServerProcess *simulationProcess() const { return primary_->simulationProcess_.get(); }
    [[nodiscard]] const SharedWindowState &sharedState() const { return sharedState_; }
    [[nodiscard]] const std::vector<std::unique_ptr<OrvelController>> &independentControllers() const {
        return independent_;
    }

    // Page channels and push.
    void handleWebMessage(Window &sender, std::string text);
    void dispatchChannel(Window &sender, const std::string &channel, std::string message);
    void pushToPage(Window &target, std::string_view receiver, std::string_view text);
    /// The primary's tick handler: polls every open workbench's sessions; true while any has client work.
    bool tick();
    /// The descriptors of every open workbench's clients, for the host to tick on their input.
    std::vector<int> tickDescriptors();
    [[nodiscard]] bool hasOpenMainWindow() const;

    // Routing of session output and workspace messages.
    void routeNotifications(const std::string &text);
    void routeSimulationOutput(const std::string &text);
    void sendLogHistory(Window &target);
    /// Pushes the newest data change of each monitored item (or of those it missed) to the data-change page.
    void sendDataChanges(Window &target, bool missedOnly);
    /// Pushes `count` item texts as notification messages of at most kLogReplayChunk items, in order.
    void pushReplay(Window &target, std::size_t count, const std::function<std::string_view(std::size_t)> &item);
    void relayWorkspaceMessage(Window &sender, const std::string &text);

    // Windows and views.
    void openDataChangeWindow();
    void openEventHistoryWindow();
    void openLogWindow();
    void openNodeShortcutsWindow();
    void openSimulationWindow();

    void handleWindowAction(Window &sender, const std::string &action);
    /// Checks and stores a page's update notice in the primary; offers it to every mounted main page.
    void relayUpdateNotice(const std::string &notice);
    void offerUpdateRelease(Window &window);
    void handleDiagnostics(Window &sender, const std::string &message);

private:
    std::shared_ptr<Window> openWindow(std::string_view view);
    void submitWebApplication(const std::shared_ptr<Window> &window);
    void showFrame(Window &window, std::string_view reason);
    void handleWebViewLoaded(Window &window);
    void handleLoadFailed(Window &window, std::string_view text);
    void handlePageEnded(Window &window, std::string_view text);
    void probeMount(Window &window);
    void handleFrontendMounted(Window &window);
    void handleWindowClosed(Window &window);
    void releaseWindows();
    void reopenDetached(WorkbenchSlot slot, bool reloadWhenClosed);
    // The detached views whose page loads afresh when they are opened again after a close.
    [[nodiscard]] static bool reloadsWhenReopened(std::string_view view);
    std::unique_ptr<BridgeSession> makeSession(bool simulation);
    void wireSimulation(BridgeSession &session);
    SimulationServerProcess &sharedSimulationProcess();
    // Any thread: queues one state push unless one is queued already.
    void onSimulationChanged(const std::weak_ptr<int> &alive);
    // The state read once and sent to every workbench's simulation page.
    void pushSimulationState();
    void propagateToOtherControllers(const NotificationParts &parts);
    // Whether the stored appearance (or, for "system", the desktop) is dark.
    [[nodiscard]] bool darkAppearance() const;
    // Every window of every workbench takes the background of the stored appearance.
    void applyAppearance();
    void pushRouted(const std::vector<RoutedOutput> &routed);
    void routeGraphMessage(Window &sender, const std::string &message);
    void handleBinaryClipboard(Window &sender, const std::string &request);
    [[nodiscard]] bool canReceive(const Window &window) const;
    [[nodiscard]] OrvelController &primaryController() { return *primary_; }
    template <typename Visit>
    void forEachController(Visit visit);

    PlatformHost &host_;
    OrvelController *primary_;
    /// Names this workbench's windows to the platform, which gives them one web process of their own.
    const std::uint64_t workbenchId_;
    std::vector<std::unique_ptr<OrvelController>> independent_;
    /// An independent workbench whose start failed (its error was shown, the process goes on).
    bool startFailed_ = false;
    std::shared_ptr<ConnectionProfileStore> profileStore_;
    std::shared_ptr<SettingsStore> settingsStore_;
    std::shared_ptr<int> lifetimeToken_ = std::make_shared<int>(0);
    std::array<std::shared_ptr<Window>, kSlotCount> slots_;
    std::string updateNotice_; // the last accepted release text; the primary's copy is used
    std::unique_ptr<BridgeSession> mainSession_;
    std::unique_ptr<BridgeSession> simulationSession_;
    // The simulation child's supervisor, on the primary only: made when any workbench first opens its simulation
    // window, then kept, running or not, for the primary's life, so the child outlives no workbench that can see
    // it and two workbenches never start two children; the destructor stops the child and joins the supervisor.
    std::unique_ptr<SimulationServerProcess> simulationProcess_;
    std::atomic<bool> simulationPushPending_{false};
    std::unique_ptr<GraphRoutingService> graphRouting_;
    PageMessageSink *divertedTo_ = nullptr;
    SharedWindowState sharedState_;
    std::unique_ptr<SelfTestRunner> selfTest_; // null outside a self-test run
};

} // namespace zenk::orvel
