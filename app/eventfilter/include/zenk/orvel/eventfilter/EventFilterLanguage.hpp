// The event-filter language: event filters assembled from field paths, an event type, a minimum
// severity and a Where condition, the Where condition as query text, as the visual editor's tree of
// blocks and as the OPC UA where clause, and the conversions between them.
// Limit failures throw StatusCodeException with an empty message; language errors throw WhereError;
// the JSON encoders and decoders throw a failing stack status as a bare std::uint32_t.
#pragma once

#include <zenk/array.hpp>
#include <zenk/monitored_item.hpp>
#include <zenk/types.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zenk::orvel::eventfilter {

using ContentFilter = zenk::detail::StackValue<UA_ContentFilter, UA_TYPES_CONTENTFILTER>;
using SimpleAttributeOperand = zenk::detail::StackValue<UA_SimpleAttributeOperand, UA_TYPES_SIMPLEATTRIBUTEOPERAND>;

inline constexpr std::size_t maxListEntries = 64;  // select clauses, elements, operands, browse names
inline constexpr std::size_t maxTextBytes = 65536; // every text in and out of the language
inline constexpr int maxVisualLevels = 8;          // nesting of visual blocks
inline constexpr UA_UInt16 maxSeverity = 1000;

// A Where-language error and the visual block or element label it concerns (empty when none).
class WhereError : public std::runtime_error {
public:
    WhereError(const std::string &message, std::string blockId)
        : std::runtime_error(message), blockId(std::move(blockId)) {}
    std::string blockId;
};

// Throws StatusCodeException(status, "") unless condition holds.
void check(bool condition, UA_StatusCode status);

void validateSelectClause(const UA_SimpleAttributeOperand &operand);
void validateEventFilter(const UA_EventFilter &filter);
void checkOperator(UA_UInt32 filterOperator, std::size_t operandCount, const std::string &blockId, bool visualBlock);
// The rules every where clause passes; labels (may be null) name the block of each element.
void checkElementLimit(const UA_ContentFilter &where, const std::vector<std::string> *labels);

// Where text (after "SELECT /EventId WHERE ") to a checked where clause; "" gives an empty clause.
ContentFilter compileWhere(const std::string &text);
ContentFilter andFilters(ContentFilter first, ContentFilter second);
void appendRebased(ContentFilter &target, ContentFilter source);
// The one EventFilter sent to the server: field paths, then the base filter's select clauses;
// where clause OfType(eventType) [AND Severity >= minimum] [AND condition]. whereFilter may be null.
zenk::EventFilter buildEventFilter(zenk::EventFilter base, const std::vector<std::string> &fieldPaths,
                                   const zenk::NodeId &eventType, UA_UInt16 minimumSeverity,
                                   const std::string &whereText, const UA_ContentFilter *whereFilter);

// Query text of a where clause that compiles back to an equivalent clause.
std::string formatOperand(const UA_SimpleAttributeOperand &operand);
std::string roundTripQuery(const UA_ContentFilter &where);
bool filtersEquivalent(const UA_ContentFilter &first, const UA_ContentFilter &second);

// OPC UA JSON of the language's structures (the stack's encoder, default options).
std::string encodeOperandJson(const UA_SimpleAttributeOperand &operand);
SimpleAttributeOperand decodeOperandJson(const std::string &text);
std::string encodeLiteralJson(const zenk::Variant &value);
std::string encodeFilterJson(const UA_ContentFilter &where);
ContentFilter decodeFilterJson(const std::string &text, const UA_DataTypeArray *customTypes);
zenk::EventFilter decodeEventFilterJson(const std::string &text, const UA_DataTypeArray *customTypes);
std::string encodeEventFilterResultJson(const UA_EventFilterResult &result);

// The visual editor's tree.
enum class WhereOperandKind : std::uint32_t { Field = 0, Literal = 1, Expression = 2 };

struct WhereNode;

struct WhereOperand {
    WhereOperandKind kind = WhereOperandKind::Literal;
    SimpleAttributeOperand field;    // Field: type definition, browse path, attribute, index range
    zenk::Variant value;             // Literal
    std::shared_ptr<WhereNode> node; // Expression
};

struct WhereNode {
    std::string id;
    UA_UInt32 filterOperator = 0;
    std::vector<WhereOperand> operands;
};

// Null for an empty where clause. Blocks are named "q" + the index of their first element.
std::shared_ptr<WhereNode> toVisualModel(const UA_ContentFilter &where);
// elementIds receives the block id of every emitted element.
ContentFilter visualModelToFilter(const std::shared_ptr<WhereNode> &root, std::vector<std::string> &elementIds);
// value may be null; count is shared by one read of a tree.
std::shared_ptr<WhereNode> readVisualModel(const nlohmann::ordered_json *value, int level, int &count,
                                           const UA_DataTypeArray *customTypes);
std::string writeVisualModel(const std::shared_ptr<WhereNode> &root);

// The answer of a synchronous language operation.
struct LanguageResult {
    std::uint32_t status = 0;
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
};

// NormalizeEventWhere of a query text or a visual model (exactly one of them): never throws.
LanguageResult normalizeEventWhere(const std::optional<std::string> &query,
                                   const std::optional<nlohmann::ordered_json> &model,
                                   const UA_DataTypeArray *customTypes);
// NormalizeEventOperand of an operand text or its JSON (exactly one of them): never throws.
LanguageResult normalizeEventOperand(const std::optional<std::string> &text,
                                     const std::optional<std::string> &operandJson);

} // namespace zenk::orvel::eventfilter
