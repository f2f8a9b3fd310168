// Security-policy selection: parsing names, expanding groups, initialising and installing policies.
#include <zenk/logger.hpp>
#include <zenk/security_policy.hpp>

#include <array>
#include <cstdlib>

namespace zenk::detail {

namespace {
// Turns configured policy names into a duplicate-free list of SecurityPolicy values and builds the
// stack's policy array from such a list. Names and group values both go through Selection, which
// keeps first-seen order and expands the groups. Names that are empty or unknown are logged and
// skipped, while a policy that cannot be initialised throws. Installation builds the complete new
// array before it touches the old one, so a failure leaves the existing configuration in place.
struct PolicyName {
    std::string_view name;
    SecurityPolicy value;
};
// Short names first; the standard URIs spell three of the fragments differently, and both are accepted.
constexpr std::array<PolicyName, 10> policyNames{{
    {"None", SecurityPolicy::None},
    {"Basic128Rsa15", SecurityPolicy::Basic128Rsa15},
    {"Basic256", SecurityPolicy::Basic256},
    {"Basic256Sha256", SecurityPolicy::Basic256Sha256},
    {"Aes128Sha256RsaOaep", SecurityPolicy::Aes128Sha256RsaOaep},
    {"Aes256Sha256RsaPss", SecurityPolicy::Aes256Sha256RsaPss},
    {"EccNistP256", SecurityPolicy::EccNistP256},
    {"Aes128_Sha256_RsaOaep", SecurityPolicy::Aes128Sha256RsaOaep},
    {"Aes256_Sha256_RsaPss", SecurityPolicy::Aes256Sha256RsaPss},
    {"ECC_nistP256", SecurityPolicy::EccNistP256},
}};

// Collects policies in the order they are first added. For example, Basic256Sha256 followed by the
// group All gives Basic256Sha256, None, Aes128Sha256RsaOaep, Aes256Sha256RsaPss: the second
// Basic256Sha256 is dropped.
struct Selection {
    std::vector<SecurityPolicy> values;
    bool seen[maxSecurityPolicies] = {};
    Selection() { values.reserve(maxSecurityPolicies); }
    void add(SecurityPolicy v) {
        auto i = static_cast<std::int32_t>(v);
        // The range test must come before seen[i], because the enum value is used as the index.
        // Values outside the table are dropped silently, as are duplicates.
        if (i < 0 || i >= static_cast<std::int32_t>(maxSecurityPolicies) || seen[i]) return;
        seen[i] = true;
        values.push_back(v);
    }
    // The secure group is exactly these three; Basic128Rsa15, Basic256 and EccNistP256 have to be
    // selected by name or value.
    void addSecure() {
        add(SecurityPolicy::Basic256Sha256);
        add(SecurityPolicy::Aes128Sha256RsaOaep);
        add(SecurityPolicy::Aes256Sha256RsaPss);
    }
};

void warnIgnored(const UA_Logger *logger, const String &name, const char *reason) {
    // Logging is optional: without a logger the entry is still skipped, just without a message.
    if (!logger) return;
    // A String carries a length and need not end in a null byte, hence the precision argument in
    // the format.
    logf(*logger, UA_LOGLEVEL_WARNING, UA_LOGCATEGORY_APPLICATION, "Ignoring security policy '%.*s': %s",
         static_cast<int>(name.length), reinterpret_cast<const char *>(name.data), reason);
}
} // namespace

std::string_view stripSecurityPolicyUriPrefix(std::string_view name) {
    if (name.starts_with(securityPolicyUriPrefix)) name.remove_prefix(securityPolicyUriPrefix.size());
    return name;
}

// Accepts a bare short name or a full policy URI, with exact, case-sensitive matching. On false,
// out is left untouched.
bool parseSecurityPolicyName(std::string_view name, SecurityPolicy &out) {
    bool isUri = name.starts_with(securityPolicyUriPrefix);
    std::string_view rest = stripSecurityPolicyUriPrefix(name);
    // Entries 0 to 6 are the short names and 7 to 9 the underscore spellings. A bare
    // "Aes128_Sha256_RsaOaep" stops at index 7 and fails, but matches there when the URI prefix is
    // present. A short name added to the table must go before index 7, and that limit must move
    // with it.
    for (std::size_t i = 0; i < policyNames.size(); ++i) {
        // The underscore spellings are those of the standard URIs only.
        if (i >= 7 && !isUri) break;
        if (policyNames[i].name == rest) {
            out = policyNames[i].value;
            return true;
        }
    }
    return false;
}

// May return an empty list when no entry is usable; the caller gets no error, just the warnings.
std::vector<SecurityPolicy> parseSecurityPolicies(span<const String> names, const UA_Logger *logger) {
    Selection sel;
    for (const String &name : names) {
        if (name.length == 0) {
            warnIgnored(logger, name, "empty value");
            continue;
        }
        std::string_view text = name.view();
        // Group names are compared with the unstripped text, so they work only in bare form, not
        // behind the URI prefix.
        if (text == "All") {
            sel.add(SecurityPolicy::None);
            sel.addSecure();
            continue;
        }
        if (text == "AllSecure") {
            sel.addSecure();
            continue;
        }
        SecurityPolicy value;
        if (parseSecurityPolicyName(text, value))
            sel.add(value);
        else
            warnIgnored(logger, name, "unknown value");
    }
    // values is a member of sel, so a plain return would copy it; the move avoids that.
    return std::move(sel.values);
}

// The counterpart for enum values: All and AllSecure are replaced by their members, so the result
// holds concrete policies.
std::vector<SecurityPolicy> expandSecurityPolicies(span<const SecurityPolicy> values, const UA_Logger *) {
    Selection sel;
    for (SecurityPolicy v : values) {
        if (v == SecurityPolicy::All) {
            sel.add(SecurityPolicy::None);
            sel.addSecure();
        } else if (v == SecurityPolicy::AllSecure) {
            sel.addSecure();
        } else {
            sel.add(v);
        }
    }
    return std::move(sel.values);
}

// The policy must be zeroed or already initialised on entry, since its clear pointer is tested and
// called first.
void initSecurityPolicy(UA_SecurityPolicy &policy, SecurityPolicy value, UA_ApplicationType applicationType,
                        const ByteString &certificate, const ByteString &privateKey, const UA_Logger *logger) {
    if (policy.clear) policy.clear(&policy);
    // Zeroing also resets the clear pointer, so a later failure cannot run the old cleanup a
    // second time.
    std::memset(&policy, 0, sizeof policy);
    UA_StatusCode rc = UA_STATUSCODE_GOOD;
    switch (value) {
    case SecurityPolicy::None:
        // None is the one policy created without a private key, and it reports failure with its
        // own message.
        rc = UA_SecurityPolicy_None(&policy, certificate, logger);
        if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "UA_SecurityPolicy_None failed");
        return;
    case SecurityPolicy::Basic128Rsa15:
        rc = UA_SecurityPolicy_Basic128Rsa15(&policy, certificate, privateKey, logger);
        break;
    case SecurityPolicy::Basic256: rc = UA_SecurityPolicy_Basic256(&policy, certificate, privateKey, logger); break;
    case SecurityPolicy::Basic256Sha256:
        rc = UA_SecurityPolicy_Basic256Sha256(&policy, certificate, privateKey, logger);
        break;
    case SecurityPolicy::Aes128Sha256RsaOaep:
        rc = UA_SecurityPolicy_Aes128Sha256RsaOaep(&policy, certificate, privateKey, logger);
        break;
    case SecurityPolicy::Aes256Sha256RsaPss:
        rc = UA_SecurityPolicy_Aes256Sha256RsaPss(&policy, certificate, privateKey, logger);
        break;
    case SecurityPolicy::EccNistP256:
        rc = UA_SecurityPolicy_EccNistP256(&policy, applicationType, certificate, privateKey, logger);
        break;
    // The group values have no case of their own and end here, so they must be expanded
    // beforehand.
    default: throwStatus(UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown SecurityPolicy value");
    }
    if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "Security policy initialisation failed");
}

// Replaces the array and count together once all new policies are ready. An empty selection clears
// the old policies and leaves a null array with count 0.
void installSecurityPolicies(UA_SecurityPolicy *&array, size_t &count, const std::vector<SecurityPolicy> &selection,
                             UA_ApplicationType applicationType, const ByteString &certificate,
                             const ByteString &privateKey, const UA_Logger *logger) {
    UA_SecurityPolicy *fresh = nullptr;
    std::size_t n = selection.size();
    if (n > 0) {
        // The array is released with std::free, here and on the next replacement, so it has to
        // come from malloc rather than new.
        fresh = static_cast<UA_SecurityPolicy *>(std::malloc(n * sizeof(UA_SecurityPolicy)));
        if (!fresh)
            throw StatusCodeException(UA_STATUSCODE_BADOUTOFMEMORY,
                                      "ClientConfig: failed to allocate securityPolicies array");
        // initSecurityPolicy and the cleanup below both test the clear pointer, which would be
        // garbage in fresh malloc memory.
        std::memset(fresh, 0, n * sizeof(UA_SecurityPolicy));
        for (std::size_t i = 0; i < n; ++i) {
            try {
                initSecurityPolicy(fresh[i], selection[i], applicationType, certificate, privateKey, logger);
            } catch (...) {
                // The bound includes i because the failing policy may be partly set up. If the
                // second of three fails, entries 0 and 1 are checked and cleared, the block is
                // freed, and the caller's array and count stay as they were.
                for (std::size_t j = 0; j <= i; ++j)
                    if (fresh[j].clear) fresh[j].clear(&fresh[j]);
                std::free(fresh);
                throw;
            }
        }
    }
    // From here on nothing is expected to fail: the old policies are cleared one by one before
    // their array is freed, and then the new one takes its place.
    for (std::size_t i = 0; i < count; ++i)
        if (array[i].clear) array[i].clear(&array[i]);
    std::free(array);
    array = fresh;
    count = n;
}

} // namespace zenk::detail
