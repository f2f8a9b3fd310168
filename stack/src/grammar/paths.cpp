// Text forms of RelativePath, AttributeOperand and SimpleAttributeOperand.
#include <ua/grammar.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "grammar/grammar_common.hpp"
#include "types/text.hpp"

namespace ua::grammar {

namespace {

// Converts RelativePath, AttributeOperand and SimpleAttributeOperand values to and from text.
// Parsing moves a shared Cursor over the input: a step gives a reference type, by symbol, name or
// node id, then a qualified name, and operands may add an attribute and an index range.
// RelativePath text escapes with '&' and operand text with '%', so the Cursor methods take the
// reserved set and the escape character as arguments. The cursor keeps the first error, and the
// parse functions clear their output when they fail. Printing omits the defaults that parsing
// fills in, so the two sides must change together.
struct RefName {
    const char *name;
    UA_UInt32 id;
};

// The standard reference types of namespace 0 by browse name.
const RefName kReferenceTypes[] = {
    {"References", 31},
    {"NonHierarchicalReferences", 32},
    {"HierarchicalReferences", 33},
    {"HasChild", 34},
    {"Organizes", 35},
    {"HasEventSource", 36},
    {"HasModellingRule", 37},
    {"HasEncoding", 38},
    {"HasDescription", 39},
    {"HasTypeDefinition", 40},
    {"GeneratesEvent", 41},
    {"Aggregates", 44},
    {"HasSubtype", 45},
    {"HasProperty", 46},
    {"HasComponent", 47},
    {"HasNotifier", 48},
    {"HasOrderedComponent", 49},
    {"FromState", 51},
    {"ToState", 52},
    {"HasCause", 53},
    {"HasEffect", 54},
    {"HasHistoricalConfiguration", 56},
    {"HasSubStateMachine", 117},
    {"AlwaysGeneratesEvent", 3065},
    {"HasTrueSubState", 9004},
    {"HasFalseSubState", 9005},
    {"HasCondition", 9006},
    {"HasPubSubConnection", 14476},
    {"DataSetToWriter", 14936},
    {"HasGuard", 15112},
    {"HasDataSetWriter", 15296},
    {"HasDataSetReader", 15297},
    {"HasAlarmSuppressionGroup", 16361},
    {"AlarmGroupMember", 16362},
    {"HasEffectDisable", 17276},
    {"HasDictionaryEntry", 17597},
    {"HasInterface", 17603},
    {"HasAddIn", 17604},
    {"HasEffectEnable", 17983},
    {"HasEffectSuppressed", 17984},
    {"HasEffectUnsuppressed", 17985},
    {"HasWriterGroup", 18804},
    {"HasReaderGroup", 18805},
    {"AliasFor", 23469},
    {"IsDeprecated", 23562},
    {"HasStructuredComponent", 24136},
    {"AssociatedWith", 24137},
    {"UsesPriorityMappingTable", 25237},
    {"HasLowerLayerInterface", 25238},
    {"IsExecutableOn", 25253},
    {"Controls", 25254},
    {"Utilizes", 25255},
    {"Requires", 25256},
    {"IsPhysicallyConnectedTo", 25257},
    {"RepresentsSameEntityAs", 25258},
    {"RepresentsSameHardwareAs", 25259},
    {"RepresentsSameFunctionalityAs", 25260},
    {"IsHostedBy", 25261},
    {"HasPhysicalComponent", 25262},
    {"HasContainedComponent", 25263},
    {"HasAttachedComponent", 25264},
    {"IsExecutingOn", 25265},
    {"HasPushedSecurityGroup", 25345},
    {"HasKeyValueDescription", 32407},
    {"HasEngineeringUnitDetails", 32558},
    {"HasQuantity", 32559},
    {"HasCurrentData", 32633},
    {"HasCurrentEvent", 32634},
    {"HasReferenceDescription", 32679},
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that isHex accepted; anything else would give a meaningless number.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

} // namespace

// Returns a pointer into the static table, so the caller must not free it. Null means the id has
// no known name, and the printers then write the node id itself.
const char *referenceTypeName(const UA_NodeId &id) {
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return nullptr;
    for (const RefName &r : kReferenceTypes)
        if (r.id == id.identifier.numeric) return r.name;
    return nullptr;
}

// The match is exact and case-sensitive. A miss leaves out untouched.
bool referenceTypeByName(std::string_view name, UA_NodeId *out) {
    for (const RefName &r : kReferenceTypes)
        if (name == r.name) {
            *out = UA_NODEID_NUMERIC(0, r.id);
            return true;
        }
    return false;
}

// Decides between a node id and a name or path. "nsu=" is listed although operandNodeId refuses
// it, so that such input gets the specific message about namespace URIs.
bool startsNodeId(std::string_view s) {
    for (std::string_view p : {"i=", "s=", "g=", "b=", "ns=", "nsu="})
        if (s.substr(0, p.size()) == p) return true;
    return false;
}

// ---- Operand form (percent escapes) ------------------------------------------------------------

bool isOperandReserved(char c) {
    // Parsing stops at these characters and printing escapes them, so both directions rely on the
    // same set. '%' has to be in it: a name "50%" is printed as "50%25", and without that the
    // percent sign would read back as the start of an escape.
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '/':
    case '<':
    case '>':
    case '#':
    case '[':
    case ']':
    case ':':
    case ';':
    case '(':
    case ')':
    case ',':
    case '%':
    case '&': return true;
    default: return false;
    }
}

void appendOperandEscaped(std::string &out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    for (char c : s) {
        // Without the cast, bytes from 0x80 up could be negative, pass the test below 0x20 and
        // give a bad index into hex.
        auto u = static_cast<unsigned char>(c);
        if (isOperandReserved(c) || u < 0x20) {
            out += '%';
            // High digit first: a space, 0x20, becomes "%20".
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
}

// Reads characters up to a reserved one, resolving %XX escapes.
bool Cursor::escapedRun(std::string &out, bool (*reserved)(char), char escape) {
    while (!atEnd()) {
        char c = peek();
        // Has to precede the reserved test, because the escape character is itself reserved in
        // both grammars and would otherwise end the run.
        if (c == escape) {
            if (escape == '%') {
                if (pos + 2 >= text.size() || !isHex(text[pos + 1]) || !isHex(text[pos + 2]))
                    return fail("expected two hexadecimal digits after '%'");
                // "%2F" gives 2 * 16 + 15 = 47, a '/' that becomes part of the name instead of
                // ending it.
                out += static_cast<char>(hexValue(text[pos + 1]) * 16 + hexValue(text[pos + 2]));
                pos += 3;
            } else {
                if (pos + 1 >= text.size()) return fail("expected a character after '&'");
                // The '&' form takes the next character literally, whatever it is, so "&." yields
                // a plain dot.
                out += text[pos + 1];
                pos += 2;
            }
            continue;
        }
        // The reserved character is left unread for the caller, which decides whether it is a
        // separator or an error.
        if (reserved(c)) break;
        out += c;
        ++pos;
    }
    // An empty run also succeeds; callers that need a name must test for it.
    return true;
}

bool Cursor::fail(const char *what) {
    // Keeps the first failure, so a later, more general message cannot replace it. The position is
    // that of the cursor at the call, which is why callers set pos back before reporting a whole
    // token. The constant false lets them write "return fail(...)".
    if (error.empty()) {
        error = "position " + std::to_string(pos) + ": " + what;
        errorPos = pos;
    }
    return false;
}

// [namespace ":"] name
bool Cursor::qualifiedName(UA_QualifiedName *qn, bool (*reserved)(char), char escape, bool allowEmpty) {
    size_t start = pos;
    size_t d = pos;
    while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
    UA_UInt16 ns = 0;
    // Digits count as a namespace index only when ':' follows: "2:Pump" is Pump in namespace 2,
    // while "2Pump" is a name in namespace 0.
    if (d > pos && d < text.size() && text[d] == ':') {
        UA_UInt64 v = 0;
        // pos still stands on the first digit here, so the error for "70000:X", which exceeds
        // 65535, points at the number.
        if (!ua::detail::parseUInt(text.substr(pos, d - pos), UA_UINT16_MAX, &v))
            return fail("namespace index out of range");
        ns = static_cast<UA_UInt16>(v);
        pos = d + 1;
    }
    std::string name;
    if (!escapedRun(name, reserved, escape)) return false;
    if (name.empty() && !allowEmpty) {
        // Moves back over a namespace prefix, so the error marks the start of the qualified name.
        pos = start;
        return fail("expected a browse name");
    }
    qn->namespaceIndex = ns;
    // Leaves qn->name as the caller initialized it, so an absent target name remains a null
    // string. qn must therefore be initialized before the call.
    if (name.empty() && ns == 0 && allowEmpty) return true;
    return ua::detail::copyText(name, &qn->name) == UA_STATUSCODE_GOOD;
}

// A NodeId text whose string identifier ends at a reserved character (percent escapes allowed).
bool Cursor::operandNodeId(UA_NodeId *id) {
    size_t start = pos;
    UA_UInt16 ns = 0;
    // Tested before the other forms to give this input its own message.
    if (text.substr(pos, 4) == "nsu=") return fail("namespace URIs are not supported here; use ns=<index>");
    if (text.substr(pos, 3) == "ns=") {
        pos += 3;
        size_t d = pos;
        while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
        UA_UInt64 v = 0;
        if (d == pos || !ua::detail::parseUInt(text.substr(pos, d - pos), UA_UINT16_MAX, &v))
            return fail("expected a namespace index");
        ns = static_cast<UA_UInt16>(v);
        pos = d;
        // The separator is mandatory: "ns=2;i=5" is accepted and "ns=2i=5" is not.
        if (!consume(';')) return fail("expected ';' after the namespace index");
    }
    if (pos + 1 >= text.size() || text[pos + 1] != '=') return fail("expected i=, s=, g= or b=");
    char kind = text[pos];
    pos += 2;
    std::string ident;
    // Escapes are resolved first, so the identifier checks below see the real characters. In
    // "s=a%20b" the identifier becomes "a b".
    if (!escapedRun(ident, isOperandReserved, '%')) return false;
    std::string canonical = std::string(1, kind) + "=" + ident;
    UA_NodeId parsed;
    // A string identifier is copied directly, so characters such as ';' that were escaped in the
    // input are not interpreted a second time.
    if (kind == 's') {
        UA_NodeId_init(&parsed);
        parsed.identifierType = UA_NODEIDTYPE_STRING;
        if (ua::detail::copyText(ident, &parsed.identifier.string) != UA_STATUSCODE_GOOD) return fail("out of memory");
    } else if (kind == 'i' || kind == 'g' || kind == 'b') {
        // Borrows the buffer of canonical and must not be cleared; canonical has to outlive the
        // parse call.
        UA_String s = {canonical.size(), reinterpret_cast<UA_Byte *>(canonical.data())};
        if (UA_NodeId_parse(&parsed, s) != UA_STATUSCODE_GOOD) {
            pos = start;
            return fail("malformed node id");
        }
    } else {
        pos = start;
        return fail("expected i=, s=, g= or b=");
    }
    // The namespace was cut off before the identifier was parsed, so it is put back here. The
    // assignment that follows hands any allocated identifier to the caller, who must clear it.
    parsed.namespaceIndex = ns;
    *id = parsed;
    return true;
}

std::string operandNodeIdText(const UA_NodeId &id) {
    std::string out;
    if (id.namespaceIndex != 0) out = "ns=" + std::to_string(id.namespaceIndex) + ";";
    std::string ident = ua::detail::identifierText(id); // "i=85", "s=..."
    // The first two characters, the kind and '=', are copied as they are and the rest is escaped.
    // A string id "a b" in namespace 2 gives "ns=2;s=a%20b", which operandNodeId reads back.
    out.append(ident, 0, 2);
    appendOperandEscaped(out, std::string_view(ident).substr(2));
    return out;
}

// "<" ["#"] ["!"] reference type ">"
bool Cursor::referenceStep(UA_RelativePathElement *e, bool (*reserved)(char), char escape) {
    // The caller must have seen '<' already; it is skipped without a test.
    ++pos; // '<'
    e->includeSubtypes = true;
    e->isInverse = false;
    // Two rounds allow "#" and "!" in either order, each at most once. In "<##" the second '#' is
    // left over and fails as a missing browse name.
    for (int k = 0; k < 2; ++k) {
        if (peek() == '#' && e->includeSubtypes) {
            e->includeSubtypes = false;
            ++pos;
        } else if (peek() == '!' && !e->isInverse) {
            e->isInverse = true;
            ++pos;
        }
    }
    if (startsNodeId(text.substr(pos))) {
        // A node id uses percent escapes even inside a RelativePath, whatever escape the caller
        // passed. The printers match this by calling operandNodeIdText.
        if (!operandNodeId(&e->referenceTypeId)) return false;
    } else {
        size_t start = pos;
        UA_QualifiedName qn;
        UA_QualifiedName_init(&qn);
        if (!qualifiedName(&qn, reserved, escape, false)) return false;
        // Names are resolved for namespace 0 only; a type from another namespace has to be written
        // as a node id.
        bool known = qn.namespaceIndex == 0 && referenceTypeByName(ua::detail::view(qn.name), &e->referenceTypeId);
        // The name served only for the lookup, so it is released on both outcomes.
        UA_QualifiedName_clear(&qn);
        if (!known) {
            pos = start;
            return fail("unknown reference type");
        }
    }
    // '>' is reserved in both grammars, so the name or node id has stopped in front of it.
    if (!consume('>')) return fail("expected '>'");
    return true;
}

namespace {

// Differs from the operand set: '.' and '!' are reserved here, while spaces, brackets and '%' are
// ordinary characters in a name.
bool isRelativePathReserved(char c) {
    switch (c) {
    case '/':
    case '.':
    case '<':
    case '>':
    case ':':
    case '#':
    case '!':
    case '&': return true;
    default: return false;
    }
}

// Puts '&' before a reserved character, so "a.b" becomes "a&.b" and the dot does not start a new
// step.
void appendRelativeEscaped(std::string &out, std::string_view s) {
    for (char c : s) {
        if (isRelativePathReserved(c)) out += '&';
        out += c;
    }
}

bool isAttributeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Callers clear e only when this fails; after a success its contents belong to the array in rp.
UA_StatusCode appendElement(UA_RelativePath *rp, UA_RelativePathElement *e) {
    return UA_Array_append(reinterpret_cast<void **>(&rp->elements), &rp->elementsSize, e,
                           &UA_TYPES[UA_TYPES_RELATIVEPATHELEMENT]);
}

// The parts after the node id of an AttributeOperand; simple: only "/" steps.
bool operandTail(Cursor &c, UA_RelativePath *path, UA_UInt32 *attributeId, UA_String *indexRange, bool simple) {
    // Reads any number of steps, then an optional "#attribute", then an optional "[range]", in
    // that fixed order. With "/2:Pump/Speed#Value[0:3]" the loop adds two elements and stops at
    // '#'. Text after the range stays unread for the caller to judge.
    while (!c.atEnd() && (c.peek() == '/' || c.peek() == '<')) {
        UA_RelativePathElement e;
        UA_RelativePathElement_init(&e);
        if (c.peek() == '/') {
            ++c.pos;
            // 33 is HierarchicalReferences in the table above; printOperand writes '/' for exactly
            // this case.
            e.referenceTypeId = UA_NODEID_NUMERIC(0, 33);
            e.includeSubtypes = true;
        } else {
            // Nothing has been stored in e yet, so there is nothing to clear on this path.
            if (simple) return c.fail("only '/' steps are allowed in an event field");
            if (!c.referenceStep(&e, isOperandReserved, '%')) {
                UA_RelativePathElement_clear(&e);
                return false;
            }
        }
        // The name is mandatory in an operand step, unlike in a RelativePath. When the append
        // fails, e still owns its strings and is cleared here.
        if (!c.qualifiedName(&e.targetName, isOperandReserved, '%', false) ||
            appendElement(path, &e) != UA_STATUSCODE_GOOD) {
            UA_RelativePathElement_clear(&e);
            return false;
        }
    }
    *attributeId = UA_ATTRIBUTEID_VALUE;
    if (c.consume('#')) {
        size_t start = c.pos;
        while (!c.atEnd() && isAttributeChar(c.peek())) ++c.pos;
        std::string_view name = c.text.substr(start, c.pos - start);
        UA_UInt32 found = 0;
        // Compares the name with the attribute ids 1 to 27. Zero is not among them, so it can
        // stand for "not found".
        for (UA_UInt32 a = 1; a <= 27; ++a)
            if (name == UA_AttributeId_name(static_cast<UA_AttributeId>(a))) found = a;
        if (found == 0) {
            c.pos = start;
            return c.fail("unknown attribute name");
        }
        *attributeId = found;
    }
    if (c.consume('[')) {
        // The range is taken raw up to the first ']', without escapes.
        size_t close = c.text.find(']', c.pos);
        if (close == std::string_view::npos) return c.fail("expected ']'");
        // "[]" names no range: the index range stays null, as it prints.
        if (close > c.pos &&
            ua::detail::copyText(c.text.substr(c.pos, close - c.pos), indexRange) != UA_STATUSCODE_GOOD)
            return c.fail("out of memory");
        c.pos = close + 1;
    }
    return true;
}

// Serves both operand kinds: elements holds full steps, or is null and names holds plain browse
// names. The node is left out when it equals omitted, the default that the matching parser fills
// in.
UA_StatusCode printOperand(const UA_NodeId &node, const UA_NodeId &omitted, const UA_RelativePathElement *elements,
                           size_t n, const UA_QualifiedName *names, UA_UInt32 attributeId, const UA_String &indexRange,
                           UA_String *out) {
    std::string text;
    if (!UA_NodeId_equal(&node, &omitted)) text = operandNodeIdText(node);
    for (size_t i = 0; i < n; ++i) {
        const UA_QualifiedName &qn = elements ? elements[i].targetName : names[i];
        if (elements) {
            const UA_RelativePathElement &e = elements[i];
            // '/' can stand only for a forward HierarchicalReferences step that includes subtypes.
            // If one of these differs, the long form is needed or the detail would be lost.
            bool hierarchical = e.referenceTypeId.namespaceIndex == 0 &&
                                e.referenceTypeId.identifierType == UA_NODEIDTYPE_NUMERIC &&
                                e.referenceTypeId.identifier.numeric == 33 && !e.isInverse && e.includeSubtypes;
            if (hierarchical) {
                text += '/';
            } else {
                text += '<';
                if (!e.includeSubtypes) text += '#';
                if (e.isInverse) text += '!';
                const char *name = referenceTypeName(e.referenceTypeId);
                // Falls back to the node id for types without a table entry, a form that
                // referenceStep accepts between the angle brackets.
                text += name ? std::string(name) : operandNodeIdText(e.referenceTypeId);
                text += '>';
            }
        } else {
            text += '/';
        }
        if (qn.namespaceIndex != 0) text += std::to_string(qn.namespaceIndex) + ":";
        appendOperandEscaped(text, ua::detail::view(qn.name));
    }
    // Value is what operandTail assumes without '#', so it is not written.
    if (attributeId != UA_ATTRIBUTEID_VALUE) {
        // Checked before the name lookup; on this error out has not been written.
        if (attributeId < 1 || attributeId > 27) return UA_STATUSCODE_BADATTRIBUTEIDINVALID;
        text += '#';
        text += UA_AttributeId_name(static_cast<UA_AttributeId>(attributeId));
    }
    // An empty range prints nothing, matching the parser, which leaves the range null for "[]".
    if (indexRange.length > 0) {
        text += '[';
        text += ua::detail::view(indexRange);
        text += ']';
    }
    return ua::detail::setOutput(out, text);
}

} // namespace

} // namespace ua::grammar

using ua::grammar::Cursor;

extern "C" {

// Example: "/2:Block&.Out" gives one element with reference type 33, namespace 2 and the name
// "Block.Out". An empty string is valid and gives a path without elements.
UA_StatusCode UA_RelativePath_parse(UA_RelativePath *rp, const UA_String str) {
    UA_RelativePath_init(rp);
    Cursor c{ua::detail::view(str)};
    // A round either consumes its step character or fails, so the loop ends.
    while (!c.atEnd()) {
        UA_RelativePathElement e;
        UA_RelativePathElement_init(&e);
        char step = c.peek();
        bool ok = true;
        if (step == '/' || step == '.') {
            ++c.pos;
            // The two short forms: '/' is HierarchicalReferences (33) and '.' is Aggregates (44).
            e.referenceTypeId = UA_NODEID_NUMERIC(0, step == '/' ? 33 : 44);
            e.includeSubtypes = true;
        } else if (step == '<') {
            ok = c.referenceStep(&e, ua::grammar::isRelativePathReserved, '&');
        } else {
            ok = c.fail("expected '/', '.' or '<'");
        }
        // The target name may be empty here, so "/" alone is a valid step.
        ok = ok && c.qualifiedName(&e.targetName, ua::grammar::isRelativePathReserved, '&', true);
        // The element in progress is not yet part of rp, so both have to be cleared. The caller
        // gets a single status code; the cursor's message is dropped.
        if (!ok || ua::grammar::appendElement(rp, &e) != UA_STATUSCODE_GOOD) {
            UA_RelativePathElement_clear(&e);
            UA_RelativePath_clear(rp);
            return UA_STATUSCODE_BADDECODINGERROR;
        }
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_RelativePath_print(const UA_RelativePath *rp, UA_String *out) {
    std::string text;
    for (size_t i = 0; i < rp->elementsSize; ++i) {
        const UA_RelativePathElement &e = rp->elements[i];
        // The numeric member of the identifier may be read only for this type. Other ids get ref
        // 0, which matches neither short form and leads to the '<' branch.
        bool ns0 = e.referenceTypeId.namespaceIndex == 0 && e.referenceTypeId.identifierType == UA_NODEIDTYPE_NUMERIC;
        UA_UInt32 ref = ns0 ? e.referenceTypeId.identifier.numeric : 0;
        if (ref == 33 && !e.isInverse && e.includeSubtypes) {
            text += '/';
        } else if (ref == 44 && !e.isInverse && e.includeSubtypes) {
            text += '.';
        } else {
            text += '<';
            if (!e.includeSubtypes) text += '#';
            if (e.isInverse) text += '!';
            const char *name = ua::grammar::referenceTypeName(e.referenceTypeId);
            text += name ? std::string(name) : ua::grammar::operandNodeIdText(e.referenceTypeId);
            text += '>';
        }
        if (e.targetName.namespaceIndex != 0) text += std::to_string(e.targetName.namespaceIndex) + ":";
        ua::grammar::appendRelativeEscaped(text, ua::detail::view(e.targetName.name));
    }
    return ua::detail::setOutput(out, text);
}

UA_StatusCode UA_AttributeOperand_parse(UA_AttributeOperand *ao, const UA_String str) {
    UA_AttributeOperand_init(ao);
    Cursor c{ua::detail::view(str)};
    bool ok = true;
    // Text that starts with a step or a suffix has no node id, and the operand then begins at
    // i=85.
    if (ua::grammar::startsNodeId(c.text))
        ok = c.operandNodeId(&ao->nodeId);
    else
        ao->nodeId = UA_NODEID_NUMERIC(0, 85);
    ok = ok && ua::grammar::operandTail(c, &ao->browsePath, &ao->attributeId, &ao->indexRange, false);
    // operandTail stops quietly at a character it does not know, so leftover text such as the ']'
    // in "/a]" is caught here.
    if (ok && !c.atEnd()) ok = c.fail("unexpected text");
    if (!ok) {
        UA_AttributeOperand_clear(ao);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_AttributeOperand_print(const UA_AttributeOperand *ao, UA_String *out) {
    // The omitted node must remain the one UA_AttributeOperand_parse assumes, or printed text
    // would read back with another start node.
    return ua::grammar::printOperand(ao->nodeId, UA_NODEID_NUMERIC(0, 85), ao->browsePath.elements,
                                     ao->browsePath.elementsSize, nullptr, ao->attributeId, ao->indexRange, out);
}

UA_StatusCode UA_SimpleAttributeOperand_parse(UA_SimpleAttributeOperand *sao, const UA_String str) {
    UA_SimpleAttributeOperand_init(sao);
    Cursor c{ua::detail::view(str)};
    return ua::grammar::parseSimpleOperand(c, sao, true) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADDECODINGERROR;
}

UA_StatusCode UA_SimpleAttributeOperand_print(const UA_SimpleAttributeOperand *sao, UA_String *out) {
    // Passing null for elements selects the plain name list, whose steps all print as '/'. 2041 is
    // the default type that parseSimpleOperand fills in.
    return ua::grammar::printOperand(sao->typeDefinitionId, UA_NODEID_NUMERIC(0, 2041), nullptr, sao->browsePathSize,
                                     sao->browsePath, sao->attributeId, sao->indexRange, out);
}

} // extern "C"

namespace ua::grammar {

// The cursor may start in the middle of a longer text. With wholeText false it is left just after
// the operand, so the caller can go on reading; on failure sao is cleared and the message stays in
// c.
bool parseSimpleOperand(Cursor &c, UA_SimpleAttributeOperand *sao, bool wholeText) {
    UA_SimpleAttributeOperand_init(sao);
    bool ok = true;
    if (startsNodeId(c.text.substr(c.pos)))
        ok = c.operandNodeId(&sao->typeDefinitionId);
    else
        sao->typeDefinitionId = UA_NODEID_NUMERIC(0, 2041);
    // A temporary path lets operandTail serve both operand kinds; only its target names are kept.
    UA_RelativePath path;
    UA_RelativePath_init(&path);
    ok = ok && operandTail(c, &path, &sao->attributeId, &sao->indexRange, true);
    if (ok && wholeText && !c.atEnd()) ok = c.fail("unexpected text");
    // Without steps browsePath stays null with size 0, and no array is allocated.
    if (ok && path.elementsSize > 0) {
        sao->browsePath =
            static_cast<UA_QualifiedName *>(UA_Array_new(path.elementsSize, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]));
        if (!sao->browsePath) {
            ok = c.fail("out of memory");
        } else {
            sao->browsePathSize = path.elementsSize;
            for (size_t i = 0; i < path.elementsSize; ++i) {
                // Moves the name instead of copying it. The source is reset right after, or
                // clearing path below would free the string that sao now owns.
                sao->browsePath[i] = path.elements[i].targetName;
                UA_QualifiedName_init(&path.elements[i].targetName);
            }
        }
    }
    // Runs on success and on failure, since path may hold elements from steps read before an
    // error.
    UA_RelativePath_clear(&path);
    if (!ok) UA_SimpleAttributeOperand_clear(sao);
    return ok;
}

} // namespace ua::grammar
