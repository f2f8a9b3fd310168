// Browse paths: the path types, the text parser and relative paths built from browse names.
#pragma once

#include <zenk/services.hpp>
#include <zenk/types.hpp>

namespace zenk {

using RelativePath = array<RelativePathElement>;

// The layout of UA_BrowsePath: a start node and a relative path.
struct BrowsePath {
    NodeId startingNode;
    RelativePath relativePath;

    static const UA_DataType *dataType() { return &UA_TYPES[UA_TYPES_BROWSEPATH]; }
    BrowsePath() = default;
    BrowsePath(NodeId start, RelativePath &&path) : startingNode(std::move(start)), relativePath(std::move(path)) {}
    BrowsePath(const BrowsePath &) = default;
    BrowsePath(BrowsePath &&) noexcept = default;
    BrowsePath &operator=(const BrowsePath &) = default;
    BrowsePath &operator=(BrowsePath &&) noexcept = default;
};
ZENK_STACK_TYPE(BrowsePath, UA_TYPES_BROWSEPATH)
static_assert(sizeof(BrowsePath) == sizeof(UA_BrowsePath));

// Parses "[start]{/name | <ref>name}[#Value]" with the Objects folder as default start. Throws
// StatusCodeException "BrowsePath parsing failed", or BadDecodingError "BrowsePath must not select an attribute".
BrowsePath parseBrowsePath(const String &text);

namespace detail {
// One forward HierarchicalReferences step (subtypes included) per name.
RelativePath makeRelativePath(span<const QualifiedName> names);
} // namespace detail

} // namespace zenk
