// Text grammars: RelativePath, AttributeOperand and SimpleAttributeOperand forms and the event
// filter query language, with the forms the query writer produces and errors that name positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ua/encoding_json.h>
#include <ua/grammar.h>

namespace {

// A view without ownership: the std::string must outlive it. A temporary made from a literal lives
// until the end of the full expression, which covers a parse call inside an assertion. Never clear
// the result.
UA_String str(const std::string &s) { return {s.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(s.data()))}; }
// Copies the bytes, so the source may be cleared afterwards. A null string gives an empty result,
// because the length is taken as 0 when there is no data.
std::string text(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.data ? s.length : 0); }

std::string printPath(const UA_RelativePath &rp) {
    UA_String out = UA_STRING_NULL;
    // EXPECT is used and not ASSERT because ASSERT returns without a value, which does not compile
    // in a function that returns a string.
    EXPECT_EQ(UA_RelativePath_print(&rp, &out), UA_STATUSCODE_GOOD);
    std::string s = text(out);
    UA_String_clear(&out);
    return s;
}

TEST(Grammar, RelativePathForms) {
    struct Case {
        const char *input;
        const char *printed; // nullptr: printed as given
        size_t steps;
    };
    // Rows with a second text show what printing normalises: "!#" becomes "#!", and i=47 becomes
    // the name HasComponent. "&" escapes the next character, so "/A&/B&.C&&D" is a single step. A
    // reference without a target name after it still counts as a step.
    const Case cases[] = {
        {"", nullptr, 0},
        {"/2:Plant/2:Motor", nullptr, 2},
        {".Temperature", nullptr, 1},
        {"<HasComponent>1:Pump", nullptr, 1},
        {"<#!HasChild>Parent", nullptr, 1},
        {"<!#HasChild>Parent", "<#!HasChild>Parent", 1},
        {"<i=47>3:X", "<HasComponent>3:X", 1},
        {"<ns=2;i=5000>Custom", "<ns=2;i=5000>Custom", 1},
        {"/A&/B&.C&&D", nullptr, 1},
        {"/2:Plant<HasComponent>", nullptr, 2},
        {"<s=%2c>X", nullptr, 1},
    };
    for (const Case &c : cases) {
        UA_RelativePath rp;
        ASSERT_EQ(UA_RelativePath_parse(&rp, str(c.input)), UA_STATUSCODE_GOOD) << c.input;
        EXPECT_EQ(rp.elementsSize, c.steps) << c.input;
        EXPECT_EQ(printPath(rp), c.printed ? c.printed : c.input);
        UA_RelativePath_clear(&rp);
    }
    UA_RelativePath rp;
    ASSERT_EQ(UA_RelativePath_parse(&rp, str("<#!HasChild>2:Parent")), UA_STATUSCODE_GOOD);
    // The "!" makes the reference inverse and the "#" leaves subtypes out. The name HasChild is
    // resolved to its numeric id 34, and the prefix "2:" belongs to the target name alone.
    EXPECT_TRUE(rp.elements[0].isInverse);
    EXPECT_FALSE(rp.elements[0].includeSubtypes);
    EXPECT_EQ(rp.elements[0].referenceTypeId.identifier.numeric, 34u);
    EXPECT_EQ(rp.elements[0].targetName.namespaceIndex, 2);
    UA_RelativePath_clear(&rp);
    ASSERT_EQ(UA_RelativePath_parse(&rp, str("/A&/B")), UA_STATUSCODE_GOOD);
    // The escape character is gone from the parsed name; printing has to add it again.
    EXPECT_EQ(text(rp.elements[0].targetName.name), "A/B");
    UA_RelativePath_clear(&rp);

    // In turn: no separator at the start, an unknown reference name, a missing ">", a namespace
    // index above the 16-bit limit of 65535, and an escape with nothing after it.
    for (const char *bad : {"2:Plant", "/A/<Nope>B", "<HasComponent", "/70000:A", "/A&"}) {
        EXPECT_EQ(UA_RelativePath_parse(&rp, str(bad)), UA_STATUSCODE_BADDECODINGERROR) << bad;
        // A failed parse leaves no elements behind, so rp can be reused in the next round without
        // a clear.
        EXPECT_EQ(rp.elementsSize, 0u);
    }
}

TEST(Grammar, AttributeOperandForms) {
    struct Case {
        const char *input;
        const char *printed;
    };
    // Parts equal to the defaults are dropped in print: the node i=85, the attribute Value and an
    // empty range "[]". Special characters are written here as "%" with two hexadecimal digits,
    // unlike the "&" of relative paths.
    const Case cases[] = {
        {"", ""},
        {"/2:Boiler/2:Pipe", "/2:Boiler/2:Pipe"},
        {"ns=2;s=Line1/2:Pump", "ns=2;s=Line1/2:Pump"},
        {"i=85/Server", "/Server"},
        {"/2:Boiler#Value", "/2:Boiler"},
        {"/2:Boiler#DisplayName", "/2:Boiler#DisplayName"},
        {"/2:Boiler[0:3]", "/2:Boiler[0:3]"},
        {"/2:Boiler[]", "/2:Boiler"},
        {"<HasComponent>2:A<#!Organizes>B", "<HasComponent>2:A<#!Organizes>B"},
        {"/a%20b%2fc.d!e", "/a%20b%2fc.d!e"},
        {"ns=3;s=with%20space#NodeId", "ns=3;s=with%20space#NodeId"},
        {"ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63/X", "ns=1;g=72962b91-fa75-4ae6-8d28-b404dc7daf63/X"},
    };
    for (const Case &c : cases) {
        UA_AttributeOperand ao;
        ASSERT_EQ(UA_AttributeOperand_parse(&ao, str(c.input)), UA_STATUSCODE_GOOD) << c.input;
        UA_String out = UA_STRING_NULL;
        ASSERT_EQ(UA_AttributeOperand_print(&ao, &out), UA_STATUSCODE_GOOD);
        EXPECT_EQ(text(out), c.printed) << c.input;
        // The print parses back to an equal operand.
        UA_AttributeOperand again;
        ASSERT_EQ(UA_AttributeOperand_parse(&again, out), UA_STATUSCODE_GOOD) << text(out);
        // The operands are compared and not the texts, since the text may get shorter.
        // "/2:Boiler#Value" prints as "/2:Boiler", which must still parse to the same attribute.
        EXPECT_TRUE(UA_equal(&ao, &again, &UA_TYPES[UA_TYPES_ATTRIBUTEOPERAND])) << c.input;
        UA_AttributeOperand_clear(&again);
        UA_String_clear(&out);
        UA_AttributeOperand_clear(&ao);
    }
    UA_AttributeOperand ao;
    // Empty input is valid and shows the defaults: starting node 85 and attribute 13, which is
    // Value.
    ASSERT_EQ(UA_AttributeOperand_parse(&ao, str("")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(ao.nodeId.identifier.numeric, 85u);
    EXPECT_EQ(ao.attributeId, 13u);
    UA_AttributeOperand_clear(&ao);
    ASSERT_EQ(UA_AttributeOperand_parse(&ao, str("/2:Boiler/2:Pipe")), UA_STATUSCODE_GOOD);
    // A plain "/" stands for reference type 33 (HierarchicalReferences), followed forward and with
    // its subtypes.
    EXPECT_EQ(ao.browsePath.elements[1].referenceTypeId.identifier.numeric, 33u);
    EXPECT_TRUE(ao.browsePath.elements[1].includeSubtypes);
    EXPECT_FALSE(ao.browsePath.elements[1].isInverse);
    UA_AttributeOperand_clear(&ao);

    // The leading "." is refused here although relative paths accept it. The others fail on a
    // missing separator, an unknown attribute name, an open bracket, a cut-off "%" escape, a raw
    // space, an empty name, and text that is no node id.
    for (const char *bad : {"2:Boiler", ".2:Boiler", "/2:Boiler#Colour", "/2:Boiler[0", "/a%2", "/a b", "/", "x=1"}) {
        EXPECT_EQ(UA_AttributeOperand_parse(&ao, str(bad)), UA_STATUSCODE_BADDECODINGERROR) << bad;
        EXPECT_EQ(ao.browsePath.elementsSize, 0u);
    }
}

TEST(Grammar, SimpleAttributeOperandForms) {
    UA_SimpleAttributeOperand sao;
    ASSERT_EQ(UA_SimpleAttributeOperand_parse(&sao, str("/Severity")), UA_STATUSCODE_GOOD);
    // No type is named in the text, so the default 2041 (BaseEventType) is filled in.
    EXPECT_EQ(sao.typeDefinitionId.identifier.numeric, 2041u);
    ASSERT_EQ(sao.browsePathSize, 1u);
    EXPECT_EQ(text(sao.browsePath[0].name), "Severity");
    EXPECT_EQ(sao.attributeId, 13u);
    UA_SimpleAttributeOperand_clear(&sao);

    // Uses all four parts in their fixed order: type, browse path, attribute and index range.
    // "Sub" has no prefix, so it is in namespace 0 and prints without one again.
    ASSERT_EQ(UA_SimpleAttributeOperand_parse(&sao, str("ns=2;i=5000/2:Level/Sub#NodeId[1:2]")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sao.typeDefinitionId.namespaceIndex, 2);
    EXPECT_EQ(sao.browsePathSize, 2u);
    EXPECT_EQ(sao.attributeId, 1u);
    EXPECT_EQ(text(sao.indexRange), "1:2");
    UA_String out = UA_STRING_NULL;
    ASSERT_EQ(UA_SimpleAttributeOperand_print(&sao, &out), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(out), "ns=2;i=5000/2:Level/Sub#NodeId[1:2]");
    UA_String_clear(&out);
    UA_SimpleAttributeOperand_clear(&sao);

    // An attribute without any path is allowed and leaves the browse path empty.
    ASSERT_EQ(UA_SimpleAttributeOperand_parse(&sao, str("#Value")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sao.browsePathSize, 0u);
    UA_SimpleAttributeOperand_clear(&sao);
    // The path of this operand is a plain list of qualified names with no place for a reference
    // type, so the "<...>" form has to fail.
    EXPECT_EQ(UA_SimpleAttributeOperand_parse(&sao, str("<HasComponent>A")), UA_STATUSCODE_BADDECODINGERROR);
}

// ---- the query language -------------------------------------------------------------------------

struct Parsed {
    UA_StatusCode status;
    std::string error;
    UA_EventFilter filter;
};

Parsed parse(const std::string &query) {
    Parsed p;
    UA_String error = UA_STRING_NULL;
    // The parser writes its message through this pointer. The text is copied into p.error and the
    // original freed, so callers have nothing to release but the filter.
    UA_EventFilterParserOptions opts = {&error};
    p.status = UA_EventFilter_parse(&p.filter, str(query), &opts);
    p.error = text(error);
    UA_String_clear(&error);
    return p;
}

// Builds a reference to another element of the where clause by its index.
// UA_ExtensionObject_setValue takes over e, so clearing the extension object later frees it too.
UA_ExtensionObject element(UA_UInt32 index) {
    auto *e = UA_ElementOperand_new();
    e->index = index;
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValue(&eo, e, &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);
    return eo;
}
// Runs the path through the operand parser that has its own test above, so the expected fields get
// the same defaults as parsed ones. The result owns f.
UA_ExtensionObject field(const char *path) {
    auto *f = UA_SimpleAttributeOperand_new();
    EXPECT_EQ(UA_SimpleAttributeOperand_parse(f, UA_STRING(const_cast<char *>(path))), UA_STATUSCODE_GOOD);
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValue(&eo, f, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    return eo;
}
// The value is deep-copied, so v may hold borrowed strings. T and typeIndex must describe the same
// type; the compiler cannot check this, and a mismatch would make the copy read the wrong layout.
template <class T> UA_ExtensionObject literal(T v, size_t typeIndex) {
    auto *l = UA_LiteralOperand_new();
    UA_Variant_setScalarCopy(&l->value, &v, &UA_TYPES[typeIndex]);
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValue(&eo, l, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    return eo;
}

// One element of the where clause: an operator and its operands in order. The vector does not free
// what the operands point to.
struct El {
    UA_FilterOperator op;
    std::vector<UA_ExtensionObject> operands;
};

// A where clause built by hand; the operands are taken over.
UA_ContentFilter filterOf(std::vector<El> els) {
    UA_ContentFilter cf;
    UA_ContentFilter_init(&cf);
    cf.elements = static_cast<UA_ContentFilterElement *>(UA_Array_new(els.size(), &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]));
    cf.elementsSize = els.size();
    for (size_t i = 0; i < els.size(); ++i) {
        cf.elements[i].filterOperator = els[i].op;
        cf.elements[i].filterOperands = static_cast<UA_ExtensionObject *>(
            UA_Array_new(els[i].operands.size(), &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
        cf.elements[i].filterOperandsSize = els[i].operands.size();
        // Each operand is assigned as a shallow copy, which moves ownership into cf. The vectors
        // then release only their own storage, so the operands must not be used or cleared
        // anywhere else.
        for (size_t k = 0; k < els[i].operands.size(); ++k)
            cf.elements[i].filterOperands[k] = els[i].operands[k];
    }
    return cf;
}

// The query writer's forms, with the where clause each must give (element numbering included).
TEST(Grammar, WhereFormsOfTheQueryWriterParseToTheirFilters) {
    struct Case {
        std::string where;
        UA_ContentFilter expected;
    };
    // Type number 5 in the JSON pairs with the UInt16 literals of the expected filters. The types
    // must match exactly, as a 500 of another integer type would compare unequal.
    const std::string sev = "{\"UaType\":5,\"Value\":500}";
    std::vector<Case> cases;
    cases.push_back({"(/Severity EQUALS " + sev + ")",
                     filterOf({{UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal<UA_UInt16>(500, UA_TYPES_UINT16)}}})});
    // The outermost operator becomes element 0 and refers to its two sides as elements 1 and 2,
    // left before right.
    cases.push_back({"((/Severity GREATERTHANOREQUAL " + sev + ") AND (/Message LIKE {\"UaType\":21,\"Value\":{\"Text\":\"x%\"}}))",
                     [] {
                         UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>("x%"));
                         // The JSON gives a text but no locale, so the parsed locale is null. An
                         // empty one would not compare equal to it.
                         lt.locale = UA_STRING_NULL;
                         return filterOf({{UA_FILTEROPERATOR_AND, {element(1), element(2)}},
                                          {UA_FILTEROPERATOR_GREATERTHANOREQUAL,
                                           {field("/Severity"), literal<UA_UInt16>(500, UA_TYPES_UINT16)}},
                                          {UA_FILTEROPERATOR_LIKE, {field("/Message"), literal(lt, UA_TYPES_LOCALIZEDTEXT)}}});
                     }()});
    // The bracketed bounds are not kept as a list: the element gets three operands, namely the
    // field, 1 and 9.
    cases.push_back({"(/Severity BETWEEN [{\"UaType\":5,\"Value\":1}, {\"UaType\":5,\"Value\":9}])",
                     filterOf({{UA_FILTEROPERATOR_BETWEEN,
                                {field("/Severity"), literal<UA_UInt16>(1, UA_TYPES_UINT16), literal<UA_UInt16>(9, UA_TYPES_UINT16)}}})});
    cases.push_back({"(/Severity INLIST [{\"UaType\":5,\"Value\":1}, {\"UaType\":5,\"Value\":2}, {\"UaType\":5,\"Value\":3}])",
                     filterOf({{UA_FILTEROPERATOR_INLIST,
                                {field("/Severity"), literal<UA_UInt16>(1, UA_TYPES_UINT16), literal<UA_UInt16>(2, UA_TYPES_UINT16),
                                 literal<UA_UInt16>(3, UA_TYPES_UINT16)}}})});
    cases.push_back({"(NOT (/Severity EQUALS " + sev + "))",
                     filterOf({{UA_FILTEROPERATOR_NOT, {element(1)}},
                               {UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal<UA_UInt16>(500, UA_TYPES_UINT16)}}})});
    cases.push_back({"(OFTYPE {\"UaType\":17,\"Value\":\"ns=2;i=5000\"})",
                     filterOf({{UA_FILTEROPERATOR_OFTYPE, {literal(UA_NODEID_NUMERIC(2, 5000), UA_TYPES_NODEID)}}})});
    cases.push_back({"(ISNULL /SourceNode#NodeId)", filterOf({{UA_FILTEROPERATOR_ISNULL, {field("/SourceNode#NodeId")}}})});
    // An operation used as an operand gets an element of its own. The outer EQUALS is element 0
    // and points at the BITWISEAND as element 1, while the literal stays in place.
    cases.push_back({"((/Severity BITWISEAND {\"UaType\":5,\"Value\":4}) EQUALS {\"UaType\":5,\"Value\":4})",
                     filterOf({{UA_FILTEROPERATOR_EQUALS, {element(1), literal<UA_UInt16>(4, UA_TYPES_UINT16)}},
                               {UA_FILTEROPERATOR_BITWISEAND, {field("/Severity"), literal<UA_UInt16>(4, UA_TYPES_UINT16)}}})});
    // "%2e" decodes to a dot inside the name, so the field is "Level.X" in namespace 2 and not two
    // path steps.
    cases.push_back({"(i=2782/2:Level%2eX CAST {\"UaType\":17,\"Value\":\"i=11\"})",
                     filterOf({{UA_FILTEROPERATOR_CAST, {field("i=2782/2:Level.X"), literal(UA_NODEID_NUMERIC(0, 11), UA_TYPES_NODEID)}}})});
    // The reference form of shared subexpressions.
    cases.push_back({"$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /X)",
                     filterOf({{UA_FILTEROPERATOR_AND, {element(1), element(2)}},
                               {UA_FILTEROPERATOR_NOT, {element(2)}},
                               {UA_FILTEROPERATOR_ISNULL, {field("/X")}}})});
    // Unparenthesised infix chains to the left; keywords in any case.
    cases.push_back({"/A equals /B or /C EQUALS /D",
                     filterOf({{UA_FILTEROPERATOR_EQUALS, {element(1), field("/D")}},
                               {UA_FILTEROPERATOR_OR, {element(2), field("/C")}},
                               {UA_FILTEROPERATOR_EQUALS, {field("/A"), field("/B")}}})});

    for (Case &c : cases) {
        Parsed p = parse("SELECT /EventId WHERE " + c.where);
        ASSERT_EQ(p.status, UA_STATUSCODE_GOOD) << c.where << ": " << p.error;
        ASSERT_EQ(p.filter.selectClausesSize, 1u);
        // Element order, operand order and literal types all count in this comparison, so a filter
        // with the same meaning but other numbering would fail.
        EXPECT_TRUE(UA_equal(&p.filter.whereClause, &c.expected, &UA_TYPES[UA_TYPES_CONTENTFILTER])) << c.where;
        UA_EventFilter_clear(&p.filter);
        UA_ContentFilter_clear(&c.expected);
    }
}

TEST(Grammar, SelectListsAndUnreferencedDefinitions) {
    Parsed p = parse("SELECT /EventId, /Severity, ns=2;i=9/2:X#DisplayName");
    ASSERT_EQ(p.status, UA_STATUSCODE_GOOD) << p.error;
    EXPECT_EQ(p.filter.selectClausesSize, 3u);
    EXPECT_EQ(p.filter.whereClause.elementsSize, 0u);
    // Select clauses keep the order of the query; the third one asks for DisplayName, which is
    // attribute 4.
    EXPECT_EQ(p.filter.selectClauses[2].attributeId, 4u);
    UA_EventFilter_clear(&p.filter);

    // Every definition is kept, and references always point to later elements.
    p = parse("SELECT /A WHERE $a FOR $unused := (ISNULL /Z), $a := ($b OR $c), $c := (NOT $b), $b := (ISNULL /Y)");
    ASSERT_EQ(p.status, UA_STATUSCODE_GOOD) << p.error;
    const UA_ContentFilter &cf = p.filter.whereClause;
    // Four definitions give four elements: $unused is kept, and $b is stored once although both $a
    // and $c use it.
    ASSERT_EQ(cf.elementsSize, 4u);
    // The condition after WHERE has to be element 0, even though $a is only the second definition
    // in the text.
    EXPECT_EQ(cf.elements[0].filterOperator, UA_FILTEROPERATOR_OR);
    for (size_t i = 0; i < cf.elementsSize; ++i)
        for (size_t k = 0; k < cf.elements[i].filterOperandsSize; ++k) {
            const UA_ExtensionObject &o = cf.elements[i].filterOperands[k];
            if (o.content.decoded.type == &UA_TYPES[UA_TYPES_ELEMENTOPERAND]) {
                // A larger index rules out self-references and cycles, and the check below rules
                // out indexes past the end. Since $c uses $b, $b must come after $c whatever the
                // order of the definitions.
                EXPECT_GT(static_cast<UA_ElementOperand *>(o.content.decoded.data)->index, i);
                EXPECT_LT(static_cast<UA_ElementOperand *>(o.content.decoded.data)->index, cf.elementsSize);
            }
        }
    UA_EventFilter_clear(&p.filter);
}

TEST(Grammar, MalformedQueriesNameThePosition) {
    struct Case {
        std::string query;
        std::string error;
    };
    // Positions count characters from 0. "SELECT" has six, so the missing field is reported at 6,
    // while the misspelt "WHER" is reported at 10, where the word starts.
    const Case cases[] = {
        {"", "position 0: expected SELECT"},
        {"SELECT", "position 6: expected an event field"},
        {"SELECT /A,", "position 10: expected an event field"},
        {"SELECT /A WHER", "position 10: expected ',', WHERE or the end"},
        {"SELECT /A WHERE (/B EQUALS", "position 26: expected an operand"},
        {"SELECT /A WHERE (/B EQUALS /C", "position 29: expected ')'"},
        {"SELECT /A WHERE (/B EQUALS {\"UaType\":99})", "position 27: the JSON literal is no Variant"},
        {"SELECT /A WHERE (/B EQUALS {\"UaType\":", "position 27: malformed JSON literal"},
        {"SELECT /A WHERE (/B INLIST [/C /D])", "position 31: expected ',' or ']'"},
        {"SELECT /A WHERE /B", "position 16: expected a condition (an operator with its operands)"},
        {"SELECT /A WHERE $x", "position 16: undefined reference"},
        {"SELECT /A WHERE $x FOR $x := $y, $y := $x", "position 16: cyclic reference"},
        {"SELECT /A WHERE $x FOR $x := (NOT $y), $y := (NOT $x)", "cyclic reference"},
        {"SELECT /A WHERE (ISNULL /B) )", "position 28: unexpected text"},
        {"SELECT /A WHERE (/B EQUALS NOT /C)", "position 27: expected an operand"},
        {"SELECT /A WHERE (/B <X> /C)", "position 21: expected an operand"},
        {"SELECT /A WHERE (ISNULL /B%zz)", "position 26: expected two hexadecimal digits after '%'"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.query);
        EXPECT_EQ(p.status, UA_STATUSCODE_BADDECODINGERROR) << c.query;
        // Searches for the text inside the message, so a row may leave out the position, as the
        // cycle through two NOT operators does.
        EXPECT_NE(p.error.find(c.error), std::string::npos) << c.query << " -> " << p.error;
        // A failed parse must return an empty filter, which is why these cases need no clear.
        EXPECT_EQ(p.filter.selectClausesSize, 0u);
        EXPECT_EQ(p.filter.whereClause.elementsSize, 0u);
    }
    // Bounds: nesting and element counts.
    std::string deep = "SELECT /A WHERE ";
    // The 200 parentheses are never closed. Without a depth limit the parser would reach the end
    // and report a decoding error, so the out-of-range status shows that the limit was hit first.
    for (int i = 0; i < 200; ++i)
        deep += "(NOT ";
    deep += "(ISNULL /B)";
    Parsed p = parse(deep);
    EXPECT_EQ(p.status, UA_STATUSCODE_BADOUTOFRANGE) << p.error;
    std::string wide = "SELECT /A WHERE (ISNULL /B)";
    // The text is well formed, so only its size can be refused. With the first ISNULL the query
    // holds UA_EVENTFILTER_MAXELEMENTS + 2 of them, and each OR needs an element as well.
    for (int i = 0; i < UA_EVENTFILTER_MAXELEMENTS + 1; ++i)
        wide += " OR (ISNULL /B)";
    p = parse(wide);
    EXPECT_EQ(p.status, UA_STATUSCODE_BADOUTOFRANGE) << p.error;
}

} // namespace
