// A scripted native side for page tests: it takes the page's session messages in place of the bridge session.
#pragma once

#include <string_view>

namespace zenk::orvel {

class NativeWindow;

/// Receives the zenkNative messages (and sees the workspace messages) of every window. UI thread only.
class PageMessageSink {
public:
    virtual ~PageMessageSink() = default;
    /// One message of `channel` ("zenkNative", "zenkWindow", ...) from the page of `view`.
    virtual void onPageMessage(NativeWindow &window, std::string_view view, std::string_view channel,
                               std::string_view message) = 0;
};

} // namespace zenk::orvel
