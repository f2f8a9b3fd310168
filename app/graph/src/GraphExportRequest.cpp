// Parsing and checking a graph export request (format, size and the SVG document).
#include <set>

#include "zenk/orvel/graph/GraphExport.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/json/Utf8.hpp"

namespace zenk::orvel {

// Reads an export request from JSON and checks its SVG in a single pass over the bytes, without
// building a tree. One offset moves through the text while the validator keeps the open elements,
// the collected style text and the first specific error. Start tags push a name and end tags must
// pop the same one, so nesting is checked as the scan goes. The pass also records where the root
// begins, where its content begins and where it ends. Malformed input often returns false with no
// error set, and graphSvgError then supplies the general message.
const char *const graphSvgElements[12] = {"svg",  "g",     "path", "rect",  "ellipse", "polygon",
                                          "text", "title", "defs", "style", "marker",  "clipPath"};

int parseGraphExportRequest(const std::string &text, ExportRequest &request) {
    json::Document document(text);
    if (!document.isValid() || !document.root().isObject()) return 0;
    const json::Value root = document.root();
    std::string id;
    if (!root.member("id").getString(id) || id.size() > 80) return 0;
    // Stored before the other members are read, so that a result of 1 still leaves an id to report
    // the failure under. Ids above 80 bytes count as unusable; an empty one is accepted.
    request.id = id;
    std::string format;
    if (!root.member("format").getString(format) || (format != "svg" && format != "png" && format != "pdf")) return 1;
    request.format = format;
    if (!root.member("svg").getString(request.svg)) return 1;
    if (!root.member("width").getNumber(request.width)) return 1;
    if (!root.member("height").getNumber(request.height)) return 1;
    // Only the types of width and height have been checked by now; their range is left to
    // prepareGraphExportSvg.
    return 2;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an unsigned char because bytes from 0x80 up, the parts of multi-byte UTF-8 characters,
// count as name characters. As a negative signed char they would fail the comparison.
bool isNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool isNameByte(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Changes ASCII letters only and ignores the locale, so UTF-8 bytes stay as they are.
std::string lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Near the end of s the comparison sees a shorter piece and fails, but an offset beyond s.size()
// throws, so callers must keep at within the text.
bool startsWith(const std::string &s, std::size_t at, const char *prefix) {
    return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

// Knows the five predefined XML entities and numeric references; any other reference fails. The
// result is not scanned again, so "&amp;lt;" becomes "&lt;". On failure out holds the part decoded
// so far. raw and out must be different strings, as out is cleared first.
bool decodeGraphSvgText(const std::string &raw, std::string &out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        std::size_t semi = raw.find(';', i + 1);
        // Refuses "&;" and names longer than 11 characters, so a stray ampersand cannot pair with
        // a distant semicolon.
        if (semi == std::string::npos || semi - i > 12 || semi == i + 1) return false;
        std::string name = raw.substr(i + 1, semi - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name[0] == '#') {
            // "&#x41;" leaves the digits "41", and 4 * 16 + 1 = 65 gives "A". Only a small x marks
            // hexadecimal.
            bool hex = name.size() > 1 && name[1] == 'x';
            std::string digits = name.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8) return false;
            std::uint32_t cp = 0;
            for (char c : digits) {
                int v;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                else
                    return false;
                cp = cp * (hex ? 16u : 10u) + static_cast<std::uint32_t>(v);
                // Tested after each digit, which keeps the next multiplication well within 32
                // bits.
                if (cp > 0x10FFFF) return false;
            }
            // Zero and the surrogate range D800 to DFFF are not characters XML allows.
            if (cp < 1 || (cp > 0xD7FF && cp < 0xE000)) return false;
            json::appendUtf8(out, cp);
        } else {
            return false;
        }
        i = semi;
    }
    return true;
}

// Accepts "url(#a)" but refuses "url('#a')", since the # must follow the bracket directly. The
// search is case-sensitive, so callers pass lower-case text.
bool hasOnlyLocalUrlReferences(const std::string &text) {
    for (std::size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
        if (at + 4 >= text.size() || text[at + 4] != '#') return false;
    }
    return true;
}

namespace {

const char *const kExternal = "External or executable SVG content is not allowed.";

bool readName(const std::string &s, std::size_t &at, std::string &name) {
    if (at >= s.size() || !isNameStart(static_cast<unsigned char>(s[at]))) return false;
    std::size_t start = at;
    while (at < s.size() && isNameByte(static_cast<unsigned char>(s[at]))) ++at;
    name = s.substr(start, at - start);
    return true;
}

std::string localName(const std::string &qualified) {
    std::size_t colon = qualified.rfind(':');
    return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

// Expects the decoded value. The prefix is ignored, so "xlink:href" is refused like "href", even
// when it points inside the document. Names beginning with "on" are refused as event handlers.
bool checkReference(GraphSvgValidator &v, const std::string &name, const std::string &value) {
    std::string local = lower(localName(name));
    if (local.rfind("on", 0) == 0 || local == "href" || local == "src" || local == "base" ||
        !hasOnlyLocalUrlReferences(lower(value))) {
        v.error = kExternal;
        return false;
    }
    return true;
}

// Stricter than the attribute check: even "url(#a)" is refused here. Backslashes are refused
// because a CSS escape could spell a forbidden word in another way.
bool checkStyle(GraphSvgValidator &v) {
    std::string text = lower(v.styleText);
    if (text.find("@import") != std::string::npos || text.find("url(") != std::string::npos ||
        text.find('\\') != std::string::npos) {
        v.error = "External styles are not allowed in graph exports.";
        return false;
    }
    return true;
}

// Expects at on the opening "<" and leaves it just past the closing ">".
bool checkElement(GraphSvgValidator &v, std::size_t &at, GraphSvgRootSpan &span) {
    const std::string &s = *v.svg;
    const std::size_t start = at;
    ++at;
    std::string name;
    if (!readName(s, at, name)) return false;
    // With nothing open this must be the document's only root, named exactly "svg" without a
    // prefix.
    if (v.openElements.empty()) {
        if (v.rootSeen || name != "svg") {
            v.error = "Invalid graph SVG.";
            return false;
        }
    }
    // The list is compared by local name and case, so "svg:g" passes as "g" while "G" does not.
    const std::string local = localName(name);
    bool known = false;
    for (const char *e : graphSvgElements) known = known || local == e;
    if (!known) {
        v.error = "Unsupported graph SVG element.";
        return false;
    }
    if (v.openElements.size() >= 512) {
        v.error = "The graph SVG is nested too deeply.";
        return false;
    }
    std::set<std::string> seen;
    bool selfClosing = false;
    for (;;) {
        std::size_t before = at;
        while (at < s.size() && isSpace(s[at])) ++at;
        if (at >= s.size()) return false;
        if (s[at] == '>') {
            ++at;
            break;
        }
        if (startsWith(s, at, "/>")) {
            at += 2;
            selfClosing = true;
            break;
        }
        // The closing forms are tested first, so only a following attribute needs the space.
        if (at == before) return false; // attributes need white space before them
        std::string attr;
        if (!readName(s, at, attr)) return false;
        while (at < s.size() && isSpace(s[at])) ++at;
        if (at >= s.size() || s[at] != '=') return false;
        ++at;
        while (at < s.size() && isSpace(s[at])) ++at;
        if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return false;
        char quote = s[at++];
        std::size_t end = s.find(quote, at);
        if (end == std::string::npos) return false;
        std::string raw = s.substr(at, end - at);
        at = end + 1;
        // A bare "<" is refused in the raw value; written as "&lt;" it passes.
        if (raw.find('<') != std::string::npos) return false;
        std::string value;
        // Decoding comes before the reference check, otherwise "u&#114;l(" would not be recognised
        // as "url(".
        if (!decodeGraphSvgText(raw, value)) return false;
        if (!seen.insert(attr).second) return false;
        if (!checkReference(v, attr, value)) return false;
    }
    // contentStart is where the fonts are later inserted, so a self-closing root, which has no
    // inside, is refused.
    if (!v.rootSeen) {
        v.rootSeen = true;
        span.rootStart = start;
        span.contentStart = at;
        if (selfClosing) {
            v.error = "The graph is empty.";
            return false;
        }
    }
    if (local == "style") {
        // Returns before the depth is raised, because no end tag will follow to lower it again.
        if (selfClosing) return true;
        ++v.styleDepth;
        v.styleText.clear();
    }
    if (!selfClosing) v.openElements.push_back(name);
    return true;
}

bool closeElement(GraphSvgValidator &v, std::size_t &at, GraphSvgRootSpan &span) {
    const std::string &s = *v.svg;
    at += 2;
    std::string name;
    if (!readName(s, at, name)) return false;
    while (at < s.size() && isSpace(s[at])) ++at;
    if (at >= s.size() || s[at] != '>') return false;
    ++at;
    // Names are compared with their prefix, so "svg:g" cannot be closed by "g".
    if (v.openElements.empty() || v.openElements.back() != name) return false;
    v.openElements.pop_back();
    if (localName(name) == "style") {
        // The text is checked at the end tag, once its pieces are joined; a word split between
        // plain text and CDATA is then found whole.
        if (!checkStyle(v)) return false;
        --v.styleDepth;
    }
    if (v.openElements.empty()) span.rootEnd = at;
    return true;
}

} // namespace

bool validateGraphSvg(GraphSvgValidator &v, GraphSvgRootSpan &span) {
    const std::string &s = *v.svg;
    std::size_t at = 0;
    if (startsWith(s, 0, "\xEF\xBB\xBF")) at = 3;
    // The space is required so that "<?xml-stylesheet" is not taken for the declaration. It falls
    // through to the loop, which refuses it.
    if (startsWith(s, at, "<?xml") && at + 5 < s.size() && isSpace(s[at + 5])) {
        std::size_t end = s.find("?>", at);
        if (end == std::string::npos) return false;
        at = end + 2;
    }
    while (at < s.size()) {
        if (s[at] != '<') {
            std::size_t end = s.find('<', at);
            if (end == std::string::npos) end = s.size();
            if (v.openElements.empty()) {
                for (std::size_t i = at; i < end; ++i) {
                    if (!isSpace(s[i])) {
                        v.error = "Invalid graph SVG.";
                        return false;
                    }
                }
            } else {
                std::string decoded;
                // Text is decoded even outside a style element, so that a bad reference anywhere
                // in it fails the document.
                if (!decodeGraphSvgText(s.substr(at, end - at), decoded)) return false;
                if (v.styleDepth > 0) v.styleText += decoded;
            }
            at = end;
        } else if (startsWith(s, at, "<!--")) {
            std::size_t end = s.find("-->", at + 1);
            if (end == std::string::npos) return false;
            at = end + 3;
        } else if (startsWith(s, at, "<![CDATA[")) {
            if (v.openElements.empty()) return false;
            std::size_t end = s.find("]]>", at + 1);
            if (end == std::string::npos) return false;
            // CDATA is taken as it stands, without decoding; 9 is the length of its opening mark.
            if (v.styleDepth > 0) v.styleText += s.substr(at + 9, end - at - 9);
            at = end + 3;
        } else if (startsWith(s, at, "<!") || startsWith(s, at, "<?")) {
            v.error = "Invalid graph SVG.";
            return false;
        } else if (startsWith(s, at, "</")) {
            if (!closeElement(v, at, span)) return false;
        } else {
            if (!checkElement(v, at, span)) return false;
        }
    }
    // Fails for text that has no root or ends with elements still open.
    return v.rootSeen && v.openElements.empty();
}

// The fixed result lets a caller return this call directly, as prepareGraphExportSvg does.
bool graphSvgError(const GraphSvgValidator &v, std::string &message) {
    message = v.error.empty() ? "Invalid graph SVG." : v.error;
    return false;
}

} // namespace zenk::orvel
