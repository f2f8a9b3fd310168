// A server from a JSON configuration document: the minimal configuration on "port" (default 4840),
// then the listed fields set by name. Unknown keys and values of the wrong kind refuse the document.
#include "server/server_internal.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// A parsed JSON value; one of the members according to kind.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double d = 0;
    std::string s;
    std::vector<Json> items;       // Array elements, or Object values
    std::vector<std::string> keys; // Object keys, parallel to items
};

// Bounded recursive-descent parser (depth 16, whole input consumed).
class Parser {
public:
    Parser(const char *p, size_t n) : p_(p), end_(p + n) {}
    bool parse(Json &out) {
        if (!value(out, 0)) return false;
        ws();
        return p_ == end_;
    }

private:
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) p_++;
    }
    bool lit(const char *s) {
        size_t n = std::strlen(s);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool str(std::string &out) {
        if (p_ >= end_ || *p_ != '"') return false;
        p_++;
        while (p_ < end_ && *p_ != '"') {
            char c = *p_++;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= end_) return false;
            char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/': out += e; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            default: return false; // \u escapes are not needed by any configuration value
            }
        }
        if (p_ >= end_) return false;
        p_++;
        return true;
    }
    bool value(Json &out, int depth) {
        if (depth > 16) return false;
        ws();
        if (p_ >= end_) return false;
        if (*p_ == '{') {
            p_++;
            out.kind = Json::Object;
            ws();
            if (p_ < end_ && *p_ == '}') {
                p_++;
                return true;
            }
            for (;;) {
                ws();
                std::string key;
                if (!str(key)) return false;
                ws();
                if (p_ >= end_ || *p_++ != ':') return false;
                Json v;
                if (!value(v, depth + 1)) return false;
                out.keys.push_back(std::move(key));
                out.items.push_back(std::move(v));
                ws();
                if (p_ < end_ && *p_ == ',') {
                    p_++;
                    continue;
                }
                if (p_ < end_ && *p_ == '}') {
                    p_++;
                    break;
                }
                return false;
            }
            return true;
        }
        if (*p_ == '[') {
            p_++;
            out.kind = Json::Array;
            ws();
            if (p_ < end_ && *p_ == ']') {
                p_++;
                return true;
            }
            for (;;) {
                Json v;
                if (!value(v, depth + 1)) return false;
                out.items.push_back(std::move(v));
                ws();
                if (p_ < end_ && *p_ == ',') {
                    p_++;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') {
                    p_++;
                    break;
                }
                return false;
            }
            return true;
        }
        if (*p_ == '"') {
            out.kind = Json::String;
            return str(out.s);
        }
        if (lit("true")) {
            out.kind = Json::Bool;
            out.b = true;
            return true;
        }
        if (lit("false")) {
            out.kind = Json::Bool;
            return true;
        }
        if (lit("null")) return true;
        std::string num;
        while (p_ < end_ && (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                             *p_ == 'e' || *p_ == 'E'))
            num += *p_++;
        if (num.empty()) return false;
        char *e = nullptr;
        double d = std::strtod(num.c_str(), &e);
        if (!e || *e || !std::isfinite(d)) return false;
        out.kind = Json::Number;
        out.d = d;
        return true;
    }
    const char *p_;
    const char *end_;
};

template <typename T>
bool setUnsigned(const Json &j, T &field) {
    if (j.kind != Json::Number || j.d < 0 || j.d > static_cast<double>(std::numeric_limits<T>::max()) ||
        std::floor(j.d) != j.d)
        return false;
    field = static_cast<T>(j.d);
    return true;
}

bool apply(UA_ServerConfig &c, const std::string &key, const Json &j) {
    std::map<std::string, UA_UInt32 *> u32 = {
        {"tcpBufSize", &c.tcpBufSize},
        {"tcpMaxMsgSize", &c.tcpMaxMsgSize},
        {"tcpMaxChunks", &c.tcpMaxChunks},
        {"helloTimeout", &c.helloTimeout},
        {"openSecureChannelTimeout", &c.openSecureChannelTimeout},
        {"channelWithoutSessionTimeout", &c.channelWithoutSessionTimeout},
        {"maxSecurityTokenLifetime", &c.maxSecurityTokenLifetime},
        {"maxNodesPerRead", &c.maxNodesPerRead},
        {"maxNodesPerWrite", &c.maxNodesPerWrite},
        {"maxNodesPerMethodCall", &c.maxNodesPerMethodCall},
        {"maxNodesPerBrowse", &c.maxNodesPerBrowse},
        {"maxNodesPerRegisterNodes", &c.maxNodesPerRegisterNodes},
        {"maxNodesPerTranslateBrowsePathsToNodeIds", &c.maxNodesPerTranslateBrowsePathsToNodeIds},
        {"maxNodesPerNodeManagement", &c.maxNodesPerNodeManagement},
        {"maxMonitoredItemsPerCall", &c.maxMonitoredItemsPerCall},
        {"maxReferencesPerNode", &c.maxReferencesPerNode},
        {"registeredServerCleanupTimeout", &c.registeredServerCleanupTimeout},
        {"maxSubscriptions", &c.maxSubscriptions},
        {"maxSubscriptionsPerSession", &c.maxSubscriptionsPerSession},
        {"maxMonitoredItems", &c.maxMonitoredItems},
        {"maxPublishReqPerSession", &c.maxPublishReqPerSession}};
    std::map<std::string, UA_UInt16 *> u16 = {{"maxSecureChannels", &c.maxSecureChannels},
                                              {"maxSessions", &c.maxSessions}};
    std::map<std::string, UA_Double *> dbl = {{"maxSessionTimeout", &c.maxSessionTimeout},
                                              {"shutdownDelay", &c.shutdownDelay},
                                              {"asyncOperationTimeout", &c.asyncOperationTimeout}};
    std::map<std::string, UA_Boolean *> flags = {{"tcpEnabled", &c.tcpEnabled},
                                                 {"tcpReuseAddr", &c.tcpReuseAddr},
                                                 {"allowNonePolicyPassword", &c.allowNonePolicyPassword},
                                                 {"subscriptionsEnabled", &c.subscriptionsEnabled},
                                                 {"modellingRulesOnInstances", &c.modellingRulesOnInstances},
                                                 {"copyMethodsOnInstances", &c.copyMethodsOnInstances}};
    if (auto it = u32.find(key); it != u32.end()) return setUnsigned(j, *it->second);
    if (auto it = u16.find(key); it != u16.end()) return setUnsigned(j, *it->second);
    if (auto it = dbl.find(key); it != dbl.end()) {
        if (j.kind != Json::Number || j.d < 0) return false;
        *it->second = j.d;
        return true;
    }
    if (auto it = flags.find(key); it != flags.end()) {
        if (j.kind != Json::Bool) return false;
        *it->second = j.b;
        return true;
    }
    if (key == "applicationUri" || key == "applicationName" || key == "productUri") {
        if (j.kind != Json::String) return false;
        UA_String *target = key == "applicationUri" ? &c.applicationDescription.applicationUri
                            : key == "productUri"   ? &c.applicationDescription.productUri
                                                    : &c.applicationDescription.applicationName.text;
        UA_String_clear(target);
        *target = UA_String_fromChars(j.s.c_str());
        return true;
    }
    if (key == "serverUrls") {
        if (j.kind != Json::Array) return false;
        std::vector<std::string> urls;
        for (auto &e : j.items) {
            if (e.kind != Json::String) return false;
            urls.push_back(e.s);
        }
        auto *arr = static_cast<UA_String *>(UA_Array_new(urls.size(), &UA_TYPES[UA_TYPES_STRING]));
        if (!arr) return false;
        for (size_t i = 0; i < urls.size(); i++) arr[i] = UA_String_fromChars(urls[i].c_str());
        UA_Array_delete(c.serverUrls, c.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        c.serverUrls = arr;
        c.serverUrlsSize = urls.size();
        return true;
    }
    return key == "port"; // handled before
}

} // namespace

extern "C" UA_Server *UA_Server_newFromFile(const UA_ByteString json) {
    if (json.length > 0 && !json.data) return nullptr;
    if (json.length > 1024 * 1024) return nullptr;
    Json doc;
    Parser parser(reinterpret_cast<const char *>(json.data), json.length);
    if (!parser.parse(doc)) return nullptr;
    if (doc.kind != Json::Object) return nullptr;
    UA_UInt16 port = 4840;
    for (size_t i = 0; i < doc.keys.size(); i++)
        if (doc.keys[i] == "port" && !setUnsigned(doc.items[i], port)) return nullptr;
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    if (UA_ServerConfig_setMinimal(&config, port, nullptr) != UA_STATUSCODE_GOOD) return nullptr;
    for (size_t i = 0; i < doc.keys.size(); i++) {
        if (!apply(config, doc.keys[i], doc.items[i])) {
            UA_ServerConfig_clear(&config);
            return nullptr;
        }
    }
    UA_Server *server = UA_Server_newWithConfig(&config);
    if (!server) UA_ServerConfig_clear(&config);
    return server;
}
