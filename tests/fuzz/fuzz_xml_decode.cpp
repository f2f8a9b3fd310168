// libFuzzer target for the XML decoder: any text decodes or fails cleanly, and what decodes encodes
// to a text that decodes and encodes to the same text again.
#include <ua/encoding_xml.h>

#include "text_codec_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return textCodecRoundTrip<UA_DecodeXmlOptions>(data, size, UA_decodeXml, UA_encodeXml);
}
