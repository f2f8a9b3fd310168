// Event filter assembly, the Where-clause checks and compilation, the query text and the JSON texts
// of the event-filter language.
#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

#include <ua/encoding_json.h>
#include <ua/grammar.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

namespace zenk::orvel::eventfilter {
namespace {

// The first three are numeric node ids used with namespace 0; attributeValue is the id of the
// Value attribute.
constexpr UA_UInt32 baseEventType = 2041;
constexpr UA_UInt32 objectsFolder = 85;
constexpr UA_UInt32 hierarchicalReferences = 33;
constexpr UA_UInt32 attributeValue = 13;

// Owns a stack string until it leaves scope.
struct OwnedString {
    UA_String value{};
    ~OwnedString() { UA_clear(&value, &UA_TYPES[UA_TYPES_STRING]); }
    std::string text() const { return std::string(reinterpret_cast<const char *>(value.data), value.length); }
};

UA_String view(const std::string &text) { return zenk::detail::stringView(text); }

// Both decoded encodings count, whether or not the object owns its body. The type is compared by
// address, and a null body is refused, so the accessors below can cast and dereference the result.
// An operand still held as undecoded bytes or XML therefore yields null from all three, and the
// checks report it as unsupported.
bool isDecodedAs(const UA_ExtensionObject &object, std::size_t typeIndex) {
    return (object.encoding == UA_EXTENSIONOBJECT_DECODED || object.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
           object.content.decoded.type == &UA_TYPES[typeIndex] && object.content.decoded.data;
}

const UA_ElementOperand *asElement(const UA_ExtensionObject &o) {
    return isDecodedAs(o, UA_TYPES_ELEMENTOPERAND) ? static_cast<const UA_ElementOperand *>(o.content.decoded.data)
                                                   : nullptr;
}
const UA_LiteralOperand *asLiteral(const UA_ExtensionObject &o) {
    return isDecodedAs(o, UA_TYPES_LITERALOPERAND) ? static_cast<const UA_LiteralOperand *>(o.content.decoded.data)
                                                   : nullptr;
}
const UA_SimpleAttributeOperand *asField(const UA_ExtensionObject &o) {
    return isDecodedAs(o, UA_TYPES_SIMPLEATTRIBUTEOPERAND)
               ? static_cast<const UA_SimpleAttributeOperand *>(o.content.decoded.data)
               : nullptr;
}

// The value moves into a zeroed heap body owned by the object.
template <typename T>
UA_ExtensionObject makeOperand(T &value, std::size_t typeIndex) {
    // T must be the plain UA_ struct that matches typeIndex, because exactly sizeof(T) bytes are
    // copied; callers holding a wrapper cast it down first. Zeroing the source afterwards leaves
    // one owner of the nested pointers, so a destructor or clear on the source cannot free what
    // the new body holds.
    void *body = UA_new(&UA_TYPES[typeIndex]);
    if (!body) throw std::bad_alloc();
    std::memcpy(body, &value, sizeof(T));
    std::memset(&value, 0, sizeof(T));
    UA_ExtensionObject object;
    std::memset(&object, 0, sizeof(object));
    UA_ExtensionObject_setValue(&object, body, &UA_TYPES[typeIndex]);
    return object;
}

UA_ExtensionObject elementOperand(UA_UInt32 index) {
    UA_ElementOperand operand{index};
    return makeOperand(operand, UA_TYPES_ELEMENTOPERAND);
}

UA_ExtensionObject literalCopy(const UA_Variant &value) {
    UA_LiteralOperand operand;
    std::memset(&operand, 0, sizeof(operand));
    // A deep copy, so the operand can outlive the variant it came from and be freed on its own.
    if (UA_Variant_copy(&value, &operand.value) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return makeOperand(operand, UA_TYPES_LITERALOPERAND);
}

UA_ExtensionObject fieldCopy(const UA_SimpleAttributeOperand &field) {
    // The wrapper copies the field first; makeOperand then empties the copy, and the caller's
    // field stays untouched.
    SimpleAttributeOperand copy(field);
    return makeOperand(static_cast<UA_SimpleAttributeOperand &>(copy), UA_TYPES_SIMPLEATTRIBUTEOPERAND);
}

// An element under construction; frees what it holds unless released into a where clause.
struct Element {
    UA_ContentFilterElement value;
    Element() { std::memset(&value, 0, sizeof(value)); }
    Element(const Element &) = delete;
    ~Element() { UA_clear(&value, &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]); }
    // Takes ownership of the operand in both outcomes: on success the append moves it into the
    // array, on failure it is cleared here before the throw. Callers must not clear it themselves.
    void add(UA_ExtensionObject operand) {
        if (UA_Array_append(reinterpret_cast<void **>(&value.filterOperands), &value.filterOperandsSize, &operand,
                            &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) != UA_STATUSCODE_GOOD) {
            UA_clear(&operand, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
            throw std::bad_alloc();
        }
    }
};

// Moves the element: a successful append zeroes the source, so the destructor of an Element, or of
// the filter it came from, finds nothing left to free. When the append fails, the source keeps its
// contents and its owner frees them. The array may be reallocated, so references into
// where.elements do not survive this call.
void appendElement(UA_ContentFilter &where, UA_ContentFilterElement &element) {
    if (UA_Array_append(reinterpret_cast<void **>(&where.elements), &where.elementsSize, &element,
                        &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
}

std::string stackJson(const void *value, const UA_DataType *type) {
    // The output starts empty, which makes the encoder allocate the buffer itself; it is released
    // below once its bytes are in the string.
    UA_ByteString out{};
    const UA_StatusCode status = UA_encodeJson(value, type, &out, nullptr);
    // Encoding and decoding failures are thrown as a bare status number, not as an exception
    // class. Callers that want the code need a separate catch for std::uint32_t, as
    // normalizeEventWhere and readVisualModel have.
    if (status != UA_STATUSCODE_GOOD) throw static_cast<std::uint32_t>(status);
    std::string text(reinterpret_cast<const char *>(out.data), out.length);
    UA_clear(&out, &UA_TYPES[UA_TYPES_BYTESTRING]);
    return text;
}

void decodeStackJson(const std::string &text, void *out, const UA_DataType *type, const UA_DataTypeArray *customTypes) {
    UA_ByteString source = view(text);
    UA_DecodeJsonOptions options{};
    options.customTypes = customTypes;
    const UA_StatusCode status = UA_decodeJson(&source, out, type, &options);
    if (status != UA_STATUSCODE_GOOD) throw static_cast<std::uint32_t>(status);
}

// ---- Checks ----

struct GraphCheck {
    const UA_ContentFilter &where;
    // Optional block ids, one per element at the same index; null when the filter did not come
    // from visual blocks.
    const std::vector<std::string> *labels;
    std::vector<int> marks; // 0 unvisited, 1 being validated, 2 validated
};

void checkElementGraph(GraphCheck &state, std::size_t index);

void checkElementBody(GraphCheck &state, std::size_t index) {
    const UA_ContentFilterElement &element = state.where.elements[index];
    // An empty block id is passed on purpose: checkElementGraph fills in the label while the error
    // travels up. AND and OR need exactly two operands here, because only visual blocks may hold
    // longer chains.
    checkOperator(element.filterOperator, element.filterOperandsSize, std::string(), false);
    for (std::size_t i = 0; i < element.filterOperandsSize; ++i) {
        const UA_ExtensionObject &operand = element.filterOperands[i];
        if (const UA_ElementOperand *ref = asElement(operand)) {
            // Every reference must point forward, which rules out cycles and self-references
            // without a separate search. Element 2 may refer to 3 but not to 2 or 1. It also means
            // that element 0 can never be referenced and so serves as the root.
            if (ref->index <= index) throw WhereError("Filter references must point to later elements", "");
            checkElementGraph(state, ref->index);
        } else if (const UA_SimpleAttributeOperand *field = asField(operand)) {
            validateSelectClause(*field);
        } else if (const UA_LiteralOperand *literal = asLiteral(operand)) {
            const UA_Variant &value = literal->value;
            // A variant is scalar when it has a type and real data but no array length or
            // dimensions. The sentinel comparison excludes an empty array, which also has length 0
            // but a non-null data pointer.
            const bool scalar = value.type && value.data && value.arrayLength == 0 && value.arrayDimensionsSize == 0 &&
                                value.data != UA_EMPTY_ARRAY_SENTINEL;
            if (element.filterOperator == UA_FILTEROPERATOR_OFTYPE &&
                !(scalar && value.type == &UA_TYPES[UA_TYPES_NODEID]))
                throw WhereError("OfType requires a scalar NodeId operand", "");
            // Only the second operand of a Cast names the target type; the first is the value to
            // convert and may be a literal of another type.
            if (element.filterOperator == UA_FILTEROPERATOR_CAST && i == 1 &&
                !(scalar &&
                  (value.type == &UA_TYPES[UA_TYPES_NODEID] || value.type == &UA_TYPES[UA_TYPES_EXPANDEDNODEID])))
                throw WhereError("Cast requires a scalar NodeId or ExpandedNodeId type operand", "");
        } else {
            throw WhereError("Unsupported event filter operand", "");
        }
    }
}

void checkElementGraph(GraphCheck &state, std::size_t index) {
    // The bound is tested before marks is read, since the index may come straight from an operand.
    if (index >= state.where.elementsSize) throw WhereError("Invalid filter element reference", "");
    // An element reached through several parents is checked once. Since references only go
    // forward, a walk never returns to an element that is still marked 1.
    if (state.marks[index] != 0) return;
    state.marks[index] = 1;
    try {
        checkElementBody(state, index);
    } catch (WhereError &error) {
        // The innermost element that has a label wins: outer levels see a block id already set and
        // leave it. Catching by reference and rethrowing with a plain throw carries the label
        // along. Only WhereError is labelled; a StatusCodeException from validateSelectClause
        // passes through unchanged.
        if (error.blockId.empty() && state.labels && index < state.labels->size())
            error.blockId = (*state.labels)[index];
        throw;
    }
    state.marks[index] = 2;
}

// ---- Query text ----

struct QueryContext {
    const UA_ContentFilter &where;
    // When true, references are written as names such as $e3; when false, the referenced element's
    // text is placed inline through writeReferenced.
    bool referenceMode = false;
    std::function<std::string(std::size_t)> writeReferenced;
};

// Maps the numeric filter operator to its word in the query language. The two numbers left out, 13
// and 15, are the operators that checkOperator rejects as well.
const char *keyword(UA_UInt32 op) {
    switch (op) {
    case 0: return "EQUALS";
    case 1: return "ISNULL";
    case 2: return "GREATERTHAN";
    case 3: return "LESSTHAN";
    case 4: return "GREATERTHANOREQUAL";
    case 5: return "LESSTHANOREQUAL";
    case 6: return "LIKE";
    case 7: return "NOT";
    case 8: return "BETWEEN";
    case 9: return "INLIST";
    case 10: return "AND";
    case 11: return "OR";
    case 12: return "CAST";
    case 14: return "OFTYPE";
    case 16: return "BITWISEAND";
    case 17: return "BITWISEOR";
    default: throw WhereError("Operator is not permitted in an EventFilter", "");
    }
}

// Writes one element as a parenthesised expression, so that grouping survives without relying on
// operator precedence. Operands are turned into text first: references by name or by recursion,
// fields as paths, literals as the JSON form of their variant. Callers must have validated the
// filter, because index is not checked here.
std::string toQueryText(const QueryContext &context, std::size_t index) {
    const UA_ContentFilterElement &element = context.where.elements[index];
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < element.filterOperandsSize; ++i) {
        const UA_ExtensionObject &operand = element.filterOperands[i];
        if (const UA_ElementOperand *ref = asElement(operand)) {
            operands.push_back(context.referenceMode ? "$e" + std::to_string(ref->index)
                                                     : context.writeReferenced(ref->index));
        } else if (const UA_SimpleAttributeOperand *field = asField(operand)) {
            operands.push_back(formatOperand(*field));
        } else if (const UA_LiteralOperand *literal = asLiteral(operand)) {
            operands.push_back(stackJson(&literal->value, &UA_TYPES[UA_TYPES_VARIANT]));
        } else {
            throw WhereError("Unsupported event filter operand", "");
        }
    }
    const UA_UInt32 op = element.filterOperator;
    std::string text = "(";
    if (op == UA_FILTEROPERATOR_ISNULL || op == UA_FILTEROPERATOR_NOT || op == UA_FILTEROPERATOR_OFTYPE) {
        text += std::string(keyword(op)) + " " + (operands.empty() ? "" : operands[0]);
    } else if (op == UA_FILTEROPERATOR_BETWEEN || op == UA_FILTEROPERATOR_INLIST) {
        // Gives for example "(x BETWEEN [a, b])": the first operand is the tested value, and the
        // rest form the bracketed list.
        text += (operands.empty() ? "" : operands[0]) + " " + keyword(op) + " [";
        for (std::size_t i = 1; i < operands.size(); ++i) text += (i > 1 ? ", " : "") + operands[i];
        text += "]";
    } else {
        text += (operands.size() > 0 ? operands[0] : "") + " " + keyword(op) + " " +
                (operands.size() > 1 ? operands[1] : "");
    }
    text += ")";
    // Tested at each level of recursion, so an oversized inline expression stops the work as soon
    // as one part passes the limit.
    if (text.size() > maxTextBytes) throw WhereError("Generated query exceeds 64 KB", "");
    return text;
}

// Walks both filters in step from a pair of indexes. References are compared by what they lead to,
// not by their numbers, so filters whose elements are stored in a different order can still match.
// Operand order does matter: "a AND b" differs from "b AND a".
bool compareElements(const UA_ContentFilter &first, const UA_ContentFilter &second, std::size_t i, std::size_t j,
                     std::set<std::pair<std::size_t, std::size_t>> &visited) {
    // A pair seen before is taken as equal: if its first comparison failed, the whole result is
    // already false. This also keeps shared elements from being compared repeatedly and ends the
    // recursion on circular input, since this function does not require a validated filter.
    if (!visited.insert({i, j}).second) return true;
    if (i >= first.elementsSize || j >= second.elementsSize) return false;
    const UA_ContentFilterElement &a = first.elements[i];
    const UA_ContentFilterElement &b = second.elements[j];
    if (a.filterOperator != b.filterOperator || a.filterOperandsSize != b.filterOperandsSize) return false;
    for (std::size_t k = 0; k < a.filterOperandsSize; ++k) {
        const UA_ElementOperand *ra = asElement(a.filterOperands[k]);
        const UA_ElementOperand *rb = asElement(b.filterOperands[k]);
        // If only one side is a reference, the operands differ. Fields and literals are compared
        // by value in the branch below.
        if (ra || rb) {
            if (!ra || !rb || !compareElements(first, second, ra->index, rb->index, visited)) return false;
        } else if (UA_order(&a.filterOperands[k], &b.filterOperands[k], &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) !=
                   UA_ORDER_EQ) {
            return false;
        }
    }
    return true;
}

// Builds the AttributeOperand that corresponds to a simple operand, because that is the type
// printOperand can print. The caller owns the result and must clear it.
UA_AttributeOperand attributeOperandOf(const UA_SimpleAttributeOperand &operand, bool withTypeDefinition) {
    UA_AttributeOperand out;
    std::memset(&out, 0, sizeof(out));
    const bool isBase = operand.typeDefinitionId.namespaceIndex == 0 &&
                        operand.typeDefinitionId.identifierType == UA_NODEIDTYPE_NUMERIC &&
                        operand.typeDefinitionId.identifier.numeric == baseEventType;
    // The Objects folder stands in when the type is to be left out or is the base event type. For
    // a base event field, both values of withTypeDefinition thus give the same operand and the
    // same printed text.
    if (!withTypeDefinition || isBase)
        out.nodeId = UA_NODEID_NUMERIC(0, objectsFolder);
    else if (UA_NodeId_copy(&operand.typeDefinitionId, &out.nodeId) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    if (operand.browsePathSize > 0) {
        out.browsePath.elements = static_cast<UA_RelativePathElement *>(
            UA_Array_new(operand.browsePathSize, &UA_TYPES[UA_TYPES_RELATIVEPATHELEMENT]));
        if (!out.browsePath.elements) {
            UA_clear(&out, &UA_TYPES[UA_TYPES_ATTRIBUTEOPERAND]);
            throw std::bad_alloc();
        }
        // The size is set only after the allocation succeeded, so the clear in the failure branch
        // never walks a null array.
        out.browsePath.elementsSize = operand.browsePathSize;
        for (std::size_t i = 0; i < operand.browsePathSize; ++i) {
            UA_RelativePathElement &step = out.browsePath.elements[i];
            // Each browse name becomes a forward step over hierarchical references including
            // subtypes, the kind of step that a relative path writes as "/".
            step.referenceTypeId = UA_NODEID_NUMERIC(0, hierarchicalReferences);
            step.isInverse = false;
            step.includeSubtypes = true;
            UA_QualifiedName_copy(&operand.browsePath[i], &step.targetName);
        }
    }
    out.attributeId = operand.attributeId;
    UA_String_copy(&operand.indexRange, &out.indexRange);
    return out;
}

// Prints the operand's AttributeOperand form; returns the print status.
UA_StatusCode printOperand(const UA_SimpleAttributeOperand &operand, bool withTypeDefinition, std::string &text) {
    UA_AttributeOperand attribute = attributeOperandOf(operand, withTypeDefinition);
    OwnedString out;
    const UA_StatusCode status = UA_AttributeOperand_print(&attribute, &out.value);
    UA_clear(&attribute, &UA_TYPES[UA_TYPES_ATTRIBUTEOPERAND]);
    if (status == UA_STATUSCODE_GOOD) text = out.text();
    return status;
}

// ---- Visual model ----

struct VisualRead {
    const UA_ContentFilter &where;
    // Elements already turned into nodes; meeting one again means that it is shared, which a tree
    // cannot express.
    std::set<std::size_t> visited;
};

// Turns the element at index and all it refers to into a tree of nodes. It reads referenced
// elements without a bounds check and silently passes over unsupported operands, so
// checkElementLimit must have accepted the filter first, as toVisualModel ensures.
std::shared_ptr<WhereNode> visit(VisualRead &state, std::size_t index, int level) {
    if (level > maxVisualLevels) throw WhereError("This query exceeds the visual editor's eight-level limit", "");
    if (!state.visited.insert(index).second)
        throw WhereError("This query shares subexpressions; keep it in Query mode to preserve those references", "");
    const UA_ContentFilterElement &element = state.where.elements[index];
    auto node = std::make_shared<WhereNode>();
    // The same "q" plus index scheme is used for elementIds in normalizeEventWhere, so an element
    // id can be matched to its block.
    node->id = "q" + std::to_string(index);
    node->filterOperator = element.filterOperator;
    const bool chain =
        element.filterOperator == UA_FILTEROPERATOR_AND || element.filterOperator == UA_FILTEROPERATOR_OR;
    for (std::size_t i = 0; i < element.filterOperandsSize; ++i) {
        const UA_ExtensionObject &operand = element.filterOperands[i];
        if (const UA_ElementOperand *ref = asElement(operand)) {
            // A nested AND under AND, or OR under OR, is folded into the parent at the same level,
            // undoing the split made by emitBlockElement. For element 0 = AND(a, $e1) and element
            // 1 = AND(b, c), the result is one block q0 with operands a, b, c. Block q1 does not
            // appear, and a long chain does not use up the level limit.
            if (chain && state.where.elements[ref->index].filterOperator == element.filterOperator) {
                auto merged = visit(state, ref->index, level);
                for (auto &inner : merged->operands) node->operands.push_back(std::move(inner));
            } else {
                WhereOperand nested;
                nested.kind = WhereOperandKind::Expression;
                nested.node = visit(state, ref->index, level + 1);
                node->operands.push_back(std::move(nested));
            }
        } else if (const UA_SimpleAttributeOperand *field = asField(operand)) {
            WhereOperand out;
            out.kind = WhereOperandKind::Field;
            out.field = SimpleAttributeOperand(*field);
            node->operands.push_back(std::move(out));
        } else if (const UA_LiteralOperand *literal = asLiteral(operand)) {
            WhereOperand out;
            out.kind = WhereOperandKind::Literal;
            if (UA_Variant_copy(&literal->value, &out.value) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            node->operands.push_back(std::move(out));
        }
    }
    return node;
}

struct VisualWrite {
    ContentFilter where;
    // Grows in step with where.elements: the entry at n is the id of the block that produced
    // element n. It refers to the caller's vector.
    std::vector<std::string> &elementIds;
    // Ids met so far in the whole tree, not just among siblings.
    std::set<std::string> usedIds;
};

std::size_t convertBlock(VisualWrite &state, const WhereNode &block, int level);

// Converts any kind of operand, not only nested conditions. Fields and literals are copied, so the
// visual model stays intact, while an expression first appends its own elements and then returns a
// reference to the first of them.
UA_ExtensionObject requireNestedCondition(VisualWrite &state, const WhereNode &block, const WhereOperand &operand,
                                          int level) {
    switch (operand.kind) {
    case WhereOperandKind::Expression:
        if (!operand.node) throw WhereError("Missing nested condition", block.id);
        return elementOperand(static_cast<UA_UInt32>(convertBlock(state, *operand.node, level + 1)));
    case WhereOperandKind::Field: try { validateSelectClause(operand.field);
        } catch (...) {
            // Whatever the field check throws is replaced by an error that carries the block id,
            // so the message can be tied to a block.
            throw WhereError("Invalid event field", block.id);
        }
        return fieldCopy(operand.field);
    default: return literalCopy(operand.value);
    }
}

// Writes the operands of a block from position first onwards as one element and returns its index.
// AND and OR elements hold just two operands, so a longer chain continues in a further element.
// For AND with fields a, b, c this gives element 0 = AND(a, $e1) and element 1 = AND(b, c), both
// recorded under the same block id.
std::size_t emitBlockElement(VisualWrite &state, const WhereNode &block, std::size_t first, int level) {
    const std::size_t n = state.where.elementsSize;
    if (n >= maxListEntries) throw WhereError("At most 64 filter elements are allowed", block.id);
    // The slot is reserved before any operand is converted. Children are appended after it and get
    // higher indexes, which is the forward order that checkElementBody demands.
    Element placeholder;
    appendElement(state.where, placeholder.value);
    state.elementIds.push_back(block.id);
    Element element;
    element.value.filterOperator = static_cast<UA_FilterOperator>(block.filterOperator);
    const bool chain = block.filterOperator == UA_FILTEROPERATOR_AND || block.filterOperator == UA_FILTEROPERATOR_OR;
    if (chain && block.operands.size() - first > 2) {
        element.add(requireNestedCondition(state, block, block.operands[first], level));
        // The continuation belongs to the same block, so the level stays the same and the id is
        // not checked again as a duplicate.
        element.add(elementOperand(static_cast<UA_UInt32>(emitBlockElement(state, block, first + 1, level))));
    } else {
        for (std::size_t i = first; i < block.operands.size(); ++i)
            element.add(requireNestedCondition(state, block, block.operands[i], level));
    }
    // The slot is looked up by index only now, because converting the operands may have
    // reallocated the array. The finished element is then moved in bytewise and its source zeroed,
    // so that the Element destructor does not free the operands now held by the filter.
    UA_ContentFilterElement &slot = state.where.elements[n];
    UA_clear(&slot, &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]);
    std::memcpy(&slot, &element.value, sizeof(slot));
    std::memset(&element.value, 0, sizeof(element.value));
    return n;
}

std::size_t convertBlock(VisualWrite &state, const WhereNode &block, int level) {
    if (level > maxVisualLevels) throw WhereError("Visual conditions are limited to eight levels", block.id);
    // Ids must be present and unique, since errors and elementIds identify blocks by them alone. A
    // node used twice in the tree is rejected here too, which also stops a loop of nodes.
    if (block.id.empty() || !state.usedIds.insert(block.id).second)
        throw WhereError("Duplicate block identity", block.id);
    checkOperator(block.filterOperator, block.operands.size(), block.id, true);
    return emitBlockElement(state, block, 0, level);
}

// Returns a pointer into the given object, valid only while that object lives, and never null: a
// missing, non-string or oversized member throws.
const std::string *stringMember(const nlohmann::ordered_json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string &>().size() > maxTextBytes)
        throw WhereError("Missing or oversized filter field", "");
    return &it->get_ref<const std::string &>();
}

// Accepts a whole, non-negative number in whichever form the parser stored it, so 10 and 10.0 both
// give 10, while -1 and 10.5 return false. On false, out is left unchanged.
bool readUnsigned(const nlohmann::ordered_json &value, std::uint64_t &out) {
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v < 0) return false;
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The range is tested before the cast, because converting a double of 2^64 or more to a
        // 64-bit integer is undefined. The comparison after the cast then rejects fractions.
        if (!std::isfinite(v) || v < 0 || v >= 18446744073709551616.0 ||
            v != static_cast<double>(static_cast<std::uint64_t>(v)))
            return false;
        out = static_cast<std::uint64_t>(v);
        return true;
    }
    return false;
}

void writeBlock(const std::shared_ptr<WhereNode> &node, std::string &out);

// Writes the shape that readVisualModel reads. Operand and literal JSON are embedded as quoted
// strings, not as nested objects, so a reader has to decode them a second time. A missing node
// becomes null, which is acceptable at the root but refused by readVisualModel inside an
// expression.
void writeBlock(const std::shared_ptr<WhereNode> &node, std::string &out) {
    if (!node) {
        out += "null";
        return;
    }
    out += "{\"id\":" + json::quote(node->id) + ",\"operator\":" + std::to_string(node->filterOperator) +
           ",\"operands\":[";
    bool firstOperand = true;
    for (const WhereOperand &operand : node->operands) {
        if (!firstOperand) out += ",";
        firstOperand = false;
        if (operand.kind == WhereOperandKind::Field) {
            out += "{\"kind\":\"field\",\"operandJson\":" + json::quote(encodeOperandJson(operand.field)) + "}";
        } else if (operand.kind == WhereOperandKind::Expression) {
            out += "{\"kind\":\"expression\",\"node\":";
            writeBlock(operand.node, out);
            out += "}";
        } else {
            out += "{\"kind\":\"literal\",\"valueJson\":" + json::quote(encodeLiteralJson(operand.value)) + "}";
        }
    }
    out += "]}";
}

} // namespace

// ---- Checks ----

void check(bool condition, UA_StatusCode status) {
    if (!condition) throw StatusCodeException(status, std::string());
}

// Failures surface as StatusCodeException with the matching status code, not as WhereError, so
// they carry no block id of their own.
void validateSelectClause(const UA_SimpleAttributeOperand &operand) {
    check(operand.attributeId >= 1 && operand.attributeId <= 27, badAttributeIdInvalid);
    check(operand.browsePathSize <= maxListEntries, badFilterOperandInvalid);
    if (operand.indexRange.length > 0) {
        // An index range selects part of an array value, so it is accepted only together with the
        // Value attribute.
        check(operand.attributeId == attributeValue, badIndexRangeNoData);
        UA_NumericRange range{};
        const UA_StatusCode status = UA_NumericRange_parse(&range, operand.indexRange);
        // The parsed dimensions are not needed, only the verdict. They are freed before the check
        // because the check may throw; freeing null is harmless when nothing was allocated.
        std::free(range.dimensions);
        check(status == UA_STATUSCODE_GOOD, status);
    }
}

void validateEventFilter(const UA_EventFilter &filter) {
    // An event filter without any select clause is refused, whereas an empty where clause is
    // allowed.
    check(filter.selectClausesSize >= 1 && filter.selectClausesSize <= maxListEntries, badFilterOperandInvalid);
    check(filter.whereClause.elementsSize <= maxListEntries, badFilterOperandInvalid);
    checkElementLimit(filter.whereClause, nullptr);
    for (std::size_t i = 0; i < filter.selectClausesSize; ++i) validateSelectClause(filter.selectClauses[i]);
}

// The operand count is exact for most operators: one for ISNULL, NOT and OFTYPE, three for
// BETWEEN, otherwise two. INLIST takes a value plus at least one candidate. With visualBlock set,
// AND and OR may hold longer chains too, because emitBlockElement later splits them into pairs.
void checkOperator(UA_UInt32 op, std::size_t count, const std::string &blockId, bool visualBlock) {
    if (op > 17 || op == UA_FILTEROPERATOR_INVIEW || op == UA_FILTEROPERATOR_RELATEDTO)
        throw WhereError("Operator is not permitted in an EventFilter", blockId);
    std::size_t expected = 2;
    if (op == UA_FILTEROPERATOR_ISNULL || op == UA_FILTEROPERATOR_NOT || op == UA_FILTEROPERATOR_OFTYPE) expected = 1;
    if (op == UA_FILTEROPERATOR_BETWEEN) expected = 3;
    const bool ranged =
        op == UA_FILTEROPERATOR_INLIST || (visualBlock && (op == UA_FILTEROPERATOR_AND || op == UA_FILTEROPERATOR_OR));
    const bool ok = ranged ? (count >= 2 && count <= maxListEntries) : count == expected;
    if (!ok) throw WhereError("Incomplete condition: check the number of operands", blockId);
}

// Does more than limit the size: it validates each element, including any that the root does not
// reach, and the type of the root condition. Other functions here index through element references
// without checks and rely on this having run. An empty filter passes.
void checkElementLimit(const UA_ContentFilter &where, const std::vector<std::string> *labels) {
    // Must come first, since it also bounds the marks vector and the recursion depth of the graph
    // walk.
    if (where.elementsSize > maxListEntries) throw WhereError("At most 64 filter elements are allowed", "");
    GraphCheck state{where, labels, std::vector<int>(where.elementsSize, 0)};
    for (std::size_t i = 0; i < where.elementsSize; ++i) checkElementGraph(state, i);
    // The bitwise operators yield a number, so they may feed a comparison but cannot be the final
    // condition. Only element 0 is tested, so a condition has to be checked before it is placed
    // beneath another root.
    if (where.elementsSize > 0 && (where.elements[0].filterOperator == UA_FILTEROPERATOR_BITWISEAND ||
                                   where.elements[0].filterOperator == UA_FILTEROPERATOR_BITWISEOR))
        throw WhereError("The top-level condition must return Boolean",
                         labels && !labels->empty() ? (*labels)[0] : std::string());
}

// Returns an empty filter for empty text. Otherwise the result has passed checkElementLimit.
// Syntax errors come out as StatusCodeException with the parser's message, rule violations mostly
// as WhereError.
ContentFilter compileWhere(const std::string &text) {
    if (text.empty()) return ContentFilter();
    if (text.size() > maxTextBytes) throw WhereError("Where expression exceeds 64 KB", "");
    // The parser expects a complete filter statement, so the condition is put behind a fixed
    // select clause that is dropped again with the parsed object.
    static constexpr std::string_view frame = "SELECT /EventId WHERE ";
    const std::string query = std::string(frame) + text;
    zenk::EventFilter parsed;
    UA_String errorText = UA_STRING_NULL;
    UA_EventFilterParserOptions options{&errorText};
    const UA_StatusCode status = UA_EventFilter_parse(&parsed, view(query), &options);
    if (status != UA_STATUSCODE_GOOD) {
        // The parser names a position in the framed query: the message names it in the text as given.
        std::string message(reinterpret_cast<const char *>(errorText.data), errorText.length);
        UA_String_clear(&errorText);
        static constexpr std::string_view prefix = "position ";
        if (message.compare(0, prefix.size(), prefix) == 0) {
            const std::size_t colon = message.find(':');
            const std::size_t position = std::strtoull(message.c_str() + prefix.size(), nullptr, 10);
            // The frame is 22 characters long, so "position 30: ..." becomes "position 8: ...". A
            // position inside the frame, or a message without a colon, is left as it is.
            if (colon != std::string::npos && position >= frame.size())
                message = "position " + std::to_string(position - frame.size()) + message.substr(colon);
        }
        throw StatusCodeException(status, message);
    }
    ContentFilter where;
    // Moves the where clause out bytewise; zeroing the original leaves its elements with a single
    // owner when parsed is destroyed.
    std::memcpy(static_cast<UA_ContentFilter *>(&where), &parsed.whereClause, sizeof(UA_ContentFilter));
    std::memset(&parsed.whereClause, 0, sizeof(UA_ContentFilter));
    checkElementLimit(where, nullptr);
    return where;
}

// Moves all elements of source to the end of target and shifts their references by the number
// already there. With one element in target, a source reference to 1 becomes 2. The references are
// checked against the source's own size before the shift, so none can land on an element of
// target.
void appendRebased(ContentFilter &target, ContentFilter source) {
    const std::size_t k = target.elementsSize;
    const std::size_t m = source.elementsSize;
    for (std::size_t e = 0; e < m; ++e) {
        UA_ContentFilterElement &element = source.elements[e];
        for (std::size_t i = 0; i < element.filterOperandsSize; ++i) {
            const UA_ExtensionObject &operand = element.filterOperands[i];
            if (!asElement(operand)) continue;
            auto *ref = static_cast<UA_ElementOperand *>(operand.content.decoded.data);
            check(ref->index < m, badFilterOperandInvalid);
            ref->index += static_cast<UA_UInt32>(k);
        }
        appendElement(target, element);
    }
}

// Joins two filters under a new AND root; an empty filter is neutral and the other is returned
// unchanged. The layout is root, first, second: with sizes 1 and 3 the root refers to 1 and 2, and
// the result has 5 elements.
ContentFilter andFilters(ContentFilter first, ContentFilter second) {
    if (first.elementsSize == 0) return second;
    if (second.elementsSize == 0) return first;
    check(first.elementsSize + second.elementsSize + 1 <= maxListEntries, badFilterOperandInvalid);
    ContentFilter result;
    Element head;
    head.value.filterOperator = UA_FILTEROPERATOR_AND;
    head.add(elementOperand(1));
    head.add(elementOperand(static_cast<UA_UInt32>(1 + first.elementsSize)));
    appendElement(result, head.value);
    appendRebased(result, std::move(first));
    appendRebased(result, std::move(second));
    return result;
}

// Combines select clauses and conditions into one validated filter. Parsed fieldPaths come first,
// then the clauses of base, so result columns follow that order. The where clause becomes
// OfType(eventType), AND the severity minimum if given, AND the caller's condition. These
// additions count towards the element limit: with 64 allowed, a condition may have 60 elements
// when a severity is set and 62 otherwise.
zenk::EventFilter buildEventFilter(zenk::EventFilter base, const std::vector<std::string> &fieldPaths,
                                   const zenk::NodeId &eventType, UA_UInt16 minimumSeverity,
                                   const std::string &whereText, const UA_ContentFilter *whereFilter) {
    // The where clause is built entirely here, so a base that already has one is refused instead
    // of being silently dropped.
    check(base.whereClause.elementsSize == 0, badFilterOperandInvalid);
    check(minimumSeverity <= maxSeverity, badOutOfRange);
    check(fieldPaths.size() + base.selectClausesSize <= maxListEntries, badFilterOperandInvalid);
    check(whereText.size() <= maxTextBytes, badEncodingLimitsExceeded);

    zenk::EventFilter result;
    for (const std::string &path : fieldPaths) {
        check(!path.empty() && path.size() <= maxTextBytes, badFilterOperandInvalid);
        SimpleAttributeOperand operand;
        const UA_StatusCode status = UA_SimpleAttributeOperand_parse(&operand, view(path));
        if (status != UA_STATUSCODE_GOOD) throw StatusCodeException(status, std::string());
        if (UA_Array_append(reinterpret_cast<void **>(&result.selectClauses), &result.selectClausesSize,
                            static_cast<UA_SimpleAttributeOperand *>(&operand),
                            &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
    }
    for (std::size_t i = 0; i < base.selectClausesSize; ++i) {
        // The append moves each clause and leaves a zeroed one behind, so base can still be
        // destroyed normally. This works because base is a by-value parameter.
        if (UA_Array_append(reinterpret_cast<void **>(&result.selectClauses), &result.selectClausesSize,
                            &base.selectClauses[i], &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
    }

    ContentFilter where;
    {
        Element ofType;
        ofType.value.filterOperator = UA_FILTEROPERATOR_OFTYPE;
        UA_Variant type;
        UA_Variant_init(&type);
        if (UA_Variant_setScalarCopy(&type, static_cast<const UA_NodeId *>(&eventType), &UA_TYPES[UA_TYPES_NODEID]) !=
            UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        UA_LiteralOperand literal{type};
        ofType.add(makeOperand(literal, UA_TYPES_LITERALOPERAND));
        appendElement(where, ofType.value);
    }
    // Zero means no severity condition at all, which saves two elements.
    if (minimumSeverity > 0) {
        ContentFilter severity;
        Element element;
        element.value.filterOperator = UA_FILTEROPERATOR_GREATERTHANOREQUAL;
        SimpleAttributeOperand field;
        field.typeDefinitionId = UA_NODEID_NUMERIC(0, baseEventType);
        field.browsePath = static_cast<UA_QualifiedName *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]));
        if (!field.browsePath) throw std::bad_alloc();
        // Set only once the array exists, so that size and pointer agree whenever the field is
        // freed.
        field.browsePathSize = 1;
        field.browsePath[0] = UA_QUALIFIEDNAME_ALLOC(0, "Severity");
        field.attributeId = attributeValue;
        element.add(makeOperand(static_cast<UA_SimpleAttributeOperand &>(field), UA_TYPES_SIMPLEATTRIBUTEOPERAND));
        UA_Variant minimum;
        UA_Variant_init(&minimum);
        if (UA_Variant_setScalarCopy(&minimum, &minimumSeverity, &UA_TYPES[UA_TYPES_UINT16]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        UA_LiteralOperand literal{minimum};
        element.add(makeOperand(literal, UA_TYPES_LITERALOPERAND));
        appendElement(severity, element.value);
        where = andFilters(std::move(where), std::move(severity));
    }
    ContentFilter condition;
    // The condition may come as text or as a ready filter, not both. A given filter is copied, so
    // the caller keeps its own.
    if (whereFilter) {
        check(whereText.empty(), badFilterOperandInvalid);
        condition = ContentFilter(*whereFilter);
    } else {
        condition = compileWhere(whereText);
    }
    // Needed before the join, even though the whole filter is validated again below: afterwards
    // element 0 is the new AND, and a condition with a bitwise root would no longer be noticed.
    checkElementLimit(condition, nullptr);
    where = andFilters(std::move(where), std::move(condition));
    std::memcpy(&result.whereClause, static_cast<UA_ContentFilter *>(&where), sizeof(UA_ContentFilter));
    std::memset(static_cast<UA_ContentFilter *>(&where), 0, sizeof(UA_ContentFilter));
    validateEventFilter(result);
    result.queueSize = base.queueSize;
    result.discardOldest = base.discardOldest;
    return result;
}

// ---- Query text ----

std::string formatOperand(const UA_SimpleAttributeOperand &operand) {
    std::string printed;
    if (printOperand(operand, true, printed) != UA_STATUSCODE_GOOD) throw WhereError("Cannot format field operand", "");
    std::string text;
    text.reserve(printed.size());
    for (char c : printed) {
        if (c == '.')
            text += "%2e";
        else if (c == '!')
            text += "%21";
        else
            text += c;
    }
    return text.empty() ? "#Value" : text;
}

bool filtersEquivalent(const UA_ContentFilter &first, const UA_ContentFilter &second) {
    if (first.elementsSize == 0 && second.elementsSize == 0) return true;
    if (first.elementsSize == 0 || second.elementsSize == 0) return false;
    std::set<std::pair<std::size_t, std::size_t>> visited;
    return compareElements(first, second, 0, 0, visited);
}

// Turns a filter into query text and proves the text by compiling it again and comparing the
// result. It throws when the two differ, so a returned text stands for the same condition from the
// root down.
std::string roundTripQuery(const UA_ContentFilter &where) {
    checkElementLimit(where, nullptr);
    if (where.elementsSize == 0) return "";
    std::vector<std::size_t> references(where.elementsSize, 0);
    bool shared = false;
    for (std::size_t e = 0; e < where.elementsSize; ++e) {
        const UA_ContentFilterElement &element = where.elements[e];
        // Any element with two or more references sets shared. Writing such an element inline
        // would duplicate it and lose the sharing, so the named form is used for the whole query.
        // Indexing references by operand is covered by the check at the top.
        for (std::size_t i = 0; i < element.filterOperandsSize; ++i)
            if (const UA_ElementOperand *ref = asElement(element.filterOperands[i]))
                if (++references[ref->index] > 1) shared = true;
    }
    QueryContext context{where, shared, {}};
    // The lambda refers to context itself, so context must stay in place while it is in use; a
    // copy would still call back into the original.
    context.writeReferenced = [&context](std::size_t index) { return toQueryText(context, index); };
    std::string text;
    if (!shared) {
        text = toQueryText(context, 0);
    } else {
        // The named form defines each element once, for example "$e0 FOR $e0 := ($e1 AND $e1), $e1
        // := (...)".
        text = "$e0 FOR ";
        for (std::size_t i = 0; i < where.elementsSize; ++i) {
            if (i > 0) text += ", ";
            text += "$e" + std::to_string(i) + " := " + toQueryText(context, i);
            if (text.size() > maxTextBytes) throw WhereError("Generated query exceeds 64 KB", "");
        }
    }
    ContentFilter compiled = compileWhere(text);
    if (!filtersEquivalent(where, compiled)) throw WhereError("Query conversion would change the filter", "");
    return text;
}

// ---- JSON texts ----

std::string encodeOperandJson(const UA_SimpleAttributeOperand &operand) {
    return stackJson(&operand, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
}

SimpleAttributeOperand decodeOperandJson(const std::string &text) {
    SimpleAttributeOperand operand;
    // No custom types are needed: a simple attribute operand holds only node id, names, attribute
    // id and range, with no variant of arbitrary type.
    decodeStackJson(text, static_cast<UA_SimpleAttributeOperand *>(&operand),
                    &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND], nullptr);
    return operand;
}

std::string encodeLiteralJson(const zenk::Variant &value) {
    return stackJson(static_cast<const UA_Variant *>(&value), &UA_TYPES[UA_TYPES_VARIANT]);
}

std::string encodeFilterJson(const UA_ContentFilter &where) {
    return stackJson(&where, &UA_TYPES[UA_TYPES_CONTENTFILTER]);
}

// customTypes lets literals of types outside the built-in table be decoded; null limits decoding
// to the built-in ones. The filter is only decoded, not validated.
ContentFilter decodeFilterJson(const std::string &text, const UA_DataTypeArray *customTypes) {
    ContentFilter where;
    decodeStackJson(text, static_cast<UA_ContentFilter *>(&where), &UA_TYPES[UA_TYPES_CONTENTFILTER], customTypes);
    return where;
}

zenk::EventFilter decodeEventFilterJson(const std::string &text, const UA_DataTypeArray *customTypes) {
    zenk::EventFilter filter;
    decodeStackJson(text, static_cast<UA_EventFilter *>(&filter), &UA_TYPES[UA_TYPES_EVENTFILTER], customTypes);
    return filter;
}

std::string encodeEventFilterResultJson(const UA_EventFilterResult &result) {
    return stackJson(&result, &UA_TYPES[UA_TYPES_EVENTFILTERRESULT]);
}

// ---- Visual model ----

std::shared_ptr<WhereNode> toVisualModel(const UA_ContentFilter &where) {
    checkElementLimit(where, nullptr);
    if (where.elementsSize == 0) return nullptr;
    VisualRead state{where, {}};
    return visit(state, 0, 1);
}

// A null root gives an empty filter. elementIds is overwritten and, on success, names the source
// block of each element; a split AND or OR repeats its id.
ContentFilter visualModelToFilter(const std::shared_ptr<WhereNode> &root, std::vector<std::string> &elementIds) {
    elementIds.clear();
    VisualWrite state{ContentFilter(), elementIds, {}};
    if (root) convertBlock(state, *root, 1);
    // Run with the ids as labels, so that an error found in an element is reported against its
    // block.
    checkElementLimit(state.where, &elementIds);
    return std::move(state.where);
}

// Reads a tree from untrusted-shape JSON: structure, sizes and kinds are checked here, while
// operand counts and unique ids are left to convertBlock. The caller starts count at 0, and it is
// shared by the whole recursion, so it limits the total number of blocks and not those on one
// level.
std::shared_ptr<WhereNode> readVisualModel(const nlohmann::ordered_json *value, int level, int &count,
                                           const UA_DataTypeArray *customTypes) {
    if (!value || !value->is_object() || level > maxVisualLevels || ++count > static_cast<int>(maxListEntries))
        throw WhereError("Visual filter exceeds eight levels or 64 blocks", "");
    auto node = std::make_shared<WhereNode>();
    node->id = *stringMember(*value, "id");
    std::uint64_t op = 0;
    auto opIt = value->find("operator");
    auto operandsIt = value->find("operands");
    // The operator is limited before it is narrowed to 32 bits; otherwise 4294967296 would turn
    // into 0 and pass as EQUALS.
    if (opIt == value->end() || !readUnsigned(*opIt, op) || op > 17 || operandsIt == value->end() ||
        !operandsIt->is_array())
        throw WhereError("Invalid operator block", node->id);
    node->filterOperator = static_cast<UA_UInt32>(op);
    if (operandsIt->size() > maxListEntries) throw WhereError("Too many operands", node->id);
    for (const auto &entry : *operandsIt) {
        WhereOperand operand;
        if (!entry.is_object()) throw WhereError("Missing or oversized filter field", "");
        const std::string &kind = *stringMember(entry, "kind");
        try {
            if (kind == "expression") {
                operand.kind = WhereOperandKind::Expression;
                auto nodeIt = entry.find("node");
                operand.node =
                    readVisualModel(nodeIt == entry.end() ? nullptr : &*nodeIt, level + 1, count, customTypes);
            } else if (kind == "field") {
                operand.kind = WhereOperandKind::Field;
                operand.field = decodeOperandJson(*stringMember(entry, "operandJson"));
            } else if (kind == "literal") {
                operand.kind = WhereOperandKind::Literal;
                operand.value = variantFromJson(*stringMember(entry, "valueJson"), customTypes);
            } else {
                throw WhereError("Select an operand", node->id);
            }
        } catch (const WhereError &) {
            throw;
        } catch (const StatusCodeException &e) {
            throw WhereError("Invalid operand: " + statusCodeText(e.statusCode().code()), node->id);
        } catch (std::uint32_t status) {
            throw WhereError("Invalid operand: " + statusCodeText(status), node->id);
        }
        node->operands.push_back(std::move(operand));
    }
    return node;
}

std::string writeVisualModel(const std::shared_ptr<WhereNode> &root) {
    std::string out;
    writeBlock(root, out);
    return out;
}

// ---- Operations ----

LanguageResult normalizeEventWhere(const std::optional<std::string> &query,
                                   const std::optional<nlohmann::ordered_json> &model,
                                   const UA_DataTypeArray *customTypes) {
    LanguageResult out;
    try {
        // Equal flags mean that both or neither were supplied, and both cases are refused.
        if (query.has_value() == model.has_value()) throw WhereError("Supply query or visual model, not both", "");
        ContentFilter where;
        std::shared_ptr<WhereNode> tree;
        std::vector<std::string> elementIds;
        std::string visualError;
        if (query) {
            if (query->size() > maxTextBytes) throw WhereError("Oversized filter field", "");
            where = compileWhere(*query);
            try {
                tree = toVisualModel(where);
            } catch (const WhereError &e) {
                visualError = e.what();
                tree = nullptr;
            }
            // One id per element, including those that the visual tree folded into a parent and
            // that therefore have no block of their own.
            for (std::size_t i = 0; i < where.elementsSize; ++i) elementIds.push_back("q" + std::to_string(i));
        } else {
            // A JSON null model stands for no condition: tree stays null and an empty filter
            // follows.
            if (!model->is_null()) {
                int count = 0;
                tree = readVisualModel(&*model, 1, count, customTypes);
            }
            where = visualModelToFilter(tree, elementIds);
        }
        const std::string filterJson = encodeFilterJson(where);
        if (filterJson.size() > maxTextBytes) throw WhereError("Compiled Where-Clause exceeds 64 KB", "");
        // From here on query, and further down model, are the output values and hide the
        // parameters of the same name.
        std::string query;
        std::string queryError;
        // Failing to write the query text is not fatal either. The compiled filter is still
        // returned, with an empty query and the reason in queryError.
        try {
            query = roundTripQuery(where);
        } catch (const std::exception &e) {
            queryError = e.what();
            query.clear();
        } catch (std::uint32_t status) {
            queryError = "Cannot format query: " + statusCodeText(status);
            query.clear();
        }
        nlohmann::ordered_json model = nlohmann::ordered_json::parse(writeVisualModel(tree));
        nlohmann::ordered_json ids = nlohmann::ordered_json::array();
        for (const auto &id : elementIds) ids.push_back(id);
        out.result = nlohmann::ordered_json::object();
        out.result["filterJson"] = filterJson;
        out.result["query"] = query;
        out.result["queryError"] = queryError;
        out.result["model"] = std::move(model);
        out.result["visualError"] = visualError;
        out.result["elementIds"] = std::move(ids);
        out.status = 0;
    } catch (const WhereError &e) {
        // Rule violations share one status code and carry the block id, which is empty when no
        // block can be named. The status handlers below return only a message.
        out.status = badFilterOperandInvalid;
        out.result = nlohmann::ordered_json{{"message", e.what()}, {"blockId", e.blockId}};
    } catch (const StatusCodeException &e) {
        out.status = e.statusCode().code();
        std::string message = "Invalid Where-Clause: " + statusCodeText(out.status);
        if (!e.message().empty()) message += ": " + e.message();
        out.result = nlohmann::ordered_json{{"message", message}};
    } catch (std::uint32_t status) {
        out.status = status;
        out.result = nlohmann::ordered_json{{"message", "Invalid Where-Clause: " + statusCodeText(status)}};
    } catch (...) {
        out.status = badDecodingError;
        out.result = nlohmann::ordered_json::object();
    }
    return out;
}

// Accepts a field as text or as JSON and returns it in both forms, but only if the text parses
// back to an equal operand.
LanguageResult normalizeEventOperand(const std::optional<std::string> &text,
                                     const std::optional<std::string> &operandJson) {
    LanguageResult out;
    const bool hasText = text.has_value();
    // The order of the tests matters: when neither input is present, the first comparison already
    // ends the expression, so the size is never read from an empty optional.
    if (hasText == operandJson.has_value() || (hasText ? text->size() : operandJson->size()) > maxTextBytes) {
        out.status = badInvalidArgument;
        return out;
    }
    try {
        SimpleAttributeOperand operand;
        if (hasText) {
            const UA_StatusCode status = UA_SimpleAttributeOperand_parse(&operand, view(*text));
            if (status != UA_STATUSCODE_GOOD) {
                out.status = status;
                return out;
            }
        } else {
            operand = decodeOperandJson(*operandJson);
        }
        validateSelectClause(operand);
        // The library's comparison tells a null string or array from an empty one. Both are
        // reduced to null here, so that the comparison with the reparsed operand below does not
        // fail over that difference alone.
        if (operand.indexRange.length == 0) UA_String_clear(&operand.indexRange);
        if (operand.browsePathSize == 0) {
            UA_Array_delete(operand.browsePath, 0, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]);
            operand.browsePath = nullptr;
        }
        std::string full;
        std::string suffix;
        // full includes the type definition, suffix leaves it out. They are the same for the base
        // event type.
        const UA_StatusCode fullStatus = printOperand(operand, true, full);
        const UA_StatusCode suffixStatus = printOperand(operand, false, suffix);
        if (fullStatus != UA_STATUSCODE_GOOD || suffixStatus != UA_STATUSCODE_GOOD) {
            out.status = fullStatus | suffixStatus;
            return out;
        }
        const UA_NodeId &type = operand.typeDefinitionId;
        const bool isBase = type.namespaceIndex == 0 && type.identifierType == UA_NODEIDTYPE_NUMERIC &&
                            type.identifier.numeric == baseEventType;
        const std::string canonical = isBase ? suffix : full;
        SimpleAttributeOperand reparsed;
        const UA_StatusCode status = UA_SimpleAttributeOperand_parse(&reparsed, view(canonical));
        if (status != UA_STATUSCODE_GOOD) {
            out.status = status;
            return out;
        }
        // Guards against a text that parses but means another field; in that case an encoding
        // error is returned instead of a misleading text.
        if (!UA_equal(static_cast<UA_SimpleAttributeOperand *>(&reparsed),
                      static_cast<UA_SimpleAttributeOperand *>(&operand), &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND])) {
            out.status = badEncodingError;
            return out;
        }
        out.result = nlohmann::ordered_json::object();
        // The stack encoder's member order, kept by the ordered document (as in the visual model's operandJson).
        out.result["operand"] = nlohmann::ordered_json::parse(encodeOperandJson(operand));
        out.result["text"] = canonical;
        out.result["suffix"] = suffix;
        out.status = 0;
    } catch (const StatusCodeException &e) {
        out.status = e.statusCode().code();
        out.result = nlohmann::ordered_json::object();
    } catch (...) {
        out.status = badDecodingError;
        out.result = nlohmann::ordered_json::object();
    }
    return out;
}

} // namespace zenk::orvel::eventfilter
