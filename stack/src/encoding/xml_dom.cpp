// A small bounded XML reader and the text escaping of the XML encoding.
#include "encoding/xml_dom.hpp"

#include <cstdint>

namespace ua::xml {

namespace {

// Reads a subset of XML into an Element tree by recursive descent, and escapes text for writing.
// parse drives a Reader whose index i moves forward over one string view: misc skips what may
// surround the root, and element reads a tag, calls itself for a child and uses chars for text and
// attribute values. A false from a step ends the whole parse; nothing backtracks. Names are tested
// byte by byte, and bytes from 0x80 up are accepted without decoding, which is why callers cast to
// unsigned char first.
bool nameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
// Accepts ':' so that name() reads a prefixed name such as "a:b" in one run; isName has to exclude
// the colon itself.
bool nameChar(unsigned char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }

// Appends cp as one to four UTF-8 bytes. For example 0x20AC takes the three-byte branch and gives
// E2 82 AC. The caller has already refused surrogates and values above 0x10FFFF.
void utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

struct Reader {
    std::string_view s;
    size_t i = 0;
    int maxNesting;

    // substr accepts i == s.size() and gives an empty view, so this is simply false at the end. It
    // would throw for a larger i, so i must stay within the text.
    bool startsWith(std::string_view w) const { return s.substr(i, w.size()) == w; }
    void skipWs() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    // Leaves i untouched when w is not found; otherwise i lands just behind w.
    bool skipPast(std::string_view w) {
        size_t p = s.find(w, i);
        if (p == std::string_view::npos) return false;
        i = p + w.size();
        return true;
    }

    // Comments, processing instructions and white space outside the root.
    bool misc() {
        while (true) {
            skipWs();
            if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else {
                return true;
            }
        }
    }

    bool name(std::string &out) {
        size_t start = i;
        if (i >= s.size() || !nameStart(static_cast<unsigned char>(s[i]))) return false;
        while (i < s.size() && nameChar(static_cast<unsigned char>(s[i]))) ++i;
        // The slice is a qualified name with its prefix still attached.
        out.assign(s.substr(start, i - start));
        return true;
    }

    // Character data up to '<', with references resolved.
    bool chars(std::string &out, char stop) {
        // Reaching the end of the input also returns true, so callers must test i afterwards to
        // tell a found stop character from truncated text.
        while (i < s.size() && s[i] != stop) {
            if (s[i] != '&') {
                out += s[i++];
                continue;
            }
            size_t semi = s.find(';', i);
            // The distance limit keeps a stray '&' from pairing with a distant ';'. The longest
            // plain code point form, "&#x10FFFF;", has a distance of 9 and fits.
            if (semi == std::string_view::npos || semi - i > 12) return false;
            std::string_view ref = s.substr(i + 1, semi - i - 1);
            i = semi + 1;
            if (ref == "lt")
                out += '<';
            else if (ref == "gt")
                out += '>';
            else if (ref == "amp")
                out += '&';
            else if (ref == "quot")
                out += '"';
            else if (ref == "apos")
                out += '\'';
            else if (ref.size() > 1 && ref[0] == '#') {
                uint32_t cp = 0;
                bool hexForm = ref[1] == 'x';
                // Skips "#x" or "#", so "#x41" leaves "41" and yields 4 * 16 + 1 = 65, the letter
                // A.
                std::string_view digits = ref.substr(hexForm ? 2 : 1);
                if (digits.empty()) return false;
                for (char c : digits) {
                    int d;
                    if (c >= '0' && c <= '9')
                        d = c - '0';
                    else if (hexForm && c >= 'a' && c <= 'f')
                        d = c - 'a' + 10;
                    else if (hexForm && c >= 'A' && c <= 'F')
                        d = c - 'A' + 10;
                    else
                        return false;
                    cp = cp * (hexForm ? 16 : 10) + static_cast<uint32_t>(d);
                    // Testing after each digit also keeps the next multiplication by 16 or 10
                    // inside 32 bits, however many digits follow.
                    if (cp > 0x10FFFF) return false;
                }
                // Zero and the surrogate range are not characters in XML, even when written as
                // references.
                if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                utf8(out, cp);
            } else {
                return false;
            }
        }
        return true;
    }

    // Expects i at '<'. The root is read at nesting 0, so a maxNesting of 1 admits a root without
    // child elements; the limit also bounds the recursion depth. On failure e may be partly
    // filled.
    bool element(Element &e, int nesting) {
        if (nesting >= maxNesting || i >= s.size() || s[i] != '<') return false;
        e.begin = i;
        ++i;
        std::string qname;
        if (!name(qname)) return false;
        size_t colon = qname.rfind(':');
        // Only the local part is stored: "a:b" becomes "b". The full qname is kept for matching
        // the closing tag.
        e.name = colon == std::string::npos ? qname : qname.substr(colon + 1);
        // Attributes are read and ignored.
        while (true) {
            skipWs();
            if (i >= s.size()) return false;
            if (s[i] == '/') {
                if (i + 1 >= s.size() || s[i + 1] != '>') return false;
                i += 2;
                // end is one past the closing '>', so begin and end form a half-open byte range in
                // the source text.
                e.end = i;
                return true;
            }
            if (s[i] == '>') {
                ++i;
                break;
            }
            std::string attr;
            if (!name(attr)) return false;
            skipWs();
            if (i >= s.size() || s[i] != '=') return false;
            ++i;
            skipWs();
            if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
            char q = s[i++];
            std::string value;
            // The value is still decoded, so a bad reference inside an ignored attribute fails the
            // parse. The test on i catches a missing closing quote.
            if (!chars(value, q) || i >= s.size()) return false;
            ++i;
        }
        while (true) {
            // Appends to e.text, so text on both sides of a child or comment is joined: "a<b/>c"
            // gives "ac".
            if (!chars(e.text, '<')) return false;
            if (i >= s.size()) return false;
            if (startsWith("</")) {
                i += 2;
                std::string closing;
                // Compares the names with their prefixes, so <a:x> cannot be closed by </b:x>.
                if (!name(closing) || closing != qname) return false;
                skipWs();
                if (i >= s.size() || s[i] != '>') return false;
                ++i;
                e.end = i;
                return true;
            }
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
                continue;
            }
            if (startsWith("<![CDATA[")) {
                i += 9;
                size_t p = s.find("]]>", i);
                if (p == std::string_view::npos) return false;
                // CDATA content is copied as it stands; "&lt;" in here remains four characters.
                e.text.append(s.substr(i, p - i));
                i = p + 3;
                continue;
            }
            if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
                continue;
            }
            // Must come after the comment and CDATA tests, since both of those also begin with
            // "<!".
            if (startsWith("<!")) return false; // no document type declarations
            e.children.emplace_back();
            // The reference to back() stays valid during the recursion because the nested call
            // grows the child's own vector, not this one.
            if (!element(e.children.back(), nesting + 1)) return false;
        }
    }
};

} // namespace

bool parse(std::string_view text, Element *root, int maxNesting) {
    Reader r{text, 0, maxNesting};
    *root = Element{};
    // misc has already consumed comments, so a remaining "<!" is a declaration and is refused.
    if (!r.misc() || r.startsWith("<!")) return false;
    if (!r.element(*root, 0)) return false;
    if (!r.misc()) return false;
    // Anything left over, such as a second root or loose text, makes the parse fail.
    return r.i == text.size();
}

bool isName(std::string_view s) {
    if (s.empty() || !nameStart(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!nameChar(static_cast<unsigned char>(c)) || c == ':') return false;
    return true;
}

// A carriage return is written as a reference because XML parsers turn a literal one into a line
// feed. Tabs and line feeds pass through unchanged.
void appendEscaped(std::string &out, std::string_view s) {
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

} // namespace ua::xml
