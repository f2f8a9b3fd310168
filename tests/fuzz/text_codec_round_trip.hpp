// The round trip the JSON and XML decoder fuzz targets share: any text decodes or fails cleanly, and what
// decodes encodes to a text that decodes and encodes to the same text again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <ua/types.h>

// Runs the round trip over data (its first byte picks the type) with the given codec functions.
template <class DecodeOptions, class Decode, class Encode>
int textCodecRoundTrip(const uint8_t *data, size_t size, Decode decode, Encode encode) {
    if (size < 1) return 0;
    static const size_t kinds[] = {UA_TYPES_VARIANT,    UA_TYPES_DATAVALUE,       UA_TYPES_EXTENSIONOBJECT,
                                   UA_TYPES_READVALUEID, UA_TYPES_DIAGNOSTICINFO, UA_TYPES_EVENTFILTER};
    const UA_DataType *type = &UA_TYPES[kinds[data[0] % (sizeof kinds / sizeof kinds[0])]];
    UA_ByteString in = {size - 1, const_cast<UA_Byte *>(data + 1)};
    DecodeOptions opts = {};
    opts.maxAllocation = 1 << 20;
    void *value = UA_new(type);
    if (decode(&in, value, type, &opts) == UA_STATUSCODE_GOOD) {
        UA_ByteString out = UA_BYTESTRING_NULL;
        if (encode(value, type, &out, nullptr) == UA_STATUSCODE_GOOD) {
            void *again = UA_new(type);
            opts.maxAllocation = 0;
            if (decode(&out, again, type, &opts) != UA_STATUSCODE_GOOD) std::abort();
            UA_ByteString out2 = UA_BYTESTRING_NULL;
            if (encode(again, type, &out2, nullptr) != UA_STATUSCODE_GOOD || !UA_String_equal(&out, &out2))
                std::abort();
            UA_ByteString_clear(&out2);
            UA_delete(again, type);
        }
        UA_ByteString_clear(&out);
    }
    UA_delete(value, type);
    return 0;
}
