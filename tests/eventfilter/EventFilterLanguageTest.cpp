// The event-filter language without a server: Where text and visual models, their checks, the assembled
// EventFilter, NormalizeEventOperand and NormalizeEventWhere.
#include <gtest/gtest.h>

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <ua/grammar.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zenk::orvel;
using namespace zenk::orvel::eventfilter;
using Json = nlohmann::ordered_json;

namespace {

// The tests paste this text both into queries and into literal operands, and the first test
// expects the query written from a visual model to equal the typed one. The spelling therefore has
// to stay in the canonical form, without extra blanks or reordered keys. UaType 5 is UInt16.
const std::string sev500 = R"({"UaType":5,"Value":500})";
const std::string sev100 = R"({"UaType":5,"Value":100})";

// The nullopt stands for a model that was not supplied. A Json null in its place would count as a
// supplied model and make the call a refused query-and-model pair.
LanguageResult whereQuery(const std::string &query) {
    return normalizeEventWhere(query, std::nullopt, nullptr);
}

// The model is passed as a present value even when it is a Json null, so whereModel(nullptr) asks
// for an empty condition and not for a call without arguments.
LanguageResult whereModel(const Json &model) {
    return normalizeEventWhere(std::nullopt, model, nullptr);
}

// The path is turned into operand JSON by normalizeEventOperand itself, so tests that use this
// helper also depend on that function. The operand is stored as dumped text, not as a nested
// object. A gtest ASSERT needs a void function, so a refused path is reported by EXPECT and the
// model is still built, with the text "null" as its operand.
Json field(const std::string &text) {
    LanguageResult r = normalizeEventOperand(text, std::nullopt);
    EXPECT_EQ(r.status, 0u) << text;
    return Json{{"kind", "field"}, {"operandJson", r.result["operand"].dump()}};
}

// valueJson stays a string inside the model, so a literal is JSON text within JSON and is parsed
// separately from the model around it.
Json literal(const std::string &valueJson) { return Json{{"kind", "literal"}, {"valueJson", valueJson}}; }

// op is the numeric OPC UA FilterOperator. The tests use 0 Equals, 1 IsNull, 4 GreaterThanOrEqual,
// 6 Like, 7 Not, 10 And, 13 InView and 14 OfType.
Json block(const std::string &id, int op, Json operands) {
    return Json{{"id", id}, {"operator", op}, {"operands", std::move(operands)}};
}

// A block cannot stand directly in an operand list; this wrapper makes it an operand, and nesting
// the wrappers builds the levels of a visual filter.
Json expression(Json node) { return Json{{"kind", "expression"}, {"node", std::move(node)}}; }

// The separator goes between the parts only, so repeat("a", 3, ", ") gives "a, a, a" and n = 0
// gives an empty string.
std::string repeat(const std::string &part, std::size_t n, const std::string &separator) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + part;
    return out;
}

// Returns 0, the Good status, when the action completes. An exception of another type is not
// caught here and fails the calling test.
std::uint32_t statusOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const zenk::StatusCodeException &e) {
        return e.statusCode().code();
    }
    return 0;
}

// An empty string means that no WhereError was thrown, which lets a table of cases use an empty
// message for "accepted". blockId is written only when a WhereError arrives; otherwise it keeps
// its former content.
std::string whereMessage(const std::function<void()> &action, std::string *blockId = nullptr) {
    try {
        action();
    } catch (const WhereError &e) {
        if (blockId) *blockId = e.blockId;
        return e.what();
    }
    return "";
}

TEST(EventFilterLanguage, QueryAndVisualModelCompileToTheSameFilter) {
    const std::string query = "((/Severity GREATERTHANOREQUAL " + sev500 + ") AND (/Message LIKE " +
                              R"x({"UaType":21,"Value":{"Text":"Pump%"}})))x";
    const LanguageResult text = whereQuery(query);
    ASSERT_EQ(text.status, 0u) << text.result.dump();
    EXPECT_EQ(text.result["query"], query);
    EXPECT_EQ(text.result["queryError"], "");
    EXPECT_EQ(text.result["visualError"], "");
    // A query text carries no ids, so its elements are labelled by position: And is q0, the
    // Severity comparison q1 and the Message comparison q2. The parentheses around the braces keep
    // their commas from being read as macro argument separators.
    EXPECT_EQ(text.result["elementIds"], (Json{"q0", "q1", "q2"}));

    const Json model = block(
        "a", 10,
        Json{expression(block("b", 4, Json{field("/Severity"), literal(sev500)})),
             expression(block("c", 6, Json{field("/Message"), literal(R"({"UaType":21,"Value":{"Text":"Pump%"}})")}))});
    const LanguageResult visual = whereModel(model);
    ASSERT_EQ(visual.status, 0u) << visual.result.dump();
    // The block ids differ between the two inputs (a, b, c against q0, q1, q2), so equal filter
    // JSON also shows that the ids do not enter the filter.
    EXPECT_EQ(visual.result["filterJson"], text.result["filterJson"]);
    EXPECT_EQ(visual.result["query"], query);
    // Ids supplied with a model are kept and listed in element order: the outer And first, then
    // its operands from left to right.
    EXPECT_EQ(visual.result["elementIds"], (Json{"a", "b", "c"}));

    // The model of a result sent back unchanged gives the same result.
    const LanguageResult again = whereModel(visual.result["model"]);
    ASSERT_EQ(again.status, 0u);
    EXPECT_EQ(again.result["filterJson"], visual.result["filterJson"]);
    EXPECT_EQ(again.result["model"], visual.result["model"]);
}

TEST(EventFilterLanguage, NormalizeEventWhereShapes) {
    // And(a, And(b, c)) is one visual block with three operands.
    const std::string eq = "(/Severity EQUALS " + sev500 + ")";
    // The right-hand And is nested in the text on purpose, so that the visual model has something
    // to flatten.
    LanguageResult r = whereQuery("(" + eq + " AND (" + eq + " AND " + eq + "))");
    ASSERT_EQ(r.status, 0u) << r.result.dump();
    EXPECT_EQ(r.result["model"]["id"], "q0");
    EXPECT_EQ(r.result["model"]["operands"].size(), 3u);
    // Flattening changes the model alone. The clause still holds two And elements and three Equals
    // elements, hence five ids for a block with three operands.
    EXPECT_EQ(r.result["elementIds"].size(), 5u);

    // A shared subexpression keeps the query (labelled form) and has no visual model.
    r = whereQuery("$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /X)");
    // $e2 is used by both $e0 and $e1, which a tree of blocks could show only by duplicating it.
    // That is not an error: the status stays 0, and the reason for the null model is given in
    // visualError.
    ASSERT_EQ(r.status, 0u) << r.result.dump();
    EXPECT_TRUE(r.result["model"].is_null());
    EXPECT_EQ(r.result["visualError"],
              "This query shares subexpressions; keep it in Query mode to preserve those references");
    EXPECT_EQ(r.result["query"], "$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /X)");
    EXPECT_EQ(r.result["elementIds"], (Json{"q0", "q1", "q2"}));

    // No condition: an empty query and a null model.
    for (const LanguageResult &empty : {whereQuery(""), whereModel(nullptr)}) {
        // Both ways of giving no condition must succeed. The ids are compared with an empty array
        // because a Json null would be a different value.
        ASSERT_EQ(empty.status, 0u);
        EXPECT_EQ(empty.result["query"], "");
        EXPECT_TRUE(empty.result["model"].is_null());
        EXPECT_EQ(empty.result["elementIds"], Json::array());
    }
}

TEST(EventFilterLanguage, NormalizeEventWhereRefusals) {
    // A complete operand pair for Equals. Cases that use it are refused for the defect they name
    // and not for a missing operand.
    const Json eqOperands = Json{field("/Severity"), literal(sev500)};
    Json manyOperands = Json::array();
    // The blocks get distinct ids so that the duplicate-id rule cannot be what refuses the model.
    // The expected message names the block "big", so the operand count is reported ahead of the
    // limit on blocks in total.
    for (int i = 0; i < 65; ++i) manyOperands.push_back(expression(block("e" + std::to_string(i), 0, eqOperands)));
    Json nine = block("l9", 0, eqOperands);
    // Starting from the innermost comparison l9, the loop wraps eight Not blocks, l8 down to l1,
    // around it. That makes nine levels with just nine blocks, so the limit on depth is reached
    // long before the limit of 64 blocks.
    for (int level = 8; level >= 1; --level) nine = block("l" + std::to_string(level), 7, Json{expression(nine)});
    // Here blockId is the block a refusal must point at; it is empty where no single block is
    // named. The operator cases 10.5 and "10" show that a fraction is not rounded and a number in
    // text form is not converted.
    struct Case {
        const char *name;
        Json model;
        std::string message;
        std::string blockId;
    } cases[] = {
        {"65 operands", block("big", 10, manyOperands), "Too many operands", "big"},
        {"nine levels", nine, "Visual filter exceeds eight levels or 64 blocks", ""},
        {"operator -1", block("x", -1, eqOperands), "Invalid operator block", "x"},
        {"operator 18", block("x", 18, eqOperands), "Invalid operator block", "x"},
        {"operator 10.5", Json{{"id", "x"}, {"operator", 10.5}, {"operands", eqOperands}}, "Invalid operator block",
         "x"},
        {"operator text", Json{{"id", "x"}, {"operator", "10"}, {"operands", eqOperands}}, "Invalid operator block",
         "x"},
        {"capital kind", block("x", 1, Json{Json{{"kind", "Field"}, {"operandJson", "{}"}}}), "Select an operand", "x"},
        {"expression without node", block("x", 7, Json{Json{{"kind", "expression"}}}),
         "Visual filter exceeds eight levels or 64 blocks", ""},
        {"empty id", block("", 0, eqOperands), "Duplicate block identity", ""},
        {"duplicate id",
         block("d", 10, Json{expression(block("d", 0, eqOperands)), expression(block("e", 0, eqOperands))}),
         "Duplicate block identity", "d"},
        {"InView", block("v", 13, eqOperands), "Operator is not permitted in an EventFilter", "v"},
        {"Equals with one operand", block("one", 0, Json{field("/Severity")}),
         "Incomplete condition: check the number of operands", "one"},
        {"OfType of a string", block("t", 14, Json{literal(R"({"UaType":12,"Value":"x"})")}),
         "OfType requires a scalar NodeId operand", "t"},
        {"bad field", block("f", 1, Json{Json{{"kind", "field"}, {"operandJson", R"({"AttributeId":0})"}}}),
         "Invalid event field", "f"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageResult r = whereModel(c.model);
        // These refusals share one status, so the message and the block id are what tell the rules
        // apart.
        EXPECT_EQ(r.status, badFilterOperandInvalid);
        EXPECT_EQ(r.result["message"], c.message) << r.result.dump();
        EXPECT_EQ(r.result["blockId"], c.blockId);
    }
    // 10.0 reads as And.
    const LanguageResult ten = whereModel(
        Json{{"id", "x"},
             {"operator", 10.0},
             {"operands", Json{expression(block("y", 0, eqOperands)), expression(block("z", 0, eqOperands))}}});
    EXPECT_EQ(ten.status, 0u) << ten.result.dump();

    // Both arguments are empty but present. Presence decides, not content: either one alone is
    // accepted as "no condition", while the pair is refused.
    LanguageResult r = normalizeEventWhere(std::string(), Json(nullptr), nullptr);
    EXPECT_EQ(r.status, badFilterOperandInvalid);
    EXPECT_EQ(r.result["message"], "Supply query or visual model, not both");
    // The opposite case: neither argument is present, and the same message is given.
    r = normalizeEventWhere(std::nullopt, std::nullopt, nullptr);
    EXPECT_EQ(r.result["message"], "Supply query or visual model, not both");

    // 65,537 bytes is one more than 64 KB. The message speaks of the size although the text is
    // blank, so the length is checked before the parser sees it.
    r = whereQuery(std::string(65537, ' '));
    EXPECT_EQ(r.result["message"], "Oversized filter field");
    // The text is 17 characters long and ends where the right operand should begin. Positions
    // count from zero, so the error position 17 is the end of the text. The status is the parser's
    // BadDecodingError, not the one used for failed filter checks.
    r = whereQuery("(/Severity EQUALS");
    EXPECT_EQ(r.status, 0x80070000u);
    // The parser's message, with the position in the text as given.
    EXPECT_EQ(r.result["message"], "Invalid Where-Clause: BadDecodingError (0x80070000): position 17: expected an operand");
}

TEST(EventFilterLanguage, ElementChecks) {
    const std::string eq = "(/Severity EQUALS " + sev500 + ")";
    // An empty message means that the query must compile. For InList the tested value counts as an
    // operand too: 63 listed values make 64 operands, 64 make 65. Joining n comparisons takes n -
    // 1 And elements, so 32 comparisons give 63 elements and 33 give 65, on either side of the
    // limit of 64.
    struct Case {
        const char *name;
        std::string query;
        std::string message;
    } cases[] = {
        {"bitwise at the top", "(/Severity BITWISEAND " + sev500 + ")", "The top-level condition must return Boolean"},
        {"bitwise below equals", "((/Severity BITWISEAND " + sev500 + ") EQUALS " + sev500 + ")", ""},
        {"OfType of a string", R"((OFTYPE {"UaType":12,"Value":"x"}))", "OfType requires a scalar NodeId operand"},
        {"Cast to ExpandedNodeId", R"((/Severity CAST {"UaType":18,"Value":"i=11"}))", ""},
        {"Cast to a string", R"((/Severity CAST {"UaType":12,"Value":"i=11"}))",
         "Cast requires a scalar NodeId or ExpandedNodeId type operand"},
        {"Between with two", "(/Severity BETWEEN [" + sev100 + "])",
         "Incomplete condition: check the number of operands"},
        {"InList of 64", "(/Severity INLIST [" + repeat(sev100, 63, ", ") + "])", ""},
        {"InList of 65", "(/Severity INLIST [" + repeat(sev100, 64, ", ") + "])",
         "Incomplete condition: check the number of operands"},
        {"64 elements", "(" + repeat(eq, 32, " AND ") + ")", ""},
        {"65 elements", "(" + repeat(eq, 33, " AND ") + ")", "At most 64 filter elements are allowed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whereMessage([&] { (void)compileWhere(c.query); }), c.message);
    }
    // An empty text is a valid condition with no elements, which is how callers express "no Where
    // clause".
    EXPECT_EQ(compileWhere("").elementsSize, 0u);
    // compileWhere has its own size check with its own wording; normalizeEventWhere reports an
    // oversized query with a different message.
    EXPECT_EQ(whereMessage([] { (void)compileWhere(std::string(65537, 'x')); }), "Where expression exceeds 64 KB");
    EXPECT_NE(statusOf([] { (void)compileWhere(" "); }), 0u); // a blank is not empty: the parser refuses it

    // A where clause given as JSON: a backward reference and a reference beyond the clause.
    ContentFilter where = compileWhere("(NOT " + eq + ")");
    // The Not is element 0 and the comparison element 1. The indexing below relies on that layout.
    ASSERT_EQ(where.elementsSize, 2u);
    // The cast holds because the operand of this Not is a nested condition, which is stored as an
    // element reference. The pointer leads into the filter itself, so changing index edits the
    // clause in place.
    auto *ref = static_cast<UA_ElementOperand *>(where.elements[0].filterOperands[0].content.decoded.data);
    // Index 0 makes the Not refer to itself. Requiring references to point to later elements rules
    // out such loops.
    ref->index = 0;
    // One label per element, in element order. The errors below report "n", the label of the
    // element that holds the reference.
    std::vector<std::string> labels{"n", "e"};
    std::string blockId;
    EXPECT_EQ(whereMessage([&] { checkElementLimit(where, &labels); }, &blockId),
              "Filter references must point to later elements");
    EXPECT_EQ(blockId, "n");
    // 64 lies after element 0, so the forward rule is satisfied, but the clause has two elements
    // and the range check has to refuse it.
    ref->index = 64;
    EXPECT_EQ(whereMessage([&] { checkElementLimit(where, &labels); }, &blockId), "Invalid filter element reference");
    EXPECT_EQ(blockId, "n");
}

TEST(EventFilterLanguage, AssembledEventFilterLayout) {
    // i=2041 is BaseEventType in the OPC UA standard namespace.
    const zenk::NodeId type(2041u);
    const std::string condition = "(/Severity EQUALS " + sev500 + ")";
    // operators lists the expected elements in clause order. Severity 0 adds no element. The type
    // check and the severity check come first and the condition follows, so it starts at 2 after
    // And and OfType, and at 4 when a second And and the severity comparison are present.
    struct Case {
        const char *name;
        UA_UInt16 severity;
        std::string where;
        std::vector<UA_FilterOperator> operators;
        std::size_t conditionAt; // index of the condition's element 0
    } cases[] = {
        {"type only", 0, "", {UA_FILTEROPERATOR_OFTYPE}, 0},
        {"severity",
         300,
         "",
         {UA_FILTEROPERATOR_AND, UA_FILTEROPERATOR_OFTYPE, UA_FILTEROPERATOR_GREATERTHANOREQUAL},
         0},
        {"condition", 0, condition, {UA_FILTEROPERATOR_AND, UA_FILTEROPERATOR_OFTYPE, UA_FILTEROPERATOR_EQUALS}, 2},
        {"both",
         1,
         condition,
         {UA_FILTEROPERATOR_AND, UA_FILTEROPERATOR_AND, UA_FILTEROPERATOR_OFTYPE, UA_FILTEROPERATOR_GREATERTHANOREQUAL,
          UA_FILTEROPERATOR_EQUALS},
         4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zenk::EventFilter filter =
            buildEventFilter(zenk::EventFilter(), {"/Severity", "/Message"}, type, c.severity, c.where, nullptr);
        ASSERT_EQ(filter.selectClausesSize, 2u);
        // The size has to match before the loop indexes the elements, hence ASSERT and not EXPECT.
        ASSERT_EQ(filter.whereClause.elementsSize, c.operators.size());
        for (std::size_t i = 0; i < c.operators.size(); ++i)
            EXPECT_EQ(filter.whereClause.elements[i].filterOperator, c.operators[i]) << i;
        // 0 serves as the mark for "no condition": OfType stands ahead of any condition, so a real
        // one cannot start there.
        if (c.conditionAt) {
            // The top And points at the condition's first element.
            auto *ref =
                static_cast<UA_ElementOperand *>(filter.whereClause.elements[0].filterOperands[1].content.decoded.data);
            EXPECT_EQ(ref->index, c.conditionAt);
        }
    }

    // Returns the status of one assembly, with 0 for success. The select clauses are copies of a
    // single path, so the count is tested without any rule against duplicates getting in the way.
    auto build = [&](std::size_t paths, UA_UInt16 severity, const std::string &where) {
        return statusOf([&] {
            (void)buildEventFilter(zenk::EventFilter(), std::vector<std::string>(paths, "/Severity"), type, severity,
                                   where, nullptr);
        });
    };
    const std::string eq = "(/Severity EQUALS " + sev500 + ")";
    // 1000 is the highest severity accepted, and the next value is refused with a range status
    // instead of being clamped.
    EXPECT_EQ(build(1, 1000, ""), 0u);
    EXPECT_EQ(build(1, 1001, ""), badOutOfRange);
    // 64 select clauses are accepted and 65 are not.
    EXPECT_EQ(build(64, 0, ""), 0u);
    EXPECT_EQ(build(65, 0, ""), badFilterOperandInvalid);
    EXPECT_EQ(build(0, 0, ""), badFilterOperandInvalid); // no select clause at all
    // An oversized condition has its own status here, different from the one for a filter with too
    // many parts.
    EXPECT_EQ(build(1, 0, std::string(65537, ' ')), badEncodingLimitsExceeded);
    // 61 condition elements: 63 without severity, 65 with it.
    const std::string sixtyOne = "(" + repeat(eq, 31, " AND ") + ")";
    // 31 comparisons and 30 And elements make 61. The type check adds And and OfType, giving 63; a
    // severity adds another And and its comparison, giving 65, which is over the limit of 64.
    EXPECT_EQ(build(1, 0, sixtyOne), 0u);
    EXPECT_EQ(build(1, 1, sixtyOne), badFilterOperandInvalid);
    // A where filter and a Where text together.
    ContentFilter given = compileWhere(eq);
    // The two sources hold the same condition, yet the call is refused: supplying both is the
    // error, whether or not they agree.
    EXPECT_EQ(statusOf([&] { (void)buildEventFilter(zenk::EventFilter(), {"/Severity"}, type, 0, eq, &given); }),
              badFilterOperandInvalid);
}

TEST(EventFilterLanguage, NormalizeEventOperandCases) {
    // canonical and suffix matter for status 0 only. The suffix is the path without the event
    // type's node id, so "ns=2;i=5000/2:Level" gives "/2:Level", while a path without a type
    // equals its suffix.
    struct Case {
        const char *name;
        std::optional<std::string> text;
        std::optional<std::string> operandJson;
        std::uint32_t status;
        std::string canonical;
        std::string suffix;
    } cases[] = {
        {"Severity", "/Severity", std::nullopt, 0, "/Severity", "/Severity"},
        {"other event type", "ns=2;i=5000/2:Level", std::nullopt, 0, "ns=2;i=5000/2:Level", "/2:Level"},
        {"index range on Value", "/Data[1:2]", std::nullopt, 0, "/Data[1:2]", "/Data[1:2]"},
        {"index range on NodeId", "/SourceNode#NodeId[1]", std::nullopt, badIndexRangeNoData, "", ""},
        {"attribute 0", std::nullopt, R"({"AttributeId":0})", badAttributeIdInvalid, "", ""},
        {"bad JSON", std::nullopt, "{", 0x80070000, "", ""},
        {"both", "/Severity", "{}", badInvalidArgument, "", ""},
        {"neither", std::nullopt, std::nullopt, badInvalidArgument, "", ""},
        {"oversized", std::string(65537, 'a'), std::nullopt, badInvalidArgument, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageResult r = normalizeEventOperand(c.text, c.operandJson);
        EXPECT_EQ(r.status, c.status) << r.result.dump();
        if (c.status != 0) {
            // A refused operand returns an empty object and no message, unlike a refused Where,
            // whose result explains the refusal.
            EXPECT_EQ(r.result, Json::object());
            continue;
        }
        EXPECT_EQ(r.result["text"], c.canonical);
        EXPECT_EQ(r.result["suffix"], c.suffix);
        // The result keeps insertion order, so the first key is a fixed part of the output.
        EXPECT_EQ(r.result.begin().key(), "operand");
    }
}

// The operand JSON has one key order whichever path writes it: the operation's "operand" object, the
// visual model's "operandJson" text and the encoder itself agree byte for byte.
TEST(EventFilterLanguage, OperandJsonHasOneKeyOrder) {
    // The attribute is written out here as #Value and left out in the query below. Equal operand
    // JSON therefore also shows that Value is the default attribute.
    const LanguageResult operand = normalizeEventOperand("ns=2;i=5000/2:Level#Value[0:1]", std::nullopt);
    ASSERT_EQ(operand.status, 0u);
    // ordered_json dumps keys in the order they were inserted, so comparing the dumps reveals a
    // difference in order that a sorted map would hide.
    const std::string fromOperation = operand.result["operand"].dump();

    const LanguageResult where = whereQuery("(ns=2;i=5000/2:Level[0:1] EQUALS " + sev500 + ")");
    // The result is const, and nlohmann's const operator[] requires the key to exist. The test has
    // to stop here if the query was refused.
    ASSERT_EQ(where.status, 0u) << where.result.dump();
    const std::string fromModel = where.result["model"]["operands"][0]["operandJson"];
    EXPECT_EQ(fromModel, fromOperation);

    // A model built from the operation's object reads back to the same text.
    const LanguageResult model =
        whereModel(block("b", 0, Json{Json{{"kind", "field"}, {"operandJson", fromOperation}}, literal(sev500)}));
    ASSERT_EQ(model.status, 0u) << model.result.dump();
    EXPECT_EQ(model.result["model"]["operands"][0]["operandJson"], fromOperation);
    EXPECT_EQ(model.result["filterJson"], where.result["filterJson"]);
}

// The page's Where language (web/src/lib/where-language.ts) is checked against the same table: both give
// the same canonical text, element ids, visual model, model text and syntax-error positions.
TEST(EventFilterLanguage, AgreesWithThePageOnTheSharedTable) {
    std::ifstream file(ZO_WHERE_CASES);
    // A table that cannot be opened ends the test here, with the path in the message.
    ASSERT_TRUE(file) << ZO_WHERE_CASES;
    std::stringstream text;
    text << file.rdbuf();
    const Json cases = Json::parse(text.str());

    for (const Json &c : cases["roundTrip"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const LanguageResult r = whereQuery(c["query"]);
        ASSERT_EQ(r.status, 0u) << r.result.dump();
        EXPECT_EQ(r.result["query"], c["canonical"]);
        EXPECT_EQ(r.result["elementIds"], c["elementIds"]);
        // A case without visualError expects an empty one.
        EXPECT_EQ(r.result["visualError"], c.value("visualError", ""));
        // Without an expected model there is nothing to send back, so the return trip is skipped.
        if (!c.contains("model")) continue;
        // The table stores the model as text, so the comparison covers key order as well as
        // content.
        EXPECT_EQ(r.result["model"].dump(), c["model"].get<std::string>());
        const LanguageResult back = whereModel(r.result["model"]);
        ASSERT_EQ(back.status, 0u) << back.result.dump();
        // The text written from the model has its own expected value, modelText, separate from the
        // canonical form of the query.
        EXPECT_EQ(back.result["query"], c["modelText"]);
    }

    // This part calls the open62541 parser directly, which needs a whole event filter. The table
    // counts positions from the start of the Where text, so the 22 characters of the prefix are
    // added: position 17 in the table becomes 39.
    const std::string prefix = "SELECT /EventId WHERE ";
    for (const Json &c : cases["syntaxErrors"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string query = prefix + c["query"].get<std::string>();
        UA_EventFilter filter;
        UA_String error = UA_STRING_NULL;
        UA_EventFilterParserOptions options{&error};
        // The byte string borrows the buffer of query without copying it, so query has to outlive
        // the call and the string is not cleared afterwards.
        const UA_StatusCode status = UA_EventFilter_parse(
            &filter, {query.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(query.data()))}, &options);
        EXPECT_NE(status, UA_STATUSCODE_GOOD);
        const std::string expected = "position " + std::to_string(prefix.size() + c["position"].get<std::size_t>()) +
                                     ": " + c["message"].get<std::string>();
        // A UA_String is not null-terminated; the length has to be passed along.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(error.data), error.length), expected);
        // The parser allocates the message and the caller owns it, so it is released in each
        // round, as is the filter.
        UA_String_clear(&error);
        UA_EventFilter_clear(&filter);
    }

    for (const Json &c : cases["checkErrors"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const LanguageResult r = whereQuery(c["query"]);
        // These queries parse but break a filter rule, which is why the status differs from a
        // syntax error's.
        EXPECT_EQ(r.status, badFilterOperandInvalid);
        EXPECT_EQ(r.result["message"], c["message"]);
    }
}

} // namespace
