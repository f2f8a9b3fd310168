// Helpers of the zenk server tests: free loopback ports, quiet configurations, iteration until a condition.
#pragma once

#include <zenk/server.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zenk_server_test {

using namespace zenk;

inline constexpr std::chrono::seconds iterateLimit{20};

inline UA_UInt16 freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// Keeps every line it is given.
struct TallyLogger : LoggerBase {
    explicit TallyLogger(std::vector<std::string> &lines) : lines_(lines) {}
    void log(UA_LogLevel, UA_LogCategory, const char *format, va_list args) override {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        lines_.emplace_back(text);
    }
    std::vector<std::string> &lines_;
};

// A configuration listening on loopback only, on a free port, logging nothing.
inline ServerConfig loopbackConfig(UA_UInt16 &port) {
    port = freePort();
    ServerConfig config(port);
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    array<String> urls;
    urls.append(String("opc.tcp://127.0.0.1:" + std::to_string(port)));
    config.setServerUrls(std::move(urls));
    return config;
}

// Iterates the server until the condition holds; false after the limit.
inline bool iterateUntil(Server &server, const std::function<bool()> &done,
                         std::chrono::milliseconds limit = iterateLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        server.runIterate(false);
    }
    return true;
}

inline Variant doubleValue(double v) {
    Variant out;
    out.setScalarCopy(&v, &UA_TYPES[UA_TYPES_DOUBLE]);
    return out;
}

// What a RecordingData back end has stored and how often it was destroyed.
struct DataLog {
    std::vector<double> values;
    std::vector<bool> sessionEmpty; // per stored value: whether the session id was the empty NodeId
    int destroyed = 0;
    bool throwing = false;
};

// Keeps written doubles of every node in one list and answers whole raw reads with them.
struct RecordingData : HistoryDataBackend {
    explicit RecordingData(DataLog &log) : log(log) {}
    ~RecordingData() override { ++log.destroyed; }
    void check() const {
        if (log.throwing) throw std::runtime_error("storage offline");
    }
    UA_StatusCode serverSetHistoryData(const UA_NodeId &sessionId, void *, const UA_NodeId &, bool,
                                       const UA_DataValue &value) override {
        check();
        if (!value.hasValue || value.value.type != &UA_TYPES[UA_TYPES_DOUBLE]) return UA_STATUSCODE_BADTYPEMISMATCH;
        log.values.push_back(*static_cast<const double *>(value.value.data));
        log.sessionEmpty.push_back(UA_NodeId_isNull(&sessionId));
        return UA_STATUSCODE_GOOD;
    }
    std::size_t resultSize(const UA_NodeId &, void *, const UA_NodeId &, std::size_t, std::size_t) override {
        check();
        return log.values.size();
    }
    std::size_t getEnd(const UA_NodeId &, void *, const UA_NodeId &) override { return check(), 1; }
    std::size_t lastIndex(const UA_NodeId &, void *, const UA_NodeId &) override { return check(), 1; }
    std::size_t firstIndex(const UA_NodeId &, void *, const UA_NodeId &) override { return check(), 1; }
    std::size_t getDateTimeMatch(const UA_NodeId &, void *, const UA_NodeId &, UA_DateTime, UA_UInt32) override {
        return check(), 1;
    }
    UA_StatusCode copyDataValues(const UA_NodeId &, void *, const UA_NodeId &, std::size_t, std::size_t, bool,
                                 std::size_t, UA_NumericRange, bool, const UA_ByteString *, UA_ByteString *,
                                 std::size_t *, UA_DataValue *) override {
        return check(), UA_STATUSCODE_GOOD;
    }
    const UA_DataValue *getDataValue(const UA_NodeId &, void *, const UA_NodeId &, std::size_t) override {
        static const UA_DataValue one{};
        return check(), &one;
    }
    bool boundSupported(const UA_NodeId &, void *, const UA_NodeId &) override { return check(), true; }
    bool timestampsToReturnSupported(const UA_NodeId &, void *, const UA_NodeId &, UA_TimestampsToReturn) override {
        return check(), true;
    }
    UA_StatusCode insertDataValue(const UA_NodeId &, void *, const UA_NodeId &, const UA_DataValue &) override {
        return check(), UA_STATUSCODE_GOOD;
    }
    UA_StatusCode replaceDataValue(const UA_NodeId &, void *, const UA_NodeId &, const UA_DataValue &) override {
        return check(), UA_STATUSCODE_GOOD;
    }
    UA_StatusCode updateDataValue(const UA_NodeId &, void *, const UA_NodeId &, const UA_DataValue &) override {
        return check(), UA_STATUSCODE_GOOD;
    }
    UA_StatusCode removeDataValue(const UA_NodeId &, void *, const UA_NodeId &, UA_DateTime, UA_DateTime) override {
        return check(), UA_STATUSCODE_GOOD;
    }
    UA_StatusCode getHistoryData(const UA_NodeId &, void *, UA_DateTime, UA_DateTime, const UA_NodeId &, std::size_t,
                                 UA_UInt32, bool, UA_TimestampsToReturn, UA_NumericRange, bool, const UA_ByteString *,
                                 UA_ByteString *, UA_HistoryData *result) override {
        check();
        if (!result) return UA_STATUSCODE_BADINTERNALERROR;
        result->dataValues =
            static_cast<UA_DataValue *>(UA_Array_new(log.values.size(), &UA_TYPES[UA_TYPES_DATAVALUE]));
        result->dataValuesSize = log.values.size();
        for (std::size_t i = 0; i < log.values.size(); ++i) {
            UA_Variant_setScalarCopy(&result->dataValues[i].value, &log.values[i], &UA_TYPES[UA_TYPES_DOUBLE]);
            result->dataValues[i].hasValue = true;
        }
        return UA_STATUSCODE_GOOD;
    }
    DataLog &log;
};

} // namespace zenk_server_test
