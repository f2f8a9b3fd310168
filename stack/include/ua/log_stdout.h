/* A logger that writes to standard output: "<time> <level>/<category>\t<message>". */
#ifndef UA_LOG_STDOUT_H_
#define UA_LOG_STDOUT_H_

#include <ua/log.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every message at or above minLevel; clear is NULL (the record owns nothing). */
UA_Logger UA_Log_Stdout_withLevel(UA_LogLevel minLevel);
/* The same for info and above. */
extern const UA_Logger *UA_Log_Stdout;

#ifdef __cplusplus
}
#endif

#endif /* UA_LOG_STDOUT_H_ */
