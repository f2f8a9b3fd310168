/* The stack's logger record: a log function, its context and a clear function. */
#ifndef UA_LOG_H_
#define UA_LOG_H_

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UA_LOGLEVEL_TRACE = 100,
    UA_LOGLEVEL_DEBUG = 200,
    UA_LOGLEVEL_INFO = 300,
    UA_LOGLEVEL_WARNING = 400,
    UA_LOGLEVEL_ERROR = 500,
    UA_LOGLEVEL_FATAL = 600
} UA_LogLevel;

typedef enum {
    UA_LOGCATEGORY_NETWORK = 0,
    UA_LOGCATEGORY_SECURECHANNEL = 1,
    UA_LOGCATEGORY_SESSION = 2,
    UA_LOGCATEGORY_SERVER = 3,
    UA_LOGCATEGORY_CLIENT = 4,
    UA_LOGCATEGORY_APPLICATION = 5,
    UA_LOGCATEGORY_SECURITY = 6,
    UA_LOGCATEGORY_EVENTLOOP = 7,
    UA_LOGCATEGORY_PUBSUB = 8,
    UA_LOGCATEGORY_DISCOVERY = 9
} UA_LogCategory;

/* log receives the context, a printf-style format and its arguments. Whoever owns the record calls
 * clear exactly once (a NULL clear owns nothing); clear frees the context and nulls the fields. */
typedef struct UA_Logger {
    void (*log)(void *logContext, UA_LogLevel level, UA_LogCategory category, const char *msg, va_list args);
    void *context;
    void (*clear)(struct UA_Logger *logger);
} UA_Logger;

#ifdef __cplusplus
}
#endif

#endif /* UA_LOG_H_ */
