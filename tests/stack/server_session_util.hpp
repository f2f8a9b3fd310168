// Our server on a loopback port run by a thread of its own, and a session of our client to it: shared
// by the tests that reach the server over TCP.
#pragma once

#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/server.h>

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace srvtest {

// The server runs from construction to destruction; adjust changes the minimal configuration first.
class OurServer {
public:
    explicit OurServer(const std::function<void(UA_ServerConfig &)> &adjust) {
        port = zo::interop::freeLoopbackTcpPort();
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof(config));
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
        UA_String_clear(&config.serverUrls[0]);
        url = "opc.tcp://127.0.0.1:" + std::to_string(port);
        config.serverUrls[0] = UA_String_fromChars(url.c_str());
        adjust(config);
        server = UA_Server_newWithConfig(&config);
        EXPECT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
        thread = std::thread([this] {
            while (running) UA_Server_run_iterate(server, true);
        });
    }
    ~OurServer() {
        running = false;
        thread.join();
        UA_Server_run_shutdown(server);
        UA_Server_delete(server);
    }
    OurServer(const OurServer &) = delete;
    OurServer &operator=(const OurServer &) = delete;

    UA_Server *server = nullptr;
    UA_UInt16 port = 0;
    std::string url;
    std::atomic<bool> running{true};
    std::thread thread;
};

// A session of our own client: connected, activated and still able to read afterwards.
struct OurClient {
    UA_Client *client = UA_Client_new();
    OurClient() = default;
    OurClient(const OurClient &) = delete;
    OurClient &operator=(const OurClient &) = delete;
    ~OurClient() {
        UA_Client_disconnect(client);
        UA_Client_delete(client);
    }
    // The status of a read of the node's value (Good when the read returned none).
    UA_StatusCode readStatus(const UA_NodeId &node) {
        UA_DataValue dv = read(node);
        UA_StatusCode s = dv.hasStatus ? dv.status : UA_STATUSCODE_GOOD;
        UA_DataValue_clear(&dv);
        return s;
    }
    UA_StatusCode readState() { return readStatus(UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE)); }
    // The node's value attribute; the caller clears it.
    UA_DataValue read(const UA_NodeId &node) {
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = node;
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        return UA_Client_read(client, &rvi);
    }
};

} // namespace srvtest
