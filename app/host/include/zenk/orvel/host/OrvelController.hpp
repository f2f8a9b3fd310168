// The application controller as far as the host reaches today: the main window, its start-up phases,
// frame showing, the diagnostics channel and the default self-test.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <zenk/orvel/host/NativeWindow.hpp>
#include <zenk/orvel/host/PageMessageSink.hpp>
#include <zenk/orvel/host/PlatformHost.hpp>

namespace zenk::orvel {

/// UI thread only. Owns the main window; page messages of other channels go to the sink (the bridge
/// session's plug), which may be null. Deferred tasks hold a weak reference to the controller's state.
class OrvelController final : public WindowListener {
public:
    static constexpr std::int64_t kFrameFallbackMs = 2000;
    static constexpr std::int64_t kSelfTestProbeMs = 100;
    static constexpr int kSelfTestProbeRuns = 50;
    static constexpr int kSelfTestFailExit = 1;
    static constexpr int kScriptPolls = 600;

    explicit OrvelController(PlatformHost &host, PageMessageSink *sink = nullptr);
    ~OrvelController() override;

    /// Opens the main window and submits the page; a failure shows "Unable to start Zenk\Orvel" and quits.
    void start();
    [[nodiscard]] NativeWindow *mainWindow() const { return main_.get(); }
    [[nodiscard]] bool mounted() const { return mounted_; }

    void onWebMessage(std::string_view text) override;
    void onWebViewLoaded() override;
    void onLoadFailed(std::string_view text) override;
    void onWindowClosed() override;

private:
    void showFrame(std::string_view phase);
    void handleDiagnostics(std::string_view message);
    void handleFrontendMounted();
    void runSelfTestProbe(int runsLeft);
    void runSelfTestScript(bool load, int runsLeft);
    void reportSelfTest(bool passed, std::string_view text);

    PlatformHost &host_;
    PageMessageSink *sink_;
    std::unique_ptr<NativeWindow> main_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string selfTestMode_;
    bool selfTestReported_ = false;
    bool frameShown_ = false;
    bool mounted_ = false;
};

} // namespace zenk::orvel
