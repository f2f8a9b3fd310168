// The Linux host: the GLib main loop with its UI-thread scheduler and tick, GTK windows with WebKitGTK.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include <zenk/orvel/host/PlatformHost.hpp>

namespace zenk::orvel {

class WebContext;

/// What a save dialog asks for.
struct SaveDialog {
    const char *title;
    const char *fileName;   ///< suggested name
    const char *filterName; ///< the one file type shown
    const char *pattern;
};

/// Receives the path a dialog ended with; nothing when cancelled.
using PathCompletion = std::function<void(std::optional<std::string>)>;

/// Asks the user for a folder and returns at once; `done` runs when the user answers.
using FolderChooser = std::function<void(GtkWindow *parent, const std::string &title, PathCompletion done)>;

/// Asks the user for a file to save into and returns at once; `done` runs when the user answers.
using SavePathChooser = std::function<void(GtkWindow *parent, const SaveDialog &dialog, PathCompletion done)>;

/// Shows a folder to the user.
using FolderOpener = std::function<void(const std::string &path)>;

/// PlatformHost over one GMainContext.
///
/// Threads: the thread that runs `run` (the UI thread) owns the context; post and postDelayed may be called
/// from any thread while the host lives. Posted tasks sit in one mutex-guarded FIFO that one wake source
/// drains whole; delayed tasks become g_timeout sources when the drain that takes them arms them; the tick
/// is a 4 ms timeout source present only while ticking, beside one fd source per tick descriptor that runs the
/// tick as soon as the descriptor is readable. An exception out of a task, timer or tick is caught
/// at the GLib boundary and reported on standard error; it never unwinds through GLib.
/// Lifetime: construct and destroy on the UI thread; destruction drops all pending work unrun.
class GtkHost final : public PlatformHost {
public:
    static constexpr guint kTickIntervalMs = 4;
    static constexpr std::int64_t kMinimumDelayMs = 1;

    /// A host over `context` (the default main context when null, as GTK needs for windows).
    explicit GtkHost(GMainContext *context = nullptr);
    ~GtkHost() override;
    GtkHost(const GtkHost &) = delete;
    GtkHost &operator=(const GtkHost &) = delete;

    [[nodiscard]] std::unique_ptr<NativeWindow> createWindow(const WindowSpec &spec, WindowListener &listener) override;
    void post(std::function<void()> task) override;
    void postDelayed(std::int64_t delayMs, std::function<void()> task) override;
    void setTickHandler(std::function<bool()> handler) override;
    void requestTicks() override;
    void setTickDescriptors(std::function<std::vector<int>()> descriptors) override;
    void showError(NativeWindow *owner, std::string_view caption, std::string_view message) override;
    /// The box stays until dismissed; the loop ends after that.
    void showErrorAndQuit(std::string_view caption, std::string_view message) override;
    void writeClipboardText(std::string_view text) override;
    void openFolder(const std::string &path) override;
    bool writeClipboardBinary(std::string_view bytes) override;
    void readClipboardBinary(std::function<void(bool, std::string)> reply) override;
    void readClipboardText(std::function<void(bool, std::string)> reply) override;
    [[nodiscard]] std::vector<TopLevelWindow> topLevelWindows() const override;
    void showAbout(NativeWindow *owner) override;
    /// GTK's dark preference, or a theme named as a dark one.
    [[nodiscard]] bool prefersDarkAppearance() const override;
    void quit() override;

    /// Runs the main loop until quit; returns the exit code that ended it (0 for quit).
    [[nodiscard]] int run();
    /// The one web context of the process, made on first use (needs GTK initialised).
    [[nodiscard]] WebContext &webContext();
    /// The file-save dialog (GtkFileChooserNative unless replaced, as tests do). Modal to `parent` and
    /// asynchronous: no nested loop runs, so posted tasks keep running while it is open. `done` runs exactly
    /// once: with the answer, or with nothing when `parent` goes first (cancelDialogs).
    void chooseSavePath(GtkWindow *parent, const SaveDialog &dialog, PathCompletion done);
    void setSavePathChooser(SavePathChooser chooser) { savePathChooser_ = std::move(chooser); }
    /// The folder dialog, as chooseSavePath.
    void chooseFolderPath(GtkWindow *parent, const std::string &title, PathCompletion done);
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
    /// Ends the open dialogs of `parent` as cancelled; each completion is posted. For a window being destroyed.
    void cancelDialogs(GtkWindow *parent);
    /// The dialogs open now (UI thread).
    [[nodiscard]] std::size_t openDialogs() const { return dialogs_.size(); }
    /// Replaces the desktop's folder view that openFolder starts, as tests do.
    void setFolderOpener(FolderOpener opener) { folderOpener_ = std::move(opener); }
    /// Whether the tick source is present (UI thread).
    [[nodiscard]] bool ticking() const { return tickSource_ != nullptr; }
    /// The descriptors watched for the tick now (UI thread).
    [[nodiscard]] std::vector<int> watchedDescriptors() const;

private:
    struct WakeSource;
    struct Delayed {
        std::int64_t delayMs;
        std::function<void()> task;
    };
    struct Armed {
        GSource *source;
        std::function<void()> task;
    };

    // One open file dialog: its completion runs once, from whichever ends it first.
    struct OpenDialog {
        GtkWindow *parent;
        GtkNativeDialog *native; // null for a replaced chooser
        PathCompletion done;
    };
    std::uint64_t trackDialog(GtkWindow *parent, GtkNativeDialog *native, PathCompletion done);
    void finishDialog(std::uint64_t id, std::optional<std::string> path);
    void showNativeDialog(std::uint64_t id, GtkNativeDialog *native);

    // A box's owner's workbench (0 for none), caption and text.
    using ShownErrorKey = std::tuple<std::uint64_t, std::string, std::string>;
    struct ShownError {
        GtkHost *host;
        ShownErrorKey texts;
        bool quitAfter;
    };
    void showErrorBox(NativeWindow *owner, std::string_view caption, std::string_view message, bool quitAfter);
    static void onErrorResponse(GtkDialog *box, gint response, gpointer data);
    void wake();
    void runPostedTasks();
    void runTimer(std::uint64_t id);
    bool runTick();
    static gboolean dispatchTimer(gpointer data);
    static gboolean dispatchTick(gpointer data);
    static gboolean dispatchReadable(gint fd, GIOCondition condition, gpointer data);
    // Makes the fd sources match the tick descriptors; none when ticking has stopped.
    void syncWatches();
    void clearWatches();

    GMainContext *context_;
    GMainLoop *loop_;
    GSource *wakeSource_ = nullptr;
    GSource *tickSource_ = nullptr;
    std::mutex queueMutex_; // guards posted_ and pendingDelayed_ only
    std::deque<std::function<void()>> posted_;
    std::vector<Delayed> pendingDelayed_;
    std::atomic<bool> wakePending_{false};
    std::map<std::uint64_t, Armed> armed_; // UI thread
    std::uint64_t nextTimerId_ = 1;
    std::function<bool()> tickHandler_;
    std::function<std::vector<int>()> tickDescriptors_;
    std::map<int, GSource *> watches_;    // fd -> its source, UI thread
    std::set<ShownErrorKey> errorsShown_; // coalesces repeated boxes of one workbench
    std::unique_ptr<WebContext> webContext_;
    std::map<std::uint64_t, OpenDialog> dialogs_; // UI thread
    std::uint64_t nextDialogId_ = 1;
    SavePathChooser savePathChooser_;
    FolderChooser folderChooser_;
    FolderOpener folderOpener_;
    int exitCode_ = 0;
};

/// Runs `what` and reports an escaping exception on standard error under `where`; for GLib callbacks.
void runGuarded(const char *where, const std::function<void()> &what) noexcept;

} // namespace zenk::orvel
