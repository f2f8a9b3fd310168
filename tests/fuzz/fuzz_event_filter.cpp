// libFuzzer target for the event-filter query parser: every text parses or fails with an error
// text; a parsed where clause keeps its references in range and pointing forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/grammar.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    UA_ByteString in = {size, const_cast<UA_Byte *>(data)};
    UA_EventFilter filter;
    UA_String error = UA_STRING_NULL;
    UA_EventFilterParserOptions opts = {&error};
    UA_StatusCode res = UA_EventFilter_parse(&filter, in, &opts);
    if (res != UA_STATUSCODE_GOOD) {
        if (error.length == 0 || filter.whereClause.elementsSize != 0 || filter.selectClausesSize != 0)
            std::abort();
        UA_String_clear(&error);
        return 0;
    }
    const UA_ContentFilter &cf = filter.whereClause;
    if (cf.elementsSize > UA_EVENTFILTER_MAXELEMENTS || filter.selectClausesSize == 0)
        std::abort();
    for (size_t i = 0; i < cf.elementsSize; ++i)
        for (size_t k = 0; k < cf.elements[i].filterOperandsSize; ++k) {
            const UA_ExtensionObject &o = cf.elements[i].filterOperands[k];
            if (o.encoding != UA_EXTENSIONOBJECT_DECODED)
                std::abort();
            if (o.content.decoded.type == &UA_TYPES[UA_TYPES_ELEMENTOPERAND]) {
                UA_UInt32 to = static_cast<const UA_ElementOperand *>(o.content.decoded.data)->index;
                if (to <= i || to >= cf.elementsSize)
                    std::abort();
            }
        }
    UA_EventFilter_clear(&filter);
    return 0;
}
