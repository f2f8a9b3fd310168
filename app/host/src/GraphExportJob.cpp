// Graph export: request, dialog, rendering in a hidden web view, saving and the result event.
#include <zenk/orvel/host/GraphExportJob.hpp>

#include <zenk/orvel/host/EmbeddedResources.hpp>
#include <zenk/orvel/host/GtkHost.hpp>
#include <zenk/orvel/host/WebContext.hpp>

#include "zenk/orvel/graph/GraphExport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include <unistd.h>

#include <glib/gstdio.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

namespace zenk::orvel {
namespace {

constexpr const char *kExportPageUri = "zenk-orvel://export/graph.html";
constexpr double kMaxPngScale = 2.0;
constexpr double kMaxPngPixels = 32'000'000.0;
constexpr double kCssPixelsPerPoint = 96.0 / 72.0;
constexpr std::uintmax_t kMaxOutputBytes = 1'073'741'823;
constexpr const char *kFontProbe = "document.fonts.status==='loaded'&&document.fonts.check('13px \"zenk Inter\"')&&"
                                   "document.fonts.check('13px \"zenk Commit Mono\"')";

int liveRenderStates = 0; // UI thread

struct RenderState : std::enable_shared_from_this<RenderState> {
    RenderState() { ++liveRenderStates; }
    ~RenderState() {
        --liveRenderStates;
        close();
        if (!pdfPath.empty()) g_remove(pdfPath.c_str());
    }
    void close() {
        GtkWidget *w = window;
        window = nullptr;
        view = nullptr;
        if (w) gtk_widget_destroy(w); // drops the view and, with it, the handlers' references to this state
    }

    GtkHost *host = nullptr;
    std::string page;
    std::string format;
    double width = 0;
    double height = 0;
    GraphExportCompletion completion;
    GtkWidget *window = nullptr;
    WebKitWebView *view = nullptr;
    std::string pdfPath;
    bool finished = false;
};

void finishGraphExport(const std::shared_ptr<RenderState> &state, std::string bytes, std::string error) {
    if (state->finished) return;
    state->finished = true;
    GraphExportCompletion completion = std::move(state->completion);
    completion(std::move(bytes), std::move(error));
    // Not inside the view's own callback: the close runs as a task of its own.
    state->host->post([state] { state->close(); });
}

bool readOutputFile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty() && bytes.size() <= kMaxOutputBytes;
}

cairo_status_t appendPng(void *closure, const unsigned char *data, unsigned int length) {
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void captureGraphPng(const std::shared_ptr<RenderState> &state) {
    auto *held = new std::shared_ptr<RenderState>(state);
    webkit_web_view_get_snapshot(
        state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<std::shared_ptr<RenderState>> s(static_cast<std::shared_ptr<RenderState> *>(p));
            GError *error = nullptr;
            cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) g_error_free(error);
            std::string png;
            const bool ok = surface &&
                            cairo_surface_write_to_png_stream(surface, &appendPng, &png) == CAIRO_STATUS_SUCCESS &&
                            !png.empty();
            if (surface) cairo_surface_destroy(surface);
            if (ok)
                finishGraphExport(*s, std::move(png), {});
            else
                finishGraphExport(*s, {}, "PNG export failed.");
        },
        held);
}

// GTK names its print-to-file printer in the user's language: it is found by what it is, a virtual printer of
// the file backend that takes PDF. The enumeration runs without a nested loop; its answer is kept.
void findFilePrinter(std::function<void(std::string)> found) {
    static std::string known; // UI thread
    if (!known.empty()) return found(known);
    struct Search {
        std::function<void(std::string)> found;
        std::string name;
    };
    gtk_enumerate_printers(
        +[](GtkPrinter *printer, gpointer p) -> gboolean {
            auto *search = static_cast<Search *>(p);
            GtkPrintBackend *backend = gtk_printer_get_backend(printer);
            const bool fileBackend = backend && std::string_view(G_OBJECT_TYPE_NAME(backend)) == "GtkPrintBackendFile";
            if (!fileBackend || !gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
            search->name = gtk_printer_get_name(printer);
            return TRUE;
        },
        new Search{std::move(found), {}},
        +[](gpointer p) {
            std::unique_ptr<Search> search(static_cast<Search *>(p));
            if (!search->name.empty()) known = search->name;
            runGuarded("the printer search", [&] { search->found(search->name); });
        },
        FALSE);
}

void printGraphPdf(const std::shared_ptr<RenderState> &state, const std::string &printer) {
    if (printer.empty()) return finishGraphExport(state, {}, "PDF export failed: no print-to-file printer.");
    gchar *name = nullptr;
    const gint fd = g_file_open_tmp("zenk-graph-XXXXXX.pdf", &name, nullptr);
    if (fd < 0) return finishGraphExport(state, {}, "PDF export failed.");
    close(fd);
    state->pdfPath = name;
    gchar *uri = g_filename_to_uri(name, nullptr, nullptr);
    g_free(name);
    if (!uri) return finishGraphExport(state, {}, "PDF export failed.");

    GtkPrintSettings *settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, printer.c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_settings_set_scale(settings, 100.0);
    g_free(uri);
    // One CSS pixel is 1/96 inch; the page is one CSS pixel taller than the graph.
    GtkPaperSize *paper = gtk_paper_size_new_custom("zenk-graph", "Graph", state->width / kCssPixelsPerPoint,
                                                    (state->height + 1) / kCssPixelsPerPoint, GTK_UNIT_POINTS);
    GtkPageSetup *setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin})
        set(setup, 0, GTK_UNIT_POINTS);
    gtk_paper_size_free(paper);

    WebKitPrintOperation *operation = webkit_print_operation_new(state->view);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, setup);
    g_object_unref(settings);
    g_object_unref(setup);
    auto *held = new std::shared_ptr<RenderState>(state);
    auto *failed = new bool(false);
    g_signal_connect_data(
        operation, "failed",
        G_CALLBACK(+[](WebKitPrintOperation *, GError *, gpointer p) { *static_cast<bool *>(p) = true; }), failed,
        [](gpointer p, GClosure *) { delete static_cast<bool *>(p); }, static_cast<GConnectFlags>(0));
    struct Finished {
        std::shared_ptr<RenderState> state;
        bool *failed;
    };
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(+[](WebKitPrintOperation *op, gpointer p) {
            auto *f = static_cast<Finished *>(p);
            std::string pdf;
            if (!*f->failed && readOutputFile(f->state->pdfPath, pdf))
                finishGraphExport(f->state, std::move(pdf), {});
            else
                finishGraphExport(f->state, {}, "PDF export failed.");
            g_object_unref(op);
        }),
        new Finished{*held, failed}, [](gpointer p, GClosure *) { delete static_cast<Finished *>(p); },
        static_cast<GConnectFlags>(0));
    delete held;
    webkit_print_operation_print(operation); // the operation's reference goes with "finished"
}

void waitForGraphExportFonts(const std::shared_ptr<RenderState> &state, int attempt) {
    if (state->finished || !state->view) return;
    if (attempt >= kGraphFontProbes) return finishGraphExport(state, {}, "Export fonts did not load.");
    struct Probe {
        std::shared_ptr<RenderState> state;
        int attempt;
    };
    webkit_web_view_evaluate_javascript(
        state->view, kFontProbe, -1, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer p) {
            std::unique_ptr<Probe> probe(static_cast<Probe *>(p));
            GError *error = nullptr;
            JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool loaded = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            const auto state = probe->state;
            if (state->finished) return;
            if (loaded && state->format != "pdf") return captureGraphPng(state);
            if (loaded)
                return findFilePrinter([state](const std::string &printer) {
                    if (!state->finished && state->view) printGraphPdf(state, printer);
                });
            const int next = probe->attempt + 1;
            state->host->postDelayed(kGraphFontProbeMs, [state, next] { waitForGraphExportFonts(state, next); });
        },
        new Probe{state, attempt});
}

gboolean restrictNavigation(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto *navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest *request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    const char *uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri) == kExportPageUri)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision); // other pages and new windows never open here
    return TRUE;
}

void createGraphRenderView(const std::shared_ptr<RenderState> &state) {
    const double scale = state->format == "png" ? graphPngScale(state->width, state->height) : 1.0;
    auto pixels = [scale](double css) {
        return std::clamp(static_cast<int>(std::ceil(scale * css)), 1, kMaxGraphRenderPixels);
    };
    state->window = gtk_offscreen_window_new(); // drawn, never on screen
    gtk_window_set_default_size(GTK_WINDOW(state->window), pixels(state->width), pixels(state->height));
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->host->webContext().get(),
                                               "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings *settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_enable_javascript_markup(settings, FALSE); // the page runs no script of its own
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(state->view, &transparent);
    webkit_web_view_set_zoom_level(state->view, scale);
    gtk_widget_set_size_request(GTK_WIDGET(state->view), pixels(state->width), pixels(state->height));
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(&restrictNavigation), nullptr);
    // The view's handlers hold the state: it lives while its view does, and the view goes when it finishes.
    using Held = std::shared_ptr<RenderState>;
    const auto release = [](gpointer p, GClosure *) { delete static_cast<Held *>(p); };
    g_signal_connect_data(state->view, "load-changed",
                          G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer p) {
                              const Held &s = *static_cast<Held *>(p);
                              if (event == WEBKIT_LOAD_FINISHED && !s->finished) waitForGraphExportFonts(s, 0);
                          }),
                          new Held(state), release, static_cast<GConnectFlags>(0));
    g_signal_connect_data(state->view, "load-failed",
                          G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent, gchar *, GError *, gpointer p) -> gboolean {
                              finishGraphExport(*static_cast<Held *>(p), {}, "The graph could not be loaded.");
                              return TRUE;
                          }),
                          new Held(state), release, static_cast<GConnectFlags>(0));
    gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
    gtk_widget_show_all(state->window);
    webkit_web_view_load_html(state->view, state->page.c_str(), kExportPageUri);
}

std::string formatFileType(const std::string &format) {
    if (format == "svg") return "SVG image";
    if (format == "png") return "PNG image";
    return "PDF document";
}

bool endsWithExtension(const std::string &path, const std::string &format) {
    const std::string suffix = "." + format;
    if (path.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); });
}

} // namespace

bool loadGraphExportFont(const std::string &resourceName, const std::string &, std::string &bytes) {
    AppResource resource;
    if (!serveEmbeddedResource(resourceName, resource) || !resource.body) return false;
    bytes = *resource.body;
    return true;
}

double graphPngScale(double width, double height) {
    return std::min({kMaxPngScale, kMaxGraphRenderPixels / width, kMaxGraphRenderPixels / height,
                     std::sqrt(kMaxPngPixels / (width * height))});
}

void beginGraphExport(GtkHost &host, const std::string &preparedSvg, const std::string &format, double width,
                      double height, GraphExportCompletion completion) {
    if (format == "svg") return completion(preparedSvg, {});
    if (liveRenderStates >= kMaxLiveGraphRenders) return completion({}, "Another graph export is still running.");
    auto state = std::make_shared<RenderState>();
    state->host = &host;
    state->page = wrapGraphExportPage(preparedSvg);
    state->format = format;
    state->width = width;
    state->height = height;
    state->completion = std::move(completion);
    std::weak_ptr<RenderState> weak = state;
    host.postDelayed(kGraphExportTimeoutMs, [weak] {
        if (auto s = weak.lock()) finishGraphExport(s, {}, "Graph export timed out.");
    });
    createGraphRenderView(state);
}

void startGraphExport(GtkHost &host, GtkWindow *owner, const std::string &requestJson,
                      std::function<void(const std::string &)> resultSink) {
    auto request = std::make_shared<ExportRequest>();
    request->resultSink = std::move(resultSink);
    const int outcome = parseGraphExportRequest(requestJson, *request);
    if (outcome == 0) return;
    if (outcome == 1) return reportGraphExportResult(*request, "Invalid graph export request.");
    std::string message;
    if (!prepareGraphExportSvg(request->svg, request->width, request->height, &loadGraphExportFont,
                               request->preparedSvg, message))
        return reportGraphExportResult(*request, message);
    const std::string fileName = "zenk-graph." + request->format;
    const std::string fileType = formatFileType(request->format);
    const std::string pattern = "*." + request->format;
    GtkHost *shared = &host;
    host.chooseSavePath(owner, {"Export Graph", fileName.c_str(), fileType.c_str(), pattern.c_str()},
                        [shared, request](std::optional<std::string> path) {
                            if (!path || path->empty()) return reportGraphExportResult(*request, {}); // cancelled
                            if (!endsWithExtension(*path, request->format)) *path += "." + request->format;
                            beginGraphExport(*shared, request->preparedSvg, request->format, request->width,
                                             request->height,
                                             [request, target = *path](std::string bytes, std::string error) {
                                                 if (error.empty()) (void)saveGraphExportFile(target, bytes, error);
                                                 reportGraphExportResult(*request, error);
                                             });
                        });
}

} // namespace zenk::orvel
