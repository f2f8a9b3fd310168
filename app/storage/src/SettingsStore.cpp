// The settings store: reading, checking and writing settings.json.
#include "zenk/orvel/storage/SettingsStore.hpp"

#include "zenk/orvel/storage/Paths.hpp"
#include "TextFiles.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include "ua/ua.h"

#include <charconv>
#include <cmath>
#include <set>

#ifndef ZO_PRODUCT_URI
// Reads, checks and writes the application's settings as one JSON text. Each reader validates one
// part; several of them rebuild that part as normalized JSON, which drops unknown members and is
// later inserted unchanged by toJson. SettingsStore starts with defaults, lays the file's values
// over them, and accepts changes through replace, which works on a copy and writes the file before
// it changes the object. A file that exists but cannot be used makes the store read-only, so its
// content is not overwritten.
#define ZO_PRODUCT_URI "https://www.zenk-zedazoveze.com/zenk-orvel"
#endif

namespace zenk::orvel {

namespace {

// Upper limit handed to readWholeFile, 4 MiB; a file that cannot be read within it leaves the
// store read-only.
constexpr size_t kMaxSettingsFile = 4194304;

using json::quote;

// True when the text is the OPC UA text form of a NodeId.
bool isNodeIdText(const std::string &text) {
    UA_NodeId id;
    // Initialized first so that clearing works even when parsing fails. The source text is only
    // borrowed and must not be cleared.
    UA_NodeId_init(&id);
    UA_String source;
    source.length = text.size();
    source.data = reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()));
    const UA_StatusCode status = UA_NodeId_parse(&id, source);
    UA_NodeId_clear(&id);
    return status == UA_STATUSCODE_GOOD;
}

// A missing member is fine and leaves out as it was, so the default or current value stays. Only a
// present value of the wrong type fails; the other optional readers follow the same rule.
bool readBool(const json::Value &value, bool &out) {
    if (!value.exists()) return true;
    return value.getBool(out);
}

// The comparison is exact, including case: "Dark" is refused where "dark" is accepted. On failure
// out keeps its value.
bool readChoice(const json::Value &value, std::string &out, std::initializer_list<const char *> accepted) {
    if (!value.exists()) return true;
    std::string text;
    if (!value.getString(text)) return false;
    for (const char *candidate : accepted) {
        if (text == candidate) {
            out = std::move(text);
            return true;
        }
    }
    return false;
}

// Differs from the optional form only in that a missing member is an error.
bool readRequiredInteger(const json::Value &value, int32_t &out, uint32_t min, uint32_t max) {
    return value.exists() && readOptionalBoundedInteger(value, out, min, max);
}

bool hasNul(const std::string &text) { return text.find('\0') != std::string::npos; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Requires all four texts once the object is present, and writes out only after every check has
// passed.
bool readClientDescription(const json::Value &value, std::string &out) {
    if (!value.exists()) return true;
    if (!value.isObject()) return false;
    std::string name, locale, productUri, applicationUri;
    if (!value.member("applicationName").getString(name) || !value.member("applicationNameLocale").getString(locale) ||
        !value.member("productUri").getString(productUri) ||
        !value.member("applicationUri").getString(applicationUri)) {
        return false;
    }
    for (const std::string *text : {&name, &locale, &productUri, &applicationUri}) {
        if (text->size() > 4096) return false;
        // unsigned char matters here: as signed values, the bytes of UTF-8 letters would be
        // negative and fail the test for control characters.
        for (unsigned char c : *text) {
            if (c < 0x20 || c == 0x7F) return false;
        }
    }
    // Refuses an empty name as well as one made of spaces only.
    if (name.find_first_not_of(' ') == std::string::npos) return false;
    if (locale.size() > 128) return false;
    for (char c : locale) {
        // Letters, digits and hyphens, as in "en-US"; an empty locale passes too.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    for (const std::string *uri : {&productUri, &applicationUri}) {
        // A light test for a URI: some text with a colon and no space, such as "urn:x:y".
        if (uri->empty() || uri->find(':') == std::string::npos || uri->find(' ') != std::string::npos) return false;
    }
    out = "{\"applicationName\":" + quote(name) + ",\"applicationNameLocale\":" + quote(locale) +
          ",\"productUri\":" + quote(productUri) + ",\"applicationUri\":" + quote(applicationUri) + "}";
    return true;
}

// Allows a name within a folder but no path. Empty is accepted here because readPki lets both file
// names be empty.
bool isPlainFileName(const std::string &name) {
    if (name.empty()) return true;
    // The explicit length 4 keeps the NUL in the set of refused characters; without it the literal
    // would end before it.
    return name.size() <= 255 && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos && name != "." &&
           name != "..";
}

// Fills three local texts first, so a refused object changes none of the outputs.
bool readPki(const json::Value &value, std::string &folder, std::string &certificate, std::string &key) {
    if (!value.exists()) return true;
    if (!value.isObject()) return false;
    std::string newFolder, newCertificate, newKey;
    if (!value.member("folderPath").getString(newFolder) ||
        !value.member("certificateFile").getString(newCertificate) ||
        !value.member("privateKeyFile").getString(newKey)) {
        return false;
    }
    if (hasNul(newFolder) || newFolder.size() > 32768) return false;
    if (newCertificate.size() > 255 || newKey.size() > 255) return false;
    if (!isPlainFileName(newCertificate) || !isPlainFileName(newKey)) return false;
    // Certificate and key belong together: both names are given or both are empty. A certificate
    // name with an empty key name is refused.
    if (newCertificate.empty() != newKey.empty()) return false;
    folder = std::move(newFolder);
    certificate = std::move(newCertificate);
    key = std::move(newKey);
    return true;
}

// The default branch also covers the whitelist mode, so each result is a word that
// readMcpAccessRule accepts.
const char *modeText(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::deny: return "deny";
    case McpAccessMode::everywhere: return "everywhere";
    default: return "whitelist";
    }
}

} // namespace

std::string defaultClientDescriptionJson() {
    // The four backslashes become two in the JSON text, which decode to a single one in the name.
    return "{\"applicationName\":\"Zenk\\\\Orvel Client\",\"applicationNameLocale\":\"en\",\"productUri\":" +
           quote(ZO_PRODUCT_URI) + ",\"applicationUri\":\"urn:zenk-automation:zenk-orvel:client\"}";
}

// Accepts only whole numbers from min to max, both included. max must fit into int32_t because of
// the cast at the end; the ranges used here end at 65535.
bool readOptionalBoundedInteger(const json::Value &value, int32_t &out, uint32_t min, uint32_t max) {
    if (!value.exists()) return true;
    double number = 0;
    uint64_t whole = 0;
    if (!value.getNumber(number) || !value.getUnsigned(whole)) return false;
    // Comparing both readings catches fractions: 20.5 read as the whole number 20 does not equal
    // 20.5 and is refused.
    if (static_cast<double>(whole) != number || whole < min || whole > max) return false;
    out = static_cast<int32_t>(whole);
    return true;
}

// Checks the list and rebuilds it with just uri, color and enabled, in the given order. One bad
// element refuses the whole list; an empty list becomes "[]".
bool readNamespaceColors(const json::Value &value, std::string &out) {
    if (!value.exists()) return true;
    if (!value.isArray()) return false;
    const std::vector<json::Value> elements = value.elements();
    if (elements.size() > 4096) return false;
    std::set<std::string> uris;
    std::string text = "[";
    for (const json::Value &element : elements) {
        std::string uri, color;
        bool enabled = false;
        if (!element.isObject() || !element.member("uri").getString(uri) || !element.member("color").getString(color) ||
            !element.member("enabled").getBool(enabled)) {
            return false;
        }
        // insert reports whether the URI was new, so a second entry for the same namespace is
        // refused.
        if (uri.empty() || uri.size() > 4096 || hasNul(uri) || !uris.insert(uri).second) return false;
        // The color has the form "#1A2b3C": seven characters, hex digits in either case, kept as
        // written.
        if (color.size() != 7 || color[0] != '#') return false;
        for (size_t i = 1; i < 7; ++i) {
            if (!isHexDigit(color[i])) return false;
        }
        // A length of 1 means that only the opening bracket is there, so the first element gets no
        // comma.
        if (text.size() > 1) text += ',';
        text += "{\"uri\":" + quote(uri) + ",\"color\":" + quote(color) +
                ",\"enabled\":" + (enabled ? "true" : "false") + "}";
    }
    out = text + "]";
    return true;
}

// Needs between 1 and 128 columns and at most one sort entry. Sizes are checked before the
// elements are walked.
bool readReferenceTableLayout(const json::Value &value, std::string &out) {
    if (!value.exists()) return true;
    if (!value.isObject()) return false;
    const json::Value columns = value.member("columns");
    const json::Value sort = value.member("sort");
    if (!columns.isArray() || !sort.isArray()) return false;
    const std::vector<json::Value> columnList = columns.elements();
    const std::vector<json::Value> sortList = sort.elements();
    if (columnList.empty() || columnList.size() > 128 || sortList.size() > 1) return false;

    std::set<std::string> fields;
    std::string text = "{\"columns\":[";
    for (const json::Value &column : columnList) {
        std::string field;
        bool visible = false;
        int32_t width = 0;
        // The width is required and must lie between 40 and 4096.
        if (!column.isObject() || !column.member("field").getString(field) ||
            !column.member("visible").getBool(visible) ||
            !readRequiredInteger(column.member("width"), width, 40, 4096)) {
            return false;
        }
        // Field names must be unique, because the sort entry below refers to a column by its name.
        if (field.empty() || field.size() > 128 || hasNul(field) || !fields.insert(field).second) return false;
        // After the first column the text ends in '}', so each later column is preceded by a
        // comma.
        if (text.back() != '[') text += ',';
        text += "{\"field\":" + quote(field) + ",\"width\":" + std::to_string(width) +
                ",\"visible\":" + (visible ? "true" : "false") + "}";
    }
    text += "],\"sort\":[";
    if (!sortList.empty()) {
        std::string field, direction;
        const json::Value &entry = sortList.front();
        // Sorting is possible only by a field from the columns collected above, hidden ones
        // included.
        if (!entry.isObject() || !entry.member("field").getString(field) || !fields.count(field) ||
            !entry.member("sort").getString(direction) || (direction != "asc" && direction != "desc")) {
            return false;
        }
        text += "{\"field\":" + quote(field) + ",\"sort\":" + quote(direction) + "}";
    }
    out = text + "]}";
    return true;
}

// Both mode and nodes are required, even for "deny", where the list may be empty. A failure among
// the nodes leaves out partly filled, so callers pass a rule they can throw away.
bool readMcpAccessRule(const json::Value &value, McpAccessRule &out) {
    if (!value.isObject()) return false;
    std::string mode;
    if (!value.member("mode").getString(mode)) return false;
    McpAccessMode parsed;
    if (mode == "deny") {
        parsed = McpAccessMode::deny;
    } else if (mode == "everywhere") {
        parsed = McpAccessMode::everywhere;
    } else if (mode == "whitelist") {
        parsed = McpAccessMode::whitelist;
    } else {
        return false;
    }
    const json::Value nodes = value.member("nodes");
    if (!nodes.isArray()) return false;
    const std::vector<json::Value> elements = nodes.elements();
    if (elements.size() > 256) return false;
    out.nodes.clear();
    out.mode = parsed;
    for (const json::Value &element : elements) {
        McpAccessNode node;
        if (!element.member("nodeId").getString(node.nodeId) || !element.member("recursive").getBool(node.recursive)) {
            return false;
        }
        // The text is kept as written once it parses as a NodeId, for example "ns=2;s=Pump"; it is
        // not rewritten into another form.
        if (node.nodeId.empty() || node.nodeId.size() > 1024 || !isNodeIdText(node.nodeId)) return false;
        out.nodes.push_back(std::move(node));
    }
    return true;
}

// The counterpart of readMcpAccessRule: it writes the members that function requires, so its
// output can be read back.
std::string writeMcpAccessRule(const McpAccessRule &rule) {
    std::string text = "{\"mode\":" + quote(modeText(rule.mode)) + ",\"nodes\":[";
    bool first = true;
    for (const McpAccessNode &node : rule.nodes) {
        if (!first) text += ',';
        first = false;
        text += "{\"nodeId\":" + quote(node.nodeId) + ",\"recursive\":" + (node.recursive ? "true" : "false") + "}";
    }
    return text + "]}";
}

// Reads into a local object and assigns it at the end, so out is unchanged on failure. lenient
// concerns only the two flags: if one is missing it becomes false, while a value of the wrong type
// still fails.
bool McpSettings::fromJson(const json::Value &value, McpSettings &out, bool lenient) {
    if (!value.isObject()) return false;
    McpSettings read;
    if (!readRequiredInteger(value.member("port"), read.port, 1024, 65535)) return false;
    // Each pair joins a member name with the address of its field, so both flags go through the
    // same rules.
    for (auto [key, flag] :
         {std::pair{"allowRemote", &read.allowRemote}, std::pair{"requireToken", &read.requireToken}}) {
        const json::Value member = value.member(key);
        if (!member.exists() && lenient) {
            *flag = false;
        } else if (!member.getBool(*flag)) {
            return false;
        }
    }
    const json::Value access = value.member("access");
    if (!readMcpAccessRule(access.member("read"), read.read) ||
        !readMcpAccessRule(access.member("write"), read.write) ||
        !readMcpAccessRule(access.member("methods"), read.methods)) {
        return false;
    }
    out = std::move(read);
    return true;
}

std::string McpSettings::toJson() const {
    return "{\"port\":" + std::to_string(port) + ",\"allowRemote\":" + (allowRemote ? "true" : "false") +
           ",\"requireToken\":" + (requireToken ? "true" : "false") +
           ",\"access\":{\"read\":" + writeMcpAccessRule(read) + ",\"write\":" + writeMcpAccessRule(write) +
           ",\"methods\":" + writeMcpAccessRule(methods) + "}}";
}

// Reads strictly and writes again, so the stored text has a fixed member order and contains known
// members only.
bool normalizeMcpSettingsJson(const json::Value &value, std::string &out) {
    McpSettings settings;
    if (!McpSettings::fromJson(value, settings, false)) return false;
    out = settings.toJson();
    return true;
}

bool SimulationSettings::fromJson(const json::Value &value, SimulationSettings &out) {
    if (!value.isObject()) return false;
    SimulationSettings read;
    if (!readRequiredInteger(value.member("port"), read.port, 1024, 65535)) return false;
    if (!value.member("allowRemote").getBool(read.allowRemote)) return false;
    // NaN would pass both range comparisons, hence the separate test for a finite value. Speeds
    // from 0.1 to 100 are accepted.
    if (!value.member("speed").getNumber(read.speed) || !std::isfinite(read.speed) || read.speed < 0.1 ||
        read.speed > 100.0) {
        return false;
    }
    out = read;
    return true;
}

std::string SimulationSettings::toJson() const {
    // Six decimals and a point whatever the locale: printf's "%f" would follow LC_NUMERIC.
    char speedText[400];
    const auto [end, error] =
        std::to_chars(speedText, speedText + sizeof speedText, speed, std::chars_format::fixed, 6);
    // to_chars writes no terminating NUL, so the end pointer sets the length. A speed of 0.25
    // becomes "0.250000".
    const std::string number = error == std::errc() ? std::string(speedText, end) : std::string("1.000000");
    return "{\"port\":" + std::to_string(port) + ",\"allowRemote\":" + (allowRemote ? "true" : "false") +
           ",\"speed\":" + number + "}";
}

// Ends in one of three states: no file, with defaults; a valid file, loaded and writable; or an
// unusable file, with defaults and read-only. It does not throw for a file with invalid content.
SettingsStore::SettingsStore(std::string settingsPath)
    : path(std::move(settingsPath)), clientDescriptionJson(defaultClientDescriptionJson()),
      mcpSettingsJson(McpSettings().toJson()), simulationSettingsJson(SimulationSettings().toJson()) {
    if (path.empty()) return;
    const FileExistence existence = fileExists(path);
    if (existence == FileExistence::NotFound) return;
    // Set before the file is examined, so each early return below leaves the store read-only and
    // replace cannot overwrite what is there.
    writable = false;
    if (existence != FileExistence::RegularFile) return;

    std::string text;
    if (!readWholeFile(path, kMaxSettingsFile, text)) return;
    json::Document document(std::move(text));
    if (!document.isValid()) return;
    const json::Value root = document.root();
    int32_t version = 0;
    // Only version 1 is understood; a file with another number, or with none, counts as unusable.
    if (!readRequiredInteger(root.member("schemaVersion"), version, 1, 1)) return;

    // applyJson may stop halfway, so it works on a copy and the defaults survive a file with one
    // bad value.
    SettingsStore loaded = *this;
    if (!loaded.applyJson(root)) return;
    loaded.storedInFile = true;
    loaded.writable = true;
    *this = std::move(loaded);
}

// Lays the document over the current values: missing members keep what they have. On failure
// earlier members may already be changed, so callers apply it to a copy.
bool SettingsStore::applyJson(const json::Value &document) {
    if (!document.isObject()) return false;
    if (!readBool(document.member("welcomeCompleted"), welcomeCompleted) ||
        !readBool(document.member("checkForUpdatesOnStartup"), checkForUpdatesOnStartup) ||
        !readChoice(document.member("serverTrustMode"), serverTrustMode, {"pkiFolder", "acceptAll"}) ||
        !readChoice(document.member("appearance"), appearance, {"system", "light", "dark"}) ||
        !readOptionalBoundedInteger(document.member("historyLimit"), historyLimit, 1, 20)) {
        return false;
    }
    const json::Value layout = document.member("layout");
    if (layout.exists()) {
        // The layout values are optional one by one, so a document may change just the tree width.
        if (!layout.isObject() || !readOptionalBoundedInteger(layout.member("treeWidth"), treeWidth, 160, 520) ||
            !readOptionalBoundedInteger(layout.member("mcpSettingsRatio"), mcpSettingsRatio, 20, 80) ||
            !readNamespaceColors(layout.member("namespaceColors"), namespaceColorsJson) ||
            !readReferenceTableLayout(layout.member("referenceTable"), referenceTableJson)) {
            return false;
        }
    }
    if (!readClientDescription(document.member("clientDescription"), clientDescriptionJson)) return false;
    if (!readPki(document.member("pki"), pkiFolderPath, pkiCertificateFile, pkiPrivateKeyFile)) return false;
    const json::Value simulation = document.member("simulation");
    if (simulation.exists()) {
        // Starts from a fresh object, so a simulation part must be complete; unlike the layout it
        // is not merged with the stored one.
        SimulationSettings settings;
        if (!SimulationSettings::fromJson(simulation, settings)) return false;
        simulationSettingsJson = settings.toJson();
    }
    const json::Value mcp = document.member("mcp");
    // The strict form is used here, so an mcp part without one of its flags refuses the whole
    // document.
    if (mcp.exists() && !normalizeMcpSettingsJson(mcp, mcpSettingsJson)) return false;
    return true;
}

// Writes all parts, stored defaults included. Texts go through quote, while members whose names
// end in Json already hold JSON and are inserted as they are.
std::string SettingsStore::toJson() const {
    std::string text = "{\"schemaVersion\":1,\"welcomeCompleted\":";
    text += welcomeCompleted ? "true" : "false";
    text += ",\"checkForUpdatesOnStartup\":";
    text += checkForUpdatesOnStartup ? "true" : "false";
    text += ",\"serverTrustMode\":" + quote(serverTrustMode);
    text += ",\"appearance\":" + quote(appearance);
    text += ",\"clientDescription\":" + clientDescriptionJson;
    text += ",\"historyLimit\":" + std::to_string(historyLimit);
    text += ",\"layout\":{\"treeWidth\":" + std::to_string(treeWidth);
    text += ",\"mcpSettingsRatio\":" + std::to_string(mcpSettingsRatio);
    text += ",\"namespaceColors\":" + namespaceColorsJson;
    // Without a stored layout the text is empty; writing the member anyway would leave it without
    // a value and break the JSON.
    if (!referenceTableJson.empty()) text += ",\"referenceTable\":" + referenceTableJson;
    text += "},\"mcp\":" + mcpSettingsJson;
    text += ",\"simulation\":" + simulationSettingsJson;
    text += ",\"pki\":{\"folderPath\":" + quote(pkiFolderPath) + ",\"certificateFile\":" + quote(pkiCertificateFile) +
            ",\"privateKeyFile\":" + quote(pkiPrivateKeyFile) + "}}";
    return text;
}

// Merges the document into a copy, writes the file, and only then takes the copy over, so memory
// and file stay in step when a check or the write fails.
bool SettingsStore::replace(const json::Value &document) {
    if (!writable) return false;
    SettingsStore changed = *this;
    if (!changed.applyJson(document)) return false;
    if (!writeFileAtomically(path, changed.toJson() + "\n")) return false;
    // From now on mergeLegacySettings leaves these settings alone.
    changed.storedInFile = true;
    *this = std::move(changed);
    return true;
}

// Takes over the appearance and the history limit from older settings, as long as no settings file
// has been loaded or written. If neither is present, the document is "{}" and replace still writes
// the current values to the file.
bool SettingsStore::mergeLegacySettings(const json::Value &legacy) {
    if (!legacy.isObject()) return false;
    // Settings already in the file take precedence; having nothing to do counts as success.
    if (storedInFile) return true;
    std::string text = "{";
    const json::Value appearanceValue = legacy.member("appearance");
    if (appearanceValue.exists()) {
        std::string value;
        if (!appearanceValue.getString(value)) return false;
        text += "\"appearance\":" + quote(value);
    }
    const json::Value history = legacy.member("historyLimit");
    if (history.exists()) {
        // The comma is needed only if the appearance was added, that is, when the text is longer
        // than the opening brace.
        if (text.size() > 1) text += ',';
        // Taken as written; a string stays a string and is refused like any other invalid value.
        text += "\"historyLimit\":" + history.toJsonText();
    }
    text += "}";
    json::Document document(std::move(text));
    // replace applies the usual checks, so an unknown appearance or a limit outside 1 to 20
    // refuses both values and writes nothing.
    return replace(document.root());
}

} // namespace zenk::orvel
