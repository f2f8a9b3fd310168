// The real host under Xvfb: the main window mounts the page from the scheme, page messages reach the
// sink, other pages are refused, and a screenshot of the main window is written for people to look at.
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/OrvelController.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace zenk::orvel {
namespace {

constexpr std::int64_t kPollMs = 20;
constexpr std::int64_t kDeadlineMs = 20'000;
constexpr int kScreenshotWidth = 1180;

struct RecordingSink final : PageMessageSink {
    std::vector<std::pair<std::string, std::string>> messages;
    void onPageMessage(NativeWindow &, std::string_view, std::string_view channel, std::string_view message) override {
        if (message == "throw") throw std::runtime_error("sink failure");
        messages.emplace_back(channel, message);
    }
};

class HostGui : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        host_ = std::make_unique<GtkHost>();
        controller_ = std::make_unique<OrvelController>(*host_, &sink_);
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

    // Runs a script in the main window and returns its string result.
    std::string evaluate(const std::string &script) {
        bool answered = false;
        std::string result;
        controller_->mainWindow()->executeScript(script, [&](bool ok, std::string text) {
            answered = true;
            result = ok ? text : "<script failed>";
        });
        EXPECT_TRUE(runUntil([&] { return answered; })) << script;
        return result;
    }

    RecordingSink sink_;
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

    // Page messages: strings with a channel reach the sink; objects and bad envelopes are dropped; a
    // handler that throws does not take the next message down with it.
    evaluate("zenkHost.postMessage(JSON.stringify({channel:'zenkNative',message:'throw'}));"
             "zenkHost.postMessage(JSON.stringify({channel:1,message:'x'}));'sent'");
    evaluate("window.webkit.messageHandlers.zenkHost.postMessage({channel:'zenkNative',message:'x'});"
             "zenkHost.postMessage('not json');"
             "zenkHost.postMessage(JSON.stringify({channel:'zenkNative',message:'{\"kind\":\"operations\"}'}));"
             "'sent'");
    // The page's own start-up operations (envelopes with a payload) arrive here too and are left out.
    const auto crafted = [this] {
        auto messages = sink_.messages;
        std::erase_if(messages, [](const auto &m) { return m.second.find("\"payload\"") != std::string::npos; });
        return messages;
    };
    ASSERT_TRUE(runUntil([&] { return !crafted().empty(); }));
    const auto messages = crafted();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "zenkNative");
    EXPECT_EQ(messages[0].second, "{\"kind\":\"operations\"}");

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

} // namespace
} // namespace zenk::orvel
