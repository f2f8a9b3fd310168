// The event-filter query language: SELECT clauses and the Where condition with FOR definitions.
#include <ua/grammar.h>
#include <ua/encoding_json.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encoding/json_dom.hpp"
#include "grammar/grammar_common.hpp"
#include "types/text.hpp"

namespace {

using ua::grammar::Cursor;

// Turns the text of an event filter query into a UA_EventFilter in two stages.
// UA_EventFilter_parse first runs query(), where expression() and operand() call each other, move
// one shared cursor and collect fields, literals and operator nodes in vectors that refer to one
// another by index. build() then follows the $references, sorts the nodes and fills the select
// clauses and filter elements. It has to run second, because FOR definitions stand after the
// condition that uses them. A syntax error leaves its message in the cursor, and a filter that
// could not be completed is cleared before the status is returned.
enum class Form { Prefix, Infix, List };

struct Keyword {
    const char *word;
    UA_FilterOperator op;
    Form form;
};

// The words must be upper case, since peekKeyword() upper-cases the query text before comparing.
// Whole words are compared, so GREATERTHAN may stand before GREATERTHANOREQUAL. The form decides
// what expression() reads: one operand after a Prefix word, one on each side of an Infix word, and
// a bracketed list after a List word.
const Keyword kKeywords[] = {
    {"EQUALS", UA_FILTEROPERATOR_EQUALS, Form::Infix},
    {"ISNULL", UA_FILTEROPERATOR_ISNULL, Form::Prefix},
    {"GREATERTHAN", UA_FILTEROPERATOR_GREATERTHAN, Form::Infix},
    {"LESSTHAN", UA_FILTEROPERATOR_LESSTHAN, Form::Infix},
    {"GREATERTHANOREQUAL", UA_FILTEROPERATOR_GREATERTHANOREQUAL, Form::Infix},
    {"LESSTHANOREQUAL", UA_FILTEROPERATOR_LESSTHANOREQUAL, Form::Infix},
    {"LIKE", UA_FILTEROPERATOR_LIKE, Form::Infix},
    {"NOT", UA_FILTEROPERATOR_NOT, Form::Prefix},
    {"BETWEEN", UA_FILTEROPERATOR_BETWEEN, Form::List},
    {"INLIST", UA_FILTEROPERATOR_INLIST, Form::List},
    {"AND", UA_FILTEROPERATOR_AND, Form::Infix},
    {"OR", UA_FILTEROPERATOR_OR, Form::Infix},
    {"CAST", UA_FILTEROPERATOR_CAST, Form::Infix},
    {"OFTYPE", UA_FILTEROPERATOR_OFTYPE, Form::Prefix},
    {"BITWISEAND", UA_FILTEROPERATOR_BITWISEAND, Form::Infix},
    {"BITWISEOR", UA_FILTEROPERATOR_BITWISEOR, Form::Infix},
};

// The comparison symbols, each the same as its keyword; "!=" is NOT over EQUALS.
struct Symbol {
    const char *text;
    UA_FilterOperator op;
    bool negated;
};

// peekSymbol() takes the first entry that matches, so the two-character symbols must stay ahead of
// ">" and "<". With ">" first, "/Severity >= 500" would be read as ">" followed by the stray
// operand "= 500".
const Symbol kSymbols[] = {
    {">=", UA_FILTEROPERATOR_GREATERTHANOREQUAL, false},
    {"<=", UA_FILTEROPERATOR_LESSTHANOREQUAL, false},
    {"==", UA_FILTEROPERATOR_EQUALS, false},
    {"!=", UA_FILTEROPERATOR_EQUALS, true},
    {">", UA_FILTEROPERATOR_GREATERTHAN, false},
    {"<", UA_FILTEROPERATOR_LESSTHAN, false},
};

// What one side of an operator refers to. It holds no OPC UA value itself, only an index into the
// Parser vector that `kind` selects, so it can be copied freely. A Ref has only a name until
// resolve() replaces it with the operand it stands for.
struct Operand {
    enum Kind { Element, Ref, Field, Literal } kind = Element;
    size_t index = 0; // node, field or literal index
    std::string ref;  // name of a FOR definition
    // Cursor offset at which the operand began, so that errors found later, in typeNumbers(),
    // resolve() or build(), can move the cursor back to it.
    size_t position = 0;
    bool number = false; // a plain number: its type may come from the field it is compared with
    // The digits as written, kept so that typeNumbers() can convert them again from the text
    // instead of from the Int32 or Double made first.
    std::string numberText;
};

// The data type of the BaseEventType fields whose plain numbers take their type (UInt16 for /Severity).
const UA_DataType *knownFieldType(const UA_SimpleAttributeOperand &field) {
    const UA_NodeId &type = field.typeDefinitionId;
    const bool baseEvent =
        (type.namespaceIndex == 0 && type.identifierType == UA_NODEIDTYPE_NUMERIC && type.identifier.numeric == 2041) ||
        UA_NodeId_isNull(&type);
    // Only the plain Value of a one-step path in namespace 0 qualifies. An index range, a longer
    // path or another attribute leaves the numbers beside the field with their own type.
    if (!baseEvent || field.browsePathSize != 1 || field.attributeId != UA_ATTRIBUTEID_VALUE ||
        field.indexRange.length != 0 || field.browsePath[0].namespaceIndex != 0)
        return nullptr;
    const UA_String &name = field.browsePath[0].name;
    // A UA_String has a length and no terminating zero, so the length test must come before
    // memcmp, which would otherwise read past a shorter name.
    if (name.length == 8 && std::memcmp(name.data, "Severity", 8) == 0) return &UA_TYPES[UA_TYPES_UINT16];
    return nullptr;
}

struct Node {
    UA_FilterOperator op;
    std::vector<Operand> operands;
};

// Holds all state of one parse. Nodes, fields and literals are referred to by index and not by
// pointer, because the vectors move their contents as they grow.
struct Parser {
    Cursor c;
    std::vector<Node> nodes;
    std::vector<UA_SimpleAttributeOperand> fields;
    std::vector<UA_Variant> literals;
    std::vector<UA_SimpleAttributeOperand> select;
    std::map<std::string, Operand> definitions;
    std::vector<std::string> definitionOrder;
    // Stays GOOD for syntax errors. bound() sets it when a size or nesting limit is hit, and
    // UA_EventFilter_parse then returns it in place of BADDECODINGERROR.
    UA_StatusCode boundStatus = UA_STATUSCODE_GOOD;

    // The vectors hold plain C structs whose inner memory no C++ destructor frees, so it is
    // cleared here, on success and on failure alike. Whatever build() moves into the filter must
    // therefore be reset in its vector first.
    ~Parser() {
        for (auto &f : fields) UA_SimpleAttributeOperand_clear(&f);
        for (auto &l : literals) UA_Variant_clear(&l);
        for (auto &s : select) UA_SimpleAttributeOperand_clear(&s);
    }

    void skipWs() {
        while (!c.atEnd() && std::isspace(static_cast<unsigned char>(c.peek()))) ++c.pos;
    }

    bool bound(const char *what) {
        boundStatus = UA_STATUSCODE_BADOUTOFRANGE;
        return c.fail(what);
    }

    // The keyword at the cursor (letters only, any case), without consuming it.
    const Keyword *peekKeyword(size_t *length) {
        size_t e = c.pos;
        while (e < c.text.size() && std::isalpha(static_cast<unsigned char>(c.text[e]))) ++e;
        if (e == c.pos) return nullptr;
        std::string word(c.text.substr(c.pos, e - c.pos));
        for (char &ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        *length = e - c.pos;
        for (const Keyword &k : kKeywords)
            if (word == k.word) return &k;
        return nullptr;
    }

    // Consumes `w`, which must be given in upper case, only if it matches in any case and no
    // letter or digit follows: "for $a" matches FOR, while "FORMAT" does not and leaves the cursor
    // in place.
    bool word(const char *w) {
        size_t n = std::strlen(w);
        if (c.text.size() - c.pos < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(c.text[c.pos + i])) != w[i]) return false;
        if (c.pos + n < c.text.size() && std::isalnum(static_cast<unsigned char>(c.text[c.pos + n]))) return false;
        c.pos += n;
        return true;
    }

    bool field(Operand *out) {
        UA_SimpleAttributeOperand sao;
        if (!ua::grammar::parseSimpleOperand(c, &sao, false)) return false;
        fields.push_back(sao);
        out->kind = Operand::Field;
        out->index = fields.size() - 1;
        return true;
    }

    // parsePrefix() finds where the JSON value ends within the longer query, and UA_decodeJson()
    // then gets exactly that slice. The cursor moves past the literal only on success, so a
    // failure is reported at its start.
    bool literal(Operand *out) {
        ua::json::Node node;
        size_t end = 0;
        if (!ua::json::parsePrefix(c.text, c.pos, &node, &end, 2 * UA_JSON_MAXDEPTH + 4))
            return c.fail("malformed JSON literal");
        std::string_view json = c.text.substr(c.pos, end - c.pos);
        // Borrows the query text, so it must not be cleared. The const_cast is needed because
        // UA_ByteString has no pointer to const data.
        UA_ByteString bs = {json.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(json.data()))};
        UA_Variant v;
        if (UA_decodeJson(&bs, &v, &UA_TYPES[UA_TYPES_VARIANT], nullptr) != UA_STATUSCODE_GOOD)
            return c.fail("the JSON literal is no Variant");
        literals.push_back(v);
        out->kind = Operand::Literal;
        out->index = literals.size() - 1;
        c.pos = end;
        return true;
    }

    // A plain number: an integer is an Int32 (Int64, UInt64 when larger), anything else a Double, unless the
    // field it is compared with gives the type (see `typeNumbers`).
    bool number(Operand *out) {
        size_t e = c.pos;
        if (c.text[e] == '-' || c.text[e] == '+') ++e;
        bool integral = true;
        while (e < c.text.size() && std::isdigit(static_cast<unsigned char>(c.text[e]))) ++e;
        if (e < c.text.size() && c.text[e] == '.') {
            integral = false;
            ++e;
            while (e < c.text.size() && std::isdigit(static_cast<unsigned char>(c.text[e]))) ++e;
        }
        if (e < c.text.size() && (c.text[e] == 'e' || c.text[e] == 'E')) {
            integral = false;
            ++e;
            if (e < c.text.size() && (c.text[e] == '-' || c.text[e] == '+')) ++e;
            while (e < c.text.size() && std::isdigit(static_cast<unsigned char>(c.text[e]))) ++e;
        }
        std::string text(c.text.substr(c.pos, e - c.pos));
        // Rejects numbers that run into other text, such as "500abc" or "1.2.3", where the scan
        // stops at the second point.
        if (e < c.text.size() && (std::isalnum(static_cast<unsigned char>(c.text[e])) || c.text[e] == '.'))
            return c.fail("malformed number");
        UA_Variant v;
        UA_Variant_init(&v);
        if (!numberVariant(text, integral, nullptr, &v)) return c.fail("malformed number");
        literals.push_back(v);
        out->kind = Operand::Literal;
        out->index = literals.size() - 1;
        out->number = true;
        out->numberText = std::move(text);
        c.pos = e;
        return true;
    }

    // The number as a Variant of `type`, or of its own type when `type` is null; false when it does not fit.
    static bool numberVariant(const std::string &text, bool integral, const UA_DataType *type, UA_Variant *out) {
        errno = 0;
        char *end = nullptr;
        if (type == &UA_TYPES[UA_TYPES_UINT16]) {
            // The sign is tested on the text because strtoull accepts "-1" and wraps it round to a
            // huge value. So "500" and "+500" pass, while "-1", "500.0" and "70000" fail.
            if (!integral || text[0] == '-') return false;
            const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
            if (errno != 0 || n > 0xFFFF) return false;
            UA_UInt16 value = static_cast<UA_UInt16>(n);
            return UA_Variant_setScalarCopy(out, &value, type) == UA_STATUSCODE_GOOD;
        }
        if (integral) {
            const long long n = std::strtoll(text.c_str(), &end, 10);
            // The type widens with the value: 500 is an Int32, 2147483648 an Int64 and
            // 9223372036854775808, which strtoll reports as out of range, a UInt64. Integers
            // outside these ranges, such as 18446744073709551616, fall through to Double.
            if (errno == 0) {
                if (n >= INT32_MIN && n <= INT32_MAX) {
                    UA_Int32 value = static_cast<UA_Int32>(n);
                    return UA_Variant_setScalarCopy(out, &value, &UA_TYPES[UA_TYPES_INT32]) == UA_STATUSCODE_GOOD;
                }
                UA_Int64 value = n;
                return UA_Variant_setScalarCopy(out, &value, &UA_TYPES[UA_TYPES_INT64]) == UA_STATUSCODE_GOOD;
            }
            // strtoll has left ERANGE here and the C library does not reset errno on success, so
            // it must be zeroed before each further conversion is judged by it.
            errno = 0;
            if (text[0] != '-') {
                const unsigned long long u = std::strtoull(text.c_str(), &end, 10);
                if (errno == 0) {
                    UA_UInt64 value = u;
                    return UA_Variant_setScalarCopy(out, &value, &UA_TYPES[UA_TYPES_UINT64]) == UA_STATUSCODE_GOOD;
                }
            }
            errno = 0;
        }
        const double d = std::strtod(text.c_str(), &end);
        // The end test catches text that the scan in number() lets through but strtod does not use
        // up: for "1e" it stops after the 1. A value too large for a Double, such as 1e400, fails
        // on errno.
        if (errno != 0 || !std::isfinite(d) || end != text.c_str() + text.size()) return false;
        UA_Double value = d;
        return UA_Variant_setScalarCopy(out, &value, &UA_TYPES[UA_TYPES_DOUBLE]) == UA_STATUSCODE_GOOD;
    }

    // Plain numbers among an operator's operands take the type of a field beside them whose type is known.
    bool typeNumbers(const std::vector<Operand> &args) {
        const UA_DataType *type = nullptr;
        for (const Operand &a : args) {
            if (a.kind == Operand::Field && (type = knownFieldType(fields[a.index])) != nullptr) break;
        }
        if (!type) return true;
        for (const Operand &a : args) {
            if (!a.number) continue;
            const bool integral = a.numberText.find_first_of(".eE") == std::string::npos;
            UA_Variant v;
            UA_Variant_init(&v);
            if (!numberVariant(a.numberText, integral, type, &v)) {
                c.pos = a.position;
                return c.fail("a number compared with /Severity must be an integer from 0 to 65535");
            }
            // The literal slot owns its Variant, so the old value is cleared before the new one
            // takes its place. The index stays the same and the operands need no change.
            UA_Variant_clear(&literals[a.index]);
            literals[a.index] = v;
        }
        return true;
    }

    // The comparison symbol at the cursor, without consuming it.
    const Symbol *peekSymbol(size_t *length) {
        for (const Symbol &s : kSymbols) {
            const size_t n = std::strlen(s.text);
            if (c.text.substr(c.pos, n) == s.text) {
                *length = n;
                return &s;
            }
        }
        return nullptr;
    }

    bool refName(std::string *name) {
        size_t start = c.pos;
        while (!c.atEnd() && (std::isalnum(static_cast<unsigned char>(c.peek())) || c.peek() == '_')) ++c.pos;
        if (c.pos == start) return c.fail("expected a name after '$'");
        *name = std::string(c.text.substr(start, c.pos - start));
        return true;
    }

    // Reads one operand without any operator after it; a nested condition has to be in
    // parentheses. Each pair of parentheses costs two levels of depth, one here and one in
    // expression(), and the limit keeps the recursion from exhausting the stack.
    bool operand(Operand *out, int depth) {
        skipWs();
        out->position = c.pos;
        if (depth > UA_EVENTFILTER_MAXNESTING) return bound("nesting too deep");
        char ch = c.peek();
        if (c.atEnd()) return c.fail("expected an operand");
        if (ch == '(') {
            ++c.pos;
            if (!expression(out, depth + 1)) return false;
            skipWs();
            if (!c.consume(')')) return c.fail("expected ')'");
            return true;
        }
        if (ch == '{') return literal(out);
        if (ch == '$') {
            ++c.pos;
            out->kind = Operand::Ref;
            return refName(&out->ref);
        }
        if (ch == '/' || ch == '#' || ua::grammar::startsNodeId(c.text.substr(c.pos))) return field(out);
        const char next = c.pos + 1 < c.text.size() ? c.text[c.pos + 1] : '\0';
        if (std::isdigit(static_cast<unsigned char>(ch)) ||
            ((ch == '-' || ch == '+') && std::isdigit(static_cast<unsigned char>(next))))
            return number(out);
        return c.fail("expected an operand: '(', a field such as /Severity, a number such as 500, a JSON literal "
                      "such as {\"UaType\":5,\"Value\":500} or a $reference");
    }

    // Takes the operands by value, so callers may pass a copy of `*out` and have `*out`
    // overwritten to name the new node. This is how expression() wraps what it has read so far in
    // the next operator.
    bool newNode(UA_FilterOperator op, std::vector<Operand> operands, Operand *out) {
        if (nodes.size() >= UA_EVENTFILTER_MAXELEMENTS) return bound("too many filter elements");
        nodes.push_back(Node{op, std::move(operands)});
        out->kind = Operand::Element;
        out->index = nodes.size() - 1;
        return true;
    }

    // There is no precedence between operators: "$a OR $b AND $c" becomes AND(OR($a, $b), $c). A
    // prefix operator takes just the next operand, so "NOT $a AND $b" is AND(NOT($a), $b). `out`
    // holds the tree read so far and becomes the left operand of each operator that follows.
    bool expression(Operand *out, int depth) {
        skipWs();
        if (depth > UA_EVENTFILTER_MAXNESTING) return bound("nesting too deep");
        size_t len = 0;
        const Keyword *k = peekKeyword(&len);
        if (k && k->form == Form::Prefix) {
            c.pos += len;
            Operand arg;
            if (!operand(&arg, depth + 1)) return false;
            if (!newNode(k->op, {arg}, out)) return false;
        } else if (!operand(out, depth + 1)) {
            return false;
        }
        // Infix and list operators chain to the left.
        while (true) {
            skipWs();
            size_t at = c.pos;
            k = peekKeyword(&len);
            if (!k) {
                const Symbol *symbol = peekSymbol(&len);
                if (!symbol) {
                    // The end of this condition: a closing parenthesis, the next definition, FOR or the end.
                    if (c.atEnd() || c.peek() == ')' || c.peek() == ',') return true;
                    // word() consumes what it matches, so the cursor is put back for query(),
                    // which reads FOR itself.
                    if (word("FOR")) {
                        c.pos = at;
                        return true;
                    }
                    return c.fail("expected an operator such as >=, ==, AND or GREATERTHANOREQUAL, for example "
                                  "/Severity >= 500");
                }
                c.pos += len;
                Operand right;
                if (!operand(&right, depth + 1)) return false;
                std::vector<Operand> args{*out, right};
                if (!typeNumbers(args)) return false;
                if (!newNode(symbol->op, std::move(args), out)) return false;
                // "!=" makes two nodes, EQUALS and then a NOT that refers to it, and so counts
                // twice towards the element limit.
                if (symbol->negated && !newNode(UA_FILTEROPERATOR_NOT, {*out}, out)) return false;
                continue;
            }
            if (k->form == Form::Prefix) {
                c.pos = at;
                return c.fail("a prefix operator needs parentheses here");
            }
            c.pos += len;
            std::vector<Operand> args{*out};
            if (k->form == Form::Infix) {
                Operand right;
                if (!operand(&right, depth + 1)) return false;
                args.push_back(right);
            } else {
                skipWs();
                if (!c.consume('[')) return c.fail("expected '['");
                // The value left of the operator is already the first argument, and the list items
                // follow it. An empty list fails, because operand() finds no operand at "]".
                do {
                    Operand item;
                    if (!operand(&item, depth + 1)) return false;
                    args.push_back(item);
                    if (args.size() > UA_EVENTFILTER_MAXELEMENTS) return bound("too many operands");
                    skipWs();
                } while (c.consume(','));
                if (!c.consume(']')) return c.fail("expected ',' or ']'");
            }
            if (!typeNumbers(args)) return false;
            if (!newNode(k->op, std::move(args), out)) return false;
        }
    }

    bool query() {
        skipWs();
        if (!word("SELECT")) return c.fail("expected SELECT");
        do {
            skipWs();
            if (c.peek() != '/' && c.peek() != '#' && !ua::grammar::startsNodeId(c.text.substr(c.pos)))
                return c.fail("expected an event field");
            UA_SimpleAttributeOperand sao;
            if (!ua::grammar::parseSimpleOperand(c, &sao, false)) return false;
            select.push_back(sao);
            if (select.size() > UA_EVENTFILTER_MAXSELECT) return bound("too many select clauses");
            skipWs();
        } while (c.consume(','));
        // A query may end after its SELECT clauses. hasWhere then stays false and build() leaves
        // the where clause empty.
        if (c.atEnd()) return true;
        if (!word("WHERE")) return c.fail("expected ',', WHERE or the end");
        Operand where;
        if (!expression(&where, 0)) return false;
        skipWs();
        if (word("FOR")) {
            do {
                skipWs();
                if (!c.consume('$')) return c.fail("expected a $name definition");
                size_t at = c.pos;
                std::string name;
                if (!refName(&name)) return false;
                // Checked before the definition is read, with the cursor put back on the name, so
                // the error concerns the second definition and the first is never overwritten.
                if (definitions.count(name)) {
                    c.pos = at;
                    return c.fail("defined twice");
                }
                skipWs();
                // No blank is skipped between the two characters, so ": =" is rejected.
                if (!c.consume(':') || !c.consume('=')) return c.fail("expected ':='");
                Operand def;
                if (!expression(&def, 0)) return false;
                definitions[name] = def;
                definitionOrder.push_back(name);
                skipWs();
            } while (c.consume(','));
        }
        skipWs();
        if (!c.atEnd()) return c.fail("unexpected text");
        whereRoot = where;
        hasWhere = true;
        return true;
    }

    Operand whereRoot;
    bool hasWhere = false;

    // Follows $references to what they name.
    bool resolve(Operand &o) {
        size_t hops = 0;
        while (o.kind == Operand::Ref) {
            auto it = definitions.find(o.ref);
            if (it == definitions.end()) {
                c.pos = o.position;
                return c.fail("undefined reference");
            }
            if (++hops > definitions.size()) {
                c.pos = o.position;
                return c.fail("cyclic reference");
            }
            size_t position = o.position;
            o = it->second;
            o.position = position;
        }
        return true;
    }

    // Orders the elements so that the condition comes first and every reference points forward.
    bool order(size_t node, std::vector<int> &state, std::vector<size_t> &post, int depth) {
        if (state[node] == 2) return true;
        if (state[node] == 1 || depth > static_cast<int>(UA_EVENTFILTER_MAXELEMENTS)) return c.fail("cyclic reference");
        state[node] = 1;
        // Goes from the last operand to the first because the reversal in build() turns this
        // round. For an AND over nodes 0 and 1, stored as node 2, `post` is 1, 0, 2 and the final
        // order is 2, 0, 1.
        for (size_t i = nodes[node].operands.size(); i-- > 0;) {
            Operand &o = nodes[node].operands[i];
            if (!resolve(o)) return false;
            if (o.kind == Operand::Element && !order(o.index, state, post, depth + 1)) return false;
        }
        state[node] = 2;
        post.push_back(node);
        return true;
    }

    UA_StatusCode operandObject(const Operand &o, const std::vector<size_t> &indexOf, UA_ExtensionObject *eo) {
        switch (o.kind) {
        case Operand::Element: {
            auto *e = UA_ElementOperand_new();
            if (!e) return UA_STATUSCODE_BADOUTOFMEMORY;
            e->index = static_cast<UA_UInt32>(indexOf[o.index]);
            UA_ExtensionObject_setValue(eo, e, &UA_TYPES[UA_TYPES_ELEMENTOPERAND]);
            return UA_STATUSCODE_GOOD;
        }
        case Operand::Field: {
            auto *f = UA_SimpleAttributeOperand_new();
            if (!f) return UA_STATUSCODE_BADOUTOFMEMORY;
            // Copied and not moved, since several operands may name the same field through one
            // definition. The result goes into the extension object even if the copy failed, so
            // that clearing the filter frees it.
            UA_StatusCode res = UA_SimpleAttributeOperand_copy(&fields[o.index], f);
            UA_ExtensionObject_setValue(eo, f, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
            return res;
        }
        case Operand::Literal: {
            auto *l = UA_LiteralOperand_new();
            if (!l) return UA_STATUSCODE_BADOUTOFMEMORY;
            UA_StatusCode res = UA_Variant_copy(&literals[o.index], &l->value);
            UA_ExtensionObject_setValue(eo, l, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
            return res;
        }
        default: return UA_STATUSCODE_BADINTERNALERROR;
        }
    }

    UA_StatusCode build(UA_EventFilter *filter) {
        if (!select.empty()) {
            filter->selectClauses = static_cast<UA_SimpleAttributeOperand *>(
                UA_Array_new(select.size(), &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]));
            if (!filter->selectClauses) return UA_STATUSCODE_BADOUTOFMEMORY;
            filter->selectClausesSize = select.size();
            for (size_t i = 0; i < select.size(); ++i) {
                // Moves the clause with its inner memory into the filter. The init that follows
                // empties the source, without which ~Parser() would free memory the filter now
                // owns.
                filter->selectClauses[i] = select[i];
                UA_SimpleAttributeOperand_init(&select[i]);
            }
        }
        if (!hasWhere) return UA_STATUSCODE_GOOD;
        if (!resolve(whereRoot)) return UA_STATUSCODE_BADDECODINGERROR;
        if (whereRoot.kind != Operand::Element) {
            c.pos = whereRoot.position;
            c.fail("expected a condition (an operator with its operands)");
            return UA_STATUSCODE_BADDECODINGERROR;
        }
        std::vector<int> state(nodes.size(), 0);
        std::vector<size_t> post;
        // Definitions that nothing references are kept too; the condition is ordered last so that
        // it comes first.
        for (auto it = definitionOrder.rbegin(); it != definitionOrder.rend(); ++it) {
            Operand d = definitions[*it];
            if (!resolve(d)) return UA_STATUSCODE_BADDECODINGERROR;
            // A definition that is just a field or a literal has no node, so it adds no element of
            // its own. The condition's own node is skipped here, because with "WHERE $a" the
            // definition $a is the condition and must still be ordered last.
            if (d.kind == Operand::Element && d.index != whereRoot.index && !order(d.index, state, post, 0))
                return UA_STATUSCODE_BADDECODINGERROR;
        }
        // Happens with "WHERE $a FOR $a := /Severity == 1, $b := NOT $a": $b would have to come
        // before $a, but the condition must be element 0, where evaluation of a content filter
        // starts.
        if (state[whereRoot.index] == 2) {
            c.pos = whereRoot.position;
            c.fail("the condition is referenced by a definition");
            return UA_STATUSCODE_BADDECODINGERROR;
        }
        if (!order(whereRoot.index, state, post, 0)) return UA_STATUSCODE_BADDECODINGERROR;
        std::vector<size_t> indexOf(nodes.size(), 0);
        size_t n = post.size();
        // Maps a node's index in `nodes` to its place in the filter, which is what an
        // ElementOperand must carry. It has to be complete before the first operand is built,
        // since references point to later elements.
        for (size_t k = 0; k < n; ++k) indexOf[post[n - 1 - k]] = k;
        UA_ContentFilter &cf = filter->whereClause;
        cf.elements = static_cast<UA_ContentFilterElement *>(UA_Array_new(n, &UA_TYPES[UA_TYPES_CONTENTFILTERELEMENT]));
        if (!cf.elements) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Sizes are set right after each allocation, so that if a later step fails,
        // UA_EventFilter_clear() in the caller frees all that was built so far.
        cf.elementsSize = n;
        for (size_t k = 0; k < n; ++k) {
            const Node &node = nodes[post[n - 1 - k]];
            UA_ContentFilterElement &el = cf.elements[k];
            el.filterOperator = node.op;
            el.filterOperands = static_cast<UA_ExtensionObject *>(
                UA_Array_new(node.operands.size(), &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
            if (!el.filterOperands) return UA_STATUSCODE_BADOUTOFMEMORY;
            el.filterOperandsSize = node.operands.size();
            for (size_t i = 0; i < node.operands.size(); ++i) {
                UA_StatusCode res = operandObject(node.operands[i], indexOf, &el.filterOperands[i]);
                if (res != UA_STATUSCODE_GOOD) return res;
            }
        }
        return UA_STATUSCODE_GOOD;
    }
};

} // namespace

// `filter` is initialised without being cleared, so it must not own memory on entry. `errorText`,
// in contrast, is cleared before it is replaced and must be a valid string; it is written only on
// failure.
extern "C" UA_StatusCode UA_EventFilter_parse(UA_EventFilter *filter, UA_ByteString content,
                                              UA_EventFilterParserOptions *options) {
    if (!filter) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_EventFilter_init(filter);
    UA_StatusCode res;
    // Declared outside the try block because the Parser, and the message in its cursor, are gone
    // by the time the text is handed to the caller.
    std::string error;
    try {
        Parser p;
        p.c.text = ua::detail::view(content);
        if (!p.query()) {
            res = p.boundStatus != UA_STATUSCODE_GOOD ? p.boundStatus : UA_STATUSCODE_BADDECODINGERROR;
        } else {
            res = p.build(filter);
        }
        error = p.c.error;
    } catch (const std::bad_alloc &) {
        res = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (res != UA_STATUSCODE_GOOD) {
        UA_EventFilter_clear(filter);
        if (options && options->errorText) {
            // Failures without a message, such as running out of memory, report the name of the
            // status code instead.
            if (error.empty()) error = UA_StatusCode_name(res);
            UA_String_clear(options->errorText);
            ua::detail::copyText(error, options->errorText);
        }
    }
    return res;
}
