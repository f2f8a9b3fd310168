// The status-code text and name every operation writes into its messages.
#include "zenk/orvel/status/StatusText.hpp"

#include <ua/types.h>

#include <cstdio>

namespace zenk::orvel {

std::string statusCodeText(std::uint32_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", status);
    return std::string(UA_StatusCode_name(status)) + " (0x" + hex + ")";
}

std::string statusCodeName(std::uint32_t status) { return UA_StatusCode_name(status); }

} // namespace zenk::orvel
