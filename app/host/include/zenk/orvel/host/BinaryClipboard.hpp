// The binary clipboard a page reaches through the host: the requests, their limits and the reply text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zenk::orvel {

class PlatformHost;

inline constexpr std::size_t kMaxClipboardIdBytes = 128;      ///< a longer request id gets no reply
inline constexpr std::size_t kMaxClipboardBase64 = 8'388'608; ///< 8 MiB: the Base64 a write may carry
inline constexpr std::size_t kMaxClipboardBinary = 4'194'304; ///< 4 MiB: the bytes a "write" may put
inline constexpr std::size_t kMaxClipboardText = 6'291'456;   ///< 6 MiB: the text a "writeText" may put

/// {"id":<id>,"success":<success>,"base64":<Base64 of bytes>}.
[[nodiscard]] std::string makeBinaryClipboardReply(const std::string &id, bool success, std::string_view bytes);

/// Carries out one request {"id", "action": "read" | "write" | "writeText", "base64"?} through `host`: `reply`
/// gets the reply text exactly once, a read's possibly after this returns; a request without a string "id" of
/// at most 128 bytes and a string "action" gets none. A write over its limits, bad Base64 or another action
/// fails; a "writeText" reports success even where the host fails silently.
void runBinaryClipboardRequest(PlatformHost &host, const std::string &request, std::function<void(std::string)> reply);

} // namespace zenk::orvel
