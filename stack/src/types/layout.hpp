// Internal helpers shared by the type layer and the encodings.
#pragma once

#include <ua/types.h>

namespace ua::detail {

// Data that is neither NULL nor the empty-array sentinel.
inline bool isArrayData(const void *p) { return p > UA_EMPTY_ARRAY_SENTINEL; }

// The generic operations without the public wrappers' pre- and post-steps: copyValue fills a
// zeroed target and may leave it partly filled on failure.
void clearValue(void *p, const UA_DataType *type);
UA_StatusCode copyValue(const void *src, void *dst, const UA_DataType *type);
UA_Order orderNodeIds(const UA_NodeId *a, const UA_NodeId *b);

} // namespace ua::detail
