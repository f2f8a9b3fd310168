/* The generated table of status-code names, sorted by code. */
#ifndef UA_STATUSCODE_TABLE_H_
#define UA_STATUSCODE_TABLE_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    UA_StatusCode code;
    const char *name;
} UA_StatusCodeEntry;

extern const UA_StatusCodeEntry UA_statusCodeTable[];
extern const size_t UA_statusCodeTableSize;

#ifdef __cplusplus
}
#endif

#endif
