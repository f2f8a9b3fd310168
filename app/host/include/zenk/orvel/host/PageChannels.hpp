// The page's side of the host: which page messages are admitted, and the scripts that push texts into a page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zenk::orvel {

inline constexpr std::size_t kMaxPageMessageBytes = 33'554'432;    ///< 32 MiB: above, every message is dropped
inline constexpr std::size_t kMaxOrdinaryMessageBytes = 1'048'576; ///< 1 MiB: above, only bulk kinds pass

inline constexpr std::string_view kNativeReceiver = "window.__zenkNativeReceive";
inline constexpr std::string_view kWorkspaceReceiver = "window.__zenkWorkspaceReceive";
inline constexpr std::string_view kEventWorkspaceReceiver = "window.__zenkEventWorkspaceReceive";
inline constexpr std::string_view kShortcutsWorkspaceReceiver = "window.__zenkShortcutsWorkspaceReceive";
inline constexpr std::string_view kSimulationWorkspaceReceiver = "window.__zenkSimulationWorkspaceReceive";
inline constexpr std::string_view kBinaryClipboardReceiver = "window.__zenkBinaryClipboardReceive";
/// The graph router's answers: parsed in the page; a page without the receiver ignores them.
inline constexpr std::string_view kGraphRoutingReceiver =
    "(text => window.__zenkGraphRoutingReceive?.(JSON.parse(text)))";

/// A page message unpacked from its envelope {"channel","message"}.
struct PageMessage {
    std::string channel;
    std::string message;
};

/// Unpacks `text` when it is a readable envelope within the size limits (bulk kinds above 1 MiB: binary
/// clipboard writes, log exports, batches of "ConvertValueEncoding"); false drops the message.
[[nodiscard]] bool admitPageMessage(const std::string &text, PageMessage &out);

/// The script that calls `receiver` with `text` exactly (carried as Base64 of its UTF-8 bytes).
[[nodiscard]] std::string makePushScript(std::string_view receiver, std::string_view text);

} // namespace zenk::orvel
