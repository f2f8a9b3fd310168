// The connected server's own data types: building the stack's descriptions from the server's
// definitions, and what the descriptions do not hold (field metadata of structures, names of
// option-set bits). Entries are keyed by keyOf (the namespace URI, not the index, outside
// namespace 0), so they stay valid when a reconnect renumbers the server's namespaces.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <ua/types.h>
#include "zenk/orvel/values/IntegerSemantic.hpp"

namespace zenk {
class Client;
struct NodeId;
class Variant;
} // namespace zenk

namespace zenk::orvel {

// Bounds on what one server's definitions may ask for.
inline constexpr std::size_t kMaxRemoteTypeFields = 1024;        // fields of one structure
inline constexpr std::size_t kMaxRemoteEnumValues = 65535;       // values of one enumeration
inline constexpr std::size_t kMaxRemoteTypesInProgress = 64;     // nesting of one resolution
inline constexpr std::size_t kMaxRemoteDefinitionsRead = 1024;   // definitions read by one resolution
inline constexpr std::size_t kMaxRemoteSupertypeReferences = 64; // HasSubtype references taken per type
inline constexpr std::size_t kMaxMetadataWalk = 4096;            // types visited by one metadata walk

struct FieldMetadata {
    std::string name;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::uint32_t maxStringLength = 0;
};

struct OptionSetLoad {
    enum State : std::int32_t { NotLoaded = 0, Loading = 1, Loaded = 2, Absent = 3, Failed = 4 };
    std::int32_t state = NotLoaded;
    std::int64_t retryAt = 0; // nanoseconds of the monotonic clock
};

struct RemoteTypeMetadata {
    std::unordered_map<std::string, std::vector<FieldMetadata>> fieldsByType;
    std::unordered_map<std::string, IntegerSemantic> integerSemantics;
    std::unordered_map<std::string, OptionSetLoad> optionSetLoads;
    std::unordered_set<std::string> completedTypes;
    std::unordered_set<std::string> optionSetTypes;
    // Why a server type was refused (its definition exceeds a bound or contains itself).
    std::unordered_map<std::string, std::string> typeErrors;
    // The server's namespace table as last seen; index i names namespaceUris[i].
    std::vector<std::string> namespaceUris;

    // "nsu=<uri>;<identifier>" outside namespace 0 when the index is in the table, else the
    // NodeId text.
    std::string keyOf(const UA_NodeId &id) const;
};

// One resolution's guard: the types in progress and the definitions read so far.
struct RemoteTypeResolution {
    std::unordered_set<std::string> inProgress;
    std::size_t definitionsRead = 0;
};

const UA_DataType *resolveRemoteDataType(Client &client, const NodeId &typeId, RemoteTypeMetadata &metadata);
// The same without blocking the calling thread: the server's answers are collected with
// asynchronous requests (completed inside the client's runIterate), then the types are built as
// resolveRemoteDataType builds them, and done receives the result there. The client must
// outlive the call; a client that goes away first ends it with null.
void resolveRemoteDataTypeAsync(Client &client, const NodeId &typeId, std::shared_ptr<RemoteTypeMetadata> metadata,
                                std::function<void(const UA_DataType *)> done);
const UA_DataType *completeRemoteDataType(Client &client, const NodeId &typeId, RemoteTypeResolution &resolution,
                                          RemoteTypeMetadata &metadata);
void loadTypeMetadata(Client &client, const UA_DataType *type, RemoteTypeMetadata &metadata,
                      std::unordered_set<std::string> &visited);
void readOptionSetMetadata(Client &client, const NodeId &typeId, const UA_DataType *type, RemoteTypeMetadata &metadata);
Variant readRemoteMetadataProperty(Client &client, const NodeId &typeId, const std::string &browseName);
bool isOptionSetStructure(const UA_DataType *type);
bool integerWidthOf(const UA_DataType *type, std::int32_t &width, bool &isSigned);
bool isOptionSetSubtype(Client &client, const NodeId &typeId, std::unordered_set<std::string> &visited);
std::string doubleDecimalText(const std::string &digits);
void adoptDataTypeArray(Client &client, UA_DataTypeArray *types);

// Index given to types whose namespace is gone from the server's table: no lookup finds them.
inline constexpr UA_UInt16 kVanishedNamespace = 0xFFFF;
// Moves the namespace indices of the types' ids (outside namespace 0) from the table from to the
// table to, by namespace URI.
void remapNamespaceIndices(UA_DataTypeArray *types, const std::vector<std::string> &from,
                           const std::vector<std::string> &to);

// The refusal text when a definition exceeds a bound or contains itself inline; empty when it is
// acceptable. inProgress holds the keys of the types being built around it.
std::string checkRemoteDefinition(const UA_NodeId &typeId, const std::string &key, const Variant &definition,
                                  const std::unordered_set<std::string> &inProgress,
                                  const RemoteTypeMetadata &metadata);

} // namespace zenk::orvel
