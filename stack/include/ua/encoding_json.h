/* The OPC UA JSON encoding (the compact 1.05 form) of every value a UA_DataType describes.
 *
 * Forms: Int64/UInt64 as decimal strings; Float/Double as numbers with "NaN", "Infinity" and
 * "-Infinity" as strings; DateTime as ISO 8601 text; NodeId, ExpandedNodeId and QualifiedName as
 * their text forms; StatusCode as {"Code","Symbol"} ({} for Good); LocalizedText as
 * {"Locale","Text"} without empty members; Variant as {"UaType","Value","Dimensions"} ({} when
 * empty; "Value" left out for a scalar String..DiagnosticInfo (StatusCode excepted) that equals its
 * zero value); DataValue with the Variant's members on itself beside "Status", "SourceTimestamp",
 * "ServerTimestamp", "SourcePicoseconds" and "ServerPicoseconds" (only those set and not zero);
 * ExtensionObject with a decoded structure as {"UaTypeId", members...}, with another decoded type
 * as {"UaTypeId","UaBody"}, encoded as {"UaTypeId","UaEncoding","UaBody"} and without body as {};
 * structures with every non-optional member (present optional ones only); unions with the chosen
 * member only; enumeration members as "Name_Value" strings. */
#ifndef UA_ENCODING_JSON_H_
#define UA_ENCODING_JSON_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero fields take the defaults. */
typedef struct {
    /* Nesting of Variants, ExtensionObjects, DataValues, DiagnosticInfos and structures
     * (default UA_JSON_MAXDEPTH). */
    UA_UInt16 maxDepth;
} UA_EncodeJsonOptions;

typedef struct {
    /* Types outside namespace 0: "UaTypeId" may name one of them (by data type id or binary
     * encoding id). */
    const UA_DataTypeArray *customTypes;
    /* Nesting bound as for encoding (default UA_JSON_MAXDEPTH). */
    UA_UInt16 maxDepth;
    /* Heap bytes of arrays and optional members one decoded value may take (default
     * UA_JSON_MAXALLOCATION). */
    size_t maxAllocation;
} UA_DecodeJsonOptions;

#define UA_JSON_MAXDEPTH 100
#define UA_JSON_MAXALLOCATION ((size_t)256 * 1024 * 1024)

/* Encodes the value. An empty outBuf (length 0) gets a new buffer of exactly the text's size; a
 * given buffer is filled and its length set (BadEncodingLimitsExceeded when it is too small).
 * Values that have no JSON form give BadEncodingError. options may be NULL. */
UA_StatusCode UA_encodeJson(const void *src, const UA_DataType *type, UA_ByteString *outBuf,
                            const UA_EncodeJsonOptions *options);

/* The encoded size in bytes; 0 when the value cannot be encoded. */
size_t UA_calcSizeJson(const void *src, const UA_DataType *type, const UA_EncodeJsonOptions *options);

/* Decodes one JSON value (white space around it allowed) into dst, which is overwritten, not
 * freed. Malformed text, a type mismatch or an exceeded bound gives BadDecodingError; dst is then
 * left cleared. options may be NULL. */
UA_StatusCode UA_decodeJson(const UA_ByteString *src, void *dst, const UA_DataType *type,
                            const UA_DecodeJsonOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* UA_ENCODING_JSON_H_ */
