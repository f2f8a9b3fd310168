// libFuzzer target for the XML decoder: any text decodes or fails cleanly, and what decodes encodes
// to a text that decodes and encodes to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/encoding_xml.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const size_t kinds[] = {UA_TYPES_VARIANT, UA_TYPES_DATAVALUE, UA_TYPES_EXTENSIONOBJECT,
                                   UA_TYPES_READVALUEID, UA_TYPES_DIAGNOSTICINFO, UA_TYPES_EVENTFILTER};
    const UA_DataType *type = &UA_TYPES[kinds[data[0] % (sizeof kinds / sizeof kinds[0])]];
    UA_ByteString in = {size - 1, const_cast<UA_Byte *>(data + 1)};
    UA_DecodeXmlOptions opts = {};
    opts.maxAllocation = 1 << 20;
    void *value = UA_new(type);
    if (UA_decodeXml(&in, value, type, &opts) == UA_STATUSCODE_GOOD) {
        UA_ByteString out = UA_BYTESTRING_NULL;
        if (UA_encodeXml(value, type, &out, nullptr) == UA_STATUSCODE_GOOD) {
            void *again = UA_new(type);
            opts.maxAllocation = 0;
            if (UA_decodeXml(&out, again, type, &opts) != UA_STATUSCODE_GOOD)
                std::abort();
            UA_ByteString out2 = UA_BYTESTRING_NULL;
            if (UA_encodeXml(again, type, &out2, nullptr) != UA_STATUSCODE_GOOD || !UA_String_equal(&out, &out2))
                std::abort();
            UA_ByteString_clear(&out2);
            UA_delete(again, type);
        }
        UA_ByteString_clear(&out);
    }
    UA_delete(value, type);
    return 0;
}
