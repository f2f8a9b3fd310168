// The PubSub part of a server configuration: hooks routed to the zenk::Server, flags and security policies.
#include <zenk/server.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace zenk {

namespace {

constexpr std::string_view policyUriPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
constexpr UA_LogCategory pubSubLogCategory = static_cast<UA_LogCategory>(5);

PubSubConfiguration *pubSubOf(UA_Server *server, Server *&owner) {
    owner = detail::serverFromHandle(server);
    return owner ? owner->config().pubSub() : nullptr;
}

UA_StatusCode componentLifecycleTrampoline(UA_Server *server, const UA_NodeId id, const UA_PubSubComponentType type,
                                           UA_Boolean remove) {
    try {
        Server *owner = nullptr;
        PubSubConfiguration *pubSub = pubSubOf(server, owner);
        if (!pubSub || !pubSub->componentLifecycle()) return UA_STATUSCODE_GOOD;
        auto callback = pubSub->componentLifecycle();
        return callback(*owner, NodeId(id), type, remove).code();
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

void beforeStateChangeTrampoline(UA_Server *server, const UA_NodeId id, UA_PubSubState *state) {
    if (!state) return;
    try {
        Server *owner = nullptr;
        PubSubConfiguration *pubSub = pubSubOf(server, owner);
        if (!pubSub || !pubSub->beforeStateChange()) return;
        auto callback = pubSub->beforeStateChange();
        UA_PubSubState requested = *state;
        callback(*owner, NodeId(id), requested);
        *state = requested;
    } catch (...) {}
}

void stateChangeTrampoline(UA_Server *server, const UA_NodeId id, UA_PubSubState state, UA_StatusCode status) {
    try {
        Server *owner = nullptr;
        PubSubConfiguration *pubSub = pubSubOf(server, owner);
        if (!pubSub || !pubSub->stateChange()) return;
        auto callback = pubSub->stateChange();
        callback(*owner, NodeId(id), state, status);
    } catch (...) {}
}

std::optional<PubSubSecurityPolicy> parseName(std::string_view name) {
    if (name.substr(0, policyUriPrefix.size()) == policyUriPrefix) name.remove_prefix(policyUriPrefix.size());
    if (name == "Aes128Ctr" || name == "PubSub-Aes128-CTR") return PubSubSecurityPolicy::Aes128Ctr;
    if (name == "Aes256Ctr" || name == "PubSub-Aes256-CTR") return PubSubSecurityPolicy::Aes256Ctr;
    return std::nullopt;
}

void logIgnored(const UA_Logger *logger, const String &name, const char *reason) {
    if (!logger || !logger->log) return;
    detail::logf(*logger, UA_LOGLEVEL_WARNING, pubSubLogCategory, "Ignoring PubSub security policy '%.*s': %s",
                 static_cast<int>(name.length), reinterpret_cast<const char *>(name.data), reason);
}

struct KindList {
    std::vector<PubSubSecurityPolicy> kinds;
    bool seen[2] = {false, false};
    void add(PubSubSecurityPolicy kind) {
        auto index = static_cast<std::size_t>(kind);
        if (index > 1 || seen[index]) return;
        seen[index] = true;
        kinds.push_back(kind);
    }
};

void clearPolicies(UA_PubSubSecurityPolicy *policies, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        if (policies[i].clear) policies[i].clear(&policies[i]);
    std::free(policies);
}

} // namespace

namespace detail {

std::vector<PubSubSecurityPolicy> parsePubSubSecurityPolicies(span<const String> names, const UA_Logger *logger) {
    KindList list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const String &name = names[i];
        if (name.empty()) {
            logIgnored(logger, name, "empty value");
        } else if (name.view() == "All") {
            list.add(PubSubSecurityPolicy::Aes128Ctr);
            list.add(PubSubSecurityPolicy::Aes256Ctr);
        } else if (auto kind = parseName(name.view())) {
            list.add(*kind);
        } else {
            logIgnored(logger, name, "unknown value");
        }
    }
    return list.kinds;
}

std::vector<PubSubSecurityPolicy> expandPubSubSecurityPolicies(span<const PubSubSecurityPolicy> kinds) {
    KindList list;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == PubSubSecurityPolicy::All) {
            list.add(PubSubSecurityPolicy::Aes128Ctr);
            list.add(PubSubSecurityPolicy::Aes256Ctr);
        } else {
            list.add(kinds[i]);
        }
    }
    return list.kinds;
}

} // namespace detail

PubSubConfiguration::~PubSubConfiguration() {
    if (!record_) return;
    UA_PubSubConfiguration &raw = record_->pubSubConfig;
    raw.componentLifecycleCallback = nullptr;
    raw.beforeStateChangeCallback = nullptr;
    raw.stateChangeCallback = nullptr;
    clearPolicies(raw.securityPolicies, raw.securityPoliciesSize);
    raw.securityPolicies = nullptr;
    raw.securityPoliciesSize = 0;
}

void PubSubConfiguration::setComponentLifecycleCallback(ComponentLifecycle callback) {
    componentLifecycle_ = std::move(callback);
    record_->pubSubConfig.componentLifecycleCallback = componentLifecycle_ ? componentLifecycleTrampoline : nullptr;
}

void PubSubConfiguration::setBeforeStateChangeCallback(BeforeStateChange callback) {
    beforeStateChange_ = std::move(callback);
    record_->pubSubConfig.beforeStateChangeCallback = beforeStateChange_ ? beforeStateChangeTrampoline : nullptr;
}

void PubSubConfiguration::setStateChangeCallback(StateChange callback) {
    stateChange_ = std::move(callback);
    record_->pubSubConfig.stateChangeCallback = stateChange_ ? stateChangeTrampoline : nullptr;
}

void PubSubConfiguration::setSecurityPolicies(span<const String> names) {
    applySecurityPolicies(detail::parsePubSubSecurityPolicies(names, record_->logging), record_->logging);
}

void PubSubConfiguration::setSecurityPolicies(span<const PubSubSecurityPolicy> kinds) {
    applySecurityPolicies(detail::expandPubSubSecurityPolicies(kinds), record_->logging);
}

void PubSubConfiguration::applySecurityPolicies(const std::vector<PubSubSecurityPolicy> &kinds,
                                                const UA_Logger *logger) {
    const std::size_t n = kinds.size();
    UA_PubSubSecurityPolicy *fresh = nullptr;
    if (n) {
        fresh = static_cast<UA_PubSubSecurityPolicy *>(std::calloc(n, sizeof(UA_PubSubSecurityPolicy)));
        if (!fresh)
            throwStatus(UA_STATUSCODE_BADOUTOFMEMORY, "PubSubConfiguration: failed to allocate securityPolicies array");
    }
    for (std::size_t i = 0; i < n; ++i) {
        UA_StatusCode status = UA_STATUSCODE_BADINVALIDARGUMENT;
        const char *failure = "Unknown PubSubSecurityPolicy";
        if (kinds[i] == PubSubSecurityPolicy::Aes128Ctr) {
            status = UA_PubSubSecurityPolicy_Aes128Ctr(&fresh[i], logger);
            failure = "UA_PubSubSecurityPolicy_Aes128Ctr failed";
        } else if (kinds[i] == PubSubSecurityPolicy::Aes256Ctr) {
            status = UA_PubSubSecurityPolicy_Aes256Ctr(&fresh[i], logger);
            failure = "UA_PubSubSecurityPolicy_Aes256Ctr failed";
        }
        if (UA_StatusCode_isBad(status)) {
            clearPolicies(fresh, n); // unbuilt entries are zero and clear harmlessly
            throwStatus(status, failure);
        }
    }
    UA_PubSubConfiguration &raw = record_->pubSubConfig;
    clearPolicies(raw.securityPolicies, raw.securityPoliciesSize);
    raw.securityPolicies = fresh;
    raw.securityPoliciesSize = n;
}

} // namespace zenk
