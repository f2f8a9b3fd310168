// libFuzzer target for the SimpleAttributeOperand text form: a parsed operand prints to a text that
// parses to an equal operand.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/grammar.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UA_String in = {size, const_cast<UA_Byte *>(data)};
    UA_SimpleAttributeOperand sao;
    if (UA_SimpleAttributeOperand_parse(&sao, in) != UA_STATUSCODE_GOOD)
        return 0;
    UA_String out = UA_STRING_NULL;
    if (UA_SimpleAttributeOperand_print(&sao, &out) != UA_STATUSCODE_GOOD)
        std::abort();
    UA_SimpleAttributeOperand again;
    if (UA_SimpleAttributeOperand_parse(&again, out) != UA_STATUSCODE_GOOD ||
        !UA_SimpleAttributeOperand_equal(&sao, &again))
        std::abort();
    UA_SimpleAttributeOperand_clear(&again);
    UA_String_clear(&out);
    UA_SimpleAttributeOperand_clear(&sao);
    return 0;
}
