// Shared pieces of the text grammars: a cursor with error positions and the operand forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <ua/grammar.h>

namespace ua::grammar {

struct Cursor {
    std::string_view text;
    size_t pos = 0;
    std::string error; // the first failure: "position N: what was expected"
    size_t errorPos = 0;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    bool consume(char c) {
        if (peek() != c || atEnd()) return false;
        ++pos;
        return true;
    }
    bool fail(const char *what);
    bool escapedRun(std::string &out, bool (*reserved)(char), char escape);
    bool qualifiedName(UA_QualifiedName *qn, bool (*reserved)(char), char escape, bool allowEmpty);
    bool operandNodeId(UA_NodeId *id);
    bool referenceStep(UA_RelativePathElement *e, bool (*reserved)(char), char escape);
};

bool isOperandReserved(char c);
bool startsNodeId(std::string_view s);
const char *referenceTypeName(const UA_NodeId &id);
bool referenceTypeByName(std::string_view name, UA_NodeId *out);

// A SimpleAttributeOperand at the cursor; wholeText: nothing may follow it.
bool parseSimpleOperand(Cursor &c, UA_SimpleAttributeOperand *sao, bool wholeText);

} // namespace ua::grammar
