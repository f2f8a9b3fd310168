// Security-policy selection: names, URIs and groups turned into the stack's policy lists.
#pragma once

#include <zenk/types.hpp>

#include <ua/securitypolicy.h>

#include <string_view>
#include <vector>

namespace zenk {

enum class SecurityPolicy : std::int32_t {
    None = 0,
    Basic128Rsa15 = 1,
    Basic256 = 2,
    Basic256Sha256 = 3,
    Aes128Sha256RsaOaep = 4,
    Aes256Sha256RsaPss = 5,
    EccNistP256 = 6,
    AllSecure = 7, // Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss
    All = 8,       // None, then AllSecure
};

namespace detail {
inline constexpr std::string_view securityPolicyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
inline constexpr std::size_t maxSecurityPolicies = 7;

// Policies in the order first added, each at most once; unknown or empty names are logged and skipped.
std::vector<SecurityPolicy> parseSecurityPolicies(span<const String> names, const UA_Logger *logger);
std::vector<SecurityPolicy> expandSecurityPolicies(span<const SecurityPolicy> values, const UA_Logger *logger);
// True for the seven policy names, after the URI prefix, in the short or the standard URI spelling.
bool parseSecurityPolicyName(std::string_view name, SecurityPolicy &out);
std::string_view stripSecurityPolicyUriPrefix(std::string_view name);
// Builds the new list first, then swaps it into the slots; a failure keeps the old list.
void installSecurityPolicies(UA_SecurityPolicy *&array, size_t &count, const std::vector<SecurityPolicy> &selection,
                             UA_ApplicationType applicationType, const ByteString &certificate,
                             const ByteString &privateKey, const UA_Logger *logger);
void initSecurityPolicy(UA_SecurityPolicy &policy, SecurityPolicy value, UA_ApplicationType applicationType,
                        const ByteString &certificate, const ByteString &privateKey, const UA_Logger *logger);
} // namespace detail

} // namespace zenk
