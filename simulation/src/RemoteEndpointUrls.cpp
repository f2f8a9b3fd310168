// The endpoint URLs for other machines: the usable addresses of the interfaces that are up.
#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zenk::orvel {

namespace {

// Address flags of /proc/net/if_inet6 that make an IPv6 address unusable for now.
constexpr unsigned kIfaFlagDadFailed = 0x08, kIfaFlagDeprecated = 0x20, kIfaFlagTentative = 0x40;
constexpr const char *kInet6Table = "/proc/net/if_inet6";

// Expects the bytes in network order. Refuses a first byte of 0, loopback (127), multicast and
// reserved ranges (224 and up) and link-local (169 followed by 254); a first byte of 192 passes.
bool usableIpv4(const unsigned char *b) {
    if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return false;
    return !(b[0] == 169 && b[1] == 254);
}

// Accepts global unicast, whose first byte is 0x20 to 0x3F, and unique local, 0xFC or 0xFD.
// Link-local fails both tests: 0xFE masked with 0xE0 gives 0xE0, and masked with 0xFE stays 0xFE.
bool usableIpv6(const unsigned char *b) { return (b[0] & 0xE0) == 0x20 || (b[0] & 0xFE) == 0xFC; }

// The kernel's flags of each IPv6 address by interface name and address bytes.
std::map<std::pair<std::string, std::string>, unsigned> readInet6Flags() {
    std::map<std::pair<std::string, std::string>, unsigned> flags;
    // If the table cannot be opened, the loop reads nothing and the map stays empty, so no address
    // is held back by its flags.
    std::ifstream table(kInet6Table);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string hex, index, prefix, scope, flagText, name;
        if (!(fields >> hex >> index >> prefix >> scope >> flagText >> name) || hex.size() != 32) continue;
        std::string bytes(16, '\0');
        // Two hex digits make one byte, so "fd" becomes 253; the result matches the raw address
        // bytes used for the lookup.
        for (std::size_t i = 0; i < 16; ++i)
            bytes[i] = static_cast<char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        flags[{name, bytes}] = static_cast<unsigned>(std::stoul(flagText, nullptr, 16));
    }
    return flags;
}

} // namespace

std::vector<std::string> endpointUrlsFor(const std::vector<InterfaceAddress> &addresses, int port) {
    // The sets drop duplicates and give a stable order, by text rather than by number; IPv4 URLs
    // come first in the result.
    std::set<std::string> v4, v6;
    char text[INET6_ADDRSTRLEN];
    for (const InterfaceAddress &a : addresses) {
        if (!a.up || a.loopback || !a.preferred) continue;
        if (a.family == AF_INET && usableIpv4(a.bytes)) {
            if (::inet_ntop(AF_INET, a.bytes, text, sizeof text)) v4.insert(text);
        } else if (a.family == AF_INET6 && usableIpv6(a.bytes)) {
            // The brackets keep the colons of the address apart from the one before the port.
            if (::inet_ntop(AF_INET6, a.bytes, text, sizeof text)) v6.insert(std::string("[") + text + "]");
        }
    }
    std::vector<std::string> urls;
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string &t : v4) urls.push_back("opc.tcp://" + t + suffix);
    for (const std::string &t : v6) urls.push_back("opc.tcp://" + t + suffix);
    return urls;
}

std::vector<std::string> SimulationServerProcess::remoteEndpointUrls(int port) {
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    const auto inet6Flags = readInet6Flags();
    std::vector<InterfaceAddress> addresses;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // An interface may be listed without an address.
        if (!i->ifa_addr || !i->ifa_name) continue;
        InterfaceAddress a;
        a.family = i->ifa_addr->sa_family;
        // Requires an interface that is both enabled and operational; one switched on without a
        // link may lack IFF_RUNNING.
        a.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (a.family == AF_INET) {
            std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, 4);
        } else if (a.family == AF_INET6) {
            std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, 16);
            const auto found = inet6Flags.find({i->ifa_name, std::string(reinterpret_cast<const char *>(a.bytes), 16)});
            const unsigned flags = found == inet6Flags.end() ? 0 : found->second;
            // The three flags combine to 0x68: a table value of 0x20 rules the address out, while
            // 0x80 does not.
            a.preferred = (flags & (kIfaFlagDadFailed | kIfaFlagDeprecated | kIfaFlagTentative)) == 0;
        } else {
            continue;
        }
        addresses.push_back(a);
    }
    ::freeifaddrs(list);
    return endpointUrlsFor(addresses, port);
}

} // namespace zenk::orvel
