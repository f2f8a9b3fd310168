/* The OPC UA binary encoding of every value a UA_DataType describes. */
#ifndef UA_ENCODING_BINARY_H_
#define UA_ENCODING_BINARY_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block the decoder may place small values in instead of giving each its own heap block: the scalar
 * of a MonitoredItemNotification's DataValue when of a fixed-size type without pointers (Boolean, the
 * integers, Float, Double, DateTime, StatusCode, Guid). Such a Variant is marked UA_VARIANT_DATA_NODELETE
 * and its data lives as long as the block; values that do not fit get heap blocks as usual. */
typedef struct {
    UA_Byte *data;
    size_t size;
    size_t used; /* bytes taken from the start of data */
} UA_DecodeArena;

/* Bounds of the decoder. Zero fields take the defaults. */
typedef struct {
    /* Types outside namespace 0: ExtensionObjects whose type id is the binary encoding id of one of
     * them (or of a namespace-0 type) are decoded into that type. */
    const UA_DataTypeArray *customTypes;
    /* Heap bytes one decoded value may take in total (default UA_DECODEBINARY_MAXALLOCATION). */
    size_t maxAllocation;
    /* Nesting of Variants, ExtensionObjects, DiagnosticInfos and structures (default
     * UA_DECODEBINARY_MAXDEPTH). */
    UA_UInt16 maxDepth;
    /* Optional: where the decoder places the values described at UA_DecodeArena (charged against
     * maxAllocation like heap blocks). */
    UA_DecodeArena *arena;
} UA_DecodeBinaryOptions;

#define UA_DECODEBINARY_MAXALLOCATION ((size_t)256 * 1024 * 1024)
#define UA_DECODEBINARY_MAXDEPTH 100

/* Encoded size of the value; 0 when it cannot be encoded. */
size_t UA_calcSizeBinary(const void *p, const UA_DataType *type);

/* Encodes the value. An empty outBuf (length 0) gets a new buffer of exactly the encoded size; a
 * given buffer is filled from its start and its length set to the bytes written
 * (BadEncodingLimitsExceeded when it is too small). */
UA_StatusCode UA_encodeBinary(const void *p, const UA_DataType *type, UA_ByteString *outBuf);

/* Decodes one value that fills the whole buffer into p (which is overwritten, not freed). Input
 * that is malformed, exceeds a bound or leaves bytes over gives BadDecodingError; on any failure p
 * is left cleared and nothing is leaked. options may be NULL. */
UA_StatusCode UA_decodeBinary(const UA_ByteString *inBuf, void *p, const UA_DataType *type,
                              const UA_DecodeBinaryOptions *options);

/* Streaming forms for message encoders. */

/* Called when the buffer is full: hands the bytes written so far on and sets a new buffer. */
typedef UA_StatusCode (*UA_exchangeEncodeBuffer)(void *handle, UA_Byte **bufPos, const UA_Byte **bufEnd);

/* Encodes at *bufPos (advanced past the bytes written). Without a callback a full buffer gives
 * BadEncodingLimitsExceeded. */
UA_StatusCode UA_encodeBinaryInternal(const void *src, const UA_DataType *type, UA_Byte **bufPos,
                                      const UA_Byte **bufEnd, UA_exchangeEncodeBuffer exchangeCallback,
                                      void *exchangeHandle);

/* Decodes one value starting at *offset and advances it; bytes after the value are left alone. */
UA_StatusCode UA_decodeBinaryInternal(const UA_ByteString *src, size_t *offset, void *dst, const UA_DataType *type,
                                      const UA_DecodeBinaryOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* UA_ENCODING_BINARY_H_ */
