// The standard-output logger of the stack.
#include <ua/log_stdout.h>
#include <ua/types.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

// Formats each log message as one line on standard output with time, level and category, filtered
// by a minimum level carried in the logger's context. The shared default logger and those made by
// UA_Log_Stdout_withLevel use the same function and mutex.
const char *levelName(UA_LogLevel level) {
    switch (level) {
    case UA_LOGLEVEL_TRACE: return "trace";
    case UA_LOGLEVEL_DEBUG: return "debug";
    case UA_LOGLEVEL_INFO: return "info";
    case UA_LOGLEVEL_WARNING: return "warn";
    case UA_LOGLEVEL_ERROR: return "error";
    case UA_LOGLEVEL_FATAL: return "fatal";
    }
    return "info";
}

const char *categoryName(UA_LogCategory category) {
    static const char *names[] = {"network",  "channel",  "session",   "server", "client",
                                  "userland", "security", "eventloop", "pubsub", "discovery"};
    // As unsigned, a negative value becomes large and also yields "unknown".
    const unsigned c = static_cast<unsigned>(category);
    return c < sizeof names / sizeof names[0] ? names[c] : "unknown";
}

std::mutex stdoutMutex;

void logStdout(void *context, UA_LogLevel level, UA_LogCategory category, const char *msg, va_list args) {
    // The context is not an address but the level itself stored in the pointer, so there is
    // nothing to allocate or free.
    const auto minLevel = static_cast<UA_LogLevel>(reinterpret_cast<uintptr_t>(context));
    if (level < minLevel) return;
    UA_String time = UA_STRING_NULL;
    UA_DateTime_print(UA_DateTime_now(), &time);
    // Held over all the prints, so lines from different threads do not mix.
    std::lock_guard<std::mutex> lock(stdoutMutex);
    std::printf("%.*s %s/%s\t", static_cast<int>(time.length), reinterpret_cast<const char *>(time.data),
                levelName(level), categoryName(category));
    std::vprintf(msg, args);
    std::printf("\n");
    std::fflush(stdout);
    UA_String_clear(&time);
}

const UA_Logger stdoutInfo = {logStdout, reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_INFO)), nullptr};

} // namespace

extern "C" UA_Logger UA_Log_Stdout_withLevel(UA_LogLevel minLevel) {
    return UA_Logger{logStdout, reinterpret_cast<void *>(static_cast<uintptr_t>(minLevel)), nullptr};
}

extern "C" const UA_Logger *UA_Log_Stdout = &stdoutInfo;
