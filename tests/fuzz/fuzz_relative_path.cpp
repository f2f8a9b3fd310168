// libFuzzer target for the RelativePath text form: a parsed path prints to a text that parses to
// an equal path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/grammar.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UA_String in = {size, const_cast<UA_Byte *>(data)};
    UA_RelativePath rp;
    if (UA_RelativePath_parse(&rp, in) != UA_STATUSCODE_GOOD) {
        if (rp.elementsSize != 0)
            std::abort();
        return 0;
    }
    UA_String out = UA_STRING_NULL;
    if (UA_RelativePath_print(&rp, &out) != UA_STATUSCODE_GOOD)
        std::abort();
    UA_RelativePath again;
    if (UA_RelativePath_parse(&again, out) != UA_STATUSCODE_GOOD || !UA_RelativePath_equal(&rp, &again))
        std::abort();
    UA_RelativePath_clear(&again);
    UA_String_clear(&out);
    UA_RelativePath_clear(&rp);
    return 0;
}
