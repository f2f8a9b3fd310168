// libFuzzer target for the binary decoder: Variant, DataValue, ExtensionObject, DiagnosticInfo and
// every service request. The first input byte picks the type, the rest is decoded. A value the
// decoder accepts must encode again to a form that decodes to an equal value and re-encodes to the
// same bytes; rejected input must leave the target cleared (leaks are caught by the sanitizer). Decoding
// into an arena must accept and refuse the same input and give an equal value.
#include <ua/encoding_binary.h>
#include <ua/types.h>

#include "encoding/binary_common.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void fail(int line)
{
    std::fprintf(stderr, "fuzz_binary_decode: check on line %d failed\n", line);
    std::abort();
}
#define check(condition) ((condition) ? (void)0 : fail(__LINE__))

const std::vector<const UA_DataType*>& fuzzTypes()
{
    static const std::vector<const UA_DataType*> types = [] {
        std::vector<const UA_DataType*> v{&UA_TYPES[UA_TYPES_VARIANT], &UA_TYPES[UA_TYPES_DATAVALUE],
                                         &UA_TYPES[UA_TYPES_EXTENSIONOBJECT],
                                         &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]};
        for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
            const char* name = UA_TYPES[i].typeName;
            const std::size_t n = std::strlen(name);
            if (n > 7 && std::strcmp(name + n - 7, "Request") == 0) v.push_back(&UA_TYPES[i]);
        }
        return v;
    }();
    return types;
}

bool isZero(const void* p, std::size_t size)
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < size; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const auto& types = fuzzTypes();
    const UA_DataType* type = types[data[0] % types.size()];

    UA_ByteString in;
    in.length = size - 1;
    in.data = const_cast<UA_Byte*>(data + 1);

    // A small allocation bound so the sanitizer's memory limit is never the one that trips.
    UA_DecodeBinaryOptions options{};
    options.maxAllocation = 16 * 1024 * 1024;

    static ua::binary_detail::BumpArena arena;
    std::vector<std::uint8_t> inArena(type->memSize, 0xA5);
    const bool arenaDecoded =
        ua::binary_detail::decodeBinaryInArena(&in, inArena.data(), type, &options, arena) == UA_STATUSCODE_GOOD;

    std::vector<std::uint8_t> value(type->memSize, 0xA5);
    if (UA_decodeBinary(&in, value.data(), type, &options) != UA_STATUSCODE_GOOD) {
        check(isZero(value.data(), value.size()));
        check(!arenaDecoded && isZero(inArena.data(), inArena.size()));
        arena.reset();
        return 0;
    }
    check(arenaDecoded && UA_equal(value.data(), inArena.data(), type));
    arena.reset();

    const std::size_t expected = UA_calcSizeBinary(value.data(), type);
    UA_ByteString first = UA_BYTESTRING_NULL;
    check(UA_encodeBinary(value.data(), type, &first) == UA_STATUSCODE_GOOD);
    check(first.length == expected);

    std::vector<std::uint8_t> again(type->memSize, 0);
    check(UA_decodeBinary(&first, again.data(), type, &options) == UA_STATUSCODE_GOOD);
    check(UA_equal(value.data(), again.data(), type));
    check(UA_order(value.data(), again.data(), type) == UA_ORDER_EQ);
    check(UA_hash(value.data(), type) == UA_hash(again.data(), type));

    UA_ByteString second = UA_BYTESTRING_NULL;
    check(UA_encodeBinary(again.data(), type, &second) == UA_STATUSCODE_GOOD);
    check(second.length == first.length && std::memcmp(second.data, first.data, first.length) == 0);

    std::vector<std::uint8_t> copy(type->memSize, 0);
    if (UA_copy(value.data(), copy.data(), type) == UA_STATUSCODE_GOOD) {
        check(UA_equal(value.data(), copy.data(), type));
        UA_clear(copy.data(), type);
    }

    UA_ByteString_clear(&first);
    UA_ByteString_clear(&second);
    UA_clear(again.data(), type);
    UA_clear(value.data(), type);
    check(isZero(value.data(), value.size()));
    return 0;
}
