// Text forms: node ids, expanded node ids, qualified names, GUIDs, index ranges, ISO 8601 date
// times, Base64 and printf-style formatting.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "types/layout.hpp"
#include "types/text.hpp"

using ua::detail::isArrayData;

namespace ua::detail {

// Converts between built-in values and their text forms, with strict parsers that accept a text
// only as a whole. The C functions at the end are thin: they view the input as a string_view, call
// a parser or text builder from the namespace above, and pass the result to setOutput or copyText.
// Printing can fill a buffer supplied by the caller, while parsing allocates new strings. Parsers
// of values that own memory first overwrite their target, so old contents must be released
// beforehand. Null and empty strings look the same to the parsers, because both become an empty
// view here.
std::string_view view(const UA_String &s) {
    if (!isArrayData(s.data) || s.length == 0) return {};
    return {reinterpret_cast<const char *>(s.data), s.length};
}

// The length on entry selects the mode: above 0, out->data is a buffer of that size; at 0, memory
// is allocated for the caller to free. An output variable must therefore be initialised before the
// call, or a leftover length is taken for a buffer.
UA_StatusCode setOutput(UA_String *out, std::string_view text) {
    if (out->length > 0) {
        // A given buffer: fill it and set its length.
        if (text.size() > out->length) {
            // A text that doesn't fit fills the whole buffer with its beginning, and the length
            // stays as it was. With a buffer of 4, "i=2258" leaves "i=22" and the error status.
            std::memcpy(out->data, text.data(), out->length);
            return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        }
        if (!text.empty()) std::memcpy(out->data, text.data(), text.size());
        out->length = text.size();
        return UA_STATUSCODE_GOOD;
    }
    if (text.empty()) {
        // The sentinel marks an empty but present string, as opposed to a null one. It isn't heap
        // memory and must not be passed to free.
        out->data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
        return UA_STATUSCODE_GOOD;
    }
    out->data = static_cast<UA_Byte *>(std::malloc(text.size()));
    if (!out->data) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(out->data, text.data(), text.size());
    out->length = text.size();
    return UA_STATUSCODE_GOOD;
}

// Resets the target first, so a new string is allocated whatever length was there. An old value is
// dropped without being freed.
UA_StatusCode copyText(std::string_view text, UA_String *out) {
    *out = UA_STRING_NULL;
    return setOutput(out, text);
}

// Accepts decimal digits only, with no sign or spaces, up to max inclusive; *out is written only
// on success. max must be at least 9, or max - d below could wrap.
bool parseUInt(std::string_view s, UA_UInt64 max, UA_UInt64 *out) {
    // 20 digits are enough for the largest UInt64. Leading zeros count towards this limit.
    if (s.empty() || s.size() > 20) return false;
    UA_UInt64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        UA_UInt64 d = static_cast<UA_UInt64>(c - '0');
        // Tests v * 10 + d > max without overflowing. For max 65535 and v 6553, the digit 5 gives
        // 65530 / 10 = 6553 and passes, while 6 gives 6552 and fails.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// ---- Base64 -----------------------------------------------------------------------------------

static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const UA_Byte *data, size_t n) {
    std::string out;
    // Each started group of three bytes gives four characters, so 4 bytes reserve 8.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form one 24-bit number, which is then cut into four 6-bit indexes from the
        // top down.
        UA_UInt32 v = static_cast<UA_UInt32>(data[i]) << 16 | static_cast<UA_UInt32>(data[i + 1]) << 8 | data[i + 2];
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One byte left: its 8 bits fill two characters, the second padded with zero bits. The byte
    // 0x41 gives the indexes 16 and 16, hence "QQ==".
    if (n - i == 1) {
        UA_UInt32 v = static_cast<UA_UInt32>(data[i]) << 16;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        UA_UInt32 v = static_cast<UA_UInt32>(data[i]) << 16 | static_cast<UA_UInt32>(data[i + 1]) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

static int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes strictly: no white space, no missing padding. Empty input succeeds with an empty result.
// After a failure *out may hold the groups decoded so far.
bool base64Decode(std::string_view in, std::string *out) {
    out->clear();
    if (in.size() % 4 != 0) return false;
    out->reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        bool last = i + 4 == in.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + static_cast<size_t>(k)];
            // Padding may stand only in the last two places of the last group. Elsewhere '='
            // reaches base64Value and is refused there.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false; // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0) return false;
        }
        // Rebuilds the 24-bit number of the group: "QQ==" gives 0x410000, whose top byte is 0x41.
        // "QR==" gives 0x411000 and is rejected below, so two texts can't decode to the same
        // bytes.
        UA_UInt32 bits = static_cast<UA_UInt32>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        // Canonical form only: the bits that padding leaves unused must be zero.
        if ((pad == 1 && (bits & 0xFF)) || (pad == 2 && (bits & 0xFFFF))) return false;
        out->push_back(static_cast<char>(bits >> 16));
        // Each padding character stands for one byte less in the output.
        if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1) out->push_back(static_cast<char>(bits & 0xFF));
    }
    return true;
}

// ---- GUID -------------------------------------------------------------------------------------

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the form with 8-4-4-4-12 hex digits in either case and no braces. *g is written only once
// the whole text has been read.
bool parseGuid(std::string_view s, UA_Guid *g) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    UA_Byte b[16];
    size_t k = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[k++] = static_cast<UA_Byte>(hi << 4 | lo);
        // A pair of digits uses up two characters; the loop's own increment does the other step.
        // The groups have even lengths, so a pair doesn't straddle a hyphen in valid text.
        ++i;
    }
    // The text lists the first three fields with the most significant digit first. Shifts build
    // them independently of the host's byte order, and the last eight bytes are copied as they
    // stand.
    g->data1 = static_cast<UA_UInt32>(b[0]) << 24 | static_cast<UA_UInt32>(b[1]) << 16 |
               static_cast<UA_UInt32>(b[2]) << 8 | b[3];
    g->data2 = static_cast<UA_UInt16>(b[4] << 8 | b[5]);
    g->data3 = static_cast<UA_UInt16>(b[6] << 8 | b[7]);
    std::memcpy(g->data4, b + 8, 8);
    return true;
}

std::string guidText(const UA_Guid &g) {
    // 36 characters and the terminating zero. Letters come out in lower case.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// ---- NodeId -----------------------------------------------------------------------------------

// The identifier part: "i=", "s=", "g=" or "b=" and the rest of the text.
bool parseIdentifier(std::string_view s, UA_NodeId *id) {
    // One letter and '=' are required. The rest may be empty for "s=" and "b=", which then give an
    // empty identifier, but not for "i=" or "g=".
    if (s.size() < 2 || s[1] != '=') return false;
    std::string_view v = s.substr(2);
    switch (s[0]) {
    case 'i': {
        UA_UInt64 n;
        if (!parseUInt(v, UA_UINT32_MAX, &n)) return false;
        id->identifierType = UA_NODEIDTYPE_NUMERIC;
        id->identifier.numeric = static_cast<UA_UInt32>(n);
        return true;
    }
    case 's':
        // The type is set along with the string, so that a later UA_NodeId_clear knows there is a
        // string to release.
        id->identifierType = UA_NODEIDTYPE_STRING;
        return copyText(v, &id->identifier.string) == UA_STATUSCODE_GOOD;
    case 'g': id->identifierType = UA_NODEIDTYPE_GUID; return parseGuid(v, &id->identifier.guid);
    case 'b': {
        std::string raw;
        // Decoding goes to a temporary first, so malformed Base64 leaves the node id without an
        // allocation.
        if (!base64Decode(v, &raw)) return false;
        id->identifierType = UA_NODEIDTYPE_BYTESTRING;
        return copyText(raw, &id->identifier.byteString) == UA_STATUSCODE_GOOD;
    }
    default: return false;
    }
}

// "ns=<index>;" at the start of s: consumed into *ns.
bool parseNamespacePrefix(std::string_view *s, UA_UInt16 *ns) {
    // The prefix is optional: without it the text and *ns stay untouched and the call succeeds.
    // "nsu=" doesn't match, as its third character differs.
    if (s->substr(0, 3) != "ns=") return true;
    size_t semi = s->find(';');
    UA_UInt64 n;
    if (semi == std::string_view::npos || !parseUInt(s->substr(3, semi - 3), UA_UINT16_MAX, &n)) return false;
    *ns = static_cast<UA_UInt16>(n);
    // Only the text up to the first ';' is consumed, so a string identifier may contain more of
    // them: "ns=2;s=a;b" has the identifier "a;b".
    s->remove_prefix(semi + 1);
    return true;
}

std::string identifierText(const UA_NodeId &id) {
    switch (id.identifierType) {
    case UA_NODEIDTYPE_NUMERIC: return "i=" + std::to_string(id.identifier.numeric);
    case UA_NODEIDTYPE_STRING: return "s=" + std::string(view(id.identifier.string));
    case UA_NODEIDTYPE_GUID: return "g=" + guidText(id.identifier.guid);
    case UA_NODEIDTYPE_BYTESTRING:
        // The length counts only if the pointer refers to real data; for a null or empty byte
        // string the text is just "b=".
        return "b=" + base64Encode(id.identifier.byteString.data,
                                   isArrayData(id.identifier.byteString.data) ? id.identifier.byteString.length : 0);
    default: return {};
    }
}

std::string nodeIdText(const UA_NodeId &id) {
    std::string s;
    // Namespace 0 is left out, matching the parser, which assumes 0 when there is no prefix.
    if (id.namespaceIndex != 0) s = "ns=" + std::to_string(id.namespaceIndex) + ";";
    return s + identifierText(id);
}

// ---- ISO 8601 ---------------------------------------------------------------------------------

std::string dateTimeText(UA_DateTime t) {
    // Zero and negative times are written as the earliest date. parseDateTime turns that text back
    // into 0, because it clamps dates before 1601.
    if (t <= 0) return "0001-01-01T00:00:00Z";
    UA_DateTimeStruct s = UA_DateTime_toStruct(t);
    if (s.year > 9999) return "9999-12-31T23:59:59.9999999Z";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", s.year, s.month, s.day, s.hour, s.min, s.sec);
    std::string out = buf;
    // The remainder is the part below a second, in units of 100 ns. 5000000 is first written as
    // ".5000000" and then shortened to ".5"; since frac is above 0, the trimming stops at a
    // non-zero digit.
    UA_Int64 frac = t % UA_DATETIME_SEC;
    if (frac > 0) {
        std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(frac));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

// Reads exactly n digits at pos and returns false if the text ends earlier, so callers needn't
// check the length for these reads.
static bool digits(std::string_view s, size_t pos, size_t n, int *out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool parseDateTime(std::string_view s, UA_DateTime *out) {
    int year, month, day, hour, minute, second;
    // The order of the tests matters: the length is checked before single characters are indexed,
    // and || stops at the first failure.
    if (!digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &month) || s[7] != '-' ||
        !digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, &hour) || s[13] != ':' ||
        !digits(s, 14, 2, &minute) || s[16] != ':' || !digits(s, 17, 2, &second))
        return false;
    static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes monthDays. Seconds end at 59, so a leap second
    // written as 60 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    size_t pos = 19;
    UA_Int64 frac = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        UA_Int64 scale = UA_DATETIME_SEC;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits are weighted from the left: ".25" adds 2 * 1000000 and 5 * 100000, giving
            // 2500000. Once scale reaches 1, further digits are read but dropped, so the fraction
            // is truncated and not rounded.
            if (scale > 1) {
                scale /= 10;
                frac += (s[pos] - '0') * scale;
            }
            ++pos;
        }
        if (pos == start) return false;
    }
    // A text that ends without a zone is taken as UTC, because the offset stays 0.
    UA_Int64 offsetSeconds = 0;
    if (pos < s.size()) {
        char c = s[pos];
        if (c == 'Z' || c == 'z') {
            ++pos;
        } else if (c == '+' || c == '-') {
            int oh, om;
            size_t mpos = pos + 3;
            if (!digits(s, pos + 1, 2, &oh)) return false;
            // The colon is optional, so "+02:00" and "+0200" are both read, but the minutes are
            // required and "+02" alone fails.
            if (mpos < s.size() && s[mpos] == ':') ++mpos;
            if (!digits(s, mpos, 2, &om) || oh > 23 || om > 59) return false;
            offsetSeconds = (oh * 3600 + om * 60) * (c == '+' ? 1 : -1);
            pos = mpos + 2;
        } else {
            return false;
        }
    }
    // Anything left after the zone makes the whole text invalid.
    if (pos != s.size()) return false;
    UA_DateTimeStruct ts = {};
    ts.year = static_cast<UA_Int16>(year);
    ts.month = static_cast<UA_UInt16>(month);
    ts.day = static_cast<UA_UInt16>(day);
    ts.hour = static_cast<UA_UInt16>(hour);
    ts.min = static_cast<UA_UInt16>(minute);
    ts.sec = static_cast<UA_UInt16>(second);
    // The offset is subtracted to get UTC: 12:00:00+02:00 has an offset of 7200 seconds and
    // becomes 10:00:00Z.
    UA_DateTime t = UA_DateTime_fromStruct(ts) + frac - offsetSeconds * UA_DATETIME_SEC;
    *out = t < 0 ? 0 : t; // dates before 1601 are the minimum DateTime
    return true;
}

} // namespace ua::detail

using namespace ua::detail;

extern "C" {

// ---- formatting -------------------------------------------------------------------------------

UA_StatusCode UA_String_vformat(UA_String *str, const char *format, va_list args) {
    va_list copy;
    // The arguments are walked twice, once to measure and once to write. vsnprintf uses up a
    // va_list, so the first pass needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return UA_STATUSCODE_BADINTERNALERROR;
    // One extra byte holds the terminating zero that vsnprintf writes; the resize below removes it
    // from the result.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return setOutput(str, text);
}

// Follows the same output rule as the print functions: str->length must be 0 for an allocated
// result, or give the size of the buffer in str->data.
UA_StatusCode UA_String_format(UA_String *str, const char *format, ...) {
    va_list args;
    va_start(args, format);
    UA_StatusCode res = UA_String_vformat(str, format, args);
    va_end(args);
    return res;
}

// ---- Base64 -----------------------------------------------------------------------------------

UA_StatusCode UA_ByteString_toBase64(const UA_ByteString *bs, UA_String *output) {
    // A null byte string becomes an empty view, so its pointer isn't read and the output is an
    // empty text.
    std::string_view raw = view(*bs);
    return setOutput(output, base64Encode(reinterpret_cast<const UA_Byte *>(raw.data()), raw.size()));
}

// Resetting *bs first means the result is newly allocated, unlike in the encoding direction, where
// a given buffer is used. After a decoding error *bs stays null.
UA_StatusCode UA_ByteString_fromBase64(UA_ByteString *bs, const UA_String *input) {
    *bs = UA_BYTESTRING_NULL;
    std::string raw;
    if (!base64Decode(view(*input), &raw)) return UA_STATUSCODE_BADDECODINGERROR;
    return setOutput(bs, raw);
}

// ---- GUID -------------------------------------------------------------------------------------

UA_StatusCode UA_Guid_parse(UA_Guid *guid, const UA_String str) {
    // Parsing into a local value means *guid receives either the complete result or the null GUID.
    UA_Guid g;
    if (!parseGuid(view(str), &g)) {
        *guid = UA_GUID_NULL;
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    *guid = g;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Guid_print(const UA_Guid *guid, UA_String *output) { return setOutput(output, guidText(*guid)); }

// ---- NodeId -----------------------------------------------------------------------------------

UA_StatusCode UA_NodeId_parse(UA_NodeId *id, const UA_String str) {
    // Zeroing makes the clear on the error path valid even if the identifier was never reached. A
    // failed allocation is also reported as a decoding error, since parseIdentifier returns only
    // true or false.
    std::memset(id, 0, sizeof(UA_NodeId));
    std::string_view s = view(str);
    UA_UInt16 ns = 0;
    if (!parseNamespacePrefix(&s, &ns) || !parseIdentifier(s, id)) {
        UA_NodeId_clear(id);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    id->namespaceIndex = ns;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_NodeId_print(const UA_NodeId *id, UA_String *output) { return setOutput(output, nodeIdText(*id)); }

// ---- ExpandedNodeId ---------------------------------------------------------------------------

UA_StatusCode UA_ExpandedNodeId_parse(UA_ExpandedNodeId *id, const UA_String str) {
    // The parts are read in a fixed order: an optional "svr=", then either "nsu=" or "ns=", then
    // the identifier. ok carries a failure past the remaining steps to the single clean-up at the
    // end.
    std::memset(id, 0, sizeof(UA_ExpandedNodeId));
    std::string_view s = view(str);
    bool ok = true;
    if (s.substr(0, 4) == "svr=") {
        size_t semi = s.find(';');
        UA_UInt64 n;
        ok = semi != std::string_view::npos && parseUInt(s.substr(4, semi - 4), UA_UINT32_MAX, &n);
        if (ok) {
            id->serverIndex = static_cast<UA_UInt32>(n);
            s.remove_prefix(semi + 1);
        }
    }
    if (ok && s.substr(0, 4) == "nsu=") {
        // The URI runs to the first ';'; it writes ';' and '%' as %3B and %25.
        size_t semi = s.find(';');
        ok = semi != std::string_view::npos;
        if (ok) {
            std::string uri;
            // The view starts after "nsu=" and excludes the ';', so an empty URI is possible and
            // is stored as an empty string.
            std::string_view raw = s.substr(4, semi - 4);
            for (size_t i = 0; i < raw.size(); ++i) {
                // Escapes are resolved in one pass, so the output isn't read again: "%253B"
                // becomes "%3B" and not ";". Other uses of '%' are kept as written.
                if (raw.substr(i, 3) == "%3B" || raw.substr(i, 3) == "%3b") {
                    uri += ';';
                    i += 2;
                } else if (raw.substr(i, 3) == "%25") {
                    uri += '%';
                    i += 2;
                } else {
                    uri += raw[i];
                }
            }
            ok = copyText(uri, &id->namespaceUri) == UA_STATUSCODE_GOOD;
            s.remove_prefix(semi + 1);
        }
    } else if (ok) {
        ok = parseNamespacePrefix(&s, &id->nodeId.namespaceIndex);
    }
    if (ok) {
        UA_UInt16 ns = id->nodeId.namespaceIndex;
        ok = parseIdentifier(s, &id->nodeId);
        id->nodeId.namespaceIndex = ns;
    }
    if (!ok) {
        UA_ExpandedNodeId_clear(id);
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_ExpandedNodeId_print(const UA_ExpandedNodeId *id, UA_String *output) {
    std::string s;
    if (id->serverIndex != 0) s = "svr=" + std::to_string(id->serverIndex) + ";";
    // A namespace URI takes the place of the index: when it is present, nodeId.namespaceIndex
    // isn't printed.
    if (isArrayData(id->namespaceUri.data) && id->namespaceUri.length > 0) {
        s += "nsu=";
        // ';' must be escaped because it ends the URI in the parser, and '%' because it starts an
        // escape.
        for (char c : view(id->namespaceUri)) {
            if (c == ';')
                s += "%3B";
            else if (c == '%')
                s += "%25";
            else
                s += c;
        }
        s += ";";
        s += identifierText(id->nodeId);
    } else {
        s += nodeIdText(id->nodeId);
    }
    return setOutput(output, s);
}

// ---- QualifiedName ----------------------------------------------------------------------------

UA_StatusCode UA_QualifiedName_parse(UA_QualifiedName *qn, const UA_String str) {
    std::memset(qn, 0, sizeof(UA_QualifiedName));
    std::string_view s = view(str);
    size_t colon = s.find(':');
    UA_UInt64 ns;
    // Only a number up to 65535 before the first colon is a namespace prefix: "2:x" gives index 2
    // and name "x", while "a:x" and "70000:x" are kept whole as names in namespace 0.
    if (colon != std::string_view::npos && parseUInt(s.substr(0, colon), UA_UINT16_MAX, &ns)) {
        qn->namespaceIndex = static_cast<UA_UInt16>(ns);
        s.remove_prefix(colon + 1);
    }
    return copyText(s, &qn->name);
}

UA_StatusCode UA_QualifiedName_print(const UA_QualifiedName *qn, UA_String *output) {
    std::string_view name = view(qn->name);
    // Namespace 0 goes without its prefix, unless the name itself would read as one ("1:x" is written "0:1:x").
    const size_t colon = name.find(':');
    UA_UInt64 ns;
    // Uses the same test as the parser, so a prefix is added exactly when the name would otherwise
    // be split on reading it back.
    const bool prefixLike = colon != std::string_view::npos && parseUInt(name.substr(0, colon), UA_UINT16_MAX, &ns);
    std::string s;
    if (qn->namespaceIndex != 0 || prefixLike) s = std::to_string(qn->namespaceIndex) + ":";
    s += name;
    return setOutput(output, s);
}

// ---- NumericRange -----------------------------------------------------------------------------

UA_StatusCode UA_NumericRange_parse(UA_NumericRange *range, const UA_String str) {
    // The range is empty until parsing has succeeded, so an error leaves nothing to free. On
    // success the caller owns the dimensions array.
    range->dimensionsSize = 0;
    range->dimensions = nullptr;
    std::string_view s = view(str);
    if (s.empty()) return UA_STATUSCODE_BADINDEXRANGEINVALID;
    size_t count = 1;
    // One dimension more than there are commas. The loop below handles one part per comma plus the
    // last, so it fills exactly this many entries.
    for (char c : s) count += c == ',';
    auto *dims = static_cast<UA_NumericRangeDimension *>(std::calloc(count, sizeof(UA_NumericRangeDimension)));
    if (!dims) return UA_STATUSCODE_BADOUTOFMEMORY;
    size_t i = 0;
    while (true) {
        size_t comma = s.find(',');
        std::string_view part = s.substr(0, comma);
        size_t colon = part.find(':');
        UA_UInt64 lo, hi;
        bool ok;
        if (colon == std::string_view::npos) {
            // A single index is a range with equal ends: "1:3,5" gives {1, 3} and {5, 5}. An empty
            // part, as in "1,,2", fails because parseUInt needs a digit.
            ok = parseUInt(part, UA_UINT32_MAX, &lo);
            hi = lo;
        } else {
            // A range must grow: "2:1" and "2:2" are invalid.
            ok = parseUInt(part.substr(0, colon), UA_UINT32_MAX, &lo) &&
                 parseUInt(part.substr(colon + 1), UA_UINT32_MAX, &hi) && lo < hi;
        }
        if (!ok) {
            std::free(dims);
            return UA_STATUSCODE_BADINDEXRANGEINVALID;
        }
        dims[i].min = static_cast<UA_UInt32>(lo);
        dims[i].max = static_cast<UA_UInt32>(hi);
        ++i;
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    range->dimensions = dims;
    range->dimensionsSize = i;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_NumericRange_print(const UA_NumericRange *range, UA_String *output) {
    std::string s;
    for (size_t i = 0; i < range->dimensionsSize; ++i) {
        if (i > 0) s += ',';
        s += std::to_string(range->dimensions[i].min);
        // Equal ends are written as one number, since the parser refuses "5:5". A range without
        // dimensions prints as an empty text, which the parser doesn't accept.
        if (range->dimensions[i].max != range->dimensions[i].min) s += ':' + std::to_string(range->dimensions[i].max);
    }
    return setOutput(output, s);
}

// ---- DateTime ---------------------------------------------------------------------------------

UA_StatusCode UA_DateTime_parse(UA_DateTime *dt, const UA_String str) {
    UA_DateTime t;
    // On failure the result is 0, which is also a valid time, so callers must look at the status
    // to tell the two apart.
    if (!parseDateTime(view(str), &t)) {
        *dt = 0;
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    *dt = t;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_DateTime_print(UA_DateTime dt, UA_String *output) { return setOutput(output, dateTimeText(dt)); }

} // extern "C"
