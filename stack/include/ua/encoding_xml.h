/* The OPC UA XML encoding of every value a UA_DataType describes.
 *
 * A value is written as one element named after its type ("<Int32>5</Int32>"); the elements carry
 * no namespace declaration. A Variant is <Variant><Value><Int32>5</Int32></Value></Variant>, an
 * array inside it a <ListOfInt32> element and a matrix a <Matrix> element with <Dimensions> and
 * <Elements>. Structures inside Variants travel as <ExtensionObject> elements whose <TypeId> is the
 * descriptor's typeId. Every text is escaped; element names taken from descriptors must be XML
 * names (BadEncodingError otherwise). */
#ifndef UA_ENCODING_XML_H_
#define UA_ENCODING_XML_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zero fields take the defaults. */
typedef struct {
    /* Nesting of values (default UA_XML_MAXDEPTH). */
    UA_UInt16 maxDepth;
} UA_EncodeXmlOptions;

typedef struct {
    /* Types outside namespace 0, found by the TypeId of ExtensionObjects (data type id, XML or
     * binary encoding id). */
    const UA_DataTypeArray *customTypes;
    UA_UInt16 maxDepth;
    /* Heap bytes of arrays and optional members of one value (default UA_XML_MAXALLOCATION). */
    size_t maxAllocation;
} UA_DecodeXmlOptions;

#define UA_XML_MAXDEPTH 100
#define UA_XML_MAXALLOCATION ((size_t)256 * 1024 * 1024)

/* Encoded size; 0 when the value cannot be written as XML. options may be NULL. */
size_t UA_calcSizeXml(const void *src, const UA_DataType *type, const UA_EncodeXmlOptions *options);

/* Output rule as UA_encodeBinary: an empty outBuf gets a new buffer, a given one is filled. */
UA_StatusCode UA_encodeXml(const void *src, const UA_DataType *type, UA_ByteString *outBuf,
                           const UA_EncodeXmlOptions *options);

/* Decodes one element (an XML declaration, comments and white space around it are allowed) into
 * dst, which is overwritten, not freed. Document type declarations are refused. Malformed text or
 * an exceeded bound gives BadDecodingError and leaves dst cleared. */
UA_StatusCode UA_decodeXml(const UA_ByteString *src, void *dst, const UA_DataType *type,
                           const UA_DecodeXmlOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* UA_ENCODING_XML_H_ */
