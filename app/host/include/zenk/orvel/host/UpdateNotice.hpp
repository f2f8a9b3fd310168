// The update notice a page reports: its checks and the normalised release text the host offers to main pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zenk::orvel {

inline constexpr std::size_t kMaxReleaseVersionBytes = 128;
inline constexpr std::size_t kMinReleaseUrlBytes = 9;
inline constexpr std::size_t kMaxReleaseUrlBytes = 2048;
inline constexpr std::size_t kMaxUpdateActionBytes = 8192;

/// The receiver the release is pushed to.
inline constexpr std::string_view kUpdateReleaseReceiver = "((release)=>{window.zenkUpdateRelease=JSON.parse(release);"
                                                           "window.dispatchEvent(new Event('zenk-update-available'))})";

/// 1 to 128 bytes of ASCII letters, digits, '+', '-' and '.'.
[[nodiscard]] bool isValidReleaseVersion(std::string_view version);

/// An "https://" URL of 9 to 2048 bytes without control bytes, spaces or DEL, whose authority is not empty
/// and holds no '@'.
[[nodiscard]] bool isValidReleaseUrl(std::string_view url);

/// {"schemaVersion":1,"version":V,"downloadUrl":D[,"releaseNotesUrl":R]} from a notice that passes every
/// check; nothing for any other text.
[[nodiscard]] std::optional<std::string> makeReleaseText(const std::string &notice);

} // namespace zenk::orvel
