// The one WebKitWebContext of the process, with the "zenk-orvel" scheme served from the embedded front end.
#pragma once

#include <webkit2/webkit2.h>

namespace zenk::orvel {

/// Owns the web context. UI thread only; needs GTK initialised. Scheme requests are answered
/// synchronously from appResources(); nothing thrown there reaches WebKit.
class WebContext {
public:
    WebContext();
    ~WebContext();
    WebContext(const WebContext &) = delete;
    WebContext &operator=(const WebContext &) = delete;

    [[nodiscard]] WebKitWebContext *get() const { return context_; }

    /// A new view of the context with its own content manager (a floating reference, as
    /// webkit_web_view_new gives): it shares the web process of the views made before it that still live, so
    /// all windows of the program cost one web process together.
    [[nodiscard]] WebKitWebView *newView(WebKitUserContentManager *content);

private:
    static void onViewGone(gpointer self, GObject *view);

    WebKitWebContext *context_;
    GList *views_ = nullptr; // live views, newest first; weak references
};

} // namespace zenk::orvel
