// Writing to the stack's logger record from the security code.
#pragma once

#include <ua/log.h>

#include <cstdarg>

namespace ua::crypto {

inline void logf(const UA_Logger *logger, UA_LogLevel level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

inline void logf(const UA_Logger *logger, UA_LogLevel level, const char *format, ...) {
    if (logger == nullptr || logger->log == nullptr) return;
    va_list args;
    va_start(args, format);
    logger->log(logger->context, level, UA_LOGCATEGORY_SECURITY, format, args);
    va_end(args);
}

} // namespace ua::crypto
