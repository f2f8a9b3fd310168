// Forwarding of the stack's log lines into the application's log sink.
#include "zenk/orvel/services/ApplicationLogger.hpp"

#include <ua/types.h>

namespace zenk::orvel {

// Formats a printf-style line and passes it to the sink with level and category as numbers. Trace
// lines are dropped before any formatting, a null format counts as empty text, and if formatting
// fails the raw format string is written instead.
void ApplicationLogger::log(UA_LogLevel level, UA_LogCategory category, const char *format, va_list args) {
    if (level == UA_LOGLEVEL_TRACE) return;
    if (format == nullptr) format = "";
    UA_String formatted{0, nullptr};
    std::string text;
    if (UA_String_vformat(&formatted, format, args) != UA_STATUSCODE_GOOD) {
        text = format;
    } else {
        if (formatted.data != nullptr && formatted.length > 0)
            text.assign(reinterpret_cast<const char *>(formatted.data), formatted.length);
        UA_String_clear(&formatted);
    }
    sink_->write(static_cast<std::int32_t>(level), static_cast<std::int32_t>(category), std::move(text));
}

} // namespace zenk::orvel
