// XML text of the NodeSet2 writer: validity and repair of texts, escaping, numbers, dates and Variant values.
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <ua/encoding_xml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zenk::orvel::model_export {

namespace {

// Builds the text that goes into an XML export, on two paths. Values become XML either through the
// stack's encoder, whose output is then checked, clamped and trimmed, or directly through
// DirectXmlWriter, which covers the simpler built-in types and reports false for the rest.
// Documents are produced by XmlWriter, a small state machine that indents elements and closes
// tags. Both share one escaping routine and one check for valid characters. The value paths refuse
// bad text, by exception or by false, while XmlWriter repairs it and remembers where the first
// damage was.
constexpr const char *replacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view variantPrefix = "<Variant><Value><";
constexpr std::string_view variantInnerStart = "<Variant><Value>";
constexpr std::string_view variantSuffix = "</Value></Variant>";
constexpr std::string_view typesNamespace = " xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"";
constexpr int maxXmlYear = 9999;

// Length of the valid XML character at text[i], or 0 when the sequence there is invalid.
std::size_t validCharacterLength(std::string_view text, std::size_t i) {
    // The cast matters: with a signed char, bytes from 0x80 up would be negative and pass the
    // ASCII test below.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) ? 1 : 0;
    std::size_t n;
    std::uint32_t cp;
    std::uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        // The lead byte gives the length n, its payload bits and the smallest code point that
        // needs n bytes. For E2 82 AC the payload is 2, and the loop below makes it 0x82 and then
        // 0x20AC, the euro sign.
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) and by lead bytes from 0xF8 up.
        return 0;
    }
    // Must come before the loop, which reads n - 1 further bytes without checking the end of the
    // text.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which is below 0x80 and so must not take two
    // bytes.
    if (cp < min) return 0;
    // Well-formed UTF-8 is not enough: surrogates, U+FFFE, U+FFFF and anything above U+10FFFF are
    // not XML characters.
    const bool allowed = cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return allowed ? n : 0;
}

} // namespace

// Throws at the first bad byte, giving its zero-based offset; an empty text passes.
void checkXmlText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validCharacterLength(text, i);
        if (n == 0)
            throw zenk::StatusCodeException(badEncodingError,
                                            "byte " + std::to_string(i) + " of a text is not valid in XML");
        i += n;
    }
}

// Appends to out without clearing it, and returns the offset of the first bad byte in text, or
// nullopt when text was copied unchanged. What it appends is valid XML text but still unescaped.
std::optional<std::size_t> repairXmlText(std::string_view text, std::string &out) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validCharacterLength(text, i);
        if (n == 0) {
            if (!first) first = i;
            out += replacementCharacter;
            // Moves on by one byte, not by the length the lead byte promised, so that a valid
            // character right after the damage is kept. A text cut off after E2 82 therefore gives
            // two replacement characters.
            ++i;
            continue;
        }
        out.append(text.data() + i, n);
        i += n;
    }
    return first;
}

// Whole seconds only; any fraction is dropped. Years of five or more digits become the last second
// of 9999, which keeps the year at four digits. The value 0 gives 1601-01-01T00:00:00Z, since the
// lower end is not clamped here.
std::string formatDateTime(std::int64_t dateTime) {
    const UA_DateTimeStruct s = UA_DateTime_toStruct(dateTime);
    if (s.year > maxXmlYear) return "9999-12-31T23:59:59Z";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(s.year),
                  static_cast<unsigned>(s.month), static_cast<unsigned>(s.day), static_cast<unsigned>(s.hour),
                  static_cast<unsigned>(s.min), static_cast<unsigned>(s.sec));
    return buf;
}

namespace {

// The clamped text of one DateTime value, or value itself when it is in range.
std::string_view clampDateTimeText(std::string_view value) {
    // This is the text of DateTime 0, the start of the OPC UA time scale, and it is exchanged for
    // the earliest date. Only the exact text matches: a value with a fraction, such as
    // 1601-01-01T00:00:00.5Z, stays as it is.
    if (value == "1601-01-01T00:00:00Z") return "0001-01-01T00:00:00Z";
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    // Five or more digits before the first '-' mean a year past 9999: "10000-01-01T00:00:00Z" has
    // five and is replaced, "2024-..." has four and is kept.
    if (digits >= 5 && digits < value.size() && value[digits] == '-') return "9999-12-31T23:59:59Z";
    return value;
}

} // namespace

// Edits xml in place, looking only at elements spelled exactly <DateTime>, without attributes or
// prefix. An element with no closing tag ends the scan and leaves the remainder as it is.
void clampXmlDateTime(std::string &xml) {
    static constexpr std::string_view open = "<DateTime>";
    static constexpr std::string_view close = "</DateTime>";
    for (std::size_t pos = xml.find(open); pos != std::string::npos; pos = xml.find(open, pos)) {
        const std::size_t start = pos + open.size();
        const std::size_t end = xml.find(close, start);
        if (end == std::string::npos) return;
        const std::string_view value(xml.data() + start, end - start);
        const std::string_view clamped = clampDateTimeText(value);
        // An unchanged value comes back as the same view, so equal pointers mean there is nothing
        // to replace.
        if (clamped.data() == value.data()) {
            pos = end;
            continue;
        }
        const std::string replacement(clamped);
        xml.replace(start, end - start, replacement);
        // The replacement may differ in length from the old value, so the scan resumes from its
        // new end and not from the old end offset.
        pos = start + replacement.size();
    }
}

// Returns just the value element, without the Variant and Value wrappers, and with the types
// namespace declared on it. Throws when encoding fails, when the result holds characters XML
// forbids, or when it lacks the expected wrapper.
std::string writeVariantXml(const zenk::Variant &value) {
    const UA_Variant *source = &value;
    UA_Variant wrapped{};
    std::vector<UA_ExtensionObject> objects;
    const UA_DataType *type = value.type();
    // Arrays of structured types are presented to the encoder as an array of ExtensionObjects, one
    // per element; enumerations are left out because they encode as plain Int32.
    if (type && value.isArray() && type->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO &&
        type->typeKind != UA_DATATYPEKIND_ENUM) {
        objects.resize(value.arrayLength());
        auto *p = static_cast<std::uint8_t *>(value.data());
        // The objects only borrow the elements of value, and wrapped borrows the vector's storage.
        // Neither is cleared afterwards, and both must stay alive until UA_encodeXml returns.
        for (std::size_t i = 0; i < objects.size(); ++i, p += type->memSize)
            UA_ExtensionObject_setValueNoDelete(&objects[i], p, type);
        wrapped.type = &UA_TYPES[UA_TYPES_EXTENSIONOBJECT];
        wrapped.arrayLength = objects.size();
        wrapped.data = objects.data();
        source = &wrapped;
    }
    UA_ByteString encoded{};
    const UA_StatusCode status = UA_encodeXml(source, &UA_TYPES[UA_TYPES_VARIANT], &encoded, nullptr);
    if (status != UA_STATUSCODE_GOOD) throw zenk::StatusCodeException(status, "XML encoding failed");
    std::string text(reinterpret_cast<const char *>(encoded.data), encoded.length);
    // Freed before the checks below, which may throw; the text has already been copied.
    UA_ByteString_clear(&encoded);
    checkXmlText(text);
    clampXmlDateTime(text);
    // Finds the end of the first element's name, where the namespace attribute goes. In
    // "<Variant><Value><Int32>5</Int32></Value></Variant>" the prefix is 17 long and c is 22,
    // giving <Int32 xmlns="...">5</Int32> once the wrappers are cut off.
    const std::size_t c = text.find_first_of(" />", variantPrefix.size());
    if (text.compare(0, variantPrefix.size(), variantPrefix) != 0 || c == std::string::npos ||
        text.size() < c + variantSuffix.size() ||
        text.compare(text.size() - variantSuffix.size(), variantSuffix.size(), variantSuffix) != 0)
        throw zenk::StatusCodeException(badEncodingError, "unexpected XML encoding of a Variant");
    text.insert(c, typesNamespace);
    return text.substr(variantInnerStart.size(), text.size() - variantInnerStart.size() - variantSuffix.size());
}

// ---- Direct XML of built-in values ----
//
// The same text as writeVariantXml for scalars and one-dimensional arrays of the built-in types Boolean to
// LocalizedText (and enumerations, written as Int32), without the stack's encoder and its buffers.

namespace {

constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view hexDigits = "0123456789abcdef";
constexpr std::size_t maxNumberText = 64;
constexpr int dateTimeFractionDigits = 7;
constexpr std::string_view lateDateTimeText = "9999-12-31T23:59:59.9999999Z";
constexpr std::string_view earlyDateTimeText = "0001-01-01T00:00:00Z";

// Works because the built-in kinds are numbered in order with LocalizedText at the end of this
// range; the kinds after it, apart from enumerations, go through the stack's encoder.
bool isDirectKind(const UA_DataType *type) {
    return type->typeKind <= UA_DATATYPEKIND_LOCALIZEDTEXT || type->typeKind == UA_DATATYPEKIND_ENUM;
}

// False for null and for the stack's marker of an empty but present array, neither of which may be
// dereferenced.
bool hasData(const void *p) { return p > UA_EMPTY_ARRAY_SENTINEL; }

std::string_view viewOf(const UA_String &s) {
    if (!hasData(s.data) || s.length == 0) return {};
    return {reinterpret_cast<const char *>(s.data), s.length};
}

template <class T>
void appendNumber(std::string &out, T value) {
    char buf[maxNumberText];
    // to_chars ignores the locale, so the decimal separator is a point everywhere. For floating
    // types it gives the shortest text that reads back to the same value, and as T stays float,
    // 0.1f is written as 0.1 and not with the extra digits of its double value.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

template <class T>
void appendFloating(std::string &out, T value) {
    // XML Schema spells these values NaN, INF and -INF, unlike the "nan" and "inf" of to_chars.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "INF" : "-INF";
    } else {
        appendNumber(out, value);
    }
}

// Digits of value, zero-padded to width.
void appendPadded(std::string &out, unsigned value, int width) {
    char buf[maxNumberText];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    // Pads but never cuts: 7 with width 2 gives 07, while a value longer than width is written in
    // full.
    for (auto n = r.ptr - buf; n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

// Where escaped text goes: a value as the stack's XML encoder writes it, element text, an attribute.
enum class Escaping { encoder, text, attribute };

// Appends text escaped for its place (`encoder`: as the stack's XML encoder escapes values); false, with nothing
// appended, when it holds a sequence XML cannot carry.
bool appendEscapedXml(std::string &out, std::string_view text, Escaping how) {
    const std::size_t mark = out.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const std::size_t n = validCharacterLength(text, i);
            if (n == 0) {
                // Cuts out back to its length on entry, so a caller can retry with other text.
                out.resize(mark);
                return false;
            }
            i += n;
            continue;
        }
        std::string_view entity;
        switch (b) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"':
            if (how != Escaping::text) entity = "&quot;";
            break;
        case '\'':
            if (how == Escaping::encoder) entity = "&apos;";
            break;
        case '\t':
            // Parsers turn a raw tab or line feed in an attribute value into a space; a character
            // reference survives.
            if (how == Escaping::attribute) entity = "&#9;";
            break;
        case '\n':
            if (how == Escaping::attribute) entity = "&#10;";
            break;
        case '\r':
            if (how != Escaping::text) entity = "&#13;";
            break;
        default:
            if (b < 0x20) {
                out.resize(mark);
                return false;
            }
        }
        if (entity.empty()) {
            ++i;
            continue;
        }
        out.append(text.data() + run, i - run);
        out += entity;
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    return true;
}

void appendBase64(std::string &out, const UA_Byte *data, std::size_t n) {
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form a 24-bit number that is read as four 6-bit indexes, so v >> 18 is at
        // most 63 and needs no mask.
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        const char quad[4] = {base64Alphabet[v >> 18], base64Alphabet[(v >> 12) & 63], base64Alphabet[(v >> 6) & 63],
                              base64Alphabet[v & 63]};
        out.append(quad, 4);
    }
    // One byte left fills two characters, with zero bits at the end: 0x4D gives indexes 19 and 16,
    // so "TQ==". Two bytes left fill three characters and one '='.
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += base64Alphabet[v >> 18];
        out += base64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8;
        out += base64Alphabet[v >> 18];
        out += base64Alphabet[(v >> 12) & 63];
        out += base64Alphabet[(v >> 6) & 63];
        out += '=';
    }
}

void appendBase64(std::string &out, const UA_ByteString &s) {
    if (hasData(s.data)) appendBase64(out, s.data, s.length);
}

void appendHex(std::string &out, std::uint32_t value, int digits) {
    // Highest nibble first, leading zeros kept: 0x1F with 4 digits takes shifts 12, 8, 4 and 0 and
    // gives 001f.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
}

void appendGuid(std::string &out, const UA_Guid &g) {
    appendHex(out, g.data1, 8);
    out += '-';
    appendHex(out, g.data2, 4);
    out += '-';
    appendHex(out, g.data3, 4);
    out += '-';
    for (int i = 0; i < 8; ++i) {
        // The first two bytes of data4 form the fourth group and the other six the fifth, giving
        // the usual 8-4-4-4-12 layout.
        if (i == 2) out += '-';
        appendHex(out, g.data4[i], 2);
    }
}

// The stack's date text ("YYYY-MM-DDThh:mm:ss[.fffffff]Z"), clamped as clampXmlDateTime clamps it.
void appendDateTime(std::string &out, UA_DateTime t) {
    // Zero and negative times take the earliest date, so the remainder computed below is always of
    // a positive time.
    if (t <= 0) {
        out += clampDateTimeText(earlyDateTimeText);
        return;
    }
    const UA_DateTimeStruct s = UA_DateTime_toStruct(t);
    if (s.year > maxXmlYear) {
        out += clampDateTimeText(lateDateTimeText);
        return;
    }
    const std::size_t start = out.size();
    appendPadded(out, static_cast<unsigned>(s.year), 4);
    out += '-';
    appendPadded(out, s.month, 2);
    out += '-';
    appendPadded(out, s.day, 2);
    out += 'T';
    appendPadded(out, s.hour, 2);
    out += ':';
    appendPadded(out, s.min, 2);
    out += ':';
    appendPadded(out, s.sec, 2);
    const auto fraction = static_cast<unsigned>(t % UA_DATETIME_SEC);
    if (fraction > 0) {
        out += '.';
        // The remainder counts 100 ns ticks, so it is padded to seven digits before trailing zeros
        // go: 50000 ticks give 0050000 and then .005. The fraction is above zero, so the loop
        // stops at a digit before it could reach the point.
        appendPadded(out, fraction, dateTimeFractionDigits);
        while (out.back() == '0') out.pop_back();
    }
    out += 'Z';
    const std::string_view written(out.data() + start, out.size() - start);
    const std::string_view clamped = clampDateTimeText(written);
    if (clamped.data() != written.data()) {
        out.resize(start);
        out += clamped; // a literal, not a part of out
    }
}

// "ns=N;" unless namespaceIndex is 0, then "i=", "s=", "g=" or "b=" and the identifier; a string identifier
// escaped as the stack's XML encoder escapes it when `escaped` (false then when XML cannot carry it).
bool appendNodeIdParts(std::string &out, const UA_NodeId &id, std::uint16_t namespaceIndex, bool escaped) {
    // The index is passed separately from id so that callers can write a mapped one without
    // changing the id. On false the prefix already written stays in out; only the identifier text
    // is rolled back.
    if (namespaceIndex != 0) {
        out += "ns=";
        appendNumber(out, namespaceIndex);
        out += ';';
    }
    switch (id.identifierType) {
    case UA_NODEIDTYPE_NUMERIC:
        out += "i=";
        appendNumber(out, id.identifier.numeric);
        return true;
    case UA_NODEIDTYPE_STRING:
        out += "s=";
        if (escaped) return appendEscapedXml(out, viewOf(id.identifier.string), Escaping::encoder);
        out += viewOf(id.identifier.string);
        return true;
    case UA_NODEIDTYPE_GUID:
        out += "g=";
        appendGuid(out, id.identifier.guid);
        return true;
    case UA_NODEIDTYPE_BYTESTRING:
        out += "b=";
        appendBase64(out, id.identifier.byteString);
        return true;
    default: return true;
    }
}

} // namespace

std::string formatXmlDouble(double value) {
    std::string out;
    appendFloating(out, value);
    return out;
}

// The identifier is appended raw, so a caller placing it in XML still has to escape it.
void appendNodeIdText(std::string &out, const UA_NodeId &id, std::uint16_t namespaceIndex) {
    appendNodeIdParts(out, id, namespaceIndex, false);
}

namespace {

// Writes the elements of one value; false when it holds a text XML cannot carry.
class DirectXmlWriter {
public:
    // Keeps references to both arguments, which must outlive the writer. Without an encoder,
    // namespace indexes are written as they stand; with one they are mapped, which throws for an
    // unknown namespace.
    DirectXmlWriter(std::string &out, XmlValueEncoder *encoder) : out_(out), encoder_(encoder) {}

    bool element(const void *p, const UA_DataType *type, std::string_view attribute = {}) {
        const char *name = elementName(type);
        out_ += '<';
        out_ += name;
        out_ += attribute;
        out_ += '>';
        // On failure the start tag and any partial content remain in the output.
        if (!content(p, type)) return false;
        out_ += "</";
        out_ += name;
        out_ += '>';
        return true;
    }

    static const char *elementName(const UA_DataType *type) {
        // The lookup relies on UA_TYPES listing the built-in types first, in the order of their
        // kinds, so it holds only for types accepted by isDirectKind. Any type of a built-in kind
        // is written under the built-in's name.
        return type->typeKind == UA_DATATYPEKIND_ENUM ? UA_TYPES[UA_TYPES_INT32].typeName
                                                      : UA_TYPES[type->typeKind].typeName;
    }

private:
    std::uint16_t nodeIdNamespace(std::uint16_t index) {
        return encoder_ ? encoder_->mapNamespaceIndex(encoder_->nodeIdNamespaceUris(), index) : index;
    }

    bool nodeIdText(const UA_NodeId &id, std::uint16_t namespaceIndex) {
        return appendNodeIdParts(out_, id, namespaceIndex, true);
    }

    bool expandedNodeIdText(const UA_ExpandedNodeId &e) {
        std::string_view uri = viewOf(e.namespaceUri);
        std::uint16_t index = e.nodeId.namespaceIndex;
        // A non-zero server index means the id belongs to another server, whose namespaces the
        // local tables do not describe, so nothing is mapped then.
        if (e.serverIndex == 0 && encoder_) {
            if (!uri.empty()) {
                // When the URI is known here, the id is written with the mapped index and the URI
                // is dropped; otherwise the URI stays and takes the place of the index.
                if (encoder_->mapNamespaceUri(std::string(uri), index)) uri = {};
            } else {
                index = nodeIdNamespace(index);
            }
        }
        if (e.serverIndex != 0) {
            out_ += "svr=";
            appendNumber(out_, e.serverIndex);
            out_ += ';';
        }
        if (uri.empty()) return nodeIdText(e.nodeId, index);
        std::string encoded;
        for (char c : uri) {
            // A ';' ends the URI part, so it is percent-encoded, as is '%' itself to keep decoding
            // unambiguous: urn:a;b with numeric id 5 gives nsu=urn:a%3Bb;i=5.
            if (c == ';')
                encoded += "%3B";
            else if (c == '%')
                encoded += "%25";
            else
                encoded += c;
        }
        out_ += "nsu=";
        if (!appendEscapedXml(out_, encoded, Escaping::encoder)) return false;
        out_ += ';';
        // Index 0 suppresses the "ns=" part, as the URI already names the namespace.
        return nodeIdText(e.nodeId, 0);
    }

    bool simple(const char *name, std::string_view text) {
        out_ += '<';
        out_ += name;
        out_ += '>';
        if (!appendEscapedXml(out_, text, Escaping::encoder)) return false;
        out_ += "</";
        out_ += name;
        out_ += '>';
        return true;
    }

    // p must point to a value of exactly the layout that the kind implies, since it is cast
    // unchecked.
    bool content(const void *p, const UA_DataType *type) {
        switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: out_ += *static_cast<const UA_Boolean *>(p) ? "true" : "false"; return true;
        case UA_DATATYPEKIND_SBYTE: appendNumber(out_, int{*static_cast<const UA_SByte *>(p)}); return true;
        case UA_DATATYPEKIND_BYTE: appendNumber(out_, int{*static_cast<const UA_Byte *>(p)}); return true;
        case UA_DATATYPEKIND_INT16: appendNumber(out_, *static_cast<const UA_Int16 *>(p)); return true;
        case UA_DATATYPEKIND_UINT16: appendNumber(out_, *static_cast<const UA_UInt16 *>(p)); return true;
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_ENUM: appendNumber(out_, *static_cast<const UA_Int32 *>(p)); return true;
        case UA_DATATYPEKIND_UINT32: appendNumber(out_, *static_cast<const UA_UInt32 *>(p)); return true;
        case UA_DATATYPEKIND_INT64: appendNumber(out_, *static_cast<const UA_Int64 *>(p)); return true;
        case UA_DATATYPEKIND_UINT64: appendNumber(out_, *static_cast<const UA_UInt64 *>(p)); return true;
        case UA_DATATYPEKIND_FLOAT: appendFloating(out_, *static_cast<const UA_Float *>(p)); return true;
        case UA_DATATYPEKIND_DOUBLE: appendFloating(out_, *static_cast<const UA_Double *>(p)); return true;
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT:
            return appendEscapedXml(out_, viewOf(*static_cast<const UA_String *>(p)), Escaping::encoder);
        case UA_DATATYPEKIND_DATETIME: appendDateTime(out_, *static_cast<const UA_DateTime *>(p)); return true;
        case UA_DATATYPEKIND_GUID:
            out_ += "<String>";
            appendGuid(out_, *static_cast<const UA_Guid *>(p));
            out_ += "</String>";
            return true;
        case UA_DATATYPEKIND_BYTESTRING: appendBase64(out_, *static_cast<const UA_ByteString *>(p)); return true;
        case UA_DATATYPEKIND_NODEID: {
            const auto &id = *static_cast<const UA_NodeId *>(p);
            out_ += "<Identifier>";
            if (!nodeIdText(id, nodeIdNamespace(id.namespaceIndex))) return false;
            out_ += "</Identifier>";
            return true;
        }
        case UA_DATATYPEKIND_EXPANDEDNODEID:
            out_ += "<Identifier>";
            if (!expandedNodeIdText(*static_cast<const UA_ExpandedNodeId *>(p))) return false;
            out_ += "</Identifier>";
            return true;
        case UA_DATATYPEKIND_STATUSCODE:
            out_ += "<Code>";
            appendNumber(out_, *static_cast<const UA_StatusCode *>(p));
            out_ += "</Code>";
            return true;
        case UA_DATATYPEKIND_QUALIFIEDNAME: {
            const auto &q = *static_cast<const UA_QualifiedName *>(p);
            const std::uint16_t index =
                encoder_ ? encoder_->mapNamespaceIndex(encoder_->qualifiedNameNamespaceUris(), q.namespaceIndex)
                         : q.namespaceIndex;
            out_ += "<NamespaceIndex>";
            appendNumber(out_, index);
            out_ += "</NamespaceIndex>";
            // A null name is left out, whereas an empty but present one gives <Name></Name>;
            // Locale and Text below follow the same rule.
            return !q.name.data || simple("Name", viewOf(q.name));
        }
        case UA_DATATYPEKIND_LOCALIZEDTEXT: {
            const auto &l = *static_cast<const UA_LocalizedText *>(p);
            if (l.locale.data && !simple("Locale", viewOf(l.locale))) return false;
            return !l.text.data || simple("Text", viewOf(l.text));
        }
        default: return false;
        }
    }

    std::string &out_;
    XmlValueEncoder *encoder_;
};

} // namespace

// Returns false for a missing type, an unsupported kind or a matrix before touching out. A later
// false, caused by text XML cannot carry, leaves a partial element in out, so the caller must cut
// out back to its earlier length before using another form.
bool appendVariantXml(const UA_Variant &value, XmlValueEncoder *encoder, std::string &out) {
    const UA_DataType *type = value.type;
    if (!type || !isDirectKind(type) || value.arrayDimensionsSize >= 2) return false;
    DirectXmlWriter writer(out, encoder);
    if (UA_Variant_isScalar(&value)) return writer.element(value.data, type, typesNamespace);
    const char *name = DirectXmlWriter::elementName(type);
    out += "<ListOf";
    out += name;
    out += typesNamespace;
    out += '>';
    // An empty array skips the loop and gives a ListOf element with no children. Only the
    // outermost element declares the namespace; the items inherit it.
    if (hasData(value.data)) {
        const auto *p = static_cast<const std::uint8_t *>(value.data);
        for (std::size_t i = 0; i < value.arrayLength; ++i, p += type->memSize)
            if (!writer.element(p, type)) return false;
    }
    out += "</ListOf";
    out += name;
    out += '>';
    return true;
}

// ---- XmlWriter ----

void XmlWriter::closeStartTag() {
    // state_ is 0 while the start tag is still open, 1 after text, and 2 after a line break, when
    // children may follow. The test on open_ keeps the root element from closing a tag that does
    // not exist.
    if (!open_.empty() && state_ == 0) {
        out_ += ">\n";
        state_ = 2;
    }
}

void XmlWriter::startElement(const char *name) {
    closeStartTag();
    out_.append(depth_ * 2, ' ');
    out_ += '<';
    out_ += name;
    // Only the pointer is kept, so name must stay valid until the matching endElement.
    open_.push_back(name);
    ++depth_;
    state_ = 0;
}

// Valid only directly after startElement or another attribute, while the start tag is still open.
void XmlWriter::attribute(const char *name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escapeXml(value, Mode::attribute);
    out_ += '"';
}

void XmlWriter::text(std::string_view value) {
    // Closes the start tag itself, so text must be called at most once per element, after its
    // attributes and before any child.
    out_ += '>';
    escapeXml(value, Mode::text);
    state_ = 1;
}

// Written without escaping or checks, so xml must already be well formed.
void XmlWriter::rawText(std::string_view xml) {
    out_ += '>';
    out_ += xml;
    state_ = 1;
}

void XmlWriter::endElement() {
    const char *name = open_.back();
    open_.pop_back();
    // Lowered before the indentation, so that the closing tag lines up with its start tag.
    --depth_;
    if (state_ == 0) {
        out_ += " />\n";
    } else {
        // Only after children does the closing tag start a new line; after text, indentation would
        // become part of the content.
        if (state_ == 2) out_.append(depth_ * 2, ' ');
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    state_ = 2;
}

void XmlWriter::writeTextElement(const char *name, std::string_view value) {
    startElement(name);
    // Skipping the call for an empty value leaves the tag open, so endElement writes the short
    // form <Name />.
    if (!value.empty()) text(value);
    endElement();
}

bool XmlWriter::writeLocalizedText(const char *name, const zenk::LocalizedText &value) {
    // A text without content writes nothing, even when a locale is set, and the result tells the
    // caller so.
    if (value.text.empty()) return false;
    startElement(name);
    if (!value.locale.empty()) attribute("Locale", value.locale.view());
    text(value.text.view());
    endElement();
    return true;
}

bool XmlWriter::appendEscaped(std::string_view text, Mode mode) {
    return appendEscapedXml(out_, text, mode == Mode::attribute ? Escaping::attribute : Escaping::text);
}

void XmlWriter::escapeXml(std::string_view raw, Mode mode) {
    // The usual case ends here. A failed attempt has left out_ as it was, so the repaired text can
    // follow without duplicates.
    if (appendEscaped(raw, mode)) return;
    std::string repaired;
    auto first = repairXmlText(raw, repaired);
    // Keeps the offset from the first damaged text only; later repairs do not overwrite it.
    if (!repaired_) repaired_ = first;
    appendEscaped(repaired, mode);
}

} // namespace zenk::orvel::model_export
