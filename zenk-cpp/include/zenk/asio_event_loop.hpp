// The stack's event loop on an Asio I/O context owned by the application: timers, delayed callbacks
// and the TCP, UDP and interrupt managers, built over standalone Asio and over Boost.Asio.
#pragma once

#include <ua/eventloop.h>

#include <cstdint>
#include <stdexcept>

namespace asio {
class io_context;
}
namespace boost::asio {
class io_context;
}

namespace zenk {

// Which event sources the Asio event loop creates, and the receive-buffer sizes of its managers.
struct AsioEventLoopOptions {
    bool tcp = true;
    bool udp = false;
    bool interrupts = false;
    std::uint64_t tcpReceiveBufferSize = 65536;
    std::uint64_t udpReceiveBufferSize = 65536;
};

namespace detail {
// The check of the configuration entry points before a loop is created: a requested manager needs a buffer.
inline void checkAsioEventLoopOptions(const AsioEventLoopOptions &options) {
    if (options.tcp && options.tcpReceiveBufferSize == 0)
        throw std::invalid_argument("The Asio TCP receive buffer must not be empty");
    if (options.udp && options.udpReceiveBufferSize == 0)
        throw std::invalid_argument("The Asio UDP receive buffer must not be empty");
}
} // namespace detail

namespace detail::standalone_asio {
// A new loop in FRESH with the requested sources registered; null when it cannot be created.
UA_EventLoop *createStandaloneAsioEventLoop(::asio::io_context &ioContext, const UA_Logger *logger,
                                            const AsioEventLoopOptions &options);
// Sources for a loop of this back end (not yet registered); null when out of memory.
UA_ConnectionManager *createAsioTcpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize);
UA_ConnectionManager *createAsioUdpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize);
UA_InterruptManager *createAsioInterruptManager(UA_EventLoop *loop);
} // namespace detail::standalone_asio

namespace detail::boost_asio {
UA_EventLoop *createBoostAsioEventLoop(::boost::asio::io_context &ioContext, const UA_Logger *logger,
                                       const AsioEventLoopOptions &options);
UA_ConnectionManager *createAsioTcpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize);
UA_ConnectionManager *createAsioUdpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize);
UA_InterruptManager *createAsioInterruptManager(UA_EventLoop *loop);
} // namespace detail::boost_asio

} // namespace zenk
