// The URL vocabulary the windows share: parsing, the application's own pages, each view's host and caption.
#pragma once

#include <string>
#include <string_view>

namespace zenk::orvel {

inline constexpr std::string_view kAppScheme = "zenk-orvel";

/// The parts of a parsed URL: scheme and host lower-cased, the port's digits (may be empty), the path up
/// to '?' or '#' (not percent-decoded). Query and fragment are not kept.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
};

/// Parses `url`; on success fills `parts` and returns true; on failure leaves `parts` untouched.
/// Rejects user information ('@'), an empty authority or host, a bad scheme and a non-numeric port.
[[nodiscard]] bool parseUrl(std::string_view url, UrlParts &parts);

/// True when `url` parses and its scheme is http or https (any letter case).
[[nodiscard]] bool isWebUrl(std::string_view url);

/// With an empty `origin`: true for a "zenk-orvel" URL without port whose host names a view.
/// With an origin: true when scheme, host and port of both equal.
[[nodiscard]] bool isAppUrl(std::string_view url, std::string_view origin = {});

/// The URL host of a view id; unknown ids behave like "main".
[[nodiscard]] std::string_view hostForView(std::string_view view);

/// The view id of a URL host, or empty when the host names no view.
[[nodiscard]] std::string_view viewForHost(std::string_view host);

/// The window caption of a view (UTF-8).
[[nodiscard]] std::string_view viewTitle(std::string_view view);

/// The prefix of the view's bootstrap module name.
[[nodiscard]] std::string_view bootstrapPrefix(std::string_view view);

/// "zenk-orvel://<host>/" for the view.
[[nodiscard]] std::string appUrl(std::string_view view);

} // namespace zenk::orvel
