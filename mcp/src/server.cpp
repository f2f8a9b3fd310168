// The MCP server: configuration, routes, checks before routing, and start and stop.
#include "mcp/server.hpp"

#include "http_listener.hpp"
#include "server_internal.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace mcp {

namespace {

// How long an idle keep-alive connection stays open.
constexpr time_t keep_alive_seconds = 5;

// Upper bound for the session thread pool: eight hardware threads give 32. hardware_concurrency
// may return 0 when the count is unknown, and 16 stands in then.
std::uint64_t pool_max_threads() {
    const unsigned int hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 16 : 4ULL * hardware;
}

// Route patterns are regular expressions; the endpoint paths must match literally.
std::string regex_escape(const std::string &path) {
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string out;
    for (const char c : path) {
        // "/v1.0" becomes "/v1\.0"; unescaped, the dot would also match any other character in
        // that place.
        if (special.find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

bool is_loopback_host(const std::string &host) {
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

// The host part of a Host header value: "[v6]" or "[v6]:port" gives v6, "name:port" gives name.
std::string host_of(const std::string &value) {
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        // After the bracket only the end or a port may follow: "[::1]:8080" gives "::1", while
        // "[::1]x" gives an empty host, which is_loopback_host then rejects.
        if (close == std::string::npos || (close + 1 != value.size() && value[close + 1] != ':')) {
            return {};
        }
        return value.substr(1, close - 1);
    }
    const auto colon = value.find(':');
    if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
        return {}; // an IPv6 address must be bracketed
    }
    // Without a colon the position is npos and substr returns the whole value; "localhost:8080" is
    // cut at 9 and gives "localhost".
    return value.substr(0, colon);
}

bool names_loopback(const std::string &host_header) {
    std::string host = host_of(host_header);
    // Host names ignore case, so "LOCALHOST:80" has to pass as well. The lambda takes unsigned
    // char because tolower is undefined for negative values.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return is_loopback_host(host);
}

// The scheme name is compared without regard to case. The size must exceed the seven characters of
// "bearer ", so a header with no token after the space gives false.
bool starts_with_bearer(const std::string &authorization) {
    static constexpr char scheme[] = "bearer ";
    constexpr std::size_t length = sizeof scheme - 1;
    return authorization.size() > length && ::strncasecmp(authorization.c_str(), scheme, length) == 0;
}

// A refusal before routing leaves the request's body unread: the answer says the connection closes, and it does,
// so no part of that body is ever read as a request of its own.
void refuse_and_close(httplib::Response &response, int status) {
    response.status = status;
    response.set_header("Connection", "close");
    detail::http_listener::close_after_response();
}

// Why a request's body framing cannot be trusted (RFC 9112 6): empty when it can.
std::string framing_fault(const httplib::Request &request) {
    // Counts header lines rather than reading one value, because a repeated header is exactly what
    // has to be noticed here.
    const std::size_t lengths = request.get_header_value_count("Content-Length");
    if (request.has_header("Transfer-Encoding")) {
        if (lengths != 0) {
            return "Content-Length and Transfer-Encoding together";
        }
        // Just one header with the single coding "chunked", in any case, passes; a list such as
        // "gzip, chunked" is refused.
        if (request.get_header_value_count("Transfer-Encoding") != 1 ||
            ::strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0) {
            return "Transfer-Encoding other than chunked";
        }
        return {};
    }
    for (std::size_t i = 0; i < lengths; ++i) {
        const std::string value = request.get_header_value("Content-Length", i);
        // Nineteen digits reach at most 9999999999999999999, which fits an unsigned 64-bit
        // integer, so announces_body_over can parse the value later. Repeated headers pass when
        // their text is identical: "5" and "5" are accepted, "5" and "05" are not.
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
            value != request.get_header_value("Content-Length", 0)) {
            return "Content-Length that is not one decimal length";
        }
    }
    return {};
}

// Whether the request announces a body that no route of its method reads.
bool has_unread_body(const httplib::Request &request) {
    // For these methods the body counts as read and the result is false. A GET with
    // "Content-Length: 12" gives true, and pre_routing_check then has the connection closed after
    // the answer.
    static const char *const reading[] = {"POST", "PUT", "PATCH", "DELETE", "PRI"};
    for (const char *method : reading) {
        if (request.method == method) {
            return false;
        }
    }
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

// Whether the request's Content-Length (already checked to be one decimal length) is over the limit.
bool announces_body_over(const httplib::Request &request, std::uint64_t limit) {
    // A chunked request announces no length, so it passes here and is measured by bounded_body
    // while it is read.
    if (!request.has_header("Content-Length")) {
        return false;
    }
    const std::string value = request.get_header_value("Content-Length");
    // At most nineteen digits; one past 64 bits reads as the largest value.
    return std::strtoull(value.c_str(), nullptr, 10) > limit;
}

// Reads a POST body within the payload limit, checked while reading; 413 and a closed connection past it.
httplib::Server::HandlerWithContentReader bounded_body(std::uint64_t limit, httplib::Server::Handler handler) {
    // limit and handler are captured by value because the returned function outlives this call.
    return [limit, handler](const httplib::Request &request, httplib::Response &response,
                            const httplib::ContentReader &reader) {
        std::string body;
        bool too_large = false;
        const bool complete = reader([&](const char *data, std::size_t length) {
            // Tested before appending, so the buffer never grows past the limit: with a limit of
            // 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 stops the reading.
            if (body.size() + length > limit) {
                too_large = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        // The read also fails when the client breaks off. The flag, or a 413 already set on the
        // response, tells the size case from that one. The unread remainder is why the connection
        // is closed in both.
        if (!complete) {
            detail::http_listener::close_after_response();
            if (too_large || response.status == 413) {
                detail::set_error_body(response, 413, "Payload too large");
            } else {
                detail::set_error_body(response, 400, "Incomplete request body");
            }
            return;
        }
        // The request is const and its body was consumed by the reader, so the handler gets a copy
        // with the body filled in, as if the library had read it.
        httplib::Request copy = request;
        copy.body = std::move(body);
        handler(copy, response);
    };
}

std::array<unsigned char, 32> sha256(const std::string &text) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // Both the return value and the written length are checked, so a failed digest throws and its
    // zero-filled array is never used for a comparison.
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

} // namespace

// Exact match against the three listed versions; the empty string of an absent header gives false.
bool is_classic_version(const std::string &version) {
    return version == protocol_version::classic || version == protocol_version::classic_june ||
           version == protocol_version::classic_newer;
}

namespace detail {

// Guards text taken from a request before it is put into a response header: a carriage return or
// line feed would end the header line early. Empty values pass, so a caller that needs content
// must test for that itself, as handle_preflight does.
bool is_valid_field_value(const std::string &value) {
    if (value.empty()) {
        return true;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(value.front()) || blank(value.back())) {
        return false;
    }
    for (const char c : value) {
        // Where plain char is signed, bytes from 0x80 up would be negative and fail the test
        // against 0x20; as unsigned values they pass.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte == 0x7F)) {
            return false;
        }
    }
    return true;
}

void set_json_body(httplib::Response &response, int status, const json &body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The text becomes {"error": "Payload too large"} or the like. It also sets the status, so callers
// need not do so separately.
void set_error_body(httplib::Response &response, int status, const std::string &text) {
    json body = json::object();
    body["error"] = text;
    set_json_body(response, status, body);
}

// The result is always one of the versions is_classic_version accepts: an absent or unknown header
// falls back to protocol_version::classic.
std::string classic_version_for(const httplib::Request &request) {
    const std::string asked = request.get_header_value("MCP-Protocol-Version");
    return is_classic_version(asked) ? asked : protocol_version::classic;
}

} // namespace detail

// Returns a function that keeps only the digest of the token, not its text. The second argument,
// which pre_routing_check fills with the remote address, is ignored. An empty token throws here,
// at configuration time, rather than yielding a validator for it.
token_validator_function make_bearer_token_validator(const std::string &expected_token) {
    if (expected_token.empty()) {
        throw std::invalid_argument("The bearer token must not be empty");
    }
    // Digests of equal size are compared with CRYPTO_memcmp, so neither the content nor the length of the
    // expected token shows in the time taken.
    const auto expected = sha256(expected_token);
    return [expected](const std::string &token, const std::string &) {
        // If hashing throws, pre_routing_check catches it and treats the token as not accepted.
        const auto offered = sha256(token);
        return CRYPTO_memcmp(offered.data(), expected.data(), expected.size()) == 0;
    };
}

// Formats 16 random bytes as 32 lowercase hex digits with four hyphens, 36 characters in groups of
// 8-4-4-4-12. All 128 bits are random; none is set aside to mark a UUID version.
std::string server::generate_session_id() {
    unsigned char random[16];
    // Anything but 1 means the buffer cannot be relied on as random, so no id is made from it.
    if (RAND_bytes(random, sizeof random) != 1) {
        throw std::runtime_error("No random bytes for a session id");
    }
    static const char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < sizeof random; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            id += '-';
        }
        // High half first: the byte 0xA3 becomes "a3".
        id += digits[random[i] >> 4];
        id += digits[random[i] & 0x0F];
    }
    return id;
}

// Copies the configuration and prepares the listener, but binds no socket and adds no routes;
// start does both. The sweep interval is raised to at least one second, because with 0 the wait in
// maintenance_loop would return at once and the loop would spin.
server::server(const server_config &config)
    : host_(config.host), port_(config.port), max_payload_length_(config.max_payload_length), name_(config.name),
      version_(config.version), http_server_(std::make_unique<detail::http_listener>()),
      sse_endpoint_(config.sse_endpoint), message_endpoint_(config.message_endpoint),
      streamable_endpoint_(config.streamable_endpoint), allowed_origins_(config.allowed_origins),
      max_sessions_(config.max_sessions), session_timeout_(config.session_timeout),
      session_sweep_interval_(std::max<std::uint32_t>(1, config.session_sweep_interval)),
      session_reclaim_idle_(config.session_reclaim_idle),
      session_reclaim_idle_returning_(config.session_reclaim_idle_returning),
      thread_pool_(config.threads, pool_max_threads(), 60000) {
    http_server_->set_max_connections(config.max_connections);
    // The same limit is also kept in max_payload_length_, which bounded_body and the Expect
    // handler check, so both have to change together.
    http_server_->set_payload_max_length(static_cast<std::size_t>(config.max_payload_length));
    http_server_->set_keep_alive_timeout(keep_alive_seconds);
    // A handler that throws is answered 500 without the exception's text.
    http_server_->set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr failure) {
            // An exception_ptr can only be inspected by rethrowing it; the text goes to the log
            // and not to the client.
            try {
                if (failure) {
                    std::rethrow_exception(failure);
                }
            } catch (const std::exception &e) {
                logger::instance().error("Request handler failed: ", e.what());
            } catch (...) {
                logger::instance().error("Request handler failed with an unknown exception");
            }
            // Drops a body the handler may have begun, with its content type; other headers
            // already set remain.
            response.status = 500;
            response.body.clear();
            response.headers.erase("Content-Type");
        });
}

// The threads use members of this object, so they are ended before those are destroyed; destroying
// a std::thread that is still joinable would also terminate the process.
server::~server() { stop(); }

// May be called while serving, since pre_routing_check copies the validator under the same mutex
// for each check. For a host beyond loopback it must be set before start, which otherwise refuses
// to listen. An empty function turns the token check off.
void server::set_token_validator(token_validator_function validator) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    token_validator_ = std::move(validator);
}

void server::set_capabilities(const json &capabilities) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    capabilities_ = capabilities;
}

void server::set_instructions(const std::string &instructions) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    instructions_ = instructions;
}

// Both are set under one lock, so a reader holding server_mutex_ sees a matching pair.
void server::set_server_info(const std::string &name, const std::string &version) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    name_ = name;
    version_ = version;
}

bool server::remote_access_allowed() const {
    if (is_loopback_host(host_)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(server_mutex_);
    return static_cast<bool>(token_validator_);
}

void server::install_routes() {
    // Routes live as long as the listener object, so a second start after stop must not add them
    // again.
    if (routes_installed_) {
        return;
    }
    routes_installed_ = true;
    using handler_member = void (server::*)(const httplib::Request &, httplib::Response &);
    // Each transport route writes one access line after its handler.
    const auto logged = [this](const char *method_word, handler_member handler) {
        // method_word is kept as a bare pointer; the string literals passed below live for the
        // whole program, and any other argument would have to outlive the routes.
        return httplib::Server::Handler(
            [this, method_word, handler](const httplib::Request &request, httplib::Response &response) {
                (this->*handler)(request, response);
                // An event stream leaves the status unset; the library sends 200.
                const int status = response.status == -1 ? 200 : response.status;
                logger::instance().info(request.remote_addr, ":", request.remote_port, " - \"", method_word, " ",
                                        request.path, " HTTP/1.1\" ", status);
            });
    };
    auto &http = *http_server_;
    http.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        return pre_routing_check(request, response) ? httplib::Server::HandlerResponse::Handled
                                                    : httplib::Server::HandlerResponse::Unhandled;
    });
    // A request that would be refused is refused before its client is invited to send the body, also one whose
    // announced body is over the payload limit.
    http.set_expect_100_continue_handler([this](const httplib::Request &request, httplib::Response &response) {
        // A separate response collects what the check sets. When the request may go on, those
        // headers are discarded, and the pre-routing handler sets them again when the check runs a
        // second time.
        httplib::Response refusal;
        if (!pre_routing_check(request, refusal)) {
            // Comes after the check on purpose: the length is parsed only once framing_fault has
            // accepted its form.
            if (!announces_body_over(request, max_payload_length_)) {
                return 100;
            }
            detail::set_error_body(refusal, 413, "Payload too large");
            refuse_and_close(refusal, 413);
        }
        response = std::move(refusal);
        // The library frames an answer sent here by the connection's end alone.
        response.set_header("Content-Length", std::to_string(response.body.size()));
        return response.status;
    });
    http.Options(".*", httplib::Server::Handler([this](const httplib::Request &request, httplib::Response &response) {
                     handle_preflight(request, response);
                 }));
    // The size check wraps the logging, so a request whose body is too large or incomplete is
    // answered without reaching the handler and writes no access line.
    http.Post(regex_escape(message_endpoint_),
              bounded_body(max_payload_length_, logged("POST", &server::handle_sse_message)));
    http.Get(regex_escape(sse_endpoint_), logged("GET", &server::handle_sse_connect));
    http.Post(regex_escape(streamable_endpoint_),
              bounded_body(max_payload_length_, logged("POST", &server::handle_streamable_post)));
    http.Get(regex_escape(streamable_endpoint_), logged("GET", &server::handle_streamable_get));
    http.Delete(regex_escape(streamable_endpoint_), logged("DELETE", &server::handle_streamable_delete));
}

// Returns true when the response is final and routing must not go on. The steps run in order:
// framing, unread body, Host, Origin, then token. With an Expect header it can run twice for one
// request, so a validator may be called twice as well.
bool server::pre_routing_check(const httplib::Request &request, httplib::Response &response) {
    detail::http_listener::mark_head_complete();
    // A body whose length is in doubt, or one left unread, would be read as the next request: the connection
    // closes after the answer.
    const std::string fault = framing_fault(request);
    if (!fault.empty()) {
        detail::set_error_body(response, 400, "Request framing not accepted: " + fault);
        refuse_and_close(response, 400);
        return true;
    }
    // Not a refusal: the request is still checked and served, only its connection is not reused.
    if (has_unread_body(request)) {
        response.set_header("Connection", "close");
        detail::http_listener::close_after_response();
    }
    // A loopback listener answers only requests addressed to a loopback name, so a page whose host name was
    // rebound to 127.0.0.1 cannot reach it.
    if (is_loopback_host(host_) && request.has_header("Host") && !names_loopback(request.get_header_value("Host"))) {
        detail::set_error_body(response, 403, "Host not allowed");
        refuse_and_close(response, 403);
        return true;
    }
    // Clients other than browsers usually send no Origin and skip this block. One that is sent
    // must be the server's own or equal an entry of allowed_origins_ character for character,
    // scheme and port included.
    if (request.has_header("Origin")) {
        const std::string origin = request.get_header_value("Origin");
        bool allowed = is_own_origin(origin);
        for (const auto &entry : allowed_origins_) {
            if (entry == origin) {
                allowed = true;
                break;
            }
        }
        if (!allowed) {
            refuse_and_close(response, 403);
            return true;
        }
        // These headers are set before the token check, so a page from an allowed origin can also
        // read a 401 answer. Vary tells caches that the answer depends on the Origin.
        if (detail::is_valid_field_value(origin)) {
            response.set_header("Access-Control-Allow-Origin", origin);
        }
        response.set_header("Vary", "Origin");
    }
    // Copied under the lock and called after it is released, so a slow validator does not hold up
    // other requests, and one that calls a setter of this server does not deadlock.
    token_validator_function validator;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        validator = token_validator_;
    }
    // Browsers send preflight requests without credentials, so OPTIONS has to pass without a
    // token.
    if (!validator || request.method == "OPTIONS") {
        return false;
    }
    const std::string authorization = request.get_header_value("Authorization");
    bool accepted = false;
    if (starts_with_bearer(authorization)) {
        try {
            // sizeof counts the terminating zero, so the offset is 7 and "Bearer abc" hands over
            // "abc".
            accepted = validator(authorization.substr(sizeof "Bearer " - 1), request.remote_addr);
        } catch (...) {
            // A validator that throws counts as a refusal, and the client gets 401 rather than
            // 500.
            accepted = false;
        }
    }
    if (!accepted) {
        refuse_and_close(response, 401);
        response.set_header("WWW-Authenticate", "Bearer");
        return true;
    }
    return false;
}

bool server::is_own_origin(const std::string &origin) const {
    if (!is_loopback_host(host_)) {
        return false;
    }
    // Read on each call, because start replaces port_ with the port actually bound.
    const std::string port = ":" + std::to_string(port_.load());
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port ||
           origin == "http://[::1]" + port;
}

// Access-Control-Allow-Origin is not set here; pre_routing_check has already added it to this
// response.
void server::handle_preflight(const httplib::Request &request, httplib::Response &response) {
    response.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    const std::string requested = request.get_header_value("Access-Control-Request-Headers");
    // The requested names are echoed when they form a valid header value; the emptiness test is
    // needed because is_valid_field_value accepts an empty string.
    if (!requested.empty() && detail::is_valid_field_value(requested)) {
        response.set_header("Access-Control-Allow-Headers", requested);
    } else {
        response.set_header("Access-Control-Allow-Headers",
                            "Authorization, Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version, Mcp-Method, "
                            "Mcp-Name");
    }
    response.set_header("Access-Control-Expose-Headers", "Mcp-Session-Id, MCP-Protocol-Version");
    response.status = 204;
}

// Returns true at once when already running. In blocking mode it returns when serving ends;
// otherwise it returns true only once the listener is serving. Failures are logged and give false.
bool server::start(bool blocking) {
    if (running_.load()) {
        return true;
    }
    auto &log = logger::instance();
    log.info("Starting MCP server on ", host_, ":", port_.load());
    // Checked before binding, so a refused configuration never opens a socket.
    if (!remote_access_allowed()) {
        log.error("Failed to start server on ", host_, ":", port_.load(),
                  ": listening beyond the loopback interface requires a bearer token");
        log.flush(logger::exit_flush_time); // the caller may end the process at once
        return false;
    }
    // Must precede serving, or the first requests would find no routes or checks.
    install_routes();

    std::string bind_error;
    int bound_port = port_.load();
    if (!http_server_->bind_listening_socket(host_, port_.load(), bind_error, bound_port)) {
        log.error("Failed to start server on ", host_, ":", port_.load(), ": ", bind_error);
        log.flush(logger::exit_flush_time);
        return false;
    }
    // The bound port can differ from the configured one, as when port 0 lets the system choose.
    // is_own_origin and the log lines need the real one.
    port_ = bound_port;

    // Serves on the calling thread and starts neither the server thread nor the maintenance
    // thread.
    if (blocking) {
        running_ = true;
        log.info("Starting server in blocking mode");
        if (!http_server_->listen_after_bind()) {
            running_ = false;
            log.error("Failed to start server on ", host_, ":", port_.load());
            log.flush(logger::exit_flush_time);
            return false;
        }
        return true;
    }

    {
        std::lock_guard<std::mutex> lock(maintenance_mutex_);
        // Set before the thread exists; otherwise maintenance_loop could find it false and exit at
        // once.
        maintenance_running_ = true;
    }
    maintenance_thread_ = std::thread(&server::maintenance_loop, this);
    // Both flags are set before the thread starts, because server_thread_main changes them when
    // listening fails and a later assignment here would hide that.
    running_ = true;
    listener_finished_ = false;
    server_thread_ = std::thread(&server::server_thread_main, this);
    // The socket already listens, so clients can connect from here on; wait until it is served.
    while (!http_server_->is_running() && !listener_finished_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (running_.load() && !listener_finished_.load()) {
        return true;
    }
    // Listening failed, but both threads are still joinable; stop joins them and closes the
    // socket.
    stop();
    log.flush(logger::exit_flush_time);
    return false;
}

void server::server_thread_main() {
    logger::instance().info("Starting server in separate thread");
    if (!http_server_->listen_after_bind()) {
        logger::instance().error("Failed to start server on ", host_, ":", port_.load());
        // Cleared before listener_finished_ is set, so whoever sees the listener finished also
        // sees the failure.
        running_ = false;
    }
    listener_finished_ = true;
}

// Sweeps idle sessions once per interval until stop clears maintenance_running_.
// maintenance_mutex_ guards that flag and is held except while waiting and sweeping.
void server::maintenance_loop() {
    std::unique_lock<std::mutex> lock(maintenance_mutex_);
    while (maintenance_running_) {
        // Returns the predicate's value: true means stop was requested and ends the loop early,
        // false means the interval passed and a sweep is due.
        if (maintenance_cv_.wait_for(lock, std::chrono::seconds(session_sweep_interval_),
                                     [this] { return !maintenance_running_; })) {
            break;
        }
        // Released for the sweep, so stop can clear the flag meanwhile; the loop condition sees
        // the change after relocking.
        lock.unlock();
        // An exception leaving a thread's function would terminate the process; caught here, it
        // costs one sweep only.
        try {
            close_inactive_sessions();
        } catch (const std::exception &e) {
            logger::instance().error("Exception in maintenance thread: ", e.what());
        } catch (...) {
            logger::instance().error("Unknown exception in maintenance thread");
        }
        lock.lock();
    }
    logger::instance().info("Maintenance thread exiting");
}

void server::stop() {
    bool expected = false;
    // One caller does the work. A second call, from another thread or from a handler run below,
    // returns immediately without waiting for the first to finish.
    if (!stop_in_progress_.compare_exchange_strong(expected, true)) {
        return;
    }
    // Resets the flag on every way out, early returns and exceptions included, so a later stop can
    // run.
    struct end_stop_guard {
        std::atomic<bool> &flag;
        ~end_stop_guard() { flag = false; }
    } guard{stop_in_progress_};

    const bool was_running = running_.exchange(false);
    // running_ alone is not enough: after a failed start it is false while threads still wait to
    // be joined, and sessions may remain.
    bool anything = was_running || server_thread_.joinable() || maintenance_thread_.joinable() ||
                    active_session_threads_.load() > 0;
    if (!anything) {
        std::lock_guard<std::mutex> lock(server_mutex_);
        anything = !session_dispatchers_.empty() || !session_threads_.empty();
    }
    if (!anything) {
        // Even with nothing running, a bound socket may be left over and is closed.
        http_server_->close_listening_socket();
        return;
    }
    auto &log = logger::instance();
    log.info("Stopping MCP server on ", host_, ":", port_.load());
    // The listener goes first, so new requests do not keep adding sessions while the existing ones
    // are taken down.
    http_server_->stop();
    http_server_->close_listening_socket();

    if (maintenance_thread_.joinable()) {
        {
            // Changed under the mutex, so the change cannot fall between the loop's test of the
            // flag and its wait, where the notification would be lost.
            std::lock_guard<std::mutex> lock(maintenance_mutex_);
            maintenance_running_ = false;
        }
        maintenance_cv_.notify_one();
        // A thread cannot join itself, so when stop runs on the maintenance thread that thread is
        // detached and leaves its loop later.
        if (maintenance_thread_.get_id() == std::this_thread::get_id()) {
            maintenance_thread_.detach();
        } else {
            maintenance_thread_.join();
        }
    }

    // Everything is moved or copied out under server_mutex_ and handled after its release, so
    // handlers and ending threads can take that mutex without a deadlock.
    std::vector<std::string> ids;
    std::vector<std::shared_ptr<event_dispatcher>> dispatchers;
    std::vector<std::thread> threads;
    std::map<std::string, session_closed_handler> handlers;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        for (auto &[id, dispatcher] : session_dispatchers_) {
            ids.push_back(id);
            dispatchers.push_back(std::move(dispatcher));
        }
        session_dispatchers_.clear();
        initialized_sessions_.clear();
        session_records_.clear();
        // Wakes threads waiting on this condition, so they can notice that the session records are
        // gone.
        stream_cv_.notify_all();
        for (auto &[id, thread] : session_threads_) {
            if (thread.joinable()) {
                threads.push_back(std::move(thread));
            }
        }
        session_threads_.clear();
        handlers = session_closed_handlers_;
    }
    // Closed before the joins below, so that a session thread waiting on its dispatcher is not
    // joined while still blocked there.
    for (const auto &dispatcher : dispatchers) {
        if (dispatcher) {
            dispatcher->close();
        }
    }
    for (const auto &id : ids) {
        notify_session_closed(id, handlers);
    }
    // Counts the current thread when stop runs on a session thread. It remains among the active
    // threads until stop returns, so the wait below accepts one still active; waiting for zero
    // would never end.
    int detached = 0;
    for (auto &thread : threads) {
        if (!thread.joinable()) {
            continue;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            ++detached;
        } else {
            thread.join();
        }
    }
    {
        // Also covers session threads that are no longer in session_threads_ but have not finished
        // yet.
        std::unique_lock<std::mutex> lock(session_threads_mutex_);
        session_threads_cv_.wait(lock, [&] { return active_session_threads_.load() <= detached; });
    }
    // Skipped when stop runs on the server thread itself, which cannot join itself.
    if (server_thread_.joinable() && server_thread_.get_id() != std::this_thread::get_id()) {
        server_thread_.join();
    }
    log.info("MCP server stopped");
}

} // namespace mcp
