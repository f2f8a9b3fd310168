// XML text of the NodeSet2 writer: validity and repair of texts, escaping, numbers, dates and Variant values.
#include "zenk/orvel/export/NodeSetWriter.hpp"

#include <ua/encoding_xml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zenk::orvel::model_export {

namespace {

constexpr UA_StatusCode badEncodingError = 0x80060000;
constexpr const char *replacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view variantPrefix = "<Variant><Value><";
constexpr std::string_view variantInnerStart = "<Variant><Value>";
constexpr std::string_view variantSuffix = "</Value></Variant>";
constexpr std::string_view typesNamespace = " xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"";
constexpr int maxXmlYear = 9999;

// Length of the valid XML character at text[i], or 0 when the sequence there is invalid.
std::size_t validCharacterLength(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) return (b >= 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) ? 1 : 0;
    std::size_t n;
    std::uint32_t cp;
    std::uint32_t min;
    if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min) return 0;
    const bool allowed = cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return allowed ? n : 0;
}

} // namespace

void checkXmlText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validCharacterLength(text, i);
        if (n == 0)
            throw zenk::StatusCodeException(badEncodingError,
                                            "byte " + std::to_string(i) + " of a text is not valid in XML");
        i += n;
    }
}

std::optional<std::size_t> repairXmlText(std::string_view text, std::string &out) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = validCharacterLength(text, i);
        if (n == 0) {
            if (!first) first = i;
            out += replacementCharacter;
            ++i;
            continue;
        }
        out.append(text.data() + i, n);
        i += n;
    }
    return first;
}

std::string formatDateTime(std::int64_t dateTime) {
    const UA_DateTimeStruct s = UA_DateTime_toStruct(dateTime);
    if (s.year > maxXmlYear) return "9999-12-31T23:59:59Z";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02uZ", static_cast<int>(s.year),
                  static_cast<unsigned>(s.month), static_cast<unsigned>(s.day), static_cast<unsigned>(s.hour),
                  static_cast<unsigned>(s.min), static_cast<unsigned>(s.sec));
    return buf;
}

std::string formatXmlDouble(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

void clampXmlDateTime(std::string &xml) {
    static constexpr std::string_view open = "<DateTime>";
    static constexpr std::string_view close = "</DateTime>";
    for (std::size_t pos = xml.find(open); pos != std::string::npos; pos = xml.find(open, pos)) {
        const std::size_t start = pos + open.size();
        const std::size_t end = xml.find(close, start);
        if (end == std::string::npos) return;
        std::string_view value(xml.data() + start, end - start);
        std::string replacement;
        if (value == "1601-01-01T00:00:00Z") {
            replacement = "0001-01-01T00:00:00Z";
        } else {
            std::size_t digits = 0;
            while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
            if (digits >= 5 && digits < value.size() && value[digits] == '-') replacement = "9999-12-31T23:59:59Z";
        }
        if (!replacement.empty()) xml.replace(start, end - start, replacement);
        pos = start + (replacement.empty() ? value.size() : replacement.size());
    }
}

std::string writeVariantXml(const zenk::Variant &value) {
    const UA_Variant *source = &value;
    UA_Variant wrapped{};
    std::vector<UA_ExtensionObject> objects;
    const UA_DataType *type = value.type();
    if (type && value.isArray() && type->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO &&
        type->typeKind != UA_DATATYPEKIND_ENUM) {
        objects.resize(value.arrayLength());
        auto *p = static_cast<std::uint8_t *>(value.data());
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
    UA_ByteString_clear(&encoded);
    checkXmlText(text);
    clampXmlDateTime(text);
    const std::size_t c = text.find_first_of(" />", variantPrefix.size());
    if (text.compare(0, variantPrefix.size(), variantPrefix) != 0 || c == std::string::npos ||
        text.size() < c + variantSuffix.size() ||
        text.compare(text.size() - variantSuffix.size(), variantSuffix.size(), variantSuffix) != 0)
        throw zenk::StatusCodeException(badEncodingError, "unexpected XML encoding of a Variant");
    text.insert(c, typesNamespace);
    return text.substr(variantInnerStart.size(), text.size() - variantInnerStart.size() - variantSuffix.size());
}

// ---- XmlWriter ----

void XmlWriter::closeStartTag() {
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
    open_.push_back(name);
    ++depth_;
    state_ = 0;
}

void XmlWriter::attribute(const char *name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escapeXml(value, Mode::attribute);
    out_ += '"';
}

void XmlWriter::text(std::string_view value) {
    out_ += '>';
    escapeXml(value, Mode::text);
    state_ = 1;
}

void XmlWriter::rawText(std::string_view xml) {
    out_ += '>';
    out_ += xml;
    state_ = 1;
}

void XmlWriter::endElement() {
    const char *name = open_.back();
    open_.pop_back();
    --depth_;
    if (state_ == 0) {
        out_ += " />\n";
    } else {
        if (state_ == 2) out_.append(depth_ * 2, ' ');
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }
    state_ = 2;
}

void XmlWriter::writeTextElement(const char *name, std::string_view value) {
    startElement(name);
    if (!value.empty()) text(value);
    endElement();
}

bool XmlWriter::writeLocalizedText(const char *name, const zenk::LocalizedText &value) {
    if (value.text.empty()) return false;
    startElement(name);
    if (!value.locale.empty()) attribute("Locale", value.locale.view());
    text(value.text.view());
    endElement();
    return true;
}

void XmlWriter::escapeXml(std::string_view raw, Mode mode) {
    std::string repaired;
    std::string_view text = raw;
    try {
        checkXmlText(raw);
    } catch (const zenk::StatusCodeException &) {
        auto first = repairXmlText(raw, repaired);
        if (!repaired_) repaired_ = first;
        text = repaired;
    }
    for (char c : text) {
        switch (c) {
        case '&': out_ += "&amp;"; break;
        case '<': out_ += "&lt;"; break;
        case '>': out_ += "&gt;"; break;
        case '"': out_ += mode == Mode::attribute ? "&quot;" : "\""; break;
        case '\t': out_ += mode == Mode::attribute ? "&#9;" : "\t"; break;
        case '\n': out_ += mode == Mode::attribute ? "&#10;" : "\n"; break;
        case '\r': out_ += mode == Mode::attribute ? "&#13;" : "\r"; break;
        default: out_ += c;
        }
    }
}

} // namespace zenk::orvel::model_export
