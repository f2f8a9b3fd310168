// Type schemas: one JSON object per data type that tells the page's editors how a value of the
// type is shaped, and the schema array of a set of types with every type their fields reach.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>
#include <ua/types.h>
#include "zenk/orvel/values/IntegerSemantic.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

namespace zenk::orvel {

// An array holds at most this many schemas, the 25 built-in types included.
inline constexpr std::size_t kMaxTypeSchemas = 4096;

struct TypeSchemaSet {
    std::string schemas;
    bool complete = true;
};

// Which schemas an array holds. The page's value editors need every built-in type's; an agent knows their JSON
// forms and gets only the given types' own, with every non-built-in type their fields reach. Both walk the same
// types, so the kept schemas come in the same order and `complete` is the same.
enum class SchemaScope {
    withBuiltins, // the given types, the types their fields reach, and the 25 built-in types
    ownTypes,     // as withBuiltins, less the built-in types that are not among the given ones
};

TypeSchemaSet typeSchemas(const std::vector<const UA_DataType *> &types, const RemoteTypeMetadata *metadata,
                          SchemaScope scope = SchemaScope::withBuiltins);
std::string typeSchemasJson(const std::vector<const UA_DataType *> &types, bool &complete,
                            const RemoteTypeMetadata *metadata, SchemaScope scope = SchemaScope::withBuiltins);
void writeTypeSchema(std::ostream &out, const UA_DataType *type, const RemoteTypeMetadata *metadata);
std::string writeEnumerationSchema(const IntegerSemantic &semantic);
const TypeSchemaSet &builtinTypeSchemas();
const char *valueKindName(int typeKind);

} // namespace zenk::orvel
