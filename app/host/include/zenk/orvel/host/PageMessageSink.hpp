// Where a window's page messages go once the host has checked their envelope: the bridge session's plug.
#pragma once

#include <string_view>

namespace zenk::orvel {

class NativeWindow;

/// Receives the page messages of the channels the host does not handle itself. UI thread only.
class PageMessageSink {
public:
    virtual ~PageMessageSink() = default;
    /// One message of `channel` ("zenkNative", "zenkWindow", ...) from the page of `view`.
    virtual void onPageMessage(NativeWindow &window, std::string_view view, std::string_view channel,
                               std::string_view message) = 0;
};

} // namespace zenk::orvel
