// Response headers and the deep copy of stack responses.
#include <zenk/services.hpp>

namespace zenk {

ResponseHeader::ResponseHeader(ResponseHeader &&other) noexcept
    : timestamp(other.timestamp), requestHandle(other.requestHandle), serviceResult(other.serviceResult),
      serviceDiagnostics(other.serviceDiagnostics), stringTable(std::move(other.stringTable)),
      additionalHeader(std::move(other.additionalHeader)) {
    // The struct was copied bitwise, pointers included. Zeroing the source leaves one owner, so
    // the same memory is not freed twice.
    std::memset(&other.serviceDiagnostics, 0, sizeof other.serviceDiagnostics);
}

ResponseHeader &ResponseHeader::operator=(ResponseHeader &&other) noexcept {
    if (this == &other) return *this;
    // The old diagnostics are freed before the overwrite below loses their pointers. The
    // self-assignment test must come first, or this would clear the value being moved.
    UA_clear(&serviceDiagnostics, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]);
    timestamp = other.timestamp;
    requestHandle = other.requestHandle;
    serviceResult = other.serviceResult;
    serviceDiagnostics = other.serviceDiagnostics;
    std::memset(&other.serviceDiagnostics, 0, sizeof other.serviceDiagnostics);
    stringTable = std::move(other.stringTable);
    additionalHeader = std::move(other.additionalHeader);
    return *this;
}

namespace detail {

void copyStackInto(void *dst, const void *src, const UA_DataType *type) {
    if (UA_copy(src, dst, type) != UA_STATUSCODE_GOOD) {
        // Leaves dst empty, so a caller has nothing to release after the exception. Whatever
        // status UA_copy failed with, the caller sees out of memory.
        UA_clear(dst, type);
        throw std::bad_alloc();
    }
}

ResponseHeader copyResponseHeader(const UA_ResponseHeader &header) {
    ResponseHeader out;
    out.timestamp = header.timestamp;
    out.requestHandle = header.requestHandle;
    out.serviceResult = header.serviceResult;
    copyStackInto(&out.serviceDiagnostics, &header.serviceDiagnostics, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]);
    // The casts rely on the wrapper String having the same layout as the C string. copyArray makes
    // a new array, which the array object then owns, so the result can outlive header.
    out.stringTable =
        array<String>(copyArray(reinterpret_cast<const String *>(header.stringTable), header.stringTableSize),
                      header.stringTableSize);
    out.additionalHeader = ExtensionObject(*reinterpret_cast<const ExtensionObject *>(&header.additionalHeader));
    return out;
}

} // namespace detail
} // namespace zenk
