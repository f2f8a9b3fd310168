// The window action table and the checks of the values the actions carry.
#include <zenk/orvel/host/WindowActions.hpp>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace zenk::orvel {
namespace {

// Turns the text of a window message into an action by a table lookup, then checks the values that
// some actions carry. parseWindowAction splits "drag-start:10:20" into the action and "10:20"
// without judging the value. The two value parsers work on such a remainder and answer nullopt
// unless the whole string reads and lies in range. Nothing is kept between calls.
struct ActionRow {
    std::string_view text; // the exact text, or the prefix up to ':' of one that carries a value
    WindowAction action;
    bool traced;
};

// Rows are tried from the top and the first match wins. No row's text is the start of another
// row's, so their order has no effect now; a new prefix row has to keep that true or stand after
// the longer one.
constexpr ActionRow kActions[] = {
    {"focus-main", WindowAction::kFocusMain, true},
    {"application-update:", WindowAction::kApplicationUpdate, true},
    {"binary-clipboard:", WindowAction::kBinaryClipboard, false},
    {"new-window", WindowAction::kNewWindow, true},
    {"about", WindowAction::kAbout, true},
    {"export-graph:", WindowAction::kExportGraph, false},
    {"export-log-csv:", WindowAction::kExportLogCsv, false},
    {"export-history-csv:", WindowAction::kExportHistoryCsv, false},
    {"open-datachange", WindowAction::kOpenDataChange, true},
    {"open-event-history", WindowAction::kOpenEventHistory, true},
    {"open-node-shortcuts", WindowAction::kOpenNodeShortcuts, true},
    {"open-simulation", WindowAction::kOpenSimulation, true},
    {"open-log", WindowAction::kOpenLog, true},
    {"application-error:", WindowAction::kApplicationError, true},
    {"clear-log-history", WindowAction::kClearLogHistory, true},
    {"log-history-limit:", WindowAction::kLogHistoryLimit, true},
    {"minimize", WindowAction::kMinimize, true},
    {"toggle-maximize", WindowAction::kToggleMaximize, true},
    {"close", WindowAction::kClose, true},
    {"clipboard:", WindowAction::kClipboard, false},
    {"drag-start:", WindowAction::kDragStart, true},
};

} // namespace

ParsedWindowAction parseWindowAction(const std::string &text) {
    for (const ActionRow &row : kActions) {
        const bool carriesValue = row.text.ends_with(':');
        // Only the row's own prefix is cut off, so later colons stay in the value, and
        // "clipboard:" alone gives an empty value. A row without a colon needs equality:
        // "close-all" does not match "close".
        if (carriesValue ? text.starts_with(row.text) : text == row.text)
            return {row.action, carriesValue ? text.substr(row.text.size()) : std::string(), row.traced};
    }
    return {};
}

std::optional<std::uint64_t> parseLogHistoryLimit(const std::string &value) {
    if (value.empty()) return std::nullopt;
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would refuse a good number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long limit = std::strtoull(value.c_str(), &end, 10);
    // The three tests refuse a text without digits, one with something after them such as "500x",
    // and a number too large for the type.
    if (end == value.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
    if (limit < kMinLogHistoryLimit || limit > kMaxLogHistoryLimit) return std::nullopt;
    return limit;
}

std::optional<ScreenPoint> parseDragPoint(const std::string &value) {
    errno = 0;
    char *end = nullptr;
    const long x = std::strtol(value.c_str(), &end, 10);
    // For "10:-20" the first number must stop exactly at the colon; the second starts one byte
    // later and must reach the end of the string.
    if (end == value.c_str() || *end != ':' || errno == ERANGE) return std::nullopt;
    const char *second = end + 1;
    const long y = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno == ERANGE) return std::nullopt;
    // Where long has 64 bits, 3000000000 reads without ERANGE, so the range is tested before the
    // casts to int narrow the values.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return std::nullopt;
    return ScreenPoint{static_cast<int>(x), static_cast<int>(y)};
}

} // namespace zenk::orvel
