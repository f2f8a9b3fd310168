// Where-clause operators and validation, event-filter results, data-change filters and the
// monitored-item queue.
#include <gtest/gtest.h>

#include "server/subscriptions/filter.hpp"

#include <ua/nodeids.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ua::subscriptions;

namespace {

// Operands built for a test filter; the filter owns them once added.
struct Operand {
    // A bare handle without a destructor. Copies share the same content, so exactly one holder may
    // clear it: the filter it is added to, or the test itself.
    UA_ExtensionObject eo;
};

// Copies the value into a new literal operand, so callers may pass the address of a local.
// typeIndex must match the type that value points to.
Operand lit(const void *value, int typeIndex) {
    auto *op = UA_LiteralOperand_new();
    UA_Variant_setScalarCopy(&op->value, value, &UA_TYPES[typeIndex]);
    Operand o;
    // Hands op over without a copy; from here on, clearing the extension object frees it.
    UA_ExtensionObject_setValue(&o.eo, op, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    return o;
}
Operand i32(UA_Int32 x) { return lit(&x, UA_TYPES_INT32); }
Operand dbl(double x) { return lit(&x, UA_TYPES_DOUBLE); }
Operand str(const char *s) {
    // UA_STRING only wraps the characters; the lasting copy is made by lit.
    UA_String v = UA_STRING(const_cast<char *>(s));
    return lit(&v, UA_TYPES_STRING);
}
Operand nodeId(UA_UInt32 id) {
    UA_NodeId v = UA_NODEID_NUMERIC(0, id);
    return lit(&v, UA_TYPES_NODEID);
}
// Builds an operand for an event field: a browse path of one name, starting at BaseEventType, with
// the Value attribute.
Operand field(const char *name) {
    auto *op = UA_SimpleAttributeOperand_new();
    op->typeDefinitionId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    UA_QualifiedName qn = UA_QUALIFIEDNAME(0, const_cast<char *>(name));
    // Makes a deep copy, because the name in qn points to the caller's characters, which the
    // operand must not own.
    UA_Array_appendCopy(reinterpret_cast<void **>(&op->browsePath), &op->browsePathSize, &qn,
                        &UA_TYPES[UA_TYPES_QUALIFIEDNAME]);
    op->attributeId = UA_ATTRIBUTEID_VALUE;
    Operand o;
    UA_ExtensionObject_setValue(&o.eo, op, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    return o;
}
// Refers to another element of the same filter by position, counted from 0 in the order of the add
// calls.
Operand elem(UA_UInt32 index) {
    auto *op = UA_ElementOperand_new();
    op->index = index;
    Operand o;
    UA_ExtensionObject_setValue(&o.eo, op, &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);
    return o;
}

struct Filter {
    UA_ContentFilter f;
    Filter() { UA_ContentFilter_init(&f); }
    ~Filter() { UA_ContentFilter_clear(&f); }
    // Returns the filter so that calls can be chained; the position in the chain is the index used
    // by elem.
    Filter &add(UA_FilterOperator op, std::vector<Operand> operands) {
        UA_ContentFilterElement e;
        UA_ContentFilterElement_init(&e);
        e.filterOperator = op;
        // UA_Array_append moves the content into the array instead of copying it, so the operands
        // must not be cleared here.
        for (auto &o : operands)
            UA_Array_append(reinterpret_cast<void **>(&e.filterOperands), &e.filterOperandsSize, &o.eo,
                            &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
        // The element moves as well, together with its operands. The destructor of Filter then
        // frees the whole tree.
        UA_Array_append(reinterpret_cast<void **>(&f.elements), &f.elementsSize, &e,
                        &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]);
        return *this;
    }
};

// An event with a few fields and a type that derives from BaseEventType.
class Event : public OperandResolver {
public:
    // The values are chosen against the cases below: Severity 500 for equality and limits, Message
    // for patterns, Flags 0x6 (binary 110) for the bit operators and Level 42.5 for a comparison
    // next to 42.
    Event() {
        set("Severity", UA_UInt16(500), UA_TYPES_UINT16);
        UA_LocalizedText msg = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("Pump7 tripped"));
        set("Message", msg, UA_TYPES_LOCALIZEDTEXT);
        set("Flags", UA_UInt32(0x6), UA_TYPES_UINT32);
        set("Level", 42.5, UA_TYPES_DOUBLE);
    }
    // The map holds raw variants, which do not free themselves; set made a deep copy for each of
    // them.
    ~Event() override {
        for (auto &[k, v] : fields)
            UA_Variant_clear(&v);
    }
    template <typename V>
    void set(const std::string &name, V value, int type) {
        // The value is read through an untyped pointer, so the type index must describe exactly
        // the type V.
        UA_Variant v;
        UA_Variant_setScalarCopy(&v, &value, &UA_TYPES[type]);
        fields[name] = v;
    }
    UA_StatusCode resolve(const UA_SimpleAttributeOperand &op, UA_Variant &out) override {
        UA_Variant_init(&out);
        // A path with more than one name, like an unknown field below, gives GOOD with an empty
        // variant. The evaluation sees that as null, not as an error.
        if (op.browsePathSize != 1)
            return UA_STATUSCODE_GOOD;
        // UA strings carry a length and no terminating zero, so both parts are passed on.
        std::string name(reinterpret_cast<char *>(op.browsePath[0].name.data), op.browsePath[0].name.length);
        auto it = fields.find(name);
        return it == fields.end() ? UA_STATUSCODE_GOOD : UA_Variant_copy(&it->second, &out);
    }
    // Plays the part of the type hierarchy: the event is a SystemEventType, and its supertype
    // BaseEventType matches too. Other ids, such as AuditEventType, do not.
    bool isOfType(const UA_NodeId &typeId) override {
        return typeId.namespaceIndex == 0 && (typeId.identifier.numeric == UA_NS0ID_BASEEVENTTYPE ||
                                              typeId.identifier.numeric == UA_NS0ID_SYSTEMEVENTTYPE);
    }
    std::map<std::string, UA_Variant> fields;
};

Tri eval(Filter &f) {
    Event e;
    return evaluateContentFilter(f.f, e);
}

TEST(WhereClause, EveryOperator) {
    struct Case {
        const char *name;
        // A function rather than a finished Filter, because a copied Filter would share its arrays
        // with the original and both destructors would free them.
        std::function<void(Filter &)> build;
        Tri expected;
    };
    const UA_UInt32 systemEvent = UA_NS0ID_SYSTEMEVENTTYPE, auditEvent = UA_NS0ID_AUDITEVENTTYPE;
    // The result of a filter is that of element 0; later elements count only where an elem operand
    // leads to them. Between includes its limits: Severity 500 lies within 100 to 500.
    std::vector<Case> cases = {
        {"Equals across numeric types", [](Filter &f) { f.add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), i32(500)}); }, Tri::True},
        {"Equals a numeric string", [](Filter &f) { f.add(UA_FILTEROPERATOR_EQUALS, {str("500"), field("Severity")}); }, Tri::True},
        {"Equals no conversion", [](Filter &f) { f.add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), str("high")}); }, Tri::False},
        {"Equals a missing field is null", [](Filter &f) { f.add(UA_FILTEROPERATOR_EQUALS, {field("Nope"), i32(1)}); }, Tri::Null},
        {"IsNull missing", [](Filter &f) { f.add(UA_FILTEROPERATOR_ISNULL, {field("Nope")}); }, Tri::True},
        {"IsNull present", [](Filter &f) { f.add(UA_FILTEROPERATOR_ISNULL, {field("Severity")}); }, Tri::False},
        {"GreaterThan", [](Filter &f) { f.add(UA_FILTEROPERATOR_GREATERTHAN, {field("Level"), dbl(42)}); }, Tri::True},
        {"LessThan", [](Filter &f) { f.add(UA_FILTEROPERATOR_LESSTHAN, {field("Level"), i32(42)}); }, Tri::False},
        {"GreaterThanOrEqual", [](Filter &f) { f.add(UA_FILTEROPERATOR_GREATERTHANOREQUAL, {field("Severity"), i32(500)}); }, Tri::True},
        {"LessThanOrEqual", [](Filter &f) { f.add(UA_FILTEROPERATOR_LESSTHANOREQUAL, {field("Severity"), i32(499)}); }, Tri::False},
        {"Like on localized text", [](Filter &f) { f.add(UA_FILTEROPERATOR_LIKE, {field("Message"), str("Pump_ trip%")}); }, Tri::True},
        {"Like no match", [](Filter &f) { f.add(UA_FILTEROPERATOR_LIKE, {field("Message"), str("Valve%")}); }, Tri::False},
        {"Not", [](Filter &f) { f.add(UA_FILTEROPERATOR_NOT, {elem(1)}).add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), i32(1)}); }, Tri::True},
        {"Not null stays null", [](Filter &f) { f.add(UA_FILTEROPERATOR_NOT, {elem(1)}).add(UA_FILTEROPERATOR_EQUALS, {field("Nope"), i32(1)}); }, Tri::Null},
        {"Between", [](Filter &f) { f.add(UA_FILTEROPERATOR_BETWEEN, {field("Severity"), i32(100), i32(500)}); }, Tri::True},
        {"Between outside", [](Filter &f) { f.add(UA_FILTEROPERATOR_BETWEEN, {field("Level"), i32(0), i32(40)}); }, Tri::False},
        {"InList", [](Filter &f) { f.add(UA_FILTEROPERATOR_INLIST, {field("Severity"), i32(1), i32(500), i32(7)}); }, Tri::True},
        {"InList miss", [](Filter &f) { f.add(UA_FILTEROPERATOR_INLIST, {field("Severity"), i32(1), i32(2)}); }, Tri::False},
        {"And false beats null",
         [](Filter &f) {
             // Element 1 is null because the field is missing, and element 2 is false because 500
             // is not 1. One false operand settles an And, whatever the unknown one might be.
             f.add(UA_FILTEROPERATOR_AND, {elem(1), elem(2)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Nope"), i32(1)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), i32(1)});
         },
         Tri::False},
        {"And true with null is null",
         [](Filter &f) {
             // Here element 2 is true, so the result hangs on the unknown operand and stays null.
             f.add(UA_FILTEROPERATOR_AND, {elem(1), elem(2)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Nope"), i32(1)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), i32(500)});
         },
         Tri::Null},
        {"Or true beats null",
         [](Filter &f) {
             // The mirror image of And: one true operand settles an Or in spite of the null.
             f.add(UA_FILTEROPERATOR_OR, {elem(1), elem(2)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Nope"), i32(1)})
                 .add(UA_FILTEROPERATOR_EQUALS, {field("Severity"), i32(500)});
         },
         Tri::True},
        {"Cast string to Int32",
         [](Filter &f) {
             // Element 1 turns the text "42" into the Int32 42, which element 0 then compares.
             f.add(UA_FILTEROPERATOR_EQUALS, {elem(1), i32(42)})
                 .add(UA_FILTEROPERATOR_CAST, {str("42"), nodeId(UA_NS0ID_INT32)});
         },
         Tri::True},
        {"OfType subtype", [=](Filter &f) { f.add(UA_FILTEROPERATOR_OFTYPE, {nodeId(systemEvent)}); }, Tri::True},
        {"OfType other", [=](Filter &f) { f.add(UA_FILTEROPERATOR_OFTYPE, {nodeId(auditEvent)}); }, Tri::False},
        {"BitwiseAnd",
         [](Filter &f) {
             UA_UInt32 four = 4;
             // 0x6 & 4 is binary 110 & 100, which gives 4.
             f.add(UA_FILTEROPERATOR_EQUALS, {elem(1), i32(4)})
                 .add(UA_FILTEROPERATOR_BITWISEAND, {field("Flags"), lit(&four, UA_TYPES_UINT32)});
         },
         Tri::True},
        {"BitwiseOr",
         [](Filter &f) {
             UA_UInt32 one = 1;
             // 0x6 | 1 is binary 110 | 001, which gives 7.
             f.add(UA_FILTEROPERATOR_EQUALS, {elem(1), i32(7)})
                 .add(UA_FILTEROPERATOR_BITWISEOR, {field("Flags"), lit(&one, UA_TYPES_UINT32)});
         },
         Tri::True},
    };
    for (auto &c : cases) {
        Filter f;
        c.build(f);
        UA_ContentFilterResult r;
        // The filter must pass validation as well, so that the result below comes from a
        // well-formed filter. The case name tells which entry failed, since the loop goes on after
        // a failure.
        EXPECT_EQ(validateContentFilter(f.f, nullptr, r), UA_STATUSCODE_GOOD) << c.name;
        UA_ContentFilterResult_clear(&r);
        EXPECT_EQ(eval(f), c.expected) << c.name;
    }
    Filter empty;
    Event e;
    // A where clause without elements lets the event through.
    EXPECT_TRUE(whereHolds(empty.f, e));
}

TEST(WhereClause, ValidationMarksTheBadElementsAndOperands) {
    Filter f;
    f.add(UA_FILTEROPERATOR_AND, {elem(1), elem(2)})             // 0: fine
        .add(UA_FILTEROPERATOR_EQUALS, {field("Severity")})      // 1: one operand missing
        .add(UA_FILTEROPERATOR_OR, {elem(1), elem(4)})           // 2: refers backwards, and past the end
        .add(UA_FILTEROPERATOR_INVIEW, {nodeId(85)})             // 3: not supported
        .add(static_cast<UA_FilterOperator>(99), {})             // 4: no such operator
        .add(UA_FILTEROPERATOR_OFTYPE, {i32(5)});                // 5: not a type id
    UA_ContentFilterResult r;
    ASSERT_EQ(validateContentFilter(f.f, nullptr, r), UA_STATUSCODE_BADEVENTFILTERINVALID);
    // Once something is wrong, the result has an entry for each element, including the good ones,
    // so that positions match the filter.
    ASSERT_EQ(r.elementResultsSize, 6u);
    // Elements 1 and 2 are faulty, but that is not passed up: the references of element 0 are
    // valid in themselves.
    EXPECT_EQ(r.elementResults[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.elementResults[1].statusCode, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH);
    EXPECT_EQ(r.elementResults[2].statusCode, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    ASSERT_EQ(r.elementResults[2].operandStatusCodesSize, 2u);
    // Element 2 may refer only to later elements. Index 1 points backwards, which could otherwise
    // lead to a cycle.
    EXPECT_EQ(r.elementResults[2].operandStatusCodes[0], UA_STATUSCODE_BADFILTEROPERANDINVALID);
    // Index 4 is greater than 2 and below the size of 6, so the reference is accepted, although
    // element 4 has a fault of its own.
    EXPECT_EQ(r.elementResults[2].operandStatusCodes[1], UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.elementResults[3].statusCode, UA_STATUSCODE_BADFILTEROPERATORUNSUPPORTED);
    EXPECT_EQ(r.elementResults[4].statusCode, UA_STATUSCODE_BADFILTEROPERATORINVALID);
    // The literal holds an Int32 and OfType needs a NodeId, so the operand is refused for its
    // type, not for its value.
    EXPECT_EQ(r.elementResults[5].statusCode, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    UA_ContentFilterResult_clear(&r);
}

TEST(EventFilter, ResultListsOnlyWhatIsWrong) {
    UA_EventFilter ef;
    UA_EventFilter_init(&ef);
    Operand sev = field("Severity"), bad = field("Message");
    // Both pointers look into sev and bad, which keep the ownership; the filter below receives
    // copies.
    UA_SimpleAttributeOperand *good = static_cast<UA_SimpleAttributeOperand *>(sev.eo.content.decoded.data);
    UA_SimpleAttributeOperand *wrong = static_cast<UA_SimpleAttributeOperand *>(bad.eo.content.decoded.data);
    // 0 is not a valid attribute id, so this clause is wrong while its path stays correct.
    wrong->attributeId = 0;
    UA_Array_appendCopy(reinterpret_cast<void **>(&ef.selectClauses), &ef.selectClausesSize, good,
                        &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);

    UA_EventFilterResult r;
    EXPECT_EQ(validateEventFilter(ef, nullptr, r), UA_STATUSCODE_GOOD);
    // With nothing to report, the result lists stay empty instead of being filled with GOOD.
    EXPECT_EQ(r.selectClauseResultsSize, 0u);
    EXPECT_EQ(r.whereClauseResult.elementResultsSize, 0u);
    UA_EventFilterResult_clear(&r);

    UA_Array_appendCopy(reinterpret_cast<void **>(&ef.selectClauses), &ef.selectClausesSize, wrong,
                        &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    EXPECT_EQ(validateEventFilter(ef, nullptr, r), UA_STATUSCODE_GOOD); // one usable select clause
    // A single wrong clause brings the full list, so the index tells the client which clause is
    // meant.
    ASSERT_EQ(r.selectClauseResultsSize, 2u);
    EXPECT_EQ(r.selectClauseResults[0], UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.selectClauseResults[1], UA_STATUSCODE_BADATTRIBUTEIDINVALID);
    UA_EventFilterResult_clear(&r);

    Filter where;
    where.add(UA_FILTEROPERATOR_NOT, {});
    // A plain struct copy: ef and where now point to the same elements.
    ef.whereClause = where.f;
    // Not without its operand makes the whole filter fail, unlike a wrong select clause beside a
    // usable one.
    EXPECT_EQ(validateEventFilter(ef, nullptr, r), UA_STATUSCODE_BADEVENTFILTERINVALID);
    ASSERT_EQ(r.whereClauseResult.elementResultsSize, 1u);
    EXPECT_EQ(r.whereClauseResult.elementResults[0].statusCode, UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH);
    UA_EventFilterResult_clear(&r);
    // Detaches the shared elements, which where will free. Without this, clearing ef would free
    // them a second time.
    UA_ContentFilter_init(&ef.whereClause);

    UA_EventFilter none;
    UA_EventFilter_init(&none);
    // An event filter needs at least one select clause; with none there would be nothing to
    // deliver.
    EXPECT_EQ(validateEventFilter(none, nullptr, r), UA_STATUSCODE_BADEVENTFILTERINVALID);
    UA_EventFilterResult_clear(&r);
    UA_EventFilter_clear(&ef);
    // These two operands were never added to a Filter, so the test has to free them.
    UA_ExtensionObject_clear(&sev.eo);
    UA_ExtensionObject_clear(&bad.eo);
}

TEST(WhereClause, LikePatterns) {
    // In the patterns, % stands for any run of characters, also an empty one, and _ for exactly
    // one. [^0-9] excludes a range, \% (written "\\%" in C++) is a literal percent sign, and a ]
    // directly after [ belongs to the set. The long text without a c makes the matcher try many
    // splits before it can say no.
    struct Case {
        const char *text, *pattern;
        bool match;
    } cases[] = {
        {"Pump7", "Pump%", true},   {"Pump7", "%7", true},        {"Pump7", "P_mp_", true},
        {"Pump7", "P_mp", false},   {"Pump7", "Pump[0-9]", true}, {"PumpX", "Pump[0-9]", false},
        {"PumpX", "Pump[^0-9]", true}, {"100%", "100\\%", true},  {"1000", "100\\%", false},
        {"", "%", true},            {"a", "", false},             {"abcabc", "%b%c", true},
        {"ab]", "ab[]]", true},     {"aXb", "a[XYZ]b", true},     {"aaaaaaaaaaaaaaaaaaaab", "%a%a%a%a%c", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(likeMatch(UA_STRING(const_cast<char *>(c.text)), UA_STRING(const_cast<char *>(c.pattern))), c.match)
            << c.text << " LIKE " << c.pattern;
}

// Builds a value with a deep copy inside, which the caller must clear. The default timestamp is
// the fixed number 1, so two values differ in time only if a test asks for it.
UA_DataValue dv(double x, UA_StatusCode status = UA_STATUSCODE_GOOD, UA_DateTime ts = 1) {
    UA_DataValue v;
    UA_DataValue_init(&v);
    UA_Variant_setScalarCopy(&v.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    v.hasValue = true;
    v.status = status;
    // A good status is left out, as it is the meaning of a missing one.
    v.hasStatus = status != UA_STATUSCODE_GOOD;
    v.sourceTimestamp = ts;
    v.hasSourceTimestamp = true;
    return v;
}

TEST(DataChangeFilter, TriggersAndDeadbands) {
    struct Case {
        const char *name;
        UA_DataChangeTrigger trigger;
        UA_DeadbandType deadband;
        double band;
        double last, now;
        UA_StatusCode nowStatus;
        UA_DateTime nowTs;
        bool reported;
    } cases[] = {
        {"status trigger ignores values", UA_DATACHANGETRIGGER_STATUS, UA_DEADBANDTYPE_NONE, 0, 1, 2, 0, 1, false},
        {"status trigger sees status", UA_DATACHANGETRIGGER_STATUS, UA_DEADBANDTYPE_NONE, 0, 1, 1,
         UA_STATUSCODE_UNCERTAIN, 1, true},
        {"value change", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_NONE, 0, 1, 2, 0, 1, true},
        {"timestamp only, value trigger", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_NONE, 0, 1, 1, 0, 2, false},
        {"timestamp trigger", UA_DATACHANGETRIGGER_STATUSVALUETIMESTAMP, UA_DEADBANDTYPE_NONE, 0, 1, 1, 0, 2, true},
        {"inside absolute deadband", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_ABSOLUTE, 0.5, 10, 10.5, 0, 1, false},
        {"beyond absolute deadband", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_ABSOLUTE, 0.5, 10, 10.6, 0, 1, true},
        {"inside percent deadband (10% of 0..20)", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_PERCENT, 10, 10, 12,
         0, 1, false},
        {"beyond percent deadband", UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_PERCENT, 10, 10, 7.9, 0, 1, true},
    };
    // Used only by the percent cases: 10 % of the span 0 to 20 is a band of 2. The change from 10
    // to 12 is exactly 2 and not reported; from 10 to 7.9 it is 2.1 and reported.
    const std::optional<EuRange> range = EuRange{0, 20};
    for (const Case &c : cases) {
        UA_DataChangeFilter f{c.trigger, static_cast<UA_UInt32>(c.deadband), c.band};
        // The earlier value has status good and timestamp 1, so a case changes status or time only
        // through its own columns.
        UA_DataValue last = dv(c.last), now = dv(c.now, c.nowStatus, c.nowTs);
        EXPECT_EQ(dataChanged(f, range, &last, now), c.reported) << c.name;
        // Without an earlier value there is nothing to compare with, so the first value is
        // reported under each filter.
        EXPECT_TRUE(dataChanged(f, range, nullptr, now)) << c.name;
        UA_DataValue_clear(&last);
        UA_DataValue_clear(&now);
    }
}

TEST(DataChangeFilter, Validation) {
    UA_Variant number, text;
    double x = 1;
    UA_String s = UA_STRING(const_cast<char *>("x"));
    // setScalar only points to the local, without a copy, so neither variant may be cleared.
    UA_Variant_setScalar(&number, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    UA_Variant_setScalar(&text, &s, &UA_TYPES[UA_TYPES_STRING]);
    const std::optional<EuRange> range = EuRange{0, 100}, none;
    auto filter = [](UA_DeadbandType t, double v) {
        return UA_DataChangeFilter{UA_DATACHANGETRIGGER_STATUSVALUE, static_cast<UA_UInt32>(t), v};
    };
    // Without a deadband the value need not be a number, so text is accepted.
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_NONE, 0), text, none), UA_STATUSCODE_GOOD);
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_ABSOLUTE, 1), number, none), UA_STATUSCODE_GOOD);
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_ABSOLUTE, -1), number, none),
              UA_STATUSCODE_BADDEADBANDFILTERINVALID);
    // A deadband compares distances, which text does not have; the type of the value is refused,
    // not the band.
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_ABSOLUTE, 1), text, none), UA_STATUSCODE_BADFILTERNOTALLOWED);
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_PERCENT, 5), number, range), UA_STATUSCODE_GOOD);
    // A percent band must not exceed 100, even though a range is given.
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_PERCENT, 101), number, range),
              UA_STATUSCODE_BADDEADBANDFILTERINVALID);
    // The band itself is valid, but without a range there is nothing to take 5 % of. Hence a
    // different code from the one for a bad band.
    EXPECT_EQ(validateDataChangeFilter(filter(UA_DEADBANDTYPE_PERCENT, 5), number, none),
              UA_STATUSCODE_BADMONITOREDITEMFILTERUNSUPPORTED);
    EXPECT_EQ(validateDataChangeFilter(filter(static_cast<UA_DeadbandType>(7), 5), number, none),
              UA_STATUSCODE_BADDEADBANDFILTERINVALID);
}

TEST(NotificationQueue, OverflowDiscardsAndFlags) {
    // Capacity 3; true means that an overflow discards the oldest entry, false below that it gives
    // up the newest one.
    NotificationQueue<int> oldest(3, true);
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(oldest.push(i));
    // push returns nothing while there is room, and on overflow the index of the entry to be
    // flagged. Here 1 drops out, the queue is 2, 3, 4, and the index leads to 2.
    auto flagged = oldest.push(4);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(oldest[*flagged], 2); // the oldest remaining value carries the overflow bit
    EXPECT_EQ(oldest.size(), 3u);

    NotificationQueue<int> newest(3, false);
    for (int i = 1; i <= 3; ++i)
        newest.push(i);
    // The queue was 1, 2, 3. The new value takes the place of 3, leaving 1, 2, 4.
    flagged = newest.push(4);
    ASSERT_TRUE(flagged);
    EXPECT_EQ(newest[*flagged], 4); // the newest value replaced the last one and carries the bit
    EXPECT_EQ(newest[0], 1);
    EXPECT_EQ(newest[1], 2);

    NotificationQueue<int> one(1, true);
    one.push(1);
    EXPECT_FALSE(one.push(2)); // a queue of one never flags
    // The value was still replaced, only without a flag.
    EXPECT_EQ(one.front(), 2);

    NotificationQueue<int> zero(0, true); // revised to one
    EXPECT_EQ(zero.capacity(), 1u);
}

} // namespace
