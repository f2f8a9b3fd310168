// libFuzzer target for the JSON decoder: any text decodes or fails cleanly, and what decodes encodes
// to a text that decodes to an equal value.
#include <ua/encoding_json.h>

#include "text_codec_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return textCodecRoundTrip<UA_DecodeJsonOptions>(data, size, UA_decodeJson, UA_encodeJson);
}
