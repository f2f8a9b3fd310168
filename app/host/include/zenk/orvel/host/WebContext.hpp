// The one WebKitWebContext of the process, with the "zenk-orvel" scheme served from the embedded front end.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>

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
    /// webkit_web_view_new gives). Views of one `group` (a workbench) share the web process of the group's views
    /// made before them that still live; the first view of a group starts a web process of its own, so a failed
    /// or busy process reaches one group only.
    [[nodiscard]] WebKitWebView *newView(WebKitUserContentManager *content, std::uint64_t group);

private:
    static void onViewGone(gpointer self, GObject *view);

    WebKitWebContext *context_;
    std::map<std::uint64_t, GList *> groups_; // live views of each group, newest first; weak references
};

} // namespace zenk::orvel
