// URL parsing and the view table.
#include <zenk/orvel/host/AppUrl.hpp>

#include <array>

namespace zenk::orvel {
namespace {

// Splits URLs into scheme, host, port and path, and ties each view id to its host, window title
// and bootstrap module prefix through one constant table. isWebUrl and isAppUrl judge the parts
// that parseUrl yields, so a text it rejects is neither kind. The table is read in two directions:
// by view id, where an unknown id falls back to the first row, and by host, where an unknown host
// gives an empty view.
struct ViewRow {
    std::string_view id;
    std::string_view host;
    std::string_view title;
    std::string_view bootstrapPrefix;
};

// The first row is the default for unknown view ids.
constexpr std::array<ViewRow, 6> kViews{{
    {"main", "app", "Zenk\\Orvel", "bootstrap-main-"},
    {"datachange", "datachange", "Data Changes \u2014 Zenk\\Orvel", "bootstrap-datachange-"},
    {"log", "log", "Log History \u2014 Zenk\\Orvel", "bootstrap-log-"},
    {"event-history", "event-history", "Event History \u2014 Zenk\\Orvel", "bootstrap-event-history-"},
    {"node-shortcuts", "node-shortcuts", "Node Shortcuts \u2014 Zenk\\Orvel", "bootstrap-node-shortcuts-"},
    {"simulation", "simulation", "Simulation Server \u2014 Zenk\\Orvel", "bootstrap-simulation-"},
}};

const ViewRow &viewRow(std::string_view view) {
    for (const ViewRow &row : kViews)
        if (row.id == view) return row;
    return kViews[0];
}

// Classification of the C locale, whatever the process locale is.
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = asciiLower(c);
    return out;
}

} // namespace

// Writes to parts only after every check has passed, so a false return leaves it as it was. Scheme
// and host come out in lower case and can be compared directly; the path keeps its case, and query
// and fragment are dropped.
bool parseUrl(std::string_view url, UrlParts &parts) {
    if (url.size() < 3) return false;
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    const std::string_view scheme = url.substr(0, sep);
    if (!isAsciiAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    const std::string_view rest = url.substr(sep + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    // A colon inside brackets belongs to an IPv6 host: in "[::1]" the last ']' follows the last
    // ':', so there is no port, while "[::1]:80" splits into host "[::1]" and port "80".
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || bracket < colon)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        for (char c : port)
            if (!isAsciiDigit(c)) return false;
    }
    if (host.empty()) return false;
    std::string_view path;
    if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
        path = rest.substr(authorityEnd);
        path = path.substr(0, path.find_first_of("?#"));
    }
    parts.scheme = lowered(scheme);
    parts.host = lowered(host);
    parts.port = std::string(port);
    parts.path = std::string(path);
    return true;
}

bool isWebUrl(std::string_view url) {
    UrlParts parts;
    return parseUrl(url, parts) && (parts.scheme == "http" || parts.scheme == "https");
}

bool isAppUrl(std::string_view url, std::string_view origin) {
    UrlParts parts;
    if (!parseUrl(url, parts)) return false;
    if (!origin.empty()) {
        UrlParts expected;
        if (!parseUrl(origin, expected)) return false;
        return parts.scheme == expected.scheme && parts.host == expected.host && parts.port == expected.port;
    }
    return parts.scheme == kAppScheme && parts.port.empty() && !viewForHost(parts.host).empty();
}

std::string_view hostForView(std::string_view view) { return viewRow(view).host; }

std::string_view viewForHost(std::string_view host) {
    // Matches hosts, not view ids: the main view answers to "app", and "main" finds nothing.
    for (const ViewRow &row : kViews)
        if (row.host == host) return row.id;
    return {};
}

std::string_view viewTitle(std::string_view view) { return viewRow(view).title; }

std::string_view bootstrapPrefix(std::string_view view) { return viewRow(view).bootstrapPrefix; }

std::string appUrl(std::string_view view) {
    std::string url(kAppScheme);
    url += "://";
    url += hostForView(view);
    url += '/';
    return url;
}

} // namespace zenk::orvel
