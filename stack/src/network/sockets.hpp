// Socket helpers shared by the TCP and UDP connection managers.
#pragma once

#include <ua/eventloop.h>

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ua::net {

// A socket address of either family.
struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;

    int family() const { return addr.ss_family; }
    std::uint16_t port() const;
    bool isMulticast() const;
};

// Parameter reading (keys are qualified names in namespace 0).
const UA_UInt16 *paramUInt16(const UA_KeyValueMap *params, const char *key);
const UA_UInt32 *paramUInt32(const UA_KeyValueMap *params, const char *key);
const UA_String *paramString(const UA_KeyValueMap *params, const char *key);
const UA_Boolean *paramBoolean(const UA_KeyValueMap *params, const char *key);
// A Boolean parameter; absent or of another type counts as false.
bool paramFlag(const UA_KeyValueMap *params, const char *key);
// The variant under the key, NULL when absent (an empty variant counts as absent).
const UA_Variant *paramValue(const UA_KeyValueMap *params, const char *key);

std::string toStdString(const UA_String &s);

// The hosts of a listening request: "address" as a String scalar or array; absent or without
// elements gives one empty host. False when "address" has another type.
bool listenHosts(const UA_KeyValueMap *params, std::vector<std::string> &hosts);

// Endpoints to listen on for one host: "" gives the IPv6 and the IPv4 wildcard, "localhost" the
// IPv6 and the IPv4 loopback address, anything else what the resolver finds (none on failure).
std::vector<Endpoint> passiveEndpoints(const std::string &host, std::uint16_t port, int socktype);
// Endpoints of a remote host, in the resolver's order; empty when it cannot be resolved.
std::vector<Endpoint> remoteEndpoints(const std::string &host, std::uint16_t port, int socktype);

// The address alone as text: dotted decimal, or IPv6 text with "%scope" for a scoped address.
std::string addressText(const sockaddr_storage &addr);

bool setIntOption(int fd, int level, int name, int value);

// A parameter map that points at its values without owning them, for connection callbacks.
class CallbackParams {
public:
    void add(const char *key, void *value, const UA_DataType *type);
    const UA_KeyValueMap *map();

private:
    UA_KeyValuePair pairs_[2]{};
    UA_KeyValueMap map_{0, nullptr};
};

} // namespace ua::net
