// The log levels and helpers the subscription service's files share: the JSON of a value text that may hold
// bytes that are not UTF-8.
#pragma once

#include "zenk/orvel/json/Utf8.hpp"
#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace zenk::orvel::subscription_detail {

using Json = nlohmann::ordered_json;

inline constexpr std::uint32_t maxUInt32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::int32_t levelWarning = 400;
inline constexpr std::int32_t categoryApplication = 5;
inline constexpr UA_UInt32 attributeEventNotifier = 12;

// A value text as JSON: the codec's text, or its safe form when it holds bytes that are not UTF-8.
inline Json parseValue(const std::string &text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &) {
        return Json::parse(json::repairUtf8(text));
    }
}

} // namespace zenk::orvel::subscription_detail
