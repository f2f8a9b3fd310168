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

// The web process releases memory it need not hold (caches, and garbage through a collection) once it uses a
// third of this limit, and all it can at half of it. WebKit's own limit is the machine's memory up to 3 GB, so
// on a desktop nothing was given back below 1 GB. Going over never ends the process.
constexpr guint kWebProcessMemoryLimitMb = 1024;

WebKitWebContext *newWebContext() {
    WebKitMemoryPressureSettings *pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    auto *context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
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
    for (GList *item = views_; item != nullptr; item = item->next)
        g_object_weak_unref(G_OBJECT(item->data), &WebContext::onViewGone, this);
    g_list_free(views_);
    g_object_unref(context_);
}

WebKitWebView *WebContext::newView(WebKitUserContentManager *content) {
    // A related view is made in its relative's web process and takes its context from it.
    WebKitWebView *relative = views_ != nullptr ? WEBKIT_WEB_VIEW(views_->data) : nullptr;
    GObject *view = relative != nullptr ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relative,
                                                                "user-content-manager", content, nullptr))
                                        : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                                "user-content-manager", content, nullptr));
    g_object_weak_ref(view, &WebContext::onViewGone, this);
    views_ = g_list_prepend(views_, view);
    return WEBKIT_WEB_VIEW(view);
}

void WebContext::onViewGone(gpointer self, GObject *view) {
    auto *context = static_cast<WebContext *>(self);
    context->views_ = g_list_remove(context->views_, view);
}

} // namespace zenk::orvel
