// The platform-neutral window of one view, what it reports to its owner and what it is built from.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zenk/orvel/host/PageChannels.hpp"

namespace zenk::orvel {

/// What a new window is built from; sizes are client sizes in 96-DPI pixels.
struct WindowSpec {
    std::string view = "main";
    std::string title;
    int width = 1180;
    int height = 760;
    int minWidth = 860;
    int minHeight = 560;
    bool hideOnClose = false;
    bool detached = false;
    std::uint64_t workbench = 0; ///< windows of one workbench share a web process; another workbench has its own
    std::vector<std::string> startupScripts; ///< installed at document start after the host-object script
};

/// What a window reports to its owner; called on the UI thread, never after the window is destroyed.
class WindowListener {
public:
    virtual ~WindowListener() = default;
    virtual void onWebMessage(std::string_view text) = 0;
    virtual void onWebViewLoaded() = 0;
    virtual void onLoadFailed(std::string_view text) = 0;
    /// The page's web process ended; by default a failure like any other.
    virtual void onPageEnded(std::string_view text) { onLoadFailed(text); }
    virtual void onWindowClosed() = 0;
};

/// Completion of a script run: success and the string result (empty for any other result type).
using ScriptCompletion = std::function<void(bool, std::string)>;

/// Completion of a snapshot: success and the PNG file written, or an error text.
using SnapshotCompletion = std::function<void(bool, std::string)>;

/// One native window with its web view. UI thread only.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void close() = 0;
    virtual void resizeClient(int width, int height) = 0;
    /// Navigates to the view's application URL once the web view is ready.
    virtual void loadApplication() = 0;
    /// Drops the page of a hidden window, so that it holds no memory, without a report to the listener; the next
    /// loadApplication loads it again.
    virtual void releasePage() {}
    /// Runs `script` in the page once ready; `done` (may be empty) receives the outcome.
    virtual void executeScript(std::string script, ScriptCompletion done) = 0;
    /// Calls the page function `receiver` (such as "window.__zenkNativeReceive") with `text` once ready. Here
    /// through a script that carries the text; a web view that can hand it over as an argument does that.
    virtual void pushText(std::string_view receiver, std::string_view text) {
        executeScript(makePushScript(receiver, text), {});
    }
    /// Writes a PNG of the visible web view to `path`.
    virtual void snapshotPng(std::string path, SnapshotCompletion done) = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    virtual void minimize() = 0;
    virtual void toggleMaximize() = 0;
    /// Starts a move of the window by the pointer at the screen position (x, y).
    virtual void beginMove(int x, int y) = 0;
    /// Shows a save dialog and writes `csv` byte for byte to the chosen file, replacing it only once the new
    /// content is on disk; failures other than a cancel are reported with an error box. Posted, not run inside.
    virtual void exportLogCsv(std::string csv) = 0;
    /// As exportLogCsv, for a value history: its own dialog title and file name.
    virtual void exportHistoryCsv(std::string csv) = 0;
    /// Runs one graph export request from a posted task; the result event goes to this window's page.
    virtual void exportGraph(std::string request) = 0;
    /// Asks the user for a folder under `title` from a posted task; `done` runs exactly once with the path, or
    /// "" when cancelled or when the window is gone first.
    virtual void chooseFolder(std::string title, std::function<void(std::string)> done) = 0;
    /// The colour the web view shows where the page draws nothing (before it loads, between frames): dark or light.
    virtual void setDarkBackground(bool dark) { (void)dark; }
    /// Shows `text` in place of a page that ended, until the window goes; the page is not loaded again.
    virtual void showPageEnded(std::string_view text) { (void)text; }
    /// Self-test hook: copies the page's selection to the clipboard, as the Copy command (Ctrl+C) does.
    virtual void copySelection() {}
    /// Self-test hook: a synthetic wheel gesture at client position (x, y); false when not offered.
    virtual bool simulateWheel(double x, double y, double dx, double dy, int phase) {
        (void)x, (void)y, (void)dx, (void)dy, (void)phase;
        return false;
    }
};

} // namespace zenk::orvel
