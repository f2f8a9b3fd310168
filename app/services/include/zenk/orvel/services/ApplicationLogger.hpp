// The stack's log of one client configuration, forwarded into the application's log sink.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"

#include <zenk/logger.hpp>

#include <memory>

namespace zenk::orvel {

// Drops trace entries and passes every other entry, formatted by the stack's own formatter, to the sink.
// Owned by the client configuration it is installed in; the sink is shared and locks internally.
class ApplicationLogger final : public LoggerBase {
public:
    explicit ApplicationLogger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}
    void log(UA_LogLevel level, UA_LogCategory category, const char *format, va_list args) override;

private:
    std::shared_ptr<LogSink> sink_;
};

} // namespace zenk::orvel
