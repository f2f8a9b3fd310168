// Binary clipboard requests: read, write and writeText through the host, each answered once.
#include <zenk/orvel/host/BinaryClipboard.hpp>

#include <zenk/orvel/host/PlatformHost.hpp>

#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

// Carries out one clipboard request given as JSON and answers with JSON that holds the request's
// id, a success flag and Base64 bytes. A request without a usable id or action gets no reply,
// since there is nothing to match an answer to; a read is answered from the host's callback, the
// rest before the function returns.
std::string makeBinaryClipboardReply(const std::string &id, bool success, std::string_view bytes) {
    return "{\"id\":" + json::quote(id) + ",\"success\":" + (success ? "true" : "false") +
           ",\"base64\":" + json::quote(base64Encode(bytes.data(), bytes.size())) + "}";
}

void runBinaryClipboardRequest(PlatformHost &host, const std::string &request, std::function<void(std::string)> reply) {
    const json::Document document(request);
    const json::Value root = document.root();
    std::string id;
    std::string kind;
    if (!root.member("id").getString(id) || id.size() > kMaxClipboardIdBytes || !root.member("action").getString(kind))
        return;
    if (kind == "read") {
        // The callback owns the id and the reply, because the host may run it after this function
        // has returned.
        host.readClipboardBinary([id, reply = std::move(reply)](bool ok, std::string bytes) {
            reply(makeBinaryClipboardReply(id, ok, bytes));
        });
        return;
    }
    bool success = false;
    std::string base64;
    std::string bytes;
    // The length is checked before decoding, so an oversized text is never decoded. An unknown
    // action or a failed check falls through to a reply with success false.
    if ((kind == "write" || kind == "writeText") && root.member("base64").getString(base64) &&
        base64.size() <= kMaxClipboardBase64 && base64Decode(base64, bytes)) {
        if (kind == "writeText" && bytes.size() <= kMaxClipboardText) {
            host.writeClipboardText(bytes);
            success = true;
        } else if (kind == "write" && bytes.size() <= kMaxClipboardBinary) {
            success = host.writeClipboardBinary(bytes);
        }
    }
    reply(makeBinaryClipboardReply(id, success, {}));
}

} // namespace zenk::orvel
