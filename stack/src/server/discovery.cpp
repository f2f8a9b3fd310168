// Discovery: GetEndpoints, FindServers, RegisterServer, RegisterServer2 with the table of registered
// servers and its clean-up, FindServersOnNetwork answered from that table.
#include "server/server_internal.hpp"

#include <cstring>

namespace ua::server {

UA_StatusCode endpointDescriptions(UA_Server *server, const UA_String &endpointUrl, const UA_String *profileUris,
                                   size_t profileUrisSize, UA_EndpointDescription **out, size_t *outSize);

namespace {

// Like the other handlers here, it returns true even on failure; the outcome of the service is
// reported in the response header's serviceResult.
bool getEndpoints(UA_Server *server, Session *, PendingResponse *, const void *req, void *resp) {
    auto *request = static_cast<const UA_GetEndpointsRequest *>(req);
    auto *response = static_cast<UA_GetEndpointsResponse *>(resp);
    response->responseHeader.serviceResult =
        endpointDescriptions(server, request->endpointUrl, request->profileUris, request->profileUrisSize,
                             &response->endpoints, &response->endpointsSize);
    return true;
}

// An empty filter selects every server; otherwise one exact match is enough.
bool uriSelected(const UA_String &uri, const UA_String *filter, size_t filterSize) {
    if (filterSize == 0) return true;
    for (size_t i = 0; i < filterSize; i++)
        if (UA_String_equal(&uri, &filter[i])) return true;
    return false;
}

// Lists this server first and then the registered ones, as deep copies that the response can own.
// res keeps the first failure: later copies are skipped, but their records are still added in a
// state that can be cleared, and one exit deals with them all.
bool findServers(UA_Server *server, Session *, PendingResponse *, const void *req, void *resp) {
    auto *request = static_cast<const UA_FindServersRequest *>(req);
    auto *response = static_cast<UA_FindServersResponse *>(resp);
    std::vector<UA_ApplicationDescription> list;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    const UA_ServerConfig &c = server->config;
    if (uriSelected(c.applicationDescription.applicationUri, request->serverUris, request->serverUrisSize)) {
        UA_ApplicationDescription ad;
        if (res == UA_STATUSCODE_GOOD) res = UA_ApplicationDescription_copy(&c.applicationDescription, &ad);
        // Without configured discovery URLs, the URL the client itself used is returned, since it
        // evidently reaches the server. If the request names none, the configured server URLs are
        // used.
        if (ad.discoveryUrlsSize == 0) {
            const UA_String *url = request->endpointUrl.length ? &request->endpointUrl : c.serverUrls;
            size_t n = request->endpointUrl.length ? 1 : c.serverUrlsSize;
            void *arr = nullptr;
            if (res == UA_STATUSCODE_GOOD) res = UA_Array_copy(url, n, &arr, &UA_TYPES[UA_TYPES_STRING]);
            ad.discoveryUrls = static_cast<UA_String *>(arr);
            ad.discoveryUrlsSize = arr ? n : 0;
        }
        list.push_back(ad);
    }
    for (auto &e : server->registeredServers) {
        const UA_RegisteredServer &rs = e.server;
        if (!uriSelected(rs.serverUri, request->serverUris, request->serverUrisSize)) continue;
        // Initialised before use because each copy below is skipped once res has failed; the
        // record must then hold nulls for the clean-up.
        UA_ApplicationDescription ad;
        UA_ApplicationDescription_init(&ad);
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&rs.serverUri, &ad.applicationUri);
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&rs.productUri, &ad.productUri);
        // Only the first of the registered names is used, as the description has room for a single
        // application name.
        if (res == UA_STATUSCODE_GOOD && rs.serverNamesSize > 0)
            res = UA_LocalizedText_copy(&rs.serverNames[0], &ad.applicationName);
        ad.applicationType = rs.serverType;
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&rs.gatewayServerUri, &ad.gatewayServerUri);
        void *arr = nullptr;
        if (res == UA_STATUSCODE_GOOD)
            res = UA_Array_copy(rs.discoveryUrls, rs.discoveryUrlsSize, &arr, &UA_TYPES[UA_TYPES_STRING]);
        ad.discoveryUrls = static_cast<UA_String *>(arr);
        ad.discoveryUrlsSize = arr ? rs.discoveryUrlsSize : 0;
        list.push_back(ad);
    }
    // For size 0, UA_Array_new returns a non-null marker, so null means lack of memory and an
    // empty list is a valid answer.
    void *arr = UA_Array_new(list.size(), &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);
    if (!arr || res != UA_STATUSCODE_GOOD) {
        for (auto &ad : list) UA_ApplicationDescription_clear(&ad);
        // Size 0 releases just the block: its elements were not filled, and the records were
        // cleared through the list one line above.
        UA_Array_delete(arr, 0, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    // The bytewise copy moves ownership of the strings to the response. The vector's elements are
    // plain C structs without destructors, so they must not be cleared after this point.
    if (!list.empty()) std::memcpy(arr, list.data(), list.size() * sizeof(UA_ApplicationDescription));
    response->servers = static_cast<UA_ApplicationDescription *>(arr);
    response->serversSize = list.size();
    return true;
}

// Checks and records one registration; capabilities from RegisterServer2's mDNS configuration.
UA_StatusCode registerOne(UA_Server *server, const UA_RegisteredServer &rs, const UA_String *caps, size_t capsSize) {
    // These checks also apply to a server that signs off, so a request with isOnline false still
    // needs a URI, a name and a discovery URL.
    if (rs.serverUri.length == 0) return UA_STATUSCODE_BADSERVERURIINVALID;
    if (rs.serverNamesSize == 0) return UA_STATUSCODE_BADSERVERNAMEMISSING;
    if (rs.discoveryUrlsSize == 0) return UA_STATUSCODE_BADDISCOVERYURLMISSING;
    if (rs.serverType == UA_APPLICATIONTYPE_CLIENT) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto &table = server->registeredServers;
    // The table size stands for "not found". The server URI is the key: replacing a match in place
    // keeps one entry for each URI.
    size_t idx = table.size();
    for (size_t i = 0; i < table.size(); i++)
        if (UA_String_equal(&table[i].server.serverUri, &rs.serverUri)) idx = i;
    if (!rs.isOnline) {
        // Signing off a server that is not in the table changes nothing and is reported as
        // BadNothingToDo.
        if (idx == table.size()) return UA_STATUSCODE_BADNOTHINGTODO;
        UA_RegisteredServer_clear(&table[idx].server);
        UA_Array_delete(table[idx].capabilities, table[idx].capabilitiesSize, &UA_TYPES[UA_TYPES_STRING]);
        table.erase(table.begin() + static_cast<long>(idx));
        return UA_STATUSCODE_GOOD;
    }
    // The new entry is completed before the old one is touched, so a failed copy leaves the
    // existing registration as it was.
    RegisteredServerEntry e;
    if (UA_RegisteredServer_copy(&rs, &e.server) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    void *arr = nullptr;
    if (UA_Array_copy(caps, capsSize, &arr, &UA_TYPES[UA_TYPES_STRING]) != UA_STATUSCODE_GOOD) {
        UA_RegisteredServer_clear(&e.server);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    e.capabilities = static_cast<UA_String *>(arr);
    e.capabilitiesSize = arr ? capsSize : 0;
    // Every repeated registration renews this time, which is what keeps an entry from being
    // dropped by discoveryHousekeeping.
    e.lastSeen = nowMonotonic(server);
    if (idx < table.size()) {
        // A renewal keeps its record id and its place. As new entries get the next number and go
        // to the end, the table stays in ascending id order, which findServersOnNetwork needs for
        // paging.
        e.recordId = table[idx].recordId;
        UA_RegisteredServer_clear(&table[idx].server);
        UA_Array_delete(table[idx].capabilities, table[idx].capabilitiesSize, &UA_TYPES[UA_TYPES_STRING]);
        // A plain assignment that transfers ownership from e. The strings of the old entry have to
        // be released before it, as their pointers are lost here.
        table[idx] = e;
    } else {
        e.recordId = server->nextRecordId++;
        table.push_back(e);
    }
    return UA_STATUSCODE_GOOD;
}

bool registerServer(UA_Server *server, Session *, PendingResponse *, const void *req, void *resp) {
    auto *request = static_cast<const UA_RegisterServerRequest *>(req);
    auto *response = static_cast<UA_RegisterServerResponse *>(resp);
    // No capabilities are passed, so a server that registered through RegisterServer2 and renews
    // through this service loses those stored earlier.
    response->responseHeader.serviceResult = registerOne(server, request->server, nullptr, 0);
    return true;
}

// Gives each discovery configuration its own result and then registers the server once. An
// unsupported configuration does not stop the registration.
bool registerServer2(UA_Server *server, Session *, PendingResponse *, const void *req, void *resp) {
    auto *request = static_cast<const UA_RegisterServer2Request *>(req);
    auto *response = static_cast<UA_RegisterServer2Response *>(resp);
    const UA_String *caps = nullptr;
    size_t capsSize = 0;
    size_t n = request->discoveryConfigurationSize;
    // Allocated before registerOne runs, so running out of memory here leaves the table unchanged.
    response->configurationResults = static_cast<UA_StatusCode *>(UA_Array_new(n, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!response->configurationResults) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    response->configurationResultsSize = n;
    for (size_t i = 0; i < n; i++) {
        const UA_ExtensionObject &eo = request->discoveryConfiguration[i];
        if ((eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
            eo.content.decoded.type == &UA_TYPES[UA_TYPES_MDNSDISCOVERYCONFIGURATION]) {
            auto *m = static_cast<const UA_MdnsDiscoveryConfiguration *>(eo.content.decoded.data);
            // These pointers borrow from the request; registerOne makes the copy that is kept.
            // With several mDNS configurations the last one wins.
            caps = m->serverCapabilities;
            capsSize = m->serverCapabilitiesSize;
            response->configurationResults[i] = UA_STATUSCODE_GOOD; // kept for FindServersOnNetwork; no mDNS
        } else {
            response->configurationResults[i] = UA_STATUSCODE_BADNOTSUPPORTED;
        }
    }
    response->responseHeader.serviceResult = registerOne(server, request->server, caps, capsSize);
    return true;
}

// Picks the matching entries first and copies them afterwards. With record ids 3, 5 and 9, a start
// of 4 and a limit of 1 returns 5; a further request starting at 6 returns 9.
bool findServersOnNetwork(UA_Server *server, Session *, PendingResponse *, const void *req, void *resp) {
    auto *request = static_cast<const UA_FindServersOnNetworkRequest *>(req);
    auto *response = static_cast<UA_FindServersOnNetworkResponse *>(resp);
    response->lastCounterResetTime = server->startTime;
    // Pointers into the table are enough, since nothing changes the table before the handler
    // returns.
    std::vector<const RegisteredServerEntry *> hits;
    for (auto &e : server->registeredServers) {
        if (e.recordId < request->startingRecordId) continue;
        bool all = true;
        // An entry must have all requested capabilities. For the filter A, B an entry with A alone
        // fails at B, and without a filter the loop does not run and the entry passes.
        for (size_t f = 0; f < request->serverCapabilityFilterSize && all; f++) {
            bool has = false;
            for (size_t c = 0; c < e.capabilitiesSize; c++)
                has |= UA_String_equal(&e.capabilities[c], &request->serverCapabilityFilter[f]);
            all = has;
        }
        if (!all) continue;
        hits.push_back(&e);
        // A limit of 0 means no limit.
        if (request->maxRecordsToReturn && hits.size() >= request->maxRecordsToReturn) break;
    }
    response->servers =
        static_cast<UA_ServerOnNetwork *>(UA_Array_new(hits.size(), &UA_TYPES[UA_TYPES_SERVERONNETWORK]));
    if (!response->servers) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    response->serversSize = hits.size();
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (size_t i = 0; i < hits.size(); i++) {
        const RegisteredServerEntry &e = *hits[i];
        UA_ServerOnNetwork &s = response->servers[i];
        s.recordId = e.recordId;
        // Once a copy has failed, the later ones are skipped. Records already filled stay in the
        // response and are released with it.
        if (res == UA_STATUSCODE_GOOD && e.server.serverNamesSize)
            res = UA_String_copy(&e.server.serverNames[0].text, &s.serverName);
        if (res == UA_STATUSCODE_GOOD && e.server.discoveryUrlsSize)
            res = UA_String_copy(&e.server.discoveryUrls[0], &s.discoveryUrl);
        void *arr = nullptr;
        if (res == UA_STATUSCODE_GOOD)
            res = UA_Array_copy(e.capabilities, e.capabilitiesSize, &arr, &UA_TYPES[UA_TYPES_STRING]);
        s.serverCapabilities = static_cast<UA_String *>(arr);
        s.serverCapabilitiesSize = arr ? e.capabilitiesSize : 0;
    }
    if (res != UA_STATUSCODE_GOOD) response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
    return true;
}

} // namespace

// Drops entries that have not been renewed within the timeout in seconds; 0 turns this off. now
// must come from the same monotonic clock as lastSeen. With a timeout of 60, an entry seen exactly
// 60 s ago stays.
void discoveryHousekeeping(UA_Server *server, UA_DateTime now) {
    UA_UInt32 timeout = server->config.registeredServerCleanupTimeout;
    if (timeout == 0) return;
    auto &table = server->registeredServers;
    for (size_t i = 0; i < table.size();) {
        // The product is taken in 64 bits: 430 s in 100 ns ticks already exceed 32 bits.
        if (now - table[i].lastSeen > static_cast<UA_DateTime>(timeout) * UA_DATETIME_SEC) {
            UA_RegisteredServer_clear(&table[i].server);
            UA_Array_delete(table[i].capabilities, table[i].capabilitiesSize, &UA_TYPES[UA_TYPES_STRING]);
            // The next entry moves into slot i, so i advances only in the other branch.
            table.erase(table.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    }
}

// The request and response types in each entry must be the ones its handler casts to, because the
// handlers receive plain void pointers.
void registerDiscoveryServices(UA_Server *server) {
    ServiceEntry e;
    e = {&UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST], &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE], nullptr, getEndpoints,
         false};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_FINDSERVERSREQUEST], &UA_TYPES[UA_TYPES_FINDSERVERSRESPONSE], nullptr, findServers, false};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKREQUEST], &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKRESPONSE], nullptr,
         findServersOnNetwork, false};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_REGISTERSERVERREQUEST], &UA_TYPES[UA_TYPES_REGISTERSERVERRESPONSE], nullptr, registerServer,
         false};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_REGISTERSERVER2REQUEST], &UA_TYPES[UA_TYPES_REGISTERSERVER2RESPONSE], nullptr,
         registerServer2, false};
    registerService(server, e);
}

} // namespace ua::server
