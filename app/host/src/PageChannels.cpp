// Page message admission and push scripts.
#include <zenk/orvel/host/PageChannels.hpp>

#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {
namespace {

// Above 1 MiB: only the kinds that carry bulk data legitimately.
bool admitsBulk(const std::string &channel, const std::string &message) {
    // These kinds are told apart by prefix alone, so the bulk text after the colon is never parsed
    // here.
    if (channel == "zenkWindow")
        return message.starts_with("binary-clipboard:") || message.starts_with("export-log-csv:") ||
               message.starts_with("export-history-csv:");
    if (channel != "zenkNative") return false;
    // The message is itself JSON carried as a string inside the outer envelope, hence a second
    // parse.
    const json::Document document(message);
    const json::Value root = document.root();
    std::string kind;
    if (!root.isObject() || !root.member("kind").getString(kind) || kind != "operations") return false;
    const json::Value payload = root.member("payload");
    if (!payload.isArray()) return false;
    // One element with a different operation, or with none, refuses the whole batch.
    for (const json::Value &element : payload.elements()) {
        std::string operation;
        if (!element.member("operation").getString(operation) || operation != "ConvertValueEncoding") return false;
    }
    return true;
}

std::string encodeText(std::string_view text) { return base64Encode(text.data(), text.size()); }

} // namespace

// Fills out only on success; on false the caller's object is untouched.
bool admitPageMessage(const std::string &text, PageMessage &out) {
    if (text.size() > kMaxPageMessageBytes) return false;
    const json::Document document(text);
    const json::Value root = document.root();
    PageMessage message;
    if (!root.isObject() || !root.member("channel").getString(message.channel) ||
        !root.member("message").getString(message.message))
        return false;
    // The size compared is that of the whole envelope, not of the inner message.
    if (text.size() > kMaxOrdinaryMessageBytes && !admitsBulk(message.channel, message.message)) return false;
    out = std::move(message);
    return true;
}

// The receiver is pasted in verbatim and must be a callable script expression; only text is
// encoded.
std::string makePushScript(std::string_view receiver, std::string_view text) {
    std::string script(receiver);
    // Base64 has no quotes or backslashes, so text cannot end the literal. atob yields one
    // character per byte, which TextDecoder reads as UTF-8: "é" travels as w6k=, becomes bytes C3
    // A9, then "é" again.
    script += "(new TextDecoder().decode(Uint8Array.from(atob('";
    script += encodeText(text);
    script += "'), character => character.charCodeAt(0))));";
    return script;
}

} // namespace zenk::orvel
