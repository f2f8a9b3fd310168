// Web context and scheme registration.
#include <zenk/orvel/host/WebContext.hpp>

#include <zenk/orvel/host/AppUrl.hpp>
#include <zenk/orvel/host/SchemeResponse.hpp>

#include <string>

namespace zenk::orvel {
namespace {

void serveSchemeRequest(WebKitURISchemeRequest *request, gpointer) {
    const SchemeResponse answer = answerSchemeRequest(appResources(), webkit_uri_scheme_request_get_uri(request));
    GBytes *bytes = nullptr;
    if (answer.body) {
        // The bytes stay owned by a shared reference that the GBytes releases.
        auto *keep = new std::shared_ptr<const std::string>(answer.body);
        bytes = g_bytes_new_with_free_func(
            answer.body->data(), answer.body->size(),
            [](gpointer p) { delete static_cast<std::shared_ptr<const std::string> *>(p); }, keep);
    } else {
        bytes = g_bytes_new_static("", 0);
    }
    const gsize size = g_bytes_get_size(bytes);
    GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
    if (!answer.contentType.empty()) webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// The web process releases memory it need not hold (caches, and garbage through a collection) once its own
// memory (what it wrote; the libraries' pages add about 155 MiB of resident memory) passes a third of this
// limit, and more past half of it. WebKit's own limit is the machine's memory up to 3 GB, so on a desktop
// nothing was given back below 1 GB. At 640 MB a page that keeps drawing new table rows held up to 480 MiB
// resident before a release; at 400 MB a working session stays near 350 MiB, for about 5 % more CPU time in
// the web process. Going over never ends the process. The process looks at its memory at every poll, and on a
// large page each look stalled a frame or two by 30 to 110 ms (the release it starts collects garbage): polled
// every 5 s, an idle page had 12 and 13 frames over 34 ms in 30 s, polled every 30 s 1 to 3. The memory benchmark ended at
// 559 MiB against 490 MiB over 240 s (325 to 656 against 525 and 532 MiB over 30 to 60 s, on a loaded machine):
// a stall a few times a minute less for up to about 70 MiB more.
constexpr guint kWebProcessMemoryLimitMb = 400;
constexpr gdouble kWebProcessMemoryPollSeconds = 30;

WebKitWebContext *newWebContext() {
    WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessMemoryPollSeconds);
    auto *context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

} // namespace

WebContext::WebContext() : context_(newWebContext()) {
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &serveSchemeRequest, nullptr, nullptr);
    // Detached views load modules from the main view's host: the scheme is secure and CORS-enabled.
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebContext::~WebContext() {
    for (auto &[group, views] : groups_) {
        for (GList *item = views; item != nullptr; item = item->next)
            g_object_weak_unref(G_OBJECT(item->data), &WebContext::onViewGone, this);
        g_list_free(views);
    }
    g_object_unref(context_);
}

WebKitWebView *WebContext::newView(WebKitUserContentManager *content, std::uint64_t group) {
    // A related view is made in its relative's web process and takes its context from it; an unrelated view of
    // the context gets a web process of its own.
    GList *&views = groups_[group];
    WebKitWebView *relative = views != nullptr ? WEBKIT_WEB_VIEW(views->data) : nullptr;
    GObject *view = relative != nullptr ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relative,
                                                                "user-content-manager", content, nullptr))
                                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                                "user-content-manager", content, nullptr));
    g_object_weak_ref(view, &WebContext::onViewGone, this);
    views = g_list_prepend(views, view);
    return WEBKIT_WEB_VIEW(view);
}

void WebContext::onViewGone(gpointer self, GObject *view) {
    auto *context = static_cast<WebContext *>(self);
    for (auto it = context->groups_.begin(); it != context->groups_.end(); ++it) {
        if (g_list_find(it->second, view) == nullptr) continue;
        it->second = g_list_remove(it->second, view);
        if (it->second == nullptr) context->groups_.erase(it);
        return;
    }
}

} // namespace zenk::orvel
