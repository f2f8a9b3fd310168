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

private:
    WebKitWebContext *context_;
};

} // namespace zenk::orvel
