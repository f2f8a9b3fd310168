// Update notice checks and the release text.
#include <zenk/orvel/host/UpdateNotice.hpp>

#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

// Checks an update notice and rebuilds it as a small JSON text holding only the accepted fields. A
// version may use ASCII letters, digits, plus, minus and dot; an address must be https, of limited
// length, with a host part.
bool isValidReleaseVersion(std::string_view version) {
    if (version.empty() || version.size() > kMaxReleaseVersionBytes) return false;
    for (const char c : version) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool isValidReleaseUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < kMinReleaseUrlBytes || url.size() > kMaxReleaseUrlBytes || !url.starts_with(scheme)) return false;
    for (const char c : url) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned they pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

std::optional<std::string> makeReleaseText(const std::string &notice) {
    const json::Document document(notice);
    const json::Value root = document.root();
    std::string version;
    std::string download;
    if (!root.member("version").getString(version) || !isValidReleaseVersion(version) ||
        !root.member("downloadUrl").getString(download) || !isValidReleaseUrl(download))
        return std::nullopt;
    std::string text =
        R"({"schemaVersion":1,"version":)" + json::quote(version) + R"(,"downloadUrl":)" + json::quote(download);
    const json::Value notes = root.member("releaseNotesUrl");
    // Leaving the notes out is fine, but a bad address there rejects the whole notice.
    if (notes.exists()) {
        std::string url;
        if (!notes.getString(url) || !isValidReleaseUrl(url)) return std::nullopt;
        text += R"(,"releaseNotesUrl":)" + json::quote(url);
    }
    return text + "}";
}

} // namespace zenk::orvel
