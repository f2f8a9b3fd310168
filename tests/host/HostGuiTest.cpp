// The real host under Xvfb: the main window mounts the page from the scheme, page messages reach the bridge
// session and its answers come back into the page, other pages are refused, and a screenshot of the main
// window is written for people to look at.
#include <zenk/orvel/host/GraphExportJob.hpp>
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/OrvelController.hpp>

#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace zenk::orvel {
namespace {

constexpr std::int64_t kPollMs = 20;
constexpr std::int64_t kDeadlineMs = 20'000;
constexpr int kScreenshotWidth = 1180;

class HostGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        host_ = std::make_unique<GtkHost>();
        ControllerStores stores{std::make_shared<ConnectionProfileStore>(passwords_, "", ""),
                                std::make_shared<SettingsStore>("")};
        controller_ = std::make_unique<OrvelController>(*host_, nullptr, std::move(stores));
    }
    void TearDown() override {
        controller_.reset();
        host_.reset();
    }

    // Runs the loop until `done` holds (checked every kPollMs) or the deadline passes.
    bool runUntil(const std::function<bool()> &done) {
        bool met = false;
        std::int64_t waited = 0;
        std::function<void()> poll = [&] {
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
        bool answered = false;
        std::string result;
        (window ? window : controller_->mainWindow())->executeScript(script, [&](bool ok, std::string text) {
            answered = true;
            result = ok ? text : "<script failed>";
        });
        EXPECT_TRUE(runUntil([&] { return answered; })) << script;
        return result;
    }

    MemoryPasswordStore passwords_;
    std::unique_ptr<GtkHost> host_;
    std::unique_ptr<OrvelController> controller_;
};

TEST_F(HostGui, MainWindowMountsFromTheSchemeAndIsPhotographed) {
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
    EXPECT_EQ(evaluate("window.__answers=[];const mine=p=>p.handle-zenkBridge.handleBase>900000;"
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
    for (int tries = 0; tries < 100; ++tries) {
        answers = evaluate("__answers.length===3?JSON.stringify(__answers.map(a=>[a.handle-zenkBridge.handleBase-900000,"
                           "a.serviceResult??a.statusCode,a.result?a.result.state:null]).sort()):'waiting'");
        if (answers != "waiting") break;
    }
    EXPECT_EQ(answers, "[[1,0,\"disconnected\"],[2,2147942400,null],[3,2151481344,null]]");
    EXPECT_EQ(evaluate("zenkView+','+zenkPlatform+','+Object.isFrozen(zenkBridge)"), "main,linux,true");

    // Other pages never load in the view.
    evaluate("location.href='file:///etc/hostname';'navigating'");
    evaluate("location.href='https://example.org/';'navigating'");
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
    std::filesystem::remove(path);
    bool shot = false;
    std::string shotText;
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

TEST_F(HostGui, DetachedViewsClipboardAndLogExport) {
    host_->post([this] { controller_->start(); });
    ASSERT_TRUE(runUntil([this] { return controller_->mounted(); })) << "the page did not mount";

    // The log export writes the page's text byte for byte over the chosen file.
    const auto dir = std::filesystem::path(ZO_SCREENSHOT_DIR).parent_path() / "host-gui-export";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "log.csv";
    { std::ofstream(path) << "old content that is longer than the new one"; }
    std::string asked;
    host_->setSavePathChooser([&](GtkWindow *, const SaveDialog &dialog) -> std::optional<std::string> {
        asked = std::string(dialog.title) + "|" + dialog.fileName;
        return path.string();
    });
    evaluate("zenkWindow.postMessage('export-log-csv:'+'time,message\\r\\n1,\"a \"\"b\"\"\"\\r\\n');'sent'");
    auto content = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(runUntil([&] { return content().starts_with("time"); }));
    EXPECT_EQ(content(), "time,message\r\n1,\"a \"\"b\"\"\"\r\n");
    EXPECT_EQ(asked, "Export Log|zenk-log.csv");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "no temporary file is left";

    // Bytes through the GTK clipboard and back into the page.
    evaluate("window.__clip=[];window.__zenkBinaryClipboardReceive=t=>__clip.push(t);"
             "zenkWindow.postMessage('binary-clipboard:'+JSON.stringify({id:'w',action:'write',base64:'AAEC/w=='}));"
             "zenkWindow.postMessage('binary-clipboard:'+JSON.stringify({id:'r',action:'read'}));'sent'");
    std::string clip;
    for (int tries = 0; tries < 100 && (clip.empty() || clip == "waiting"); ++tries)
        clip = evaluate("__clip.length===2?__clip.join('|'):'waiting'");
    EXPECT_EQ(clip, R"({"id":"w","success":true,"base64":""}|{"id":"r","success":true,"base64":"AAEC/w=="})");

    // A detached view: its own window, bootstrap and handle base, mounted from the scheme.
    evaluate("zenkWindow.postMessage('open-log');'sent'");
    const auto &log = controller_->window(kLog);
    ASSERT_TRUE(runUntil([&] { return log && log->mounted; })) << "the log view did not mount";
    EXPECT_EQ(evaluate("zenkView+','+(zenkBridge.handleBase!==undefined)", log->nativeWindow.get()), "log,true");
    EXPECT_NE(evaluate("String(zenkBridge.handleBase)", log->nativeWindow.get()),
              evaluate("String(zenkBridge.handleBase)"));
    EXPECT_TRUE(log->nativeWindow->isVisible());
    log->nativeWindow->close(); // hidden, kept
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
    std::optional<std::string> answer = folder.string();
    host_->setFolderChooser([&](GtkWindow *, const std::string &title) {
        titles.push_back(title);
        return answer;
    });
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
    EXPECT_TRUE(chosen.starts_with("[0,{")) << chosen;
    EXPECT_EQ(chosen.find("cancelled"), std::string::npos) << chosen;
    answer.reset();
    EXPECT_EQ(choose(2), R"([0,{"cancelled":true}])");
    EXPECT_EQ(titles, (std::vector<std::string>{"Select PKI folder", "Select PKI folder"}));
}

TEST(GraphExport, PngScaleKeepsTheImageWithinItsLimits) {
    struct Case {
        double width, height, scale;
    } cases[] = {{800, 600, 2.0}, {16384, 100, 1.0}, {32768, 1, 0.5}, {4000, 4000, std::sqrt(32e6 / 16e6)}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(graphPngScale(c.width, c.height), c.scale) << c.width << "x" << c.height;
    std::string bytes = "untouched";
    EXPECT_FALSE(loadGraphExportFont("no-such-font.woff2", "", bytes));
    EXPECT_EQ(bytes, "untouched");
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
    std::map<std::string, Output> outputs;
    for (const char *format : {"svg", "png", "pdf"})
        beginGraphExport(*host_, svg, format, 800, 600, [&outputs, format](std::string bytes, std::string error) {
            outputs[format] = {true, std::move(bytes), std::move(error)};
        });
    ASSERT_TRUE(runUntil([&] { return outputs["png"].done && outputs["pdf"].done; }));
    EXPECT_EQ(outputs["svg"].bytes, svg);
    ASSERT_EQ(outputs["png"].error, "");
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(outputs["png"].bytes.data()),
                                        outputs["png"].bytes.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf *image = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(image, nullptr) << "the PNG decodes";
    EXPECT_EQ(gdk_pixbuf_get_width(image), 1600) << "drawn at twice the CSS size";
    EXPECT_EQ(gdk_pixbuf_get_height(image), 1200);
    g_object_unref(loader);
    ASSERT_EQ(outputs["pdf"].error, "");
    EXPECT_TRUE(outputs["pdf"].bytes.starts_with("%PDF-")) << outputs["pdf"].bytes.substr(0, 16);
    EXPECT_NE(outputs["pdf"].bytes.find("%%EOF"), std::string::npos);

    // Through the page: every request with an id gets its result event.
    evaluate("window.__exports=[];window.addEventListener('zenk-export-result',e=>__exports.push(e.detail));"
             "zenkWindow.postMessage('export-graph:'+JSON.stringify({id:'a',format:'bmp',svg:'<svg/>',width:1,"
             "height:1}));zenkWindow.postMessage('export-graph:'+JSON.stringify({id:'b',format:'png',svg:'<svg "
             "xmlns=\"http://www.w3.org/2000/svg\"/>',width:100000,height:1}));"
             "zenkWindow.postMessage('export-graph:{\"format\":\"png\"}');'sent'");
    std::string events;
    for (int tries = 0; tries < 100 && (events.empty() || events == "waiting"); ++tries)
        events = evaluate("__exports.length>=2?JSON.stringify(__exports):'waiting'");
    EXPECT_EQ(events, R"([{"id":"a","error":"Invalid graph export request."},)"
                      R"({"id":"b","error":"Invalid or oversized graph export."}])");
}

} // namespace
} // namespace zenk::orvel
