// The status of a zenk::Result, and of an exception being handled, as the application reports it.
#pragma once

#include "zenk/orvel/status/StatusCodes.hpp"

#include <zenk/status.hpp>

#include <cstdint>

namespace zenk::orvel {

// The error's code of a failed result.
template <typename E>
std::uint32_t errorStatus(const E &error) {
    if constexpr (requires { error.status(); })
        return error.status().code();
    else
        return error.statusCode().code();
}

// Exactly Good for a value (whatever it holds), the error's code for an error, BadInvalidState for an empty
// (moved or reset) result.
template <typename T, typename E>
std::uint32_t errorStatusOrGood(const zenk::Result<T, E> &result) {
    if (result.hasValue()) return good;
    return result.hasError() ? errorStatus(result.error()) : badInvalidState;
}

// For a service response: its header's serviceResult for a value (success is any Good severity, not only
// 0), otherwise as errorStatusOrGood.
template <typename T, typename E>
std::uint32_t serviceResultOrErrorStatus(const zenk::Result<T, E> &result) {
    if (result.hasValue()) return result.value().responseHeader.serviceResult.code();
    return errorStatusOrGood(result);
}

// Inside a catch block: the status the handled exception carries (a thrown status code or a
// StatusCodeException's code), else fallback.
inline std::uint32_t currentExceptionStatus(std::uint32_t fallback) noexcept {
    try {
        throw;
    } catch (std::uint32_t code) {
        return code;
    } catch (const zenk::StatusCodeException &e) {
        return e.statusCode().code();
    } catch (...) {
        return fallback;
    }
}

} // namespace zenk::orvel
