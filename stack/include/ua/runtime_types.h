/* Descriptors built at run time from a server's data-type descriptions. */
#ifndef UA_RUNTIME_TYPES_H_
#define UA_RUNTIME_TYPES_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bounds on what one description may ask for. */
#define UA_DATATYPE_MAXMEMBERS 1024
#define UA_DATATYPE_MAXENUMVALUES 65535
#define UA_DATATYPE_MAXMEMSIZE ((UA_UInt32)1 << 20)

/* Fills type (overwritten, not freed) from a decoded ExtensionObject holding a
 * StructureDescription, EnumDescription or SimpleTypeDescription. Member and base types are looked
 * up in customTypes and then among UA_TYPES; a structure may refer to itself through array and
 * optional members. The names, members and node ids are allocated: release them with
 * UA_DataType_clear.
 *
 * Structures (structure type 0), structures with optional fields (1) and unions (2) get the memory
 * layout of the equivalent C structure; the binary encoding id is the definition's
 * defaultEncodingId, the XML encoding id stays null. Enumerations (builtInType 0 or Int32) become
 * enumeration descriptors; an EnumDescription over another integer type, and simple types, take
 * the layout of their built-in type.
 *
 * Failures (the type is left zeroed): BadInvalidArgument for a description that is not one of the
 * three or is inconsistent (valueRank below -1, an enumeration value outside Int32, a built-in type
 * outside 1..25, more than UA_DATATYPE_MAXMEMBERS fields or UA_DATATYPE_MAXENUMVALUES values, a
 * size above UA_DATATYPE_MAXMEMSIZE); BadNotSupported for structures with subtyped values
 * (structure types 3 and 4) and inline members of the type itself; BadNotFound for a member or
 * base type that is not known; BadOutOfMemory. */
UA_StatusCode UA_DataType_fromDescription(UA_DataType *type, const UA_ExtensionObject *description,
                                          const UA_DataTypeArray *customTypes);

/* The client's reader of a server's data types. For the requested DataType nodes (and, through
 * their structure fields, the types they use) that the client does not know yet, it reads the
 * DataTypeDefinition and BrowseName attributes, follows the supertypes of types without a
 * definition to a known built-in type, and builds the descriptors in dependency order into a new
 * array (record and types allocated with calloc; the caller owns them and frees each type with
 * UA_DataType_clear, then the types, then the record). Types that cannot be built (an unknown
 * field type, a definition the builder refuses, a supertype chain that ends in no built-in type)
 * are left out; the array may be empty. At most UA_REMOTEDATATYPES_MAXTYPES types are read
 * (BadOutOfRange beyond). A failed read or browse returns its status and no array. */
#define UA_REMOTEDATATYPES_MAXTYPES 1024
struct UA_Client;
UA_StatusCode UA_Client_getRemoteDataTypes(struct UA_Client *client, size_t requestedTypesSize,
                                           const UA_NodeId *requestedTypes, UA_DataTypeArray **dataTypes);

#ifdef __cplusplus
}
#endif

#endif /* UA_RUNTIME_TYPES_H_ */
