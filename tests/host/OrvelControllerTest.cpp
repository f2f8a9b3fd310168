// The application controller over a scripted host: page message admission, push scripts, the window action
// table, the routing of session output to the windows, the workspace relay, window actions, the log history and
// closing windows.
#include <zenk/orvel/host/BinaryClipboard.hpp>
#include <zenk/orvel/host/OrvelController.hpp>
#include <zenk/orvel/host/PageChannels.hpp>
#include <zenk/orvel/host/UpdateNotice.hpp>
#include <zenk/orvel/host/WindowActions.hpp>

#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/session/BridgeSession.hpp"
#include "zenk/orvel/simulation/SimulationServerProcess.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>
#include <map>
#include <optional>
#include <stdexcept>

namespace zenk::orvel {
namespace {

using Json = nlohmann::ordered_json;
using Slot = WorkbenchSlot;

// One push as the page's receiver gets it.
struct Push {
    std::string receiver;
    std::string text;
};

// Decodes a push script back into receiver and text; empty receiver when the script is not a push.
Push decodePush(const std::string &script) {
    const auto call = script.find("(new TextDecoder()");
    const auto open = script.find("atob('");
    const auto close = script.find("')", open);
    // A missing "atob('" leaves open at npos, and the search for the end from there also gives
    // npos, so this one check covers each way the shape can be absent.
    if (call == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
    Push push{script.substr(0, call), {}};
    // The 6 is the length of "atob('". Base64 contains no apostrophe, so the first "')" after it
    // ends the payload. A payload that does not decode yields an empty Push, as for a script of
    // another kind.
    if (!base64Decode(script.substr(open + 6, close - open - 6), push.text)) return {};
    return push;
}

// Stands in for a real window: calls are counted or recorded for the tests to inspect, and nothing
// is displayed. close() only counts; the tests report the closing themselves through
// onWindowClosed().
struct FakeWindow final : NativeWindow {
    explicit FakeWindow(WindowSpec s) : spec(std::move(s)) {}
    WindowSpec spec;
    std::vector<Push> pushes;
    std::vector<std::string> scripts;
    int loads = 0;
    int focuses = 0;
    int closes = 0;
    int minimizes = 0;
    std::vector<std::pair<int, int>> moves;
    std::vector<std::string> exports;
    bool visible = false;
    // Empty until the controller sets a background, which lets a test tell "not set" from "set to
    // light".
    std::optional<bool> dark;

    void show() override { visible = true; }
    void setDarkBackground(bool isDark) override { dark = isDark; }
    void focus() override { ++focuses; }
    void close() override { ++closes; }
    void resizeClient(int, int) override {}
    void loadApplication() override { ++loads; }
    void releasePage() override { ++releases; }
    int releases = 0;
    void showPageEnded(std::string_view text) override { notices.emplace_back(text); }
    std::vector<std::string> notices;
    // The push is decoded before the script is moved into the list, as the move empties it. The
    // completion runs inside the call and reports success, so whatever the controller does on
    // completion has happened when this returns.
    void executeScript(std::string script, ScriptCompletion done) override {
        Push push = decodePush(script);
        if (!push.receiver.empty()) pushes.push_back(std::move(push));
        scripts.push_back(std::move(script));
        if (done) done(true, "");
    }
    // The completion is dropped without being called, so no test here may wait for a snapshot.
    void snapshotPng(std::string, SnapshotCompletion) override {}
    [[nodiscard]] bool isVisible() const override { return visible; }
    void minimize() override { ++minimizes; }
    void toggleMaximize() override {}
    void beginMove(int x, int y) override { moves.emplace_back(x, y); }
    void exportLogCsv(std::string csv) override { exports.push_back(std::move(csv)); }
    void exportHistoryCsv(std::string csv) override { historyExports.push_back(std::move(csv)); }
    std::vector<std::string> historyExports;
    void exportGraph(std::string request) override { graphExports.push_back(std::move(request)); }
    std::vector<std::string> graphExports;
    // Answers at once with chosenFolder, inside the call, where a real dialog would answer later.
    void chooseFolder(std::string title, std::function<void(std::string)> done) override {
        folderTitles.push_back(std::move(title));
        done(chosenFolder);
    }
    std::vector<std::string> folderTitles;
    std::string chosenFolder;

    // The texts pushed to `receiver`.
    std::vector<std::string> texts(std::string_view receiver = kNativeReceiver) const {
        std::vector<std::string> out;
        for (const auto &p : pushes)
            if (p.receiver == receiver) out.push_back(p.text);
        return out;
    }
};

// A host without an event loop: posted tasks wait until drain() runs them, delayed tasks are
// recorded and not run, and ticks happen only when a test calls the stored handler. That gives
// each test control over the order of events.
struct FakeHost final : PlatformHost {
    std::deque<std::function<void()>> tasks;
    std::vector<std::pair<std::int64_t, std::function<void()>>> delayed;
    // The pointers do not own: createWindow() hands the window to its caller, and an entry is
    // valid only while that window lives. A second workbench replaces the "main" entry, so tests
    // reach a particular window through its controller's record instead.
    std::map<std::string, FakeWindow *> windows; // by view, the latest window
    std::vector<WindowListener *> listeners;
    std::function<bool()> tick;
    int tickRequests = 0;
    int quits = 0;
    std::vector<std::string> errors;
    std::vector<std::string> clipboardText;
    std::vector<std::string> clipboardBinary;
    bool refuseWindows = false;
    bool desktopDark = false;
    bool prefersDarkAppearance() const override { return desktopDark; }
    std::vector<std::string> boxesThenQuit; // a real host quits when the box is dismissed

    std::unique_ptr<NativeWindow> createWindow(const WindowSpec &spec, WindowListener &listener) override {
        // Thrown before anything is recorded, so a refused window leaves no trace in windows or
        // listeners. The message is the one the failed-start test looks for in its box.
        if (refuseWindows) throw std::runtime_error("no window today");
        auto window = std::make_unique<FakeWindow>(spec);
        windows[spec.view] = window.get();
        listeners.push_back(&listener);
        return window;
    }
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void postDelayed(std::int64_t ms, std::function<void()> task) override {
        delayed.emplace_back(ms, std::move(task));
    }
    void setTickHandler(std::function<bool()> handler) override { tick = std::move(handler); }
    void requestTicks() override { ++tickRequests; }
    // Keeps only the caption, so comparisons with errors are about which box was shown, not about
    // its text.
    void showError(NativeWindow *, std::string_view caption, std::string_view) override {
        errors.emplace_back(caption);
    }
    void writeClipboardText(std::string_view text) override { clipboardText.emplace_back(text); }
    bool writeClipboardBinary(std::string_view bytes) override {
        clipboardBinary.emplace_back(bytes);
        return true;
    }
    void quit() override { ++quits; }
    // Records caption and message without counting a quit. A test that then finds quits at 0 knows
    // that the controller did not end the process on its own account.
    void showErrorAndQuit(std::string_view caption, std::string_view message) override {
        boxesThenQuit.push_back(std::string(caption) + ": " + std::string(message));
    }

    void drain() {
        while (!tasks.empty()) {
            // The task is taken out of the queue before it runs because it may post further tasks,
            // and these are run by the same loop. drain() therefore returns only when the queue is
            // empty, so a task that reposts itself without end would hang it.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

// Builds what a page sends: the message is a string inside the outer JSON, so a message that is
// itself JSON is escaped by dump() and has to be parsed a second time by its receiver.
std::string envelope(std::string_view channel, std::string_view message) {
    return Json{{"channel", channel}, {"message", message}}.dump();
}

class Controller : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_unique<OrvelController>(
            host, nullptr,
            ControllerStores{std::make_shared<ConnectionProfileStore>(passwords, "", ""), settingsStore});
        controller->start();
        // The main page is reported as mounted before each test, since some output, such as the
        // update notice, is held back until a page has mounted.
        mount(Slot::kMain);
    }
    void TearDown() override {
        host.drain(); // the sessions' posted replies refer to them: run them while they live
        controller.reset();
    }

    OrvelController::Window &record(Slot slot) { return *controller->window(slot); }
    // The cast holds because FakeHost creates nothing but FakeWindow. The record must still have
    // its window: after a main window closes, its detached windows are released by a posted task.
    FakeWindow &native(Slot slot) { return static_cast<FakeWindow &>(*record(slot).nativeWindow); }
    // Delivers one page message and runs all that it posted, so the effects can be checked on
    // return. Tests that call onWebMessage() directly leave the posted tasks in the queue until
    // the next drain.
    void send(Slot slot, std::string_view channel, std::string_view message) {
        record(slot).onWebMessage(envelope(channel, message));
        host.drain();
    }
    void mount(Slot slot) {
        send(slot, "zenkDiagnostics", R"({"kind":"startupTiming","payload":{"phase":"mounted"}})");
    }
    // Opens every detached view and mounts it.
    void openAll() {
        for (const char *action :
             {"open-datachange", "open-log", "open-event-history", "open-node-shortcuts", "open-simulation"})
            send(Slot::kMain, "zenkWindow", action);
        // Mounting comes after the opening actions, because record() needs the window record to
        // exist already.
        for (Slot slot : {Slot::kDataChange, Slot::kLog, Slot::kEventHistory, Slot::kNodeShortcuts, Slot::kSimulation})
            mount(slot);
    }
    // Empties the pushes of the latest window of each view, but not their scripts or other
    // records. A main window superseded by one from "new-window" is no longer in the map and keeps
    // its pushes.
    void clearPushes() {
        for (auto &[view, window] : host.windows) window->pushes.clear();
    }

    FakeHost host;
    MemoryPasswordStore passwords;
    std::shared_ptr<SettingsStore> settingsStore = std::make_shared<SettingsStore>("");
    std::unique_ptr<OrvelController> controller;
};

TEST(PageChannels, AdmitsEnvelopesWithinTheLimits) {
    // Above the 1 MiB limit for ordinary messages and far below the 32 MiB limit for any message.
    // Each case built with it therefore turns on whether its kind counts as bulk.
    const std::string big(kMaxClipboardBinary / 2, 'A'); // 2 MiB of payload
    const std::string conversions =
        R"({"kind":"operations","payload":[{"handle":1,"operation":"ConvertValueEncoding","x":")" + big + R"("}]})";
    // One operation other than a conversion is enough to lose the bulk allowance for the whole
    // batch, even though a conversion comes first.
    const std::string mixed = R"({"kind":"operations","payload":[{"operation":"ConvertValueEncoding"},)"
                              R"({"operation":"Read","x":")" +
                              big + R"("}]})";
    // Exactly 1 MiB of envelope.
    std::string exact = envelope("zenkGraphRouting", "");
    // The envelope with an empty message measures the wrapping. The rest is filled with 'x', which
    // needs no escaping, so the result has exactly kMaxOrdinaryMessageBytes bytes and the limit is
    // shown to be inclusive.
    exact = envelope("zenkGraphRouting", std::string(kMaxOrdinaryMessageBytes - exact.size(), 'x'));
    struct Case {
        const char *name;
        std::string text;
        bool admitted;
    } cases[] = {
        {"ordinary", envelope("zenkWindow", "minimize"), true},
        {"message is a number", R"({"channel":"zenkWindow","message":1})", false},
        {"no channel", R"({"message":"x"})", false},
        {"not json", "zenkWindow minimize", false},
        {"exactly 1 MiB", exact, true},
        {"bulk conversions", envelope("zenkNative", conversions), true},
        {"bulk with another operation", envelope("zenkNative", mixed), false},
        {"bulk clipboard write", envelope("zenkWindow", "binary-clipboard:" + big), true},
        {"bulk log export", envelope("zenkWindow", "export-log-csv:" + big), true},
        {"bulk history export", envelope("zenkWindow", "export-history-csv:" + big), true},
        {"bulk graph export", envelope("zenkWindow", "export-graph:" + big), false},
        {"above 32 MiB", envelope("zenkWindow", "export-log-csv:" + std::string(kMaxPageMessageBytes, 'x')), false},
    };
    // The outcome is a plain yes or no, so the case name is printed to tell which text went wrong.
    // The last case is of a bulk kind, yet its wrapping takes it over the limit that holds for
    // every message.
    for (const auto &c : cases) {
        PageMessage message;
        EXPECT_EQ(admitPageMessage(c.text, message), c.admitted) << c.name;
    }
}

TEST(PageChannels, PushCarriesAnyTextUnchanged) {
    // Holds the characters that would break a script if they were pasted into it: both quotes, a
    // backslash, a line break, multi-byte UTF-8 and a closing script tag. Base64 carries them as
    // plain ASCII.
    const std::string text = "quote \" backslash \\ line\nbreak ' \xC3\xA4\xE2\x82\xAC </script>";
    const Push push = decodePush(makePushScript(kNativeReceiver, text));
    EXPECT_EQ(push.receiver, kNativeReceiver);
    EXPECT_EQ(push.text, text);
    // The first apostrophe must come right after this prefix, which fixes the wrapping that
    // decodePush() relies on, also for an empty text.
    EXPECT_EQ(makePushScript("f", "").find('\''),
              std::string("f(new TextDecoder().decode(Uint8Array.from(atob(").size());
}

TEST(WindowActions, NamesAndValuesAreRead) {
    // Names match by exact case. An action without a value must have no colon, so "minimize:" is
    // unknown; one with a value must have it, so "log-history-limit" is unknown while
    // "export-graph:" is known with an empty value. The value starts after the first colon, which
    // is why "drag-start:1:2" gives "1:2". Actions that carry clipboard or export contents are the
    // ones marked as not traced.
    struct Case {
        std::string text;
        WindowAction action;
        std::string value;
        bool traced;
    } cases[] = {
        {"minimize", WindowAction::kMinimize, "", true},
        {"Minimize", WindowAction::kNone, "", true},
        {"minimize:", WindowAction::kNone, "", true},
        {"open-log", WindowAction::kOpenLog, "", true},
        {"log-history-limit:500", WindowAction::kLogHistoryLimit, "500", true},
        {"log-history-limit", WindowAction::kNone, "", true},
        {"clipboard:aGk=", WindowAction::kClipboard, "aGk=", false},
        {"binary-clipboard:{}", WindowAction::kBinaryClipboard, "{}", false},
        {"export-graph:", WindowAction::kExportGraph, "", false},
        {"export-log-csv:a,b", WindowAction::kExportLogCsv, "a,b", false},
        {"export-history-csv:a,b", WindowAction::kExportHistoryCsv, "a,b", false},
        {"drag-start:1:2", WindowAction::kDragStart, "1:2", true},
        {"pin-to-taskbar", WindowAction::kNone, "", true},
    };
    for (const auto &c : cases) {
        const ParsedWindowAction parsed = parseWindowAction(c.text);
        EXPECT_EQ(parsed.action, c.action) << c.text;
        EXPECT_EQ(parsed.value, c.value) << c.text;
        EXPECT_EQ(parsed.traced, c.traced) << c.text;
    }
}

TEST(UpdateNotice, VersionsAndUrlsAreChecked) {
    // The same pair serves versions and URLs. For versions, letters, digits, dots, '-' and '+'
    // pass in the examples, while a space, an underscore, non-ASCII bytes and an empty text fail.
    // Length is limited to 128, as the pair of 128 and 129 digits shows.
    struct Case {
        std::string text;
        bool valid;
    } versions[] = {{"1.4.0-rc.1+build.7", true},  {"1.0 beta", false}, {"1_0", false},
                    {"1.0\xC3\xA4", false},        {"", false},         {std::string(128, '1'), true},
                    {std::string(129, '1'), false}};
    for (const auto &c : versions) EXPECT_EQ(isValidReleaseVersion(c.text), c.valid) << c.text;
    Case urls[] = {{"https://a", true},
                   {"https://", false},
                   {"HTTPS://a.example/x", false},
                   {"https://user@a.example/", false},
                   {"https://a.example/x y", false},
                   {"https://a.example/@me", true},
                   {"https://a.example/\xC3\xA4", true},
                   {"https://a.example/" + std::string(2048 - 18, 'x'), true},
                   {"https://a.example/" + std::string(2049 - 18, 'x'), false},
                   {"https://?x", false}};
    for (const auto &c : urls) EXPECT_EQ(isValidReleaseUrl(c.text), c.valid) << c.text;

    // The text is rebuilt, not passed through: the schema version becomes 1 whatever was sent, and
    // the unknown key "x" disappears.
    EXPECT_EQ(makeReleaseText(R"({"schemaVersion":9,"version":"2.0","downloadUrl":"https://a.example/d","x":1})"),
              R"({"schemaVersion":1,"version":"2.0","downloadUrl":"https://a.example/d"})");
    EXPECT_EQ(makeReleaseText(R"({"version":"2.0","downloadUrl":"https://a/d","releaseNotesUrl":"https://a/n"})"),
              R"({"schemaVersion":1,"version":"2.0","downloadUrl":"https://a/d","releaseNotesUrl":"https://a/n"})");
    // The notes URL may be absent, but one that is present and unacceptable rejects the whole
    // notice; it is not simply left out.
    EXPECT_FALSE(makeReleaseText(R"({"version":"2.0","downloadUrl":"https://a/d","releaseNotesUrl":null})"));
    EXPECT_FALSE(makeReleaseText(R"({"version":"2.0","downloadUrl":"https://a/d","releaseNotesUrl":"http://a/n"})"));
}

TEST_F(Controller, UpdateReleaseReachesMountedMainPagesOnce) {
    openAll();
    send(Slot::kLog, "zenkWindow", R"(application-update:{"version":"2.0","downloadUrl":"https://a/d"})");
    EXPECT_TRUE(native(Slot::kMain).texts(kUpdateReleaseReceiver).empty()) << "only a main page may report";

    send(Slot::kMain, "zenkWindow", "new-window"); // not mounted yet
    OrvelController &other = *controller->independentControllers().front();
    auto &otherMain = static_cast<FakeWindow &>(*other.window(Slot::kMain)->nativeWindow);
    const std::string notice = R"(application-update:{"version":"2.0","downloadUrl":"https://a/d"})";
    // Called directly because send() addresses the first controller's windows only. The second
    // workbench has no mounted page yet, but its report is accepted and reaches the first one's
    // main page.
    other.window(Slot::kMain)->onWebMessage(envelope("zenkWindow", notice)); // stored in the primary
    send(Slot::kMain, "zenkWindow", notice);                                 // the same again: not pushed
    const std::string release = R"({"schemaVersion":1,"version":"2.0","downloadUrl":"https://a/d"})";
    EXPECT_EQ(native(Slot::kMain).texts(kUpdateReleaseReceiver), std::vector<std::string>{release});
    EXPECT_TRUE(otherMain.texts(kUpdateReleaseReceiver).empty());
    // Mounting makes the second page eligible, and it gets the release that was stored before it
    // was ready.
    other.window(Slot::kMain)
        ->onWebMessage(envelope("zenkDiagnostics", R"({"kind":"startupTiming","payload":{"phase":"mounted"}})"));
    EXPECT_EQ(otherMain.texts(kUpdateReleaseReceiver), std::vector<std::string>{release}) << "offered at mount";
    for (Slot slot : {Slot::kDataChange, Slot::kLog, Slot::kEventHistory, Slot::kNodeShortcuts, Slot::kSimulation})
        EXPECT_TRUE(native(slot).texts(kUpdateReleaseReceiver).empty());
    const std::string padded = R"(application-update:{"version":"3.0","downloadUrl":"https://a/d")";
    // Blanks before the closing brace keep the JSON valid, so only the length can be at fault: the
    // padding brings the text to kMaxUpdateActionBytes and the brace makes it one byte more. The
    // count below stays at 1, so version 3.0 was not pushed.
    send(Slot::kMain, "zenkWindow", padded + std::string(kMaxUpdateActionBytes - padded.size(), ' ') + "}");
    EXPECT_EQ(native(Slot::kMain).texts(kUpdateReleaseReceiver).size(), 1u);
}

TEST_F(Controller, OpensOneWindowPerViewWithItsOwnHandleBase) {
    FakeWindow &main = native(Slot::kMain);
    EXPECT_EQ(main.spec.width, 1180);
    EXPECT_EQ(main.spec.minHeight, 560);
    EXPECT_FALSE(main.spec.hideOnClose);
    openAll();
    FakeWindow &log = native(Slot::kLog);
    EXPECT_EQ(log.spec.width, 960);
    EXPECT_EQ(log.spec.minWidth, 680);
    EXPECT_TRUE(log.spec.hideOnClose);
    // The fourth startup script holds what differs between windows: the handle base and, as the
    // check for "log" shows, the view's name.
    ASSERT_EQ(main.spec.startupScripts.size(), 4u);
    EXPECT_NE(main.spec.startupScripts[3], log.spec.startupScripts[3]) << "each window its own handle base";
    EXPECT_NE(log.spec.startupScripts[3].find("\"log\""), std::string::npos);

    // The window was not closed in between, so it gets the focus and its page is not loaded again:
    // loads stays at the 1 from its first opening.
    send(Slot::kMain, "zenkWindow", "open-log"); // again: brought forward, not a second window
    EXPECT_EQ(&native(Slot::kLog), &log);
    EXPECT_EQ(log.focuses, 1);
    EXPECT_EQ(log.loads, 1);
}

TEST_F(Controller, SessionOutputReachesTheWindowsThatShowIt) {
    openAll();
    record(Slot::kSimulation).onWindowClosed(); // a closed simulation window still receives settings
    record(Slot::kLog).onWindowClosed();        // a closed log window receives nothing
    host.drain();
    clearPushes();

    const std::string result = R"({"kind":"commandResult","payload":{"handle":5,"statusCode":0}})";
    controller->routeNotifications(result);
    // A command result goes to every page that works with the main session. The simulation window
    // is left out although it still receives settings, since it has a session of its own.
    for (Slot slot : {Slot::kMain, Slot::kDataChange, Slot::kEventHistory, Slot::kNodeShortcuts})
        EXPECT_EQ(native(slot).texts(), std::vector<std::string>{result}) << record(slot).view;
    EXPECT_TRUE(native(Slot::kSimulation).texts().empty());
    EXPECT_TRUE(native(Slot::kLog).texts().empty());
    clearPushes();

    const std::string log = R"({"type":"log","level":"info","message":"m"})";
    const std::string change = R"({"type":"dataChange","monitoredItem":3,"value":null})";
    // The log entry comes first in the batch, but the main page gets two messages, data first and
    // logs after. Windows that do not show logs can so be given the first message as it is.
    controller->routeNotifications(R"({"kind":"notification","payload":[)" + log + "," + change + "]}");
    EXPECT_EQ(native(Slot::kMain).texts(),
              (std::vector<std::string>{R"({"kind":"notification","payload":[)" + change + "]}",
                                        R"({"kind":"notification","payload":[)" + log + "]}"}));
    EXPECT_EQ(native(Slot::kDataChange).texts(),
              std::vector<std::string>{R"({"kind":"notification","payload":[)" + change + "]}"});
    EXPECT_TRUE(native(Slot::kLog).texts().empty());
    // With the log window closed the entry is still kept, to be replayed when a log page mounts.
    EXPECT_EQ(controller->sharedState().logHistory().size(), 1u);
    clearPushes();

    const std::string settings = R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{}}]})";
    controller->routeNotifications(settings);
    for (Slot slot : {Slot::kMain, Slot::kDataChange, Slot::kEventHistory, Slot::kNodeShortcuts, Slot::kSimulation})
        EXPECT_EQ(native(slot).texts(), std::vector<std::string>{settings}) << record(slot).view;
    EXPECT_TRUE(native(Slot::kLog).texts().empty());
}

TEST_F(Controller, SettingsAndProfilesReachTheOtherWorkbenches) {
    send(Slot::kMain, "zenkWindow", "new-window");
    ASSERT_EQ(controller->independentControllers().size(), 1u);
    OrvelController &other = *controller->independentControllers().front();
    auto &otherMain = static_cast<FakeWindow &>(*other.window(Slot::kMain)->nativeWindow);
    ASSERT_NE(&otherMain, &native(Slot::kMain));
    clearPushes();

    // The two items arrive in one batch and are split by type, since the other workbench needs a
    // different form of each.
    controller->routeNotifications(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"x":1}},)"
        R"({"type":"connectionProfiles","profiles":[]}]})");
    EXPECT_EQ(native(Slot::kMain).texts(),
              (std::vector<std::string>{
                  R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"x":1}}]})",
                  R"({"kind":"notification","payload":[{"type":"connectionProfiles","profiles":[]}]})"}));
    const auto received = otherMain.texts();
    ASSERT_EQ(received.size(), 2u);
    const Json own = Json::parse(received[0]);
    EXPECT_EQ(own["payload"][0]["type"], "applicationSettings");
    // The other workbench does not get the {"x":1} that was routed here, but the settings as its
    // own session describes them.
    EXPECT_EQ(own["payload"][0]["settings"],
              Json::parse(other.mainSession()->session().applicationSettingsJson())); // its own view
    // The added preserveSelection distinguishes a list that changed elsewhere from the page's own
    // change; the main page that owns the session gets the list without it.
    EXPECT_EQ(
        received[1],
        R"({"kind":"notification","payload":[{"type":"connectionProfiles","profiles":[],"preserveSelection":true}]})");
}

TEST_F(Controller, SimulationOutputWithoutItsWindowIsDropped) {
    // No simulation window was opened, so the output has no receiver. It must not fall back to the
    // main page, whose session is a different one.
    controller->routeSimulationOutput(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{}}]})");
    EXPECT_TRUE(native(Slot::kMain).pushes.empty());
}

TEST_F(Controller, LogHistoryIsReplayedInChunksToMountedLogPages) {
    std::string batch = R"({"kind":"notification","payload":[)";
    // The 600 entries are routed before a log window exists, so the history is the only place they
    // can come from later.
    for (int i = 0; i < 600; ++i)
        batch += (i ? "," : "") + std::string(R"({"type":"log","n":)") + std::to_string(i) + "}";
    controller->routeNotifications(batch + "]}");
    send(Slot::kMain, "zenkWindow", "open-log");
    // Whatever was pushed on opening is discarded, so that the texts below are only those caused
    // by mounting.
    native(Slot::kLog).pushes.clear();
    mount(Slot::kLog);
    mount(Slot::kLog); // a second mount report changes nothing
    const auto replay = native(Slot::kLog).texts();
    ASSERT_EQ(replay.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto &text : replay) sizes.push_back(Json::parse(text)["payload"].size());
    // 600 entries in chunks of at most 256 make 256 + 256 + 88. The last entry has index 87 in the
    // third chunk, which is 512 + 87 = 599 in the whole, so order and completeness are both
    // covered.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 88}));
    EXPECT_EQ(Json::parse(replay[0])["payload"][0]["n"], 0);
    EXPECT_EQ(Json::parse(replay[2])["payload"][87]["n"], 599);

    // Clearing empties the shared history and also tells the page, which would otherwise go on
    // showing the entries it has already received.
    send(Slot::kLog, "zenkWindow", "clear-log-history");
    EXPECT_TRUE(controller->sharedState().logHistory().empty());
    EXPECT_EQ(native(Slot::kLog).texts().back(), R"({"kind":"notification","payload":[{"type":"logHistoryCleared"}]})");
}

TEST_F(Controller, WorkspaceMessagesAreRelayedByWorkspaceAndSender) {
    openAll();
    const std::string monitoringState = R"({"kind":"state","payload":{"a":1},"workspace":"monitoring"})";
    const std::string shortcutsState = R"({"kind":"state","payload":{},"workspace":"nodeShortcuts"})";
    // The cases run in this order against one controller and build on each other: a state
    // published by the main page is remembered and answers later requests. The same shortcuts
    // request therefore yields nothing at first and the state afterwards.
    struct Case {
        const char *name;
        Slot sender;
        std::string text;
        Slot target;
        std::string_view receiver;
        std::string expected; // empty: nothing is pushed anywhere
    } cases[] = {
        {"shortcuts state before any", Slot::kNodeShortcuts,
         R"({"kind":"requestState","payload":{},"workspace":"nodeShortcuts"})", Slot::kNodeShortcuts,
         kShortcutsWorkspaceReceiver, ""},
        {"main publishes shortcuts", Slot::kMain, shortcutsState, Slot::kNodeShortcuts, kShortcutsWorkspaceReceiver,
         shortcutsState},
        {"shortcuts state after", Slot::kNodeShortcuts,
         R"({"kind":"requestState","payload":{},"workspace":"nodeShortcuts"})", Slot::kNodeShortcuts,
         kShortcutsWorkspaceReceiver, shortcutsState},
        {"main publishes monitoring", Slot::kMain, monitoringState, Slot::kDataChange, kWorkspaceReceiver,
         monitoringState},
        {"detached publishes monitoring", Slot::kLog, monitoringState, Slot::kDataChange, kWorkspaceReceiver, ""},
        {"detached asks monitoring", Slot::kLog, R"({"kind":"requestState","payload":{}})", Slot::kLog,
         kWorkspaceReceiver, monitoringState},
        {"detached action", Slot::kDataChange, R"({"kind":"action","payload":{"t":1},"workspace":"monitoring"})",
         Slot::kMain, kWorkspaceReceiver, R"({"kind":"action","payload":{"t":1},"workspace":"monitoring"})"},
        {"event action from main", Slot::kMain, R"({"kind":"action","payload":{},"workspace":"eventHistory"})",
         Slot::kEventHistory, kEventWorkspaceReceiver, ""},
        {"event action from its window", Slot::kEventHistory,
         R"({"kind":"action","payload":{},"workspace":"eventHistory"})", Slot::kMain, kEventWorkspaceReceiver,
         R"({"kind":"action","payload":{},"workspace":"eventHistory"})"},
        {"simulation state", Slot::kMain, R"({"kind":"state","payload":{},"workspace":"simulation"})",
         Slot::kSimulation, kSimulationWorkspaceReceiver, R"({"kind":"state","payload":{},"workspace":"simulation"})"},
        {"kind not a string", Slot::kMain, R"({"kind":1,"workspace":"monitoring"})", Slot::kDataChange,
         kWorkspaceReceiver, ""},
    };
    for (const auto &c : cases) {
        clearPushes();
        send(c.sender, "zenkWorkspaceNative", c.text);
        // Pushes are counted over all windows and receivers, so a message that reaches the right
        // window and also a wrong one fails the case.
        std::size_t total = 0;
        for (auto &[view, window] : host.windows) total += window->pushes.size();
        // Covers requests with nothing to give, states published by a detached window, event
        // actions sent by the main page and messages that cannot be read.
        if (c.expected.empty()) {
            EXPECT_EQ(total, 0u) << c.name;
            continue;
        }
        EXPECT_EQ(total, 1u) << c.name;
        EXPECT_EQ(native(c.target).texts(c.receiver), std::vector<std::string>{c.expected}) << c.name;
    }

    // Reopening the data-change window pushes the last monitoring state without reloading.
    record(Slot::kDataChange).onWindowClosed();
    clearPushes();
    send(Slot::kMain, "zenkWindow", "open-datachange");
    EXPECT_EQ(native(Slot::kDataChange).texts(kWorkspaceReceiver), std::vector<std::string>{monitoringState});
    // Still the one load from openAll(): the page was kept while hidden, so it needs only the
    // current state.
    EXPECT_EQ(native(Slot::kDataChange).loads, 1);
}

// The data-change window shows each item's value from its start: values that reached the main page before the
// window asked, or while it was hidden, come after the item list.
TEST_F(Controller, DataChangeWindowReceivesTheLastValueOfEachItem) {
    // Builds the main page's item list as it is published to the workspace. Only the handle, the
    // first element of each row, varies; the host must match values to items by it.
    auto stateOf = [](const std::vector<int> &handles) {
        Json rows = Json::array();
        for (int handle : handles) rows.push_back(Json::array({handle, 1, "ns=2;s=N", "N", 250, 1, 2, "ready", 0, ""}));
        return Json{
            {"kind", "state"}, {"payload", {{"rows", rows}, {"total", handles.size()}}}, {"workspace", "monitoring"}}
            .dump();
    };
    auto change = [](int handle, int value) {
        return R"({"type":"dataChange","monitoredItem":)" + std::to_string(handle) + R"(,"value":{"Value":)" +
               std::to_string(value) + "}}";
    };
    auto notify = [this](const std::vector<std::string> &items) {
        std::string text = R"({"kind":"notification","payload":[)";
        for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
        controller->routeNotifications(text + "]}");
    };
    // The values the data-change window received, latest per item.
    auto valuesIn = [this] {
        // Later entries overwrite earlier ones, so the map shows what the page would end up
        // displaying. It does not show how often a value was sent; the next test counts that.
        std::map<int, int> values;
        for (const std::string &text : native(Slot::kDataChange).texts()) {
            const Json message = Json::parse(text);
            for (const Json &item : message["payload"])
                if (item["type"] == "dataChange") values[item["monitoredItem"]] = item["value"]["Value"];
        }
        return values;
    };
    const std::string requestState = R"({"kind":"requestState","payload":{},"workspace":"monitoring"})";

    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3, 4}));
    // Item 3 gets 1 and then 2 while no data-change window exists. Only the 2 may be delivered
    // later, beside the 10 of item 4.
    notify({change(3, 1), change(4, 10)});
    notify({change(3, 2)});

    // A new window asks for the item list at mount: the latest value of each item follows it.
    send(Slot::kMain, "zenkWindow", "open-datachange");
    clearPushes();
    send(Slot::kDataChange, "zenkWorkspaceNative", requestState);
    mount(Slot::kDataChange);
    EXPECT_EQ(native(Slot::kDataChange).texts(kWorkspaceReceiver), std::vector<std::string>{stateOf({3, 4})});
    EXPECT_EQ(valuesIn(), (std::map<int, int>{{3, 2}, {4, 10}}));

    // Hidden, it receives nothing; shown again, it gets the values it missed after the item list.
    record(Slot::kDataChange).onWindowClosed();
    // Item 4 changes while the window is hidden and item 3 does not. On reopening, only the missed
    // value is sent, as the kept page still has the other one.
    notify({change(4, 11)});
    clearPushes();
    send(Slot::kMain, "zenkWindow", "open-datachange");
    EXPECT_EQ(native(Slot::kDataChange).texts(kWorkspaceReceiver), std::vector<std::string>{stateOf({3, 4})});
    EXPECT_EQ(valuesIn(), (std::map<int, int>{{4, 11}}));
    clearPushes();
    send(Slot::kMain, "zenkWindow", "open-datachange"); // nothing missed: the list alone
    EXPECT_TRUE(valuesIn().empty());

    // An item the main page no longer holds leaves no value behind; many items come in messages of 256.
    std::vector<std::string> many;
    for (int handle = 100; handle < 700; ++handle) many.push_back(change(handle, handle));
    notify(many);
    // The new list names item 4 alone, so the values of items 100 to 699 and that of item 3 are
    // discarded. A request, unlike a reopening, brings the latest value of each listed item, which
    // is why item 4's 11 comes again.
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({4}));
    clearPushes();
    send(Slot::kDataChange, "zenkWorkspaceNative", requestState);
    EXPECT_EQ(valuesIn(), (std::map<int, int>{{4, 11}}));
    std::vector<int> handles;
    for (int handle = 100; handle < 700; ++handle) handles.push_back(handle);
    // The list is published before the values this time, so they belong to known items and are
    // kept: handles 100 to 699 are 600 items, split into 256 + 256 + 88.
    send(Slot::kMain, "zenkWorkspaceNative", stateOf(handles));
    notify(many);
    clearPushes();
    send(Slot::kDataChange, "zenkWorkspaceNative", requestState);
    std::vector<std::size_t> sizes;
    for (const std::string &text : native(Slot::kDataChange).texts())
        sizes.push_back(Json::parse(text)["payload"].size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 88}));
    EXPECT_EQ(valuesIn().size(), 600u);
}

// An item added while the data-change window is open shows its value there at once: its first value reaches
// the host before the main page's new item list, and follows that list to the window.
TEST_F(Controller, DataChangeWindowShowsTheFirstValueOfAnItemAddedWhileItIsOpen) {
    auto stateOf = [](const std::vector<int> &handles) {
        Json rows = Json::array();
        for (int handle : handles) rows.push_back(Json::array({handle, 1, "ns=2;s=N", "N", 250, 1, 2, "ready", 0, ""}));
        return Json{
            {"kind", "state"}, {"payload", {{"rows", rows}, {"total", handles.size()}}}, {"workspace", "monitoring"}}
            .dump();
    };
    auto notifyChange = [this](int handle, int value) {
        controller->routeNotifications(R"({"kind":"notification","payload":[{"type":"dataChange","monitoredItem":)" +
                                       std::to_string(handle) + R"(,"value":{"Value":)" + std::to_string(value) +
                                       "}}]}");
    };
    // What the window received after the item list that names `handle`: that item's values.
    auto valuesAfterList = [this](int handle) {
        std::vector<int> values;
        bool listed = false;
        for (const Push &push : native(Slot::kDataChange).pushes) {
            const Json message = Json::parse(push.text);
            if (push.receiver == kWorkspaceReceiver) {
                for (const Json &row : message["payload"]["rows"]) listed = listed || row[0] == handle;
                continue;
            }
            if (!listed) continue;
            for (const Json &item : message["payload"])
                if (item["type"] == "dataChange" && item["monitoredItem"] == handle)
                    values.push_back(item["value"]["Value"]);
        }
        return values;
    };
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3}));
    send(Slot::kMain, "zenkWindow", "open-datachange");
    mount(Slot::kDataChange);
    send(Slot::kDataChange, "zenkWorkspaceNative", R"({"kind":"requestState","payload":{},"workspace":"monitoring"})");
    notifyChange(3, 1);

    clearPushes();
    notifyChange(5, 7); // before the list that names item 5
    // The list makes item 5 known to the window, and its value 7 must follow again at this point.
    // Item 3 was already listed and shown, so nothing is repeated for it.
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3, 5}));
    EXPECT_EQ(valuesAfterList(5), std::vector<int>{7});
    EXPECT_TRUE(valuesAfterList(3).empty()) << "a value the window had is not sent again";

    // A value that comes after the list goes once, as any other.
    clearPushes();
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3, 5, 6}));
    notifyChange(6, 9);
    EXPECT_EQ(valuesAfterList(6), std::vector<int>{9});
    // Publishing an unchanged list must not send the value again. The pushes were not cleared
    // since the first delivery, so a repeat would give {9, 9}.
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3, 5, 6}));
    EXPECT_EQ(valuesAfterList(6), std::vector<int>{9});

    // Hidden, the window gets neither; shown again, the list and then the value it missed.
    record(Slot::kDataChange).onWindowClosed();
    clearPushes();
    // Item 8 gets its value before it is listed and while the window is hidden. Both have to be
    // held back until the window opens, and then be sent with the list first.
    notifyChange(8, 4);
    send(Slot::kMain, "zenkWorkspaceNative", stateOf({3, 5, 6, 8}));
    EXPECT_TRUE(native(Slot::kDataChange).pushes.empty());
    send(Slot::kMain, "zenkWindow", "open-datachange");
    EXPECT_EQ(valuesAfterList(8), std::vector<int>{4});
}

// A hidden window keeps its page; shown again, it takes the appearance chosen meanwhile.
TEST_F(Controller, HiddenDataChangeWindowShownAgainTakesTheCurrentAppearance) {
    send(Slot::kMain, "zenkWindow", "open-datachange");
    mount(Slot::kDataChange);
    record(Slot::kDataChange).onWindowClosed();
    clearPushes();
    // The store is changed directly and the routed message tells the controller that settings have
    // changed. The stored value is what the window takes on reopening.
    settingsStore->appearance = "dark";
    controller->routeNotifications(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"appearance":"dark"}}]})");
    EXPECT_TRUE(native(Slot::kDataChange).pushes.empty()) << "a hidden window receives nothing";
    // The native background is set even while the page gets no pushes, so the window does not
    // appear in the old colour when it is shown again.
    EXPECT_EQ(native(Slot::kDataChange).dark, std::optional<bool>(true));

    send(Slot::kMain, "zenkWindow", "open-datachange");
    std::vector<Json> settings;
    for (const std::string &text : native(Slot::kDataChange).texts()) {
        const Json message = Json::parse(text);
        for (const Json &item : message["payload"])
            if (item["type"] == "applicationSettings") settings.push_back(item["settings"]);
    }
    ASSERT_EQ(settings.size(), 1u);
    // The settings come from the session at the time of reopening; the partial object routed
    // earlier is not replayed.
    EXPECT_EQ(settings.front(), Json::parse(controller->mainSession()->session().applicationSettingsJson()));
    EXPECT_EQ(settings.front()["appearance"], "dark");
}

// A page whose web process ended shows one box; pushes to it stop until it loads again.
TEST_F(Controller, ALostPageShowsOneBoxAndGetsNoPushes) {
    const std::string settings = R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{}}]})";
    send(Slot::kMain, "zenkWindow", "open-datachange");
    mount(Slot::kDataChange);
    clearPushes();
    record(Slot::kMain).onLoadFailed("The web content process exited unexpectedly.");
    // The second report concerns a page already known to be lost and must not add a box.
    record(Slot::kMain).onLoadFailed("The web content process exited unexpectedly.");
    EXPECT_EQ(host.errors, std::vector<std::string>{"Unable to load Zenk\\Orvel"});
    controller->routeNotifications(settings);
    EXPECT_TRUE(native(Slot::kMain).pushes.empty());
    EXPECT_EQ(native(Slot::kDataChange).texts(), std::vector<std::string>{settings}) << "the other page lives";

    // Loaded again, it receives and reports again.
    record(Slot::kMain).onWebViewLoaded();
    controller->routeNotifications(settings);
    EXPECT_EQ(native(Slot::kMain).texts(), std::vector<std::string>{settings});
    record(Slot::kMain).onLoadFailed("Navigation failed (WebKit error 1).");
    EXPECT_EQ(host.errors.size(), 2u);
}

// A page whose web process ended says so in its window besides the box; the main page's end ends the workbench's
// session, a detached window's or a failed navigation does not.
TEST_F(Controller, AnEndedPageSaysSoAndTheMainOneEndsTheSession) {
    send(Slot::kMain, "zenkWindow", "open-datachange");
    mount(Slot::kDataChange);
    record(Slot::kMain).onLoadFailed("Navigation failed (WebKit error 1).");
    record(Slot::kDataChange).onPageEnded("The web content process exited unexpectedly.");
    // One box for each window: the lost state belongs to a page, not to the workbench, so the main
    // page's failure does not silence the other window's.
    EXPECT_EQ(host.errors.size(), 2u);
    EXPECT_TRUE(native(Slot::kMain).notices.empty());
    EXPECT_EQ(native(Slot::kDataChange).notices, std::vector<std::string>{OrvelController::kDetachedPageEndedText});
    EXPECT_FALSE(controller->mainSession()->session().isShutDown());

    // Loading again makes the main page count as alive, so that its end below raises the third
    // box. The repeated report adds neither a box nor a notice.
    record(Slot::kMain).onWebViewLoaded();
    record(Slot::kMain).onPageEnded("The web content process exited unexpectedly.");
    record(Slot::kMain).onPageEnded("The web content process exited unexpectedly.");
    EXPECT_EQ(host.errors.size(), 3u) << "one box for the ended page";
    EXPECT_EQ(native(Slot::kMain).notices, std::vector<std::string>{OrvelController::kPageEndedText});
    EXPECT_TRUE(controller->mainSession()->session().isShutDown());
}

// A main page already lost, to a failed navigation or a reload that never finished, still ends the session when
// its web process ends; the box it showed stays the only one.
TEST_F(Controller, AMainPageEndingAfterItWasLostEndsTheSession) {
    record(Slot::kMain).onLoadFailed("Navigation failed (WebKit error 1).");
    // The page counts as lost already, which suppresses the box, but ending the session must not
    // depend on that same condition.
    record(Slot::kMain).onPageEnded("The web content process exited unexpectedly.");
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_TRUE(controller->mainSession()->session().isShutDown());
}

// A hidden window whose page loads afresh when it is opened again gives its page up when it closes; the Data
// Changes and Simulation windows keep theirs, to be shown again as they were.
TEST_F(Controller, ClosedWindowsThatReloadGiveTheirPagesUp) {
    openAll();
    const struct {
        Slot slot;
        int releases;
    } cases[] = {{Slot::kLog, 1},
                 {Slot::kEventHistory, 1},
                 {Slot::kNodeShortcuts, 1},
                 {Slot::kDataChange, 0},
                 {Slot::kSimulation, 0}};
    for (const auto &c : cases) {
        record(c.slot).onWindowClosed();
        EXPECT_EQ(native(c.slot).releases, c.releases) << record(c.slot).view;
    }
    // Compared with the count before, since openAll() has loaded the page once already.
    const int loads = native(Slot::kLog).loads;
    send(Slot::kMain, "zenkWindow", "open-log");
    EXPECT_EQ(native(Slot::kLog).loads, loads + 1) << "opened again, the page loads afresh";
}

TEST_F(Controller, WindowActionsCheckTheirParameters) {
    // The cases share one controller, so a refused value shows as the previous limit: after 100000
    // has been accepted, 99, 100001, the empty value and "500x" all leave it there. The bounds 100
    // and 100000 are themselves valid. Leading blanks and a plus sign are accepted, so " +500"
    // gives 500.
    struct Case {
        std::string action;
        std::uint64_t limit; // the history limit afterwards
    } limits[] = {{"log-history-limit:100", 100},   {"log-history-limit:100000", 100000},
                  {"log-history-limit:99", 100000}, {"log-history-limit:100001", 100000},
                  {"log-history-limit:", 100000},   {"log-history-limit:500x", 100000},
                  {"log-history-limit: +500", 500}};
    for (const auto &c : limits) {
        send(Slot::kMain, "zenkWindow", c.action);
        EXPECT_EQ(controller->sharedState().logHistoryLimit(), c.limit) << c.action;
    }

    // Exactly two whole numbers are needed: a missing or empty part or trailing letters reject the
    // action. The single entry in moves below shows that none of these four started a drag, while
    // a negative coordinate is valid.
    for (const char *bad : {"drag-start:812", "drag-start::40", "drag-start:812:", "drag-start:812:40px"})
        send(Slot::kMain, "zenkWindow", bad);
    send(Slot::kMain, "zenkWindow", "drag-start:-812:40");
    EXPECT_EQ(native(Slot::kMain).moves, (std::vector<std::pair<int, int>>{{-812, 40}}));

    send(Slot::kMain, "zenkWindow", "clipboard:aGVsbG8=");
    // Text that is not Base64 writes nothing at all, not even an empty string, which would have
    // wiped the user's clipboard.
    send(Slot::kMain, "zenkWindow", "clipboard:not base64!");
    EXPECT_EQ(host.clipboardText, std::vector<std::string>{"hello"});
    // The page's copy actions (web/tests/host.test.ts makes the same texts): Base64 of UTF-8.
    host.clipboardText.clear();
    send(Slot::kMain, "zenkWindow", "clipboard:aHR0cDovLzEyNy4wLjAuMTo4NzY1L21jcA==");
    send(Slot::kMain, "zenkWindow", "clipboard:R3LDvMOfZSDinJMg5ryi5a2XIPCfmIA=");
    EXPECT_EQ(host.clipboardText, (std::vector<std::string>{"http://127.0.0.1:8765/mcp",
                                                            "Gr\u00fc\u00dfe \u2713 \u6f22\u5b57 \U0001F600"}));

    // The value contains commas, a line break and quotes and must reach the window unchanged.
    send(Slot::kMain, "zenkWindow", "export-log-csv:a,b\r\n\"c\"");
    EXPECT_EQ(native(Slot::kMain).exports, std::vector<std::string>{"a,b\r\n\"c\""});
    send(Slot::kMain, "zenkWindow", "export-history-csv:Index,NodeId\r\n");
    EXPECT_EQ(native(Slot::kMain).historyExports, std::vector<std::string>{"Index,NodeId\r\n"});
    // Still 1: the history export must not end up in the log export as well.
    EXPECT_EQ(native(Slot::kMain).exports.size(), 1u);
    send(Slot::kMain, "zenkWindow", "minimize");
    send(Slot::kMain, "zenkWindow", "Minimize");
    EXPECT_EQ(native(Slot::kMain).minimizes, 1);
    const std::size_t delayed = host.delayed.size();
    send(Slot::kMain, "zenkWindow", R"(self-test-delay:{"id":3,"milliseconds":20})"); // not in script mode
    EXPECT_EQ(host.delayed.size(), delayed);
}

TEST_F(Controller, BinaryClipboardRequestsAreAnswered) {
    // One byte over the limit once decoded. The limit applies to binary writes only: the same data
    // is refused by "write" and accepted by "writeText".
    const std::string over = base64Encode(std::string(kMaxClipboardBinary + 1, 'x'));
    // A request that can be identified gets a reply even when it fails, so the page is not left
    // waiting. No reply is possible without a usable id, and none is given when the action is
    // missing.
    struct Case {
        const char *name;
        std::string request;
        std::string reply; // empty: no reply at all
        std::size_t binaryWrites;
    } cases[] = {
        {"write", R"({"id":"a","action":"write","base64":"AAEC"})", R"({"id":"a","success":true,"base64":""})", 1},
        {"write over 4 MiB", R"({"id":"b","action":"write","base64":")" + over + "\"}",
         R"({"id":"b","success":false,"base64":""})", 0},
        {"text over 4 MiB", R"({"id":"c","action":"writeText","base64":")" + over + "\"}",
         R"({"id":"c","success":true,"base64":""})", 0},
        {"bad base64", R"({"id":"d","action":"write","base64":"@@"})", R"({"id":"d","success":false,"base64":""})", 0},
        {"unknown action", R"({"id":"e","action":"paste"})", R"({"id":"e","success":false,"base64":""})", 0},
        {"read without support", R"({"id":"f","action":"read"})", R"({"id":"f","success":false,"base64":""})", 0},
        {"id of 129 bytes", R"({"id":")" + std::string(129, 'i') + R"(","action":"paste"})", "", 0},
        {"no action", R"({"id":"g"})", "", 0},
    };
    for (const auto &c : cases) {
        native(Slot::kMain).pushes.clear();
        // Both records are emptied for each case, so the counts are those of this request alone.
        // The successful writeText leaves the binary count at 0 because it goes through
        // writeClipboardText().
        host.clipboardBinary.clear();
        send(Slot::kMain, "zenkWindow", "binary-clipboard:" + c.request);
        const auto replies = native(Slot::kMain).texts(kBinaryClipboardReceiver);
        EXPECT_EQ(replies, c.reply.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reply}) << c.name;
        EXPECT_EQ(host.clipboardBinary.size(), c.binaryWrites) << c.name;
    }
}

TEST_F(Controller, BridgeMessagesGoToTheWindowsSessionAndRequestTicks) {
    clearPushes();
    send(Slot::kMain, "zenkNative",
         R"({"kind":"operations","payload":[{"handle":7,"operation":"GetConnectionInfo"},{"operation":"x"}]})");
    EXPECT_EQ(host.tickRequests, 1);
    // The second operation has no handle to answer to, so the batch of two yields one answer, and
    // the batch as a whole asks for ticks once.
    const auto answers = native(Slot::kMain).texts();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Json::parse(answers[0])["payload"]["handle"], 7);
    EXPECT_EQ(Json::parse(answers[0])["payload"]["result"]["state"], "disconnected");
    ASSERT_TRUE(host.tick);
    // The tick handler answers whether ticking should go on. With no connection there is nothing
    // to do, so false lets the host stop.
    EXPECT_FALSE(host.tick()) << "no client work";

    // The simulation window has a session of its own: its answers go to it alone.
    send(Slot::kMain, "zenkWindow", "open-simulation");
    clearPushes();
    // Even an unknown command gets an answer, which makes it a simple way to see where the
    // session's output goes.
    send(Slot::kSimulation, "zenkNative", R"({"kind":"command","payload":{"handle":1,"command":"noSuchCommand"}})");
    EXPECT_EQ(native(Slot::kSimulation).texts().size(), 1u);
    EXPECT_TRUE(native(Slot::kMain).texts().empty());
}

TEST_F(Controller, ClosingTheLastMainWindowQuitsAndClosesItsDetachedWindows) {
    openAll();
    send(Slot::kMain, "zenkWindow", "new-window");
    record(Slot::kLog).onWindowClosed();
    EXPECT_EQ(host.quits, 0) << "a detached window never quits";
    // Taken before the main window closes, and its close count is read before the drain: the
    // posted task releases the window, and the reference is not valid after that.
    FakeWindow &dataChange = native(Slot::kDataChange);
    record(Slot::kMain).onWindowClosed();
    EXPECT_EQ(dataChange.closes, 1);
    EXPECT_EQ(host.quits, 0) << "the independent workbench is still open";
    // The release is posted because the close is reported from inside a window's own callback;
    // destroying windows there would pull them away from under running code.
    host.drain();
    EXPECT_FALSE(record(Slot::kDataChange).nativeWindow) << "released after the close";
    EXPECT_EQ(record(Slot::kDataChange).controller, nullptr);

    OrvelController &other = *controller->independentControllers().front();
    other.window(Slot::kMain)->onWindowClosed();
    // Only now is no main window left in any workbench, so this close is the one that quits.
    EXPECT_EQ(host.quits, 1);
}

// One simulation child for the whole application: a child started from a second workbench is the one the first
// sees and stops, it outlives the workbench that started it, and every simulation page hears each state with at
// most one push queued at a time.
TEST_F(Controller, TwoWorkbenchesShareOneSimulationChild) {
    // The process id keeps runs at the same time apart, each with its own child script.
    const auto dir = std::filesystem::temp_directory_path() / ("zo-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A shell script takes the part of the simulation server: it reports itself ready, prints one
    // more line and then stays alive in "read" until it gets a line or its input closes. The file
    // must be closed before it is executed, which the end of the writing statement ensures.
    const auto child = dir / "child.sh";
    { std::ofstream(child) << "#!/bin/sh\necho ZENK_SIMULATION_READY\necho started\nread line\n"; }
    std::filesystem::permissions(child, std::filesystem::perms::owner_all);

    send(Slot::kMain, "zenkWindow", "open-simulation");
    mount(Slot::kSimulation);
    // This reference belongs to the first workbench and stays valid to the end. The one to the
    // second page must not be used after that workbench closes, so the last loop looks at the
    // first page only.
    FakeWindow &first = native(Slot::kSimulation);
    send(Slot::kMain, "zenkWindow", "new-window");
    OrvelController &other = *controller->independentControllers().front();
    other.window(Slot::kMain)->onWebMessage(envelope("zenkWindow", "open-simulation"));
    host.drain();
    OrvelController::Window &otherRecord = *other.window(Slot::kSimulation);
    otherRecord.onWebMessage(envelope("zenkDiagnostics", R"({"kind":"startupTiming","payload":{"phase":"mounted"}})"));
    FakeWindow &second = static_cast<FakeWindow &>(*otherRecord.nativeWindow);
    ASSERT_NE(controller->simulationProcess(), nullptr);
    EXPECT_EQ(other.simulationProcess(), controller->simulationProcess()) << "one supervisor";
    controller->simulationProcess()->setExecutable(child.string());

    auto lastStatus = [](const FakeWindow &window) {
        std::string status = "none";
        for (const std::string &text : window.texts()) {
            // Parsing without exceptions lets texts of other shapes be skipped. The last state in
            // the list wins, and "none" means that no state has arrived yet.
            const Json message = Json::parse(text, nullptr, false);
            if (!message.is_object() || !message.contains("payload") || !message["payload"].is_array()) continue;
            for (const Json &item : message["payload"])
                if (item.value("type", "") == "simulationState") status = item.value("status", "");
        }
        return status;
    };
    // Runs the queued tasks until both pages show `status`; the most pushes the first page got from the tasks
    // queued at one time (tasks those post wait for the next round).
    auto statePushes = [&] {
        // The list is copied once: texts() returns a new vector on each call, so begin and end
        // have to come from the same one.
        const std::vector<std::string> texts = first.texts();
        return std::count_if(texts.begin(), texts.end(), [](const std::string &text) {
            return text.find(R"("type":"simulationState")") != std::string::npos;
        });
    };
    auto waitFor = [&](const std::string &status) {
        int mostQueuedPushes = 0;
        for (int round = 0; round < 500; ++round) {
            const auto before = statePushes();
            // The queue length is taken before the round, so tasks posted by these tasks wait for
            // the next one. With drain() they would run together, and several pushes queued at
            // once could not be told from pushes queued one after another.
            for (std::size_t queued = host.tasks.size(); queued > 0; --queued) {
                auto task = std::move(host.tasks.front());
                host.tasks.pop_front();
                task();
            }
            const int pushes = static_cast<int>(statePushes() - before);
            mostQueuedPushes = std::max(mostQueuedPushes, pushes);
            if (lastStatus(first) == status && lastStatus(second) == status) return mostQueuedPushes;
            // Gives the child process time to make progress. 500 rounds of 10 ms allow about 5
            // seconds before the wait is reported as failed.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "waiting for " << status << ": " << lastStatus(first) << " / " << lastStatus(second);
        return mostQueuedPushes;
    };
    // Derives a port from 20000 to 39999 from the process id, so that parallel runs seldom
    // collide: id 45678 gives 20000 + 5678 = 25678.
    const int port = 20000 + ::getpid() % 20000;
    otherRecord.onWebMessage(envelope(
        "zenkNative", R"({"kind":"command","payload":{"handle":1,"command":"startSimulationServer","params":{"port":)" +
                          std::to_string(port) + R"(,"allowRemote":false,"speed":1}}})"));
    EXPECT_LE(waitFor("running"), 1) << "changes coalesce into one queued push";

    // The workbench that started the child goes; the child goes on and the first workbench stops it.
    other.window(Slot::kMain)->onWindowClosed();
    // Runs the posted release of the second workbench's windows before the child is looked at, so
    // that the check below is made after the workbench has gone.
    host.drain();
    EXPECT_EQ(controller->simulationProcess()->stateJson().find(R"("status":"running")") != std::string::npos, true);
    send(Slot::kSimulation, "zenkNative",
         R"({"kind":"command","payload":{"handle":2,"command":"stopSimulationServer"}})");
    // The stop is reported through posted tasks once the child has ended, so the queue has to be
    // run repeatedly with pauses between.
    for (int round = 0; round < 500 && lastStatus(first) != "stopped"; ++round) {
        host.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(lastStatus(first), "stopped");
    std::filesystem::remove_all(dir);
}

// Every window of every workbench has the background of the stored appearance, from its creation and after each
// settings change; "system" follows the desktop.
TEST_F(Controller, WindowBackgroundsFollowTheAppearance) {
    openAll();
    send(Slot::kMain, "zenkWindow", "new-window");
    OrvelController &other = *controller->independentControllers().front();
    // Writes one letter per existing window: D for dark, L for light and '?' where no background
    // was set. The first workbench has all three slots and the second only its main window, so
    // four letters are expected, and a missing window shortens the text.
    auto backgrounds = [&] {
        std::string seen;
        for (OrvelController *c : {controller.get(), &other})
            for (Slot slot : {Slot::kMain, Slot::kLog, Slot::kSimulation})
                if (const auto &record = c->window(slot); record && record->nativeWindow) {
                    const auto &dark = static_cast<FakeWindow &>(*record->nativeWindow).dark;
                    seen += !dark ? '?' : *dark ? 'D' : 'L';
                }
        return seen;
    };
    EXPECT_EQ(backgrounds(), "LLLL") << "system, with a light desktop";
    struct Case {
        const char *appearance;
        bool desktopDark;
        const char *seen;
    } cases[] = {{"dark", false, "DDDD"}, {"light", true, "LLLL"}, {"system", true, "DDDD"}, {"system", false, "LLLL"}};
    // Each case gives the opposite of the result before it, so a background that was not updated
    // cannot pass. The settings in the message are empty: the store and the desktop decide.
    // "light" on a dark desktop and "dark" on a light one show that an explicit choice goes before
    // the desktop's.
    for (const Case &c : cases) {
        settingsStore->appearance = c.appearance;
        host.desktopDark = c.desktopDark;
        controller->routeNotifications(
            R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{}}]})");
        EXPECT_EQ(backgrounds(), c.seen) << c.appearance << (c.desktopDark ? " on a dark desktop" : "");
    }
}

// A start that fails leaves its box up: the process ends when the user dismisses it, not before.
TEST(ControllerStart, AFailedStartQuitsOnlyAfterItsBox) {
    FakeHost host;
    MemoryPasswordStore passwords;
    // Set before start(), which is why this test does without the Controller fixture: its SetUp
    // would already have opened the main window.
    host.refuseWindows = true;
    OrvelController controller(host, nullptr,
                               ControllerStores{std::make_shared<ConnectionProfileStore>(passwords, "", ""),
                                                std::make_shared<SettingsStore>("")});
    // The exception from createWindow() must not leave start(); it becomes the box that ends the
    // process, with the exception's text after the caption.
    controller.start();
    host.drain();
    EXPECT_EQ(host.boxesThenQuit, (std::vector<std::string>{"Unable to start Zenk\\Orvel: no window today"}));
    // The ordinary error box is not used as well, so the user sees one message, not two.
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.quits, 0);
}

// New window fails: the first workbench, its session and the process stay; the user sees why.
TEST_F(Controller, ANewWindowThatFailsToStartLeavesTheFirstWorkbench) {
    host.refuseWindows = true;
    // The same exception as in a failed first start, but here another workbench is running, so the
    // box must be the plain one that leaves the process alone.
    send(Slot::kMain, "zenkWindow", "new-window");
    host.drain();
    EXPECT_TRUE(host.boxesThenQuit.empty());
    EXPECT_EQ(host.quits, 0);
    EXPECT_EQ(host.errors, (std::vector<std::string>{"Unable to open a new window"}));
    // The half-started workbench is removed from the list; left there, it would count as one that
    // is still open.
    EXPECT_TRUE(controller->independentControllers().empty());
    EXPECT_TRUE(native(Slot::kMain).visible);
    host.refuseWindows = false;
    send(Slot::kMain, "zenkWindow", "new-window");
    EXPECT_EQ(controller->independentControllers().size(), 1u) << "a later New window still opens one";
}

TEST_F(Controller, FrontEndErrorsRaiseABoxAndMountsShowTheFrame) {
    // The fixture has only started the controller and reported the mount, so the window is shown
    // without any further action.
    EXPECT_TRUE(native(Slot::kMain).visible);
    send(Slot::kMain, "zenkDiagnostics", R"({"kind":"frontendError","payload":{"message":"boom"}})");
    // A diagnostics text that cannot be parsed is reported with the same box, not dropped, so an
    // error is not lost because its report was malformed.
    send(Slot::kMain, "zenkDiagnostics", "not json");
    EXPECT_EQ(host.errors, (std::vector<std::string>{"Zenk\\Orvel JavaScript error", "Zenk\\Orvel JavaScript error"}));
}

} // namespace
} // namespace zenk::orvel
