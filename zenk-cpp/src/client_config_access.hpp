// What zenk::Client needs of a configuration when it takes one over: its logger, retired loggers and callback.
#pragma once

#include <zenk/client_config.hpp>

namespace zenk::detail {

struct ClientConfigAccess {
    struct HandedOver {
        StateCallback stateCallback;
        UA_Logger *logger = nullptr;
        std::vector<UA_Logger *> retiredLoggers;
    };
    // The stack client took the record's contents: leave `from` an empty owning shell and hand out the rest.
    static void handOver(ClientConfig &from, HandedOver &out) noexcept;
    // Gives a viewing configuration the logger, retired loggers and callback taken by handOver.
    static void adopt(ClientConfig &view, HandedOver &&taken);
    static void eraseRoute(UA_ClientConfig *record) noexcept;
    static bool ownsLogger(const ClientConfig &config, const UA_Logger *logger) noexcept;
};

} // namespace zenk::detail
