// The stdio transport: one JSON-RPC message a line on stdin and stdout.
#include "mcp/server.hpp"

#include <chrono>
#include <iostream>

namespace mcp {

namespace {

// A request counts as stateless by its method name alone for server/discover, otherwise by the
// version key inside params._meta. Only the key's presence is tested; its value is not looked at
// here.
bool names_stateless_version(const json_rpc_request &request) {
    if (request.method == "server/discover") {
        return true;
    }
    if (!request.params.is_object()) {
        return false;
    }
    const auto meta = request.params.find("_meta");
    return meta != request.params.end() && meta->is_object() &&
           meta->contains("io.modelcontextprotocol/protocolVersion");
}

// dump() without an indent puts the message on one line, as line breaks inside strings come out
// escaped. The flush is needed because output to a pipe is normally buffered, and the client would
// wait for an answer still held here.
void write_answer(const json &answer) {
    std::cout << answer.dump() << '\n';
    std::cout.flush();
}

} // namespace

void server::run_stdio() {
    running_ = true;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Made once before the loop, so all requests that go through process_request in this run share
    // one session.
    const std::string session_id = "stdio_session_" + std::to_string(seconds);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) {
            continue;
        }
        try {
            const json message = parse_message(line);
            if (is_valid_message(message) && is_response_message(message)) {
                continue; // an answer to nothing this server asked
            }
            if (!is_valid_message(message)) {
                json answer = json::object();
                answer["jsonrpc"] = "2.0";
                json error = json::object();
                error["code"] = error_code::invalid_request;
                error["message"] = "Invalid JSON-RPC format";
                answer["error"] = std::move(error);
                const auto id = message.is_object() ? message.find("id") : message.end();
                // The id is echoed only when it is valid; a message that is no object, or has a
                // missing or malformed id, is answered with a null id.
                answer["id"] = id != message.end() && is_valid_id(*id) ? *id : json();
                write_answer(answer);
                continue;
            }
            json_rpc_request request;
            if (message.contains("id")) {
                request.id = message.at("id");
            }
            if (message.contains("method")) {
                request.method = message.at("method").get<std::string>();
            }
            if (message.contains("params")) {
                request.params = message.at("params");
            }
            json answer;
            if (names_stateless_version(request)) {
                // A stateless message without an id is dropped before dispatch, so it has no
                // effect at all, while a classic notification below still runs and merely gets no
                // answer.
                if (request.id.is_null()) {
                    continue;
                }
                // dispatch_modern_method needs somewhere to put a status; stdio has no status
                // line, so the value is not used afterwards.
                int status = 200;
                answer = dispatch_modern_method(request, status);
            } else {
                answer = process_request(request, session_id);
            }
            if (!request.id.is_null() && !answer.is_null()) {
                write_answer(answer);
            }
        } catch (const std::exception &e) {
            // The catch sits inside the loop, so a bad line costs one error answer and reading
            // goes on with the next line.
            logger::instance().warning("Unreadable line on standard input: ", e.what());
            write_answer(make_error_response(nullptr, error_code::parse_error, "Parse error").to_json());
        }
    }
    running_ = false;
}

} // namespace mcp
