// GLib main loop, UI-thread scheduler and tick.
#include <zenk/orvel/host/GtkHost.hpp>

#include <zenk/orvel/host/GtkNativeWindow.hpp>
#include <zenk/orvel/host/WebContext.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace zenk::orvel {

void runGuarded(const char *where, const std::function<void()> &what) noexcept {
    try {
        what();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Zenk\\Orvel: %s failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Zenk\\Orvel: %s failed\n", where);
    }
}

// The one wake source: ready while wakePending_ is set; its dispatch drains the queue.
struct GtkHost::WakeSource {
    GSource base;
    GtkHost *host;

    static gboolean prepare(GSource *source, gint *timeout) {
        *timeout = -1;
        return reinterpret_cast<WakeSource *>(source)->host->wakePending_.load();
    }
    static gboolean check(GSource *source) { return reinterpret_cast<WakeSource *>(source)->host->wakePending_.load(); }
    static gboolean dispatch(GSource *source, GSourceFunc, gpointer) {
        reinterpret_cast<WakeSource *>(source)->host->runPostedTasks();
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs funcs;
};

GSourceFuncs GtkHost::WakeSource::funcs = {
    WakeSource::prepare, WakeSource::check, WakeSource::dispatch, nullptr, nullptr, nullptr};

namespace {
struct TimerRef {
    GtkHost *host;
    std::uint64_t id;
};
} // namespace

GtkHost::GtkHost(GMainContext *context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)) {
    wakeSource_ = g_source_new(&WakeSource::funcs, sizeof(WakeSource));
    reinterpret_cast<WakeSource *>(wakeSource_)->host = this;
    g_source_set_priority(wakeSource_, G_PRIORITY_DEFAULT);
    g_source_set_name(wakeSource_, "zenk-orvel scheduler");
    g_source_attach(wakeSource_, context_);
}

GtkHost::~GtkHost() {
    for (auto &[id, open] : dialogs_) {
        if (!open.native) continue;
        gtk_native_dialog_destroy(open.native);
        g_object_unref(open.native);
    }
    dialogs_.clear();
    webContext_.reset();
    if (tickSource_) {
        g_source_destroy(tickSource_);
        g_source_unref(tickSource_);
        tickSource_ = nullptr;
    }
    clearWatches();
    for (auto &[id, armed] : armed_) {
        g_source_destroy(armed.source);
        g_source_unref(armed.source);
    }
    armed_.clear();
    g_source_destroy(wakeSource_);
    g_source_unref(wakeSource_);
    {
        std::lock_guard lock(queueMutex_);
        posted_.clear();
        pendingDelayed_.clear();
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::unique_ptr<NativeWindow> GtkHost::createWindow(const WindowSpec &spec, WindowListener &listener) {
    return std::make_unique<GtkNativeWindow>(*this, spec, listener);
}

WebContext &GtkHost::webContext() {
    if (!webContext_) webContext_ = std::make_unique<WebContext>();
    return *webContext_;
}

void GtkHost::post(std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(queueMutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

void GtkHost::postDelayed(std::int64_t delayMs, std::function<void()> task) {
    if (!task) return;
    {
        std::lock_guard lock(queueMutex_);
        pendingDelayed_.push_back({delayMs, std::move(task)});
    }
    wake();
}

void GtkHost::wake() {
    if (wakePending_.exchange(true)) return; // a drain is on its way and will see the new work
    g_main_context_wakeup(context_);
}

void GtkHost::runPostedTasks() {
    wakePending_.store(false);
    std::deque<std::function<void()>> tasks;
    std::vector<Delayed> delayed;
    {
        std::lock_guard lock(queueMutex_);
        tasks.swap(posted_);
        delayed.swap(pendingDelayed_);
    }
    for (auto &task : tasks) runGuarded("a UI task", task);
    for (auto &d : delayed) {
        const std::uint64_t id = nextTimerId_++;
        const std::int64_t ms = d.delayMs < kMinimumDelayMs ? kMinimumDelayMs : d.delayMs;
        const guint interval = ms > G_MAXUINT ? G_MAXUINT : static_cast<guint>(ms);
        GSource *source = g_timeout_source_new(interval);
        g_source_set_callback(source, &GtkHost::dispatchTimer, new TimerRef{this, id},
                              [](gpointer p) { delete static_cast<TimerRef *>(p); });
        armed_.emplace(id, Armed{source, std::move(d.task)});
        g_source_attach(source, context_);
    }
}

gboolean GtkHost::dispatchTimer(gpointer data) {
    const auto *ref = static_cast<TimerRef *>(data);
    ref->host->runTimer(ref->id);
    return G_SOURCE_REMOVE;
}

void GtkHost::runTimer(std::uint64_t id) {
    auto it = armed_.find(id);
    if (it == armed_.end()) return;
    // The entry is gone before the task runs, so the task may post or arm new work freely.
    std::function<void()> task = std::move(it->second.task);
    g_source_unref(it->second.source);
    armed_.erase(it);
    runGuarded("a delayed UI task", task);
}

void GtkHost::setTickHandler(std::function<bool()> handler) { tickHandler_ = std::move(handler); }

void GtkHost::setTickDescriptors(std::function<std::vector<int>()> descriptors) {
    tickDescriptors_ = std::move(descriptors);
    syncWatches();
}

void GtkHost::requestTicks() {
    if (!tickHandler_) return;
    if (!tickSource_) {
        tickSource_ = g_timeout_source_new(kTickIntervalMs);
        g_source_set_name(tickSource_, "zenk-orvel tick");
        g_source_set_callback(tickSource_, &GtkHost::dispatchTick, this, nullptr);
        g_source_attach(tickSource_, context_);
    }
    // The request may come with a new client, whose descriptor is watched from now on.
    syncWatches();
}

gboolean GtkHost::dispatchTick(gpointer data) {
    auto *host = static_cast<GtkHost *>(data);
    if (host->runTick()) {
        host->syncWatches();
        return G_SOURCE_CONTINUE;
    }
    g_source_unref(host->tickSource_);
    host->tickSource_ = nullptr;
    host->clearWatches();
    return G_SOURCE_REMOVE;
}

gboolean GtkHost::dispatchReadable(gint, GIOCondition, gpointer data) {
    auto *host = static_cast<GtkHost *>(data);
    if (!host->tickSource_) return G_SOURCE_CONTINUE; // ticking ended in this round; the watches are gone
    if (host->runTick()) {
        host->syncWatches();
    } else {
        g_source_destroy(host->tickSource_);
        g_source_unref(host->tickSource_);
        host->tickSource_ = nullptr;
        host->clearWatches();
    }
    // Sources that syncWatches dropped (this one too, maybe) are destroyed already; GLib holds them until
    // this dispatch returns.
    return G_SOURCE_CONTINUE;
}

void GtkHost::syncWatches() {
    std::vector<int> wanted;
    if (tickSource_ && tickDescriptors_) runGuarded("the tick descriptors", [&] { wanted = tickDescriptors_(); });
    std::erase_if(wanted, [](int fd) { return fd < 0; });
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        g_source_destroy(it->second);
        g_source_unref(it->second);
        it = watches_.erase(it);
    }
    for (int fd : wanted) {
        if (watches_.contains(fd)) continue;
        GSource *source = g_unix_fd_source_new(fd, G_IO_IN);
        g_source_set_name(source, "zenk-orvel client input");
        g_source_set_callback(source, G_SOURCE_FUNC(&GtkHost::dispatchReadable), this, nullptr);
        g_source_attach(source, context_);
        watches_.emplace(fd, source);
    }
}

void GtkHost::clearWatches() {
    for (auto &[fd, source] : watches_) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    watches_.clear();
}

std::vector<int> GtkHost::watchedDescriptors() const {
    std::vector<int> fds;
    for (const auto &[fd, source] : watches_) fds.push_back(fd);
    return fds;
}

bool GtkHost::runTick() {
    bool more = false;
    runGuarded("the client tick", [&] { more = tickHandler_ && tickHandler_(); });
    return more;
}

void GtkHost::showError(NativeWindow *owner, std::string_view caption, std::string_view message) {
    showErrorBox(owner, caption, message, false);
}

void GtkHost::showErrorAndQuit(std::string_view caption, std::string_view message) {
    showErrorBox(nullptr, caption, message, true);
}

void GtkHost::showErrorBox(NativeWindow *owner, std::string_view caption, std::string_view message, bool quitAfter) {
    auto *gtkOwner = dynamic_cast<GtkNativeWindow *>(owner);
    GtkWindow *parent = gtkOwner ? gtkOwner->gtkWindow() : nullptr;
    ShownErrorKey key{parent ? GtkNativeWindow::workbenchOf(parent) : 0, std::string(caption), std::string(message)};
    if (parent) g_object_ref(parent);
    post([this, key = std::move(key), parent, quitAfter] {
        // A box with the same texts that is still open is not raised again.
        if (!errorsShown_.insert(key).second && !quitAfter) {
            if (parent) g_object_unref(parent);
            return;
        }
        GtkWidget *box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                GTK_BUTTONS_OK, "%s", std::get<2>(key).c_str());
        gtk_window_set_title(GTK_WINDOW(box), std::get<1>(key).c_str());
        auto *held = new ShownError{this, key, quitAfter};
        g_signal_connect_data(
            box, "response", G_CALLBACK(&GtkHost::onErrorResponse), held,
            [](gpointer p, GClosure *) { delete static_cast<ShownError *>(p); }, static_cast<GConnectFlags>(0));
        gtk_widget_show(box);
        if (parent) g_object_unref(parent);
    });
}

void GtkHost::onErrorResponse(GtkDialog *box, gint, gpointer data) {
    auto *shown = static_cast<ShownError *>(data);
    shown->host->errorsShown_.erase(shown->texts);
    if (shown->quitAfter) shown->host->quit();
    gtk_widget_destroy(GTK_WIDGET(box)); // frees `shown`
}

namespace {

constexpr const char *kBinaryTarget = "application/octet-stream";
constexpr const char *kLengthTarget = "ZenkOrvel.BinaryLength";
constexpr std::size_t kMaxClipboardRead = 4'194'304;
constexpr const char *kAboutText = "Zenk\\Orvel 1.0.0 Beta\nzenk OPC UA C++ library: 1.6.0";
enum ClipboardInfo : guint { kBinaryInfo = 1, kLengthInfo = 2 };

void offerBinary(GtkClipboard *, GtkSelectionData *selection, guint info, gpointer data) {
    const auto *bytes = static_cast<const std::string *>(data);
    if (info == kBinaryInfo) {
        gtk_selection_data_set(selection, gdk_atom_intern_static_string(kBinaryTarget), 8,
                               reinterpret_cast<const guchar *>(bytes->data()), static_cast<gint>(bytes->size()));
        return;
    }
    guchar length[8];
    std::uint64_t n = bytes->size();
    for (auto &b : length) { // little-endian
        b = static_cast<guchar>(n & 0xFF);
        n >>= 8;
    }
    gtk_selection_data_set(selection, gdk_atom_intern_static_string(kLengthTarget), 8, length, sizeof length);
}

void releaseBinary(GtkClipboard *, gpointer data) { delete static_cast<std::string *>(data); }

} // namespace

// The folder goes to the desktop as a file: URI, never through a shell.
void GtkHost::openFolder(const std::string &path) {
    if (path.empty()) return;
    if (folderOpener_) return folderOpener_(path);
    GFile *file = g_file_new_for_path(path.c_str());
    gchar *uri = g_file_get_uri(file);
    GError *error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error) && error) {
        g_warning("Cannot show the folder %s: %s", path.c_str(), error->message);
        g_error_free(error);
    }
    g_free(uri);
    g_object_unref(file);
}

void GtkHost::writeClipboardText(std::string_view text) {
    // Invalid UTF-8 becomes U+FFFD rather than reaching GTK, which takes UTF-8 only.
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), valid, -1);
    g_free(valid);
}

bool GtkHost::writeClipboardBinary(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(G_MAXINT)) return false;
    const GtkTargetEntry targets[] = {{const_cast<gchar *>(kBinaryTarget), 0, kBinaryInfo},
                                      {const_cast<gchar *>(kLengthTarget), 0, kLengthInfo}};
    auto *held = new std::string(bytes);
    if (!gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets),
                                     &offerBinary, &releaseBinary, held)) {
        delete held;
        return false;
    }
    return true;
}

void GtkHost::readClipboardBinary(std::function<void(bool, std::string)> reply) {
    // Asynchronous: no nested main loop runs inside the page message that asked.
    struct Read {
        std::function<void(bool, std::string)> reply;
        std::string bytes;
    };
    auto *read = new Read{std::move(reply), {}};
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string(kBinaryTarget),
        [](GtkClipboard *board, GtkSelectionData *data, gpointer p) {
            auto *r = static_cast<Read *>(p);
            gint size = 0;
            const guchar *bytes = data ? gtk_selection_data_get_data_with_length(data, &size) : nullptr;
            if (!bytes || size < 0) {
                std::unique_ptr<Read> done(r);
                return runGuarded("a clipboard read", [&] { done->reply(false, {}); });
            }
            r->bytes.assign(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(size));
            gtk_clipboard_request_contents(
                board, gdk_atom_intern_static_string(kLengthTarget),
                [](GtkClipboard *, GtkSelectionData *lengthData, gpointer q) {
                    std::unique_ptr<Read> done(static_cast<Read *>(q));
                    gint storedSize = 0;
                    const guchar *count =
                        lengthData ? gtk_selection_data_get_data_with_length(lengthData, &storedSize) : nullptr;
                    if (count && storedSize >= 8) {
                        std::uint64_t n = 0;
                        for (int i = 7; i >= 0; --i) n = (n << 8) | count[i];
                        if (n < done->bytes.size()) done->bytes.resize(static_cast<std::size_t>(n));
                    }
                    const bool ok = done->bytes.size() <= kMaxClipboardRead;
                    if (!ok) done->bytes.clear();
                    runGuarded("a clipboard read", [&] { done->reply(ok, std::move(done->bytes)); });
                },
                r);
        },
        read);
}

void GtkHost::readClipboardText(std::function<void(bool, std::string)> reply) {
    auto *pending = new std::function<void(bool, std::string)>(std::move(reply));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard *, const gchar *text, gpointer p) {
            std::unique_ptr<std::function<void(bool, std::string)>> done(
                static_cast<std::function<void(bool, std::string)> *>(p));
            runGuarded("a clipboard read", [&] { (*done)(text != nullptr, text ? text : ""); });
        },
        pending);
}

std::vector<TopLevelWindow> GtkHost::topLevelWindows() const {
    std::vector<TopLevelWindow> windows;
    GList *list = gtk_window_list_toplevels();
    for (GList *at = list; at; at = at->next) {
        GtkWindow *window = GTK_WINDOW(at->data);
        TopLevelWindow entry;
        if (const gchar *title = gtk_window_get_title(window)) entry.title = title;
        entry.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        GtkWindow *owner = gtk_window_get_transient_for(window);
        entry.workbench = GtkNativeWindow::workbenchOf(owner ? owner : window);
        if (GTK_IS_MESSAGE_DIALOG(window)) {
            gchar *text = nullptr;
            g_object_get(window, "text", &text, nullptr);
            if (text) entry.text = text;
            g_free(text);
        } else if (GtkWidget *child = gtk_bin_get_child(GTK_BIN(window)); child && GTK_IS_LABEL(child)) {
            entry.text = gtk_label_get_text(GTK_LABEL(child)); // a window whose page ended says so
        }
        windows.push_back(std::move(entry));
    }
    g_list_free(list);
    return windows;
}

std::uint64_t GtkHost::trackDialog(GtkWindow *parent, GtkNativeDialog *native, PathCompletion done) {
    const std::uint64_t id = nextDialogId_++;
    dialogs_.emplace(id, OpenDialog{parent, native, std::move(done)});
    return id;
}

void GtkHost::finishDialog(std::uint64_t id, std::optional<std::string> path) {
    auto it = dialogs_.find(id);
    if (it == dialogs_.end()) return; // ended already
    OpenDialog open = std::move(it->second);
    dialogs_.erase(it);
    if (open.native) {
        // A dialog still on screen goes now; one that answered was hidden by GTK and goes with its last reference.
        if (gtk_native_dialog_get_visible(open.native)) gtk_native_dialog_destroy(open.native);
        g_object_unref(open.native);
    }
    if (open.done) runGuarded("a file dialog completion", [&] { open.done(std::move(path)); });
}

namespace {
struct DialogRef {
    GtkHost *host;
    std::uint64_t id;
};
} // namespace

// Shown without a nested loop: the answer comes back through "response".
void GtkHost::showNativeDialog(std::uint64_t id, GtkNativeDialog *native) {
    gtk_native_dialog_set_modal(native, TRUE);
    g_signal_connect_data(
        native, "response", G_CALLBACK(+[](GtkNativeDialog *dialog, gint response, gpointer p) {
            const DialogRef ref = *static_cast<DialogRef *>(p);
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    path = name;
                    g_free(name);
                }
            }
            ref.host->finishDialog(ref.id, std::move(path));
        }),
        new DialogRef{this, id}, [](gpointer p, GClosure *) { delete static_cast<DialogRef *>(p); },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(native);
}

void GtkHost::chooseSavePath(GtkWindow *parent, const SaveDialog &dialog, PathCompletion done) {
    if (savePathChooser_) {
        const std::uint64_t id = trackDialog(parent, nullptr, std::move(done));
        return savePathChooser_(parent, dialog,
                                [this, id](std::optional<std::string> path) { finishDialog(id, std::move(path)); });
    }
    GtkFileChooserNative *native =
        gtk_file_chooser_native_new(dialog.title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, dialog.fileName);
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, dialog.filterName);
    gtk_file_filter_add_pattern(filter, dialog.pattern);
    gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    showNativeDialog(trackDialog(parent, GTK_NATIVE_DIALOG(native), std::move(done)), GTK_NATIVE_DIALOG(native));
}

void GtkHost::chooseFolderPath(GtkWindow *parent, const std::string &title, PathCompletion done) {
    if (folderChooser_) {
        const std::uint64_t id = trackDialog(parent, nullptr, std::move(done));
        return folderChooser_(parent, title,
                              [this, id](std::optional<std::string> path) { finishDialog(id, std::move(path)); });
    }
    GtkFileChooserNative *native =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    showNativeDialog(trackDialog(parent, GTK_NATIVE_DIALOG(native), std::move(done)), GTK_NATIVE_DIALOG(native));
}

void GtkHost::cancelDialogs(GtkWindow *parent) {
    std::vector<std::uint64_t> ids;
    for (const auto &[id, open] : dialogs_)
        if (open.parent == parent) ids.push_back(id);
    for (std::uint64_t id : ids) {
        auto it = dialogs_.find(id);
        PathCompletion done = std::move(it->second.done);
        it->second.done = nullptr;
        finishDialog(id, std::nullopt); // closes a real dialog, calls nothing
        if (done) post([done = std::move(done)] { done(std::nullopt); });
    }
}

bool GtkHost::prefersDarkAppearance() const {
    GtkSettings *settings = gtk_settings_get_default();
    if (!settings) return false;
    gboolean preferDark = FALSE;
    gchar *theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return preferDark || name.ends_with("-dark") || name.ends_with(":dark");
}

void GtkHost::showAbout(NativeWindow *owner) {
    auto *gtkOwner = dynamic_cast<GtkNativeWindow *>(owner);
    GtkWindow *parent = gtkOwner ? gtkOwner->gtkWindow() : nullptr;
    if (parent) g_object_ref(parent);
    post([parent] {
        GtkWidget *box = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                                GTK_BUTTONS_OK, "%s", kAboutText);
        gtk_window_set_title(GTK_WINDOW(box), "About Zenk\\Orvel");
        g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(box);
        if (parent) g_object_unref(parent);
    });
}

void GtkHost::quit() {
    post([this] {
        exitCode_ = 0;
        g_main_loop_quit(loop_);
    });
}

int GtkHost::run() {
    g_main_loop_run(loop_);
    return exitCode_;
}

} // namespace zenk::orvel
