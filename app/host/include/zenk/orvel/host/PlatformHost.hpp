// The application's whole interface to the operating system: windows, the UI-thread scheduler, the tick.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zenk/orvel/host/NativeWindow.hpp>

namespace zenk::orvel {

/// A top-level window as the desktop shows it: its title, the text of a message box (or of the notice of a window
/// whose page ended), whether it is shown, and
/// the workbench (WindowSpec::workbench) of the window or of the window that owns the box; 0 for none.
struct TopLevelWindow {
    std::string title;
    std::string text;
    bool visible = false;
    std::uint64_t workbench = 0;
};

/// Thread safety: post and postDelayed may be called from any thread; everything else on the UI thread.
/// Tasks, delayed tasks and the tick handler run on the UI thread and must not throw.
class PlatformHost {
public:
    virtual ~PlatformHost() = default;

    /// A hidden window for `spec` that reports to `listener` (which must outlive it).
    [[nodiscard]] virtual std::unique_ptr<NativeWindow> createWindow(const WindowSpec &spec,
                                                                     WindowListener &listener) = 0;
    /// Runs `task` on the UI thread after the tasks posted before it. Empty tasks are ignored.
    virtual void post(std::function<void()> task) = 0;
    /// Runs `task` on the UI thread `delayMs` after the next drain of posted tasks (at least 1 ms).
    virtual void postDelayed(std::int64_t delayMs, std::function<void()> task) = 0;
    /// Installs the tick handler; it returns whether ticking should go on.
    virtual void setTickHandler(std::function<bool()> handler) = 0;
    /// Starts ticking (about every 4 ms) when a handler is installed; no-op otherwise.
    virtual void requestTicks() = 0;
    /// Installs what lists the descriptors whose readability runs the tick handler at once while ticking;
    /// the list is taken again after every tick.
    virtual void setTickDescriptors(std::function<std::vector<int>()> descriptors) { (void)descriptors; }
    /// Shows an error box owned by `owner` (may be null); posted, never inside the caller.
    virtual void showError(NativeWindow *owner, std::string_view caption, std::string_view message) = 0;
    /// Shows an error box with no owner and ends the main loop as quit does once the user dismissed it.
    virtual void showErrorAndQuit(std::string_view caption, std::string_view message) {
        showError(nullptr, caption, message);
        quit();
    }
    /// Puts UTF-8 text on the clipboard; failures are silent.
    virtual void writeClipboardText(std::string_view text) = 0;
    /// Shows a folder of the file system in the desktop's file manager; without one nothing happens.
    virtual void openFolder(const std::string &path) { (void)path; }
    /// Puts bytes on the clipboard in the binary formats; true when they were offered.
    virtual bool writeClipboardBinary(std::string_view bytes) {
        (void)bytes;
        return false;
    }
    /// Reads the binary clipboard formats (at most 4 MiB); `reply` gets success and the bytes exactly once, on
    /// the UI thread, possibly after this returns.
    virtual void readClipboardBinary(std::function<void(bool, std::string)> reply) { reply(false, {}); }
    /// Reads the clipboard's text; `reply` gets success and the text exactly once, on the UI thread, possibly after
    /// this returns.
    virtual void readClipboardText(std::function<void(bool, std::string)> reply) { reply(false, {}); }
    /// The application's top-level windows, dialogs included.
    [[nodiscard]] virtual std::vector<TopLevelWindow> topLevelWindows() const { return {}; }
    /// Whether the desktop asks applications for a dark appearance.
    [[nodiscard]] virtual bool prefersDarkAppearance() const { return false; }
    /// Shows the about box owned by `owner` (may be null); posted.
    virtual void showAbout(NativeWindow *owner) { (void)owner; }
    /// Ends the main loop with exit code 0 after the tasks queued before it.
    virtual void quit() = 0;
};

} // namespace zenk::orvel
