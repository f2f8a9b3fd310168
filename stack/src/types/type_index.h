/* Lookup tables of the generated descriptor table, sorted by numeric namespace-0 id. */
#ifndef UA_TYPE_INDEX_H_
#define UA_TYPE_INDEX_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    UA_UInt32 id;
    UA_UInt16 index; /* position in UA_TYPES */
} UA_TypeIndexEntry;

extern const UA_TypeIndexEntry UA_typesByTypeId[];
extern const size_t UA_typesByTypeIdSize;
extern const UA_TypeIndexEntry UA_typesByBinaryEncodingId[];
extern const size_t UA_typesByBinaryEncodingIdSize;

#ifdef __cplusplus
}
#endif

#endif
