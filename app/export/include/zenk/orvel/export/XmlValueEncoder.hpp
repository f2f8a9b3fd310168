// Rewrites the namespace indices inside OPC UA values from one namespace table to another, in place, and
// prepares structures for the XML encoding.
#pragma once

#include <zenk/types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::orvel::model_export {

// Threading: one thread. Failures throw zenk::StatusCodeException and leave the value partly rewritten.
class XmlValueEncoder {
public:
    using MapNamespace = std::function<bool(const std::string &uri, std::uint16_t &index)>;
    using DataTypeCopies = std::unordered_map<const UA_DataType *, std::unique_ptr<UA_DataType>>;

    XmlValueEncoder(std::vector<std::string> nodeIdNamespaceUris, std::vector<std::string> qualifiedNameNamespaceUris,
                    MapNamespace mapNamespace, bool xmlOutput);

    void remapVariant(UA_Variant &value) { remapValue(&value, &UA_TYPES[UA_TYPES_VARIANT]); }
    void remapValue(void *value, const UA_DataType *type);
    void remapArray(void *first, std::size_t count, const UA_DataType *type);
    // The description to use from now on: the given one or its rewritten copy.
    const UA_DataType *remapDataType(const UA_DataType *type);
    std::uint16_t mapNamespaceIndex(const std::vector<std::string> &uris, std::uint16_t index);

    // The target index of a namespace URI through mapNamespace; false when the target has none.
    bool mapNamespaceUri(const std::string &uri, std::uint16_t &index) { return mapNamespace_(uri, index); }

    const std::vector<std::string> &nodeIdNamespaceUris() const { return nodeIdUris_; }
    const std::vector<std::string> &qualifiedNameNamespaceUris() const { return qualifiedNameUris_; }
    // The copies that rewritten values point to; shared so that they can outlive the encoder.
    std::shared_ptr<DataTypeCopies> dataTypeCopies() const { return copies_; }

private:
    void remapNodeId(UA_NodeId &id) { id.namespaceIndex = mapNamespaceIndex(nodeIdUris_, id.namespaceIndex); }

    std::vector<std::string> nodeIdUris_;
    std::vector<std::string> qualifiedNameUris_;
    MapNamespace mapNamespace_;
    bool xmlOutput_;
    std::shared_ptr<DataTypeCopies> copies_;
};

} // namespace zenk::orvel::model_export
