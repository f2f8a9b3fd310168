// libFuzzer target for the AttributeOperand text form: a parsed operand prints to a text that
// parses to an equal operand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/grammar.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UA_String in = {size, const_cast<UA_Byte *>(data)};
    UA_AttributeOperand ao;
    if (UA_AttributeOperand_parse(&ao, in) != UA_STATUSCODE_GOOD)
        return 0;
    UA_String out = UA_STRING_NULL;
    if (UA_AttributeOperand_print(&ao, &out) != UA_STATUSCODE_GOOD)
        std::abort();
    UA_AttributeOperand again;
    if (UA_AttributeOperand_parse(&again, out) != UA_STATUSCODE_GOOD || !UA_AttributeOperand_equal(&ao, &again))
        std::abort();
    UA_AttributeOperand_clear(&again);
    UA_String_clear(&out);
    UA_AttributeOperand_clear(&ao);
    return 0;
}
