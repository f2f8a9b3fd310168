// The logging bridge between zenk::LoggerBase and the stack's UA_Logger.
#include <zenk/logger.hpp>

#include <ua/log_stdout.h>

namespace zenk {

namespace {
void forward(void *context, UA_LogLevel level, UA_LogCategory category, const char *msg, va_list args) {
    if (!context) return;
    va_list copy;
    // The log method reads its own copy, so the caller's args is not consumed. The catch falls
    // through to va_end, which has to follow each va_copy.
    va_copy(copy, args);
    try {
        static_cast<LoggerBase *>(context)->log(level, category, msg, copy);
    } catch (...) {
        // The stack calls this through C: an exception must end here.
    }
    va_end(copy);
}

// Undoes makeUaLogger by deleting the LoggerBase it released into context. With the pointers
// nulled, a second clearUaLogger finds no clear function and does nothing.
void clearBridged(UA_Logger *logger) {
    if (logger->context) delete static_cast<LoggerBase *>(logger->context);
    logger->log = nullptr;
    logger->context = nullptr;
    logger->clear = nullptr;
}

void callLog(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const char *format, ...) {
    va_list args;
    va_start(args, format);
    logger.log(logger.context, level, category, format, args);
    va_end(args);
}
} // namespace

void LoggerBase::logText(UA_LogLevel level, UA_LogCategory category, const String &text) {
    // A borrowed bridge for one call: clear stays null, so nothing deletes this object through it.
    UA_Logger self{forward, this, nullptr};
    // The text goes in as an argument, so a '%' in it is printed as it stands. The precision
    // bounds the read, as the text need not end in a zero byte.
    callLog(self, level, category, "%.*s", static_cast<int>(text.length), reinterpret_cast<const char *>(text.data));
}

namespace detail {

UA_Logger makeUaLogger(std::unique_ptr<LoggerBase> logger) {
    UA_Logger out;
    out.log = forward;
    // Ownership moves into context until clearBridged deletes it. A null logger leaves a null
    // context, and forward then drops the messages.
    out.context = logger.release();
    out.clear = clearBridged;
    return out;
}

void moveUaLogger(UA_Logger &target, UA_Logger &source) noexcept {
    target = source;
    // The source must lose its pointers, or two structs would clear the same context.
    source = UA_Logger{nullptr, nullptr, nullptr};
}

void moveAssignUaLogger(UA_Logger &target, UA_Logger &source) noexcept {
    // Without this check the clear below would destroy the very logger being moved.
    if (&target == &source) return;
    if (target.clear) target.clear(&target);
    moveUaLogger(target, source);
}

void clearUaLogger(UA_Logger &logger) noexcept {
    if (logger.clear) logger.clear(&logger);
}

bool hasUaLogger(const UA_Logger *logger) noexcept { return logger && logger->log; }

void uaLoggerLog(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const String &text) {
    if (!logger.log) return;
    callLog(logger, level, category, "%.*s", static_cast<int>(text.length), reinterpret_cast<const char *>(text.data));
}

void uaLoggerLog(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, String &&text) {
    uaLoggerLog(logger, level, category, static_cast<const String &>(text));
}

void uaLoggerLog(const UA_Logger *const *logger, UA_LogLevel level, UA_LogCategory category, const String &text) {
    if (!logger || !*logger) return;
    uaLoggerLog(**logger, level, category, text);
}

void vlogf(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const char *format, va_list args) {
    if (logger.log) logger.log(logger.context, level, category, format, args);
}

void logf(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vlogf(logger, level, category, format, args);
    va_end(args);
}

UA_Logger makeStdoutLogger(UA_LogLevel level) { return UA_Log_Stdout_withLevel(level); }

} // namespace detail
} // namespace zenk
