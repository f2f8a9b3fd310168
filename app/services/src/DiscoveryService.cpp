// The discovery operations on temporary secure-channel clients, and the JSON of their results.
#include "zenk/orvel/services/DiscoveryService.hpp"

#include "zenk/orvel/services/ApplicationLogger.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/storage/Certificates.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <ua/client.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace zenk::orvel {
namespace {

using Json = nlohmann::ordered_json;

static_assert(sizeof(EndpointDescription) == sizeof(UA_EndpointDescription));

std::string text(const UA_String &s) {
    return s.length ? std::string(reinterpret_cast<const char *>(s.data), s.length) : std::string();
}

UA_String copyText(const std::string &s) {
    UA_String out{};
    if (s.empty()) return out;
    UA_String view = zenk::detail::stringView(s);
    if (UA_String_copy(&view, &out) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return out;
}

void appendTexts(UA_String *&array, size_t &size, const std::vector<std::string> &texts) {
    for (const std::string &t : texts) {
        UA_String item = copyText(t);
        if (UA_Array_append(reinterpret_cast<void **>(&array), &size, &item, &UA_TYPES[UA_TYPES_STRING]) !=
            UA_STATUSCODE_GOOD) {
            UA_String_clear(&item);
            throw std::bad_alloc();
        }
    }
}

std::vector<std::string> texts(const requests::TextList &list) {
    std::vector<std::string> out;
    for (const auto &item : *list) out.push_back(item.value_or(""));
    return out;
}

} // namespace

// ---- Result encoding ----

const char *applicationTypeName(UA_ApplicationType type) {
    switch (static_cast<int>(type)) {
    case 0: return "Server";
    case 1: return "Client";
    case 2: return "Client and Server";
    case 3: return "Discovery Server";
    default: return "Unknown";
    }
}

DiscoveryService::ApplicationEntry toApplicationEntry(const UA_ApplicationDescription &d) {
    DiscoveryService::ApplicationEntry entry;
    entry.applicationUri = text(d.applicationUri);
    entry.productUri = text(d.productUri);
    entry.applicationName = text(d.applicationName.text);
    entry.applicationNameLocale = text(d.applicationName.locale);
    entry.applicationType = applicationTypeName(d.applicationType);
    entry.gatewayServerUri = text(d.gatewayServerUri);
    entry.discoveryProfileUri = text(d.discoveryProfileUri);
    for (size_t i = 0; i < d.discoveryUrlsSize; ++i) entry.discoveryUrls.push_back(text(d.discoveryUrls[i]));
    return entry;
}

DiscoveryService::EndpointEntry toEndpointEntry(const UA_EndpointDescription &d) {
    DiscoveryService::EndpointEntry entry;
    entry.endpointUrl = text(d.endpointUrl);
    entry.server = toApplicationEntry(d.server);
    if (d.serverCertificate.length > 0) {
        UA_String base64{};
        if (UA_ByteString_toBase64(&d.serverCertificate, &base64) == UA_STATUSCODE_GOOD)
            entry.serverCertificateBase64 = text(base64);
        UA_String_clear(&base64);
        entry.serverCertificateSha256 = sha256Hex(
            std::string_view(reinterpret_cast<const char *>(d.serverCertificate.data), d.serverCertificate.length));
    }
    entry.messageSecurityMode = messageSecurityModeName(d.securityMode);
    entry.securityPolicyUri = text(d.securityPolicyUri);
    entry.transportProfileUri = text(d.transportProfileUri);
    entry.securityLevel = d.securityLevel;
    for (size_t i = 0; i < d.userIdentityTokensSize; ++i) {
        const UA_UserTokenPolicy &t = d.userIdentityTokens[i];
        entry.userTokens.push_back({text(t.policyId), userTokenTypeName(t.tokenType), text(t.issuedTokenType),
                                    text(t.issuerEndpointUrl), text(t.securityPolicyUri)});
    }
    return entry;
}

DiscoveryService::NetworkServerEntry toNetworkServerEntry(const UA_ServerOnNetwork &r) {
    DiscoveryService::NetworkServerEntry entry;
    entry.recordId = r.recordId;
    entry.serverName = text(r.serverName);
    entry.discoveryUrl = text(r.discoveryUrl);
    for (size_t i = 0; i < r.serverCapabilitiesSize; ++i)
        entry.serverCapabilities.push_back(text(r.serverCapabilities[i]));
    return entry;
}

Json applicationDescriptionJson(const DiscoveryService::ApplicationEntry &e) {
    Json out = Json::object();
    out["applicationUri"] = e.applicationUri;
    out["productUri"] = e.productUri;
    out["applicationName"] = e.applicationName;
    out["applicationNameLocale"] = e.applicationNameLocale;
    out["applicationType"] = e.applicationType;
    out["gatewayServerUri"] = e.gatewayServerUri;
    out["discoveryProfileUri"] = e.discoveryProfileUri;
    out["discoveryUrls"] = Json::array();
    for (const auto &url : e.discoveryUrls) out["discoveryUrls"].push_back(url);
    return out;
}

Json endpointJson(const DiscoveryService::EndpointEntry &e) {
    Json out = Json::object();
    out["endpointUrl"] = e.endpointUrl;
    out["server"] = applicationDescriptionJson(e.server);
    out["serverCertificateBase64"] = e.serverCertificateBase64;
    out["messageSecurityMode"] = e.messageSecurityMode;
    out["securityPolicyUri"] = e.securityPolicyUri;
    out["securityLevel"] = e.securityLevel;
    out["serverCertificateSha256"] = e.serverCertificateSha256;
    out["transportProfileUri"] = e.transportProfileUri;
    out["userTokens"] = Json::array();
    for (const auto &t : e.userTokens) {
        Json token = Json::object();
        token["policyId"] = t.policyId;
        token["userIdentityType"] = t.userIdentityType;
        token["issuedTokenType"] = t.issuedTokenType;
        token["issuerEndpointUrl"] = t.issuerEndpointUrl;
        token["securityPolicyUri"] = t.securityPolicyUri;
        out["userTokens"].push_back(std::move(token));
    }
    return out;
}

std::string discoveryTimeText(UA_DateTime time) {
    if (time == 0) return "";
    const UA_DateTimeStruct t = UA_DateTime_toStruct(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%03u%01uZ", unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.min), unsigned(t.sec),
                  unsigned(t.milliSec), unsigned(t.microSec), unsigned(t.nanoSec / 100));
    return buffer;
}

bool readRegisteredServer(const std::optional<requests::RegisteredServerInput> &input,
                          DiscoveryService::RegisteredServerEntry &out) {
    if (!input) return false;
    const auto &in = *input;
    if (!in.serverUri || !in.productUri || !in.serverType || !in.gatewayServerUri || !in.discoveryUrls ||
        !in.semaphoreFilePath || !in.isOnline)
        return false;
    out.serverUri = *in.serverUri;
    out.productUri = *in.productUri;
    if (*in.serverType == "Server")
        out.serverType = UA_APPLICATIONTYPE_SERVER;
    else if (*in.serverType == "ClientAndServer")
        out.serverType = UA_APPLICATIONTYPE_CLIENTANDSERVER;
    else if (*in.serverType == "DiscoveryServer")
        out.serverType = UA_APPLICATIONTYPE_DISCOVERYSERVER;
    else
        return false;
    out.gatewayServerUri = *in.gatewayServerUri;
    out.discoveryUrls = texts(in.discoveryUrls);
    out.semaphoreFilePath = *in.semaphoreFilePath;
    out.isOnline = *in.isOnline;
    if (!in.serverNames) return false;
    for (const auto &name : *in.serverNames) {
        if (!name || !name->locale || !name->text || name->text->empty()) return false;
        out.serverNames.push_back({*name->locale, *name->text});
    }
    return !out.serverUri.empty() && !out.productUri.empty() && !out.serverNames.empty() && !out.discoveryUrls.empty();
}

// ---- The service frame ----

DiscoveryService::DiscoveryService(Post post, std::function<void(ClientConfig &)> configureClient,
                                   std::shared_ptr<LogSink> logSink, SessionConfiguration *configuration,
                                   PendingOperations *pendingOperations)
    : post_(std::move(post)), configureClient_(std::move(configureClient)),
      logSink_(logSink ? std::move(logSink) : std::make_shared<NullLogSink>()), configuration_(configuration),
      pendingOperations_(pendingOperations) {}

void DiscoveryService::reply(std::uint64_t handle, std::uint32_t status, Json result) {
    pendingOperations_->complete(
        handle, OperationResult{status, UA_StatusCode_isGood(status) ? std::move(result) : Json::object()});
}

std::span<const UA_EndpointDescription> DiscoveryService::cachedEndpoints() const {
    return {static_cast<const UA_EndpointDescription *>(cachedEndpoints_.data()), cachedEndpoints_.size()};
}

void DiscoveryService::dispatch(std::uint64_t handle, const OperationRequest &request) {
    switch (request.index()) {
    case 4: getEndpoints(handle, request.get<4>()); break;
    case 5: findServers(handle, request.get<5>()); break;
    case 6: findServersOnNetwork(handle, request.get<6>()); break;
    case 7: registerServer(handle, request.get<7>()); break;
    case 8: registerServer2(handle, request.get<8>()); break;
    default: reply(handle, badServiceUnsupported, Json::object()); break;
    }
}

ClientConfig DiscoveryService::discoveryClientConfig(const std::string &endpointUrl,
                                                     const ConnectionSecurity *security) {
    ClientConfig config;
    config.setTimeout(clientTimeoutMs);
    config.setLogger(detail::makeUaLogger(std::make_unique<ApplicationLogger>(logSink_)));
    const bool web = isWebTransportUrl(endpointUrl);
    if (configureClient_ && !web) configureClient_(config);
    const std::string &description = configuration_->settings->clientDescriptionJson;
    setClientApplicationDescription(config, description.empty() ? defaultClientDescriptionJson() : description);
    if (web) {
        ConnectionSecurity chosen;
        if (security)
            chosen = *security;
        else if (endpointUrl == configuration_->endpointUrl)
            chosen = configuration_->security;
        applyServerTrustMode(config, configuration_->resolveSecurity(chosen), endpointUrl);
    }
    return config;
}

std::uint64_t DiscoveryService::createClient(std::uint64_t handle, const std::string &endpointUrl,
                                             ClientConfig &&config) {
    auto client = std::make_unique<Client>(endpointUrl.c_str(), std::move(config));
    configureUrlTransport(*client, endpointUrl);
    const std::uint64_t id = ++lastClientId_;
    PendingClient entry;
    entry.handle = handle;
    entry.client = std::move(client);
    clients_.emplace(id, std::move(entry));
    return id;
}

void DiscoveryService::startRequest(std::uint64_t id, std::function<void(StatusCode)> onReady) {
    PendingClient &entry = clients_.at(id);
    entry.onReady = std::move(onReady);
    entry.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(clientTimeoutMs);
    std::weak_ptr<int> alive = alive_;
    entry.readyCallbackId = entry.client->addRepeatedCallback(
        [this, alive, id] {
            if (!alive.expired()) checkReady(id);
        },
        readyCheckIntervalMs);
    entry.client->connectSecureChannelAsync().then([this, alive, id](Result<void> result) {
        if (alive.expired()) return;
        if (result.hasValue())
            checkReady(id);
        else
            finishConnect(id, result.hasError() ? result.error().status() : StatusCode(badInvalidState));
    });
}

void DiscoveryService::start(std::uint64_t handle, const std::string &endpointUrl, const ConnectionSecurity *security,
                             bool sessionSecurity,
                             const std::function<std::function<void(StatusCode)>(std::uint64_t)> &makeOnReady,
                             const std::function<void(std::uint32_t)> &fail) {
    if (clients_.size() >= maxClients) return fail(badTooManyOperations);
    std::uint64_t id = 0;
    try {
        ClientConfig config = discoveryClientConfig(endpointUrl, security);
        if (sessionSecurity)
            applyConnectionSecurity(config, configuration_->resolveSecurity(configuration_->security),
                                    configuration_->password, nullptr, endpointUrl);
        id = createClient(handle, endpointUrl, std::move(config));
        startRequest(id, makeOnReady(id));
    } catch (...) {
        const std::uint32_t status = currentExceptionStatus(badUnexpectedError);
        if (id != 0) removeClient(id);
        fail(status);
    }
}

Client &DiscoveryService::clientOf(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) throw StatusCodeException(badRequestCancelledByClient, std::string());
    return *it->second.client;
}

bool DiscoveryService::removeClient(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end()) return false;
    PendingClient entry = std::move(it->second);
    clients_.erase(it);
    if (entry.readyCallbackId != 0) entry.client->removeCallback(entry.readyCallbackId);
    entry.onReady = nullptr;
    entry.client.reset();
    return true;
}

void DiscoveryService::checkReady(std::uint64_t id) {
    auto it = clients_.find(id);
    if (it == clients_.end() || !it->second.onReady) return;
    UA_SecureChannelState channel{};
    UA_SessionState session{};
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_Client_getState(it->second.client->handle(), &channel, &session, &status);
    if (status == UA_STATUSCODE_GOOD && !it->second.client->isConnectionReady()) {
        if (std::chrono::steady_clock::now() < it->second.deadline) return;
        status = badTimeout;
    }
    finishConnect(id, status);
}

void DiscoveryService::finishConnect(std::uint64_t id, StatusCode status) {
    auto it = clients_.find(id);
    if (it == clients_.end() || !it->second.onReady) return;
    auto onReady = std::move(it->second.onReady);
    it->second.onReady = nullptr;
    if (it->second.readyCallbackId != 0) {
        it->second.client->removeCallback(it->second.readyCallbackId);
        it->second.readyCallbackId = 0;
    }
    onReady(status);
}

void DiscoveryService::postAnswer(std::uint64_t id, std::function<void()> answer) {
    std::weak_ptr<int> alive = alive_;
    post_([this, alive, id, answer = std::move(answer)] {
        if (alive.expired() || !removeClient(id)) return;
        answer();
    });
}

void DiscoveryService::appendPollDescriptors(std::vector<int> &out) const {
    for (const auto &[id, entry] : clients_)
        if (const int fd = entry.client->pollDescriptor(); fd >= 0) out.push_back(fd);
}

void DiscoveryService::poll() {
    std::vector<std::uint64_t> ids;
    for (const auto &[id, entry] : clients_) ids.push_back(id);
    for (std::uint64_t id : ids) {
        auto it = clients_.find(id);
        if (it == clients_.end()) continue;
        try {
            it->second.client->runIterate(0);
        } catch (...) {
            const std::uint32_t status = currentExceptionStatus(badUnexpectedError);
            auto again = clients_.find(id);
            if (again == clients_.end()) continue;
            const std::uint64_t handle = again->second.handle;
            removeClient(id);
            reply(handle, status, Json::object());
        }
    }
}

void DiscoveryService::cancelAll() {
    alive_.reset();
    while (!clients_.empty()) removeClient(clients_.begin()->first);
    cachedEndpoints_.clear();
    cachedEndpointsId_ = 0;
}

// ---- GetEndpoints ----

void DiscoveryService::getEndpoints(std::uint64_t handle, const requests::GetEndpoints &request) {
    if (!request.endpointUrl || request.endpointUrl->empty() || !request.localeIds || !request.profileUris)
        return reply(handle, badDecodingError, Json::object());
    std::optional<ConnectionSecurity> security;
    if (request.trustMode || request.pkiFolderPath) {
        security.emplace();
        if (request.trustMode) security->trustMode = *request.trustMode;
        if (request.pkiFolderPath) security->pkiFolderPath = *request.pkiFolderPath;
        if (security->pkiFolderPath.find('\0') != std::string::npos || !ConnectionSecurity::isValid(*security))
            return reply(handle, badInvalidArgument, Json::object());
    }
    const std::string url = *request.endpointUrl;
    const std::vector<std::string> locales = texts(request.localeIds);
    const std::vector<std::string> profiles = texts(request.profileUris);
    auto fail = [this, handle](std::uint32_t status) { reply(handle, status, Json::object()); };
    auto makeOnReady = [this, handle, url, locales, profiles](std::uint64_t id) {
        std::weak_ptr<int> alive = alive_;
        auto completion = [this, alive, id, handle](Result<GetEndpointsResponse> result) {
            if (alive.expired()) return;
            const std::uint32_t status = serviceResultOrErrorStatus(result);
            auto entries = std::make_shared<std::vector<EndpointEntry>>();
            auto descriptions = std::make_shared<std::vector<EndpointDescription>>();
            if (result.hasValue()) {
                for (const auto &d : result.value().endpoints) {
                    descriptions->emplace_back(d);
                    entries->push_back(toEndpointEntry(d));
                }
            }
            postAnswer(id, [this, id, handle, status, entries, descriptions] {
                Json out = Json::array();
                for (const auto &e : *entries) out.push_back(endpointJson(e));
                reply(handle, status, std::move(out));
                if (UA_StatusCode_isGood(status) && id > cachedEndpointsId_) {
                    cachedEndpoints_ = std::move(*descriptions);
                    cachedEndpointsId_ = id;
                }
            });
        };
        return [this, alive, id, url, locales, profiles, completion](StatusCode status) {
            if (status.isBad()) return completion(Result<GetEndpointsResponse>(status));
            try {
                if (alive.expired()) throw StatusCodeException(badRequestCancelledByClient, std::string());
                GetEndpointsRequest request;
                request.endpointUrl = copyText(url);
                appendTexts(request.localeIds, request.localeIdsSize, locales);
                appendTexts(request.profileUris, request.profileUrisSize, profiles);
                clientOf(id).getEndpointsAsync(request).then(completion);
            } catch (...) {
                completion(Result<GetEndpointsResponse>(StatusCode(currentExceptionStatus(badUnexpectedError))));
            }
        };
    };
    start(handle, url, security ? &*security : nullptr, false, makeOnReady, fail);
}

// ---- FindServers, FindServersOnNetwork ----

void DiscoveryService::findServers(std::uint64_t handle, const requests::FindServers &request) {
    if (!request.endpointUrl || request.endpointUrl->empty() || !request.serverUris || !request.localeIds)
        return reply(handle, badDecodingError, Json::object());
    const std::string url = *request.endpointUrl;
    const std::vector<std::string> serverUris = texts(request.serverUris);
    const std::vector<std::string> locales = texts(request.localeIds);
    auto fail = [this, handle](std::uint32_t status) { reply(handle, status, Json::object()); };
    auto makeOnReady = [this, handle, url, serverUris, locales](std::uint64_t id) {
        std::weak_ptr<int> alive = alive_;
        auto completion = [this, alive, id, handle](Result<FindServersResponse> result) {
            if (alive.expired()) return;
            const std::uint32_t status = serviceResultOrErrorStatus(result);
            auto entries = std::make_shared<std::vector<ApplicationEntry>>();
            if (result.hasValue())
                for (const auto &s : result.value().servers) entries->push_back(toApplicationEntry(s));
            postAnswer(id, [this, handle, status, entries] {
                Json out = Json::array();
                for (const auto &e : *entries) out.push_back(applicationDescriptionJson(e));
                reply(handle, status, std::move(out));
            });
        };
        return [this, alive, id, url, serverUris, locales, completion](StatusCode status) {
            if (status.isBad()) return completion(Result<FindServersResponse>(status));
            try {
                if (alive.expired()) throw StatusCodeException(badRequestCancelledByClient, std::string());
                FindServersRequest request;
                request.endpointUrl = copyText(url);
                appendTexts(request.localeIds, request.localeIdsSize, locales);
                appendTexts(request.serverUris, request.serverUrisSize, serverUris);
                clientOf(id).findServersAsync(request).then(completion);
            } catch (...) {
                completion(Result<FindServersResponse>(StatusCode(currentExceptionStatus(badUnexpectedError))));
            }
        };
    };
    start(handle, url, nullptr, false, makeOnReady, fail);
}

void DiscoveryService::findServersOnNetwork(std::uint64_t handle, const requests::FindServersOnNetwork &request) {
    constexpr std::uint64_t maxUInt32 = 4294967295u;
    if (!request.endpointUrl || request.endpointUrl->empty() || !request.startingRecordId ||
        *request.startingRecordId > maxUInt32 || !request.maxRecordsToReturn ||
        *request.maxRecordsToReturn > maxUInt32 || !request.serverCapabilityFilter)
        return reply(handle, badDecodingError, Json::object());
    const std::string url = *request.endpointUrl;
    const auto starting = static_cast<UA_UInt32>(*request.startingRecordId);
    const auto maxRecords = static_cast<UA_UInt32>(*request.maxRecordsToReturn);
    const std::vector<std::string> filter = texts(request.serverCapabilityFilter);
    auto fail = [this, handle](std::uint32_t status) { reply(handle, status, Json::object()); };
    auto makeOnReady = [this, handle, url, starting, maxRecords, filter](std::uint64_t id) {
        std::weak_ptr<int> alive = alive_;
        auto completion = [this, alive, id, handle](Result<FindServersOnNetworkResponse> result) {
            if (alive.expired()) return;
            const std::uint32_t status = serviceResultOrErrorStatus(result);
            auto entries = std::make_shared<std::vector<NetworkServerEntry>>();
            auto resetTime = std::make_shared<std::string>();
            if (result.hasValue()) {
                *resetTime = discoveryTimeText(result.value().lastCounterResetTime.value);
                for (const auto &s : result.value().servers) entries->push_back(toNetworkServerEntry(s));
            }
            postAnswer(id, [this, handle, status, entries, resetTime] {
                Json out = Json::object();
                out["lastCounterResetTime"] = *resetTime;
                out["servers"] = Json::array();
                for (const auto &e : *entries) {
                    Json record = Json::object();
                    record["recordId"] = e.recordId;
                    record["serverName"] = e.serverName;
                    record["discoveryUrl"] = e.discoveryUrl;
                    record["serverCapabilities"] = e.serverCapabilities;
                    out["servers"].push_back(std::move(record));
                }
                reply(handle, status, std::move(out));
            });
        };
        return [this, alive, id, starting, maxRecords, filter, completion](StatusCode status) {
            if (status.isBad()) return completion(Result<FindServersOnNetworkResponse>(status));
            try {
                if (alive.expired()) throw StatusCodeException(badRequestCancelledByClient, std::string());
                FindServersOnNetworkRequest request;
                request.startingRecordId = starting;
                request.maxRecordsToReturn = maxRecords;
                appendTexts(request.serverCapabilityFilter, request.serverCapabilityFilterSize, filter);
                clientOf(id).findServersOnNetworkAsync(request).then(completion);
            } catch (...) {
                completion(
                    Result<FindServersOnNetworkResponse>(StatusCode(currentExceptionStatus(badUnexpectedError))));
            }
        };
    };
    start(handle, url, nullptr, false, makeOnReady, fail);
}

// ---- RegisterServer, RegisterServer2 ----

namespace {

void fillRegisteredServer(UA_RegisteredServer &out, const DiscoveryService::RegisteredServerEntry &e) {
    out.serverUri = copyText(e.serverUri);
    out.productUri = copyText(e.productUri);
    for (const auto &name : e.serverNames) {
        UA_LocalizedText item{copyText(name.locale), copyText(name.text)};
        if (UA_Array_append(reinterpret_cast<void **>(&out.serverNames), &out.serverNamesSize, &item,
                            &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) != UA_STATUSCODE_GOOD) {
            UA_LocalizedText_clear(&item);
            throw std::bad_alloc();
        }
    }
    out.serverType = e.serverType;
    out.gatewayServerUri = copyText(e.gatewayServerUri);
    appendTexts(out.discoveryUrls, out.discoveryUrlsSize, e.discoveryUrls);
    out.semaphoreFilePath = copyText(e.semaphoreFilePath);
    out.isOnline = e.isOnline;
}

struct RegistrationInput {
    DiscoveryService::RegisteredServerEntry server;
    bool registerServer2 = false;
    bool hasMdns = false;
    std::string mdnsServerName;
    std::vector<std::string> serverCapabilities;
};

} // namespace

void DiscoveryService::registerServer(std::uint64_t handle, const requests::RegisterServer &request) {
    RegisteredServerEntry server;
    if (!request.endpointUrl || request.endpointUrl->empty() || !readRegisteredServer(request.server, server))
        return reply(handle, badDecodingError, Json::object());
    auto input = std::make_shared<RegistrationInput>();
    input->server = std::move(server);
    const std::string url = *request.endpointUrl;
    auto fail = [this, handle](std::uint32_t status) { reply(handle, status, Json::object()); };
    auto makeOnReady = [this, handle, input](std::uint64_t id) {
        std::weak_ptr<int> alive = alive_;
        auto completion = [this, alive, id, handle](Result<RegisterServerResponse> result) {
            if (alive.expired()) return;
            const std::uint32_t status = serviceResultOrErrorStatus(result);
            postAnswer(id, [this, handle, status] {
                reply(handle, status, Json{{"configurationResults", Json::array()}});
            });
        };
        return [this, alive, id, input, completion](StatusCode status) {
            if (status.isBad()) return completion(Result<RegisterServerResponse>(status));
            try {
                if (alive.expired()) throw StatusCodeException(badRequestCancelledByClient, std::string());
                RegisterServerRequest request;
                fillRegisteredServer(request.server, input->server);
                clientOf(id).registerServerAsync(request).then(completion);
            } catch (...) {
                completion(Result<RegisterServerResponse>(StatusCode(currentExceptionStatus(badUnexpectedError))));
            }
        };
    };
    start(handle, url, nullptr, true, makeOnReady, fail);
}

void DiscoveryService::registerServer2(std::uint64_t handle, const requests::RegisterServer2 &request) {
    auto input = std::make_shared<RegistrationInput>();
    input->registerServer2 = true;
    bool mdnsUsable = true;
    if (request.mdnsConfiguration) {
        input->hasMdns = true;
        mdnsUsable = request.mdnsConfiguration->mdnsServerName && request.mdnsConfiguration->serverCapabilities;
        if (mdnsUsable) {
            input->mdnsServerName = *request.mdnsConfiguration->mdnsServerName;
            input->serverCapabilities = texts(request.mdnsConfiguration->serverCapabilities);
        }
    }
    if (!request.endpointUrl || request.endpointUrl->empty() || !readRegisteredServer(request.server, input->server) ||
        !mdnsUsable)
        return reply(handle, badDecodingError, Json::object());
    if (input->hasMdns && input->mdnsServerName.size() > maxMdnsServerNameBytes)
        return reply(handle, badInvalidArgument, Json::object());
    const std::string url = *request.endpointUrl;
    auto fail = [this, handle](std::uint32_t status) { reply(handle, status, Json::object()); };
    auto makeOnReady = [this, handle, input](std::uint64_t id) {
        std::weak_ptr<int> alive = alive_;
        auto completion = [this, alive, id, handle](Result<RegisterServer2Response> result) {
            if (alive.expired()) return;
            const std::uint32_t status = serviceResultOrErrorStatus(result);
            auto codes = std::make_shared<std::vector<std::uint32_t>>();
            if (result.hasValue())
                for (const auto &code : result.value().configurationResults) codes->push_back(code.code());
            postAnswer(id, [this, handle, status, codes] {
                reply(handle, status, Json{{"configurationResults", *codes}});
            });
        };
        return [this, alive, id, input, completion](StatusCode status) {
            if (status.isBad()) return completion(Result<RegisterServer2Response>(status));
            try {
                if (alive.expired()) throw StatusCodeException(badRequestCancelledByClient, std::string());
                RegisterServer2Request request;
                fillRegisteredServer(request.server, input->server);
                if (input->hasMdns) {
                    UA_MdnsDiscoveryConfiguration mdns{};
                    mdns.mdnsServerName = copyText(input->mdnsServerName);
                    appendTexts(mdns.serverCapabilities, mdns.serverCapabilitiesSize, input->serverCapabilities);
                    UA_ExtensionObject object{};
                    UA_StatusCode copied =
                        UA_ExtensionObject_setValueCopy(&object, &mdns, &UA_TYPES[UA_TYPES_MDNSDISCOVERYCONFIGURATION]);
                    UA_clear(&mdns, &UA_TYPES[UA_TYPES_MDNSDISCOVERYCONFIGURATION]);
                    if (copied != UA_STATUSCODE_GOOD ||
                        UA_Array_append(reinterpret_cast<void **>(&request.discoveryConfiguration),
                                        &request.discoveryConfigurationSize, &object,
                                        &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) != UA_STATUSCODE_GOOD) {
                        UA_clear(&object, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
                        throw std::bad_alloc();
                    }
                }
                clientOf(id).registerServer2Async(request).then(completion);
            } catch (...) {
                completion(Result<RegisterServer2Response>(StatusCode(currentExceptionStatus(badUnexpectedError))));
            }
        };
    };
    start(handle, url, nullptr, true, makeOnReady, fail);
}

} // namespace zenk::orvel
