// The NodeSet2 writer: XML text, namespace dependencies, node elements, documents, file names and saving.
#pragma once

#include "zenk/orvel/export/InformationModel.hpp"
#include "zenk/orvel/export/XmlValueEncoder.hpp"

#include <zenk/status.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zenk::orvel::model_export {

struct NodeSetDocument {
    std::string namespaceUri;
    std::string fileName; // base name + ".NodeSet2.xml"
    std::string text;
    std::vector<std::string> warnings;
    std::vector<std::string> requiredModels; // the RequiredModel URIs besides the standard namespace, in order
};

// Throws StatusCodeException BadEncodingError "byte <n> of a text is not valid in XML" unless the text is
// well-formed UTF-8 made of XML characters.
void checkXmlText(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD; the offset of the first one, or none.
std::optional<std::size_t> repairXmlText(std::string_view text, std::string &out);
// "YYYY-MM-DDThh:mm:ssZ" in UTC; years past 9999 clamp to 9999-12-31T23:59:59Z.
std::string formatDateTime(std::int64_t dateTime);
// XML Schema form of a double: shortest round-trip digits, "NaN", "INF", "-INF"; locale-independent.
std::string formatXmlDouble(double value);
// Clamps the text of DateTime elements outside the XML Schema year range; other elements are untouched.
void clampXmlDateTime(std::string &xml);
// The XML element of a value (with the OPC UA types namespace) as it goes inside <Value>.
std::string writeVariantXml(const zenk::Variant &value);
// Appends the text writeVariantXml gives for a scalar or one-dimensional array of a built-in type from Boolean
// to LocalizedText or of an enumeration, with its namespace indices mapped through encoder when given (the value
// is not changed). False, with out partly written, for any other value and for a text that XML cannot carry:
// writeVariantXml decides those. Throws the encoder's StatusCodeException for an unknown namespace.
bool appendVariantXml(const UA_Variant &value, XmlValueEncoder *encoder, std::string &out);
// Appends the stack's text of a NodeId in namespace namespaceIndex (not the id's own): "ns=<n>;" when it is not
// 0, then i=, s=, g= or b= and the identifier, unescaped.
void appendNodeIdText(std::string &out, const UA_NodeId &id, std::uint16_t namespaceIndex);

// Appends XML to a string it does not own; two spaces per level; texts escaped and repaired.
class XmlWriter {
public:
    enum class Mode { text, attribute };
    XmlWriter(std::string &out, std::size_t depth) : out_(out), depth_(depth) {}

    void closeStartTag();
    void startElement(const char *name);
    void attribute(const char *name, std::string_view value);
    void text(std::string_view value);
    void rawText(std::string_view xml);
    // An element on one line whose text is raw XML that append(out) adds; when append returns false or throws,
    // the output and the writer are left as they were before the call.
    template <class Append>
    bool writeRawElement(const char *name, Append &&append);
    void endElement();
    void writeTextElement(const char *name, std::string_view value);
    bool writeLocalizedText(const char *name, const zenk::LocalizedText &value);
    void escapeXml(std::string_view text, Mode mode);
    // Offset of the first invalid byte repaired since the last call, if any.
    std::optional<std::size_t> takeRepair() { return std::exchange(repaired_, std::nullopt); }

private:
    // Appends text escaped for mode; false, with nothing appended, when it is not valid XML text.
    bool appendEscaped(std::string_view text, Mode mode);

    std::string &out_;
    std::size_t depth_;
    std::vector<const char *> open_;
    int state_ = 2; // 0 start tag open, 1 text after a start tag, 2 at a line start
    std::optional<std::size_t> repaired_;
};

template <class Append>
bool XmlWriter::writeRawElement(const char *name, Append &&append) {
    const std::size_t mark = out_.size();
    const int state = state_;
    auto rewind = [&] {
        out_.resize(mark);
        state_ = state;
    };
    closeStartTag();
    out_.append(depth_ * 2, ' ');
    out_ += '<';
    out_ += name;
    out_ += '>';
    bool ok = false;
    try {
        ok = append(out_);
    } catch (...) {
        rewind();
        throw;
    }
    if (!ok) {
        rewind();
        return false;
    }
    out_ += "</";
    out_ += name;
    out_ += ">\n";
    state_ = 2;
    return true;
}

// Nodes by id; the keys are the ids inside the model's nodes.
using NodesById = std::unordered_map<std::reference_wrapper<const ModelNodeId>, const ModelNode *, ModelNodeIdHash,
                                     std::equal_to<ModelNodeId>>;

struct NodeSetContext {
    NodesById nodesById;
    TypeIndex typesById;
    std::unordered_map<std::string, std::size_t> namespaceOrder;
    std::vector<std::string> namespaceUris;
    std::unordered_map<std::string, std::set<std::string>> namespaceDependencies;
    std::unordered_map<std::string, std::set<std::string>> hierarchicalParentNamespaces;
};

NodeSetContext buildNodeSetContext(const InformationModel &model);

// Threading: one thread; one writer per document.
class NodeSetWriter {
public:
    NodeSetWriter(const InformationModel &model, const NodeSetContext &context, std::string namespaceUri,
                  std::int64_t lastModified);
    NodeSetDocument writeDocument();

    std::uint16_t documentNamespaceIndex(const std::string &uri);
    std::string documentNodeIdText(const ModelNodeId &id);
    std::string documentBrowseNameText(const ModelQualifiedName &name);
    std::string nodeIdOrAlias(const ModelNodeId &id);

private:
    // The references to write, pointing into the node's own list.
    struct NodeReferences {
        std::vector<const ModelReference *> references;
        bool parentIsInstance = false;
        const ModelReference *parentReference = nullptr;
    };
    struct SubtypeAnswer {
        ModelNodeId type;
        std::uint32_t ancestor;
        bool result;
    };
    void writeNode(XmlWriter &w, const ModelNode &node);
    void writeAttributes(XmlWriter &w, const ModelNode &node);
    // Fills references_ (valid until the next call).
    const NodeReferences &selectReferences(const ModelNode &node);
    bool shouldWriteReference(const ModelReference &r);
    const ModelNodeId *parentNodeIdOf(const ModelNode &node, const NodeReferences &refs);
    std::uint16_t documentNamespaceIndex(const NamespaceUri &uri);
    std::uint16_t addDocumentNamespace(const std::string &uri);
    void appendDocumentNodeId(std::string &out, const ModelNodeId &id);
    // documentNodeIdText and nodeIdOrAlias in a buffer or table of the writer, valid until the next call.
    const std::string &nodeIdTextRef(const ModelNodeId &id);
    const std::string &nodeIdOrAliasRef(const ModelNodeId &id);
    void checkTypeReferences(const ModelNode &node);
    void writeDataTypeDefinition(XmlWriter &w, const ModelNode &node);
    void writeOptionSet(XmlWriter &w, const ModelNode &node);
    void writeValue(XmlWriter &w, const ModelNode &node);
    void writeModelInfo(XmlWriter &w, const char *element, const std::string &uri);
    bool isSubtype(const ModelNodeId &type, std::uint32_t ancestor);
    void noteRepair(const std::string &where, std::size_t at);

    const InformationModel &model_;
    const NodeSetContext &context_;
    std::string namespaceUri_;
    // Namespaces of the document that only values name (NodeIds in values): a reader needs no model of them.
    std::set<std::string> valueOnlyNamespaces_;
    std::vector<std::string> documentNamespaces_;
    std::int64_t lastModified_;
    std::map<std::string, ModelNodeId> aliases_;
    std::vector<ModelNodeId> droppedReferenceTargets_;
    std::vector<std::string> warnings_;
    XmlValueEncoder valueEncoder_;
    NamespaceUri documentUri_;
    std::uint16_t documentUriIndex_ = 0;
    std::string idText_;
    NodeReferences references_;
    std::vector<SubtypeAnswer> subtypeAnswers_;
    std::vector<std::pair<ModelNodeId, const std::string *>> aliasedIds_; // names are keys of aliases_
};

// One document per namespace of InformationModel::namespaceUris, in that order, with unique file names.
std::vector<NodeSetDocument> writeNodeSetFiles(const InformationModel &model, std::int64_t lastModified);
// File base name of a namespace URI ("http://opcfoundation.org/UA/DI/" gives "di").
std::string nodeSetFileBaseName(const std::string &uri);
// Saves every document through a temporary file in the folder (fsync, then rename over the old file); the
// full paths in document order, or BadNotWritable "cannot write <path>" with no temporary file left behind.
zenk::Result<std::vector<std::string>> saveInformationModel(const std::vector<NodeSetDocument> &documents,
                                                            const std::string &folder);

} // namespace zenk::orvel::model_export
