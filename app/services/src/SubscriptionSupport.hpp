// The status codes, log levels and helpers the subscription service's files share: the status of a client
// result and the JSON of a value text that may hold bytes that are not UTF-8.
#pragma once

#include "zenk/orvel/services/SubscriptionService.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace zenk::orvel::subscription_detail {

using Json = nlohmann::ordered_json;

inline constexpr std::uint32_t badUnexpectedError = 0x80010000;
inline constexpr std::uint32_t badInternalError = 0x80020000;
inline constexpr std::uint32_t badDecodingError = 0x80070000;
inline constexpr std::uint32_t badServiceUnsupported = 0x800B0000;
inline constexpr std::uint32_t badNodeIdInvalid = 0x80330000;
inline constexpr std::uint32_t badNotFound = 0x803E0000;
inline constexpr std::uint32_t badNotConnected = 0x808A0000;
inline constexpr std::uint32_t badInvalidArgument = 0x80AB0000;
inline constexpr std::uint32_t badInvalidState = 0x80AF0000;
inline constexpr std::uint32_t maxUInt32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::int32_t levelWarning = 400;
inline constexpr std::int32_t categoryApplication = 5;
inline constexpr UA_UInt32 attributeEventNotifier = 12;

template <typename T, typename E>
std::uint32_t statusOf(const Result<T, E> &result) {
    if (result.hasValue()) return 0;
    if (result.hasError()) {
        if constexpr (std::is_same_v<E, Error>)
            return result.error().status().code();
        else
            return result.error().statusCode().code();
    }
    return badInvalidState;
}

// Replaces invalid UTF-8 sequences by U+FFFD so that the text parses as JSON.
inline std::string repairUtf8(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
            const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A value text as JSON: the codec's text, or its safe form when it holds bytes that are not UTF-8.
inline Json parseValue(const std::string &text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &) {
        return Json::parse(repairUtf8(text));
    }
}

} // namespace zenk::orvel::subscription_detail
