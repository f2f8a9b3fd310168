// A GTK window holding one WebKitWebView that shows a view of the embedded front end.
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <zenk/orvel/host/NativeWindow.hpp>

namespace zenk::orvel {

class GtkHost;
struct SaveDialog;

/// The host-object script installed first in every document: a frozen, read-only window.zenkHost whose
/// postMessage forwards to the "zenkHost" script message handler.
extern const char *const kHostObjectScript;

/// Leaves the editing and copying items of a page's context menu and drops the browser's own (back, forward,
/// reload, opening or saving links, images and media, inspecting) and the separators left doubled; true when
/// nothing is left to show.
bool keepEditingItems(WebKitContextMenu *menu);

/// UI thread only. Created hidden; a close request hides a hideOnClose window and tells the listener,
/// which decides whether to delete the object. Every asynchronous completion holds `alive_` and does
/// nothing once the window is destroyed; the listener is never called after destruction.
class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(GtkHost &host, const WindowSpec &spec, WindowListener &listener);
    ~GtkNativeWindow() override;
    GtkNativeWindow(const GtkNativeWindow &) = delete;
    GtkNativeWindow &operator=(const GtkNativeWindow &) = delete;

    void show() override;
    void focus() override;
    void close() override;
    void resizeClient(int width, int height) override;
    void loadApplication() override;
    void releasePage() override;
    void executeScript(std::string script, ScriptCompletion done) override;
    void pushText(std::string_view receiver, std::string_view text) override;
    void snapshotPng(std::string path, SnapshotCompletion done) override;
    [[nodiscard]] bool isVisible() const override;
    void minimize() override;
    void toggleMaximize() override;
    void beginMove(int x, int y) override;
    void exportLogCsv(std::string csv) override;
    void exportHistoryCsv(std::string csv) override;
    void exportGraph(std::string request) override;
    void chooseFolder(std::string title, std::function<void(std::string)> done) override;
    void setDarkBackground(bool dark) override;
    void showPageEnded(std::string_view text) override;
    /// A smooth scroll event into the web view; GTK has no gesture phases, so `phase` is not used.
    bool simulateWheel(double x, double y, double dx, double dy, int phase) override;
    void copySelection() override;

    [[nodiscard]] GtkWindow *gtkWindow() const { return GTK_WINDOW(window_); }
    /// The workbench whose window description this GTK window was made from; 0 for any other window.
    [[nodiscard]] static std::uint64_t workbenchOf(GtkWindow *window);
    [[nodiscard]] WebKitWebView *webView() const { return view_; }

private:
    /// Asks for a path with `dialog` and writes `csv` there; a failed write shows `failure`.
    void saveCsv(std::string csv, SaveDialog dialog, const char *failure);
    static gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *, WebKitPolicyDecisionType, gpointer self);
    static void onLoadChanged(WebKitWebView *, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *, gpointer self);
    static void onProcessTerminated(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer self);
    static void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer self);
    static gboolean onPermission(WebKitWebView *, WebKitPermissionRequest *, gpointer);
    static gboolean onContextMenu(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *, WebKitHitTestResult *,
                                  gpointer);
    void openExternal(const char *uri);

    GtkHost &host_;
    WindowSpec spec_;
    WindowListener &listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    GtkWidget *window_ = nullptr;
    WebKitUserContentManager *content_ = nullptr;
    WebKitWebView *view_ = nullptr;
    bool loadFailed_ = false;
    bool pageReleased_ = false;   // the view shows an empty document in place of the page
    GtkWidget *notice_ = nullptr; // in the view's place once the page ended
    static constexpr int kNoticeWidthChars = 60;
};

} // namespace zenk::orvel
