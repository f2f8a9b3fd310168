// GtkWindow + WebKitWebView: page messages, navigation and new-window policy, scripts, snapshots.
#include <zenk/orvel/host/GtkNativeWindow.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/GraphExportJob.hpp>
#include <zenk/orvel/host/Application.hpp>
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/WebContext.hpp>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "zenk/orvel/storage/Paths.hpp"

namespace zenk::orvel {

const char *const kHostObjectScript =
    "(()=>{'use strict';const m=window.webkit&&window.webkit.messageHandlers;const h=m&&m.zenkHost;"
    "if(!h)return;Object.defineProperty(window,'zenkHost',{configurable:false,enumerable:false,"
    "writable:false,value:Object.freeze({postMessage(x){h.postMessage(x);}})});})();";

namespace {

constexpr const char *kMessageHandler = "zenkHost";
constexpr const char *kWorkbenchKey = "zenk-orvel-workbench";

void addDocumentScript(WebKitUserContentManager *content, const std::string &source) {
    WebKitUserScript *script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Holds what an asynchronous WebKit completion needs; `alive` tells whether the window still exists.
template <typename Completion>
struct Pending {
    std::shared_ptr<bool> alive;
    Completion done;
    std::string path;
};

} // namespace

GtkNativeWindow::GtkNativeWindow(GtkHost &host, const WindowSpec &spec, WindowListener &listener)
    : host_(host), spec_(spec), listener_(listener) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    const std::string title = spec_.title.empty() ? std::string(viewTitle(spec_.view)) : spec_.title;
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec_.width, spec_.height);
    GdkGeometry hints{};
    hints.min_width = spec_.minWidth;
    hints.min_height = spec_.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_object_set_data(G_OBJECT(window_), kWorkbenchKey, &spec_.workbench);

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-received::zenkHost", G_CALLBACK(&GtkNativeWindow::onScriptMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler);
    addDocumentScript(content_, kHostObjectScript);
    for (const std::string &script : spec_.startupScripts) addDocumentScript(content_, script);

    view_ = host_.webContext().newView(content_, spec_.workbench);
    WebKitSettings *settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Without a GPU, GL compositing would run through a software rasteriser, whose set-up alone costs the
    // web process hundreds of milliseconds at start: WebKit paints without compositing instead.
    if (!hasGpuRenderNode())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkNativeWindow::onProcessTerminated), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkNativeWindow::onPermission), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkNativeWindow::onContextMenu), nullptr);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::onDeleteEvent), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

GtkNativeWindow::~GtkNativeWindow() {
    *alive_ = false;
    host_.cancelDialogs(GTK_WINDOW(window_));
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandler);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
    if (notice_) {
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
    }
    g_object_unref(content_);
}

std::uint64_t GtkNativeWindow::workbenchOf(GtkWindow *window) {
    const auto *workbench = static_cast<const std::uint64_t *>(g_object_get_data(G_OBJECT(window), kWorkbenchKey));
    return workbench ? *workbench : 0;
}

void GtkNativeWindow::show() {
    if (!gtk_widget_get_visible(window_)) gtk_widget_show(window_);
}

void GtkNativeWindow::focus() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkNativeWindow::close() {
    // As a user's close: through delete-event, so the listener decides.
    auto alive = alive_;
    host_.post([this, alive] {
        if (!*alive) return;
        GdkEvent *event = gdk_event_new(GDK_DELETE);
        gboolean handled = FALSE;
        g_signal_emit_by_name(window_, "delete-event", event, &handled);
        gdk_event_free(event);
    });
}

void GtkNativeWindow::resizeClient(int width, int height) { gtk_window_resize(GTK_WINDOW(window_), width, height); }

void GtkNativeWindow::loadApplication() {
    pageReleased_ = false;
    webkit_web_view_load_uri(view_, appUrl(spec_.view).c_str());
}

void GtkNativeWindow::releasePage() {
    // An empty document at the view's own address: the navigation policy lets it in and nothing is fetched.
    pageReleased_ = true;
    webkit_web_view_load_html(view_, "", appUrl(spec_.view).c_str());
}

bool GtkNativeWindow::isVisible() const { return gtk_widget_get_visible(window_); }

void GtkNativeWindow::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }

void GtkNativeWindow::toggleMaximize() {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
    else
        gtk_window_maximize(GTK_WINDOW(window_));
}

void GtkNativeWindow::beginMove(int x, int y) {
    gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

void GtkNativeWindow::exportGraph(std::string request) {
    auto alive = alive_;
    host_.post([this, alive, request = std::move(request)] {
        if (!*alive) return;
        startGraphExport(host_, GTK_WINDOW(window_), request, [this, alive](const std::string &script) {
            if (*alive) executeScript(script, {});
        });
    });
}

void GtkNativeWindow::chooseFolder(std::string title, std::function<void(std::string)> done) {
    if (!done) done = [](std::string) {};
    auto alive = alive_;
    host_.post([this, alive, title = std::move(title), done = std::move(done)]() mutable {
        if (!*alive) return done("");
        host_.chooseFolderPath(GTK_WINDOW(window_), title,
                               [done = std::move(done)](std::optional<std::string> path) { done(path.value_or("")); });
    });
}

bool GtkNativeWindow::simulateWheel(double x, double y, double dx, double dy, int) {
    GdkWindow *target = gtk_widget_get_window(GTK_WIDGET(view_));
    if (!target) return false;
    GdkEvent *event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(target));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = dx;
    event->scroll.delta_y = dy;
    GdkSeat *seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    gdk_event_set_device(event, seat ? gdk_seat_get_pointer(seat) : nullptr);
    gtk_widget_event(GTK_WIDGET(view_), event);
    gdk_event_free(event); // releases the window reference
    return true;
}

void GtkNativeWindow::copySelection() { webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY); }

void GtkNativeWindow::exportLogCsv(std::string csv) {
    saveCsv(std::move(csv), {"Export Log", "zenk-log.csv", "CSV log", "*.csv"}, "The log could not be saved.");
}

void GtkNativeWindow::exportHistoryCsv(std::string csv) {
    saveCsv(std::move(csv), {"Export History", "zenk-history.csv", "CSV history", "*.csv"},
            "The history could not be saved.");
}

void GtkNativeWindow::saveCsv(std::string csv, SaveDialog dialog, const char *failure) {
    auto alive = alive_;
    host_.post([this, alive, csv = std::move(csv), dialog, failure]() mutable {
        if (!*alive) return;
        host_.chooseSavePath(
            GTK_WINDOW(window_), dialog,
            [this, alive, csv = std::move(csv), title = dialog.title, failure](std::optional<std::string> path) {
                if (!path) return; // a cancel shows nothing
                if (!writeFileAtomically(*path, csv) && *alive) host_.showError(this, title, failure);
            });
    });
}

void GtkNativeWindow::executeScript(std::string script, ScriptCompletion done) {
    using Data = Pending<ScriptCompletion>;
    auto *data = new Data{alive_, std::move(done), {}};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<Data> d(static_cast<Data *>(p));
            GError *error = nullptr;
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool ok = value != nullptr;
            std::string text;
            if (value && jsc_value_is_string(value)) {
                gchar *s = jsc_value_to_string(value);
                text = s ? s : "";
                g_free(s);
            }
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (*d->alive && d->done) runGuarded("a script completion", [&] { d->done(ok, std::move(text)); });
        },
        data);
}

// The text goes to the page as the argument of a function whose source is the same for every push, so the
// engine compiles it once and keeps no script source per message; a script that carries the text in its source
// (as Base64) is compiled afresh for each message, and the engine's code cache holds on to those sources.
// GVariant strings are UTF-8 without NUL: any other text takes the script way, whose decoding replaces what is
// not UTF-8.
void GtkNativeWindow::pushText(std::string_view receiver, std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        executeScript(makePushScript(receiver, text), {});
        return;
    }
    const std::string body = "return " + std::string(receiver) + "(text);";
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_take_string(g_strndup(text.data(), text.size())));
    webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void GtkNativeWindow::snapshotPng(std::string path, SnapshotCompletion done) {
    using Data = Pending<SnapshotCompletion>;
    auto *data = new Data{alive_, std::move(done), std::move(path)};
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<Data> d(static_cast<Data *>(p));
            GError *error = nullptr;
            cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool ok = false;
            std::string text;
            if (surface) {
                ok = cairo_surface_write_to_png(surface, d->path.c_str()) == CAIRO_STATUS_SUCCESS;
                text = ok ? d->path : "The snapshot could not be written to " + d->path;
                cairo_surface_destroy(surface);
            } else {
                text = error ? error->message : "The snapshot failed";
            }
            if (error) g_error_free(error);
            if (*d->alive && d->done) runGuarded("a snapshot completion", [&] { d->done(ok, std::move(text)); });
        },
        data);
}

gboolean GtkNativeWindow::onDeleteEvent(GtkWidget *, GdkEvent *, gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    if (w->spec_.hideOnClose) gtk_widget_hide(w->window_);
    runGuarded("the window close handler", [w] { w->listener_.onWindowClosed(); });
    return TRUE; // never destroyed here: the owner deletes the object
}

void GtkNativeWindow::openExternal(const char *uri) {
    GError *error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(window_), uri, GDK_CURRENT_TIME, &error) && error) g_error_free(error);
}

gboolean GtkNativeWindow::onDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                                         gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto *navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest *request = webkit_navigation_action_get_request(action);
    const char *uri = webkit_uri_request_get_uri(request);
    const std::string_view url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAppUrl(url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Other pages never load in a view and no second view opens: web links go to the user's browser.
    webkit_policy_decision_ignore(decision);
    if (isWebUrl(url) && webkit_navigation_action_is_user_gesture(action)) w->openExternal(uri);
    return TRUE;
}

void GtkNativeWindow::onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    if (event == WEBKIT_LOAD_STARTED) w->loadFailed_ = false;
    if (event != WEBKIT_LOAD_FINISHED || w->loadFailed_ || w->pageReleased_) return;
    runGuarded("the page load handler", [w] { w->listener_.onWebViewLoaded(); });
}

gboolean GtkNativeWindow::onLoadFailed(WebKitWebView *, WebKitLoadEvent, gchar *, GError *error, gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    w->loadFailed_ = true;
    // Navigations cancelled by the policy above are not failures.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    std::string text = "Navigation failed (WebKit error " + std::to_string(error ? error->code : 0) + ").";
    runGuarded("the load failure handler", [&] { w->listener_.onLoadFailed(text); });
    return TRUE;
}

void GtkNativeWindow::onProcessTerminated(WebKitWebView *, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    const char *text = reason == WEBKIT_WEB_PROCESS_CRASHED ? "The web content process exited unexpectedly."
                                                            : "The web content process was ended.";
    runGuarded("the process failure handler", [&] { w->listener_.onPageEnded(text); });
}

void GtkNativeWindow::showPageEnded(std::string_view text) {
    if (notice_) return;
    // The view leaves the window, kept until the window goes; a label says what happened in its place.
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    const std::string shown(text);
    notice_ = gtk_label_new(shown.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(notice_), kNoticeWidthChars);
    gtk_label_set_justify(GTK_LABEL(notice_), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(notice_), TRUE);
    gtk_widget_set_halign(notice_, GTK_ALIGN_CENTER); // its own width, so its lines wrap at the width above
    gtk_widget_set_valign(notice_, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), notice_);
    gtk_widget_show(notice_);
    const std::string title =
        (spec_.title.empty() ? std::string(viewTitle(spec_.view)) : spec_.title) + " (page ended)";
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void GtkNativeWindow::onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer self) {
    auto *w = static_cast<GtkNativeWindow *>(self);
    const char *source = webkit_web_view_get_uri(w->view_);
    if (!source || !isAppUrl(source)) return;
    JSCValue *value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return; // only strings are page messages
    gchar *text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    runGuarded("the page message handler", [&] { w->listener_.onWebMessage(message); });
}

void GtkNativeWindow::setDarkBackground(bool dark) {
    const GdkRGBA colour = dark ? GdkRGBA{0x11 / 255.0, 0x13 / 255.0, 0x15 / 255.0, 1} : GdkRGBA{1, 1, 1, 1};
    webkit_web_view_set_background_color(view_, &colour);
}

bool keepEditingItems(WebKitContextMenu *menu) {
    static constexpr WebKitContextMenuAction kept[] = {
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
    };
    std::vector<WebKitContextMenuItem *> drop;
    bool lastWasSeparator = true; // a separator first is dropped too
    for (GList *item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto *entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (webkit_context_menu_item_is_separator(entry)) {
            if (lastWasSeparator) drop.push_back(entry);
            lastWasSeparator = true;
            continue;
        }
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
        if (std::find(std::begin(kept), std::end(kept), action) == std::end(kept)) {
            drop.push_back(entry);
            continue;
        }
        lastWasSeparator = false;
    }
    for (WebKitContextMenuItem *entry : drop) webkit_context_menu_remove(menu, entry);
    // A separator left last goes as well.
    if (GList *last = g_list_last(webkit_context_menu_get_items(menu));
        last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
        webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
    return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean GtkNativeWindow::onContextMenu(WebKitWebView *, WebKitContextMenu *menu, GdkEvent *, WebKitHitTestResult *,
                                        gpointer) {
    return keepEditingItems(menu); // TRUE: no menu at all
}

gboolean GtkNativeWindow::onPermission(WebKitWebView *, WebKitPermissionRequest *request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

} // namespace zenk::orvel
