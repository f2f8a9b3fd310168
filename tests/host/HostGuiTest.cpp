// The real host under Xvfb: the main window mounts the page from the scheme, page messages reach the bridge
// session and its answers come back into the page, other pages are refused, and a screenshot of the main
// window is written for people to look at.
#include <zenk/orvel/host/GraphExportJob.hpp>
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/GtkNativeWindow.hpp>
#include <zenk/orvel/host/OrvelController.hpp>

#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

namespace zenk::orvel {
namespace {

// Drives a GtkHost and an OrvelController from the test body by running the GTK loop in short
// stretches. runUntil posts a polling task and runs the loop until a condition holds, and evaluate
// builds on it to run a script in a page and wait for its string. Answers that reach the page
// later are gathered in window variables by listeners the test installs, then polled with
// evaluate. Dialogs are replaced by chooser callbacks, or answered for real by GLib timers that
// work independently of the host's scheduler. Most tests first post start() and wait for
// mounted(), since the page has to exist before scripts can run.
constexpr std::int64_t kPollMs = 20;
// Counted in poll delays, not wall time: 20,000 ms at 20 ms each is 1000 polls, and time spent in
// other handlers comes on top.
constexpr std::int64_t kDeadlineMs = 20'000;
constexpr int kScreenshotWidth = 1180;

// The WebKit web processes that this process started (directly or through a sandbox launcher).
int webProcessCount() {
    // Returns one numeric field of a /proc stat file, counted from the field behind the process
    // name: 0 is the state, 1 the parent's pid. A file that cannot be read gives -1, which also
    // ends the parent walk below.
    const auto field = [](const std::filesystem::path &stat, int index) -> long {
        std::ifstream in(stat);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may itself contain spaces or a ")", so the last one
        // is taken as its end.
        const auto close = text.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream rest(text.substr(close + 2)); // state, ppid, ...
        std::string value;
        // For index 1 the loop reads the state, then the parent pid, and stops with the pid in
        // value.
        for (int i = 0; i <= index && rest >> value;) ++i;
        return std::strtol(value.c_str(), nullptr, 10);
    };
    const long self = static_cast<long>(getpid());
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // The kernel keeps 15 characters of a process name, so the last "s" of WebKitWebProcess is
        // missing. Entries of /proc that are not processes have no comm file and drop out here as
        // well.
        if (!std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
        long pid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        // Climbs from parent to parent, at most 8 steps, until it meets this process, pid 1 or an
        // error. This leaves out web processes that belong to other programs on the machine.
        for (int depth = 0; depth < 8 && pid > 1 && pid != self; ++depth)
            pid = field(std::filesystem::path("/proc") / std::to_string(pid) / "stat", 1);
        if (pid == self) ++count;
    }
    return count;
}

// Gives each test a fresh host and controller with an in-memory password store. The controller is
// built on *host_, which fixes the order of creation and teardown.
class HostGui : public ::testing::Test {
public:
    void SetUp() override {
        // Without a display the test body is skipped but TearDown still runs, on pointers that are
        // then null.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        host_ = std::make_unique<GtkHost>();
        ControllerStores stores{std::make_shared<ConnectionProfileStore>(passwords_, "", ""),
                                std::make_shared<SettingsStore>("")};
        controller_ = std::make_unique<OrvelController>(*host_, nullptr, std::move(stores));
    }
    void TearDown() override {
        // The controller goes first because it was given a reference to the host.
        controller_.reset();
        host_.reset();
    }

    // Runs the loop until `done` holds (checked every kPollMs) or the deadline passes.
    bool runUntil(const std::function<bool()> &done) {
        bool met = false;
        std::int64_t waited = 0;
        // The task reschedules itself and refers to the locals of this function. Both ending
        // branches quit without posting another poll, so none is left behind that would touch them
        // after the return.
        std::function<void()> poll = [&] {
            // The condition is tested before the deadline, so one that becomes true on the last
            // poll still counts.
            if (done()) {
                met = true;
                return host_->quit();
            }
            if ((waited += kPollMs) >= kDeadlineMs) return host_->quit();
            host_->postDelayed(kPollMs, poll);
        };
        host_->post(poll);
        (void)host_->run();
        return met;
    }

    // Runs a script in a window (the main window by default) and returns its string result.
    std::string evaluate(const std::string &script, NativeWindow *window = nullptr) {
        // Runs the loop itself, so it belongs in the test body; timer callbacks in these tests
        // call executeScript directly. A script that throws yields "<script failed>", which then
        // shows up in the caller's comparison, while a missing answer is reported here.
        bool answered = false;
        std::string result;
        (window ? window : controller_->mainWindow())->executeScript(script, [&](bool ok, std::string text) {
            answered = true;
            result = ok ? text : "<script failed>";
        });
        EXPECT_TRUE(runUntil([&] { return answered; })) << script;
        return result;
    }

    // Declared first and therefore destroyed last, after the controller whose profile store was
    // built on it.
    MemoryPasswordStore passwords_;
    std::unique_ptr<GtkHost> host_;
    std::unique_ptr<OrvelController> controller_;
};

TEST_F(HostGui, MainWindowMountsFromTheSchemeAndIsPhotographed) {
    // Posted rather than called, so that start-up happens inside the running loop.
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    NativeWindow *window = controller_->mainWindow();
    EXPECT_TRUE(window->isVisible());

    // The host object is read-only and not enumerable; the page came from the scheme.
    EXPECT_EQ(evaluate("typeof window.zenkHost.postMessage+','+Object.keys(window).includes('zenkHost')+','+"
                       "Object.isFrozen(window.zenkHost)+','+location.href"),
              "function,false,true,zenk-orvel://app/");
    EXPECT_EQ(evaluate("getComputedStyle(document.querySelector('.zenk-bar')).backgroundColor"), "rgb(31, 42, 54)")
        << "the page's style sheet applied";

    // Bridge messages reach the session and the answers come back through window.__zenkNativeReceive; raw
    // objects and bad envelopes are dropped before they reach it. The handles lie far above the page's own.
    EXPECT_EQ(
        evaluate("window.__answers=[];const mine=p=>p.handle-zenkBridge.handleBase>900000;"
                 "zenkBridge.onResult(p=>mine(p)&&__answers.push(p));"
                 "zenkBridge.onCommandResult(p=>mine(p)&&__answers.push(p));"
                 "window.webkit.messageHandlers.zenkHost.postMessage({channel:'zenkNative',message:'x'});"
                 "zenkHost.postMessage('not json');"
                 "zenkHost.postMessage(JSON.stringify({channel:1,message:'x'}));"
                 "zenkBridge.sendOperations([{handle:zenkBridge.handleBase+900001,operation:'GetConnectionInfo'},"
                 "{handle:zenkBridge.handleBase+900002,operation:'NoSuchOperation'}]);"
                 "zenkBridge.sendCommand({handle:zenkBridge.handleBase+900003,command:'noSuchCommand',params:{}});"
                 "typeof zenkBridge.handleBase"),
        "number");
    std::string answers;
    // Each evaluate runs the loop for a while, which is what lets outstanding answers in. If fewer
    // or more than three arrive, the text stays "waiting" and the comparison fails.
    for (int tries = 0; tries < 100; ++tries) {
        // The offset is taken off again, leaving handles 1 to 3, and the list is sorted because
        // the order of arrival is not part of the check. An answer with a serviceResult shows
        // that, otherwise its statusCode.
        answers =
            evaluate("__answers.length===3?JSON.stringify(__answers.map(a=>[a.handle-zenkBridge.handleBase-900000,"
                     "a.serviceResult??a.statusCode,a.result?a.result.state:null]).sort()):'waiting'");
        if (answers != "waiting") break;
    }
    // The unknown operation and the unknown command are answered too, with a non-zero code and no
    // state, so a caller in the page is not left waiting.
    EXPECT_EQ(answers, "[[1,0,\"disconnected\"],[2,2147942400,null],[3,2151481344,null]]");
    EXPECT_EQ(evaluate("zenkView+','+zenkPlatform+','+Object.isFrozen(zenkBridge)"), "main,linux,true");

    // Other pages never load in the view.
    evaluate("location.href='file:///etc/hostname';'navigating'");
    evaluate("location.href='https://example.org/';'navigating'");
    // A refused navigation gives no signal to wait for, so the loop runs on for 300 ms before the
    // address is read.
    bool settled = false;
    host_->postDelayed(300, [&] { settled = true; });
    ASSERT_TRUE(runUntil([&] { return settled; }));
    EXPECT_EQ(evaluate("location.href"), "zenk-orvel://app/");

    // Resource answers seen by the page itself.
    EXPECT_EQ(evaluate("(()=>{const r=new XMLHttpRequest();const s=[];"
                       "for(const u of ['zenk-orvel://app/assets/app.js','zenk-orvel://app/index.html',"
                       "'zenk-orvel://app/../../etc/passwd']){r.open('GET',u,false);r.send();s.push(r.status);}"
                       "return s.join(',');})()"),
              "200,404,404");

    window->resizeClient(kScreenshotWidth, 760);
    const auto path = std::filesystem::path(ZO_SCREENSHOT_DIR) / "host-main-window.png";
    std::filesystem::create_directories(path.parent_path());
    // A picture from an earlier run would otherwise satisfy the existence and size checks below.
    std::filesystem::remove(path);
    bool shot = false;
    std::string shotText;
    // The wait ends on a non-empty text and not on success, so a failed snapshot shows its message
    // at once instead of running into the deadline.
    window->snapshotPng(path.string(), [&](bool ok, std::string text) {
        shot = ok;
        shotText = std::move(text);
    });
    ASSERT_TRUE(runUntil([&] { return !shotText.empty(); }));
    ASSERT_TRUE(shot) << shotText;
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    std::printf("screenshot: %s\n", path.c_str());
}

// Texts pushed into the page arrive whole and in order, scripts run between them included: as the argument of one
// receiver function, or (a text that is not UTF-8) through a script whose decoding replaces the bad bytes.
TEST_F(HostGui, PushedTextsArriveWholeAndInOrder) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    NativeWindow *window = controller_->mainWindow();
    // The receiver appends to an array, so the position of a text records the order in which it
    // arrived.
    evaluate("window.__pushed=[];window.__zenkTestReceive=t=>{__pushed.push(t);};'ready'");
    std::string large(3'000'000, 'a');
    // Puts a mark at each multiple of 1000; the slice compared further down spans the one at index
    // 1000.
    for (std::size_t i = 0; i < large.size(); i += 1000) large[i] = static_cast<char>('b' + i % 20);
    struct Case {
        std::string text;
        std::string arrives; // empty: the text itself
    };
    // The texts hold what breaks naive quoting: quotes, backslashes, line breaks, "${x}", a
    // closing script tag and the separators U+2028 and U+2029. The first non-ASCII literal is
    // split before its "e" because a hex escape takes in all hex digits that follow and would read
    // \x9Fe. In the last case the byte FF is not UTF-8 and arrives as U+FFFD.
    const std::vector<Case> cases = {
        {R"({"kind":"result","payload":{"handle":1}})", ""},
        {"quotes \" ' ` backslash \\ line\nbreak\r\ttab ${x} </script>", ""},
        {"Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80",
         ""},
        {"", ""},
        {large, ""},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    // A text and a script go out in turn without waiting, so case i must land at index 2i and its
    // script at 2i + 1. A text that took a slower path than the scripts would change places with
    // them.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        window->pushText("window.__zenkTestReceive", cases[i].text);
        window->executeScript("__pushed.push('script " + std::to_string(i) + "')", {});
    }
    std::string count;
    // Six cases with two entries each make 12.
    for (int tries = 0; tries < 100 && count != "12"; ++tries) count = evaluate("String(__pushed.length)");
    ASSERT_EQ(count, "12");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string want = cases[i].arrives.empty() ? cases[i].text : cases[i].arrives;
        const std::string at = std::to_string(2 * i);
        // The large text is compared by length and a 20-character slice, which avoids fetching
        // 3,000,000 characters. It is plain ASCII, so the page's count of UTF-16 units equals the
        // byte count.
        if (want.size() > 100'000)
            EXPECT_EQ(evaluate("String(__pushed[" + at + "].length)+':'+__pushed[" + at + "].slice(990,1010)"),
                      std::to_string(want.size()) + ":" + want.substr(990, 20));
        else
            EXPECT_EQ(evaluate("__pushed[" + at + "]"), want) << "case " << i;
        EXPECT_EQ(evaluate("__pushed[" + std::to_string(2 * i + 1) + "]"), "script " + std::to_string(i));
    }
}

TEST_F(HostGui, DetachedViewsClipboardAndLogExport) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";

    // The log export writes the page's text byte for byte over the chosen file.
    const auto dir = std::filesystem::path(ZO_SCREENSHOT_DIR).parent_path() / "host-gui-export";
    // Starts from an empty folder, because the number of files in it is checked after the exports.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "log.csv";
    { std::ofstream(path) << "old content that is longer than the new one"; }
    std::string asked;
    // Stands in for the save dialog and answers at once. It keeps the title and proposed name so
    // that both exports can be told apart.
    host_->setSavePathChooser([&](GtkWindow *, const SaveDialog &dialog, PathCompletion done) {
        asked = std::string(dialog.title) + "|" + dialog.fileName;
        done(path.string());
    });
    evaluate("zenkWindow.postMessage('export-log-csv:'+'time,message\\r\\n1,\"a \"\"b\"\"\"\\r\\n');'sent'");
    // Reads in binary mode so that the line ends are compared as written, and reads anew on each
    // call because the file is replaced while the loop runs.
    auto content = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The old content starts with "old", so this prefix shows that the export has happened. The
    // full comparison after it would catch leftovers of the longer old text.
    ASSERT_TRUE(runUntil([&] { return content().starts_with("time"); }));
    EXPECT_EQ(content(), "time,message\r\n1,\"a \"\"b\"\"\"\r\n");
    EXPECT_EQ(asked, "Export Log|zenk-log.csv");
    // A value history is saved under its own title and name.
    evaluate("zenkWindow.postMessage('export-history-csv:Index,NodeId\\r\\n');'sent'");
    ASSERT_TRUE(runUntil([&] { return content().starts_with("Index"); }));
    EXPECT_EQ(asked, "Export History|zenk-history.csv");
    // Exactly log.csv may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";

    // Bytes through the GTK clipboard and back into the page.
    evaluate("window.__clip=[];window.__zenkBinaryClipboardReceive=t=>__clip.push(t);"
             "zenkWindow.postMessage('binary-clipboard:'+JSON.stringify({id:'w',action:'write',base64:'AAEC/w=='}));"
             "zenkWindow.postMessage('binary-clipboard:'+JSON.stringify({id:'r',action:'read'}));'sent'");
    // The ids "w" and "r" tell the two answers apart. The write is posted first and its answer
    // must come first, and the read has to return the same base64 that was written.
    std::string clip;
    for (int tries = 0; tries < 100 && (clip.empty() || clip == "waiting"); ++tries)
        clip = evaluate("__clip.length===2?__clip.join('|'):'waiting'");
    EXPECT_EQ(clip, R"({"id":"w","success":true,"base64":""}|{"id":"r","success":true,"base64":"AAEC/w=="})");

    // A detached view: its own window, bootstrap and handle base, mounted from the scheme.
    evaluate("zenkWindow.postMessage('open-log');'sent'");
    // Held by reference because the log view may not exist until the message has been handled; the
    // condition below therefore tests for null before it asks for mounted.
    const auto &log = controller_->window(kLog);
    ASSERT_TRUE(runUntil([&] { return log && log->mounted; })) << "the log view did not mount";
    EXPECT_EQ(evaluate("zenkView+','+(zenkBridge.handleBase!==undefined)", log->nativeWindow.get()), "log,true");
    // Each view needs its own handle base, otherwise handles of two pages could coincide.
    EXPECT_NE(evaluate("String(zenkBridge.handleBase)", log->nativeWindow.get()),
              evaluate("String(zenkBridge.handleBase)"));
    // The detached view runs in the main view's web process: one web process for all windows.
    EXPECT_EQ(webProcessCount(), 1);
    EXPECT_TRUE(log->nativeWindow->isVisible());
    log->nativeWindow->close(); // hidden, kept
    // Closing takes effect through the loop, so the flag is awaited. The window object is still
    // used afterwards, which shows that it was hidden and not destroyed, and the main window must
    // stay visible.
    ASSERT_TRUE(runUntil([&] { return log->closed; }));
    EXPECT_FALSE(log->nativeWindow->isVisible());
    EXPECT_TRUE(controller_->mainWindow()->isVisible());
}

TEST_F(HostGui, PkiFolderComesFromTheFolderDialog) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    const auto folder = std::filesystem::path(ZO_SCREENSHOT_DIR).parent_path() / "host-gui-pki";
    std::filesystem::remove_all(folder);
    std::vector<std::string> titles;
    // Holds what the chooser will answer: a path for a choice, an empty optional for cancel. The
    // chooser captures it by reference, so resetting it later changes the next answer.
    std::optional<std::string> answer = folder.string();
    host_->setFolderChooser([&](GtkWindow *, const std::string &title, PathCompletion done) {
        titles.push_back(title);
        done(answer);
    });
    // Clears the last result, sends one ChoosePkiFolder operation and polls until a result is
    // stored. Each call uses another handle, so the two requests stay distinct.
    auto choose = [&](int handle) {
        evaluate("window.__pki=null;zenkBridge.onResult(p=>{window.__pki=p;});zenkBridge.sendOperations([{handle:"
                 "zenkBridge.handleBase+" +
                 std::to_string(handle) + ",operation:'ChoosePkiFolder'}]);'sent'");
        std::string reply;
        for (int tries = 0; tries < 100 && (reply.empty() || reply == "waiting"); ++tries)
            reply = evaluate("window.__pki?JSON.stringify([window.__pki.serviceResult,window.__pki.result]):'waiting'");
        return reply;
    };
    const std::string chosen = choose(1);
    // A choice yields result code 0 and an object without "cancelled".
    EXPECT_TRUE(chosen.starts_with("[0,{")) << chosen;
    EXPECT_EQ(chosen.find("cancelled"), std::string::npos) << chosen;
    answer.reset();
    // Cancelling is not an error: the code is 0 again and the object says so.
    EXPECT_EQ(choose(2), R"([0,{"cancelled":true}])");
    EXPECT_EQ(titles, (std::vector<std::string>{"Select PKI folder", "Select PKI folder"}));
}

// The file chooser dialog on screen, if any.
GtkWidget *shownFileDialog() {
    // Returns a borrowed pointer, or null when no such dialog is visible. With several open, the
    // last one in the list wins.
    GtkWidget *found = nullptr;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(all);
    return found;
}

// While a real file dialog is open, posted tasks and a bridge operation of the page still complete; then the
// dialog is answered through GTK and its result arrives. A GLib timer of its own, not the host's scheduler,
// watches the dialog and answers it after 5 s at the latest, so a stalled scheduler ends as a failure.
TEST_F(HostGui, PostedWorkRunsWhileARealFileDialogIsOpen) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    const auto dir = std::filesystem::path(ZO_SCREENSHOT_DIR).parent_path() / "host-gui-dialog";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "pki");
    struct Case {
        const char *name;
        std::string trigger;  // page script that opens the dialog
        std::string answer;   // folder set in the dialog
        const char *fileName; // name typed in a save dialog, null for a folder dialog
        std::function<bool()> answered;
    };
    // Gives an empty string while the file does not exist, so it can be polled before the export
    // is written.
    auto csv = [&] {
        std::ifstream in(dir / "log.csv", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Lives outside the cases so that the failure message can show the last reply.
    std::string pkiReply;
    const Case cases[] = {
        {"log export", "zenkWindow.postMessage('export-log-csv:a,b\\r\\n');'sent'", dir.string(), "log.csv",
         [&] { return csv() == "a,b\r\n"; }},
        {"PKI folder",
         "zenkBridge.sendOperations([{handle:zenkBridge.handleBase+77,operation:'ChoosePkiFolder'}]);'sent'",
         (dir / "pki").string(), nullptr,
         [&] {
             pkiReply = evaluate("window.__results[77]?JSON.stringify(window.__results[77].result):'waiting'");
             return pkiReply.find("cancelled") == std::string::npos && pkiReply != "waiting";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The timer callback is a plain function pointer and cannot capture, so everything it
        // shares with the test travels through this struct. It sits on the stack of one loop pass,
        // which is why the timer has to be gone before the pass ends.
        struct Watch {
            HostGui *test;
            const Case *c;
            GtkWidget *dialog = nullptr;
            int ticks = 0;
            bool posted = false;
            bool taskRanWhileOpen = false;
            bool operationDoneWhileOpen = false;
            bool closed = false;
        } watch{this, &c};
        // Results are stored by their offset from the handle base: 55 is the operation sent while
        // the dialog is open, 77 the folder request itself.
        evaluate("window.__results={};zenkBridge.onResult(p=>{window.__results[p.handle-zenkBridge.handleBase]=p;});"
                 "'ready'");
        guint timer = g_timeout_add(
            20,
            +[](gpointer p) -> gboolean {
                auto *w = static_cast<Watch *>(p);
                if (w->closed) return G_SOURCE_REMOVE;
                if (!w->dialog) {
                    // Ticks are counted from the moment the dialog is found, so slow opening does
                    // not use up the 5 seconds.
                    w->dialog = shownFileDialog();
                    if (!w->dialog) return G_SOURCE_CONTINUE;
                }
                ++w->ticks;
                if (!w->posted) {
                    w->posted = true;
                    // The task records whether this same dialog was still on screen when it ran;
                    // one that was held back until the dialog closed would store false.
                    w->test->host_->post([w] { w->taskRanWhileOpen = shownFileDialog() == w->dialog; });
                    w->test->controller_->mainWindow()->executeScript(
                        "zenkBridge.sendOperations([{handle:zenkBridge.handleBase+55,operation:'GetConnectionInfo'}]);"
                        "'sent'",
                        {});
                }
                // Asks the page on each tick until the result is there. An answer that comes in
                // after closing is ignored, because it would not prove that the operation finished
                // beside the open dialog.
                if (!w->operationDoneWhileOpen)
                    w->test->controller_->mainWindow()->executeScript("window.__results[55]?'done':'waiting'",
                                                                      [w](bool, std::string text) {
                                                                          if (text == "done" && !w->closed)
                                                                              w->operationDoneWhileOpen = true;
                                                                      });
                GtkFileChooser *chooser = GTK_FILE_CHOOSER(w->dialog);
                // The dialog is filled in once, on the first tick. A save dialog gets a folder and
                // a name, a folder dialog gets the folder to select.
                if (w->ticks == 1 && w->c->fileName) {
                    gtk_file_chooser_set_current_folder(chooser, w->c->answer.c_str());
                    gtk_file_chooser_set_current_name(chooser, w->c->fileName);
                } else if (w->ticks == 1) {
                    gtk_file_chooser_set_filename(chooser, w->c->answer.c_str()); // selected once its folder loaded
                }
                gchar *chosen = gtk_file_chooser_get_filename(chooser);
                // The folder dialog selects its folder only after loading the parent, so accepting
                // waits until a filename is reported. For a save dialog the typed name is enough.
                const bool ready = chosen != nullptr || w->c->fileName;
                g_free(chosen);
                const bool allDone = w->taskRanWhileOpen && w->operationDoneWhileOpen && ready;
                // 250 ticks of 20 ms are the 5 seconds after which the dialog is accepted even if
                // something is still missing; the expectations further down then report what.
                if (!allDone && w->ticks < 250) return G_SOURCE_CONTINUE;
                // Set before the response, so that nothing triggered by closing the dialog still
                // counts as done while it was open.
                w->closed = true;
                gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_ACCEPT);
                return G_SOURCE_REMOVE;
            },
            &watch);
        // The timer is already installed, because the dialog may open while evaluate is still
        // running the loop.
        evaluate(c.trigger);
        EXPECT_TRUE(runUntil([&] { return watch.closed; }));
        bool answered = false;
        // Up to 100 rounds of 50 ms. The check is called between the runs and not as a runUntil
        // condition, because the folder case calls evaluate, which runs the loop itself.
        for (int tries = 0; tries < 100 && !(answered = c.answered()); ++tries) {
            bool settled = false;
            host_->postDelayed(50, [&] { settled = true; });
            ASSERT_TRUE(runUntil([&] { return settled; }));
        }
        EXPECT_TRUE(answered) << pkiReply;
        // A timer that has answered the dialog removes itself by its return value, so its id is
        // valid here only if it did not get that far.
        if (!watch.closed) g_source_remove(timer);
        EXPECT_TRUE(watch.taskRanWhileOpen) << "a posted task waited for the dialog";
        EXPECT_TRUE(watch.operationDoneWhileOpen) << "a bridge operation waited for the dialog";
        EXPECT_EQ(host_->openDialogs(), 0u);
    }
}

// chooseFolder answers exactly once: with the chosen path, or with "" when its window goes first (before the
// posted request ran, or while the dialog is open); a dialog answering after its window went is not heard.
TEST_F(HostGui, ChooseFolderCompletesOnceEvenWhenTheWindowGoesFirst) {
    // createWindow needs a listener; its events play no part in this test. It is declared before
    // the windows and so outlives them.
    struct Listener final : WindowListener {
        void onWebMessage(std::string_view) override {}
        void onWebViewLoaded() override {}
        void onLoadFailed(std::string_view) override {}
        void onWindowClosed() override {}
    } listener;
    PathCompletion heldAnswer;
    // Keeps the completion instead of calling it, which puts the test in the position of a dialog
    // that is still open.
    host_->setFolderChooser([&](GtkWindow *, const std::string &, PathCompletion done) { heldAnswer = done; });
    enum class Gone { kNever, kBeforeTheTask, kWhileOpen };
    struct Case {
        Gone gone;
        std::vector<std::string> calls;
    } cases[] = {{Gone::kNever, {"/chosen"}}, {Gone::kBeforeTheTask, {""}}, {Gone::kWhileOpen, {""}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.gone));
        heldAnswer = nullptr;
        std::vector<std::string> calls;
        std::unique_ptr<NativeWindow> window = host_->createWindow(WindowSpec{}, listener);
        // The completion appends to calls, so a second answer would show up as an additional
        // element.
        window->chooseFolder("Pick", [&calls](std::string path) { calls.push_back(std::move(path)); });
        // The loop has not run since the request, so the chooser has not been asked yet. The
        // window answers with "" and heldAnswer stays empty.
        if (c.gone == Gone::kBeforeTheTask) window.reset();
        // Ends either when the chooser has been asked or when the request has already been
        // answered without it.
        ASSERT_TRUE(runUntil([&] { return heldAnswer || !calls.empty(); }));
        if (c.gone == Gone::kWhileOpen) window.reset();
        // With kWhileOpen the window has already given its "", so this late "/chosen" must be
        // dropped and calls stays at one empty string.
        if (heldAnswer) heldAnswer("/chosen"); // the user answers, possibly after the window went
        bool settled = false;
        // Leaves 100 ms for an unwanted second call to arrive while calls is still alive.
        host_->postDelayed(100, [&] { settled = true; });
        ASSERT_TRUE(runUntil([&] { return settled; }));
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(host_->openDialogs(), 0u);
    }
}

// The visible popup menus' item labels, in order, "|" between menus.
std::string shownMenuLabels() {
    // GTK shows a popup menu inside a toplevel window of its own, so the toplevels are searched
    // for one whose child is a menu. An empty string means that no menu is visible.
    std::string labels;
    GList *all = gtk_window_list_toplevels();
    for (GList *l = all; l; l = l->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        GtkWidget *child = gtk_bin_get_child(GTK_BIN(l->data));
        if (!child || !GTK_IS_MENU(child)) continue;
        // This list is a copy made for the caller and is freed after use; the items in it are not.
        GList *items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList *i = items; i; i = i->next)
            if (GTK_IS_MENU_ITEM(i->data) && gtk_widget_get_visible(GTK_WIDGET(i->data)))
                labels += std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) ?: "-") + ",";
        g_list_free(items);
        labels += "|";
    }
    g_list_free(all);
    return labels;
}

// The page's context menu keeps the editing items only; the web view's background follows the appearance.
TEST_F(HostGui, ContextMenuKeepsEditingItemsAndTheBackgroundFollowsTheAppearance) {
    // In the "field" case removing Go Back leaves two separators side by side, which must merge
    // into one, and the separator at the end must go. Eight entries thus become five. In the
    // "link" case copying the address survives, while opening and downloading do not.
    struct Case {
        const char *name;
        std::vector<WebKitContextMenuAction> items; // NO_ACTION: a separator
        std::vector<WebKitContextMenuAction> kept;
    } cases[] = {
        {"page",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
        {"field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
          WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
        {"link",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
    };
    for (const Case &c : cases) {
        WebKitContextMenu *menu = webkit_context_menu_new();
        for (WebKitContextMenuAction action : c.items)
            webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                 ? webkit_context_menu_item_new_separator()
                                                 : webkit_context_menu_item_new_from_stock_action(action));
        // The return value says that nothing is left to show, which the "page" case expects.
        const bool none = keepEditingItems(menu);
        std::vector<WebKitContextMenuAction> kept;
        // The list belongs to the menu, so it is walked but not freed.
        for (GList *i = webkit_context_menu_get_items(menu); i; i = i->next) {
            auto *item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
            kept.push_back(webkit_context_menu_item_is_separator(item)
                               ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                               : webkit_context_menu_item_get_stock_action(item));
        }
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(none, c.kept.empty()) << c.name;
        g_object_unref(menu);
    }

    // In the running page: a right click on the workbench opens no browser menu.
    ControllerStores stores{std::make_shared<ConnectionProfileStore>(passwords_, "", ""),
                            std::make_shared<SettingsStore>("")};
    // Set before the controller is built, so the dark appearance is in place when the window is
    // created.
    stores.settings->appearance = "dark";
    // Replaces the fixture's controller, which has not been started. The assignment builds the new
    // one before it destroys the old one.
    controller_ = std::make_unique<OrvelController>(*host_, nullptr, stores);
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    // The web view is reached through the GTK class, as the test needs the native widget.
    auto *window = dynamic_cast<GtkNativeWindow *>(controller_->mainWindow());
    ASSERT_NE(window, nullptr);
    GdkRGBA background{};
    webkit_web_view_get_background_color(window->webView(), &background);
    // The colour components run from 0 to 1; scaling by 255 and rounding gives back the byte, here
    // 17 for red and 21 for blue.
    EXPECT_EQ(std::lround(background.red * 255), 0x11);
    EXPECT_EQ(std::lround(background.blue * 255), 0x15);
    EXPECT_EQ(background.alpha, 1.0);
    GdkWindow *target = gtk_widget_get_window(GTK_WIDGET(window->webView()));
    // The widget has a GDK window only once it is realized, and the events below need one.
    ASSERT_NE(target, nullptr);
    // Sends a press and a release of the secondary button to the web view, as a real click
    // consists of both.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent *event = gdk_event_new(type);
        // gdk_event_free drops the event's reference to its window, so the event must be given one
        // of its own.
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = 600;
        event->button.y = 500;
        event->button.button = GDK_BUTTON_SECONDARY;
        GdkSeat *seat = gdk_display_get_default_seat(gdk_window_get_display(target));
        // An event made by hand carries no device, so the seat's pointer is set as its source.
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_widget_event(GTK_WIDGET(window->webView()), event);
        gdk_event_free(event);
    }
    // No event announces that a menu stayed away, so it is given a full second to appear.
    bool settled = false;
    host_->postDelayed(1000, [&] { settled = true; });
    ASSERT_TRUE(runUntil([&] { return settled; }));
    EXPECT_EQ(shownMenuLabels(), "") << "a browser menu opened";
}

// A start-up failure box stays on screen with the loop running until the user dismisses it; then the loop ends.
TEST_F(HostGui, StartFailureBoxEndsTheLoopOnlyWhenDismissed) {
    struct Watch {
        int ticks = 0;
        int seenTicks = 0;
        bool answered = false;
    } watch;
    // Called before the loop runs, as in a start-up that fails early; the box must still come up
    // once run() is entered.
    host_->showErrorAndQuit("Unable to start Zenk\\Orvel", "no window today");
    guint timer = g_timeout_add(
        20,
        +[](gpointer p) -> gboolean {
            auto *w = static_cast<Watch *>(p);
            ++w->ticks;
            GtkWidget *box = nullptr;
            GList *all = gtk_window_list_toplevels();
            for (GList *l = all; l; l = l->next)
                if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    box = GTK_WIDGET(l->data);
            g_list_free(all);
            // Counts the ticks on which the box was visible: 25 of 20 ms each make the half
            // second.
            if (box && ++w->seenTicks == 25) { // on screen for half a second: the user reads it and clicks OK
                w->answered = true;
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                return G_SOURCE_REMOVE;
            }
            // Gives up looking after 500 ticks, about 10 seconds, so that the guard at 15 seconds
            // is the later of the two.
            return w->ticks < 500 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &watch);
    // Ends the loop if the box never came or its answer did not quit, so the test fails instead of
    // hanging.
    guint guard = g_timeout_add_seconds(
        15,
        +[](gpointer p) -> gboolean {
            static_cast<GtkHost *>(p)->quit();
            return G_SOURCE_REMOVE;
        },
        host_.get());
    (void)host_->run();
    // The timer removes itself after answering and after its last tick; in the remaining case the
    // loop ended early and the timer still points at watch.
    if (!watch.answered && watch.ticks < 500) g_source_remove(timer);
    g_source_remove(guard);
    EXPECT_TRUE(watch.answered) << "the loop ended before the box was read (" << watch.seenTicks << " ticks seen)";
}

// The expected scales fit the smallest of three limits: twice the CSS size, 16384 pixels per side
// and 32 million pixels in total. A width of 32768 gives 16384 / 32768 = 0.5. An image of 4000 by
// 4000 has 16 million pixels, so its scale is the root of 2 and the result stays at 32 million.
TEST(GraphExport, PngScaleKeepsTheImageWithinItsLimits) {
    struct Case {
        double width, height, scale;
    } cases[] = {{800, 600, 2.0}, {16384, 100, 1.0}, {32768, 1, 0.5}, {4000, 4000, std::sqrt(32e6 / 16e6)}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(graphPngScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
    std::string bytes = "untouched";
    // A font that cannot be loaded is reported by the return value, and the output string keeps
    // its content.
    EXPECT_FALSE(loadGraphExportFont("no-such-font.woff2", "", bytes));
    EXPECT_EQ(bytes, "untouched");
}

// The PDF drawn by poppler at 96 dpi: one page of the graph's CSS size with the rectangle in its colour. The
// picture is kept beside the screenshots, named after the language GTK speaks.
void expectPdfDrawsTheGraph(const std::string &pdf) {
    // When the variable is set, the run is meant to happen under a translated GTK. g_dgettext
    // returns its argument when it has no translation, so an unchanged text means the language is
    // not active and the check would prove nothing.
    const char *translated = std::getenv("ZO_EXPECT_TRANSLATED_GTK");
    if (translated) {
        ASSERT_STRNE(g_dgettext("gtk30", "Print to File"), "Print to File") << "GTK speaks English here";
    }
    // A missing tool skips the drawing part. As this is a helper, the skip returns to the caller,
    // which goes on with its remaining steps.
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdftoppm is not installed";
    const auto dir = std::filesystem::path(ZO_SCREENSHOT_DIR);
    std::filesystem::create_directories(dir);
    const std::string base = (dir / (translated ? "graph-export-pdf-de" : "graph-export-pdf")).string();
    { std::ofstream(base + ".pdf", std::ios::binary) << pdf; }
    // Removes an older picture, so the one loaded below was drawn from this PDF.
    std::filesystem::remove(base + ".png");
    // A CSS pixel is 1/96 inch, so at 96 dpi each pixel of the picture is one CSS pixel and the
    // width can be compared with 800 directly.
    ASSERT_EQ(std::system(("pdftoppm -png -r 96 -singlefile '" + base + ".pdf' '" + base + "'").c_str()), 0);
    GdkPixbuf *page = gdk_pixbuf_new_from_file((base + ".png").c_str(), nullptr);
    ASSERT_NE(page, nullptr) << "poppler drew no page";
    EXPECT_EQ(gdk_pixbuf_get_width(page), 800);
    // One pixel of tolerance on either side, as the page height passes through other units and is
    // rounded.
    EXPECT_NEAR(gdk_pixbuf_get_height(page), 601, 1);
    const int stride = gdk_pixbuf_get_rowstride(page);
    const int channels = gdk_pixbuf_get_n_channels(page);
    auto pixel = [&](int x, int y) {
        // Rows may be padded, so the stride is used to step down and the channel count to step
        // across.
        const guchar *p = gdk_pixbuf_get_pixels(page) + y * stride + x * channels;
        char text[8];
        std::snprintf(text, sizeof text, "%02x%02x%02x", p[0], p[1], p[2]);
        return std::string(text);
    };
    // The rectangle covers x 10 to 210 and y 10 to 110. The point (150, 30) lies inside it and
    // clear of the text, which starts at x 20 on a baseline of y 60.
    EXPECT_EQ(pixel(150, 30), "1f2a36") << "inside the rectangle";
    EXPECT_EQ(pixel(500, 400), "ffffff") << "outside it";
    g_object_unref(page);
    std::printf("screenshot: %s.png\n", base.c_str());
}

TEST_F(HostGui, GraphExportRendersPngAndPdfAndReportsToThePage) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>"
                            "<rect x='10' y='10' width='200' height='100' fill='#1f2a36'/>"
                            "<text x='20' y='60' fill='#fff'>Objects</text></svg>";
    struct Output {
        bool done = false;
        std::string bytes;
        std::string error;
    };
    // Keyed by format, because the three exports run side by side and may finish in any order.
    std::map<std::string, Output> outputs;
    for (const char *format : {"svg", "png", "pdf"})
        beginGraphExport(*host_, svg, format, 800, 600, [&outputs, format](std::string bytes, std::string error) {
            outputs[format] = {true, std::move(bytes), std::move(error)};
        });
    // Waits for the two formats that have to be rendered; the SVG is handed back unchanged and is
    // expected to be there by then.
    ASSERT_TRUE(runUntil([&] { return outputs["png"].done && outputs["pdf"].done; }));
    EXPECT_EQ(outputs["svg"].bytes, svg);
    ASSERT_EQ(outputs["png"].error, "");
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(outputs["png"].bytes.data()),
                                        outputs["png"].bytes.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The image belongs to the loader, so releasing the loader below is enough.
    GdkPixbuf *image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr) << "the PNG decodes";
    // 800 by 600 stays within the limits of graphPngScale, so the full factor of 2 applies.
    EXPECT_EQ(gdk_pixbuf_get_width(image), 1600) << "drawn at twice the CSS size";
    EXPECT_EQ(gdk_pixbuf_get_height(image), 1200);
    g_object_unref(loader);
    ASSERT_EQ(outputs["pdf"].error, "");
    EXPECT_TRUE(outputs["pdf"].bytes.starts_with("%PDF-")) << outputs["pdf"].bytes.substr(0, 16);
    EXPECT_NE(outputs["pdf"].bytes.find("%%EOF"), std::string::npos);
    expectPdfDrawsTheGraph(outputs["pdf"].bytes);

    // Through the page: every request with an id gets its result event.
    evaluate("window.__exports=[];window.addEventListener('zenk-export-result',e=>__exports.push(e.detail));"
             "zenkWindow.postMessage('export-graph:'+JSON.stringify({id:'a',format:'bmp',svg:'<svg/>',width:1,"
             "height:1}));zenkWindow.postMessage('export-graph:'+JSON.stringify({id:'b',format:'png',svg:'<svg "
             "xmlns=\"http://www.w3.org/2000/svg\"/>',width:100000,height:1}));"
             "zenkWindow.postMessage('export-graph:{\"format\":\"png\"}');'sent'");
    // Request "a" has a format that is not offered and "b" a width of 100000. The third has no id
    // that an event could name, so exactly two events are expected, in the order of the requests.
    std::string events;
    for (int tries = 0; tries < 100 && (events.empty() || events == "waiting"); ++tries)
        events = evaluate("__exports.length>=2?JSON.stringify(__exports):'waiting'");
    EXPECT_EQ(events, R"([{"id":"a","error":"Invalid graph export request."},)"
                      R"({"id":"b","error":"Invalid or oversized graph export."}])");
}

} // namespace
} // namespace zenk::orvel
