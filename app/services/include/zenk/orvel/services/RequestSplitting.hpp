// The one way a request of several operations that failed as a whole goes again in smaller requests: the
// coalesced page reads and the export's reads and browses all follow it.
#pragma once

#include "zenk/orvel/status/StatusCodes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zenk::orvel::request_splitting {

// Failures that smaller requests can cure: the request or its answer exceeded a message or encoding limit of
// the channel or the server, the server takes fewer operations a request, or the answer did not decode (one
// value can be the cause; in requests of their own, the others get their answers).
[[nodiscard]] inline bool curedBySmallerRequests(std::uint32_t status) {
    return status == badTcpMessageTooLarge || status == badRequestTooLarge || status == badResponseTooLarge ||
           status == badEncodingLimitsExceeded || status == badTooManyOperations || status == badDecodingError;
}

// The failure names the server's limit of operations a request: the smaller size holds for later requests too.
// Other failures belong to what the request carried and leave later requests as they are.
[[nodiscard]] inline bool lowersOperationLimit(std::uint32_t status) { return status == badTooManyOperations; }

// The operations each smaller request carries: half as many, at least one. A request of one operation that
// fails so has nothing smaller to go as: that operation ends with the failure as its own status.
[[nodiscard]] inline std::size_t smallerRequestSize(std::size_t operations) {
    return std::max<std::size_t>(1, operations / 2);
}

} // namespace zenk::orvel::request_splitting
