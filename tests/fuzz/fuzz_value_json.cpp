// libFuzzer target for the page value JSON decoder: any text decodes or fails with a status code
// (or the NodeId parse error), and what decodes encodes to a text that decodes and encodes again
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <ua/encoding_binary.h>
#include "ValueJsonFast.hpp"
#include "zenk/orvel/values/BareValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace {

using namespace zenk::orvel;

void roundTrip(const std::string &text, const UA_DataType *type) {
    void *value = UA_new(type);
    bool decoded = false;
    try {
        decodeJsonText(text, value, type, nullptr);
        decoded = true;
    } catch (std::uint32_t) {
    } catch (const std::runtime_error &) {}
    if (decoded) {
        std::string first;
        try {
            first = encodeJsonText(value, type);
        } catch (std::uint32_t) {}
        if (!first.empty()) {
            void *again = UA_new(type);
            try {
                decodeJsonText(first, again, type, nullptr);
            } catch (...) {
                std::abort();
            }
            if (encodeJsonText(again, type) != first) std::abort();
            UA_delete(again, type);
        }
    }
    UA_delete(value, type);
}

// The outcome of decoding a Variant text: the failure's status, or the value's binary encoding.
std::string variantOutcome(const std::string &text, bool general, std::uint8_t metadata) {
    UA_Variant value;
    UA_Variant_init(&value);
    try {
        if (general)
            detail::decodeJsonTextGeneral(text, &value, &UA_TYPES[UA_TYPES_VARIANT], nullptr);
        else
            decodeJsonText(text, &value, &UA_TYPES[UA_TYPES_VARIANT], nullptr);
    } catch (std::uint32_t status) {
        return "failure " + std::to_string(status);
    } catch (const std::runtime_error &) {
        return "parse error";
    }
    UA_ByteString bytes{};
    if (UA_encodeBinary(&value, &UA_TYPES[UA_TYPES_VARIANT], &bytes) != UA_STATUSCODE_GOOD) std::abort();
    std::string out(reinterpret_cast<const char *>(bytes.data), bytes.length);
    UA_ByteString_clear(&bytes);
    // The single-pass writer gives the general path's text for whatever was decoded.
    std::string single;
    if (detail::writeValueJsonFast(&value, &UA_TYPES[UA_TYPES_VARIANT], single) &&
        single != detail::encodeJsonTextGeneral(&value, &UA_TYPES[UA_TYPES_VARIANT]))
        std::abort();
    // So does it for the value in a DataValue (borrowed, not cleared) with the metadata the bits pick.
    UA_DataValue held;
    UA_DataValue_init(&held);
    held.hasValue = true;
    held.value = value;
    held.hasStatus = (metadata & 1) != 0;
    held.status = (metadata & 2) != 0 ? UA_STATUSCODE_BADTIMEOUT : UA_STATUSCODE_GOOD;
    held.hasSourceTimestamp = (metadata & 4) != 0;
    held.sourceTimestamp = (metadata & 8) != 0 ? UA_DATETIME_UNIX_EPOCH + 4200 : 0;
    held.hasServerTimestamp = (metadata & 16) != 0;
    held.serverTimestamp = (metadata & 8) != 0 ? 0 : UA_DATETIME_UNIX_EPOCH;
    held.hasSourcePicoseconds = held.hasServerPicoseconds = (metadata & 32) != 0;
    held.serverPicoseconds = (metadata & 64) != 0 ? 10 : 0;
    single.clear();
    if (detail::writeValueJsonFast(&held, &UA_TYPES[UA_TYPES_DATAVALUE], single) &&
        single != detail::encodeJsonTextGeneral(&held, &UA_TYPES[UA_TYPES_DATAVALUE]))
        std::abort();
    UA_Variant_clear(&value);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const size_t kinds[] = {UA_TYPES_VARIANT,       UA_TYPES_DATAVALUE,   UA_TYPES_EXTENSIONOBJECT,
                                   UA_TYPES_LOCALIZEDTEXT, UA_TYPES_READVALUEID, UA_TYPES_DIAGNOSTICINFO};
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const UA_DataType *type = &UA_TYPES[kinds[data[0] % (sizeof kinds / sizeof kinds[0])]];
    roundTrip(text, type);
    // The single-pass reader decodes exactly what the general path decodes.
    if (type == &UA_TYPES[UA_TYPES_VARIANT] &&
        variantOutcome(text, false, data[size - 1]) != variantOutcome(text, true, data[size - 1]))
        std::abort();
    // The Variant form reader over the same text: fails cleanly or gives a Variant of the type.
    try {
        readPageVariantJson(text, &UA_TYPES[(data[0] & 0x80) != 0 ? UA_TYPES_INT32 : UA_TYPES_STRING], nullptr);
    } catch (std::uint32_t) {
    } catch (const std::logic_error &) {}
    return 0;
}
