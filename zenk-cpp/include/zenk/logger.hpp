// The logging bridge: an application logger object behind the stack's UA_Logger record.
#pragma once

#include <zenk/types.hpp>

#include <ua/log.h>

#include <cstdarg>
#include <memory>

namespace zenk {

// What client and server configurations log through. Implementations may be called from the thread
// that drives the client (runIterate or a synchronous call).
class LoggerBase {
public:
    virtual ~LoggerBase() = default;
    virtual void log(UA_LogLevel level, UA_LogCategory category, const char *format, va_list args) = 0;
    // Logs a ready-made text through "%.*s", so percent signs in it stay literal.
    void logText(UA_LogLevel level, UA_LogCategory category, const String &text);
};

namespace detail {
// A UA_Logger owning the object; its clear function deletes it. An empty pointer forwards nothing.
UA_Logger makeUaLogger(std::unique_ptr<LoggerBase> logger);
void moveUaLogger(UA_Logger &target, UA_Logger &source) noexcept;
void moveAssignUaLogger(UA_Logger &target, UA_Logger &source) noexcept;
void clearUaLogger(UA_Logger &logger) noexcept;
bool hasUaLogger(const UA_Logger *logger) noexcept;
void uaLoggerLog(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const String &text);
void uaLoggerLog(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, String &&text);
void uaLoggerLog(const UA_Logger *const *logger, UA_LogLevel level, UA_LogCategory category, const String &text);
void logf(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const char *format, ...);
void vlogf(const UA_Logger &logger, UA_LogLevel level, UA_LogCategory category, const char *format, va_list args);
UA_Logger makeStdoutLogger(UA_LogLevel level);
} // namespace detail

} // namespace zenk
