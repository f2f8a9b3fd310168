// The window actions a page posts on "zenkWindow": their names, the value some carry, and the checks of those
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zenk::orvel {

inline constexpr std::uint64_t kMinLogHistoryLimit = 100;     ///< the fewest log entries a page may keep
inline constexpr std::uint64_t kMaxLogHistoryLimit = 100'000; ///< the most log entries a page may keep

/// Each action; the comment is its text, "name:" before a value it carries.
enum class WindowAction {
    kNone,              ///< any other text ("pin-to-taskbar" has no Linux counterpart)
    kFocusMain,         ///< "focus-main"
    kApplicationUpdate, ///< "application-update:<notice JSON>"
    kBinaryClipboard,   ///< "binary-clipboard:<request JSON>"
    kNewWindow,         ///< "new-window"
    kAbout,             ///< "about"
    kExportGraph,       ///< "export-graph:<request>"
    kExportLogCsv,      ///< "export-log-csv:<CSV text>"
    kExportHistoryCsv,  ///< "export-history-csv:<CSV text>"
    kOpenDataChange,    ///< "open-datachange"
    kOpenEventHistory,  ///< "open-event-history"
    kOpenNodeShortcuts, ///< "open-node-shortcuts"
    kOpenSimulation,    ///< "open-simulation"
    kOpenLog,           ///< "open-log"
    kApplicationError,  ///< "application-error:<text>"
    kClearLogHistory,   ///< "clear-log-history"
    kLogHistoryLimit,   ///< "log-history-limit:<entries>"
    kMinimize,          ///< "minimize"
    kToggleMaximize,    ///< "toggle-maximize"
    kClose,             ///< "close"
    kClipboard,         ///< "clipboard:<Base64 of UTF-8 text>"
    kDragStart,         ///< "drag-start:<x>:<y>"
};

/// One "zenkWindow" message read.
struct ParsedWindowAction {
    WindowAction action = WindowAction::kNone;
    std::string value;  ///< what follows the name's ':' (empty for an action without one)
    bool traced = true; ///< false where the value is bulky or private: clipboard contents and exports
};

/// The action of `text`: the exact name, or for an action that carries a value, the name and ':' at its start
/// (letter case counts). kNone, traced, for any other text.
[[nodiscard]] ParsedWindowAction parseWindowAction(const std::string &text);

/// The entries of a "log-history-limit" value: an unsigned decimal as strtoull reads it (leading space and
/// sign allowed) with nothing after, within kMinLogHistoryLimit..kMaxLogHistoryLimit; nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> parseLogHistoryLimit(const std::string &value);

/// A screen position.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};

/// The position of a "drag-start" value "x:y": two 32-bit decimals as strtol reads them, nothing after the
/// second; nothing otherwise.
[[nodiscard]] std::optional<ScreenPoint> parseDragPoint(const std::string &value);

} // namespace zenk::orvel
